// The windows the program makes only when a person first opens them, on the smallest screen its
// start accepts (1000 x 740), in English and German (the shipped language files as the installer
// lays them): each is opened as a person opens it (the main window's tag editor button on a local
// study, the import form's scanner and capture buttons, the viewer's menu entries and keys on an
// opened study) and measured whole while it shows, on every page of its tabs; the import's scanner
// and capture windows show the words of the installed language, also in the messages and the
// status they show as they work. The study list's caption rows are whole in either language.
#include "browser/tests/workstation_fixture.h"
#include "browser/tests/window_measure.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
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

// Each cell of the caption row below `parent` (columns 1..last) shows its text whole between the
// item delegate's margins; `first` is the caption the person reads in column 1.
void ExpectCaptionRowWhole(QTreeView* t, const QModelIndex& parent, int last, const QString& first) {
    const QModelIndex caption = t->model()->index(0, 1, parent);
    ASSERT_TRUE(caption.isValid());
    EXPECT_EQ(caption.data().toString(), first);
    const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
    for (int c = 1; c <= last; ++c) {
        const QModelIndex cell = caption.siblingAtColumn(c);
        const QString text = cell.data().toString();
        ASSERT_FALSE(text.isEmpty()) << "column " << c;
        const int width = t->visualRect(cell).width();
        EXPECT_EQ(t->fontMetrics().elidedText(text, Qt::ElideRight, width - 2 * margin), text)
            << text.toStdString() << " in a column of " << width << " pixels";
    }
}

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
        const bool german = language == std::string("DE");
        Workstation w({});
        QtDialogs dialogs;  // the program's message boxes, read and answered below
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

        // The study unfolded by the Right key, and its series: the caption rows above the series
        // and above the images show their titles whole.
        {
            QTreeView* t = f.StudyInfoTree;
            const QModelIndex study = w.C().Model->index(row, 0);
            t->setCurrentIndex(study);
            QTest::keyClick(t, Qt::Key_Right);
            ASSERT_TRUE(t->isExpanded(study));
            ExpectCaptionRowWhole(t, study, 8, german ? "Nummer der Serie" : "Series number");
            const QModelIndex series = w.C().Model->index(1, 0, study);
            t->setCurrentIndex(series);
            QTest::keyClick(t, Qt::Key_Right);
            ASSERT_TRUE(t->isExpanded(series));
            ExpectCaptionRowWhole(t, series, 4, german ? "Bildnummer" : "Image number");
            t->collapse(study);
        }

        // The Export button's menu names what opens the study's files on this desktop.
        {
            QTest::mouseClick(f.BitBtn3, Qt::LeftButton);
            auto* menu = f.findChild<QMenu*>("Exportpopup");
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 5s));
            QAction* files = menu->findChild<QAction*>("aufFestplatte1");
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->text(), german ? "Im Dateimanager \u00f6ffnen" : "Open in file manager");
            menu->hide();
        }

        // The import form's scanner set-up, scanner source and scanner, and capture windows.
        {
            ModalScript script;
            auto click = [](const char* button) {
                return [button](QWidget* form) {
                    QTest::mouseClick(form->findChild<QToolButton*>(button), Qt::LeftButton);
                };
            };
            // The set-up's Accept with paths that do not exist: each message in the language.
            const std::string nowhere = w.pf.Root().string() + "/R\u00f6ntgen/";
            std::vector<QString> status;  // the scanner's status line as painted
            script.Then("Import2DcmForm", click("OrexBtn"))
                .Then("OrexScannerSetup",
                      [&](QWidget* d) {
                          seen.Measure(d);
                          for (const auto& [edit, text] : {std::pair{"Edit1", nowhere}, std::pair{"Edit3", nowhere + "Bilder/"},
                                                           std::pair{"Edit2", nowhere + "Orex"}}) {
                              auto* e = d->findChild<QLineEdit*>(edit);
                              e->selectAll();
                              e->insert(QString::fromStdString(text));  // pasted: QTest types ASCII only
                          }
                          QTest::mouseClick(d->findChild<QPushButton*>("Button2"), Qt::LeftButton);
                      })
                .ThenInformation()
                .ThenInformation()
                .ThenInformation()
                .Then("OrexScannerSetup", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); })
                .Then("Import2DcmForm", click("TwainBtn"))
                .Then("SaneSourceDialog",
                      [&seen](QWidget* d) {
                          seen.Measure(d);
                          auto* list = d->findChild<QListWidget*>("SourceList");
                          ASSERT_GT(list->count(), 0);
                          list->setCurrentRow(0);
                          QTest::mouseClick(d->findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
                      })
                .Then("SaneDeviceDialog",
                      [&](QWidget* d) {
                          seen.Measure(d);
                          // A resolution the device cannot take: the scan starts, then stops with its
                          // reason, and the dialog stays.
                          auto* resolution = d->findChild<QComboBox*>("ResolutionBox");
                          resolution->lineEdit()->selectAll();
                          QTest::keyClicks(resolution->lineEdit(), "fein");
                          PaintedTexts painted(d->findChild<QLabel*>("StatusLabel"));
                          QTest::mouseClick(d->findChild<QPushButton*>("ScanBtn"), Qt::LeftButton);
                          WaitUntil([&] { return painted.shown.size() >= 2; }, 5s);  // the reason, painted
                          status = painted.shown;
                          QTest::keyClick(d, Qt::Key_Escape);
                      })
                .Then("Import2DcmForm", click("CaptureBtn"))
                .Then("CaptureForm",
                      [&seen](QWidget* d) {
                          seen.Measure(d);
                          QTest::mouseClick(d->findChild<QPushButton*>("CloseBtn"), Qt::LeftButton);
                      })
                .Then("Import2DcmForm", [](QWidget* form) { QTest::keyClick(form, Qt::Key_Escape); });
            QTest::mouseClick(f.BitBtn4, Qt::LeftButton);
            EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 30s)) << "the import form's windows did not all show";
            const std::vector<std::string> messages =
                german ? std::vector<std::string>{"Die Datei " + nowhere + "Digident.ini existiert nicht. Bitte geben Sie einen g\u00fcltigen Pfad und Dateinamen ein.",
                                                  "Das Verzeichnis " + nowhere + "Bilder/ existiert nicht. Bitte geben Sie einen g\u00fcltigen Verzeichnispfad ein.",
                                                  "Die Datei " + nowhere + "Orex existiert nicht. Bitte geben Sie einen g\u00fcltigen Pfad und Dateinamen ein."}
                       : std::vector<std::string>{"The file " + nowhere + "Digident.ini does not exist. Please enter a valid path and filename.",
                                                  "The directory " + nowhere + "Bilder/ does not exist. Please enter a valid directory path.",
                                                  "The file " + nowhere + "Orex does not exist. Please enter a valid path and filename."};
            EXPECT_EQ(script.Shown, messages);
            // What the status line showed while the page was being scanned, then why it was not.
            ASSERT_GE(status.size(), 2u);
            EXPECT_EQ(status[0], german ? "Wird gescannt..." : "Scanning...");
            EXPECT_EQ(status.back().toStdString(), german ? "Keine Zahl f\u00fcr die Aufl\u00f6sung: fein" : "Not a number for resolution: fein");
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

