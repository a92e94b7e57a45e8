/*
 * Provides toggle buttons that show and change the character style, alignment or bullets of a
 * linked text edit, and a font combo box with sample drawing, a block of used fonts and a floating
 * preview. The edit's signals lead a button through RefreshState to UpdateState; a click goes the
 * other way through Click, and one program-wide flag stops the refreshes while a format is being
 * applied. The combo box keeps its items as "name=kind" strings, with used ones copied to the top
 * rows. Closing its list runs ApplySelection, which takes the name and reorders those rows.
 */
#include "controls/widgets/richbuttons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace varkon::controls {

namespace {

bool gApplying = false;

// Holds the program-wide "a format button applies its format" flag for one scope.
struct ApplyingScope {
    // Click returns early while the flag is set, so scopes do not nest and the destructor can
    // simply clear it, after an exception too.
    ApplyingScope() { gApplying = true; }
    ~ApplyingScope() { gApplying = false; }
};

bool formatHas(const QTextCharFormat& f, TFontStyle s) {
    switch (s) {
    case fsBold: return f.fontWeight() >= QFont::Bold;
    case fsItalic: return f.fontItalic();
    case fsUnderline: return f.fontUnderline();
    case fsStrikeOut: return f.fontStrikeOut();
    }
    return false;
}

// Removing a style sets the property to its plain value instead of leaving it out, since a merge
// ignores properties that are not set.
QTextCharFormat styleFormat(TFontStyle s, bool add) {
    QTextCharFormat f;
    switch (s) {
    case fsBold: f.setFontWeight(add ? QFont::Bold : QFont::Normal); break;
    case fsItalic: f.setFontItalic(add); break;
    case fsUnderline: f.setFontUnderline(add); break;
    case fsStrikeOut: f.setFontStrikeOut(add); break;
    }
    return f;
}

// The format of the character at a position of the document.
QTextCharFormat formatAt(QTextDocument* doc, int pos) {
    // A cursor reports the format of the character before it, so the one at pos is read from pos +
    // 1.
    QTextCursor c(doc);
    c.setPosition(pos + 1);
    return c.charFormat();
}

TParaAlignment alignmentOf(Qt::Alignment a) {
    // Justified text matches neither test and counts as left.
    if (a & Qt::AlignHCenter) return paraCenter;
    if (a & (Qt::AlignRight | Qt::AlignTrailing)) return paraRight;
    return paraLeft;
}

}  // namespace

TConsistentAttribute FontStyleToConsistentAttribute(TFontStyle Style) {
    switch (Style) {
    case fsBold: return caBold;
    case fsItalic: return caItalic;
    case fsUnderline: return caUnderline;
    case fsStrikeOut: return caStrikeOut;
    }
    throw std::invalid_argument("FontStyleToConsistentAttribute() Invalid style.");
}

void EnsureRichEditEditing(QTextEdit*) {}

bool SelectionConsistent(QTextEdit* Edit, TFontStyle Style) {
    // Called only for its exception: a style outside the enumeration is refused before anything is
    // read.
    FontStyleToConsistentAttribute(Style);
    const QTextCursor c = Edit->textCursor();
    if (!c.hasSelection()) return true;
    QTextDocument* doc = Edit->document();
    // -1 means that no character has been compared yet. The first one sets the value and the first
    // that differs ends the loop; a selection of paragraph breaks alone counts as consistent.
    int seen = -1;
    for (int p = c.selectionStart(); p < c.selectionEnd(); ++p) {
        if (doc->characterAt(p) == QChar::ParagraphSeparator) continue;
        const int v = formatHas(formatAt(doc, p), Style) ? 1 : 0;
        if (seen >= 0 && v != seen) return false;
        seen = v;
    }
    return true;
}

bool SelectionHasStyle(QTextEdit* Edit, TFontStyle Style) {
    const QTextCursor c = Edit->textCursor();
    if (!c.hasSelection()) return formatHas(Edit->currentCharFormat(), Style);
    QTextDocument* doc = Edit->document();
    // The first real character speaks for the whole selection, so for a mixed one the answer is
    // only about its start; UpdateState asks SelectionConsistent first.
    for (int p = c.selectionStart(); p < c.selectionEnd(); ++p)
        if (doc->characterAt(p) != QChar::ParagraphSeparator) return formatHas(formatAt(doc, p), Style);
    return false;
}

