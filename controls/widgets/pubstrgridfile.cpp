/*
 * Turns the bytes of a grid file into a plain record and back. Reading cuts the data into lines,
 * takes the header lines in order and then sorts each further line into a row size, a column size
 * or a cell. HeaderLines grows as the header is accepted, and a line that cannot be converted ends
 * the reading with its reason in Error. Writing keeps the same order, which the reader depends on
 * because header lines are known only by their position.
 */
#include "controls/widgets/pubstrgridfile.h"

#include <cstdint>

#include "platform/numtext.h"

namespace varkon::controls {

namespace {

// The views point into data, so they hold only as long as it does. A last line without a break
// counts too, but a closing break adds no empty line.
std::vector<std::string_view> splitLines(std::string_view data) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') continue;
        lines.push_back(data.substr(start, i - start));
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < data.size()) lines.push_back(data.substr(start));
    return lines;
}

// Carries the reason out of the nested parsing steps to the catch in ReadPubStrGridFile and goes
// no further.
struct Stop {
    std::string why;
};

int toInt(std::string_view text, const char* what) {
    const auto v = platform::parseInt(text);
    // The range is checked before the cast, which would otherwise cut a larger number down to a
    // wrong int.
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        throw Stop{"'" + std::string(text) + "' is not a valid integer value (" + what + ")"};
    return int(*v);
}

std::string oneLine(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

}  // namespace

TPubStrGridFile ReadPubStrGridFile(std::string_view Data) {
    TPubStrGridFile f;
    if (Data.empty()) return f;
    const std::vector<std::string_view> lines = splitLines(Data);
    auto line = [&](size_t i) { return i < lines.size() ? lines[i] : std::string_view(); };
    try {
        if (line(0).empty()) throw Stop{"the first line holds no delimiter"};
        f.Delimiter = line(0)[0];
        f.HeaderLines = 1;
        const char d = f.Delimiter;

        const std::string_view counts = line(1);
        const size_t p = counts.find(d);
        const int rows = toInt(counts.substr(0, p), "row count");
        const int cols = toInt(p == std::string_view::npos ? std::string_view() : counts.substr(p + 1), "column count");
        // The product is taken in 64 bits, since 1000000 rows by 10000 columns would overflow an
        // int. 1000000 by 3 fails here although each count is within its own limit.
        if (rows < 1 || rows > kGridMaxRows || cols < 1 || cols > kGridMaxCols ||
            int64_t(rows) * cols > kGridMaxCells)
            throw Stop{"grid size " + std::string(counts) + " out of range"};
        f.RowCount = rows;
        f.ColCount = cols;
        f.HeaderLines = 2;
        f.DefaultRowHeight = toInt(line(2), "default row height");
        f.HeaderLines = 3;
        f.Caption1 = std::string(line(3));
        f.Caption2 = std::string(line(4));
        f.Caption2Top = line(5) == "Top";
        f.HeaderLines = 6;

        for (size_t i = 6; i < lines.size(); ++i) {
            const std::string_view l = lines[i];
            if (l.substr(0, 3) == "Row") {
                // In "Row 2 Height: 40" m is 6, so the index is the one character at 4 and the
                // height starts at 14. Refusing m below 5 keeps m - 5 from wrapping around.
                const size_t m = l.find("Height: ");
                if (m == std::string_view::npos || m < 5) throw Stop{"'" + std::string(l) + "' is no row size line"};
                f.RowHeights.push_back({toInt(l.substr(4, m - 5), "row index"), toInt(l.substr(m + 8), "row height")});
            } else if (l.substr(0, 6) == "Column") {
                const size_t m = l.find("Width: ");
                if (m == std::string_view::npos || m < 8)
                    throw Stop{"'" + std::string(l) + "' is no column size line"};
                f.ColWidths.push_back(
                    {toInt(l.substr(7, m - 8), "column index"), toInt(l.substr(m + 7), "column width")});
            } else if (const size_t p1 = l.find(d); p1 != std::string_view::npos) {
                // Only the first two delimiters separate: "1|0|a|b" gives column 1, row 0 and the
                // text "a|b".
                const size_t p2 = l.find(d, p1 + 1);
                const int c = toInt(l.substr(0, p1), "column");
                const int r = toInt(l.substr(p1 + 1, p2 == std::string_view::npos ? std::string_view::npos : p2 - p1 - 1),
                                    "row");
                f.Cells.push_back({c, r, p2 == std::string_view::npos ? std::string() : std::string(l.substr(p2 + 1))});
            }
        }
    } catch (const Stop& s) {
        f.Error = s.why;
    }
    return f;
}

std::string WritePubStrGridFile(const TPubStrGridFile& File) {
    const std::string d(1, File.Delimiter);
    const std::string nl = "\r\n";
    std::string out;
    out += d + nl;
    out += platform::intToStr(File.RowCount) + d + platform::intToStr(File.ColCount) + nl;
    out += platform::intToStr(File.DefaultRowHeight) + nl;
    out += oneLine(File.Caption1) + nl;
    out += oneLine(File.Caption2) + nl;
    out += std::string(File.Caption2Top ? "Top" : "Bottom") + nl;
    for (const auto& s : File.RowHeights)
        out += "Row " + platform::intToStr(s.Index) + " Height: " + platform::intToStr(s.Value) + nl;
    for (const auto& s : File.ColWidths)
        out += "Column " + platform::intToStr(s.Index) + " Width: " + platform::intToStr(s.Value) + nl;
    for (const auto& c : File.Cells)
        out += platform::intToStr(c.Col) + d + platform::intToStr(c.Row) + d + oneLine(c.Text) + nl;
    out += nl;
    return out;
}

}  // namespace varkon::controls
