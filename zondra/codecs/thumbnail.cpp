#include "zondra/codecs/thumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <jpeglib.h>  // libjpeg-turbo, the fast baseline writer

#include "platform/frame_values.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace varkon::zondra {
namespace {

constexpr int kMaxThumbSide = 16384;

// The record keeps at most 67 characters of a text value.
std::string shortText(const DataElement* e) {
    std::string t = ValueText(e);
    if (t.size() > 67) t.resize(67);
    size_t b = 0, n = t.size();
    while (b < n && static_cast<unsigned char>(t[b]) <= ' ') ++b;
    while (n > b && static_cast<unsigned char>(t[n - 1]) <= ' ') --n;
    return t.substr(b, n - b);
}

uint16_t firstU16(const DataElement* e) {
    return e->Length >= 2 ? static_cast<uint16_t>(e->Value[0] | (e->Value[1] << 8)) : 0;
}

// Leading integer of the first value ("-600.5\40" gives -600); 0 when there is none.
int32_t leadingInteger(const std::string& t) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    int64_t v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        if (v > std::numeric_limits<int32_t>::max()) {
            v = std::numeric_limits<int32_t>::max();
            break;
        }
    }
    return static_cast<int32_t>(neg ? -v : v);
}

// Leading decimal number of the first value, read without the locale.
float leadingReal(const std::string& t) {
    size_t i = 0;
    double sign = 1, v = 0, scale = 1;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) sign = t[i++] == '-' ? -1 : 1;
    bool frac = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            if (frac) {
                scale /= 10;
                v += (c - '0') * scale;
            } else if (v < 1e30) {
                v = v * 10 + (c - '0');
            }
        } else if (c == '.' && !frac) {
            frac = true;
        } else {
            break;
        }
    }
    return static_cast<float>(sign * v);
}

// Float to integer, truncating toward zero, held inside the 64-bit range.
int64_t truncClamp(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return static_cast<int64_t>(9.2e18);
    if (v <= -9.2e18) return static_cast<int64_t>(-9.2e18);
    return static_cast<int64_t>(v);
}

struct JpegErr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
void jpegSilent(j_common_ptr) {}

// Plain C-style encoder body: nothing here needs a destructor when the library jumps out.
bool encodeJpeg(const ThumbPicture& pic, int quality, unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct cinfo;
    JpegErr err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegSilent;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(pic.width);
    cinfo.image_height = static_cast<JDIMENSION>(pic.height);
    cinfo.input_components = pic.components;
    cinfo.in_color_space = pic.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(pic.width) * pic.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pic.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}


// ---- functional groups of an enhanced object ------------------------------------------------

bool isItem(const DataElement* e) { return e->Group == 0xFFFE && e->Element == 0xE000; }
bool isDelimiter(const DataElement* e) {
    return e->Group == 0xFFFE && (e->Element == 0xE00D || e->Element == 0xE0DD);
}

// A sequence or item whose content is still packed in its value (it was stored with a length).
bool isPacked(const DataElement* e) {
    if (!HasValue(e) || !e->Value || e->Length == kUndefinedLength) return false;
    if (isItem(e) || VRIs(e, "SQ")) return true;
    DataElement probe = *e;  // an implicit-VR element knows its VR from the dictionary only
    LookupVR(&probe);
    return VRIs(&probe, "SQ");
}

// Appends e to `flat`, every packed sequence and item in it laid out as start, content and
// delimiter, as the reader lays out those of undefined length. A packed value's encoding is
// told by its first element inside the first item: an explicit VR is two capital letters.
void appendFlat(TList* flat, const DataElement* e, int depth = 0) {
    if (!isPacked(e) || depth > 8) {
        AddTag(flat, e->Group, e->Element, e->Length, e->Value, e->VR);
        return;
    }
    const uint8_t* v = e->Value;
    const uint32_t at = isItem(e) ? 4 : 12;
    ReaderState st;
    st.InMetaGroup = 0;
    st.ExplicitVR = e->Length > at + 1 && v[at] >= 'A' && v[at] <= 'Z' && v[at + 1] >= 'A' && v[at + 1] <= 'Z';
    TList* once = TList_New();
    if (!once) return;
    ExpandSequence(st, e, once);
    for (int i = 0, n = TList_Count(once); i < n; ++i) {
        const auto* x = static_cast<const DataElement*>(TList_Get(once, i));
        if (i > 0 && isPacked(x)) {
            appendFlat(flat, x, depth + 1);
        } else {
            AddTag(flat, x->Group, x->Element, x->Length, x->Value, x->VR);
        }
    }
    ClearTags(once);
    TList_Free(once);
}

