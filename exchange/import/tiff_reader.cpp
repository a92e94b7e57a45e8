/*
 * Turns uncompressed TIFF files into QImages and, on request, copies their strips to a raw file.
 * TFileTiff holds the whole file in Bytes, settles the byte order from the header and follows the
 * chain of directories; TGraphicTiff decodes the entries and strip table of one directory. The
 * Reader then picks a path by the photometric tag: bilevel, grey, RGB or palette. Offsets and
 * lengths come from the file, so they are checked against its size before bytes are copied.
 * Problems with a picture go to the message callback, and the last directory that could be read
 * supplies the result.
 */
#include "exchange/import/tiff_reader.h"
#include "platform/write_road.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/ini.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kWidth = 256, kLength = 257, kBits = 258, kCompression = 259, kPhotometric = 262,
                   kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279,
                   kPlanarConfiguration = 284, kColorMap = 320, kExtraSamples = 338;
// Longer chains than this are no scanner's files.
constexpr size_t kMaxDirectories = 1024;

// Red, green and blue of a palette, kept apart because the file stores them as three planes.
struct Tables {
    std::array<uint8_t, 256> r{}, g{}, b{};
    // Begins with a grey ramp, so an index that the file's map does not cover still has a colour:
    // index 20 becomes (20, 20, 20).
    void reset() {
        for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = uint8_t(i);
    }
    // Gives all 256 colours whatever the size of the file's map, so an 8-bit index cannot fall
    // outside the table.
    QList<QRgb> list() const {
        QList<QRgb> t;
        for (int i = 0; i < 256; ++i) t.append(qRgb(r[i], g[i], b[i]));
        return t;
    }
};

const char* const kAddKind = "\n\nThis kind of image is not supported yet; it can be added on request.";

}  // namespace

// ---- the file -----------------------------------------------------------------------------------

bool TFileTiff::Read(uint64_t offset, void* target, size_t n) const {
    // Compares with what is left behind offset instead of adding offset and n, since the sum could
    // wrap round. On false the target is untouched.
    if (offset > Bytes.size() || n > Bytes.size() - offset) return false;
    std::memcpy(target, Bytes.data() + offset, n);
    return true;
}

