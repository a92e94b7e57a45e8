#pragma once
// Study rows for the search benchmarks, made at run time: names from a pool (no family or given
// name is a prefix of another, so "^" and ", " order names alike), study dates over ten years,
// a modality mix, and the index line the store server writes for such a study. The same rows
// go into each side of a benchmark. Header only.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench {

struct StudyRow {
    std::string uid, date, time, pid, birth, name, ref, acc, mod, descr;
};

inline std::vector<StudyRow> makeStudyRows(int n, unsigned seed = 42) {
    static const char* families[] = {"SMITH", "SMYTHE", "JONES", "MUELLER", "GARCIA", "ROSSI", "NOVAK", "DUBOIS",
                                     "SILVA", "KOWALSKI", "NIELSEN", "HANSEN", "JOHANSSON", "MARTIN", "BROWN", "SMALL"};
    static const char* given[] = {"JOHN", "ANNA", "PETER", "MARIA", "LUCAS", "EMMA", "NOAH", "MIA"};
    static const char* mods[] = {"CT", "MR", "CR", "US", "PT\\CT", "MR\\SR", "DX", "NM", "XA", "MG"};
    std::mt19937 rng(seed);
    std::vector<StudyRow> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        StudyRow r;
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

// The study index line of a row (without its line end).
inline std::string studyIndexLine(const StudyRow& r) {
    return r.uid + "," + r.date + "," + r.time + "," + r.pid + "," + r.birth + "," + r.name + "," + r.ref + "," + r.acc +
           "," + r.mod + "," + r.descr + ",\xa7" "01.01.2026";
}

}  // namespace bench
