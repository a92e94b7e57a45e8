#include "browser/login_form.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/helpers/dialog_hooks.h"
#include "core/helpers/files.h"
#include "core/scrambler/scrambler.h"
#include "core/settings/settings.h"
#include "dorrit/common/zelk_config.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {

QString qs(const std::string& t) { return QString::fromStdString(platform::cp1252ToUtf8(t)); }
std::string ts(const QString& q) { return platform::utf8ToCp1252(q.toStdString()); }

std::string userDir(const TLoginPaths& paths, const std::string& user) { return paths.UserFolder + user + "/"; }

// Copies one file, creating its folder; a missing source is passed over, as are failures. The
// copy is readable by its owner only from its first byte: the set holds the password hash, the
// scrambled mail and export passwords and the user's nodes and addresses.
void copyIfPresent(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return;
    fs::create_directories(fs::path(to).parent_path(), ec);
    std::ifstream in(from, std::ios::binary);
    if (!in) return;
    std::stringstream bytes;
    bytes << in.rdbuf();
    platform::replaceFile(to, bytes.str(), 0600);
}

// The file of the set in folder as it is spelled there ("DICOM.TXT" is found as "DICOM.txt");
// the set's own spelling when there is none yet.
std::string spelledIn(const std::string& folder, const std::string& relative) {
    const fs::path rel(relative);
    std::string dir = folder;
    if (rel.has_parent_path()) {
        const std::string sub = zelk::FindInFolder(folder, rel.parent_path().string());
        dir = sub.empty() ? folder + rel.parent_path().string() + "/" : sub + "/";
    }
    const std::string found = zelk::FindInFolder(dir, rel.filename().string());
    return found.empty() ? dir + rel.filename().string() : found;
}

// True when no level of `path` below the users' folder (the user's folder, "Server", the file
// itself) is a link. Deleting, copying and storing back go only where the login put its set:
// a link planted there would carry them to files of some other folder. A level that does not
// exist yet is no link.
bool noLinkBelow(const TLoginPaths& paths, const std::string& path) {
    const std::string& base = paths.UserFolder;
    if (base.empty() || path.compare(0, base.size(), base) != 0) return false;
    std::string level = base;
    for (const auto& part : fs::path(path.substr(base.size()))) {
        if (part.empty()) continue;
        if (level.back() != '/') level += '/';
        level += part.string();
        struct stat st {};
        if (::lstat(level.c_str(), &st) != 0) return true;
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

// The set with the settings file first: the names as they are in the user's folder.
std::vector<std::string> setNames(const TLoginPaths& paths) {
    std::vector<std::string> names{paths.SettingsFileName};
    const auto& rest = UserConfigurationFiles();
    names.insert(names.end(), rest.begin(), rest.end());
    return names;
}

}  // namespace

const std::vector<std::string>& UserConfigurationFiles() {
    static const std::vector<std::string> files{
        "Custom.ini",       "DICOM.TXT",        "PRINTER.TXT",          "EMAILS.TXT",       "Config.ini",
        "ReportObservers.cfg", "ReportPresets.cfg", "Institution.cfg",   "PerfPhys.cfg",     "PerfRad.cfg",
        "Institution.bmp",  "Overlaymapping.script", "Server/Server.ini"};
    return files;
}

bool IsValidUserName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
               c == '_' || c == '.';
    });
}

bool LoginPasswordMatches(const std::string& stored, const std::string& typed) {
    if (core::IsPasswordHash(stored)) return core::PasswordHashMatches(stored, typed);
    // The older form: scrambled with the login key. Compared once to let the user in; the caller
    // keeps only a fresh hash, which the store-back writes.
    return core::DecodeLoginPassword(stored, core::CurrentScramblerSettings().LoginKey) == typed;
}

std::string ReadUserLoginPassword(const TLoginPaths& paths, const std::string& user) {
    if (!IsValidUserName(user) || paths.UserFolder.empty()) return {};
    const std::string dir = userDir(paths, user);
    std::error_code ec;
    // A link could make another folder pass for a user (and its files be deleted with it).
    if (fs::symlink_status(fs::path(dir).parent_path(), ec).type() != fs::file_type::directory) return {};
    const std::string file = spelledIn(dir, paths.SettingsFileName);
    if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return {};
    const platform::IniFile ini(file);
    return ini.readString("CustomSettings", "LoginPwd");
}

bool IsUser(const TLoginPaths& paths, const std::string& name) { return !ReadUserLoginPassword(paths, name).empty(); }

