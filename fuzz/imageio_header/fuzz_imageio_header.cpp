// Image header reader from arbitrary bytes: no crash, no read outside the data, no exception.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "dicom/header_tree.h"
#include "imageio/decoders.h"
#include "imageio/dicom_header.h"

using namespace varkon::imageio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto quiet = [](const std::string&) {};
    {
        // As a view opens a file: everything on, header tree filled.
        DICOMdata d;
        ReaderTables t;
        varkon::dicom::TdcmHdrObj tree;
        bool rec = false, ok = false;
        std::string ht;
        ReadDicomHeaderFromMemory(data, size, true, true, true, true, true, true, d, rec, ok, ht, t, quiet, &tree);
        std::vector<int32_t> offs, lens;
        HandOverFragmentTable(t, offs, lens, quiet);
        // The first frames' data as a decoder reads it, fragments joined.
        std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
        for (size_t i = 0; i < offs.size() && i < 8; ++i) {
            try {
                (void)readFrame(file, offs[i], lens[i]);
            } catch (const ImageIOError&) {
            }
        }
        PaletteLut lut;
        std::string why;
        if (HandOverPaletteTables(t, d.IsSigned, lut, why))
            for (int c = 0; c < 3; ++c) (void)lut.Colour(c, 0);
    }
    {
        // A quick read: no JPEG, no header text, no palettes.
        DICOMdata d;
        ReaderTables t;
        bool rec = false, ok = false;
        std::string ht;
        ReadDicomHeaderFromMemory(data, size, false, false, false, false, false, false, d, rec, ok, ht, t, quiet);
    }
    return 0;
}