double groupNumber(const DataElement* e) {
    const std::string t = shortText(e);
    return t.find('.') == std::string::npos ? leadingInteger(t) : leadingReal(t);
}

// The rescale (Pixel Value Transformation) and window (Frame VOI LUT) of the first item of a
// flat functional groups sequence (flat's first element is the sequence itself): the shared
// item, or frame 1's own.
platform::GroupValues firstItemValues(const TList* flat) {
    platform::GroupValues g;
    int depth = 0, items = 0;
    uint32_t holder = 0;  // the sequence a depth-3 item belongs to
    for (int i = 0, n = TList_Count(flat); i < n; ++i) {
        const auto* e = static_cast<const DataElement*>(TList_Get(flat, i));
        if (isDelimiter(e)) {
            if (--depth <= 0) break;
            continue;
        }
        if (e->Length == kUndefinedLength) {
            if (depth == 1 && isItem(e) && ++items > 1) break;
            if (depth == 2) holder = (uint32_t(e->Group) << 16) | e->Element;
            ++depth;
            continue;
        }
        if (depth != 4 || items != 1 || e->Group != 0x0028 || !HasValue(e) || !e->Value) continue;
        if (holder == 0x00289145 && e->Element == 0x1052) g.Rescale = true, g.Intercept = groupNumber(e);
        if (holder == 0x00289145 && e->Element == 0x1053) g.Slope = groupNumber(e);
        if (holder == 0x00289132 && e->Element == 0x1050) g.Window = true, g.Center = groupNumber(e);
        if (holder == 0x00289132 && e->Element == 0x1051) g.Width = groupNumber(e);
    }
    return g;
}

// The flat form of the top-level sequence at `index` of the data set.
void flatSequence(const TList* dataSet, int index, TList* flat) {
    const auto* e = static_cast<const DataElement*>(TList_Get(dataSet, index));
    if (e->Length != kUndefinedLength) {
        appendFlat(flat, e);
        return;
    }
    int depth = 0;
    for (int i = index, n = TList_Count(dataSet); i < n; ++i) {
        const auto* x = static_cast<const DataElement*>(TList_Get(dataSet, i));
        appendFlat(flat, x);
        if (isDelimiter(x)) {
            if (--depth <= 0) break;
        } else if (x->Length == kUndefinedLength && !(x->Group == 0x7FE0 && x->Element == 0x0010)) {
            ++depth;
        }
    }
}

}  // namespace

void LoadImageAttributes(TImages& img, const TList* dataSet) {
    const int n = TList_Count(dataSet);
    int depth = 0;  // only the data set's own attributes count, not those of nested items
    // An enhanced object may hold its rescale and window only in its functional groups: the
    // picture takes frame 1's.
    platform::GroupValues shared, frame1;
    for (int i = 0; i < n; ++i) {
        const auto* e = static_cast<const DataElement*>(TList_Get(dataSet, i));
        if (depth == 0 && e->Group == 0x5200 && (e->Element == 0x9229 || e->Element == 0x9230)) {
            TList* flat = TList_New();
            if (flat) {
                flatSequence(dataSet, i, flat);
                (e->Element == 0x9229 ? shared : frame1) = firstItemValues(flat);
                ClearTags(flat);
                TList_Free(flat);
            }
        }
        if (e->Length == kUndefinedLength && !(e->Group == 0x7FE0 && e->Element == 0x0010) &&
            (e->Group != 0xFFFE || e->Element == 0xE000)) {
            ++depth;
            continue;
        }
        if (e->Group == 0xFFFE && (e->Element == 0xE00D || e->Element == 0xE0DD)) {
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0 || !HasValue(e) || !e->Value) continue;
        const uint32_t tag = (static_cast<uint32_t>(e->Group) << 16) | e->Element;
        switch (tag) {
            case 0x00280004: img.Photometric = shortText(e); break;
            case 0x00280006: img.PlanarConfiguration = firstU16(e); break;
            case 0x00280010: img.Rows = firstU16(e); break;
            case 0x00280011: img.Columns = firstU16(e); break;
            case 0x00280100: img.BitsAllocated = firstU16(e); break;
            case 0x00281050: img.WindowCenter = leadingInteger(shortText(e)); break;
            case 0x00281051: img.WindowWidth = leadingInteger(shortText(e)); break;
            case 0x00281052: img.RescaleIntercept = leadingReal(shortText(e)); break;
            case 0x00281053: img.RescaleSlope = leadingReal(shortText(e)); break;
            case 0x7FE00010: {
                uint64_t expected = static_cast<uint64_t>(img.Columns) * img.Rows * img.BitsAllocated / 8;
                if (img.Photometric == "RGB") expected *= 3;
                if (e->Length != expected && e->Length != expected + 1) return;
                img.Pixels.assign(e->Value, e->Value + e->Length);
                img.HasPixels = true;
                break;
            }
            default: break;
        }
    }
    // Each value from frame 1's own item, else the shared item, else the top's (kept as read).
    const platform::GroupValues values = platform::Over(frame1, shared);
    if (values.Rescale) {
        img.RescaleIntercept = static_cast<float>(values.Intercept);
        img.RescaleSlope = static_cast<float>(values.Slope);
    }
    if (values.Window && values.Width > 0) {
        img.WindowCenter = static_cast<int32_t>(std::clamp(values.Center, -2147483648.0, 2147483647.0));
        img.WindowWidth = static_cast<int32_t>(std::clamp(values.Width, -2147483648.0, 2147483647.0));
    }
}

