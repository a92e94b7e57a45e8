// The foreign-format probes over a file image in memory. The first byte picks the file name's
// extension (the probes choose some formats by it) and the reader's options.
#include <cstdint>
#include <string>

#include "imageio/format_probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const names[] = {"x.bmp", "x.df3", "x.pgm", "x.ppm", "x.pic", "x.dcm", "x", "x.PGM"};
    const uint8_t pick = data[0];
    varkon::imageio::FileWindow w;
    w.openMemory(data + 1, size - 1);
    varkon::imageio::DICOMdata info;
    varkon::imageio::InitDICOMdata(info);
    info.LittleEndian = 1;
    std::string headerText, fileName = names[pick % 8];
    varkon::imageio::Notifier notify = [](const std::string&) {};
    const int64_t fileSize = static_cast<int64_t>(size - 1);
    varkon::imageio::ProbeContext ctx{w, fileSize, false, (pick & 8) != 0, (pick & 16) == 0, (pick & 32) == 0,
                                      info, headerText, fileName, notify, (pick & 64) == 0};
    if (varkon::imageio::ProbeFormatsBeforeDicom(ctx) != varkon::imageio::ProbeOutcome::NotThisFormat) return 0;
    if (fileSize <= 300) return 0;
    w.seek(0);
    varkon::imageio::ProbeMagicFormats(ctx);
    return 0;
}
