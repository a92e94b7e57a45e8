// The program's start and end as the system sees them: a socket folder made by another account
// is named in a shown message and the window still comes, and SIGTERM closes the main window in
// order so that the settings are written. The real program runs in a program folder of its own
// with its own XDG_RUNTIME_DIR.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include "browser/forms/local_settings.h"
#include "browser/forms/program_life.h"
#include "browser_session.h"
#include "platform/process.h"

using namespace browser_session;
using namespace varkon;
using namespace varkon::browser;

namespace {

constexpr const char* kOtherAccount = "varkon-other";

// The uid of a second local account, made when missing; nullopt (and why) when that cannot be.
std::optional<uid_t> SecondAccount(std::string& why) {
    if (::geteuid() != 0) {
        why = "making a second account needs root";
        return std::nullopt;
    }
    if (!::getpwnam(kOtherAccount)) {
        const auto r = platform::runProcess({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                             kOtherAccount},
                                            std::chrono::seconds(30));
        if (r.exitCode != 0) {
            why = "useradd failed: " + r.err;
            return std::nullopt;
        }
    }
    const passwd* pw = ::getpwnam(kOtherAccount);
    if (!pw) {
        why = "the second account is not there";
        return std::nullopt;
    }
    return pw->pw_uid;
}

// Makes folder as the other account would: its owner, open to all.
void MakeForeign(const fs::path& folder, uid_t other) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    ::chmod(folder.c_str(), 0755);
}

QMessageBox* ShownMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

int Mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

// In the running program's window: the message names the folder and why, and its OK closes it.
TEST(ProgramLife, ForeignSocketFolderIsNamedInAShownMessage) {
    std::string why;
    const auto other = SecondAccount(why);
    if (!other) GTEST_SKIP() << why;
    ProgramFolder pf;
    const fs::path ipc = pf.dir / "ipc";
    MakeForeign(ipc, *other);
    char a0[] = "varkon";
    char* argv[] = {a0};
    EXPECT_TRUE(CheckSingleInstance(1, argv)) << "the start goes on without the check";
    EXPECT_EQ(SocketFolderProblem().fault, platform::ipc::FolderFault::OtherOwner);
    EXPECT_EQ(SocketFolderProblem().path, ipc.string());
    EXPECT_EQ(SocketFolderProblem().owner, *other);
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    EXPECT_TRUE(run.form->isVisible());
    run.form->TellSocketFolderProblem();
    ASSERT_TRUE(WaitUntil([] { return ShownMessageBox() != nullptr; }));
    QMessageBox* box = ShownMessageBox();
    // An installation without a language file speaks English; the account is named.
    EXPECT_NE(box->text().indexOf(QString::fromStdString(ipc.string())), -1) << box->text().toStdString();
    EXPECT_NE(box->text().indexOf(QString("belongs to another account (") + kOtherAccount + ")"), -1)
        << box->text().toStdString();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([] { return ShownMessageBox() == nullptr; }));
    run.Close();
    SetSocketFolderProblem({});
}

// Each cause is worded with its own facts and the remedy that fits it (the English lines, as an
// installation without a language file has them).
TEST(ProgramLife, EachSocketFolderCauseIsWordedWithItsFacts) {
    using platform::ipc::FolderCheck;
    using platform::ipc::FolderFault;
    QStringList lines;
    for (int i = 0; i < kStartNoticeCount; ++i) lines << StartNotice(i);
    const std::string dir = "/run/user/1000/varkon";
    const std::string fresh = "Varkon starts without checking for another running Varkon, and other programs cannot "
                              "reach it. Remove the folder, or make it yours and private (mode 0700), and start Varkon again.";
    const std::string parent = "Varkon starts without checking for another running Varkon, and other programs cannot "
                               "reach it. Make the folder above it yours and writable, and start Varkon again.";
    struct Case {
        FolderCheck check;
        std::string cause, remedy;
    } cases[] = {
        {{"", FolderFault::OpenToOthers, dir, 0, 0, 0777}, "is not private: other accounts may use it (mode 0777).", fresh},
        {{"", FolderFault::OpenToOthers, dir, 0, 0, 01755}, "is not private: other accounts may use it (mode 1755).", fresh},
        {{"", FolderFault::OtherOwner, dir, 0, 0, 0}, "is not private: it belongs to another account (root).", fresh},
        {{"", FolderFault::SymbolicLink, dir, 0, 0, 0}, "is not private: it is a symbolic link.", fresh},
        {{"", FolderFault::NotAFolder, dir, 0, 0, 0}, "is not private: it is not a folder.", fresh},
        {{"", FolderFault::CannotMake, dir, EACCES, 0, 0}, "cannot be made: there is no permission for it.", parent},
        {{"", FolderFault::CannotMake, dir, ENOENT, 0, 0}, "cannot be made: the folder above it is missing.", parent},
        {{"", FolderFault::CannotMake, dir, EROFS, 0, 0}, "cannot be made: the disc is read-only.", parent},
        {{"", FolderFault::CannotMake, dir, ENOSPC, 0, 0}, "cannot be made: the disc is full.", parent},
        {{"", FolderFault::CannotOpen, dir, ELOOP, 0, 0},
         "cannot be opened: system error " + std::to_string(ELOOP) + ".", parent},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SocketFolderNotice(c.check, lines), "The folder " + dir + " " + c.cause + "\n\n" + c.remedy) << c.cause;
    EXPECT_EQ(SocketFolderNotice(FolderCheck{}, lines), "") << "no notice for a usable folder";
}

