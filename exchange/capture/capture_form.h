#pragma once
// The capture window of the video capture library: the machine's capture devices, a Capture
// button that keeps one frame as a picture in the output folder, and Close.
#include <QDialog>

#include <string>

#include "exchange/capture/v4l2_capture.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace varkon::exchange {

inline constexpr const char* kNoCaptureDevice = "No video capture device found.";

class TCaptureForm : public QDialog {
    Q_OBJECT
public:
    TCaptureForm(const std::string& outputFolder, const std::string& devFolder = "/dev/", QWidget* parent = nullptr);
    QComboBox* DeviceBox = nullptr;
    QPushButton *CaptureBtn = nullptr, *CloseBtn = nullptr;
    // Shown alone when the machine has no device; the status line tells what a capture did.
    QLabel* NoDeviceLabel = nullptr;
    QLabel* StatusLabel = nullptr;
    QPlainTextEdit* Messages = nullptr;
    std::vector<CaptureDevice> Devices;
    int Captured = 0;
    void CaptureBtnClick();

private:
    std::string folder_;
};

}  // namespace varkon::exchange
