#include "zondra/codecs/convert.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/codecs/jpeg_codec.h"

namespace varkon::zondra {
namespace {

bool knownSource(const char* s) {
    return std::strcmp(s, kImplicitVRLittleEndian) == 0 || std::strcmp(s, kExplicitVRLittleEndian) == 0 ||
           std::strcmp(s, kExplicitVRBigEndian) == 0 || std::strcmp(s, kJpegLosslessSV1) == 0 ||
           std::strcmp(s, kJpegBaseline) == 0;
}

bool isTag(const DataElement* e, uint16_t g, uint16_t el) { return e->Group == g && e->Element == el; }

// Image attributes noted while the elements pass; one set per nesting level, so that an icon
// image inside a sequence does not lend its size to the main image.
struct ImageAttrs {
    uint16_t rows = 0, columns = 0, bitsAllocated = 0;
    uint32_t frames = 0;
    bool colour = false;
    uint16_t planar = 0;  // Planar Configuration: 1 = one plane per colour
};

uint16_t u16(const DataElement* e, bool bigEndian) {
    if (e->Length < 2 || !e->Value) return 0;
    return bigEndian ? static_cast<uint16_t>((e->Value[0] << 8) | e->Value[1])
                     : static_cast<uint16_t>(e->Value[0] | (e->Value[1] << 8));
}

// Values are held in the byte order of the source.
void noteAttribute(ImageAttrs& a, const DataElement* e, bool bigEndian) {
    if (e->Group != 0x0028) return;
    switch (e->Element) {
        case 0x0010: a.rows = u16(e, bigEndian); break;
        case 0x0011: a.columns = u16(e, bigEndian); break;
        case 0x0100: a.bitsAllocated = u16(e, bigEndian); break;
        case 0x0006: a.planar = u16(e, bigEndian); break;
        case 0x0008: {
            std::string t = HasValue(e) ? ValueText(e) : std::string();
            uint64_t v = 0;
            for (char c : t) {
                if (c >= '0' && c <= '9') {
                    v = v * 10 + static_cast<unsigned>(c - '0');
                    if (v > 0x7FFFFFFF) break;
                } else if (c != ' ') {
                    break;
                }
            }
            a.frames = static_cast<uint32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
            break;
        }
        case 0x0004: {
            std::string t = HasValue(e) ? ValueText(e) : std::string();
            a.colour = t.compare(0, 3, "MON") != 0;
            break;
        }
        default: break;
    }
}

bool opensLevel(const DataElement* e) {
    return e->Length == kUndefinedLength && (e->Group != 0xFFFE || e->Element == 0xE000);
}
bool closesLevel(const DataElement* e) {
    return e->Group == 0xFFFE && (e->Element == 0xE00D || e->Element == 0xE0DD);
}

// Every (gggg,0000) gets the encoded size of what follows it in its group, flat sequence content
// and encapsulated pixel items included.
void recomputeGroupLengths(TList* out, bool explicitVR, bool bigEndian) {
    const int n = TList_Count(out);
    int depth = 0;
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(out, i));
        if (depth == 0 && e->Element == 0x0000 && e->Group != 0xFFFE && e->Length == 4 && e->Value) {
            uint64_t sum = 0;
            int d = 0;
            for (int j = i + 1; j < n; ++j) {
                auto* f = static_cast<const DataElement*>(TList_Get(out, j));
                if (d == 0 && f->Group != e->Group) break;
                sum += WriteTagSize(f, explicitVR);  // what the writer puts out, UN rewrites included
                if (opensLevel(f)) ++d;
                else if (closesLevel(f) && d > 0) --d;
            }
            const uint32_t v = static_cast<uint32_t>(sum);
            for (int b = 0; b < 4; ++b) e->Value[bigEndian ? 3 - b : b] = static_cast<uint8_t>(v >> (8 * b));
        }
        if (opensLevel(e)) ++depth;
        else if (closesLevel(e) && depth > 0) --depth;
    }
}

