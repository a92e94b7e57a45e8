// Local search over the study index against the same rows in an SQLite table with indexes.
//
// Both sides hold the same studies (made at run time: names from a pool, dates over ten years,
// a modality mix) and answer the same queries in-process: our FindLocalStudies on an index
// access object whose study table is loaded, and a prepared SELECT with the equivalent LIKE and
// range conditions on a warm SQLite file. Each round times both (alternating which goes first)
// and the median of the rounds is reported; both answers are compared outside the timing.
// Run at 10,000 and 100,000 studies so that the growth can be read off.
//
//   bench_index_search [rounds=7] [sizes=10000,100000]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon::core;
using Clock = std::chrono::steady_clock;

namespace {

struct Row {
    std::string uid, date, time, pid, birth, name, ref, acc, mod, descr;
};

std::vector<Row> makeRows(int n) {
    static const char* families[] = {"SMITH", "SMYTHE", "JONES", "MUELLER", "GARCIA", "ROSSI", "NOVAK", "DUBOIS",
                                     "SILVA", "KOWALSKI", "NIELSEN", "HANSEN", "JOHANSSON", "MARTIN", "BROWN", "SMALL"};
    static const char* given[] = {"JOHN", "ANNA", "PETER", "MARIA", "LUCAS", "EMMA", "NOAH", "MIA"};
    static const char* mods[] = {"CT", "MR", "CR", "US", "PT\\CT", "MR\\SR", "DX", "NM", "XA", "MG"};
    std::mt19937 rng(42);
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        Row r;
        r.uid = "1.2.826.0.1.3680043.9.7433.1." + std::to_string(100000 + i) + "." + std::to_string(rng() % 100000);
        const int y = 2016 + int(rng() % 10), m = 1 + int(rng() % 12), d = 1 + int(rng() % 28);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        r.date = buf;
        std::snprintf(buf, sizeof buf, "%02d%02d%02d", int(rng() % 24), int(rng() % 60), int(rng() % 60));
        r.time = buf;
        r.pid = "PID" + std::to_string(rng() % 1000000);
        r.birth = "19" + std::to_string(40 + rng() % 60) + "0101";
        r.name = std::string(families[rng() % 16]) + "^" + given[rng() % 8];
        r.ref = "REF^" + std::string(given[rng() % 8]);
        r.acc = "ACC" + std::to_string(i);
        r.mod = mods[rng() % 10];
        r.descr = "Study of " + r.mod.substr(0, 2);
        rows.push_back(std::move(r));
    }
    return rows;
}

