#pragma once
// Collapsible side and bottom panels and panels with a tiled picture background:
// - TBitmapHolder holds one picture and tells every linked panel when it changes, so that several
//   panels share one background;
// - TLinkChange is the link through which a panel listens to a holder;
// - TPaneles is a panel that tiles its own picture, else the holder's, else fills its colour, and
//   then draws bevels and caption like a standard panel;
// - TFoldPanel folds to a narrow strip and unfolds again when the user clicks its fold glyph; its
//   client (a TFoldPanelClient) holds the child controls.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QPainter;
class QTimer;

namespace varkon::controls {

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone, bsSingle };
enum TPanelAlignment { paLeftJustify, paRightJustify, paCenter };

class TBitmapHolder;

class TLinkChange {
public:
    TLinkChange() = default;
    ~TLinkChange();
    TLinkChange(const TLinkChange&) = delete;
    TLinkChange& operator=(const TLinkChange&) = delete;
    TBitmapHolder* Holder = nullptr;
    std::function<void(TBitmapHolder* Sender)> OnChange;
    void Change();
};

class TBitmapHolder : public QObject {
    Q_OBJECT
public:
    explicit TBitmapHolder(QObject* Owner = nullptr) : QObject(Owner) {}
    ~TBitmapHolder() override;
    const QImage& Bitmap() const { return FBitmap; }
    // Copies the picture and tells the links.
    void setBitmap(const QImage& Value);
    void RegisterLink(TLinkChange* Link);
    void UnregisterLink(TLinkChange* Link);
    void NotifyLinks();
    bool IsEmpty() const { return FBitmap.isNull() || FBitmap.width() == 0 || FBitmap.height() == 0; }
    // Tiles the picture over the rectangle, the last row and column cut at its edges.
    void TileRect(const QRect& R, QPainter& Canvas) const;
    int LinkCount() const { return int(FLinks.size()); }

private:
    QImage FBitmap;
    std::vector<TLinkChange*> FLinks;
};

// Tiles `Bitmap` from its origin over the rectangle (left, top, right and bottom exclusive).
void TileBitmapInto(QPainter& Canvas, const QImage& Bitmap, const QRect& R);

class TPaneles : public QWidget {
    Q_OBJECT
public:
    explicit TPaneles(QWidget* Owner = nullptr);
    ~TPaneles() override;

    const QImage& Bitmap() const { return FBitmap; }
    // An own picture wins over the holder: the link is dropped while it is set.
    void setBitmap(const QImage& Value);
    TBitmapHolder* BitmapHolder() const { return FBitmapHolder; }
    void setBitmapHolder(TBitmapHolder* Value);
    QColor Color() const { return FColor; }
    void setColor(const QColor& Value);
    QString Caption() const { return FCaption; }
    void setCaption(const QString& Value);
    TPanelBevel BevelInner() const { return FBevelInner; }
    void setBevelInner(TPanelBevel Value);
    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void setBevelOuter(TPanelBevel Value);
    int BevelWidth() const { return FBevelWidth; }
    void setBevelWidth(int Value);
    int BorderWidth() const { return FBorderWidth; }
    void setBorderWidth(int Value);
    TPanelAlignment Alignment() const { return FAlignment; }
    void setAlignment(TPanelAlignment Value);
    // The area inside border and bevels.
    QRect AdjustedClientRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void HolderChanged(TBitmapHolder* Sender);
    void TileBackground(QPainter& Canvas);
    void DrawBevels(QPainter& Canvas);

private:
    QImage FBitmap;
    QPointer<TBitmapHolder> FBitmapHolder;
    TLinkChange FLink;
    QColor FColor;
    QString FCaption;
    TPanelBevel FBevelInner = bvNone, FBevelOuter = bvRaised;
    int FBevelWidth = 1, FBorderWidth = 0;
    TPanelAlignment FAlignment = paCenter;
};

class TFoldPanel;

class TFoldPanelClient : public TPaneles {
    Q_OBJECT
public:
    explicit TFoldPanelClient(TFoldPanel* Owner);
    TFoldPanel* FoldPanel() const { return FOwner; }

private:
    TFoldPanel* FOwner;
};

enum TFoldStatus { fsExpanded, fsCollapsed };
enum TFoldPosition { fpLeftTop, fpRightTop, fpLeftBottom, fpRightBottom };
enum TFoldOrientation { foHorizontal, foVertical };

class TFoldPanel : public TPaneles {
    Q_OBJECT
    // Published so that the language files reach the folded caption.
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
public:
    explicit TFoldPanel(QWidget* Owner = nullptr);
    ~TFoldPanel() override;

