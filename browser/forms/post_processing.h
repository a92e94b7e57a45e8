#pragma once
// The browser's post-processing button: it fetches the selection from the network and hands
// it to an outside program (the nuclear-medicine program gets a copy of the files in its data
// folder). The menu at its popup edge chooses the program by the button's glyph.
#include <string>
#include <utility>
#include <vector>

class QAction;
class QWidget;

namespace varkon::browser {

class TStudyBrowserForm;

// Glyph (and image) index of each menu entry.
enum TPostProcProgram : int { kPostProc3D = 0, kPostProcTlaGenerator = 1, kPostProcTlaViewer = 2,
                              kPostProcOrthoView = 3, kPostProcNuc = 4 };

// Makes PostProcImgList, PostProcBtn (hidden until the setting shows it) and PostProcPopup with
// its five entries; the button goes into parent's layout by the caller.
void BuildPostProcButton(TStudyBrowserForm& form, QWidget* parent);

void PostProcBtnClick(TStudyBrowserForm& form);
void PostProcBtnPopupEdgeClick(TStudyBrowserForm& form);
void PostProcPopupClick(TStudyBrowserForm& form, QAction* entry);

// The copies into the nuclear-medicine data folder (a folder with "/"): a file entry is copied
// under its name; an entry with "#FRM" (one frame of a multi-frame object) only for frame 1,
// without the "#FRM" part, so each multi-frame file is copied once. Pairs of source and target.
std::vector<std::pair<std::string, std::string>> NucCopyPlan(const std::vector<std::string>& entries,
                                                             const std::string& dataFolder);

}  // namespace varkon::browser
