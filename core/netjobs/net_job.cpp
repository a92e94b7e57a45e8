#include "core/netjobs/net_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/helpers/files.h"
#include "core/helpers/record_sorts.h"
#include "core/netclient/net_client.h"
#include "core/records/zondra_records.h"
#include "dicom/uid.h"
#include "platform/process.h"
#include "platform/text_lines.h"
#include "zondra/zlist.h"

namespace varkon::core {

std::atomic<int> JobStudyCounter{-1};

namespace {

std::atomic<int> nextKey{1000};

// The generation of the windows jobs report to: a close moves it on, and a job reports only while
// it is the one it started with.
std::atomic<uint64_t> windowsGeneration{1};

// The jobs whose threads run, so that a close reaches each of them (also those outside the job
// list) and the program's end can tell whether any still runs. A job is in it from its start to
// the end of its thread's work, and holds itself alive all that time.
//
// A thread that ended its work may still be on its last lines, and it takes down its thread's own
// state (Qt's among it) only after those: the program's end joins every job thread, so that none
// is doing that while the process exits. A job whose last owner went on its own thread hands its
// thread over here (selfEnded); threads counts those not yet past their last line.
struct LiveJobs {
    std::mutex m;
    std::condition_variable ended;
    std::set<TdcmNetThrdClass*> jobs;
    int threads = 0;
    std::vector<std::thread> selfEnded;
};
LiveJobs& Live() {
    static auto* live = new LiveJobs;  // never destroyed: a cut job's thread may outlive static teardown
    return *live;
}

std::string TrimmedAE(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string NameOf(const std::string& path) {
    size_t at = path.find_last_of('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

}  // namespace

// ---- job list ------------------------------------------------------------------------------

void TJobList::Add(const TdcmNetThrdPtr& job) {
    std::lock_guard<std::mutex> g(m_);
    jobs_[job->Key()] = job;
}
void TJobList::Remove(const std::string& key) {
    std::lock_guard<std::mutex> g(m_);
    jobs_.erase(key);
}
TdcmNetThrdPtr TJobList::Find(const std::string& key) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = jobs_.find(key);
    return it == jobs_.end() ? nullptr : it->second;
}
std::vector<TdcmNetThrdPtr> TJobList::Jobs() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<TdcmNetThrdPtr> v;
    for (auto& [k, j] : jobs_) v.push_back(j);
    return v;
}
size_t TJobList::Count() const {
    std::lock_guard<std::mutex> g(m_);
    return jobs_.size() + media_.size();
}
void TJobList::AddMedia(const std::string& key, const TMediaJob& job) {
    {
        std::lock_guard<std::mutex> g(m_);
        media_[key] = job;
    }
    NoteWorkStarted(key, "disc burn on " + job.Device + " (started " + job.StartTime + ")");
}
void TJobList::RemoveMedia(const std::string& key, bool waitedFor) {
    {
        std::lock_guard<std::mutex> g(m_);
        media_.erase(key);
    }
    NoteWorkEnded(key, waitedFor);
}
bool TJobList::HasMedia(const std::string& key) const {
    std::lock_guard<std::mutex> g(m_);
    return media_.count(key) > 0;
}
std::vector<std::pair<std::string, TMediaJob>> TJobList::MediaJobs() const {
    std::lock_guard<std::mutex> g(m_);
    return {media_.begin(), media_.end()};
}
TJobList& JobList() {
    static TJobList list;
    return list;
}

// ---- job journal ---------------------------------------------------------------------------

namespace {

struct JournalState {
    std::mutex m;
    TJobJournal journal;
    bool closed = false;
    // The closes so far: a record is cut when a close came after its making, and only then (one
    // made after a close was never journaled and is no part of the run that ended).
    uint64_t closes = 0;
    std::map<std::string, std::string> lines;  // key -> description
};
JournalState& Journal() {
    static JournalState j;
    return j;
}

// Written whole each time, by a rename, so that a program ended part way leaves the old or the
// new list and never half of one. It names studies and nodes: the owner's alone.
void WriteJournal(JournalState& j) {
    if (j.journal.File.empty()) return;
    std::string text;
    for (const auto& [key, line] : j.lines) text += line + "\n";
    platform::replaceFile(j.journal.File, text, 0600);
}

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

}  // namespace

void SetJobJournal(TJobJournal journal) {
    auto& j = Journal();
    std::lock_guard g(j.m);
    j.journal = std::move(journal);
    j.closed = false;
    j.lines.clear();
}

void CloseJobJournal() {
    auto& j = Journal();
    std::lock_guard g(j.m);
    if (!j.closed) ++j.closes;
    j.closed = true;
}

void NoteWorkStarted(const std::string& key, const std::string& description) {
    auto& jr = Journal();
    std::lock_guard g(jr.m);
    if (jr.closed || jr.journal.File.empty()) return;
    jr.lines[key] = OneLine(description);
    WriteJournal(jr);
}

void NoteWorkEnded(const std::string& key, bool waitedFor) {
    auto& jr = Journal();
    std::lock_guard g(jr.m);
    if ((!jr.closed || waitedFor) && jr.lines.erase(key)) WriteJournal(jr);
}

bool WorkCutByClose() {
    auto& jr = Journal();
    std::lock_guard g(jr.m);
    return jr.closed;
}

TWorkRecord::TWorkRecord(const std::string& kind, const std::string& what)
    : key_("W" + std::to_string(nextKey++)), kind_(kind), what_(what), since_(LogTime()) {
    {
        auto& jr = Journal();
        std::lock_guard g(jr.m);
        closesBefore_ = jr.closes;
    }
    Write();
}

bool TWorkRecord::Cut() const {
    auto& jr = Journal();
    std::lock_guard g(jr.m);
    return jr.closes > closesBefore_;
}

TWorkRecord::~TWorkRecord() {
    std::function<void(const std::vector<std::string>&)> filled;
    {
        auto& jr = Journal();
        std::lock_guard g(jr.m);
        if (jr.closes > closesBefore_) return;
        if (jr.lines.erase(key_)) WriteJournal(jr);
        filled = jr.journal.Filled;
    }
    try {
        if (filled && !studies_.empty()) filled(studies_);
    } catch (...) {
    }
}

void TWorkRecord::Done(const std::string& done) {
    done_ = done;
    Write();
}

void TWorkRecord::Describe(const std::string& what) {
    what_ = what;
    Write();
}

void TWorkRecord::Fills(const std::string& studyUID, const std::string& patientName) {
    if (studyUID.empty() || std::find(studies_.begin(), studies_.end(), studyUID) != studies_.end()) return;
    studies_.push_back(studyUID);
    what_ += (studies_.size() == 1 ? " into study " : "; study ") + studyUID +
             (patientName.empty() ? std::string() : " (patient \"" + patientName + "\")");
    std::function<void(const std::vector<std::string>&)> filling;
    {
        auto& jr = Journal();
        std::lock_guard g(jr.m);
        if (!jr.closed) filling = jr.journal.Filling;
    }
    try {
        if (filling) filling({studyUID});
    } catch (...) {
    }
    Write();
}

void TWorkRecord::Write() {
    NoteWorkStarted(key_, kind_ + (what_.empty() ? std::string() : " " + what_) + ", started " + since_ +
                              (done_.empty() ? std::string() : ": " + done_));
}

std::vector<TStudyInfo> JobStudies(TdcmNetThrdClass& job) {
    std::vector<TStudyInfo> studies;
    if (job.JobKind == kJobMoveByUid) {
        TStudyInfo st;
        st.StudyInstanceUID = job.StudyInstanceUID;
        studies.push_back(std::move(st));
        return studies;
    }
    if (!job.Studies) return studies;
    // The list is the whole list the job was given: the studies not checked, the spare entry
    // and, for a retrieve, those already local are no part of its work.
    job.Studies->with([&](TarrStudyInfo& a) {
        for (const auto& st : a)
            if (!IsEmptyRecord(st) && StudyTakesPart(st) && !(job.JobKind == kJobRetrieve && st.Local))
                studies.push_back(st);
    });
    return studies;
}

std::string JobDescription(TdcmNetThrdClass& job) {
    const std::vector<TStudyInfo> own = JobStudies(job);
    const std::string node = TrimmedAE(job.CalledAET) + " at " + job.Host + ":" + job.Port;
    std::string what;
    switch (job.JobKind) {
        case kJobSend: what = "send to " + node; break;
        case kJobMove:
        case kJobMoveByUid:
            what = (job.JobKind == kJobMoveByUid ? "retrieve from " : "move from ") + node + " to " +
                   TrimmedAE(job.MoveDestinationAET);
            break;
        default: what = "retrieve from " + node; break;
    }
    std::string studies;
    for (const auto& st : own) {
        studies += (studies.empty() ? "" : "; ") + st.StudyInstanceUID;
        if (!st.PatientName.empty() || !st.StudyDate.empty())
            studies += " (patient \"" + st.PatientName + "\", study date " + st.StudyDate + ")";
    }
    const std::string since = job.StartTime.empty() ? LogTime() : job.StartTime;
    return OneLine("job " + job.Key() + " (" + what + ", started " + since + "): " +
                   std::to_string(own.size()) + (own.size() == 1 ? " study: " : " studies: ") + studies);
}

std::vector<std::string> TakeCutJobs(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    in.close();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return out;
}

void DetachJobsFromWindows() {
    ++windowsGeneration;
    auto& live = Live();
    std::lock_guard g(live.m);
    for (TdcmNetThrdClass* job : live.jobs) {
        job->Aborted = true;
        job->Resume();
    }
}

bool WaitForJobThreads(std::chrono::milliseconds grace) {
    auto& live = Live();
    std::unique_lock l(live.m);
    return live.ended.wait_for(l, grace, [&] { return live.jobs.empty(); });
}

bool JoinEndedJobThreads(std::chrono::milliseconds grace) {
    auto& live = Live();
    std::vector<std::thread> ending;
    bool past;
    {
        std::unique_lock l(live.m);
        past = live.ended.wait_for(l, grace, [&] { return live.threads == 0; });
        ending.swap(live.selfEnded);
    }
    for (std::thread& t : ending)
        if (t.joinable()) t.join();
    return past;
}

void StartJob(const TdcmNetThrdPtr& job) {
    auto handler = job->OnTerminate;
    const std::string key = job->Key();
    job->OnTerminate = [handler, key](TdcmNetThrdClass& j) {
        JobList().Remove(key);
        std::function<void(TdcmNetThrdClass&)> ended;
        {
            auto& jr = Journal();
            std::lock_guard g(jr.m);
            if (!jr.closed && jr.lines.erase(key)) {
                WriteJournal(jr);
                ended = jr.journal.Ended;
            }
        }
        if (ended) ended(j);
        if (handler) handler(j);
    };
    JobList().Add(job);
    // In the journal before the thread runs: its end may come at once.
    std::function<void(TdcmNetThrdClass&)> started;
    {
        auto& jr = Journal();
        std::lock_guard g(jr.m);
        if (!jr.closed && !jr.journal.File.empty()) {
            jr.lines[key] = JobDescription(*job);
            WriteJournal(jr);
            started = jr.journal.Started;
        }
    }
    if (started) started(*job);
    job->Start();
}

// ---- the job -------------------------------------------------------------------------------

TdcmNetThrdClass::TdcmNetThrdClass() : key_(std::to_string(nextKey++)) { LoadDicomLibrary(kZondraLibrary); }

TdcmNetThrdClass::~TdcmNetThrdClass() {
    Aborted = true;
    Resume();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            auto& live = Live();
            std::lock_guard g(live.m);
            live.selfEnded.push_back(std::move(thread_));
        } else {
            thread_.join();
        }
    }
}

