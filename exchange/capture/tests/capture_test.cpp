// The video capture library: device listing, frame conversion, and the real library as the
// workstation loads it. This machine has no capture device, so grabbing a frame is not tested.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <linux/videodev2.h>

#include <filesystem>
#include <fstream>

#include "core/plugins/capture_module.h"
#include "exchange/capture/capture_form.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange;
namespace fs = std::filesystem;

TEST(VideoCapture, OnlyCaptureNodesAreListed) {
    varkon::testing::TempDir t{"capture"};
    // Files that are no devices, and names that are no video nodes, list nothing.
    for (const char* name : {"video0", "video", "videox", "audio0"}) std::ofstream(t / name) << "x";
    EXPECT_TRUE(ListCaptureDevices(t.str() + "/").empty());
    EXPECT_TRUE(ListCaptureDevices((t / "missing").string() + "/").empty());
    TCaptureForm form(t.str() + "/", t.str() + "/");
    EXPECT_EQ(form.NoDeviceLabel->text().toStdString(), kNoCaptureDevice);
    EXPECT_FALSE(form.NoDeviceLabel->isHidden());
    EXPECT_FALSE(form.CaptureBtn->isEnabled());
    EXPECT_EQ(form.DeviceBox->count(), 0);
}

TEST(VideoCapture, FramesOfEachFormatBecomeRgb) {
    struct Case {
        uint32_t fourcc;
        std::vector<uint8_t> data;  // two pixels of one row
        int bytesPerLine;
        bool ok;
        std::vector<uint8_t> rgb;
    };
    const std::vector<Case> cases = {
        {V4L2_PIX_FMT_YUYV, {128, 128, 128, 128}, 4, true, {128, 128, 128, 128, 128, 128}},
        {V4L2_PIX_FMT_YUYV, {76, 85, 150, 255}, 4, true, {254, 0, 0, 255, 74, 73}},
        {V4L2_PIX_FMT_RGB24, {1, 2, 3, 4, 5, 6}, 6, true, {1, 2, 3, 4, 5, 6}},
        {V4L2_PIX_FMT_BGR24, {1, 2, 3, 4, 5, 6, 0, 0}, 8, true, {3, 2, 1, 6, 5, 4}},
        {V4L2_PIX_FMT_GREY, {9, 200}, 2, true, {9, 9, 9, 200, 200, 200}},
        {V4L2_PIX_FMT_MJPEG, {1, 2, 3, 4}, 4, false, {}},
        {V4L2_PIX_FMT_RGB24, {1, 2, 3, 4, 5}, 6, false, {}},  // one byte short
    };
    for (const Case& c : cases) {
        QImage img;
        const bool ok = FrameToImage(c.fourcc, 2, 1, c.bytesPerLine, c.data.data(), c.data.size(), img);
        ASSERT_EQ(ok, c.ok) << c.fourcc;
        if (!ok) continue;
        EXPECT_EQ(std::vector<uint8_t>(img.constScanLine(0), img.constScanLine(0) + 6), c.rgb) << c.fourcc;
    }
}

TEST(VideoCapture, TheLibraryShowsItsWindowWithoutDevices) {
    varkon::testing::TempDir t{"capturelib"};
    const std::string program = t.str() + "/";
    fs::copy_file(CAPTURE_LIBRARY, program + "libcapture.so");
    bool shown = false;
    QTimer::singleShot(50, [&] {
        // The library's own copy of the window: found by its names.
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->objectName(), "CaptureForm");
        shown = true;
        // This machine has no video device (its /dev is listed for real).
        if (ListCaptureDevices().empty())
            EXPECT_EQ(w->findChild<QLabel*>("NoDeviceLabel")->text().toStdString(), kNoCaptureDevice);
        QTest::mouseClick(w->findChild<QPushButton*>("CloseBtn"), Qt::LeftButton);
    });
    void* module = varkon::browser::OpenCaptureModule(program);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(shown);
    varkon::browser::CloseCaptureModule(module);
}
