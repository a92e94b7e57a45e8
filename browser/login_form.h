#pragma once
// Users of a shared workstation: each user is a folder below the user folder holding a copy of
// the configuration set and, in the user's copy of the settings file, the login password as a
// salted hash. Logging in copies the user's set into the program folder; the shutdown copies it
// back.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "core/ciphers/password_hash.h"

class QPlainTextEdit;

class QComboBox;
class QLineEdit;
class QPushButton;

namespace varkon::browser {

// Where the login works. Folders end with "/".
struct TLoginPaths {
    std::string ProgramFolder;
    std::string SettingsFileName;  // the settings file's name in the program folder, e.g. "Varkon.INI"
    std::string UserFolder;        // Login.INI's UserPath
    unsigned HashIterations = core::kPasswordHashIterations;
};

// The files besides the settings file that make up a user's configuration, relative to the
// program folder (the server file in its sub-folder).
const std::vector<std::string>& UserConfigurationFiles();

// Letters, digits, blank, "-", "_" and "." only, 1 to 64 characters, not beginning with ".":
// the name becomes a folder name below the user folder.
bool IsValidUserName(const std::string& name);

// The stored LoginPwd of a user's settings file against a typed password. A hash is checked as a
// hash; any other value is the older scrambled form (an absent value is the empty password).
bool LoginPasswordMatches(const std::string& stored, const std::string& typed);
// The stored LoginPwd of the user's settings file: empty when it has none, when the name is
// unfit, or when the folder or the file is a symbolic link.
std::string ReadUserLoginPassword(const TLoginPaths& paths, const std::string& user);
// A folder below the user folder is a user only when it holds a settings file with a LoginPwd.
bool IsUser(const TLoginPaths& paths, const std::string& name);
// The users below the user folder, sorted.
std::vector<std::string> ListUsers(const TLoginPaths& paths);
// Deletes a user: the files of the configuration set, then the folder when nothing else is left
// in it. Anything that is not a user is never touched. True when it is no user any more.
bool DeleteUserConfig(const TLoginPaths& paths, const std::string& user);

// Writes the stored password value into the program folder's settings file, creates the user's
// folder and copies the configuration set into it, overwriting; missing files are skipped.
// False for an unfit name or when the folder cannot be made.
bool CreateUserConfig(const TLoginPaths& paths, const std::string& user, const std::string& storedPassword);
// Copies the user's configuration set (and nothing else of the user's folder) into the program
// folder.
void CopyUserConfigToProgram(const TLoginPaths& paths, const std::string& user);

// The store-back at shutdown: with a login required, the current set and the password hash go
// back into the user's folder; CurrentUser is written as LastUserLoggedIn in every case.
void StoreBackUserConfig(const TLoginPaths& paths, bool loginRequired, const std::string& currentUser,
                         const std::string& currentPasswordHash);

class TLoginForm : public QDialog {
public:
    TLoginForm(TLoginPaths paths, std::string lastUserLoggedIn, QWidget* parent = nullptr);

    // Called by Close: the owner marks its first activation done and ends the program. Without
    // one the application is asked to quit.
    std::function<void()> OnCloseProgram;
    // Called after a login, before the dialog closes (the owner re-reads the server configuration).
    std::function<void()> OnLoggedIn;

    // Where the dialog works and which user it offers first (Login.INI is read at the first show).
    void SetPaths(TLoginPaths paths, std::string lastUserLoggedIn);
    const TLoginPaths& Paths() const { return paths_; }

    void FormShow();
    void btEnterClick();
    void PlusBtn3Click();
    void MinusBtn3Click();
    void CloseBtnClick();

    // After a login: the user and the hash of the password (the password itself is not kept).
    std::string CurrentUser, CurrentPasswordHash;

    QComboBox* cbUserBox;
    QLineEdit* edPassword;
    QPushButton *btEnter, *PlusBtn3, *MinusBtn3, *CloseBtn;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    // The notices and the question the dialog shows, one a line, so that a language file reaches them.
    QPlainTextEdit* Messages = nullptr;

private:
    enum MessageLine { kInvalidUser, kUnknownUser, kPasswordIncorrect, kDeleteUser };
    std::string message(MessageLine line) const;
    std::string typedName() const;
    std::string typedPassword() const;
    // The list entry of exactly that name (folders are told apart by case); -1 when not listed.
    int listedAt(const std::string& name) const;

    TLoginPaths paths_;
    std::string lastUser_;
};

}  // namespace varkon::browser
