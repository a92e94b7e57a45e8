/*
 * Shows a small dialog that lists the capture devices found under a device folder and saves one
 * frame of the chosen device as a bitmap each time Capture is clicked. The constructor builds the
 * widgets and fills the device list once; CaptureBtnClick then grabs, names and saves a frame,
 * reporting the outcome in the status line. Both rely on the combo box and the device vector
 * having the same order.
 */
#include "exchange/capture/capture_form.h"
#include "core/helpers/qt/bitmaps.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace varkon::exchange {

namespace fs = std::filesystem;

TCaptureForm::TCaptureForm(const std::string& outputFolder, const std::string& devFolder, QWidget* parent)
    : QDialog(parent), folder_(outputFolder) {
    setObjectName("CaptureForm");
    setWindowTitle("Video Capture");
    auto* v = new QVBoxLayout(this);
    DeviceBox = new QComboBox(this);
    DeviceBox->setObjectName("DeviceBox");
    v->addWidget(DeviceBox);
    NoDeviceLabel = new QLabel(kNoCaptureDevice, this);
    NoDeviceLabel->setObjectName("NoDeviceLabel");
    v->addWidget(NoDeviceLabel);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    v->addWidget(StatusLabel);
    // What the status line says after a capture: the file not written, the pictures taken.
    Messages = new QPlainTextEdit("Cannot write %1\n%1 picture(s) captured", this);
    Messages->setObjectName("Messages");
    Messages->hide();
    auto* b = new QHBoxLayout;
    CaptureBtn = new QPushButton("Capture", this);
    CaptureBtn->setObjectName("CaptureBtn");
    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    b->addStretch();
    b->addWidget(CaptureBtn);
    b->addWidget(CloseBtn);
    v->addLayout(b);
    connect(CaptureBtn, &QPushButton::clicked, this, [this] { CaptureBtnClick(); });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    // One item is added for each device in vector order, so the current index of the box is also
    // the index into Devices.
    Devices = ListCaptureDevices(devFolder);
    for (const CaptureDevice& d : Devices)
        DeviceBox->addItem(QString::fromStdString(d.Card + " (" + d.Path + ")"));
    NoDeviceLabel->setVisible(Devices.empty());
    if (Devices.empty()) {
        CaptureBtn->setEnabled(false);
        DeviceBox->setEnabled(false);
    }
}

void TCaptureForm::CaptureBtnClick() {
    const int i = DeviceBox->currentIndex();
    // A combo box without items reports index -1.
    if (i < 0 || i >= int(Devices.size())) return;
    QImage frame;
    std::string error;
    if (!GrabFrame(Devices[size_t(i)].Path, frame, error)) {
        StatusLabel->setText(QString::fromStdString(error));
        return;
    }
    // The next free name: pictures of an earlier capture in the folder stay.
    std::string file;
    std::error_code ec;
    // The counter moves on before each try: with Capture1.bmp and Capture2.bmp present, a new
    // window saves Capture3.bmp. The folder is joined without a separator, so it must end in "/".
    // A failing lookup sets ec and counts as not existing, which ends the loop instead of
    // throwing.
    do file = folder_ + "Capture" + std::to_string(++Captured) + ".bmp";
    while (fs::exists(file, ec));
    if (core::SavePicture(frame, file, "BMP") != 0) {
        StatusLabel->setText(Messages->toPlainText().section('\n', 0, 0).arg(QString::fromStdString(file)));
        return;
    }
    StatusLabel->setText(Messages->toPlainText().section('\n', 1, 1).arg(Captured));
}

}  // namespace varkon::exchange
