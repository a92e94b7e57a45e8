// "Senden" in the import's result dialog: the node menu pops up over the dialog, and the node
// picked receives the study just imported (a real storescp as the node), while the import form
// stays open for the answer that follows.
#include "browser/tests/workstation_fixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <set>

#include "browser/forms/exchange_wiring.h"
#include "browser/regenerate/db_regenerator.h"
#include "browser/transfer/study_actions.h"
#include "core/helpers/dialog_hooks.h"
#include "exchange/import/import_form.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/next_modal.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

namespace {

// Runs fn with the popup menu once one shows.
void OnPopup(std::function<void(QMenu*)> fn) {
    varkon::testing::OnNextPopup(std::move(fn), std::chrono::seconds(60), [] { ADD_FAILURE() << "no menu popped up"; });
}

std::string Picture(const fs::path& folder, const std::string& name, QRgb colour) {
    fs::create_directories(folder);
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    img.setPixel(1, 1, qRgb(255, 255, 255));
    const std::string f = (folder / name).string();
    EXPECT_TRUE(img.save(QString::fromStdString(f)));
    return f;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> v;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(ImportSend, SendenSendsTheStudyJustImportedToThePickedNode) {
    Workstation w({});
    for (const char* lib : {"libolvet.so", "libcodec.so", "libj2k.so"}) {
        const fs::path from = fs::path(VARKON_BINARY_DIR) / "dist" / lib;
        if (fs::exists(from)) fs::copy_file(from, w.pf.Root() / lib, fs::copy_options::overwrite_existing);
    }
    const fs::path received = w.pf.Root().parent_path() / "nodeb";
    fs::create_directories(received);
    varkon::testing::DcmtkPeer nodeB({"storescp", "-aet", "NODEB", "-od", received.string(), "{port}"});
    ASSERT_TRUE(nodeB.running());
    // NODEC takes the connection and answers nothing (held).
    const fs::path heldReceived = w.pf.Root().parent_path() / "nodec";
    fs::create_directories(heldReceived);
    varkon::testing::DcmtkPeer nodeC({"storescp", "-aet", "NODEC", "-od", heldReceived.string(), "{port}"});
    ASSERT_TRUE(nodeC.running());
    // NODEA is a port nobody listens on: picking it must fail visibly, not succeed.
    w.WriteNodes({{"NODEA", "NOBODY", 1}, {"NODEB", "NODEB", int(nodeB.port())}, {"NODEC", "NODEC", int(nodeC.port())}});
    ASSERT_TRUE(w.Start());
    std::vector<std::string> told;
    core::SetInformationHook([&told](const std::string& text) { told.push_back(text); });
    exchange::TImport2DcmForm* m = w.form->Exchange ? w.form->Exchange->Import2DcmForm : nullptr;
    ASSERT_NE(m, nullptr);
    const fs::path pictures = w.pf.Root().parent_path() / "pictures";
    const std::string a = Picture(pictures, "a.bmp", qRgb(200, 0, 0)), b = Picture(pictures, "b.bmp", qRgb(0, 0, 200));

    std::string study, waitShown;
    std::vector<std::string> menuEntries;
    bool formOpenWhenPicked = false, dialogOpenAfterSend = false;
    QWidget* dialog = nullptr;
    QPushButton* send = nullptr;
    // "Senden", then the named node in the menu that pops up; then runs `then`.
    std::function<void(const char*, std::function<void()>)> pick = [&](const char* node, std::function<void()> then) {
        OnPopup([&, node, then](QMenu* menu) {
            menuEntries.clear();
            QAction* entry = nullptr;
            for (QAction* act : menu->actions()) {
                menuEntries.push_back(act->text().toStdString());
                if (act->text() == node) entry = act;
            }
            formOpenWhenPicked = m->isVisible();
            if (!entry) {
                ADD_FAILURE() << node << " is not in the menu";
                menu->close();
            } else {
                menu->setActiveAction(entry);
                QTest::keyClick(menu, Qt::Key_Return);
            }
            QTimer::singleShot(0, then);
        });
        QTest::mouseClick(send, Qt::LeftButton);
    };
    OnModal("Import2DcmForm", [&](QWidget*) {
        m->NameEdit->setText("Send, Sven");
        m->PatIDEdit->setText("S-37");
        m->AddFiles({a, b});
        QTest::mouseClick(m->RadioButton3, Qt::LeftButton);
        OnModal("ImportInfoDialog", [&](QWidget* d) {
            dialog = d;
            study = m->Run.LastImportStudyUID;
            send = d->findChild<QPushButton*>("BitBtn2");
            if (!send || !send->isVisible()) {
                ADD_FAILURE() << "no send button";
                QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
                return;
            }
            // First the node nobody listens on, then the one that does not answer (its wait
            // left with Esc), then NODEB: each pick sends, the dialog stays.
            pick("NODEA", [&] {
                ASSERT_EQ(::kill(nodeC.pid(), SIGSTOP), 0);
                OnModal("SearchWaitDialog", [&](QWidget* d) {
                    waitShown = d->findChild<QLabel*>("WaitLine")->text().toStdString();
                    QTest::keyClick(d, Qt::Key_Escape);
                });
                pick("NODEC", [&] {
                    ::kill(nodeC.pid(), SIGCONT);
                    pick("NODEB", [&] {
                        dialogOpenAfterSend = dialog->isVisible();
                        QTest::mouseClick(dialog->findChild<QPushButton*>("Button1"), Qt::LeftButton);
                    });
                });
            });
        });
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    core::SetInformationHook(nullptr);

    EXPECT_FALSE(m->isVisible());
    ASSERT_FALSE(study.empty());
    EXPECT_EQ(menuEntries, (std::vector<std::string>{"NODEA", "NODEB", "NODEC"}));
    EXPECT_TRUE(formOpenWhenPicked);
    EXPECT_TRUE(dialogOpenAfterSend);
    EXPECT_EQ(waitShown, "Waiting for the answer of NODEC ...");
    EXPECT_EQ(told, (std::vector<std::string>{"Send to remote node failed!", "NODEC is not answering.",
                                              "Send finished successfully"}));
    // Let go, the node that was left gets the object already on its way, and no further one.
    EXPECT_TRUE(WaitUntil([&] { return FilesIn(heldReceived).size() == 1; }, 10s));
    QTest::qWait(1500);
    EXPECT_EQ(FilesIn(heldReceived).size(), 1u);
    // Both objects of the run reached NODEB, as the study just imported.
    const auto files = FilesIn(received);
    ASSERT_EQ(files.size(), 2u);
    std::set<std::string> instances;
    for (const fs::path& f : files) {
        zfix::DataSet ds(f.string());
        EXPECT_EQ(varkon::zondra::TagText(ds.ds, 0x0020, 0x000D), study);
        EXPECT_EQ(varkon::zondra::TagText(ds.ds, 0x0010, 0x0010), "Send^ Sven");
        EXPECT_EQ(varkon::zondra::TagText(ds.ds, 0x0010, 0x0020), "S-37");
        EXPECT_EQ(varkon::zondra::TagText(ds.ds, 0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
        instances.insert(varkon::zondra::TagText(ds.ds, 0x0020, 0x0013));
        // dcmdump reads every object whole.
        auto dump = zfix::run({"dcmdump", "-q", f.string()});
        EXPECT_EQ(dump.exitCode, 0) << dump.out;
        EXPECT_NE(dump.out.find("(7fe0,0010)"), std::string::npos) << dump.out;
    }
    EXPECT_EQ(instances, (std::set<std::string>{"0001", "0002"}));
}

// Patient data at rest, as a person's day leaves it under Debian's umask 022: a study retrieved
// from a node (dcmqrscp moves it to the store server), two pictures imported through the import
// form, and a database regeneration. Afterwards no folder or file the program made below its
// folder is open to group or others, nor any in the folders of patients' data (image box,
// database, Converter, Spooler) whoever made them - only the program files the installer laid
// are left out - and another account opens none of them.
TEST(ImportSend, RetrieveImportAndRegenerationLeaveNothingOtherAccountsCanRead) {
    const varkon::testing::ScopedUmask debianMask(022);
    TProgramFolder maker("p62mk");
    const std::string study = "1.2.826.0.1.3680043.2.1143.62.1";
    const auto files = maker.MakeStudy(study, "P62", {{study + ".1", "1", "s", "1", 2}}, "Prywatna^Zofia");
    Workstation w({files});
    for (const char* lib : {"libolvet.so", "libcodec.so", "libj2k.so"}) {
        const fs::path from = fs::path(VARKON_BINARY_DIR) / "dist" / lib;
        if (fs::exists(from)) fs::copy_file(from, w.pf.Root() / lib, fs::copy_options::overwrite_existing);
    }
    // What the installer laid, at the modes a 022 installation gives it: the program files and
    // its empty folders (the scratch folder for converted pictures among them).
    fs::create_directory(w.pf.Root() / "Converter");
    std::set<fs::path> shipped;
    for (const auto& e : fs::recursive_directory_iterator(w.pf.Root())) shipped.insert(e.path());
    ASSERT_TRUE(w.Start());
    std::vector<std::string> told;
    core::SetInformationHook([&told](const std::string& text) { told.push_back(text); });

    // Retrieve: a double click on the node's study with "just retrieve".
    w.SetMode(kJustRetrieve);
    w.SearchNode("Prywatna^Zofia");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    ASSERT_TRUE(w.ArrivesInIndex(study));

    // Import: two pictures through the import form into the image box.
    exchange::TImport2DcmForm* m = w.form->Exchange ? w.form->Exchange->Import2DcmForm : nullptr;
    ASSERT_NE(m, nullptr);
    const fs::path pictures = w.pf.Root().parent_path() / "pictures";
    const std::string a = Picture(pictures, "a.bmp", qRgb(200, 0, 0)), b = Picture(pictures, "b.bmp", qRgb(0, 0, 200));
    std::string imported;
    OnModal("Import2DcmForm", [&](QWidget*) {
        m->NameEdit->setText("Private, Pia");
        m->PatIDEdit->setText("P-62");
        m->AddFiles({a, b});
        QTest::mouseClick(m->RadioButton3, Qt::LeftButton);
        OnModal("ImportInfoDialog", [&](QWidget* d) {
            imported = m->Run.LastImportStudyUID;
            QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        });
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    ASSERT_FALSE(imported.empty());
    ASSERT_TRUE(w.ArrivesInIndex(imported));

    // Regeneration: the index rebuilt from the image box, the server started again.
    ASSERT_NE(w.form->DBRegeneratorForm, nullptr);
    auto* r = static_cast<TDBRegeneratorForm*>(w.form->DBRegeneratorForm);
    r->RadioButton1->setChecked(true);
    r->Button2Click();
    ASSERT_EQ(r->LastOutcome, TDbRegenerator::Outcome::Finished) << ::testing::PrintToString(told);
    EXPECT_TRUE(w.InIndex(study));
    EXPECT_TRUE(w.InIndex(imported));
    core::SetInformationHook(nullptr);
    // The server has written into its log since its new start.
    w.form->ServerWatch.Stop(20s);

    std::vector<fs::path> made;
    size_t boxFiles = 0;
    for (const auto& e : fs::recursive_directory_iterator(w.pf.Root())) {
        const fs::path& p = e.path();
        // Folders that hold patients' data are checked whoever made them.
        bool patientData = false;
        for (const fs::path& f : {w.pf.Box(), w.pf.Database(), w.pf.Root() / "Converter", w.pf.Root() / "Spooler"})
            patientData = patientData || p == f || p.string().rfind(f.string() + "/", 0) == 0;
        if (!patientData && shipped.count(p)) continue;
        made.push_back(p);
        boxFiles += e.is_regular_file() && p.string().rfind(w.pf.Box().string() + "/", 0) == 0;
    }
    EXPECT_GE(boxFiles, 4u) << "the two retrieved and two imported objects are in the box";
    for (const fs::path& p : made) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 044, 0u) << p << " is readable by other accounts: " << std::oct << (st.st_mode & 0777);
    }

    if (::geteuid() != 0) return;  // a second account needs root to be taken on
    for (fs::path p = w.pf.Root(); p != w.pf.Root().parent_path().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string opened;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        for (const fs::path& p : made) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                opened += p.string() + "\n";
                ::close(fd);
            }
        }
        (void)!::write(fds[1], opened.data(), opened.size());
        _exit(0);
    }
    ::close(fds[1]);
    std::string opened;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) opened.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(opened, "") << "another account opened these";
}
