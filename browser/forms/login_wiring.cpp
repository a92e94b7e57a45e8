/*
 * Connects the login dialog to the main window. CreateLoginForm makes the dialog with the
 * program's own paths, ShowLoginIfRequired adds the user folder, runs it and copies the user into
 * the window, and StoreBackLogin later uses those values to store the configuration back.
 */
#include "browser/forms/login_wiring.h"

#include <QTimer>

#include <filesystem>

#include "browser/forms/study_browser_form.h"

namespace fs = std::filesystem;

namespace varkon::browser {

TLoginPaths LoginPathsOf(const TStudyBrowserForm& f, const TLoginSettings& login) {
    TLoginPaths p;
    p.ProgramFolder = f.ProgramFolder;
    p.SettingsFileName = fs::path(f.SettingsFile()).filename().string();
    p.UserFolder = login.UserPath;
    if (!p.UserFolder.empty() && p.UserFolder.back() != '/') p.UserFolder += '/';
    return p;
}

TLoginForm* CreateLoginForm(TStudyBrowserForm& f) {
    TLoginPaths p;
    p.ProgramFolder = f.ProgramFolder;
    p.SettingsFileName = fs::path(f.SettingsFile()).filename().string();
    // The window is the Qt parent and so deletes the form.
    f.LoginForm = new TLoginForm(p, {}, &f);
    return f.LoginForm;
}

bool ShowLoginIfRequired(TStudyBrowserForm& f, const TLoginSettings& login) {
    // Noted before the early return, because StoreBackLogin reads it.
    f.LoginRequired = login.LoginRequired;
    if (!login.LoginRequired || !f.LoginForm) return true;
    TLoginForm& dlg = *f.LoginForm;
    dlg.SetPaths(LoginPathsOf(f, login), login.LastUserLoggedIn);
    bool closed = false;
    dlg.OnCloseProgram = [&closed, &f] {
        closed = true;
        f.MarkFirstActivationDone();
    };
    dlg.OnLoggedIn = [&f] { f.ReadServConfig(); };
    dlg.exec();
    // The hooks are cleared because OnCloseProgram refers to the local variable closed, which ends
    // with this call.
    dlg.OnCloseProgram = nullptr;
    dlg.OnLoggedIn = nullptr;
    if (closed || dlg.CurrentUser.empty()) {
        f.LogMessage("APPLICATION", "login dialog closed: the program ends");
        // The close is queued and runs from the event loop, after this function has returned false
        // to its caller.
        QTimer::singleShot(0, &f, [&f] { f.close(); });
        return false;
    }
    f.CurrentUser = dlg.CurrentUser;
    f.CurrentPasswordHash = dlg.CurrentPasswordHash;
    f.LogMessage("APPLICATION", "user " + f.CurrentUser + " logged in");
    return true;
}

void StoreBackLogin(TStudyBrowserForm& f) {
    // Without a form the user folder is empty, so only the last user's name is written.
    const TLoginPaths p = f.LoginForm ? f.LoginForm->Paths() : TLoginPaths{f.ProgramFolder, {}, {}};
    if (f.LoginRequired && !p.UserFolder.empty())
        StoreBackUserConfig(p, true, f.CurrentUser, f.CurrentPasswordHash);
    else
        WriteLastUserLoggedIn(f.ProgramFolder, f.CurrentUser);
}

}  // namespace varkon::browser
