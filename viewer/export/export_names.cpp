/*
 * Pure string helpers that turn a tab caption or chosen path into the target names of exported
 * pictures.
 */
#include "viewer/export/export_names.h"

namespace varkon::viewer {

std::string CleanExportCaption(std::string caption) {
    // Dots and slashes must go, or SplitExportName would later take part of the caption for an
    // extension or folder.
    for (char& c : caption)
        if (c == '/' || c == '.' || c == ',' || c == '^' || c == ':' || c == '\\') c = '-';
    return caption;
}

void SplitExportName(const std::string& chosen, std::string& base, std::string& ext) {
    const size_t slash = chosen.rfind('/');
    const size_t dot = chosen.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/pic" stays whole, with an empty
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        base = chosen;
        ext.clear();
        return;
    }
    base = chosen.substr(0, dot);
    ext = chosen.substr(dot);
}

std::string SeriesImageName(const std::string& base, int series, int image, const std::string& ext) {
    return base + " S" + std::to_string(series) + " I" + std::to_string(image) + ext;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithoutFrame(const std::string& name) {
    // Cuts at the first match: "x.dcm#FRM3" gives "x.dcm".
    const size_t at = name.find("#FRM");
    return at == std::string::npos ? name : name.substr(0, at);
}

}  // namespace varkon::viewer
