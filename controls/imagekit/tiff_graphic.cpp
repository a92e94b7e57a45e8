/*
 * Moves pages between TIFF streams and a bitmap image, with libtiff doing the coding. Loading goes
 * from LoadPage through atStart, which supplies a memory stream at offset 0, to LoadTiff, which
 * reads the header, picks a decoding route, checks sizes and only then creates and fills the
 * image. Saving goes through SaveToStream or AppendToStream to WriteTiff, which sets the tags,
 * then writes the rows and last the directory. The Tiff wrapper ties a libtiff handle to a stream
 * by callbacks. compression_ links both directions: loading records the file's coding so that a
 * later save can use it again.
 */
#include "controls/imagekit/tiff_graphic.h"

#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/numtext.h"

namespace varkon::imagekit {

namespace {

// The largest single buffer libtiff may reserve for one file.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t(256) << 20;
// Applied separately to the finished image and to the 32-bit raster of the RGBA route, before
// either is reserved.
constexpr uint64_t kMaxRasterBytes = uint64_t(1) << 30;

[[noreturn]] void fail(const std::string& detail) { throw ETiffError("ETiffError " + detail); }

// ---- libtiff on the kit's streams ----

struct Client {
    // Borrowed from the caller; it must outlive the libtiff handle.
    TStream* stream;
    std::string lastError;
    const TMemoryStream* mapped = nullptr;  // read from memory: libtiff reads it in place
};

// Exceptions must not unwind through libtiff's C code, so a throwing stream is reported as -1, the
// library's sign for a failed read.
tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
    try {
        return static_cast<tmsize_t>(static_cast<Client*>(h)->stream->Read(buf, static_cast<size_t>(n)));
    } catch (...) {
        return -1;
    }
}
// A Write that returns counts as complete; only an exception is passed on as a failure.
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t n) {
    try {
        static_cast<Client*>(h)->stream->Write(buf, static_cast<size_t>(n));
        return n;
    } catch (...) {
        return -1;
    }
}
// SEEK_SET leaves base at 0. Offsets arrive unsigned, so a backward seek is a wrapped value that
// the signed cast restores: with SEEK_END, size 100 and offset -10 the new position is 90.
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    TStream* s = static_cast<Client*>(h)->stream;
    int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<int64_t>(s->Position());
    if (whence == SEEK_END) base = static_cast<int64_t>(s->Size());
    const int64_t pos = base + static_cast<int64_t>(off);
    if (pos < 0) return static_cast<toff_t>(-1);
    s->SetPosition(static_cast<uint64_t>(pos));
    return static_cast<toff_t>(pos);
}
// The stream belongs to the caller, so closing the handle leaves it open.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<toff_t>(static_cast<Client*>(h)->stream->Size()); }
// Returning 0 makes libtiff fall back to readProc. Otherwise it gets a pointer to the stream's own
// bytes, which must not be resized or released while the handle is open.
int mapProc(thandle_t h, void** base, toff_t* size) {
    const TMemoryStream* m = static_cast<Client*>(h)->mapped;
    if (!m || m->Bytes().empty()) return 0;
    *base = const_cast<uint8_t*>(m->Bytes().data());
    *size = static_cast<toff_t>(m->Bytes().size());
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

// Text beyond 1023 characters is cut. A null or empty module drops the prefix.
std::string format(const char* module, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return (module && *module ? std::string(module) + ": " : std::string()) + buf;
}
// The result 1 tells libtiff the message has been dealt with, so its global handler is not called
// as well. The failing library call still reports the error through its own return value.
int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* c = static_cast<Client*>(user);
    c->lastError = format(module, fmt, ap);
    KitMessage(c->lastError);
    return 1;
}
int warningHandler(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    KitMessage(format(module, fmt, ap));
    return 1;
}

// Read without strip chopping ("c"): the library would otherwise report large uncompressed
// strips as many small ones, and a re-save would not keep the file's layout.
constexpr const char* kReadMode = "rc";

