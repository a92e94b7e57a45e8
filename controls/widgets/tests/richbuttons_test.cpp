// Format buttons on a rich edit (mixed selections, styles kept per character, the insertion
// point, group indexes) and the font box (most-used section, listed kinds, symbol faces, the
// preview's place).
#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>

#include "controls/widgets/richbuttons.h"

namespace varkon::controls {
namespace {

// Checks the rich edit format buttons and the font box by driving real widgets and reading back
// the document, the button state or the list. Each editor test builds its own Writer, whose
// buttons are tied to one edit, so a click changes the text and a move of the cursor changes the
// buttons. The tests select by character position, click, then read the format of single
// characters, because a selection alone can hide a mixture. The font box tests fill the list from
// a fixed set of faces, so the expected items do not depend on the installed fonts.
struct Writer {
    QWidget form;
    // The edit and the buttons are children of form, which deletes them, so these pointers hold
    // only as long as the Writer.
    QTextEdit* edit;
    TBoldButton* bold;
    TItalicButton* italic;
    Writer() {
        form.resize(400, 300);
        edit = new QTextEdit(&form);
        edit->setObjectName("StructReport");
        edit->setGeometry(0, 30, 400, 270);
        bold = new TBoldButton(&form);
        italic = new TItalicButton(&form);
        italic->move(30, 0);
        bold->setRichEdit(edit);
        italic->setRichEdit(edit);
        form.show();
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a window that
        // never appears is recorded as a failure and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // Sets anchor and position as character offsets, with to exclusive. Equal values give no
    // selection and just place the insertion point, as select(5, 5) does further down.
    void select(int from, int to) {
        QTextCursor c(edit->document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        edit->setTextCursor(c);
    }
    QTextCharFormat at(int pos) {
        QTextCursor c(edit->document());
        // A cursor reports the format of the character before it, so the character at pos is read
        // from pos + 1: at(0) looks from position 1.
        c.setPosition(pos + 1);
        return c.charFormat();
    }
};

TEST(RichButtons, HalfBoldWordIsMixedAndAClickClearsIt) {
    Writer w;
    w.edit->setPlainText("Brain scan");
    w.select(0, 2);
    QTextCharFormat b;
    b.setFontWeight(QFont::Bold);
    // The format goes in through the cursor, not through a button, so the button has to learn of
    // the mixture from the edit.
    w.edit->textCursor().mergeCharFormat(b);
    w.select(0, 5);  // "Brain": "Br" bold, "ain" not
    EXPECT_TRUE(w.bold->Mixed());
    EXPECT_FALSE(w.italic->Mixed());
    QTest::mouseClick(w.bold, Qt::LeftButton);
    EXPECT_FALSE(w.bold->Mixed());
    EXPECT_FALSE(w.bold->Down());
    // A click on a mixed selection takes bold away from all five characters instead of spreading
    // it to "ain".
    for (int i = 0; i < 5; ++i) EXPECT_LT(w.at(i).fontWeight(), QFont::Bold) << i;
    EXPECT_EQ(w.edit->textCursor().selectionStart(), 0);  // the selection is kept
    EXPECT_EQ(w.edit->textCursor().selectionEnd(), 5);

    // A bold selection shows the button down, a plain one up.
    QTest::mouseClick(w.bold, Qt::LeftButton);
    // The second click starts from a uniformly plain word and makes it bold, so 1 to 3 lies inside
    // bold text and 6 to 10 covers the untouched "scan".
    EXPECT_TRUE(w.bold->Down());
    w.select(6, 10);
    EXPECT_FALSE(w.bold->Down());
    w.select(1, 3);
    EXPECT_TRUE(w.bold->Down());
}

TEST(RichButtons, BoldKeepsItalicCharactersItalic) {
    Writer w;
    w.edit->setPlainText("abcdef");
    w.select(2, 4);
    QTextCharFormat i;
    i.setFontItalic(true);
    w.edit->textCursor().mergeCharFormat(i);
    w.select(0, 6);
    QTest::mouseClick(w.bold, Qt::LeftButton);
    for (int p = 0; p < 6; ++p) {
        EXPECT_GE(w.at(p).fontWeight(), QFont::Bold) << p;
        // Only "cd", positions 2 and 3, was italic. A button that wrote one whole format over the
        // selection would lose this or spread it.
        EXPECT_EQ(w.at(p).fontItalic(), p == 2 || p == 3) << p;
    }
}

TEST(RichButtons, WithoutSelectionTheNextTypedTextIsBold) {
    Writer w;
    w.edit->setPlainText("plain ");
    w.edit->moveCursor(QTextCursor::End);
    w.edit->setFocus();
    QTest::mouseClick(w.bold, Qt::LeftButton);
    EXPECT_TRUE(w.bold->Down());
    w.edit->setFocus();
    QTest::keyClicks(w.edit, "bold");
    EXPECT_EQ(w.edit->toPlainText(), "plain bold");
    // The click sets the format for coming text only. The six characters of "plain " stay as they
    // were, and the typed word takes positions 6 to 9.
    EXPECT_LT(w.at(2).fontWeight(), QFont::Bold);
    for (int p = 6; p < 10; ++p) EXPECT_GE(w.at(p).fontWeight(), QFont::Bold) << p;
}

TEST(RichButtons, ButtonsOnAPanelGetTheirOwnGroups) {
    QWidget panel;
    auto* a = new TUnderlineButton(&panel);
    auto* b = new TStrikeoutButton(&panel);
    // Buttons sharing a group would release each other. With separate indexes both stay down, and
    // AllowAllUp lets a second click release a button that is alone in its group.
    EXPECT_EQ(a->GroupIndex(), 1);
    EXPECT_EQ(b->GroupIndex(), 2);
    EXPECT_TRUE(a->AllowAllUp());
    panel.show();
    QTest::mouseClick(a, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(a->Down());
    EXPECT_TRUE(b->Down());
    QTest::mouseClick(a, Qt::LeftButton);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
}

TEST(RichButtons, AlignmentAndBullets) {
    Writer w;
    auto* centre = new TAlignCenterButton(&w.form);
    auto* bullet = new TBulletButton(&w.form);
    centre->setRichEdit(w.edit);
    bullet->setRichEdit(w.edit);
    w.edit->setPlainText("one\ntwo");
    // Position 3 is the paragraph break, so 5 lies in "two" and 1 in "one". Alignment and bullets
    // belong to the paragraph, so no selection is needed.
    w.select(5, 5);
    EXPECT_FALSE(centre->Down());
    QTest::mouseClick(centre, Qt::LeftButton);
    EXPECT_TRUE(w.edit->alignment() & Qt::AlignHCenter);
    QTest::mouseClick(bullet, Qt::LeftButton);
    ASSERT_NE(w.edit->textCursor().currentList(), nullptr);
    EXPECT_EQ(w.edit->textCursor().currentList()->format().style(), QTextListFormat::ListDisc);
    w.select(1, 1);
    EXPECT_FALSE(bullet->Down());
    EXPECT_FALSE(centre->Down());
    w.select(5, 5);
    EXPECT_TRUE(bullet->Down());
    QTest::mouseClick(bullet, Qt::LeftButton);
    EXPECT_EQ(w.edit->textCursor().currentList(), nullptr);

    EXPECT_THROW(
        {
            try {
                FontStyleToConsistentAttribute(TFontStyle(9));
            } catch (const std::invalid_argument& e) {
                // The inner catch checks the message, then rethrows so that EXPECT_THROW can still
                // check the type.
                EXPECT_STREQ(e.what(), "FontStyleToConsistentAttribute() Invalid style.");
                throw;
            }
        },
        std::invalid_argument);
}

// --- font box ---

std::vector<TscFontComboBox::Face> faces() {
    // Each entry is a face name and its kind, listed unsorted. The name with a leading @ has an
    // accepted kind, so only its name can keep it out.
    return {{"Liberation Sans", "TA"}, {"DejaVu Serif", "TA"}, {"@Vertical Mincho", "TA"}, {"Symbolic", "TS"},
            {"Fixed", "R"},           {"Courier 10", "TA"},   {"DejaVu Sans", "TA"},      {"Zed", "TA"},
            {"Odd", ""}};
}

// Returns the rows in display order, the most-used section included, so a font in both places
// appears twice.
QStringList items(const TscFontComboBox& b) {
    QStringList r;
    for (int i = 0; i < b.count(); ++i) r << b.itemText(i);
    return r;
}

TEST(FontBox, ListsTheChosenKindsSorted) {
    TscFontComboBox box;
    box.FillFontListFrom(faces());
    EXPECT_EQ(items(box), (QStringList{"Courier 10=TA", "DejaVu Sans=TA", "DejaVu Serif=TA", "Liberation Sans=TA",
                                       "Symbolic=TS", "Zed=TA"}));
    box.setFontTypes(ftTrueTypeAnsi | ftRaster);  // the real screen fonts; then our own list again
    box.FillFontListFrom(faces());
    EXPECT_TRUE(items(box).contains("Fixed=R"));
    EXPECT_FALSE(items(box).contains("Symbolic=TS"));
    for (const QString& s : items(box)) EXPECT_FALSE(s.startsWith("@"));

    // A symbol face keeps the box's own face in the list; others show in their own.
    box.setFontTypes(ftTrueTypeAnsi | ftTrueTypeSymbol);
    box.FillFontListFrom(faces());
    const int sym = box.findText("Symbolic=TS");
    EXPECT_EQ(box.ItemFont(sym, true).family(), box.font().family());
    EXPECT_EQ(box.ItemFont(box.findText("Zed=TA"), true).family(), "Zed");
    EXPECT_EQ(box.ItemFont(box.findText("Zed=TA"), false).family(), box.font().family());  // closed box
}

TEST(FontBox, MostUsedSection) {
    TscFontComboBox box;
    box.setObjectName("FontBox");
    box.FillFontListFrom(faces());
    int changes = 0;
    box.OnChange = [&](TscFontComboBox* b) {
        ++changes;
        EXPECT_FALSE(b->FontName().contains('='));
    };
    box.setFontName("DejaVu Sans");
    EXPECT_EQ(box.FontName(), "DejaVu Sans");
    EXPECT_EQ(box.UsedCount(), 1);
    EXPECT_EQ(box.itemText(0), "DejaVu Sans=TA");
    box.setFontName("Zed");
    box.setFontName("DejaVu Sans");  // again: moves to the top, no second copy
    EXPECT_EQ(box.UsedCount(), 2);
    // Choosing DejaVu Sans again puts it ahead of Zed, so the section is ordered by last use, not
    // by first.
    EXPECT_EQ(items(box).mid(0, 2), (QStringList{"DejaVu Sans=TA", "Zed=TA"}));
    EXPECT_EQ(items(box).count("DejaVu Sans=TA"), 2);  // once in the section, once in the sorted list

    box.setFontName("Courier 10");
    box.setFontName("Liberation Sans");
    box.setFontName("DejaVu Serif");
    box.setFontName("Symbolic");  // the sixth: the oldest (Zed) leaves the section
    EXPECT_EQ(box.UsedCount(), 5);
    EXPECT_EQ(items(box).mid(0, 5), (QStringList{"Symbolic=TS", "DejaVu Serif=TA", "Liberation Sans=TA",
                                                 "Courier 10=TA", "DejaVu Sans=TA"}));
    // Dropping out of the section leaves the entry in the sorted list, so Zed can still be chosen.
    EXPECT_EQ(items(box).count("Zed=TA"), 1);

    // An unlisted font, or part of a name, changes nothing.
    box.setFontName("Sans");
    box.setFontName("Nowhere");
    EXPECT_EQ(box.FontName(), "Symbolic");
    EXPECT_EQ(box.UsedCount(), 5);

    // Choosing from the open list: the name reaches OnChange without its kind.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.showPopup();
    EXPECT_TRUE(box.DroppedDown());
    box.setCurrentIndex(box.findText("Zed=TA"));
    box.hidePopup();
    EXPECT_EQ(box.FontName(), "Zed");
    // The count covers the whole test: the setFontName calls above add nothing, and the choice
    // from the open list adds one.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(box.Preview()->isVisible());
}

TEST(FontBox, PreviewOpensBesideTheBox) {
    const QRect screen(0, 0, 1280, 1024);
    const QSize pv(240, 60);
    // Right edge 100 + 200 = 300, bottom 100 + 22 = 122, and a 240 by 60 preview fits there.
    EXPECT_EQ(TscFontComboBox::PreviewPlace(QRect(100, 100, 200, 22), pv, screen), QPoint(300, 122));
    // Too close to the right edge: to the left of the box.
    EXPECT_EQ(TscFontComboBox::PreviewPlace(QRect(1000, 100, 200, 22), pv, screen), QPoint(760, 122));
    // Too close to the bottom: above the box.
    EXPECT_EQ(TscFontComboBox::PreviewPlace(QRect(100, 990, 200, 22), pv, screen), QPoint(300, 930));
}

}  // namespace
}  // namespace varkon::controls
