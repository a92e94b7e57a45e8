/*
 * Prepares the window for viewing studies from a disc. LiteModeActivation settles the folders
 * first: with caching chosen, SetCacheDirectories points the image box and the index below the
 * temporary folder. Then it runs the medium import hook, and last it renders the structured
 * reports of the search controller's study list, noting the pages in the window's ReportMap.
 * Without a temporary folder the caching choice ends the program, while the report step is merely
 * left out.
 */
#include "browser/forms/lite_mode.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <filesystem>

#include "browser/forms/settings_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/search/search_controller.h"
// The viewer window's header needs the view control declared first.
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"
#include "core/helpers/files.h"
#include "core/srpages/sr_pages.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

bool IsReportClass(const std::string& sopClass) {
    return sopClass == "1.2.840.10008.5.1.4.1.1.88.11" || sopClass == "1.2.840.10008.5.1.4.1.1.88.22" ||
           sopClass == "1.2.840.10008.5.1.4.1.1.88.33";
}

// The folder when it exists or can be made, else "direct" (read from the medium).
std::string CacheFolder(const std::string& folder) {
    // The result of create_directories is not used, because it is also false for a folder that was
    // already there; the is_directory test decides. Both calls take ec, so a place that cannot be
    // written gives "direct" instead of an exception.
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec) ? folder : std::string("direct");
}

}  // namespace

bool SetCacheDirectories(TStudyBrowserForm& f) {
    std::string temp;
    try {
        temp = core::GetTempDirectory();
    } catch (...) {
        return false;
    }
    if (f.LocaleSettingsForm) f.LocaleSettingsForm->RetrieveAndShow->setChecked(true);
    f.DatabaseFolder = CacheFolder(temp + kLiteDatabaseName);
    f.ImageBoxFolder = CacheFolder(temp + kLiteImageBoxName);
    if (f.LocaleSettingsForm) {
        f.LocaleSettingsForm->Edit4->setText(Q(temp + kLiteImageBoxName));
        f.LocaleSettingsForm->Edit1->setText(Q(temp));
    }
    return true;
}

void AddStructuredReportPages(const core::TarrStudyInfo& studies, const std::string& programFolder,
                              const std::string& outputFolder, std::vector<std::string>& reportMap) {
    const core::TdcmSRClass sr;
    for (const auto& st : studies)
        for (const auto& se : st.Series) {
            // The try encloses a whole series: a report that throws ends the loop over the
            // remaining images of that series, but pages already added stay in reportMap and the
            // next series is still rendered.
            try {
                for (const auto& im : se.Images) {
                    if (!IsReportClass(im.SOPClassUID) || im.FileName.empty()) continue;
                    std::string page;
                    sr.ConvertToHtml(programFolder, outputFolder, im.FileName, false, page);
                    if (!page.empty()) reportMap.push_back(st.StudyInstanceUID + "\\" + page);
                }
            } catch (...) {
            }
        }
}

void LiteModeActivation(TStudyBrowserForm& f) {
    if (TLocaleSettingsForm* l = f.LocaleSettingsForm) {
        // The folders are only made when caching is chosen, as the second operand runs after the
        // first held.
        if (l->CDAccessType1->isChecked() && !SetCacheDirectories(f)) {
            QApplication::exit(1);
            return;
        }
        l->CDAccessRadioGroup->show();
        l->CDAccessType1->show();
        l->CDAccessType2->show();
        l->Label12->hide();
        if (l->CDAccessType2->isChecked()) f.DatabaseFolder = "direct";
    }
    // Has to follow the folder choice above and precede the report pages below, which are made
    // from the listed studies.
    if (f.ImportMedium) f.ImportMedium(&f);
    if (f.ViewerForm && f.ViewerForm->HangingProtocolls1) f.ViewerForm->HangingProtocolls1->setEnabled(false);
    if (f.SearchController) {
        std::string temp;
        try {
            temp = core::GetTempDirectory();
        } catch (...) {
            return;
        }
        AddStructuredReportPages(f.SearchController->StudyList, f.ProgramFolder, temp, f.ReportMap);
    }
}

}  // namespace varkon::browser
