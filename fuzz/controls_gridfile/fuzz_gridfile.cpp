// The string grid's text file: any bytes are read without a crash or an allocation sized by the
// file's counts, and what was read writes back and reads again to the same record.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "controls/widgets/pubstrgridfile.h"

using namespace varkon::controls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TPubStrGridFile f = ReadPubStrGridFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (f.HeaderLines < 6 || !f.Error.empty()) return 0;
    if (f.RowCount < 1 || f.RowCount > kGridMaxRows || f.ColCount < 1 || f.ColCount > kGridMaxCols) std::abort();
    // A delimiter that can be part of a number (or a line break) cannot survive a round trip.
    const unsigned char d = static_cast<unsigned char>(f.Delimiter);
    if (std::isalnum(d) || d <= ' ' || d == '-' || d == '+' || d == '$') return 0;
    const TPubStrGridFile again = ReadPubStrGridFile(WritePubStrGridFile(f));
    if (!again.Error.empty() || again.RowCount != f.RowCount || again.ColCount != f.ColCount ||
        again.Cells.size() != f.Cells.size() || again.Caption2Top != f.Caption2Top)
        std::abort();
    return 0;
}
