// Users and login on a temporary program folder: the first login, wrong and right passwords,
// adding and deleting users, names that must not become folders, Close, the store-back and the
// older scrambled password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/login_form.h"
#include "core/ciphers/password_hash.h"
#include "core/helpers/dialog_hooks.h"
#include "core/scrambler/scrambler.h"
#include "core/settings/settings.h"
#include "platform/ini.h"
#include "platform/testing/tempdir.h"

using namespace varkon;
using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths.ProgramFolder = (dir / "prog").string() + "/";
        paths.SettingsFileName = "Varkon.INI";
        paths.UserFolder = paths.ProgramFolder + "Users/";
        paths.HashIterations = 1000;  // the format carries the count; tests need no slow hash
        writeFile(prog("Varkon.INI"), "[CustomSettings]\r\nLanguageIndex=1\r\n");
        writeFile(prog("DICOM.TXT"), "NODE1\r\n");
        writeFile(prog("Server/Server.ini"), "[Server]\r\nPort=104\r\n");
        core::SetInformationHook([this](const std::string& t) { notices.push_back(t); });
        core::SetQuestionHook([this](const std::string&, const std::string& t) {
            questions.push_back(t);
            return answerYes;
        });
    }
    void TearDown() override {
        core::SetInformationHook({});
        core::SetQuestionHook({});
    }
    fs::path prog(const std::string& name) const { return fs::path(paths.ProgramFolder) / name; }
    fs::path user(const std::string& u, const std::string& name) const {
        return fs::path(paths.UserFolder) / u / name;
    }
    std::unique_ptr<TLoginForm> showForm(const std::string& last = "Default") {
        auto f = std::make_unique<TLoginForm>(paths, last);
        f->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
        return f;
    }
    void type(TLoginForm& f, const std::string& name, const std::string& pwd) {
        f.cbUserBox->setEditText(QString::fromStdString(name));
        f.edPassword->setText(QString::fromStdString(pwd));
    }
    QStringList listed(TLoginForm& f) {
        QStringList l;
        for (int i = 0; i < f.cbUserBox->count(); ++i) l << f.cbUserBox->itemText(i);
        return l;
    }

    varkon::testing::TempDir dir{"login"};
    TLoginPaths paths;
    std::vector<std::string> notices, questions;
    bool answerYes = true;
};

TEST(PasswordHash, MatchesOnlyItsPasswordAndRejectsDamagedValues) {
    const std::string h = core::HashPassword("geheim", 1000);
    ASSERT_TRUE(core::IsPasswordHash(h));
    EXPECT_TRUE(core::PasswordHashMatches(h, "geheim"));
    EXPECT_FALSE(core::PasswordHashMatches(h, "Geheim"));
    EXPECT_FALSE(core::PasswordHashMatches(h, ""));
    EXPECT_NE(h, core::HashPassword("geheim", 1000)) << "each value has its own salt";
    const std::string mark = core::kPasswordHashMark;
    for (const std::string& bad : {mark, mark + "1000$zz$00", mark + "0$00$" + std::string(64, '0'),
                                  mark + "1000$0011", h.substr(0, h.size() - 1), mark + "99999999999$00$00"})
        EXPECT_FALSE(core::PasswordHashMatches(bad, "")) << bad;
    EXPECT_TRUE(core::HashPassword("x", 0).empty());
}

TEST(UserNames, OnlyPlainFolderNames) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"Default", true},         {"Dr. Anna Berg-Ohm_2", true}, {std::string(64, 'a'), true},
                 {"a.b", true},             {"", false},                   {std::string(65, 'a'), false},
                 {"../x", false},           {"..", false},                 {".hidden", false},
                 {"a/b", false},            {"a\\b", false},               {"tab\there", false},
                 {"\xe4rztin", false},      {"x*", false}};
    for (const auto& c : cases) EXPECT_EQ(IsValidUserName(c.name), c.ok) << c.name;
}

