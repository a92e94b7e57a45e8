#include <cstdio>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressDialog>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QCheckBox>

#include <filesystem>

#include "platform/text1252.h"
#include "core/netclient/net_client.h"
#include "core/netjobs/net_job.h"
#include "exchange/print/print_forms.h"
#include "platform/numtext.h"
#include "platform/private_files.h"
#include "core/helpers/files.h"
#include "core/helpers/qt/bitmaps.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

int round(double v) { return static_cast<int>(platform::delphiRound(v)); }

// Runs the restore steps when the run ends, however it ends.
struct RestoreGuard {
    std::function<void()> fn;
    ~RestoreGuard() {
        try {
            fn();
        } catch (...) {
        }
    }
};

// Whether the printer takes an association for grayscale print (released at once).
bool PrinterTakesAssociation(const std::string& host, const std::string& port, const std::string& callingAET,
                             const std::string& calledAET) {
    core::TdcmBaseClass lib;
    if (!lib.LoadDicomLibrary(core::kZondraLibrary) || !lib.NewPDU || !lib.OpenAssoc || !lib.DeletePDU) return false;
    void* assoc = lib.NewPDU();
    if (!assoc) return false;
    const bool taken = lib.OpenAssoc(assoc, host.c_str(), port.c_str(), callingAET.c_str(), calledAET.c_str(),
                                     zondra::kGrayscalePrintMetaSOPClass, "") != 0;
    if (taken && lib.CloseAssoc) lib.CloseAssoc(assoc);
    lib.DeletePDU(assoc);
    return taken;
}

}  // namespace

