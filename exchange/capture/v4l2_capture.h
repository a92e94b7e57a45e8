#pragma once
// Video capture over V4L2: the capture devices of a device folder, and one frame of a device
// as a picture (read() or memory-mapped streaming, whichever the device offers).
#include <QImage>

#include <string>
#include <vector>

namespace varkon::exchange {

struct CaptureDevice {
    std::string Path;    // "/dev/video0"
    std::string Card;    // the device's own name
    std::string Driver;
};

// The nodes "video<n>" of devFolder (with "/") that can capture video, in number order.
std::vector<CaptureDevice> ListCaptureDevices(const std::string& devFolder = "/dev/");

// One frame of the device in its current size, as 24-bit RGB (YUYV, RGB24, BGR24 and GREY
// formats; others are refused with a message).
bool GrabFrame(const std::string& devicePath, QImage& picture, std::string& error);

// One frame of the pixel format fourcc into RGB; false for a format this does not know or data
// too short for the size.
bool FrameToImage(uint32_t fourcc, int width, int height, int bytesPerLine, const uint8_t* data, size_t size,
                  QImage& picture);

}  // namespace varkon::exchange
