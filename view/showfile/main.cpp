// varkon-showfile: shows one file in the image view control, so that a person can open a file
// and look at it and measure. Keys: Up/Down step frames, +/- zoom, F fit, R turn, I invert;
// W window, H hand, D distance, A angle, Q rectangle, O round region, Z zoom and pan,
// M magnifier, E erase.
//   varkon-showfile [--size WxH] [--window C W] [--grab out.png] FILE
// With --grab the shown window is saved as a picture after the first paint and the program ends.
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"

namespace {

class ShowWindow : public QMainWindow {
public:
    ShowWindow() {
        setObjectName("ShowFileForm");
        View = new varkon::view::TdView(this);
        View->setObjectName("dView1");
        setCentralWidget(View);
        View->OnMessage = [](const QString& t) { std::fprintf(stderr, "%s\n", t.toUtf8().constData()); };
        Tools = varkon::view::tools::AttachMouseTools(View);
        Tools->SelectTool(1);
    }
    varkon::view::TdView* View;
    varkon::view::tools::TMouseTools* Tools;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Down: View->setDCMslice(View->DCMslice() + 1); break;
        case Qt::Key_Up: View->setDCMslice(std::max(1, View->DCMslice() - 1)); break;
        case Qt::Key_Plus: View->setDCMzoomPct(View->DCMzoomPct() + 10); break;
        case Qt::Key_Minus: View->setDCMzoomPct(View->DCMzoomPct() - 10); break;
        case Qt::Key_F: View->setDCMbestFitZoom(true); View->CenterImage(); break;
        case Qt::Key_R: View->setDCMimageRotationAngle(std::fmod(View->DCMimageRotationAngle() + 90, 360)); break;
        case Qt::Key_I: View->setDCMcolorScheme(-View->DCMcolorScheme()); break;
        case Qt::Key_W: Tools->SelectTool(1); break;
        case Qt::Key_M: Tools->SelectTool(3); break;
        case Qt::Key_H: Tools->SelectTool(4); break;
        case Qt::Key_D: Tools->SelectTool(5); break;
        case Qt::Key_Z: Tools->SelectTool(7); break;
        case Qt::Key_A: Tools->SelectTool(8); break;
        case Qt::Key_Q: Tools->SelectTool(9); break;
        case Qt::Key_E: Tools->SelectTool(15); break;
        case Qt::Key_O: Tools->SelectTool(17); break;
        default: QMainWindow::keyPressEvent(e);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString file, grab;
    int w = 512, h = 512;
    double wc = 0, ww = 0;
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("varkon-showfile %s\n", VARKON_VERSION);
            return 0;
        }
        if (!std::strcmp(argv[i], "--grab") && i + 1 < argc) grab = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
        else if (!std::strcmp(argv[i], "--window") && i + 2 < argc) {
            wc = std::strtod(argv[++i], nullptr);
            ww = std::strtod(argv[++i], nullptr);
            window = true;
        } else file = QString::fromLocal8Bit(argv[i]);
    }
    if (file.isEmpty()) {
        std::fprintf(stderr, "usage: varkon-showfile [--size WxH] [--window C W] [--grab out.png] FILE\n");
        return 2;
    }
    ShowWindow win;
    win.setWindowTitle("Varkon - " + file);
    win.resize(w, h);
    win.show();
    win.View->setDCMfilename(file);
    if (window) {
        win.View->setDCMwinCenter(wc);
        win.View->setDCMwinWidth(ww);
    }
    if (!grab.isEmpty()) {
        QTimer::singleShot(300, [&] {
            const bool ok = win.grab().save(grab);
            app.exit(ok ? 0 : 1);
        });
    }
    return app.exec();
}