std::string RefusedFilmText(const std::vector<std::string>& lines, const std::string& printer,
                            const core::TPrintConfig& config, const zondra::DimseAnswer& answer) {
    auto line = [&lines](size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    auto fill = [](std::string text, const std::vector<std::string>& values) {
        size_t from = 0;
        for (const std::string& v : values) {
            const size_t at = text.find("%s", from);
            if (at == std::string::npos) break;
            text.replace(at, 2, v);
            from = at + v.size();
        }
        return text;
    };
    // The printer's answer: the setting it names, else what its status means.
    std::string cause;
    if (answer.Answered && answer.Status != 0) {
        struct Named {
            uint32_t tag;
            size_t line;
            const std::string* value;
        };
        const Named named[] = {{0x20100060u, 16, &config.MagnificationType}, {0x20100100u, 17, &config.BorderDensity},
                               {0x20100050u, 18, &config.FilmSizeID},        {0x20100040u, 19, &config.FilmOrientation},
                               {0x20100010u, 20, &config.ImageDisplayFormat}};
        std::string detail;
        for (uint32_t tag : answer.Attributes)
            for (const Named& n : named)
                if (n.tag == tag && detail.empty()) detail = fill(line(15), {line(n.line), *n.value});
        if (detail.empty()) {
            const size_t meaning = answer.Status == 0x0106 ? 10 : answer.Status == 0x0105 ? 11 : answer.Status == 0x0120 ? 12
                                 : answer.Status == 0x0213 ? 13 : 14;
            detail = line(meaning);
        }
        char status[8];
        std::snprintf(status, sizeof status, "%04XH", unsigned(answer.Status));
        cause = fill(line(9), {status, detail});
    }
    std::string text = fill(line(TPrintPreviewForm::kRefusedQuestion), {printer, config.MagnificationType, config.BorderDensity,
                                                                         config.FilmSizeID, config.FilmOrientation, cause});
    // A language file of an earlier release has no place for the answer: it follows the question.
    if (!cause.empty() && text.find(cause) == std::string::npos) text += " " + cause;
    // No answer to tell: the place it had goes with its blank.
    if (const size_t gap = text.find("  "); cause.empty() && gap != std::string::npos) text.erase(gap, 1);
    return text;
}

QString TPrintPreviewForm::ProgressText(int page, int done, int total, const QString& format) {
    const int percent = total > 0 ? static_cast<int>(platform::delphiTrunc(double(done) / total * 100)) : 0;
    return QString(format).arg(page).arg(percent);
}

std::string TPrintPreviewForm::spoolFile(int page) const {
    return Env.ProgramFolder + "Spooler/PrintOut" + std::to_string(page) + ".bmp";
}

void TPrintPreviewForm::Button1Click() {
    SpoolFiles.clear();
    PagesPrinted = 0;
    if (Settings->MaxPrintBMPPixel < 250) Settings->MaxPrintBMPPixel = 2500;
    if (Env.LogLevel == 2) log("Max print out size = " + std::to_string(Settings->MaxPrintBMPPixel));
    ProcessPanel->move((PrintPreview1->width() - ProcessPanel->width()) / 2,
                       (PrintPreview1->height() - ProcessPanel->height()) / 2);
    ProcessPanel->show();
    ProcessPanel->raise();
    ProcessPanel->repaint();
    RestoreGuard guard{[this] { restore(); }};
    RestoreGuard ended{[this] { work_.reset(); }};
    if (!PrinterCombo->currentText().contains("WindowsPrint")) {
        if (!Env.LiteMode) printDicom();
    } else {
        printWindows();
    }
}

void TPrintPreviewForm::startRecord() {
    // A close during the run stops it and leaves it cut: the next start names it (and clears its
    // spooled pages).
    work_ = std::make_unique<core::TWorkRecord>("print",
                                                "to " + platform::utf8ToCp1252(PrinterCombo->currentText().toStdString()));
}

void TPrintPreviewForm::tellOutcome(const std::string& text) {
    // A cut run's record stays (the click's end lets it go, and the journal keeps it).
    if (cutByClose()) return;
    work_.reset();
    if (Env.ShowInformation) Env.ShowInformation(text);
}

void TPrintPreviewForm::restore() {
    QWidget* c = PrintBMPCreationForm;
    c->setParent(PrintPreview1);
    c->show();
    const int h = PrintPreview1->height();
    const int w = round(PrintPreview1->width() / (14.0 / 17.0));
    c->setGeometry(round(PrintPreview1->width() / 2.0 - w / 2.0), 0, w, h);
    FormatBoxChange(FormatBox);
    ProcessPanel->hide();
    TileImages(false);
}

// One "Printing" dialog lasts for the whole run, so a Cancel made at any time lands on it.
void TPrintPreviewForm::setUpAbortDialog(QProgressDialog& abort) {
    abort.setObjectName("AbortDialog");
    const QStringList lines = Messages->toPlainText().split('\n');
    abort.setWindowTitle(lines.value(kPrintingTitle));
    abort.setCancelButtonText(lines.value(kCancelButton));
    abort.setRange(0, 100);
    // The print manager stays as it is while its films go out: no second print starts meanwhile.
    abort.setWindowModality(Qt::WindowModal);
    abort.setMinimumDuration(0);
    abort.setAutoReset(false);
    abort.setAutoClose(false);
    abortDialog_ = &abort;
}

double TPrintPreviewForm::layOutInPaperUnits(int pageWidth) {
    // The page is laid out in paper units: its texts get their size from the paper's or film's width.
    const double before = PrintBMPCreationForm->PaperPixelsPerMm;
    const double paperMm = PaperWidthMm();
    PrintBMPCreationForm->PaperPixelsPerMm = paperMm > 0 ? pageWidth / paperMm : 0;
    return before;
}

void TPrintPreviewForm::printDicom() {
    startRecord();
    const std::string alias = platform::utf8ToCp1252(PrinterCombo->currentText().toStdString());
    const TPrinterNode* node = PrinterNode(alias);
    const TPrinterNode row = node ? *node : TPrinterNode{};
    const bool logNetwork = Settings->LogDICOMCommunication;
    const std::string own = Env.OwnAETitle;
    int W = 0, H = 0;
    if (!GetPaperFormat(W, H, true)) return;
    const PageBitmapSize size = ComputePageBitmapSize(ViewArray, W, H, PrintBMPCreationForm->GetColumns(),
                                                      Settings->MaxPrintBMPPixel);
    core::TPrintConfig config;
    config.ImageDisplayFormat = "STANDARD\\1,1";
    config.FilmOrientation = QualBox->currentIndex() == 1 ? "LANDSCAPE" : "PORTRAIT";
    config.MagnificationType = PrinterMagnification(row.Magnification, Env.ProgramFolder);
    config.FilmSizeID = FormatBox->currentText().toStdString();
    config.BorderDensity = PrinterDensity(row.Density, Env.ProgramFolder);
    // The printer is asked on a thread of its own while the windows answer. A print the person
    // stopped waiting for ends there, and they are told the printer is not answering.
    const auto notAnswering = [this, &alias] {
        tellOutcome(Env.NodeNotAnswering ? Env.NodeNotAnswering(alias) : Message(kAborted));
    };
    // First whether the printer takes an association at all: a printer that answers nothing
    // holds only this request, which sends no film, so a print left while waiting for it never
    // reaches the printer when it answers later. A refusal is left to the films' own requests.
    // The "Printing" dialog is made only once it is answered: a progress dialog shows itself
    // after a while on its own, and would cover the wait the person can leave.
    bool taken = false;
    if (Env.NodeWait &&
        !core::AskNode<bool>(Env.NodeWait, alias, [row, own] { return PrinterTakesAssociation(row.Host, row.Port, own, row.AETitle); },
                             taken)) {
        notAnswering();
        return;
    }
    const double previewScale = layOutInPaperUnits(size.Width);
    QProgressDialog abort(this);
    setUpAbortDialog(abort);
    RestoreGuard close{[this, previewScale] {
        PrintBMPCreationForm->PaperPixelsPerMm = previewScale;
        abortDialog_ = nullptr;
    }};
    // Films already sent are on the printer; a Cancel stops the run before the next film.
    const auto stop = [this] {
        if (!cancelled()) return false;
        tellOutcome(Message(kAborted));
        return true;
    };
    // Each film goes out while the windows answer, the "Printing" dialog's Cancel heard on the way.
    const core::TNodeWait filmWait = [this](const std::function<bool()>& answered, const std::function<std::string()>&) {
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(20);
        // A close leaves the film as a Cancel does (the loop also ends with the program's).
        const auto left = [this] { return (abortDialog_ && abortDialog_->wasCanceled()) || cutByClose(); };
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (answered() || left()) loop.quit();
        });
        tick.start();
        if (!answered()) loop.exec();
        return answered() || !left();
    };
    for (int p = 0; p <= PageTrack->maximum(); ++p) {
        CurrentPage = p + 1;
        abort.setLabelText(ProgressText(CurrentPage, 0, 1, progressFormat()));
        abort.setValue(0);
        abort.show();
        if (stop()) return;
        PrintBMPCreationForm->SetPageSize(size.Width, size.Height);
        PrintBMPCreationForm->ComposePage(PrintBMPCreationForm->GetColumns(), PrintBMPCreationForm->GetRows(), p,
                                          PrintBMPCreationForm->GetShowOverlay());
        const QImage page = PrintBMPCreationForm->PageImage().convertToFormat(QImage::Format_RGB888);
        if (stop()) return;
        std::error_code ec;
        varkon::platform::createPrivateFolders(Env.ProgramFolder + "Spooler", ec);
        const std::string file = spoolFile(p);
        if (core::SavePicture(page, file, "BMP") != 0) continue;
        SpoolFiles.push_back(file);
        for (;;) {
            struct Film {
                core::TdcmNetClass client;
                bool ok = false;
            };
            const bool deleteAfter = Settings->DeleteSpooledPrintBitmaps;
            Film film;
            if (!core::AskNode<Film>(filmWait, alias, [row, own, logNetwork, file, config, deleteAfter] {
                    Film f;
                    f.client.Host = row.Host;
                    f.client.Port = row.Port;
                    f.client.SetCallingAET(own);
                    f.client.SetCalledAET(row.AETitle);
                    f.client.LogNetwork = logNetwork;
                    f.ok = f.client.PrintImage(file, config, deleteAfter);
                    return f;
                }, film)) {
                // Cancelled while the film goes out: the run ends here (a film its request has
                // not read yet is not sent at all).
                fs::remove(file, ec);
                tellOutcome(Message(kAborted));
                return;
            }
            const bool ok = film.ok;
            if (Env.JobFinished) Env.JobFinished(film.client);
            if (ok) {
                ++PagesPrinted;
                break;
            }
            // A printer that took the association and not the film refused one of the film's
            // values: said so, with the values, rather than blamed on the connection.
            zondra::FilmSettingsAnswer said;
            if (!core::AskNode<zondra::FilmSettingsAnswer>(
                    Env.NodeWait ? Env.NodeWait : filmWait, alias,
                    [row, own, config] { return core::AskPrinterAboutFilm(row.Host, row.Port, own, row.AETitle, config); }, said))
                said = {};
            const std::string question = said.Connected ? RefusedFilmText(MessageLines(), alias, config, said.Refusal)
                                                        : Message(kRetryQuestion);
            const bool retry = Env.AskYesNo ? Env.AskYesNo(question)
                                            : QMessageBox::question(this, QString(), QString::fromStdString(platform::cp1252ToUtf8(question)),
                                                                    QMessageBox::Yes | QMessageBox::No) ==
                                                  QMessageBox::Yes;
            // A close while it asked: the run goes no further.
            if (cutByClose()) return;
            if (!retry) {
                fs::remove(file, ec);
                break;
            }
        }
    }
}

