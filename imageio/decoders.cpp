// Shared reading helpers and the baseline JPEG decoders (the JPEG library decodes from memory).
#include "imageio/decoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace varkon::imageio {

int64_t streamSize(std::istream& file) {
    file.clear();
    auto here = file.tellg();
    file.seekg(0, std::ios::end);
    auto end = file.tellg();
    if (here != std::streampos(-1)) file.seekg(here);
    if (!file || end == std::streampos(-1)) throw ImageIOError("cannot tell the size of the image file");
    return static_cast<int64_t>(end);
}

std::vector<uint8_t> readBlock(std::istream& file, int64_t offset, int64_t length) {
    if (offset < 0 || length < 0) throw ImageIOError("bad position in the image file");
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    file.clear();
    file.seekg(offset);
    if (!file) throw ImageIOError("seek failed in the image file");
    if (length > 0) {
        file.read(reinterpret_cast<char*>(bytes.data()), length);
        if (file.gcount() != length) throw ImageIOError("read past the end of the image file");
    }
    return bytes;
}

std::vector<uint8_t> readBlockClamped(std::istream& file, int64_t offset, int64_t length) {
    int64_t size = streamSize(file);
    int64_t n = std::min(length, size - offset);
    if (n <= 0 || offset < 0) return {};
    return readBlock(file, offset, n);
}

namespace {

struct JpegErr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->text);
    std::longjmp(e->jump, 1);
}
extern "C" void jpegQuiet(j_common_ptr, int) {}

// Plain C-style body: no object with a destructor lives across the setjmp.
// Returns 1 decoded, 0 size mismatch, -1 error. `out` must hold pixelCount * components bytes.
int decodeJpegRaw(const uint8_t* data, size_t size, uint8_t* out, int64_t pixelCount, int components,
                  int* width, int* height, char* errText, uint8_t* rowScratch, size_t scratchSize,
                  bool* needScratch) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegQuiet;
    err.text[0] = 0;
    if (setjmp(err.jump)) {
        std::strncpy(errText, err.text, JMSG_LENGTH_MAX - 1);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    if (static_cast<int64_t>(cinfo.output_width) * cinfo.output_height != pixelCount) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * 3;
    if (scratchSize < rowBytes) {
        *needScratch = true;
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        size_t y = cinfo.output_scanline;
        JSAMPROW row = rowScratch;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (components == 3) {
            std::memcpy(out + y * rowBytes, rowScratch, rowBytes);
        } else {
            uint8_t* o = out + y * cinfo.output_width;
            for (size_t x = 0; x < cinfo.output_width; ++x) o[x] = rowScratch[3 * x];  // red
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

std::vector<uint8_t> readWholeFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw ImageIOError("cannot open " + fileName);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

bool DecodeJpegBytes(std::span<const uint8_t> data, std::span<uint8_t> buffer, int64_t pixelCount,
                     int components, const Notifier& notifier, int* width, int* height) {
    if (data.empty() || pixelCount <= 0 || (components != 1 && components != 3)) return false;
    if (buffer.size() < static_cast<size_t>(pixelCount) * static_cast<size_t>(components)) return false;
    // Decode into a scratch picture first so that a stream failing halfway leaves the buffer as it was.
    std::vector<uint8_t> picture(static_cast<size_t>(pixelCount) * components);
    std::vector<uint8_t> row(3 * 65536);
    char errText[JMSG_LENGTH_MAX] = {0};
    int w = 0, h = 0;
    bool needScratch = false;
    int r = decodeJpegRaw(data.data(), data.size(), picture.data(), pixelCount, components, &w, &h, errText,
                          row.data(), row.size(), &needScratch);
    if (width) *width = w;
    if (height) *height = h;
    if (r < 0) {
        notify(notifier, std::string("JPEG decoding error: ") + errText);
        return false;
    }
    if (r == 0) return false;
    std::memcpy(buffer.data(), picture.data(), picture.size());
    return true;
}

bool DecodeJpegToGray8(const std::string& fileName, std::span<uint8_t> buffer, int64_t pixelCount,
                       int64_t offset, const Notifier& notifier) {
    std::vector<uint8_t> file = readWholeFile(fileName);
    if (offset < 0 || static_cast<size_t>(offset) >= file.size()) return false;
    return DecodeJpegBytes(std::span<const uint8_t>(file).subspan(static_cast<size_t>(offset)), buffer,
                           pixelCount, 1, notifier);
}

bool DecodeJpegToRGB(const std::string& fileName, std::span<uint8_t> buffer, int64_t pixelCount,
                     int64_t offset, const Notifier& notifier) {
    std::vector<uint8_t> file = readWholeFile(fileName);
    if (offset < 0 || static_cast<size_t>(offset) >= file.size()) return false;
    return DecodeJpegBytes(std::span<const uint8_t>(file).subspan(static_cast<size_t>(offset)), buffer,
                           pixelCount, 3, notifier);
}

}  // namespace varkon::imageio