TEST_F(LoginTest, FirstLoginCreatesDefaultWithEmptyPassword) {
    auto f = showForm();
    EXPECT_EQ(listed(*f), QStringList{"Default"});
    EXPECT_EQ(f->cbUserBox->currentText(), "Default");
    EXPECT_TRUE(fs::exists(user("Default", "DICOM.TXT")));
    EXPECT_TRUE(fs::exists(user("Default", "Server/Server.ini")));
    const std::string stored = ReadUserLoginPassword(paths, "Default");
    EXPECT_TRUE(core::IsPasswordHash(stored)) << stored;
    // Enter in the password field presses Enter.
    QTest::keyClick(f->edPassword, Qt::Key_Return);
    EXPECT_EQ(f->result(), QDialog::Accepted);
    EXPECT_EQ(f->CurrentUser, "Default");
    EXPECT_TRUE(notices.empty());
}

TEST_F(LoginTest, PasswordsAndNamesAtEnter) {
    ASSERT_TRUE(CreateUserConfig(paths, "anna", core::HashPassword("rot", 1000)));
    struct Case {
        std::string name, pwd;
        bool in;
        std::string notice;
    } cases[] = {{"anna", "blau", false, "Password incorrect!"},
                 {"anna", "", false, "Password incorrect!"},
                 {"anna", "rot ", false, "Password incorrect!"},
                 {"../anna", "rot", false, "Invalid user name!"},
                 {"anna", "rot", true, ""}};
    for (const auto& c : cases) {
        notices.clear();
        auto f = showForm("anna");
        type(*f, c.name, c.pwd);
        bool loggedIn = false;
        f->OnLoggedIn = [&] { loggedIn = true; };
        QTest::mouseClick(f->btEnter, Qt::LeftButton);
        EXPECT_EQ(loggedIn, c.in) << c.name << "/" << c.pwd;
        EXPECT_EQ(f->isVisible(), !c.in);
        EXPECT_EQ(f->CurrentUser, c.in ? c.name : "");
        EXPECT_EQ(notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
        if (c.in) {
            EXPECT_TRUE(core::PasswordHashMatches(f->CurrentPasswordHash, "rot"));
        }
    }
}

TEST_F(LoginTest, LoginCopiesOnlyTheConfigurationSet) {
    auto f = showForm();
    writeFile(prog("DICOM.TXT"), "NODE-OF-BERT\r\n");
    type(*f, "bert", "pw");
    QTest::mouseClick(f->PlusBtn3, Qt::LeftButton);
    EXPECT_EQ(listed(*f), (QStringList{"Default", "bert"}));
    EXPECT_EQ(readAll(user("bert", "DICOM.TXT")), "NODE-OF-BERT\r\n");
    EXPECT_EQ(readAll(user("bert", "Server/Server.ini")), "[Server]\r\nPort=104\r\n");
    // The program folder changes; the user's folder gains a stray program and a changed set.
    writeFile(prog("DICOM.TXT"), "SOMEONE-ELSE\r\n");
    writeFile(prog("Server/Server.ini"), "[Server]\r\nPort=2000\r\n");
    writeFile(user("bert", "libevil.so"), "\x7f" "ELF");
    writeFile(user("bert", "varkon"), "#!/bin/sh\n");
    f->close();

    auto g = showForm("bert");
    EXPECT_EQ(g->cbUserBox->currentText(), "bert");
    type(*g, "bert", "pw");
    QTest::mouseClick(g->btEnter, Qt::LeftButton);
    ASSERT_EQ(g->CurrentUser, "bert");
    EXPECT_EQ(readAll(prog("DICOM.TXT")), "NODE-OF-BERT\r\n");
    EXPECT_EQ(readAll(prog("Server/Server.ini")), "[Server]\r\nPort=104\r\n");
    EXPECT_FALSE(fs::exists(prog("libevil.so")));
    EXPECT_FALSE(fs::exists(prog("varkon")));
}

TEST_F(LoginTest, AddingAListedOrUnfitNameDoesNothing) {
    auto f = showForm();
    const std::string before = readAll(user("Default", "Varkon.INI"));
    type(*f, "default", "other");  // listed, in another case
    QTest::mouseClick(f->PlusBtn3, Qt::LeftButton);
    EXPECT_EQ(listed(*f), QStringList{"Default"});
    EXPECT_EQ(readAll(user("Default", "Varkon.INI")), before);
    for (const char* bad : {"../x", ".x", "a/b"}) {
        notices.clear();
        type(*f, bad, "pw");
        QTest::mouseClick(f->PlusBtn3, Qt::LeftButton);
        EXPECT_EQ(notices, std::vector<std::string>{"Invalid user name!"}) << bad;
    }
    EXPECT_EQ(listed(*f), QStringList{"Default"});
    EXPECT_FALSE(fs::exists(prog("x")));
    EXPECT_FALSE(fs::exists(dir / "prog" / "x"));
    EXPECT_FALSE(fs::exists(fs::path(paths.UserFolder) / ".x"));
}

TEST_F(LoginTest, DeletingNeedsThatUsersPasswordAndRemovesItsEntry) {
    for (const auto& [u, p] : {std::pair{"alice", "a1"}, {"bob", "b1"}, {"carol", "c1"}})
        ASSERT_TRUE(CreateUserConfig(paths, u, core::HashPassword(p, 1000)));
    auto f = showForm("carol");
    ASSERT_EQ(listed(*f), (QStringList{"alice", "bob", "carol"}));
    ASSERT_EQ(f->cbUserBox->currentIndex(), 2);

    // Another user's password does not delete.
    type(*f, "alice", "c1");
    QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
    EXPECT_EQ(notices, std::vector<std::string>{"Password incorrect!"});
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(fs::exists(fs::path(paths.UserFolder) / "alice"));

    // No keeps the user.
    answerYes = false;
    type(*f, "alice", "a1");
    QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
    EXPECT_EQ(questions, std::vector<std::string>{"Do you really want to delete this user?"});
    EXPECT_TRUE(fs::exists(fs::path(paths.UserFolder) / "alice"));
    EXPECT_EQ(listed(*f).size(), 3);

    // Yes deletes alice, typed while carol was the chosen item: alice's entry goes.
    answerYes = true;
    ASSERT_EQ(f->cbUserBox->currentIndex(), 2);
    type(*f, "alice", "a1");
    QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(fs::path(paths.UserFolder) / "alice"));
    EXPECT_EQ(listed(*f), (QStringList{"bob", "carol"}));
    EXPECT_TRUE(fs::exists(fs::path(paths.UserFolder) / "carol" / "Varkon.INI"));

    // A name that is not listed deletes nothing, even one that reaches outside.
    fs::create_directories(dir / "prog" / "keep");
    type(*f, "../keep", "");
    QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(dir / "prog" / "keep"));
}

