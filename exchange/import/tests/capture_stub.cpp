// A capture library for the tests: it leaves two pictures in the folder it is given, as the
// real one leaves what the user captured.
#include <QImage>

#include <string>

extern "C" __attribute__((visibility("default"))) void OpenOlvetCapture(const char*, const char* converterFolder) {
    for (int i = 1; i <= 2; ++i) {
        QImage img(40, 30, QImage::Format_RGB888);
        img.fill(QColor(60 * i, 20, 200 - 60 * i));
        img.save(QString::fromStdString(std::string(converterFolder) + "capture" + std::to_string(i) + ".bmp"), "BMP");
    }
}
