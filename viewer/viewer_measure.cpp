// The viewer's one measurement list, shared by all its views, stored with the study as
// "measurements.cfg" (CR LF lines, no header), cleared, and the last measurement taken back.
#include <QPlainTextEdit>
#include <QAction>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "index/index_files.h"
#include "platform/text_lines.h"
#include "platform/write_road.h"
#include "core/processlog/form/process_log_form.h"
#include "core/srpages/sr_pages.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/viewer_form.h"

#include "platform/text1252.h"

namespace varkon::viewer {

namespace fs = std::filesystem;

void TViewerForm::bindMeasureMenu() {
    const std::pair<const char*, void (TViewerForm::*)()> items[] = {
        {"Clearallmeassurements1", &TViewerForm::Clearallmeassurements1Click},
        {"Clearlastmeassurement1", &TViewerForm::Clearlastmeassurement1Click}};
    for (const auto& [name, fn] : items)
        if (QAction* a = Action(name)) connect(a, &QAction::triggered, this, [this, fn = fn] { (this->*fn)(); });
    if (QAction* a = Action("Storemeasurements1"))
        connect(a, &QAction::triggered, this, [this] { Storemeasurements1Click(); });
}

namespace {

// Every refresh of the strip reads the file again: a line is known as filed once.
void addFiled(std::vector<QString>& filed, const std::vector<QString>& lines) {
    for (const QString& line : lines)
        if (std::find(filed.begin(), filed.end(), line) == filed.end()) filed.push_back(line);
}

}  // namespace

bool TViewerForm::Storemeasurements1Click() {
    core::TStudyInfo study;
    // Said in the words of the line of MeasurementNotices for the cause, "%1" the place.
    auto fail = [this](int line, const std::string& place = {}, const std::string& cause = {}) {
        const QString words = MeasurementNotices->toPlainText().split('\n').value(line);
        const std::string text =
            platform::fillNumberedPlaces(platform::utf8ToCp1252(words.toStdString()), {place, platform::utf8ToCp1252(cause)});
        if (auto* log = host_.ProcessLog()) log->LogMessage("Error", text);
        notice(text);
        return false;
    };
    if (!TabStudy(SelectedTab(), study)) return fail(0);
    // The study UID becomes a folder name: only a well-formed UID may.
    if (!core::IsIndexUid(study.StudyInstanceUID) || host_.DatabaseFolder() == "direct") return fail(1);
    const fs::path folder = fs::path(host_.DatabaseFolder()) / study.StudyInstanceUID;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(2, folder.string());
    const fs::path file = folder / "measurements.cfg";
    std::string text;
    for (const QString& line : StoredMeasurements) text += line.toLatin1().toStdString() + "\r\n";
    // Beside and renamed over: a failed write keeps the measurements stored before.
    if (const int error = platform::WriteWhole(file.string(), text)) return fail(3, file.string(), platform::CauseText(error));
    addFiled(FiledMeasurements, StoredMeasurements);
    return true;
}

void TViewerForm::TakeMeasurementsFile(const std::vector<std::string>& lines) {
    std::vector<QString> taken;
    taken.reserve(lines.size());
    for (const auto& l : lines) taken.push_back(QString::fromLatin1(l.data(), qsizetype(l.size())));
    auto has = [](const std::vector<QString>& list, const QString& line) {
        return std::find(list.begin(), list.end(), line) != list.end();
    };
    // A filed line that is no longer in the list was erased or moved (a move replaces the line by
    // a new one) since it was read or stored: the file brings it back only when the person puts
    // it there again by storing. Lines drawn and not stored yet stay after the file's lines.
    // (Two equal lines count apart: erasing one of them leaves one.)
    std::vector<QString> merged;
    for (const QString& line : taken)
        if (!has(FiledMeasurements, line) || std::count(merged.begin(), merged.end(), line) <
                                                  std::count(StoredMeasurements.begin(), StoredMeasurements.end(), line))
            merged.push_back(line);
    for (const QString& line : StoredMeasurements)
        if (!has(FiledMeasurements, line) && !has(taken, line)) merged.push_back(line);
    addFiled(FiledMeasurements, taken);
    if (merged == StoredMeasurements) return;
    StoredMeasurements = std::move(merged);
    // The views draw the list as it now is: what they show is what Store writes.
    for (int n = 1; n <= kViewCount; ++n)
        if (auto* v = dView(n); v && v->ImageLoaded()) v->Rerender();
}

void TViewerForm::Clearallmeassurements1Click() {
    StoredMeasurements.clear();
    if (auto* v = getActViewer(); v && !v->DCMfilename().isEmpty()) v->setDCMfilename(v->DCMfilename());
}

void TViewerForm::Clearlastmeassurement1Click() {
    auto* v = getActViewer();
    if (!v) return;
    if (auto* t = v->findChild<view::tools::TMouseTools*>()) t->DeleteLastMeassurement();
    if (!v->DCMfilename().isEmpty()) v->setDCMfilename(v->DCMfilename());
}

}  // namespace varkon::viewer

namespace varkon::viewer {

bool TViewerForm::WriteCalibration(const std::string& file, double x, double y) {
    auto fixed = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.4f", v);  // locale-free: the program runs in the C numeric locale
        return std::string(b);
    };
    const std::string local = host_.ProgramFolder() + "dcmodify";
    const std::string program = ::access(local.c_str(), X_OK) == 0 ? local : "dcmodify";
    const std::string value = fixed(x) + "\\" + fixed(y);
    // Pixel Spacing inserted or replaced; Imager Pixel Spacing changed only where the file has it.
    const int s1 = core::ExecuteAndWait({}, program, {"-i", "(0028,0030)=" + value, file}, false, std::chrono::minutes(2));
    const int s2 =
        core::ExecuteAndWait({}, program, {"-imt", "-m", "(0018,1164)=" + value, file}, false, std::chrono::minutes(2));
    if (s1 != 0 || s2 != 0) {
        if (auto* log = host_.ProcessLog())
            log->LogMessage("Error", "dcmodify failed (exit status " + std::to_string(s1 != 0 ? s1 : s2) + ") on " +
                                         file + "; the calibration was not written");
        return false;
    }
    return true;
}

void TViewerForm::dView9CalibrationEnds(view::TdView* v) {
    if (!v || v->DCMfilename().isEmpty()) return;
    if (v->DCMloadMultipleFiles()) {
        if (auto* log = host_.ProcessLog()) log->LogMessage("Error", "A stack of files is not calibrated");
        return;
    }
    // The view reports the end of a cancelled calibration too: the file keeps its spacing then
    // (written back, it would lose its precision to the four decimals).
    if (auto* t = v->findChild<view::tools::TMouseTools*>(); t && !t->CalibrationApplied()) return;
    std::string file = v->DCMfilename().toLatin1().toStdString();
    if (const auto k = file.find("#FRM"); k != std::string::npos) file.resize(k);
    const auto& d = v->DicomInfo();
    WriteCalibration(file, d.PixelSpacingX, d.PixelSpacingY);
    v->setDCMfilename(v->DCMfilename());
}

}  // namespace varkon::viewer
