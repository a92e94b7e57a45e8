/*
 * Checks the text format of the report presets and drives a report writer form the way a person
 * would. The fixture gives a test its own temporary folder and a form whose environment callbacks
 * stand in for viewer, printer, import and questions, and record what the form asks of them. Tests
 * change the flags or callbacks first, then show the form, press tabs and buttons, and look at the
 * form, the recorded calls and the files left on disc. The order matters: observers and text
 * modules are read when the form is shown and written when it closes, so a test prepares those
 * files before showing and checks them after closing.
 */
#include <gtest/gtest.h>

#include "platform/testing/person_names.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "controls/widgets/richbuttons.h"
#include "core/binding/dcm_base.h"
#include "exchange/report/report_presets.h"
#include "exchange/report/report_writer.h"
#include "imageio/dicom_header.h"
#include "platform/testing/full_disc.h"
#include "platform/testing/next_modal.h"
#include "platform/testing/tempdir.h"
#include "platform/text_lines.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
using varkon::zondra::TagText;
namespace fs = std::filesystem;

// Writes a list of nodes, reads it back field by field, then feeds the reader damaged content that
// it has to refuse with ReportPresetsError.
TEST(ReportPresets, RoundTripAndRefusal) {
    // The nodes stand in tree order with their depth, so "empty text" at level 2 is a child of the
    // level 1 node before it. The captions and texts hold tab, backslash, CR and LF, which the
    // file itself uses as separators and escapes. "empty text" and "no data" both have an empty
    // Text; HasText alone tells them apart.
    const std::vector<ReportPresetNode> nodes = {
        {0, "Thorax", true, "Herz normal gro\xdf.\r\nLunge frei."},
        {1, "Tab\tand \\ back", true, "a\\nb\tc\\"},
        {2, "empty text", true, ""},
        {1, "no data", false, ""},
        {0, "\xc4rzte", true, "line1\nline2\rline3"},
    };
    const std::string file = WriteReportPresets(nodes);
    const auto back = ReadReportPresets(file);
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(back.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(back[i].Level, nodes[i].Level);
        EXPECT_EQ(back[i].Caption, nodes[i].Caption);
        EXPECT_EQ(back[i].HasText, nodes[i].HasText);
        EXPECT_EQ(back[i].Text, nodes[i].Text);
    }
    // An empty list is a valid file, while an empty string is refused below, so writing no nodes
    // still has to produce some content.
    EXPECT_TRUE(ReadReportPresets(WriteReportPresets({})).empty());
    // In order: foreign bytes, nothing, the first 10 bytes of a good file, a first node at level 1
    // with no parent, a backslash with nothing after it to escape, and a line of three fields
    // where four are needed.
    for (const std::string& bad :
         {std::string("TPF0\x05TtreeXX"), std::string(), file.substr(0, 10),
          std::string("VarkonReportPresets 1\r\n1\tchild first\tT\tx\r\n"),
          std::string("VarkonReportPresets 1\r\n0\tbroken\tT\tends with \\\r\n"),
          std::string("VarkonReportPresets 1\r\n0\ttoo few\tT\r\n")})
        EXPECT_THROW(ReadReportPresets(bad), ReportPresetsError) << bad;
}

namespace {

// Call this before the action that opens the dialog. A modal dialog runs its own event loop, so
// the statement after that action is reached only when fn has pressed one of the dialog's buttons.
void onNextDialog(std::function<void(QWidget*)> fn, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    varkon::testing::OnNextModal(std::move(fn), {}, within);
}

class ReportWriter : public ::testing::Test {
protected:
    varkon::testing::TempDir t{"report"};
    std::string program;
    std::vector<std::string> filed, log, questions;
    int filedCount = 0;
    // The answer given to the form's questions. It starts as No, which keeps an unsaved report
    // open, so a test that wants such a form closed has to set it first.
    bool answerYes = false;
    std::string pdf;
    // What the printer setup returns; false plays a person who cancels the print dialog.
    bool confirmPrint = true;
    // Declared last so that it is destroyed first: its callbacks hold this fixture's pointer and
    // use the lists, paths and flags above.
    std::unique_ptr<TReportWriterForm> form;