// Owns the libtiff handle but not the stream. libtiff keeps the address of client_, so the object
// can't be copied, and the destructor closes the handle while client_ is still alive.
class Tiff {
public:
    Tiff(TStream& stream, const char* mode) : client_{&stream, {}} {
        // Must come before the open, because libtiff runs the tag extender while it sets up a
        // directory.
        RegisterTiffUserTags();
        TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibraryAlloc);
        TIFFOpenOptionsSetErrorHandlerExtR(opts, errorHandler, &client_);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, warningHandler, &client_);
        // Files are read from memory, in place; writing and appending go through the stream.
        const bool reading = mode[0] == 'r';
        // The cast gives null for any other kind of stream, and mapped then stays unset.
        if (reading) client_.mapped = dynamic_cast<const TMemoryStream*>(&stream);
        // The mode letter "m" turns memory mapping off: "rc" becomes "rcm" for a stream that isn't
        // in memory, and "w" becomes "wm".
        const std::string m = std::string(mode) + (client_.mapped ? "" : "m");
        tif_ = TIFFClientOpenExt("stream", m.c_str(), &client_, readProc, writeProc, seekProc, closeProc, sizeProc,
                                 mapProc, unmapProc, opts);
        // Freed before the result is tested, so a failed open doesn't leak the options.
        TIFFOpenOptionsFree(opts);
        if (!tif_) fail("TIFFOpen");
    }
    ~Tiff() {
        if (tif_) TIFFClose(tif_);
    }
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;
    TIFF* get() const { return tif_; }

private:
    Client client_;
    TIFF* tif_ = nullptr;
};

// libtiff needs the file to start at offset 0 of the stream: the rest of a stream that is not at
// its start is read from a copy. Files are read from a copy in memory as well (libtiff reads
// tiles of unmapped files wrongly).
template <class F>
auto atStart(TStream& stream, F&& f) {
    // Both conditions are needed to skip the copy: offset 0, because positions inside a TIFF count
    // from its first byte, and a memory stream, because only that can be mapped.
    if (stream.Position() == 0 && dynamic_cast<TMemoryStream*>(&stream)) return f(stream);
    // The copy lives until f returns, so f's result must not refer to the stream.
    TMemoryStream copy;
    copy.CopyFrom(stream);
    copy.SetPosition(0);
    return f(copy);
}

// Built once, on first use. The name strings are static too, because libtiff's table holds bare
// pointers to their characters. Entry 0 is called "UserTag1" and has the tag number kFirstUserTag.
const TIFFFieldInfo* userFieldInfo() {
    static const std::array<TIFFFieldInfo, kUserTagCount> infos = [] {
        static std::array<std::string, kUserTagCount> names;
        std::array<TIFFFieldInfo, kUserTagCount> a{};
        for (int i = 0; i < kUserTagCount; ++i) {
            names[i] = "UserTag" + std::to_string(i + 1);
            // The 0 before the name says that no count is passed with the value, so TIFFSetField
            // and TIFFGetField take just a string pointer for these tags. The counts are variable,
            // so a text can have any length.
            a[i] = {kFirstUserTag + uint32_t(i), TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
                    names[i].data()};
        }
        return a;
    }();
    return infos.data();
}

// The extender that was installed before ours, or null; set once by RegisterTiffUserTags.
TIFFExtendProc g_parentExtender = nullptr;
// libtiff has a single extender slot, so the earlier one is called from here to keep its tags
// known.
void tagExtender(TIFF* tif) {
    TIFFMergeFieldInfo(tif, userFieldInfo(), kUserTagCount);
    if (g_parentExtender) g_parentExtender(tif);
}

// Turns a resolution into whole dots per inch: 118.11 per centimetre x 2.54 = 299.9994, which
// gives 300. NaN, infinite, negative or too large values give 0, the same as a missing tag, and
// the test comes before the cast because converting an out-of-range value is undefined.
uint16_t toDpi(float value, uint16_t unit) {
    double v = unit == RESUNIT_CENTIMETER ? double(value) * 2.54 : double(value);
    if (!std::isfinite(v) || v < 0 || v > 65535) return 0;
    return static_cast<uint16_t>(platform::delphiRound(v));
}

bool isCcitt(uint16_t c) { return c == COMPRESSION_CCITTRLE || c == COMPRESSION_CCITTFAX3 || c == COMPRESSION_CCITTFAX4 || c == COMPRESSION_CCITTRLEW; }

// How many bytes one byte of coded data can give at most (for fax coding: at most in practice).
uint64_t maxExpansion(uint16_t c) {
    // The result is the factor for LoadTiff's test of coded against decoded size; 0 means no bound
    // is known and the test is skipped.
    switch (c) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;  // two bytes repeat one byte 128 times
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;
        // Huffman-coded JPEG takes at least two bits for each 8 x 8 block of a component.
        case COMPRESSION_JPEG: return 4096;
        // Fax coding has no hard bound (a blank row can take one bit); a blank page at 600 dpi
        // packs about 4000 to 1, so this leaves room for any real page.
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: return 65536;
        default: return 0;
    }
}

}  // namespace

