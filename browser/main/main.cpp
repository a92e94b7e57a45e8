#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstring>

#include "view/geometry/self_test.h"

int main(int argc, char** argv) {
    // The plane and volume arithmetic checks itself before anything else runs; a build in which
    // it is wrong does not start.
    if (const auto failure = varkon::view::GeometrySelfTest()) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("varkon %s\n", VARKON_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QMainWindow w;
    w.setObjectName("StudyBrowserForm");
    w.setWindowTitle("Varkon");
    w.resize(1024, 768);
    w.show();
    return app.exec();
}