std::string TdcmNetThrdClass::CurrentStudyUID() const {
    std::lock_guard<std::mutex> g(m_);
    return currentStudy_;
}
std::string TdcmNetThrdClass::CurrentSeriesUID() const {
    std::lock_guard<std::mutex> g(m_);
    return currentSeries_;
}
void TdcmNetThrdClass::SetCurrent(const std::string& study, const std::string& series) {
    std::lock_guard<std::mutex> g(m_);
    currentStudy_ = study;
    currentSeries_ = series;
}

void TdcmNetThrdClass::Start() {
    // The threads of jobs that ended since are let go of: each is past its work.
    JoinEndedJobThreads(std::chrono::milliseconds(0));
    std::lock_guard<std::mutex> g(m_);
    if (thread_.joinable() || finished_) return;
    self_ = shared_from_this();
    windows_ = windowsGeneration.load();
    {
        auto& live = Live();
        std::lock_guard lg(live.m);
        live.jobs.insert(this);
        ++live.threads;
    }
    // Set before the thread runs: the job monitor reads them while the job works.
    StartTime = LogTime();
    StartSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    thread_ = std::thread([this] { Execute(); });
}

void TdcmNetThrdClass::Suspend() {
    std::lock_guard<std::mutex> g(m_);
    suspended_ = true;
}
void TdcmNetThrdClass::Resume() {
    {
        std::lock_guard<std::mutex> g(m_);
        suspended_ = false;
    }
    cv_.notify_all();
}