    void SetUp() override {
        varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
        // The trailing slash is needed because file names are appended directly, as in program +
        // "ReportObservers.cfg".
        program = (t / "prog").string() + "/";
        fs::create_directories(program);
        pdf = (t / "report.pdf").string();
        TReportEnvironment env;
        env.ProgramFolder = program;
        env.UIDSeed = "Report";
        env.LogMessage = [this](const std::string& s, const std::string& m) { log.push_back(s + ": " + m); };
        env.ActiveViewInfo = [] {
            varkon::imageio::DICOMdata d;
            d.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.42";
            d.PatientName = "Doe^Jane";
            d.PatientID = "PID-5";
            d.PatientBirthDate = "19700101";
            d.PatientSex = "F";
            d.AccessionNumber = "ACC-5";
            d.StudyDescription = "Chest";
            d.StudyDate = "20240305";
            d.StudyTime = "101500";
            d.StudyID = "7";
            d.InstitutionName = "Clinic";
            d.Modality = "CT";
            return d;
        };
        // Answers 4 only for the study that ActiveViewInfo reports. A series number of 4 in the
        // filed object therefore shows that the form asked with the right study UID; a wrong UID
        // would give 1.
        env.GetNextSeriesNumber = [](const std::string& uid) {
            return uid == "1.2.826.0.1.3680043.2.1143.42" ? 4 : 1;  // series 1, 2 and 3 are there
        };
        // Keeps a copy, because the form's own file is gone from the Converter folder once
        // attaching has finished. filedCount keeps rising even when a test clears filed: copy_file
        // without an overwrite option fails on an existing target, so reused names would make the
        // import return false.
        env.ReimportModifiedFile = [this](const std::string& f) {
            const std::string keep = (t / ("filed" + std::to_string(filedCount++) + ".dcm")).string();
            std::error_code ec;
            fs::copy_file(f, keep, ec);
            if (ec) return false;
            filed.push_back(keep);
            return true;
        };
        // Sends the print into a PDF file in the temporary folder, so that printing needs no
        // device and its text can be read back.
        env.PrinterSetup = [this](QPrinter& p) {
            p.setOutputFormat(QPrinter::PdfFormat);
            p.setOutputFileName(QString::fromStdString(pdf));
            return confirmPrint;
        };
        env.AskYesNo = [this](const QString& text) {
            questions.push_back(text.toStdString());
            return answerYes;
        };
        form = std::make_unique<TReportWriterForm>(env);
    }
    // A test that ended early may leave the form open with unsaved text. Yes is set first, since
    // with No the form would stay visible.
    void TearDown() override {
        answerYes = true;
        if (form->isVisible()) form->close();
    }
    // The text is set last, after the pending events of the showing have run, so that it replaces
    // whatever the report held by then. It counts as unsaved from here on.
    void show(const QString& text = "SHORT REPORT\nFINDINGS\nNo fracture.") {
        form->show();
        QApplication::processEvents();
        form->StructReport->setPlainText(text);
    }
    // Compares whole lines, not parts of them: with the default text "No fracture." counts 1 and
    // "fracture" counts 0.
    int count(const QString& line) const {
        int n = 0;
        for (QTextBlock b = form->StructReport->document()->begin(); b.isValid(); b = b.next())
            if (b.text() == line) ++n;
        return n;
    }
};

}  // namespace

