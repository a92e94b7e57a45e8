// The main window on the smallest screen it meets (1280 x 1024, offscreen): the whole window and
// every caption of its controls fit, with the English and the German texts; the stored placement
// is brought back onto the screen; the disc viewer turns the viewer's hanging-protocol item
// off; and the shortcut table the viewer edits is written by the browser at shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "browser/forms/viewer_host.h"
#include "controls/widgets/window_fit.h"
#include "controls/widgets/toolbutton.h"
#include "browser_session.h"
#include "core/shortcuts/shortcuts.h"
#include "viewer/radio_group.h"
// The viewer window's header needs the view control declared first.
#include "view/control/tdview.h"
#include "viewer/keyboard_form.h"
#include "viewer/viewer_form.h"

using namespace varkon;
using namespace varkon::browser;
using varkon::controls::FitOnScreen;
using namespace browser_session;

namespace {

// Every control of the main window that shows a caption and is not where its caption fits:
// "name: wanted > got" lines. The window itself must lie inside the screen.
std::vector<std::string> CutCaptions(const QWidget& window) {
    std::vector<std::string> cut;
    const QRect inside(QPoint(0, 0), window.size());
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != &window) continue;
        const bool captioned = (qobject_cast<QAbstractButton*>(w) && !qobject_cast<QAbstractButton*>(w)->text().isEmpty()) ||
                               (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty());
        if (!captioned) continue;
        const std::string name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
        const QString text = qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                                                               : qobject_cast<QLabel*>(w)->text();
        const int wanted = w->sizeHint().width();
        if (wanted > w->width())
            cut.push_back(name + " \"" + text.toStdString() + "\": wants " + std::to_string(wanted) + " > " +
                          std::to_string(w->width()));
        const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (!inside.contains(r)) cut.push_back(name + " \"" + text.toStdString() + "\": outside the window");
    }
    return cut;
}

}  // namespace

// The search fields' labels in German show their letters whole: the dots of the "Ü" of
// "Überweiser" stand inside the label, as the font places them above the letter's body, and in the
// label's picture they are ink of their own above the body with blank rows between, none cut off
// at the label's top edge.
TEST(MainWindowLayout, SearchLabelsShowTheDotsOfTheirUmlauts) {
    ProgramFolder pf;
    LayLanguageAndFullToolRow(pf, VARKON_SOURCE_DIR "/Lang/DE.ini");
    Session run(pf.path());
    ASSERT_TRUE(run.StartShown());
    TStudyBrowserForm& f = *run.form;
    QApplication::processEvents();
    auto* label = f.findChild<QLabel*>("lbEdit3");
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    const QString text = label->text();
    ASSERT_TRUE(text.startsWith(QChar(0xDC))) << text.toStdString();
    const QFontMetrics fm(label->font());
    const QRect inside = label->contentsRect();
    // Where the label sets its line: centred upright in its contents, the baseline an ascent
    // below the line's top.
    const int lineTop = inside.top() + (inside.height() - fm.height()) / 2;
    const int baseline = lineTop + fm.ascent();
    const QRect glyph = fm.boundingRect(QChar(0xDC)).translated(inside.left(), baseline);
    EXPECT_GE(glyph.top(), 0) << "the label of " << label->height() << " px cuts the dots, which reach "
                              << -fm.boundingRect(QChar(0xDC)).top() << " px above the baseline at " << baseline;
    // The picture: the rows with ink in the letter's columns.
    const QImage picture = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = picture.devicePixelRatio();
    const int left = int(inside.left() * ratio), right = int((inside.left() + fm.horizontalAdvance(QChar(0xDC))) * ratio);
    const int paper = qGray(picture.pixel(picture.width() - 1, 0));
    std::vector<bool> ink(size_t(picture.height()), false);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = left; x < right && x < picture.width(); ++x)
            if (std::abs(qGray(picture.pixel(x, y)) - paper) > 96) ink[size_t(y)] = true;
    int groups = 0, first = -1;
    for (int y = 0; y < picture.height(); ++y)
        if (ink[size_t(y)] && (y == 0 || !ink[size_t(y - 1)])) {
            ++groups;
            if (first < 0) first = y;
        }
    EXPECT_GE(groups, 2) << "no dots above the U";
    EXPECT_GT(first, 0) << "the dots touch the label's top edge";
}