bool TdcmNetThrdClass::Finished() const {
    std::lock_guard<std::mutex> g(m_);
    return finished_;
}

void TdcmNetThrdClass::WaitFor() {
    if (Invoker.WaitOnGui && Invoker.WaitOnGui([this] { return Finished(); })) return;
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return finished_; });
}

bool TdcmNetThrdClass::Proceed() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !suspended_ || Aborted.load(); });
    return !Aborted;
}

bool TdcmNetThrdClass::ReportsToWindows() const { return windows_ == 0 || windows_ == windowsGeneration.load(); }

void TdcmNetThrdClass::MarkFinished() {
    {
        std::lock_guard<std::mutex> g(m_);
        finished_ = true;
    }
    cv_.notify_all();
}

void TdcmNetThrdClass::OnGui(std::function<void()> work, bool wait) {
    if (!ReportsToWindows()) return;
    // Tested again where the work runs: the close may come while it waits for the GUI thread, and
    // that thread moves the generation on before it deletes a window.
    auto guarded = [this, work = std::move(work)] {
        if (ReportsToWindows()) work();
    };
    if (Invoker.Run)
        Invoker.Run(std::move(guarded), wait);
    else
        guarded();
}

void TdcmNetThrdClass::Log(const std::string& msg) {
    if (!LogView) return;
    TLogView* view = LogView;
    std::string line = MessageLine(key_, msg);
    LineColour colour = MessageColour("", msg);
    OnGui([view, line, colour] { view->AddLine(line, colour); }, true);
}