std::string FreeFileName(const std::string& wanted) {
    std::error_code ec;
    if (!fs::exists(wanted, ec)) return wanted;
    const fs::path p(wanted);
    const std::string stem = (p.parent_path() / p.stem()).string(), ext = p.extension().string();
    for (int n = 2;; ++n) {
        const std::string name = stem + "-" + std::to_string(n) + ext;
        if (!fs::exists(name, ec)) return name;
    }
}

std::string TPrintPreviewForm::choosePdfFile() {
    std::string wanted = Env.PdfFileName;
    if (wanted.empty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
        wanted = (fs::path(folder.toStdString()) / "PrintOut.pdf").string();
    }
    // The folder chosen last time is where the person looks for the next print.
    if (!pdfFile_.empty()) wanted = (fs::path(pdfFile_).parent_path() / fs::path(wanted).filename()).string();
    QFileDialog dialog(this, Messages->toPlainText().split('\n').value(kPdfSaveTitle));
    dialog.setObjectName("PdfSaveDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setDirectory(QString::fromStdString(fs::path(wanted).parent_path().string()));
    // A name that no earlier print has taken: accepting the suggestion overwrites nothing (a
    // name the person picks that exists is asked about by the dialog).
    dialog.selectFile(QString::fromStdString(FreeFileName(wanted)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

QPainter* TPrintPreviewForm::jobPage(bool fullPage) {
    if (jobPainter_ && jobPainter_->isActive()) {
        if (!job_->newPage()) return nullptr;
        return jobPainter_.get();
    }
    job_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    configurePrinter(*job_);
    pdfCause_ = 0;
    if (job_->outputFormat() == QPrinter::PdfFormat) {
        // A full or read-only disc must not cut or empty an earlier print of the same name.
        pdfBeside_ = std::make_unique<platform::BesideFile>(pdfFile_);
        if ((pdfCause_ = pdfBeside_->Error()) != 0) {
            pdfBeside_.reset();
            job_.reset();
            return nullptr;
        }
        job_->setOutputFileName(QString::fromStdString(pdfBeside_->Name()));
    }
    job_->setDocName(QStringLiteral("Print"));
    job_->setFullPage(fullPage);
    jobPainter_ = std::make_unique<QPainter>();
    if (!jobPainter_->begin(job_.get())) {
        jobPainter_.reset();
        job_.reset();
        pdfBeside_.reset();
        return nullptr;
    }
    return jobPainter_.get();
}

bool TPrintPreviewForm::endJob(bool abort) {
    if (!job_) return false;
    bool ok = true;
    if (jobPainter_ && jobPainter_->isActive()) {
        if (abort) job_->abort();
        ok = jobPainter_->end() && !abort;
    }
    jobPainter_.reset();
    job_.reset();  // the printer has closed its file
    if (pdfBeside_) {
        // The painter's word is not enough: a disc that filled up leaves a cut document it calls
        // finished. Only a document that reaches its end mark takes the chosen name.
        if (ok) ok = (pdfCause_ = pdfBeside_->Commit(true, core::PdfIsWhole)) == 0;
        pdfBeside_.reset();
    }
    return ok;
}

std::string TPrintPreviewForm::jobFailure() const {
    if (!pdfCause_) return Message(kAborted);
    std::string text = Message(kPdfNotWritten);
    const std::pair<const char*, std::string> values[] = {
        {"%1", pdfFile_}, {"%2", platform::utf8ToCp1252(platform::CauseText(pdfCause_))}};
    for (const auto& [mark, value] : values)
        if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

void TPrintPreviewForm::printWindows() {
    QualBoxChange();
    pdfCause_ = 0;
    if (PdfPrinter()) {
        const std::string file = choosePdfFile();
        if (file.empty()) return;  // the person cancelled: nothing is printed
        pdfFile_ = file;
    }
    // The run begins once the person has chosen where it goes.
    startRecord();
    int W = 0, H = 0;
    if (!GetPaperFormat(W, H, true)) return;
    const PageBitmapSize size = ComputePageBitmapSize(ViewArray, W, H, PrintBMPCreationForm->GetColumns(),
                                                      Settings->MaxPrintBMPPixel);
    log("Calculated print out dimension: " + std::to_string(size.CalculatedW) + " x " + std::to_string(size.CalculatedH));
    if (size.Limited)
        log("Corrected print out dimension: " + std::to_string(size.CorrectedW) + " x " + std::to_string(size.CorrectedH));
    const double previewScale = layOutInPaperUnits(size.Width);
    QProgressDialog abort(this);
    setUpAbortDialog(abort);
    // However the run ends, its document is closed: a stopped run drops it.
    bool stopped = false;
    RestoreGuard close{[this, &stopped, previewScale] {
        PrintBMPCreationForm->PaperPixelsPerMm = previewScale;
        abortDialog_ = nullptr;
        if (endJob(stopped)) return;
        if (!stopped && (PagesPrinted > 0 || pdfCause_)) tellOutcome(jobFailure());
    }};
    for (int p = 0; p <= PageTrack->maximum(); ++p) {
        CurrentPage = p + 1;
        abort.setLabelText(ProgressText(CurrentPage, 0, 1, progressFormat()));
        abort.setValue(0);
        abort.show();
        if (cancelled()) {
            stopped = true;
            tellOutcome(Message(kAborted));
            return;
        }
        PrintBMPCreationForm->SetPageSize(size.Width, size.Height);
        PrintBMPCreationForm->ComposePage(PrintBMPCreationForm->GetColumns(), PrintBMPCreationForm->GetRows(), p,
                                          PrintBMPCreationForm->GetShowOverlay());
        QImage page = PrintBMPCreationForm->PageImage();
        log("Bitmap dimension: " + std::to_string(page.width()) + " x " + std::to_string(page.height()));
        // A Cancel made while the page was composed stops the run before the page goes out.
        if (cancelled()) {
            stopped = true;
            tellOutcome(Message(kAborted));
            return;
        }
        std::error_code ec;
        varkon::platform::createPrivateFolders(Env.ProgramFolder + "Spooler", ec);
        page = page.convertToFormat(QImage::Format_RGB888);
        if (Settings->PaperPrintContrastAdjust != 0) AdjustContrast(page, Settings->PaperPrintContrastAdjust);
        if (Settings->PaperPrintBrightnessAdjust != 0) AdjustBrightness(page, Settings->PaperPrintBrightnessAdjust);
        const std::string file = spoolFile(p);
        if (core::SavePicture(page, file, "BMP") != 0) continue;
        SpoolFiles.push_back(file);
        if (DummyPrinter()) continue;
        if (Settings->WindowsPrintUseExtendedModi) {
            const int mode = Settings->WindowsPrintMode;
            if (mode >= 1 && mode <= 3 && printFitted(page, mode)) ++PagesPrinted;
            fs::remove(file, ec);
        } else {
            if (!DoPrintBitmap(file)) {
                stopped = true;
                tellOutcome(jobFailure());
                return;
            }
            ++PagesPrinted;
            fs::remove(file, ec);
        }
    }
}

bool TPrintPreviewForm::DoPrintBitmap(const std::string& FileName) {
    QImage bitmap;
    if (!bitmap.load(QString::fromStdString(FileName), "BMP")) {
        tellOutcome(Message(kBitmapLoadError));
        return false;
    }
    // "Reduce print job size": half the pixels in each direction.
    if (cbPrintJobCompr->isChecked())
        bitmap = bitmap.scaled(std::max(1, bitmap.width() / 2), std::max(1, bitmap.height() / 2), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
    // The page bitmap is the whole sheet, margins included, as the preview shows it: it goes onto
    // the whole sheet, not squeezed into the printable area.
    QPainter* job = jobPage(true);
    if (!job) return false;
    QPainter& painter = *job;
    const QRect target = painter.viewport();
    // The page goes out in bands so that the progress and Cancel are seen on the way.
    const int bands = 8;
    for (int b = 0; b < bands; ++b) {
        const int y0 = bitmap.height() * b / bands, y1 = bitmap.height() * (b + 1) / bands;
        const int t0 = target.height() * b / bands, t1 = target.height() * (b + 1) / bands;
        painter.drawImage(QRect(target.left(), target.top() + t0, target.width(), t1 - t0), bitmap,
                          QRect(0, y0, bitmap.width(), y1 - y0));
        if (abortDialog_) {
            abortDialog_->setLabelText(ProgressText(CurrentPage, b + 1, bands, progressFormat()));
            abortDialog_->setValue((b + 1) * 100 / bands);
        }
        if (cancelled()) return false;
    }
    return true;
}

bool TPrintPreviewForm::cancelled() {
    QApplication::processEvents();
    return (abortDialog_ && abortDialog_->wasCanceled()) || cutByClose();
}

bool TPrintPreviewForm::printFitted(const QImage& bitmap, int mode) {
    QPainter* job = jobPage(mode == 1);
    if (!job) return false;
    QPainter& painter = *job;
    const QPrinter& printer = *job_;
    const QRect page = painter.viewport();
    const int bw = bitmap.width(), bh = bitmap.height();
    if (mode == 1) {
        // As large as fits the page, proportions kept, at the top left.
        int w, h;
        if (double(bw) / bh > double(page.width()) / page.height()) {
            w = page.width();
            h = bh * page.width() / bw;
        } else {
            h = page.height();
            w = bw * page.height() / bh;
        }
        painter.drawImage(QRect(0, 0, w, h), bitmap);
    } else if (mode == 2) {
        // 86 % of the page width with the date beneath.
        QFont font("Liberation Sans");
        font.setPixelSize(std::max(1, printer.resolution() * 12 / 72));
        painter.setFont(font);
        const int t = painter.fontMetrics().height();
        const int left = page.width() * 7 / 100, width = page.width() * 86 / 100;
        const int top = 5 * t;
        painter.drawImage(QRect(left, top, width, width * bh / bw), bitmap);
        font.setPixelSize(std::max(1, printer.resolution() * 8 / 72));
        painter.setFont(font);
        painter.drawText(left, page.height() - painter.fontMetrics().descent(),
                         QDateTime::currentDateTime().toString("M/d/yy  h:mm"));
    } else {
        // One preview page with margins of 10 and the picture from (30, 30).
        const int margin = 10;
        painter.drawImage(QRect(30, 30, page.width() - 30 - 2 * margin, page.height() - 30 - 2 * margin), bitmap);
    }
    return true;
}

}  // namespace varkon::exchange
