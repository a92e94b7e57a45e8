// The thumbnail slots of the series strip.
#include "viewer/series_slot.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "view/control/tdview.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {
namespace {

// The picture of a slot, drawn proportionally in the middle of the slot, and its caption over
// the foot of the slot: yellow on black, wrapped at words, in a size the slot gives it room for.
class TSlotImage : public view::TImage {
public:
    using view::TImage::TImage;
    QString Caption;

protected:
    // Without a picture nothing is drawn, not even the caption.
    void paintEvent(QPaintEvent*) override {
        if (Picture.isNull()) return;
        QPainter p(this);
        const QSize s = Picture.size().scaled(size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), Picture);
        if (Caption.isEmpty() || width() < 8 || height() < 8) return;
        QFont f("Liberation Sans");
        f.setBold(true);
        const QRect room(1, 0, width() - 2, height());
        const int flags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap;
        // From a seventh of the slot's height down to 8 pixels, until the caption's words fit
        // its width in at most half its height.
        QRect used;
        // A slot 140 high starts at 20 pixels. At 8 the loop ends whether the text fits or not, so
        // it always ends and a long caption may take more than half the height.
        for (int px = std::max(8, height() / 7);; --px) {
            f.setPixelSize(px);
            p.setFont(f);
            used = p.boundingRect(room, flags, Caption);
            if (px <= 8 || (used.width() <= room.width() && used.height() <= height() / 2)) break;
        }
        // The black strip runs from one pixel above the text to the foot of the slot: with the
        // text's top at 100 of 140 it starts at 99 and is 41 high.
        p.fillRect(QRect(0, used.top() - 1, width(), height() - used.top() + 1), Qt::black);
        p.setPen(Qt::yellow);
        p.drawText(room, flags, Caption);
    }
};

}  // namespace

// ---- the slot ------------------------------------------------------------------------------

TSeriesSlot::TSeriesSlot(TViewerForm* form, int number, QWidget* parent)
    : QWidget(parent), form_(form), number_(number) {
    setObjectName(QStringLiteral("SerPrvPn%1").arg(number));
    // Image is declared as the base class, but MakeFree and SetCaption cast it to TSlotImage, so
    // nothing else may ever be put here. The slot is its parent and deletes it.
    Image = new TSlotImage(this);
    Image->setObjectName(QStringLiteral("SerPrv%1").arg(number));
    Image->setProperty("Tag", number - 1);
    // The picture covers the slot but for a small margin, so the mouse is handled in eventFilter.
    // With tracking off, moves arrive only while a button is held.
    Image->installEventFilter(this);
    Image->setMouseTracking(false);
    // Must come after Image is made, since it writes to it.
    MakeFree();
}

void TSeriesSlot::MakeFree() {
    // The width is the only mark of a free slot, which Used reads; the picture inside shrinks to
    // width 0.
    SetSlotWidth(1);
    raised_ = false;
    Image->Picture = QImage();
    // The picture keeps no tool tip of its own, so that Qt passes the request up to the slot,
    // where showHint puts the text.
    Image->setToolTip({});
    hint_.clear();
    refusal_.clear();
    sentence_.clear();
    static_cast<TSlotImage*>(Image)->Caption.clear();
    setToolTip({});
    update();
}

void TSeriesSlot::SetHint(const QString& hint) {
    hint_ = hint;
    showHint();
}

void TSeriesSlot::SetRefusal(const QString& refusal) {
    refusal_ = refusal;
    showHint();
}

void TSeriesSlot::SetCaption(const QString& caption, const QString& sentence) {
    auto* image = static_cast<TSlotImage*>(Image);
    // Repaints only when the text changes, while the sentence is taken over each time.
    if (image->Caption != caption) {
        image->Caption = caption;
        image->update();
    }
    sentence_ = sentence;
    showHint();
}

// Rebuilds the tool tip from the three stored parts in fixed order. Empty parts are left out, so
// they make no blank lines, and with none set the tool tip is empty.
void TSeriesSlot::showHint() {
    QStringList parts;
    for (const QString* part : {&hint_, &refusal_, &sentence_})
        if (!part->isEmpty()) parts << *part;
    setToolTip(parts.join('\n'));
}

void TSeriesSlot::SetSlotWidth(int w) {
    resize(w, height());
    // Two pixels stay free on each side for the frame that paintEvent draws: a slot 100 wide holds
    // a picture 96 wide. The floor at 0 serves the free slot.
    Image->setGeometry(2, 2, std::max(0, w - 4), std::max(0, height() - 4));
}

void TSeriesSlot::SetPicture(const QImage& picture) {
    Image->Picture = picture;
    Image->update();
}

QImage TSeriesSlot::Picture() const { return Image->Picture; }

void TSeriesSlot::SetRaised(bool r) {
    raised_ = r;
    update();
}

void TSeriesSlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (raised_) {
        p.setPen(QPen(QColor(220, 220, 220), 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    // Fits the picture again when the slot was resized by other means than SetSlotWidth; an
    // unchanged geometry costs nothing.
    Image->setGeometry(2, 2, std::max(0, width() - 4), std::max(0, height() - 4));
}

bool TSeriesSlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Image) return false;
    switch (event->type()) {
    // The second press of a double click comes as this event and leaves pressed_ false, so moving
    // before the release starts no drag.
    case QEvent::MouseButtonDblClick:
        form_->ShowSeriesInActiveView(Tag());
        return true;
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Presses on a picture at most 9 wide, thus a slot of at most 13, are swallowed without
        // arming a drag.
        if (Image->width() <= 9) return true;
        if (e->button() == Qt::RightButton && !form_->Host().LiteMode()) {
            form_->SeriesListPopup();
            form_->SeriesList->popup(e->globalPosition().toPoint());
            return true;
        }
        pressed_ = true;
        dragging_ = false;
        pressPos_ = e->globalPosition().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Once set, the flag holds until the release, even if the pointer comes back. With a start
        // distance of 10, a move by (6, 5) counts 11 and is a drag.
        if (pressed_ && (e->globalPosition().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance())
            dragging_ = true;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Both flags are cleared before the form is called, so the slot is ready for the next
        // press whatever the drop does.
        const bool wasDragging = dragging_;
        pressed_ = dragging_ = false;
        if (wasDragging) {
            const QPoint g = e->globalPosition().toPoint();
            // Qt sends the release to the picture that was pressed, wherever the pointer is, so
            // the widget below it has to be looked up.
            QWidget* target = QApplication::widgetAt(g);
            if (!target) {
                // Offscreen platforms have no window stacking to ask; find the view by geometry.
                for (int n = 1; n <= TViewerForm::kViewCount; ++n) {
                    auto* pn = form_->PNdView(n);
                    if (pn->isVisible() && QRect(pn->mapToGlobal(QPoint(0, 0)), pn->size()).contains(g)) {
                        target = pn;
                        break;
                    }
                }
            }
            // The target may be a widget other than a view, or null when the release hit nothing.
            form_->DropSeriesOnView(Tag(), target);
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace varkon::viewer
