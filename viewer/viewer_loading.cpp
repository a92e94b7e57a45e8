// Study loading and arriving images: the series table filled from the local index (or, reading a
// disc directly, from the study records), the 3-second reload of the selected study, the tabs and
// retrieve jobs of studies appended to an open viewer, and the first images put into the views.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "core/hanging/hanging_protocols.h"
#include "index/dates.h"
#include "core/helpers/dicom_classes.h"
#include "core/helpers/files.h"
#include "index/text_numbers.h"
#include "index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "core/records/study_info_class.h"
#include "core/srpages/sr_pages.h"
#include "imageio/dicom_header.h"
#include "view/control/tdview.h"
#include "viewer/layout_math.h"
#include "viewer/series_slot.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {
namespace {

// The cast to unsigned char matters because std::toupper is undefined for negative values, which
// plain char can give for bytes above 127. The length never changes, so a position found in the
// result also fits the original string.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The page of a report on a disc: the file with the extension ".htm" and the first "DICOM" (any
// case) replaced by "IHE_PDI".
std::string DiscReportPage(const std::string& file) {
    std::string page = file;
    const auto dot = page.find_last_of('.');
    const auto slash = page.find_last_of('/');
    // A dot counts as an extension only after the last slash, so a folder name with a dot stays
    // whole. For example, "/cd/DICOM/A.1/IM1" loses nothing here and ends as
    // "/cd/IHE_PDI/A.1/IM1.htm".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) page.erase(dot);
    page += ".htm";
    const auto at = upper(page).find("DICOM");
    if (at != std::string::npos) page.replace(at, 5, "IHE_PDI");
    return page;
}

}  // namespace

// Gives the text between the first and second comma: "a,b,c" yields "b". Without a comma the whole
// text is taken, and with a single comma, as in "a,b", the field comes back empty.
void TViewerForm::SecondCommaField(const std::string& text, std::string& field) {
    const auto first = text.find(',');
    if (first == std::string::npos) {
        field = text;
        return;
    }
    const auto second = text.find(',', first + 1);
    if (second == std::string::npos) {
        field.clear();
        return;
    }
    field = text.substr(first + 1, second - first - 1);
}

