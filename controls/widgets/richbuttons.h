#pragma once
// The report writer's format tool bar: toggle buttons for bold, italic, underline, strike-out,
// the three paragraph alignments and bullets, which show the state of the rich edit's selection
// (a style held by only part of the selection shows the button as mixed) and apply their format
// to it; and the font box, which lists each font in its own face with a picture of its kind,
// keeps the fonts chosen last at the top and shows a large preview beside the open list.
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QTextEdit>
#include <QToolButton>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class QLabel;

namespace varkon::controls {

// A fixed underlying type: a style read from outside may hold any number, which is refused
// rather than undefined.
enum TFontStyle : int { fsBold, fsItalic, fsUnderline, fsStrikeOut };
enum TConsistentAttribute { caBold, caItalic, caUnderline, caStrikeOut };
enum TParaAlignment { paraLeft, paraCenter, paraRight };

// Raises std::invalid_argument "FontStyleToConsistentAttribute() Invalid style." for any other
// value than the four styles.
TConsistentAttribute FontStyleToConsistentAttribute(TFontStyle Style);
// Adds the style to, or removes it from, every character of the selection (each keeps its other
// styles), or the insertion point's format without a selection. The edit's signals are held for
// the time and its selection restored.
void SetRichEditStyle(QTextEdit* Edit, TFontStyle Style, bool Add);
// Puts a data-bound edit into edit mode; the program's rich edits are not data-bound.
void EnsureRichEditEditing(QTextEdit* Edit);
// Whether every character of the selection agrees on the attribute (true without a selection),
// and whether the selection (or the insertion point) holds the style.
bool SelectionConsistent(QTextEdit* Edit, TFontStyle Style);
bool SelectionHasStyle(QTextEdit* Edit, TFontStyle Style);

class TCustomRichButton : public QToolButton {
    Q_OBJECT
public:
    explicit TCustomRichButton(QWidget* Owner = nullptr);

    QTextEdit* RichEdit() const { return FRichEdit; }
    // Follows the edit's selection; cleared when the edit goes away.
    void setRichEdit(QTextEdit* Value);
    int GroupIndex() const { return FGroupIndex; }
    void setGroupIndex(int Value) { FGroupIndex = Value; }
    bool AllowAllUp() const { return FAllowAllUp; }
    bool Down() const { return isChecked(); }
    void setDown(bool Value) { setChecked(Value); }
    bool Mixed() const { return FMixed; }

    virtual bool GetFontStyle(TFontStyle&) const { return false; }
    virtual bool GetParaAlignment(TParaAlignment&) const { return false; }
    virtual bool GetNumbering(bool&) const { return false; }

    void UpdateState();
    void RefreshState();
    // True while a format button applies its format (the buttons ignore their own changes then).
    static bool Applying();

    // The 16 x 16 pictures by resource name: "BOLD", "ITALIC", "UNDERLINE", "STRIKEOUT",
    // "ALIGNLEFT", "ALIGNCENTER", "ALIGNRIGHT", "BULLET".
    static QImage Glyph(const char* Name);

protected:
    void loadGlyph(const char* Name);
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Click();

