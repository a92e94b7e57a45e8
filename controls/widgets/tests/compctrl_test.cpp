// The control watcher: the control under the pointer, nested controls, and moving, sizing and
// bringing to front by Shift, Ctrl and F12.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "controls/widgets/compctrl.h"

namespace varkon::controls {
namespace {

struct Form {
    QWidget form;
    QLabel* a;
    QLabel* b;
    QWidget* panel;
    QLabel* inner;
    Form() {
        form.setObjectName("ViewerForm");
        form.resize(400, 300);
        a = new QLabel("first", &form);
        a->setGeometry(10, 10, 80, 20);
        b = new QLabel("second", &form);
        b->setGeometry(10, 50, 80, 20);
        panel = new QWidget(&form);
        panel->setGeometry(150, 10, 200, 200);
        inner = new QLabel("inner", panel);
        inner->setGeometry(20, 20, 60, 20);
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    void moveTo(QWidget* w, QPoint p) { QTest::mouseMove(w, p); }
};

TEST(CompCtrl, ReportsTheControlUnderThePointer) {
    Form f;
    TCompCtrl watch;
    watch.setObjectName("ControlWatch");
    std::vector<QWidget*> changes;
    watch.OnChange = [&](QObject* sender, QWidget* c) {
        EXPECT_EQ(sender, nullptr);
        changes.push_back(c);
    };
    f.moveTo(f.a, {5, 5});
    EXPECT_EQ(watch.CurrentControl(), f.a);
    changes.clear();
    f.moveTo(f.a, {20, 8});
    f.moveTo(f.b, {5, 5});
    f.moveTo(f.b, {7, 6});
    EXPECT_EQ(changes, (std::vector<QWidget*>{f.b}));

    // A label on a panel: the label over it, the panel beside it, nothing over the bare form.
    f.moveTo(f.inner, {5, 5});
    EXPECT_EQ(watch.CurrentControl(), f.inner);
    f.moveTo(f.panel, {150, 150});
    EXPECT_EQ(watch.CurrentControl(), f.panel);
    f.moveTo(&f.form, {120, 250});
    EXPECT_EQ(watch.CurrentControl(), nullptr);
    // A disabled label is passed over for its enabled parent.
    f.inner->setEnabled(false);
    f.moveTo(f.inner, {6, 6});
    EXPECT_EQ(watch.CurrentControl(), f.panel);
}

TEST(CompCtrl, ShiftMovesCtrlSizesF12BringsToFront) {
    Form f;
    TCompCtrl watch;
    f.moveTo(f.a, {5, 5});
    ASSERT_EQ(watch.CurrentControl(), f.a);
    QTest::keyPress(&f.form, Qt::Key_Shift);
    EXPECT_TRUE(watch.MoveMode());
    f.moveTo(&f.form, {35, 25});  // +20, +10, off the label and onto the bare form
    EXPECT_EQ(f.a->pos(), QPoint(30, 20));
    EXPECT_EQ(watch.CurrentControl(), f.a);  // held while Shift is down
    QTest::keyRelease(&f.form, Qt::Key_Shift);
    EXPECT_FALSE(watch.MoveMode());

    f.moveTo(f.b, {5, 5});
    QTest::keyPress(&f.form, Qt::Key_Control);
    f.moveTo(f.b, {15, 8});
    QTest::keyRelease(&f.form, Qt::Key_Control);
    EXPECT_EQ(f.b->size(), QSize(90, 23));

    // A control with a Tag is never moved.
    f.b->setProperty("Tag", 1);
    f.moveTo(f.b, {5, 5});
    QTest::keyPress(&f.form, Qt::Key_Shift);
    f.moveTo(f.b, {25, 9});
    QTest::keyRelease(&f.form, Qt::Key_Shift);
    EXPECT_EQ(f.b->pos(), QPoint(10, 50));

    // F12: the panel goes in front of the label it overlaps.
    f.a->setGeometry(140, 5, 80, 20);
    f.a->raise();
    f.moveTo(f.panel, {100, 100});
    QTest::keyClick(&f.form, Qt::Key_F12);
    EXPECT_EQ(f.form.children().last(), f.panel);
}

TEST(CompCtrl, WithTheModesOffKeysChangeNothing) {
    Form f;
    TCompCtrl watch;
    watch.setEnableMove(false);
    watch.setEnableSize(false);
    watch.setEnableFront(false);
    f.moveTo(f.a, {5, 5});
    f.b->raise();
    QTest::keyPress(&f.form, Qt::Key_Shift);
    f.moveTo(f.b, {5, 5});
    EXPECT_EQ(watch.CurrentControl(), f.b);  // still follows the pointer
    QTest::keyRelease(&f.form, Qt::Key_Shift);
    QTest::keyPress(&f.form, Qt::Key_Control);
    f.moveTo(f.b, {25, 9});
    QTest::keyRelease(&f.form, Qt::Key_Control);
    f.moveTo(f.a, {5, 5});
    QTest::keyClick(&f.form, Qt::Key_F12);
    EXPECT_EQ(f.a->geometry(), QRect(10, 10, 80, 20));
    EXPECT_EQ(f.b->geometry(), QRect(10, 50, 80, 20));
    EXPECT_NE(f.form.children().last(), f.a);
}

}  // namespace
}  // namespace varkon::controls
