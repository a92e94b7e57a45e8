// make-manual SOURCE.html OUT.pdf: lays the manual's HTML out on A4 pages with numbered footers
// and writes it as a PDF, as the build puts it into the program folder for the help button.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-manual SOURCE.html OUT.pdf\n");
        return 2;
    }
    // Needs no screen: fonts and layout only.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make-manual: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString html = QString::fromUtf8(source.readAll());
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString partial = out + ".part";
    {
        QPdfWriter pdf(partial);
        pdf.setTitle("Varkon Workstation Manual");
        pdf.setCreator("Varkon");
        pdf.setResolution(300);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 22),
                                      QPageLayout::Millimeter));
        QTextDocument doc;
        doc.setDefaultFont(QFont("DejaVu Sans", 10));
        doc.setDefaultStyleSheet("h1 { font-size: 22pt; } h2 { font-size: 14pt; margin-top: 14px; } "
                                 "p, li { line-height: 125%; }");
        doc.setHtml(html);
        QPainter painter;
        if (!painter.begin(&pdf)) {
            std::fprintf(stderr, "make-manual: cannot write %s\n", qPrintable(partial));
            return 1;
        }
        const QRect page = pdf.pageLayout().paintRectPixels(pdf.resolution());
        const int footer = pdf.resolution() / 3;  // a third of an inch below the text
        const QRectF body(0, 0, page.width(), page.height() - footer);
        // The document's layout works in the device's pixels so that fonts keep their point size.
        doc.documentLayout()->setPaintDevice(&pdf);
        doc.setPageSize(body.size());
        const int pages = doc.pageCount();
        for (int i = 0; i < pages; ++i) {
            if (i > 0) pdf.newPage();
            painter.save();
            painter.translate(0, -body.height() * i);
            const QRectF clip(0, body.height() * i, body.width(), body.height());
            doc.drawContents(&painter, clip);
            painter.restore();
            painter.setFont(QFont("DejaVu Sans", 8));
            painter.drawText(QRectF(0, page.height() - footer, page.width(), footer), Qt::AlignCenter,
                             QString("Varkon Workstation Manual \u2013 %1 / %2").arg(i + 1).arg(pages));
        }
        painter.end();
    }
    QFile::remove(out);
    if (!QFile::rename(partial, out)) {
        std::fprintf(stderr, "make-manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
