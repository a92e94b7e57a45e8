// The defaults of the host's hand-off calls: what a host without the browser's forms does (the
// standalone host and tests). The browser's host overrides the ones its forms provide.
#include <filesystem>

#include "core/helpers/mask_files.h"
#include "core/localdb/pacs_database.h"
#include "core/plugins/plugin_finders.h"
#include "viewer/viewer_host.h"

namespace varkon::viewer {

namespace {
int gPostProcGlyph = 0;  // the one glyph of the run when no browser holds it
}

int TViewerHost::PostProcGlyph() const { return gPostProcGlyph; }
void TViewerHost::SetPostProcGlyph(int glyph) { gPostProcGlyph = glyph; }
controls::TImageList* TViewerHost::PostProcImages() { return nullptr; }

std::string TViewerHost::FindTlaGenerator() {
    std::string p;
    browser::FindTlaGenerator(p);
    return p;
}
std::string TViewerHost::FindTlaViewer() {
    std::string p;
    browser::FindTlaViewer(p);
    return p;
}
std::string TViewerHost::FindOrthoViewLauncher(std::string& key) {
    std::string p;
    browser::FindOrthoViewLauncher(p);
    key = browser::OrthoViewKeyName;
    return p;
}
std::string TViewerHost::FindNucDataFolder() {
    std::string p;
    browser::FindNucDataFolder({}, p);
    return p;
}
std::string TViewerHost::FindNucProgram() {
    std::string p;
    browser::FindNucProgram({}, p);
    return p;
}

bool TViewerHost::ReimportModifiedFile(const std::string& fileName) {
    try {
        core::TpacsDatabaseClass& db = ViewerDatabase();
        db.FileToRegister = fileName;
        return db.RegisterImage();
    } catch (...) {
        return false;
    }
}

void TViewerHost::CopyMatchingFiles(const std::string& sourceDir, const std::string& mask, const std::string& targetDir) {
    browser::CopyMatchingFiles(sourceDir, mask, targetDir);
}

TPrintManagerHook* TViewerHost::PrintManager() { return nullptr; }
TReportWriterHook* TViewerHost::ReportWriter() { return nullptr; }
bool TViewerHost::ShowReportPage(const std::string&) { return false; }
void TViewerHost::ShowAbout() {}
void TViewerHost::ClickHelpButton() {}

}  // namespace varkon::viewer
