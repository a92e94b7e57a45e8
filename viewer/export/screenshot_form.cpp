#include "viewer/export/screenshot_form.h"

#include <QPainter>

#include "view/control/tdview.h"

namespace varkon::viewer {

TScreenShotForm::TScreenShotForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("ScreenShotForm");
    setAttribute(Qt::WA_DontShowOnScreen);
    dView = new view::TdView(this);
    dView->setObjectName("dView");
    dView->setGeometry(0, 0, 200, 200);
}

void TScreenShotForm::SetClientSize(int width, int height) {
    resize(width, height);
    dView->setGeometry(0, 0, width, height);
}

QImage TScreenShotForm::Capture() {
    QImage out(size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

}  // namespace varkon::viewer