// Fills row t of the series table with image paths, one list per series position, then updates the
// row's highest position and the thumbnails. With a database folder, series and files come from
// the index; in "direct" mode they come from the image lists of the study record. Problems are
// logged rather than thrown for the steps inside the try blocks.
void TViewerForm::LoadLocalStudy(int t, bool& result) {
    result = false;
    // A call that arrives while another load is running returns at once, so two loads never
    // rewrite the same lists. Done holds a reference to the flag and clears it on each way out,
    // early returns and exceptions included; without it one failed load would block all later
    // ones.
    if (LoadInProgress) return;
    LoadInProgress = true;
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{LoadInProgress};
    auto* log = host_.ProcessLog();
    const bool direct = host_.DatabaseFolder() == "direct";
    core::TStudyInfo S;
    // Only a medium read directly takes its files from the record's image lists.
    if (!(direct ? TabStudy(t, S) : TabStudyHeader(t, S)) || t >= TViewerSeriesTable::kTabs) return;
    auto& table = ViewerSeriesTable();
    if (!table.Exists()) return;
    auto& db = host_.ViewerDatabase();
    const std::string imageBox = host_.ImageBoxFolder();

    // The general form covers failures while the table is being filled; the other form also names
    // the study. Without a process log the failure passes silently.
    auto failed = [&](const std::string& what, bool general) {
        if (!log) return;
        log->LogDebug("TViewerForm Class",
                      std::string(general ? "General EXCEPTION" : "EXCEPTION") + " caught in LoadLocalStudy method");
        log->LogDebug("TViewerForm Class", "Class name: Exception message: " + what);
        if (!general) log->LogDebug("TViewerForm Class", "Study with UID " + S.StudyInstanceUID + " could not be loaded");
        log->LogMessage("ViewerForm", core::LogDateTime() + " Database Update procedure left due to exception.");
    };

    // Series list.
    std::vector<std::string> series;
    if (!direct) {
        if (!core::IsIndexUid(S.StudyInstanceUID)) {
            // A study UID that cannot be part of a path loads nothing.
            failed("the Study Instance UID \"" + S.StudyInstanceUID + "\" is not usable in a path", false);
            return;
        }
        try {
            // The sort setting belongs to the host's shared database object, so it is put back to
            // true both after a good query and in the catch block. A new exit between the two
            // calls would leave the setting changed for other users of the object.
            db.SetSeriesSorted(S.Local);
            db.GetAllSerInstUIDs(S.StudyInstanceUID, series);
            db.SetSeriesSorted(true);
        } catch (const std::exception& e) {
            db.SetSeriesSorted(true);
            failed(e.what(), false);
            return;
        }
        // When the index lists no series, the names of the study's subfolders stand in for the
        // series UIDs. Trailing slashes are stripped first, so ".../1.2.3/" gives "1.2.3" and not
        // an empty name.
        if (series.empty()) {
            core::TextList folders;
            core::FindSubFolders(host_.DatabaseFolder() + S.StudyInstanceUID + "/", "*", folders);
            for (auto& f : folders) {
                while (!f.empty() && f.back() == '/') f.pop_back();
                const auto slash = f.find_last_of('/');
                series.push_back(slash == std::string::npos ? f : f.substr(slash + 1));
            }
            if (series.empty()) return;
        }
    } else {
        for (const auto& se : S.Series)
            if (!core::IsEmptyRecord(se)) series.emplace_back();
        std::sort(series.begin(), series.end());
    }

    // Chosen series.
    core::TextList chosen;
    // The chosen entries are positions in S.Series written as text. For an indexed study, choosing
    // the whole study means no filter, so the list is emptied; in direct mode it is kept, because
    // the fill loop there runs over it.
    core::TstudyInfoClass().GetSelectedSeriesIndexes(S, chosen);
    if (!direct && S.Selection == core::kSelectStudy) chosen.clear();

    const int selected = SelectedTab() < 0 ? 0 : SelectedTab();
    const bool isSelected = t == selected;
    bool firstFill = false, changed = false;
    int filled = 0;
    try {
        if (!chosen.empty() && !direct) {
            // Keep the series whose UID equals a chosen series' UID, once per chosen series.
            std::vector<std::string> kept;
            for (const auto& e : series)
                for (const auto& c : chosen) {
                    // std::stoul throws on text that is not a number, which ends the load through
                    // the catch block below. A position past the end of S.Series is merely
                    // ignored. The outer loop runs over the index's list, so the kept series stay
                    // in index order, not in the order of choice.
                    const size_t k = size_t(std::stoul(c));
                    if (k < S.Series.size() && S.Series[k].SeriesInstanceUID == e) kept.push_back(e);
                }
            series = kept;
        } else if (!chosen.empty() && direct) {
            series.clear();
            // m is the next free table position and moves on only after a series was written, so
            // skipped choices leave no gap. With three series and the choices 0, 9 and 2, records
            // 0 and 2 go to positions 0 and 1.
            int m = 0;
            for (const auto& c : chosen) {
                const size_t k = size_t(std::stoul(c));
                if (k >= S.Series.size()) continue;
                auto* list = table.Writable(t, m);
                // No list for this position ends the loop, while the series written so far stay
                // and are counted through m.
                if (!list) {
                    if (log) log->LogMessage("ViewerForm", "Series beyond position 100 of study " + S.StudyInstanceUID + " refused.");
                    break;
                }
                list->clear();
                TViewerSeriesTable::FramesShort fewer;
                for (const auto& im : S.Series[k].Images) {
                    if (core::IsEmptyRecord(im)) continue;
                    if (core::IsMultiFrameImageClass(im.SOPClassUID)) {
                        // A multi-frame file becomes one entry per frame held, numbered from 1:
                        // three frames give "#FRM1", "#FRM2" and "#FRM3" after the file name. A
                        // file with no frames held adds no entry.
                        const int frames = imageio::FramesHeld(im.FileName);
                        for (int f = 1; f <= frames; ++f) list->push_back(im.FileName + "#FRM" + std::to_string(f));
                        // Shortages are summed over the series, and complete files add nothing. A
                        // file that names 10 frames but holds 8 adds 10 to Named and 8 to Held;
                        // one with 0 frames held is not counted.
                        if (const int64_t named = core::ExtractDigitsToInt(im.NumberOfFrames); frames > 0 && named > frames) {
                            fewer.Named += named;
                            fewer.Held += frames;
                        }
                    } else if (core::IsStructuredReportClass(im.SOPClassUID)) {
                        // A report is shown as an HTML page. The page already on the disc is
                        // preferred; failing that, one is converted using the temporary folder.
                        // The name is cleared before the conversion so that the missing disc page
                        // cannot be mistaken for its output, and a report with no page is left out
                        // of the list.
                        std::string page = DiscReportPage(im.FileName);
                        if (!std::filesystem::exists(page)) {
                            page.clear();
                            core::TdcmSRClass().ConvertToHtml(host_.ProgramFolder(), core::GetTempDirectory(),
                                                              im.FileName, true, page);
                        }
                        if (!page.empty() && std::filesystem::exists(page)) list->push_back(page);
                    } else {
                        list->push_back(im.FileName);
                    }
                }
                table.SetShort(t, m, fewer);
                ++m;
            }
            filled = m;
        }

        if (!direct) {
            // The hints describe the selected tab alone. They are rebuilt in step with the table,
            // one per position, because RefreshTimerTimer matches hint i to slot i.
            if (isSelected) SeriesHints.clear();
            int p = 0;
            for (const auto& entry : series) {
                if (p >= TViewerSeriesTable::kSeries) {
                    if (log) log->LogMessage("ViewerForm", "Series beyond position 100 of study " + S.StudyInstanceUID + " refused.");
                    break;
                }
                std::vector<std::string> files;
                TViewerSeriesTable::FramesShort fewer;
                // The study is set before the series is looked up in it. File list, frame counts
                // and notices are copied out in the same pass, before the next series is set. A
                // series that is not found keeps its position with an empty file list, so those
                // after it do not shift.
                db.SetStudyInstanceUID(S.StudyInstanceUID);
                if (core::IsIndexUid(entry) && db.SetSeriesInstanceUID(entry)) {
                    files = db.SeriesFiles;
                    fewer = {db.ShortFramesNamed, db.ShortFramesHeld};
                    if (log)
                        for (const std::string& notice : db.ListNotices) log->LogMessage("ViewerForm", notice);
                }
                if (isSelected) {
                    // The index keeps numbers padded with zeros; the hint shows the number.
                    std::string number = db.CurrentSeries.SeriesNumber;
                    // Only text made wholly of digits is converted: "0012" becomes "12", while an
                    // empty number or "3A" is shown as it stands.
                    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
                        number = std::to_string(core::ExtractDigitsToInt(number));
                    // The description as the series' objects spell it (the index's text loses
                    // every letter beyond its 8-bit code page).
                    const core::TSeriesInfo& se = db.CurrentSeries;
                    SeriesHints.push_back(": " + core::SeriesTextShown(se.Own.SeriesDescription, se.SeriesDescription) +
                                          " " + number);
                }
                auto* list = table.Writable(t, p);
                firstFill = list->empty() && p == 0;
                changed = list->empty() || list->size() < files.size();
                list->clear();
                // The entries are full paths built as image box, study UID, series UID and file
                // name. The list was cleared just before, so a repeated load replaces entries
                // instead of doubling them.
                for (const auto& f : files) list->push_back(imageBox + S.StudyInstanceUID + "/" + entry + "/" + f);
                table.SetShort(t, p, fewer);
                ++p;
            }
            filled = p;
        }
    } catch (const std::exception& e) {
        // Returning here skips the counts below, so the row keeps its former highest position even
        // if some lists were already rewritten.
        failed(e.what(), true);
        return;
    }

    // Counts.
    if (table.HighestSeries(t) < filled - 1) changed = true;
    // Must follow the comparison above, which needs the old value: with an old highest position of
    // 1 and three series filled, 1 < 2 marks a change. When nothing was filled the value is -1, so
    // loops up to the highest position do not run.
    table.SetHighestSeries(t, filled - 1);
    // Covers all tabs and can only grow here; a tab with fewer series does not lower it.
    MaxSeriesIndex = std::max(MaxSeriesIndex, table.HighestSeries(t));
    auto* act = getActViewer();
    if (firstFill && act && act->DCMfilename().isEmpty()) RefreshSeriesThumbnails(false, -1);
    else if (changed) RefreshSeriesThumbnails(true, -1);
}

