/*
 * Checks the shortcut table against live Qt widgets: first the conversions between Qt keys,
 * virtual-key numbers and key names, then binding, lookup, deletion and the exact bytes of the
 * saved file. A binding is kept as text and turned into an object only on lookup, so the tests
 * hold a form alive while they search and rename its children to show what a lookup follows. The
 * tests that touch a file work in a temporary folder. Qt needs a QApplication to exist before the
 * widgets are built.
 */
#include "core/shortcuts/shortcuts.h"

#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <fstream>
#include <iterator>

using namespace varkon::core;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The form has no parent because lookups start from the application's top-level widgets. The
// action hangs below Menu1, yet its qualified name is "ViewerForm.Lupe1": the form part names the
// outer widget, not the menu. The children are freed with the form.
struct ViewerForm {
    QWidget form;
    QMenu* menu;
    QAction* lupe;
    QPushButton* button;
    ViewerForm() {
        form.setObjectName("ViewerForm");
        menu = new QMenu(&form);
        menu->setObjectName("Menu1");
        lupe = menu->addAction("Magnifier");
        lupe->setObjectName("Lupe1");
        button = new QPushButton("Next series", &form);
        button->setObjectName("NextBtn");
    }
};

}  // namespace

TEST(ShortCuts, KeyTables) {
    std::string name;
    // The trailing space of "Page UP Key " belongs to the name. 124 and 20 have no name; as one
    // string is reused, they also show that the text of the key before is cleared.
    const std::pair<int, const char*> names[] = {{13, "Return Key"}, {33, "Page UP Key "}, {46, "Delete Key"},
                                                 {48, "0"},          {90, "Z"},            {112, "F1"},
                                                 {123, "F12"},       {124, ""},            {20, ""}};
    for (const auto& [key, n] : names) {
        TShortCuts::KeyCodeToName(key, name);
        EXPECT_EQ(name, n) << key;
        if (*n) EXPECT_EQ(TShortCuts::NameToKeyCode(n), key) << n;
    }
    // A letter is taken from the start of the text and what follows is ignored; the match is
    // case-sensitive, so "q" gives 0.
    EXPECT_EQ(TShortCuts::NameToKeyCode("Q whatever"), 'Q');
    EXPECT_EQ(TShortCuts::NameToKeyCode("q"), 0);
    EXPECT_EQ(TShortCuts::NameToKeyCode(""), 0);
    std::vector<std::string> list;
    TShortCuts::GetKeyNames(list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "Pause Key");  // Return (13) is never offered
    EXPECT_EQ(list.back(), "F12");
    EXPECT_EQ(std::count(list.begin(), list.end(), "Return Key"), 0);

    const std::pair<int, int> qtKeys[] = {{Qt::Key_A, 65},     {Qt::Key_Z, 90},     {Qt::Key_0, 48},
                                          {Qt::Key_F5, 116},   {Qt::Key_Escape, 27}, {Qt::Key_PageUp, 33},
                                          {Qt::Key_Delete, 46}, {Qt::Key_Left, 37},  {Qt::Key_Enter, 13}};
    for (const auto& [qt, vk] : qtKeys) {
        EXPECT_EQ(QtKeyToVirtualKey(qt), vk);
        // Enter is checked one way only: 13 stands for "Return Key" as well, so the way back
        // cannot be relied on to give Key_Enter.
        if (qt != Qt::Key_Enter) EXPECT_EQ(VirtualKeyToQtKey(vk), qt);
    }
    EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Shift), 0);
    // Alt wins over Ctrl; the codes are not added up to 3.
    EXPECT_EQ(ShiftCodeOf(Qt::ControlModifier | Qt::AltModifier), 2);
    EXPECT_EQ(ShiftCodeOf(Qt::ControlModifier | Qt::ShiftModifier), 1);
    EXPECT_EQ(ShiftCodeOf(Qt::ShiftModifier), 0);  // Shift+A is A
}