void RegisterTiffUserTags() {
    static std::once_flag once;
    // Must run only once: a second registration would get tagExtender back as its own parent, and
    // it would then call itself without end.
    std::call_once(once, [] { g_parentExtender = TIFFSetTagExtender(tagExtender); });
}

std::string CompressionName(uint8_t s) {
    // Indexed by the setting's value, so the order must match the tc constants up to tcJpeg.
    static const char* const names[] = {"None", "Packbits", "CCITT Group 3, 1D", "CCITT Group 3, 2D", "CCITT Group 4",
                                        "ZLib", "JPEG"};
    if (s > tcJpeg) throw EPravaneError("Unknown compression");
    return names[s];
}

bool CompressionAllowed(uint8_t type, uint8_t s) {
    if (s > tcJpeg) return false;
    switch (type) {
        // Relies on the order of the constants: the fax settings lie below tcZLib and JPEG above
        // it.
        case itBlackWhite: return s <= tcZLib;
        case itGray16:
        case itColor16:
        case itColor256: return s == tcNone || s == tcPackBits || s == tcZLib;
        case itGray256:
        case itTrueColor: return s == tcNone || s == tcPackBits || s == tcZLib || s == tcJpeg;
        default: return true;
    }
}

TTiffGraphic::TTiffGraphic() {
    RegisterTiffUserTags();
    // Only the first user tag is switched on here. Readable makes LoadTiff fill its value,
    // Writable makes WriteTiff store it.
    UserTags[0].Readable = UserTags[0].Writable = true;
}

// The setting is tested against the current image type, so the image has to be in place first. A
// refused setting leaves the old one. A number beyond tcJpeg is shown as digits, since
// CompressionName would throw for it.
void TTiffGraphic::SetCompression(uint8_t s) {
    if (!CompressionAllowed(ImageType(), s))
        throw EPravaneError("Compression \"" + (s <= tcJpeg ? CompressionName(s) : std::to_string(s)) +
                            "\" cannot be used for this image type");
    compression_ = s;
}

// Replaces the compression with the default for the type, so a setting made earlier is lost;
// anyone wanting another must set it after this call.
void TTiffGraphic::NewImage(int w, int h, uint8_t type, const TLogPalette* p, uint16_t x, uint16_t y) {
    TDibGraphic::NewImage(w, h, type, p, x, y);
    if (type == itBlackWhite) compression_ = tcCcittG4;
    else if (type <= itTrueColor) compression_ = tcPackBits;
}

void TTiffGraphic::Assign(const TDibGraphic* Source) {
    TDibGraphic::Assign(Source);
    // Also null when Source is null, so clearing the image leaves the TIFF settings alone.
    if (const auto* t = dynamic_cast<const TTiffGraphic*>(Source)) {
        RowsPerStrip = t->RowsPerStrip;
        // A setting that doesn't suit the image now held is not taken over.
        if (CompressionAllowed(ImageType(), t->compression_)) compression_ = t->compression_;
    }
}

