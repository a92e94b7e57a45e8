// Local search over the study index against the same rows in an SQLite table with indexes.
//
// Both sides hold the same studies (made at run time: names from a pool, dates over ten years,
// a modality mix) and answer the same queries in-process: our FindLocalStudies on an index
// access object, and for SQLite one prepared SELECT per query, written so that its indexes
// serve it (EXPLAIN QUERY PLAN is checked: a selective query that would scan the table stops
// the benchmark). Selective queries: one study date, an exact name, an exact UID, a name
// prefix; broad ones: a name substring, a year of dates, a modality.
//
// Three runs per size: "unchanged" (the file as loaded), "live" (before each query one study is
// appended to the file by another writer, and inserted into SQLite: each side's time covers the
// append or insert and the query), and the first search after a rewrite of the file (a study
// locked), once by this process (the change is taken as written, nothing read) and once by
// another process (a helper program: this one started with --rewrite, which locks the study in
// the index file and makes the same change in SQLite through its own connection; each side then
// times its first query, which for SQLite finds its cache stale). Each round times both
// sides, alternating which goes first; medians and the range of the per-round ratios are
// printed; both answers are compared outside the timing and any difference stops the benchmark.
//
// Every study also has its own texts beside the index (ZelkStudy.txt: the name in Cyrillic
// letters, which the 8-bit lines hold as "?"), and one query asks a name by those letters: ours
// through the study list's local search, which matches the own texts letter case aside; SQLite
// with the same names upper-cased in an indexed column, asked for the range of the prefix.
//
//   bench_index_search [rounds=7] [sizes=10000,100000,1000000]
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/common/study_rows.h"
#include "browser/search/study_search.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "platform/text1252.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon::core;
using Clock = std::chrono::steady_clock;

