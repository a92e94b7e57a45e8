#pragma once
// The video capture library: an outside library in the program folder whose one fixed export
// opens its capture window and writes the captured pictures into the converter folder, where the
// image import reads them.
#include <string>

namespace varkon::browser {

// The library's file name in the program folder.
inline constexpr const char* kCaptureLibraryName = "libcapture.so";
// Its export: the settings file and the converter folder (with "/"), both zero-terminated.
inline constexpr const char* kOpenCaptureSymbol = "OpenOlvetCapture";
using OpenOlvetCaptureFunc = void (*)(const char* settingsFile, const char* converterFolder);

// Loads the library from the program folder (with "/"), makes sure the folder "Converter/"
// exists, and calls OpenOlvetCapture with programFolder + "capture.ini" and
// programFolder + "converter/". Gives the library's handle, which the caller frees with
// CloseCaptureModule; null when the library cannot be loaded or lacks the export (it is then
// closed again).
void* OpenCaptureModule(const std::string& programFolder);
void CloseCaptureModule(void* module);

}  // namespace varkon::browser