// ---- the refresh timer: hints and appended studies ------------------------------------------

void TViewerForm::RefreshTimerTimer() {
    if (host_.LiteMode()) return;
    const int tab = SelectedTab() < 0 ? 0 : SelectedTab();
    // The loop stops at the shorter of the table row and the hint list, since the hints may not
    // yet be built for this tab. Positions without a made slot are passed over.
    if (Settings().ShowSeriesDescriptionHint)
        for (int i = 0; i <= ViewerSeriesTable().HighestSeries(tab) && size_t(i) < SeriesHints.size(); ++i)
            if (TSeriesSlot* s = madeSlot(i)) s->SetHint(QString::fromStdString(SeriesHints[size_t(i)]));

    auto& tabs = host_.ViewerTabs();
    // LastTabHandled is the index of the last host entry that was dealt with. With three entries
    // and a value of 1, entry 2 is next; at most one entry is taken per tick.
    if (int(tabs.size()) - 1 <= LastTabHandled) return;
    // An appended study waits until the current open job has ended; that job runs on.
    auto current = host_.CurrentOpenJob();
    if (current && !current->Finished()) return;
    const int entry = LastTabHandled + 1;
    if (entry >= TViewerSeriesTable::kTabs) {
        // Jumping to the last entry marks all the surplus studies as handled, so the refusal is
        // logged once and not on every tick.
        LastTabHandled = int(tabs.size()) - 1;
        if (auto* log = host_.ProcessLog())
            log->LogMessage("ViewerForm", "Study tabs beyond 101 refused.");
        return;
    }
    // Marked before the tab is made, so a study whose retrieve job fails is not given a second tab
    // on the next tick.
    LastTabHandled = entry;
    addTabForEntry(size_t(entry));
}