// The first start's placement is the whole screen; the window and each caption must fit it, in
// English (the installed texts) and in German (the longest captions).
TEST(MainWindowLayout, FitsTheScreenWithEveryCaptionWhole) {
    for (const char* language : {"", VARKON_SOURCE_DIR "/Lang/DE.ini", VARKON_SOURCE_DIR "/Lang/EN.ini"}) {
        SCOPED_TRACE(*language ? language : "built-in texts");
        ProgramFolder pf;
        LayLanguageAndFullToolRow(pf, language);
        Session run(pf.path());
        ASSERT_TRUE(run.StartShown());
        TStudyBrowserForm& f = *run.form;
        QApplication::processEvents();
        const QRect screen = f.screen()->availableGeometry();
        ASSERT_EQ(screen.size(), QSize(1280, 1024));
        EXPECT_TRUE(f.PostProcBtn->isVisible());
        EXPECT_TRUE(screen.contains(f.frameGeometry())) << f.frameGeometry().width() << "x" << f.frameGeometry().height();
        EXPECT_LE(f.minimumSizeHint().width(), 1000) << "no room on the narrowest screen accepted";
        // The modality filter's boxes, one by one, then every caption of the window.
        int boxes = 0;
        for (QCheckBox* b : f.findChildren<QCheckBox*>()) {
            if (!b->isVisible()) continue;
            ++boxes;
            EXPECT_LE(b->sizeHint().width(), b->geometry().width()) << b->objectName().toStdString() << " \""
                                                                     << b->text().toStdString() << "\"";
        }
        EXPECT_GE(boxes, 17);  // the dates, the birth date, the modality filter and its 13 boxes
        // The English file covers the filter panel's boxes too: no German caption is left there.
        if (std::string(language).ends_with("EN.ini")) {
            const std::vector<std::pair<const char*, const char*>> english = {
                {"CheckBox1", "From:"}, {"CheckBox2", "To:"}, {"CheckBox3", "Birth date"},
                {"CheckBox16", "Filter modalities"}, {"CheckBox17", "All"}};
            for (const auto& [name, caption] : english) {
                auto* b = f.findChild<QCheckBox*>(name);
                ASSERT_NE(b, nullptr) << name;
                EXPECT_EQ(b->text().toStdString(), caption) << name;
            }
        }
        for (const auto& c : CutCaptions(f)) ADD_FAILURE() << c;
        // The source tabs side by side, none behind the tab bar's scroll arrows.
        QTabBar* tabs = f.PControl->tabBar();
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_LE(tabs->tabRect(i).right(), tabs->width() - 1) << tabs->tabText(i).toStdString();
        // The search panel keeps its fields usable: the patient field is wider than its label.
        EXPECT_GE(f.Edit1->width(), 200);
        // A long job text in the status row is cut, it does not widen the window.
        f.StatusText->setText("Move Images from " + QString(200, 'N') + " to NODEA in progress");
        QApplication::processEvents();
        EXPECT_TRUE(screen.contains(f.frameGeometry())) << f.frameGeometry().width();
        run.Close();
    }
}

// A placement stored on a larger screen (or a window manager's frame) must not push the window
// beyond this one: moved back, then cut to the screen, never below the window's minimum.
TEST(MainWindowLayout, StoredPlacementIsBroughtOntoTheScreen) {
    const QRect hd(0, 0, 1920, 1080), sxga(0, 0, 1280, 1024), right(1920, 0, 1280, 1024);
    const QMargins none, frame(4, 28, 4, 4);
    const QSize minimum(1000, 700);
    struct Case {
        QRect wanted, available;
        QMargins frame;
        QRect got;
    } cases[] = {
        {{0, 0, 1280, 1024}, sxga, none, {0, 0, 1280, 1024}},          // the default: the screen
        {{0, 0, 1280, 1024}, sxga, frame, {0, 0, 1272, 992}},          // the frame comes off
        {{0, 0, 1920, 1080}, sxga, none, {0, 0, 1280, 1024}},          // stored on a larger screen
        {{700, 500, 1100, 800}, sxga, frame, {172, 192, 1100, 800}},   // beyond the far edges
        {{-50, -20, 1100, 800}, sxga, none, {0, 0, 1100, 800}},        // beyond the near edges
        {{100, 50, 1400, 900}, hd, frame, {100, 50, 1400, 900}},       // fits: left as it is
        {{0, 0, 1280, 1024}, right, none, {1920, 0, 1280, 1024}},      // the second screen's area
        {{0, 0, 800, 600}, QRect(0, 0, 900, 650), none, {0, 0, 1000, 700}},  // never below the minimum
    };
    for (const auto& c : cases) {
        const QRect got = FitOnScreen(c.wanted, c.available, c.frame, minimum);
        EXPECT_EQ(got, c.got) << c.wanted.x() << "," << c.wanted.y() << " " << c.wanted.width() << "x"
                              << c.wanted.height() << " -> " << got.x() << "," << got.y() << " " << got.width()
                              << "x" << got.height();
    }
    // And on the real window: a placement from a 1920 x 1080 screen comes back inside.
    ProgramFolder pf;
    Spit(pf.dir / "Varkon.INI", "[LocalVariables]\r\nBrowserFormLeft=600\r\nBrowserFormTop=100\r\n"
                                "BrowserFormWidth=1900\r\nBrowserFormHeight=1050\r\n");
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    ASSERT_TRUE(WaitUntil([&] { return f.isVisible() && !f.VarkonLogoForm; }));
    QApplication::processEvents();
    EXPECT_TRUE(f.screen()->availableGeometry().contains(f.frameGeometry()))
        << f.frameGeometry().x() << "," << f.frameGeometry().y() << " " << f.frameGeometry().width() << "x"
        << f.frameGeometry().height();
    run.Close();
}

