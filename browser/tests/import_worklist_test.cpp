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
#include "browser/worklist/tests/worklist_entry.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
using varkon::zondra::TagText;
namespace fs = std::filesystem;
using varkon::testing::onNextDialog;

namespace {

// A value of a file as dcmdump prints it: its bytes as the file holds them.
std::string DumpedValue(const std::string& file, const char* tag) {
    // dcmdump prints a text element as a line such as (0010,0020) LO [WL-6] followed by its length
    // and name, so the value is what stands between the brackets: here WL-6.
    const auto r = varkon::platform::runProcess({"dcmdump", "+P", tag, file}, std::chrono::seconds(30));
    // The last closing bracket is taken, not the next one, so a value that holds a bracket itself
    // is not cut short.
    const size_t open = r.out.find('['), close = r.out.rfind(']');
    // A missing element and one printed without brackets, such as an empty one, both give
    // <absent>, which no expected value equals.
    return open == std::string::npos || close == std::string::npos ? "<absent>" : r.out.substr(open + 1, close - open - 1);
}

}  // namespace

TEST(ImportWorklist, PickFromWlmscpfsFillsTheFieldsAndTheObject) {
    // Holds the worklist database, the program folder and the kept objects. Declared first, it
    // outlives the server and the form that work in it.
    varkon::testing::TempDir t{"importwl"};
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    fs::create_directories(t / "db" / "WLAE");
    // wlmscpfs looks for a folder named after the called AE title, with a file named lockfile in
    // it, and refuses the association without them. WLAE here must therefore match the title the
    // browser's Server callback gives below.
    std::ofstream(t / "db" / "WLAE" / "lockfile") << "";
    varkon::testing::WriteWorklistEntry(t / "db" / "WLAE" / "a.wl", {"ISO_IR 100", "Muster^Hans", "WL-1", "19610703", "M", "ACC-7",
                                                                     "1.2.826.0.1.3680043.2.1143.900", "Hand"});
    // The second entry differs from the first in each value compared below, so fields taken from
    // the wrong row, or mixed from both, fail the test.
    varkon::testing::WriteWorklistEntry(t / "db" / "WLAE" / "b.wl", {"ISO_IR 100", "Other^Eva", "WL-2", "19800101", "F", "ACC-8",
                                                                     "1.2.826.0.1.3680043.2.1143.901", "Hand"});
    // The data path is the parent of the AE title folders, not WLAE itself.
    varkon::testing::DcmtkPeer wlm({"wlmscpfs", "-dfp", (t / "db").string(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();

    // The trailing slash is needed: file names are appended to this string directly, as in program
    // + "p.bmp".
    const std::string program = (t / "prog").string() + "/";
    fs::create_directories(program);
    // The callbacks below hold references to both lists, so these are declared before the
    // environment and the form.
    std::vector<std::string> registered, informed;
    TImportEnvironment env;
    env.ProgramFolder = program;
    env.UIDSeed = "Varkon";
    // Messages are collected, and the first one becomes the failure text when no object gets
    // registered.
    env.ShowInformation = [&](const std::string& m) { informed.push_back(m); };
    env.ReimportModifiedFile = [&](const std::string& f) {
        // Numbered by the copies kept so far (registered0.dcm, then registered1.dcm), because
        // copy_file throws when its target exists. The checks read the copy and so do not depend
        // on what becomes of the import's own file.
        const std::string keep = (t / ("registered" + std::to_string(registered.size()) + ".dcm")).string();
        fs::copy_file(f, keep);
        registered.push_back(keep);
        return true;
    };
    int searches = 0;
    env.PickWorklistEntry = [&](varkon::core::TStudyInfo& selection) {
        varkon::browser::TWorklistBrowserForm browser(QApplication::activeWindow());
        // The server's address is given through a callback, with the port taken from the running
        // peer; no port is fixed in the test.
        browser.Server = [&] {
            return varkon::browser::TWorklistServer{"127.0.0.1", std::to_string(wlm.port()), "WLAE", "VARKON", ""};
        };
        browser.SearchFinished = [&](varkon::core::TdcmNetClass&) { ++searches; };
        selection = varkon::testing::PickWorklistEntryById(browser, "WL-1");
        // An empty study UID means that nothing was picked, and the import is told so by false.
        return !selection.StudyInstanceUID.empty();
    };
    TImport2DcmForm form(env);
    form.show();
    QApplication::processEvents();
    QTest::mouseClick(form.WlBtn, Qt::LeftButton);
    // Exactly one search: none would mean the fields were filled without the server, two that the
    // click queried it again.
    EXPECT_EQ(searches, 1);
    // The name as the answer gave it: the browser's "family, given" is for its list.
    EXPECT_EQ(form.NameEdit->text(), "Muster^Hans");
    EXPECT_EQ(form.PatIDEdit->text(), "WL-1");
    EXPECT_EQ(form.ComboBox2->currentText(), "M");
    // The answer's 19610703 has to arrive as a real date, year, month and day in that order.
    EXPECT_EQ(form.DateTimePicker1->date(), QDate(1961, 7, 3));
    EXPECT_EQ(form.AccessionEdit->text(), "ACC-7");
    EXPECT_EQ(form.Run.ImportStudyUID, "1.2.826.0.1.3680043.2.1143.900");

    // A picture imported for the picked patient lands in the scheduled study.
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(QColor(200, 30, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(program + "p.bmp")));
    ASSERT_TRUE(form.AddImage(program + "p.bmp"));
    // Arranged before the click on Imp2DCMBtn, since that click does not return while a modal
    // dialog waits for its answer.
    onNextDialog([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("Button3"), Qt::LeftButton); },
                 "ImportInfoDialog");
    QTest::mouseClick(form.Imp2DCMBtn, Qt::LeftButton);
    // Fatal on purpose: registered[0] is read next and does not exist in an empty list.
    ASSERT_EQ(registered.size(), 1u) << (informed.empty() ? "" : informed[0]);
    zfix::DataSet ds(registered[0]);
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Muster^Hans");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0020), "WL-1");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0030), "19610703");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0050), "ACC-7");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), "1.2.826.0.1.3680043.2.1143.900");
    // Compared with an empty set, not by size, so that a failure prints the validator's messages.
    EXPECT_EQ(zfix::dciodvfyErrors(registered[0]), std::set<std::string>{});
}

// Entries in Latin-2, in Japanese with code extensions and in ASCII with three name components:
// the pick fills the fields with the answer's own text, and the imported object holds it whole
// (ISO_IR 100 when Latin-1 holds every letter, else ISO_IR 192), components as the answer had them.
TEST(ImportWorklist, TheObjectTakesTheAnswersOwnTextInEverySet) {
    varkon::testing::TempDir t{"importwlsets"};
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    const fs::path folder = t / "db" / "WLAE";
    fs::create_directories(folder);
    std::ofstream(folder / "lockfile") << "";
    // The entry holds bytes in the set it declares, the expected texts are UTF-8. In the Latin-2
    // case the byte F8 of the name must come out as C5 99, a letter Latin-1 lacks, hence ISO_IR
    // 192.
    struct Case {
        const char* what;
        // The entry's id also names its .wl file and its program folder, so ids must differ
        // between cases.
        varkon::testing::WorklistEntry entry;
        std::string name, description, charset;  // as the object then holds them
    } cases[] = {
        {"Latin-2", {"ISO_IR 101", "Dvo\xF8\xE1k^\xA3ukasz", "WL-101", "19700101", "M", "ACC-101", "1.2.826.0.1.3680043.2.1143.911", "P\xB3uca"},
         "Dvo\xC5\x99\xC3\xA1k^\xC5\x81ukasz", "P\xC5\x82uca", "ISO_IR 192"},
        {"Japanese", {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B",
                      "WL-87", "19700101", "M", "ACC-87", "1.2.826.0.1.3680043.2.1143.912", "Hand"},
         "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3=\xE5\xB1\xB1\xE7\x94\xB0^"
         "\xE5\xA4\xAA\xE9\x83\x8E",
         "Hand", "ISO_IR 192"},
        {"ASCII, three components", {"", "Doe^John^Q", "WL-6", "19700101", "M", "ACC-6", "1.2.826.0.1.3680043.2.1143.913", "Hand"},
         "Doe^John^Q", "Hand", "ISO_IR 100"},
    };
    // The server answers in the set each entry declares (-csk), as a worklist server of that country does.
    for (const Case& c : cases) varkon::testing::WriteWorklistEntry(folder / (c.entry.id + ".wl"), c.entry);
    varkon::testing::DcmtkPeer wlm({"wlmscpfs", "-csk", "-dfp", (t / "db").string(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();

    // One server holds all the entries, while each case gets its own form, environment and folder,
    // so no field text is left over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string program = (t / c.entry.id).string() + "/";
        fs::create_directories(program);
        std::vector<std::string> registered, informed;
        TImportEnvironment env;
        env.ProgramFolder = program;
        env.UIDSeed = "Varkon";
        env.ShowInformation = [&](const std::string& m) { informed.push_back(m); };
        env.ReimportModifiedFile = [&](const std::string& f) {
            // A fixed name is enough because the folder belongs to one case; a second registration
            // in it would make copy_file throw.
            const std::string keep = program + "registered.dcm";
            fs::copy_file(f, keep);
            registered.push_back(keep);
            return true;
        };
        env.PickWorklistEntry = [&](varkon::core::TStudyInfo& selection) {
            varkon::browser::TWorklistBrowserForm browser(QApplication::activeWindow());
            browser.Server = [&] {
                return varkon::browser::TWorklistServer{"127.0.0.1", std::to_string(wlm.port()), "WLAE", "VARKON", ""};
            };
            selection = varkon::testing::PickWorklistEntryById(browser, c.entry.id);
            return !selection.StudyInstanceUID.empty();
        };
        TImport2DcmForm form(env);
        form.show();
        QApplication::processEvents();
        QTest::mouseClick(form.WlBtn, Qt::LeftButton);
        // toStdString gives UTF-8, the form in which the expected names are written. The Japanese
        // name must keep both its groups, with the equals sign between them.
        EXPECT_EQ(form.NameEdit->text().toStdString(), c.name);
        EXPECT_EQ(form.Edit1->text().toStdString(), c.description);

        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(QColor(30, 200, 30));
        ASSERT_TRUE(picture.save(QString::fromStdString(program + "p.bmp")));
        ASSERT_TRUE(form.AddImage(program + "p.bmp"));
        onNextDialog([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("Button3"), Qt::LeftButton); },
                     "ImportInfoDialog");
        QTest::mouseClick(form.Imp2DCMBtn, Qt::LeftButton);
        // A failure here leaves the whole test, so the cases after this one do not run.
        ASSERT_EQ(registered.size(), 1u) << (informed.empty() ? "" : informed[0]);
        // The set is checked together with the raw bytes, since right bytes under a wrong set
        // would still be read wrongly. The ASCII entry declares no set, yet its object must name
        // ISO_IR 100.
        EXPECT_EQ(DumpedValue(registered[0], "0008,0005"), c.charset);
        EXPECT_EQ(DumpedValue(registered[0], "0010,0010"), c.name);
        // The study description in the object must be the same text that Edit1 showed after the
        // pick.
        EXPECT_EQ(DumpedValue(registered[0], "0008,1030"), c.description);
        EXPECT_EQ(DumpedValue(registered[0], "0010,0020"), c.entry.id);
        EXPECT_EQ(DumpedValue(registered[0], "0008,0050"), c.entry.accession);
        EXPECT_EQ(zfix::dciodvfyErrors(registered[0]), std::set<std::string>{});
    }
}
