// The study browser's two searches as the user runs them, each against the same work done by a
// reference in this process:
//  1. local: "Suchen" on the local tab over a study index of N studies (no limit on the rows;
//     some studies locked, some read), until every row is in the list's model, then a click on
//     the name heading; against SQLite holding the same rows with indexes, one SELECT reading the
//     same fields and flags into the same records (names and dates converted as the list shows
//     them), once in search order and once ORDER BY name. Each side drops the records of its
//     previous search inside its timing, as a new search does. Also the time from the click to
//     the first painted rows of the list (the list shows its first rows at once and fills in the
//     rest from the event loop), in the search order and with the name sort on.
//  2. remote: "Suchen" on the network tab against a dcmqrscp holding M studies, until every row
//     is in the model; against DCMTK's DcmFindSCU with the same keys, its callback collecting
//     the same identifiers into the same records. First one node answering for all M studies
//     (dcmqrscp stores at most 500 studies in one storage area, so the studies are stored into
//     areas of 500 and one more AE title is given the object records of them all); then, with
//     more than 500 studies, each area as a node of its own, all checked: the list asks its
//     checked nodes at the same time (one association each), DcmFindSCU one after the other;
//     the two layouts are reported apart, since only the second lets ours ask in parallel.
//     Both clients send without Nagle's delay: ours sets TCP_NODELAY on its sockets, DcmFindSCU
//     in this process is told so through the TCP_NODELAY variable, set here whatever the shell
//     that started the benchmark holds (with Nagle on it waits for delayed acknowledgements).
// The inputs are made at run time; each round times both sides, alternating which goes first;
// medians, ranges and the load average are printed; the results of both sides are compared
// outside the timing and any difference stops the benchmark.
//
//   bench_browser_search [studies=100000] [remote_studies=2000] [rounds=7]
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/dfindscu.h>
#include <dcmtk/dcmqrdb/dcmqridx.h>
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "bench/common/study_rows.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "core/binding/dcm_base.h"
#include "index/dates.h"
#include "index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::browser;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// CPU time of this thread in ms (both sides work on the GUI thread): less touched by the load.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// CPU time of the whole process in ms: the remote search asks its nodes on worker threads.
double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

std::string replaceCarets(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 4);
    for (char c : s) {
        if (c == '^') out += ", ";
        else out += c;
    }
    return out;
}

// The search panel and the study list, as the main window hands them to the controller.
struct Window {
    QWidget top;
    QTabWidget* tabs = new QTabWidget(&top);
    QWidget* net = new QWidget;
    QWidget* ib = new QWidget;
    QLineEdit *e1 = new QLineEdit(&top), *e2 = new QLineEdit(&top), *e3 = new QLineEdit(&top), *e4 = new QLineEdit(&top),
              *e5 = new QLineEdit(&top), *uid = new QLineEdit(&top);
    QDateEdit *d1 = new QDateEdit(&top), *d2 = new QDateEdit(&top);
    QComboBox* status = new QComboBox(&top);
    QListWidget* nodes = new QListWidget(&top);
    QLabel* counter = new QLabel(&top);
    QPushButton *all = new QPushButton(&top), *today = new QPushButton(&top), *yesterday = new QPushButton(&top);
    QTreeView* tree = new QTreeView(&top);
    QVBoxLayout* extra = new QVBoxLayout(&top);
    std::unique_ptr<TStudySearchController> c;
    bool painted = false;

