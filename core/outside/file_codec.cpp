// DICOM file compression and decompression: the data set is first brought to native explicit
// VR little endian (the network library's conversion for native and JPEG sources, OpenJPEG for
// JPEG 2000), then written as it is or with its pixel data encapsulated in the target syntax.
#include "core/outside/file_codec.h"

#include "core/binding/outside_libraries.h"

#include <algorithm>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include <fstream>

#include "imageio/decoders.h"
#include "imageio/dicom_header.h"

#include "zondra/codecs/convert.h"
#include "zondra/codecs/jpeg_codec.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace varkon::outside {
namespace z = varkon::zondra;
namespace {

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";

// A list of elements that frees them when it goes.
struct Elements {
    TList* l = TList_New();
    ~Elements() {
        if (l) {
            ClearTags(l);
            TList_Free(l);
        }
    }
    Elements() = default;
    Elements(const Elements&) = delete;
    Elements& operator=(const Elements&) = delete;
};

bool isTag(const DataElement* e, uint16_t g, uint16_t el) { return e && e->Group == g && e->Element == el; }
const DataElement* at(const TList* l, int i) { return static_cast<const DataElement*>(TList_Get(l, i)); }

// The image attributes of the top level of a native explicit-VR data set.
struct Image {
    int rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0, samples = 1, planar = 0, frames = 1;
    bool isSigned = false;
    std::string photometric;
    int pixelIndex = -1;  // (7FE0,0010) at depth 0
    size_t frameBytes() const {
        return static_cast<size_t>(rows) * static_cast<size_t>(columns) * static_cast<size_t>(samples) *
               static_cast<size_t>(bitsAllocated / 8);
    }
};

int u16(const DataElement* e) {
    return (z::HasValue(e) && e->Length >= 2) ? (e->Value[0] | (e->Value[1] << 8)) : 0;
}

std::string text(const DataElement* e) {
    std::string t = z::HasValue(e) ? z::ValueText(e) : std::string();
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    size_t b = t.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b);
}

int parseFrames(const std::string& t) {
    long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 100000) return -1;
    }
    return v > 0 ? static_cast<int>(v) : 1;
}

// Reads the attributes at nesting depth 0 (an icon image inside a sequence has its own).
bool describe(const TList* ds, Image& im) {
    int depth = 0;
    const int n = TList_Count(ds);
    for (int i = 0; i < n; ++i) {
        const DataElement* e = at(ds, i);
        const bool opens = e->Length == z::kUndefinedLength && (e->Group != 0xFFFE || e->Element == 0xE000);
        const bool closes = e->Group == 0xFFFE && (e->Element == 0xE00D || e->Element == 0xE0DD);
        if (depth == 0 && e->Group == 0x0028) {
            switch (e->Element) {
                case 0x0010: im.rows = u16(e); break;
                case 0x0011: im.columns = u16(e); break;
                case 0x0100: im.bitsAllocated = u16(e); break;
                case 0x0101: im.bitsStored = u16(e); break;
                case 0x0002: im.samples = u16(e); break;
                case 0x0006: im.planar = u16(e); break;
                case 0x0103: im.isSigned = u16(e) == 1; break;
                case 0x0004: im.photometric = text(e); break;
                case 0x0008: im.frames = parseFrames(text(e)); break;
                default: break;
            }
        }
        if (depth == 0 && isTag(e, 0x7FE0, 0x0010)) {
            im.pixelIndex = i;
            break;
        }
        if (opens) ++depth;
        else if (closes && depth > 0) --depth;
    }
    if (im.bitsStored == 0) im.bitsStored = im.bitsAllocated;
    return im.pixelIndex >= 0 && im.rows > 0 && im.columns > 0 && im.frames > 0 &&
           (im.bitsAllocated == 8 || im.bitsAllocated == 16) && (im.samples == 1 || im.samples == 3);
}

// A copy of e's header with a new value (copied).
DataElement* withValue(const DataElement* e, const void* value, uint32_t length) {
    return z::NewTag(e->Group, e->Element, length, value, e->VR);
}