void ApplyRescale(TImages& img) {
    if (img.WindowWidth == 0) img.WindowWidth = 255;
    if (img.BitsAllocated == 8) img.WindowCenter = 127;
    if (img.RescaleSlope == 0 || !img.HasPixels) return;
    const double slope = img.RescaleSlope, intercept = img.RescaleIntercept;
    if (img.BitsAllocated == 8) {
        for (auto& p : img.Pixels) p = static_cast<uint8_t>(truncClamp(p * slope + intercept) & 0xFF);
    } else {
        const size_t count = img.Pixels.size() / 2;
        for (size_t k = 0; k < count; ++k) {
            int16_t s = static_cast<int16_t>(img.Pixels[2 * k] | (img.Pixels[2 * k + 1] << 8));
            uint16_t w = static_cast<uint16_t>(truncClamp(s * slope + intercept) & 0xFFFF);
            img.Pixels[2 * k] = static_cast<uint8_t>(w);
            img.Pixels[2 * k + 1] = static_cast<uint8_t>(w >> 8);
        }
    }
}

// Bytes the renderers read: every sample of Rows x Columns (three per pixel for RGB). The
// attributes may have changed after the pixels were taken (elements after the pixel data), so
// the renderers check this against what was actually copied before reading any sample.
uint64_t RenderedBytes(const TImages& img, bool rgb) {
    const uint64_t samples = uint64_t(img.Rows) * img.Columns * (rgb ? 3 : 1);
    return img.BitsAllocated == 8 ? samples : samples * 2;
}

void RenderGray(const TImages& img, ThumbPicture& pic) {
    const int w = pic.width, h = pic.height;
    const bool eight = img.BitsAllocated == 8;
    if (pic.pixels.size() < size_t(w) * size_t(h > 0 ? h : 0) || img.Pixels.size() < RenderedBytes(img, false)) return;
    auto sample = [&](int c, int r) -> int {
        size_t k = static_cast<size_t>(r) * img.Columns + c;
        if (eight) return img.Pixels[k];
        return static_cast<int16_t>(img.Pixels[2 * k] | (img.Pixels[2 * k + 1] << 8));
    };
    for (int i = 0; i + 1 < h; ++i) {
        const float y = static_cast<float>(i) / img.Scale;
        if (!(y > 0 && y < img.Rows - 1)) continue;
        for (int j = 0; j + 1 < w; ++j) {
            const float x = static_cast<float>(j) / img.Scale;
            if (!(x > 0 && x < img.Columns - 1)) continue;
            const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            const double fx = x - x0, fy = y - y0;
            double vr = (1 - fx - fy + fx * fy) * sample(x0, y0) + (fx - fx * fy) * sample(x0 + 1, y0) +
                        (fy - fx * fy) * sample(x0, y0 + 1) + fx * fy * sample(x0 + 1, y0 + 1);
            int64_t v = truncClamp(vr);
            v = eight ? static_cast<uint8_t>(v & 0xFF) : static_cast<int16_t>(v & 0xFFFF);
            int64_t g = img.Inverted ? 127 + ((static_cast<int64_t>(img.WindowCenter) - v) * 255) / img.WindowWidth
                                     : 127 + ((v - img.WindowCenter) * 255) / img.WindowWidth;
            if (g < 0) g = 0;
            if (g > 255) g = 255;
            pic.pixels[static_cast<size_t>(i) * w + j] = static_cast<uint8_t>(g);
        }
    }
}