struct Buffer {
    uint8_t* p = nullptr;
    ~Buffer() { std::free(p); }
    uint8_t* release() {
        uint8_t* r = p;
        p = nullptr;
        return r;
    }
};

// Packed 12-bit samples (two in three bytes, low bits first) to and from 16-bit words. A frame
// of an odd sample count holds Columns x Rows x 12 / 8 bytes (the division cuts the last half
// byte off), so the last sample's high bits lie beyond the frame: they read as 0 and are not
// written, and no byte outside the frame is touched.
void unpack12(const uint8_t* src, size_t bytes, uint16_t* dst, size_t count) {
    auto at = [&](size_t k) -> uint16_t { return k < bytes ? src[k] : 0; };
    for (size_t i = 0; i < count; ++i) {
        size_t bit = i * 12, byte = bit / 8;
        uint16_t lo = at(byte), hi = at(byte + 1);
        dst[i] = (bit % 8) ? static_cast<uint16_t>((lo >> 4) | (hi << 4)) : static_cast<uint16_t>(lo | ((hi & 0x0F) << 8));
    }
}
void pack12(const uint16_t* src, uint8_t* dst, size_t bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        size_t bit = i * 12, byte = bit / 8;
        uint16_t v = src[i] & 0x0FFF;
        if (byte >= bytes) break;
        if (bit % 8) {
            dst[byte] = static_cast<uint8_t>((dst[byte] & 0x0F) | ((v & 0x0F) << 4));
            if (byte + 1 < bytes) dst[byte + 1] = static_cast<uint8_t>(v >> 4);
        } else {
            dst[byte] = static_cast<uint8_t>(v);
            if (byte + 1 < bytes) dst[byte + 1] = static_cast<uint8_t>((dst[byte + 1] & 0xF0) | (v >> 8));
        }
    }
}

// One JPEG frame into the frame buffer at dst (frameSize bytes of room).
// One frame into the (zeroed) frame buffer; a smaller frame in the stream leaves the rest zero.
bool decodeFrame(const DataElement* item, const ImageAttrs& a, bool baseline, uint8_t* dst, uint64_t frameSize) {
    if (!HasValue(item)) return false;
    const int comps = a.colour ? 3 : 1;
    const size_t samples = static_cast<size_t>(a.columns) * a.rows * comps;
    if (baseline || a.bitsAllocated == 8) return DecodeJpeg8(item->Value, dst, item->Length, frameSize) == 0;
    if (a.bitsAllocated == 16) {
        // Streams of 12 bits or fewer (Bits Stored 12 in a 16-bit word) are read by the 12-bit
        // build; both exchange the same 16-bit words.
        int precision = JpegStreamPrecision(item->Value, item->Length);
        auto* words = reinterpret_cast<uint16_t*>(dst);
        if (precision > 8 && precision <= 12) return DecodeJpeg12(item->Value, words, item->Length, frameSize) == 0;
        if (precision > 0 && precision <= 8) {
            std::vector<uint8_t> bytes(samples);
            if (DecodeJpeg8(item->Value, bytes.data(), item->Length, bytes.size()) != 0) return false;
            for (size_t i = 0; i < samples; ++i) words[i] = bytes[i];
            return true;
        }
        return DecodeJpeg16(item->Value, words, item->Length, frameSize) == 0;
    }
    if (a.bitsAllocated == 12) {
        std::vector<uint16_t> words(samples);
        if (DecodeJpeg12(item->Value, words.data(), item->Length, words.size() * 2) != 0) return false;
        pack12(words.data(), dst, frameSize, samples);
        return true;
    }
    return false;
}

