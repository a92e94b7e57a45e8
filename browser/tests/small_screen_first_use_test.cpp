// The windows the program makes only when a person first opens them, on the smallest screen its
// start accepts (1000 x 740), in English and German (the shipped language files as the installer
// lays them): each is opened as a person opens it (the main window's tag editor button on a local
// study, the import form's scanner and capture buttons, the viewer's menu entries and keys on an
// opened study) and measured whole while it shows, on every page of its tabs; the import's scanner
// and capture windows show the words of the installed language.
#include "browser/tests/workstation_fixture.h"
#include "browser/tests/window_measure.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include <map>

namespace {

// SANE with its "test" backend only, so that the scanner button finds a device. The library
// reads its configuration folder once per process.
const std::unique_ptr<varkon::testing::TempDir> kSaneConfig = [] {
    auto d = std::make_unique<varkon::testing::TempDir>("smallsane");
    std::ofstream(d->path() / "dll.conf") << "test\n";
    ::setenv("SANE_CONFIG_DIR", d->str().c_str(), 1);
    // Kept loaded: the backend's own allocations outlive the library's exit.
    ::dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
    return d;
}();

// What the import's scanner and capture windows show in each language: the title ("") and the
// texts of their controls, as a person reads them.
struct ShownText {
    const char* control;
    const char* english;
    const char* german;
};
const std::map<std::string, std::vector<ShownText>> kShownTexts = {
    {"OrexScannerSetup",
     {{"", "OREX Scanner Setup", "OREX-Scanner einrichten"},
      {"Label1", "Orex Interface Application Executable", "Programm der OREX-Schnittstelle"},
      {"Label2", "Path of Orex  image folder", "Ordner der OREX-Bilder"},
      {"Button2", "Accept", "Annehmen"},
      {"Button1", "Cancel", "Abbrechen"}}},
    {"SaneSourceDialog",
     {{"", "Select Source", "Quelle ausw\u00e4hlen"}, {"OKBtn", "Select", "Ausw\u00e4hlen"}, {"CancelBtn", "Cancel", "Abbrechen"}}},
    {"SaneDeviceDialog",
     {{"Label1", "Mode", "Modus"},
      {"Label2", "Resolution (dpi)", "Aufl\u00f6sung (dpi)"},
      {"ScanBtn", "Scan", "Scannen"},
      {"CancelBtn", "Cancel", "Abbrechen"}}},
    {"CaptureForm",
     {{"", "Video Capture", "Videoaufnahme"},
      {"NoDeviceLabel", "No video capture device found.", "Kein Videoaufnahmeger\u00e4t gefunden."},
      {"CaptureBtn", "Capture", "Aufnahme"},
      {"CloseBtn", "Close", "Schlie\u00dfen"}}},
};

// Each row name of the tag editor lies whole in its row, however many lines it wraps onto.
void ExpectRowNamesWhole(QWidget* w) {
    auto* t = w->findChild<QTableWidget*>("ValueListEditor1");
    if (!t) return;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QTableWidgetItem* name = t->item(r, 0);
        if (!name) continue;
        const QRect cell = t->visualItemRect(name);
        // The text as it wraps between the cell's margins, and room above its lines for accents.
        const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
        const QRect text = t->fontMetrics().boundingRect(QRect(0, 0, cell.width() - 2 * margin, 1000),
                                                         Qt::TextWordWrap, name->text());
        EXPECT_GE(cell.height(), text.height() + 4) << name->text().toStdString();
    }
}

void ExpectShownTexts(QWidget* w, const std::string& language) {
    ExpectRowNamesWhole(w);
    const auto found = kShownTexts.find(w->objectName().toStdString());
    if (found == kShownTexts.end()) return;
    for (const ShownText& t : found->second) {
        const QString want = QString::fromUtf8(language == "DE" ? t.german : t.english);
        if (!*t.control) {
            EXPECT_EQ(w->windowTitle(), want) << found->first;
            continue;
        }
        QWidget* c = w->findChild<QWidget*>(t.control);
        ASSERT_NE(c, nullptr) << found->first << "." << t.control;
        const QVariant shown = c->property("text");
        EXPECT_EQ(shown.toString(), want) << found->first << "." << t.control;
    }
}

