// JPEG 2000 frames through OpenJPEG, in memory.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/outside/file_codec.h"

namespace varkon::outside {
namespace {

// Read position over the caller's buffer; the bytes are borrowed, so they must outlive the stream.
// The three read callbacks all keep pos at or below size.
struct ReadSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Hands out at most what is left and reports the end with -1, OpenJPEG's end-of-data value. With
// 10 bytes, pos 8 and n 4, the first call copies 2 bytes and the next returns -1.
OPJ_SIZE_T readFn(void* buf, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<ReadSource*>(user);
    if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min<size_t>(n, s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return k;
}
OPJ_OFF_T skipReadFn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<ReadSource*>(user);
    // A backward step stops at the start and reports the distance really moved: from pos 3, a step
    // of -10 leaves pos 0 and returns -3.
    if (n < 0) {
        const size_t back = std::min<size_t>(static_cast<size_t>(-n), s->pos);
        s->pos -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    // This subtraction cannot wrap, because pos never passes size.
    const size_t k = std::min<size_t>(static_cast<size_t>(n), s->size - s->pos);
    s->pos += k;
    return static_cast<OPJ_OFF_T>(k);
}
OPJ_BOOL seekReadFn(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<ReadSource*>(user);
    if (to < 0 || static_cast<size_t>(to) > s->size) return OPJ_FALSE;
    s->pos = static_cast<size_t>(to);
    return OPJ_TRUE;
}

// Write position over the caller's string. It is kept apart from the string's length, since the
// encoder may go back and overwrite bytes already written.
struct WriteSink {
    std::string* out;
    size_t pos;
};
OPJ_SIZE_T writeFn(void* buf, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<WriteSink*>(user);
    // Grows the string only when the write runs past its end; a write after a backward seek
    // replaces bytes in place and keeps the tail.
    if (s->pos + n > s->out->size()) s->out->resize(s->pos + n);
    std::memcpy(s->out->data() + s->pos, buf, n);
    s->pos += n;
    return n;
}
OPJ_OFF_T skipWriteFn(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<WriteSink*>(user);
    if (n < 0 && static_cast<size_t>(-n) > s->pos) return -1;
    s->pos = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
    // Moving past the end fills the gap with zero bytes, so the string always reaches at least to
    // pos.
    if (s->pos > s->out->size()) s->out->resize(s->pos);
    return n;
}
OPJ_BOOL seekWriteFn(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<WriteSink*>(user);
    if (to < 0) return OPJ_FALSE;
    s->pos = static_cast<size_t>(to);
    if (s->pos > s->out->size()) s->out->resize(s->pos);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}
// Keeps the first message only and strips its trailing line breaks. A string that already holds
// text on entry stays as it is, so library errors are then not recorded.
void keepError(const char* msg, void* user) {
    auto* e = static_cast<std::string*>(user);
    if (e->empty()) {
        *e = msg ? msg : "";
        while (!e->empty() && (e->back() == '\n' || e->back() == '\r')) e->pop_back();
    }
}

// These deleters let every early return below release the OpenJPEG objects.
struct CodecDel { void operator()(opj_codec_t* c) const { if (c) opj_destroy_codec(c); } };
struct StreamDel { void operator()(opj_stream_t* s) const { if (s) opj_stream_destroy(s); } };
struct ImageDel { void operator()(opj_image_t* i) const { if (i) opj_image_destroy(i); } };

// Fetches one sample, drops the bits above bitsStored and extends the sign. With 12 bits stored,
// the word 0xF123 becomes 0x123; a signed 0x0FFF has bit 11 set and becomes -1.
int32_t sampleAt(const uint8_t* samples, size_t index, int bitsAllocated, int bitsStored, bool isSigned) {
    uint32_t v = bitsAllocated == 8 ? samples[index]
                                    : static_cast<uint32_t>(samples[2 * index] | (samples[2 * index + 1] << 8));
    const uint32_t mask = bitsStored >= 32 ? 0xFFFFFFFFu : ((1u << bitsStored) - 1);
    v &= mask;
    if (isSigned && bitsStored < 32 && (v & (1u << (bitsStored - 1)))) return static_cast<int32_t>(v | ~mask);
    return static_cast<int32_t>(v);
}

}  // namespace

// Checks the layout, spreads the interleaved samples over one plane per component, then compresses
// into stream. The stream is cleared only once the encoder is set up, and a failure during
// encoding can leave part of a frame in it, so its content counts only when the result is true.
bool EncodeJ2KFrame(const uint8_t* samples, int width, int height, int components, int bitsAllocated,
                    int bitsStored, bool isSigned, int rate, std::string& stream, std::string& error) {
    // The lower limit on bitsStored also protects sampleAt, which shifts by bitsStored - 1.
    if (width <= 0 || height <= 0 || (components != 1 && components != 3) ||
        (bitsAllocated != 8 && bitsAllocated != 16) || bitsStored < 1 || bitsStored > bitsAllocated) {
        error = "unsupported image layout for JPEG 2000";
        return false;
    }
    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(components));
    for (auto& p : parms) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = static_cast<OPJ_UINT32>(bitsStored);
        p.sgnd = isSigned ? 1 : 0;
    }
    std::unique_ptr<opj_image_t, ImageDel> image(
        opj_image_create(static_cast<OPJ_UINT32>(components), parms.data(), components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!image) {
        error = "out of memory";
        return false;
    }
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // OpenJPEG keeps each component in its own array. In an RGB frame, component 1 of pixel 2 is
    // sample 2 * 3 + 1 = 7, which is bytes 14 and 15 when samples take 16 bits.
    for (int c = 0; c < components; ++c)
        for (size_t i = 0; i < pixels; ++i)
            image->comps[c].data[i] = sampleAt(samples, i * static_cast<size_t>(components) + static_cast<size_t>(c),
                                               bitsAllocated, bitsStored, isSigned);

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    // Makes the encoder follow tcp_rates for its single quality layer. A rate of 10 asks for about
    // 10:1; 0 sets no limit, which together with the reversible wavelet gives lossless output.
    params.cp_disto_alloc = 1;
    const bool lossy = rate > 1;
    params.tcp_rates[0] = lossy ? static_cast<float>(rate) : 0.0f;
    params.irreversible = lossy ? 1 : 0;
    // The colour transform works on three components together, so grey images must leave it off.
    params.tcp_mct = components == 3 ? 1 : 0;
    // Every resolution level halves the picture: small pictures get fewer levels.
    int levels = 6;
    while (levels > 1 && (std::min(width, height) >> (levels - 1)) < 1) --levels;
    // With a shorter side of 20, 20 >> 5 is 0 but 20 >> 4 is 1, so 5 levels are used instead of 6.
    params.numresolution = levels;

    std::unique_ptr<opj_codec_t, CodecDel> codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec) {
        error = "no JPEG 2000 encoder";
        return false;
    }
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), keepError, &error);
    if (!opj_setup_encoder(codec.get(), &params, image.get())) {
        if (error.empty()) error = "JPEG 2000 encoder set-up failed";
        return false;
    }
    stream.clear();
    // Declared before the stream so that it outlives it; the stream holds only a pointer and, with
    // no free function given, never releases it.
    WriteSink sink{&stream, 0};
    std::unique_ptr<opj_stream_t, StreamDel> s(opj_stream_create(1 << 16, OPJ_FALSE));
    if (!s) return false;
    opj_stream_set_user_data(s.get(), &sink, nullptr);
    opj_stream_set_write_function(s.get(), writeFn);
    opj_stream_set_skip_function(s.get(), skipWriteFn);
    opj_stream_set_seek_function(s.get(), seekWriteFn);
    if (!opj_start_compress(codec.get(), image.get(), s.get()) || !opj_encode(codec.get(), s.get()) ||
        !opj_end_compress(codec.get(), s.get())) {
        if (error.empty()) error = "JPEG 2000 encoding failed";
        return false;
    }
    // The position is final only after opj_end_compress, which writes the end marker and flushes
    // what the stream still buffers.
    stream.resize(sink.pos);
    return true;
}