    Clock::time_point paintedAt;  // the end of the list's first paint after painted was cleared
    struct PaintWatch : QObject {
        Window* w;
        bool inside = false;
        explicit PaintWatch(Window* owner) : w(owner) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() != QEvent::Paint || w->painted || inside) return false;
            // The paint is delivered from here, so that the time taken is that of its end.
            inside = true;
            QCoreApplication::sendEvent(o, e);
            inside = false;
            w->painted = true;
            w->paintedAt = Clock::now();
            return true;
        }
    } watch{this};

    Window() {
        tabs->addTab(net, "Netzwerk");
        tabs->addTab(ib, "Datenbank");
        extra->addWidget(tabs);
        extra->addWidget(tree, 1);
        TSearchWidgets w{tabs, net, e1, e2, e3, e4, e5, uid, d1, d2, status, nodes, counter, all, today, yesterday, tree, nullptr};
        c = std::make_unique<TStudySearchController>(w);
        c->GridLines.assign(13, "");
        c->MaxStudies = -1;
        c->ConfirmNoFilter = [] { return true; };
        tree->viewport()->installEventFilter(&watch);
        top.resize(1200, 800);
        top.show();
        QApplication::processEvents();
    }
    // Serves events until the search has put every row into the model (up to 60 s), noting
    // when the list first painted; false when it was not filled.
    bool waitFilled(double* firstPaint, Clock::time_point t0) {
        QElapsedTimer t;
        t.start();
        while (c->Filling() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (painted) *firstPaint = std::chrono::duration<double, std::milli>(paintedAt - t0).count();
        return !c->Filling();
    }
    // Serves events until the list has painted (up to 10 s); false when it did not.
    bool waitPaint() {
        QElapsedTimer t;
        t.start();
        while (!painted && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return painted;
    }
};

core::TStudyInfo recordOf(const char* uid, const char* date, const char* time, const char* pid, const char* birth,
                          const char* name, const char* ref, const char* acc, const char* mod, const char* descr) {
    core::TStudyInfo s;
    s.PatientName = replaceCarets(name);
    s.PatientID = pid;
    s.PatientBirthDate = core::ConvertDate(birth, 2);
    s.StudyDate = core::ConvertDate(date, 2);
    s.StudyTime = time;
    s.ModalitiesInStudy = mod;
    s.StudyInstanceUID = uid;
    s.StudyDescription = descr;
    s.ReferringPhysicianName = ref;
    s.AccessionNumber = acc;
    s.Local = true;
    return s;
}

// Some studies are locked, some read, some both: the list shows the flags, so both sides read them.
bool lockedRow(size_t i) { return i % 7 == 3; }
bool readRow(size_t i) { return i % 5 == 1; }

const char* col(sqlite3_stmt* st, int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// The rows of a query as the list's records. The records of the previous query go first, as the
// list drops its rows when a new search starts.
void sqliteRecords(sqlite3_stmt* st, std::vector<core::TStudyInfo>& out) {
    out.clear();
    while (sqlite3_step(st) == SQLITE_ROW) {
        core::TStudyInfo& s = out.emplace_back(recordOf(col(st, 0), col(st, 1), col(st, 2), col(st, 3), col(st, 4),
                                                        col(st, 5), col(st, 6), col(st, 7), col(st, 8), col(st, 9)));
        s.Locked = sqlite3_column_int(st, 10) != 0;
        s.Read = sqlite3_column_int(st, 11) != 0;
    }
    sqlite3_reset(st);
}

std::vector<std::string> uidsOf(const core::TarrStudyInfo& list, size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n && i < list.size(); ++i) v.push_back(list[i].StudyInstanceUID);
    return v;
}

void printRatio(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
    const bench::Spread o = bench::spread(ours), t = bench::spread(theirs);
    std::vector<double> r;
    for (size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / theirs[i]);
    const bench::Spread rs = bench::spread(r);
    std::printf("  %-44s ours %9.2f ms (%.2f..%.2f)  ref %9.2f ms (%.2f..%.2f)  ours/ref %.2f (%.2f..%.2f)\n", what,
                o.median, o.lo, o.hi, t.median, t.lo, t.hi, o.median / t.median, rs.lo, rs.hi);
}

// ---- 1. local search ---------------------------------------------------------------------

int localSearch(int n, int rounds) {
    testing::TempDir dir("b32search");
    const fs::path root = dir.path();
    const std::vector<bench::StudyRow> rows = bench::makeStudyRows(n);
    {
        std::string content;
        content.reserve(size_t(n) * 140);
        for (size_t i = 0; i < rows.size(); ++i) {
            content += bench::studyIndexLine(rows[i]);
            if (lockedRow(i)) content += core::kLockedFlag;
            if (readRow(i)) content += core::kReadFlag;
            content += "\r";
        }
        if (!core::ReplaceFileContent(root / "ZelkStudy.dir", content)) return 1;
    }
    sqlite3* sdb = nullptr;
    if (sqlite3_open((root / "bench.db").c_str(), &sdb) != SQLITE_OK) return 1;
    sqlite3_exec(sdb, "PRAGMA cache_size = -1048576; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(sdb,
                 "CREATE TABLE STUDY (ID INTEGER PRIMARY KEY, SUID VARCHAR(64), NAME VARCHAR(255), PATID VARCHAR(255),"
                 " BD VARCHAR(8), ACCESSION VARCHAR(128), STUDYDATE VARCHAR(8), STUDYTIME VARCHAR(10),"
                 " STUDYDESCR VARCHAR(255), REFPHYS VARCHAR(255), MODALITIES VARCHAR(30), LOCKED INTEGER,"
                 " READ INTEGER);"
                 "CREATE INDEX SUID ON STUDY(SUID); CREATE INDEX SNAME ON STUDY(NAME COLLATE NOCASE);"
                 " CREATE INDEX SDATE ON STUDY(STUDYDATE); CREATE INDEX SPATID ON STUDY(PATID COLLATE NOCASE);",
                 nullptr, nullptr, nullptr);
    {
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(sdb,
                           "INSERT INTO STUDY (SUID,NAME,PATID,BD,ACCESSION,STUDYDATE,STUDYTIME,STUDYDESCR,REFPHYS,MODALITIES,"
                           "LOCKED,READ) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &ins, nullptr);
        sqlite3_exec(sdb, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t i = 0; i < rows.size(); ++i) {
            const bench::StudyRow& r = rows[i];
            const std::string* v[] = {&r.uid, &r.name, &r.pid, &r.birth, &r.acc, &r.date, &r.time, &r.descr, &r.ref, &r.mod};
            for (int k = 0; k < 10; ++k) sqlite3_bind_text(ins, k + 1, v[k]->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(ins, 11, lockedRow(i) ? 1 : 0);
            sqlite3_bind_int(ins, 12, readRow(i) ? 1 : 0);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_exec(sdb, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
    }
    const char* fields =
        "SELECT SUID,STUDYDATE,STUDYTIME,PATID,BD,NAME,REFPHYS,ACCESSION,MODALITIES,STUDYDESCR,LOCKED,READ FROM STUDY";
    sqlite3_stmt *plain = nullptr, *byName = nullptr;
    sqlite3_prepare_v2(sdb, (std::string(fields) + " ORDER BY ID").c_str(), -1, &plain, nullptr);
    sqlite3_prepare_v2(sdb, (std::string(fields) + " ORDER BY NAME COLLATE NOCASE").c_str(), -1, &byName, nullptr);

    core::TpacsDatabaseClass db(root.string(), (root / "images").string());
    Window w;
    w.c->Database = [&] { return &db; };
    // The first search after the start reads the index file and builds its index.
    auto t0 = Clock::now();
    w.painted = false;
    w.tabs->setCurrentIndex(1);  // the local tab searches at once
    double ignored = -1;
    w.waitFilled(&ignored, t0);
    const double first = msSince(t0);
    if (w.c->Model->rowCount() != n) bench::mismatch("first local search: %d rows, expected %d", w.c->Model->rowCount(), n);
    w.waitPaint();

    std::vector<double> oSearch, oPaint, oSortedPaint, oSort, oTotal, sPlain, sByName;
    std::vector<double> cSearch, cTotal, cPlain, cByName;  // the same in CPU time
    // The reference keeps its two arrays across the rounds, as the list keeps its storage: no
    // side pays for fresh memory after the first round.
    std::vector<core::TStudyInfo> a, b;
    a.reserve(size_t(n));
    b.reserve(size_t(n));
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                w.c->SortColumn = -1;  // the search order, then one click on the name heading
                w.c->SortAscending = true;
                w.painted = false;
                double c0 = cpuMs();
                t0 = Clock::now();
                w.c->StartSearch();
                double paint = -1;
                if (!w.waitFilled(&paint, t0)) bench::mismatch("the list was not filled");
                const double search = msSince(t0);
                const double searchCpu = cpuMs() - c0;
                if (paint < 0 && w.waitPaint()) paint = std::chrono::duration<double, std::milli>(w.paintedAt - t0).count();
                if (paint < 0) bench::mismatch("the list did not paint");
                c0 = cpuMs();
                const auto s0 = Clock::now();
                w.c->HeaderClick(2);
                const double sort = msSince(s0);
                const double sortCpu = cpuMs() - c0;
                // The same search again with the list sorted by name: the order is known
                // before the first rows show.
                w.painted = false;
                const auto p0 = Clock::now();
                w.c->StartSearch();
                double sortedPaint = -1;
                if (!w.waitFilled(&sortedPaint, p0)) bench::mismatch("the list was not filled");
                if (sortedPaint < 0 && w.waitPaint())
                    sortedPaint = std::chrono::duration<double, std::milli>(w.paintedAt - p0).count();
                oSortedPaint.push_back(sortedPaint);
                oSearch.push_back(search);
                oPaint.push_back(paint);
                oSort.push_back(sort);
                oTotal.push_back(search + sort);
                cSearch.push_back(searchCpu);
                cTotal.push_back(searchCpu + sortCpu);
            } else {
                double c0 = cpuMs();
                t0 = Clock::now();
                sqliteRecords(plain, a);
                sPlain.push_back(msSince(t0));
                cPlain.push_back(cpuMs() - c0);
                c0 = cpuMs();
                t0 = Clock::now();
                sqliteRecords(byName, b);
                sByName.push_back(msSince(t0));
                cByName.push_back(cpuMs() - c0);
            }
        }
        // Both sides hold the same studies; after the sort the same names in the same order.
        const core::TarrStudyInfo& list = w.c->StudyList;
        if (w.c->Model->rowCount() != n || a.size() != size_t(n) || b.size() != size_t(n))
            bench::mismatch("rows: model %d, sqlite %zu/%zu, expected %d", w.c->Model->rowCount(), a.size(), b.size(), n);
        std::vector<std::string> ours = uidsOf(list, size_t(n)), theirs;
        for (const auto& s : a) theirs.push_back(s.StudyInstanceUID);
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        if (ours != theirs) bench::mismatch("the two sides found different studies");
        for (size_t i = 0; i < size_t(n); ++i) {
            const core::TStudyInfo &x = list[i], &y = b[i];
            if (x.PatientName != y.PatientName)
                bench::mismatch("name order differs at %zu: '%s' vs '%s'", i, x.PatientName.c_str(), y.PatientName.c_str());
        }
        for (const auto& y : b) {  // every field of a record, by UID
            auto it = std::find_if(list.begin(), list.begin() + n, [&](const core::TStudyInfo& x) {
                return x.StudyInstanceUID == y.StudyInstanceUID;
            });
            if (it->PatientID != y.PatientID || it->PatientBirthDate != y.PatientBirthDate || it->StudyDate != y.StudyDate ||
                it->StudyTime != y.StudyTime || it->ModalitiesInStudy != y.ModalitiesInStudy ||
                it->StudyDescription != y.StudyDescription || it->ReferringPhysicianName != y.ReferringPhysicianName ||
                it->AccessionNumber != y.AccessionNumber || it->Local != y.Local || it->Locked != y.Locked ||
                it->Read != y.Read)
                bench::mismatch("record %s differs", y.StudyInstanceUID.c_str());
            if (&y - &b[0] > 200) break;  // a sample is enough: the rows are made alike
        }
    }
    std::printf("local search, %d studies in the index, BrowserMaxStudies -1, %d rounds alternating; load %s\n", n, rounds,
                bench::loadAverage().c_str());
    std::printf("  first search after the start (file read and indexed): %.1f ms\n", first);
    printRatio("search, every row in the model / SELECT", oSearch, sPlain);
    printRatio("search + sort by name / SELECT ORDER BY name", oTotal, sByName);
    printRatio("CPU time: search / SELECT", cSearch, cPlain);
    printRatio("CPU time: search + sort / SELECT ORDER BY name", cTotal, cByName);
    const bench::Spread p = bench::spread(oPaint), s = bench::spread(oSort);
    const bench::Spread sp = bench::spread(oSortedPaint);
    std::printf("  click to the first painted rows: median %.1f ms (%.1f..%.1f); with the name sort on %.1f ms (%.1f..%.1f);"
                " name sort alone %.1f ms (%.1f..%.1f)\n",
                p.median, p.lo, p.hi, sp.median, sp.lo, sp.hi, s.median, s.lo, s.hi);
    sqlite3_finalize(plain);
    sqlite3_finalize(byName);
    sqlite3_close(sdb);
    return 0;
}

// ---- 2. remote search --------------------------------------------------------------------

// One small object per study (a secondary capture of 16 x 16 pixels), with the row's values.
bool writeStudy(const fs::path& file, const bench::StudyRow& r) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, r.uid.c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds->putAndInsertString(DCM_StudyDate, r.date.c_str());
    ds->putAndInsertString(DCM_StudyTime, r.time.c_str());
    ds->putAndInsertString(DCM_AccessionNumber, r.acc.c_str());
    ds->putAndInsertString(DCM_Modality, r.mod.substr(0, 2).c_str());
    ds->putAndInsertString(DCM_ConversionType, "WSD");
    ds->putAndInsertString(DCM_ReferringPhysicianName, r.ref.c_str());
    ds->putAndInsertString(DCM_StudyDescription, r.descr.c_str());
    ds->putAndInsertString(DCM_PatientName, r.name.c_str());
    ds->putAndInsertString(DCM_PatientID, r.pid.c_str());
    ds->putAndInsertString(DCM_PatientBirthDate, r.birth.c_str());
    ds->putAndInsertString(DCM_PatientSex, "O");
    ds->putAndInsertString(DCM_StudyID, "1");
    ds->putAndInsertString(DCM_SeriesNumber, "1");
    ds->putAndInsertString(DCM_InstanceNumber, "1");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, 16);
    ds->putAndInsertUint16(DCM_Columns, 16);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> px(256, 100);
    ds->putAndInsertUint8Array(DCM_PixelData, px.data(), px.size());
    return ff.saveFile(file.c_str(), EXS_LittleEndianExplicit).good();
}