// The windows measured, by name, as each first showed.
struct Seen {
    std::string language;
    std::map<std::string, int> measured;
    // Measured once it is on the screen and laid out at its size.
    void Measure(QWidget* w) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
        (void)QTest::qWaitFor([w] { return w->size().expandedTo(w->minimumSizeHint()) == w->size(); }, 2000);
        QApplication::processEvents();
        window_measure::MeasureWhole(*w, w->objectName().toStdString(), language);
        // The scanner's window is titled with the device's own name, as long as its backend makes it.
        if (w->objectName() != "SaneDeviceDialog")
            if (const std::string cut = window_measure::TitleCut(*w); !cut.empty())
                ADD_FAILURE() << w->objectName().toStdString() << ": " << cut;
        ExpectShownTexts(w, language);
        ++measured[w->objectName().toStdString()];
    }
    // Measured, then closed as a person closes it (Escape).
    ModalScript::Act MeasureAndClose() {
        return [this](QWidget* w) {
            Measure(w);
            QTest::keyClick(w, Qt::Key_Escape);
        };
    }
};

// A click on the viewer's menu entry of that name, in the menu that holds it.
void ClickViewerEntry(viewer::TViewerForm& v, const char* name) {
    QAction* action = v.findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name;
    QMenu* menu = nullptr;
    for (QObject* o : action->associatedObjects())
        if (auto* m = qobject_cast<QMenu*>(o)) menu = m;
    ASSERT_NE(menu, nullptr) << name;
    menu->popup(v.mapToGlobal(v.rect().center()));
    ASSERT_TRUE(ClickMenuEntry(menu, name)) << name;
}

}  // namespace

