#pragma once
// "Save as movie": the active series or the image selection written as an AVI movie, each frame
// rendered like the active view and stretched to the chosen size.
#include <QDialog>
#include <QImage>

#include <functional>
#include <string>

#include "viewer/export/avi_writer.h"

class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QPushButton;

namespace varkon::viewer {

class TAviWriterForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxSize = 8192;
    explicit TAviWriterForm(QWidget* parent = nullptr);

    QRadioButton* cbSeries = nullptr;
    QRadioButton* cbSelection = nullptr;
    QSpinBox* SpinEdit1 = nullptr;  // width
    QSpinBox* SpinEdit2 = nullptr;  // height
    QSpinBox* SpinEdit3 = nullptr;  // frame time, ms
    QPushButton* TntBitBtn1 = nullptr;
    // Hidden: the error box's title, "Extension must be AVI", the failed write's lead text, then
    // the causes of a failed write (lines 3 on, in the order of AviFault from BadSize).
    QPlainTextEdit* Messages = nullptr;

    // Height divided by width, kept when one size changes.
    void setRatio(double ratio) { ratio_ = ratio; }
    // Fills the dialog for an image of columns x rows (both >= 1) and its frame time (0: 1000 ms).
    void Prepare(int columns, int rows, int frameTimeMs, bool selectionAvailable);

    // ---- what the viewer provides
    // The number of frames of the chosen source and frame k rendered like the active view.
    std::function<int(bool selection)> FrameCount;
    std::function<QImage(bool selection, int k)> RenderFrame;
    std::function<std::string(const std::string& filter, const std::string& defaultExt)> AskSaveName;
    std::function<void(const std::string& title, const std::string& text)> ShowError;
    // Tests lower the writer's size limit.
    uint64_t MaxFileBytes = 0;

    // Asks for the file and writes the movie; the dialog closes in every case. True when written.
    // A frame the viewer renders as no picture (null) is left out of the movie.
    bool TntBitBtn1Click();
    // The movie last written and its frames (empty when the last click wrote none).
    std::string LastWritten;
    int LastFrames = 0;
    // The last click's movie was cut by the program's close (and not kept).
    bool LastCut = false;
    // The last writer's failure as shown (empty after success).
    std::string LastError;
    // A writer's cause in the form's language (UTF-8), its facts placed as they are.
    std::string ProblemText(const AviProblem& problem) const;

protected:
    void changeEvent(QEvent* e) override;

private:
    void keepTitleWhole();
    std::string message(int line) const;
    void widthChanged(int w);
    void heightChanged(int h);
    double ratio_ = 1;
    bool adjusting_ = false;
};

}  // namespace varkon::viewer