// Sets a top-level text element before the pixel data (replacing it, or inserting it in tag
// order); false when memory ran out.
bool setText(TList* ds, uint16_t g, uint16_t el, const char* vr, std::string value) {
    if (value.size() % 2) value += ' ';
    int depth = 0, insertAt = -1;
    for (int i = 0; i < TList_Count(ds); ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(ds, i));
        if (depth == 0) {
            if (isTag(e, g, el)) {
                DataElement* n = withValue(e, value.data(), static_cast<uint32_t>(value.size()));
                if (!n) return false;
                n->VR[0] = vr[0], n->VR[1] = vr[1];
                z::FreeTag(e);
                TList_Set(ds, i, n);
                return true;
            }
            if (insertAt < 0 && (e->Group > g || (e->Group == g && e->Element > el))) insertAt = i;
        }
        if (e->Length == z::kUndefinedLength && (e->Group != 0xFFFE || e->Element == 0xE000)) ++depth;
        else if (e->Group == 0xFFFE && (e->Element == 0xE00D || e->Element == 0xE0DD) && depth > 0) --depth;
    }
    DataElement* n = z::NewTag(g, el, static_cast<uint32_t>(value.size()), value.data(), vr);
    if (!n) return false;
    if (TList_Insert(ds, insertAt < 0 ? TList_Count(ds) : insertAt, n) < 0) {
        z::FreeTag(n);
        return false;
    }
    return true;
}

bool setUInt16(TList* ds, uint16_t g, uint16_t el, uint16_t v) {
    for (int i = 0; i < TList_Count(ds); ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(ds, i));
        if (isTag(e, g, el) && e->Value && e->Length >= 2) {
            e->Value[0] = static_cast<uint8_t>(v);
            e->Value[1] = static_cast<uint8_t>(v >> 8);
            return true;
        }
        if (isTag(e, 0x7FE0, 0x0010)) break;
    }
    return true;
}

// Builds out from nat: every element but data-set group lengths (their sizes change) and the
// pixel data, which `frames` replace as encapsulated items.
bool encapsulate(TList* out, const TList* nat, const Image& im, const std::vector<std::string>& frames) {
    const int n = TList_Count(nat);
    for (int i = 0; i < n; ++i) {
        const DataElement* e = at(nat, i);
        if (i == im.pixelIndex) {
            if (!z::AddTag(out, 0x7FE0, 0x0010, z::kUndefinedLength, nullptr, "OB")) return false;
            if (!z::AddTag(out, 0xFFFE, 0xE000, 0, nullptr, "DL")) return false;
            for (std::string f : frames) {
                if (f.size() % 2) f.push_back('\0');
                if (!z::AddTag(out, 0xFFFE, 0xE000, static_cast<uint32_t>(f.size()), f.data(), "DL")) return false;
            }
            if (!z::AddTag(out, 0xFFFE, 0xE0DD, 0, nullptr, "DL")) return false;
            continue;
        }
        if (e->Element == 0x0000 && e->Group != 0x0002 && e->Group != 0xFFFE && i < im.pixelIndex) continue;
        DataElement* c = withValue(e, e->Value, e->Length);
        if (!c || TList_Add(out, c) < 0) {
            z::FreeTag(c);
            return false;
        }
    }
    return true;
}

// The same without encapsulation: the pixel data element becomes native bytes.
bool replacePixels(TList* out, const TList* src, int pixelIndex, std::vector<uint8_t>& native, int bitsAllocated) {
    const int n = TList_Count(src);
    if (native.size() % 2) native.push_back(0);
    int depth = 0;
    for (int i = 0; i < n; ++i) {
        const DataElement* e = at(src, i);
        if (i == pixelIndex) {
            if (!z::AddTag(out, 0x7FE0, 0x0010, static_cast<uint32_t>(native.size()), native.data(),
                           bitsAllocated > 8 ? "OW" : "OB"))
                return false;
            // Skip the items and the delimiter of the encapsulated value.
            while (i + 1 < n && at(src, i + 1)->Group == 0xFFFE) {
                ++i;
                if (at(src, i)->Element == 0xE0DD) break;
            }
            continue;
        }
        if (depth == 0 && e->Element == 0x0000 && e->Group != 0x0002 && e->Group != 0xFFFE && i < pixelIndex) continue;
        DataElement* c = withValue(e, e->Value, e->Length);
        if (!c || TList_Add(out, c) < 0) {
            z::FreeTag(c);
            return false;
        }
        if (e->Length == z::kUndefinedLength && (e->Group != 0xFFFE || e->Element == 0xE000)) ++depth;
        else if (e->Group == 0xFFFE && (e->Element == 0xE00D || e->Element == 0xE0DD) && depth > 0) --depth;
    }
    return true;
}

