#pragma once
// Interface translation: a language file (an 8-bit INI file in the program folder) replaces the
// texts of forms control by control. One section per form, named by the form's objectName; keys
// are "<Form>.Caption", "<Form>.<Component>.Caption", ".Hint", ".lines[i]" (memo lines) and
// ".items[i]" (list, combo and radio-group items). "fsdef" or a missing key keeps the form's own
// text; a file can replace existing lines and items but never add any. A list whose items the
// program fills at run time (the machine's fonts) has the property "ItemsFilledAtRunTime": its
// items are no texts, and no language file holds or replaces them.
#include "platform/ini.h"

#include <memory>
#include <string>
#include <vector>

class QAbstractItemModel;
class QObject;
class QWidget;
namespace varkon::controls {
class TPubStrGrid;
}

namespace varkon::core {

// The INI file folder + name (found without regard to case), or null when it does not exist.
std::unique_ptr<platform::IniFile> OpenIniInFolder(const std::string& folder, const std::string& name);
// The same in the program folder.
std::unique_ptr<platform::IniFile> OpenIniInExeDir(const std::string& name);
// 0 "English.ini", 1 "Spanish.ini", 2 "French.ini", 3 "Custom.ini"; null for -1, any other
// index, or a file that does not exist.
std::unique_ptr<platform::IniFile> OpenLanguageFile(int index);
const char* LanguageFileName(int index);

// The place in a list of a choice a settings file keeps: item i when `stored` is values[i], the
// value the list keeps; or when it is the text a language file of the program folder shows for
// item i ("<Form>.<Component>.items[i]" of custom.ini, english.ini, german.ini, ...), as earlier
// releases kept the shown text in the language of their installation. -1 for any other text.
int StoredChoiceIndex(const std::string& programFolder, const std::string& form, const std::string& component,
                      const std::vector<std::string>& values, const std::string& stored);
// The value a stored choice stands for: values[StoredChoiceIndex(...)], or `stored` unchanged
// when it names no item.
std::string StoredChoiceValue(const std::string& programFolder, const std::string& form, const std::string& component,
                              const std::vector<std::string>& values, const std::string& stored);

// Sets the component's text property PropName ("Caption" is its caption, title or text;
// "Hint" its tool tip; any other name a Qt property of that name) when Value is not empty and
// the component has such a property. False when nothing was set.
bool SetStringPropByName(QObject* component, const std::string& propName, const std::string& value);

// The named components a form owns, in creation order: its descendants, except other forms
// (any of `forms`) and windows of their own (dialogs and forms parented to it; popup menus stay
// the form's), with everything inside those. A form's section never reaches into another form.
// An unnamed label that is a named field's buddy is named "lb" + the field's name here.
std::vector<QObject*> OwnedComponents(QWidget* form, const std::vector<QWidget*>& forms = {});

// The roots and every named window below them (dialogs and forms parented to a form, at any
// depth; popup menus excepted), each once, roots first.
std::vector<QWidget*> FormsBelow(const std::vector<QWidget*>& roots);

// True for a component whose items the program fills at run time (see above).
bool ItemsFilledAtRunTime(const QObject* component);

void TranslateComponents(const std::vector<QWidget*>& forms, const platform::IniFile& ini);
// Widens a dialog (not a message box, which sizes itself) to at least what its title needs in the
// title bar: the title with the program's name the bar adds, in the application's font made bold
// as title bars set it, and room for the bar's icon and buttons. A narrow dialog with a long
// translated title would otherwise show it cut ("Datenban..."). TranslateComponents does it for
// each form it gives a caption.
void KeepTitleWhole(QWidget* form);
// Widens each column of a string grid narrower than its title (HCol) to hold it.
void WidenGridColumnsToTitles(controls::TPubStrGrid* grid);

// Qt's own texts (the standard buttons of question boxes, the file and print dialogs) in the
// language a language file names: `name` is the stem of one of Qt's translation files where
// Debian installs them ("qtbase_de"). A name without a file there, or an empty one, leaves
// Qt's English; the translation loaded before is dropped in every case. True when one loaded.
bool UseQtTranslation(const std::string& name);

// The model whose column titles a language file names (<Form>.<Component>.columns[i]) when the
// component is a list view showing a header; null otherwise.
QAbstractItemModel* ColumnCaptionsModel(QObject* component);

}  // namespace varkon::core
