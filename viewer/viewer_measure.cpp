// The viewer's one measurement list, shared by all its views, stored with the study as
// "measurements.cfg" (CR LF lines, no header), cleared, and the last measurement taken back.
#include <QAction>
#include <filesystem>
#include <fstream>

#include "core/index/index_files.h"
#include "core/processlog/form/process_log_form.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/viewer_form.h"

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

bool TViewerForm::Storemeasurements1Click() {
    core::TStudyInfo study;
    auto fail = [this](const std::string& text) {
        if (auto* log = host_.ProcessLog()) log->LogMessage("Error", text);
        notice(text);
        return false;
    };
    if (!TabStudy(SelectedTab(), study)) return fail("Measurements not stored: no study is open");
    // The study UID becomes a folder name: only a well-formed UID may.
    if (!core::IsIndexUid(study.StudyInstanceUID) || host_.DatabaseFolder() == "direct")
        return fail("Measurements not stored: the study has no folder in the database");
    const fs::path folder = fs::path(host_.DatabaseFolder()) / study.StudyInstanceUID;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fail("Measurements not stored: the study folder " + folder.string() + " does not exist");
    const fs::path file = folder / "measurements.cfg";
    std::string text;
    for (const QString& line : StoredMeasurements) text += line.toLatin1().toStdString() + "\r\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return fail("Measurements not stored: " + file.string() + " could not be written");
    return true;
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