// The font box shows the report's font as the list does: the picture of its kind and its
// name, and nothing of the kind's code after it.
TEST_F(ReportWriter, FontBoxShowsTheNameWithItsKindPicture) {
    show();
    auto* box = form->scFontComboBox1;
    const QString name = box->FontName();
    ASSERT_FALSE(name.isEmpty());
    ASSERT_GE(box->currentIndex(), 0);
    box->setMinimumWidth(320);  // room for the whole text, whatever it is
    QApplication::processEvents();
    const QImage img = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) img.save(QString::fromLocal8Bit(dir) + "/report_fontbox.png");
    // initFrom takes over the box's rectangle and state, so the style returns the edit field in
    // the widget's own coordinates. These match the pixels of the grabbed picture at a device
    // pixel ratio of 1.
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    // The kind picture: navy letters at the left end; the name is the dark ink right of it.
    int navy = 0, pictureEnd = field.left();
    for (int x = field.left(); x <= field.right(); ++x)
        for (int y = field.top(); y <= field.bottom(); ++y) {
            const QColor c(img.pixel(x, y));
            // Tells coloured ink from grey by the distance between channels: navy (0, 0, 128)
            // leads red and green by 128, while black or grey text has equal channels and does not
            // pass.
            if (c.blue() > c.red() + 60 && c.blue() > c.green() + 60) {
                EXPECT_LT(x, field.left() + 24) << "the kind picture stands first";
                ++navy;
                // The name is searched from two columns past the last navy one, so that a blended
                // edge of the picture in the column between is not taken for text.
                pictureEnd = std::max(pictureEnd, x + 2);
            }
        }
    EXPECT_GT(navy, 6);
    // The value -1 stands for no ink found. Columns are scanned from left to right, so the first
    // hit is the left edge of the name and the last hit its right edge.
    int firstInk = -1, lastInk = -1;
    for (int x = pictureEnd; x <= field.right(); ++x)
        for (int y = field.top(); y <= field.bottom(); ++y)
            if (qGray(img.pixel(x, y)) < 110) {
                if (firstInk < 0) firstInk = x;
                lastInk = x;
            }
    // The ink may differ from the advance width by 6 pixels, since the advance also counts the
    // blank margins of the outer letters. The second check fails if a suffix such as "=TA" were
    // drawn after the name.
    const QFontMetrics fm(box->font());
    ASSERT_GE(firstInk, 0);
    EXPECT_NEAR(lastInk - firstInk + 1, fm.horizontalAdvance(name), 6) << name.toStdString();
    EXPECT_LT(lastInk - firstInk + 1, fm.horizontalAdvance(name + "=TA") - 8);
}

