// The foreign image formats that the header reader probes before it reads a file as DICOM:
// some are read here (their raw pixels follow a header of their own), others are only
// recognised and left to the caller's own readers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "imageio/format_probes.h"

namespace varkon::imageio {
namespace {

// Positions the window before reading, so probes can look at offsets in any order. The PGM branch
// relies on the window standing just past these bytes afterwards.
std::string bytesAt(FileWindow& w, int64_t at, size_t n) {
    w.seek(at);
    return w.readText(n);
}

// Asked several times of every file read: compared where it lies, without a copy, with a length
// known when it is compiled.
template <size_t N>
bool textAt(FileWindow& w, int64_t at, const char (&text)[N]) {
    // The array length of a literal counts its closing NUL, so "IMGF" arrives as N = 5 and four
    // bytes are compared.
    constexpr size_t n = N - 1;
    w.seek(at);
    // A null answer means the bytes cannot be compared in place, and the copying path below takes
    // over. The skip moves the window past the text even on a mismatch.
    if (const uint8_t* b = w.look(n)) {
        w.skip(n);
        return std::memcmp(b, text, n) == 0;
    }
    // The view is given its length, so a control byte inside the literal takes part in the
    // comparison, and a read that comes back short compares unequal.
    return bytesAt(w, at, n) == std::string_view(text, n);
}

uint16_t u16At(FileWindow& w, int64_t at, bool littleEndian) {
    // Starting from 0 means that a read which stores nothing gives 0, which the callers then test
    // like any other value.
    uint16_t v = 0;
    w.seek(at);
    w.readU16(v, littleEndian);
    return v;
}

uint32_t u32BigAt(FileWindow& w, int64_t at) {
    uint32_t v = 0;
    w.seek(at);
    w.readU32(v, false);
    return v;
}

double f64BigAt(FileWindow& w, int64_t at) {
    double v = 0;
    w.seek(at);
    w.readF64BigEndian(v);
    return v;
}

std::string upperExtension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot in a folder name is not an extension: "set.v2/scan" gives an empty string, because its
    // last dot lies before the last slash.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = fileName.substr(dot);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

std::optional<double> parseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::string_view v(s);
    // from_chars does not accept a leading plus sign, so it is taken off here.
    if (v.front() == '+') v.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole text must be used up: "1.5.2" stops at the second point and gives nothing. The
    // finite test turns away "inf" and "nan", which from_chars accepts.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Two decimals with a point whatever the locale. A value too long for the 64 characters, such as
// 1e70, comes out as "0.00".
std::string fixed2(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.00");
}

// An ASCII integer of a PGM/PPM header: "#" comments run to the line feed; the byte that ends
// the number is consumed; the search gives up near the end of the file. 1 when no digits.
int readAsciiInt(FileWindow& w, int64_t fileSize) {
    std::string digits;
    bool comment = false;
    while (w.pos() <= fileSize - 4) {
        char c;
        if (w.read(&c, 1) != 1) break;
        if (comment) {
            if (c == '\n') comment = false;
            continue;
        }
        // A "#" opens a comment only while no digit has been collected; straight after a digit it
        // ends the number like any other character.
        if (c == '#' && digits.empty()) {
            comment = true;
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (!digits.empty()) {
            break;
        }
    }
    int v = 1;
    if (digits.empty()) return 1;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A number too large for int gives 1, the same answer as a header without digits.
    return r.ec == std::errc() ? v : 1;
}

// A number of a Somatom header: bytes up to a NUL or "/" (or 64 number characters), the number
// characters among them joined; 0 when there are none. Nothing when they form no number (two
// points, say): the field then keeps what it had.
std::optional<double> readSomatomNumber(FileWindow& w) {
    std::string s;
    for (;;) {
        char c;
        if (w.read(&c, 1) != 1) break;
        if (c == '\0' || c == '/') break;
        // Characters outside this set, such as blanks, are passed over without ending the number,
        // so " 1 2/" reads as 12.
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e') {
            s += c;
            if (s.size() >= 64) break;
        }
    }
    if (s.empty()) return 0.0;
    return parseNumber(s);
}

// The digits and points among n bytes, as a number.
std::optional<double> digitsAndPoints(FileWindow& w, int64_t at, size_t n) {
    std::string raw = bytesAt(w, at, n), s;
    // Units and blanks fall away, so "5.0 mm" gives 5.0, but so do signs and exponents. With
    // nothing collected parseNumber returns nothing, unlike readSomatomNumber, which gives 0.
    for (char c : raw)
        if ((c >= '0' && c <= '9') || c == '.') s += c;
    return parseNumber(s);
}

std::string cString(FileWindow& w, int64_t at, size_t n) {
    std::string s = bytesAt(w, at, n);
    size_t z = s.find('\0');
    return z == std::string::npos ? s : s.substr(0, z);
}

void eightBit(DICOMdata& info) {
    info.BitsAllocated = 8;
    info.BitsStored = 8;
}

// Recognises the format by names alone, without reading the window: the file name must start with
// "COR-" and two companion files must exist in its folder. On success the context is pointed at
// slice 128, whichever slice was asked for.
ProbeOutcome freeSurferCOR(ProbeContext& ctx) {
    namespace fs = std::filesystem;
    const fs::path p(ctx.FileName);
    const std::string name = p.filename().string();
    if (name.rfind("COR-", 0) != 0) return ProbeOutcome::NotThisFormat;
    const std::string folder = p.parent_path().string();
    std::error_code ec;
    // The error_code overloads do not throw when the folder cannot be examined; such a file counts
    // as absent.
    if (!fs::exists(folder + "/COR-.info", ec) || !fs::exists(folder + "/COR-128", ec)) return ProbeOutcome::NotThisFormat;
    DICOMdata& i = ctx.Info;
    const std::string image = folder + "/COR-128";
    // Must be worked out before FileName is overwritten on the next line, or the two names would
    // always be equal.
    ctx.OtherFile = image != ctx.FileName;
    ctx.FileName = image;
    i.Columns = i.Rows = 256;
    i.FrameCount = 1;
    eightBit(i);
    // The slice file has no header of its own, so the pixels start at byte 0.
    i.ImageStart = 0;
    i.LittleEndian = 0;
    i.PixelSpacingX = i.PixelSpacingY = i.SliceSpacing = 1.0;
    ctx.HeaderText = "FreeSurfer COR format\rOnly displaying image 128\rUse DAVizu's Import menu to convert this image\r";
    return ProbeOutcome::Filled;
}

// The extension selects which test to make and the content has to confirm it. A file that fails
// its test falls through to NotThisFormat, so the caller's later checks still see it.
ProbeOutcome byExtension(ProbeContext& ctx) {
    FileWindow& w = ctx.Window;
    DICOMdata& i = ctx.Info;
    const std::string ext = upperExtension(ctx.FileName);
    if (ext == ".BMP") {
        // 0x4D42 is "BM" read low byte first; the field at 28 is the number of bits per pixel, and
        // other depths are left alone.
        if (u16At(w, 0, true) == 0x4D42 && u16At(w, 28, true) == 8) {
            uint32_t start = 0, cols = 0, rows = 0;
            w.seek(10), w.readU32(start, true);
            w.seek(18), w.readU32(cols, true);
            w.seek(22), w.readU32(rows, true);
            i.ImageStart = static_cast<int32_t>(start);
            i.Columns = static_cast<int32_t>(cols);
            i.Rows = static_cast<int32_t>(rows);
            i.FrameCount = 1;
            eightBit(i);
            ctx.HeaderText = "BMP format";
            return ProbeOutcome::Filled;
        }
    } else if (ext == ".DF3") {
        // Held in 64 bits because the product of three 16-bit sizes can pass 2^47, far beyond a
        // 32-bit integer.
        const int64_t x = u16At(w, 0, false), y = u16At(w, 2, false), z = u16At(w, 4, false);
        // There is no magic number, so the file size must match exactly: 64 x 64 x 64 voxels of
        // one byte after 6 header bytes make 262150.
        if (x * y * z + 6 == ctx.FileSize) {
            i.ImageStart = 6;
            i.Columns = static_cast<int32_t>(x);
            i.Rows = static_cast<int32_t>(y);
            i.FrameCount = static_cast<int32_t>(z);
            eightBit(i);
            ctx.HeaderText = "PovRay DF3 density format";
            return ProbeOutcome::Filled;
        }
    } else if (ext == ".PGM" || ext == ".PPM") {
        // Leaves the window at byte 2, where readAsciiInt takes over; the three calls below must
        // follow in this order with no seek between them.
        const std::string magic = bytesAt(w, 0, 2);
        if (magic == "P5" || magic == "P6") {
            const int width = readAsciiInt(w, ctx.FileSize);
            const int height = readAsciiInt(w, ctx.FileSize);
            // The value is dropped but the call is needed: it moves the window past the number and
            // its one separator, to the first pixel. For "P5\n4 3\n255\n" the three calls end at
            // 5, 7 and 11, so ImageStart is 11.
            readAsciiInt(w, ctx.FileSize);  // the maximum value
            i.Columns = width;
            i.Rows = height;
            i.FrameCount = 1;
            eightBit(i);
            i.ImageStart = static_cast<int32_t>(std::min<int64_t>(w.pos(), ctx.FileSize));
            if (magic == "P6") {
                i.SamplesPerPixel = 3;
                // Planar configuration 0 means the three samples of a pixel lie together, as P6
                // stores them.
                i.PlanarConfiguration = 0;
            }
            ctx.HeaderText = "PGM/PPM format 8-bit grayscale image [data saved in binary, not ASCII format]";
            return ProbeOutcome::Filled;
        }
        // The ASCII variants are not filled in: the user gets a warning if a notifier is set, and
        // the probe goes on to answer NotThisFormat.
        if (magic == "P2" || magic == "P3")
            if (ctx.Notify)
                ctx.Notify(
                   "Warning: this image appears to be an ASCII ppm/pgm image. This software can only read binary "
                   "ppm/pgm images");
    } else if (ext == ".PIC") {
        if (u16At(w, 54, true) == 12345) return ProbeOutcome::Declined;  // Bio-Rad PIC file identifier
    }
    return ProbeOutcome::NotThisFormat;
}

// Collects the letters of `alphabet` (any letter when empty) among the bytes, upper-cased,
// and tells whether they spell `word` at some point.
bool spells(const std::string& bytes, const std::string& alphabet, const std::string& word) {
    std::string got;
    for (char c : bytes) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u < 'A' || u > 'Z') continue;
        // Letters outside the alphabet are skipped rather than counted as a mismatch, so with the
        // INTERFILE alphabet "x inter-file" still matches.
        if (!alphabet.empty() && alphabet.find(u) == std::string::npos) continue;
        got += u;
        if (got == word) return true;
        // Judged on the first word.size() letters kept: once that many are collected without a
        // match, later bytes cannot change the answer.
        if (got.size() >= word.size()) return false;
    }
    return false;
}

}  // namespace

