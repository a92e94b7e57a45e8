#include "exchange/import/picture_whole.h"

#include <QImageReader>
#include <QString>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace varkon::exchange {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void jpegSilent(j_common_ptr) {}

// No C++ object with a destructor lives across the setjmp: the library's frames are unwound by
// longjmp only.
PictureRead readJpeg(std::FILE* f) {
    jpeg_decompress_struct cinfo;
    JpegErrors err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegSilent;
    volatile bool started = false;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return started ? PictureRead::Part : PictureRead::Nothing;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    started = true;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                     cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);
    // A file that ends early or a damaged segment is only a warning to the library, which fills
    // the rest with grey: for a picture to import it is a picture read in part.
    const bool whole = err.pub.num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return whole ? PictureRead::Whole : PictureRead::Part;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

PictureRead readPng(std::FILE* f) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return PictureRead::Nothing;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PictureRead::Nothing;
    }
    volatile bool started = false;
    png_bytep volatile buffer = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_free(png, buffer);
        png_destroy_read_struct(&png, &info, nullptr);
        return started ? PictureRead::Part : PictureRead::Nothing;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    started = true;
    buffer = static_cast<png_bytep>(png_malloc(png, rowBytes));
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, buffer, nullptr);
    // The image data must end where it should: what follows it is read up to the end marker.
    png_read_end(png, nullptr);
    png_free(png, buffer);
    png_destroy_read_struct(&png, &info, nullptr);
    return PictureRead::Whole;
}

}  // namespace

namespace {

PictureRead notOpened(PictureFacts* facts) {
    if (facts) facts->openError = errno;
    return PictureRead::NotOpened;
}

}  // namespace

PictureRead ReadPictureWhole(const std::string& FileName, bool Jpeg, PictureFacts* facts) {
    File f(std::fopen(FileName.c_str(), "rb"));
    if (!f) return notOpened(facts);
    return Jpeg ? readJpeg(f.get()) : readPng(f.get());
}

namespace {

// Walks a run-length bitmap's data (RLE8 with 8 bits, RLE4 with 4): whole when the codes reach
// the end of the bitmap, or cover every row, within the file; a stream that ends before is a
// picture its reader would fill with its background.
PictureRead runLengthWhole(std::FILE* f, uint32_t offset, int64_t width, int64_t rows, bool four) {
    if (std::fseek(f, long(offset), SEEK_SET) != 0) return PictureRead::Part;
    std::vector<uint8_t> data;
    uint8_t block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) data.insert(data.end(), block, block + n);
    size_t at = 0;
    int64_t row = 0, x = 0;
    while (row < rows) {
        if (at + 2 > data.size()) return PictureRead::Part;
        const uint8_t count = data[at], code = data[at + 1];
        at += 2;
        if (count > 0) {
            x += count;  // an encoded run
            continue;
        }
        if (code == 0) {  // end of line
            ++row;
            x = 0;
        } else if (code == 1) {  // end of bitmap: rows not reached keep the background, as drawn
            return PictureRead::Whole;
        } else if (code == 2) {  // delta: right and up
            if (at + 2 > data.size()) return PictureRead::Part;
            x += data[at];
            row += data[at + 1];
            at += 2;
        } else {  // an absolute run of `code` pixels, padded to a 16-bit boundary
            const size_t bytes = four ? (size_t(code) + 1) / 2 : size_t(code);
            at += (bytes + 1) & ~size_t(1);
            if (at > data.size()) return PictureRead::Part;
            x += code;
        }
        if (x > width + 255) return PictureRead::Part;  // runs far beyond the row: damaged data
    }
    return PictureRead::Whole;
}

}  // namespace

PictureRead BitmapWhole(const std::string& FileName, PictureFacts* facts) {
    File f(std::fopen(FileName.c_str(), "rb"));
    if (!f) return notOpened(facts);
    uint8_t h[34] = {};
    if (std::fread(h, 1, sizeof h, f.get()) != sizeof h || h[0] != 'B' || h[1] != 'M') return PictureRead::Nothing;
    auto u32 = [&](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
    };
    const uint32_t offset = u32(10), info = u32(14), compression = u32(30);
    if (info < 40) return PictureRead::Whole;  // an old OS/2 header: its reader judges it
    const int64_t w = int32_t(u32(18)), rows = std::abs(int64_t(int32_t(u32(22))));
    if (facts) {
        facts->width = w;
        facts->height = rows;
    }
    if (w == 0 || rows == 0) return PictureRead::NoPixels;
    const int bits = h[28] | h[29] << 8;
    if (w <= 0 || bits <= 0 || bits > 32) return PictureRead::Whole;
    // Run-length data is walked code by code: a cut stream would come out as stripes.
    if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4))
        return runLengthWhole(f.get(), offset, w, rows, compression == 2);
    // BI_RGB and BI_BITFIELDS hold every row at its full length; the reader refuses the rest.
    if (compression != 0 && compression != 3) return PictureRead::Whole;
    const uint64_t stride = (uint64_t(w) * uint64_t(bits) + 31) / 32 * 4;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return PictureRead::Nothing;
    const long size = std::ftell(f.get());
    return size >= 0 && uint64_t(offset) + stride * uint64_t(rows) > uint64_t(size) ? PictureRead::Part
                                                                                    : PictureRead::Whole;
}

std::string GifKind(const std::string& FileName) {
    File f(std::fopen(FileName.c_str(), "rb"));
    char sig[6] = {};
    if (!f || std::fread(sig, 1, sizeof sig, f.get()) != sizeof sig) return {};
    const std::string s(sig, sizeof sig);
    if (s != "GIF87a" && s != "GIF89a") return {};
    f.reset();
    QImageReader reader(QString::fromLocal8Bit(FileName.c_str()), "gif");
    return reader.imageCount() > 1 ? "animated GIF" : "GIF";
}

}  // namespace varkon::exchange
