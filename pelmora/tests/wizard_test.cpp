// The installer driven through its real pages with QTest, from a copy of the setup folder the
// build makes, with HOME, the XDG folders, the registry store and the unit folder in a
// temporary folder: fresh installation, update, uninstallation, the pages' refusals, and the
// installed system running with its service launcher and store server against DCMTK's tools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "dorrit/tests/fixtures.h"
#include "holvane/holvane.h"
#include "pelmora/core/install.h"
#include "pelmora/forms/forms.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/offscreen_screen.h"
#include "platform/testing/full_disc.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varkon;
using namespace varkon::pelmora;

namespace {

// The programs compared here are tens of megabytes: a file is read straight into a string of its
// size, not through a stream that grows and copies it again and again (under the address
// sanitizer each of those copies of a large block costs seconds). A file that tells no size, as
// those below /proc, is read on until its end.
std::string ReadAll(const fs::path& p) {
    std::string out;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(size_t(st.st_size));
    size_t have = 0;
    for (;;) {
        // Once the told size is read, a small read finds the end: growing the string for it would
        // copy the whole file once more.
        char more[4096];
        const bool full = have == out.size();
        const ssize_t n = full ? ::read(fd, more, sizeof more) : ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (full) out.append(more, size_t(n));
        have += size_t(n);
    }
    ::close(fd);
    out.resize(have);
    return out;
}

// Where the bytes of two files first differ; empty when they are the same. The programs are
// compared in blocks, without a whole copy of each in memory.
std::string Difference(const fs::path& a, const fs::path& b) {
    std::ifstream in[2]{std::ifstream(a, std::ios::binary), std::ifstream(b, std::ios::binary)};
    if (!in[0] || !in[1]) return std::string("cannot read ") + (!in[0] ? a : b).string();
    // The blocks are kept for the next comparison: fresh blocks each time cost more than comparing.
    thread_local std::vector<char> block[2]{std::vector<char>(1 << 18), std::vector<char>(1 << 18)};
    for (size_t offset = 0;;) {
        std::streamsize got[2];
        for (int i = 0; i < 2; ++i) {
            in[i].read(block[i].data(), std::streamsize(block[i].size()));
            got[i] = in[i].gcount();
        }
        const auto n = size_t(std::min(got[0], got[1]));
        // memcmp, not an element-wise loop: this test is built without optimisation.
        if (got[0] != got[1] || std::memcmp(block[0].data(), block[1].data(), n) != 0) {
            size_t at = 0;
            while (at < n && block[0][at] == block[1][at]) ++at;
            return "the bytes differ from offset " + std::to_string(offset + at);
        }
        if (n == 0) return {};
        offset += n;
    }
}

// A copy of a file to compare with later, made by the system without reading it into memory.
fs::path Kept(const fs::path& file, const fs::path& as) {
    fs::copy_file(file, as, fs::copy_options::overwrite_existing);
    return as;
}

// The first difference between the regular files below two folders (another set of names, or
// other bytes); empty when the same names hold the same bytes.
std::string TreeDifference(const fs::path& a, const fs::path& b) {
    const auto files = [](const fs::path& root) {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
        return out;
    };
    const std::set<std::string> inA = files(a), inB = files(b);
    for (const std::string& name : inA)
        if (!inB.count(name)) return name + " only in " + a.string();
    for (const std::string& name : inB)
        if (!inA.count(name)) return name + " only in " + b.string();
    for (const std::string& name : inA)
        if (std::string d = Difference(a / name, b / name); !d.empty()) return name + ": " + d;
    return {};
}

std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// One installer run: the forms as the program makes them, messages collected, the end recorded.
struct Wizard {
    TForm2 f2;
    TForm3 f3;
    TForm4 f4;
    std::vector<std::string> messages;
    std::function<void()> onMessage;  // as a message box shows
    bool halted = false;
    // The requests to close a program, and what the person does on one (OK when it gives true).
    std::vector<std::string> requests;
    std::function<bool()> onRequest;
    std::unique_ptr<TForm1> f1;

    Wizard(const fs::path& setup, const std::string& name, const std::string& pathList = std::getenv("PATH")) {
        Start s;
        s.InstallerPath = (setup / name).string();
        s.InstallerName = name;
        s.Where = DefaultPlaces(setup.string());
        s.Where.PathList = pathList;
        s.ShowMessage = [this](const QString& t) {
            if (onMessage) onMessage();
            messages.push_back(t.toStdString());
        };
        s.Halt = [this] { halted = true; };
        s.AskToClose = [this](const QString& t) {
            requests.push_back(t.toStdString());
            return onRequest && onRequest();
        };
        f1 = std::make_unique<TForm1>(s, &f2, &f3, &f4);
        f1->show();
    }
    // Types as a keyboard does; a letter beyond ASCII comes as a key event with its text.
    static void Type(QLineEdit* e, const std::string& text) {
        e->clear();
        for (const QChar ch : QString::fromStdString(text)) {
            if (ch.unicode() < 128) {
                QTest::keyClick(e, ch.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Press, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
                QTest::sendKeyEvent(QTest::Release, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            }
        }
    }
    void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Page 1 and page 2 with the given values; true when page 3 is showing.
    bool ToPage3(const std::string& program, const std::string& box, const std::string& port = "104",
                 const std::string& aet = "ZelkServer") {
        QTest::mouseClick(f1->Image1, Qt::LeftButton);
        if (!f1->Panel1->isVisible()) return false;
        Type(f1->Edit1, program);
        Type(f1->Edit2, box);
        Click(f1->Next1);
        if (!f1->Panel2->isVisible()) return false;
        Type(f1->Edit3, aet);
        Type(f1->Edit5, port);
        Click(f1->Next2);
        return f1->Panel3->isVisible();
    }
    // The splash clicked away, then in the update choice "Re-install the software" clicked at
    // its indicator and Accept; true when page 1 is showing.
    bool Reinstall() {
        QTimer::singleShot(0, [this] {
            QTest::mouseClick(f4.RadioButton2, Qt::LeftButton, {}, QPoint(5, 5));
            Click(f4.Button1);
        });
        QTest::mouseClick(f1->Image1, Qt::LeftButton);
        return f1->Panel1->isVisible();
    }
};

struct WizardTest : ::testing::Test {
    varkon::testing::TempDir tmp{"wizard"};
    fs::path home = tmp / "home";
    fs::path setup = tmp / "setup";
    fs::path registry = tmp / "registry.ini";
    fs::path units = tmp / "units";
    fs::path built = fs::path(VARKON_BINARY_DIR) / "setup";

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(units);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("VARKON_REGISTRY", registry.c_str(), 1);
        ::setenv("VARKON_SYSTEMD_UNIT_DIR", units.c_str(), 1);
        ASSERT_TRUE(fs::exists(built / "Pelmora-ENG")) << "the build's setup folder is missing";
        CopySetup(setup);
    }
    void CopySetup(const fs::path& to) {
        fs::remove_all(to);
        fs::copy(built, to, fs::copy_options::recursive);
    }
    // A fresh installation through the pages; gives the run for its messages.
    std::unique_ptr<Wizard> InstallThrough(const std::string& installer, const fs::path& p, const fs::path& box,
                                 bool german, bool autoDays, const std::string& port = "104",
                                 const std::string& aet = "ZelkServer") {
        auto run = std::make_unique<Wizard>(setup, installer);
        EXPECT_TRUE(run->ToPage3(p.string(), box.string(), port, aet));
        EXPECT_EQ(run->f1->ComboBox1->currentText().toStdString(), german ? "Deutsch" : "English");
        if (autoDays) QTest::mouseClick(run->f1->CheckBox1, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(run->f1->CheckBox1->isChecked(), autoDays);
        run->Click(run->f1->Finish);
        return run;
    }
    // A German installation through the pages into p, the only one of its registry and desktop.
    void InstalledInGerman(const fs::path& p) {
        fs::remove(registry);
        fs::remove_all(home);
        fs::create_directories(home);
        CopySetup(setup);
        auto first = InstallThrough("Pelmora-GER", p, tmp / "Bilder", true, false);
        ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    }
};

const char* const kInstallerComment =
    "#Hier k\xF6nnen weitere Optionen des ZelkServer (siehe StoreSCP doc der DCMTK) gesetzt werden";

std::string ExpectedRegistry(const std::string& p, const std::string& box, const std::string& aet) {
    const std::string crlf = "\r\n";
    return "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel]" + crlf + "checkstate=0\\" + crlf +
           "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\compress]" + crlf + "comp=1" + crlf + "jpeg=ja" +
           crlf + "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\crypt]" + crlf + "anonym=nein" +
           crlf + "crypt=nein" + crlf + "pw=" + crlf +
           "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local]" + crlf + "path=" + p + crlf +
           "qraet=ZelkServer" + crlf + "maet=ZelkServer" + crlf + "ibaet=" + aet + crlf + "imagebox=" + box +
           crlf + "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\viewer]" + crlf + "Localizer=ja" +
           crlf + "UseExtViewer=no" + crlf + "ViewerDir=" + crlf +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\uninstall\\Varkon Workstation]" +
           crlf + "DisplayName=Varkon Workstation" + crlf + "UninstallString=" + p + "ZelkUninstaller" + crlf;
}

// Replaces P/varkon by a stand-in that notes where and as what it ran, launches the entry
// with GLib's launcher and gives what the stand-in noted.
std::string LaunchEntry(const fs::path& entry, const fs::path& p, const fs::path& marker) {
    const fs::path exe = p / "varkon";
    const fs::path keep = p / "varkon.real";
    fs::rename(exe, keep);
    std::ofstream(exe) << "#!/bin/sh\npwd > '" << marker.string() << "'\necho \"$0\" >> '" << marker.string()
                       << "'\n";
    ::chmod(exe.c_str(), 0755);
    fs::remove(marker);
    auto r = platform::runProcess({"gio", "launch", entry.string()}, 20s);
    std::string noted;
    for (int i = 0; i < 200; ++i) {
        noted = ReadAll(marker);
        if (std::count(noted.begin(), noted.end(), '\n') == 2) break;
        std::this_thread::sleep_for(50ms);
    }
    fs::rename(keep, exe);
    return r.exitCode == 0 ? noted : "gio: " + r.err;
}

}  // namespace

// English, without the file management, into a new folder; then German with 7 days into an
// existing folder whose name holds a blank.
TEST_F(WizardTest, FreshInstallation) {
    struct Case {
        const char* installer;
        std::string folder;
        bool makeFirst, german, days;
    } cases[] = {{"Pelmora-ENG", "Varkon", false, false, false},
                 {"Pelmora-GER", "My Programs/Varkon", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        CopySetup(setup);
        fs::remove(registry);
        fs::remove_all(home);
        fs::create_directories(home);
        const fs::path p = tmp / c.folder;
        const fs::path box = tmp / "Imagebox";
        if (c.makeFirst) fs::create_directories(p);
        const std::string generatedEnglish = ReadAll(setup / "english.ini");
        const std::string germanFile = ReadAll(setup / "german.ini");
        const std::string presetsEng = ReadAll(setup / "windowseng.txt");
        const std::string presetsGer = ReadAll(setup / "windowsger.txt");
        const fs::path shippedVarkon = Kept(setup / "varkon", tmp / "varkon.shipped");

        auto run = InstallThrough(c.installer, p, box, c.german, c.days);
        EXPECT_EQ(run->messages, std::vector<std::string>{kMsgInstallDone});
        EXPECT_TRUE(run->halted);

        const std::set<std::string> expected{
            "Converter/", "Licence.txt", "QueryResultCache/", "ReadMe.txt", "Varkon-Server/",
            "Varkon-Server/Database/", "Varkon-Server/ZelkRegister", "Varkon-Server/ZelkServer",
            "Varkon-Server/ZelkServer.txt", "Varkon-Server/holvane", "Varkon-Server/libdorrit.so",
            "Varkon-Server/libzondra.so", "ZelkUninstaller", "custom.ini", "dicom.txt", "Lang/", "Lang/DE.ini",
            "Lang/EN.ini", "InstalledFiles.txt", "ShippedFiles.txt",
            c.german ? "english.ini" : "german.ini", c.german ? "windowseng.ini" : "windowsger.ini", "libcodec.so",
            "libj2k.so", "libolvet.so", "libcapture.so", "libzondra.so", "manual.pdf", "varkon", "windows.txt"};
        EXPECT_EQ(Tree(p), expected);
        // Every deliverable the build lays into its program folder is installed at its place.
        std::istringstream deliverables(ReadAll(fs::path(VARKON_BINARY_DIR) / "deliverables.txt"));
        int delivered = 0;
        for (std::string d; std::getline(deliverables, d);) {
            ++delivered;
            const fs::path installed = p / (d == "pelmora" ? std::string(kUninstallerName) : d);
            EXPECT_TRUE(fs::is_regular_file(installed)) << d;
            EXPECT_EQ(Difference(installed, fs::path(VARKON_BINARY_DIR) / "dist" / d), "") << d;
        }
        EXPECT_GE(delivered, 11);
        // The list names the installation's files and folders, not the user's lists and settings.
        const std::vector<std::string> listed = InstalledList(p.string());
        std::set<std::string> programFiles = expected;
        for (const char* own : {"InstalledFiles.txt", "dicom.txt", "windows.txt", "windowseng.ini",
                                "windowsger.ini", "Varkon-Server/ZelkServer.txt"})
            programFiles.erase(own);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), programFiles);
        EXPECT_EQ(Difference(p / "varkon", shippedVarkon), "");
        // The languages swap.
        EXPECT_EQ(ReadAll(p / "custom.ini"), c.german ? germanFile : generatedEnglish);
        EXPECT_EQ(ReadAll(p / (c.german ? "english.ini" : "german.ini")), c.german ? generatedEnglish : germanFile);
        EXPECT_NE(generatedEnglish.find("[StudyBrowserForm]"), std::string::npos);
        EXPECT_NE(germanFile.find("[StudyBrowserForm]"), std::string::npos);
        EXPECT_EQ(ReadAll(p / "windows.txt"), c.german ? presetsGer : presetsEng);
        EXPECT_EQ(ReadAll(p / (c.german ? "windowseng.ini" : "windowsger.ini")), c.german ? presetsEng : presetsGer);

        const std::string P = p.string() + "/", B = box.string() + "/";
        EXPECT_EQ(ReadAll(p / "Varkon-Server/ZelkServer.txt"),
                  std::string(kInstallerComment) + "\r\n\r\n-aet = ZelkServer\r\nPort = 104\r\nFIFOMax = 0\r\n"
                  "FIFOMin = 0\r\nRegNewOnView\r\n" + (c.days ? "MaxDaysLocal = 7\r\n" : "") + "-od = " + B +
                  "\r\n+x=    # unkomprimiert\r\n");
        EXPECT_EQ(ReadAll(registry), ExpectedRegistry(P, B, "ZelkServer"));

        // Both entries are valid and start P/varkon in P.
        for (const fs::path& entry : {home / "Desktop/varkon.desktop", home / ".local/share/applications/varkon.desktop"}) {
            SCOPED_TRACE(entry.string());
            auto v = platform::runProcess({"desktop-file-validate", entry.string()}, 20s);
            EXPECT_EQ(v.exitCode, 0);
            EXPECT_EQ(v.out + v.err, "");
            EXPECT_EQ(LaunchEntry(entry, p, tmp / "ran.txt"), p.string() + "\n" + P + "varkon\n");
        }
        // The setup folder keeps the other installer only.
        EXPECT_EQ(Names(setup), std::set<std::string>{c.german ? "Pelmora-ENG" : "Pelmora-GER"});
        auto version = platform::runProcess({P + "varkon", "--version"}, 30s);
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out.rfind("varkon ", 0), 0u) << version.out;
    }
}

