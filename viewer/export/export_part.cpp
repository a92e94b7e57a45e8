// The export part's menus, picture export, secondary capture, print and report hand-offs.
#include "viewer/export/export_part.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "controls/widgets/toolbutton.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/qt/close_heard.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "dicom/uid.h"
#include "imageio/object_texts.h"
#include "imageio/sc_writer.h"
#include "platform/private_files.h"
#include "platform/uid_root.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"
#include "view/control/tdview.h"
#include "view/export/view_export.h"
#include "view/render/view_engine.h"
#include "view/tools/mouse_tools.h"
#include "viewer/export/export_names.h"
#include "viewer/export/handoff_hooks.h"
#include "viewer/export/header_dump_form.h"
#include "viewer/export/movie_form.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_form.h"

namespace fs = std::filesystem;

namespace varkon::viewer {
namespace render = view::render;
namespace {

QString q(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }
std::string s8(const QString& s) { return QFile::encodeName(s).toStdString(); }

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The digits of a number text as a number (none: 0).
int digitsOf(const std::string& text) {
    long long v = 0;
    bool any = false;
    for (char c : text)
        if (c >= '0' && c <= '9') {
            any = true;
            v = v * 10 + (c - '0');
            if (v > 1000000000) break;
        }
    return any ? int(v) : 0;
}

}  // namespace

std::string TViewerExportPart::Notice(int line) const {
    return f_.ExportNotices ? f_.ExportNotices->toPlainText().split(QLatin1Char(10)).value(line).toStdString() : std::string();
}

std::string TViewerExportPart::viewerMessage(int line) const {
    return f_.Messages ? s8(f_.Messages->toPlainText().split(QLatin1Char(10)).value(line)) : std::string();
}

std::string TViewerExportPart::cannotWrite(const std::string& why) const {
    return QString::fromStdString(Notice(7)).arg(QString::fromStdString(why)).toStdString();
}

TViewerExportPart::TViewerExportPart(TViewerForm& form) : QObject(&form), f_(form) {
    setObjectName("ViewerExportPart");
    AskYesNo = [this](const std::string& text) {
        return QMessageBox::question(&f_, QString(), q(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    InputBox = [this](const std::string& caption, const std::string& prompt, std::string& value) {
        bool ok = false;
        const QString t = QInputDialog::getText(&f_, q(caption), q(prompt), QLineEdit::Normal, q(value), &ok);
        if (ok) value = s8(t);
        return ok;
    };
    ShowInformation = [this](const std::string& text) { QMessageBox::information(&f_, QString(), q(text)); };
    ShowError = [this](const std::string& title, const std::string& text) {
        QMessageBox::critical(&f_, q(title), q(text));
    };
    AskSaveName = [this](const std::string& proposed, const std::string& filter, const std::string& defaultExt) {
        return RunSaveDialog(proposed, filter, defaultExt);
    };
    ExecModal = [](QDialog& d) { return d.exec(); };
    createMenus();
}

TViewerExportPart::~TViewerExportPart() = default;

void TViewerExportPart::Log(int level, const std::string& source, const std::string& text) {
    if (f_.Settings().DICOMLogLevel < level) return;
    LogLines.emplace_back(source, text);
    if (auto* log = f_.Host().ProcessLog()) log->LogMessage(source, text);
}

void TViewerExportPart::createMenus() {
    auto add = [this](QMenu* menu, const char* name, const char* caption) {
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(name);
        f_.actions_.push_back(a);
        return a;
    };
    auto on = [this](QAction* a, auto fn) {
        if (!a) return;
        connect(a, &QAction::triggered, this, [this, fn] {
            try {
                fn();
            } catch (const std::exception& e) {
                f_.LogDebugLines("OnMenu", e);
            }
        });
    };
    // "Datei": the picture export, secondary capture and printing, first in the menu bar.
    QMenuBar* bar = f_.menuBar();
    auto* datei = new QMenu(QStringLiteral("Datei"), bar);
    datei->setObjectName("Datei1");
    bar->insertMenu(bar->actions().isEmpty() ? nullptr : bar->actions().front(), datei);
    f_.popups_.push_back(datei);
    QMenu* pics = datei->addMenu(QStringLiteral("Bilder exportieren"));
    pics->setObjectName("Bilderexportieren1Menu");
    on(add(pics, "aktuellesBild1", "aktuelles Bild"), [this] { aktuellesBild1Click(); });
    on(add(pics, "aktuelleSerie1", "ganze Serie"), [this] { aktuelleSerie1Click(); });
    on(add(pics, "ganzeStudie1", "ganze Studie"), [this] { ganzeStudie1Click(); });
    on(add(pics, "allegeladenenStudien1", "alle geladenen Studien"), [this] { allegeladenenStudien1Click(); });
    on(add(pics, "AktuelleAuswahl1", "Aktuelle Auswahl"), [this] { AktuelleAuswahl1Click(); });
    QMenu* sc = datei->addMenu(QStringLiteral("Create Secondary Capture Image"));
    sc->setObjectName("SecondaryCapture1Menu");
    // The File menu's own entry of this menu; once the export menu's entry takes the menu over,
    // the menu's title no longer reaches this one, so a language file names it itself.
    sc->menuAction()->setObjectName("SecondaryCapture1MenuItem");
    on(add(sc, "CreatenewSecCapseries1", "Create new SecCap series"), [this] { SecondaryCapture(true); });
    on(add(sc, "AppendtoexistingSecCapseries1", "Append to existing SecCap series"), [this] { SecondaryCapture(false); });
    if (QAction* scItem = f_.Action("CreateSecondaryCaptureImage1")) scItem->setMenu(sc);
    on(add(datei, "Druckvorschau1", "Bilder Drucken"), [this] { Druckvorschau1Click(); });

    on(f_.Action("Report1"), [this] { f_.BitBtn[8]->click(); });
    connect(f_.BitBtn[8], &QPushButton::clicked, this, [this] {
        try {
            BitBtn9Click();
        } catch (const std::exception& e) {
            f_.LogDebugLines("BitBtn9Click", e);
        }
    });
    on(f_.Action("Takeoverasdefault1"), [this] { keep1Click(); });
    on(f_.Action("About1"), [this] { f_.Host().ShowAbout(); });
    on(f_.Action("Manual1"), [this] { f_.Host().ClickHelpButton(); });
    on(f_.Action("DICOMHeaderDump1"), [this] { DICOMHeaderDump1Click(); });
    on(f_.Action("ExportasAVI1"), [this] { ExportasAVI1Click(); });

    // Post-processing: the five programs, the button and its popup edge.
    QMenu* pp = f_.Popup("PostProcPopup");
    static const struct { const char* name; const char* caption; } kPrograms[] = {
        {"Olvet3DMPRVRTMIPSDD1", "Olvet-3D (MPR/VRT/MIP/SDD) "},
        {"TLAGenerator1", "TLA Generator (Surface image rendering)"},
        {"TLAViewer1", "TLA Viewer (.tla /.dcm file viewer)"},
        {"OrthoView1", "OrthoView (orthopaedic planning)"},
        {"OlvetNuc1", "Olvet-Nuc (analysis and reconstruction)"},
    };
    for (int i = 0; i < 5; ++i) {
        QAction* a = add(pp, kPrograms[i].name, kPrograms[i].caption);
        a->setProperty("ImageIndex", i);
        on(a, [this, i] { PostProcItemClick(i); });
    }
    // The five program glyphs: the host's (the browser's list) or a plain set of our own.
    controls::TImageList* glyphs = f_.Host().PostProcImages();
    if (!glyphs) {
        glyphs = new controls::TImageList(57, 57, this);
        glyphs->setObjectName("PostProcImages");
        static const char* kMarks[] = {"3D", "TG", "TV", "OV", "NM"};
        for (const char* mark : kMarks) {
            QImage img(57, 57, QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            QPainter g(&img);
            g.setPen(QColor(40, 40, 120));
            QFont font = g.font();
            font.setPixelSize(20);
            font.setBold(true);
            g.setFont(font);
            g.drawText(img.rect(), Qt::AlignCenter, QString::fromLatin1(mark));
            glyphs->Add(img);
        }
    }
    f_.PostProcBtn->setGlyphs(glyphs);
    f_.PostProcBtn->setGlyphIndex(f_.Host().PostProcGlyph());
    f_.PostProcBtn->OnClick = [this](controls::TOlvetToolButton*) {
        try {
            PostProcBtnClick();
        } catch (const std::exception& e) {
            f_.LogDebugLines("PostProcBtnClick", e);
        }
    };
    f_.PostProcBtn->PopupEdgeClick = [this, pp](controls::TOlvetToolButton*) {
        if (!f_.PostProcBtn->Grayed()) pp->popup(f_.CursorPos());
    };
    on(f_.Action("Postprocessing1"), [this, pp] { pp->popup(f_.CursorPos()); });
}

// ---------------------------------------------------------------- picture export

// Upper- and lower-case patterns: the file system tells them apart.
const char* const TViewerExportPart::kExportFilters =
    "Bitmap (*.bmp *.BMP);;JPEG (*.jpg *.jpeg *.JPG);;Raw (*.raw *.Raw);;TIFF (*.tif *.tiff *.Tiff)";

std::string TViewerExportPart::RunSaveDialog(const std::string& proposed, const std::string& filters,
                                             const std::string& defaultExt) {
    QFileDialog d(&f_);
    d.setObjectName("SaveDialog1");
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setNameFilters(q(filters).split(QStringLiteral(";;"), Qt::SkipEmptyParts));
    d.setDefaultSuffix(q(defaultExt));
    // A name typed without an extension takes the type chosen in the list.
    connect(&d, &QFileDialog::filterSelected, &d, [&d](const QString& filter) {
        const int star = filter.indexOf(QLatin1String("*."));
        if (star < 0) return;
        const int end = filter.indexOf(QRegularExpression(QStringLiteral("[ )]")), star);
        d.setDefaultSuffix(filter.mid(star + 2, end < 0 ? -1 : end - star - 2));
    });
    d.selectFile(q(proposed));
    if (ExecModal(d) != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::string();
    return s8(d.selectedFiles().front());
}

std::string TViewerExportPart::askExportName(const std::string& proposed) {
    return AskSaveName(proposed, kExportFilters, "bmp");
}

namespace {

bool isPage(const std::string& file) {
    const std::string ext = upper(fs::path(file).extension().string());
    return ext == ".HTM" || ext == ".HTML";
}

// The picture kind of an export name: ".TIF" is a TIFF picture here, as the save dialog offers it.
std::optional<view::exporting::ExportKind> pictureKind(const std::string& target) {
    using K = view::exporting::ExportKind;
    const std::string ext = upper(fs::path(target).extension().string());
    if (ext == ".JPG" || ext == ".JPEG") return K::Jpeg;
    if (ext == ".BMP") return K::Bmp;
    if (ext == ".TIF" || ext == ".TIFF") return K::Tiff;
    return std::nullopt;
}

}  // namespace

std::string TViewerExportPart::noImageReason(view::TdView& v) const {
    // A report page is text: it holds no image (line 4 of the messages words a structured report).
    if (v.HtmlShown()) return viewerMessage(4);
    if (v.ImageLoaded() && !v.Engine().Failed()) return {};
    const auto& shown = v.Engine().Shown();
    std::string why = view::TdView::HeadingText(shown).toStdString();
    const std::string reason = view::TdView::ReasonText(shown).toStdString();
    if (!reason.empty() && reason != why) why += (why.empty() ? "" : " ") + reason;
    return why.empty() ? viewerMessage(2) : why;
}

TViewerExportPart::Result TViewerExportPart::exportOne(const std::string& source, const std::string& target, bool like,
                                                      std::string& why) {
    why.clear();
    const bool raw = upper(fs::path(target).extension().string()) == ".RAW";
    const auto kind = pictureKind(target);
    if (!raw && !kind) return Result::OtherKind;
    std::string bytes;
    view::TdView* act = f_.getActViewer();
    if (isPage(source)) {
        // A report page is written as the person reads it, whole; it has no values for a raw file.
        if (raw) {
            why = Notice(6);
            return Result::LeftOut;
        }
        const bool shownInActive = act && act->HtmlShown() && s8(act->DCMfilename()) == source;
        const int width = act ? (act->HtmlShown() ? act->HTMLview->viewport()->width() : act->width()) : 0;
        QImage page;
        if (shownInActive) {
            page = ReportPagePicture(*act);
        } else {
            view::TdView* d = ScreenShotForm()->dView;
            d->setDCMfilename(q(source));
            if (!d->HtmlShown()) {
                why = noImageReason(*d);
                return Result::LeftOut;
            }
            page = ReportPagePicture(*d, width);
        }
        view::exporting::EncodePicture(page, *kind, bytes);
    } else if (!renderImage(source, target, like, bytes, why)) {
        return Result::LeftOut;
    }
    std::string reason;
    if (!platform::replaceFile(target, bytes, -1, &reason)) {
        why = cannotWrite(reason);
        return Result::WriteFailed;
    }
    return Result::Written;
}

void TViewerExportPart::exportFiles(const std::vector<std::pair<std::string, std::string>>& jobs, bool like,
                                    const std::vector<std::string>& studyFolders) {
    Outcome outcome;
    bool any = false, cut = false;
    const std::string count = std::to_string(jobs.size());
    {
        // The record lasts while images are written: a close that comes while the outcome is told
        // finds the export whole, and names nothing. Between two images the close is heard, and
        // cuts the export there.
        core::TWorkRecord work("export", "of " + count + " images" +
                                             (jobs.empty() ? std::string() : " to " + fs::path(jobs.front().second).parent_path().string()));
        work.Done("0 of " + count + " written");
        for (size_t i = 0; i < jobs.size(); ++i) {
            const auto& [source, target] = jobs[i];
            std::string why;
            const Result r = exportOne(source, target, like, why);
            if (r != Result::OtherKind) {
                any = true;
                if (r == Result::Written) outcome.Written.push_back(target);
                else outcome.LeftOut.emplace_back(fs::path(target).filename().string(), why);
                if (r == Result::WriteFailed) outcome.WriteFailed = true;
                work.Done(std::to_string(outcome.Written.size()) + " of " + count + " written");
            }
            if (i + 1 == jobs.size()) break;
            core::HearCloseBetweenSteps();
            if ((cut = work.Cut())) break;
        }
    }
    // Cut by the close: the windows are going, nothing more is told.
    if (cut) return;
    // Another extension writes nothing, without a word.
    if (!any) return;
    leaveOutUnlisted(studyFolders, jobs, outcome);
    tellOutcome(outcome);
}

std::string TViewerExportPart::studyFolderOf(int tab) const {
    core::TStudyInfo study;
    if (!f_.TabStudy(tab, study) || study.StudyInstanceUID.empty()) return {};
    for (int s = 0; s <= f_.ViewerSeriesTable().HighestSeries(tab); ++s)
        for (const std::string& file : f_.ViewerSeriesTable().Files(tab, s)) {
            const fs::path folder = fs::path(file).parent_path().parent_path();
            if (folder.filename() == study.StudyInstanceUID) return folder.string();
        }
    return {};
}

void TViewerExportPart::leaveOutUnlisted(const std::vector<std::string>& studyFolders,
                                         const std::vector<std::pair<std::string, std::string>>& jobs,
                                         Outcome& outcome) {
    if (studyFolders.empty()) return;
    std::set<std::string> listed;
    for (const auto& job : jobs) listed.insert(fs::path(WithoutFrame(job.first)).stem().string());
    view::TdView* d = ScreenShotForm()->dView;
    for (const std::string& folder : studyFolders) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            if (!it->is_regular_file(ec) || upper(file.extension().string()) != ".DCM" ||
                listed.contains(file.stem().string()))
                continue;
            // Objects that are no image (presentation states above all) are kept beside the
            // images without being listed: the person learns they were not written.
            d->setDCMfilename(q(file.string()));
            const std::string why = noImageReason(*d);
            if (!why.empty()) outcome.LeftOut.emplace_back(file.filename().string(), why);
        }
    }
}

void TViewerExportPart::tellOutcome(const Outcome& o, const std::string& movie, int frames) {
    constexpr size_t kListed = 10;
    QStringList lines;
    auto line = [this](int n) { return QString::fromStdString(Notice(n)); };
    if (!movie.empty()) {
        lines << line(9).arg(QString::fromStdString(movie), QString::number(frames));
    } else if (o.Written.empty()) {
        lines << line(8);
    } else {
        lines << line(3).arg(QString::fromStdString(fs::path(o.Written.front()).parent_path().string()),
                             QString::number(o.Written.size()));
        for (size_t i = 0; i < o.Written.size() && i < kListed; ++i)
            lines << QString::fromStdString(fs::path(o.Written[i]).filename().string());
        if (o.Written.size() > kListed) lines << line(5).arg(o.Written.size() - kListed);
    }
    if (!o.LeftOut.empty()) {
        lines << line(4).arg(o.LeftOut.size());
        for (size_t i = 0; i < o.LeftOut.size() && i < kListed; ++i)
            lines << QString::fromStdString(o.LeftOut[i].first) + ": " + QString::fromStdString(o.LeftOut[i].second);
        if (o.LeftOut.size() > kListed) lines << line(5).arg(o.LeftOut.size() - kListed);
    }
    const std::string text = lines.join(QLatin1Char('\n')).toStdString();
    if (o.WriteFailed) {
        if (ShowError) ShowError(Notice(10), text);
    } else if (ShowInformation) {
        ShowInformation(text);
    }
}

void TViewerExportPart::aktuellesBild1Click() {
    view::TdView* v = f_.getActViewer();
    if (!v || v->DCMfilename().isEmpty()) return;
    auto refuse = [this] {
        if (ShowInformation) ShowInformation(viewerMessage(0));
    };
    // A key object or an image that could not be read leaves the engine with the image shown
    // before (or none): exporting it would give another picture than the one shown.
    if (!v->HtmlShown() && (!v->ImageLoaded() || v->Engine().Failed())) return refuse();
    const std::string chosen = askExportName(CleanExportCaption(s8(f_.TabControl1->TabCaption(f_.SelectedTab()))));
    if (chosen.empty()) return;
    std::string base, ext;
    SplitExportName(chosen, base, ext);
    const std::string target = SeriesImageName(base, v->ZelkactSrNb(), v->ZelkactImgNb(), ext);
    QString file;
    if (v->HtmlShown()) file = v->DCMfilename();
    else v->getFilenameWithFRMSuffix(file);
    exportFiles({{s8(file), target}}, true);
}

QImage TViewerExportPart::ReportPagePicture(const view::TdView& v, int width) {
    std::unique_ptr<QTextDocument> page(v.HTMLview->document()->clone());
    width = std::max(width > 0 ? width : v.HTMLview->viewport()->width(), 200);
    page->setTextWidth(width);
    // Long reports are cut at a height that every picture format takes.
    const int height = std::clamp(int(std::ceil(page->size().height())), 1, 16000);
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    page->drawContents(&p, QRectF(0, 0, width, height));
    return picture;
}

void TViewerExportPart::aktuelleSerie1Click() {
    view::TdView* v = f_.getActViewer();
    if (!v) return;
    const auto& files = f_.ViewerSeriesTable().Files(v->ZelkactStdNb(), v->ZelkactSrNb());
    if (files.empty()) return;
    const std::string chosen = askExportName(CleanExportCaption(s8(f_.TabControl1->TabCaption(f_.SelectedTab()))));
    if (chosen.empty()) return;
    std::string base, ext;
    SplitExportName(chosen, base, ext);
    std::vector<std::pair<std::string, std::string>> jobs;
    for (size_t i = 0; i < files.size(); ++i)
        jobs.emplace_back(files[i], SeriesImageName(base, v->ZelkactSrNb(), int(i), ext));
    exportFiles(jobs, true);
}

void TViewerExportPart::ganzeStudie1Click() {
    view::TdView* v = f_.getActViewer();
    if (!v) return;
    const int tab = v->ZelkactStdNb();
    const std::string chosen = askExportName(CleanExportCaption(s8(f_.TabControl1->TabCaption(f_.SelectedTab()))));
    if (chosen.empty()) return;
    std::string base, ext;
    SplitExportName(chosen, base, ext);
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int s = 0; s <= f_.ViewerSeriesTable().HighestSeries(tab); ++s) {
        const auto& files = f_.ViewerSeriesTable().Files(tab, s);
        for (size_t i = 0; i < files.size(); ++i) jobs.emplace_back(files[i], SeriesImageName(base, s, int(i), ext));
    }
    std::vector<std::string> folders;
    if (std::string folder = studyFolderOf(tab); !folder.empty()) folders.push_back(folder);
    exportFiles(jobs, false, folders);
}

void TViewerExportPart::allegeladenenStudien1Click() {
    const std::string chosen = askExportName("AllStudies");
    if (chosen.empty()) return;
    std::string base, ext;
    SplitExportName(chosen, base, ext);
    const std::string folder = FolderOf(chosen);
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<std::string> folders;
    for (int t = 0; t < f_.TabControl1->TabCount() && t < TViewerSeriesTable::kTabs; ++t) {
        if (std::string studyFolder = studyFolderOf(t); !studyFolder.empty()) folders.push_back(studyFolder);
        const std::string caption = CleanExportCaption(s8(f_.TabControl1->TabCaption(t)));
        for (int s = 0; s <= f_.ViewerSeriesTable().HighestSeries(t); ++s) {
            const auto& files = f_.ViewerSeriesTable().Files(t, s);
            for (size_t i = 0; i < files.size(); ++i)
                jobs.emplace_back(files[i], SeriesImageName(folder + caption, s, int(i), ext));
        }
    }
    exportFiles(jobs, false, folders);
}

void TViewerExportPart::AktuelleAuswahl1Click() {
    if (f_.SelectionList.empty()) return;
    const std::string chosen = askExportName("Selection");
    if (chosen.empty()) return;
    std::string base, ext;
    SplitExportName(chosen, base, ext);
    std::vector<std::pair<std::string, std::string>> jobs;
    for (size_t i = 0; i < f_.SelectionList.size(); ++i)
        jobs.emplace_back(f_.SelectionList[i], base + std::to_string(i) + ext);
    exportFiles(jobs, false);
}

void TViewerExportPart::takeMeasurements(view::TdView* w, bool shared) {
    if (!w->findChild<view::tools::TMouseTools*>()) view::tools::AttachMouseTools(w);
    if (shared) {
        w->MsmtList.Share(f_.StoredMeasurements);
        return;
    }
    w->MsmtList.Unshare();
    w->MsmtList.clear();
    for (const QString& m : f_.StoredMeasurements) w->MsmtList.push_back(m);
}

TScreenShotForm* TViewerExportPart::ScreenShotForm() {
    if (!screenShot_) screenShot_ = new TScreenShotForm(&f_);
    return screenShot_;
}

bool TViewerExportPart::SaveImageAs(const std::string& sourceFile, const std::string& targetFile, bool like) {
    std::string why;
    return exportOne(sourceFile, targetFile, like, why) == Result::Written;
}

bool TViewerExportPart::renderImage(const std::string& sourceFile, const std::string& targetFile, bool like,
                                    std::string& bytes, std::string& why) {
    TScreenShotForm* form = ScreenShotForm();
    view::TdView* d = form->dView;
    view::TdView* act = f_.getActViewer();
    const TViewerSettings& st = f_.Settings();
    form->MaxPrintBMPPixel = st.MaxPrintBMPPixel;
    d->TextOverlayMaxSize = st.OverlayMaxTextSize;
    d->TextOverlayMinSize = st.OverlayMinTextSize;
    d->TextOverlayDivider = st.OverlayTextScaling;
    d->ShowSpacingRuler = st.ShowRuler;
    // Emptied first: a file it cannot show must never leave it showing the image before it.
    d->setDCMfilename(QString());
    d->setDCMfilename(q(sourceFile));
    why = noImageReason(*d);
    if (!why.empty()) return false;
    // Every setting below that differs from the loaded picture asks for one render at the end
    // (setting them one by one would render the picture once per setting).
    bool changed = false;
    const auto& info = d->Engine().DicomInfo();
    QSize client(std::clamp(info.Columns, 1, 8192) + 6, std::clamp(info.Rows, 1, 8192) + 6);
    bool bestFit = true;
    if (like && act && !act->DCMbestFitZoom()) {
        client = QSize(act->width() + 6, act->height() + 6);
        bestFit = false;
    }
    if (form->size() != client.boundedTo(form->MaxTrackSize())) {
        form->SetClientSize(client.width(), client.height());
        changed = true;
    }
    if (act) {
        d->setUseVoiLut(act->UseVoiLut());
        d->setDCMoverlayOn(act->DCMoverlayOn());
    }
    render::ViewEngine& e = d->Engine();
    if (e.BestFitZoom != bestFit) {
        e.BestFitZoom = bestFit;
        changed = true;
    }
    d->setDCMcenterImage(true);
    d->setSelectBoxVisible(false);
    takeMeasurements(d, false);
    if (like && act) {
        if (!bestFit) {
            e.ZoomPct = act->DCMzoomPct();
            d->setDCMimagePosX(act->DCMimagePosX());
            d->setDCMimagePosY(act->DCMimagePosY());
            changed = true;
        }
        // Turns and flips rearrange the pixels: through their setters, and only when they differ.
        if (e.FlipRight != act->DCMflipImageRight()) d->setDCMflipImageRight(act->DCMflipImageRight());
        if (e.FlipDown != act->DCMflipImageDown()) d->setDCMflipImageDown(act->DCMflipImageDown());
        if (d->DCMcolorScheme() != act->DCMcolorScheme()) d->setDCMcolorScheme(act->DCMcolorScheme());
        if (e.RotationAngle != act->DCMimageRotationAngle()) d->setDCMimageRotationAngle(act->DCMimageRotationAngle());
        if (e.WinCenter != act->DCMwinCenter() || e.WinWidth != act->DCMwinWidth()) {
            e.WinCenter = e.CustomCenter = act->DCMwinCenter();
            e.WinWidth = e.CustomWidth = act->DCMwinWidth();
            changed = true;
        }
    }
    if (changed) d->Rerender();
    if (bestFit) d->CenterImage();
    d->RefreshMeasurements();
    if (const auto kind = pictureKind(targetFile)) {
        view::exporting::EncodePicture(form->getScreenShot(), *kind, bytes);
    } else {
        const std::vector<uint8_t> raw = view::exporting::RawDump(d->Engine());
        bytes.assign(raw.begin(), raw.end());
    }
    return true;
}

// ---------------------------------------------------------------- series numbers, capture

int TViewerExportPart::GetNextSeriesNumber(int studyTab) {
    core::TStudyInfo study;
    if (!f_.TabStudy(studyTab, study)) return 1;
    core::TpacsDatabaseClass& db = f_.Host().ViewerDatabase();
    bool reloaded = false;
    if (!db.SetStudyInstanceUID(study.StudyInstanceUID) || !db.LoadTable(2, reloaded)) return 1;
    int highest = 0;
    for (const std::string& line : db.SeriesLines) {
        std::string number;
        db.DecodeSeriesDir(line, 1, number);
        highest = std::max(highest, digitsOf(number));
    }
    return highest + 1;
}

namespace {
// A capture is derived from the shown object, and pixels that went through a lossy compression
// stay lossy in it.
void sayWhatItIs(std::vector<imageio::ObjectText>& texts, const imageio::DICOMdata& shown) {
    imageio::SetObjectText(texts, 0x0008, 0x0008, "CS", "DERIVED\\SECONDARY");
    if (const imageio::LossyPixels lossy = imageio::LossyPixelsOf(shown); lossy.Lossy) {
        imageio::SetObjectText(texts, 0x0028, 0x2110, "CS", "01");
        if (!lossy.Method.empty()) imageio::SetObjectText(texts, 0x0028, 0x2114, "CS", lossy.Method);
    }
}
}  // namespace

bool TViewerExportPart::SecondaryCapture(bool newSeries) {
    if (f_.Host().LiteMode()) return false;
    view::TdView* act = f_.getActViewer();
    if (!act || act->DCMfilename().isEmpty()) return false;
    const std::string converter = f_.Host().ProgramFolder() + "Converter/";
    std::error_code ec;
    varkon::platform::createPrivateFolders(converter, ec);
    const std::string bmp = converter + "ScreenShot.bmp", dcm = converter + "ScreenShot.dcm";
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            std::error_code e;
            fs::remove(a, e);
            fs::remove(b, e);
        }
    } cleanup{bmp, dcm};

    // 1. The work view like the active one at 100 percent.
    view::TdView* w = f_.dViewTF;
    const auto& actInfo = act->Engine().DicomInfo();
    w->setDCMbestFitZoom(false);
    takeMeasurements(w, false);
    w->resize(std::clamp(actInfo.Columns, 1, 8192), std::clamp(actInfo.Rows, 1, 8192));
    w->setUseVoiLut(act->UseVoiLut());
    QString frameName;
    act->getFilenameWithFRMSuffix(frameName);
    w->setDCMfilename(frameName);
    if (!w->ImageLoaded()) return false;
    w->setDCMuseRecommendedContrast(true);
    w->setDCMcolorScheme(act->DCMcolorScheme());
    w->setDCMflipImageRight(act->DCMflipImageRight());
    w->setDCMflipImageDown(act->DCMflipImageDown());
    if (act->DCMimageRotationAngle() != 0) w->setDCMimageRotationAngle(act->DCMimageRotationAngle());
    w->setDCMwinCenter(act->DCMwinCenter());
    w->setDCMwinWidth(act->DCMwinWidth());
    w->setDCMzoomPct(100);
    w->RefreshMeasurements();
    // 2. The picture.
    std::string bytes, why;
    const bool encoded = view::exporting::EncodePicture(w->Image->Picture, view::exporting::ExportKind::Bmp, bytes);
    // The thumbnails the work view renders next show the images as they are.
    w->MsmtList.clear();
    // The object's making and filing, kept in the job journal; it ends before anything is said.
    std::optional<core::TWorkRecord> work;
    const auto ended = [&work] {
        const bool cut = work && work->Cut();
        work.reset();
        return cut;
    };
    // Every failure below is said with its cause; the log keeps it in English.
    auto refuse = [&](const std::string& file, const std::string& text, const std::string& logged) {
        Log(1, "Viewer Dialog", "Secondary capture image could not be created. " + file + ": " + logged);
        if (!ended() && ShowError) ShowError(Notice(10), file + ": " + text);
        return false;
    };
    if (!encoded) return refuse(bmp, Notice(11), "the picture cannot be encoded");
    if (!platform::replaceFile(bmp, bytes, -1, &why)) return refuse(bmp, cannotWrite(why), why);
    // 3. The study record from the header.
    const auto& h = w->Engine().DicomInfo();
    core::TStudyInfo study;
    study.PatientName = h.PatientName;
    study.PatientID = h.PatientID;
    study.PatientSex = h.PatientSex;
    study.PatientBirthDate = h.PatientBirthDate;
    study.StudyDate = h.StudyDate;
    study.StudyID = h.StudyID;
    study.StudyDescription = h.StudyDescription;
    study.StudyInstanceUID = h.StudyInstanceUID;
    study.AccessionNumber = h.AccessionNumber;
    study.ReferringPhysicianName = h.ReferringPhysicianName;
    study.InstitutionName = f_.Settings().InstitutionName;
    study.ModalitiesInStudy = h.Modality;
    // 4.-7. Series number and description.
    std::string& last = f_.SCSeries.SeriesDescription;
    bool ask = last.empty();
    int number = digitsOf(f_.SCSeries.SeriesNumber);
    if (number == 0) number = GetNextSeriesNumber(f_.SelectedTab());
    if (newSeries) {
        ++number;
        f_.SCNextInstance = 1;
        f_.SCSeriesUID = dicom::MakeUID(platform::UidRoot(), 2, f_.Host().UidSeed());
        last.clear();
        ask = true;
    }
    f_.SCSeries.SeriesNumber = std::to_string(number);
    std::string description = last.empty() ? std::string("Secondary Capture Sequence") : last;
    if (ask && f_.Settings().SC_ShowSeriesDescrDialog) {
        std::string edited = description;
        if (InputBox("Input Box", "Series Description", edited)) description = edited;
    }
    last = description;
    // 8. The object.
    work.emplace("secondary capture", "into study " + study.StudyInstanceUID + " (patient \"" + study.PatientName + "\")");
    core::TdcmImageClass converterObject;
    const std::string sop = dicom::MakeUID(platform::UidRoot(), 3, f_.Host().UidSeed());
    const bool made = converterObject.ConvertBitmapToDicom(bmp, dcm, study, f_.SCSeriesUID, std::to_string(number), sop,
                                                           std::to_string(f_.SCNextInstance), description);
    if (!made) {
        // The converter gives no reason: its folder is offered as many bytes as the picture
        // holds (beside, then taken away), and the system's reason for refusing them is said.
        if (!platform::replaceFile(dcm, bytes, -1, &why)) return refuse(dcm, cannotWrite(why), why);
        std::error_code gone;
        fs::remove(dcm, gone);
        return refuse(dcm, Notice(11), "the picture cannot be converted");
    }
    // The record above holds the lists' 8-bit text, which lacks letters and shows a name's "^"
    // as a blank: the object takes the study's texts as the shown object holds them.
    std::vector<imageio::ObjectText> texts;
    const bool textsWritten =
        made && imageio::ReadSourceTexts(s8(act->DCMfilename()), texts) &&
        (imageio::SetObjectText(texts, 0x0008, 0x0080, "LO", platform::cp1252ToUtf8(study.InstitutionName)),
         imageio::SetObjectText(texts, 0x0008, 0x103E, "LO", description), sayWhatItIs(texts, actInfo),
         imageio::WriteObjectTexts(dcm, texts, &why));
    if (!textsWritten) {
        if (why.empty()) return refuse(dcm, Notice(11), "the shown object's texts cannot be read");
        return refuse(dcm, cannotWrite(why), why);
    }
    ++f_.SCNextInstance;
    Log(3, "Viewer Dialog", "Secondary capture image created.");
    // 9. Into the index, then the study shown again.
    const bool registered = f_.Host().ReimportModifiedFile(dcm);
    if (ended()) return registered;  // the windows are going
    if (!registered) {
        Log(1, "Viewer Dialog", "Secondary capture image could not be filed in the database: " + dcm);
        if (ShowError) ShowError(Notice(10), QString::fromStdString(Notice(12)).arg(QString::fromStdString(dcm)).toStdString());
    }
    w->resize(200, 200);
    bool loaded = false;
    f_.LoadLocalStudy(f_.SelectedTab(), loaded);
    f_.RefreshSeriesThumbnails(true, f_.SelectedTab());
    return registered;
}

// ---------------------------------------------------------------- print, report, defaults

void TViewerExportPart::Druckvorschau1Click() {
    if (TPrintManagerHook* pm = f_.Host().PrintManager()) pm->ShowModal(2);
    if (f_.dViewTF) f_.dViewTF->resize(200, 200);
}

void TViewerExportPart::BitBtn9Click() {
    view::TdView* act = f_.getActViewer();
    if (f_.Host().LiteMode()) {
        const std::string uid = act ? act->Engine().DicomInfo().StudyInstanceUID : std::string();
        const std::string program = f_.Host().ProgramFolder();
        const std::string temp = fs::temp_directory_path().string();
        for (const std::string& line : f_.Host().ReportMap()) {
            const size_t cut = line.find('\\');
            if (cut == std::string::npos || uid.empty() || line.substr(0, cut) != uid) continue;
            std::string page = line.substr(cut + 1);
            if (page.find(temp) == std::string::npos) {
                // A page of the disc: it must stay inside the program folder.
                const fs::path rel(page);
                bool climbs = rel.is_absolute();
                for (const auto& part : rel)
                    if (part == "..") climbs = true;
                if (climbs) continue;
                page = program + page;
            }
            if (fs::is_regular_file(page)) f_.Host().ShowReportPage(page);
            return;
        }
        return;
    }
    TReportWriterHook* w = f_.Host().ReportWriter();
    if (!w || w->IsVisible()) return;
    // An empty view holds only the reader's stand-ins ("NO ID"): there is no patient to report on.
    if (!act || !act->ImageLoaded()) {
        if (ShowInformation) ShowInformation(Notice(2));
        return;
    }
    w->SelectFirstTab();
    w->ClearReport();
    const QColor grey(153, 153, 153);
    const QString times = QStringLiteral("Times New Roman");
    // The head is the text a person reads (UTF-8): the tab's caption, and the Patient ID as the
    // shown object holds it (the record's 8-bit text has "?" for what its code page lacks).
    const std::string caption = f_.TabControl1->TabCaption(f_.SelectedTab()).toStdString();
    std::vector<imageio::ObjectText> texts;
    std::string pid = imageio::ReadSourceTexts(s8(act->DCMfilename()), texts)
                          ? imageio::ObjectTextValue(texts, 0x0010, 0x0020)
                          : platform::cp1252ToUtf8(act->Engine().DicomInfo().PatientID);
    while (!pid.empty() && pid.back() == ' ') pid.pop_back();
    w->AddLine(w->ReportHeader(0), grey, times, 14, true);
    w->AddLine("", grey, times, 12, false);
    w->AddLine(w->ReportHeader(1), grey, times, 12, false);
    w->AddLine(caption, Qt::black, times, 12, false);
    w->AddLine(w->ReportHeader(4) + " " + pid, Qt::black, times, 12, false);
    w->AddLine("", Qt::black, times, 12, false);
    w->AddLine("", Qt::black, times, 12, false);
    w->AddLine(w->ReportHeader(2), grey, times, 12, false);
    // The findings go on a line of their own below their heading, in the report's plain text
    // (black, the editor's size), not grey on the heading's line.
    w->AddLine("", Qt::black, times, 11, false);
    w->Show();
}

void TViewerExportPart::keep1Click() {
    std::string order = "stInstanceNo";
    if (QAction* a = f_.Action("Instancetime1"); a && a->isChecked()) order = "stInstanceTime";
    if (QAction* a = f_.Action("Sliceposition1"); a && a->isChecked()) order = "stSlicePos";
    f_.Settings().ImageSortOrder = order;
}

// ---------------------------------------------------------------- progress panel

void TViewerExportPart::showPanel(int maximum) {
    f_.Gauge1->setMaximum(std::max(maximum, 0));
    f_.Gauge1->setValue(0);
    QWidget* p = f_.Panel1;
    p->adjustSize();
    const QWidget* bg = p->parentWidget();
    p->move((bg->width() - p->width()) / 2, (bg->height() - p->height()) / 2);
    p->show();
    p->raise();
}

void TViewerExportPart::hidePanel() { f_.Panel1->hide(); }

void TViewerExportPart::stepPanel() {
    f_.Gauge1->setValue(f_.Gauge1->value() + 1);
    core::HearCloseBetweenSteps();
}

}  // namespace varkon::viewer