// Sets the Photometric Interpretation that the pixel data being written belongs to (the
// nearest one before it in the output) to `to` (even length) when it begins with `from`.
bool relabelPhotometric(TList* out, const char* from, const char* to) {
    const size_t fromLen = std::strlen(from), toLen = std::strlen(to);
    for (int k = TList_Count(out) - 1; k >= 0; --k) {
        auto* pi = static_cast<DataElement*>(TList_Get(out, k));
        if (!isTag(pi, 0x0028, 0x0004)) continue;
        if (!HasValue(pi) || pi->Length < fromLen || std::memcmp(pi->Value, from, fromLen) != 0) return true;
        auto* v = static_cast<uint8_t*>(std::malloc(toLen));
        if (!v) return false;
        std::memcpy(v, to, toLen);
        std::free(pi->Value);
        pi->Value = v;
        pi->Length = static_cast<uint32_t>(toLen);
        return true;
    }
    return true;
}

// JPEG frames hold their colour samples side by side: after compressing planes, or after
// decoding, the data set's Planar Configuration must say 0 (the same bytes in either order).
void clearPlanarConfiguration(TList* out) {
    for (int k = TList_Count(out) - 1; k >= 0; --k) {
        auto* e = static_cast<DataElement*>(TList_Get(out, k));
        if (!isTag(e, 0x0028, 0x0006)) continue;
        if (HasValue(e) && e->Length >= 2) e->Value[0] = e->Value[1] = 0;
        return;
    }
}