// An earlier installation is offered for update before any page; the update replaces the
// program files and leaves ZelkServer.txt, the registry and the entries as they were.
TEST_F(WizardTest, UpdateAndUninstall) {
    const fs::path p = tmp / "Varkon", box = tmp / "Imagebox";
    auto first = InstallThrough("Pelmora-ENG", p, box, false, false);
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const fs::path desk = home / "Desktop/varkon.desktop", menu = home / ".local/share/applications/varkon.desktop";
    const std::string zelk = ReadAll(p / "Varkon-Server/ZelkServer.txt"), reg = ReadAll(registry),
                      d1 = ReadAll(desk), d2 = ReadAll(menu);
    // The user's lists change; an update leaves them.
    std::ofstream(p / "dicom.txt") << "NODE|1\r\n";
    std::ofstream(p / "windows.txt", std::ios::app) << "x";
    const std::string dicom = ReadAll(p / "dicom.txt"), windows = ReadAll(p / "windows.txt");

    // A new setup folder with a rebuilt workstation.
    CopySetup(setup);
    std::ofstream(setup / "varkon", std::ios::app) << std::string(16, '\0');
    const fs::path rebuilt = Kept(setup / "varkon", tmp / "varkon.rebuilt");
    {
        Wizard run(setup, "Pelmora-ENG");
        EXPECT_EQ(run.f1->PreviousInstall(), p.string() + "/");
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(run.f4.isVisible());
            EXPECT_TRUE(run.f4.RadioButton1->isChecked());
            // Enter accepts the checked option.
            QTest::keyClick(&run.f4, Qt::Key_Return);
        });
        QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
        EXPECT_FALSE(run.f1->Panel1->isVisible());
        EXPECT_EQ(run.messages, std::vector<std::string>{kMsgUpdateDone});
        EXPECT_TRUE(run.halted);
    }
    EXPECT_EQ(Difference(p / "varkon", rebuilt), "");
    EXPECT_EQ(ReadAll(p / "Varkon-Server/ZelkServer.txt"), zelk);
    EXPECT_EQ(ReadAll(registry), reg);
    EXPECT_EQ(ReadAll(desk), d1);
    EXPECT_EQ(ReadAll(menu), d2);
    EXPECT_EQ(ReadAll(p / "dicom.txt"), dicom);
    EXPECT_EQ(ReadAll(p / "windows.txt"), windows);
    // What an update does not copy stays in the setup folder.
    EXPECT_EQ(Names(setup), (std::set<std::string>{"Pelmora-GER", "dicom.txt", "windowseng.txt", "windowsger.txt"}));

    // Uninstall: programs and entries go; the image box, the database, ZelkServer.txt and the
    // user's lists stay; the next installer offers no update.
    std::ofstream(box / "kept.dcm") << "x";
    std::ofstream(p / "Varkon-Server/Database/ZelkStudy.dir") << "1.2.3\r";
    std::vector<std::string> shown;
    QString asked;
    const int rc = RunUninstaller((p / "ZelkUninstaller").string(), DefaultPlaces(setup.string()),
                                  [&](const QString& q) { asked = q; return true; },
                                  [&](const QString& m) { shown.push_back(m.toStdString()); });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(asked.contains(QString::fromStdString(p.string())));
    EXPECT_EQ(shown, std::vector<std::string>{"Varkon Workstation has been removed."});
    EXPECT_EQ(Tree(p), (std::set<std::string>{"Varkon-Server/", "Varkon-Server/Database/",
                                               "Varkon-Server/Database/ZelkStudy.dir",
                                               "Varkon-Server/ZelkServer.txt", "dicom.txt", "windows.txt",
                                               "windowsger.ini"}));
    EXPECT_TRUE(fs::exists(box / "kept.dcm"));
    EXPECT_FALSE(fs::exists(desk) || fs::exists(menu));
    platform::IniFile ini(registry.string());
    EXPECT_FALSE(ini.sectionExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\uninstall\\Varkon Workstation"));
    EXPECT_FALSE(ini.valueExists("HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local", "path"));
    EXPECT_EQ(ini.readString("HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local", "ibaet"), "ZelkServer");
    CopySetup(setup);
    Wizard again(setup, "Pelmora-ENG");
    EXPECT_EQ(again.f1->PreviousInstall(), "");
    QTest::mouseClick(again.f1->Image1, Qt::LeftButton);
    EXPECT_TRUE(again.f1->Panel1->isVisible());
}

// The update choice: Cancel ends without writing; Re-install goes to the pages with the
// earlier folder filled in.
TEST_F(WizardTest, UpdateChoiceCancelAndReinstall) {
    platform::IniFile ini(registry.string());
    ini.writeString("HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local", "path", "/opt/Old Varkon/");
    ASSERT_TRUE(ini.save());
    const std::string before = ReadAll(registry);
    for (bool reinstall : {false, true}) {
        Wizard run(setup, "Pelmora-ENG");
        QTimer::singleShot(0, [&] {
            if (reinstall) {
                run.f4.RadioButton2->setChecked(true);
                run.Click(run.f4.Button1);
            } else {
                run.Click(run.f4.Button2);
            }
        });
        QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
        EXPECT_EQ(run.halted, !reinstall);
        EXPECT_EQ(run.f1->Panel1->isVisible(), reinstall);
        EXPECT_EQ(run.f1->Edit1->text().toStdString(), "/opt/Old Varkon/");
        EXPECT_TRUE(run.messages.empty());
    }
    EXPECT_EQ(ReadAll(registry), before);
    EXPECT_EQ(Names(setup), Names(built));
}

// The pages' refusals, each with its message and without leaving the page.
TEST_F(WizardTest, PageRefusals) {
    Wizard run(setup, "pelmora");
    QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
    ASSERT_TRUE(run.f1->Panel1->isVisible());
    EXPECT_EQ(run.f1->Edit1->text().toStdString(), home.string() + "/Varkon/");
    EXPECT_EQ(run.f1->Edit2->text().toStdString(), home.string() + "/Varkon/Imagebox/");
    EXPECT_EQ(run.f1->ComboBox1->currentText(), "English");
    fs::create_directories(tmp / "Old Varkon");
    struct Folders {
        std::string program, box;
        const char* message;
    } folders[] = {
        {(tmp / "New Varkon").string(), (tmp / "box").string(), kMsgBlankProgramFolder},
        {(tmp / "NewVarkon").string(), (tmp / "new box").string(), kMsgBlankImageBox},
        {setup.string(), (tmp / "box").string(), kMsgSetupFolder},
        {(tmp / "Old Varkon").string(), (tmp / "new box").string(), nullptr},
    };
    for (const auto& f : folders) {
        run.messages.clear();
        Wizard::Type(run.f1->Edit1, f.program);
        Wizard::Type(run.f1->Edit2, f.box);
        run.Click(run.f1->Next1);
        EXPECT_EQ(run.f1->Panel2->isVisible(), f.message == nullptr) << f.program;
        EXPECT_EQ(run.messages, f.message ? std::vector<std::string>{f.message} : std::vector<std::string>{});
    }
    struct Page2 {
        std::string aet, port;
        const char* message;
    } page2[] = {{"ZelkServer", "0", kMsgPort},         {"ZelkServer", "-1", kMsgPort},
                 {"ZelkServer", "65536", kMsgPort},     {"ZelkServer", "65537", kMsgPort},
                 {"ZelkServer", "abc", kMsgPort},       {"Zelk Serve", "104", kMsgAetBlank},
                 {"ZelkServer", "1", nullptr},          {"ZelkServer", "65535", nullptr}};
    // The refusal names the highest port that is accepted.
    EXPECT_EQ(std::string(kMsgPort), "Only port numbers from 1 to 65535 allowed");
    for (const auto& c : page2) {
        run.messages.clear();
        Wizard::Type(run.f1->Edit3, c.aet);
        Wizard::Type(run.f1->Edit5, c.port);
        run.Click(run.f1->Next2);
        EXPECT_EQ(run.f1->Panel3->isVisible(), c.message == nullptr) << c.port;
        EXPECT_EQ(run.messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        if (!c.message) run.Click(run.f1->Button11);
    }
    // Back keeps the fields; an emptied field disables Next.
    run.Click(run.f1->Back2);
    EXPECT_TRUE(run.f1->Panel1->isVisible() && !run.f1->Panel2->isVisible());
    EXPECT_EQ(run.f1->Edit1->text().toStdString(), (tmp / "Old Varkon").string() + "/");
    // Find: the chooser's field shows the folder its tree has selected; a path typed there and
    // Enter take that path into the page's field.
    const fs::path typed = tmp / "typed";
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(run.f2.isVisible());
        EXPECT_EQ(run.f2.Edit1->text().toStdString(), home.string());
        EXPECT_EQ(run.f2.Model->filePath(run.f2.ShellTreeView1->currentIndex()).toStdString(), home.string());
        run.f2.Edit1->setFocus();
        QTest::keyClick(run.f2.Edit1, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(run.f2.Edit1, QString::fromStdString(typed.string()));
        QTest::keyClick(run.f2.Edit1, Qt::Key_Return);
        // A chooser that stayed open after Enter would hold the test: Cancel ends it.
        if (run.f2.isVisible()) run.Click(run.f2.Button1);
    });
    run.Click(run.f1->Find1);
    EXPECT_EQ(run.f1->Edit1->text().toStdString(), typed.string());
    EXPECT_FALSE(run.f2.isVisible());
    // Find, then Cancel in the folder chooser: the field is emptied and Next disabled.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(run.f2.isVisible());
        run.f2.ShellTreeView1->setCurrentIndex(run.f2.Model->index(QString::fromStdString(tmp.str())));
        EXPECT_EQ(run.f2.Edit1->text().toStdString(), tmp.str());
        run.Click(run.f2.Button1);
    });
    run.Click(run.f1->Find1);
    EXPECT_EQ(run.f1->Edit1->text(), "");
    EXPECT_FALSE(run.f1->Next1->isEnabled());
    // Find, then Accept: the chosen folder.
    QTimer::singleShot(0, [&] {
        run.f2.ShellTreeView1->setCurrentIndex(run.f2.Model->index(QString::fromStdString(home.string())));
        run.Click(run.f2.Button2);
    });
    run.Click(run.f1->Find2);
    EXPECT_EQ(run.f1->Edit2->text().toStdString(), home.string());
    EXPECT_TRUE(run.f1->Next1->isEnabled());
    // Cancel ends the installer; nothing was written.
    run.Click(run.f1->Button3);
    EXPECT_TRUE(run.halted);
    EXPECT_FALSE(fs::exists(registry));
}

