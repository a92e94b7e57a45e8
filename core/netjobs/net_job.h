#pragma once
// Background network jobs: retrieve (C-MOVE to our own store server, with a series query
// first), send (C-STORE by file, by series folder, or through DCMTK's storescu) and move to
// another node. One thread per job. The job reports through log lines and progress handed to
// the GUI thread, can be paused and resumed at its loop tests (a request under way always runs
// to its end), stops at the next loop test once Aborted is set, and ends with its completion
// handler run on the GUI thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/binding/dcm_base.h"
#include "core/processlog/log_text.h"
#include "core/records/study_records.h"

namespace varkon::core {

// -1 while no job works on a study; jobs count it up once for every study they reach.
extern std::atomic<int> JobStudyCounter;

// How a job reaches the GUI thread. The default (nothing set) runs the work on the calling
// thread and waits plainly.
struct GuiInvoker {
    // Runs work on the GUI thread. wait: block the caller until it has run.
    std::function<void(std::function<void()> work, bool wait)> Run;
    // For WaitFor: on the GUI thread, handles that thread's events until done() holds and
    // returns true (the job hands its log lines and its completion handler to that thread, so
    // a plain wait there would never end); on any other thread returns false at once.
    std::function<bool(const std::function<bool()>& done)> WaitOnGui;
};

// The progress display of a job.
class TProgressGauge {
public:
    virtual ~TProgressGauge() = default;
    virtual void SetMaximum(int maximum) = 0;  // also sets the position to 0
    virtual void Step() = 0;
};

enum TJobKind : int32_t { kJobRetrieve = 0, kJobSend = 1, kJobMoveByUid = 4, kJobMove = 5 };

class TdcmNetThrdClass : public TdcmBaseClass, public std::enable_shared_from_this<TdcmNetThrdClass> {
public:
    TdcmNetThrdClass();  // binds the network library; the thread starts with Start()
    ~TdcmNetThrdClass() override;
    TdcmNetThrdClass(const TdcmNetThrdClass&) = delete;
    TdcmNetThrdClass& operator=(const TdcmNetThrdClass&) = delete;

    std::string CallingAET;  // empty: "OLVETSERVER"
    std::string CalledAET;
    std::string MoveDestinationAET;
    std::string Host, Port;
    std::string ImageFolder;  // with trailing "/"; a study's objects lie in <folder><study>/<series>/
    std::atomic<bool> Aborted{false};
    int32_t JobKind = kJobRetrieve;
    SharedStudiesPtr Studies = std::make_shared<SharedStudies>();
    std::string StudyInstanceUID;  // kind 4
    bool UseStoreTool = false;
    bool LogNetwork = false;
    bool MoveBySeries = false;
    std::atomic<bool> Success{true};
    bool SendBySeries = false;
    TLogView* LogView = nullptr;
    std::string StartTime;  // "hh:mm:ss" when the job started
    std::atomic<int64_t> StartSeconds{0};  // the same on the steady clock, in seconds
    std::atomic<int32_t> Total{0};
    std::atomic<int32_t> Done{0};   // the steps of the second pass that ended
    std::atomic<int32_t> Begun{0};  // those that began: one more than Done while a step is under way
    TProgressGauge* ProgressGauge = nullptr;
    bool NoSeriesQuery = false;
    // Passed to every send.
    bool ConvertTransferSyntax = false;
    std::string SecondProposedTransferSyntax = "1.2.840.10008.1.2.4.70";
    // The store tool: DCMTK's storescu (a name is looked up in PATH).
    std::string StoreTool = "storescu";

    GuiInvoker Invoker;
    // Run on the GUI thread when the job has ended (after the closing banner).
    std::function<void(TdcmNetThrdClass&)> OnTerminate;

    std::string CurrentStudyUID() const;
    std::string CurrentSeriesUID() const;
    int32_t WorkingSeriesCount() const { return workingSeries_; }

    // The job's key in the job list and the number in its log lines: unique per process.
    const std::string& Key() const { return key_; }

    // Starts the thread (once). The job keeps itself alive until its completion handler ran.
    void Start();
    // Pause and go on; the job stops at its next loop test while paused.
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_; }
    // Blocks until the job has ended and its completion handler ran; on the GUI thread it
    // keeps handling the thread's events meanwhile (through Invoker.WaitOnGui).
    void WaitFor();
    bool Finished() const;

    // The steps, for the tests and the job monitor.
    void Log(const std::string& msg);
    void LogBanner(const std::string& msg);

private:
    void Execute();
    void RunJob();
    void RunStudy(size_t index, bool secondPass, int& step);
    bool Step(bool secondPass, int& step);  // counts one step; false when aborted
    bool Proceed();                          // waits while paused; false once aborted
    void OnGui(std::function<void()> work, bool wait);
    bool ReportsToWindows() const;  // false once the windows it was started with went
    void MarkFinished();
    void SetCurrent(const std::string& study, const std::string& series);
    bool RunStoreTool(const std::string& folder);
    void SendFiles(const TStudyInfo& st, const TextList& files, bool secondPass, int& step);
    bool Move(const TStudyInfo& st, const char* level, const std::string& seriesUid);

    std::string key_;
    std::thread thread_;
    std::shared_ptr<TdcmNetThrdClass> self_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool suspended_ = false;
    bool finished_ = false;
    uint64_t windows_ = 0;  // the windows' generation when the job started
    std::string currentStudy_, currentSeries_;
    std::atomic<int32_t> workingSeries_{0};
    int32_t firstPassSteps_ = 0;
    std::set<size_t> skipped_;  // retrieve studies whose series query found nothing
};