// Collects every answer's identifier into the record the list holds, with the node it came from.
struct Collect : DcmFindSCUCallback {
    std::vector<core::TStudyInfo>* out = nullptr;
    std::string node, port;
    void callback(T_DIMSE_C_FindRQ*, int&, T_DIMSE_C_FindRSP*, DcmDataset* id) override {
        auto get = [id](const DcmTagKey& k) {
            OFString v;
            id->findAndGetOFStringArray(k, v);
            return std::string(v.c_str());
        };
        core::TStudyInfo s;
        s.PatientName = core::FormatPersonName(get(DCM_PatientName));
        s.PatientID = get(DCM_PatientID);
        s.PatientAge = get(DCM_PatientAge);
        s.PatientSex = get(DCM_PatientSex);
        s.PatientBirthDate = core::ConvertDate(get(DCM_PatientBirthDate), 2);
        s.StudyDate = core::ConvertDate(get(DCM_StudyDate), 2);
        s.StudyTime = get(DCM_StudyTime);
        s.StudyID = get(DCM_StudyID);
        s.StudyDescription = get(DCM_StudyDescription);
        s.StudyInstanceUID = get(DCM_StudyInstanceUID);
        s.ReferringPhysicianName = get(DCM_ReferringPhysicianName);
        s.ModalitiesInStudy = get(DCM_ModalitiesInStudy);
        s.AccessionNumber = get(DCM_AccessionNumber);
        s.Source = node;
        s.RemoteAET = node;
        s.RemoteHost = "127.0.0.1";
        s.RemotePort = port;
        out->push_back(std::move(s));
    }
};