// A folder standing where the workstation's file must go: the failure is listed instead of the
// success message, and the installer and the setup files whose copy failed stay.
// Neither a desktop entry nor the uninstall entry names a program that was not installed.
TEST_F(WizardTest, FailedStepIsListed) {
    const fs::path p = tmp / "Varkon";
    fs::create_directories(p / "varkon");
    fs::create_directories(p / "ZelkUninstaller");
    auto run = InstallThrough("Pelmora-ENG", p, tmp / "Imagebox", false, false);
    ASSERT_EQ(run->messages.size(), 1u);
    EXPECT_EQ(run->messages[0].rfind(kMsgFailedHeader, 0), 0u);
    EXPECT_NE(run->messages[0].find("copy varkon to " + p.string() + "/varkon"), std::string::npos)
        << run->messages[0];
    EXPECT_NE(run->messages[0].find("copy ZelkUninstaller to " + p.string() + "/ZelkUninstaller"), std::string::npos)
        << run->messages[0];
    EXPECT_EQ(run->f1->LastReport().Failures.size(), 2u);
    EXPECT_TRUE(fs::exists(setup / "Pelmora-ENG") && fs::exists(setup / "varkon"));
    EXPECT_TRUE(run->halted);
    EXPECT_FALSE(fs::exists(home / "Desktop/varkon.desktop") ||
                 fs::exists(home / ".local/share/applications/varkon.desktop"));
    platform::IniFile ini(registry.string());
    EXPECT_FALSE(ini.sectionExists(std::string("HKEY_LOCAL_MACHINE\\") + kKeyUninstall));
}

// Without the DCMTK tools (none in the setup folder, none on the PATH) the installer ends.
TEST_F(WizardTest, MissingToolsEndTheInstaller) {
    Wizard run(setup, "Pelmora-ENG", (tmp / "empty").string());
    QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
    EXPECT_EQ(run.messages, std::vector<std::string>{kMsgToolsMissing});
    EXPECT_TRUE(run.halted);
    EXPECT_FALSE(run.f1->Panel1->isVisible());
}

namespace {

// The pids of running programs with this full path, also when the file was replaced since.
std::vector<pid_t> ProcessesOf(const std::string& path) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
        if (exe == path || exe == path + " (deleted)") out.push_back(pid_t(std::stoi(name)));
    }
    // A store server's association process, in the moment between its fork and storescp's
    // start, runs the server's program too: it is no server of its own.
    auto parentOf = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        int ppid = 0;
        if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid);
        return pid_t(ppid);
    };
    std::vector<pid_t> own;
    for (pid_t pid : out)
        if (std::find(out.begin(), out.end(), parentOf(pid)) == out.end()) own.push_back(pid);
    return own;
}

std::vector<std::string> RunPaths(const fs::path& elf) {
    auto r = platform::runProcess({"readelf", "-d", elf.string()}, 30s);
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) continue;
        const auto a = line.find('['), b = line.rfind(']');
        std::string list = line.substr(a + 1, b - a - 1);
        for (size_t from = 0; from <= list.size();) {
            size_t to = list.find(':', from);
            if (to == std::string::npos) to = list.size();
            out.push_back(list.substr(from, to - from));
            from = to + 1;
        }
    }
    return out;
}

bool IsElf(const fs::path& p) {
    char head[4] = {};
    std::ifstream(p, std::ios::binary).read(head, 4);
    return std::memcmp(head, "\x7F" "ELF", 4) == 0;
}

}  // namespace

