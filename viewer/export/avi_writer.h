#pragma once
// A RIFF AVI 1.0 writer of our own: one video stream of uncompressed 24-bit frames, an index
// (idx1) at the end. Frames are written as they come, so a long series is never held in memory;
// every frame is stretched to the movie's size. A file that cannot be completed is removed, so a
// failure never leaves half a movie behind.
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/write_road.h"

namespace varkon::viewer {

// Why a movie could not be written: a kind with its facts. The movie form words it from its
// language lines; AviProblemText gives the English sentence.
enum class AviFault : int8_t {
    None,
    BadSize,        // width or height outside 1 .. 8192
    NoImages,
    BadFrameTime,   // below 1 ms
    TooLarge,       // Megabytes: the movie's size
    CannotCreate,   // Path: the file, Detail: the system's message
    CannotWrite,    // Path: the file, Detail: the system's message
    NotOpen,
    TooManyFrames,  // more frames than announced
    LacksFrames,    // fewer frames than announced
};
struct AviProblem {
    AviFault Fault = AviFault::None;
    std::string Path = {};
    std::string Detail = {};
    uint64_t Megabytes = 0;
    explicit operator bool() const { return Fault != AviFault::None; }
};
std::string AviProblemText(const AviProblem& problem);

class TAviWriter {
public:
    // The largest file the format's 32-bit sizes and common readers take (2 GB - 1).
    static constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFull;

    ~TAviWriter();

    std::string FileName;
    int Width = 0;
    int Height = 0;
    int FrameTime = 1000;  // milliseconds per frame
    bool Stretch = true;
    // Tests lower it to show the refusal without writing gigabytes.
    uint64_t MaxFileBytes = kMaxFileBytes;

    // The whole file's size for `frames` frames of Width x Height.
    uint64_t FileSizeFor(int frames) const;
    // Starts the file for `frames` frames (the count is known before the first frame). False with
    // the cause in `error` when the size is out of range, the movie would exceed MaxFileBytes, or
    // the file cannot be created.
    bool Begin(int frames, AviProblem& error);
    // Adds the next frame (converted to 24 bits and stretched to the size).
    bool AddFrame(const QImage& frame, AviProblem& error);
    // One announced frame will not come: the movie is that much shorter.
    void SkipFrame();
    // Writes the index, the final sizes and the frame count. False (file removed) when fewer
    // frames came than announced less those skipped, none came, or a write failed.
    bool End(AviProblem& error);
    // Drops a started file.
    void Abort();
    int FramesWritten() const { return int(index_.size()); }

private:
    bool put(const void* data, size_t n);
    bool put32(uint32_t v);
    bool fail(AviProblem& error, AviProblem why);
    uint32_t frameBytes() const;

    std::FILE* f_ = nullptr;
    // The movie is written beside FileName and takes its name at its end: a movie left off
    // (a full disc, a cancel) leaves an earlier file of that name as it was.
    std::unique_ptr<platform::BesideFile> beside_;
    int announced_ = 0;
    struct Entry {
        uint32_t offset, size;
    };
    std::vector<Entry> index_;
    long moviStart_ = 0;  // file position of the "movi" type word
    bool writeError_ = false;
};

}  // namespace varkon::viewer