// Reverses the bytes of each 16-bit word (a change of byte order of OW pixel data).
void swapWords(uint8_t* p, uint64_t bytes) {
    for (uint64_t i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}

// One frame of colour planes (all red, all green, all blue) with samples side by side.
void interleavePlanes(const uint8_t* planes, uint8_t* out, size_t pixels, size_t sampleBytes) {
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(out + (i * 3 + c) * sampleBytes, planes + (c * pixels + i) * sampleBytes, sampleBytes);
}

// Appends (7FE0,0010) and what belongs to it in the target form; i stands at the pixel element
// and is left at the last input element consumed.
// The frame buffer and the codecs hold samples little endian: big-endian OW pixel data is swapped
// on the way in and, for a big-endian target, on the way out.
bool convertPixelData(TList* out, const TList* in, int& i, const ImageAttrs& a, const char* target,
                      const char* source, bool sourceBig, bool targetBig, TList* outAll) {
    const auto* pd = static_cast<const DataElement*>(TList_Get(in, i));
    const uint64_t frameSize = static_cast<uint64_t>(a.columns) * a.rows * a.bitsAllocated / 8 * (a.colour ? 3 : 1);
    const uint64_t frames = a.frames > 0 ? a.frames : 1;
    const uint64_t total = frameSize * frames;
    if (total >= kUndefinedLength - 1) return false;
    const bool toLossless = std::strcmp(target, kJpegLosslessSV1) == 0;
    const bool toBaseline = std::strcmp(target, kJpegBaseline) == 0;
    const int comps = a.colour ? 3 : 1;
    const size_t frameSamples = static_cast<size_t>(a.columns) * a.rows * comps;

    // Native source pixels are encoded where they stand; decoded frames, native copies and
    // pixels whose byte order changes go into a buffer of their own.
    const bool sourceWords = VRIs(pd, "OW");
    Buffer buf;
    const uint8_t* pixels = nullptr;
    const bool encodeInPlace =
        (toLossless || toBaseline) && pd->Length != kUndefinedLength && !(sourceBig && sourceWords);
    // What the attributes promise is checked against what the element holds before the frame
    // buffer is taken: a few bytes of pixel data under large Rows, Columns or Number of Frames
    // must not make this side allocate gigabytes. Native pixels must have the frames' length;
    // encapsulated pixels need one fragment per frame after the offset table.
    if (pd->Length != kUndefinedLength) {
        // A value padded to even length carries one byte more than the frames.
        if (!(pd->Length == total || (total % 2 == 1 && pd->Length == total + 1))) return false;
    } else {
        const int n = TList_Count(in);
        uint64_t fragments = 0;
        for (int j = i + 2; j < n && fragments < frames; ++j) {
            if (!isTag(static_cast<const DataElement*>(TList_Get(in, j)), 0xFFFE, 0xE000)) break;
            ++fragments;
        }
        if (fragments < frames) return false;
    }
    if (!encodeInPlace) {
        buf.p = static_cast<uint8_t*>(std::calloc(total ? total : 1, 1));
        if (!buf.p) return false;
        pixels = buf.p;
    }

    bool decodedColourBaseline = false;
    bool decodedFrames = false;
    if (pd->Length == kUndefinedLength) {
        const bool fromLossless = std::strcmp(source, kJpegLosslessSV1) == 0;
        const bool fromBaseline = std::strcmp(source, kJpegBaseline) == 0;
        if ((!fromLossless && !fromBaseline) || total == 0) return false;
        const int n = TList_Count(in);
        int j = i + 1;
        // Basic offset table.
        if (j >= n || !isTag(static_cast<const DataElement*>(TList_Get(in, j)), 0xFFFE, 0xE000)) return false;
        ++j;
        for (uint64_t k = 0; k < frames; ++k, ++j) {
            if (j >= n) return false;
            const auto* item = static_cast<const DataElement*>(TList_Get(in, j));
            if (!isTag(item, 0xFFFE, 0xE000)) return false;
            if (!decodeFrame(item, a, fromBaseline, buf.p + k * frameSize, frameSize)) return false;
        }
        // Fragments beyond the frames, up to the sequence delimiter, are passed over.
        while (j < n && !isTag(static_cast<const DataElement*>(TList_Get(in, j)), 0xFFFE, 0xE0DD)) ++j;
        i = j < n ? j : n - 1;
        decodedColourBaseline = fromBaseline && a.colour;
        decodedFrames = true;
    } else {
        if (encodeInPlace) {
            pixels = pd->Value;
        } else if (total) {
            std::memcpy(buf.p, pd->Value, total);
            if (sourceBig && sourceWords) swapWords(buf.p, total);
        }
    }

    if (toLossless || toBaseline) {
        if (toBaseline && a.bitsAllocated != 8) return false;
        if (a.bitsAllocated != 8 && a.bitsAllocated != 12 && a.bitsAllocated != 16) return false;
        if (total == 0) return false;
        // Encapsulated pixel data is OB whatever the native form was.
        if (!AddTag(out, 0x7FE0, 0x0010, kUndefinedLength, nullptr, "OB")) return false;
        if (!AddTag(out, 0xFFFE, 0xE000, 0, nullptr, "DL")) return false;
        std::vector<uint16_t> words;
        // Planar colour frames are interleaved first: the encoder takes the samples of a pixel
        // side by side.
        const bool planes = a.colour && a.planar == 1 && a.bitsAllocated != 12;
        std::vector<uint8_t> interleaved(planes ? frameSize : 0);
        for (uint64_t k = 0; k < frames; ++k) {
            const uint8_t* frame = pixels + k * frameSize;
            if (planes) {
                interleavePlanes(frame, interleaved.data(), size_t(a.columns) * a.rows, a.bitsAllocated / 8);
                frame = interleaved.data();
            }
            uint8_t* enc = nullptr;
            uint32_t len = 0;
            int rc;
            try {
                if (a.bitsAllocated == 8) {
                    rc = EncodeJpeg8(a.columns, a.rows, comps, frame, &enc, &len, toBaseline ? kJpegModeBaseline : kJpegModeLossless);
                } else if (a.bitsAllocated == 16) {
                    rc = EncodeJpeg16(a.columns, a.rows, comps, reinterpret_cast<const uint16_t*>(frame), &enc, &len);
                } else {
                    words.resize(frameSamples);
                    unpack12(frame, frameSize, words.data(), frameSamples);
                    rc = EncodeJpeg12(a.columns, a.rows, comps, words.data(), &enc, &len);
                }
            } catch (const JpegError&) {
                return false;
            }
            if (rc != 0 || !enc) {
                std::free(enc);
                return false;
            }
            if (len % 2) {
                auto* grown = static_cast<uint8_t*>(std::realloc(enc, len + 1));
                if (!grown) {
                    std::free(enc);
                    return false;
                }
                enc = grown;
                enc[len++] = 0;
            }
            auto* item = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
            if (!item) {
                std::free(enc);
                return false;
            }
            item->Group = 0xFFFE;
            item->Element = 0xE000;
            item->VR[0] = 'D';
            item->VR[1] = 'L';
            item->Length = len;
            item->Value = enc;  // the encoder's block becomes the item's value
            if (TList_Add(out, item) < 0) {
                FreeTag(item);
                return false;
            }
        }
        if (!AddTag(out, 0xFFFE, 0xE0DD, 0, nullptr, "DL")) return false;
        // The baseline encoder turns RGB into YCbCr (all components sampled 1 x 1): the data
        // set must say what the streams hold, or every reader shows false colours.
        if (toBaseline && a.colour && !relabelPhotometric(outAll, "RGB", "YBR_FULL")) return false;
        if (planes) clearPlanarConfiguration(outAll);
        return true;
    }

    // Native target. Native samples wider than 8 bits are OW; 8-bit samples keep the VR they
    // had (OW in big endian holds them swapped in pairs, as DCMTK writes them).
    const char* vr = pd->VR;
    if (a.bitsAllocated > 8) vr = "OW";
    else if (pd->Length == kUndefinedLength) vr = "OB";
    if (targetBig && vr[0] == 'O' && vr[1] == 'W' && total) swapWords(buf.p, total);
    auto* e = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
    if (!e) return false;
    e->Group = 0x7FE0;
    e->Element = 0x0010;
    e->VR[0] = vr[0];
    e->VR[1] = vr[1];
    if (total % 2 == 1) {  // keep values even: one zero byte of padding
        auto* grown = static_cast<uint8_t*>(std::realloc(buf.p, total + 1));
        if (!grown) {
            std::free(e);
            return false;
        }
        buf.p = grown;
        buf.p[total] = 0;
        e->Length = static_cast<uint32_t>(total + 1);
    } else {
        e->Length = static_cast<uint32_t>(total);
    }
    e->Value = e->Length ? buf.release() : nullptr;
    if (TList_Add(out, e) < 0) {
        FreeTag(e);
        return false;
    }
    // A baseline colour stream is decoded to RGB: the data set must say so.
    if (decodedColourBaseline && !relabelPhotometric(outAll, "YBR", "RGB ")) return false;
    if (decodedFrames && a.colour) clearPlanarConfiguration(outAll);
    return true;
}

}  // namespace