// The installed system runs: the workstation reports its version, every installed program and
// library finds its libraries through $ORIGIN only, the service launcher's unit starts the store
// server with the wizard's AE title and port, DCMTK's echoscu and storescu reach it, and the
// object lands in the image box and the index. Uninstalling removes the unit.
TEST_F(WizardTest, InstalledSystemRuns) {
    ::setenv("VARKON_IPC_DIR", (tmp / "ipc").c_str(), 1);
    const fs::path p = tmp / "Varkon", box = tmp / "Imagebox";
    const uint16_t port = varkon::testing::freePort();
    auto run = InstallThrough("Pelmora-ENG", p, box, false, false, std::to_string(port), "VARKONIB");
    ASSERT_EQ(run->messages, std::vector<std::string>{kMsgInstallDone});
    const std::string P = p.string() + "/";

    int elves = 0;
    for (const auto& e : fs::recursive_directory_iterator(p)) {
        if (!e.is_regular_file() || !IsElf(e.path())) continue;
        ++elves;
        for (const std::string& entry : RunPaths(e.path()))
            EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << e.path() << ": " << entry;
    }
    EXPECT_EQ(elves, 12);

    auto unit = platform::runProcess({P + "Varkon-Server/holvane", "/IA"}, 30s);
    ASSERT_EQ(unit.exitCode, 0) << unit.out << unit.err;
    const std::string unitText = ReadAll(units / "ZelkServer.service");
    const std::string exec = "ExecStart=" + P + "Varkon-Server/holvane\n";
    ASSERT_NE(unitText.find(exec), std::string::npos) << unitText;
    EXPECT_TRUE(fs::is_symlink(units / "multi-user.target.wants/ZelkServer.service"));

    // The unit's start command as systemd runs it. The server it starts outlives it and ends
    // with the test, however the test ends.
    varkon::dorrit::testing::FolderServer zelk(p / "Varkon-Server");
    auto started = platform::runProcess({P + "Varkon-Server/holvane"}, 30s, {},
                                        {"INVOCATION_ID=0123456789abcdef0123456789abcdef"});
    EXPECT_EQ(started.exitCode, 0) << started.err;
    bool listening = false;
    for (int i = 0; i < 200 && !(listening = varkon::testing::portAccepts(port)); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening);
    const pid_t serverPid = zelk.Pid();
    ASSERT_GT(serverPid, 0);
    // Started with the wizard's image box, AE title and port.
    std::string cmdline = ReadAll("/proc/" + std::to_string(serverPid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(cmdline, P + "Varkon-Server/ZelkServer +x= -dw -od " + box.string() + "/ -aet VARKONIB " +
                           std::to_string(port) + " ");

    const std::vector<std::string> env{"TCP_NODELAY=1"};
    auto echo = platform::runProcess({"echoscu", "-aec", "VARKONIB", "127.0.0.1", std::to_string(port)}, 60s, {}, env);
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    const fs::path ct = varkon::testing::pydicomTestFiles() / "CT_small.dcm";
    auto store = platform::runProcess({"storescu", "-aec", "VARKONIB", "127.0.0.1", std::to_string(port), ct.string()},
                                      60s, {}, env);
    EXPECT_EQ(store.exitCode, 0) << store.err;
    const fs::path db = p / "Varkon-Server/Database";
    std::string index;
    for (int i = 0; i < 200 && index.empty(); ++i) {
        index = ReadAll(db / "ZelkStudy.dir");
        if (index.empty()) std::this_thread::sleep_for(50ms);
    }
    const std::string study = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
    EXPECT_NE(index.find(study), std::string::npos) << index;
    // The object is listed before it is moved from where storescp wrote it into its series
    // folder, and a walk of the box that meets the move half way sees it twice or not at all:
    // it is counted once it lies in <study>/<series>/.
    auto objectsInBox = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(box, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".dcm") found.push_back(fs::relative(it->path(), box));
        return found;
    };
    std::vector<fs::path> filed;
    for (int i = 0; i < 200; ++i) {
        filed = objectsInBox();
        if (filed.size() == 1 && std::distance(filed[0].begin(), filed[0].end()) == 3) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].begin()->string(), study) << filed[0];
    EXPECT_EQ(std::distance(filed[0].begin(), filed[0].end()), 3) << filed[0];

    EXPECT_TRUE(zelk.Stop());
    for (int i = 0; i < 100 && varkon::testing::portAccepts(port); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(varkon::testing::portAccepts(port));

    std::vector<std::string> shown;
    EXPECT_EQ(RunUninstaller(P + "ZelkUninstaller", DefaultPlaces(setup.string()),
                             [](const QString&) { return true; },
                             [&](const QString& m) { shown.push_back(m.toStdString()); }),
              0);
    EXPECT_EQ(shown, std::vector<std::string>{"Varkon Workstation has been removed."});
    EXPECT_FALSE(fs::exists(units / "ZelkServer.service"));
    EXPECT_FALSE(fs::is_symlink(units / "multi-user.target.wants/ZelkServer.service"));
    EXPECT_FALSE(fs::exists(p / "varkon") || fs::exists(p / "Varkon-Server/holvane"));
    EXPECT_EQ(ReadAll(db / "ZelkStudy.dir"), index);
    EXPECT_EQ(objectsInBox(), filed);
    ::unsetenv("VARKON_IPC_DIR");
}

namespace {

// Waits until the store server of the folder runs, as its lock says; true when it came to that.
bool WaitForServer(const varkon::dorrit::testing::FolderServer& server, std::chrono::seconds limit = 90s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (server.Pid() > 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace

// The installed workstation runs and has started its store server: an update asks the person to
// close the workstation, then stops the server before it replaces the programs, and says so;
// cancelling the request changes nothing. The uninstaller stops a running server before it
// removes the programs.
TEST_F(WizardTest, RunningProgramsAreStoppedBeforeUpdateAndUninstall) {
    const fs::path p = tmp / "Varkon", box = tmp / "Imagebox";
    const uint16_t port = varkon::testing::freePort();
    auto first = InstallThrough("Pelmora-ENG", p, box, false, false, std::to_string(port));
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const std::string P = p.string() + "/", server = P + "Varkon-Server/ZelkServer";
    // The servers started here end with the test, however it ends.
    varkon::dorrit::testing::FolderServer zelk(p / "Varkon-Server");

    fs::create_directories(tmp / "run");
    ::chmod((tmp / "run").c_str(), 0700);
    const int workstation = platform::spawnDetached(
        {P + "varkon"}, (tmp / "varkon.log").string(),
        {"QT_QPA_PLATFORM=" + varkon::testing::OffscreenScreenPlatform(1280, 1024),
         "XDG_RUNTIME_DIR=" + (tmp / "run").string(), "VARKON_IPC_DIR=" + (tmp / "ipc").string(),
         "ASAN_OPTIONS=detect_leaks=0"},
        P);
    ASSERT_GT(workstation, 0);
    ASSERT_TRUE(WaitForServer(zelk)) << "the workstation started no server: " << ReadAll(tmp / "varkon.log");
    bool listening = false;
    for (int i = 0; i < 200 && !(listening = varkon::testing::portAccepts(port)); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening);

    // The person cancels the request: nothing is replaced and both programs go on.
    CopySetup(setup);
    std::ofstream(setup / "varkon", std::ios::app) << std::string(16, '\0');
    const fs::path installed = Kept(p / "varkon", tmp / "varkon.installed"),
                   rebuilt = Kept(setup / "varkon", tmp / "varkon.rebuilt");
    auto update = [&](std::function<bool()> onRequest) {
        auto run = std::make_unique<Wizard>(setup, "Pelmora-ENG");
        run->onRequest = std::move(onRequest);
        QTimer::singleShot(0, [&] { run->Click(run->f4.Button1); });
        QTest::mouseClick(run->f1->Image1, Qt::LeftButton);
        EXPECT_TRUE(run->halted);
        return run;
    };
    auto cancelled = update([] { return false; });
    ASSERT_EQ(cancelled->requests.size(), 1u);
    EXPECT_NE(cancelled->requests[0].find("runs from " + P), std::string::npos) << cancelled->requests[0];
    ASSERT_EQ(cancelled->messages.size(), 1u);
    EXPECT_EQ(cancelled->messages[0].rfind(kMsgInstallCancelled, 0), 0u) << cancelled->messages[0];
    EXPECT_EQ(Difference(p / "varkon", installed), "");
    EXPECT_FALSE(ProcessesOf(P + "varkon").empty());
    EXPECT_GT(zelk.Pid(), 0);

    // The person closes the workstation and presses OK.
    auto updated = update([&] {
        ::kill(workstation, SIGTERM);
        return true;
    });
    EXPECT_EQ(updated->requests.size(), 1u);
    ASSERT_EQ(updated->messages.size(), 1u);
    EXPECT_EQ(updated->messages[0], std::string(kMsgUpdateDone) + "\nThe store server of " + P +
                                        " was stopped; the workstation starts it again.");
    EXPECT_EQ(Difference(p / "varkon", rebuilt), "");
    EXPECT_TRUE(ProcessesOf(server).empty());
    for (int i = 0; i < 100 && varkon::testing::portAccepts(port); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(varkon::testing::portAccepts(port));

    // The server started again, as the workstation does; the uninstaller stops it first.
    ASSERT_GT(platform::spawnDetached({server, "-od", box.string() + "/", "-aet", "ZelkServer", std::to_string(port)},
                                      {}, {}, P + "Varkon-Server"),
              0);
    ASSERT_TRUE(WaitForServer(zelk));
    for (int i = 0; i < 200 && !varkon::testing::portAccepts(port); ++i) std::this_thread::sleep_for(50ms);
    std::vector<std::string> shown;
    EXPECT_EQ(RunUninstaller(P + "ZelkUninstaller", DefaultPlaces(setup.string()), [](const QString&) { return true; },
                             [&](const QString& m) { shown.push_back(m.toStdString()); }),
              0);
    EXPECT_EQ(shown, std::vector<std::string>{kMsgRemoved});
    EXPECT_TRUE(ProcessesOf(server).empty());
    for (int i = 0; i < 100 && varkon::testing::portAccepts(port); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(varkon::testing::portAccepts(port));
    EXPECT_FALSE(fs::exists(p / "Varkon-Server/ZelkServer") || fs::exists(p / "varkon"));
}

namespace {

// The value of a key in a desktop entry, with the entry's escapes undone.
std::string EntryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v, raw = line.substr(key.size() + 1);
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                const char e = raw[++i];
                v += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                v += raw[i];
            }
        }
        return v;
    }
    return {};
}

// "    A -> B" lines of a message: each A with its B.
std::map<std::string, std::string> MovesIn(const std::string& message) {
    std::map<std::string, std::string> out;
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (line.rfind("    ", 0) == 0 && arrow != std::string::npos)
            out[line.substr(4, arrow - 4)] = line.substr(arrow + 4);
    }
    return out;
}

}  // namespace

// Folders typed with accents are made, registered and named in the entries and the service's
// unit as the file system's own (UTF-8) bytes.
TEST_F(WizardTest, PathsWithAccentsStayUtf8) {
    const fs::path p = tmp / "Programm\xC3\xA9-Stra\xC3\x9F" "e/Varkon", box = tmp / "Bilder-\xC3\xA9";
    auto run = InstallThrough("Pelmora-ENG", p, box, false, false);
    ASSERT_EQ(run->messages, std::vector<std::string>{kMsgInstallDone});
    EXPECT_TRUE(fs::is_regular_file(p / "varkon"));
    EXPECT_TRUE(fs::is_directory(box));
    EXPECT_FALSE(fs::exists(tmp / "Programm\xE9-Stra\xDF" "e"));
    const std::string P = p.string() + "/";
    platform::IniFile ini(registry.string());
    EXPECT_EQ(ini.readString("HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local", "path"), P);
    EXPECT_EQ(ini.readString("HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local", "imagebox"), box.string() + "/");
    for (const fs::path& entry : {home / "Desktop/varkon.desktop", home / ".local/share/applications/varkon.desktop"}) {
        SCOPED_TRACE(entry.string());
        const std::string text = ReadAll(entry);
        for (const char* key : {"Exec", "Path"}) {
            const std::string value = EntryValue(text, key);
            EXPECT_EQ(platform::runProcess({"test", "-e", value}, 20s).exitCode, 0) << key << "=" << value;
        }
        auto v = platform::runProcess({"desktop-file-validate", entry.string()}, 20s);
        EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    }
    // The service's unit that the installed launcher writes loads.
    auto in = platform::runProcess({P + "Varkon-Server/holvane", "/IA"}, 30s);
    ASSERT_EQ(in.exitCode, 0) << in.out;
    auto verify = platform::runProcess({"systemd-analyze", "verify", (units / "ZelkServer.service").string()}, 60s);
    EXPECT_EQ(verify.exitCode, 0) << ReadAll(units / "ZelkServer.service") << verify.err;
    EXPECT_EQ(verify.err.find("ZelkServer.service"), std::string::npos) << verify.err;
    // The uninstaller removes that unit with the rest.
    std::vector<std::string> shown;
    EXPECT_EQ(RunUninstaller(P + "ZelkUninstaller", DefaultPlaces(setup.string()), [](const QString&) { return true; },
                             [&](const QString& m) { shown.push_back(m.toStdString()); }),
              0);
    EXPECT_EQ(shown, std::vector<std::string>{kMsgRemoved});
    EXPECT_FALSE(fs::exists(units / "ZelkServer.service") || fs::exists(p / "varkon"));
}

// A folder that holds the person's own files of every deliverable's name: the finish message
// names where each went, and after the uninstallation each is still there byte for byte.
TEST_F(WizardTest, ThePersonsFilesAreKeptThroughInstallAndUninstall) {
    const fs::path p = tmp / "Varkon", box = tmp / "Imagebox";
    const std::string P = p.string() + "/";
    std::map<std::string, std::string> own;
    std::istringstream deliverables(ReadAll(fs::path(VARKON_BINARY_DIR) / "deliverables.txt"));
    for (std::string d; std::getline(deliverables, d);) own[d == "pelmora" ? "ZelkUninstaller" : d] = "mine: " + d;
    for (const char* name : {"german.ini", "ReadMe.txt", "custom.ini", "Lang/EN.ini", "Licence.txt", "dicom.txt"})
        own[name] = std::string("mine: ") + name;
    for (const auto& [name, text] : own) {
        fs::create_directories((p / name).parent_path());
        std::ofstream(p / name, std::ios::binary) << text;
    }
    auto run = InstallThrough("Pelmora-ENG", p, box, false, false);
    ASSERT_EQ(run->messages.size(), 1u);
    const std::string said = run->messages[0];
    EXPECT_EQ(said.rfind(kMsgInstallDone, 0), 0u) << said;
    const std::map<std::string, std::string> moves = MovesIn(said);
    std::map<std::string, std::string> where;  // the person's file -> where it is now
    for (const auto& [name, text] : own) {
        const std::string now = moves.count(P + name) ? moves.at(P + name) : P + name;
        where[name] = now;
        EXPECT_EQ(ReadAll(now), text) << name << " (said: " << said << ")";
    }
    EXPECT_EQ(where["dicom.txt"], P + "dicom.txt");  // the node list stays where it is
    EXPECT_NE(where["german.ini"], P + "german.ini");
    const std::vector<std::string> listed = InstalledList(P);
    for (const auto& [name, now] : where)
        EXPECT_EQ(std::find(listed.begin(), listed.end(), now.substr(P.size())), listed.end()) << now;

    std::vector<std::string> shown;
    EXPECT_EQ(RunUninstaller(P + "ZelkUninstaller", DefaultPlaces(setup.string()), [](const QString&) { return true; },
                             [&](const QString& m) { shown.push_back(m.toStdString()); }),
              0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(std::string(kMsgRemoved) + "\nYour own files that the installation had set aside are back "
                             "under their names:", 0), 0u) << shown[0];
    const std::map<std::string, std::string> back = MovesIn(shown[0]);
    for (const auto& [name, text] : own) {
        EXPECT_EQ(ReadAll(P + name), text) << name;
        if (where[name] != P + name) EXPECT_EQ(back.count(where[name]) ? back.at(where[name]) : "", P + name);
        EXPECT_FALSE(where[name] != P + name && fs::exists(where[name])) << where[name];
    }
}

// A German installation whose store server the service started: the update keeps German, and
// the server runs again afterwards, as the message says.
TEST_F(WizardTest, UpdateKeepsGermanAndTheServiceServerRunning) {
    const fs::path p = tmp / "Varkon", box = tmp / "Imagebox";
    const uint16_t port = varkon::testing::freePort();
    auto first = InstallThrough("Pelmora-GER", p, box, true, false, std::to_string(port));
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const std::string P = p.string() + "/", server = P + "Varkon-Server/ZelkServer";
    const std::string german = ReadAll(p / "custom.ini");
    ASSERT_NE(german, ReadAll(p / "english.ini"));

    // The service's launcher starts the server, as systemd runs it; it ends with the test,
    // however the test ends.
    varkon::dorrit::testing::FolderServer zelk(p / "Varkon-Server");
    auto svc = platform::runProcess({P + "Varkon-Server/holvane"}, 30s, {},
                                    {"INVOCATION_ID=0123456789abcdef0123456789abcdef",
                                     "VARKON_IPC_DIR=" + (tmp / "ipc").string()});
    ASSERT_EQ(svc.exitCode, 0) << svc.err;
    ASSERT_TRUE(WaitForServer(zelk));
    bool listening = false;
    for (int i = 0; i < 200 && !(listening = varkon::testing::portAccepts(port)); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(listening);

    CopySetup(setup);
    {
        Wizard run(setup, "Pelmora-ENG");
        QTimer::singleShot(0, [&] { run.Click(run.f4.Button1); });
        QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0].rfind(std::string(kMsgUpdateDone) + "\nThe store server of " + P + " was started again", 0),
                  0u) << run.messages[0];
    }
    EXPECT_EQ(ReadAll(p / "custom.ini"), german);
    EXPECT_FALSE(fs::exists(p / "german.ini"));
    ASSERT_TRUE(WaitForServer(zelk));
    listening = false;
    for (int i = 0; i < 200 && !(listening = varkon::testing::portAccepts(port)); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(listening);
    auto echo = platform::runProcess({"echoscu", "-aec", "ZelkServer", "127.0.0.1", std::to_string(port)}, 30s);
    EXPECT_EQ(echo.exitCode, 0) << echo.err;

    // The uninstaller stops it again.
    std::vector<std::string> shown;
    EXPECT_EQ(RunUninstaller(P + "ZelkUninstaller", DefaultPlaces(setup.string()), [](const QString&) { return true; },
                             [&](const QString& m) { shown.push_back(m.toStdString()); }),
              0);
    EXPECT_TRUE(ProcessesOf(server).empty());
}

// Re-installing into the same folder shows the installation's settings on the pages, so that
// Finish keeps them, and keeps the node list.
TEST_F(WizardTest, ReinstallShowsAndKeepsTheSettings) {
    const fs::path p = tmp / "Varkon", box = tmp / "Bilder";
    auto first = InstallThrough("Pelmora-GER", p, box, true, true, "11112", "MYSTORE");
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    std::ofstream(p / "dicom.txt", std::ios::binary) << "PACS|PACS|10.0.0.1|104\r\n";
    const std::string zelk = ReadAll(p / "Varkon-Server/ZelkServer.txt"), nodes = ReadAll(p / "dicom.txt");

    CopySetup(setup);
    Wizard run(setup, "Pelmora-ENG");
    ASSERT_TRUE(run.Reinstall());
    EXPECT_EQ(run.f1->Edit1->text().toStdString(), p.string() + "/");
    EXPECT_EQ(run.f1->Edit2->text().toStdString(), box.string() + "/");
    run.Click(run.f1->Next1);
    ASSERT_TRUE(run.f1->Panel2->isVisible());
    EXPECT_EQ(run.f1->Edit3->text().toStdString(), "MYSTORE");
    EXPECT_EQ(run.f1->Edit5->text().toStdString(), "11112");
    run.Click(run.f1->Next2);
    ASSERT_TRUE(run.f1->Panel3->isVisible());
    EXPECT_EQ(run.f1->ComboBox1->currentText().toStdString(), "Deutsch");
    EXPECT_TRUE(run.f1->CheckBox1->isChecked());
    run.Click(run.f1->Finish);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("These settings were kept as they were:\n"), std::string::npos) << run.messages[0];
    EXPECT_NE(run.messages[0].find("\n    " + p.string() + "/dicom.txt"), std::string::npos) << run.messages[0];
    EXPECT_EQ(ReadAll(p / "dicom.txt"), nodes);
    EXPECT_EQ(ReadAll(p / "Varkon-Server/ZelkServer.txt"), zelk);
}

// Cancel on a later page removes the folders that Next on page 1 made, and only those.
TEST_F(WizardTest, CancelRemovesTheFoldersItMade) {
    fs::create_directories(tmp / "there");
    Wizard run(setup, "Pelmora-ENG");
    ASSERT_TRUE(run.ToPage3((tmp / "there/new/Varkon").string(), (tmp / "there/box").string(), "11112"));
    EXPECT_TRUE(fs::is_directory(tmp / "there/new/Varkon") && fs::is_directory(tmp / "there/box"));
    run.Click(run.f1->Button10);
    EXPECT_TRUE(run.halted);
    EXPECT_TRUE(fs::is_directory(tmp / "there"));
    EXPECT_FALSE(fs::exists(tmp / "there/new") || fs::exists(tmp / "there/box"));
}

namespace {

// The uninstaller as the program runs it: the person confirms; the messages it shows.
std::vector<std::string> Uninstalled(const std::string& uninstaller, const fs::path& setup, int* code = nullptr) {
    std::vector<std::string> shown;
    const int rc = RunUninstaller(uninstaller, DefaultPlaces(setup.string()), [](const QString&) { return true; },
                                  [&](const QString& m) { shown.push_back(m.toStdString()); });
    if (code) *code = rc;
    return shown;
}

// The person's own lines in ZelkServer.txt beside those the pages write.
const char* const kPersonsServerLines = "-db = %1MyDatabase/\r\nparameter = -xcr \"true\"\r\n-dhl\r\n";

std::string PersonsServerLines(const std::string& P) {
    std::string t = kPersonsServerLines;
    t.replace(t.find("%1"), 2, P);
    return t;
}

// The lines of a text, without their ends.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

}  // namespace