// Runs its tests from the outer gate inwards: the DeclineGenesis block works even when
// ProbeOtherFormats is off, while the rest needs that flag, more than 256 bytes and no preamble.
// The first test that gives an answer ends the probe.
ProbeOutcome ProbeFormatsBeforeDicom(ProbeContext& ctx) {
    FileWindow& w = ctx.Window;
    // The size condition keeps the furthest offset probed in this block, 3240, well inside the
    // file.
    if (ctx.DeclineGenesis && ctx.FileSize > 5820) {
        if (textAt(w, 0, "\xCE\xFA")) {
            // Two bytes are a weak signature, so both 16-bit values must also be among the listed
            // sizes; 640 is accepted for the first one alone.
            const uint16_t a = u16At(w, 370, true), b = u16At(w, 372, true);
            const bool aOk = a == 160 || a == 256 || a == 340 || a == 512 || a == 640;
            const bool bOk = b == 160 || b == 256 || b == 340 || b == 512;
            if (aOk && bOk) return ProbeOutcome::Declined;
        }
        if (textAt(w, 0, "IMGF")) return ProbeOutcome::Declined;
        for (int64_t at : {3240, 3178, 3180, 3228})
            if (textAt(w, at, "IMGF")) return ProbeOutcome::Declined;
    }
    if (!ctx.ProbeOtherFormats || ctx.FileSize <= 256 || ctx.HasPreamble) return ProbeOutcome::NotThisFormat;

    if (auto o = freeSurferCOR(ctx); o != ProbeOutcome::NotThisFormat) return o;

    const uint16_t order = u16At(w, 0, true);
    if (order == 0x4D4D || order == 0x4949) {
        // Set before the TIFF test and left in place when that test fails, so the probes that
        // follow start with this byte order in Info.
        ctx.Info.LittleEndian = order == 0x4949 ? 1 : 0;
        // 42 is stored in the byte order that the first two letters announce, so it has to be read
        // with that order.
        if (u16At(w, 2, order == 0x4949) == 42) return ProbeOutcome::Declined;  // TIFF
    }
    if (auto o = byExtension(ctx); o != ProbeOutcome::NotThisFormat) return o;

    const std::string first = bytesAt(w, 0, 20);
    if (first.rfind("ncaa", 0) == 0) return ProbeOutcome::Declined;
    // The first byte is left out of both word tests, which lets a leading mark such as "!" or any
    // other byte stand before the word. The size test keeps substr from being called on an empty
    // string.
    const std::string tail = first.size() > 1 ? first.substr(1) : std::string();
    if (spells(tail, "EFILNRT", "INTERFILE")) return ProbeOutcome::Declined;
    if (spells(tail, "", "DATADESC")) return ProbeOutcome::Declined;
    return ProbeOutcome::NotThisFormat;
}

