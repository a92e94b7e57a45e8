#pragma once
// The work behind the local settings dialog that needs the main window: emptying the local image
// store, the server administration program, the language and the Viewer button's glyph.
#include <functional>
#include <string>

namespace varkon::browser {

class TStudyBrowserForm;

// Why a folder may not be emptied recursively, empty when it may: it must be named, absolute,
// not the lite viewer's "direct", not "/", and neither the program folder nor a folder holding
// it (compared after resolving links and "..").
std::string EmptyingRefusal(const std::string& folder, const std::string& programFolder);

// Empties the image store and, when it is another folder, the index folder. Refused folders are
// left alone and reported through log; gives the number of folders emptied.
int EmptyLocalStoreFolders(const std::string& imageBox, const std::string& database,
                           const std::string& programFolder,
                           const std::function<void(const std::string&)>& log);

// Binds the dialogs of the main window to its work (the local settings dialog's hooks, the
// settings button and the help button). Called once the dialogs exist.
void AttachLocalSettings(TStudyBrowserForm& form);
// The Viewer button follows the retrieve mode: "Retrieve" with glyph 0 when only retrieving on
// the network tab, else glyph 1 and the label's own caption.
void ApplyRetrieveModeGlyph(TStudyBrowserForm& form);
// The administrator password of the settings buttons: true when the dialog may open (no
// password set, or the right one typed); a wrong one is told, Cancel does nothing.
bool PassAdminGate(TStudyBrowserForm& form);
// The settings button: the administrator password, then the local settings dialog.
void BitBtn5Click(TStudyBrowserForm& form);
// The help button: manual.pdf of the program folder, else the support page.
void BitBtn7Click(TStudyBrowserForm& form);
// Opens a file or web address for the person through the desktop; when nothing can, the main
// window's text for it is shown beside `window` and the opener's reason goes to the process log.
void OpenBeside(TStudyBrowserForm& form, QWidget& window, const std::string& target);
// That text's line in the hidden list of texts ("%s": the file or address).
inline constexpr int kOpenFailedLine = 34;
// The support page opened when the program folder has no manual.
inline const char* const kSupportPage = "https://support.example.org/varkon/";

}  // namespace varkon::browser
