// Dragging one image view onto another, driven by QTest as a person would: press on the source
// (whose owner arms the drag in onMouseDown), move past the start distance, release over the
// target. The target answers OnDragOver and gets OnDragDrop; the source gets OnEndDrag.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "view/control/tdview.h"

using namespace varkon::view;

namespace {

struct Over {
    QObject* sender;
    QObject* source;
    QPoint at;
    TDragState state;
};

struct Rig {
    QWidget form;
    TdView* a = new TdView(&form);
    TdView* b = new TdView(&form);
    QWidget* free = new QWidget(&form);  // a place that is no view
    std::vector<Over> overs;
    std::vector<std::pair<QObject*, QPoint>> drops, ends;
    bool accept = true;
    int mouseUps = 0;
    Rig() {
        form.resize(700, 300);
        a->setGeometry(0, 0, 200, 200);
        b->setGeometry(300, 0, 200, 200);
        free->setGeometry(550, 0, 100, 100);
        a->setObjectName("dViewA");
        b->setObjectName("dViewB");
        for (TdView* v : {a, b}) {
            // The owner's mouse-down starts a drag of the view, as the print and viewer forms do.
            v->onMouseDown = [v](QObject*, Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
                if (button == Qt::LeftButton) v->BeginDrag(false);
            };
            v->onMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++mouseUps; };
            v->OnEndDrag = [this](QObject*, QObject* target, int x, int y) { ends.push_back({target, {x, y}}); };
        }
        b->OnDragOver = [this](QObject* sender, QObject* source, int x, int y, TDragState state, bool& acc) {
            overs.push_back({sender, source, {x, y}, state});
            acc = accept;
        };
        b->OnDragDrop = [this](QObject* sender, QObject*, int x, int y) {
            EXPECT_EQ(sender, b);
            drops.push_back({sender, {x, y}});
        };
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // Press at `from` (form coordinates) on the child there, move through the path and release
    // at its end. The pressed child keeps the pointer until the release, as the window system's
    // grab gives it, so every event goes to it with its own position.
    void drag(QPoint from, const std::vector<QPoint>& path) {
        QWidget* w = form.childAt(from);
        ASSERT_NE(w, nullptr);
        auto local = [&](QPoint p) { return w->mapFrom(&form, p); };
        QTest::mousePress(w, Qt::LeftButton, {}, local(from));
        for (const QPoint& p : path) QTest::mouseMove(w, local(p));
        QTest::mouseRelease(w, Qt::LeftButton, {}, local(path.empty() ? from : path.back()));
    }
};

}  // namespace

TEST(TdViewDrag, ADragFromOneViewDropsOnTheOtherAndTellsTheSource) {
    Rig r;
    const int d = QApplication::startDragDistance();
    r.drag({50, 50}, {{50 + d + 2, 50}, {320, 60}, {340, 70}});
    ASSERT_GE(r.overs.size(), 2u);
    EXPECT_EQ(r.overs.front().state, TDragState::dsDragEnter);
    EXPECT_EQ(r.overs.front().source, r.a);
    EXPECT_EQ(r.overs.front().sender, r.b);
    EXPECT_EQ(r.overs.front().at, QPoint(20, 60));  // in the target's own coordinates
    ASSERT_EQ(r.drops.size(), 1u);
    EXPECT_EQ(r.drops[0].second, QPoint(40, 70));
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_EQ(r.ends[0].first, r.b);
    EXPECT_EQ(r.ends[0].second, QPoint(40, 70));
    // The release ended the drag: it is no mouse-up of the view, and no drag remains.
    EXPECT_EQ(r.mouseUps, 0);
    EXPECT_FALSE(r.a->Dragging());
    EXPECT_EQ(TDragTracker::Current(), nullptr);
}

TEST(TdViewDrag, ShortMovesRefusalsAndDropsBesideTheViews) {
    // Moves shorter than the start distance are a click: no drag events, the mouse-up comes.
    {
        Rig r;
        r.drag({50, 50}, {{51, 50}});
        EXPECT_TRUE(r.overs.empty());
        EXPECT_TRUE(r.ends.empty());
        EXPECT_EQ(r.mouseUps, 1);
    }
    // The target refuses: no drop; the source hears that nothing took it, and the target that
    // the drag left it.
    {
        Rig r;
        r.accept = false;
        r.drag({50, 50}, {{320, 60}, {330, 60}});
        EXPECT_TRUE(r.drops.empty());
        ASSERT_EQ(r.ends.size(), 1u);
        EXPECT_EQ(r.ends[0].first, nullptr);
        EXPECT_EQ(r.overs.back().state, TDragState::dsDragLeave);
    }
    // Passing over the target and dropping on a place that is no view.
    {
        Rig r;
        r.drag({50, 50}, {{320, 60}, {560, 50}});
        ASSERT_GE(r.overs.size(), 2u);
        EXPECT_EQ(r.overs.back().state, TDragState::dsDragLeave);
        EXPECT_TRUE(r.drops.empty());
        ASSERT_EQ(r.ends.size(), 1u);
        EXPECT_EQ(r.ends[0].first, nullptr);
    }
    // A view without OnDragOver takes nothing: b dragged onto a.
    {
        Rig r;
        r.drag({350, 50}, {{100, 60}, {110, 60}});
        ASSERT_EQ(r.ends.size(), 1u);
        EXPECT_EQ(r.ends[0].first, nullptr);
    }
}