std::vector<std::string> ListUsers(const TLoginPaths& paths) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths.UserFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (IsUser(paths, name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool DeleteUserConfig(const TLoginPaths& paths, const std::string& user) {
    if (!IsUser(paths, user)) return false;
    const std::string dir = userDir(paths, user);
    std::error_code ec;
    // Only what the login put there goes; a folder still holding anything else stays.
    for (const auto& name : setNames(paths)) {
        const std::string file = spelledIn(dir, name);
        if (noLinkBelow(paths, file) && fs::symlink_status(file, ec).type() == fs::file_type::regular)
            fs::remove(file, ec);
    }
    // Only when empty, and never a link that stands in its place.
    if (fs::symlink_status(dir + "Server", ec).type() == fs::file_type::directory) fs::remove(dir + "Server", ec);
    fs::remove(dir, ec);
    return !IsUser(paths, user);
}

bool CreateUserConfig(const TLoginPaths& paths, const std::string& user, const std::string& storedPassword) {
    if (!IsValidUserName(user) || paths.UserFolder.empty()) return false;
    {
        platform::IniFile ini(paths.ProgramFolder + paths.SettingsFileName);
        ini.setPrivate(true);
        ini.writeString("CustomSettings", "LoginPwd", storedPassword);
        ini.save();
    }
    const std::string dir = userDir(paths, user);
    std::error_code ec;
    // Folders made here are the owner's only; ones that exist keep what their owner chose.
    if (!fs::exists(paths.UserFolder, ec) && fs::create_directories(paths.UserFolder, ec))
        ::chmod(paths.UserFolder.c_str(), 0700);
    for (const std::string& folder : {dir, dir + "Server/"})
        if (fs::create_directory(folder, ec)) ::chmod(folder.c_str(), 0700);
    if (fs::symlink_status(fs::path(dir).parent_path(), ec).type() != fs::file_type::directory) return false;
    for (const auto& name : setNames(paths)) {
        const std::string to = spelledIn(dir, name);
        if (noLinkBelow(paths, to)) copyIfPresent(spelledIn(paths.ProgramFolder, name), to);
    }
    return true;
}

void CopyUserConfigToProgram(const TLoginPaths& paths, const std::string& user) {
    if (!IsValidUserName(user)) return;
    const std::string dir = userDir(paths, user);
    for (const auto& name : setNames(paths)) {
        const std::string from = spelledIn(dir, name);
        if (noLinkBelow(paths, from)) copyIfPresent(from, spelledIn(paths.ProgramFolder, name));
    }
}

void StoreBackUserConfig(const TLoginPaths& paths, bool loginRequired, const std::string& currentUser,
                         const std::string& currentPasswordHash) {
    if (loginRequired && !currentUser.empty()) CreateUserConfig(paths, currentUser, currentPasswordHash);
    WriteLastUserLoggedIn(paths.ProgramFolder, currentUser);
}

TLoginForm::TLoginForm(TLoginPaths paths, std::string lastUserLoggedIn, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      paths_(std::move(paths)),
      lastUser_(std::move(lastUserLoggedIn)) {
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("User Login"));
    setModal(true);
    Messages = new QPlainTextEdit(this);
    Messages->setObjectName(QStringLiteral("Messages"));
    Messages->setPlainText(QStringLiteral("Invalid user name!\nUnknown user!\nPassword incorrect!\n"
                                          "Do you really want to delete this user?"));
    Messages->hide();
    cbUserBox = new QComboBox(this);
    cbUserBox->setObjectName(QStringLiteral("cbUserBox"));
    cbUserBox->setEditable(true);
    cbUserBox->setInsertPolicy(QComboBox::NoInsert);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    btEnter = new QPushButton(QStringLiteral("Enter"), this);
    btEnter->setObjectName(QStringLiteral("btEnter"));
    PlusBtn3 = new QPushButton(QStringLiteral("+"), this);
    PlusBtn3->setObjectName(QStringLiteral("PlusBtn3"));
    PlusBtn3->setToolTip(QStringLiteral("Add user"));
    MinusBtn3 = new QPushButton(QStringLiteral("-"), this);
    MinusBtn3->setObjectName(QStringLiteral("MinusBtn3"));
    MinusBtn3->setToolTip(QStringLiteral("Delete user"));
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    for (QPushButton* b : {btEnter, PlusBtn3, MinusBtn3, CloseBtn}) b->setAutoDefault(false);
    // The name field gets the width; the two small buttons only their sign.
    cbUserBox->setMinimumWidth(200);
    PlusBtn3->setFixedWidth(PlusBtn3->sizeHint().height() + 4);
    MinusBtn3->setFixedWidth(MinusBtn3->sizeHint().height() + 4);

    auto* grid = new QGridLayout(this);
    auto* userLabel = new QLabel(QStringLiteral("User"), this);
    userLabel->setBuddy(cbUserBox);
    grid->addWidget(userLabel, 0, 0);
    grid->addWidget(cbUserBox, 0, 1);
    grid->addWidget(PlusBtn3, 0, 2);
    grid->addWidget(MinusBtn3, 0, 3);
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), this);
    passwordLabel->setBuddy(edPassword);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(edPassword, 1, 1, 1, 3);
    grid->addWidget(btEnter, 2, 1);
    grid->addWidget(CloseBtn, 2, 2, 1, 2);

    // Slots run inside the event loop: nothing may leave them by an exception.
    auto guarded = [this](void (TLoginForm::*f)()) {
        return [this, f] {
            try {
                (this->*f)();
            } catch (...) {
            }
        };
    };
    connect(btEnter, &QPushButton::clicked, this, guarded(&TLoginForm::btEnterClick));
    connect(PlusBtn3, &QPushButton::clicked, this, guarded(&TLoginForm::PlusBtn3Click));
    connect(MinusBtn3, &QPushButton::clicked, this, guarded(&TLoginForm::MinusBtn3Click));
    connect(CloseBtn, &QPushButton::clicked, this, guarded(&TLoginForm::CloseBtnClick));
    connect(edPassword, &QLineEdit::returnPressed, btEnter, &QPushButton::click);
}

