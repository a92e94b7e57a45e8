#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pelmora %s\n", VARKON_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QMessageBox::information(nullptr, "Pelmora", "The installer is not built yet.");
    return 0;
}
