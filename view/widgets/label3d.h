#pragma once
// A label that draws its caption with a three-dimensional look (raised, recessed or shadowed
// black copies under the text), can turn the text by any angle, draw a border, shorten a long
// text with an ellipsis, and act as a web or e-mail link. The image view's corner texts and its
// pixel-value readout are such labels, in the heavy-recessed style, so their text keeps a dark
// outline on any image.
#include <QColor>
#include <QFont>
#include <QString>
#include <QPixmap>
#include <QWidget>
#include <functional>

namespace varkon::view {

enum TTextStyle { tsNone, tsRaised, tsLightRaised, tsRecessed, tsHeavyRecessed, tsShadow };
enum TBorderType { btDefault, btRecessed, btRaised };
enum TLabelStyle { lsDefault, lsWWWAddress, lsEMailAddress };
enum TEllipsesStyle { esNone, esEnd, esPath };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

class TLabel3D : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE setBorderColor)
    Q_PROPERTY(int BorderPenStyle READ BorderPenStyle WRITE setBorderPenStyle)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE setBorderWidth)
    Q_PROPERTY(bool Border READ Border WRITE setBorder)
    Q_PROPERTY(int BorderType READ BorderType WRITE setBorderType)
    Q_PROPERTY(int Escapement READ Escapement WRITE setEscapement)
    Q_PROPERTY(int TextStyle READ TextStyle WRITE setTextStyle)
    Q_PROPERTY(int LabelStyle READ LabelStyle WRITE setLabelStyle)
    Q_PROPERTY(QString Address READ Address WRITE setAddress)
    Q_PROPERTY(int EllipsesStyle READ EllipsesStyle WRITE setEllipsesStyle)
    Q_PROPERTY(int Shift READ Shift WRITE setShift)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(int Layout READ Layout WRITE setLayout)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE setWordWrap)
    Q_PROPERTY(bool ShowAccelChar READ ShowAccelChar WRITE setShowAccelChar)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(QColor Color READ Color WRITE setColor)
    Q_PROPERTY(QColor FontColor READ FontColor WRITE setFontColor)

public:
    explicit TLabel3D(QWidget* Owner = nullptr);

    QColor BorderColor() const { return FBorderColor; }
    void setBorderColor(const QColor& C);
    int BorderPenStyle() const { return FBorderPenStyle; }  // a Qt::PenStyle
    void setBorderPenStyle(int S);
    int BorderWidth() const { return FBorderWidth; }
    void setBorderWidth(int W);
    bool Border() const { return FBorder; }
    void setBorder(bool B);
    int BorderType() const { return FBorderType; }
    void setBorderType(int T);
    // Degrees counter-clockwise, kept in 0..360.
    int Escapement() const { return FEscapement; }
    void setEscapement(int E);
    int TextStyle() const { return FTextStyle; }
    void setTextStyle(int S);
    int LabelStyle() const { return FLabelStyle; }
    void setLabelStyle(int S);
    QString Address() const { return FAddress; }
    void setAddress(const QString& A);
    // Any style but esNone switches AutoSize off.
    int EllipsesStyle() const { return FEllipsesStyle; }
    void setEllipsesStyle(int S);
    int Shift() const { return FShift; }
    void setShift(int S);

    QString Caption() const { return FCaption; }
    void setCaption(const QString& C);
    int Alignment() const { return FAlignment; }
    void setAlignment(int A);
    int Layout() const { return FLayout; }
    void setLayout(int L);
    bool AutoSize() const { return FAutoSize; }
    void setAutoSize(bool A);
    bool WordWrap() const { return FWordWrap; }
    void setWordWrap(bool W);
    bool ShowAccelChar() const { return FShowAccelChar; }
    void setShowAccelChar(bool S);
    bool Transparent() const { return FTransparent; }
    void setTransparent(bool T);
    QColor Color() const { return FColor; }
    void setColor(const QColor& C);
    QColor FontColor() const { return FFontColor; }
    void setFontColor(const QColor& C);

    // The caption as drawn in availableWidth pixels: shortened at the end or inside the path by
    // EllipsesStyle, whole otherwise.
    QString ShownText(int availableWidth) const;

    // A click: a link label opens its address, then OnClick runs in every case.
    void Click();

    std::function<void(TLabel3D*)> OnMouseEnter;
    std::function<void(TLabel3D*)> OnMouseExit;
    std::function<void(TLabel3D*)> OnClick;
    // Opens a web or mailto: address; by default the desktop's handler. Only http, https and
    // mailto addresses reach it.
    std::function<bool(const QString& Url)> OpenAddress;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void AdjustBounds();
    int TextFlags() const;
    QSize TextExtent() const;
    void DrawCopy(class QPainter& p, const QRect& r, const QColor& c) const;
    void DrawText(class QPainter& p, const QRect& client);

    QColor FBorderColor = Qt::red;
    int FBorderPenStyle = Qt::SolidLine;
    int FBorderWidth = 1;
    bool FBorder = false;
    int FBorderType = btDefault;
    int FEscapement = 0;
    int FTextStyle = tsHeavyRecessed;
    int FLabelStyle = lsDefault;
    QString FAddress;
    int FEllipsesStyle = esNone;
    int FShift = 1;
    QString FCaption;
    int FAlignment = taLeftJustify;
    int FLayout = tlTop;
    bool FAutoSize = true;
    bool FWordWrap = false;
    bool FShowAccelChar = true;
    bool FTransparent = false;
    QColor FColor;
    QColor FFontColor = Qt::black;
    QColor FSavedFontColor;
    bool FHover = false;
    // The text of a transparent label, drawn once per change of what it shows: a view repaints
    // its labels whenever the picture under them changes. The drawings are also shared by all
    // labels: in a cine the views show the captions their neighbours showed a step before.
    struct TextCacheKey {
        QString Caption;
        QFont Font;
        QSize Size;
        qreal Dpr = 0;
        QRgb Color = 0;
        int Style = 0, Escapement = 0, Alignment = 0, Shift = 0, Layout = 0, Ellipses = 0;
        bool WordWrap = false, AccelChar = false, AutoSize = false;
        bool operator==(const TextCacheKey&) const = default;
    };
    QPixmap FTextCache;
    TextCacheKey FTextCacheKey;
};

}  // namespace varkon::view
