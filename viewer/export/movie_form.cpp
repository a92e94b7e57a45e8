#include "viewer/export/movie_form.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

#include "core/helpers/qt/close_heard.h"
#include "core/netjobs/net_job.h"
#include "platform/text1252.h"
#include "viewer/export/avi_writer.h"

namespace fs = std::filesystem;

namespace varkon::viewer {

TAviWriterForm::TAviWriterForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AviWriterForm");
    setWindowTitle("Save as movie");
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox("Selection", this);
    group->setObjectName("GroupBox1");
    auto* gl = new QVBoxLayout(group);
    cbSeries = new QRadioButton("Current series", group);
    cbSeries->setObjectName("cbSeries");
    cbSelection = new QRadioButton("Current selection", group);
    cbSelection->setObjectName("cbSelection");
    gl->addWidget(cbSeries);
    gl->addWidget(cbSelection);
    top->addWidget(group);
    auto* form = new QFormLayout;
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName("SpinEdit1");
    SpinEdit2 = new QSpinBox(this);
    SpinEdit2->setObjectName("SpinEdit2");
    for (QSpinBox* s : {SpinEdit1, SpinEdit2}) s->setRange(1, kMaxSize);
    SpinEdit3 = new QSpinBox(this);
    SpinEdit3->setObjectName("SpinEdit3");
    SpinEdit3->setRange(1, 10000);
    SpinEdit3->setSuffix(" ms");
    form->addRow("X:", SpinEdit1);
    form->addRow("Y:", SpinEdit2);
    form->addRow("Frame time", SpinEdit3);
    top->addLayout(form);
    TntBitBtn1 = new QPushButton("AVI", this);
    TntBitBtn1->setObjectName("TntBitBtn1");
    TntBitBtn1->setToolTip("Save as AVI");
    top->addWidget(TntBitBtn1);
    Messages = new QPlainTextEdit(this);
    Messages->setObjectName("Messages");
    Messages->setPlainText("Error\nExtension must be AVI\nThe movie could not be written: \n"
                           "The movie size must lie within 1 .. 8192 pixels\nThere are no images for the movie\n"
                           "The frame time must be at least 1 ms\n"
                           "The movie would be larger than an AVI file can hold (%s MB); choose a smaller size or "
                           "fewer images\nCannot create %s: %s\nCannot write %s: %s\nThe movie file is not open\n"
                           "More frames than announced\nThe movie lacks frames");
    Messages->hide();
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int v) { widthChanged(v); });
    connect(SpinEdit2, &QSpinBox::valueChanged, this, [this](int v) { heightChanged(v); });
    connect(TntBitBtn1, &QPushButton::clicked, this, [this] { TntBitBtn1Click(); });
    keepTitleWhole();
}

void TAviWriterForm::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowTitleChange || e->type() == QEvent::FontChange) keepTitleWhole();
}

// The controls alone make a narrow dialog, narrower than its title: a window manager draws the
// title in a bold face between the window's icon and its minimise, maximise and close buttons,
// and cuts it where the frame is too narrow. The dialog is at least as wide as all of them.
void TAviWriterForm::keepTitleWhole() {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics title(bold);
    const int frameButtons = 4 * (title.height() + 10);
    setMinimumWidth(title.horizontalAdvance(windowTitle()) + frameButtons + 2 * title.height());
}

std::string TAviWriterForm::message(int line) const {
    // UTF-8, as the viewer's boxes take their texts and the file name comes.
    return Messages->toPlainText().split('\n').value(line).toStdString();
}

std::string TAviWriterForm::ProblemText(const AviProblem& p) const {
    const int first = int(AviFault::BadSize), last = int(AviFault::LacksFrames), f = int(p.Fault);
    std::string text = f >= first && f <= last ? message(3 + f - first) : std::string();
    if (text.empty()) return AviProblemText(p);
    auto fill = [&text](const std::string& with) {
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, with);
    };
    if (p.Fault == AviFault::TooLarge) fill(std::to_string(p.Megabytes));
    fill(p.Path);
    fill(p.Detail);
    return text;
}