// ZelkServer.txt with the person's own lines: a re-installation through the pages and a first
// installation into a folder that holds one keep every line, write the pages' values and say so.
TEST_F(WizardTest, ThePersonsServerLinesStay) {
    const fs::path p = tmp / "Varkon", box = tmp / "Imagebox";
    const std::string P = p.string() + "/";
    auto first = InstallThrough("Pelmora-ENG", p, box, false, false, "11112", "FIRST");
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const fs::path config = p / "Varkon-Server/ZelkServer.txt";
    std::ofstream(config, std::ios::binary | std::ios::app) << PersonsServerLines(P);
    const std::string before = ReadAll(config);

    // Re-install > Next > Next > Finish.
    CopySetup(setup);
    {
        Wizard run(setup, "Pelmora-ENG");
        ASSERT_TRUE(run.Reinstall());
        run.Click(run.f1->Next1);
        ASSERT_TRUE(run.f1->Panel2->isVisible());
        EXPECT_EQ(run.f1->Edit3->text().toStdString(), "FIRST");
        run.Click(run.f1->Next2);
        ASSERT_TRUE(run.f1->Panel3->isVisible());
        run.Click(run.f1->Finish);
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_NE(run.messages[0].find("every other line of them was kept:\n    " + config.string()), std::string::npos)
            << run.messages[0];
    }
    EXPECT_EQ(ReadAll(config), before);

    // A first installation into a folder that holds the person's ZelkServer.txt.
    const fs::path p2 = tmp / "Second";
    const std::string P2 = p2.string() + "/";
    fs::create_directories(p2 / "Varkon-Server");
    const std::string theirs = "#Server Settings\r\n\r\n-aet = OLD\r\nPort = 4006\r\nRegNewOnView\r\n-od = /old/box/\r\n" +
                               PersonsServerLines(P2);
    std::ofstream(p2 / "Varkon-Server/ZelkServer.txt", std::ios::binary) << theirs;
    fs::remove(registry);
    CopySetup(setup);
    auto second = InstallThrough("Pelmora-ENG", p2, tmp / "Box2", false, true, "11113", "SECOND");
    ASSERT_EQ(second->messages.size(), 1u);
    EXPECT_EQ(second->messages[0].rfind(kMsgInstallDone, 0), 0u) << second->messages[0];
    EXPECT_NE(second->messages[0].find(P2 + "Varkon-Server/ZelkServer.txt"), std::string::npos) << second->messages[0];
    EXPECT_EQ(LinesOf(ReadAll(p2 / "Varkon-Server/ZelkServer.txt")),
              (std::vector<std::string>{"#Server Settings", "", "-aet = SECOND", "Port = 11113", "RegNewOnView",
                                        "MaxDaysLocal = 7", "-od = " + (tmp / "Box2").string() + "/",
                                        "-db = " + P2 + "MyDatabase/", "parameter = -xcr \"true\"", "-dhl"}));
    // The server is started with them.
    std::string program;
    std::vector<std::string> args;
    ASSERT_TRUE(holvane::ServerCommand(P2 + "Varkon-Server/", program, args));
    EXPECT_EQ(args, (std::vector<std::string>{"-xcr", "true", "-dhl", "-dw", "-od", (tmp / "Box2").string() + "/",
                                              "-aet", "SECOND", "11113"}));
}

// The person's own InstalledFiles.txt, naming their custom.ini and myplugin.so: the installation
// sets it aside like the other files of its names and says so; the uninstallation removes only
// what the installation wrote and puts back their list and custom.ini, byte for byte.
TEST_F(WizardTest, ThePersonsOwnInstalledFilesList) {
    const fs::path p = tmp / "Varkon";
    const std::string P = p.string() + "/";
    const std::map<std::string, std::string> own{{"InstalledFiles.txt", "custom.ini\nmyplugin.so\n"},
                                                 {"custom.ini", "[Mine]\r\nColour=blue\r\n"},
                                                 {"myplugin.so", std::string("\x7F" "ELF my plugin\0", 15)}};
    fs::create_directories(p);
    for (const auto& [name, bytes] : own) std::ofstream(p / name, std::ios::binary) << bytes;
    auto run = InstallThrough("Pelmora-ENG", p, tmp / "Imagebox", false, false);
    ASSERT_EQ(run->messages.size(), 1u);
    const std::map<std::string, std::string> moves = MovesIn(run->messages[0]);
    EXPECT_EQ(moves, (std::map<std::string, std::string>{{P + "InstalledFiles.txt", P + "InstalledFiles.txt.own"},
                                                         {P + "custom.ini", P + "custom.ini.own"}}))
        << run->messages[0];
    EXPECT_EQ(ReadAll(p / "InstalledFiles.txt.own"), own.at("InstalledFiles.txt"));
    EXPECT_EQ(ReadAll(p / "custom.ini.own"), own.at("custom.ini"));
    EXPECT_EQ(ReadAll(p / "myplugin.so"), own.at("myplugin.so"));
    EXPECT_EQ(ReadAll(p / "custom.ini"), ReadAll(built / "english.ini"));

    int code = -1;
    const std::vector<std::string> shown = Uninstalled(P + "ZelkUninstaller", setup, &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(kMsgRemoved, 0), 0u) << shown[0];
    EXPECT_EQ(MovesIn(shown[0]), (std::map<std::string, std::string>{{P + "InstalledFiles.txt.own", P + "InstalledFiles.txt"},
                                                                     {P + "custom.ini.own", P + "custom.ini"}}))
        << shown[0];
    std::map<std::string, std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) left[fs::relative(e.path(), p).string()] = ReadAll(e.path());
    for (const char* setting : {"windows.txt", "windowsger.ini", "dicom.txt", "Varkon-Server/ZelkServer.txt"})
        EXPECT_EQ(left.erase(setting), 1u) << setting;
    EXPECT_EQ(left, own);
}

// Installed into a folder reached through a link, the uninstaller (which sees its folder with the
// link resolved) removes both desktop entries, the uninstall entry and the update offer.
TEST_F(WizardTest, ProgramFolderThroughALink) {
    const fs::path real = tmp / "disk/Varkon", link = tmp / "Varkon";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    auto run = InstallThrough("Pelmora-ENG", link, tmp / "Imagebox", false, false);
    ASSERT_EQ(run->messages, std::vector<std::string>{kMsgInstallDone});
    const fs::path desk = home / "Desktop/varkon.desktop", menu = home / ".local/share/applications/varkon.desktop";
    ASSERT_TRUE(fs::exists(desk) && fs::exists(menu));
    int code = -1;
    EXPECT_EQ(Uninstalled((fs::canonical(real) / "ZelkUninstaller").string(), setup, &code),
              std::vector<std::string>{kMsgRemoved});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(desk) || fs::exists(menu));
    EXPECT_FALSE(fs::exists(real / "varkon"));
    platform::IniFile ini(registry.string());
    EXPECT_FALSE(ini.sectionExists(std::string("HKEY_LOCAL_MACHINE\\") + kKeyUninstall));
    EXPECT_FALSE(ini.valueExists(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "path"));
}

// A registered folder that no longer exists: the update choice offers only Re-install and says
// why; Accept leads to the pages with that folder, and Finish installs there again.
TEST_F(WizardTest, RegisteredFolderGoneOffersReinstall) {
    const fs::path gone = tmp / "Gone/Varkon";
    const std::string G = gone.string() + "/";
    platform::IniFile ini(registry.string());
    ini.writeString(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "path", G);
    ASSERT_TRUE(ini.save());
    Wizard run(setup, "Pelmora-ENG");
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(run.f4.isVisible());
        EXPECT_FALSE(run.f4.RadioButton1->isEnabled());
        EXPECT_TRUE(run.f4.RadioButton2->isChecked());
        EXPECT_TRUE(run.f4.Label1->isVisible());
        EXPECT_EQ(run.f4.Label1->text().toStdString(),
                  "The earlier installation in " + G + " no longer exists: it can only be installed again.");
        // A click on Update does not choose it.
        QTest::mouseClick(run.f4.RadioButton1, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_TRUE(run.f4.RadioButton2->isChecked());
        QTest::keyClick(&run.f4, Qt::Key_Return);
    });
    QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
    ASSERT_TRUE(run.f1->Panel1->isVisible());
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.f1->Edit1->text().toStdString(), G);
    Wizard::Type(run.f1->Edit2, (tmp / "Imagebox").string());
    run.Click(run.f1->Next1);
    ASSERT_TRUE(run.f1->Panel2->isVisible());
    run.Click(run.f1->Next2);
    ASSERT_TRUE(run.f1->Panel3->isVisible());
    run.Click(run.f1->Finish);
    EXPECT_EQ(run.messages, std::vector<std::string>{kMsgInstallDone});
    EXPECT_TRUE(fs::is_regular_file(gone / "varkon"));
}

// A program folder whose name holds a line break (chosen in the folder chooser): the store keeps
// the name as it is, so the next installer offers the update of that folder, and the
// uninstaller removes its entries and registration.
TEST_F(WizardTest, FolderNameWithALineBreak) {
    const fs::path p = tmp / "Var\nkon";
    const std::string P = p.string() + "/";
    fs::create_directories(p);
    {
        Wizard run(setup, "Pelmora-ENG");
        QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
        ASSERT_TRUE(run.f1->Panel1->isVisible());
        QTimer::singleShot(0, [&] {
            run.f2.ShellTreeView1->setCurrentIndex(run.f2.Model->index(QString::fromStdString(p.string())));
            run.Click(run.f2.Button2);
        });
        run.Click(run.f1->Find1);
        EXPECT_EQ(run.f1->Edit1->text().toStdString(), p.string());
        Wizard::Type(run.f1->Edit2, (tmp / "Imagebox").string());
        run.Click(run.f1->Next1);
        ASSERT_TRUE(run.f1->Panel2->isVisible());
        run.Click(run.f1->Next2);
        run.Click(run.f1->Finish);
        EXPECT_EQ(run.messages, std::vector<std::string>{kMsgInstallDone});
    }
    EXPECT_TRUE(fs::is_regular_file(p / "varkon"));
    EXPECT_EQ(PreviousInstallPath(), P);
    CopySetup(setup);
    {
        Wizard run(setup, "Pelmora-ENG");
        EXPECT_EQ(run.f1->PreviousInstall(), P);
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(run.f4.RadioButton1->isEnabled() && run.f4.RadioButton1->isChecked());
            run.Click(run.f4.Button1);
        });
        QTest::mouseClick(run.f1->Image1, Qt::LeftButton);
        EXPECT_EQ(run.messages, std::vector<std::string>{kMsgUpdateDone});
    }
    int code = -1;
    EXPECT_EQ(Uninstalled(P + "ZelkUninstaller", setup, &code), std::vector<std::string>{kMsgRemoved});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(p / "varkon"));
    EXPECT_FALSE(fs::exists(home / "Desktop/varkon.desktop") ||
                 fs::exists(home / ".local/share/applications/varkon.desktop"));
    EXPECT_EQ(PreviousInstallPath(), "");
    std::string value;
    EXPECT_FALSE(platform::readLocalMachineString(kKeyUninstall, "UninstallString", value)) << value;
}

// A German installation with the person's own german.ini beside it: the re-installation's page
// shows "Deutsch", and Finish keeps the workstation German.
TEST_F(WizardTest, ReinstallReadsTheInstallationsLanguage) {
    const fs::path p = tmp / "Varkon";
    auto first = InstallThrough("Pelmora-GER", p, tmp / "Imagebox", true, false);
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const std::string german = ReadAll(p / "custom.ini");
    std::ofstream(p / "german.ini", std::ios::binary) << "[Mine]\r\nmeine=Texte\r\n";
    CopySetup(setup);
    Wizard run(setup, "Pelmora-ENG");
    ASSERT_TRUE(run.Reinstall());
    run.Click(run.f1->Next1);
    run.Click(run.f1->Next2);
    ASSERT_TRUE(run.f1->Panel3->isVisible());
    EXPECT_EQ(run.f1->ComboBox1->currentText().toStdString(), "Deutsch");
    run.Click(run.f1->Finish);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].rfind(kMsgInstallDone, 0), 0u) << run.messages[0];
    EXPECT_EQ(ReadAll(p / "custom.ini"), german);
    EXPECT_EQ(ReadAll(p / "german.ini"), "[Mine]\r\nmeine=Texte\r\n");
}

namespace {

// The files below a folder with their bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadAll(e.path());
    return out;
}

constexpr const char* kKillAtSetting = "PELMORA_TEST_KILL_AT";

}  // namespace