// dcmqrscp's study index: a 6-byte version mark, the fixed table of the (at most 500) studies it
// counts for its storage limits, then one fixed-size record per stored object. A query walks
// the records only.
constexpr size_t kQrIndexHead = 6 + SIZEOF_STUDYDESC;

// Gives the node `into` every object record of the storage areas `from`, as dcmqrscp wrote them,
// so that one AE title answers for more studies than dcmqrscp keeps in one storage area when it
// stores. Only queries are asked of that node.
bool joinQrIndexes(const std::vector<fs::path>& from, const fs::path& into) {
    std::string joined;
    for (size_t k = 0; k < from.size(); ++k) {
        std::ifstream in(from[k] / "index.dat", std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < kQrIndexHead || (data.size() - kQrIndexHead) % SIZEOF_IDXRECORD != 0) return false;
        joined += k == 0 ? data : data.substr(kQrIndexHead);
    }
    std::ofstream out(into / "index.dat", std::ios::binary | std::ios::trunc);
    out.write(joined.data(), std::streamsize(joined.size()));
    return bool(out);
}

int remoteSearch(int m, int rounds) {
    // dcmqrscp keeps at most 500 studies per storage area when it stores them: the studies are
    // stored into areas of up to 500 (AE titles QRSCP1.. of the one dcmqrscp). One more node,
    // QRSCPALL, is given the records of every area: one node answering for all M studies, the
    // case measured first. Then, with more than one area, the areas as nodes of their own, all
    // checked: the list asks them at the same time, DcmFindSCU one after the other.
    const int areas = (m + 499) / 500;
    testing::TempDir work("b32remote");
    const std::vector<bench::StudyRow> rows = bench::makeStudyRows(m, 7);
    fs::create_directories(work / "src");
    std::vector<std::vector<std::string>> files(static_cast<size_t>(areas));
    for (size_t i = 0; i < rows.size(); ++i) {
        const fs::path f = work / "src" / ("s" + std::to_string(i) + ".dcm");
        if (!writeStudy(f, rows[i])) return std::fprintf(stderr, "could not write the studies\n"), 1;
        files[i / 500].push_back(f.string());
    }
    auto aet = [](int k) { return "QRSCP" + std::to_string(k + 1); };
    const std::string allAet = areas > 1 ? "QRSCPALL" : aet(0);
    std::vector<fs::path> areaDirs;
    {
        std::ofstream f(work / "qr.cfg");
        f << "NetworkTCPPort  = 104\nMaxPDUSize      = 131072\nMaxAssociations = 16\n\nHostTable BEGIN\nHostTable END\n\n"
          << "VendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n";
        for (int k = 0; k < areas; ++k) {
            areaDirs.push_back(work / ("db" + std::to_string(k)));
            fs::create_directories(areaDirs.back());
            f << aet(k) << " " << areaDirs.back().string() << " RW (500, 4096mb) ANY\n";
        }
        if (areas > 1) {
            fs::create_directories(work / "all");
            f << allAet << " " << (work / "all").string() << " R (500, 4096mb) ANY\n";
        }
        f << "AETable END\n";
    }
    testing::DcmtkPeer qr({"dcmqrscp", "-c", (work / "qr.cfg").string(), "{port}"}, work.str());
    if (!qr.running()) return std::fprintf(stderr, "dcmqrscp did not start\n"), 1;
    // A mismatch ends the program: the archive is stopped first, so that it does not outlive it.
    auto fail = [&qr](const char* fmt, auto... args) {
        qr.stop();
        bench::mismatch(fmt, args...);
    };
    for (int k = 0; k < areas; ++k) {
        std::vector<std::string> fill{"storescu", "-aet", "BENCHSCU", "-aec", aet(k), "127.0.0.1", std::to_string(qr.port())};
        fill.insert(fill.end(), files[size_t(k)].begin(), files[size_t(k)].end());
        if (platform::runProcess(fill, std::chrono::minutes(20)).exitCode != 0)
            return std::fprintf(stderr, "could not fill the archive\n"), 1;
    }
    fs::remove_all(work / "src");
    if (areas > 1 && !joinQrIndexes(areaDirs, work / "all")) return std::fprintf(stderr, "could not join the indexes\n"), 1;

    Window w;
    w.c->OwnAETitle = "BENCHSCU";
    w.c->LookUpNode = [&](const std::string& name) {
        return TNodeAddress{name, "127.0.0.1", std::to_string(qr.port()), name};
    };
    w.tabs->setCurrentIndex(0);

    OFList<OFString> keys;
    for (const char* k : {"0008,0052=STUDY", "0008,0020", "0008,0030", "0008,0050", "0008,0061", "0008,0080", "0008,0090",
                          "0008,1030", "0010,0010", "0010,0020", "0010,0030", "0010,0040", "0010,1010", "0020,000D",
                          "0020,0010"})
        keys.push_back(k);

    // One layout: the nodes checked in the list; DcmFindSCU asks them in turn.
    auto measure = [&](const std::vector<std::string>& nodes) {
        w.nodes->clear();
        for (const auto& name : nodes) {
            auto* node = new QListWidgetItem(QString::fromStdString(name), w.nodes);
            node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
            node->setCheckState(Qt::Checked);
        }
        // DcmFindSCU over every node in turn, its answers appended to got.
        auto theirSearch = [&](std::vector<core::TStudyInfo>& got) {
            DcmFindSCU scu;
            Collect cb;
            cb.out = &got;
            cb.port = std::to_string(qr.port());
            OFCondition c = scu.initializeNetwork(30);
            for (size_t n = 0; n < nodes.size() && c.good(); ++n) {
                cb.node = nodes[n];
                c = scu.performQuery("127.0.0.1", qr.port(), "BENCHSCU", nodes[n].c_str(),
                                     UID_FINDStudyRootQueryRetrieveInformationModel, EXS_Unknown, DIMSE_BLOCKING, 0,
                                     ASC_DEFAULTMAXPDU, OFFalse, OFFalse, 1, FEM_none, -1, &keys, &cb);
            }
            scu.dropNetwork();
            return c;
        };

        // One search of each side before the timing, with the list in search order: the list
        // must hold the rows in the order DcmFindSCU met them, each row from its node.
        {
            const int sortColumn = w.c->SortColumn;
            w.c->SortColumn = -1;
            w.c->suchenClick();
            std::vector<core::TStudyInfo> got;
            if (OFCondition c = theirSearch(got); c.bad()) fail("DcmFindSCU: %s", c.text());
            if (w.c->Model->rowCount() != m || got.size() != size_t(m))
                fail("remote rows: model %d, DcmFindSCU %zu, expected %d", w.c->Model->rowCount(), got.size(), m);
            for (size_t i = 0; i < size_t(m); ++i) {
                const auto& x = w.c->StudyList[i];
                if (x.StudyInstanceUID != got[i].StudyInstanceUID || x.Source != got[i].Source)
                    fail("remote row %zu out of node order: %s from %s, DcmFindSCU %s from %s", i,
                         x.StudyInstanceUID.c_str(), x.Source.c_str(), got[i].StudyInstanceUID.c_str(),
                         got[i].Source.c_str());
            }
            w.c->SortColumn = sortColumn;
        }

        std::vector<double> ours, theirs, oursCpu, theirsCpu;
        for (int r = 0; r < rounds; ++r) {
            std::vector<core::TStudyInfo> got;
            got.reserve(size_t(m));
            for (int k = 0; k < 2; ++k) {
                if ((r + k) % 2 == 0) {
                    const double c0 = processCpuMs();
                    const auto t0 = Clock::now();
                    w.c->suchenClick();
                    ours.push_back(msSince(t0));
                    oursCpu.push_back(processCpuMs() - c0);
                } else {
                    const double c0 = processCpuMs();
                    const auto t0 = Clock::now();
                    const OFCondition c = theirSearch(got);
                    theirs.push_back(msSince(t0));
                    theirsCpu.push_back(processCpuMs() - c0);
                    if (c.bad()) fail("DcmFindSCU: %s", c.text());
                }
            }
            const int rowsNow = w.c->Model->rowCount();
            if (rowsNow != m || got.size() != size_t(m))
                fail("remote rows: model %d, DcmFindSCU %zu, expected %d", rowsNow, got.size(), m);
            auto byUid = [](const auto& a, const auto& b) { return a.StudyInstanceUID < b.StudyInstanceUID; };
            std::sort(got.begin(), got.end(), byUid);
            std::vector<core::TStudyInfo> mine(w.c->StudyList.begin(), w.c->StudyList.begin() + m);
            std::sort(mine.begin(), mine.end(), byUid);
            for (size_t i = 0; i < size_t(m); ++i) {
                const auto &x = mine[i], &y = got[i];
                if (x.StudyInstanceUID != y.StudyInstanceUID || x.PatientName != y.PatientName || x.PatientID != y.PatientID ||
                    x.StudyDate != y.StudyDate || x.PatientBirthDate != y.PatientBirthDate ||
                    x.AccessionNumber != y.AccessionNumber || x.StudyDescription != y.StudyDescription ||
                    x.ModalitiesInStudy != y.ModalitiesInStudy || x.Source != y.Source || x.RemotePort != y.RemotePort)
                    fail("remote record %zu differs: %s '%s' vs %s '%s'", i, x.StudyInstanceUID.c_str(),
                         x.PatientName.c_str(), y.StudyInstanceUID.c_str(), y.PatientName.c_str());
            }
        }
        std::printf("remote search, %d studies on dcmqrscp, %zu checked node(s)%s, no filter, %d rounds alternating; "
                    "load %s\n",
                    m, nodes.size(),
                    nodes.size() > 1 ? " (ours asks them at the same time, DcmFindSCU one after the other)" : "",
                    rounds, bench::loadAverage().c_str());
        printRatio("every row in the model / DcmFindSCU", ours, theirs);
        printRatio("CPU time of the process: the same", oursCpu, theirsCpu);
    };

    measure({allAet});
    if (areas > 1) {
        std::vector<std::string> spread;
        for (int k = 0; k < areas; ++k) spread.push_back(aet(k));
        measure(spread);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // DcmFindSCU in this process reads it at every association; our client needs no variable.
    ::setenv("TCP_NODELAY", "1", 1);
    const int studies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int remote = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 7;
    int qargc = 1;
    QApplication app(qargc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    core::SetShortDateFormat("dd.MM.yyyy");
    core::SetLibraryFolder(testing::binaryDir().string() + "/dist/");
    if (const int rc = localSearch(studies, rounds)) return rc;
    return remoteSearch(remote, rounds);
}