TEST(ShortCuts, BindFindAndSave) {
    varkon::testing::TempDir dir;
    const auto file = dir / "ShortCuts.ini";
    ViewerForm viewer;
    {
        TShortCuts table(file.string());
        EXPECT_EQ(table.Count(), 0);
        EXPECT_TRUE(table.AddShortCut(65, 1, viewer.lupe));
        EXPECT_FALSE(table.AddShortCut(65, 1, viewer.button));  // already bound: the first stays
        EXPECT_TRUE(table.AddShortCut(QtKeyToVirtualKey(Qt::Key_F5), 0, viewer.button));
        EXPECT_EQ(table.FindShortCut(65, 1), viewer.lupe);
        EXPECT_EQ(table.FindShortCut(65, 0), nullptr);
        int key = 0, shift = 0;
        std::string caption;
        // Indexes count from 0 in the order of binding, so 1 is the F5 entry and 2, equal to
        // Count(), is out of range.
        EXPECT_EQ(table.GetShortCut(1, key, shift, caption), viewer.button);
        EXPECT_EQ(key, 116);
        EXPECT_EQ(shift, 0);
        EXPECT_EQ(caption, "Next series");
        EXPECT_EQ(table.GetShortCut(2, key, shift, caption), nullptr);
        ASSERT_TRUE(table.Save());
    }
    EXPECT_EQ(slurp(file), "[SHORTCUTS]\r\n65:1=ViewerForm.Lupe1\r\n116:0=ViewerForm.NextBtn\r\n");

    // Read back, it writes the same bytes; names are found without regard to case, and the
    // binding reaches whatever component bears the name now.
    TShortCuts again(file.string());
    EXPECT_EQ(again.Count(), 2);
    // The stored text is still "ViewerForm.Lupe1"; once the action gives up that name and the
    // button takes it in lower case, Ctrl+A leads to the button.
    viewer.lupe->setObjectName("Item3");
    viewer.button->setObjectName("lupe1");
    EXPECT_EQ(again.FindShortCut(65, 1), viewer.button);
    ASSERT_TRUE(again.Save());
    // Saving does not look the names up: NextBtn is written although no component bears that name
    // any more.
    EXPECT_EQ(slurp(file), "[SHORTCUTS]\r\n65:1=ViewerForm.Lupe1\r\n116:0=ViewerForm.NextBtn\r\n");
    EXPECT_TRUE(again.DeleteShortCut(0));
    // Deleting entry 0 moved the other one down to index 0, so index 1 no longer exists.
    EXPECT_FALSE(again.DeleteShortCut(1));
    EXPECT_EQ(again.Count(), 1);
}

TEST(ShortCuts, BrokenValuesFindNothing) {
    varkon::testing::TempDir dir;
    const auto file = dir / "ShortCuts.ini";
    // Each entry fails in its own way: no dot, an unknown form, an empty value, and an empty
    // component name after the dot. The section name in lower case and the bare line feeds must
    // still be read.
    std::ofstream(file, std::ios::binary) << "[shortcuts]\nx65:y1=NoDotHere\n66:0=OtherForm.Lupe1\n67:0=\n68:2=ViewerForm.\n";
    ViewerForm viewer;
    TShortCuts table(file.string());
    EXPECT_EQ(table.FindShortCut(65, 1), nullptr);
    EXPECT_EQ(table.FindShortCut(66, 0), nullptr);
    EXPECT_EQ(table.FindShortCut(67, 0), nullptr);
    EXPECT_EQ(table.FindShortCut(68, 2), nullptr);
    int key = -1, shift = -1;
    std::string caption;
    // Key and shift are filled in even though the command cannot be found; starting them at -1
    // shows that they were written.
    table.GetShortCut(0, key, shift, caption);
    EXPECT_EQ(key, 65);  // non-digits in the key are passed over
    EXPECT_EQ(shift, 1);
    TShortCuts none((dir / "missing.ini").string());
    EXPECT_EQ(none.Count(), 0);
}