// Run by KilledDuringFinish in a process of its own: the pages as a person fills them, Finish,
// and a kill after step N of the installation (past the last step: when the message shows).
TEST(WizardChild, KilledDuringFinish) {
    const char* at = std::getenv(kKillAtSetting);
    if (!at) GTEST_SKIP() << "run by WizardTest.KilledAtEachStepOfFinish";
    const int killAt = std::atoi(at);
    const fs::path setup = std::getenv("PELMORA_TEST_SETUP"), p = std::getenv("PELMORA_TEST_FOLDER");
    Wizard run(setup, "Pelmora-ENG");
    QObject::connect(&run.f3, &TForm3::Stepped, [killAt](int steps) {
        if (steps == killAt) ::kill(::getpid(), SIGKILL);
    });
    run.onMessage = [] { ::kill(::getpid(), SIGKILL); };
    ASSERT_TRUE(run.ToPage3(p.string(), (p.parent_path() / "Imagebox").string()));
    run.Click(run.f1->Finish);
    FAIL() << "not killed";
}

// The person's files of the installation's names, the installer killed during Finish, then run
// again through the pages and uninstalled: each run's message names every file set aside so far,
// and after the uninstallation every one of the person's files is back under its own name, byte
// for byte. The kills fall after the steps where the person's files make room (the list before
// the first step, the workstation and custom.ini in steps 3 and 4, the language folder before
// step 28, the read-me and the uninstaller in step 30) and at the finish message (past step 30:
// after the settings, ZelkServer.txt and the entries). The core test kills at each of the 30.
TEST_F(WizardTest, KilledAtEachStepOfFinish) {
    const std::map<std::string, std::string> own{
        {"german.ini", "mein Deutsch"}, {"ReadMe.txt", "my readme"}, {"custom.ini", "my settings"},
        {"varkon", "my varkon"},        {"Lang/EN.ini", "my English"}, {"ZelkUninstaller", "my uninstaller"},
        {"InstalledFiles.txt", "custom.ini\nmyplugin.so\n"}, {"myplugin.so", "my plugin"}, {"notes.txt", "mine"}};
    const std::set<std::string> installerNames{"german.ini", "ReadMe.txt", "custom.ini", "varkon", "Lang/EN.ini",
                                               "ZelkUninstaller", "InstalledFiles.txt"};
    const fs::path self = fs::read_symlink("/proc/self/exe");
    for (const int killAt : {1, 4, 28, 30, 31}) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        const fs::path p = tmp / ("Varkon" + std::to_string(killAt));
        const std::string P = p.string() + "/";
        for (const auto& [name, bytes] : own) {
            fs::create_directories((p / name).parent_path());
            std::ofstream(p / name, std::ios::binary) << bytes;
        }
        fs::remove(registry);
        // The setup folder's files as links to the build's: the installer only reads and removes them.
        fs::remove_all(setup);
        fs::copy(built, setup, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        auto child = platform::runProcess({self.string(), "--gtest_filter=WizardChild.KilledDuringFinish"}, 300s, {},
                                          {std::string(kKillAtSetting) + "=" + std::to_string(killAt),
                                           "PELMORA_TEST_SETUP=" + setup.string(), "PELMORA_TEST_FOLDER=" + p.string()});
        ASSERT_EQ(child.exitCode, -1) << child.out << child.err;  // killed
        // The setup folder stays whole until the installation has succeeded.
        if (killAt <= 30) EXPECT_EQ(varkon::testing::filesBelow(setup), varkon::testing::filesBelow(built));
        fs::remove_all(setup);
        fs::copy(built, setup, fs::copy_options::recursive | fs::copy_options::create_hard_links);

        // Again, as the person starts it: Re-install when the killed run registered the folder.
        std::unique_ptr<Wizard> again;
        if (PreviousInstallPath().empty()) {
            again = InstallThrough("Pelmora-ENG", p, tmp / "Imagebox", false, false);
        } else {
            again = std::make_unique<Wizard>(setup, "Pelmora-ENG");
            Wizard& run = *again;
            ASSERT_TRUE(run.Reinstall());
            run.Click(run.f1->Next1);
            run.Click(run.f1->Next2);
            run.Click(run.f1->Finish);
        }
        ASSERT_EQ(again->messages.size(), 1u);
        const std::string said = again->messages[0];
        EXPECT_EQ(said.rfind(kMsgInstallDone, 0), 0u) << said;
        const std::map<std::string, std::string> moves = MovesIn(said);
        for (const std::string& name : installerNames) {
            ASSERT_TRUE(moves.count(P + name)) << name << " not named in: " << said;
            EXPECT_EQ(ReadAll(moves.at(P + name)), own.at(name)) << name;
        }

        int code = -1;
        const std::vector<std::string> shown = Uninstalled(P + "ZelkUninstaller", setup, &code);
        EXPECT_EQ(code, 0);
        ASSERT_EQ(shown.size(), 1u);
        std::map<std::string, std::string> back;
        for (const auto& [from, to] : MovesIn(shown[0])) back[to] = from;
        for (const std::string& name : installerNames) EXPECT_EQ(back.count(P + name), 1u) << name << ": " << shown[0];
        std::map<std::string, std::string> left = FilesBelow(p);
        for (const char* setting : {"windows.txt", "windowsger.ini", "dicom.txt", "Varkon-Server/ZelkServer.txt"})
            EXPECT_EQ(left.erase(setting), 1u) << setting;
        EXPECT_EQ(left, own);
    }
}

namespace {

// An update as the person starts it: the splash clicked away, Accept on the update choice.
std::unique_ptr<Wizard> Updated(const fs::path& setup) {
    auto run = std::make_unique<Wizard>(setup, "Pelmora-ENG");
    QTimer::singleShot(0, [&] { run->Click(run->f4.Button1); });
    QTest::mouseClick(run->f1->Image1, Qt::LeftButton);
    EXPECT_TRUE(run->halted);
    return run;
}

// The installation's folder without its settings and the person's files named.
std::set<std::string> Left(const fs::path& p) {
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(p)) left.insert(fs::relative(e.path(), p).string());
    return left;
}

// The German (or English) installation in p uninstalled as the person does it: "removed" is said,
// and all of it went (its folders, entries and registration) but the settings and the person's
// notes.txt.
void ExpectWhollyRemoved(const fs::path& p, const fs::path& setup, const fs::path& home, bool german = true) {
    int code = -1;
    EXPECT_EQ(Uninstalled(p.string() + "/ZelkUninstaller", setup, &code), std::vector<std::string>{kMsgRemoved});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Left(p), (std::set<std::string>{"notes.txt", "dicom.txt", "windows.txt",
                                              german ? "windowseng.ini" : "windowsger.ini", "Varkon-Server",
                                              "Varkon-Server/ZelkServer.txt"}));
    EXPECT_EQ(ReadAll(p / "notes.txt"), "meine Notizen");
    EXPECT_FALSE(fs::exists(home / "Desktop/varkon.desktop") ||
                 fs::exists(home / ".local/share/applications/varkon.desktop"));
    EXPECT_EQ(PreviousInstallPath(), "");
}

// The earlier release whose installations these tests update: its German file held about 400
// texts fewer than today's, it shipped no manual and no list of shipped files, and its installer
// already wrote the list of installed files. Its language and text files are kept beside these
// tests as it shipped them (commit 45d8bfb of the project's history), so that a checkout without
// the history updates the same installation.
// The first release's files are kept in the same way in first-release/, english.ini among them as
// that release's build made it.
std::string FromEarlierRelease(const std::string& name, const char* release = "earlier-release") {
    const fs::path file = fs::path(VARKON_SOURCE_DIR) / "pelmora/tests" / release / name;
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The installation in p, made by this release in German or English, made what the earlier
// release's installer left: that release's language and text files from the project's history
// (custom.ini its file of the installation's language; the English one as the build made it),
// its programs (another build of ours: an
// ELF with other bytes), no manual and no list of shipped files, and its list of installed files
// as it wrote it, or (`listLost`) none. Gives the programs' names.
std::vector<std::string> LayEarlierRelease(const fs::path& p, bool german, bool listLost,
                                           const char* release = "earlier-release") {
    const std::string de = FromEarlierRelease("DE.ini", release), en = FromEarlierRelease("EN.ini", release);
    EXPECT_TRUE(de.size() > 1000 && en.size() > 1000);
    WriteBytes(p / "Lang/DE.ini", de);
    WriteBytes(p / "Lang/EN.ini", en);
    // The English file as the release's build made it, where it is kept; else from that release's
    // Lang/EN.ini: the same texts, each line without the blanks at its end.
    std::string made;
    const fs::path kept = fs::path(VARKON_SOURCE_DIR) / "pelmora/tests" / release;
    if (fs::exists(kept / "english.ini")) {
        // The German installation gets the file of another run of that build, whose sections came
        // in another order.
        made = FromEarlierRelease(german && fs::exists(kept / "english-another-run.ini") ? "english-another-run.ini"
                                                                                         : "english.ini", release);
    } else {
        std::istringstream lines(en);
        for (std::string line; std::getline(lines, line, '\n');) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            made += line + "\r\n";
        }
    }
    EXPECT_NE(made, en);
    WriteBytes(p / "custom.ini", german ? de : made);
    WriteBytes(p / (german ? "english.ini" : "german.ini"), german ? made : de);
    WriteBytes(p / "ReadMe.txt", FromEarlierRelease("ReadMe.txt", release));
    WriteBytes(p / "Licence.txt", FromEarlierRelease("Licence.txt", release));
    fs::remove(p / "manual.pdf");
    fs::remove(p / "ShippedFiles.txt");
    std::vector<std::string> programs;
    for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file() && IsElf(e.path())) {
            std::ofstream(e.path(), std::ios::binary | std::ios::app) << "an earlier build" << std::string(16, '\0');
            programs.push_back(fs::relative(e.path(), p).string());
        }
    std::string list = "# The files and folders the Varkon installer wrote into this folder. ZelkUninstaller removes\n"
                       "# these and nothing else; settings, lists and the database stay.\n";
    for (const std::string& e : InstalledList(p.string() + "/"))
        if (e != "manual.pdf" && e != "ShippedFiles.txt") list += e + "\n";
    if (listLost) fs::remove(p / "InstalledFiles.txt");
    else WriteBytes(p / "InstalledFiles.txt", list);
    return programs;
}

// An English installation in p that the earlier release made (see LayEarlierRelease); gives a copy
// of it as it was, to compare with.
fs::path EarlierEnglishInstallation(WizardTest& t, const fs::path& p) {
    auto first = t.InstallThrough("Pelmora-ENG", p, t.tmp / "Imagebox", false, false);
    EXPECT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    LayEarlierRelease(p, false, false);
    const fs::path before = t.tmp / "before";
    fs::copy(p, before, fs::copy_options::recursive);
    return before;
}

}  // namespace

// An earlier release's German installation with its list of installed files, and the same one
// whose list was lost, updated with the setup folder as the build makes it: custom.ini, an
// unedited copy of that release's German file, becomes this release's German file, and nothing
// is called the person's (no changes of their own, no file set aside); the lost list is made
// anew with every program of the earlier release, and with the list lost once more the
// uninstaller removes all of the installation, its entries and its registration.
TEST_F(WizardTest, UpdateOfAnEarlierReleasesGermanInstallation) {
    const std::string german = ReadAll(fs::path(VARKON_SOURCE_DIR) / "Lang/DE.ini");
    for (const bool listLost : {false, true}) {
        SCOPED_TRACE(listLost ? "list lost" : "with its list");
        const fs::path p = tmp / (listLost ? "Verloren" : "Varkon");
        const std::string P = p.string() + "/";
        InstalledInGerman(p);
        if (HasFatalFailure()) return;
        const std::vector<std::string> listed = InstalledList(P);
        const std::vector<std::string> programs = LayEarlierRelease(p, true, listLost);
        ASSERT_GE(programs.size(), 10u);
        ASSERT_NE(ReadAll(p / "custom.ini"), german);
        std::ofstream(p / "notes.txt", std::ios::binary) << "meine Notizen";

        CopySetup(setup);
        auto update = Updated(setup);
        EXPECT_EQ(update->messages, std::vector<std::string>{kMsgUpdateDone});
        EXPECT_EQ(ReadAll(p / "custom.ini"), german);
        EXPECT_EQ(ReadAll(p / "Lang/DE.ini"), german);
        for (const std::string& name : programs) EXPECT_EQ(Difference(p / name, built / fs::path(name).filename()), "") << name;
        for (const std::string& name : Left(p)) EXPECT_EQ(name.find(".own"), std::string::npos) << name;
        const std::vector<std::string> relisted = InstalledList(P);
        EXPECT_EQ(std::set<std::string>(relisted.begin(), relisted.end()), std::set<std::string>(listed.begin(), listed.end()));
        if (!listLost) continue;

        ASSERT_TRUE(fs::remove(p / kInstalledListName));
        ExpectWhollyRemoved(p, setup, home);
    }
}

