#pragma once
// The scale bar: a vertical bar of a given length in millimetres with quarter ticks and the
// caption "4cm", drawn in screen pixels. The owner tells it how many millimetres one screen pixel
// covers (PixelSpacing) and how long the bar is (Value).
#include <QBrush>
#include <QPen>
#include <QWidget>
#include <functional>

namespace varkon::view {

class TRuler : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPen Pen READ Pen WRITE setPen)
    Q_PROPERTY(QBrush Brush READ Brush WRITE setBrush)
    Q_PROPERTY(double PixelSpacing READ PixelSpacing WRITE setPixelSpacing)
    Q_PROPERTY(double Value READ Value WRITE setValue)

public:
    explicit TRuler(QWidget* Owner = nullptr);

    const QPen& Pen() const { return FPen; }
    void setPen(const QPen& P);
    const QBrush& Brush() const { return FBrush; }
    void setBrush(const QBrush& B);

    // Millimetres per screen pixel; 0 is stored as 1.0. Repaints; the height follows only
    // when Value is set.
    double PixelSpacing() const { return FPixelSpacing; }
    void setPixelSpacing(double V);

    // Length in millimetres: reading gives Height x PixelSpacing (the caption room included);
    // writing sets Height := Round(Value / PixelSpacing) + Width.
    double Value() const;
    void setValue(double V);

    bool Hover() const { return FHover; }

    std::function<void(TRuler*)> OnMouseEnter;
    std::function<void(TRuler*)> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPen FPen;
    QBrush FBrush;
    double FPixelSpacing = 1.0;
    bool FHover = false;
};

}  // namespace varkon::view