// Tests signatures in a fixed order and fills Info for three layouts. Several fields are computed
// from ones set just before them, so the order of assignments inside a branch matters.
ProbeOutcome ProbeMagicFormats(ProbeContext& ctx) {
    FileWindow& w = ctx.Window;
    DICOMdata& i = ctx.Info;
    // Captures by reference and reads Info when called, so it must be called after the sizes and
    // spacings are filled in.
    auto dims = [&](const std::string& title) {
        return title + "Image Series/Number: " + std::to_string(i.AcquisitionNumber) + "/" +
               std::to_string(i.InstanceNumber) + "\rXYZ dim:" + std::to_string(i.Columns) + "/" +
               std::to_string(i.Rows) + "/" + std::to_string(i.FrameCount) + "\rXYZ mm:" + fixed2(i.PixelSpacingX) +
               "/" + fixed2(i.PixelSpacingY) + "/" + fixed2(i.SliceSpacing);
    };

    // The exact size is the header plus one image: 6144 + 512 x 512 x 2 = 530432.
    if (ctx.FileSize == 530432 && textAt(w, 281, "SOMATOM")) {
        i.ImageStart = 6144;
        i.BitsAllocated = i.BitsStored = 16;
        i.LittleEndian = 0;
        i.Columns = i.Rows = 512;
        i.FrameCount = 1;
        w.seek(5999);
        // The two calls read on from 5999 without a seek: in "3/17" the slash ends the first
        // number, giving series 3 and image 17. The clamp is needed because converting a double
        // outside the int32 range is undefined.
        if (auto v = readSomatomNumber(w)) i.AcquisitionNumber = static_cast<int32_t>(std::clamp(*v, -2e9, 2e9));
        if (auto v = readSomatomNumber(w)) i.InstanceNumber = static_cast<int32_t>(std::clamp(*v, -2e9, 2e9));
        w.seek(5792);
        if (auto v = readSomatomNumber(w)) i.SliceSpacing = *v;
        w.seek(5841);
        if (auto fov = readSomatomNumber(w)) {
            // The number is the extent of the whole image, so 256 over 512 rows gives a spacing of
            // 0.5. Rows and Columns must already be set.
            i.PixelSpacingY = *fov / i.Rows;
            i.PixelSpacingX = *fov / i.Columns;
        }
        if (ctx.MakeHeaderText) ctx.HeaderText = dims("Siemens Somatom Format\r");
        return ProbeOutcome::Filled;
    }
    if (textAt(w, 96, "SIEMENS")) return ProbeOutcome::Declined;
    if (textAt(w, 0, "SIEMENS")) {
        i.ImageStart = 8192;
        i.BitsAllocated = i.BitsStored = 16;
        i.LittleEndian = 0;
        i.SliceSpacing = f64BigAt(w, 1800);
        i.AcquisitionNumber = static_cast<int32_t>(u32BigAt(w, 4100));
        i.InstanceNumber = static_cast<int32_t>(u32BigAt(w, 4108));
        i.Columns = static_cast<int32_t>(u32BigAt(w, 5340));
        i.Rows = static_cast<int32_t>(u32BigAt(w, 5344));
        i.FrameCount = 1;
        i.PixelSpacingX = f64BigAt(w, 4992);
        i.PixelSpacingY = f64BigAt(w, 5000);
        // The values read above span the whole image and become pixel spacings here. A size of
        // zero or less skips the division and leaves the full extent.
        if (i.Columns > 0) i.PixelSpacingX /= i.Columns;
        if (i.Rows > 0) i.PixelSpacingY /= i.Rows;
        if (ctx.MakeHeaderText) ctx.HeaderText = dims("Siemens Somatom Plus Format\r");
        return ProbeOutcome::Filled;
    }
    if (textAt(w, 0, "V-data") || textAt(w, 0, "CDF\x01")) return ProbeOutcome::Declined;
    if (ctx.DeclineECAT && textAt(w, 0, "MATRIX")) return ProbeOutcome::Declined;
    if (textAt(w, 0, "*** ")) return ProbeOutcome::Declined;

    // High byte first is assumed for the test that follows; the end of the function sets 1 again
    // when it does not match.
    i.LittleEndian = 0;
    const bool picker = textAt(w, 0, "\x01\x02");
    const int64_t c = u16At(w, 322, false), r = u16At(w, 326, false);
    // The product is checked for zero before it is used as a divisor. The bytes after the
    // 2048-byte header must be a whole multiple of it: for 128 x 128 a multiple of 16384.
    if (picker && c * r != 0 && ctx.FileSize >= 2048 && (ctx.FileSize - 2048) % (c * r) == 0) {
        i.Columns = static_cast<int32_t>(c);
        i.Rows = static_cast<int32_t>(r);
        i.FrameCount = static_cast<int32_t>((ctx.FileSize - 2048) / 32768);
        i.BitsAllocated = i.BitsStored = 16;
        i.ImageStart = 2048;
        // Text without a usable number leaves the spacing as it was, here and on the next line.
        if (auto v = digitsAndPoints(w, 462, 12)) i.SliceSpacing = *v;
        if (auto v = digitsAndPoints(w, 594, 12)) i.PixelSpacingX = i.PixelSpacingY = *v;
        i.PatientName = cString(w, 26, 22);
        i.PatientID = cString(w, 48, 15);
        if (ctx.MakeHeaderText)
            ctx.HeaderText = "Picker Format " + cString(w, 2, 25) + "\rPatient Name: " + i.PatientName +
                             "\rPatient ID: " + i.PatientID + "\rScan Time: " + cString(w, 186, 25) +
                             "\rXYZ dim:" + std::to_string(i.Columns) + "/" + std::to_string(i.Rows) + "/" +
                             std::to_string(i.FrameCount) + "\rXYZ mm:" + fixed2(i.PixelSpacingX) + "/" +
                             fixed2(i.PixelSpacingY) + "/" + fixed2(i.SliceSpacing);
        return ProbeOutcome::Filled;
    }
    i.LittleEndian = 1;
    return ProbeOutcome::NotThisFormat;
}

}  // namespace varkon::imageio