bool isJ2K(const std::string& ts) { return ts == kJ2KLosslessSyntax || ts == kJ2KSyntax; }

using FrameDecoder = bool (*)(const std::string& stream, const Image& im, uint8_t* out, std::string& err);

bool decodeJ2K(const std::string& stream, const Image& im, uint8_t* out, std::string& err) {
    return DecodeJ2KFrame(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), im.columns, im.rows,
                          im.samples, im.bitsAllocated, out, err);
}

// JPEG processes that the library's conversion does not take (extended, progressive, lossless
// with any predictor), through the same IJG decoders.
bool decodeJpeg(const std::string& stream, const Image& im, uint8_t* out, std::string& err) {
    const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
    const auto len = static_cast<uint32_t>(stream.size());
    const size_t fb = im.frameBytes();
    bool ok = false;
    if (im.bitsAllocated == 8) {
        ok = z::DecodeJpeg8(in, out, len, fb) == 0;
    } else {
        const int precision = z::JpegStreamPrecision(in, stream.size());
        std::vector<uint16_t> words(fb / 2);
        if (precision > 0 && precision <= 8) {
            std::vector<uint8_t> bytes(fb / 2);
            ok = z::DecodeJpeg8(in, bytes.data(), len, bytes.size()) == 0;
            for (size_t i = 0; ok && i < bytes.size(); ++i) words[i] = bytes[i];
        } else if (precision > 8 && precision <= 12) {
            ok = z::DecodeJpeg12(in, words.data(), len, fb) == 0;
        } else if (precision > 12) {
            ok = z::DecodeJpeg16(in, words.data(), len, fb) == 0;
        }
        for (size_t i = 0; ok && i < words.size(); ++i) {
            out[2 * i] = static_cast<uint8_t>(words[i]);
            out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
    }
    if (!ok) err = "JPEG stream could not be decoded";
    return ok;
}

// The coding process and precision a JPEG stream's first frame header names, as far as this
// process defines them: DCT processes with 8-bit samples, the extended and progressive ones also
// with 12-bit samples, the lossless process with 2 to 16 bits. Anything else (a DCT stream of
// 16-bit precision, hierarchical frames, no frame header) is no stream this codec can decode
// correctly and gives false with the reason.
bool definedJpegProcess(const std::string& stream, std::string& why) {
    const auto* d = reinterpret_cast<const uint8_t*>(stream.data());
    const size_t n = stream.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        why = "no JPEG stream";
        return false;
    }
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF) {
            why = "no frame header";
            return false;
        }
        const uint8_t m = d[pos + 1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        const size_t len = size_t(d[pos + 2]) << 8 | d[pos + 3];
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (pos + 5 > n) break;
            const int precision = d[pos + 4];
            const bool baseline = m == 0xC0, dct = m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA;
            const bool lossless = m == 0xC3 || m == 0xCB;
            if ((baseline && precision == 8) || (dct && (precision == 8 || precision == 12)) ||
                (lossless && precision >= 2 && precision <= 16))
                return true;
            why = "JPEG process with frame marker FF" + std::string(1, "0123456789ABCDEF"[m >> 4]) +
                  std::string(1, "0123456789ABCDEF"[m & 15]) + " and " + std::to_string(precision) +
                  "-bit precision is not supported";
            return false;
        }
        pos += 2 + len;
    }
    why = "no frame header";
    return false;
}

