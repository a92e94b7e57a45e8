// The image view loading a file of arbitrary bytes and stepping through it: no crash, no read
// or write outside a buffer, no exception; a failure ends in the error drawing. The widget then
// shows the file too, so what it paints from the header (shutters, letterbox, scale bar) meets
// the same bytes.
#include <unistd.h>

#include <QApplication>
#include <cstdlib>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "view/control/tdview.h"
#include "view/render/view_engine.h"

using varkon::view::render::ViewEngine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/varkon_fuzz_view_" + std::to_string(getpid()) + ".dcm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ViewEngine e;
    e.Message = [](const std::string&) {};
    e.ClientWidth = 64;
    e.ClientHeight = 64;
    e.SetFileName(path);
    e.SetSlice(2);
    e.SetRotationAngle(90);
    e.SetFlipRight(true);
    e.SetRotationAngle(30);
    e.SetMosaic(2, 2);
    e.SetColorScheme(2);
    e.SetWinWidth(1);
    e.SetFileName(path + "#FRM3");
    (void)e.PixelValueAt(1, 1);
    e.SetFileName(path + "*" + path);
    e.SetSlice(2);
    e.SetFileName({});

    // One application for the whole run, ended at exit so that it frees what it holds.
    static int argc = 1;
    static char name[] = "fuzz_view_load";
    static char* argv[] = {name, nullptr};
    static const bool offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;
    static QApplication app(argc, argv);
    (void)offscreen;
    {
        varkon::view::TdView v;
        v.OnMessage = [](const QString&) {};
        v.resize(96, 96);
        v.setDCMbestFitZoom(false);
        v.setDCMzoomPct(200);
        v.setDCMfilename(QString::fromStdString(path));
        v.setDCMimageRotationAngle(90);
        v.setDCMzoomPct(100);
        v.setDCMbestFitZoom(true);
        v.setDCMimageRotationAngle(30);
        v.RefreshMeasurements();
    }
    std::remove(path.c_str());
    return 0;
}
