/*
 * Keeps one image view in a window that is not shown on screen: SetClientSize sizes window and
 * view together, and Capture paints the view into a picture of that size.
 */
#include "viewer/export/screenshot_form.h"

#include <QPainter>

#include "view/control/tdview.h"

namespace varkon::viewer {

TExportShotForm::TExportShotForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("ExportShotForm");
    setAttribute(Qt::WA_DontShowOnScreen);
    dView = new view::TdView(this);
    dView->setObjectName("dView");
    dView->setGeometry(0, 0, 200, 200);
}

void TExportShotForm::SetClientSize(int width, int height) {
    resize(width, height);
    dView->setGeometry(0, 0, width, height);
}

QImage TExportShotForm::Capture() {
    QImage out(size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    // DrawChildren alone leaves out the form's own background, so pixels the view does not paint
    // stay black.
    render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

}  // namespace varkon::viewer