struct Query {
    const char* label;
    std::string name, dateFrom, dateTo, modality;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    std::vector<int> sizes = {10000, 100000};
    if (argc > 2) {
        sizes.clear();
        for (std::string s = argv[2]; !s.empty();) {
            size_t c = s.find(',');
            sizes.push_back(std::atoi(s.substr(0, c).c_str()));
            s = c == std::string::npos ? "" : s.substr(c + 1);
        }
    }
    const Query queries[] = {
        {"name SM*", "SM*", "", "", ""},
        {"dates 2020-2021", "", "20200101", "20211231", ""},
        {"modality CT", "", "", "", "CT"},
        {"name+dates+modality", "SM*", "20200101", "20231231", "CT"},
    };
    std::printf("local search: FindLocalStudies (index text files) vs SQLite SELECT with indexes, in-process, warm, "
                "median of %d rounds\n",
                rounds);
    std::vector<std::pair<int, double>> totals;
    for (int n : sizes) {
        varkon::testing::TempDir dir("ixbench");
        const fs::path root = dir.path();
        const std::vector<Row> rows = makeRows(n);
        {
            std::string content;
            for (const auto& r : rows)
                content += r.uid + "," + r.date + "," + r.time + "," + r.pid + "," + r.birth + "," + r.name + "," + r.ref +
                           "," + r.acc + "," + r.mod + "," + r.descr + ",\xa7" "01.01.2026\r";
            if (!ReplaceFileContent(root / "ZelkStudy.dir", content)) return 1;
        }
        sqlite3* sdb = nullptr;
        if (sqlite3_open((root / "bench.db").c_str(), &sdb) != SQLITE_OK) return 1;
        // The whole database fits its page cache, so both sides answer from memory.
        exec(sdb, "PRAGMA cache_size = -262144");
        exec(sdb,
             "CREATE TABLE STUDY (ID INTEGER PRIMARY KEY, SUID VARCHAR(64), NAME VARCHAR(255), PATID VARCHAR(255),"
             " BD VARCHAR(8), ACCESSION VARCHAR(128), STUDYDATE VARCHAR(8), STUDYTIME VARCHAR(10),"
             " STUDYDESCR VARCHAR(255), REFPHYS VARCHAR(255), MODALITIES VARCHAR(30));"
             "CREATE INDEX SUID ON STUDY(SUID); CREATE INDEX SNAME ON STUDY(NAME COLLATE NOCASE);"
             " CREATE INDEX SDATE ON STUDY(STUDYDATE);");
        exec(sdb, "BEGIN");
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(sdb,
                           "INSERT INTO STUDY (SUID,NAME,PATID,BD,ACCESSION,STUDYDATE,STUDYTIME,STUDYDESCR,REFPHYS,MODALITIES)"
                           " VALUES (?,?,?,?,?,?,?,?,?,?)",
                           -1, &ins, nullptr);
        for (const auto& r : rows) {
            const std::string* v[] = {&r.uid, &r.name, &r.pid, &r.birth, &r.acc, &r.date, &r.time, &r.descr, &r.ref, &r.mod};
            for (int k = 0; k < 10; ++k) sqlite3_bind_text(ins, k + 1, v[k]->c_str(), -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec(sdb, "COMMIT");
        exec(sdb, "ANALYZE");
        sqlite3_stmt* sel = nullptr;
        if (sqlite3_prepare_v2(sdb,
                               "SELECT SUID FROM STUDY WHERE (?1 = '' OR NAME LIKE ?1) AND (?2 = '' OR STUDYDATE >= ?2)"
                               " AND (?3 = '' OR STUDYDATE <= ?3) AND (?4 = '' OR MODALITIES LIKE ?4) ORDER BY ID",
                               -1, &sel, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(sdb));
            return 1;
        }
        TpacsDatabaseClass db(root.string(), (root / "images").string());
        std::vector<std::string> warm;
        FindLocalStudies(db, TStudyInfo{}, warm);  // loads the table
        if (warm.size() != rows.size()) {
            std::fprintf(stderr, "index holds %zu studies, expected %zu\n", warm.size(), rows.size());
            return 1;
        }
        double oursTotal = 0, sqlTotal = 0;
        for (const auto& q : queries) {
            TStudyInfo query;
            query.PatientName = q.name;
            query.ModalitiesInStudy = q.modality;
            if (!q.dateFrom.empty() || !q.dateTo.empty()) query.StudyDate = q.dateFrom + "-" + q.dateTo;
            std::string likeName = q.name;
            std::replace(likeName.begin(), likeName.end(), '*', '%');
            const std::string likeMod = q.modality.empty() ? "" : "%" + q.modality + "%";
            std::vector<double> ours, sql;
            std::vector<std::string> ourResult, sqlResult;
            auto runOurs = [&] {
                ourResult.clear();
                auto t0 = Clock::now();
                FindLocalStudies(db, query, ourResult);
                ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            };
            auto runSql = [&] {
                sqlResult.clear();
                auto t0 = Clock::now();
                sqlite3_bind_text(sel, 1, likeName.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(sel, 2, q.dateFrom.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(sel, 3, q.dateTo.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(sel, 4, likeMod.c_str(), -1, SQLITE_STATIC);
                while (sqlite3_step(sel) == SQLITE_ROW)
                    sqlResult.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0)));
                sqlite3_reset(sel);
                sql.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            };
            for (int r = 0; r < rounds; ++r) {
                if (r % 2) {
                    runOurs();
                    runSql();
                } else {
                    runSql();
                    runOurs();
                }
            }
            if (ourResult != sqlResult) {
                std::fprintf(stderr, "%s: results differ (%zu vs %zu)\n", q.label, ourResult.size(), sqlResult.size());
                return 1;
            }
            const double mo = medianOf(ours), ms = medianOf(sql);
            oursTotal += mo;
            sqlTotal += ms;
            std::printf("  %7d studies  %-22s %6zu hits  ours %8.2f ms  sqlite %8.2f ms  ratio ours/sqlite %.2f\n", n, q.label,
                        ourResult.size(), mo, ms, mo / ms);
        }
        std::printf("  %7d studies  all four queries: ours %.2f ms, sqlite %.2f ms, ratio %.2f\n", n, oursTotal, sqlTotal,
                    oursTotal / sqlTotal);
        totals.emplace_back(n, oursTotal);
        sqlite3_finalize(sel);
        sqlite3_close(sdb);
    }
    if (totals.size() >= 2) {
        const auto& a = totals.front();
        const auto& b = totals.back();
        std::printf("growth: %dx the studies took %.2fx the time (linear would be %.0fx)\n", b.first / a.first,
                    b.second / a.second, double(b.first) / a.first);
    }
    return 0;
}