namespace {

using Row = bench::StudyRow;

// The own name of a row: its family and given name in Cyrillic letters, as the objects spell
// them and upper-cased (written out here, so that the folding is ours alone). No family is the
// prefix of another.
struct OwnName {
    const char* ascii;
    const char* own;
    const char* upper;
};
const OwnName kOwnNames[] = {
    {"SMITH", "Кузнецов", "КУЗНЕЦОВ"}, {"SMYTHE", "Иванов", "ИВАНОВ"},     {"JONES", "Петров", "ПЕТРОВ"},
    {"MUELLER", "Сидоров", "СИДОРОВ"}, {"GARCIA", "Попов", "ПОПОВ"},       {"ROSSI", "Волков", "ВОЛКОВ"},
    {"NOVAK", "Соколов", "СОКОЛОВ"},   {"DUBOIS", "Лебедев", "ЛЕБЕДЕВ"},   {"SILVA", "Козлов", "КОЗЛОВ"},
    {"KOWALSKI", "Новиков", "НОВИКОВ"}, {"NIELSEN", "Морозов", "МОРОЗОВ"}, {"HANSEN", "Орлов", "ОРЛОВ"},
    {"JOHANSSON", "Зайцев", "ЗАЙЦЕВ"}, {"MARTIN", "Павлов", "ПАВЛОВ"},    {"BROWN", "Семёнов", "СЕМЁНОВ"},
    {"SMALL", "Голубев", "ГОЛУБЕВ"},   {"JOHN", "Иван", "ИВАН"},           {"ANNA", "Анна", "АННА"},
    {"PETER", "Пётр", "ПЁТР"},         {"MARIA", "Мария", "МАРИЯ"},        {"LUCAS", "Лука", "ЛУКА"},
    {"EMMA", "Эмма", "ЭММА"},          {"NOAH", "Ной", "НОЙ"},             {"MIA", "Мия", "МИЯ"},
};
// The row's name ("FAMILY^GIVEN") in Cyrillic letters, as spelled (upper: upper-cased).
std::string ownNameOf(const Row& r, bool upper) {
    const size_t caret = r.name.find('^');
    auto one = [&](const std::string& part) -> std::string {
        for (const OwnName& o : kOwnNames)
            if (part == o.ascii) return upper ? o.upper : o.own;
        return part;
    };
    return one(r.name.substr(0, caret)) + "^" + one(r.name.substr(caret + 1));
}

struct Query {
    const char* label;
    bool selective;
    TStudyInfo ours;
    const char* sql;  // WHERE clause with ?1 (and ?2)
    std::string p1, p2;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string lineOf(const Row& r) { return bench::studyIndexLine(r); }

void bind(sqlite3_stmt* st, const Row& r) {
    const std::string* v[] = {&r.uid, &r.name, &r.pid, &r.birth, &r.acc, &r.date, &r.time, &r.descr, &r.ref, &r.mod};
    for (int k = 0; k < 10; ++k) sqlite3_bind_text(st, k + 1, v[k]->c_str(), -1, SQLITE_TRANSIENT);
}

struct Stats {
    double ours = 0, sql = 0, low = 0, high = 0;
    // The first round's times, and the processor times of this thread (the machine may be
    // shared: the wall clock then counts others' work too): medians and the first round's.
    double oursFirst = 0, sqlFirst = 0, oursCpu = 0, sqlCpu = 0, oursCpuFirst = 0, sqlCpuFirst = 0;
};

Stats stats(const std::vector<double>& ours, const std::vector<double>& sql) {
    Stats s{medianOf(ours), medianOf(sql), 1e300, 0};
    for (size_t i = 0; i < ours.size(); ++i) {
        s.low = std::min(s.low, ours[i] / sql[i]);
        s.high = std::max(s.high, ours[i] / sql[i]);
    }
    s.oursFirst = ours.front();
    s.sqlFirst = sql.front();
    return s;
}

// This thread's processor time in milliseconds.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Times both sides' answers `rounds` times, alternating which goes first; after each round
// `check` compares them. `a` and `b` hold the last answers.
template <class Ours, class Theirs, class Check>
Stats timeBoth(int rounds, Ours&& ours, Theirs&& theirs, Check&& check, std::vector<std::string>& a,
               std::vector<std::string>& b) {
    std::vector<double> oursMs, theirsMs, oursCpu, theirsCpu;
    for (int r = 0; r < rounds; ++r) {
        auto one = [&](bool mine) {
            auto& out = mine ? a : b;
            out.clear();
            const double c0 = cpuMs();
            const auto s0 = Clock::now();
            if (mine) ours(out);
            else theirs(out);
            (mine ? oursMs : theirsMs).push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
            (mine ? oursCpu : theirsCpu).push_back(cpuMs() - c0);
        };
        one(r % 2 == 1);
        one(r % 2 == 0);
        check();
    }
    Stats s = stats(oursMs, theirsMs);
    s.oursCpu = medianOf(oursCpu);
    s.sqlCpu = medianOf(theirsCpu);
    s.oursCpuFirst = oursCpu.front();
    s.sqlCpuFirst = theirsCpu.front();
    return s;
}

// The other process's change: the study's lock flag set or cleared in the index file (through
// the one rewrite code every writer uses) and the same row updated in SQLite.
int rewriteAsAnotherProcess(const fs::path& root, const std::string& uid, bool lock) {
    if (!RewriteIndexFile(root / "ZelkStudy.dir", [&](std::vector<std::string>& lines) {
            for (auto& l : lines)
                if (IndexFieldEquals(l, 1, uid)) {
                    const bool has = LineHasFlag(l, kLockedFlag);
                    if (lock && !has) l += kLockedFlag;
                    if (!lock && has) l.erase(l.find(kLockedFlag), kLockedFlag.size());
                    return true;
                }
            return false;
        }))
        return 1;
    sqlite3* sdb = nullptr;
    if (sqlite3_open((root / "bench.db").c_str(), &sdb) != SQLITE_OK) return 1;
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(sdb, "UPDATE STUDY SET REFPHYS = ?2 WHERE SUID = ?1", -1, &upd, nullptr);
    sqlite3_bind_text(upd, 1, uid.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(upd, 2, lock ? "locked" : "", -1, SQLITE_STATIC);
    const bool ok = sqlite3_step(upd) == SQLITE_DONE && sqlite3_changes(sdb) == 1;
    sqlite3_finalize(upd);
    sqlite3_close(sdb);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--rewrite") return rewriteAsAnotherProcess(argv[2], argv[3], argv[4][0] == '1');
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    std::vector<int> sizes = {10000, 100000, 1000000};
    if (argc > 2) {
        sizes.clear();
        for (std::string s = argv[2]; !s.empty();) {
            size_t c = s.find(',');
            sizes.push_back(std::atoi(s.substr(0, c).c_str()));
            s = c == std::string::npos ? "" : s.substr(c + 1);
        }
    }
    std::printf("local search: FindLocalStudies (index files, in-memory index) vs SQLite (one SELECT per query using its "
                "indexes), in-process, medians of %d rounds, ratio ours/sqlite with the range over rounds\n",
                rounds);
    std::map<std::string, std::vector<std::pair<int, double>>> growth;  // label -> (hits, ms)
    for (int n : sizes) {
        varkon::testing::TempDir dir("ixbench");
        const fs::path root = dir.path();
        std::vector<Row> rows = bench::makeStudyRows(n + 10000);
        std::vector<Row> extra(rows.begin() + n, rows.end());  // the live run's studies
        rows.resize(size_t(n));
        {
            std::string content;
            content.reserve(size_t(n) * 130);
            for (const auto& r : rows) content += lineOf(r) + "\r";
            if (!ReplaceFileContent(root / "ZelkStudy.dir", content)) return 1;
        }
        sqlite3* sdb = nullptr;
        if (sqlite3_open((root / "bench.db").c_str(), &sdb) != SQLITE_OK) return 1;
        // The whole database fits its page cache, so both sides answer from memory; a commit
        // does not wait for the disc (the index file's append does not either).
        exec(sdb, "PRAGMA cache_size = -1048576");
        exec(sdb, "PRAGMA journal_mode = WAL");
        exec(sdb, "PRAGMA synchronous = NORMAL");
        exec(sdb,
             "CREATE TABLE STUDY (ID INTEGER PRIMARY KEY, SUID VARCHAR(64), NAME VARCHAR(255), PATID VARCHAR(255),"
             " BD VARCHAR(8), ACCESSION VARCHAR(128), STUDYDATE VARCHAR(8), STUDYTIME VARCHAR(10),"
             " STUDYDESCR VARCHAR(255), REFPHYS VARCHAR(255), MODALITIES VARCHAR(30));"
             "CREATE INDEX SUID ON STUDY(SUID); CREATE INDEX SNAME ON STUDY(NAME COLLATE NOCASE);"
             " CREATE INDEX SDATE ON STUDY(STUDYDATE); CREATE INDEX SPATID ON STUDY(PATID COLLATE NOCASE);");
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(sdb,
                           "INSERT INTO STUDY (SUID,NAME,PATID,BD,ACCESSION,STUDYDATE,STUDYTIME,STUDYDESCR,REFPHYS,MODALITIES)"
                           " VALUES (?,?,?,?,?,?,?,?,?,?)",
                           -1, &ins, nullptr);
        exec(sdb, "BEGIN");
        for (const auto& r : rows) {
            bind(ins, r);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        exec(sdb, "COMMIT");
        // The own texts: beside the index in ours, an indexed column of upper-cased names in SQLite.
        {
            std::string content;
            content.reserve(size_t(n) * 120);
            for (const auto& r : rows) {
                StudyOwnTexts own;
                own[kOwnPatientName] = ownNameOf(r, false);
                own[kOwnPatientId] = r.pid;
                own[kOwnReferringPhysician] = r.ref;
                own[kOwnAccessionNumber] = r.acc;
                own[kOwnStudyDescription] = r.descr;
                content += StudyTextsLine(r.uid, own) + "\r";
            }
            if (!ReplaceFileContent(root / kStudyTextsName, content)) return 1;
            exec(sdb, "ALTER TABLE STUDY ADD COLUMN OWNNAME VARCHAR(255)");
            sqlite3_stmt* own = nullptr;
            sqlite3_prepare_v2(sdb, "UPDATE STUDY SET OWNNAME = ?2 WHERE SUID = ?1", -1, &own, nullptr);
            exec(sdb, "BEGIN");
            for (const auto& r : rows) {
                const std::string upper = ownNameOf(r, true);
                sqlite3_bind_text(own, 1, r.uid.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(own, 2, upper.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(own);
                sqlite3_reset(own);
            }
            exec(sdb, "COMMIT");
            sqlite3_finalize(own);
            exec(sdb, "CREATE INDEX SOWN ON STUDY(OWNNAME)");
        }
        exec(sdb, "ANALYZE");

        // Queries drawn from the data: a date, a name and a UID that are there.
        const Row& probe = rows[size_t(n) / 3];
        std::vector<Query> queries;
        auto q = [&](const char* label, bool selective, const char* sql, std::string p1, std::string p2,
                     auto&& fill) {
            Query x{label, selective, {}, sql, std::move(p1), std::move(p2)};
            fill(x.ours);
            queries.push_back(std::move(x));
        };
        q("one date", true, "STUDYDATE = ?1", probe.date, "", [&](TStudyInfo& t) { t.StudyDate = probe.date; });
        q("exact name", true, "NAME = ?1 COLLATE NOCASE", probe.name, "", [&](TStudyInfo& t) { t.PatientName = probe.name; });
        q("exact UID", true, "SUID = ?1", probe.uid, "", [&](TStudyInfo& t) { t.StudyInstanceUID = probe.uid; });
        q("name prefix SMY*", true, "NAME LIKE ?1", "SMY%", "", [&](TStudyInfo& t) { t.PatientName = "SMY*"; });
        q("name *JOHN*", false, "NAME LIKE ?1", "%JOHN%", "", [&](TStudyInfo& t) { t.PatientName = "*JOHN*"; });
        q("dates 2020", false, "STUDYDATE BETWEEN ?1 AND ?2", "20200101", "20201231",
          [&](TStudyInfo& t) { t.StudyDate = "20200101-20201231"; });
        q("modality CT", false, "MODALITIES LIKE ?1", "%CT%", "", [&](TStudyInfo& t) { t.ModalitiesInStudy = "CT"; });

        std::vector<sqlite3_stmt*> sel;
        for (const auto& x : queries) {
            const std::string sql = std::string("SELECT SUID FROM STUDY WHERE ") + x.sql + " ORDER BY ID";
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(sdb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(sdb));
                return 1;
            }
            sel.push_back(st);
            // The plan SQLite takes with these very parameters.
            sqlite3_stmt* plan = nullptr;
            sqlite3_prepare_v2(sdb, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr);
            sqlite3_bind_text(plan, 1, x.p1.c_str(), -1, SQLITE_TRANSIENT);
            if (!x.p2.empty()) sqlite3_bind_text(plan, 2, x.p2.c_str(), -1, SQLITE_TRANSIENT);
            std::string detail;
            while (sqlite3_step(plan) == SQLITE_ROW) {
                if (!detail.empty()) detail += "; ";
                detail += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            }
            sqlite3_finalize(plan);
            const bool indexed = detail.find("USING INDEX") != std::string::npos ||
                                 detail.find("USING COVERING INDEX") != std::string::npos;
            if (n == sizes.front()) std::printf("  plan %-18s %s\n", x.label, detail.c_str());
            if (x.selective && !indexed) {
                std::fprintf(stderr, "%s: SQLite would not use an index (%s)\n", x.label, detail.c_str());
                return 1;
            }
        }
        auto runSql = [&](size_t k, std::vector<std::string>& out) {
            sqlite3_stmt* st = sel[k];
            sqlite3_bind_text(st, 1, queries[k].p1.c_str(), -1, SQLITE_STATIC);
            if (!queries[k].p2.empty()) sqlite3_bind_text(st, 2, queries[k].p2.c_str(), -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_reset(st);
        };

        TpacsDatabaseClass db(root.string(), (root / "images").string());
        const auto t0 = Clock::now();
        std::vector<std::string> all;
        FindLocalStudies(db, TStudyInfo{}, all);
        const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (all.size() != rows.size()) {
            std::fprintf(stderr, "index holds %zu studies, expected %zu\n", all.size(), rows.size());
            return 1;
        }
        std::printf("  %7d studies: first load of the study file and its index %.1f ms\n", n, loadMs);

        auto check = [&](const char* what, const Query& x, const std::vector<std::string>& a,
                         const std::vector<std::string>& b) {
            if (a != b) {
                std::fprintf(stderr, "%s %s: results differ (%zu vs %zu)\n", what, x.label, a.size(), b.size());
                std::exit(1);
            }
        };
        // Unchanged file.
        for (size_t k = 0; k < queries.size(); ++k) {
            std::vector<std::string> a, b;
            const Stats st = timeBoth(
                rounds, [&](std::vector<std::string>& out) { FindLocalStudies(db, queries[k].ours, out); },
                [&](std::vector<std::string>& out) { runSql(k, out); }, [&] { check("unchanged", queries[k], a, b); }, a, b);
            growth[queries[k].label].emplace_back(int(a.size()), st.ours);
            std::printf("  %7d unchanged %-18s %-9s %7zu hits  ours %9.3f ms  sqlite %9.3f ms  ratio %.2f (%.2f..%.2f)\n", n,
                        queries[k].label, queries[k].selective ? "selective" : "broad", a.size(), st.ours, st.sql,
                        st.ours / st.sql, st.low, st.high);
        }
        // A name by its own letters, which the 8-bit lines cannot answer ("????" there): the
        // family names beginning with "Кузн", typed in small letters.
        {
            varkon::browser::TSearchPanel panel;
            panel.Typed.PatientName = "кузн";
            panel.PatientName = varkon::platform::utf8ToCp1252(panel.Typed.PatientName);
            const char* sql = "SELECT SUID FROM STUDY WHERE OWNNAME >= ?1 AND OWNNAME < ?2 ORDER BY ID";
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(sdb, sql, -1, &st, nullptr) != SQLITE_OK) return 1;
            // The prefix's range: "КУЗН" up to the next letter after its last one.
            const std::string from = "КУЗН", to = "КУЗО";
            std::vector<std::string> a, b;
            const Stats own = timeBoth(
                rounds,
                [&](std::vector<std::string>& out) {
                    const auto m = varkon::browser::FindLocalMatches(db, panel, -1);
                    out.reserve(m.Size());
                    for (size_t i = 0; i < m.Size(); ++i) {
                        const std::string_view line = m.Line(i);
                        out.emplace_back(line.substr(0, line.find(',')));
                    }
                },
                [&](std::vector<std::string>& out) {
                    sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_STATIC);
                    sqlite3_bind_text(st, 2, to.c_str(), -1, SQLITE_STATIC);
                    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                    sqlite3_reset(st);
                },
                [&] {
                    if (a != b || a.empty()) {
                        std::fprintf(stderr, "own name: results differ (%zu vs %zu)\n", a.size(), b.size());
                        std::exit(1);
                    }
                },
                a, b);
            std::printf("  %7d own texts  name \"кузн\"        selective %7zu hits  ours %9.3f ms  sqlite %9.3f ms  ratio %.2f (%.2f..%.2f)\n",
                        n, a.size(), own.ours, own.sql, own.ours / own.sql, own.low, own.high);
            // The first of these searches in the process makes what the search keeps of the
            // texts (read, folded); SQLite's first query has its statement and cache made.
            std::printf("  %7d own texts  first search: ours %.3f ms (processor %.3f ms), sqlite %.3f ms (processor %.3f ms); "
                        "processor medians ours %.3f ms, sqlite %.3f ms, ratio %.2f\n",
                        n, own.oursFirst, own.oursCpuFirst, own.sqlFirst, own.sqlCpuFirst, own.oursCpu, own.sqlCpu,
                        own.oursCpu / own.sqlCpu);
            // The first search after a study's own texts changed: a study renamed by Modify
            // (its line of texts appended to the file) and the same change as an UPDATE of
            // SQLite's column, both made outside the clock; then each side's first query is timed.
            sqlite3_stmt* rename = nullptr;
            sqlite3_prepare_v2(sdb, "UPDATE STUDY SET OWNNAME = ?2 WHERE SUID = ?1", -1, &rename, nullptr);
            std::vector<double> oursMs, sqlMs;
            for (int r = 0; r < rounds; ++r) {
                const Row& row = rows[(size_t(r) * 7919 + 11) % rows.size()];
                // In turn into the answer and out of it again.
                const bool in = r % 2 == 0;
                StudyOwnTexts texts{in ? "Кузнечиков^Иван" : "Лебедев^Иван", row.pid, row.ref, row.acc, row.descr};
                const char* upperName = in ? "КУЗНЕЧИКОВ^ИВАН" : "ЛЕБЕДЕВ^ИВАН";
                if (!AppendStudyTexts(root, row.uid, texts)) return 1;
                sqlite3_bind_text(rename, 1, row.uid.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(rename, 2, upperName, -1, SQLITE_STATIC);
                if (sqlite3_step(rename) != SQLITE_DONE || sqlite3_changes(sdb) != 1) return 1;
                sqlite3_reset(rename);
                a.clear();
                b.clear();
                auto one = [&](bool mine) {
                    const auto s0 = Clock::now();
                    if (mine) {
                        const auto m = varkon::browser::FindLocalMatches(db, panel, -1);
                        for (size_t i = 0; i < m.Size(); ++i) {
                            const std::string_view line = m.Line(i);
                            a.emplace_back(line.substr(0, line.find(',')));
                        }
                    } else {
                        sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_STATIC);
                        sqlite3_bind_text(st, 2, to.c_str(), -1, SQLITE_STATIC);
                        while (sqlite3_step(st) == SQLITE_ROW)
                            b.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                        sqlite3_reset(st);
                    }
                    (mine ? oursMs : sqlMs).push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
                };
                one(r % 2 == 1);
                one(r % 2 == 0);
                if (a != b) {
                    std::fprintf(stderr, "own name after a rename: results differ (%zu vs %zu)\n", a.size(), b.size());
                    return 1;
                }
            }
            sqlite3_finalize(rename);
            sqlite3_finalize(st);
            const Stats re = stats(oursMs, sqlMs);
            std::printf("  %7d first search after a study's own texts changed (name \"кузн\"): ours %.3f ms, sqlite first "
                        "query %.3f ms, ratio %.2f (%.2f..%.2f)\n",
                        n, re.ours, re.sql, re.ours / re.sql, re.low, re.high);
        }
        // Live: one study appended (ours: by another writer, to the file) or inserted before each query.
        size_t next = 0;
        const fs::path studyFile = root / "ZelkStudy.dir";
        for (size_t k = 0; k < queries.size(); ++k) {
            std::vector<std::string> a, b;
            // The same study is added on both sides in a round.
            auto add = [&]() -> const Row& { return extra[next % extra.size()]; };
            const Stats st = timeBoth(
                rounds,
                [&](std::vector<std::string>& out) {
                    LockedIndexFile f;
                    if (!f.open(studyFile, false) || !f.appendLine(lineOf(add()))) std::exit(1);
                    f.close();
                    FindLocalStudies(db, queries[k].ours, out);
                },
                [&](std::vector<std::string>& out) {
                    bind(ins, add());
                    sqlite3_step(ins);
                    sqlite3_reset(ins);
                    runSql(k, out);
                },
                [&] {
                    check("live", queries[k], a, b);
                    ++next;
                },
                a, b);
            std::printf("  %7d live      %-18s %-9s %7zu hits  ours %9.3f ms  sqlite %9.3f ms  ratio %.2f (%.2f..%.2f)\n", n,
                        queries[k].label, queries[k].selective ? "selective" : "broad", a.size(), st.ours, st.sql,
                        st.ours / st.sql, st.low, st.high);
        }
        // The first search after a rewrite of the file (a lock flag set or cleared). By this
        // process: its table and search index take the change as it is written, nothing is read;
        // SQLite's side is the same change as an UPDATE, made outside the clock. By another process: the
        // helper changes both, then each side's first query is timed (ours follows the change
        // log; SQLite sees another connection's commit). Not timed: the rewrite itself.
        for (const bool ownRewrite : {true, false}) {
            std::vector<double> ours, sql;
            std::vector<std::string> a, b;
            sqlite3_stmt* upd = nullptr;
            sqlite3_prepare_v2(sdb, "UPDATE STUDY SET REFPHYS = ?2 WHERE SUID = ?1", -1, &upd, nullptr);
            for (int r = 0; r < rounds; ++r) {
                const std::string& uid = rows[size_t(r) * 7 % rows.size()].uid;
                const bool lock = (r / 1) % 2 == 0;
                a.clear();
                b.clear();
                if (ownRewrite) {
                    // Both changes are made first, outside the clock, as the other process's are:
                    // what is timed is each side's first query after its own change.
                    if (!LockStudy(db, uid, lock)) std::exit(1);
                    sqlite3_bind_text(upd, 1, uid.c_str(), -1, SQLITE_STATIC);
                    sqlite3_bind_text(upd, 2, lock ? "locked" : "", -1, SQLITE_STATIC);
                    sqlite3_step(upd);
                    sqlite3_reset(upd);
                } else {
                    // Spawned without copying this process's page tables, so neither side's
                    // first query pays for copy-on-write faults a fork would leave.
                    const std::string rootText = root.string();
                    const char* args[] = {argv[0], "--rewrite", rootText.c_str(), uid.c_str(), lock ? "1" : "0", nullptr};
                    pid_t helper = -1;
                    if (posix_spawn(&helper, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(args),
                                    environ) != 0)
                        std::exit(1);
                    int status = 0;
                    if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                        std::fprintf(stderr, "the other process's rewrite failed\n");
                        std::exit(1);
                    }
                }
                auto one = [&](bool mine) {
                    const auto s0 = Clock::now();
                    if (mine) FindLocalStudies(db, queries[0].ours, a);
                    else runSql(0, b);
                    (mine ? ours : sql).push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
                };
                one(r % 2 == 1);
                one(r % 2 == 0);
                check("after rewrite", queries[0], a, b);
            }
            sqlite3_finalize(upd);
            const Stats st = stats(ours, sql);
            std::printf("  %7d first search after a rewrite by %s (%s): ours %.3f ms, sqlite %s %.3f ms, "
                        "ratio %.2f (%.2f..%.2f)\n",
                        n, ownRewrite ? "this process   " : "another process", queries[0].label, st.ours,
                        "first query", st.sql, st.ours / st.sql, st.low, st.high);
            if (!ownRewrite && db.StudyFileReads() != 1)
                std::printf("  %7d   (the study file was read whole %zu times after the first load)\n", n,
                            db.StudyFileReads() - 1);
        }
        for (auto* st : sel) sqlite3_finalize(st);
        sqlite3_finalize(ins);
        sqlite3_close(sdb);
        std::fflush(stdout);
    }
    // Growth: time per hit from the smallest to the largest size.
    for (const auto& [label, points] : growth) {
        if (points.size() < 2) continue;
        const auto& a = points.front();
        const auto& b = points.back();
        std::printf("growth %-18s hits %d -> %d (x%.1f), time x%.1f\n", label.c_str(), a.first, b.first,
                    a.first ? double(b.first) / a.first : 0.0, a.second > 0 ? b.second / a.second : 0.0);
    }
    return 0;
}