TEST_F(ReportWriter, PrintThenAttachWritesTheObserverOnce) {
    // The file holds the names and, in its last line, the zero-based index of the selected one:
    // "1" selects "Dr. Zwei".
    ASSERT_TRUE(varkon::platform::writeTextLines(program + "ReportObservers.cfg", {"Dr. Eins", "Dr. Zwei", "1"}));
    show();
    EXPECT_EQ(form->objectName(), "ReportWriterForm");
    EXPECT_EQ(form->cbObserver->currentText(), "Dr. Zwei");
    EXPECT_EQ(form->Study.PatientName, "Doe^Jane");
    // The tabs work like buttons: choosing one runs its action within this call, and the form then
    // goes back to tab 0, the report itself.
    form->TabControl1->setCurrentIndex(1);  // "Drucken"
    EXPECT_EQ(form->TabControl1->currentIndex(), 0);
    EXPECT_TRUE(form->SavedOrPrinted);
    EXPECT_EQ(count("OBSERVER"), 1);
    EXPECT_EQ(count("Dr. Zwei"), 1);
    // Taken after the print has added the observer, as the base for what attaching may still add.
    const int blocks = form->StructReport->document()->blockCount();
    ASSERT_TRUE(fs::exists(pdf));
    auto text = zfix::run({"pdftotext", pdf, "-"});
    EXPECT_NE(text.out.find("No fracture."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Dr. Zwei"), std::string::npos);

    form->TabControl1->setCurrentIndex(2);  // "An Studie anhängen"
    EXPECT_EQ(count("OBSERVER"), 1);
    EXPECT_EQ(count("Dr. Zwei"), 1);
    EXPECT_EQ(form->StructReport->document()->blockCount(), blocks + 2);  // two empty lines again
    EXPECT_FALSE(form->isVisible());
    // Attaching closes the form by itself, and a report that was printed or attached is closed
    // without a question.
    EXPECT_TRUE(questions.empty());
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_FALSE(fs::exists(program + "Converter/Report.jpg"));
    EXPECT_FALSE(fs::exists(program + "Converter/Report.dcm"));
    zfix::DataSet ds(filed[0]);
    ASSERT_TRUE(ds.ok);
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), "1.2.826.0.1.3680043.2.1143.42");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0011), "4");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0013), "0001");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "SC");
    // The SOP class Secondary Capture Image Storage, which goes with the modality "SC" above.
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0090), "Dr. Zwei");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Doe^Jane");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0050), "ACC-5");
    EXPECT_EQ(TagText(ds.ds, 0x0028, 0x0004), "MONOCHROME2");
    EXPECT_TRUE(zfix::dciodvfyErrors(filed[0]).empty());
    // The picture: a black frame of 10 pixels around a white page with dark text.
    const int rows = std::stoi(TagText(ds.ds, 0x0028, 0x0010)), cols = std::stoi(TagText(ds.ds, 0x0028, 0x0011));
    // The 20 extra columns are the frame, 10 on the left and 10 on the right.
    EXPECT_EQ(cols, form->StructReport->width() + 20);
    const auto px = ds.pixels();
    // The samples are addressed as row * cols + column, one value per pixel, so the size is
    // checked before indexing.
    ASSERT_GE(px.size(), size_t(rows) * cols);
    // Row 5, column 5 lies inside the 10 pixel frame and must be black.
    EXPECT_LT(px[5 * cols + 5], 30);
    // Row rows - 12, column cols - 15 lies just inside the page, because the frame takes only the
    // last 10 rows and columns.
    EXPECT_GT(px[size_t(rows - 12) * cols + cols - 15], 220);
    int dark = 0;
    // Leaves out the frame, whose black pixels would otherwise pass for text.
    for (int y = 10; y < rows - 10; ++y)
        for (int x = 10; x < cols - 10; ++x) dark += px[size_t(y) * cols + x] < 100;
    EXPECT_GT(dark, 50);
    // Closing wrote the observers with the selection.
    std::vector<std::string> lines;
    ASSERT_TRUE(varkon::platform::readTextLines(program + "ReportObservers.cfg", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Dr. Eins", "Dr. Zwei", "1"}));
}

TEST_F(ReportWriter, CancelledPrintIsNoPrintAndClosingAsks) {
    show();
    confirmPrint = false;
    form->TabControl1->setCurrentIndex(1);
    EXPECT_FALSE(form->SavedOrPrinted);
    EXPECT_FALSE(fs::exists(pdf));
    // Closing asks; No keeps the report open with its text.
    form->TabControl1->setCurrentIndex(3);
    // Tab 3 closes the form. The cancelled print left the report unsaved, so the question comes,
    // and answerYes is still false.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Report was not yet saved or printed, do you want to close it anyway?");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(count("No fracture."), 1);
    // A change after a print counts as unsaved again.
    confirmPrint = true;
    form->TabControl1->setCurrentIndex(1);
    EXPECT_TRUE(form->SavedOrPrinted);
    // An edit through the cursor changes the document as typing does, and that takes back the flag
    // the print had set.
    form->StructReport->textCursor().insertText("more");
    EXPECT_FALSE(form->SavedOrPrinted);
    answerYes = true;
    form->close();
    EXPECT_FALSE(form->isVisible());
    // One question came from tab 3 and one from this closing; the prints asked nothing.
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(ReportWriter, ObserverFilesThatSelectNobody) {
    struct Case {
        std::vector<std::string> lines;
        int items;
    };
    // The last line is read as the selection and not as a name, even when it is unusable: "x" is
    // no number, "7" lies past the single name and "-1" is negative. Two names and "x" thus give 2
    // items, and an empty file gives none.
    const Case cases[] = {{{}, 0}, {{"Dr. A", "Dr. B", "x"}, 2}, {{"Dr. A", "7"}, 1}, {{"Dr. A", "-1"}, 1}};
    // The same form serves the cases one after another. It has to be closed in between, because
    // the file is read at showing.
    for (const Case& c : cases) {
        ASSERT_TRUE(varkon::platform::writeTextLines(program + "ReportObservers.cfg", c.lines));
        show();
        EXPECT_EQ(form->cbObserver->count(), c.items);
        EXPECT_EQ(form->cbObserver->currentIndex(), -1);
        answerYes = true;
        form->close();
        ASSERT_FALSE(form->isVisible());
    }
    // Plus adds a name once (without regard to case), minus removes the selected one.
    show();
    // The last case left "Dr. A" in the list, so this spelling must be recognised as already there
    // and the count stays 1.
    form->cbObserver->setEditText("dr. a");
    QTest::mouseClick(form->PlusBtn1, Qt::LeftButton);
    EXPECT_EQ(form->cbObserver->count(), 1);
    form->cbObserver->setEditText("Dr. C");
    QTest::mouseClick(form->PlusBtn1, Qt::LeftButton);
    EXPECT_EQ(form->cbObserver->count(), 2);
    // Index 0 is "Dr. A"; once it is removed, "Dr. C" moves up to its place.
    form->cbObserver->setCurrentIndex(0);
    QTest::mouseClick(form->MinusBtn1, Qt::LeftButton);
    EXPECT_EQ(form->cbObserver->itemText(0), "Dr. C");
}

TEST_F(ReportWriter, SnippetTreeEditsRoundTripAndInsert) {
    // The report starts empty so that its whole text can later be compared with the inserted
    // snippet.
    show("");
    form->edNewNode->setText("Thorax");
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    ASSERT_EQ(form->Ttree->topLevelItemCount(), 1);
    // The current item becomes the parent of the module added next.
    form->Ttree->setCurrentItem(form->Ttree->topLevelItem(0));
    onNextDialog([](QWidget* w) {
        ASSERT_EQ(w->objectName(), "ReportPresetsForm");
        EXPECT_EQ(w->findChild<QLineEdit*>("Edit1")->text(), "New text module");
        w->findChild<QLineEdit*>("Edit1")->setText("Lunge");
        w->findChild<QTextEdit*>("RichEdit1")->setPlainText("Lunge frei.\nKein Erguss.");
        QTest::mouseClick(w->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    });
    // Returns after the handler above has accepted the dialog, so the new child can be looked up
    // at once.
    form->est1Click();
    QTreeWidgetItem* child = form->Ttree->topLevelItem(0)->child(0);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->text(0), "Lunge");
    // A double click inserts the snippet at the caret.
    form->Ttree->setCurrentItem(child);
    form->NodeClick();
    EXPECT_EQ(form->StructReport->toPlainText(), "Lunge frei.\nKein Erguss.");
    // Cancel changes nothing.
    onNextDialog([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("Button1"), Qt::LeftButton); });
    // The handler presses Button1, which is Cancel here, while Button2 accepted the dialog before.
    form->Addtextdata1Click();
    EXPECT_EQ(child->text(0), "Lunge");
    answerYes = true;
    form->close();
    ASSERT_TRUE(fs::exists(program + "ReportPresets.cfg"));
    // The next showing reads captions, hierarchy and texts back.
    form->Ttree->clear();
    // The tree was emptied by hand, so what it holds after this comes from the file and not from
    // the earlier showing.
    show();
    ASSERT_EQ(form->Ttree->topLevelItemCount(), 1);
    EXPECT_EQ(form->Ttree->topLevelItem(0)->text(0), "Thorax");
    ASSERT_EQ(form->Ttree->topLevelItem(0)->childCount(), 1);
    QString text;
    ASSERT_TRUE(TReportWriterForm::NodeText(form->Ttree->topLevelItem(0)->child(0), text));
    EXPECT_EQ(text, "Lunge frei.\nKein Erguss.");
    // Filling the tree from the file must not count as a change by the person.
    EXPECT_FALSE(form->PresetsChanged);
    form->close();

    // An unreadable file: an empty tree and a log line, and the file stays as it was.
    const std::string foreign = std::string("TPF0\x05Ttree\x00\x01garbage", 18);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the form reads it. The string was built with an explicit length because it contains a
    // zero byte, at which a plain C string would end.
    std::ofstream(program + "ReportPresets.cfg", std::ios::binary) << foreign;
    show();
    EXPECT_EQ(form->Ttree->topLevelItemCount(), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("could not be read"), std::string::npos);
    form->close();
    // Closing must not write the empty tree over a file that merely could not be read.
    EXPECT_EQ(zfix::readAll(program + "ReportPresets.cfg"), foreign);
}

// The text modules saved at closing, twice, the second time with the program folder's disc full:
// the modules of the first save stay whole, nothing is left beside them, and the person is told
// which file could not be written and why. With room again the next closing saves them.
TEST_F(ReportWriter, TextModulesOntoAFullDiscKeepTheEarlierOnes) {
    varkon::testing::FullDisc disc(fs::path(program), "size=256k");
    // Where the small disc cannot be set up, the test is skipped and does not count as failed.
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const std::string file = program + "ReportPresets.cfg";
    auto addRoot = [&](const char* caption) {
        form->edNewNode->setText(caption);
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    };
    // Lists what lies in the program folder apart from ".filler". The order of directory entries
    // is unspecified, which does no harm while a single name is expected.
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program))
            if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
        return names;
    };
    answerYes = true;
    show("");
    addRoot("Thorax");
    form->close();
    ASSERT_FALSE(form->isVisible());
    const std::string first = zfix::readAll(file);
    ASSERT_NE(first.find("Thorax"), std::string::npos);

    show("");
    addRoot("Abdomen");
    // Filled only after the form was shown and changed, so that the saving at closing is the step
    // that runs out of room.
    disc.Fill();
    QString told;
    // Set up before close, because the message box opens while the form is closing. told outlives
    // the handler and keeps the message for the check below.
    onNextDialog([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        told = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    form->close();
    EXPECT_EQ(told.toStdString(), "The text modules could not be saved in " + file + ": No space left on device");
    EXPECT_EQ(zfix::readAll(file), first);
    EXPECT_EQ(files(), std::vector<std::string>{"ReportPresets.cfg"});

    disc.Free();
    show("");
    // Only "Thorax" came back from the file. "Abdomen" went with the failed save and has to be
    // added again.
    ASSERT_EQ(form->Ttree->topLevelItemCount(), 1);
    addRoot("Abdomen");
    form->close();
    EXPECT_NE(zfix::readAll(file).find("Abdomen"), std::string::npos);
    EXPECT_NE(zfix::readAll(file).find("Thorax"), std::string::npos);
}

// The view's record shows a name's "^" as a blank and lacks letters; the attached report carries
// the study's texts (name, ID, description) as the study's objects hold them, and the observer as
// typed, in a set the new object declares: pydicom reads the same texts back, and dciodvfy finds
// nothing wrong with the object.
TEST_F(ReportWriter, AttachedReportCarriesTheNameAsTheStudysObjects) {
    struct Case {
        // An empty value means that the file declares no character set at all; the element is then
        // not inserted.
        const char* charset;
        std::string bytes;  // the name in the shown file
        std::string name;   // UTF-8
    } cases[] = {
        {"", "Test^ Pic", "Test^ Pic"},
        {"ISO_IR 100", "M\xFCller^J\xFCrgen", "M\xC3\xBCller^J\xC3\xBCrgen"},
        {"ISO_IR 100", "Andr\xE9^Zo\xEB", "Andr\xC3\xA9^Zo\xC3\xAB"},
        {"ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen", "M\xC3\xBCller^J\xC3\xBCrgen"},
        {"ISO_IR 192", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois"},
        {"ISO_IR 192", "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"},
        {"ISO_IR 192", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80"},
        {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B",
         "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E"},
        {"ISO_IR 6", "Smith^John", "Smith^John"},
        {"ISO_IR 126", "\xC4\xE7\xEC\xE7\xF4\xF1\xDF\xEF\xF5^\xC3\xE9\xFE\xF1\xE3\xEF\xF2",
         "\xCE\x94\xCE\xB7\xCE\xBC\xCE\xB7\xCF\x84\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85^"
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82"},
        {"ISO_IR 192", "\xC5\xA0imek^\xC5\x92" "dipe \xC5\xBD" "ofie", "\xC5\xA0imek^\xC5\x92" "dipe \xC5\xBD" "ofie"},
        {"\\ISO 2022 IR 149", "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
         varkon::testing::kKoreanNameUtf8},
    };
    // The observer as the person types it: the referring physician of the object.
    const std::string observer = "Dr. \xC3\x96zt\xC3\xBCrk \xCE\x91.";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zfix::ImageSpec spec;
        const std::string shown = (t / ("shown" + std::to_string(n++) + ".dcm")).string();
        // makeImage returns an empty string on success, so a failure shows its text in the
        // assertion.
        ASSERT_EQ(zfix::makeImage(shown, spec, zfix::makePixels(spec)), "");
        if (*c.charset)
            ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-i", std::string("(0008,0005)=") + c.charset, shown}).exitCode, 0);
        // Every text of the study in the set: the description is the name, "^" and all.
        ASSERT_EQ(zfix::run({"dcmodify", "-nb", "-i", "(0010,0010)=" + c.bytes, "-i", "(0008,1030)=" + c.bytes, "-i",
                             "(0010,0020)=" + c.bytes, shown})
                      .exitCode,
                  0);
        // Captures the path by value: the form keeps this callback beyond the current turn of the
        // loop, when the string shown no longer exists.
        form->Env.ActiveViewInfo = [shown] {
            varkon::imageio::DICOMdata d;
            varkon::imageio::InitDICOMdata(d);
            bool recognised = false, ok = false;
            // The captured path is const inside this lambda, so the header reader is given a copy
            // it may modify.
            std::string text, name = shown;
            varkon::imageio::ReaderTables tables;
            varkon::imageio::ReadDicomHeader(true, false, false, false, false, false, false, d, recognised, ok, text,
                                             name, tables);
            // The record names its file, where the study's texts stand in their original bytes and
            // with "^". The study UID is set to the one for which the fixture answers series 4.
            d.FileName = shown;
            d.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.42";
            return d;
        };
        // Emptied so that filed[0] is the object of this case.
        filed.clear();
        show();
        form->cbObserver->setEditText(QString::fromStdString(observer));
        form->TabControl1->setCurrentIndex(2);  // "An Studie anhängen"
        ASSERT_EQ(filed.size(), 1u) << ::testing::PrintToString(log);
        // Reads the object with a second, independent library. The result goes out as raw UTF-8
        // bytes through stdout.buffer, so the locale's encoding cannot alter it.
        const auto r = zfix::run({"/usr/bin/python3", "-c",
                                  "import sys, pydicom\n"
                                  "ds = pydicom.dcmread(sys.argv[1])\n"
                                  "out = '|'.join(str(v) for v in (ds.PatientName, ds.StudyDescription, ds.PatientID,\n"
                                  "                                 ds.ReferringPhysicianName))\n"
                                  "sys.stdout.buffer.write(out.encode('utf-8'))\n",
                                  filed[0]});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Four fields joined by "|", for instance "Smith^John|Smith^John|Smith^John|" followed by
        // the observer.
        EXPECT_EQ(r.out, c.name + "|" + c.name + "|" + c.name + "|" + observer);
        const auto errors = zfix::dciodvfyErrors(filed[0]);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        form->close();
    }
}

// With no image of a study shown (the viewer hands an empty record then) the report cannot be
// attached: the tab is off, a click on it files nothing and leaves the report as written; the
// next showing with a study shown turns it on again.
TEST_F(ReportWriter, NoStudyShownNothingIsAttached) {
    // Replaced before the showing, which is when the form decides whether the attach tab is
    // enabled.
    form->Env.ActiveViewInfo = [] { return varkon::imageio::DICOMdata{}; };
    show();
    const QString written = form->StructReport->toPlainText();
    EXPECT_FALSE(form->TabControl1->isTabEnabled(2));
    // The person sees the attach tab's caption greyed beside the dark captions of the others.
    const QImage bar = form->TabControl1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) bar.save(QString::fromLocal8Bit(dir) + "/report_tabs.png");
    // Returns the lowest grey value inside a tab, where 0 is black. The 4 pixels cut off on each
    // side keep the tab's border out of it.
    auto darkest = [&](int tab) {
        int d = 255;
        const QRect r = form->TabControl1->tabRect(tab).adjusted(4, 4, -4, -4);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) d = std::min(d, qGray(bar.pixel(x, y)));
        return d;
    };
    EXPECT_LT(darkest(1), 80);
    // The greyed caption has to be clearly lighter: if the print tab's darkest pixel is 20, this
    // one's must be above 60.
    EXPECT_GT(darkest(2), darkest(1) + 40);
    // A mouse click passes through the tab bar's own input handling, which is where a disabled tab
    // turns the person away.
    QTest::mouseClick(form->TabControl1, Qt::LeftButton, {}, form->TabControl1->tabRect(2).center());
    QApplication::processEvents();
    EXPECT_EQ(form->TabControl1->currentIndex(), 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->StructReport->toPlainText(), written);
    // The method itself must refuse as well, without relying on the disabled tab.
    EXPECT_FALSE(form->AttachToStudy());
    EXPECT_TRUE(filed.empty());
    EXPECT_FALSE(fs::exists(program + "Converter/Report.dcm"));
    EXPECT_FALSE(fs::exists(program + "Converter/Report.jpg"));
    answerYes = true;
    form->close();

    // Study UID and patient ID are enough for attaching; the other texts stay unset in this
    // record.
    form->Env.ActiveViewInfo = [] {
        varkon::imageio::DICOMdata d;
        d.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.42";
        d.PatientID = "PID-5";
        return d;
    };
    show();
    ASSERT_TRUE(form->TabControl1->isTabEnabled(2));
    QTest::mouseClick(form->TabControl1, Qt::LeftButton, {}, form->TabControl1->tabRect(2).center());
    QApplication::processEvents();
    ASSERT_EQ(filed.size(), 1u);
    zfix::DataSet ds(filed[0]);
    ASSERT_TRUE(ds.ok);
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0020), "PID-5");
    EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000d), "1.2.826.0.1.3680043.2.1143.42");
}
