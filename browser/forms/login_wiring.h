#pragma once
// Login at the main window's first show and the store-back of the user's configuration at
// shutdown.
#include "browser/login_form.h"
#include "core/settings/settings.h"

namespace varkon::browser {

class TStudyBrowserForm;

// The login dialog of the main window (made with the other dialogs outside lite mode).
TLoginForm* CreateLoginForm(TStudyBrowserForm& form);
// Where the login works for this window and Login.INI's values.
TLoginPaths LoginPathsOf(const TStudyBrowserForm& form, const TLoginSettings& login);
// Shows the dialog modally when Login.INI requires it. False when the user chose Close: the
// first activation is then marked done (no splash, backup or server start) and the window
// closes. After a login the user's configuration set is in the program folder and the server
// configuration has been read again.
bool ShowLoginIfRequired(TStudyBrowserForm& form, const TLoginSettings& login);
// At shutdown: with a login required, the configuration set and the password hash go back into
// the user's folder; the current user becomes LastUserLoggedIn in every case.
void StoreBackLogin(TStudyBrowserForm& form);

}  // namespace varkon::browser
