#pragma once
// What the viewer needs of the print manager and the report writer: small interfaces that the
// exchange's forms implement, so the viewer's hand-off can be driven and checked without them.
#include <QColor>
#include <QString>

#include <string>

namespace varkon::viewer {

class TPrintManagerHook {
public:
    virtual ~TPrintManagerHook() = default;
    // Sets the form's Tag (2: images of the viewer) and shows it modally.
    virtual void ShowModal(int tag) = 0;
};

// The report writer's rich text as the short-report head writes it.
class TReportWriterHook {
public:
    virtual ~TReportWriterHook() = default;
    virtual bool IsVisible() const = 0;
    // Selects the first tab of its tab control.
    virtual void SelectFirstTab() = 0;
    // Empties its report text (StructReport).
    virtual void ClearReport() = 0;
    // Line n (from 0) of its hidden report headers ("SHORT REPORT", "STUDY", "FINDINGS", ...),
    // as the writer shows it (UTF-8).
    virtual std::string ReportHeader(int n) const = 0;
    // Appends one line (UTF-8) at the end with the given selection colour and font.
    virtual void AddLine(const std::string& text, const QColor& color, const QString& fontName, int pointSize,
                         bool bold) = 0;
    // Shows the writer without waiting.
    virtual void Show() = 0;
};

}  // namespace varkon::viewer
