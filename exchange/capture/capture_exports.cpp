// The video capture library's entry point: its capture window, modal, over the calling
// program's windows; the captured pictures go into the converter folder.
#include <QApplication>

#include "exchange/capture/capture_form.h"

extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

extern "C" void OpenOlvetCapture(const char* settingsFile, const char* converterFolder) {
    (void)settingsFile;
    try {
        if (!converterFolder || !QApplication::instance()) return;
        varkon::exchange::TCaptureForm form(converterFolder);
        form.exec();
    } catch (...) {
    }
}
