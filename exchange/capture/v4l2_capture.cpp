/*
 * Finds V4L2 capture nodes, takes one frame from a chosen node and converts it to 24-bit RGB.
 * GrabFrame settles on a pixel format first, then gets the raw bytes by read() or from
 * memory-mapped buffers, and both ways end in FrameToImage, which checks the size before touching
 * pixels. Descriptors are held by a small guard, so early returns close them.
 */
#include "exchange/capture/v4l2_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

// A signal arriving during the call makes it fail with EINTR; the request is then simply repeated,
// so callers see only real failures.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Closes the descriptor on leaving the scope, which the many early returns and continues below
// depend on.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

uint8_t clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

std::vector<CaptureDevice> ListCaptureDevices(const std::string& devFolder) {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    // With the error code passed, a folder that is missing or cannot be opened gives an empty
    // range rather than an exception.
    for (const auto& e : fs::directory_iterator(devFolder, ec)) {
        const std::string name = e.path().filename().string();
        // Needs the prefix "video" and at least one character after it; the next check lets only
        // digits through, so stoi gets a plain number.
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        if (name.find_first_not_of("0123456789", 5) != std::string::npos) continue;
        nodes.emplace_back(std::stoi(name.substr(5)), e.path().string());
    }
    // Sorted by the number, not the text: video2 comes before video10.
    std::sort(nodes.begin(), nodes.end());
    std::vector<CaptureDevice> out;
    for (const auto& [number, path] : nodes) {
        Fd f{::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
        if (f.fd < 0) continue;
        v4l2_capability cap{};
        if (xioctl(f.fd, VIDIOC_QUERYCAP, &cap) < 0) continue;
        // capabilities covers the whole physical device, device_caps just the opened node. Where
        // the driver supplies the latter it decides, otherwise a node of the same device that
        // cannot capture would be listed too.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
        out.push_back({path, reinterpret_cast<const char*>(cap.card), reinterpret_cast<const char*>(cap.driver)});
    }
    return out;
}

// Checks dimensions, format and data length, then converts row by row into a fresh image. The
// output picture is assigned only at the end, so a refused frame leaves it as it was.
bool FrameToImage(uint32_t fourcc, int width, int height, int bytesPerLine, const uint8_t* data, size_t size,
                  QImage& picture) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    int bpp = 0;
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: bpp = 2; break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: bpp = 3; break;
    case V4L2_PIX_FMT_GREY: bpp = 1; break;
    default: return false;
    }
    // Rows may be padded, so the driver's row length is used; a value too small for the pixels,
    // such as 0, is taken as rows without padding.
    const size_t line = bytesPerLine >= width * bpp ? size_t(bytesPerLine) : size_t(width) * bpp;
    // The last row needs no padding: two rows of two BGR24 pixels with 8 bytes a line need 8 + 6 =
    // 14 bytes.
    if (size < line * size_t(height - 1) + size_t(width) * bpp) return false;
    QImage img(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = data + line * size_t(y);
        uint8_t* d = img.scanLine(y);
        for (int x = 0; x < width; ++x) {
            uint8_t r, g, b;
            if (fourcc == V4L2_PIX_FMT_YUYV) {
                // Two neighbouring pixels share four bytes, Y0 U Y1 V; x & ~1 finds the pair's
                // start, so pixels 0 and 1 both take U from byte 1 and V from byte 3. The factors
                // are scaled by 256, hence the shifts. For 76, 85, 150, 255: u = -43, v = 127, and
                // red is 76 + 178 = 254 for the first pixel and 150 + 178 = 328, clamped to 255,
                // for the second.
                const int y0 = s[2 * x], u = s[(x & ~1) * 2 + 1] - 128, v = s[(x & ~1) * 2 + 3] - 128;
                r = clamp(y0 + ((359 * v) >> 8));
                g = clamp(y0 - ((88 * u + 183 * v) >> 8));
                b = clamp(y0 + ((454 * u) >> 8));
            } else if (fourcc == V4L2_PIX_FMT_RGB24) {
                r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
            } else if (fourcc == V4L2_PIX_FMT_BGR24) {
                b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            } else {
                r = g = b = s[x];
            }
            d[3 * x] = r, d[3 * x + 1] = g, d[3 * x + 2] = b;
        }
    }
    picture = img;
    return true;
}