    QPointer<QTextEdit> FRichEdit;
    std::vector<QMetaObject::Connection> FLinks;
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
    bool FMixed = false;
};

#define VARKON_RICH_STYLE_BUTTON(Name, Style, Res)                                             \
    class Name : public TCustomRichButton {                                                    \
    public:                                                                                    \
        explicit Name(QWidget* Owner = nullptr) : TCustomRichButton(Owner) { loadGlyph(Res); } \
        bool GetFontStyle(TFontStyle& S) const override {                                      \
            S = Style;                                                                         \
            return true;                                                                       \
        }                                                                                      \
    };
VARKON_RICH_STYLE_BUTTON(TBoldButton, fsBold, "BOLD")
VARKON_RICH_STYLE_BUTTON(TItalicButton, fsItalic, "ITALIC")
VARKON_RICH_STYLE_BUTTON(TUnderlineButton, fsUnderline, "UNDERLINE")
VARKON_RICH_STYLE_BUTTON(TStrikeoutButton, fsStrikeOut, "STRIKEOUT")
#undef VARKON_RICH_STYLE_BUTTON

#define VARKON_RICH_ALIGN_BUTTON(Name, Align, Res)                                             \
    class Name : public TCustomRichButton {                                                    \
    public:                                                                                    \
        explicit Name(QWidget* Owner = nullptr) : TCustomRichButton(Owner) { loadGlyph(Res); } \
        bool GetParaAlignment(TParaAlignment& A) const override {                              \
            A = Align;                                                                         \
            return true;                                                                       \
        }                                                                                      \
    };
VARKON_RICH_ALIGN_BUTTON(TAlignLeftButton, paraLeft, "ALIGNLEFT")
VARKON_RICH_ALIGN_BUTTON(TAlignCenterButton, paraCenter, "ALIGNCENTER")
VARKON_RICH_ALIGN_BUTTON(TAlignRightButton, paraRight, "ALIGNRIGHT")
#undef VARKON_RICH_ALIGN_BUTTON

class TBulletButton : public TCustomRichButton {
public:
    explicit TBulletButton(QWidget* Owner = nullptr) : TCustomRichButton(Owner) { loadGlyph("BULLET"); }
    bool GetNumbering(bool& Bullets) const override {
        Bullets = true;
        return true;
    }
};

// ---------------------------------------------------------------------------------------------

enum TscFontType { ftTrueTypeAnsi = 1, ftTrueTypeSymbol = 2, ftRaster = 4 };
using TscFontTypes = unsigned;

// The borderless preview beside the open list: the font's name on top, a large sample below.
class TFormExampleFont : public QWidget {
    Q_OBJECT
public:
    explicit TFormExampleFont(QWidget* Owner = nullptr);
    QLabel* PanelFontName;
    QLabel* PanelPreview;
};

// Its items are the fonts of the machine it runs on: no texts of the program, so no language
// file holds or replaces them.
class TscFontComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(bool ItemsFilledAtRunTime READ ItemsFilledAtRunTime CONSTANT)
public:
    struct Face {
        std::string Name;
        std::string Kind;  // "TA", "TS", "R", or empty for a kind that is not listed at all
    };

    explicit TscFontComboBox(QWidget* Owner = nullptr);
    ~TscFontComboBox() override;
    bool ItemsFilledAtRunTime() const { return true; }

    QString FontName() const { return FFontName; }
    // Selects the first item whose name is this one; an unlisted font changes nothing.
    void setFontName(const QString& Value);
    TscFontTypes FontTypes() const { return FFontTypes; }
    void setFontTypes(TscFontTypes Value);
    bool MoveUsedToTop = true;
    int MaxUsed = 5;
    QColor ColorUsed{0, 0, 128};
    bool ShowPreview = true;
    bool ShowPreviewInList = true;
    bool ShowPreviewInEdit = false;
    bool ShowImagesFontType = true;
    bool ShowPreviewFontName() const { return FShowPreviewFontName; }
    void setShowPreviewFontName(bool Value);
    QString PreviewText() const { return FPreviewText; }
    void setPreviewText(const QString& Value);
    int PreviewWidth() const { return FPreviewWidth; }
    void setPreviewWidth(int Value);
    int PreviewHeight() const { return FPreviewHeight; }
    void setPreviewHeight(int Value);
    int UsedCount() const { return FUsedCount; }
    bool DroppedDown() const { return FDroppedDown; }
    TFormExampleFont* Preview() const { return FPreview; }

    // Lists the screen's fonts; FillFontListFrom lists the given faces the same way.
    void FillFontList();
    void FillFontListFrom(const std::vector<Face>& Faces);
    void ApplySelection();
    // The face an item is drawn in: its own, but symbol fonts keep the box's.
    QFont ItemFont(int Index, bool InList) const;
    // The kind picture for "TA", "TS" and anything else (raster).
    static QImage KindPicture(const QString& Kind);
    // Where the preview opens: at the box's lower right corner, to the left of the box or above
    // it when it would leave the screen.
    static QPoint PreviewPlace(const QRect& BoxOnScreen, const QSize& Preview, const QRect& Screen);

    std::function<void(TscFontComboBox*)> OnChange, OnClick, OnDropDown;

    void showPopup() override;
    void hidePopup() override;

protected:
    // The closed box shows the chosen font as the list does: its kind picture and its name.
    void paintEvent(QPaintEvent* e) override;

private:
    void selectionChanged(int Index);
    void updatePreview(int Index);
    static QString nameOf(const QString& Item);

    QString FFontName;
    TscFontTypes FFontTypes = ftTrueTypeAnsi | ftTrueTypeSymbol;
    bool FShowPreviewFontName = true;
    QString FPreviewText;
    int FPreviewWidth = 240, FPreviewHeight = 60;
    int FUsedCount = 0;
    bool FDroppedDown = false;
    bool FBusy = false;
    TFormExampleFont* FPreview = nullptr;
    friend class TscFontDelegate;
};

}  // namespace varkon::controls