// The real program, in its own program folder and runtime folder: SIGTERM writes the settings
// (owner-only) and ends it normally, with a private runtime folder and with one another account
// made first, where the window still comes and the log says which folder and why.
TEST(ProgramLife, SigtermWritesTheSettingsAlsoBesideAForeignSocketFolder) {
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "foreign runtime folder" : "own runtime folder");
        std::optional<uid_t> other;
        if (foreign) {
            std::string why;
            other = SecondAccount(why);
            if (!other) {
                std::printf("skipped the foreign folder: %s\n", why.c_str());
                continue;
            }
        }
        ProgramFolder pf;
        const fs::path exe = pf.dir / "varkon";
        std::error_code ec;
        for (const auto& [from, to] : {std::pair{VARKON_PROGRAM, exe}, {VARKON_ZONDRA, pf.dir / "libzondra.so"},
                                       {VARKON_DORRIT, pf.dir / "Varkon-Server" / "libdorrit.so"}}) {
            fs::create_hard_link(from, to, ec);
            if (ec) fs::copy_file(from, to);
        }
        const fs::path run = pf.dir / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        if (foreign) MakeForeign(run / "varkon", *other);
        const fs::path marks = pf.dir / "marks.txt";

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("VARKON_IPC_DIR");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
        env.insert("QT_QPA_PLATFORM", QString::fromStdString(varkon::testing::OffscreenScreenPlatform(1280, 1024)));
        env.insert("VARKON_STARTUP_MARKS", QString::fromStdString(marks.string()));
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(exe.string()), {});
        ASSERT_TRUE(p.waitForStarted(10000));
        // The main window came up and went through its first activation.
        EXPECT_TRUE(WaitUntil([&] { return Slurp(marks).find("ParamTimer armed") != std::string::npos; }, 60000))
            << p.readAllStandardError().toStdString();
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const std::string settings = Slurp(pf.dir / "Varkon.INI");
        EXPECT_NE(settings.find("[LocalVariables]"), std::string::npos);
        EXPECT_EQ(Mode(pf.dir / "Varkon.INI"), 0600);
        EXPECT_EQ(Mode(pf.dir / "Login.INI"), 0600);
        std::string log;
        for (const auto& e : fs::directory_iterator(pf.dir / "Logs", ec)) log += Slurp(e.path());
        const std::string named = (run / "varkon").string() + " is not private: it belongs to another account";
        EXPECT_EQ(log.find(named) != std::string::npos, foreign) << log;
        EXPECT_EQ(p.readAllStandardError().toStdString().find(named) != std::string::npos, foreign);
        // Both libraries carry the version the program has.
        const std::string version = std::string(VARKON_VERSION) + ".0";
        EXPECT_NE(log.find("varkon version is " + version), std::string::npos) << log;
        for (const char* library : {"Zondra.dll", "Dorrit.dll"})
            EXPECT_NE(log.find(std::string(library) + " version is " + version), std::string::npos) << library;
    }
}

// Help and the About box's web link go through xdg-open: with a browser set up the address
// arrives there, and with none that works a message names the address and the process log why.
TEST(ProgramLife, HelpAndTheWebLinkOpenThroughTheDesktopOrSaySo) {
    ProgramFolder pf;
    const fs::path opened = pf.dir / "opened.txt";
    Script(pf.dir / "browser-ok", "echo \"$1\" >> '" + opened.string() + "'\n");
    Script(pf.dir / "browser-broken", "exit 1\n");
    // A desktop of no known kind without a display: xdg-open asks $BROWSER only.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        ::unsetenv(name);
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    ASSERT_TRUE(f.AboutForm);
    f.AboutForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.AboutForm));
    struct Click {
        const char* what;
        QWidget* target;
        std::string address;
    } clicks[] = {{"Help", f.BitBtn7, kSupportPage}, {"web page", f.AboutForm->Label14, f.AboutForm->WebPage}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.what);
        ::setenv("BROWSER", (pf.dir / "browser-ok").c_str(), 1);
        fs::remove(opened);
        QTest::mouseClick(c.target, Qt::LeftButton, {}, c.target->rect().center());
        EXPECT_TRUE(WaitUntil([&] { return Slurp(opened) == c.address + "\n"; })) << Slurp(opened);
        EXPECT_FALSE(WaitUntil([] { return ShownMessageBox() != nullptr; }, 500));

        ::setenv("BROWSER", (pf.dir / "browser-broken").c_str(), 1);
        QTest::mouseClick(c.target, Qt::LeftButton, {}, c.target->rect().center());
        ASSERT_TRUE(WaitUntil([] { return ShownMessageBox() != nullptr; }, 20000));
        QMessageBox* box = ShownMessageBox();
        // Our own sentence; the opener's reason goes to the process log.
        EXPECT_EQ(box->text().toStdString(), "Nothing on this system could open " + c.address + ".");
        const std::string why = "xdg-open could not open " + c.address + ": no program is set up to open it";
        const auto logged = run.Logged();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(why) != std::string::npos; }));
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([] { return ShownMessageBox() == nullptr; }));
    }
    ::unsetenv("BROWSER");
    f.AboutForm->hide();
    run.Close();
}
