#pragma once
// One thumbnail slot of the series strip: a black panel "SerPrvPn" + n holding the picture
// "SerPrv" + n. The picture shows series position n - 1 of the selected tab. Presses, drags and
// double clicks go to the viewer form.
#include <QImage>
#include <QPoint>
#include <QWidget>

namespace varkon::view {
class TImage;
}

namespace varkon::viewer {

class TViewerForm;

class TSeriesSlot : public QWidget {
    Q_OBJECT
public:
    TSeriesSlot(TViewerForm* form, int number, QWidget* parent);
    int Number() const { return number_; }
    int Tag() const { return number_ - 1; }
    view::TImage* Image = nullptr;  // "SerPrv" + n
    // Used: a width above 1.
    bool Used() const { return width() > 1; }
    // The free state: width 1, no outer bevel, black, no picture, no hint.
    void MakeFree();
    void SetPicture(const QImage& picture);
    QImage Picture() const;
    bool Raised() const { return raised_; }
    void SetRaised(bool raised);
    void SetSlotWidth(int w);
    // What a pointer resting on the slot shows: the series' hint and, below it, why its first
    // image cannot be shown. Each keeps its part when the other is set again.
    void SetHint(const QString& hint);
    void SetRefusal(const QString& refusal);
    // A short caption painted over the foot of the picture at the slot's own size (what a
    // person must see without pointing at it), with its sentence for the pointer's hint; empty
    // for none.
    void SetCaption(const QString& caption, const QString& sentence);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showHint();

    TViewerForm* form_;
    int number_;
    QString hint_, refusal_, sentence_;
    bool raised_ = false;
    QPoint pressPos_;
    bool pressed_ = false;
    bool dragging_ = false;
};

}  // namespace varkon::viewer