// The data of every frame of an encapsulated file, its fragments joined, as the image reader's
// frame table gives them (offset table, fragments of one frame, one fragment per frame).
bool framesOf(const std::string& source, std::vector<std::string>& frames, std::string& error) {
    imageio::DICOMdata d;
    imageio::ReaderTables tables;
    bool recognised = false, ok = false;
    std::string headerText, name = source;
    imageio::ReadDicomHeader(true, false, true, false, false, true, false, d, recognised, ok, headerText, name, tables);
    if (!recognised || tables.FragmentCount <= 0) {
        error = "No frame of the encapsulated pixel data could be found";
        return false;
    }
    std::ifstream file(source, std::ios::binary);
    if (!file) {
        error = "File could not be loaded";
        return false;
    }
    frames.clear();
    for (int32_t k = 0; k < tables.FragmentCount; ++k) {
        std::vector<uint8_t> bytes = imageio::readFrame(file, tables.FragmentOffsets[size_t(k)],
                                                        tables.FragmentLengths[size_t(k)], true);
        frames.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return true;
}

// The same from the items of the data set, for a file whose frames the image reader does not
// table: the offset table's frame starts when it names one fragment per frame, else one frame
// per fragment, all fragments for one frame, or a new frame at each fragment that starts a code
// stream (JPEG SOI, JPEG 2000 SOC).
bool framesOfItems(const TList* ds, const Image& im, std::vector<std::string>& frames) {
    const int n = TList_Count(ds);
    int j = im.pixelIndex + 1;
    if (j >= n || !isTag(at(ds, j), 0xFFFE, 0xE000)) return false;
    const DataElement* table = at(ds, j++);
    std::vector<const DataElement*> fragments;
    std::vector<uint64_t> offsets;  // of each fragment's item, from the first fragment's item
    uint64_t offset = 0;
    for (; j < n && isTag(at(ds, j), 0xFFFE, 0xE000); ++j) {
        fragments.push_back(at(ds, j));
        offsets.push_back(offset);
        offset += 8 + (z::HasValue(at(ds, j)) ? at(ds, j)->Length : 0);
    }
    if (fragments.empty()) return false;
    const size_t want = static_cast<size_t>(im.frames);
    std::vector<size_t> starts;
    if (z::HasValue(table) && table->Length == 4 * want) {
        for (size_t k = 0; k < want; ++k) {
            const uint8_t* v = table->Value + 4 * k;
            const uint64_t o = uint64_t(v[0]) | uint64_t(v[1]) << 8 | uint64_t(v[2]) << 16 | uint64_t(v[3]) << 24;
            auto it = std::find(offsets.begin(), offsets.end(), o);
            if (it == offsets.end() || (!starts.empty() && size_t(it - offsets.begin()) <= starts.back())) {
                starts.clear();
                break;
            }
            starts.push_back(size_t(it - offsets.begin()));
        }
    }
    if (starts.empty()) {
        if (fragments.size() == want) {
            for (size_t k = 0; k < want; ++k) starts.push_back(k);
        } else if (want == 1) {
            starts.push_back(0);
        } else {
            for (size_t k = 0; k < fragments.size(); ++k) {
                const DataElement* f = fragments[k];
                const bool opens = z::HasValue(f) && f->Length >= 2 && f->Value[0] == 0xFF &&
                                   (f->Value[1] == 0xD8 || f->Value[1] == 0x4F);
                if (k == 0 || opens) starts.push_back(k);
            }
        }
    }
    frames.clear();
    for (size_t i = 0; i < starts.size(); ++i) {
        std::string joined;
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : fragments.size();
        for (size_t k = starts[i]; k < end; ++k)
            if (z::HasValue(fragments[k])) joined.append(reinterpret_cast<const char*>(fragments[k]->Value), fragments[k]->Length);
        frames.push_back(std::move(joined));
    }
    return !frames.empty();
}

// Encapsulated source: every frame decoded into native pixels.
CodecOutcome encapsulatedToNative(const std::string& source, const TList* ds, TList* nat, FrameDecoder decode,
                                  bool jpeg) {
    Image im;
    if (!describe(ds, im)) return {2, "Unsupported image attributes for decoding"};
    const DataElement* pd = at(ds, im.pixelIndex);
    if (pd->Length != z::kUndefinedLength) return {2, "Compressed pixel data is not encapsulated"};
    const size_t frameBytes = im.frameBytes();
    if (frameBytes == 0 || static_cast<uint64_t>(frameBytes) * static_cast<uint64_t>(im.frames) > 0xFFFFFFF0ull)
        return {2, "Image too large"};
    std::vector<std::string> streams;
    std::string error;
    if (!framesOf(source, streams, error) && !framesOfItems(ds, im, streams)) return {1, error};
    if (static_cast<int>(streams.size()) < im.frames)
        return {1, "The file holds " + std::to_string(streams.size()) + " of " + std::to_string(im.frames) + " frames"};
    streams.resize(static_cast<size_t>(im.frames));
    if (jpeg) {
        for (size_t k = 0; k < streams.size(); ++k) {
            std::string why;
            if (!definedJpegProcess(streams[k], why)) return {2, "Frame " + std::to_string(k + 1) + ": " + why};
        }
    }
    std::vector<uint8_t> native(frameBytes * static_cast<size_t>(im.frames));
    for (size_t k = 0; k < streams.size(); ++k) {
        std::string err;
        if (!decode(streams[k], im, native.data() + k * frameBytes, err))
            return {1, "Frame " + std::to_string(k + 1) + ": " + err};
    }
    if (!replacePixels(nat, ds, im.pixelIndex, native, im.bitsAllocated)) return {5, "Out of memory"};
    if (im.samples == 3) {
        // The decoders give RGB samples side by side, whatever colour form the streams held.
        if (!setText(nat, 0x0028, 0x0004, "CS", "RGB")) return {5, "Out of memory"};
        setUInt16(nat, 0x0028, 0x0006, 0);
    }
    return {0, ""};
}

constexpr const char* kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

// The data set of a deflated file, inflated and read as explicit VR little endian; false when
// the file is no deflated Part 10 file or its data cannot be inflated.
bool readDeflated(const std::string& source, TList* ds) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 132 || bytes.compare(128, 4, "DICM") != 0) return false;
    // The meta group is explicit VR little endian; it ends at the first element of another group.
    size_t pos = 132;
    std::string syntax;
    while (pos + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
        if ((p[0] | p[1] << 8) != 0x0002) break;
        const int element = p[2] | p[3] << 8;
        const std::string vr(bytes, pos + 4, 2);
        size_t len, head;
        if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN" || vr == "UC" ||
            vr == "UR" || vr == "OD" || vr == "OL" || vr == "OV") {
            if (pos + 12 > bytes.size()) return false;
            len = size_t(p[8]) | size_t(p[9]) << 8 | size_t(p[10]) << 16 | size_t(p[11]) << 24;
            head = 12;
        } else {
            len = size_t(p[6]) | size_t(p[7]) << 8;
            head = 8;
        }
        if (len > bytes.size() - pos - head) return false;
        if (element == 0x0010) syntax = bytes.substr(pos + head, len);
        pos += head + len;
    }
    while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
    if (syntax != kDeflatedSyntax) return false;
    std::string out;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(bytes.data() + pos);
    zs.avail_in = static_cast<uInt>(bytes.size() - pos);
    char buf[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        r = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        if (r == Z_BUF_ERROR && zs.avail_in == 0) break;  // a stream without its end: take what came
    }
    inflateEnd(&zs);
    if (r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
    return z::ReadRawBuffer(reinterpret_cast<const uint8_t*>(out.data()), out.size(), ds, kExplicitLE);
}

