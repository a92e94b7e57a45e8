/*
 * Shows small pictures for the focused row of the study tree: one per series for a study, one per
 * image for a series, or the single image. StudyInfoTreeFocusChanged collects captions and files,
 * PreviewPicture turns a file into a 100 x 100 picture, and the result goes into lvPreviews and
 * Shown in the same order. A picture stored beside the file is preferred to rendering, and
 * LiteWebFile points to the disc's web folder in Lite mode. AttachPreviewIcons connects the tree's
 * selection model, so the tree needs its model before that call.
 */
#include "browser/previews/preview_icons.h"

#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>

#include "browser/forms/study_browser_form.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "controls/widgets/foldpanel.h"
#include "core/localdb/pacs_database.h"
#include "core/records/study_info_class.h"
#include "core/helpers/qt/bitmaps.h"
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"

namespace varkon::browser {

namespace fs = std::filesystem;

namespace {

std::string WithExtension(const std::string& file, const char* ext) {
    // A name without an extension gets one: "I00001" becomes "I00001.bmp".
    return fs::path(file).replace_extension(ext).string();
}

std::string UpperExt(const std::string& file) {
    std::string e = fs::path(file).extension().string();
    // The cast matters: toupper is undefined for the negative values a plain char can take with
    // letters beyond ASCII.
    for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

// A cached picture beside the file: the extension as written, else in capitals, since a disc's
// web folder may carry "I00001.JPG" and Linux file names keep their case.
bool FindCached(const std::string& file, const char* ext, std::string& found) {
    // With an error code, exists() answers false for a path it cannot check instead of throwing.
    std::error_code ec;
    found = WithExtension(file, ext);
    if (fs::exists(found, ec)) return true;
    std::string upper = ext;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // On failure found still holds this capitals name, so a caller must not take it as the name to
    // write to.
    found = WithExtension(file, upper.c_str());
    return fs::exists(found, ec);
}

// UTF-8: the description as the series' objects spell it.
std::string SeriesCaption(const core::TSeriesInfo& s, bool description) {
    if (description && !(s.Own.SeriesDescription.empty() && s.SeriesDescription.empty()))
        return core::SeriesTextShown(s.Own.SeriesDescription, s.SeriesDescription);
    // Only the digits of the series number count, and at most twelve, so stoll cannot overflow or
    // meet an empty text. "007" gives "Series 7", and a number without digits gives "Series 0".
    std::string digits;
    for (char c : s.SeriesNumber)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    return "Series " + (digits.empty() ? std::string("0") : std::to_string(std::stoll(digits.substr(0, 12))));
}

}  // namespace

std::string LiteWebFile(const std::string& file, bool studyRow) {
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    // Discs are often mounted with lower-case names, so the folder is matched in any case; a
    // study row's names are matched as a whole folder, series and image rows at the first
    // "DICOM" anywhere in the name.
    const std::string l = lower(file);
    // With the slashes, a study row in "/media/DICOM/I1" matches but one in "/media/MYDICOM/I1"
    // does not; a series or image row matches both.
    const std::string key = studyRow ? "/dicom/" : "dicom";
    const size_t at = l.find(key);
    // A file outside such a folder comes back unchanged, which the caller uses to see that there
    // is no second file to try.
    if (at == std::string::npos) return file;
    // A name in lower case (a disc mounted with lower-case names) gets the web folder in lower
    // case too; otherwise the folder as written.
    const bool lowerCase = file.compare(at, key.size(), key) == 0;
    // "/media/dicom/I1" becomes "/media/ihe_pdi/I1" and "/media/DICOM/I1" becomes
    // "/media/IHE_PDI/I1". A mixed "Dicom" also gets capitals.
    const std::string web = studyRow ? (lowerCase ? "/ihe_pdi/" : "/IHE_PDI/") : (lowerCase ? "ihe_pdi" : "IHE_PDI");
    // Lowering the name byte by byte kept its length, so the position found there fits the
    // original too.
    return file.substr(0, at) + web + file.substr(at + key.size());
}

// Tries the stored BMP, then the stored JPG, then the viewer. A stored file that exists but cannot
// be loaded counts as missing, so the next source gets its turn. The result is null when all of
// them fail.
QImage PreviewPicture(viewer::TViewerForm& v, const std::string& file, bool cache) {
    QImage picture;
    std::string bmp, jpg;
    if (FindCached(file, ".bmp", bmp) && picture.load(QString::fromLocal8Bit(bmp.c_str()), "BMP")) {
    } else if (FindCached(file, ".jpg", jpg) && picture.load(QString::fromLocal8Bit(jpg.c_str()), "JPG")) {
    } else {
        // FindCached may have left the capitals name here. The new picture is saved under ".bmp",
        // the name looked for first next time.
        bmp = WithExtension(file, ".bmp");
        // An HTM file is not given to the image view; its icon is the viewer's common picture for
        // reports.
        if (UpperExt(file) == ".HTM") {
            if (v.SRPreviewImage) picture = v.SRPreviewImage->Picture;
        } else if (view::TdView* tf = v.dViewTF) {
            // The view is set up before the file name is given, since the picture is taken
            // straight after that. This changes the state of the viewer's shared dViewTF.
            tf->setDCMunloadImages(0);
            tf->setDCMuseLastWindow(false);
            tf->setDCMloadWithCustomWindow(false);
            tf->setDCMuseRecommendedContrast(true);
            tf->resize(200, 200);
            tf->setDCMbestFitZoom(false);
            tf->setDCMzoomPct(100);
            tf->setDCMfilename(QString::fromLocal8Bit(file.c_str()));
            if (!tf->DCMfilename().isEmpty() && tf->Image) picture = tf->Image->Picture;
        }
        if (!picture.isNull()) picture = picture.convertToFormat(QImage::Format_RGB32).scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The reduced picture is stored, not the full one. A null picture is not, so a file that
        // failed is tried again next time.
        if (cache && !picture.isNull()) core::SavePicture(picture, bmp, "BMP");
        return picture;
    }
    return picture.convertToFormat(QImage::Format_RGB32).scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TPreviewIcons::TPreviewIcons(TStudyBrowserForm& form) : QObject(&form), f_(form) {
    // Without the panel lvPreviews stays null, which the users of the list test for.
    if (!f_.fpPreviews) return;
    QWidget* client = f_.fpPreviews->Client();
    lvPreviews = new QListWidget(client);
    lvPreviews->setObjectName("lvPreviews");
    lvPreviews->setViewMode(QListView::IconMode);
    lvPreviews->setIconSize(QSize(100, 100));
    lvPreviews->setFlow(QListView::LeftToRight);
    lvPreviews->setWrapping(false);
    lvPreviews->setResizeMode(QListView::Adjust);
    auto* box = qobject_cast<QVBoxLayout*>(client->layout());
    if (!box) {
        box = new QVBoxLayout(client);
        box->setContentsMargins(20, 0, 0, 0);
    }
    box->addWidget(lvPreviews);
}

void TPreviewIcons::StudyInfoTreeFocusChanged() {
    TStudySearchController* c = f_.SearchController;
    if (!c || !lvPreviews || !f_.fpPreviews || !f_.StudyInfoTree) return;
    // Nothing is loaded while the panel is folded or hidden; AfterExpand makes up for it when the
    // panel opens.
    if (!f_.fpPreviews->IsExpanded() || f_.fpPreviews->isHidden()) return;
    const bool net = f_.PControl && f_.PControl->currentWidget() == f_.NetTab;
    if (net && !f_.LiteMode) return;
    // Cleared before the row is checked, so a focus on no valid row leaves the list empty instead
    // of showing the previous row's pictures.
    lvPreviews->clear();
    Shown.clear();
    const auto at = c->Model->AddressOf(f_.StudyInfoTree->currentIndex());
    // The last entry of StudyList is the open slot and has no pictures.
    if (at.level < 0 || at.study + 1 >= c->StudyList.size()) return;
    const core::TStudyInfo& st = c->StudyList[at.study];
    std::vector<std::pair<std::string, std::string>> icons;  // caption, file
    const int tab = f_.PControl ? f_.PControl->currentIndex() : 1;
    if (at.level == 0) {
        if (tab == 1 && !f_.LiteMode) {
            core::TpacsDatabaseClass* db = f_.BrowserDatabase();
            if (db) {
                // The database object is not this method's own, so its path setting is put back
                // after the loop. Full paths are needed because the files are opened directly.
                const bool full = db->FullPaths;
                db->FullPaths = true;
                if (db->SetStudyInstanceUID(st.StudyInstanceUID)) {
                    std::vector<std::string> series;
                    db->GetAllSerInstUIDs(st.StudyInstanceUID, series);
                    // The first file stands for the whole series; a series that cannot be selected
                    // or has no files gets no icon.
                    for (const std::string& s : series)
                        if (db->SetSeriesInstanceUID(s) && !db->SeriesFiles.empty())
                            icons.push_back({SeriesCaption(db->CurrentSeries, true), db->SeriesFiles.front()});
                }
                db->FullPaths = full;
            }
        } else {
            // Here the series come from the search result itself, and those without a file name
            // for their first image are left out.
            for (const auto& se : st.Series)
                if (!se.Images.empty() && !se.Images.front().FileName.empty())
                    icons.push_back({SeriesCaption(se, false), se.Images.front().FileName});
        }
    } else if (at.level == 1 && at.series >= 0) {
        // Counts just the images that have a file: if the second of three has none, the captions
        // are "Image 1" and "Image 2". A single image row shows its instance number instead.
        int n = 0;
        for (const auto& im : st.Series[size_t(at.series)].Images)
            if (!im.FileName.empty()) icons.push_back({"Image " + std::to_string(++n), im.FileName});
    } else if (at.level == 2 && at.series >= 0 && at.image >= 0) {
        const auto& im = st.Series[size_t(at.series)].Images[size_t(at.image)];
        if (!im.FileName.empty()) icons.push_back({"Image " + im.InstanceNumber, im.FileName});
    }
    // Keeps the names as they were before the web folder is put in, at the same positions as
    // icons, for the second try below.
    std::vector<std::string> original;
    for (auto& icon : icons) {
        original.push_back(icon.second);
        if (f_.LiteMode) icon.second = LiteWebFile(icon.second, at.level == 0);
    }
    // Pictures are written beside the files only for the first two tabs, and not in Lite mode.
    const bool cache = !f_.LiteMode && (tab == 0 || tab == 1);
    for (size_t i = 0; i < icons.size(); ++i) {
        const auto& [caption, file] = icons[i];
        QImage pic = f_.ViewerForm ? PreviewPicture(*f_.ViewerForm, file, cache) : QImage();
        // A disc without a web picture for this object still shows the object itself.
        if (pic.isNull() && f_.LiteMode && f_.ViewerForm && file != original[i])
            pic = PreviewPicture(*f_.ViewerForm, original[i], false);
        // The constructor adds the item to the list, which then owns it. It is added even without
        // a picture, so row i stays entry i of icons.
        auto* item = new QListWidgetItem(QString::fromStdString(caption), lvPreviews);
        if (!pic.isNull()) item->setIcon(QIcon(QPixmap::fromImage(pic)));
    }
    // Holds the file names actually tried first, so in Lite mode these are the web folder names.
    Shown = icons;
}

void AttachPreviewIcons(TStudyBrowserForm& f) {
    auto* p = new TPreviewIcons(f);
    f.Previews = p;
    if (f.StudyInfoTree && f.StudyInfoTree->selectionModel())
        QObject::connect(f.StudyInfoTree->selectionModel(), &QItemSelectionModel::currentChanged, p,
                         [p](const QModelIndex&, const QModelIndex&) { p->StudyInfoTreeFocusChanged(); });
    if (f.fpPreviews) {
        f.fpPreviews->setLastDim(161);
        // Opened: the icons of the focused row, when that row is also selected.
        f.fpPreviews->AfterExpand = [p, &f](controls::TFoldPanel*) {
            // The current row can be unselected, and then opening the panel loads nothing.
            QItemSelectionModel* s = f.StudyInfoTree ? f.StudyInfoTree->selectionModel() : nullptr;
            if (s && s->isSelected(f.StudyInfoTree->currentIndex())) p->StudyInfoTreeFocusChanged();
        };
    }
    if (f.PControl)
        QObject::connect(f.PControl, &QTabWidget::currentChanged, p, [p] {
            // The pictures belong to the tab just left; new ones come with the next change of the
            // focused row.
            if (p->lvPreviews) p->lvPreviews->clear();
        });
}

}  // namespace varkon::browser