TEST_F(LoginTest, CloseEndsTheProgramWithoutALogin) {
    auto f = showForm();
    int ended = 0;
    f->OnCloseProgram = [&] { ++ended; };
    bool loggedIn = false;
    f->OnLoggedIn = [&] { loggedIn = true; };
    QTest::mouseClick(f->CloseBtn, Qt::LeftButton);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(loggedIn);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), QDialog::Rejected);
    EXPECT_TRUE(f->CurrentUser.empty());
    EXPECT_TRUE(f->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(f->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(LoginTest, ShutdownStoresHashAndLastUser) {
    ASSERT_TRUE(CreateUserConfig(paths, "anna", core::HashPassword("rot", 1000)));
    auto f = showForm("anna");
    type(*f, "anna", "rot");
    QTest::mouseClick(f->btEnter, Qt::LeftButton);
    ASSERT_EQ(f->CurrentUser, "anna");
    writeFile(prog("DICOM.TXT"), "CHANGED-IN-SESSION\r\n");
    StoreBackUserConfig(paths, true, f->CurrentUser, f->CurrentPasswordHash);
    EXPECT_EQ(readAll(user("anna", "DICOM.TXT")), "CHANGED-IN-SESSION\r\n");
    const std::string stored = ReadUserLoginPassword(paths, "anna");
    EXPECT_TRUE(core::PasswordHashMatches(stored, "rot"));
    EXPECT_EQ(readAll(user("anna", "Varkon.INI")).find("rot\r"), std::string::npos);
    const platform::IniFile login(paths.ProgramFolder + "Login.INI");
    EXPECT_EQ(login.readString("SETTINGS", "LastUserLoggedIn"), "anna");

    // Without a login required only the last user is written.
    writeFile(prog("DICOM.TXT"), "NOT-STORED\r\n");
    StoreBackUserConfig(paths, false, "anna", f->CurrentPasswordHash);
    EXPECT_EQ(readAll(user("anna", "DICOM.TXT")), "CHANGED-IN-SESSION\r\n");
}

TEST_F(LoginTest, OldScrambledPasswordLogsInOnceThenIsAHash) {
    const uint16_t key = core::CurrentScramblerSettings().LoginKey;
    writeFile(user("olaf", "Varkon.INI"),
              "[CustomSettings]\r\nLoginPwd=" + core::EncodeLoginPassword("alt%pw", key) + "\r\n");
    auto f = showForm("olaf");
    type(*f, "olaf", "falsch");
    QTest::mouseClick(f->btEnter, Qt::LeftButton);
    EXPECT_EQ(notices, std::vector<std::string>{"Password incorrect!"});
    type(*f, "olaf", "alt%pw");
    QTest::mouseClick(f->btEnter, Qt::LeftButton);
    ASSERT_EQ(f->CurrentUser, "olaf");
    EXPECT_TRUE(core::IsPasswordHash(f->CurrentPasswordHash));
    StoreBackUserConfig(paths, true, f->CurrentUser, f->CurrentPasswordHash);
    const std::string stored = ReadUserLoginPassword(paths, "olaf");
    EXPECT_TRUE(core::IsPasswordHash(stored)) << stored;
    EXPECT_TRUE(LoginPasswordMatches(stored, "alt%pw"));
    EXPECT_FALSE(LoginPasswordMatches(stored, "falsch"));
    // The hash is no scrambled text of the password: unscrambling it gives no match.
    EXPECT_NE(core::DecodeLoginPassword(stored, key), "alt%pw");
}

// Only a listed user with a stored password logs in: a name without a folder, a plain folder, a
// folder whose settings file has no password and a link to a real user's folder are all refused,
// and none of them is made a user at shutdown.
TEST_F(LoginTest, OnlyListedUsersWithAPasswordLogIn) {
    ASSERT_TRUE(CreateUserConfig(paths, "anna", core::HashPassword("", 1000)));
    fs::create_directories(fs::path(paths.UserFolder) / "plain");
    writeFile(user("nopwd", "Varkon.INI"), "[CustomSettings]\r\nLanguageIndex=1\r\n");
    fs::create_directory_symlink(fs::path(paths.UserFolder) / "anna", fs::path(paths.UserFolder) / "linked");
    auto f = showForm("anna");
    EXPECT_EQ(listed(*f), QStringList{"anna"});
    int loggedIn = 0;
    f->OnLoggedIn = [&] { ++loggedIn; };
    for (const char* name : {"ghost", "plain", "nopwd", "linked", "ANNA"}) {
        notices.clear();
        type(*f, name, "");
        QTest::mouseClick(f->btEnter, Qt::LeftButton);
        EXPECT_EQ(loggedIn, 0) << name;
        EXPECT_TRUE(f->isVisible()) << name;
        EXPECT_EQ(notices, std::vector<std::string>{"Unknown user!"}) << name;
        EXPECT_TRUE(f->CurrentUser.empty()) << name;
    }
    // The shutdown after no login stores no configuration anywhere.
    StoreBackUserConfig(paths, true, f->CurrentUser, f->CurrentPasswordHash);
    EXPECT_FALSE(fs::exists(fs::path(paths.UserFolder) / "ghost"));
    EXPECT_TRUE(fs::is_empty(fs::path(paths.UserFolder) / "plain"));
    EXPECT_FALSE(IsUser(paths, "nopwd"));
    // The listed user with its (empty) password still logs in.
    type(*f, "anna", "");
    QTest::mouseClick(f->btEnter, Qt::LeftButton);
    EXPECT_EQ(f->CurrentUser, "anna");
}

// With the user folder on a folder of ordinary sub-folders, "-" deletes nothing that is not a
// user, and deleting a user takes only the files the login put there.
TEST_F(LoginTest, MinusDeletesOnlyUsersAndOnlyTheirSet) {
    paths.UserFolder = (dir / "home").string() + "/";
    writeFile(fs::path(paths.UserFolder) / "Documents" / "letter.txt", "keep me");
    writeFile(fs::path(paths.UserFolder) / "Photos" / "Varkon.INI", "[CustomSettings]\r\nLanguageIndex=1\r\n");
    ASSERT_TRUE(CreateUserConfig(paths, "anna", core::HashPassword("", 1000)));
    ASSERT_TRUE(CreateUserConfig(paths, "bert", core::HashPassword("", 1000)));
    writeFile(user("bert", "notes.txt"), "bert's own file");
    auto f = showForm("anna");
    EXPECT_EQ(listed(*f), (QStringList{"anna", "bert"}));
    for (const char* plain : {"Documents", "Photos"}) {
        type(*f, plain, "");
        QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
        EXPECT_TRUE(questions.empty()) << plain;
    }
    EXPECT_EQ(readAll(fs::path(paths.UserFolder) / "Documents" / "letter.txt"), "keep me");
    EXPECT_TRUE(fs::exists(fs::path(paths.UserFolder) / "Photos" / "Varkon.INI"));

    type(*f, "anna", "");
    QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(fs::path(paths.UserFolder) / "anna"));
    type(*f, "bert", "");
    QTest::mouseClick(f->MinusBtn3, Qt::LeftButton);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(listed(*f), QStringList{});
    // Bert is no user any more, but his own file is still there.
    EXPECT_FALSE(IsUser(paths, "bert"));
    EXPECT_FALSE(fs::exists(user("bert", "DICOM.TXT")));
    EXPECT_EQ(readAll(user("bert", "notes.txt")), "bert's own file");
}

// Links planted below the users' folder lead nowhere: with a user's "Server" a link to another
// folder and its DICOM.TXT a link to another file, the login copies neither into the program
// folder, the shutdown writes through neither and "-" deletes through neither; a user folder
// that is itself a link (to a folder holding a whole set) is no user and loses nothing.
TEST_F(LoginTest, LinksBelowTheUsersFolderAreNeverFollowed) {
    ASSERT_TRUE(CreateUserConfig(paths, "plain", core::HashPassword("", 1000)));
    const fs::path outside = dir / "outside";
    writeFile(outside / "Server.ini", "[Server]\r\nPort=999\r\n");
    writeFile(outside / "DICOM.TXT", "OUTSIDE\r\n");
    writeFile(outside / "set" / "Varkon.INI", "[CustomSettings]\r\nLoginPwd=" + core::HashPassword("", 1000) + "\r\n");
    writeFile(outside / "set" / "DICOM.TXT", "SET\r\n");
    fs::remove_all(user("plain", "Server"));
    fs::create_directory_symlink(outside, user("plain", "Server"));
    fs::remove(user("plain", "DICOM.TXT"));
    fs::create_symlink(outside / "DICOM.TXT", user("plain", "DICOM.TXT"));
    fs::create_directory_symlink(outside / "set", fs::path(paths.UserFolder) / "linked");
    auto outsideUnchanged = [&] {
        EXPECT_EQ(readAll(outside / "Server.ini"), "[Server]\r\nPort=999\r\n");
        EXPECT_EQ(readAll(outside / "DICOM.TXT"), "OUTSIDE\r\n");
        EXPECT_TRUE(fs::exists(outside / "set" / "Varkon.INI"));
        EXPECT_EQ(readAll(outside / "set" / "DICOM.TXT"), "SET\r\n");
    };

    auto f = showForm("plain");
    type(*f, "plain", "");
    QTest::mouseClick(f->btEnter, Qt::LeftButton);
    ASSERT_EQ(f->CurrentUser, "plain");
    EXPECT_EQ(readAll(prog("DICOM.TXT")), "NODE1\r\n");
    EXPECT_EQ(readAll(prog("Server/Server.ini")), "[Server]\r\nPort=104\r\n");
    outsideUnchanged();

    writeFile(prog("DICOM.TXT"), "SESSION\r\n");
    writeFile(prog("Server/Server.ini"), "[Server]\r\nPort=1\r\n");
    StoreBackUserConfig(paths, true, f->CurrentUser, f->CurrentPasswordHash);
    outsideUnchanged();
    EXPECT_TRUE(fs::is_symlink(user("plain", "Server")));
    EXPECT_TRUE(fs::is_symlink(user("plain", "DICOM.TXT")));

    auto shown = showForm("plain");
    for (const char* name : {"plain", "linked"}) {
        type(*shown, name, "");
        QTest::mouseClick(shown->MinusBtn3, Qt::LeftButton);
        outsideUnchanged();
    }
    EXPECT_FALSE(IsUser(paths, "plain"));
    EXPECT_TRUE(fs::is_symlink(user("plain", "Server")));
    EXPECT_TRUE(fs::is_symlink(fs::path(paths.UserFolder) / "linked"));
}

// The settings files hold the password hash and the scrambled mail and export passwords: after
// the first login, an added user, a login and the shutdown every one of them is the owner's only,
// though the program folder's files were made readable by all.
TEST_F(LoginTest, EverySettingsAndLoginFileIsOwnerOnly) {
    for (const char* name : {"Varkon.INI", "DICOM.TXT", "Server/Server.ini"}) fs::permissions(prog(name), fs::perms(0644));
    auto f = showForm();
    type(*f, "bert", "pw");
    QTest::mouseClick(f->PlusBtn3, Qt::LeftButton);
    type(*f, "bert", "pw");
    QTest::mouseClick(f->btEnter, Qt::LeftButton);
    ASSERT_EQ(f->CurrentUser, "bert");
    StoreBackUserConfig(paths, true, f->CurrentUser, f->CurrentPasswordHash);
    ASSERT_TRUE(WriteLastUserLoggedIn(paths.ProgramFolder, "bert"));
    std::vector<fs::path> files{prog("Varkon.INI"), prog("Login.INI"), prog("DICOM.TXT"), prog("Server/Server.ini")};
    for (const char* u : {"Default", "bert"})
        for (const char* name : {"Varkon.INI", "DICOM.TXT", "Server/Server.ini"}) files.push_back(user(u, name));
    for (const auto& file : files) {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
    for (const char* u : {"", "Default", "bert"})
        EXPECT_EQ(fs::status(fs::path(paths.UserFolder) / u).permissions() & fs::perms::all, fs::perms::owner_all) << u;
}

}  // namespace

namespace {

// The dialog with two users as a person sees it: both names in the list, the password masked.
TEST_F(LoginTest, TwoUsersAsShown) {
    ASSERT_TRUE(CreateUserConfig(paths, "Anna Berg", core::HashPassword("a", 1000)));
    ASSERT_TRUE(CreateUserConfig(paths, "Default", core::HashPassword("", 1000)));
    auto f = showForm("Anna Berg");
    f->edPassword->setText("secret");
    EXPECT_EQ(listed(*f), (QStringList{"Anna Berg", "Default"}));
    EXPECT_EQ(f->windowTitle(), "User Login");
    EXPECT_EQ(f->edPassword->displayText(), QString(6, f->edPassword->displayText().at(0)));
    EXPECT_NE(f->edPassword->displayText(), "secret");
    QApplication::processEvents();
    const QImage shot = f->grab().toImage();
    shot.save(QString(VARKON_BINARY_DIR) + "/login_form.png");
    // The password field's inside is the edit's base colour; the dialog around it is not.
    const QRect edit = f->edPassword->geometry();
    const QColor base = f->edPassword->palette().color(QPalette::Base);
    EXPECT_EQ(shot.pixelColor(edit.right() - 4, edit.center().y()), base);
    EXPECT_NE(shot.pixelColor(edit.right() + 3, edit.center().y()), base);
}

}  // namespace
