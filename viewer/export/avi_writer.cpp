/*
 * Writes the movie in one forward pass and then goes back for the numbers known only at the end.
 * Begin checks the settings, opens the file and writes the headers; AddFrame appends one chunk per
 * frame and notes its place in index_; End turns those notes into the index, patches the headers,
 * closes the file and commits it under its name. The bytes go through put, whose lasting
 * writeError_ lets a long run of writes be checked once. Failures before the closing go through
 * fail, which drops the movie, so the caller has to start again with Begin. Width and Height must
 * stay unchanged from Begin to End, since sizes are worked out from them afresh.
 */
#include "viewer/export/avi_writer.h"

#include <QPainter>

#include <cerrno>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace varkon::viewer {
namespace {

// Sizes of the fixed part: RIFF head 12, hdrl list 12 + avih 64 + strl list 12 + strh 64 +
// strf 48, movi list head 12, idx1 head 8.
constexpr uint64_t kHeadBytes = 12 + 12 + 64 + 12 + 64 + 48 + 12;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
// File positions of the main header's total frames and the video stream header's length.
constexpr long kTotalFramesAt = 12 + 12 + 8 + 16;
// Counted from the file start to the ninth field of the strh data: 140. Both positions hold only
// while Begin writes the headers in exactly this order and size.
constexpr long kStreamLengthAt = 12 + 12 + 64 + 12 + 8 + 32;

// Spells out the byte order, low byte first as RIFF wants it, so the result does not depend on the
// machine.
void le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

TAviWriter::~TAviWriter() { Abort(); }

uint32_t TAviWriter::frameBytes() const {
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    // AddFrame repeats this sum for its row buffer, and the two must agree.
    const uint64_t stride = (uint64_t(Width) * 3 + 3) & ~uint64_t(3);
    return uint32_t(stride * uint64_t(Height));
}

uint64_t TAviWriter::FileSizeFor(int frames) const {
    const uint64_t stride = (uint64_t(Width) * 3 + 3) & ~uint64_t(3);
    const uint64_t frame = stride * uint64_t(Height);
    // Per frame an 8-byte chunk head, the pixels and a 16-byte index entry, plus the 8-byte idx1
    // head. One frame of 2 x 2 has a stride of 8 and 16 pixel bytes: 224 + 24 + 8 + 16 = 272.
    return kHeadBytes + uint64_t(frames) * (8 + frame + (frame & 1)) + 8 + 16 * uint64_t(frames);
}

bool TAviWriter::put(const void* data, size_t n) {
    // After a first failure nothing more is written, so callers may chain writes and look at
    // writeError_ afterwards.
    if (writeError_) return false;
    if (std::fwrite(data, 1, n, f_) != n) writeError_ = true;
    return !writeError_;
}

bool TAviWriter::put32(uint32_t v) {
    uint8_t b[4];
    le32(b, v);
    return put(b, 4);
}

std::string AviProblemText(const AviProblem& p) {
    switch (p.Fault) {
        case AviFault::None: return {};
        case AviFault::BadSize: return "The movie size must lie within 1 .. 8192 pixels";
        case AviFault::NoImages: return "There are no images for the movie";
        case AviFault::BadFrameTime: return "The frame time must be at least 1 ms";
        case AviFault::TooLarge:
            return "The movie would be larger than an AVI file can hold (" + std::to_string(p.Megabytes) +
                   " MB); choose a smaller size or fewer images";
        case AviFault::CannotCreate: return "Cannot create " + p.Path + ": " + p.Detail;
        case AviFault::CannotWrite: return "Cannot write " + p.Path + ": " + p.Detail;
        case AviFault::NotOpen: return "The movie file is not open";
        case AviFault::TooManyFrames: return "More frames than announced";
        case AviFault::LacksFrames: return "The movie lacks frames";
    }
    return {};
}

bool TAviWriter::fail(AviProblem& error, AviProblem why) {
    // The cause is built by the caller before Abort closes the file, so closing cannot change the
    // errno it was worded from.
    error = std::move(why);
    Abort();
    return false;
}

void TAviWriter::Abort() {
    // Without an open file nothing at all is done, beside_ included; that is why Begin resets
    // beside_ itself when opening fails.
    if (!f_) return;
    std::fclose(f_);
    f_ = nullptr;
    beside_.reset();
    index_.clear();
}

bool TAviWriter::Begin(int frames, AviProblem& error) {
    Abort();
    // The flag outlasts a failed movie and would silence each write of the next one.
    writeError_ = false;
    index_.clear();
    if (Width < 1 || Height < 1 || Width > 8192 || Height > 8192)
        return fail(error, {AviFault::BadSize});
    if (frames < 1) return fail(error, {AviFault::NoImages});
    if (FrameTime < 1) return fail(error, {AviFault::BadFrameTime});
    if (FileSizeFor(frames) > MaxFileBytes)
        return fail(error, {AviFault::TooLarge, {}, {}, FileSizeFor(frames) / (1024 * 1024)});
    beside_ = std::make_unique<platform::BesideFile>(FileName);
    if (const int why = beside_->Error()) {
        beside_.reset();
        return fail(error, {AviFault::CannotCreate, FileName, platform::CauseText(why)});
    }
    f_ = std::fopen(beside_->Name().c_str(), "wb");
    if (!f_) {
        // errno is taken before the reset, which may make system calls of its own.
        const int why = errno;
        beside_.reset();
        return fail(error, {AviFault::CannotCreate, FileName, platform::CauseText(why)});
    }
    announced_ = frames;
    const uint32_t fb = frameBytes();
    // At 40 ms this is 40000, and the stream's rate over scale, 1000000 / 40000, gives 25 frames
    // per second.
    const uint32_t usPerFrame = uint32_t(FrameTime) * 1000u;

    // The zero is the RIFF size, which End patches at position 4.
    put("RIFF", 4), put32(0), put("AVI ", 4);
    put("LIST", 4), put32(4 + 64 + 12 + 64 + 48), put("hdrl", 4);
    // Main header.
    put("avih", 4), put32(56);
    put32(usPerFrame);
    // Multiplied in 64 bits, as a large frame times 1000 does not fit in 32. The division relies
    // on the FrameTime check above.
    put32(uint32_t(uint64_t(fb) * 1000 / uint64_t(FrameTime)));  // max bytes per second
    put32(0);                                                     // padding granularity
    put32(kAvifHasIndex);
    put32(uint32_t(frames));  // total frames
    put32(0);                 // initial frames
    put32(1);                 // streams
    put32(fb);                // suggested buffer size
    put32(uint32_t(Width)), put32(uint32_t(Height));
    for (int i = 0; i < 4; ++i) put32(0);
    // The video stream.
    put("LIST", 4), put32(4 + 64 + 48), put("strl", 4);
    put("strh", 4), put32(56);
    put("vids", 4), put("DIB ", 4);
    put32(0);                    // flags
    put32(0);                    // priority and language
    put32(0);                    // initial frames
    put32(usPerFrame);           // scale
    put32(1000000);              // rate: rate / scale = frames per second
    put32(0);                    // start
    put32(uint32_t(frames));     // length
    put32(fb);                   // suggested buffer size
    put32(0xFFFFFFFFu);          // quality: default
    put32(0);                    // sample size: varies (one frame per chunk)
    put32(0);                    // frame rectangle left, top (16 bits each)
    put32(uint32_t(Width) | (uint32_t(Height) << 16));
    put("strf", 4), put32(40);
    put32(40), put32(uint32_t(Width)), put32(uint32_t(Height));  // bottom-up rows
    put32(1u | (24u << 16));                                     // planes 1, 24 bits
    put32(0), put32(fb), put32(0), put32(0), put32(0), put32(0);
    // The list's size is left at zero; End patches it at moviStart_ - 4.
    put("LIST", 4), put32(0);
    moviStart_ = std::ftell(f_);
    put("movi", 4);
    if (writeError_) return fail(error, {AviFault::CannotWrite, FileName, platform::CauseText(errno)});
    return true;
}

bool TAviWriter::AddFrame(const QImage& frame, AviProblem& error) {
    if (!f_) return fail(error, {AviFault::NotOpen});
    if (int(index_.size()) >= announced_) return fail(error, {AviFault::TooManyFrames});
    QImage rgb(Width, Height, QImage::Format_RGB888);
    // Black shows wherever the image does not reach, and a null image gives a wholly black frame
    // that still counts.
    rgb.fill(Qt::black);
    if (!frame.isNull()) {
        QPainter p(&rgb);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (Stretch)
            p.drawImage(QRect(0, 0, Width, Height), frame);
        else
            p.drawImage(QPoint((Width - frame.width()) / 2, (Height - frame.height()) / 2), frame);
    }
    const uint32_t fb = frameBytes();
    const size_t stride = (size_t(Width) * 3 + 3) & ~size_t(3);
    const long at = std::ftell(f_);
    put("00db", 4), put32(fb);
    std::vector<uint8_t> row(stride, 0);
    // The picture is stored bottom row first, with blue, green, red in each pixel, while the
    // QImage holds red, green, blue from the top.
    for (int y = Height - 1; y >= 0; --y) {
        const uchar* s = rgb.constScanLine(y);
        for (int x = 0; x < Width; ++x) {
            row[size_t(x) * 3] = s[x * 3 + 2];
            row[size_t(x) * 3 + 1] = s[x * 3 + 1];
            row[size_t(x) * 3 + 2] = s[x * 3];
        }
        put(row.data(), stride);
    }
    if (fb & 1) put("\0", 1);
    if (writeError_) return fail(error, {AviFault::CannotWrite, FileName, platform::CauseText(errno)});
    // Offsets count from the "movi" word, so the first frame has offset 4. The entry is added
    // after the writes succeeded, which keeps the index to whole frames.
    index_.push_back({uint32_t(at - moviStart_), fb});
    return true;
}

void TAviWriter::SkipFrame() {
    // Ten announced and two skipped make End expect eight; the headers still say ten until End
    // patches them.
    if (announced_ > 0) --announced_;
}

bool TAviWriter::End(AviProblem& error) {
    if (!f_) return fail(error, {AviFault::NotOpen});
    if (int(index_.size()) != announced_) return fail(error, {AviFault::LacksFrames});
    if (index_.empty()) return fail(error, {AviFault::NoImages});
    // Taken before the index is written, because idx1 lies outside the movi list.
    const long moviEnd = std::ftell(f_);
    put("idx1", 4), put32(uint32_t(index_.size() * 16));
    for (const Entry& e : index_) put("00db", 4), put32(kAviifKeyframe), put32(e.offset), put32(e.size);
    // Has to be read before the first patch moves the file position.
    const long end = std::ftell(f_);
    uint8_t b[4];
    auto patch = [&](long at, uint32_t v) {
        le32(b, v);
        if (std::fseek(f_, at, SEEK_SET) != 0) writeError_ = true;
        put(b, 4);
    };
    patch(4, uint32_t(end - 8));
    patch(moviStart_ - 4, uint32_t(moviEnd - moviStart_));
    // The frame counts of the main header and the stream header: frames left out make them
    // smaller than announced.
    patch(kTotalFramesAt, uint32_t(index_.size()));
    patch(kStreamLengthAt, uint32_t(index_.size()));
    if (!writeError_ && std::fflush(f_) != 0) writeError_ = true;
    if (writeError_) return fail(error, {AviFault::CannotWrite, FileName, platform::CauseText(errno)});
    // Closing can still report a failed write, so the commit follows only a clean close and an
    // earlier movie of that name is not replaced by a broken one.
    int why = std::fclose(f_) != 0 ? errno : 0;
    f_ = nullptr;
    if (!why) why = beside_->Commit();
    beside_.reset();
    index_.clear();
    if (why) {
        error = {AviFault::CannotWrite, FileName, platform::CauseText(why)};
        return false;
    }
    return true;
}

}  // namespace varkon::viewer