void RenderRGB(const TImages& img, ThumbPicture& pic) {
    const int w = pic.width, h = pic.height;
    const size_t plane = static_cast<size_t>(img.Rows) * img.Columns;
    if (img.BitsAllocated != 8 || pic.pixels.size() < size_t(w) * size_t(h > 0 ? h : 0) * 3 ||
        img.Pixels.size() < RenderedBytes(img, true))
        return;
    for (int i = 0; i + 1 < h; ++i) {
        const int y = static_cast<int>(static_cast<float>(i) / img.Scale);
        if (!(y > 0 && y < img.Rows - 1)) continue;
        for (int j = 0; j + 1 < w; ++j) {
            const int x = static_cast<int>(static_cast<float>(j) / img.Scale);
            if (!(x > 0 && x < img.Columns - 1)) continue;
            const size_t k = static_cast<size_t>(y) * img.Columns + x;
            uint8_t* d = &pic.pixels[(static_cast<size_t>(i) * w + j) * 3];
            if (img.PlanarConfiguration == 0) {
                d[0] = img.Pixels[k * 3];
                d[1] = img.Pixels[k * 3 + 1];
                d[2] = img.Pixels[k * 3 + 2];
            } else {
                d[0] = img.Pixels[k];
                d[1] = img.Pixels[plane + k];
                d[2] = img.Pixels[2 * plane + k];
            }
        }
    }
}

bool RenderThumbnail(const TList* dataSet, int width, ThumbPicture& pic) {
    TImages img;
    LoadImageAttributes(img, dataSet);
    if (!img.HasPixels || img.Columns == 0 || width <= 0 || width > kMaxThumbSide) return false;
    img.Scale = static_cast<float>(width) / img.Columns;
    const double hReal = img.Rows * static_cast<double>(img.Scale);
    if (hReal < 1 || hReal > kMaxThumbSide) return false;
    const bool rgb = img.Photometric == "RGB";
    // Samples are read as bytes (8 bits) or 16-bit words; other sizes would read past the data.
    if (rgb ? img.BitsAllocated != 8 : (img.BitsAllocated != 8 && img.BitsAllocated != 16)) return false;
    // Rows, Columns, Bits Allocated or Photometric Interpretation after the pixel data describe
    // another size than the one the pixels were checked against: no picture from those.
    if (img.Pixels.size() < RenderedBytes(img, rgb)) return false;
    pic.width = width;
    pic.height = static_cast<int>(hReal);
    pic.components = rgb ? 3 : 1;
    pic.pixels.assign(static_cast<size_t>(pic.width) * pic.height * pic.components, 0);
    if (rgb) {
        RenderRGB(img, pic);
    } else {
        img.Inverted = img.Photometric == "MONOCHROME1";
        ApplyRescale(img);
        RenderGray(img, pic);
    }
    return true;
}

std::string ThumbnailFileName(const std::string& outputName) {
    size_t slash = outputName.find_last_of('/');
    size_t dot = outputName.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return outputName.substr(0, dot) + ".jpg";
    return outputName + ".jpg";
}

bool WriteJpegFile(const std::string& fileName, const ThumbPicture& pic, int quality) {
    if (pic.width <= 0 || pic.height <= 0 || (pic.components != 1 && pic.components != 3)) return false;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bool ok = encodeJpeg(pic, quality, &out, &size);
    if (ok) ok = WriteFileReplacing(fileName, out, size);
    std::free(out);
    return ok;
}

bool MakeThumbnail(const std::string& outputName, const TList* dataSet, int width) {
    ThumbPicture pic;
    if (!RenderThumbnail(dataSet, width, pic)) return false;
    return WriteJpegFile(ThumbnailFileName(outputName), pic, 60);
}

bool CreateThumbnailFile(const std::string& outputName, const std::string& fileName, int width) {
    TList* list = TList_New();
    if (!list) return false;
    std::string syntax;
    bool ok = false;
    if (ReadFileWithSyntax(fileName, list, syntax) &&
        (syntax == kImplicitVRLittleEndian || syntax == kExplicitVRLittleEndian))
        ok = MakeThumbnail(outputName, list, width);
    ClearTags(list);
    TList_Free(list);
    return ok;
}

}  // namespace varkon::zondra