// English and German installations of the first release, which wrote no list of installed files
// and shipped no list of shipped files, with its language files as its build made them (its
// english.ini holds the forms' texts with its Lang/EN.ini laid over them), updated: this release's
// texts arrive in both languages' files, no file is taken for the person's, and the uninstaller
// removes the whole installation.
TEST_F(WizardTest, UpdateOfTheFirstReleasesInstallations) {
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german ? "German" : "English");
        const fs::path p = tmp / (german ? "Erste" : "First");
        if (german) {
            InstalledInGerman(p);
        } else {
            auto first = InstallThrough("Pelmora-ENG", p, tmp / "Imagebox", false, false);
            ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
        }
        if (HasFatalFailure()) return;
        const std::vector<std::string> programs = LayEarlierRelease(p, german, true, "first-release");
        ASSERT_GE(programs.size(), 10u);
        std::ofstream(p / "notes.txt", std::ios::binary) << "meine Notizen";

        CopySetup(setup);
        auto update = Updated(setup);
        EXPECT_EQ(update->messages, std::vector<std::string>{kMsgUpdateDone});
        EXPECT_EQ(ReadAll(p / "custom.ini"), ReadAll(built / (german ? "german.ini" : "english.ini")));
        EXPECT_EQ(ReadAll(p / (german ? "english.ini" : "german.ini")), ReadAll(built / (german ? "english.ini" : "german.ini")));
        for (const std::string& name : Left(p)) EXPECT_EQ(name.find(".own"), std::string::npos) << name;
        ExpectWhollyRemoved(p, setup, home, german);
    }
}

// An earlier release's installation whose custom.ini the person edited keeps it, and the finish
// message says so; the English one, unedited, becomes this release's English file. The
// uninstaller keeps an edited custom.ini (of an earlier release, or of this one with one of its
// texts changed by hand) where its message says, and removes the rest of the installation.
TEST_F(WizardTest, UpdateKeepsAnEditedLanguageFileOfAnEarlierRelease) {
    struct Case {
        const char* folder;
        bool german, edited, earlier;
    } cases[] = {{"Ge\xC3\xA4ndert", true, true, true}, {"English", false, false, true}, {"Heute", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path p = tmp / c.folder;
        const std::string P = p.string() + "/";
        fs::remove(registry);
        CopySetup(setup);
        auto first = InstallThrough(c.german ? "Pelmora-GER" : "Pelmora-ENG", p, tmp / "Bilder", c.german, false);
        ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
        const std::string shippedEnglish = ReadAll(p / "custom.ini");
        if (c.earlier) LayEarlierRelease(p, c.german, false);
        std::string edited = ReadAll(p / "custom.ini");
        if (c.earlier) {
            edited += "[Mein]\r\nFarbe=gr\xFC" "n\r\n";
        } else {
            const size_t text = edited.find('=');
            ASSERT_NE(text, std::string::npos);
            edited.insert(text + 1, "Mein ");
        }
        if (c.edited) WriteBytes(p / "custom.ini", edited);

        CopySetup(setup);
        auto update = Updated(setup);
        ASSERT_EQ(update->messages.size(), 1u);
        const std::string said = update->messages[0];
        const std::string kept = "These language files hold changes of your own and were kept as they were, without "
                                 "the new texts of this release (those are in " + P + "Lang/):\n    " + P + "custom.ini";
        if (c.edited) {
            EXPECT_EQ(said, kMsgUpdateDone + ("\n" + kept));
            EXPECT_EQ(ReadAll(p / "custom.ini"), edited);
        } else {
            EXPECT_EQ(said, kMsgUpdateDone);
            EXPECT_EQ(ReadAll(p / "custom.ini"), shippedEnglish);
        }
        EXPECT_EQ(ReadAll(p / "Lang/DE.ini"), ReadAll(fs::path(VARKON_SOURCE_DIR) / "Lang/DE.ini"));
        EXPECT_FALSE(fs::exists(p / "custom.ini.own"));
        if (!c.edited) continue;

        int code = -1;
        EXPECT_EQ(Uninstalled(P + "ZelkUninstaller", setup, &code),
                  std::vector<std::string>{std::string(kMsgRemoved) + "\nThese files hold changes of your own and were "
                                           "kept where they are:\n    " + P + "custom.ini"});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadAll(p / "custom.ini"), edited);
        EXPECT_FALSE(fs::exists(p / "varkon") || fs::exists(p / "german.ini") || fs::exists(p / "Lang"));
    }
}

// Two installations, A (port 11186, its own image box, file management on) and B (port 11187),
// B registered: Re-install with A's folder typed on page 1 shows A's image box, AE title, port,
// language and file management, and Finish leaves A's server configuration and B's as they were.
TEST_F(WizardTest, ReinstallIntoAnotherInstallationShowsItsSettings) {
    const fs::path a = tmp / "Stra\xC3\x9F" "e-A", b = tmp / "B";
    auto first = InstallThrough("Pelmora-ENG", a, tmp / "BoxA", false, true, "11186", "STOREA");
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    fs::remove(registry);
    CopySetup(setup);
    auto second = InstallThrough("Pelmora-GER", b, tmp / "BoxB", true, false, "11187", "STOREB");
    ASSERT_EQ(second->messages, std::vector<std::string>{kMsgInstallDone});
    const std::string A = a.string() + "/", B = b.string() + "/";
    ASSERT_EQ(PreviousInstallPath(), B);
    const std::string zelkA = ReadAll(a / "Varkon-Server/ZelkServer.txt"), zelkB = ReadAll(b / "Varkon-Server/ZelkServer.txt");

    CopySetup(setup);
    Wizard run(setup, "Pelmora-ENG");
    ASSERT_TRUE(run.Reinstall());
    EXPECT_EQ(run.f1->Edit1->text().toStdString(), B);
    EXPECT_EQ(run.f1->Edit2->text().toStdString(), (tmp / "BoxB").string() + "/");
    Wizard::Type(run.f1->Edit1, A);
    EXPECT_EQ(run.f1->Edit2->text().toStdString(), (tmp / "BoxA").string() + "/");
    run.Click(run.f1->Next1);
    ASSERT_TRUE(run.f1->Panel2->isVisible());
    EXPECT_EQ(run.f1->Edit3->text().toStdString(), "STOREA");
    EXPECT_EQ(run.f1->Edit5->text().toStdString(), "11186");
    run.Click(run.f1->Next2);
    ASSERT_TRUE(run.f1->Panel3->isVisible());
    EXPECT_EQ(run.f1->ComboBox1->currentText().toStdString(), "English");
    EXPECT_TRUE(run.f1->CheckBox1->isChecked());
    EXPECT_EQ(run.f1->SpinEdit1->value(), 7);
    run.Click(run.f1->Finish);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].rfind(kMsgInstallDone, 0), 0u) << run.messages[0];
    EXPECT_EQ(ReadAll(a / "Varkon-Server/ZelkServer.txt"), zelkA);
    EXPECT_EQ(ReadAll(b / "Varkon-Server/ZelkServer.txt"), zelkB);
    platform::IniFile ini(registry.string());
    EXPECT_EQ(ini.readString(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "path"), A);
    EXPECT_EQ(ini.readString(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "imagebox"), (tmp / "BoxA").string() + "/");
}

// Files of the person's that an earlier installer set aside as NAME.own (or NAME.own-2) with no
// record in the list: the update names them with the person's other set-aside files, and the
// uninstallation puts each back under its name.
TEST_F(WizardTest, UpdateAdoptsFilesAnEarlierInstallerSetAside) {
    const fs::path p = tmp / "Varkon";
    const std::string P = p.string() + "/";
    auto first = InstallThrough("Pelmora-ENG", p, tmp / "Imagebox", false, false);
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const std::map<std::string, std::string> own{
        {"varkon", "my varkon"}, {"Lang/DE.ini", "meine Texte \xE4\xF6\xFC"}, {"ReadMe.txt", "my readme"}};
    const std::map<std::string, std::string> asideAs{
        {"varkon", "varkon.own"}, {"Lang/DE.ini", "Lang/DE.ini.own"}, {"ReadMe.txt", "ReadMe.txt.own-2"}};
    std::map<std::string, std::string> expected;
    for (const auto& [name, aside] : asideAs) {
        std::ofstream(p / aside, std::ios::binary) << own.at(name);
        expected[P + name] = P + aside;
    }

    CopySetup(setup);
    auto update = Updated(setup);
    ASSERT_EQ(update->messages.size(), 1u);
    EXPECT_EQ(update->messages[0].rfind(std::string(kMsgUpdateDone) + "\nYour own files of the same names as the "
                                        "installation's are kept under new names", 0), 0u) << update->messages[0];
    EXPECT_EQ(MovesIn(update->messages[0]), expected) << update->messages[0];

    int code = -1;
    const std::vector<std::string> shown = Uninstalled(P + "ZelkUninstaller", setup, &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(kMsgRemoved, 0), 0u) << shown[0];
    std::map<std::string, std::string> back;
    for (const auto& [name, aside] : expected) back[aside] = name;
    EXPECT_EQ(MovesIn(shown[0]), back) << shown[0];
    for (const auto& [name, bytes] : own) {
        EXPECT_EQ(ReadAll(p / name), bytes) << name;
        EXPECT_FALSE(fs::exists(p / asideAs.at(name))) << name;
    }
}

namespace {

// A program folder the installer cannot write into: for root, whom permissions do not stop, a
// read-only bind mount of it; for anyone else the folder and those below it without write
// permission.
struct ReadOnlyFolder {
    fs::path at;
    bool mounted = false;
    std::vector<fs::path> folders;
    explicit ReadOnlyFolder(const fs::path& folder) : at(folder) {
        if (::geteuid() == 0) {
            mounted = platform::runProcess({"mount", "--bind", at.string(), at.string()}, 20s).exitCode == 0;
            if (mounted && platform::runProcess({"mount", "-o", "remount,bind,ro", at.string()}, 20s).exitCode != 0)
                Release();
            return;
        }
        folders.push_back(at);
        for (const auto& e : fs::recursive_directory_iterator(at))
            if (e.is_directory()) folders.push_back(e.path());
        for (const fs::path& f : folders) ::chmod(f.c_str(), 0555);
    }
    bool ok() const { return mounted || !folders.empty(); }
    void Release() {
        if (mounted) platform::runProcess({"umount", at.string()}, 20s);
        mounted = false;
        for (const fs::path& f : folders) ::chmod(f.c_str(), 0755);
        folders.clear();
    }
    ~ReadOnlyFolder() { Release(); }
};

}  // namespace

// The uninstaller in a program folder the person cannot write into: the program, its desktop
// and menu entries and its registration stay, and the message says what to do; once the folder
// can be written again, the uninstaller removes all of it.
TEST_F(WizardTest, UninstallInAReadOnlyFolder) {
    const fs::path p = tmp / "Varkon";
    const std::string P = p.string() + "/";
    auto first = InstallThrough("Pelmora-ENG", p, tmp / "Imagebox", false, false);
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const fs::path desk = home / "Desktop/varkon.desktop", menu = home / ".local/share/applications/varkon.desktop";
    ASSERT_TRUE(fs::exists(desk) && fs::exists(menu));
    {
        ReadOnlyFolder ro(p);
        ASSERT_TRUE(ro.ok()) << "no read-only bind mount";
        int code = -1;
        const std::vector<std::string> shown = Uninstalled(P + "ZelkUninstaller", setup, &code);
        EXPECT_EQ(code, 2);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].find(kMsgRemoved), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find("\n    chmod -R u+w " + P), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find("then start " + P + "ZelkUninstaller again"), std::string::npos) << shown[0];
    }
    EXPECT_TRUE(fs::is_regular_file(p / "varkon"));
    EXPECT_TRUE(fs::exists(desk) && fs::exists(menu));
    EXPECT_EQ(PreviousInstallPath(), P);
    std::string value;
    EXPECT_TRUE(platform::readLocalMachineString(kKeyUninstall, "UninstallString", value));

    int code = -1;
    EXPECT_EQ(Uninstalled(P + "ZelkUninstaller", setup, &code), std::vector<std::string>{kMsgRemoved});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(p / "varkon"));
    EXPECT_FALSE(fs::exists(desk) || fs::exists(menu));
    EXPECT_EQ(PreviousInstallPath(), "");
}

