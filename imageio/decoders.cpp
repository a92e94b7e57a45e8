// Shared reading helpers and the baseline JPEG decoders (the JPEG library decodes from memory).
#include "imageio/decoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

namespace varkon::imageio {

// The old position is put back after the jump to the end, so callers may ask at any point of their
// reading. The flags are cleared first because tellg answers -1 on a stream that an earlier read
// left at end of file.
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
    // Negative values are refused first, so the subtraction in the next check cannot overflow;
    // offset + length could, with a large length from a header.
    if (offset < 0 || length < 0) throw ImageIOError("bad position in the image file");
    // Lengths come from the file's own header: check them against the file before taking memory.
    const int64_t size = streamSize(file);
    if (offset > size || length > size - offset) throw ImageIOError("read past the end of the image file");
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    file.clear();
    file.seekg(offset);
    if (!file) throw ImageIOError("seek failed in the image file");
    if (length > 0) {
        file.read(reinterpret_cast<char*>(bytes.data()), length);
        // A short read throws instead of returning a block whose tail is still zeros.
        if (file.gcount() != length) throw ImageIOError("read past the end of the image file");
    }
    return bytes;
}

// With a 100 byte file, offset 90 and length 50, n is 10 and ten bytes come back. A negative
// offset gives an empty block here, where readBlock throws.
std::vector<uint8_t> readBlockClamped(std::istream& file, int64_t offset, int64_t length) {
    int64_t size = streamSize(file);
    int64_t n = std::min(length, size - offset);
    if (n <= 0 || offset < 0) return {};
    return readBlock(file, offset, n);
}

namespace {

// Builds the value byte by byte, so neither the machine's byte order nor the alignment of p
// matters: 10 01 00 00 (hex) gives 0x110, which is 272. The caller must have four readable bytes
// at p.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The DICOM item tag (FFFE,E000) as it lies in a little-endian file, low byte of each half first.
bool itemTag(const uint8_t* p) { return p[0] == 0xFE && p[1] == 0xFF && p[2] == 0x00 && p[3] == 0xE0; }

}  // namespace

std::vector<uint8_t> JoinFrameFragments(std::span<const uint8_t> recorded, int64_t firstLength) {
    const size_t n = recorded.size();
    if (firstLength < 0 || static_cast<uint64_t>(firstLength) >= n) return {recorded.begin(), recorded.end()};
    size_t pos = static_cast<size_t>(firstLength);
    std::vector<uint8_t> out(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(pos));
    // pos never passes n, so n - pos cannot wrap. With firstLength 4 and 14 recorded bytes, a
    // header at 4 announcing 2 bytes leads to 4 + 2 = 6 bytes out, and the loop ends at pos 14.
    while (n - pos >= 8 && itemTag(recorded.data() + pos)) {
        const size_t len = le32(recorded.data() + pos + 4);
        pos += 8;
        // An item length running past the recorded bytes is cut to what is there.
        const size_t take = std::min(len, n - pos);
        out.insert(out.end(), recorded.begin() + static_cast<std::ptrdiff_t>(pos),
                   recorded.begin() + static_cast<std::ptrdiff_t>(pos + take));
        pos += take;
    }
    return out;
}

std::vector<uint8_t> readFrame(std::istream& file, int64_t offset, int64_t length, bool exact) {
    std::vector<uint8_t> bytes = exact ? readBlock(file, offset, length) : readBlockClamped(file, offset, length);
    // Without 8 bytes in front of offset there is no item header to ask, and 8 bytes or fewer
    // cannot hold a second header with data behind it.
    if (offset < 8 || bytes.size() <= 8) return bytes;
    uint8_t head[8];
    file.clear();
    file.seekg(offset - 8);
    if (!file.read(reinterpret_cast<char*>(head), 8) || !itemTag(head)) {
        // The failed state is cleared so that the caller can go on using the shared stream.
        file.clear();
        return bytes;
    }
    // If the header says 1000 and 1510 bytes were recorded, the next item header is expected at
    // 1000. A length not below the recorded size means a single fragment.
    const int64_t first = le32(head + 4);
    if (first >= static_cast<int64_t>(bytes.size())) return bytes;
    return JoinFrameFragments(bytes, first);
}

namespace {

// pub has to stay the first member: the library only knows a pointer to it, and jpegErrorExit
// casts that pointer back to the whole struct.
struct JpegErr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// The library requires that error_exit does not return. The message is formatted before the jump,
// while cinfo is still intact.
extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->text);
    std::longjmp(e->jump, 1);
}
extern "C" void jpegQuiet(j_common_ptr, int) {}

// Largest picture decoded (pixels); larger ones are refused before any allocation.
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