void SetRichEditStyle(QTextEdit* Edit, TFontStyle Style, bool Add) {
    if (!Edit) return;
    // Keeps the edit from telling its listeners about cursor and format changes made here; the
    // destructor lets the signals through again on each way out.
    const QSignalBlocker hold(Edit);
    const QTextCursor kept = Edit->textCursor();
    if (kept.hasSelection()) {
        // Merging only this one property leaves every character's other styles as they were.
        QTextCursor c = kept;
        c.beginEditBlock();
        c.mergeCharFormat(styleFormat(Style, Add));
        c.endEditBlock();
    } else {
        Edit->mergeCurrentCharFormat(styleFormat(Style, Add));
    }
    QTextCursor restore(Edit->document());
    // Anchor first, then position, so a selection made backwards keeps its direction.
    restore.setPosition(kept.anchor());
    restore.setPosition(kept.position(), QTextCursor::KeepAnchor);
    if (!kept.hasSelection()) restore.setCharFormat(Edit->currentCharFormat());
    if (kept.hasSelection()) Edit->setTextCursor(restore);
}

// ---------------------------------------------------------------------------------------------

TCustomRichButton::TCustomRichButton(QWidget* Owner) : QToolButton(Owner) {
    setCheckable(true);
    setAutoRaise(false);
    setIconSize(QSize(16, 16));
    setFixedSize(23, 22);
    // Qt does not support exceptions leaving a slot, so a std::exception from Click ends here.
    connect(this, &QAbstractButton::clicked, this, [this] {
        try {
            Click();
        } catch (const std::exception&) {
        }
    });
    // While the base constructor runs, a virtual call does not reach this class, so the parent
    // given there would go unnoticed. Sending the event by hand runs the numbering in event() for
    // it.
    if (Owner) {
        QEvent e(QEvent::ParentChange);
        event(&e);
    }
}

bool TCustomRichButton::Applying() { return gApplying; }

void TCustomRichButton::loadGlyph(const char* Name) {
    setIcon(QIcon(QPixmap::fromImage(Glyph(Name))));
    setObjectName(QString());
}

bool TCustomRichButton::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange && parentWidget() && FGroupIndex == 0) {
        // Each button dropped without a group index toggles on its own.
        int highest = 0;
        // Only direct siblings count: beside groups 1 and 3 the button gets 4, and the first one
        // in a parent gets 1. A button that already has a number keeps it when it moves to another
        // parent.
        for (auto* b : parentWidget()->findChildren<TCustomRichButton*>(Qt::FindDirectChildrenOnly))
            if (b != this) highest = std::max(highest, b->GroupIndex());
        FGroupIndex = highest + 1;
        FAllowAllUp = true;
    }
    return QToolButton::event(e);
}

void TCustomRichButton::setRichEdit(QTextEdit* Value) {
    // The old links must go first, or the button would go on following the former edit. With null
    // it is left without links and keeps its last look.
    for (auto& l : FLinks) disconnect(l);
    FLinks.clear();
    FRichEdit = Value;
    if (Value) {
        FLinks.push_back(connect(Value, &QTextEdit::selectionChanged, this, [this] { RefreshState(); }));
        FLinks.push_back(connect(Value, &QTextEdit::cursorPositionChanged, this, [this] { RefreshState(); }));
        FLinks.push_back(connect(Value, &QTextEdit::currentCharFormatChanged, this, [this] { RefreshState(); }));
    }
    RefreshState();
}