    TFoldStatus FoldStatus() const { return FFoldStatus; }
    void setFoldStatus(TFoldStatus Value);
    void Collapse() { setFoldStatus(fsCollapsed); }
    void Expand() { setFoldStatus(fsExpanded); }
    bool IsCollapsed() const { return FFoldStatus == fsCollapsed; }
    bool IsExpanded() const { return FFoldStatus == fsExpanded; }
    bool Folding() const { return FFolding; }
    void setFolding(bool Value);
    TFoldOrientation Orientation() const { return FOrientation; }
    void setOrientation(TFoldOrientation Value);
    TFoldPosition FoldPosition() const { return FFoldPosition; }
    void setFoldPosition(TFoldPosition Value);
    // Shown only while folded, beside the glyph.
    QString Caption() const { return FFoldCaption; }
    void setCaption(const QString& Value);
    QFont CaptionFont() const { return FCaptionFont; }
    void setCaptionFont(const QFont& Value);
    // A null picture brings back the default glyph.
    const QImage& GlyphExpand() const { return FGlyphExpand; }
    void setGlyphExpand(const QImage& Value);
    const QImage& GlyphCollaps() const { return FGlyphCollaps; }
    void setGlyphCollaps(const QImage& Value);
    QColor FoldActiveColor() const { return FFoldActiveColor; }
    void setFoldActiveColor(const QColor& Value);
    bool Seperated() const { return FSeperated; }
    void setSeperated(bool Value);
    TPanelBevel SeperatorLineStyle() const { return FSeperatorLineStyle; }
    void setSeperatorLineStyle(TPanelBevel Value);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void setBorderStyle(TBorderStyle Value);
    void setBevelInner(TPanelBevel Value);
    void setBevelOuter(TPanelBevel Value);
    void setBevelWidth(int Value);
    int CollapsedHeight() const;
    int CollapsedWidth() const;
    int LastDim() const { return FLastDim; }
    // An unfolded panel takes the new size at once; a folded one opens at it.
    void setLastDim(int Value);
    // In the folding direction a layout gives the panel its unfolded size, or the folded strip.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The background pictures belong to the client, which covers the panel.
    void setBitmap(const QImage& Value) { FClient->setBitmap(Value); }
    void setBitmapHolder(TBitmapHolder* Value) { FClient->setBitmapHolder(Value); }

    TFoldPanelClient* Client() const { return FClient; }
    // The glyph shown now and its hit area in panel coordinates.
    const QImage& CurrentGlyph() const { return *FCurrentGlyph; }
    QRect GlyphRect() const { return FGlyphRect; }
    // Band size kept free for the glyph on the fold side.
    int BandSize() const;
    void Realign();

    // The default pictures by name: "EXPAND_H", "COLLAPS_H", "EXPAND_V", "COLLAPS_V".
    static QImage DefaultGlyph(const char* Name);
    // Every pixel ANDed with the colour (aqua takes the red part away).
    static QImage MakeHotGlyph(const QImage& Glyph, const QColor& Color);

    std::function<void(TFoldPanel* Sender, TFoldStatus Status, bool& DoFoldAction)> OnFoldClick;
    std::function<void(TFoldPanel*)> BeforeExpand, AfterExpand, BeforeCollaps, AfterCollaps;
    std::function<void(TFoldPanel*)> OnClick, OnDblClick;
    // Mouse events of the panel and of its client, in panel coordinates.
    using TMouseEvent = std::function<void(TFoldPanel* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                           int X, int Y)>;
    TMouseEvent OnMouseDown, OnMouseUp;
    std::function<void(TFoldPanel* Sender, Qt::KeyboardModifiers Shift, int X, int Y)> OnMouseMove;
    // A point of the client in panel coordinates.
    QPoint ClientToPanel(const QPoint& P) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void childEvent(QChildEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void LoadDefaultGlyph(bool Expand);
    void PaintFoldGlyph(QPainter& Canvas);
    void DrawSeparator(QPainter& Canvas);
    void FoldClick();
    void StartHoverTimer();
    void HoverTimerTick();
    void setDim(int Value);  // width (horizontal) or height (vertical), keeping the fold edge
    void lockDim(bool Lock);  // fixes the size in the folding direction, or frees it
    int bevelAllowance() const;

    TFoldPanelClient* FClient = nullptr;
    TFoldStatus FFoldStatus = fsCollapsed;
    bool FFolding = true;
    TFoldOrientation FOrientation = foVertical;
    TFoldPosition FFoldPosition = fpLeftTop;
    QString FFoldCaption;
    QFont FCaptionFont;
    QImage FGlyphExpand, FGlyphCollaps, FHotExpand, FHotCollaps;
    const QImage* FCurrentGlyph = &FGlyphCollaps;
    bool FExpandByUser = false, FCollapsByUser = false;
    QColor FFoldActiveColor{0, 255, 255};
    bool FSeperated = true;
    TPanelBevel FSeperatorLineStyle = bvLowered;
    TBorderStyle FBorderStyle = bsNone;
    int FLastDim = 0;
    QRect FGlyphRect;
    QPoint FDownPoint;
    bool FPressed = false, FFoldClickPending = false;
    bool FSizing = false;
};

}  // namespace varkon::controls