// A copy of every element of src in nat (both native explicit VR little endian).
bool copyElements(const TList* src, TList* nat) {
    for (int i = 0; i < TList_Count(src); ++i) {
        const DataElement* e = at(src, i);
        DataElement* c = withValue(e, e->Value, e->Length);
        if (!c || TList_Add(nat, c) < 0) {
            z::FreeTag(c);
            return false;
        }
    }
    return true;
}

bool isJpeg(const std::string& ts) {
    return ts == "1.2.840.10008.1.2.4.50" || ts == "1.2.840.10008.1.2.4.51" || ts == "1.2.840.10008.1.2.4.55" ||
           ts == "1.2.840.10008.1.2.4.57" || ts == "1.2.840.10008.1.2.4.70";
}

// Any readable source brought to native explicit VR little endian in nat.
CodecOutcome loadNative(const std::string& source, TList* nat, std::string& sourceSyntax) {
    Elements ds;
    if (!ds.l) return {5, "Out of memory"};
    if (!z::ReadFileWithSyntax(source, ds.l, sourceSyntax) || sourceSyntax == kDeflatedSyntax) {
        // A deflated data set is inflated first; it is native explicit VR little endian then.
        Elements inflated;
        if (!inflated.l || !readDeflated(source, inflated.l)) return {1, "File could not be loaded"};
        sourceSyntax = kDeflatedSyntax;
        if (!copyElements(inflated.l, nat)) return {5, "Out of memory"};
        return {0, ""};
    }
    if (isJ2K(sourceSyntax)) return encapsulatedToNative(source, ds.l, nat, decodeJ2K, false);
    if (isJpeg(sourceSyntax)) return encapsulatedToNative(source, ds.l, nat, decodeJpeg, true);
    if (!z::ConvertDataSet(nat, ds.l, kExplicitLE, sourceSyntax.c_str()))
        return {2, "No codec available for transfer syntax " + sourceSyntax};
    return {0, ""};
}

