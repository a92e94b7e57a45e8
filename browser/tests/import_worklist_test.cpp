// The worklist take-over of the import against DCMTK's wlmscpfs: the real worklist browser
// searches the server, the pick fills the import's fields, and the imported object carries
// the scheduled patient, accession number and study.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "browser/worklist/worklist_browser.h"
#include "core/binding/dcm_base.h"
#include "exchange/import/import_form.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
using varkon::zondra::TagText;
namespace fs = std::filesystem;

namespace {

template <class Fn>
void onNextDialog(Fn fn, const char* name, int triesLeft = 500) {
    QTimer::singleShot(10, [fn, name, triesLeft] {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w->isVisible() && w->objectName() == name) fn(w);
        else if (triesLeft > 0) onNextDialog(fn, name, triesLeft - 1);
    });
}

void worklistFile(const fs::path& file, const std::string& name, const std::string& id, const std::string& birth,
                  const std::string& sex, const std::string& accession, const std::string& uid) {
    const std::string dump = "(0008,0005) CS [ISO_IR 100]\n(0008,0050) SH [" + accession + "]\n(0010,0010) PN [" + name +
                             "]\n(0010,0020) LO [" + id + "]\n(0010,0030) DA [" + birth + "]\n(0010,0040) CS [" + sex +
                             "]\n(0020,000d) UI [" + uid +
                             "]\n(0032,1032) PN [Ref^Doc]\n(0032,1060) LO [Hand x-ray]\n(0040,0100) SQ\n(fffe,e000) -\n"
                             "(0008,0060) CS [CR]\n(0040,0001) AE [STATION1]\n(0040,0002) DA [20240105]\n"
                             "(0040,0003) TM [0900]\n(0040,0007) LO [Hand]\n(0040,0009) SH [SPS1]\n(fffe,e00d) -\n"
                             "(fffe,e0dd) -\n(0040,1001) SH [RP1]\n";
    std::ofstream(file.string() + ".dump") << dump;
    const auto r = varkon::platform::runProcess({"dump2dcm", file.string() + ".dump", file.string()}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::remove(file.string() + ".dump");
}

}  // namespace

TEST(ImportWorklist, PickFromWlmscpfsFillsTheFieldsAndTheObject) {
    varkon::testing::TempDir t{"importwl"};
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    fs::create_directories(t / "db" / "WLAE");
    std::ofstream(t / "db" / "WLAE" / "lockfile") << "";
    worklistFile(t / "db" / "WLAE" / "a.wl", "Muster^Hans", "WL-1", "19610703", "M", "ACC-7", "1.2.826.0.1.3680043.2.1143.900");
    worklistFile(t / "db" / "WLAE" / "b.wl", "Other^Eva", "WL-2", "19800101", "F", "ACC-8", "1.2.826.0.1.3680043.2.1143.901");
    varkon::testing::DcmtkPeer wlm({"wlmscpfs", "-dfp", (t / "db").string(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();

    const std::string program = (t / "prog").string() + "/";
    fs::create_directories(program);
    std::vector<std::string> registered, informed;
    TImportEnvironment env;
    env.ProgramFolder = program;
    env.UIDSeed = "Varkon";
    env.ShowInformation = [&](const std::string& m) { informed.push_back(m); };
    env.ReimportModifiedFile = [&](const std::string& f) {
        const std::string keep = (t / ("registered" + std::to_string(registered.size()) + ".dcm")).string();
        fs::copy_file(f, keep);
        registered.push_back(keep);
        return true;
    };
    int searches = 0;
    env.PickWorklistEntry = [&](varkon::core::TStudyInfo& selection) {
        varkon::browser::TWorklistBrowserForm browser(QApplication::activeWindow());
        browser.Server = [&] {
            return varkon::browser::TWorklistServer{"127.0.0.1", std::to_string(wlm.port()), "WLAE", "VARKON", ""};
        };
        browser.SearchFinished = [&](varkon::core::TdcmNetClass&) { ++searches; };
        onNextDialog(
            [](QWidget* w) {
                auto* b = static_cast<varkon::browser::TWorklistBrowserForm*>(w);
                b->PatIDEdit->setText("WL-1");
                QTest::mouseClick(b->SearchBtn, Qt::LeftButton);
                ASSERT_EQ(b->Model->rowCount(), 1);
                b->WorklistTree->setCurrentIndex(b->Model->index(0, 0));
                QTest::mouseClick(b->Button2, Qt::LeftButton);
            },
            "WorklistBrowserForm");
        if (browser.exec() != QDialog::Accepted) return false;
        selection = browser.WorklistSelection;
        return true;
    };
    TImport2DcmForm form(env);
    form.show();
    QApplication::processEvents();
    QTest::mouseClick(form.WlBtn, Qt::LeftButton);
    EXPECT_EQ(searches, 1);
    // The browser shows names as "family, given"; the object gets them cleaned again.
    EXPECT_EQ(form.NameEdit->text(), "Muster, Hans");
    EXPECT_EQ(form.PatIDEdit->text(), "WL-1");
    EXPECT_EQ(form.ComboBox2->currentText(), "M");
    EXPECT_EQ(form.DateTimePicker1->date(), QDate(1961, 7, 3));
    EXPECT_EQ(form.AccessionEdit->text(), "ACC-7");
    EXPECT_EQ(form.Run.ImportStudyUID, "1.2.826.0.1.3680043.2.1143.900");

    // A picture imported for the picked patient lands in the scheduled study.
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(QColor(200, 30, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(program + "p.bmp")));
    ASSERT_TRUE(form.AddImage(program + "p.bmp"));
    onNextDialog([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("Button3"), Qt::LeftButton); },
                 "ImportInfoDialog");
    QTest::mouseClick(form.Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 1u) << (informed.empty() ? "" : informed[0]);
    zfix::DataSet ds(registered[0]);
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Muster^ Hans");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0020), "WL-1");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0030), "19610703");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0050), "ACC-7");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), "1.2.826.0.1.3680043.2.1143.900");
    EXPECT_EQ(zfix::dciodvfyErrors(registered[0]), std::set<std::string>{});
}
