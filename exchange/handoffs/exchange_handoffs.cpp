/*
 * Connects the viewer and the settings record with the print and report forms, mostly by copying
 * values from one side to the other. Printing starts from settings loaded into the form and ends
 * with a few of them stored back, while the state of the active view is read into a print source.
 * Report lines are appended one after another at the end of the report document. The handoff
 * objects hold references to their form and settings, so both must outlive them.
 */
#include "exchange/handoffs/exchange_handoffs.h"

#include <QFile>
#include <QStringDecoder>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>

#include "controls/widgets/tabcontrol.h"
#include "platform/text1252.h"
#include "viewer/viewer_form.h"

namespace varkon::exchange {

namespace {

// Fonts of the other system and their stand-ins here.
QString localFont(const QString& name) {
    // Names are compared whole and with their case: "Arial" becomes "Liberation Sans", while
    // "Arial Narrow" comes back unchanged.
    if (name == "Times New Roman") return "Liberation Serif";
    if (name == "Arial") return "Liberation Sans";
    if (name == "Myriad Web") return "DejaVu Sans";
    return name;
}

}  // namespace

TPrintSource CapturePrintSource(viewer::TViewerForm& viewer) {
    TPrintSource s;
    view::TdView* act = viewer.getActViewer();
    if (!act) return s;
    s.StudyTab = act->ZelkactStdNb();
    s.SeriesNumber = act->ZelkactSrNb();
    s.ImageNumber = act->ZelkactImgNb();
    s.WinCenter = act->DCMwinCenter();
    s.WinWidth = act->DCMwinWidth();
    s.FlipRight = act->DCMflipImageRight();
    s.FlipDown = act->DCMflipImageDown();
    s.RotationAngle = act->DCMimageRotationAngle();
    s.ColorScheme = act->DCMcolorScheme();
    const auto& table = viewer.ViewerSeriesTable();
    const int highest = table.HighestSeries(s.StudyTab);
    // The list is indexed by series number, so a series without files still takes its place. It
    // runs to the higher of the table's last series and the active one, inside the table's limit:
    // with a highest series of 2 and active series 4 there are five entries, 0 to 4.
    for (int series = 0; series <= std::max(highest, s.SeriesNumber) && series < viewer::TViewerSeriesTable::kSeries;
         ++series)
        s.SeriesFiles.push_back(table.Files(s.StudyTab, series));
    s.Selection = viewer.SelectionList;
    if (viewer.TabControl1 && s.StudyTab >= 0 && s.StudyTab < viewer.TabControl1->TabCount())
        s.StudyTabText = viewer.TabControl1->TabCaption(s.StudyTab).toStdString();
    s.Measurements = viewer.StoredMeasurements;
    s.OverlayTemplates = viewer.OverlayTemplates;
    return s;
}

imageio::DICOMdata ActiveViewInfo(viewer::TViewerForm& viewer) {
    view::TdView* act = viewer.getActViewer();
    // A view without an image holds only the reader's stand-in values ("NO ID", study "666"):
    // no study is shown.
    if (!act || !act->ImageLoaded()) return imageio::DICOMdata{};
    imageio::DICOMdata d = act->DicomInfo();
    // The file shown, so that what the record holds only as shown can be read as stored.
    if (d.FileName.empty()) d.FileName = platform::utf8ToCp1252(act->DCMfilename().toStdString());
    return d;
}

void LoadPrintSettings(const browser::TBrowserSettings& s, TPrintSettings& p) {
    p.SelectedPrinter = s.SelectedPrinter;
    p.PrintLayoutIndex = s.PrintLayoutIndex;
    p.SelectedFilmFormat = s.SelectedFilmFormat;
    p.ShowOverlay = s.ShowOverlay;
    p.ShowPageHeader = s.ShowPageHeader;
    p.OrientationIndex = s.OrientationIndex;
    p.PageTitle = s.PageTitle;
    p.PaperPrintMarginSize = s.PaperPrintMarginSize;
    p.OverlayTextScaling = s.PrintOverlayTextScaling;
    p.OverlayMaxTextSize = s.PrintOverlayMaxTextSize;
    p.OverlayMinTextSize = s.PrintOverlayMinTextSize;
    p.ShowRuler = s.PrintShowRuler;
    p.WindowsPrintBlackPaper = s.WindowsPrintBlackPaper;
    p.WindowsPrintMode = s.WindowsPrintMode;
    p.WindowsPrintUseExtendedModi = s.WindowsPrintUseExtendedModi;
    p.PaperPrintContrastAdjust = s.PaperPrintContrastAdjust;
    p.PaperPrintBrightnessAdjust = s.PaperPrintBrightnessAdjust;
    p.InverseMouseWindowing = s.InverseMouseWindowing;
    p.ShowBitmapOverlays = s.ShowBitmapOverlays;
    p.ApplyEmbeddedVOILut = s.ApplyEmbeddedVOILut;
    p.DeleteSpooledPrintBitmaps = s.DeleteSpooledPrintBitmaps;
    p.MaxPrintBMPPixel = s.MaxPrintBMPPixel;
    p.LogDICOMCommunication = s.LogDICOMCommunication;
}

// Far fewer fields go back than LoadPrintSettings brings in. A change the form makes to one of the
// others, the page title for instance, lasts until the next load writes over it.
void StorePrintSettings(const TPrintSettings& p, browser::TBrowserSettings& s) {
    s.SelectedPrinter = p.SelectedPrinter;
    s.PrintLayoutIndex = p.PrintLayoutIndex;
    s.SelectedFilmFormat = p.SelectedFilmFormat;
    s.ShowOverlay = p.ShowOverlay;
    s.ShowPageHeader = p.ShowPageHeader;
    s.OrientationIndex = p.OrientationIndex;
    s.MaxPrintBMPPixel = p.MaxPrintBMPPixel;
}

// The form works on its own settings, so they are loaded before exec and stored after it. The
// result of exec is not asked for: the fields go back however the form was closed.
void TPrintManagerHandoff::ShowModal(int tag) {
    LoadPrintSettings(settings_, *form_.Settings);
    form_.Tag = tag;
    form_.setWindowState(form_.windowState() | Qt::WindowMaximized);
    form_.exec();
    StorePrintSettings(*form_.Settings, settings_);
}

bool TReportWriterHandoff::IsVisible() const { return form_.isVisible(); }

void TReportWriterHandoff::SelectFirstTab() {
    // The tab control's signals are held back, so handlers of a tab change do not run for this
    // switch made by the program.
    const QSignalBlocker block(form_.TabControl1);
    form_.TabControl1->setCurrentIndex(0);
}

void TReportWriterHandoff::ClearReport() { form_.StructReport->clear(); }

std::string TReportWriterHandoff::ReportHeader(int n) const {
    return form_.ReportHeader(n).toStdString();
}

void TReportWriterHandoff::AddLine(const std::string& text, const QColor& color, const QString& fontName,
                                   int pointSize, bool bold) {
    // A separate cursor on the document appends at its end wherever the person has put the caret;
    // the widget's own cursor follows at the close.
    QTextCursor c(form_.StructReport->document());
    c.movePosition(QTextCursor::End);
    QTextCharFormat f;
    f.setForeground(color);
    f.setFontFamilies({localFont(fontName)});
    f.setFontPointSize(pointSize);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    // The first line goes into the empty first paragraph; every other one starts its own.
    if (!form_.StructReport->document()->isEmpty()) c.insertBlock(QTextBlockFormat(), f);
    c.insertText(QString::fromStdString(text), f);
    form_.StructReport->setTextCursor(c);
}

void TReportWriterHandoff::Show() {
    form_.show();
    form_.raise();
}

bool ShowReportPageIn(TReportReaderForm& reader, const std::string& htmlFile, bool modal) {
    QFile f(QFile::decodeName(QByteArray::fromStdString(htmlFile)));
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Relative links and pictures in the page are looked up beside the page's file.
    reader.HTMLview->setSearchPaths({QFileInfo(f).absolutePath()});
    // The page's meta charset says how its bytes read (a page made before pages were UTF-8 may
    // be Latin-1); UTF-8 without one.
    const QByteArray page = f.readAll();
    QStringDecoder decode = QStringDecoder::decoderForHtml(page);
    // The decoder is invalid when the page names a character set Qt cannot decode; the bytes are
    // then read as UTF-8.
    reader.HTMLview->setHtml(decode.isValid() ? QString(decode(page)) : QString::fromUtf8(page));
    // Without modal the page is only loaded here; showing the reader is up to the caller.
    if (modal) reader.exec();
    return true;
}

}  // namespace varkon::exchange