using TdcmNetThrdPtr = std::shared_ptr<TdcmNetThrdClass>;

// A disc burn in the job list (key "MEDIA CREATOR"): the monitor shows it as its own row.
struct TMediaJob {
    std::string Device;            // "[MCD]" or "[IMAPI]"
    std::string StartTime;         // "hh:mm:ss"
    int64_t StartSeconds = 0;      // steady clock, seconds
    std::function<int()> Percent;  // -1: unknown
};

// The program-wide list of running jobs: key -> job, sorted by key.
class TJobList {
public:
    void AddMedia(const std::string& key, const TMediaJob& job);
    // `waitedFor`: the burn was written to its end while the program ended (see NoteWorkEnded).
    void RemoveMedia(const std::string& key, bool waitedFor = false);
    bool HasMedia(const std::string& key) const;
    std::vector<std::pair<std::string, TMediaJob>> MediaJobs() const;
    void Add(const TdcmNetThrdPtr& job);
    void Remove(const std::string& key);
    TdcmNetThrdPtr Find(const std::string& key) const;
    std::vector<TdcmNetThrdPtr> Jobs() const;  // in key order
    size_t Count() const;

private:
    mutable std::mutex m_;
    std::map<std::string, TdcmNetThrdPtr> jobs_;
    std::map<std::string, TMediaJob> media_;
};
TJobList& JobList();

// The program's windows are going (its close): from this call on, no job started before it shows
// anything (log lines, progress, completion handlers: the windows and objects they reach are
// about to be deleted, and a study's marks are no longer the job's to change), and every running
// job is told to stop at its next loop test. A job in the middle of a request works on, cut off
// from the windows, until it ends or the process does. Call it on the GUI thread; jobs started
// afterwards report as usual.
void DetachJobsFromWindows();
// Waits up to grace for the threads of every started job to end; true when none runs.
bool WaitForJobThreads(std::chrono::milliseconds grace);
// Once no job runs: waits up to grace for every job thread to pass its last line, and joins those
// whose job was let go of on its own thread (the others are joined by their job's last owner);
// true when every thread was past it. The process then ends with no job thread still ending.
bool JoinEndedJobThreads(std::chrono::milliseconds grace);

// The usual start: register, hand the completion handler the removal from the list, start.
// With a job journal set, the job is also written into it until it ends.
void StartJob(const TdcmNetThrdPtr& job);

// The record on disc of the jobs that run, so that jobs cut off by the end of the program (its
// close does not wait for them) are known at its next start. Each started job is a line of File
// until it ends; Started and Ended run on the GUI thread beside (Ended only for a job that ended
// while the program ran).
struct TJobJournal {
    std::string File;
    std::function<void(TdcmNetThrdClass&)> Started, Ended;
    // A work record fills studies of the local index (an import): Filling before its first object
    // of a study is made, Filled once the work ended while the program ran, so that a study a
    // close left part-made is not passed off as whole where it is listed.
    std::function<void(const std::vector<std::string>& studyUIDs)> Filling, Filled;
};
void SetJobJournal(TJobJournal journal);
// The program ends: the jobs still running stay in the journal as cut off, whatever they do
// from now on.
void CloseJobJournal();
// The journal's lines of work beside the network jobs; only TWorkRecord and the job list's burns
// write them (see TWorkRecord).
void NoteWorkStarted(const std::string& key, const std::string& description);
// Work the end of the program waited for (`waitedFor`: a disc burn, which the close does not
// cut) is taken out of the journal also after CloseJobJournal: it was not cut off.
void NoteWorkEnded(const std::string& key, bool waitedFor = false);
// True from the program's close on (CloseJobJournal): work still running stops at its next step.
bool WorkCutByClose();

// One piece of work a person started beside the network jobs (an import, a mail sent or
// received, a secondary capture, an export, a print), kept in the job journal from its making to
// its end, under a key of its own, so that a close or a kill that cuts it names it at the next
// start with what it had done. Made and ended on the GUI thread.
class TWorkRecord {
public:
    // kind: what the line begins with ("import", "print", ...); what: the rest of its description.
    TWorkRecord(const std::string& kind, const std::string& what);
    // Out of the journal, unless the close cut it (then it stays, named at the next start); the
    // studies it filled are whole again where it ended while the program ran.
    ~TWorkRecord();
    TWorkRecord(const TWorkRecord&) = delete;
    TWorkRecord& operator=(const TWorkRecord&) = delete;
    // What it has done so far ("21 of 50 objects made"), written into its line at once.
    void Done(const std::string& done);
    // The rest of its description, once the work knows it better ("to a@b (2 parts)").
    void Describe(const std::string& what);
    // A study it is about to put objects into (once per study is enough).
    void Fills(const std::string& studyUID, const std::string& patientName = {});
    // A close came while it ran: stop at the next step (what was done stays named). Work made
    // after a close is not cut by it.
    bool Cut() const;
    const std::string& Key() const { return key_; }

private:
    void Write();
    std::string key_, kind_, what_, since_, done_;
    std::vector<std::string> studies_;
    uint64_t closesBefore_ = 0;
};
// The studies a job works on (a move by UID: a record with that UID alone).
std::vector<TStudyInfo> JobStudies(TdcmNetThrdClass& job);
// What a journal line says of a job: its kind, the node and its studies, each with the
// patient's name and the study date.
std::string JobDescription(TdcmNetThrdClass& job);
// The jobs a journal file lists (cut off when the program last ended); the file is emptied.
std::vector<std::string> TakeCutJobs(const std::string& file);

}  // namespace varkon::core
