#pragma once
// The exchange forms as the rest of the workstation reaches them: the viewer's print and report
// hooks, the print manager's view of the viewer, report pages in the reader, and the settings the
// forms keep.
#include "core/settings/settings.h"
#include "exchange/print/print_forms.h"
#include "exchange/report/report_writer.h"
#include "viewer/export/handoff_hooks.h"

namespace varkon::viewer {
class TViewerForm;
}

namespace varkon::exchange {

// What the print manager takes from the viewer when it is shown: the active view's place and
// state, the series of its study tab, the selection and the tab's text.
TPrintSource CapturePrintSource(viewer::TViewerForm& viewer);
// The header of the viewer's active image (empty without one).
imageio::DICOMdata ActiveViewInfo(viewer::TViewerForm& viewer);

// The print settings of the settings record and back.
void LoadPrintSettings(const browser::TBrowserSettings& s, TPrintSettings& p);
void StorePrintSettings(const TPrintSettings& p, browser::TBrowserSettings& s);

class TPrintManagerHandoff : public viewer::TPrintManagerHook {
public:
    TPrintManagerHandoff(TPrintPreviewForm& form, browser::TBrowserSettings& settings)
        : form_(form), settings_(settings) {}
    void ShowModal(int tag) override;

private:
    TPrintPreviewForm& form_;
    browser::TBrowserSettings& settings_;
};

class TReportWriterHandoff : public viewer::TReportWriterHook {
public:
    explicit TReportWriterHandoff(TReportWriterForm& form) : form_(form) {}
    bool IsVisible() const override;
    void SelectFirstTab() override;
    void ClearReport() override;
    std::string ReportHeader(int n) const override;
    void AddLine(const std::string& text, const QColor& color, const QString& fontName, int pointSize,
                 bool bold) override;
    void Show() override;

private:
    TReportWriterForm& form_;
};

// Loads the page into the reader's HTML view and shows it (modally unless told); false when it
// cannot be read.
bool ShowReportPageIn(TReportReaderForm& reader, const std::string& htmlFile, bool modal = true);

}  // namespace varkon::exchange