void TCustomRichButton::UpdateState() {
    if (!FRichEdit) return;
    TFontStyle style;
    TParaAlignment align;
    bool bullets;
    if (GetFontStyle(style)) {
        // A mixed selection leaves the checked state alone and only sets FMixed, for paintEvent
        // and the next Click. setChecked raises no clicked signal, so showing a state does not
        // apply it.
        if (FRichEdit->textCursor().hasSelection() && !SelectionConsistent(FRichEdit, style)) {
            FMixed = true;
        } else {
            FMixed = false;
            setChecked(SelectionHasStyle(FRichEdit, style));
        }
    } else if (GetParaAlignment(align)) {
        setChecked(alignmentOf(FRichEdit->alignment()) == align);
    } else if (GetNumbering(bullets)) {
        const QTextList* list = FRichEdit->textCursor().currentList();
        setChecked(list && list->format().style() == QTextListFormat::ListDisc);
    }
}

void TCustomRichButton::RefreshState() {
    // Applying a format can make the edit signal its own changes; without this return linked
    // buttons would be recomputed in the middle of Click.
    if (gApplying) return;
    UpdateState();
    update();
}

void TCustomRichButton::Click() {
    if (gApplying) return;
    ApplyingScope scope;
    // The button has already toggled itself when clicked arrives. For a mixed selection that is
    // overruled: the button goes up, and the style is removed from the whole selection.
    if (FMixed) {
        FMixed = false;
        setChecked(false);
        update();
    }
    if (!FRichEdit) return;
    EnsureRichEditEditing(FRichEdit);
    TFontStyle style;
    TParaAlignment align;
    bool bullets;
    if (GetFontStyle(style)) {
        SetRichEditStyle(FRichEdit, style, isChecked());
    } else if (GetParaAlignment(align)) {
        FRichEdit->setAlignment(align == paraCenter ? Qt::AlignHCenter : align == paraRight ? Qt::AlignRight : Qt::AlignLeft);
    } else if (GetNumbering(bullets)) {
        QTextCursor c = FRichEdit->textCursor();
        if (isChecked()) {
            c.createList(QTextListFormat::ListDisc);
        } else if (QTextList* list = c.currentList()) {
            const QTextBlock b = c.block();
            list->remove(b);
            // Taking the paragraph out of the list leaves an indent behind, which is cleared here
            // so that the text returns to the margin.
            QTextBlockFormat bf = b.blockFormat();
            bf.setIndent(0);
            c.setBlockFormat(bf);
        }
    }
}

void TCustomRichButton::paintEvent(QPaintEvent* e) {
    QToolButton::paintEvent(e);
    if (FMixed) {
        // The latched look of a group: a dithered face.
        QPainter p(this);
        // The dither covers the icon drawn by the base class, so the icon is painted once more on
        // top.
        p.fillRect(rect().adjusted(2, 2, -2, -2), QBrush(palette().color(QPalette::Light), Qt::Dense4Pattern));
        icon().paint(&p, rect());
    }
}

