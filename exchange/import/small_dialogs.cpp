/*
 * Sets up two dialogs whose content comes from outside. The preview only configures its embedded
 * view; the caller loads images through dView1. The histogram dialog pulls its data through the
 * ActiveHistogram callback when the program shows it, paints bars and window lines into Picture,
 * then hands a copy to Image1. DrawHistogram can also be called directly with other data.
 */
#include "exchange/import/small_dialogs.h"

#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

#include "exchange/import/import_objects.h"
#include "platform/numtext.h"
#include "view/control/tdview.h"

namespace varkon::exchange {

namespace {
int round(double v) { return static_cast<int>(platform::delphiRound(v)); }
}  // namespace

TPreviewImageForm::TPreviewImageForm(QWidget* parent) : QDialog(parent) {
    setObjectName("PreviewImageForm");
    setWindowTitle("Preview");
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    dView1 = new view::TdView(this);
    dView1->setObjectName("dView1");
    QPalette p = dView1->palette();
    p.setColor(QPalette::Window, Qt::black);
    dView1->setPalette(p);
    dView1->setDCMsmoothOn(true);
    dView1->setDCMcolorScheme(0);
    dView1->setDCMzoomPct(50);
    dView1->setDCMcustomCenter(-666);
    dView1->setDCMcustomWidth(-666);
    dView1->setDCMbestFitZoom(false);
    dView1->setSelectBoxVisible(false);
    dView1->setDCMtool(1);
    l->addWidget(dView1);
    resize(512, 512);
}

void TPreviewImageForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // Showing the window also brings a resize, so best fit replaces the constructor's fixed 50
    // percent zoom from then on.
    dView1->setDCMbestFitZoom(true);
}

THistoDialog::THistoDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("HistoDialog");
    setWindowTitle("Histogram");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    auto* l = new QVBoxLayout(this);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setMinimumSize(300, 150);
    // The plot is redrawn on show, not on resize; in between, the label stretches the last pixmap.
    Image1->setScaledContents(true);
    Label1 = new QLabel("S-Value:", this);
    Label1->setObjectName("Label1");
    l->addWidget(Image1, 1);
    l->addWidget(Label1);
    resize(420, 240);
}

void THistoDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous events come from the window system, such as a restore after minimising, and do
    // not fetch the histogram again.
    if (e->spontaneous()) return;
    view::filters::Histogram4097 hist{};
    // Cleared again on failure, so bins the callback may have partly filled are not drawn.
    if (!ActiveHistogram || !ActiveHistogram(hist)) hist.fill(0);
    DrawHistogram(hist);
}

void THistoDialog::DrawHistogram(const view::filters::Histogram4097& hist) {
    const int w = std::max(10, Image1->width()), h = std::max(10, Image1->height());
    Picture = QImage(w, h, QImage::Format_RGB32);
    Picture.fill(Qt::white);
    QPainter p(&Picture);
    p.setPen(Qt::black);
    p.drawRect(0, 0, w - 1, h - 1);
    const int peak = FindHistogramPeak(hist);
    // The peak is a divisor below; without one only the frame appears.
    if (peak > 0) {
        // At a width of 390, bin 1000 lands on column 95, and about ten bins share each column.
        const double sx = w / 4095.0, sy = double(h) / peak;
        for (int i = 1; i <= 4095; ++i) {
            const int x = round(i * sx);
            p.drawLine(x, h, x, h - round(hist[i] * sy));
        }
        int low = 0, high = 0, middle = 0;
        FindHistogramWindow(hist, peak, low, high, middle);
        p.setPen(Qt::red);
        p.drawLine(round(low * sx), 0, round(low * sx), h);
        p.drawLine(round(high * sx), 0, round(high * sx), h);
        p.setPen(Qt::yellow);
        p.drawLine(round(middle * sx), 0, round(middle * sx), h);
        // The label's own caption (in the person's language) before the value.
        if (valueCaption_.isEmpty()) valueCaption_ = Label1->text();
        // The logarithm needs a positive value; a middle of 250 shows about 2.398.
        if (middle > 0) Label1->setText(valueCaption_ + " " + QString::fromStdString(platform::floatToStr(std::log10(middle))));
    }
    p.end();
    Image1->setPixmap(QPixmap::fromImage(Picture));
}

}  // namespace varkon::exchange