// Adds the tab first and then starts a job that asks the study's source node to move the study, by
// its UID, to this station. The tab goes in even if the job cannot be made, which keeps tab
// numbers equal to entry numbers.
void TViewerForm::addTabForEntry(size_t entry) {
    core::TStudyInfo s;
    TabStudyHeader(int(entry), s);
    const int tab = TabControl1->AddTab(ShownTabCaption(s));
    bool made = false;
    try {
        auto job = std::make_shared<core::TdcmNetThrdClass>();
        std::string host, port, aet;
        host_.GetDicomNodeHost(s.Source, host);
        host_.GetDicomNodePort(s.Source, port);
        host_.GetDicomNodeAETitle(s.Source, aet);
        job->Host = host;
        job->Port = port;
        job->CalledAET = aet;
        job->CallingAET = host_.OwnAETitle();
        // The own AE title is both the caller and the move destination, so the source node is
        // asked to send the images back here.
        job->MoveDestinationAET = host_.OwnAETitle();
        job->JobKind = core::kJobMoveByUid;
        job->StudyInstanceUID = s.StudyInstanceUID;
        job->ImageFolder = host_.ImageBoxFolder();
        job->LogView = host_.ProcessLog();
        job->Invoker = core::QtGuiInvoker();
        // The callback captures the host and not the form, so it does not touch the form if the
        // job ends later. The host has to outlive the job.
        TViewerHost* h = &host_;
        job->OnTerminate = [h](core::TdcmNetThrdClass& j) { h->BtnTransDisabledExit(j); };
        // Registered before the start, so that RefreshTimerTimer sees this job as the current one
        // and holds back the next appended study until it has finished.
        host_.SetCurrentOpenJob(job);
        core::StartJob(job);
        made = true;
    } catch (const std::exception& e) {
        LogDebugLines("OnRefreshTimer", e);
    }
    if (!made) {
        // The tab stays so that later tabs keep their studies; it shows "no images".
        TabControl1->SetTabImageIndex(tab, 19);
        if (auto* log = host_.ProcessLog())
            log->LogMessage("ViewerForm", "The retrieve job of study " + s.StudyInstanceUID + " could not be made.");
    }
}