void TdcmNetThrdClass::LogBanner(const std::string& msg) {
    if (!LogView) return;
    TLogView* view = LogView;
    auto lines = BannerLines(key_, msg);
    OnGui([view, lines] { for (const auto& l : lines) view->AddLine(l.text, l.colour); }, true);
}

void TdcmNetThrdClass::Execute() {
    try {
        RunJob();
    } catch (const std::exception& e) {
        Success = false;
        Log(std::string("Error: job ended by an exception: ") + e.what());
    } catch (...) {
        Success = false;
        Log("Error: job ended by an exception");
    }
    std::shared_ptr<TdcmNetThrdClass> self = std::move(self_);
    {
        auto& live = Live();
        std::lock_guard g(live.m);
        live.jobs.erase(this);
        live.ended.notify_all();
    }
    // The thread's last line, after its last hold on the job: no member is touched then (the job
    // may be gone).
    auto past = [] {
        auto& live = Live();
        std::lock_guard g(live.m);
        --live.threads;
        live.ended.notify_all();
    };
    // A job cut off from the windows by the close ends here: its completion handler would reach
    // windows that are going and change what the close left (a study's marks).
    // It leaves the job list all the same (the list is no window).
    if (!ReportsToWindows()) {
        JobList().Remove(key_);
        MarkFinished();
        self.reset();
        past();
        return;
    }
    // The last step takes this thread's reference to the job along, so that the job's last owner
    // is on the GUI thread and its destructor joins this thread there. A thread that held the
    // last reference would detach itself and could still be ending while the program exits.
    auto last = [self = std::move(self)] {
        if (self->ReportsToWindows()) {
            if (self->OnTerminate) self->OnTerminate(*self);
        } else {
            JobList().Remove(self->Key());
        }
        self->MarkFinished();
    };
    if (Invoker.Run) {
        Invoker.Run(std::move(last), false);
    } else {
        auto run = std::move(last);
        run();
    }
    past();
}

bool TdcmNetThrdClass::Step(bool secondPass, int& step) {
    // Done counts the steps that ended, also while the job waits here suspended: the one
    // beginning now counts once it has (a store the peer has not answered is not processed).
    if (secondPass) Done = step;
    if (!Proceed()) return false;
    ++step;
    if (secondPass) Begun = step;
    return true;
}

