/*
 * Decodes JPEG data from a stream into the bitmap and encodes the bitmap back, using libjpeg. The
 * library's callbacks move data between the stream and a fixed buffer, while the load and save
 * loops pass one row at a time. Decoder and Encoder own the library state for one call. Library
 * errors jump back into LoadPage or SaveToStream, which release that state and throw EJpegError.
 */
#include "controls/imagekit/jpeg_graphic.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "platform/numtext.h"

namespace varkon::imagekit {

namespace {

// Caps both the pixel data and a progressive file's coefficients: 18000 x 18000 x 3 = 972,000,000
// bytes passes, 20000 x 20000 x 3 = 1,200,000,000 does not.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;
constexpr size_t kBufferSize = 16384;

// The library's error exit jumps back to the kit's call, which raises the error there: nothing
// of C++ ever unwinds through the library's C frames.
struct ErrorManager {
    // Must stay the first member: the callbacks receive a pointer to pub and cast it to the whole
    // struct. Source and Destination rely on the same layout.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Must not return, since the library does not expect to continue after an error. The text is
// formatted before the jump, while the library object still exists.
void errorExit(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorManager*>(c->err);
    e->message[0] = 0;
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void outputMessage(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX] = {};
    (*c->err->format_message)(c, text);
    try {
        KitMessage(text);
    } catch (...) {  // a hook must not unwind through the library
    }
}

void setupErrors(ErrorManager& e) {
    // Fills in the whole table, so the kit's two handlers have to be installed after it.
    jpeg_std_error(&e.pub);
    e.pub.error_exit = errorExit;
    e.pub.output_message = outputMessage;
    e.message[0] = 0;
}

struct Source {
    jpeg_source_mgr pub;
    TStream* stream;
    JOCTET buffer[kBufferSize];
};

// Nothing to prepare: the zeroed Source starts with no bytes in its buffer, so the library's first
// read calls fillInputBuffer.
void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    size_t n = 0;
    bool failed = false;
    try {
        n = src->stream->Read(src->buffer, kBufferSize);
    } catch (...) {
        failed = true;
    }
    // Raised outside the catch block, because a jump out of a handler would leave the caught
    // exception unfinished.
    if (failed) ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0) {  // a file that ends early: the library sees an end marker and fills the rest
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

// Skips by using up whole buffers. With 1000 bytes buffered, a skip of 40000 leaves 39000, then
// 22616, then 6232 after refills of 16384, and the pointer moves 6232 into the last one.
void skipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

// Bytes read ahead are not given back, so after a load the stream may stand beyond the end of the
// JPEG data.
void termSource(j_decompress_ptr) {}

struct Destination {
    jpeg_destination_mgr pub;
    TStream* stream;
    JOCTET buffer[kBufferSize];
};

void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferSize;
}

// Turns a stream exception into a result, so the callers can raise the library error outside the
// handler.
bool writeOut(Destination* d, size_t n) {
    try {
        d->stream->Write(d->buffer, n);
        return true;
    } catch (...) {
        return false;
    }
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // Writes the whole buffer without looking at free_in_buffer, as the library requires of this
    // callback.
    if (!writeOut(d, kBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    // Writes just the used part: with 16000 bytes free, 384 go out.
    if (!writeOut(d, kBufferSize - d->pub.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Everything the library touches lives here, on the heap, made before the jump point.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Source src{};
    uint64_t available = 0;  // bytes from the stream's position to its end
    bool created = false;
    ~Decoder() {
        // Destroys the library object only once its creation has succeeded.
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Destination dest{};
    std::vector<uint8_t> row;
    bool created = false;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// The row work runs outside the functions that hold the jump point: a function that calls
// setjmp is compiled without most optimisations.
[[gnu::noinline]] void swapRedBlue(uint8_t* row, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}

// Works on a copy, so saving leaves the image's own rows in their stored order.
[[gnu::noinline]] void copySwapped(uint8_t* dst, const uint8_t* src, size_t pixels) {
    for (size_t x = 0; x < pixels; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

}  // namespace

bool TJpegGraphic::IsValidFormat(TStream& Stream) {
    const uint64_t pos = Stream.Position();
    uint8_t b[11] = {};
    const size_t n = Stream.Read(b, sizeof b);
    Stream.SetPosition(pos);
    // Bytes 4 and 5 hold the segment length and are not compared. The five bytes compared include
    // the zero after JFIF. Fewer than 11 bytes give false.
    return n == sizeof b && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE0 &&
           std::memcmp(b + 6, "JFIF", 5) == 0;
}

void TJpegGraphic::LoadPage(TStream& Stream, int) {
    ResetProgress();
    auto d = std::make_unique<Decoder>();
    d->available = Stream.Size() > Stream.Position() ? Stream.Size() - Stream.Position() : 0;
    // Returns 0 at first and 1 after errorExit's jump. The pointer d is not changed in between, so
    // it is still valid here. The message is copied before the reset because it lives inside the
    // Decoder.
    if (setjmp(d->err.jump)) {
        const std::string detail = d->err.message;
        d.reset();
        TDibGraphic::Assign(nullptr);
        KitMessage(detail);
        throw EJpegError(kJpegLibraryError, detail);
    }
    try {
        setupErrors(d->err);
        d->cinfo.err = &d->err.pub;
        jpeg_create_decompress(&d->cinfo);
        d->created = true;
        d->src.stream = &Stream;
        d->src.pub.init_source = initSource;
        d->src.pub.fill_input_buffer = fillInputBuffer;
        d->src.pub.skip_input_data = skipInputData;
        d->src.pub.resync_to_restart = jpeg_resync_to_restart;
        d->src.pub.term_source = termSource;
        // The source is attached after creation, which clears the struct apart from its error
        // manager.
        d->cinfo.src = &d->src.pub;
        jpeg_read_header(&d->cinfo, TRUE);
        j_decompress_ptr c = &d->cinfo;

        // What the header promises is checked against the file before the image is made: every
        // Huffman-coded block takes at least one bit, so a small file cannot stand for a huge image.
        uint64_t blocks = 0;
        for (int i = 0; i < c->num_components; ++i)
            blocks += uint64_t(c->comp_info[i].width_in_blocks) * c->comp_info[i].height_in_blocks;
        // A 1000-byte file may promise up to 8000 + 4096 = 12096 blocks; a grey 1000 x 1000 image
        // needs 125 x 125 = 15625 and is refused. Arithmetic coding can spend less than a bit on a
        // block, so it is exempt.
        if (!c->arith_code && blocks > d->available * 8 + 4096)
            throw EJpegError("The JPEG file is too short for its image size");
        if (uint64_t(c->image_width) * c->image_height * 3 > kMaxImageBytes ||
            (c->progressive_mode && blocks * sizeof(JBLOCK) > kMaxImageBytes))
            throw EJpegError("The JPEG image is too large");

        // Has to be chosen between reading the header and starting decompression.
        c->out_color_space = c->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(c);
        if (c->output_components != 1 && c->output_components != 3)
            throw EJpegError(", " + std::to_string(c->output_components));
        uint16_t xdpi = 0, ydpi = 0;
        if (c->density_unit == 1) xdpi = c->X_density, ydpi = c->Y_density;
        // Unit 2 is dots per centimetre: 118 x 2.54 = 299.72 gives 300. The limit keeps large
        // values from wrapping in 16 bits. Other units leave 0, so NewImage takes the screen's
        // resolution.
        if (c->density_unit == 2)
            xdpi = uint16_t(std::min<int64_t>(65535, platform::delphiRound(c->X_density * 2.54))),
            ydpi = uint16_t(std::min<int64_t>(65535, platform::delphiRound(c->Y_density * 2.54)));
        NewImage(int(c->output_width), int(c->output_height), c->output_components == 1 ? itGray256 : itTrueColor,
                 nullptr, xdpi, ydpi);
        const int H = Height(), W = Width();
        const bool colour = c->output_components == 3;
        while (c->output_scanline < c->output_height) {
            // Taken before the read, which advances output_scanline. ScanLine counts from the top
            // as JPEG does, so rows decode straight into the bottom-up bitmap.
            const int y = int(c->output_scanline);
            JSAMPROW row = ScanLine(y);
            jpeg_read_scanlines(c, &row, 1);
            if (colour) swapRedBlue(row, size_t(W));
            Progress(0, y + 1, H);
        }
        jpeg_finish_decompress(c);
    } catch (...) {
        // C++ exceptions arrive here, library errors at the jump point; both leave the graphic
        // empty.
        d.reset();
        TDibGraphic::Assign(nullptr);
        throw;
    }
}

void TJpegGraphic::SaveToStream(TStream& Stream) {
    if (Empty()) throw EJpegError("There is no image to save");
    if (ImageType() != itGray256 && ImageType() != itTrueColor)
        throw EJpegError("Only 256-grey and true-colour images can be saved as JPEG");
    ResetProgress();
    auto e = std::make_unique<Encoder>();
    const bool colour = ImageType() == itTrueColor;
    // Allocated before the jump point and without the bitmap's row padding: a grey row 5 pixels
    // wide takes 5 bytes here, 8 in the bitmap.
    e->row.assign(size_t(Width()) * (colour ? 3 : 1), 0);
    if (setjmp(e->err.jump)) {
        const std::string detail = e->err.message;
        e.reset();
        KitMessage(detail);
        throw EJpegError(kJpegLibraryError, detail);
    }
    setupErrors(e->err);
    e->cinfo.err = &e->err.pub;
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    e->dest.stream = &Stream;
    e->dest.pub.init_destination = initDestination;
    e->dest.pub.empty_output_buffer = emptyOutputBuffer;
    e->dest.pub.term_destination = termDestination;
    j_compress_ptr c = &e->cinfo;
    c->dest = &e->dest.pub;
    c->image_width = JDIMENSION(Width());
    c->image_height = JDIMENSION(Height());
    c->input_components = colour ? 3 : 1;
    c->in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space set first, and overwrites the other settings, so density,
    // quality and progression follow it.
    jpeg_set_defaults(c);
    c->density_unit = 1;
    c->X_density = XDotsPerInch();
    c->Y_density = YDotsPerInch();
    jpeg_set_quality(c, Quality, TRUE);
    if (Progressive) jpeg_simple_progression(c);
    c->optimize_coding = OptimizeCoding ? TRUE : FALSE;
    jpeg_start_compress(c, TRUE);
    const int H = Height();
    while (c->next_scanline < c->image_height) {
        const int y = int(c->next_scanline);
        if (colour) copySwapped(e->row.data(), ScanLine(y), size_t(Width()));
        else std::memcpy(e->row.data(), ScanLine(y), e->row.size());
        JSAMPROW row = e->row.data();
        jpeg_write_scanlines(c, &row, 1);
        Progress(0, y + 1, H);
    }
    // Completes the file and flushes the last partial buffer through termDestination.
    jpeg_finish_compress(c);
}

}  // namespace varkon::imagekit