// An update of an earlier release's installation into a program folder the person cannot write
// into changes not one file: it names the folders and says what to do, and the setup folder
// stays whole for the next try; the uninstaller there likewise removes nothing. Once the folder can be written, the update runs.
TEST_F(WizardTest, UpdateInAReadOnlyFolder) {
    const fs::path p = tmp / "Varkon";
    const std::string P = p.string() + "/";
    const fs::path before = EarlierEnglishInstallation(*this, p);
    if (HasFatalFailure()) return;
    CopySetup(setup);
    const fs::path newVarkon = built / "varkon";
    const size_t setupFiles = varkon::testing::filesBelow(setup);
    {
        ReadOnlyFolder ro(p);
        ASSERT_TRUE(ro.ok()) << "no read-only bind mount";
        auto update = Updated(setup);
        ASSERT_EQ(update->messages.size(), 1u);
        const std::string said = update->messages[0];
        EXPECT_EQ(said.rfind(std::string(kMsgInstallCancelled) + "\nThe installation cannot write into these folders:\n    " +
                                 P + "\n", 0), 0u) << said;
        EXPECT_NE(said.find("\n    chmod -R u+w " + P + "\nthen start the installer again."), std::string::npos) << said;
        EXPECT_EQ(varkon::testing::filesBelow(setup), setupFiles);

        int code = -1;
        const std::vector<std::string> shown = Uninstalled(P + "ZelkUninstaller", setup, &code);
        EXPECT_EQ(code, 2);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("The uninstaller cannot remove files from these folders:\n    " + P + "\n", 0), 0u)
            << shown[0];
        EXPECT_NE(shown[0].find("\nNothing has been removed."), std::string::npos) << shown[0];
    }
    EXPECT_EQ(TreeDifference(p, before), "");
    EXPECT_EQ(PreviousInstallPath(), P);

    auto update = Updated(setup);
    EXPECT_EQ(update->messages, std::vector<std::string>{kMsgUpdateDone});
    EXPECT_EQ(Difference(p / "varkon", newVarkon), "");
}

// An update of an earlier release's installation onto a disc that fills: the message names the
// system's error, says that the installation is as it was and what to do, and not one file of the
// installation changed, nor the setup folder; with room on the disc the same setup folder lays
// the whole release.
TEST_F(WizardTest, UpdateOntoADiscThatFills) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    uintmax_t release = 0;
    for (const auto& e : fs::recursive_directory_iterator(setup))
        if (e.is_regular_file()) release += e.file_size();
    varkon::testing::FullDisc disc(tmp / "disc", "size=" + std::to_string(3 * release));
    ASSERT_TRUE(disc.ok());
    const fs::path p = disc.path() / "Varkon";
    const std::string P = p.string() + "/";
    const fs::path before = EarlierEnglishInstallation(*this, p);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(disc.Resize(std::to_string(disc.Used() + release / 2)));
    CopySetup(setup);
    const size_t setupFiles = varkon::testing::filesBelow(setup);

    auto full = Updated(setup);
    ASSERT_EQ(full->messages.size(), 1u);
    const std::string said = full->messages[0];
    EXPECT_EQ(said.rfind(std::string(kMsgFailedHeader) + "\ncopy ", 0), 0u) << said;
    EXPECT_NE(said.find(": No space left on device\nNo file of the installation in " + P +
                        " was replaced: it is as it was before.\nThe disc of " + P +
                        " has not enough room for the new files: they need "),
              std::string::npos) << said;
    EXPECT_NE(said.find(" MB are free there. Make room on that disc, then start the installer again."),
              std::string::npos) << said;
    EXPECT_EQ(TreeDifference(p, before), "");
    EXPECT_EQ(varkon::testing::filesBelow(setup), setupFiles);

    ASSERT_TRUE(disc.Resize(std::to_string(disc.Used() + 2 * release)));
    auto roomy = Updated(setup);
    EXPECT_EQ(roomy->messages, std::vector<std::string>{kMsgUpdateDone});
    EXPECT_EQ(Difference(p / "varkon", built / "varkon"), "");
    EXPECT_EQ(Difference(p / "Varkon-Server/holvane", built / "holvane"), "");
    EXPECT_EQ(ReadAll(p / "Lang/EN.ini"), ReadAll(fs::path(VARKON_SOURCE_DIR) / "Lang/EN.ini"));
}

// Under a umask that lets the person's group write (002), no folder the installation makes can be
// written by another account: the program folder and the folders made on the way to it, the
// server's and the other folders of the installation, the image box, the index and the working
// folders (those for the person only), the desktop's and the menu's folders. An update closes the
// installation's folders that an earlier release made open to the group.
TEST_F(WizardTest, FoldersNoOtherAccountCanWrite) {
    const fs::path p = tmp / "Neu/Programme/Varkon", box = tmp / "Neu/Daten/Bilder";
    const mode_t umaskBefore = ::umask(002);
    auto first = InstallThrough("Pelmora-ENG", p, box, false, false);
    ::umask(umaskBefore);
    ASSERT_EQ(first->messages, std::vector<std::string>{kMsgInstallDone});
    const auto modeOf = [](const fs::path& f) {
        struct stat st {};
        return ::lstat(f.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    std::map<std::string, mode_t> modes;
    for (const fs::path& f : {tmp / "Neu", tmp / "Neu/Programme", tmp / "Neu/Daten", home / "Desktop",
                              home / ".local", home / ".local/share", home / ".local/share/applications"})
        modes[f.string()] = modeOf(f);
    for (const auto& e : fs::recursive_directory_iterator(tmp / "Neu"))
        if (e.is_directory()) modes[e.path().string()] = modeOf(e.path());
    EXPECT_EQ(modes.size(), 14u);
    for (const auto& [folder, mode] : modes) EXPECT_EQ(mode & 022, 0u) << folder << std::oct << " mode " << mode;
    EXPECT_EQ(modeOf(p), 0755u);
    EXPECT_EQ(modeOf(p / "Varkon-Server"), 0755u);
    EXPECT_EQ(modeOf(box), 0700u);
    EXPECT_EQ(modeOf(p / "Varkon-Server/Database"), 0700u);

    for (const char* open : {"Varkon-Server", "Lang", "QueryResultCache", "Converter"})
        ASSERT_EQ(::chmod((p / open).c_str(), 0775), 0);
    CopySetup(setup);
    auto update = Updated(setup);
    EXPECT_EQ(update->messages, std::vector<std::string>{kMsgUpdateDone});
    // The query cache and the converter's folder hold patients' data: the person's only.
    for (const auto& [open, mode] : {std::pair{"Varkon-Server", 0755u}, std::pair{"Lang", 0755u},
                                     std::pair{"QueryResultCache", 0700u}, std::pair{"Converter", 0700u}})
        EXPECT_EQ(modeOf(p / open), mode) << open;
}

namespace {

// The mode an installed file or folder calls for, told from the file itself: a program or library
// (an ELF, a script) 0755, the store server's configuration 0600, any other file 0644; the index
// 0700 and every other folder 0755.
mode_t ModeCalledFor(const fs::path& path, const std::string& rel) {
    // The index, the query cache and the converter's folder hold patients' data.
    if (fs::is_directory(fs::symlink_status(path)))
        return rel == "Varkon-Server/Database" || rel == "QueryResultCache" || rel == "Converter" ? 0700 : 0755;
    if (path.filename() == "ZelkServer.txt") return 0600;
    char head[4] = {};
    std::ifstream(path, std::ios::binary).read(head, 4);
    return std::memcmp(head, "\x7F" "ELF", 4) == 0 || std::memcmp(head, "#!", 2) == 0 ? 0755 : 0644;
}

mode_t ModeOfPath(const fs::path& f) {
    struct stat st {};
    return ::lstat(f.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Everything below a folder, the folder itself first.
std::vector<fs::path> AllBelow(const fs::path& root) {
    std::vector<fs::path> out{root};
    for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
    return out;
}

// Opens every file and folder of `paths` to the owner's group, as an installation from a setup
// folder made under umask 002 leaves them (programs 0775, other files 0664, folders 0775).
void OpenToTheGroup(const std::vector<fs::path>& paths) {
    for (const fs::path& f : paths)
        if (!fs::is_symlink(f)) ::chmod(f.c_str(), ModeOfPath(f) | 020);
}

// Which of `paths` a second account of the owner's group can change, tried by that account in a
// process of its own: a file it can open for writing, a folder it can make a file in.
std::vector<fs::path> ChangeableByTheGroup(const std::vector<fs::path>& paths) {
    std::vector<std::string> targets, probes;
    std::vector<char> folder;
    for (const fs::path& f : paths) {
        targets.push_back(f.string());
        probes.push_back((f / ".another-account").string());
        folder.push_back(fs::is_directory(fs::symlink_status(f)) ? 1 : 0);
    }
    int result[2];
    if (::pipe(result) != 0) return paths;
    const gid_t owners = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls here: the test process has threads.
        const gid_t groups[] = {owners};
        if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        for (size_t i = 0; i < targets.size(); ++i) {
            const int fd = folder[i] ? ::open(probes[i].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)
                                     : ::open(targets[i].c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) continue;
            ::close(fd);
            if (folder[i]) ::unlink(probes[i].c_str());
            const uint32_t index = uint32_t(i);
            (void)!::write(result[1], &index, sizeof index);
        }
        ::_exit(0);
    }
    ::close(result[1]);
    std::vector<fs::path> out;
    uint32_t index = 0;
    while (child > 0 && ::read(result[0], &index, sizeof index) == ssize_t(sizeof index)) out.push_back(paths[index]);
    ::close(result[0]);
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second account could not be taken on";
    return out;
}

}  // namespace

// A setup folder made under umask 002 (its programs 0775, its other files 0664), installed under
// umask 002 and under 000: every file and folder of the installation has the mode of its kind
// (programs and libraries 0755, the server's configuration 0600, the index and the working folders
// 0700, the other files 0644, the other folders 0755), and so have the settings store and the desktop entries; a second
// account of the owner's group can change none of them, though it can change a file of the
// owner's that is open to the group. An update from such a setup folder closes an installation
// whose files and folders an earlier release left open to the group.
TEST_F(WizardTest, InstalledFilesNoOtherAccountCanChange) {
    ::chmod(tmp.path().c_str(), 0755);  // the second account reaches what the installation made
    const auto openSetup = [&] {
        CopySetup(setup);
        OpenToTheGroup(AllBelow(setup));
    };
    const auto expectClosed = [&](const fs::path& p, const std::vector<fs::path>& beside) {
        std::vector<fs::path> all = AllBelow(p);
        for (const fs::path& f : all) {
            const std::string rel = fs::relative(f, p).string();
            EXPECT_EQ(ModeOfPath(f), ModeCalledFor(f, rel)) << rel << std::oct << " mode " << ModeOfPath(f);
        }
        EXPECT_EQ(ModeOfPath(registry), 0600u);
        all.insert(all.end(), beside.begin(), beside.end());
        all.push_back(registry);
        // A file of the owner's open to the group, which the second account can change.
        const fs::path open = p / "open-to-the-group.txt";
        std::ofstream(open) << "x";
        ::chmod(open.c_str(), 0664);
        all.push_back(open);
        if (::geteuid() == 0) EXPECT_EQ(ChangeableByTheGroup(all), std::vector<fs::path>{open});
        fs::remove(open);
    };
    for (const mode_t mask : {mode_t(002), mode_t(000)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const fs::path p = tmp / ("Varkon-" + std::to_string(mask)), box = tmp / ("Bilder-" + std::to_string(mask));
        fs::remove(registry);
        fs::remove_all(home);
        fs::create_directories(home);
        openSetup();
        {
            const varkon::testing::ScopedUmask umask(mask);
            auto run = InstallThrough(mask == 0 ? "Pelmora-GER" : "Pelmora-ENG", p, box, mask == 0, true);
            ASSERT_EQ(run->messages, std::vector<std::string>{kMsgInstallDone});
        }
        ASSERT_GE(varkon::testing::filesBelow(p), 20u);
        const fs::path desk = home / "Desktop/varkon.desktop", menu = home / ".local/share/applications/varkon.desktop";
        EXPECT_EQ(ModeOfPath(desk), 0755u);
        EXPECT_EQ(ModeOfPath(menu), 0755u);
        EXPECT_EQ(ModeOfPath(box), 0700u);
        expectClosed(p, {box, desk, menu});
        if (HasFatalFailure()) return;
        if (mask != 002) continue;

        // As an earlier release left it: every file and folder open to the group, the settings too.
        OpenToTheGroup(AllBelow(p));
        OpenToTheGroup({registry});
        openSetup();
        {
            const varkon::testing::ScopedUmask umask(mask);
            auto update = Updated(setup);
            EXPECT_EQ(update->messages, std::vector<std::string>{kMsgUpdateDone});
        }
        expectClosed(p, {});
    }
}

// A list of installed files cut in its middle, or to nothing: the uninstaller still removes the
// whole installation with its folders, and keeps the settings and the person's file.
TEST_F(WizardTest, UninstallWithACutList) {
    for (const bool toNothing : {false, true}) {
        SCOPED_TRACE(toNothing ? "cut to nothing" : "cut in its middle");
        const fs::path p = tmp / (toNothing ? "Leer" : "Halb");
        InstalledInGerman(p);
        if (HasFatalFailure()) return;
        std::ofstream(p / "notes.txt", std::ios::binary) << "meine Notizen";
        const std::string list = ReadAll(p / kInstalledListName);
        const size_t half = list.find('\n', list.size() / 2);
        ASSERT_NE(half, std::string::npos);
        WriteBytes(p / kInstalledListName, toNothing ? std::string() : list.substr(0, half + 1));

        ExpectWhollyRemoved(p, setup, home);
    }
}
