/*
 * Turns 16-bit sample arrays into lossless JPEG streams in memory and back, by way of the IJG
 * library. A fatal library error must not return to the library, so encodeLossless and decode each
 * set a jump point first; onError stores the message and jumps back there, where the codec object
 * and row buffer are released and false is returned. Compressed bytes pass through a fixed chunk
 * that is appended to the caller's vector, while input is read directly from the caller's bytes.
 * Both directions move one row at a time.
 */
#include "ijg16_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include "gdcmjpeg/16/jpeglib.h"
}

namespace varkon::ijg16 {
namespace {

struct Err {
    // Must stay the first member: the library only holds a pointer to it, and onError casts that
    // pointer back to Err.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

extern "C" void onError(j_common_ptr c) {
    Err* e = reinterpret_cast<Err*>(c->err);
    (*c->err->format_message)(c, e->text);
    std::longjmp(e->jump, 1);
}
// Warnings and trace messages are dropped, so only errors that reach onError make a call fail.
extern "C" void onMessage(j_common_ptr, int) {}

struct Dest {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    JOCTET chunk[65536];
};
extern "C" void destInit(j_compress_ptr c) {
    Dest* d = reinterpret_cast<Dest*>(c->dest);
    d->pub.next_output_byte = d->chunk;
    d->pub.free_in_buffer = sizeof d->chunk;
}
extern "C" boolean destEmpty(j_compress_ptr c) {
    Dest* d = reinterpret_cast<Dest*>(c->dest);
    // Takes the whole chunk and ignores free_in_buffer, which the library does not keep up to date
    // when it calls this.
    d->out->insert(d->out->end(), d->chunk, d->chunk + sizeof d->chunk);
    d->pub.next_output_byte = d->chunk;
    d->pub.free_in_buffer = sizeof d->chunk;
    return TRUE;
}
extern "C" void destTerm(j_compress_ptr c) {
    Dest* d = reinterpret_cast<Dest*>(c->dest);
    // Appends only the used part: with 65000 bytes still free, 536 of the 65536 are written.
    d->out->insert(d->out->end(), d->chunk, d->chunk + (sizeof d->chunk - d->pub.free_in_buffer));
}

const JOCTET kEoi[2] = {0xFF, 0xD9};
extern "C" void srcInit(j_decompress_ptr) {}
extern "C" boolean srcFill(j_decompress_ptr c) {
    // The whole stream is already in the buffer, so running out means it is truncated. An
    // end-of-image marker lets the decoder finish, where returning FALSE would ask it to suspend.
    c->src->next_input_byte = kEoi;
    c->src->bytes_in_buffer = 2;
    return TRUE;
}
extern "C" void srcSkip(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    if (static_cast<size_t>(n) > c->src->bytes_in_buffer) {
        srcFill(c);
        return;
    }
    c->src->next_input_byte += n;
    c->src->bytes_in_buffer -= static_cast<size_t>(n);
}
extern "C" void srcTerm(j_decompress_ptr) {}

}  // namespace

bool encodeLossless(const uint16_t* samples, int width, int height, int components, int precision,
                    int predictor, int pt, unsigned restartInterval, std::vector<uint8_t>& out,
                    std::string* error) {
    out.clear();
    jpeg_compress_struct cinfo;
    Err err;
    static thread_local Dest dest;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    // Allocated before setjmp, so the pointer is unchanged after a jump and the handler can delete
    // it.
    JSAMPLE* row = new JSAMPLE[static_cast<size_t>(width) * components];
    if (setjmp(err.jump)) {
        if (error) *error = err.text;
        jpeg_destroy_compress(&cinfo);
        delete[] row;
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.out = &out;
    dest.pub.init_destination = destInit;
    dest.pub.empty_output_buffer = destEmpty;
    dest.pub.term_destination = destTerm;
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // The defaults would store RGB input as YCbCr, and that conversion would change the samples.
    if (components == 3) jpeg_set_colorspace(&cinfo, JCS_RGB);
    // Precision, scan script and restart interval come after jpeg_set_defaults, which resets them.
    cinfo.data_precision = precision;
    jpeg_simple_lossless(&cinfo, predictor, pt);
    cinfo.restart_interval = restartInterval;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint16_t* src = samples + static_cast<size_t>(cinfo.next_scanline) * width * components;
        for (size_t i = 0; i < static_cast<size_t>(width) * components; ++i) row[i] = src[i];
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    delete[] row;
    return true;
}

bool decode(const uint8_t* data, size_t size, std::vector<uint16_t>& samples, int& width, int& height,
            int& components, std::string* error) {
    jpeg_decompress_struct cinfo;
    Err err;
    jpeg_source_mgr src;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    // Volatile because it is assigned after setjmp; otherwise its value would be indeterminate
    // after a jump. Null makes the delete harmless if the error comes before the allocation.
    JSAMPLE* volatile row = nullptr;
    if (setjmp(err.jump)) {
        if (error) *error = err.text;
        jpeg_destroy_decompress(&cinfo);
        delete[] row;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    src.init_source = srcInit;
    src.fill_input_buffer = srcFill;
    src.skip_input_data = srcSkip;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = srcTerm;
    src.next_input_byte = data;
    src.bytes_in_buffer = size;
    cinfo.src = &src;
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    components = cinfo.output_components;
    const size_t rowLen = static_cast<size_t>(width) * components;
    samples.resize(rowLen * height);
    row = new JSAMPLE[rowLen];
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which advances output_scanline.
        size_t y = cinfo.output_scanline;
        JSAMPROW r = row;
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (size_t i = 0; i < rowLen; ++i) samples[y * rowLen + i] = static_cast<uint16_t>(row[i]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    delete[] row;
    return true;
}

}  // namespace varkon::ijg16
