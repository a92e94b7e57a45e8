#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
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