void TLoginForm::SetPaths(TLoginPaths paths, std::string lastUserLoggedIn) {
    paths_ = std::move(paths);
    lastUser_ = std::move(lastUserLoggedIn);
}

std::string TLoginForm::typedName() const { return platform::trimBlanks(ts(cbUserBox->currentText())); }
std::string TLoginForm::typedPassword() const { return ts(edPassword->text()); }

void TLoginForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    try {
        FormShow();
    } catch (...) {
    }
}

void TLoginForm::keyPressEvent(QKeyEvent* e) {
    // No system buttons, so Escape does not close the dialog either.
    if (e->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(e);
}

void TLoginForm::FormShow() {
    std::error_code ec;
    if (!fs::is_directory(paths_.UserFolder, ec))
        CreateUserConfig(paths_, "Default", core::HashPassword("", paths_.HashIterations));
    cbUserBox->clear();
    for (const auto& n : ListUsers(paths_)) cbUserBox->addItem(qs(n));
    const int at = cbUserBox->findText(qs(lastUser_), Qt::MatchFixedString);
    if (at >= 0) cbUserBox->setCurrentIndex(at);
    edPassword->setFocus();
}

int TLoginForm::listedAt(const std::string& name) const {
    const QString q = qs(name);
    for (int i = 0; i < cbUserBox->count(); ++i)
        if (cbUserBox->itemText(i) == q) return i;
    return -1;
}

std::string TLoginForm::message(MessageLine line) const {
    return platform::utf8ToCp1252(Messages->toPlainText().split('\n').value(line).toStdString());
}

void TLoginForm::btEnterClick() {
    const std::string user = typedName();
    const std::string typed = typedPassword();
    if (!IsValidUserName(user)) {
        core::ShowInformation(message(kInvalidUser));
        return;
    }
    // Only a listed user with a stored password: a name without one would be let in with any
    // empty password and made a user at shutdown. New users come through "+".
    const std::string stored = listedAt(user) >= 0 ? ReadUserLoginPassword(paths_, user) : std::string();
    if (stored.empty()) {
        core::ShowInformation(message(kUnknownUser));
        return;
    }
    if (!LoginPasswordMatches(stored, typed)) {
        core::ShowInformation(message(kPasswordIncorrect));
        return;
    }
    CopyUserConfigToProgram(paths_, user);
    CurrentUser = user;
    // Keep the stored hash when there is one; an older value is replaced by a fresh hash.
    CurrentPasswordHash = core::IsPasswordHash(stored) ? stored : core::HashPassword(typed, paths_.HashIterations);
    edPassword->clear();
    if (OnLoggedIn) OnLoggedIn();
    accept();
}

void TLoginForm::PlusBtn3Click() {
    const std::string user = typedName();
    if (user.empty() || cbUserBox->findText(qs(user), Qt::MatchFixedString) >= 0) return;
    if (!IsValidUserName(user)) {
        core::ShowInformation(message(kInvalidUser));
        return;
    }
    if (!CreateUserConfig(paths_, user, core::HashPassword(typedPassword(), paths_.HashIterations))) return;
    cbUserBox->addItem(qs(user));
    cbUserBox->setCurrentIndex(cbUserBox->count() - 1);
}

void TLoginForm::MinusBtn3Click() {
    const int at = listedAt(typedName());
    if (at < 0) return;
    const std::string listed = ts(cbUserBox->itemText(at));
    const std::string stored = ReadUserLoginPassword(paths_, listed);
    if (stored.empty()) {
        // Its settings file went since the list was filled: it is no user any more.
        cbUserBox->removeItem(at);
        return;
    }
    if (!LoginPasswordMatches(stored, typedPassword())) {
        core::ShowInformation(message(kPasswordIncorrect));
        return;
    }
    if (!core::AskQuestion("", message(kDeleteUser))) return;
    DeleteUserConfig(paths_, listed);
    cbUserBox->removeItem(at);
    edPassword->clear();
}

void TLoginForm::CloseBtnClick() {
    reject();
    if (OnCloseProgram)
        OnCloseProgram();
    else
        QCoreApplication::quit();
}

}  // namespace varkon::browser