QImage TCustomRichButton::Glyph(const char* Name) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(Qt::black);
    QFont f("DejaVu Sans");
    f.setPixelSize(13);
    auto letter = [&](const char* t) {
        p.setFont(f);
        p.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, t);
    };
    auto lines = [&](int a) {
        const int w[5] = {12, 8, 12, 8, 12};
        for (int i = 0; i < 5; ++i) {
            // The bars 8 wide run from 2 to 9 for left, 4 to 11 for centre and 6 to 13 for right.
            // Those 12 wide fill 2 to 13 in each case.
            const int x = a == 0 ? 2 : a == 1 ? (16 - w[i]) / 2 : 14 - w[i];
            p.drawLine(x, 3 + 2 * i, x + w[i] - 1, 3 + 2 * i);
        }
    };
    if (!std::strcmp(Name, "BOLD")) {
        f.setBold(true);
        letter("B");
    } else if (!std::strcmp(Name, "ITALIC")) {
        f.setItalic(true);
        letter("I");
    } else if (!std::strcmp(Name, "UNDERLINE")) {
        f.setUnderline(true);
        letter("U");
    } else if (!std::strcmp(Name, "STRIKEOUT")) {
        f.setStrikeOut(true);
        letter("S");
    } else if (!std::strcmp(Name, "ALIGNLEFT")) {
        lines(0);
    } else if (!std::strcmp(Name, "ALIGNCENTER")) {
        lines(1);
    } else if (!std::strcmp(Name, "ALIGNRIGHT")) {
        lines(2);
    } else if (!std::strcmp(Name, "BULLET")) {
        for (int i = 0; i < 3; ++i) {
            p.fillRect(2, 3 + 4 * i, 2, 2, Qt::black);
            p.drawLine(6, 4 + 4 * i, 14, 4 + 4 * i);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------------------------

TFormExampleFont::TFormExampleFont(QWidget* Owner)
    : QWidget(Owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("FormExampleFont");
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    PanelFontName = new QLabel(this);
    PanelFontName->setObjectName("PanelFontName");
    PanelFontName->setFixedHeight(15);
    PanelPreview = new QLabel(this);
    PanelPreview->setObjectName("PanelPreview");
    PanelPreview->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PanelPreview->setAlignment(Qt::AlignCenter);
    PanelPreview->setAutoFillBackground(true);
    QPalette pal = PanelPreview->palette();
    // A label that fills its own background uses its Window colour, so that entry gets the Base
    // colour to look like a page.
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    PanelPreview->setPalette(pal);
    QFont f = PanelPreview->font();
    f.setPixelSize(24);
    f.setBold(true);
    PanelPreview->setFont(f);
    lay->addWidget(PanelFontName);
    lay->addWidget(PanelPreview, 1);
    resize(240, 50);
}

// Draws the rows of the font list and, as a side effect, drives the preview: the row painted as
// selected is handed to updatePreview, so the preview follows the highlight through the repaints.
class TscFontDelegate : public QStyledItemDelegate {
public:
    explicit TscFontDelegate(TscFontComboBox* b) : QStyledItemDelegate(b), box(b) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        const int row = index.row();
        const QString item = index.data().toString();
        const bool selected = opt.state & QStyle::State_Selected;
        p->fillRect(opt.rect, opt.palette.color(selected ? QPalette::Highlight : QPalette::Base));
        const int top = opt.rect.top();
        if (box->ShowImagesFontType)
            p->drawImage(opt.rect.left() + 2, top + 1, TscFontComboBox::KindPicture(item.section('=', 1)));
        QColor c = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        if (row < box->UsedCount() && box->DroppedDown() && !selected) c = box->ColorUsed;
        p->setPen(c);
        p->setFont(box->ItemFont(row, true));
        const int x = opt.rect.left() + (box->ShowImagesFontType ? 20 : 4);
        p->drawText(QRect(x, top + 1, opt.rect.width() - x, opt.rect.height() - 1), Qt::AlignLeft | Qt::AlignTop,
                    TscFontComboBox::nameOf(item));
        if (box->MoveUsedToTop && box->UsedCount() > 0 && row == box->UsedCount() - 1) {
            p->setPen(opt.palette.color(QPalette::WindowText));
            p->drawLine(opt.rect.left(), opt.rect.bottom(), opt.rect.right(), opt.rect.bottom());
        }
        if (selected) box->updatePreview(row);
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        return {QStyledItemDelegate::sizeHint(o, i).width(), 18};
    }

private:
    TscFontComboBox* box;
};

TscFontComboBox::TscFontComboBox(QWidget* Owner) : QComboBox(Owner) {
    setMaxVisibleItems(12);
    resize(200, height());
    QFont f = font();
    f.setPointSize(10);
    setFont(f);
    setItemDelegate(new TscFontDelegate(this));
    FPreview = new TFormExampleFont(this);
    FPreview->resize(FPreviewWidth, 50);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) { selectionChanged(i); });
}

TscFontComboBox::~TscFontComboBox() = default;

// Cuts at the first equals sign: "DejaVu Sans=TA" gives "DejaVu Sans". An item without one comes
// back whole.
QString TscFontComboBox::nameOf(const QString& Item) { return Item.section('=', 0, 0); }

void TscFontComboBox::setFontTypes(TscFontTypes Value) {
    FFontTypes = Value;
    FillFontList();
}