bool ConvertDataSet(TList* output, TList* input, const char* target, const char* source) {
    if (!output || !input || !target || !source || !knownSource(source)) return false;
    const bool targetExplicit = std::strcmp(target, kImplicitVRLittleEndian) != 0;
    const bool targetBig = std::strcmp(target, kExplicitVRBigEndian) == 0;
    const bool sourceExplicit = std::strcmp(source, kImplicitVRLittleEndian) != 0;
    const bool sourceBig = std::strcmp(source, kExplicitVRBigEndian) == 0;
    // Values are held in the byte order they were read in: a change of byte order swaps every
    // number by its VR, inside packed sequences too (flat ones pass element by element).
    const bool swap = sourceBig != targetBig;

    std::vector<ImageAttrs> attrs(1);
    const int n = TList_Count(input);
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(input, i));
        if (!sourceExplicit) LookupVR(e);
        noteAttribute(attrs.back(), e, sourceBig);
        if (isTag(e, 0x7FE0, 0x0010)) {
            if (!convertPixelData(output, input, i, attrs.back(), target, source, sourceBig, targetBig, output))
                return false;
            continue;
        }
        auto* o = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
        if (!o) return false;
        o->Group = e->Group;
        o->Element = e->Element;
        o->VR[0] = e->VR[0];
        o->VR[1] = e->VR[1];
        o->Length = e->Length;
        // Packed content: an SQ of defined length, or an item of defined length inside a flat
        // sequence. It is re-encoded whenever the encoding changes.
        const bool packed = VRIs(e, "SQ") || isTag(e, 0xFFFE, 0xE000);
        if (packed && (sourceExplicit != targetExplicit || swap) && HasValue(e)) {
            TList* tmp = TList_New();
            bool ok = tmp && ConvertNestedValue(e, tmp, sourceExplicit, targetExplicit, sourceBig, targetBig) &&
                      EncodeTagList(o, tmp, targetExplicit, targetBig);
            if (tmp) {
                ClearTags(tmp);
                TList_Free(tmp);
            }
            if (!ok) {
                FreeTag(o);
                return false;
            }
        } else if (HasValue(e)) {
            o->Value = static_cast<uint8_t*>(std::malloc(e->Length));
            if (!o->Value) {
                std::free(o);
                return false;
            }
            std::memcpy(o->Value, e->Value, e->Length);
            if (swap) SwapValueBytes(o);
        }
        if (TList_Add(output, o) < 0) {
            FreeTag(o);
            return false;
        }
        // Nesting of flat sequences: an item of undefined length opens a level of its own.
        if (isTag(e, 0xFFFE, 0xE000) && e->Length == kUndefinedLength) attrs.push_back(attrs.back());
        else if (isTag(e, 0xFFFE, 0xE00D) && attrs.size() > 1) attrs.pop_back();
    }
    recomputeGroupLengths(output, targetExplicit, targetBig);
    return true;
}