bool TdcmNetThrdClass::Move(const TStudyInfo& st, const char* level, const std::string& seriesUid) {
    if (!MoveSCU) return false;
    TList* keys = TList_New();
    if (std::string(level) == "SERIES") {
        TSeriesInfo k;
        k.StudyInstanceUID = st.StudyInstanceUID;
        k.SeriesInstanceUID = seriesUid;
        TList_Add(keys, NewDllSeries(k));
    } else {
        TStudyInfo k;
        k.StudyInstanceUID = st.StudyInstanceUID;
        TList_Add(keys, NewDllStudy(k));
    }
    const bool ok = MoveSCU(st.RemoteHost.c_str(), st.RemotePort.c_str(), CallingAET.c_str(), st.RemoteAET.c_str(),
                            MoveDestinationAET.c_str(), level, keys);
    // The library takes the key record off the list when it builds the request; one still there
    // (the association was refused) is still ours.
    if (void* left = TList_Get(keys, 0))
        ZRecord_Free(left, std::string(level) == "SERIES" ? ZONDRA_SERIESINFO_FIELDS : ZONDRA_STUDYINFO_FIELDS);
    TList_Free(keys);
    return ok;
}

bool TdcmNetThrdClass::RunStoreTool(const std::string& folder) {
    // The folder is scanned by storescu itself: no shell, no pattern expanded by us.
    std::vector<std::string> argv{StoreTool, "-R", "-aet", TrimmedAE(CallingAET), "-aec", TrimmedAE(CalledAET),
                                  "+sd", "+sp", "*.dcm", Host, Port, folder};
    auto r = platform::runProcess(argv, std::chrono::hours(24));
    return r.exitCode == 0;
}

void TdcmNetThrdClass::SendFiles(const TStudyInfo& st, const TextList& files, bool secondPass, int& step) {
    for (const auto& file : files) {
        if (!Step(secondPass, step)) return;
        if (!secondPass) continue;
        if (LogLevel >= 2) Log("c-store request for file " + file + ", single association mode.");
        const bool ok = StoreSCU && StoreSCU(Host.c_str(), Port.c_str(), CallingAET.c_str(), CalledAET.c_str(),
                                             file.c_str(), SecondProposedTransferSyntax.c_str(),
                                             ConvertTransferSyntax ? 1 : 0);
        if (!ok) {
            if (LogLevel >= 1)
                Log("Error: store failed for " + st.PatientName + ", Study: " + st.StudyDescription + ", File: " +
                    NameOf(file));
            Success = false;
        } else if (LogLevel >= 2) {
            Log("c-store request successfull.");
        }
    }
}

void TdcmNetThrdClass::RunJob() {
    Success = true;
    workingSeries_ = 0;
    if (LogNetwork && SetLOG) SetLOG((ProgramFolder() + "Communication.log").c_str(), LogLevel.load());

    if (JobKind == kJobMoveByUid) {
        Total = 1;
        SetCurrent(StudyInstanceUID, "");
        TStudyInfo st;
        st.StudyInstanceUID = StudyInstanceUID;
        st.RemoteHost = Host;
        st.RemotePort = Port;
        st.RemoteAET = CalledAET;
        // A failed move fails the job.
        if (!Move(st, "STUDY", "")) Success = false;
        JobStudyCounter = -1;
        Done = 1;
        return;
    }

    JobStudyCounter = -1;
    if (CallingAET.empty()) CallingAET = "OLVETSERVER";
    if (JobKind == kJobRetrieve) {
        LogBanner("Retrieving images from " + CalledAET + " started");
    } else if (JobKind == kJobMove) {
        std::string first = Studies->with([](TarrStudyInfo& a) { return a.empty() ? std::string() : a[0].RemoteAET; });
        LogBanner("Moving images from " + first + " to " + MoveDestinationAET + " started");
    } else if (JobKind == kJobSend) {
        LogBanner("Sending images to " + CalledAET + " started");
    }

    for (int pass = 0; pass < 2 && !Aborted; ++pass) {
        const bool second = pass == 1;
        int step = 0;
        if (second) {
            Total = firstPassSteps_;
            Done = 0;
            Begun = 0;
            if (ProgressGauge) {
                TProgressGauge* g = ProgressGauge;
                int max = Total;
                OnGui([g, max] { g->SetMaximum(max); }, true);
            }
        }
        const size_t n = Studies->with([](TarrStudyInfo& a) { return a.size(); });
        for (size_t i = 0; i < n; ++i) {
            if (second) Done = step;  // what ended before a wait here
            if (!Proceed()) break;
            RunStudy(i, second, step);
        }
        if (!second) firstPassSteps_ = step;
        else Done = step;
    }

    if (Aborted)
        LogBanner("Closed.\rTask aborted.");
    else if (Success)
        LogBanner("Closed.\rTask processed successfully");
    else
        LogBanner("Closed.\rTask processed with errors");
    JobStudyCounter = -1;
}