// Plain C-style body: no object with a destructor lives in this frame across the setjmp.
// Decodes the whole picture as R, G, B rows into *out. Returns 1 decoded, -1 error.
int decodeJpegRaw(const uint8_t* data, size_t size, std::vector<uint8_t>* out, int* width, int* height,
                  char* errText) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegQuiet;
    err.text[0] = 0;
    // Set before jpeg_create_decompress, since that call can already raise an error. The zeroed
    // cinfo lets jpeg_destroy_decompress run even when creation stopped early.
    if (setjmp(err.jump)) {
        std::snprintf(errText, JMSG_LENGTH_MAX, "%s", err.text);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Must follow jpeg_read_header, which sets the default output colour space. Grey pictures then
    // come out with three equal samples per pixel, which the grey output in DecodeJpegBytes relies
    // on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    // The product is taken in 64 bits. 8192 x 8192 is exactly the limit and still passes.
    if (static_cast<int64_t>(cinfo.output_width) * cinfo.output_height > kMaxPicturePixels) {
        std::strncpy(errText, "picture too large", JMSG_LENGTH_MAX - 1);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * 3;
    out->assign(rowBytes * cinfo.output_height, 0);
    // The library advances output_scanline with each row read, so it serves as loop counter and
    // row index: at width 100, row 5 starts at byte 1500.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->data() + static_cast<size_t>(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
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

// The JPEG stream from `offset` on. When the fragment there is followed by more fragments, their
// item headers are left out, so a frame split over several fragments reaches the decoder whole
// (it stops at the frame's end-of-image marker).
std::vector<uint8_t> streamFrom(const std::vector<uint8_t>& file, size_t offset) {
    std::span<const uint8_t> rest = std::span<const uint8_t>(file).subspan(offset);
    // The item header takes the 8 bytes before offset: the tag at offset - 8, the length at offset
    // - 4.
    if (offset >= 8 && itemTag(file.data() + offset - 8)) {
        const int64_t first = le32(file.data() + offset - 4);
        if (static_cast<uint64_t>(first) < rest.size()) return JoinFrameFragments(rest, first);
    }
    return {rest.begin(), rest.end()};
}

}  // namespace

bool DecodeJpegPicture(std::span<const uint8_t> data, std::vector<uint8_t>& rgb, int& width, int& height,
                       const Notifier& notifier) {
    width = height = 0;
    rgb.clear();
    if (data.empty()) return false;
    char errText[JMSG_LENGTH_MAX] = {0};
    if (decodeJpegRaw(data.data(), data.size(), &rgb, &width, &height, errText) < 0) {
        // An error in mid-picture comes after the size and some rows were stored, so all three
        // outputs are reset.
        rgb.clear();
        width = height = 0;
        notify(notifier, std::string("JPEG decoding error: ") + errText);
        return false;
    }
    return true;
}

bool DecodeJpegBytes(std::span<const uint8_t> data, std::span<uint8_t> buffer, int64_t pixelCount,
                     int components, const Notifier& notifier, int* width, int* height) {
    if (pixelCount <= 0 || (components != 1 && components != 3)) return false;
    // Dividing the buffer size avoids overflow in pixelCount * components. Ten bytes hold 10 / 3 =
    // 3 RGB pixels, so a pixelCount of 4 is refused.
    if (buffer.size() / static_cast<size_t>(components) < static_cast<size_t>(pixelCount)) return false;
    // The whole picture is decoded first, so a stream failing halfway leaves the buffer as it was.
    std::vector<uint8_t> picture;
    int w = 0, h = 0;
    const bool ok = DecodeJpegPicture(data, picture, w, h, notifier);
    if (width) *width = w;
    if (height) *height = h;
    // Only the product is compared: for a pixelCount of 5000 both 100 x 50 and 50 x 100 pass. A
    // caller that cares about the shape has to look at width and height.
    if (!ok || static_cast<int64_t>(w) * h != pixelCount) return false;
    if (components == 3) {
        std::memcpy(buffer.data(), picture.data(), picture.size());
    } else {
        for (size_t k = 0; k < static_cast<size_t>(pixelCount); ++k) buffer[k] = picture[3 * k];  // red
    }
    return true;
}

// A file that cannot be opened throws ImageIOError, while an offset outside it gives false without
// a message.
bool DecodeJpegToGray8(const std::string& fileName, std::span<uint8_t> buffer, int64_t pixelCount,
                       int64_t offset, const Notifier& notifier) {
    std::vector<uint8_t> file = readWholeFile(fileName);
    if (offset < 0 || static_cast<size_t>(offset) >= file.size()) return false;
    return DecodeJpegBytes(streamFrom(file, static_cast<size_t>(offset)), buffer, pixelCount, 1, notifier);
}

// The buffer needs three bytes per pixel, so 512 x 512 pixels take 786432 bytes.
bool DecodeJpegToRGB(const std::string& fileName, std::span<uint8_t> buffer, int64_t pixelCount,
                     int64_t offset, const Notifier& notifier) {
    std::vector<uint8_t> file = readWholeFile(fileName);
    if (offset < 0 || static_cast<size_t>(offset) >= file.size()) return false;
    return DecodeJpegBytes(streamFrom(file, static_cast<size_t>(offset)), buffer, pixelCount, 3, notifier);
}

}  // namespace varkon::imageio
