#pragma once
// The viewer's report hand-off on the exchange's report writer: the short-report head written
// into its rich text, and report pages shown in the reader. A host that owns these forms hands
// the adapter out as its ReportWriter().
#include <string>

#include "viewer/export/handoff_hooks.h"

namespace varkon::exchange {
class TReportWriterForm;
class TReportReaderForm;
}  // namespace varkon::exchange

namespace varkon::viewer {

class TReportWriterFormHook : public TReportWriterHook {
public:
    explicit TReportWriterFormHook(exchange::TReportWriterForm& form) : form_(form) {}
    bool IsVisible() const override;
    void SelectFirstTab() override;
    void ClearReport() override;
    std::string ReportHeader(int n) const override;
    void AddLine(const std::string& text, const QColor& color, const QString& fontName, int pointSize, bool bold) override;
    void Show() override;

private:
    exchange::TReportWriterForm& form_;
    bool firstLine_ = true;
};

// Loads the page into the reader's HTML view and shows it modally; false when it cannot be read.
bool ShowReportPageIn(exchange::TReportReaderForm& reader, const std::string& htmlFile, bool modal = true);

}  // namespace varkon::viewer
