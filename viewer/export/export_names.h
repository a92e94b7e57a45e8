#pragma once
// Names of exported pictures.
#include <string>

namespace varkon::viewer {

// A tab caption as a file name: "/", ".", ",", "^", ":" and "\" become "-".
std::string CleanExportCaption(std::string caption);
// Splits a chosen file name into the name without its extension and the extension with its dot.
void SplitExportName(const std::string& chosen, std::string& base, std::string& ext);
// base + " S" + series + " I" + image + ext.
std::string SeriesImageName(const std::string& base, int series, int image, const std::string& ext);
// The folder of a path, with its trailing "/" (empty for a bare name).
std::string FolderOf(const std::string& path);
// A file name without its frame suffix ("#FRM<n>").
std::string WithoutFrame(const std::string& name);

}  // namespace varkon::viewer