// Reads the header, compares it with the expected layout, decodes, clamps and interleaves. The out
// buffer is touched only in the last loop, so a failed frame leaves it unchanged; it must hold
// width * height * components samples of one or two bytes.
bool DecodeJ2KFrame(const uint8_t* data, size_t size, int width, int height, int components, int bitsAllocated,
                    uint8_t* out, std::string& error) {
    if (!data || size < 4) {
        error = "empty JPEG 2000 frame";
        return false;
    }
    // A JP2 file begins with its signature box; anything else is taken as a raw code stream.
    const bool jp2 = size >= 12 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0x0C;
    std::unique_ptr<opj_codec_t, CodecDel> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return false;
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), keepError, &error);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) return false;
    ReadSource src{data, size, 0};
    std::unique_ptr<opj_stream_t, StreamDel> s(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!s) return false;
    opj_stream_set_user_data(s.get(), &src, nullptr);
    // Tells the library how many bytes exist, so it can compare lengths given in the stream with
    // what remains.
    opj_stream_set_user_data_length(s.get(), size);
    opj_stream_set_read_function(s.get(), readFn);
    opj_stream_set_skip_function(s.get(), skipReadFn);
    opj_stream_set_seek_function(s.get(), seekReadFn);
    opj_image_t* raw = nullptr;
    if (!opj_read_header(s.get(), codec.get(), &raw)) {
        if (error.empty()) error = "unreadable JPEG 2000 header";
        return false;
    }
    // Takes ownership at once, so the returns below free the image.
    std::unique_ptr<opj_image_t, ImageDel> image(raw);
    // The code stream must describe the image the data set announces before anything is
    // decoded: a stream that claims a larger picture would otherwise be decoded in full.
    if (static_cast<int64_t>(image->x1) - image->x0 != width || static_cast<int64_t>(image->y1) - image->y0 != height ||
        static_cast<int>(image->numcomps) < components) {
        error = "JPEG 2000 frame size differs from the image";
        return false;
    }
    // Without subsampling each component has one sample per pixel, and 16 bits is the most an
    // output sample can hold. Components beyond the requested ones are not examined and are later
    // ignored.
    for (int c = 0; c < components; ++c)
        if (image->comps[c].dx != 1 || image->comps[c].dy != 1 || image->comps[c].prec > 16) {
            error = "JPEG 2000 frame has subsampled or too deep components";
            return false;
        }
    if (!opj_decode(codec.get(), s.get(), image.get()) || !opj_end_decompress(codec.get(), s.get())) {
        if (error.empty()) error = "JPEG 2000 decoding failed";
        return false;
    }
    // Decoding a JP2 file can rebuild the component list, for example when a palette is applied,
    // so count, sizes and data pointers are tested again before they are indexed.
    if (static_cast<int>(image->numcomps) < components) {
        error = "JPEG 2000 frame has fewer components than the image";
        return false;
    }
    for (int c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (static_cast<int>(comp.w) != width || static_cast<int>(comp.h) != height || !comp.data) {
            error = "JPEG 2000 frame size differs from the image";
            return false;
        }
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (int c = 0; c < components; ++c) {
        // Lossy streams may decode a little outside the sample range: clamp, never wrap.
        const opj_image_comp_t& comp = image->comps[c];
        // Keeps the shifts below valid whatever precision the decoded component reports. For 12
        // bits the range is -2048 to 2047 signed and 0 to 4095 unsigned.
        const int prec = std::clamp<int>(static_cast<int>(comp.prec), 1, 16);
        const int32_t lo = comp.sgnd ? -(1 << (prec - 1)) : 0;
        const int32_t hi = comp.sgnd ? (1 << (prec - 1)) - 1 : (1 << prec) - 1;
        for (size_t i = 0; i < pixels; ++i) comp.data[i] = std::clamp(comp.data[i], lo, hi);
    }
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < components; ++c) {
            const int32_t v = image->comps[c].data[i];
            const size_t k = i * static_cast<size_t>(components) + static_cast<size_t>(c);
            if (bitsAllocated == 8) {
                out[k] = static_cast<uint8_t>(v);
            } else {
                // Low byte first. The unsigned cast keeps the two's complement pattern of negative
                // samples: -2 is stored as FE FF.
                out[2 * k] = static_cast<uint8_t>(v);
                out[2 * k + 1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
            }
        }
    return true;
}

}  // namespace varkon::outside
