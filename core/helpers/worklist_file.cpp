/*
 * Builds a DICOM file in explicit VR little endian in memory and writes it out as the query for
 * findscu. Lengths stand before the content they count, so the meta group, the sequence item and
 * group 0040 are each built in a buffer of their own, measured, and then appended to the output.
 * The dates affect just one element, but through it the item, sequence and group 0040 lengths.
 */
#include "core/helpers/worklist_file.h"
#include "platform/write_road.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/uid_root.h"

namespace varkon::core {
namespace {

// Append-only little endian buffer. Nothing here pads or checks a value: callers pass even-length
// text that fits the 16-bit length.
struct Bytes {
    std::vector<uint8_t> b;
    void u16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    // Explicit VR little endian element with a 16-bit length.
    void el(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
        u16(g), u16(e), raw(std::string(vr, 2)), u16(static_cast<uint32_t>(value.size())), raw(value);
    }
    void ul(uint16_t g, uint16_t e, uint32_t v) { u16(g), u16(e), raw("UL"), u16(4), u32(v); }
};

// UIDs are padded with a zero byte, not a space: the 19 characters of "1.2.840.10008.1.2.1" become
// 20.
std::string evenUid(std::string uid) {
    if (uid.size() % 2) uid.push_back('\0');
    return uid;
}

// "2024-01-01" gives "20240101"; text without digits gives an empty string and so counts as no
// date.
std::string digits(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d;
}

}  // namespace

std::vector<uint8_t> WorklistQueryBytes(const std::string& dateFrom, const std::string& dateTo) {
    Bytes meta;
    // The explicit size is needed because the literal starts with a zero byte, where a plain C
    // string would end.
    const std::string version{"\x00\x01", 2};
    // OB takes the long form, two reserved bytes and a 32-bit length, so el() cannot write it.
    meta.u16(0x0002), meta.u16(0x0001), meta.raw("OB"), meta.u16(0), meta.u32(2), meta.raw(version);
    meta.el(0x0002, 0x0002, "UI", evenUid("1.2.276.0.7230010.3.1.0.1"));
    meta.el(0x0002, 0x0003, "UI", evenUid("1.2.276.0.7230010.3.1.4.1200626334.4508.1117969511.1"));
    // Explicit VR Little Endian; it must agree with the way Bytes encodes elements.
    meta.el(0x0002, 0x0010, "UI", evenUid("1.2.840.10008.1.2.1"));
    meta.el(0x0002, 0x0012, "UI", evenUid(platform::ImplementationClassUID()));
    meta.el(0x0002, 0x0013, "SH", platform::kImplementationVersionName);

    // Scheduled Procedure Step Sequence item: nine keys; the date range, when given.
    std::string date;
    const std::string from = digits(dateFrom), to = digits(dateTo);
    if (!from.empty() || !to.empty()) {
        // One date alone leaves the range open: "20240101-" is 9 characters and gets a space to
        // make 10.
        date = from + "-" + to;
        if (date.size() % 2) date += ' ';
    }
    Bytes item;
    item.el(0x0008, 0x0060, "CS", "");
    item.el(0x0040, 0x0001, "AE", "");
    item.el(0x0040, 0x0002, "DA", date);
    item.el(0x0040, 0x0003, "TM", "");
    item.el(0x0040, 0x0006, "PN", "");
    item.el(0x0040, 0x0007, "LO", "");
    item.el(0x0040, 0x0009, "SH", "");
    item.el(0x0040, 0x0010, "SH", "");
    item.el(0x0040, 0x0011, "SH", "");
    const uint32_t itemLength = static_cast<uint32_t>(item.b.size());
    // The 8 are the item's own tag and length, which the sequence length includes but the item
    // length does not.
    const uint32_t sequenceLength = 8 + itemLength;

    Bytes g40;
    g40.u16(0x0040), g40.u16(0x0100), g40.raw("SQ"), g40.u16(0), g40.u32(sequenceLength);
    // Item tags carry no VR, just a 32-bit length. As both lengths are stated, no delimiter items
    // follow.
    g40.u16(0xFFFE), g40.u16(0xE000), g40.u32(itemLength);
    g40.b.insert(g40.b.end(), item.b.begin(), item.b.end());
    // The requested procedure's keys belong to the data set itself, after the sequence.
    g40.el(0x0040, 0x1001, "SH", "");
    g40.el(0x0040, 0x1003, "SH", "");

    Bytes out;
    out.b.assign(128, 0);
    out.raw("DICM");
    out.ul(0x0002, 0x0000, static_cast<uint32_t>(meta.b.size()));
    out.b.insert(out.b.end(), meta.b.begin(), meta.b.end());
    // Fixed group lengths count 8 bytes per empty element: 16 for two keys here, 32 for four in
    // group 0010. Adding or filling a key means changing its group's number.
    out.ul(0x0008, 0x0000, 16);
    out.el(0x0008, 0x0050, "SH", "");
    out.el(0x0008, 0x0090, "PN", "");
    out.ul(0x0010, 0x0000, 32);
    out.el(0x0010, 0x0010, "PN", "");
    out.el(0x0010, 0x0020, "LO", "");
    out.el(0x0010, 0x0030, "DA", "");
    out.el(0x0010, 0x0040, "CS", "");
    out.ul(0x0020, 0x0000, 8);
    out.el(0x0020, 0x000D, "UI", "");
    out.ul(0x0032, 0x0000, 8);
    out.el(0x0032, 0x1060, "LO", "");
    out.ul(0x0040, 0x0000, static_cast<uint32_t>(g40.b.size()));
    out.b.insert(out.b.end(), g40.b.begin(), g40.b.end());
    return out.b;
}

void WriteWorklistQueryFile(const std::string& dateFrom, const std::string& dateTo, const std::string& folder) {
    std::string path = folder;
    // An empty folder gets no slash, so the file lands in the current directory rather than the
    // root.
    if (!path.empty() && path.back() != '/') path += '/';
    path += "wl.dcm";
    const std::vector<uint8_t> bytes = WorklistQueryBytes(dateFrom, dateTo);
    if (const int error = platform::WriteWhole(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        throw std::runtime_error("cannot write " + path + ": " + platform::CauseText(error));
}

}  // namespace varkon::core
