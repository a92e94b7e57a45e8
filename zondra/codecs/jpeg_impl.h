/*
 * The body shared by the three precision-specific codec files. Each of jpeg8.cpp, jpeg12.cpp
 * and jpeg16.cpp includes its own build's jpeglib.h (whose symbols are renamed per build) and
 * then this file, with ZJ_SAMPLE defined. With ZJ_ENCODE_NAME and ZJ_DECODE_NAME defined as
 * well, it also defines the lossless encoder and the decoder of a build whose samples are 16-bit
 * words (the 12- and 16-bit builds) under those names. Not a normal header: it defines
 * functions and may be included once per translation unit only.
 *
 * Error handling: the library's fatal-error routine jumps back (longjmp) into the call that
 * set it up; no C++ object lives in the frames that the jump crosses.
 */
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "zondra/codecs/jpeg_codec.h"

namespace varkon::zondra {
namespace {

constexpr size_t kOutChunk = 16384;
constexpr JDIMENSION kRowBatch = 64;

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

static void zjErrorExit(j_common_ptr cinfo) {
    ErrorMgr* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    longjmp(err->jump, 1);
}

// Warnings (corrupt data and the like) are not printed by a library.
static void zjOutputMessage(j_common_ptr) {}

// Destination: the library writes straight into a growing block; when it is full the block
// grows (at least 16384 bytes at a time) and the library goes on behind what it wrote.
struct DestMgr {
    jpeg_destination_mgr pub;
    uint8_t* data;  // the collected stream
    size_t capacity;
    size_t size;    // bytes finished (set at the end)
};

bool growBlock(DestMgr* d, size_t used) {
    size_t cap = d->capacity * 2;
    if (cap < d->capacity + kOutChunk) cap = d->capacity + kOutChunk;
    uint8_t* nd = static_cast<uint8_t*>(std::realloc(d->data, cap));
    if (!nd) return false;
    d->data = nd;
    d->capacity = cap;
    d->pub.next_output_byte = nd + used;
    d->pub.free_in_buffer = cap - used;
    return true;
}

static void zjInitDestination(j_compress_ptr cinfo) {
    DestMgr* d = reinterpret_cast<DestMgr*>(cinfo->dest);
    d->pub.next_output_byte = d->data;
    d->pub.free_in_buffer = d->capacity;
}

static boolean zjEmptyOutputBuffer(j_compress_ptr cinfo) {
    // Called only when the whole block is full.
    DestMgr* d = reinterpret_cast<DestMgr*>(cinfo->dest);
    if (!growBlock(d, d->capacity)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    return TRUE;
}

static void zjTermDestination(j_compress_ptr cinfo) {
    DestMgr* d = reinterpret_cast<DestMgr*>(cinfo->dest);
    d->size = d->capacity - d->pub.free_in_buffer;
}

// Source: the whole compressed block, handed over at the first fill; later fills suspend.
struct SourceMgr {
    jpeg_source_mgr pub;
    const uint8_t* data;
    size_t length;
    size_t pendingSkip;
    bool delivered;
};

static void zjInitSource(j_decompress_ptr) {}
static void zjTermSource(j_decompress_ptr) {}

static boolean zjFillInputBuffer(j_decompress_ptr cinfo) {
    SourceMgr* s = reinterpret_cast<SourceMgr*>(cinfo->src);
    if (s->delivered) return FALSE;  // no more data: the library suspends
    s->delivered = true;
    size_t skip = s->pendingSkip < s->length ? s->pendingSkip : s->length;
    s->pendingSkip = 0;
    s->pub.next_input_byte = reinterpret_cast<const JOCTET*>(s->data + skip);
    s->pub.bytes_in_buffer = s->length - skip;
    return TRUE;
}

static void zjSkipInputData(j_decompress_ptr cinfo, long count) {
    SourceMgr* s = reinterpret_cast<SourceMgr*>(cinfo->src);
    if (count <= 0) return;
    size_t n = static_cast<size_t>(count);
    if (n > s->pub.bytes_in_buffer) {
        s->pendingSkip += n - s->pub.bytes_in_buffer;
        s->pub.next_input_byte += s->pub.bytes_in_buffer;
        s->pub.bytes_in_buffer = 0;
    } else {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
    }
}

// The C-style part of encoding: every object here is plain, so a jump out of the library
// loses nothing but what the error path frees explicitly.
int encodeFrame(int width, int height, int components, const ZJ_SAMPLE* samples, int mode,
                uint8_t** out, uint32_t* outLen, char* message) {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    DestMgr dest;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&dest, 0, sizeof dest);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = zjErrorExit;
    err.pub.output_message = zjOutputMessage;
    // Lossless streams of medical images rarely exceed half the raw size.
    size_t raw = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) *
                 static_cast<size_t>(components > 0 ? components : 0) * sizeof(ZJ_SAMPLE);
    dest.capacity = raw / 2 + kOutChunk;
    dest.data = static_cast<uint8_t*>(std::malloc(dest.capacity));
    if (!dest.data) {
        std::strcpy(message, "out of memory");
        return 1;
    }
    if (setjmp(err.jump)) {
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
        jpeg_destroy_compress(&cinfo);
        std::free(dest.data);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = zjInitDestination;
    dest.pub.empty_output_buffer = zjEmptyOutputBuffer;
    dest.pub.term_destination = zjTermDestination;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    if (mode == 4) {
        jpeg_simple_lossless(&cinfo, 1, 0);
    } else {
        jpeg_set_quality(&cinfo, 75, TRUE);
    }
    // No chroma subsampling.
    if (cinfo.jpeg_color_space == JCS_YCbCr) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    for (int c = 1; c < cinfo.num_components && c < 10; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Rows are handed over in batches: the library copies its row buffers on every call, so
    // one row per call costs a multiple of the work.
    const size_t rowSamples = static_cast<size_t>(width) * static_cast<size_t>(components);
    JSAMPROW rows[kRowBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        JDIMENSION n = cinfo.image_height - cinfo.next_scanline;
        if (n > kRowBatch) n = kRowBatch;
        for (JDIMENSION r = 0; r < n; ++r)
            rows[r] = const_cast<JSAMPROW>(samples + (cinfo.next_scanline + r) * rowSamples);
        if (jpeg_write_scanlines(&cinfo, rows, n) == 0) ERREXIT(&cinfo, JERR_CANT_SUSPEND);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Give back the unused room of the block.
    if (uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(dest.data, dest.size ? dest.size : 1))) dest.data = shrunk;
    *out = dest.data;
    *outLen = static_cast<uint32_t>(dest.size);
    return 0;
}

int decodeFrame(const uint8_t* in, ZJ_SAMPLE* out, uint32_t inLen, size_t outBytes,
                JpegFrameInfo* info) {
    if (!in || !out) return -1;
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    SourceMgr src;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&src, 0, sizeof src);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = zjErrorExit;
    err.pub.output_message = zjOutputMessage;
    if (setjmp(err.jump)) {
        char message[JMSG_LENGTH_MAX];
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    src.data = in;
    src.length = inLen;
    src.pub.init_source = zjInitSource;
    src.pub.fill_input_buffer = zjFillInputBuffer;
    src.pub.skip_input_data = zjSkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = zjTermSource;
    cinfo.src = &src.pub;

    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    if (info) {
        info->width = static_cast<int>(cinfo.image_width);
        info->height = static_cast<int>(cinfo.image_height);
        info->components = cinfo.num_components;
        info->precision = cinfo.data_precision;
        info->lossless = cinfo.process == JPROC_LOSSLESS;
    }
    // The frame must fit the caller's buffer before the library allocates or writes anything.
    auto fits = [&](JDIMENSION w, JDIMENSION h, int comps) {
        if (w == 0 || h == 0 || comps <= 0) return false;
        unsigned __int128 need = static_cast<unsigned __int128>(w) * h * static_cast<unsigned>(comps) *
                                 sizeof(ZJ_SAMPLE);
        return need <= outBytes;
    };
    int outComps = cinfo.num_components == 3 ? 3 : cinfo.num_components;
    if (!fits(cinfo.image_width, cinfo.image_height, outComps)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    if (!jpeg_start_decompress(&cinfo) ||
        !fits(cinfo.output_width, cinfo.output_height, cinfo.output_components)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // The frame fits, so the library writes its rows straight into the caller's buffer.
    const size_t rowSamples = static_cast<size_t>(cinfo.output_width) *
                              static_cast<size_t>(cinfo.output_components);
    JSAMPROW rows[kRowBatch];
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION n = cinfo.output_height - cinfo.output_scanline;
        if (n > kRowBatch) n = kRowBatch;
        for (JDIMENSION r = 0; r < n; ++r) rows[r] = out + (cinfo.output_scanline + r) * rowSamples;
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0) {  // the stream ended before the last row
            jpeg_destroy_decompress(&cinfo);
            return -1;
        }
    }
    if (!jpeg_finish_decompress(&cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

}  // namespace
}  // namespace varkon::zondra

#if defined(ZJ_ENCODE_NAME) && defined(ZJ_DECODE_NAME)
namespace varkon::zondra {

static_assert(sizeof(JSAMPLE) == sizeof(uint16_t));

int ZJ_ENCODE_NAME(int width, int height, int components, const uint16_t* samples, uint8_t** out,
                   uint32_t* outLen) {
    char message[JMSG_LENGTH_MAX] = {};
    if (encodeFrame(width, height, components, reinterpret_cast<const JSAMPLE*>(samples),
                    kJpegModeLossless, out, outLen, message) != 0)
        throw JpegError(message);
    return 0;
}

int ZJ_DECODE_NAME(const uint8_t* in, uint16_t* out, uint32_t inLen, size_t outBytes,
                   JpegFrameInfo* info) {
    return decodeFrame(in, reinterpret_cast<JSAMPLE*>(out), inLen, outBytes, info);
}

}  // namespace varkon::zondra
#endif