bool ConvertListTS(TList* dataSet, const char* target, const char* source) {
    if (!dataSet) return false;
    TList* out = TList_New();
    if (!out) return false;
    bool ok = ConvertDataSet(out, dataSet, target, source);
    if (ok) {
        // The converted elements take the place of the old ones (ownership moves).
        ClearTags(dataSet);
        for (int i = 0; i < TList_Count(out); ++i) {
            if (TList_Add(dataSet, TList_Get(out, i)) < 0) {
                // Out of memory half-way: free what could not be moved.
                for (int k = i; k < TList_Count(out); ++k) FreeTag(static_cast<DataElement*>(TList_Get(out, k)));
                ok = false;
                break;
            }
        }
        TList_Clear(out);
    } else {
        ClearTags(out);
    }
    TList_Free(out);
    return ok;
}

bool ConvertFile(const std::string& newFileName, const std::string& fileName, const char* target) {
    if (!target) return false;
    TList* dataSet = TList_New();
    TList* converted = TList_New();
    TList* meta = TList_New();
    bool ok = false;
    std::string syntax;
    if (dataSet && converted && meta && ReadFileWithSyntax(fileName, dataSet, syntax)) {
        if (syntax == target) {
            std::string bytes;
            ok = LoadFile(fileName, bytes) && WriteFileReplacing(newFileName, bytes.data(), bytes.size());
        } else {
            const std::string sopClass = TagText(dataSet, 0x0008, 0x0016);
            const std::string sopInstance = TagText(dataSet, 0x0008, 0x0018);
            if (ConvertDataSet(converted, dataSet, target, syntax.c_str())) {
                const bool explicitVR = std::strcmp(target, kImplicitVRLittleEndian) != 0;
                BuildMetaHeader(meta, sopClass, sopInstance, target, explicitVR);
                // The caller falls back to a plain copy when this fails, so the outcome counts.
                ok = WriteDicomFile(newFileName, meta, converted, explicitVR);
            }
        }
    }
    for (TList* l : {dataSet, converted, meta}) {
        if (!l) continue;
        ClearTags(l);
        TList_Free(l);
    }
    return ok;
}

}  // namespace varkon::zondra
