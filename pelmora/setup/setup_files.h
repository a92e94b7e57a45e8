#pragma once
// The texts of the setup folder that the build makes: a language file holding the English texts
// of forms, and the window presets file in English or German.
#include <string>
#include <vector>

class QWidget;

namespace varkon::pelmora {

// A language file with every text of the forms that a translation can replace: the form's
// caption, each named component's caption and hint, memo lines and list, combo and radio items.
// Items the program fills at run time (the machine's fonts) are no texts and left out; their
// components ("<Form>.<Component>") go to `filledAtRunTime` when given.
std::string LanguageFileText(const std::vector<QWidget*>& forms, std::vector<std::string>* filledAtRunTime = nullptr);

// The language file `text` with every value of the language file at `path` laid over it (keys
// of the file that `text` lacks are added at the end of their section).
std::string OverlaidLanguageText(const std::string& text, const std::string& path);

// Writes the window presets file: titles and the six built-in presets (German names when
// `german`), then the empty row, in the grid's file format, as the presets grid saves it.
void WriteWindowPresets(const std::string& path, bool german);

}  // namespace varkon::pelmora
