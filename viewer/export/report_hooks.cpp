/*
 * Writes a report line by line into the report form's rich text editor, and loads a finished HTML
 * report into a reader window. The hook works on a form it refers to; ClearReport restarts the
 * line state that AddLine uses to separate paragraphs.
 */
#include "viewer/export/report_hooks.h"

#include <QFile>
#include <QFileInfo>
#include <QTabBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>

#include "exchange/report/report_writer.h"

namespace varkon::viewer {

bool TReportWriterFormHook::IsVisible() const { return form_.isVisible(); }

void TReportWriterFormHook::SelectFirstTab() {
    if (form_.TabControl1 && form_.TabControl1->count() > 0) form_.TabControl1->setCurrentIndex(0);
}

void TReportWriterFormHook::ClearReport() {
    form_.StructReport->clear();
    firstLine_ = true;
}

// An index out of range gives an empty string; the result is Latin-1, which AddLine decodes.
std::string TReportWriterFormHook::ReportHeader(int n) const {
    return n >= 0 && n < form_.ReportHeaders.size() ? form_.ReportHeaders[n].toLatin1().toStdString() : std::string();
}

void TReportWriterFormHook::AddLine(const std::string& text, const QColor& color, const QString& fontName, int pointSize,
                                    bool bold) {
    QTextEdit* r = form_.StructReport;
    QTextCursor c = r->textCursor();
    c.movePosition(QTextCursor::End);
    QTextCharFormat f;
    f.setForeground(color);
    f.setFontFamilies({fontName});
    f.setFontPointSize(pointSize);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    // The first line after emptying goes into the empty first block; each later one starts its own.
    if (!firstLine_ || !r->document()->isEmpty()) c.insertBlock();
    // Cleared even for an empty text, so that a blank first line keeps its own block.
    firstLine_ = false;
    c.setCharFormat(f);
    c.insertText(QString::fromLatin1(text.data(), qsizetype(text.size())), f);
    // textCursor() gave a copy, so the editor's own cursor moves only here.
    r->setTextCursor(c);
}

void TReportWriterFormHook::Show() {
    form_.show();
    form_.raise();
}

// False only when the file cannot be opened; without modal the page is loaded but the window is
// not shown here.
bool ShowReportPageIn(exchange::TReportReaderForm& reader, const std::string& htmlFile, bool modal) {
    QFile f(QFile::decodeName(QByteArray::fromStdString(htmlFile)));
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Set before the HTML, so relative images resolve against the report's folder.
    reader.HTMLview->setSearchPaths({QFileInfo(f).absolutePath()});
    reader.HTMLview->setHtml(QString::fromUtf8(f.readAll()));
    if (modal) reader.exec();
    return true;
}

}  // namespace varkon::viewer