// Needs two readable bytes at p and the order set by parse: 01 00 is 1 in Intel order and 256 in
// the other.
uint16_t TFileTiff::U16(const uint8_t* p) const {
    return IntelOrder ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

uint32_t TFileTiff::U32(const uint8_t* p) const {
    // The bytes are widened to unsigned 32 bits before shifting, because a byte of 0x80 or more
    // shifted by 24 does not fit a signed int.
    return IntelOrder ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24)
                      : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Opens a file by name and parses it at once. An empty name drops the directories and marks the
// file invalid; a name that does not exist yet is created as a bare header.
void TFileTiff::SetFileName(const std::string& name) {
    if (name.empty()) {
        Directories.clear();
        FileName.clear();
        FileSize = 0;
        Valid = false;
        return;
    }
    std::error_code ec;
    if (!fs::exists(name, ec)) {
        // Eight bytes: the order mark twice, 42 in that order, and 0 as the offset of the first
        // directory, meaning that there is none.
        const char header[8] = {IntelOrder ? 'I' : 'M', IntelOrder ? 'I' : 'M', char(IntelOrder ? 42 : 0),
                                char(IntelOrder ? 0 : 42), 0, 0, 0, 0};
        platform::WriteWhole(name, std::string_view(header, 8));
    }
    // The same name again keeps what was parsed. A file changed on disk is read anew only after
    // another or an empty name has been set.
    if (name == FileName) return;
    Directories.clear();
    Valid = false;
    FileName = name;
    Bytes.clear();
    std::ifstream in(name, std::ios::binary);
    const auto size = fs::file_size(name, ec);
    if (in && !ec) {
        Bytes.resize(size_t(size));
        // After a short read only the bytes that arrived are kept, so the bounds checks work with
        // real data and not with the zeros from resize.
        if (!in.read(reinterpret_cast<char*>(Bytes.data()), std::streamsize(Bytes.size())))
            Bytes.resize(size_t(in.gcount()));
    }
    parse();
}

// Parses a file from memory. FileName stays as it was, so a message that quotes it does not
// describe these bytes.
void TFileTiff::SetBytes(std::vector<uint8_t> bytes) {
    Directories.clear();
    Valid = false;
    Bytes = std::move(bytes);
    parse();
}

void TFileTiff::parse() {
    FileSize = Bytes.size();
    // The header takes eight bytes; a shorter file stays invalid.
    if (FileSize <= 7) return;
    const uint8_t* h = Bytes.data();
    if (h[0] == 'I' && h[1] == 'I') IntelOrder = true;
    else if (h[0] == 'M' && h[1] == 'M') IntelOrder = false;
    else return;
    // The number is read in the order just found. BigTIFF files carry 43 here and are not taken.
    if (U16(h + 2) != 42) return;
    // Set by the header alone, so a file without a directory is valid too.
    Valid = true;
    uint32_t offset = U32(h + 4);
    // A chain that comes back to a directory read before, or leaves the file, ends there.
    std::set<uint32_t> seen;
    // Offsets up to 7 would lie in the header, and 0 is the regular end of the chain. The insert
    // fails for an offset met before, which ends a loop after one round.
    while (offset > 7 && offset < FileSize && seen.insert(offset).second && Directories.size() < kMaxDirectories) {
        auto d = std::make_unique<TGraphicTiff>(*this);
        d->ReadDirectory(offset);
        // Taken before the move, after which d no longer holds the directory.
        offset = d->NextOffset;
        Directories.push_back(std::move(d));
    }
}

// ---- one directory ----------------------------------------------------------------------------------

const TiffEntry* TGraphicTiff::FindEntry(uint16_t tag) const {
    // Of entries with the same tag the last one wins. This lets the rows-per-strip entry that
    // ReadDirectory puts in last place override an earlier one. The pointer leads into Entries, so
    // it is good only while that list is unchanged.
    const TiffEntry* found = nullptr;
    for (const TiffEntry& e : Entries)
        if (e.Tag == tag) found = &e;
    return found;
}

const std::pair<uint32_t, uint32_t>* TGraphicTiff::GetStrip(size_t index) const {
    return index < Strips.size() ? &Strips[index] : nullptr;
}

void TGraphicTiff::ReadDirectory(uint32_t offset) {
    const TFileTiff& f = Owner;
    uint8_t two[2];
    if (!f.Read(offset, two, 2)) {
        ReadError = true;
        return;
    }
    EntryCount = f.U16(two);
    // Where the next offset lies, reckoned in 64 bits because a directory near the 4 GB limit
    // would wrap in 32. At offset 8 with 8 entries it is 8 + 2 + 96 = 106.
    const uint64_t behind = uint64_t(offset) + 2 + uint64_t(EntryCount) * 12;
    for (uint32_t i = 0; i < EntryCount; ++i) {
        uint8_t raw[12];
        if (!f.Read(uint64_t(offset) + 2 + uint64_t(i) * 12, raw, 12)) {
            ReadError = true;  // the entries read so far stay
            return;
        }
        TiffEntry e;
        e.Tag = f.U16(raw);
        e.Type = f.U16(raw + 2);
        e.Count = f.U32(raw + 4);
        // A short value of one element lies in the entry's first bytes, whatever the order.
        e.Value = (!f.IntelOrder && e.Type == 3 && e.Count == 1) ? uint32_t(f.U16(raw + 8)) : f.U32(raw + 8);
        Entries.push_back(e);
    }
    const TiffEntry* length = FindEntry(kLength);
    // The number is copied before the step below, which may overwrite the length entry itself.
    const uint32_t imageLength = length ? length->Value : 0;
    if (!FindEntry(kStripByteCounts) && Entries.size() >= 2) {
        // No byte counts: one strip of the file's size less 1024, all rows in it.
        TiffEntry& counts = Entries[Entries.size() - 2];
        // The last two entries are replaced in place, so the tags they held are gone. A file of
        // 1024 bytes or less gets a count of 0 instead of wrapping below it.
        counts = TiffEntry{kStripByteCounts, 4, 1, uint32_t(f.FileSize > 1024 ? f.FileSize - 1024 : 0)};
        Entries.back() = TiffEntry{kRowsPerStrip, 4, 1, imageLength};
    }
    // Looked up only now, so that a byte count supplied above is found as well.
    const TiffEntry* offsets = FindEntry(kStripOffsets);
    const TiffEntry* counts = FindEntry(kStripByteCounts);
    // Offsets and byte counts form pairs, so differing numbers give no strips. That case does not
    // set ReadError.
    if (offsets && counts && offsets->Count == counts->Count && offsets->Count > 0) {
        // Strip tables of 16-bit numbers are as valid as 32-bit ones, and values that fit the
        // entry's four bytes lie there rather than at an offset.
        auto table = [&f](const TiffEntry& e, std::vector<uint32_t>& out) {
            const bool shorts = e.Type == 3;
            const uint64_t bytes = uint64_t(e.Count) * (shorts ? 2 : 4);
            // A single value has already been decoded into the entry, whether it was short or
            // long.
            if (e.Count == 1) {
                out.assign(1, e.Value);
                return true;
            }
            if (bytes <= 4) {
                // Two shorts share the four bytes. The Intel bytes 10 00 20 00 were read as
                // 0x00200010, so the first number is the low half; in the other order it is the
                // high half.
                out = f.IntelOrder ? std::vector<uint32_t>{e.Value & 0xFFFF, e.Value >> 16}
                                   : std::vector<uint32_t>{e.Value >> 16, e.Value & 0xFFFF};
                return true;
            }
            // Tested before the buffer is made: a count of 0x40000000 longs would ask for 4 GB.
            if (bytes > f.FileSize) return false;
            std::vector<uint8_t> raw(static_cast<size_t>(bytes));
            if (!f.Read(e.Value, raw.data(), raw.size())) return false;
            out.resize(e.Count);
            for (uint32_t i = 0; i < e.Count; ++i) out[i] = shorts ? f.U16(&raw[size_t(i) * 2]) : f.U32(&raw[size_t(i) * 4]);
            return true;
        };
        std::vector<uint32_t> a, b;
        // The counts were found equal above, so both lists have the same length and b[i] exists
        // for each a[i].
        if (table(*offsets, a) && table(*counts, b)) {
            Strips.reserve(a.size());
            for (size_t i = 0; i < a.size(); ++i) Strips.emplace_back(a[i], b[i]);
        } else {
            ReadError = true;
        }
    }
    uint8_t next[4];
    // Where the next offset cannot be read, 0 ends the chain here.
    NextOffset = f.Read(behind, next, 4) ? f.U32(next) : 0;
}

// ---- pictures ----------------------------------------------------------------------------------------

namespace {

// Reads the pictures of one file under one set of options. It keeps references to both, so they
// must outlive it.
class Reader {
public:
    Reader(TFileTiff& f, const TiffReadOptions& o) : f_(f), o_(o) {}

    void message(const std::string& m) const {
        if (o_.Message) o_.Message(m);
    }
    // Looks up a tag the picture cannot do without and reports its absence in the given words.
    // After false e is null and must not be used.
    bool need(const TGraphicTiff& d, uint16_t tag, const char* text, const TiffEntry*& e) const {
        e = d.FindEntry(tag);
        if (!e) message(text);
        return e != nullptr;
    }
    // All strips into one buffer (also into the raw file); false with the message on a short
    // read or strips beyond the file. Without needBuffer only the raw file is written, straight
    // from the file's bytes.
    bool readStrips(const TGraphicTiff& d, std::vector<uint8_t>& buffer, bool needBuffer = true) const {
        uint64_t total = 0;
        for (const auto& s : d.Strips) total += s.second;
        // The sum is limited as well as the single strips: many strips over the same bytes would
        // each fit the file and together ask for far more memory.
        if (total > f_.FileSize) {
            message("Error reading image data");
            return false;
        }
        // All strips are checked before the first is copied, so a bad one leaves neither a partial
        // buffer nor a new raw file.
        for (const auto& s : d.Strips)
            if (uint64_t(s.first) + s.second > f_.Bytes.size()) {
                buffer.clear();
                message("Error reading image data");
                return false;
            }
        if (!needBuffer) {
            if (!o_.RawFile.empty()) {
                std::string raw;
                // Strips are appended in table order, which need not be their order in the file.
                for (const auto& s : d.Strips) raw.append(reinterpret_cast<const char*>(f_.Bytes.data() + s.first), s.second);
                platform::WriteWhole(o_.RawFile, raw);
            }
            return true;
        }
        buffer.resize(size_t(total));
        size_t at = 0;
        for (const auto& s : d.Strips) {
            std::memcpy(buffer.data() + at, f_.Bytes.data() + s.first, s.second);
            at += s.second;
        }
        // The raw file is written for each directory that gets here, so in the end it holds the
        // strips of the last one.
        if (!o_.RawFile.empty()) {
            platform::WriteWhole(o_.RawFile, std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
        }
        return true;
    }
    // Bytes per row as the strips hold them.
    size_t rowBytes(const TGraphicTiff& d, size_t fallback) const {
        // Takes the row length from the first strip, so padded rows are stepped over rightly: 30
        // bytes with 2 rows give 15. The fallback is the length worked out from the width.
        const TiffEntry* rows = d.FindEntry(kRowsPerStrip);
        if (!rows || rows->Value == 0 || d.Strips.empty()) return fallback;
        const size_t r = d.Strips[0].second / rows->Value;
        // One strip may be declared with a huge number of rows, such as 0xFFFFFFFF; the division
        // then gives 0 and would place all rows at the start of the buffer.
        return r ? r : fallback;
    }
    // Asks in the order width, height, compression and stops at the first one missing, so a
    // picture that lacks several yields one message.
    bool basics(const TGraphicTiff& d, uint32_t& w, uint32_t& h, uint32_t& compression) const {
        const TiffEntry* e = nullptr;
        if (!need(d, kWidth, "Error reading tag Image Width", e)) return false;
        w = e->Value;
        if (!need(d, kLength, "Error reading tag Image Height", e)) return false;
        h = e->Value;
        if (!need(d, kCompression, "Error reading tag Compression", e)) return false;
        compression = e->Value;
        return true;
    }
    // The picture must not need more memory than the file could fill.
    bool sane(uint32_t w, uint32_t h, int bitsPerPixel) const {
        // Rows are rounded up to whole bytes: 5 pixels of 4 bits are 20 bits and take 3 bytes.
        const uint64_t bytes = (uint64_t(w) * bitsPerPixel + 7) / 8 * h;
        if (w == 0 || h == 0 || w > 65535 || h > 65535 || bytes > f_.FileSize) {
            message("Error reading image data");
            return false;
        }
        return true;
    }
    // Rows of the buffer into the picture (rows that the buffer does not hold stay empty).
    static void copyRows(QImage& img, const std::vector<uint8_t>& buf, size_t stride, size_t used) {
        for (int y = 0; y < img.height(); ++y) {
            const size_t from = size_t(y) * stride;
            if (from >= buf.size()) break;
            // The smallest of three limits counts: the bytes of the row in use, what is left in
            // the buffer, and the line of the picture. A last row that is cut short is copied as
            // far as it goes.
            std::memcpy(img.scanLine(y), buf.data() + from, std::min({used, buf.size() - from, size_t(img.bytesPerLine())}));
        }
    }

    // One bit per pixel, copied as it is packed; photometric decides only the colour table.
    bool bilevel(const TGraphicTiff& d, int photometric, QImage& out) {
        uint32_t w, h, c;
        if (!basics(d, w, h, c)) return false;
        // The comma reports first and then yields false, as message itself returns nothing.
        if (c != 1) return message(std::string("Cant read compressed bilevel image") + kAddKind), false;
        if (!sane(w, h, 1)) return false;
        std::vector<uint8_t> buf;
        if (!readStrips(d, buf)) return false;
        QImage img(int(w), int(h), QImage::Format_Mono);
        // Photometric 0 means that 0 is white, and 1 that 0 is black. Swapping the two colours
        // avoids inverting the bits.
        img.setColorTable(photometric == 0 ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                           : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
        img.fill(0);
        // The step between rows comes from the strips, the bytes used from the width: 10 pixels
        // need (10 + 7) / 8 = 2.
        copyRows(img, buf, rowBytes(d, (w + 7) / 8), (w + 7) / 8);
        out = img;
        return true;
    }
    bool gray(const TGraphicTiff& d, QImage& out) {
        uint32_t w, h, c;
        const TiffEntry* e = nullptr;
        if (!need(d, kWidth, "Error reading tag Image Width", e)) return false;
        w = e->Value;
        if (!need(d, kLength, "Error reading tag Image Height", e)) return false;
        h = e->Value;
        // Written before the compression and depth are looked at, so the INI has the size even of
        // a picture that is refused afterwards.
        if (!o_.ScannerIni.empty()) {
            platform::IniFile ini(o_.ScannerIni);
            ini.writeInteger("SCANNER STATUS", "Image Width", w);
            ini.writeInteger("SCANNER STATUS", "Image Height", h);
            ini.save();
        }
        if (!need(d, kCompression, "Error reading tag Compression", e)) return false;
        c = e->Value;
        if (c != 1) return message(std::string("Cant read compressed Gray Scale Image") + kAddKind), false;
        if (!need(d, kBits, "Error reading tag Bits Per Sample", e)) return false;
        // The tag's depth enters the size check: 30 x 20 pixels of 16 bits are 60 * 20 = 1200
        // bytes, which the file must at least have.
        if (!sane(w, h, int(e->Value))) return false;
        std::vector<uint8_t> buf;
        // The strips go straight from the file's bytes to the raw file, and buf stays empty.
        if (!readStrips(d, buf, false)) return false;
        // Only the size: the grey values are the raw file's.
        out = QImage(int(w), int(h), QImage::Format_Grayscale8);
        return true;
    }
    // Unpacks indices of 4 or 8 bits to one byte per pixel and leaves the colours to the table of
    // the picture.
    bool palette(const TGraphicTiff& d, QImage& out) {
        uint32_t w, h, c;
        if (!basics(d, w, h, c)) return false;
        if (c != 1) return message(std::string("Cant read compressed ColorPaletImage") + kAddKind), false;
        const TiffEntry* bits = nullptr;
        const TiffEntry* map = nullptr;
        if (!need(d, kBits, "Error reading tag Bits Per Sample", bits)) return false;
        if (!need(d, kColorMap, "Error reading tag Color Table Offset", map)) return false;
        const int bps = bits->Value == 4 ? 4 : 8;
        if (!sane(w, h, bps)) return false;
        Tables t;
        t.reset();
        // The count covers all three planes, so 48 numbers are 16 colours.
        const uint32_t entries = map->Count / 3;
        if (entries >= 1 && entries <= 256) {
            std::vector<uint8_t> raw(size_t(entries) * 6);
            // If the map lies outside the file, the grey ramp from reset remains and the picture
            // is still read.
            if (f_.Read(map->Value, raw.data(), raw.size()))
                for (uint32_t i = 0; i < entries; ++i) {
                    // The map holds 16-bit intensities, of which the high byte is kept: 0x8000
                    // becomes 128. Green begins after entries numbers and blue after twice as
                    // many.
                    t.r[i] = uint8_t(f_.U16(&raw[i * 2]) >> 8);
                    t.g[i] = uint8_t(f_.U16(&raw[(entries + i) * 2]) >> 8);
                    t.b[i] = uint8_t(f_.U16(&raw[(2 * entries + i) * 2]) >> 8);
                }
        }
        std::vector<uint8_t> buf;
        if (!readStrips(d, buf)) return false;
        QImage img(int(w), int(h), QImage::Format_Indexed8);
        img.setColorTable(t.list());
        img.fill(0);
        // At 4 bits an odd last pixel takes a byte of its own: 5 pixels need 3 bytes.
        const size_t used = bps == 4 ? (w + 1) / 2 : w;
        const size_t stride = rowBytes(d, used);
        for (uint32_t y = 0; y < h; ++y) {
            const size_t from = size_t(y) * stride;
            // Only whole rows are unpacked. From the first incomplete one on, the picture keeps
            // index 0 from the fill.
            if (from + used > buf.size()) break;
            uchar* line = img.scanLine(int(y));
            // At 4 bits the even pixel is the high half of its byte: 0x20 at x = 2 and 3 gives the
            // indices 2 and 0.
            for (uint32_t x = 0; x < w; ++x)
                line[x] = bps == 8 ? buf[from + x] : uint8_t((buf[from + x / 2] >> (x % 2 ? 0 : 4)) & 0x0F);
        }
        out = img;
        return true;
    }
    // 8-bit RGB, its samples side by side or in three planes, with or without a fourth (alpha)
    // sample: the colours as the TIFF library's RGBA reader gives them with its alpha dropped
    // (unassociated alpha multiplied in, associated alpha already in the colours).
    bool rgb(const TGraphicTiff& d, QImage& out) {
        uint32_t w, h, c;
        if (!basics(d, w, h, c)) return false;
        if (c != 1) return message(std::string("Cant read compressed RGB Full Color Image") + kAddKind), false;
        const TiffEntry* bits = nullptr;
        if (!need(d, kBits, "Error reading tag Bits Per Sample", bits)) return false;
        const TiffEntry* spp = d.FindEntry(kSamplesPerPixel);
        // Without the samples tag three are assumed, since the photometric tag has already said
        // RGB.
        const uint32_t samples = spp ? spp->Value : 3;
        const TiffEntry* pc = d.FindEntry(kPlanarConfiguration);
        // Layout 1 has the samples of a pixel side by side and is the standard's default; 2 keeps
        // one plane per sample.
        const uint32_t planar = pc ? pc->Value : 1;
        if (samples < 3 || samples > 4 || (planar != 1 && planar != 2))
            return message("RGB image with " + std::to_string(samples) + " samples per pixel in layout " +
                           std::to_string(planar) + kAddKind),
                   false;
        // A single depth applies to all samples, so the list begins filled with it.
        std::vector<uint32_t> b(samples, bits->Value);
        if (bits->Count != 1) {
            uint8_t raw[8] = {};
            // At most four numbers are taken, which is what the eight bytes of raw can hold.
            const size_t n = std::min<size_t>(bits->Count, samples);
            if (n * 2 <= 4) {
                // Two shorts fit into the entry itself. The remaining samples keep the packed
                // number, for instance 0x00080008, which is not 8, and so the picture is refused
                // below.
                for (size_t i = 0; i < n; ++i) b[i] = (bits->Value >> (f_.IntelOrder ? 16 * i : 16 * (1 - i))) & 0xFFFF;
            } else if (f_.Read(bits->Value, raw, n * 2)) {
                for (size_t i = 0; i < n; ++i) b[i] = f_.U16(raw + 2 * i);
            } else {
                // A depth list outside the file becomes zeros, which the next check refuses with
                // the message about the depth.
                b.assign(samples, 0);
            }
        }
        if (std::any_of(b.begin(), b.end(), [](uint32_t v) { return v != 8; }))
            return message("Error: Bits Per Sample (RGB) not 8"), false;
        const TiffEntry* extra = d.FindEntry(kExtraSamples);
        // ExtraSamples 2 marks an alpha not yet multiplied into the colours. With another value,
        // or without the tag, a fourth sample is ignored.
        const bool unassociated = samples == 4 && extra && extra->Count == 1 && extra->Value == 2;
        if (!sane(w, h, int(8 * samples))) return false;
        std::vector<uint8_t> buf;
        if (!readStrips(d, buf)) return false;
        // Where sample k of pixel x in row y lies in the buffer.
        std::array<size_t, 4> planeStart{};
        size_t stride = 0, step = samples;
        if (planar == 1) {
            stride = rowBytes(d, size_t(w) * samples);
        } else {
            // The strips are listed plane after plane. Nine strips for three samples are three per
            // plane; a number that does not divide evenly cannot be assigned and is refused.
            const size_t perPlane = d.Strips.size() / samples;
            if (perPlane == 0 || d.Strips.size() % samples != 0) return message("Error reading image data"), false;
            size_t at = 0;
            for (size_t i = 0; i < d.Strips.size(); ++i) {
                // Strips were joined in table order, so a plane starts at the sum of the byte
                // counts before it: with 13 x 7 pixels at 0, 91 and 182.
                if (i % perPlane == 0) planeStart[i / perPlane] = at;
                at += d.Strips[i].second;
            }
            // In a plane one pixel is one byte, so the width serves as the fallback.
            stride = rowBytes(d, w);
            step = 1;
        }
        QImage img(int(w), int(h), QImage::Format_RGB888);
        img.fill(Qt::black);
        for (uint32_t y = 0; y < h; ++y) {
            uchar* line = img.scanLine(int(y));
            const size_t row = size_t(y) * stride;
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v[4] = {0, 0, 0, 255};
                bool inside = true;
                for (uint32_t k = 0; k < samples && inside; ++k) {
                    // Side by side, pixel (4, 1) of a picture 5 wide begins at 15 + 12 = 27; in
                    // planes the same pixel is byte 9 of each plane.
                    const size_t at = planar == 1 ? row + size_t(x) * step + k : planeStart[k] + row + x;
                    // Tested for each sample, because a short last plane can lack a pixel that the
                    // earlier planes have.
                    inside = at < buf.size();
                    if (inside) v[k] = buf[at];
                }
                if (!inside) break;  // rows the strips do not hold stay black
                // Adding 127 before dividing by 255 rounds to the nearest: alpha 128 and colour
                // 200 give 25727 / 255, which is 100. The test expects exact agreement with
                // tiff2rgba, so a different rounding would show.
                for (int k = 0; k < 3; ++k)
                    line[3 * x + uint32_t(k)] = unassociated ? uint8_t((v[3] * v[k] + 127) / 255) : v[k];
            }
        }
        out = img;
        return true;
    }

private:
    TFileTiff& f_;
    const TiffReadOptions& o_;
};

}  // namespace

// Goes through the directories in order, and a later picture replaces an earlier one. True means
// that at least one was read, so messages may have been sent even then.
bool ReadTiffToBitmap(TFileTiff& file, QImage& Bitmap, const TiffReadOptions& options) {
    Reader r(file, options);
    if (!file.Valid) {
        r.message("<" + file.FileName + "> is not a valid TIFF file");
        return false;
    }
    bool any = false;
    for (size_t i = 0; i < file.Count(); ++i) {
        const TGraphicTiff& d = *file.GetDirectory(i);
        const TiffEntry* p = d.FindEntry(kPhotometric);
        if (!p) {
            r.message("Error reading tag Photometric interpretation");
            // A directory of unknown kind ends the walk, but a picture from an earlier one stays
            // in Bitmap and still counts.
            return any;
        }
        if (p->Value > 3) {
            r.message("Error evaluating Photometric interpretation: " + std::to_string(p->Value));
            return any;
        }
        QImage img;
        bool ok = false;
        if (p->Value <= 1) {
            const TiffEntry* bits = d.FindEntry(kBits);
            // Without a depth tag the picture is taken as bilevel, since TIFF's default is one bit
            // per sample.
            if (!bits || bits->Value == 1) ok = r.bilevel(d, int(p->Value), img);
            else if (bits->Value == 4 || bits->Value == 8 || bits->Value == 16) ok = r.gray(d, img);
        } else if (p->Value == 2) {
            ok = r.rgb(d, img);
        } else {
            ok = r.palette(d, img);
        }
        // A refused directory leaves Bitmap alone, and the loop goes on to the next.
        if (ok) {
            Bitmap = img;
            any = true;
        }
    }
    return any;
}

// Reads by name with a file object of its own. As SetFileName creates what is missing, a wrong
// path leaves an eight-byte file there and returns false without a message.
bool ReadTiffToBitmap(const std::string& FileName, QImage& Bitmap, const TiffReadOptions& options) {
    TFileTiff file;
    file.SetFileName(FileName);
    return ReadTiffToBitmap(file, Bitmap, options);
}

}  // namespace varkon::exchange