void TAviWriterForm::Prepare(int columns, int rows, int frameTimeMs, bool selectionAvailable) {
    adjusting_ = true;
    SpinEdit1->setValue(std::clamp(columns, 1, kMaxSize));
    SpinEdit2->setValue(std::clamp(rows, 1, kMaxSize));
    adjusting_ = false;
    cbSeries->setChecked(true);
    cbSelection->setEnabled(selectionAvailable);
    ratio_ = double(std::max(rows, 1)) / double(std::max(columns, 1));
    SpinEdit3->setValue(frameTimeMs != 0 ? std::clamp(frameTimeMs, 1, 10000) : 1000);
}

void TAviWriterForm::widthChanged(int w) {
    if (adjusting_ || !isVisible()) return;
    adjusting_ = true;
    SpinEdit2->setValue(std::clamp(int(std::lround(w * ratio_)), 1, kMaxSize));
    adjusting_ = false;
}

void TAviWriterForm::heightChanged(int h) {
    if (adjusting_ || !isVisible() || ratio_ <= 0) return;
    adjusting_ = true;
    SpinEdit1->setValue(std::clamp(int(std::lround(h / ratio_)), 1, kMaxSize));
    adjusting_ = false;
}

bool TAviWriterForm::TntBitBtn1Click() {
    LastError.clear();
    LastWritten.clear();
    LastFrames = 0;
    LastCut = false;
    bool written = false;
    const std::string name = AskSaveName ? AskSaveName("AVI Video (*.avi *.AVI)", "avi") : std::string();
    if (!name.empty()) {
        std::string ext = fs::path(name).extension().string();
        for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (ext != ".AVI") {
            if (ShowError) ShowError(message(0), message(1));
        } else {
            const bool selection = cbSelection->isChecked() && cbSelection->isEnabled();
            const int frames = FrameCount ? FrameCount(selection) : 0;
            // An earlier movie of the name stays until the new one is whole: the writer writes
            // beside it and puts the new one in its place only at the end.
            TAviWriter w;
            w.FileName = name;
            w.Width = SpinEdit1->value();
            w.Height = SpinEdit2->value();
            w.FrameTime = SpinEdit3->value();
            w.Stretch = true;
            if (MaxFileBytes) w.MaxFileBytes = MaxFileBytes;
            AviProblem error;
            bool ok = w.Begin(frames, error);
            int framesWritten = 0;
            {
                // The record lasts while the frames are written; between two frames the close is
                // heard and cuts the movie there. A movie left off is no movie: the writer drops
                // its file (the name only ever holds a whole one), which the record says.
                const std::string count = std::to_string(frames);
                core::TWorkRecord work("export", "of a movie of " + count + " frames to " + name);
                auto done = [&] {
                    work.Done(std::to_string(w.FramesWritten()) + " of " + count +
                              " frames written; a movie left off is not kept");
                };
                done();
                for (int k = 0; ok && k < frames; ++k) {
                    const QImage frame = RenderFrame(selection, k);
                    if (frame.isNull()) w.SkipFrame();
                    else ok = w.AddFrame(frame, error);
                    done();
                    if (!ok || k + 1 == frames) break;
                    core::HearCloseBetweenSteps();
                    if ((LastCut = work.Cut())) break;
                }
                framesWritten = w.FramesWritten();
                if (LastCut) w.Abort();
                else if (ok) ok = w.End(error);
            }
            // Cut by the close: the windows are going, nothing is told.
            if (LastCut) {
                close();
                return false;
            }
            if (ok) {
                LastWritten = name;
                LastFrames = framesWritten;
            }
            if (!ok) {
                w.Abort();
                // The lead and the cause stay apart where a language file's line lost its closing blank.
                std::string lead = message(2);
                if (!lead.empty() && lead.back() != ' ') lead += ' ';
                LastError = lead + ProblemText(error);
                if (ShowError) ShowError(message(0), LastError);
            }
            written = ok;
        }
    }
    close();
    return written;
}

}  // namespace varkon::viewer