// ---- the update timer: reload, layout, automatic loading ------------------------------------

void TViewerForm::UpdateTimerTimer() {
    // Reading the flag also clears it, so it spares one tick the reload; the ticks after that load
    // again. The rest of the tick sets the layout, fills empty views and places the hanging
    // protocol's series.
    const bool listedAtShow = std::exchange(listedAtShow_, false);
    const int tab = SelectedTab() < 0 ? 0 : SelectedTab();
    core::TStudyInfo S;
    const bool haveStudy = TabStudyHeader(tab, S);
    auto& st = Settings();
    auto& table = ViewerSeriesTable();
    bool ranSteps = false;
    autoTiledOneByOne_ = false;
    // A single record with an empty series UID counts as no series at all.
    const bool noSeries = S.Series.empty() || (S.Series.size() == 1 && S.Series[0].SeriesInstanceUID.empty());
    // The destructor runs on every exit below, early returns included. It restarts the refresh
    // timer, and marks the layout as applied once the row has at least two series or view 1 holds
    // an image. It refers to ranSteps itself, so the left bar is reset only if the flag was set
    // later in the tick.
    struct Closing {
        TViewerForm* f;
        int tab;
        bool& ran;
        ~Closing() {
            auto& table = f->ViewerSeriesTable();
            auto* v1 = f->dView(1);
            if (table.HighestSeries(tab) > 0 || (v1 && !v1->DCMfilename().isEmpty())) f->LayoutApplied = true;
            f->Refreshtimer->start();
            if (ran && f->LeftBar->ItemIndex() != f->Settings().LeftToolBarIndex)
                f->LeftBar->setItemIndex(f->Settings().LeftToolBarIndex);
        }
    } closing{this, tab, ranSteps};
    // A study that is not local has nothing to load until its series are known; a local one goes
    // on, because LoadLocalStudy can find the series in the index.
    if (!haveStudy || (!S.Local && noSeries)) return;
    if (!isVisible()) return;
    if (!table.Exists()) return;
    ranSteps = true;

    // Both timers rest during the load, so a slow one does not pile up ticks. The update timer
    // starts again right after it at 3 seconds, whatever its interval was before; the refresh
    // timer waits for the closing step.
    UpdateTimer->stop();
    Refreshtimer->stop();
    bool r = false;
    if (!listedAtShow) LoadLocalStudy(tab, r);
    UpdateTimer->setInterval(3000);
    UpdateTimer->start();

    hangingLayoutStep(S);
    const bool tile = ViewerPresentationMode() == 2;
    bool autoTiled = false;
    TGrid grid;
    // Automatic tiling is for a layout not yet settled. Once LayoutApplied is set, later ticks
    // leave the grid alone, even when more series arrive.
    if (!LayoutApplied && st.AutoTileViews && !tile) {
        // While the study is still arriving, the job may know of more series than the table lists,
        // so the larger count wins. With 3 listed and a job count of 5, n is 6; two monitors halve
        // it to 3 each, rounding down.
        int n = table.HighestSeries(tab) + 1;
        if (auto job = host_.CurrentOpenJob(); job && job->CurrentStudyUID() == S.StudyInstanceUID)
            n = std::max(n, int(job->WorkingSeriesCount()) + 1);  // the highest position its query found
        if (st.DualMonitor) n /= 2;
        grid = AutoTileGrid(n, TabControl1->TabCount(), st.DualMonitor, st.AdvancedMonitorSpreading, width(),
                            height());
        dViewTileScreen(grid.Columns, grid.Rows, 1);
        if (st.DualMonitor) dViewTileScreen(grid.Columns, grid.Rows, 2);
        autoTiled = true;
        autoTiledOneByOne_ = grid == TGrid{1, 1};
    }

    // Views filled here get the modality defaults of the protocol file.
    auto loadDefault = [this](int v, int t, int series, int image = 0) {
        LoadSeriesIntoView(v, t, series, image);
        ApplyModalityDefaults(dView(v));
    };
    const bool several = TabControl1->TabCount() > 1;
    const int m1 = CurrentSplit[0].Columns * CurrentSplit[0].Rows;
    const bool protocol = HangingProtocol && !HangingProtocol->ComprehensiveDescription.empty();
    if (st.AutoLoadSeries && !tile && !StudyChosenByUser && !protocol) {
        auto empty = [this](int v) { return dView(v) && dView(v)->DCMfilename().isEmpty(); };
        // With one view on each of two monitors, a single series of several images is spread as
        // image 0 on view 1 and image 1 on view 19, the first view of the second screen. Two
        // series get one screen each.
        if (st.AdvancedMonitorSpreading && st.DualMonitor && TabControl1->TabCount() == 1 && autoTiled &&
            autoTiledOneByOne_) {
            const int count = table.HighestSeries(tab) + 1;
            if (count == 1 && table.Count(tab, 0) > 1) {
                if (empty(1)) loadDefault(1, tab, 0, 0);
                if (empty(19)) loadDefault(19, tab, 0, 1);
            } else if (count == 2) {
                if (empty(1)) loadDefault(1, tab, 0, 0);
                if (empty(19)) loadDefault(19, tab, 1, 0);
            }
            // Other counts load nothing in this tick. With the layout now marked as applied, the
            // next tick does not tile again and so reaches the general loop below.
            LayoutApplied = true;
            return;
        }
        int v = 0;
        for (int i = 1; i <= kViewCount; ++i) {
            // View numbers run through the first screen and then jump to 19, where the second
            // screen starts. For a 2 by 2 split, i = 1 to 4 gives views 1 to 4, i = 5 gives view
            // 19 and i = 6 gives view 20.
            v = i == m1 + 1 ? 19 : v + 1;
            if (v > kViewCount) break;
            try {
                const bool withinM1 = i <= m1;
                if (!st.DualMonitor || !several || withinM1) {
                    // Views that already hold an image are left alone, so a reload does not undo
                    // what is on screen. View 1 must belong to the selected tab, which keeps
                    // series of different studies from mixing on the screen.
                    if (empty(v) && table.HighestSeries(tab) >= i - 1 && dView(1)->ZelkactStdNb() == tab &&
                        !table.Empty(tab, i - 1))
                        loadDefault(v, tab, i - 1);
                } else if (!LayoutApplied) {
                    // With several tabs on two monitors, the second screen shows the study of tab
                    // 1, counted from its first series: after four views on the first screen, i =
                    // 5 gives series 0. This happens only until the layout is applied.
                    const int s = i - m1 - 1;
                    if (empty(v) && table.HighestSeries(1) >= s && !table.Empty(1, s)) loadDefault(v, 1, s);
                }
            } catch (...) {
                // one view's failure does not stop the others
            }
        }
    }
    PlaceHangingSeries(tab);
    // Presentation mode 2 skips the general filling above. The first series goes into view 1 and
    // is then stacked; the test for an empty view 1 keeps later ticks from doing it again.
    if (tile && st.AutoLoadSeries && dView(1)->DCMfilename().isEmpty() && !table.Empty(tab, 0)) {
        loadDefault(1, tab, 0);
        StackImages();
    }
}