void TscFontComboBox::FillFontList() {
    std::vector<Face> faces;
    for (const QString& fam : QFontDatabase::families()) {
        const char* kind = "";
        // Symbol is tested first, since such a font may be scalable too and would then be taken
        // for a text font.
        if (QFontDatabase::writingSystems(fam).contains(QFontDatabase::Symbol))
            kind = "TS";
        else if (QFontDatabase::isSmoothlyScalable(fam))
            kind = "TA";
        else if (QFontDatabase::isBitmapScalable(fam) || !QFontDatabase::isScalable(fam))
            kind = "R";
        faces.push_back({fam.toStdString(), kind});
    }
    FillFontListFrom(faces);
}

void TscFontComboBox::FillFontListFrom(const std::vector<Face>& Faces) {
    const QSignalBlocker hold(this);
    FBusy = true;
    FUsedCount = 0;
    clear();
    QStringList items;
    for (const Face& f : Faces) {
        if (f.Name.empty() || f.Name[0] == '@' || f.Name.size() > 32) continue;
        // An unknown kind becomes 0 and is dropped whatever FFontTypes holds.
        const unsigned type = f.Kind == "TA" ? ftTrueTypeAnsi : f.Kind == "TS" ? ftTrueTypeSymbol : f.Kind == "R" ? ftRaster : 0;
        if (!(type & FFontTypes)) continue;
        items << QString::fromStdString(f.Name) + "=" + QString::fromStdString(f.Kind);
    }
    items.sort();
    addItems(items);
    // Filling an empty combo box selects its first item; this goes back to no choice.
    setCurrentIndex(-1);
    FBusy = false;
}

QFont TscFontComboBox::ItemFont(int Index, bool InList) const {
    const QString item = itemText(Index);
    QFont f = font();
    // A symbol font would draw its own name as symbols, so such items stay in the combo box's
    // font.
    if (item.section('=', 1) == "TS") return f;
    if ((InList && ShowPreviewInList) || (!InList && ShowPreviewInEdit)) f.setFamily(nameOf(item));
    return f;
}

QImage TscFontComboBox::KindPicture(const QString& Kind) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QFont f("DejaVu Sans");
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    if (Kind == "TA" || Kind == "TS") {
        p.setPen(Kind == "TA" ? QColor(0, 0, 128) : QColor(128, 0, 0));
        p.drawText(QRect(0, 0, 10, 12), Qt::AlignCenter, "T");
        p.drawText(QRect(5, 4, 10, 12), Qt::AlignCenter, "T");
    } else {
        p.setPen(QColor(0, 128, 0));
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "A");
    }
    return img;
}

QPoint TscFontComboBox::PreviewPlace(const QRect& Box, const QSize& Preview, const QRect& Screen) {
    // Left plus width is used because QRect::right() lies one pixel short of the edge. For a box
    // from 850 to 1050 on a screen 1024 wide, a preview 240 wide would end at 1290, so it moves to
    // 850 - 240 = 610.
    QPoint at(Box.left() + Box.width(), Box.top() + Box.height());
    if (at.x() + Preview.width() > Screen.left() + Screen.width()) at.setX(Box.left() - Preview.width());
    if (at.y() + Preview.height() > Screen.top() + Screen.height()) at.setY(Box.top() - Preview.height());
    return at;
}

void TscFontComboBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QString item = currentIndex() >= 0 ? itemText(currentIndex()) : QString();
    opt.currentText = nameOf(item);
    if (ShowImagesFontType && !item.isEmpty()) {
        opt.currentIcon = QIcon(QPixmap::fromImage(KindPicture(item.section('=', 1))));
        opt.iconSize = QSize(16, 16);
    }
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    p.setFont(ItemFont(currentIndex(), false));
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

void TscFontComboBox::updatePreview(int Index) {
    if (!ShowPreview || Index < 0) return;
    const QString name = nameOf(itemText(Index));
    QFont f = FPreview->PanelPreview->font();
    f.setFamily(name);
    FPreview->PanelPreview->setFont(f);
    FPreview->PanelPreview->setText(FPreviewText.trimmed().isEmpty() ? QStringLiteral("AaBbYyZz") : FPreviewText);
    FPreview->PanelFontName->setText(name);
}