void TdcmNetThrdClass::RunStudy(size_t index, bool second, int& step) {
    TStudyInfo st = Studies->with([&](TarrStudyInfo& a) { return index < a.size() ? a[index] : TStudyInfo{}; });
    if (IsEmptyRecord(st) || (st.Selection != kSelectStudy && st.Selection != kSelectSeries)) return;
    const std::string uid = st.StudyInstanceUID;
    const bool moving = JobKind == kJobRetrieve || JobKind == kJobMove;
    if (JobKind == kJobSend && !dicom::IsValidUid(uid)) {
        // The UID names a folder: a malformed one is refused, never used as a path.
        if (!second && LogLevel >= 1) Log("Error: invalid StudyInstanceUID " + uid + ", study not sent");
        Success = false;
        return;
    }

    if (st.Selection == kSelectStudy) {
        SetCurrent(uid, "");
        ++JobStudyCounter;
        if (JobKind == kJobRetrieve) {
            if (st.Local) return;
            if (second && skipped_.count(index)) return;
            if (!second && !NoSeriesQuery) {
                if (LogLevel >= 2) Log("c-find request for StudyInstanceUID: " + uid + " initated");
                TSeriesInfo keys;
                keys.StudyInstanceUID = uid;
                // Asked where the study was found: a list made from several nodes holds studies
                // of each, and the move below goes to the same node.
                const bool own = !st.RemoteHost.empty() && !st.RemotePort.empty();
                QuerySeriesOfStudy(*this, own ? st.RemoteHost : Host, own ? st.RemotePort : Port, CallingAET,
                                   st.RemoteAET, keys, st);
                if (st.Series.size() > 1) {
                    RemoveOpenSlot(st.Series);
                    if (LogLevel >= 2)
                        Log("c-find result: " + std::to_string(st.Series.size()) + " sequences in study with UID " + uid);
                } else {
                    Success = false;
                    if (LogLevel >= 1) Log("Error: Find request without result for StudyInstanceUID " + uid);
                    skipped_.insert(index);
                    Studies->with([&](TarrStudyInfo& a) {
                        if (index < a.size()) a[index].Series = st.Series;
                    });
                    return;
                }
            }
            if (NoSeriesQuery) {
                st.Series.resize(2);
            } else {
                SortSeriesByNumber(st);
            }
            workingSeries_ = NoSeriesQuery ? 1 : static_cast<int32_t>(st.Series.size()) - 1;
            // Hand the series found to the shared array before any move begins.
            Studies->with([&](TarrStudyInfo& a) {
                if (index < a.size()) a[index].Series = st.Series;
            });
            if (MoveBySeries) {
                for (int s = 0; s <= workingSeries_ && s < static_cast<int>(st.Series.size()); ++s) {
                    const TSeriesInfo& se = st.Series[s];
                    SetCurrent(uid, se.SeriesInstanceUID);
                    if (!Step(second, step)) return;
                    if (!second) continue;
                    if (LogLevel >= 2) Log("c-move request for sequence " + se.SeriesInstanceUID + " initiated.");
                    if (!Move(st, "SERIES", se.SeriesInstanceUID)) {
                        if (LogLevel >= 1)
                            Log("Error: retreive failed for " + st.PatientName + ", Study: " + st.StudyDescription +
                                ", Sequence: " + se.SeriesNumber);
                        Success = false;
                    } else {
                        if (LogLevel >= 2)
                            Log("c-move request for " + st.PatientName + ", Study: " + st.StudyDescription +
                                ", Sequence: " + se.SeriesNumber + " successful.");
                        if (ProgressGauge) OnGui([g = ProgressGauge] { g->Step(); }, true);
                    }
                }
                return;
            }
        }
        if (moving) {
            if (!Step(second, step) || !second) return;
            if (JobKind == kJobMove && LogLevel >= 2) Log("c-move request for StudyInstanceUID: " + uid + " initated");
            if (!Move(st, "STUDY", "")) {
                if (LogLevel >= 1) Log("Error: move failed for " + st.PatientName + ", Study: " + st.StudyDescription);
                Success = false;
            } else {
                if (LogLevel >= 2) Log("c-move request successfull.");
                if (ProgressGauge) OnGui([g = ProgressGauge] { g->Step(); }, true);
            }
            return;
        }
        // Send.
        const std::string studyFolder = ImageFolder + uid + "/";
        auto files = FindFilesRecursive(studyFolder + "*.dcm");
        if (!files || files->empty()) return;
        if (UseStoreTool || SendBySeries) {
            TextList folders;
            FindSubFolders(studyFolder, "*.*", folders);
            for (const auto& folder : folders) {
                if (!Step(second, step)) return;
                if (!second) continue;
                bool ok;
                if (UseStoreTool) {
                    if (LogLevel >= 2) Log("c-store request for Series " + folder + " using DCMTK process.");
                    ok = RunStoreTool(folder);
                } else {
                    if (LogLevel >= 2) Log("c-store request for Series " + folder + " initiated.");
                    ok = SendSeries && SendSeries(Host.c_str(), Port.c_str(), CallingAET.c_str(), CalledAET.c_str(),
                                                  WithSlash(folder).c_str(), SecondProposedTransferSyntax.c_str(),
                                                  ConvertTransferSyntax ? 1 : 0);
                }
                // A failed step fails the job, also through the store tool (judged by its exit status).
                if (!ok) {
                    if (LogLevel >= 1)
                        Log("Error: store failed for " + st.PatientName + ", Study: " + st.StudyDescription +
                            " Series: " + folder);
                    Success = false;
                } else if (LogLevel >= 2) {
                    Log("c-store request for " + st.PatientName + ", Study: " + st.StudyDescription + " Series: " +
                        folder + " successfull.");
                }
            }
        } else {
            SendFiles(st, *files, second, step);
        }
        return;
    }

    // Selection 2: the selected series only.
    SetCurrent(uid, "");
    if (moving) {
        ++JobStudyCounter;
        for (const auto& se : st.Series) {
            if (!se.Selected || se.SeriesInstanceUID.empty()) continue;
            SetCurrent(uid, se.SeriesInstanceUID);
            if (!Step(second, step)) return;
            if (!second) continue;
            if (LogLevel >= 2) Log("c-move request for SeriesInstanceUID: " + se.SeriesInstanceUID + " initated");
            if (!Move(st, "SERIES", se.SeriesInstanceUID)) {
                if (LogLevel >= 1)
                    Log("Error: move failed for " + st.PatientName + ", Study: " + st.StudyDescription +
                        ", Sequence: " + se.SeriesNumber);
                Success = false;
            } else {
                if (LogLevel >= 2) Log("c-move request successfull.");
                if (ProgressGauge) OnGui([g = ProgressGauge] { g->Step(); }, true);
            }
        }
        return;
    }
    for (const auto& se : st.Series) {
        if (se.SeriesInstanceUID.empty()) continue;
        if (!Step(second, step)) return;
        if (!se.Selected || !dicom::IsValidUid(se.SeriesInstanceUID)) continue;
        const std::string folder = ImageFolder + uid + "/" + se.SeriesInstanceUID + "/";
        auto files = FindFilesRecursive(folder + "*.dcm");
        if (!files || files->empty()) continue;
        if (UseStoreTool) {
            if (!second) continue;
            if (LogLevel == 2) Log("c-store request for Series " + se.SeriesInstanceUID + " using DCMTK process.");
            if (!RunStoreTool(folder)) {
                if (LogLevel >= 1)
                    Log("Error: store failed for " + st.PatientName + ", Study: " + st.StudyDescription +
                        ", Sequence: " + se.SeriesNumber);
                Success = false;
            }
        } else if (!SendBySeries) {
            SendFiles(st, *files, second, step);
        } else {
            if (!second) continue;
            if (LogLevel >= 2) Log("c-store request for Series " + se.SeriesInstanceUID + " initiated.");
            const bool ok = SendSeries && SendSeries(Host.c_str(), Port.c_str(), CallingAET.c_str(), CalledAET.c_str(),
                                                     folder.c_str(), SecondProposedTransferSyntax.c_str(),
                                                     ConvertTransferSyntax ? 1 : 0);
            if (!ok) {
                if (LogLevel >= 1)
                    Log("Error: store failed for " + st.PatientName + ", Study: " + st.StudyDescription +
                        ", Sequence: " + se.SeriesNumber);
                Success = false;
            } else if (LogLevel >= 2) {
                Log("c-store request successfull.");
            }
        }
    }
}

}  // namespace varkon::core