TEST(SmallScreen, WindowsMadeAtFirstUseFitInEnglishAndGerman) {
    for (const char* language : {"EN", "DE"}) {
        SCOPED_TRACE(language);
        Workstation w({});
        const std::string uid = "1.2.826.0.1.3680043.2.1143.74.9.1";
        w.pf.Register(w.pf.MakeStudy(uid, "SMALL1", {{uid + ".1", "1", "small", "1", 3}}, "Šimek^Œdipe Žofie",
                                     {{"(0008,0005)", "ISO_IR 192"}}));
        Spit(w.pf.Root() / "custom.ini", Slurp(std::string(VARKON_SOURCE_DIR "/Lang/") + language + ".ini"));
        // The capture library as the program folder holds it.
        fs::copy_file(VARKON_CAPTURE_LIBRARY, w.pf.Root() / "libcapture.so");
        ASSERT_TRUE(w.Start());
        TStudyBrowserForm& f = *w.form;
        // The program's keys pass the main window first, as the program's start sets it up.
        qApp->installEventFilter(&f);
        struct KeysOff {
            QObject* form;
            ~KeysOff() { qApp->removeEventFilter(form); }
        } keysOff{&f};
        ASSERT_EQ(f.screen()->availableGeometry().size(), QSize(1000, 740));
        Seen seen{language, {}};

        // The tag editor: the local study chosen, its button.
        w.SearchLocal();
        const int row = w.Row(uid);
        ASSERT_GE(row, 0);
        {
            QTreeView* t = f.StudyInfoTree;
            QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(w.C().Model->index(row, 2)).center());
            ModalScript script;
            script.Then("ModifyDcmForm", seen.MeasureAndClose());
            QTest::mouseClick(f.BitBtn10, Qt::LeftButton);
            EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 20s)) << "the tag editor did not show";
        }

        // The import form's scanner set-up, scanner source and scanner, and capture windows.
        {
            ModalScript script;
            auto click = [](const char* button) {
                return [button](QWidget* form) {
                    QTest::mouseClick(form->findChild<QToolButton*>(button), Qt::LeftButton);
                };
            };
            script.Then("Import2DcmForm", click("OrexBtn"))
                .Then("OrexScannerSetup", seen.MeasureAndClose())
                .Then("Import2DcmForm", click("TwainBtn"))
                .Then("SaneSourceDialog",
                      [&seen](QWidget* d) {
                          seen.Measure(d);
                          auto* list = d->findChild<QListWidget*>("SourceList");
                          ASSERT_GT(list->count(), 0);
                          list->setCurrentRow(0);
                          QTest::mouseClick(d->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
                      })
                .Then("SaneDeviceDialog", seen.MeasureAndClose())
                .Then("Import2DcmForm", click("CaptureBtn"))
                .Then("CaptureForm",
                      [&seen](QWidget* d) {
                          seen.Measure(d);
                          QTest::mouseClick(d->findChild<QPushButton*>("CloseBtn"), Qt::LeftButton);
                      })
                .Then("Import2DcmForm", [](QWidget* form) { QTest::keyClick(form, Qt::Key_Escape); });
            QTest::mouseClick(f.BitBtn4, Qt::LeftButton);
            EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 30s)) << "the import form's windows did not all show";
        }

        // The viewer's windows, on the study opened by a double click.
        w.DoubleClick(row);
        viewer::TViewerForm& v = *f.ViewerForm;
        ASSERT_TRUE(WaitUntil([&] { return v.isVisible() && v.getActViewer() && v.getActViewer()->ImageLoaded(); }, 60s));
        for (const char* entry : {"Druckvorschau1", "DICOMHeaderDump1", "ExportasAVI1"}) {
            ModalScript script;
            const QString window = entry == std::string("Druckvorschau1")     ? "PrintPreviewForm"
                                   : entry == std::string("DICOMHeaderDump1") ? "DcmHeaderDumpForm"
                                                                              : "AviWriterForm";
            script.Then(window, seen.MeasureAndClose());
            ClickViewerEntry(v, entry);
            EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 20s)) << entry << " did not open " << window.toStdString();
        }
        // The histogram of the 16-bit image: Ctrl+H on the view, a window beside the viewer.
        QTest::keyClick(v.getActViewer(), Qt::Key_H, Qt::ControlModifier);
        QWidget* histogram = nullptr;
        WaitUntil([&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == "HistoDialog" && t->isVisible()) histogram = t;
            return histogram != nullptr;
        }, 10s);
        if (histogram) {
            seen.Measure(histogram);
            // It belongs to the image it was drawn for: the next image closes it, and so does the
            // viewer's close.
            view::TdView* act = v.getActViewer();
            const QString shown = act->DCMfilename();
            act->ScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            EXPECT_TRUE(WaitUntil([&] { return act->DCMfilename() != shown; }, 10s)) << "no next image";
            EXPECT_TRUE(WaitUntil([&] { return !histogram->isVisible(); }, 5s)) << "the next image kept the histogram";
            QTest::keyClick(act, Qt::Key_H, Qt::ControlModifier);
            EXPECT_TRUE(WaitUntil([&] { return histogram->isVisible(); }, 5s)) << "Ctrl+H on the next image";
            ClickViewerEntry(v, "CloseViewer1");
            EXPECT_TRUE(WaitUntil([&] { return !v.isVisible() && !histogram->isVisible(); }, 10s))
                << "the viewer's close kept the histogram";
        } else {
            ADD_FAILURE() << "Ctrl+H showed no histogram";
        }

        for (const char* name : {"ModifyDcmForm", "OrexScannerSetup", "SaneSourceDialog", "SaneDeviceDialog",
                                 "CaptureForm", "PrintPreviewForm", "DcmHeaderDumpForm", "AviWriterForm", "HistoDialog"})
            EXPECT_EQ(seen.measured[name], 1) << name << " was not measured";
    }
}