bool writeFile(const std::string& dest, const TList* ds, const std::string& syntax) {
    Elements meta;
    if (!meta.l) return false;
    const std::string sopClass = z::TagText(ds, 0x0008, 0x0016);
    const std::string sopInstance = z::TagText(ds, 0x0008, 0x0018);
    z::BuildMetaHeader(meta.l, sopClass, sopInstance, syntax, true);
    return z::WriteDicomFile(dest, meta.l, ds, true);
}

// Frames of the native pixel data, colour samples side by side.
std::vector<uint8_t> frameSamples(const TList* nat, const Image& im, int k) {
    const DataElement* pd = at(nat, im.pixelIndex);
    const size_t fb = im.frameBytes();
    std::vector<uint8_t> f(fb);
    const uint8_t* src = pd->Value + static_cast<size_t>(k) * fb;
    if (im.samples == 3 && im.planar == 1) {
        const size_t pixels = static_cast<size_t>(im.rows) * static_cast<size_t>(im.columns);
        const size_t sb = static_cast<size_t>(im.bitsAllocated / 8);
        for (size_t c = 0; c < 3; ++c)
            for (size_t i = 0; i < pixels; ++i) std::memcpy(&f[(i * 3 + c) * sb], src + (c * pixels + i) * sb, sb);
    } else {
        std::memcpy(f.data(), src, fb);
    }
    return f;
}

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};
void jpegFail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    (*c->err->format_message)(c, e->text);
    std::longjmp(e->jump, 1);
}