// The disc viewer offers no hanging protocols (nothing could be saved on the medium); the
// workstation does.
TEST(MainWindowLayout, HangingProtocolItemIsOffInTheDiscViewerOnly) {
    for (const bool lite : {false, true}) {
        ProgramFolder pf;
        Session run(pf.path(), lite ? "varkon-lite" : "varkon");
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(WaitUntil([&] { return !run.form->VarkonLogoForm; }));
        QApplication::processEvents();
        ASSERT_NE(run.form->ViewerForm, nullptr);
        ASSERT_NE(run.form->ViewerForm->HangingProtocolls1, nullptr);
        EXPECT_EQ(run.form->LiteMode, lite);
        EXPECT_EQ(run.form->ViewerForm->HangingProtocolls1->isEnabled(), !lite) << (lite ? "lite" : "full");
        run.Close();
    }
}

// The shortcut editor of the browser's viewer binds Ctrl+A to the magnifier; the browser writes
// the table at shutdown, and the next run's viewer answers Ctrl+A with it.
TEST(BrowserShortcuts, WrittenAtShutdownAndUsedByTheNextRun) {
    ProgramFolder pf;
    {
        Session run(pf.path());
        ASSERT_TRUE(run.Start());
        viewer::TViewerForm& v = *run.form->ViewerForm;
        ASSERT_EQ(run.form->ViewerHost()->ShortCuts(), run.form->ShortCuts());
        // The editor is modal; here it stays open for the test's clicks.
        v.ShowModal = [](QDialog& d) { d.show(); };
        v.Action("ShortCuts1")->trigger();
        viewer::TKeyboardForm& k = *v.KeyboardForm();
        ASSERT_TRUE(k.isVisible());
        int lupe = -1;
        for (int i = 0; i < k.lbFunctions->count(); ++i)
            if (k.lbFunctions->item(i)->text() == "Werkzeuge: Lupe") lupe = i;
        ASSERT_GE(lupe, 0);
        k.lbFunctions->setCurrentRow(lupe);
        k.lbShortCuts->setCurrentItem(k.lbShortCuts->findItems("A", Qt::MatchExactly).value(0));
        k.rgAddKeys->Item(1)->click();
        QTest::mouseClick(k.btnAdd, Qt::LeftButton);
        ASSERT_EQ(k.sgShortCuts->rowCount(), 1);
        k.close();
        // Nothing reaches the file before the program ends.
        EXPECT_FALSE(fs::exists(pf.dir / "ShortCuts.ini"));
        run.Close();
    }
    EXPECT_EQ(Slurp(pf.dir / "ShortCuts.ini"), "[SHORTCUTS]\r\n65:1=ViewerForm.Lupe1\r\n");
    Session next(pf.path());
    ASSERT_TRUE(next.Start());
    viewer::TViewerForm& v = *next.form->ViewerForm;
    QAction* lupe = v.Action("Lupe1");
    ASSERT_NE(lupe, nullptr);
    EXPECT_EQ(next.form->ShortCuts()->FindShortCut(65, 1), lupe);
    lupe->setChecked(false);
    EXPECT_TRUE(v.FormKeyDown(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(lupe->isChecked());
    next.Close();
}
