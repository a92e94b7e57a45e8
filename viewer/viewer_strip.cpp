// The series strip, its thumbnails and the study tabs: drawing the strip for the selected study,
// loading a series into a view by double click or drag, the series popup, tab icons, hot zones,
// the tab drag, series and study navigation and the image selection.
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <cstdlib>
#include <QFile>
#include <QScrollArea>
#include <QThread>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include "controls/widgets/foldpanel.h"
#include <QTimer>
#include <filesystem>

#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "dicom/uid.h"
#include "platform/uid_root.h"
#include "core/localdb/pacs_database.h"
#include "platform/text1252.h"
#include "view/control/tdview.h"
#include "viewer/layout_math.h"
#include "viewer/series_slot.h"
#include "viewer/other_studies.h"
#include "viewer/viewer_form.h"
#include "dorrit/common/zelk_config.h"
#include "index/index_files.h"

namespace varkon::viewer {
namespace {

// Turns the name of one frame into the name of its file: "a.dcm#FRM3" gives "a.dcm". A name
// without the mark comes back unchanged.
std::string stripFrame(const std::string& name) {
    const auto at = name.find("#FRM");
    return at == std::string::npos ? name : name.substr(0, at);
}

// The cached picture lies beside the image: "x/a.dcm#FRM2" gives "x/a.bmp". The frame mark goes
// first, since it would otherwise count as part of the extension.
std::string cacheFileOf(const std::string& first) {
    std::filesystem::path p(stripFrame(first));
    p.replace_extension(".bmp");
    return p.string();
}

// Gives the extension with its dot, so ".htm" is compared as ".HTM". The cast is needed because
// toupper is undefined for negative char values, which 8-bit file names can contain.
std::string upperExt(const std::string& name) {
    std::string e = std::filesystem::path(stripFrame(name)).extension().string();
    for (char& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

// A cache file read once is kept in memory while it stays as it was (same size and time): the
// strip is drawn twice when a study opens and again on every change of the study.
struct KeptThumbnail {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    QImage picture;
};
// One table for the whole process, filled by both loading and saving. It has no lock, so its users
// must stay on one thread.
QHash<QString, KeptThumbnail>& keptThumbnails() {
    static QHash<QString, KeptThumbnail> kept;
    return kept;
}

// Fills picture from memory when the file on disc is unchanged, otherwise from the file. On false
// the caller renders the thumbnail anew.
bool loadThumbnail(QImage& picture, const std::string& cache) {
    auto& kept = keptThumbnails();
    const QString name = QString::fromLatin1(cache.c_str());
    std::error_code e1, e2;
    // Size and time are taken before the file is read. If the file is replaced in between, the
    // entry carries the old stamp, does not match at the next call and is read again.
    const auto size = std::filesystem::file_size(cache, e1);
    const auto time = std::filesystem::last_write_time(cache, e2);
    // Without a size and time there is no way to tell later whether the file changed, so the
    // picture is loaded but not kept.
    if (e1 || e2) return picture.load(name, "BMP");
    if (auto it = kept.constFind(name); it != kept.constEnd() && it->size == size && it->time == time) {
        // QImage shares its pixels until one side is painted on, so this copy is cheap and
        // painting the count on it leaves the kept picture as it is.
        picture = it->picture;
        return true;
    }
    if (!picture.load(name, "BMP")) return false;
    // At 1024 entries the whole table is dropped rather than the oldest entry. That costs some
    // reading again and bounds the memory.
    if (kept.size() >= 1024) kept.clear();
    kept.insert(name, KeptThumbnail{size, time, picture});
    return true;
}

// The cache file is written whole or not at all: the picture goes to a file of its own beside
// the cache file, which then takes its name in one step. A medium that is full or read-only (a
// disc read in place) keeps no broken picture that a later open would show; the strip shows the
// picture all the same and a later open renders it again. The file is not forced to the disc: a
// cache file that a crash left unreadable is rendered and written again at the next open, and
// waiting for the disc would hold up every first open of a study.
void saveThumbnail(const QImage& picture, const std::string& cache, core::TProcessLogForm* log) {
    // The process number keeps two running programs from writing the same partial file: process
    // 4711 writes "a.bmp.4711.part" for "a.bmp".
    const std::string part = cache + "." + std::to_string(QCoreApplication::applicationPid()) + ".part";
    QFile out(QString::fromLatin1(part.c_str()));
    bool ok = out.open(QIODevice::WriteOnly) && picture.save(&out, "BMP");
    if (out.isOpen()) {
        out.close();
        // The last buffered bytes may reach the disc only on closing, so the error state is asked
        // for again after it. A full disc could otherwise pass as a good file.
        ok = ok && out.error() == QFileDevice::NoError;
    }
    std::error_code e;
    if (ok) std::filesystem::rename(part, cache, e);
    if (ok && !e) {
        // A rendered picture reads back from its file as it is: the strip's second drawing of
        // this open need not read the file.
        std::error_code e1, e2;
        const auto size = std::filesystem::file_size(cache, e1);
        const auto time = std::filesystem::last_write_time(cache, e2);
        // Pictures in other formats may come back from a BMP changed, so they are left for
        // loadThumbnail to read and keep.
        if (!e1 && !e2 && picture.format() == QImage::Format_RGB32) {
            auto& kept = keptThumbnails();
            if (kept.size() >= 1024) kept.clear();
            kept.insert(QString::fromLatin1(cache.c_str()), KeptThumbnail{size, time, picture});
        }
        return;
    }
    // Reached when writing or renaming failed. The error code form does not throw if the partial
    // file was never made, and its result does not matter.
    std::filesystem::remove(part, e);
    if (log) log->LogDebug("Thumbnail Loader", "thumbnail not cached: " + cache);
}

}  // namespace

// ---- the strip -----------------------------------------------------------------------------

int TViewerForm::SelectedTab() const { return TabControl1->TabIndex(); }

// Has to run once before the strip is drawn: RefreshSeriesThumbnails returns at once until
// ThumbnailsCreated is set.
void TViewerForm::createpreviews() {
    // Slots are made as series need them (a study of four series makes four, not the whole
    // strip's); the slots of an earlier show are freed.
    if (ThumbnailsCreated)
        for (int k = 0; k < std::min(SeriesSlotCount(), 100); ++k) serPrv_[size_t(k)]->MakeFree();
    ThumbnailsCreated = true;
    layoutStrip();
}

// Finds a slot without making one. It gives null for an index that is negative or has no slot yet,
// so code that only clears, raises or reads slots does not enlarge the strip.
TSeriesSlot* TViewerForm::madeSlot(int index) const {
    return index >= 0 && size_t(index) < serPrv_.size() ? serPrv_[size_t(index)] : nullptr;
}

// Makes every missing slot up to the index, so the list has no gaps and slot number = index + 1.
// With two slots made, asking for index 4 adds numbers 3, 4 and 5. An index outside the strip
// gives null.
TSeriesSlot* TViewerForm::SeriesSlot(int index) {
    if (index < 0 || index >= kSlotCount) return nullptr;
    while (SeriesSlotCount() <= index) serPrv_.push_back(new TSeriesSlot(this, SeriesSlotCount() + 1, SeriesStrip));
    return serPrv_[size_t(index)];
}

void TViewerForm::layoutStrip() {
    // Slots stand side by side from slot 1 at the left, each as wide as it is set.
    const int h = std::max(1, SeriesScrollBox->viewport()->height());
    int x = 0;
    for (TSeriesSlot* s : serPrv_) {
        s->setGeometry(x, 0, s->width(), h);
        // A free slot is one black column on the black strip: hidden it looks the same, and the
        // free slots of a new window cost no show.
        s->setVisible(s->Used());
        // A hidden slot still takes its width, so the slots after it keep their places.
        x += s->width();
    }
    // A slot not made yet stands for a free one, one column wide: the strip keeps its extent.
    x += kSlotCount - SeriesSlotCount();
    SeriesStrip->resize(std::max(x, 1), h);
}

// Draws the strip for one study. A studyTab of -1 means the selected tab and also marks the active
// view's series; a tab given by number leaves that marking alone. With keepView false the active
// view is put back to the first series. Thumbnails come from memory, from the cache file or from a
// fresh rendering, in that order.
void TViewerForm::RefreshSeriesThumbnails(bool keepView, int studyTab) {
    if (!ThumbnailsCreated) return;
    auto& st = Settings();
    auto& table = ViewerSeriesTable();
    auto* log = host_.ProcessLog();
    try {
        const int size = std::max(st.ThumbnailsSizeInPxl, 70);
        fpSeriesThumb->setFixedHeight(size);
        int t = studyTab;
        if (t == -1) {
            t = SelectedTab();
            // Without a selected tab the study of the active view is taken, and without a view the
            // first study.
            if (t < 0) t = getActViewer() ? getActViewer()->ZelkactStdNb() : 0;
        }
        core::TStudyInfo S;
        TabStudyHeader(t, S);
        // The UID becomes a folder name in the path, so it is tested first. In "direct" mode there
        // is no database folder to look in.
        if (host_.DatabaseFolder() != "direct" && core::IsIndexUid(S.StudyInstanceUID)) {
            const std::string m = host_.DatabaseFolder() + S.StudyInstanceUID + "/measurements.cfg";
            if (auto lines = zelk::ReadTextLines(m)) TakeMeasurementsFile(*lines);
        }
        int n = table.HighestSeries(t) + 1;
        // While the open job works on this study, the strip also reserves slots for series not yet
        // in the table. With two series there (n = 2) and a WorkingSeriesCount of 4, n becomes 5
        // and slots 3 to 5 show the not-loaded picture.
        if (auto job = host_.CurrentOpenJob(); job && !S.StudyInstanceUID.empty() &&
                                               job->CurrentStudyUID() == S.StudyInstanceUID)
            n = std::max(n, int(job->WorkingSeriesCount()) + 1);  // the highest position its query found
        n = std::min(n, kSlotCount);
        // Slots behind the last series may still show a longer study drawn before, so they are
        // freed.
        for (int i = n + 1; i <= std::min(MaxSeriesIndex + 10, kSlotCount); ++i)
            if (TSeriesSlot* s = madeSlot(i - 1)) s->MakeFree();
        bool renderedHere = false;  // a thumbnail was rendered in dViewTF
        for (int i = 1; i <= n; ++i) {
            TSeriesSlot* slot = SeriesSlot(i - 1);
            // Each slot has its own guard: a series that fails is logged and the rest of the strip
            // is still drawn.
            try {
                QImage picture;
                QString refused;  // why the first image cannot be shown
                int count = 0;
                if (i - 1 > table.HighestSeries(t)) {
                    picture = NotLoadedImg->Picture;
                } else {
                    const auto& files = table.Files(t, i - 1);
                    // A position without files is skipped, and its slot stays as it is.
                    if (files.empty()) continue;
                    count = int(files.size());
                    const std::string cache = cacheFileOf(files.front());
                    // A cache file that exists but cannot be loaded leads to the rendering below,
                    // which then writes a new one in its place.
                    if (std::filesystem::exists(cache) && loadThumbnail(picture, cache)) {
                        // cached
                    } else {
                        // An .HTM object has no image to render and gets the fixed preview picture
                        // instead.
                        if (upperExt(files.front()) != ".HTM") {
                            // The options go in ahead of the file name, since it is the file name
                            // that makes the view load. Set afterwards, they would come too late
                            // for this picture.
                            dViewTF->setDCMuseLastWindow(false);
                            dViewTF->setDCMloadWithCustomWindow(false);
                            dViewTF->resize(200, 200);
                            dViewTF->setDCMuseRecommendedContrast(true);
                            const QString name = QString::fromLatin1(files.front().c_str());
                            renderedHere = true;
                            dViewTF->setDCMfilename(name);
                            // An empty file name after the call means the load failed. Up to nine
                            // more tries follow, 100 ms apart, so a file that stays unreadable
                            // holds up the strip for about 0.9 seconds.
                            for (int tries = 1; tries < 10 && dViewTF->DCMfilename().isEmpty(); ++tries) {
                                QThread::msleep(100);
                                dViewTF->setDCMfilename(name);
                            }
                            if (dViewTF->DCMfilename().isEmpty() && log) log->LogDebug("Thumbnail Loader", "read error");
                            picture = dViewTF->Image->Picture;
                            const auto& shown = dViewTF->Engine().Shown();
                            if (shown.Error && shown.Unsupported && !shown.ErrorReason.empty()) {
                                // The strip says why, large enough to read in the slot; such a
                                // picture is not kept, so that a decodable file shows once it is.
                                refused = view::TdView::ReasonText(shown);
                                picture = QImage(200, 200, QImage::Format_RGB32);
                                picture.fill(Qt::black);
                                QPainter g(&picture);
                                // The compression's name alone when the reason names one.
                                QString headline = refused;
                                // Cuts out the text between "decode " (seven characters) and "
                                // compressed". In "cannot decode JPEG-LS compressed images" from
                                // is 7 and to is 21, so seven characters from position 14 remain:
                                // "JPEG-LS". If either phrase is missing, the whole reason is the
                                // headline.
                                const int from = refused.indexOf("decode "), to = refused.indexOf(" compressed");
                                if (from >= 0 && to > from) headline = refused.mid(from + 7, to - from - 7);
                                QFont font("Liberation Sans");
                                // Up to 12 characters fit in large type on the 200 pixel picture;
                                // longer text gets the smaller size and is wrapped.
                                font.setPixelSize(headline.size() <= 12 ? 44 : 24);
                                font.setBold(true);
                                g.setFont(font);
                                g.setPen(Qt::white);
                                g.drawText(picture.rect().adjusted(6, 36, -6, -6), Qt::AlignCenter | Qt::TextWordWrap,
                                           headline);
                            } else if (!picture.isNull())
                                picture = picture.convertToFormat(QImage::Format_RGB32)
                                              .scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                        } else {
                            picture = SRPreviewImage->Picture;
                        }
                        // Saved before the count is painted on, so the cache file holds the bare
                        // picture and a changed count or setting needs no new rendering. Lite mode
                        // writes no files.
                        if (!host_.LiteMode() && !picture.isNull() && refused.isEmpty())
                            saveThumbnail(picture, cache, log);
                    }
                }
                if (st.ShowNumberOfImagesInPreviewIcon && !picture.isNull()) {
                    // QPainter cannot draw on pictures with a colour table, so the picture is
                    // converted to true colour first. A series not loaded yet has a count of 0 and
                    // shows that.
                    picture = picture.convertToFormat(QImage::Format_RGB888);
                    QPainter g(&picture);
                    QFont f("Liberation Sans");
                    // The number scales with the picture: a height of 200 gives 33 points. Qt
                    // rejects a point size of 0, hence the lower limit for very small pictures.
                    f.setPointSize(std::max(1, picture.height() / 6));
                    g.setFont(f);
                    const QString text = QString::number(count);
                    const QRect br = g.fontMetrics().boundingRect(text);
                    g.fillRect(QRect(0, 0, br.width() + 2, g.fontMetrics().height()), Qt::black);
                    g.setPen(Qt::yellow);
                    g.drawText(QRect(0, 0, br.width() + 2, g.fontMetrics().height()), Qt::AlignLeft | Qt::AlignTop, text);
                }
                slot->SetPicture(picture);
                // Series without an entry in SeriesHints leave the slot's hint as it was.
                if (st.ShowSeriesDescriptionHint && size_t(i - 1) < SeriesHints.size())
                    slot->SetHint(QString::fromStdString(SeriesHints[size_t(i - 1)]));
                // Set in every case, so an empty text removes the refusal of a series shown in
                // this slot before.
                slot->SetRefusal(refused);
                // Objects holding fewer frames than they name: said on the series' thumbnail.
                if (const auto fewer = table.Short(t, i - 1); fewer.Named > fewer.Held) {
                    const QStringList lines = Messages->toPlainText().split('\n');
                    const QString held = QString::number(fewer.Held), named = QString::number(fewer.Named);
                    slot->SetCaption(lines.value(10).arg(held, named), lines.value(11).arg(held, named));
                } else {
                    slot->SetCaption({}, {});
                }
                // If the slots at full size do not fit the window, each becomes 10 pixels
                // narrower: 15 slots of 70 need 1050, so in a window 1000 wide each gets 60.
                slot->SetSlotWidth(width() < st.ThumbnailsSizeInPxl * n ? st.ThumbnailsSizeInPxl - 10
                                                                         : st.ThumbnailsSizeInPxl);
            } catch (const std::exception& e) {
                LogDebugLines("RefreshSeriesThumbnail", e);
            }
        }
        // The thumbnails are made: the work view lets its frame go, and the views that show the
        // series next take that memory instead of new pages.
        if (renderedHere) dViewTF->setDCMfilename(QString());
        // Comes after the loop because the places of the slots depend on the widths just set.
        layoutStrip();
        auto* act = getActViewer();
        // Only the numbers and load options are set; no file is loaded at this point. With
        // automatic tiling on, the active view is left as it is.
        if (!keepView && !st.AutoTileViews && act) {
            act->setZelkactSrNb(0);
            act->setZelkactImgNb(0);
            act->setDCMuseLastWindow(false);
            act->setDCMuseRecommendedContrast(true);
            act->setDCMcenterImage(true);
        }
        if (studyTab == -1 && act) {
            const int s = act->ZelkactSrNb();
            for (int i = 1; i <= n; ++i)
                if (TSeriesSlot* slot = madeSlot(i - 1)) slot->SetRaised(i - 1 == s);
        }
        // A newly chosen study ends the Sync mode: the bar goes to Off, and LeftBarClick is called
        // to carry out the change.
        if (!keepView && ViewerPresentationMode() == 0) {
            LeftBar->setItemIndex(4);
            LeftBarClick();
        }
        if (host_.LiteMode() && act) {
            BitBtn[14]->show();
            // The button is shown first and hidden again if a line of the report map begins with
            // the UID of the study in the active view. The UID ends at the first backslash, as in
            // "1.2.3\text"; an empty UID matches nothing.
            const std::string uid = act->DicomInfo().StudyInstanceUID;
            for (const auto& line : host_.ReportMap())
                if (line.substr(0, line.find('\\')) == uid && !uid.empty()) BitBtn[14]->hide();
        }
        SeriesScrollBox->update();
        update();
    } catch (const std::exception& e) {
        // A failure outside the single slots is logged and goes no further, so the callers carry
        // on.
        if (log) {
            log->LogDebug("TViewerForm Class", "General EXCEPTION caught in RefreshSeriesThumbnail method");
            log->LogDebug("TViewerForm Class", std::string("Class name: Exception message: ") + e.what());
        }
    }
}

// Shows a series, counted from 0, in the active view. It does nothing if the slot was never made
// or is free, or if there is no active view.
void TViewerForm::ShowSeriesInActiveView(int series) {
    TSeriesSlot* shown = madeSlot(series);
    if (!shown || !shown->Used()) return;
    auto* act = getActViewer();
    if (!act) return;
    SBitBtn[9]->hide();
    // Flips and rotation belong to the series shown before and would otherwise turn the new one as
    // well.
    act->setDCMflipImageRight(false);
    act->setDCMflipImageDown(false);
    act->setDCMimageRotationAngle(0);
    const int tab = std::max(0, SelectedTab());
    act->setZelkactStdNb(tab);
    act->setZelkactSrNb(series);
    for (int k = 0; k < std::min(SeriesSlotCount(), 100); ++k)
        if (serPrv_[size_t(k)]->Used()) serPrv_[size_t(k)]->SetRaised(false);
    shown->SetRaised(true);
    act->setDCMuseLastWindow(false);
    act->setDCMloadWithCustomWindow(false);
    act->setDCMuseRecommendedContrast(true);
    // Study number, series number and load options are all in place before the file name starts
    // the load.
    act->setDCMfilename(QString::fromLatin1(ViewerSeriesTable().First(tab, series).c_str()));
    act->setDCMcenterImage(true);
    act->setDCMbestFitZoom(true);
    act->setDCMoverlayOn(SBitBtn[5]->isVisible() || Action("Overlay1")->isChecked());
    act->setZelkactImgNb(0);
    // In tile mode the active view is one of several, and StackImages has to run again for the new
    // series.
    if (TileMode) StackImages();
}

// Finds the view for a dropped series by climbing from the widget under the pointer to the first
// view or view panel. The climb ends at this window, and without a view the drop is ignored.
void TViewerForm::DropSeriesOnView(int series, QWidget* target) {
    view::TdView* v = nullptr;
    for (QWidget* w = target; w && !v; w = w->parentWidget()) {
        if (auto* dv = qobject_cast<view::TdView*>(w)) v = dv;
        else if (auto* pn = qobject_cast<TViewPanel*>(w)) v = pn->View;
        if (w == this) break;
    }
    // The work view for thumbnails and the scout view are not targets for a drop.
    if (!v || v == dViewTF || v == ScoutAX) return;
    ActivateViewer(v);
    // In tile mode the series goes to the first view of the monitor, whichever tile was hit: view
    // 7 becomes view 1, view 20 becomes view 19.
    if (TileMode) v = ViewNumber(v) <= 18 ? dView(1) : dView(19);
    // The tool is remembered here and selected again after the guarded part, so the view has it
    // back even if loading fails.
    const int tool = v->DCMtool();
    try {
        const int tab = std::max(0, SelectedTab());
        v->setZelkactStdNb(tab);
        v->setZelkactSrNb(series);
        v->setZelkactImgNb(0);
        v->setDCMuseLastWindow(false);
        v->setDCMloadWithCustomWindow(false);
        v->setDCMuseRecommendedContrast(true);
        v->setDCMfilename(QString::fromLatin1(ViewerSeriesTable().First(tab, series).c_str()));
        v->setDCMcenterImage(true);
        // The flag is off while the first image loads, so that the new series does not open with
        // the window of the old one, and on again from here.
        v->setDCMuseLastWindow(true);
        v->setDCMoverlayOn(Action("Overlay1")->isChecked());
        // Repeated because the load came in between and because v may be the monitor's first view
        // by now, not the one hit by the drop.
        ActivateViewer(v);
        if (getActViewer() == v) {
            for (int k = 0; k < std::min(SeriesSlotCount(), 100); ++k)
                if (serPrv_[size_t(k)]->Used()) serPrv_[size_t(k)]->SetRaised(false);
            if (TSeriesSlot* s = madeSlot(series)) s->SetRaised(true);
        }
    } catch (...) {
    }
    v->SelectTool(tool);
    if (TileMode) StackImages();
    else if (ViewerPresentationMode() == 0) LeftBarClick();
}

// Builds the menu anew at each call: a disabled heading with the current study, its series, then
// the other open studies. Without series hints the menu stays empty.
void TViewerForm::SeriesListPopup() {
    SeriesList->clear();
    if (SeriesHints.empty()) return;
    ilThumbnails->Clear();
    ilThumbnails->Add(ilTools->GetBitmap(9));
    ilThumbnails->Add(ilTools->GetBitmap(10));
    QAction* first = SeriesList->addAction(TabControl1->TabCaption(std::max(0, SelectedTab())));
    first->setObjectName("SeriesItem1");
    first->setEnabled(false);
    first->setCheckable(true);
    first->setChecked(true);
    QFont bold = first->font();
    bold.setBold(true);
    first->setFont(bold);
    for (size_t i = 0; i < SeriesHints.size(); ++i) {
        QAction* a = SeriesList->addAction(QString::fromStdString(SeriesHints[i]));
        // Only slots that exist and hold a picture give an icon; the others appear as text. The
        // picture is fitted to 47 by 47 without keeping its proportions.
        if (TSeriesSlot* s = madeSlot(int(i)); s && !s->Picture().isNull())
            a->setIcon(QIcon(QPixmap::fromImage(s->Picture().scaled(47, 47))));
        // The index is captured by value, since the loop variable is gone when the entry is
        // chosen.
        connect(a, &QAction::triggered, this, [this, i] { ShowSeriesInActiveView(int(i)); });
    }
    if (TabControl1->TabCount() > 1) {
        for (int t = 0; t < TabControl1->TabCount(); ++t) {
            if (t == SelectedTab()) continue;
            SeriesList->addSeparator();
            QAction* a = SeriesList->addAction(TabControl1->TabCaption(t));
            a->setObjectName("SeriesItem2");
            a->setProperty("Tag", t);
            QFont it = a->font();
            it.setItalic(true);
            a->setFont(it);
            connect(a, &QAction::triggered, this, [this, t] {
                TabControl1->setTabIndex(t);
                TabControl1MouseDown(Qt::LeftButton, 0, 0);
                // SeriesListPopup clears the menu that owns the entry being handled right now.
                // Waiting for the event loop lets this signal finish first; then the menu opens
                // again at the same place with the series of the chosen study.
                QTimer::singleShot(0, this, [this] {
                    SeriesListPopup();
                    SeriesList->popup(seriesPopupPos_);
                });
            });
        }
    }
}

// ---- tabs ----------------------------------------------------------------------------------

void TViewerForm::TabControl1MouseMove(int x, int y) {
    // Tells TabIconTimerTimer that hot-zone icons may be showing and need removing once the
    // pointer has left.
    mouseOverTabs_ = true;
    int tab = -1;
    for (int i = 0; i < TabControl1->TabCount(); ++i)
        if (TabControl1->TabRect(i).contains(x, y)) tab = i;
    if (tab < 0) return;
    // Kept for TabControl1MouseDown, which measures the hot zone from the left edge of this tab.
    tabAtMove_ = TabControl1->TabRect(tab);
    const int icon = TabControl1->GetTabImageIndex(tab);
    // Icons 17 (the open job is at this study) and 19 (waiting for the first objects) report a
    // state and must not be replaced by hot-zone icons.
    if (icon == 17 || icon == 19) return;
    const int zone = TabHotZone(x - tabAtMove_.left());
    // Zone 0 gives the plain icon 29, zone 1 gives 14 and every other zone 15.
    const int want = zone == 0 ? 29 : zone == 1 ? 14 : 15;
    if (icon != want) TabControl1->SetTabImageIndex(tab, want);
}

// Handles a press on a tab after the tab control has changed its index; NextStudy1Click and
// PreviousStudy1Click set the index themselves and then call this. Zone 1 opens the menu of other
// studies, zone 2 redraws just the strip, and the rest of the tab opens the study in the views.
void TViewerForm::TabControl1MouseDown(Qt::MouseButton button, int x, int y) {
    tabAtPress_ = -1;
    for (int i = 0; i < TabControl1->TabCount(); ++i)
        if (TabControl1->TabRect(i).contains(x, y)) tabAtPress_ = i;
    // tabAtPress_ is already set at this point, and TabControl1EndDrag needs it.
    if (button == Qt::RightButton) return;  // the control drags the tab
    StudyChosenByUser = true;
    const int sel = SelectedTab();
    if (sel < 0) return;
    const int xin = x - tabAtMove_.left();
    // If the selected study is being fetched and the pressed one still waits, the zones are
    // switched off and the press counts as a plain one.
    const bool blocked = TabControl1->GetTabImageIndex(sel) == 17 && tabAtPress_ >= 0 &&
                         TabControl1->GetTabImageIndex(tabAtPress_) == 19;
    const int zone = blocked ? 0 : TabHotZone(xin);
    if (zone == 1 && !host_.LiteMode()) {
        OtherStudiesRequest = true;
        otherStudies_->OpenNodePopup(host_.TransferPopup(), CursorPos());
        // Leaves before anything is loaded or reset, so the views and the strip stay as they are.
        return;
    }
    bool r = false;
    LoadLocalStudy(sel, r);
    // The study has no objects in its first series, so its source node is asked to send it by UID.
    // Our own AE title is both the caller and the destination of the move.
    if (core::JobStudyCounter.load() == -1 && ViewerSeriesTable().Empty(sel, 0)) {
        try {
            core::TStudyInfo s;
            if (TabStudy(tabAtPress_ >= 0 ? tabAtPress_ : sel, s)) {
                auto job = std::make_shared<core::TdcmNetThrdClass>();
                host_.GetDicomNodeHost(s.Source, job->Host);
                host_.GetDicomNodePort(s.Source, job->Port);
                host_.GetDicomNodeAETitle(s.Source, job->CalledAET);
                job->CallingAET = job->MoveDestinationAET = host_.OwnAETitle();
                job->JobKind = core::kJobMoveByUid;
                job->StudyInstanceUID = s.StudyInstanceUID;
                job->Invoker = core::QtGuiInvoker();
                job->Start();
            }
        } catch (...) {
        }
    }
    // The menu and the slots still describe the study shown before; the slots are filled again by
    // the refresh below.
    SeriesList->clear();
    for (int k = 0; k < std::min(SeriesSlotCount(), 100); ++k)
        if (serPrv_[size_t(k)]->Used()) serPrv_[size_t(k)]->MakeFree();
    SCSeries = {};
    SCNextInstance = 1;
    SCSeriesUID = dicom::MakeUID(platform::UidRoot(), 2, host_.UidSeed());
    if (auto* act = getActViewer()) {
        act->setDCMflipImageRight(false);
        act->setDCMflipImageDown(false);
        act->setDCMimageRotationAngle(0);
    }
    // Only the strip changes to the pressed study; with keepView true and the tab given by number,
    // the views keep what they show. A series can then be dragged from this study into a layout
    // that shows another.
    if (zone == 2) {
        RefreshSeriesThumbnails(true, sel);
        return;
    }
    RestartalldView();
    LayoutApplied = false;
    if (auto* act = getActViewer()) {
        // Series and study numbers have to be set before the refresh below, which marks the slot
        // of the series named by the active view.
        act->setZelkactSrNb(0);
        act->setZelkactStdNb(sel);
        act->setDCMoverlayOn(Action("Overlay1")->isChecked());
    }
    RefreshSeriesThumbnails(false, -1);
    dViewTileScreen(CurrentSplit[0].Columns, CurrentSplit[0].Rows, 1);
    if (Settings().DualMonitor) dViewTileScreen(CurrentSplit[1].Columns, CurrentSplit[1].Rows, 2);
    SendCurrentStudyEvent();
    if (ScoutPanel->isVisible()) Scoutpilot1Click();
    core::TStudyInfo s;
    // Each plain press replaces the clipboard's content with the accession number, even when that
    // is empty.
    if (TabStudy(sel, s)) QApplication::clipboard()->setText(QString::fromLatin1(s.AccessionNumber.c_str()));
    watchSelectedStudy();
    // A new interval of 50 ms replaces the 100 ms set when the window was shown.
    UpdateTimer->setInterval(50);
    UpdateTimer->start();
}

// Spreads the dragged study over the monitor it was dropped on: series 0 in the first view, series
// 1 in the second and so on. The dragged tab is the one noted by TabControl1MouseDown.
void TViewerForm::TabControl1EndDrag(const QPoint& globalPos) {
    auto& st = Settings();
    // Automatic loading is off while the views are filled by hand. It is restored after the
    // guarded part, so a failure does not leave it off.
    const bool autoLoad = st.AutoLoadSeries;
    st.AutoLoadSeries = false;
    const int tab = tabAtPress_;
    try {
        const auto saved = CursorPos;
        // getCurrentMonitor goes by CursorPos, so for this one call it is given the point of the
        // drop, wherever the pointer may be by now.
        CursorPos = [globalPos] { return globalPos; };
        const int m = getCurrentMonitor();
        CursorPos = saved;
        auto& table = ViewerSeriesTable();
        for (int k = 0; k < kViewsPerMonitor; ++k) {
            // View numbers start at 1 and the second monitor's views follow the first's: monitor 1
            // begins at view 1, monitor 2 at kViewsPerMonitor + 1.
            auto* v = dView((m - 1) * kViewsPerMonitor + 1 + k);
            if (!v) continue;
            // Every view of the monitor is emptied first, so views beyond the last series stay
            // blank and do not go on showing the earlier study.
            v->setDCMfilename({});
            v->setZelkactImgNb(0);
            v->setZelkactStdNb(0);
            v->setZelkactSrNb(0);
            if (tab >= 0 && k <= table.HighestSeries(tab) && !table.Empty(tab, k)) {
                v->setZelkactStdNb(tab);
                v->setZelkactSrNb(k);
                v->setDCMfilename(QString::fromLatin1(table.First(tab, k).c_str()));
            }
        }
    } catch (...) {
    }
    st.AutoLoadSeries = autoLoad;
}

// Adds modalities missing from the study record from the database and renews the tab's text. It is
// called when objects have arrived, because the patient's full name can then be read from them
// too.
void TViewerForm::completeTabCaption(int tab) {
    core::TStudyInfo s;
    if (!TabStudyHeader(tab, s)) return;
    core::TpacsDatabaseClass& db = host_.ViewerDatabase();
    if (s.ModalitiesInStudy.empty() && !s.StudyInstanceUID.empty() && db.SetStudyInstanceUID(s.StudyInstanceUID) &&
        !db.CurrentStudy.ModalitiesInStudy.empty()) {
        s.ModalitiesInStudy = db.CurrentStudy.ModalitiesInStudy;
        const int index = host_.ViewerTabs().size() > size_t(tab) ? std::atoi(host_.ViewerTabs()[size_t(tab)].c_str()) : -1;
        // The lock was released after the copy was made, so the list may have changed meanwhile.
        // Comparing the UID keeps the modalities from going to another study, also when atoi has
        // turned a text without a number into 0.
        host_.ViewerStudies()->with([&](core::TarrStudyInfo& studies) {
            if (index >= 0 && size_t(index) < studies.size() &&
                studies[size_t(index)].StudyInstanceUID == s.StudyInstanceUID)
                studies[size_t(index)].ModalitiesInStudy = s.ModalitiesInStudy;
        });
    }
    const QString caption = ShownTabCaption(s, tab);
    // An unchanged caption is not set again.
    if (caption != TabControl1->TabCaption(tab)) TabControl1->SetTabCaption(tab, caption);
}

void TViewerForm::TabIconTimerTimer() {
    // FormClose does not stop this timer, so the ticks of a closed window end here.
    if (!isVisible()) return;
    const QPoint pos = CursorPos();
    // The pointer left the strip downwards by more than 50 pixels: the hot-zone icons go.
    if (mouseOverTabs_ && pos.y() > SeriesScrollBox->height() + TabControl1->height() + 50) {
        // Icons 17 and 19 stay, because the job and the arrival of objects decide about them
        // further down.
        for (int i = 0; i < TabControl1->TabCount(); ++i) {
            const int icon = TabControl1->GetTabImageIndex(i);
            if (icon != 17 && icon != 19) TabControl1->SetTabImageIndex(i, 29);
        }
        mouseOverTabs_ = false;
    }
    auto job = host_.CurrentOpenJob();
    auto& table = ViewerSeriesTable();
    // While the job runs, icon 17 follows it from study to study: the tab with the job's current
    // UID gets it and a tab the job has left goes back to 29. An empty UID matches no tab.
    if (job && !job->Finished()) {
        const std::string uid = job->CurrentStudyUID();
        for (int i = 0; i < TabControl1->TabCount(); ++i) {
            core::TStudyInfo s;
            const bool mine = TabStudyHeader(i, s) && !uid.empty() && s.StudyInstanceUID == uid;
            if (mine) TabControl1->SetTabImageIndex(i, 17);
            else if (TabControl1->GetTabImageIndex(i) == 17) TabControl1->SetTabImageIndex(i, 29);
        }
    } else {
        for (int i = 0; i < TabControl1->TabCount(); ++i) {
            const int icon = TabControl1->GetTabImageIndex(i);
            if (icon == 17) {
                TabControl1->SetTabImageIndex(i, 29);
                if (i == SelectedTab()) {
                    // Called directly rather than waiting for the next tick, so that the refresh
                    // on the next line works with up-to-date series lists. That refresh keeps the
                    // view, since the user may already be reading images.
                    UpdateTimerTimer();
                    RefreshSeriesThumbnails(true, -1);
                }
                // After the refresh: the series lists name the fetched objects then.
                completeTabCaption(i);
            } else if (icon == 19 && !table.Empty(i, 0)) {
                // The first series has files now, so the waiting icon goes and the caption can be
                // completed.
                TabControl1->SetTabImageIndex(i, 29);
                completeTabCaption(i);
            }
        }
    }
}

// ---- navigation ----------------------------------------------------------------------------

namespace {
// Moves a view to another series of its own study and loads the first image. An empty series gives
// an empty file name, which leaves the view without an image.
void showSeries(TViewerForm& f, view::TdView* v, int series) {
    const auto& files = f.ViewerSeriesTable().Files(v->ZelkactStdNb(), series);
    v->setZelkactSrNb(series);
    // The bar counts images from 0: 24 files give 0 to 23, and a series without files gives 0
    // rather than -1.
    v->ScrollBar->setMaximum(std::max(0, int(files.size()) - 1));
    v->setDCMuseLastWindow(false);
    v->setDCMloadWithCustomWindow(false);
    v->setDCMuseRecommendedContrast(true);
    v->setZelkactImgNb(0);
    v->setDCMfilename(files.empty() ? QString() : QString::fromLatin1(files.front().c_str()));
}
}  // namespace

// Works on the study of the active view, which need not be the selected tab. At the last series it
// does nothing; HighestSeries is negative for a study without any.
void TViewerForm::NextSeries1Click() {
    auto* v = getActViewer();
    if (!v) return;
    const int hi = ViewerSeriesTable().HighestSeries(v->ZelkactStdNb());
    if (hi < 0) return;
    if (v->ZelkactSrNb() < hi) showSeries(*this, v, v->ZelkactSrNb() + 1);
}

void TViewerForm::PreviousSequence1Click() {
    auto* v = getActViewer();
    if (!v || ViewerSeriesTable().HighestSeries(v->ZelkactStdNb()) < 0) return;
    if (v->ZelkactSrNb() > 0) showSeries(*this, v, v->ZelkactSrNb() - 1);
}

void TViewerForm::FirstSequence1Click() {
    auto* v = getActViewer();
    if (!v || ViewerSeriesTable().HighestSeries(v->ZelkactStdNb()) < 0) return;
    // Pretends to be at series 1 so that the step back lands on 0. This also works for a study
    // with a single series and loads the first series again if it was already shown.
    v->setZelkactSrNb(1);
    PreviousSequence1Click();
}

void TViewerForm::LastSequence1Click() {
    auto* v = getActViewer();
    if (!v) return;
    const int hi = ViewerSeriesTable().HighestSeries(v->ZelkactStdNb());
    if (hi < 0) return;
    // One below the highest, so the step forward lands on the last series. With a single series
    // this is -1 and the step gives 0.
    v->setZelkactSrNb(hi - 1);
    NextSeries1Click();
}

// Does nothing on the last tab. Setting the index does not load the study; the simulated left
// press does that, with all the resets of a real one.
void TViewerForm::NextStudy1Click() {
    const int sel = SelectedTab();
    if (sel + 1 >= TabControl1->TabCount()) return;
    TabControl1->setTabIndex(sel + 1);
    TabControl1MouseDown(Qt::LeftButton, 50, 50);
}

// The test also covers -1, the case without a selected tab.
void TViewerForm::PreviousStudy1Click() {
    const int sel = SelectedTab();
    if (sel <= 0) return;
    TabControl1->setTabIndex(sel - 1);
    TabControl1MouseDown(Qt::LeftButton, 50, 50);
}

// Adds images of the active view's study to SelectionList, taking every n-th file of each series.
// Nothing is removed or compared, so a second call adds the same names again.
void TViewerForm::SelectImages(bool wholeStudy, int every) {
    auto* act = getActViewer();
    // A step of 0 would never move the loop below forward, so anything under 1 is refused.
    if (!act || every < 1) return;
    auto& table = ViewerSeriesTable();
    const int tab = act->ZelkactStdNb();
    auto addSeries = [&](int s) {
        const auto& files = table.Files(tab, s);
        // Counting starts anew in each series with its first file: 8 files and a step of 3 give
        // files 0, 3 and 6.
        for (size_t i = 0; i < files.size(); i += size_t(every)) SelectionList.push_back(files[i]);
    };
    if (!wholeStudy) {
        addSeries(act->ZelkactSrNb());
        // For a single series only the active view is marked, even if another view shows the same
        // series.
        act->SelectBox->setBrushColor(Qt::red);
        return;
    }
    // For the whole study, each view that shows an image of it is marked, on both monitors.
    for (int s = 0; s <= table.HighestSeries(tab); ++s) addSeries(s);
    for (int n = 1; n <= kViewCount; ++n)
        if (auto* v = dView(n); v && v->ZelkactStdNb() == tab && !v->DCMfilename().isEmpty())
            v->SelectBox->setBrushColor(Qt::red);
}

}  // namespace varkon::viewer