// One 8-bit frame as a baseline JPEG stream.
bool encodeBaseline(const std::vector<uint8_t>& frame, const Image& im, int quality, std::string& out, std::string& error) {
    jpeg_compress_struct c;
    JpegErr err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(mem);
        error = err.text;
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(im.columns);
    c.image_height = static_cast<JDIMENSION>(im.rows);
    c.input_components = im.samples;
    c.in_color_space = im.samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // Colour: chroma halved across (4:2:2), what the data set then names YBR_FULL_422.
    for (int k = 0; k < c.num_components; ++k) {
        c.comp_info[k].h_samp_factor = (k == 0 && c.num_components == 3) ? 2 : 1;
        c.comp_info[k].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(im.columns) * static_cast<size_t>(im.samples);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(frame.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    out.assign(reinterpret_cast<const char*>(mem), size);
    std::free(mem);
    return true;
}

CodecOutcome encodeNative(TList* nat, const std::string& dest, int kind, int value) {
    // An object without pixels (a report, a presentation state) has nothing to compress; under a
    // JPEG transfer syntax it would claim pixels it does not hold.
    Image probe;
    describe(nat, probe);
    if (probe.pixelIndex < 0) return {2, "The object holds no pixel data and stays uncompressed"};
    if (kind == 0) {
        Elements out;
        if (!out.l || !z::ConvertDataSet(out.l, nat, z::kJpegLosslessSV1, kExplicitLE))
            return {2, "JPEG lossless compression is not possible for this image"};
        if (!writeFile(dest, out.l, z::kJpegLosslessSV1)) return {3, "File could not be saved"};
        return {0, "File successfully compressed (JPEG lossless)"};
    }
    Image im;
    if (!describe(nat, im)) return {2, "Unsupported image attributes for compression"};
    const DataElement* pd = at(nat, im.pixelIndex);
    const size_t fb = im.frameBytes();
    if (!pd->Value || pd->Length == z::kUndefinedLength || pd->Length < fb * static_cast<size_t>(im.frames))
        return {1, "Pixel data shorter than the image"};
    const bool colour = im.samples == 3;
    if (colour && im.photometric.rfind("RGB", 0) != 0) return {2, "Colour images must be RGB to be compressed"};
    std::vector<std::string> frames;
    std::string syntax, method;
    for (int k = 0; k < im.frames; ++k) {
        std::vector<uint8_t> f = frameSamples(nat, im, k);
        std::string stream, err;
        bool ok;
        if (kind == 1) {
            if (im.bitsAllocated != 8) return {2, "JPEG baseline needs 8-bit samples"};
            const int q = value < 1 ? 1 : (value > 100 ? 100 : value);
            ok = encodeBaseline(f, im, q, stream, err);
            syntax = z::kJpegBaseline;
            method = "ISO_10918_1";
        } else {
            const int rate = kind == 3 ? 0 : value;
            ok = EncodeJ2KFrame(f.data(), im.columns, im.rows, im.samples, im.bitsAllocated, im.bitsStored,
                                im.isSigned, rate, stream, err);
            syntax = rate > 1 ? kJ2KSyntax : kJ2KLosslessSyntax;
            method = "ISO_15444_1";
        }
        if (!ok) return {2, "Compression failed: " + err};
        frames.push_back(std::move(stream));
    }
    Elements out;
    if (!out.l || !encapsulate(out.l, nat, im, frames)) return {5, "Out of memory"};
    const bool lossy = syntax != kJ2KLosslessSyntax;
    bool ok = true;
    if (colour) {
        // What the streams hold: the baseline encoder stores YCbCr, the JPEG 2000 encoder its
        // reversible or irreversible colour transform.
        const char* pi = kind == 1 ? "YBR_FULL_422" : (lossy ? "YBR_ICT" : "YBR_RCT");
        ok = setText(out.l, 0x0028, 0x0004, "CS", pi) && setUInt16(out.l, 0x0028, 0x0006, 0);
    }
    if (lossy) ok = ok && setText(out.l, 0x0028, 0x2110, "CS", "01") && setText(out.l, 0x0028, 0x2114, "CS", method);
    if (!ok) return {5, "Out of memory"};
    if (!writeFile(dest, out.l, syntax)) return {3, "File could not be saved"};
    return {0, "File successfully compressed (" + syntax + ")"};
}

}  // namespace

CodecOutcome EncodeDicomFile(const std::string& source, const std::string& dest, int kind, int value) {
    try {
        if (kind != 0 && kind != 1 && kind != 3 && kind != 4) return {2, "Unknown compression kind " + std::to_string(kind)};
        Elements nat;
        std::string syntax;
        if (!nat.l) return {5, "Out of memory"};
        CodecOutcome o = loadNative(source, nat.l, syntax);
        if (o.Code != 0) return o;
        return encodeNative(nat.l, dest, kind, value);
    } catch (const std::exception& e) {
        return {5, e.what()};
    } catch (...) {
        return {5, "unknown exception"};
    }
}

CodecOutcome DecodeDicomFile(const std::string& source, const std::string& dest) {
    try {
        Elements nat;
        std::string syntax;
        if (!nat.l) return {5, "Out of memory"};
        CodecOutcome o = loadNative(source, nat.l, syntax);
        if (o.Code != 0) return o;
        if (!writeFile(dest, nat.l, kExplicitLE)) return {3, "File could not be saved"};
        return {0, "File successfully decompressed"};
    } catch (const std::exception& e) {
        return {5, e.what()};
    } catch (...) {
        return {5, "unknown exception"};
    }
}

}  // namespace varkon::outside

namespace varkon::outside {

void PutCodecMessage(char* buffer, const std::string& text) {
    if (!buffer) return;
    const size_t n = std::min<size_t>(text.size(), VARKON_CODEC_MESSAGE_SIZE - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

}  // namespace varkon::outside