void TscFontComboBox::setShowPreviewFontName(bool Value) {
    FShowPreviewFontName = Value;
    FPreview->PanelFontName->setVisible(Value);
}
void TscFontComboBox::setPreviewText(const QString& Value) { FPreviewText = Value; }
void TscFontComboBox::setPreviewWidth(int Value) {
    FPreviewWidth = Value;
    FPreview->resize(FPreviewWidth, FPreviewHeight);
}
void TscFontComboBox::setPreviewHeight(int Value) {
    FPreviewHeight = Value;
    FPreview->resize(FPreviewWidth, FPreviewHeight);
}

void TscFontComboBox::showPopup() {
    // Set before the list opens, because selectionChanged leaves choices to hidePopup while it is
    // set.
    FDroppedDown = true;
    QComboBox::showPopup();
    if (OnDropDown) OnDropDown(this);
    if (ShowPreview) {
        const QRect box(mapToGlobal(QPoint(0, 0)), size());
        const QScreen* s = screen();
        const QRect scr = s ? s->geometry() : QRect(0, 0, 1 << 20, 1 << 20);
        FPreview->resize(FPreviewWidth, FPreviewHeight);
        FPreview->move(PreviewPlace(box, FPreview->size(), scr));
        updatePreview(std::max(0, currentIndex()));
        FPreview->show();
    }
}

void TscFontComboBox::hidePopup() {
    QComboBox::hidePopup();
    setFocus();
    FPreview->hide();
    // ApplySelection clears the flag, so a further call without an open list stops here and the
    // handlers do not run twice. After an open list they run even if the choice is the same as
    // before.
    if (!FDroppedDown) return;
    try {
        ApplySelection();
        if (OnClick) OnClick(this);
        if (OnChange) OnChange(this);
    } catch (const std::exception&) {
    }
}

void TscFontComboBox::selectionChanged(int Index) {
    // A choice with the list closed, by arrow keys for instance, takes the name but leaves the
    // rows in place, so that stepping through the list does not reorder it.
    if (FDroppedDown || FBusy || Index < 0) return;
    FFontName = nameOf(itemText(Index));
    if (OnClick) OnClick(this);
    if (OnChange) OnChange(this);
}

void TscFontComboBox::ApplySelection() {
    FDroppedDown = false;
    int i = currentIndex();
    if (i < 0) return;
    // Moving rows shifts the current index; signals are held and FBusy is set so that this is not
    // taken for a new choice.
    const QSignalBlocker hold(this);
    FBusy = true;
    const QString whole = itemText(i);
    setEditText(whole);
    FFontName = nameOf(whole);
    // Used rows are copies, so the sorted part keeps its entry. With MaxUsed 3 and used rows A, B,
    // C, choosing D gives D, A, B, C; the count of 4 is over the limit, so row 3 goes and D, A, B
    // stay. Choosing B instead only moves it: B, A, C. MaxUsed 0 sets no limit.
    if (MoveUsedToTop && i != 0) {
        int found = -1;
        for (int u = 0; u < FUsedCount; ++u)
            if (itemText(u) == whole) found = u;
        if (found >= 0) {
            removeItem(found);
            insertItem(0, whole);
        } else {
            insertItem(0, whole);
            ++FUsedCount;
            if (MaxUsed != 0 && FUsedCount > MaxUsed) {
                removeItem(MaxUsed);
                --FUsedCount;
            }
        }
        setCurrentIndex(0);
    }
    FBusy = false;
}

// Rows are searched from the top, so a used copy is found before the sorted entry. ApplySelection
// then treats it like a choice from the list, but OnClick and OnChange are not raised. An unknown
// name changes nothing.
void TscFontComboBox::setFontName(const QString& Value) {
    // The name must be the item's whole name: "Sans" does not pick "DejaVu Sans".
    for (int i = 0; i < count(); ++i)
        if (itemText(i).startsWith(Value + "=")) {
            {
                const QSignalBlocker hold(this);
                setCurrentIndex(i);
            }
            ApplySelection();
            return;
        }
}

}  // namespace varkon::controls
