#pragma once
// The large square button that shows the current tool or plug-in as a picture from an image
// list. It can show the picture grey, tints it while the pointer is over it, marks the active tool
// with a red frame, and has a popup edge: a black triangle in its lower right corner that raises
// PopupEdgeClick when clicked or when the pointer rests on it for a second (the forms show their
// menu of tools there).
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "controls/widgets/imagelist.h"

#include <QMenu>

namespace varkon::controls {

class TOlvetToolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TOlvetToolButton(QWidget* Owner = nullptr);

    TImageList* Glyphs() const { return FGlyphs; }
    // A list with at least one picture selects picture 0.
    void setGlyphs(TImageList* Value);
    int GlyphIndex() const { return FGlyphIndex; }
    void setGlyphIndex(int Value);
    bool Grayed() const { return FGrayed; }
    void setGrayed(bool Value);
    QColor HighlightColor() const { return FHighlightColor; }
    void setHighlightColor(const QColor& Value) { FHighlightColor = Value; }
    bool MouseOverHighlight() const { return FMouseOverHighlight; }
    void setMouseOverHighlight(bool Value) { FMouseOverHighlight = Value; }
    bool Active() const { return FActive; }
    void setActive(bool Value);
    // The menu of the button (right click); taken away while the button is grey.
    QMenu* PopupMenu() const { return FPopupMenu; }
    void setPopupMenu(QMenu* Value) { FPopupMenu = Value; }

    // Pictures in the list, -1 without a list.
    int GlyphCount() const;
    // The picture the button shows, and the face it is composed on.
    const QImage& Glyph() const { return FGlyph; }
    const QImage& FaceBitmap() const { return FFace; }
    bool Highlighted() const { return FHighlighted; }
    bool OnEdge() const { return FOnEdge; }
    bool PopupTimerActive() const { return FPopupTimer.isActive(); }

    std::function<void(TOlvetToolButton*)> OnMouseEnter;
    std::function<void(TOlvetToolButton*)> OnMouseLeave;
    // Raised by a left-button release only (not by the keyboard).
    std::function<void(TOlvetToolButton*)> OnClick;
    std::function<void(TOlvetToolButton*)> PopupEdgeClick;

    // Every channel of the target is the source's channel times the colour's, over 255.
    static QImage TintBitmap(const QImage& Source, const QColor& Color);
    // (red + green + blue) / 3 in every channel.
    static QImage GrayBitmap(const QImage& Source);

    QSize sizeHint() const override { return {57, 57}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void composeFace();
    void MarkPopupEdge(bool Flag);
    void SetHighlight(bool On);
    void TestPopupEdge(const QPoint& P);
    void PopupTimerTick();

    QPointer<TImageList> FGlyphs;
    int FGlyphIndex = -1;
    bool FGrayed = false;
    QColor FHighlightColor{234, 240, 251};
    bool FMouseOverHighlight = true;
    bool FActive = false;
    QImage FFace;   // button size less 4 at creation
    QColor FFacePen{Qt::black};
    int FFacePenWidth = 1;
    QImage FGlyph;  // what is shown
    bool FHighlighted = false;
    bool FOnEdge = false;
    QTimer FPopupTimer;
    QPointer<QMenu> FPopupMenu;
    QPointer<QMenu> FKeptMenu;
    bool FHasKeptMenu = false;
};

}  // namespace varkon::controls