namespace varkon::viewer {

// The form's public surface of this part.
int TViewerForm::GetNextSeriesNumber(int studyTab) { return ExportPart->GetNextSeriesNumber(studyTab); }
bool TViewerForm::SaveImageAs(const std::string& dicomFile, const std::string& targetFile, bool keepViewState) {
    return ExportPart->SaveImageAs(dicomFile, targetFile, keepViewState);
}
void TViewerForm::BitBtn9Click() { ExportPart->BitBtn9Click(); }

}  // namespace varkon::viewer

namespace varkon::viewer {

// ---------------------------------------------------------------- header dump and movie

TDcmHeaderDumpForm* TViewerExportPart::HeaderDumpForm() {
    if (!headerDump_) {
        headerDump_ = new TDcmHeaderDumpForm(&f_);
        headerDump_->AskYesNo = [this](const std::string& t) { return AskYesNo(t); };
        headerDump_->InputBox = [this](const std::string& c, const std::string& p, std::string& v) {
            return InputBox(c, p, v);
        };
        headerDump_->ShowError = [this](const std::string& t, const std::string& x) { ShowError(t, x); };
        // Made at its first use, after the start translated the other forms: it takes the
        // language in use the same way.
        if (auto ini = core::OpenIniInFolder(f_.Host().ProgramFolder(), "custom.ini"))
            core::TranslateComponents({headerDump_}, *ini);
        headerDump_->AskSaveName = [this](const std::string& filter, const std::string& ext) {
            return AskSaveName(std::string(), filter, ext);
        };
    }
    headerDump_->Settings = &f_.Settings();
    headerDump_->LiteMode = f_.Host().LiteMode();
    headerDump_->DcmodifyProgram = DcmodifyProgram;
    if (view::TdView* act = f_.getActViewer()) {
        headerDump_->ViewFileName = s8(act->DCMfilename());
        // The view hands its header text over as Qt text read in the 8-bit code page; the list
        // wants the file's own bytes back, to read them by the set the file declares.
        headerDump_->ViewHeaderText = platform::utf8ToCp1252(act->DCMgetHeaderString().toStdString());
    }
    return headerDump_;
}

void TViewerExportPart::DICOMHeaderDump1Click() {
    view::TdView* act = f_.getActViewer();
    if (!act || act->DCMfilename().isEmpty()) return;
    TDcmHeaderDumpForm* d = HeaderDumpForm();
    d->FormShow();
    ExecModal(*d);
    // The view shows the file's real state after a change.
    if (!f_.Host().LiteMode()) act->setDCMfilename(act->DCMfilename());
}

void TViewerExportPart::ShowHeaderText() {
    view::TdView* act = f_.getActViewer();
    if (!act || act->DCMfilename().isEmpty()) return;
    TDcmHeaderDumpForm* d = HeaderDumpForm();
    d->ShowHeaderText();
    ExecModal(*d);
    if (!f_.Host().LiteMode()) act->setDCMfilename(act->DCMfilename());
}

TAviWriterForm* TViewerExportPart::AviWriterForm() {
    if (!aviWriter_) {
        aviWriter_ = new TAviWriterForm(&f_);
        // Made at its first use, after the start translated the other forms.
        if (auto ini = core::OpenIniInFolder(f_.Host().ProgramFolder(), "custom.ini"))
            core::TranslateComponents({aviWriter_}, *ini);
        aviWriter_->AskSaveName = [this](const std::string& filter, const std::string& ext) {
            return AskSaveName(std::string(), filter, ext);
        };
        aviWriter_->ShowError = [this](const std::string& t, const std::string& x) { ShowError(t, x); };
        aviWriter_->FrameCount = [this](bool selection) {
            view::TdView* act = f_.getActViewer();
            if (selection) return int(f_.SelectionList.size());
            return act ? f_.ViewerSeriesTable().Count(act->ZelkactStdNb(), act->ZelkactSrNb()) : 0;
        };
        aviWriter_->RenderFrame = [this](bool selection, int k) {
            view::TdView* act = f_.getActViewer();
            if (!act) return QImage();
            const std::string file =
                selection ? f_.SelectionList[size_t(k)]
                          : f_.ViewerSeriesTable().Files(act->ZelkactStdNb(), act->ZelkactSrNb())[size_t(k)];
            view::TdView* w = f_.dViewTF;
            if (k == 0) {
                // The frames show the measurements as the user's views do.
                takeMeasurements(w, true);
                w->setDCMbestFitZoom(false);
            }
            w->setDCMfilename(q(file));
            // A page, a key object or an unreadable file is no frame: the movie goes on without it
            // and the person learns why (the view would still hold the image before it).
            if (std::string why = noImageReason(*w); !why.empty()) {
                movieOutcome_.LeftOut.emplace_back(fs::path(WithoutFrame(file)).filename().string(), why);
                return QImage();
            }
            // Turned and mirrored as the person's view: a view that loads another series starts
            // unturned, so the orientation is given again after every load.
            if (w->DCMflipImageRight() != act->DCMflipImageRight()) w->setDCMflipImageRight(act->DCMflipImageRight());
            if (w->DCMflipImageDown() != act->DCMflipImageDown()) w->setDCMflipImageDown(act->DCMflipImageDown());
            if (w->DCMimageRotationAngle() != act->DCMimageRotationAngle())
                w->setDCMimageRotationAngle(act->DCMimageRotationAngle());
            w->setDCMwinCenter(act->DCMwinCenter());
            w->setDCMwinWidth(act->DCMwinWidth());
            w->setDCMzoomPct(100);
            w->RefreshMeasurements();
            return w->Image->Picture.convertToFormat(QImage::Format_RGB888);
        };
    }
    return aviWriter_;
}

void TViewerExportPart::ExportasAVI1Click() {
    view::TdView* act = f_.getActViewer();
    if (!act || act->DCMfilename().isEmpty()) return;
    // A report page or a key object shown over the image before it: that image is not what the
    // person sees, and there is no size to start from.
    const auto& info = act->Engine().DicomInfo();
    if (!noImageReason(*act).empty() || info.Columns < 1 || info.Rows < 1) {
        if (ShowInformation) ShowInformation(viewerMessage(0));
        return;
    }
    TAviWriterForm* d = AviWriterForm();
    d->Prepare(info.Columns, info.Rows, info.FrameTime, !f_.SelectionList.empty());
    movieOutcome_ = {};
    ExecModal(*d);
    // Cut by the close: the windows are going, nothing more is told.
    if (d->LastCut) return;
    if (!d->LastWritten.empty()) tellOutcome(movieOutcome_, d->LastWritten, d->LastFrames);
    else if (!movieOutcome_.LeftOut.empty()) tellOutcome(movieOutcome_);
}

}  // namespace varkon::viewer