bool GrabFrame(const std::string& devicePath, QImage& picture, std::string& error) {
    Fd f{::open(devicePath.c_str(), O_RDWR | O_CLOEXEC)};
    if (f.fd < 0) {
        error = devicePath + ": " + std::strerror(errno);
        return false;
    }
    v4l2_capability cap{};
    if (xioctl(f.fd, VIDIOC_QUERYCAP, &cap) < 0) {
        error = devicePath + " is no video device";
        return false;
    }
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(f.fd, VIDIOC_G_FMT, &fmt) < 0) {
        error = devicePath + ": no format";
        return false;
    }
    // The device's own format when this knows it, otherwise ask for YUYV, which most offer.
    const uint32_t known[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_GREY};
    if (std::find(std::begin(known), std::end(known), fmt.fmt.pix.pixelformat) == std::end(known)) {
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        // A driver may accept the call yet put another format into fmt, so the result is compared
        // as well.
        if (xioctl(f.fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
            error = devicePath + ": no picture format that can be read";
            return false;
        }
    }
    // Refers to fmt itself, so it shows the sizes the driver wrote back if the format was changed.
    const v4l2_pix_format& p = fmt.fmt.pix;
    if (caps & V4L2_CAP_READWRITE) {
        std::vector<uint8_t> frame(std::max<size_t>(p.sizeimage, size_t(p.bytesperline) * p.height));
        ssize_t n;
        do n = ::read(f.fd, frame.data(), frame.size());
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            error = devicePath + ": " + std::strerror(errno);
            return false;
        }
        // Passes the count really read, so a short read is refused by the length check instead of
        // being shown with blank rows.
        if (!FrameToImage(p.pixelformat, int(p.width), int(p.height), int(p.bytesperline), frame.data(), size_t(n), picture)) {
            error = devicePath + ": frame cannot be read";
            return false;
        }
        return true;
    }
    if (!(caps & V4L2_CAP_STREAMING)) {
        error = devicePath + " offers neither reading nor streaming";
        return false;
    }
    v4l2_requestbuffers req{};
    // Two buffers are a request; the driver writes the number it granted into count, which the
    // loop below follows.
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(f.fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 1) {
        error = devicePath + ": no capture buffers";
        return false;
    }
    std::vector<std::pair<void*, size_t>> maps;
    bool ok = true;
    for (uint32_t i = 0; i < req.count && ok; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        // Fills in the length and offset that mmap needs for this buffer.
        ok = xioctl(f.fd, VIDIOC_QUERYBUF, &b) >= 0;
        if (!ok) break;
        void* m = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, b.m.offset);
        ok = m != MAP_FAILED;
        // Only successful mappings are kept, in index order, so maps[b.index] matches the driver's
        // buffer and cleanup unmaps nothing else.
        if (ok) maps.emplace_back(m, b.length);
        // Buffers are queued before streaming starts, since the driver can fill only queued ones.
        ok = ok && xioctl(f.fd, VIDIOC_QBUF, &b) >= 0;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ok = ok && xioctl(f.fd, VIDIOC_STREAMON, &type) >= 0;
    if (ok) {
        pollfd pfd{f.fd, POLLIN, 0};
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        // The device was opened blocking, so DQBUF alone could wait forever on a camera without
        // signal; poll limits the wait to 5 seconds.
        ok = ::poll(&pfd, 1, 5000) > 0 && xioctl(f.fd, VIDIOC_DQBUF, &b) >= 0 && b.index < maps.size();
        if (ok)
            ok = FrameToImage(p.pixelformat, int(p.width), int(p.height), int(p.bytesperline),
                              static_cast<const uint8_t*>(maps[b.index].first), std::min<size_t>(b.bytesused ? b.bytesused : b.length, maps[b.index].second),
                              picture);
        xioctl(f.fd, VIDIOC_STREAMOFF, &type);
    }
    // Runs after success and failure alike; the picture has its own pixels by now and does not
    // point into the mappings.
    for (const auto& [m, len] : maps) ::munmap(m, len);
    if (!ok) error = devicePath + ": no frame arrived";
    return ok;
}

}  // namespace varkon::exchange
