// The scanner's TIFF reader over arbitrary bytes: header, directory chain, strip tables,
// colour maps and every photometric kind. Nothing may read outside the bytes, loop, or allocate
// beyond their size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange/import/tiff_reader.h"

using namespace varkon::exchange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFileTiff file;
    file.FileName = "fuzz.tif";
    file.SetBytes(std::vector<uint8_t>(data, data + size));
    QImage picture;
    TiffReadOptions options;  // no raw file, no INI: memory only
    ReadTiffToBitmap(file, picture, options);
    return 0;
}
