// The workstation on the smallest screen its start accepts (1000 x 740), in English and in
// German (the shipped language files as the installer lays them, custom.ini): the main window,
// the import form (opened by the Import button) and the worklist window (opened by the import
// form's worklist button) each lie whole on the screen, and every push button, tool button,
// check box, field and light in them is inside its window, not covered by the window's edge or
// by a panel it sits in, and wide enough for its text by the font's metrics. A picture of each
// window is kept (VARKON_SCREENSHOT_DIR, else the build folder) and checked for the painted
// Import button (under xvfb-run, taken from the X server's screen).
#include "browser_session.h"
#include "window_measure.h"
#include "viewer/viewer_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QCheckBox>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>

#include <set>

#include <string>
#include <vector>

using namespace varkon;
using namespace varkon::browser;
using namespace browser_session;
using namespace window_measure;

TEST(SmallScreen, EveryWindowFitsWholeInEnglishAndGerman) {
    for (const char* language : {"EN", "DE"}) {
        SCOPED_TRACE(language);
        ProgramFolder pf;
        LayLanguageAndFullToolRow(pf, std::string(VARKON_SOURCE_DIR "/Lang/") + language + ".ini");
        Session run(pf.path());
        ASSERT_TRUE(run.StartShown());
        TStudyBrowserForm& f = *run.form;
        QApplication::processEvents();
        ASSERT_EQ(f.screen()->availableGeometry().size(), QSize(1000, 740));
        for (const auto& fault : Faults(f)) ADD_FAILURE() << "main window: " << fault;
        // The lights and the job line a person reads at the bottom are there.
        for (const char* name : {"LedImage", "lbServer", "lbDiscStatus", "StatusText", "CheckBox17"}) {
            auto* w = f.findChild<QWidget*>(name);
            ASSERT_NE(w, nullptr) << name;
            EXPECT_TRUE(w->isVisible()) << name;
        }
        KeepPicture(f, std::string("small_screen_main_") + language + ".png", f.BitBtn4);

        // The Import button opens the import form; its worklist button the worklist window.
        bool importSeen = false, worklistSeen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m || !m->isVisible()) return;
            if (m->objectName() == "Import2DcmForm" && !importSeen) {
                importSeen = true;
                QApplication::processEvents();
                for (const auto& fault : Faults(*m)) ADD_FAILURE() << "import form: " << fault;
                KeepPicture(*m, std::string("small_screen_import_") + language + ".png",
                            m->findChild<QWidget*>("WlBtn"));
                auto* wl = m->findChild<QAbstractButton*>("WlBtn");
                ASSERT_NE(wl, nullptr);
                QTimer::singleShot(0, m, [wl] { QTest::mouseClick(wl, Qt::LeftButton); });
            } else if (m->objectName() == "WorklistBrowserForm" && !worklistSeen) {
                worklistSeen = true;
                QApplication::processEvents();
                for (const auto& fault : Faults(*m)) ADD_FAILURE() << "worklist: " << fault;
                QWidget* cancel = nullptr;
                for (auto* b : m->findChildren<QPushButton*>())
                    if (b->isVisible() && !cancel) cancel = b;
                KeepPicture(*m, std::string("small_screen_worklist_") + language + ".png", cancel);
                QTest::keyClick(m, Qt::Key_Escape);
            } else if (m->objectName() == "Import2DcmForm" && worklistSeen) {
                QTest::keyClick(m, Qt::Key_Escape);
            }
        });
        poll.start(50);
        QTest::mouseClick(f.BitBtn4, Qt::LeftButton);  // returns once the import form has closed
        poll.stop();
        EXPECT_TRUE(importSeen);
        EXPECT_TRUE(worklistSeen);
        run.Close();
    }
}

// Every other window and dialog the main window and the viewer hold (settings, job monitor,
// e-mail and mail server, disc, print, reports, tag editor, the viewer itself and its dialogs),
// each as it shows: whole on the screen, every control whole, no action behind an overflow button
// and no tab title cut.
TEST(SmallScreen, EveryOtherWindowAndDialogFitsInEnglishAndGerman) {
    for (const char* language : {"EN", "DE"}) {
        SCOPED_TRACE(language);
        ProgramFolder pf;
        LayLanguageAndFullToolRow(pf, std::string(VARKON_SOURCE_DIR "/Lang/") + language + ".ini");
        Session run(pf.path());
        ASSERT_TRUE(run.StartShown());
        TStudyBrowserForm& f = *run.form;
        QApplication::processEvents();
        std::set<QWidget*> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.insert(w);
        for (QWidget* w : f.findChildren<QWidget*>())
            if (w->isWindow()) windows.insert(w);
        if (f.ViewerForm)
            for (QWidget* w : f.ViewerForm->findChildren<QWidget*>())
                if (w->isWindow()) windows.insert(w);
        int seen = 0;
        for (QWidget* w : windows) {
            const Qt::WindowType type = w->windowType();
            if (w == &f || (type != Qt::Window && type != Qt::Dialog) || w->objectName().isEmpty()) continue;
            if (w->objectName().startsWith("qt_") || qobject_cast<QMenu*>(w)) continue;
            const bool wasShown = w->isVisible();
            if (!wasShown) w->show();
            // Measured as a person sees it: once it is on the screen and laid out at its size (on a
            // real display the size a window is given arrives after the show).
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
            (void)QTest::qWaitFor([w] { return w->size().expandedTo(w->minimumSizeHint()) == w->size(); }, 2000);
            QApplication::processEvents();
            ++seen;
            MeasureWhole(*w, w->objectName().toStdString(), language);
            if (!wasShown) w->hide();
            QApplication::processEvents();
        }
        std::printf("%s: %d windows measured\n", language, seen);
        EXPECT_GT(seen, 10);
        run.Close();
    }
}
