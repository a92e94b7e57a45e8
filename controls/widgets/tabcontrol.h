#pragma once
// A tab strip whose tabs the program draws itself: each tab may carry a picture from an image
// list, the active tab has its own colour and font, and the sheet below the tabs can take the
// active tab's colour. The viewer's study tabs are one. Beside it, the track bar whose mouse
// events the owner handles (the viewer's fast stack bar, the print manager's page bar act when
// the user lets go of the slider).
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QSlider>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "controls/widgets/imagelist.h"

class QPainter;

namespace varkon::controls {

enum TTabStyle { tsStandard, tsOwnerDraw };
enum TCEOSheetColor { scDefault, scSameAsTab };

class TCEOTabControl;
// The handler sets the canvas brush and font as it likes, then draws (or calls DrawTabDefault).
using TCEODrawTabEvent = std::function<void(TCEOTabControl* Sender, QPainter& TabCanvas, const QRect& RectFg,
                                            const QRect& RectBg, int Index, bool ActiveTab)>;

class TCEOTabControl : public QWidget {
    Q_OBJECT
public:
    explicit TCEOTabControl(QWidget* Owner = nullptr);

    // --- tabs ---
    int AddTab(const QString& Caption);
    void ClearTabs();
    int TabCount() const { return int(FTabs.size()); }
    QString TabCaption(int Index) const;
    void SetTabCaption(int Index, const QString& Caption);
    int TabIndex() const { return FTabIndex; }
    void setTabIndex(int Value);
    // The rectangle the strip gives a tab (the active one larger by 2 at the sides and the top).
    QRect TabRect(int Index) const;
    std::function<void(TCEOTabControl*)> OnChange;
    // The picture index a new tab gets; without a handler, the tab's own index.
    std::function<int(TCEOTabControl*, int TabIndex)> OnGetImageIndex;

    // --- published ---
    TTabStyle Style() const { return FStyle; }
    void setStyle(TTabStyle Value);
    TImageList* Images() const { return FImages; }
    void setImages(TImageList* Value);
    QColor TabActiveColor() const { return FTabActiveColor; }
    void setTabActiveColor(const QColor& Value);
    QFont TabActiveFont() const { return FTabActiveFont; }
    void setTabActiveFont(const QFont& Value);
    TCEOSheetColor SheetStyle() const { return FSheetStyle; }
    void setSheetStyle(TCEOSheetColor Value);
    QColor Color() const { return FColor; }
    void setColor(const QColor& Value);
    bool ParentColor() const { return FParentColor; }
    void setParentColor(bool Value);
    TCEODrawTabEvent OnDrawTab;
    // Mouse events in the strip's coordinates. The press event runs after the pressed tab became
    // the active one.
    using TTabMouseEvent = std::function<void(TCEOTabControl* Sender, Qt::MouseButton Button,
                                              Qt::KeyboardModifiers Shift, int X, int Y)>;
    TTabMouseEvent OnMouseDown, OnMouseMove, OnMouseUp;
    // Dragging: a press of the right button starts a drag at once (BeginDrag does the same from
    // code); releasing the button anywhere ends it and raises OnEndDrag with the pointer's screen
    // position. No other drag machinery is involved, so tests drive it with plain mouse events.
    void BeginDrag();
    bool Dragging() const { return FDragging; }
    std::function<void(TCEOTabControl* Sender, const QPoint& GlobalPos)> OnEndDrag;

    void SetTabImageIndex(int Tab, int Image);
    // -1 without Images.
    int GetTabImageIndex(int Tab) const;
    // Draws one tab with the canvas's current brush and font: background, picture, text, and for
    // the active tab the sheet. Nothing for a negative index.
    void DrawTabDefault(QPainter& Canvas, QRect RectFg, const QRect& RectBg, int Index, bool Active);
    void DoDrawTab(QPainter& Canvas, const QRect& RectFg, const QRect& RectBg, int Index, bool Active);
    QRect GetSheetRect() const;
    QColor SheetColor() const { return FSheetColor; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    struct Tab {
        QString Caption;
        int Image = -1;
    };
    int tabHeight() const;
    QColor parentColor() const;

    std::vector<Tab> FTabs;
    int FTabIndex = -1;
    TTabStyle FStyle = tsStandard;
    QPointer<TImageList> FImages;
    QMetaObject::Connection FImagesLink;
    QColor FColor;
    bool FParentColor = true;
    QColor FTabActiveColor;
    QFont FTabActiveFont;
    QFont FLastFont;
    TCEOSheetColor FSheetStyle = scDefault;
    QColor FSheetColor;
    bool FDragging = false;
};

// A track bar whose mouse-down and mouse-up the owner handles.
class TExtTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TExtTrackBar(QWidget* Owner = nullptr);
    std::function<void(TExtTrackBar* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>
        OnMouseDown, OnMouseUp;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
};

}  // namespace varkon::controls