// Peeks at the four-byte signature and puts the position back, so a load can follow from the same
// place. Both byte orders of the classic number 42 ('*') are accepted; fewer than four bytes give
// false.
bool TTiffGraphic::IsValidFormat(TStream& Stream) {
    const uint64_t pos = Stream.Position();
    uint8_t b[4] = {};
    const size_t n = Stream.Read(b, 4);
    Stream.SetPosition(pos);
    if (n < 4) return false;
    return (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*') ||
           (b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0);
}

// Counts the file's directories, one for each page. Counting moves the stream or reads it into a
// copy, hence the saved position.
int TTiffGraphic::GetPageCount(TStream& Stream) {
    const uint64_t pos = Stream.Position();
    const int n = atStart(Stream, [](TStream& s) {
        Tiff t(s, kReadMode);
        return static_cast<int>(TIFFNumberOfDirectories(t.get()));
    });
    Stream.SetPosition(pos);
    return n;
}

// Pages count from 1. On failure the image is cleared through the base class and the exception
// goes on to the caller, so a half-filled image is never left behind.
void TTiffGraphic::LoadPage(TStream& Stream, int Page) {
    ResetProgress();
    ProgressPercent(0);
    try {
        atStart(Stream, [&](TStream& s) { LoadTiff(s, Page); });
    } catch (...) {
        TDibGraphic::Assign(nullptr);  // a failed load keeps no image
        throw;
    }
    ProgressPercent(100);
}

void TTiffGraphic::LoadTiff(TStream& Stream, int Page) {
    Tiff t(Stream, kReadMode);
    TIFF* tif = t.get();
    // The lower bound is tested first because page 0 would wrap to a huge unsigned directory
    // number.
    if (Page < 1 || !TIFFSetDirectory(tif, static_cast<tdir_t>(Page - 1))) fail("TIFFSetDirectory");

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        fail("Image size not specified");
    // TIFFGetField leaves its target untouched when a tag is missing, so these starting values act
    // as the defaults.
    uint16_t photometric = 0, compression = COMPRESSION_NONE, bits = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t resUnit = RESUNIT_INCH;
    float xres = 0, yres = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // Fax data has one bit per pixel by definition, so only there may the tag be missing.
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits)) {
        if (!isCcitt(compression)) fail("Bits per sample not specified");
        bits = 1;
    }
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &resUnit)) resUnit = RESUNIT_INCH;
    const uint16_t xdpi = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) ? toDpi(xres, resUnit) : 0;
    const uint16_t ydpi = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) ? toDpi(yres, resUnit) : 0;

    if (compression == COMPRESSION_LZW) throw EPravaneError("LZW compressed TIFF files are not supported");

    const uint64_t scanline = static_cast<uint64_t>(TIFFScanlineSize64(tif));
    if (scanline == 0) fail("TIFFScanlineSize");
    // Besides limiting the row buffer, this keeps scanline * height below 2^60, so the later
    // 64-bit products can't overflow.
    if (scanline > uint64_t(kMaxLibraryAlloc)) fail("Image too large");
    // Derived from the row size instead of the tag. With width 100, an 8-bit RGB row of 300 bytes
    // gives 3; a 1-bit row of 13 bytes gives 0.13, which rounds to 0 and is raised to 1.
    const int64_t samples = std::max<int64_t>(1, platform::delphiRound(double(scanline) / width));
    const int64_t depth = int64_t(bits) * samples;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const bool greyOrBw = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    // Collects the layouts left to the library's RGBA decoder. 8-bit RGB has depth 8 x 3 = 24 and
    // can be read directly; a fourth sample makes it 32, which is not in the list.
    bool rgba = compression == COMPRESSION_JPEG || tiled || photometric == PHOTOMETRIC_SEPARATED ||
                photometric == PHOTOMETRIC_YCBCR || bits > 8 || planar > PLANARCONFIG_CONTIG ||
                (depth != 1 && depth != 4 && depth != 8 && depth != 24);
    // A palette of 1 or 2 bits is held in a 16-colour image: its rows cannot be copied as they are.
    if (photometric == PHOTOMETRIC_PALETTE && bits != 4 && bits != 8) rgba = true;
    // Rows are copied as they are only with one sample per pixel, and split into red, green and
    // blue only with 8-bit samples that fit the row; anything else is left to the library.
    if (!(samples == 1 || (samples >= 3 && bits == 8 && uint64_t(width) * uint64_t(samples) <= scanline)))
        rgba = true;
    const bool wordRoute = !tiled && samples == 1 && bits == 16 && (greyOrBw || photometric == PHOTOMETRIC_PALETTE);
    // Fax strips are read row by row even if rgba is set, because this route is tested first when
    // the pixels are read. Tiled fax data goes through RGBA.
    const bool ccittRoute = !tiled && isCcitt(compression);
    // Fax coding knows one sample of one bit; more samples only make the row buffer huge.
    if (isCcitt(compression) && samples != 1) fail("CCITT data with more than one sample per pixel");

    // Fax files are read as white-is-zero whatever their Photometric says.
    uint16_t photo = photometric;
    if (isCcitt(compression) && photo == PHOTOMETRIC_MINISBLACK) photo = PHOTOMETRIC_MINISWHITE;

    // RGB, and whatever no branch below matches, such as YCbCr or separated colour, ends up as
    // true colour.
    uint8_t type = itTrueColor;
    bool invert = false;
    TLogPalette palette;
    const TLogPalette* pal = nullptr;
    if (bits == 1 && greyOrBw) {
        // In a white-is-zero file a sample of 0 means white, while the kit's rows have 0 as black.
        // The rows are copied first and the whole image is negated at the end.
        type = itBlackWhite, invert = photo == PHOTOMETRIC_MINISWHITE;
    } else if (bits == 4 && greyOrBw) {
        type = itGray16, invert = photo == PHOTOMETRIC_MINISWHITE;
    } else if (bits == 8 && greyOrBw) {
        type = itGray256, invert = photo == PHOTOMETRIC_MINISWHITE;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        type = bits <= 4 ? itColor16 : itColor256;
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // The bit count is tested first, as it is the shift for the table size below.
        if (bits > 16 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) fail("Colour map not specified");
        const size_t entries = size_t(1) << bits;
        // A 16-bit palette image keeps the high byte of each index: entry i stands for i * 256.
        const size_t step = bits > 8 ? 256 : 1;
        const size_t count = std::min<size_t>(entries / step, 256);
        // Some writers store plain 0 to 255 values in the 16-bit map. If no entry of the whole map
        // exceeds 255, the values are taken as they are.
        bool eightBit = true;
        for (size_t i = 0; i < entries; ++i)
            if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
        // 16-bit values keep their high byte: maps written as v x 256 (as the kit writes them) and
        // as v x 257 both come back as v, where v x 255 / 65535 would darken every colour by one.
        auto scale = [&](uint16_t v) { return uint8_t(eightBit ? v : v >> 8); };
        for (size_t i = 0; i < count; ++i)
            palette.palPalEntry.push_back({scale(r[i * step]), scale(g[i * step]), scale(b[i * step]), 0});
        pal = &palette;
    } else if (bits == 16 && greyOrBw) {
        type = itGray256, invert = photo == PHOTOMETRIC_MINISWHITE;
    }
    // The library's own RGBA decoding applies the photometric interpretation already.
    if (rgba && !wordRoute && !ccittRoute) invert = false;

    uint8_t setting;
    switch (compression) {
        case COMPRESSION_NONE: setting = tcNone; break;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW: setting = tcCcittG3_1D; break;
        case COMPRESSION_CCITTFAX3: {
            uint32_t t4 = 0;
            // Bit 0 of the options marks two-dimensional coding; a missing tag counts as
            // one-dimensional.
            setting = TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4) && (t4 & 1) ? tcCcittG3_2D : tcCcittG3_1D;
            break;
        }
        case COMPRESSION_CCITTFAX4: setting = tcCcittG4; break;
        case COMPRESSION_JPEG: setting = tcJpeg; break;
        case COMPRESSION_PACKBITS: setting = tcPackBits; break;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE: setting = tcZLib; break;
        default: throw ETiffError("ETiffError ");
    }
    // Applies the same rule as SetCompression, so a loaded image never holds a setting that could
    // not be chosen for its type. A palette image in JPEG is refused here, for example.
    if (!CompressionAllowed(type, setting))
        throw EPravaneError("Compression \"" + CompressionName(setting) + "\" cannot be used for this image type");

    // Everything the header promises is checked against the file before anything is reserved.
    const uint64_t fileSize = Stream.Size();
    const uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (striles == 0) fail("No image data");
    uint64_t coded = 0;
    for (uint32_t i = 0; i < striles; ++i) {
        int err = 0;
        const uint64_t off = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const uint64_t count = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
        // Written as a subtraction because off + count could overflow; testing off first keeps
        // fileSize - off from wrapping. With a 1000-byte file, offset 900 and count 200 fail,
        // since only 100 bytes remain.
        if (err || off > fileSize || count > fileSize - off) fail("Image data beyond the end of the file");
        coded += count;
    }
    // Tiles are decoded at full size, padding included, so their total can exceed the image's own
    // size.
    const uint64_t needed = tiled ? uint64_t(striles) * uint64_t(TIFFTileSize64(tif)) : scanline * height;
    // An 8-bit grey page of 1000 x 1000 needs 1,000,000 bytes. In PackBits at least 15,609 coded
    // bytes must be present: 15,609 x 64 + 1024 = 1,000,000. One byte fewer is refused.
    if (const uint64_t k = maxExpansion(compression); k && needed > coded * k + 1024)
        fail("Image data shorter than the image");
    // Image rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
    // words, so 32 bytes.
    const uint64_t imageBytes = ((uint64_t(width) * BitsPerPixelOf(type) + 31) / 32) * 4 * height;
    // The RGBA raster takes four bytes per pixel whatever the image type: 16384 x 16384 is exactly
    // 2^30 bytes and still passes.
    if (imageBytes > kMaxRasterBytes || (rgba && uint64_t(width) * height * 4 > kMaxRasterBytes))
        fail("Image too large");

    // The old image is given up only here, after the header and size checks. The steps below need
    // the new image, as they write into its rows.
    NewImage(int(width), int(height), type, pal, xdpi, ydpi);

    // Returns a copy because libtiff owns the characters and frees them with the handle. A missing
    // tag gives an empty string, so text from an earlier load doesn't linger.
    auto text = [&](uint32_t tag) -> std::string {
        const char* v = nullptr;
        return TIFFGetField(tif, tag, &v) && v ? std::string(v) : std::string();
    };
    for (int i = 0; i < kUserTagCount; ++i)
        if (UserTags[i].Readable) UserTags[i].Value = text(kFirstUserTag + uint32_t(i));
    DocumentName = text(TIFFTAG_DOCUMENTNAME);
    ImageDescription = text(TIFFTAG_IMAGEDESCRIPTION);
    Make = text(TIFFTAG_MAKE);
    Model = text(TIFFTAG_MODEL);
    PageName = text(TIFFTAG_PAGENAME);
    Software = text(TIFFTAG_SOFTWARE);
    DateTime = text(TIFFTAG_DATETIME);
    Artist = text(TIFFTAG_ARTIST);
    HostComputer = text(TIFFTAG_HOSTCOMPUTER);
    // Has to follow NewImage, which puts the type's default here.
    compression_ = setting;

    uint32_t rps = 0;
    // Without the tag the largest int stands for one strip holding the whole image. Values that
    // don't fit an int, including 0xFFFFFFFF for "no limit", become the image height.
    if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps)) RowsPerStrip = 2147483647;
    else RowsPerStrip = rps == 0xFFFFFFFFu || rps > 2147483647u ? int(height) : int(rps);

    const int H = int(height), W = int(width);
    std::vector<uint8_t> buf;
    if (wordRoute || ccittRoute) {
        buf.assign(size_t(scanline), 0);
        for (int y = 0; y < H; ++y) {
            // Rows are requested in ascending order, as compressed data can't be read freely from
            // any row.
            if (TIFFReadScanline(tif, buf.data(), uint32_t(y), 0) < 0) fail("TIFFReadScanline");
            uint8_t* row = ScanLine(y);
            if (wordRoute) {
                for (int x = 0; x < W && size_t(2 * x + 1) < buf.size(); ++x) {
                    uint16_t v;
                    std::memcpy(&v, buf.data() + 2 * x, 2);
                    row[x] = uint8_t(v >> 8);
                }
            } else {
                // The file's row and the image's row can differ in padding, so the shorter length
                // is copied and neither buffer is overrun.
                std::memcpy(row, buf.data(), std::min<size_t>(buf.size(), RowBytes()));
            }
            Progress(0, y + 1, H);
        }
    } else if (rgba) {
        // The library decodes the whole raster in one call, so progress moves in fixed steps
        // instead of by rows.
        ProgressPercent(10);
        std::vector<uint32_t> raster;
        raster.assign(size_t(width) * height, 0);
        // The last argument 0 asks the library to carry on after decoding errors and deliver what
        // it can.
        const bool ok = TIFFReadRGBAImage(tif, width, height, raster.data(), 0) != 0;
        ProgressPercent(80);
        if (ok) {  // an image the library cannot decode stays black
            for (int r = 0; r < H; ++r) {
                const uint32_t* src = raster.data() + size_t(r) * width;
                const int y = H - 1 - r;  // the raster's first row is the bottom row
                // Alpha is dropped. SetPixel is used because the target need not be true colour: a
                // tiled grey file, for example, has an 8-bit grey image.
                for (int x = 0; x < W; ++x)
                    SetPixel(x, y, (TIFFGetR(src[x]) << 16) | (TIFFGetG(src[x]) << 8) | TIFFGetB(src[x]));
            }
        }
        ProgressPercent(90);
    } else {
        uint32_t stripRows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
        // A missing tag is defaulted to the largest 32-bit value, which is cut to the height here.
        if (stripRows == 0 || stripRows > height) stripRows = height;
        const tmsize_t stripSize = TIFFStripSize(tif);
        if (stripSize <= 0) fail("TIFFStripSize");
        buf.assign(size_t(stripSize), 0);
        const uint32_t strips = TIFFNumberOfStrips(tif);
        int y = 0;
        // Both loops also stop at the image's last row, so a shorter last strip or surplus strips
        // do no harm.
        for (uint32_t s = 0; s < strips && y < H; ++s) {
            if (TIFFReadEncodedStrip(tif, s, buf.data(), stripSize) < 0) fail("TIFFReadEncodedStrip");
            for (uint32_t r = 0; r < stripRows && y < H; ++r, ++y) {
                const uint8_t* src = buf.data() + size_t(r) * scanline;
                // Row r has to lie wholly inside the strip buffer before it is read: with 300-byte
                // rows and 2400 bytes, r = 7 ends exactly at 2400 and passes.
                if (size_t(r + 1) * scanline > buf.size()) fail("TIFFReadEncodedStrip");
                uint8_t* row = ScanLine(y);
                // The file has red first, the image's rows blue first: the bytes 10, 20, 30 are
                // stored as 30, 20, 10.
                if (samples == 3 && type == itTrueColor) {
                    for (int x = 0; x < W; ++x)
                        row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
                } else if (samples >= 3) {
                    if (type == itTrueColor) {
                        for (int x = 0; x < W; ++x) {
                            const uint8_t* p = src + size_t(x) * samples;
                            row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
                        }
                    } else {
                        // Reached when the file holds three samples but declares a grey or palette
                        // image; SetPixel gets the colour as 0xRRGGBB.
                        for (int x = 0; x < W; ++x) {
                            const uint8_t* p = src + size_t(x) * samples;
                            SetPixel(x, y, (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
                        }
                    }
                } else {
                    // With one sample the packed pixels have the same layout in the file and the
                    // image.
                    std::memcpy(row, src, std::min<size_t>(size_t(scanline), RowBytes()));
                }
            }
            Progress(0, y, H);
        }
    }
    // Comes after the last row, because it negates the whole image at once.
    if (invert) TNegativeTransform().Apply(*this);
}

// Offsets in a TIFF count from its first byte, so at any other position the file is built in
// memory and then copied into the stream as one block.
void TTiffGraphic::SaveToStream(TStream& Stream) {
    if (Stream.Position() == 0) return WriteTiff(Stream, "w");
    TMemoryStream m;
    WriteTiff(m, "w");
    m.SetPosition(0);
    Stream.CopyFrom(m);
}

// Adds the image as a further page. A stream with content must hold one TIFF from offset 0, and
// must be readable too, since libtiff reads the existing header and directories through the
// callbacks.
void TTiffGraphic::AppendToStream(TStream& Stream) {
    if (Stream.Size() == 0) return WriteTiff(Stream, "w");
    Stream.SetPosition(0);
    WriteTiff(Stream, "a");
}

void TTiffGraphic::WriteTiff(TStream& Stream, const char* Mode) {
    if (Empty()) throw EPravaneError("There is no image to save");
    ResetProgress();
    ProgressPercent(0);
    Tiff t(Stream, Mode);
    TIFF* tif = t.get();
    // TIFFSetField is variadic and converts nothing, so these three helpers fix the argument type
    // each kind of tag expects: an integer, a double or a character pointer.
    auto setInt = [&](uint32_t tag, uint32_t v) {
        if (!TIFFSetField(tif, tag, v)) fail("TIFFSetIntField: Tag = " + std::to_string(tag));
    };
    auto setFloat = [&](uint32_t tag, double v) {
        if (!TIFFSetField(tif, tag, v)) fail("TIFFSetFloatField: Tag = " + std::to_string(tag));
    };
    auto setText = [&](uint32_t tag, const std::string& v) {
        if (!TIFFSetField(tif, tag, v.c_str())) fail("TIFFSetField: Tag = " + std::to_string(tag));
    };
    const uint8_t type = ImageType();
    // Relies on the three fax settings having consecutive values. Fax pages are written as
    // white-is-zero, so their rows are inverted below.
    const bool ccitt = compression_ >= tcCcittG3_1D && compression_ <= tcCcittG4;

    setInt(TIFFTAG_IMAGEWIDTH, uint32_t(Width()));
    setInt(TIFFTAG_IMAGELENGTH, uint32_t(Height()));
    uint32_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    switch (type) {
        case itBlackWhite:
            bits = 1, photometric = ccitt ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            break;
        case itGray16: bits = 4; break;
        case itGray256: bits = 8; break;
        case itColor16:
        case itColor256:
            bits = type == itColor16 ? 4 : 8, photometric = PHOTOMETRIC_PALETTE;
            break;
        case itTrueColor: bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB; break;
        default: bits = 16; break;
    }
    setInt(TIFFTAG_BITSPERSAMPLE, bits);
    setInt(TIFFTAG_SAMPLESPERPIXEL, samples);
    setInt(TIFFTAG_PHOTOMETRIC, photometric);
    // The compression tag goes first in each case: the Group 3 options and the JPEG quality are
    // tags of the codec and unknown to libtiff until it is selected.
    switch (compression_) {
        case tcPackBits: setInt(TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS); break;
        case tcCcittG3_1D:
        case tcCcittG3_2D:
            setInt(TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
            setInt(TIFFTAG_GROUP3OPTIONS, compression_ == tcCcittG3_2D ? 1 : 0);
            break;
        case tcCcittG4: setInt(TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4); break;
        case tcZLib: setInt(TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE); break;
        case tcJpeg:
            setInt(TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            // Quality 0 would give the coarsest JPEG there is; it stands for the library's default.
            setInt(TIFFTAG_JPEGQUALITY, JpegQuality ? JpegQuality : 75);
            break;
        default: setInt(TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
    // JPEG codes blocks 8 rows high, so strips must hold a multiple of 8 rows: 20 rows become
    // strips of 8, 8 and 4. Otherwise a value of 0 or less leaves the choice to the library.
    if (compression_ == tcJpeg) setInt(TIFFTAG_ROWSPERSTRIP, 8);
    else if (RowsPerStrip > 0) setInt(TIFFTAG_ROWSPERSTRIP, uint32_t(RowsPerStrip));
    setInt(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Writable user tags are stored even when empty, unlike the standard texts below, which are
    // left out.
    for (int i = 0; i < kUserTagCount; ++i)
        if (UserTags[i].Writable) setText(kFirstUserTag + uint32_t(i), UserTags[i].Value);
    const std::pair<uint32_t, const std::string*> texts[] = {
        {TIFFTAG_DOCUMENTNAME, &DocumentName}, {TIFFTAG_IMAGEDESCRIPTION, &ImageDescription},
        {TIFFTAG_MAKE, &Make},                 {TIFFTAG_MODEL, &Model},
        {TIFFTAG_PAGENAME, &PageName},         {TIFFTAG_SOFTWARE, &Software},
        {TIFFTAG_DATETIME, &DateTime},         {TIFFTAG_ARTIST, &Artist},
        {TIFFTAG_HOSTCOMPUTER, &HostComputer}};
    for (const auto& [tag, value] : texts)
        if (!value->empty()) setText(tag, *value);
    if (Software.empty()) setText(TIFFTAG_SOFTWARE, "Pravane Library");
    // Only the file gets the current time. The DateTime member stays empty, so each later save is
    // stamped anew, while a date loaded from a file is kept.
    if (DateTime.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y:%m:%d %H:%M:%S", &tm);
        setText(TIFFTAG_DATETIME, when);
    }
    setInt(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    setFloat(TIFFTAG_XRESOLUTION, XDotsPerInch());
    setFloat(TIFFTAG_YRESOLUTION, YDotsPerInch());
    if (photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bits entries from each array, 16 or 256 here, so a shorter palette is
        // filled up with black. A value of 200 is written as 51200, which LoadTiff turns back into
        // 200.
        const size_t n = size_t(1) << bits;
        std::vector<uint16_t> r(n, 0), g(n, 0), b(n, 0);
        const auto& entries = Palette().palPalEntry;
        for (size_t i = 0; i < n && i < entries.size(); ++i)
            r[i] = uint16_t(entries[i].peRed << 8), g[i] = uint16_t(entries[i].peGreen << 8),
            b[i] = uint16_t(entries[i].peBlue << 8);
        if (!TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data())) fail("TIFFSetColormap");
    }

    // Computed from the tags set above, so it can't be asked for earlier.
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0) fail("TIFFScanlineSize");
    std::vector<uint8_t> line(size_t(lineSize), 0);
    const int H = Height();
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = ScanLine(y);
        // Works on a copy, since the inversion and the swap below must not change the image
        // itself.
        std::memcpy(line.data(), row, std::min(line.size(), RowBytes()));
        // Matches the white-is-zero tag: the byte 0xF0 goes out as 0x0F.
        if (type == itBlackWhite && ccitt)
            for (auto& v : line) v = uint8_t(~v);
        // Exchanges blue and red, the reverse of the reordering in LoadTiff.
        if (type == itTrueColor)
            for (int x = 0; x < Width(); ++x) std::swap(line[3 * x], line[3 * x + 2]);
        if (TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) < 0) fail("TIFFWriteScanline");
        Progress(0, y + 1, H);
    }
    // Called explicitly because TIFFClose returns no result, so a failure there would go
    // unnoticed.
    if (!TIFFWriteDirectory(tif)) fail("TIFFWriteDirectory");
    ProgressPercent(100);
}

}  // namespace varkon::imagekit