void TViewerForm::LoadSeriesIntoView(int v, int tab, int series, int imagePosition) {
    auto* view = dView(v);
    const auto& files = ViewerSeriesTable().Files(tab, series);
    // A missing view or an image position outside the list changes nothing, so an empty series
    // leaves the view as it was.
    if (!view || imagePosition < 0 || size_t(imagePosition) >= files.size()) return;
    view->setZelkactStdNb(tab);
    view->setZelkactSrNb(series);
    view->setZelkactImgNb(imagePosition);
    view->setDCMbestFitZoom(true);
    view->setDCMcenterImage(true);
    // The file name goes in last, when tab, series, image and zoom settings already match it, so
    // that nothing reacting to the new name sees the old position. Latin-1 maps each byte of the
    // path to one character.
    view->setDCMfilename(QString::fromLatin1(files[size_t(imagePosition)].c_str()));
}

void TViewerForm::DowloadIconTimerTimer() {
    // The icon moves as long as the host keeps a current job, whether or not that job has
    // finished.
    if (!host_.CurrentOpenJob()) return;
    if (auto* images = host_.SmallImages()) images->Move(17, 18);
}

// ---- change watch of the selected study's index files --------------------------------------

void TViewerForm::watchSelectedStudy() {
    // The old watch is dropped before the checks below, so a direct medium or an unusable UID ends
    // with nothing watched. Qt warns when removePaths gets an empty list, hence the tests.
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    const std::string dbFolder = host_.DatabaseFolder();
    core::TStudyInfo s;
    if (dbFolder == "direct" || !TabStudyHeader(SelectedTab() < 0 ? 0 : SelectedTab(), s) ||
        !core::IsIndexUid(s.StudyInstanceUID))
        return;
    watchedStudy_ = s.StudyInstanceUID;
    const QString studyDir = QString::fromLatin1((dbFolder + s.StudyInstanceUID).c_str());
    // Collects the study folder, its series index and the image index of each subfolder, taking
    // only paths that exist. Watching the folder itself is what reports a series folder created
    // later.
    QStringList paths;
    if (QFileInfo::exists(studyDir)) paths << studyDir;
    const QString seriesDir = studyDir + "/" + core::kSeriesIndexName;
    if (QFileInfo::exists(seriesDir)) paths << seriesDir;
    for (const QString& sub : QDir(studyDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString img = studyDir + "/" + sub + "/" + core::kImageIndexName;
        if (QFileInfo::exists(img)) paths << img;
    }
    if (!paths.isEmpty()) watcher_->addPaths(paths);
}

void TViewerForm::watchedChange() {
    // Cancels a pending skip, so that the next tick really reads the changed index.
    listedAtShow_ = false;
    // Runs the tick once changes pause for 20 ms, at most four times a second.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // If the last tick was 100 ms ago the wait is 150 ms; if it was 400 ms ago the difference is
    // negative and the minimum of 20 ms applies. A further change restarts the timer.
    const qint64 wait = std::max<qint64>(20, 250 - (now - lastWatchTick_));
    watchDelay_->start(int(wait));
    // New series folders and index files join the watch.
    QTimer::singleShot(0, this, [this] { watchSelectedStudy(); });
}

}  // namespace varkon::viewer
