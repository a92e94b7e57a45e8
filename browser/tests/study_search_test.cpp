// The study search without the form: the query record from the filter fields, the local-flag
// list, the local-index search on a fixture index, the remote search against dcmqrscp, the sort
// with its status filter and the counter line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "browser/search/study_search.h"
#include "index/dates.h"
#include "core/helpers/record_sorts.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/services/fixtures.h"

using namespace varkon::browser;
using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Uids(const TarrStudyInfo& list) {
    std::vector<std::string> v;
    for (const auto& s : list)
        if (!IsEmptyRecord(s)) v.push_back(s.StudyInstanceUID);
    return v;
}

struct IndexStudy {
    std::string uid, name, date, modality, description = "Routine", birth = "19700101";
};

// An index written the way registration writes it, one object per study.
struct Index {
    TempDir dir{"b32ix"};
    fs::path db = dir / "db";
    fs::path images = dir / "images";
    void add(const IndexStudy& s) {
        IndexTexts t;
        Text(t, kTextStudyInstanceUid) = s.uid;
        Text(t, kTextSeriesInstanceUid) = s.uid + ".1";
        Text(t, kTextSopInstanceUid) = s.uid + ".1.1";
        Text(t, kTextInstanceNumber) = "1";
        Text(t, kTextSopClassUid) = "1.2.840.10008.5.1.4.1.1.2";
        Text(t, kTextSeriesNumber) = "1";
        Text(t, kTextPatientName) = s.name;
        Text(t, kTextModality) = s.modality;
        Text(t, kTextModalitiesInStudy) = s.modality;
        Text(t, kTextStudyDate) = s.date;
        Text(t, kTextPatientBirthDate) = s.birth;
        Text(t, kTextPatientId) = "PID-" + s.uid;
        Text(t, kTextStudyDescription) = s.description;
        Text(t, kTextAccessionNumber) = "ACC-" + s.uid;
        WriteIndexOptions opt;
        opt.registrationDate = "01.01.2026";
        ASSERT_EQ(WriteIndexRecordsEx(db, t, opt), WriteIndexResult::Written);
    }
};

// The local search for a name typed in its own letters: each study found as "uid name", its
// name as the list shows it.
std::vector<std::string> FoundByName(TpacsDatabaseClass& db, const std::string& typed) {
    TSearchPanel p;
    p.Typed.PatientName = typed;
    p.PatientName = varkon::platform::utf8ToCp1252(typed);
    const TLocalMatches m = FindLocalMatches(db, p, -1);
    std::vector<std::string> found;
    for (size_t i = 0; i < m.Size(); ++i)
        found.push_back(std::string(m.Line(i).substr(0, m.Line(i).find(','))) + " " +
                        std::string(m.OwnViews(i)[kOwnPatientName]));
    return found;
}

}  // namespace

// The study-date key for each combination of "Vom:" and "Bis:", names and physicians with a
// trailing "*", the rest as typed; the remote record carries no description or modalities.
TEST(StudySearch, QueryRecordFromTheFields) {
    SetShortDateFormat("dd.MM.yyyy");
    struct Case {
        bool from, to;
        std::string want;
    } cases[] = {{true, false, "20260310-"}, {false, true, "-20260312"}, {true, true, "20260310-20260312"},
                 {false, false, ""}};
    for (const auto& c : cases) {
        TSearchPanel p;
        p.FromOn = c.from, p.ToOn = c.to;
        p.FromDate = "10.03.2026", p.ToDate = "12.03.2026";
        EXPECT_EQ(BuildQueryRecord(p).StudyDate, c.want) << c.from << c.to;
    }
    TSearchPanel p;
    p.PatientName = "Doe";
    p.PatientID = "PID0*";
    p.ReferringPhysician = "Who";
    p.AccessionNumber = "ACC1";
    p.StudyDescription = "Knee";
    p.BirthDateOn = true;
    p.BirthDate = "01.02.1970";
    p.ModalityFilterOn = true;
    p.Modalities[3] = p.Modalities[4] = true;  // CT, MR
    const TStudyInfo q = BuildQueryRecord(p);
    EXPECT_EQ(q.PatientName, "Doe*");
    EXPECT_EQ(q.PatientID, "PID0*");
    EXPECT_EQ(q.ReferringPhysicianName, "Who*");
    EXPECT_EQ(q.AccessionNumber, "ACC1");
    EXPECT_EQ(q.PatientBirthDate, "19700201");
    EXPECT_EQ(q.StudyDescription, "");
    EXPECT_EQ(q.ModalitiesInStudy, "");
    EXPECT_EQ(ModalityFilterText(p), "CT\\MR");
    p.ModalityFilterOn = false;
    EXPECT_EQ(ModalityFilterText(p), "");
}

// The warning before a remote search: no field and no box; the modality box counts as a filter
// even with no modality checked, and then filters nothing.
TEST(StudySearch, NoFilterRule) {
    TSearchPanel empty;
    EXPECT_TRUE(PanelHasNoFilter(empty));
    std::vector<std::function<void(TSearchPanel&)>> filters = {
        [](TSearchPanel& p) { p.PatientID = "1"; },        [](TSearchPanel& p) { p.PatientName = "a"; },
        [](TSearchPanel& p) { p.ReferringPhysician = "a"; }, [](TSearchPanel& p) { p.AccessionNumber = "1"; },
        [](TSearchPanel& p) { p.StudyDescription = "a"; }, [](TSearchPanel& p) { p.StudyUID = "1.2"; },
        [](TSearchPanel& p) { p.BirthDateOn = true; },     [](TSearchPanel& p) { p.FromOn = true; },
        [](TSearchPanel& p) { p.ToOn = true; },            [](TSearchPanel& p) { p.ModalityFilterOn = true; }};
    for (size_t i = 0; i < filters.size(); ++i) {
        TSearchPanel p;
        filters[i](p);
        EXPECT_FALSE(PanelHasNoFilter(p)) << i;
    }
    TSearchPanel mod;
    mod.ModalityFilterOn = true;
    EXPECT_EQ(ModalityFilterText(mod), "");
}

// One entry per index line; read wins over locked; sorted without regard to case.
TEST(StudySearch, LocalFlagList) {
    const std::string locked(kLockedFlag), read(kReadFlag);
    const std::vector<std::string> lines = {"1.3,20260101,x", "1.2,20260101,x" + locked,
                                            "1.10,20260101,x" + locked + read, "1.4,x" + read};
    EXPECT_EQ(BuildLocalFlagList(lines),
              (TextList{"1.10:Read", "1.2:locked", "1.3:local", "1.4:Read"}));
}

// Sort keys, the status column keeping the search order, descending as the exact reverse of
// ascending (equal keys included), a text that is no date sorting first, and the filters.
TEST(StudySearch, SortAndStatusFilter) {
    SetShortDateFormat("dd.MM.yyyy");
    auto make = [] {
        TarrStudyInfo l;
        auto add = [&](std::string uid, std::string name, std::string date, bool local, bool locked, bool read) {
            TStudyInfo s;
            s.StudyInstanceUID = uid, s.PatientName = name, s.StudyDate = date;
            s.Local = local, s.Locked = locked, s.Read = read;
            FillOpenSlot(l, s);
        };
        add("1", "mayer", "03.01.2026", true, false, false);
        add("2", "Adams", "01.01.2026", false, false, false);
        add("3", "MAYER", "kein Datum", true, true, false);
        add("4", "Zorn", "02.01.2026", true, true, true);
        add("5", "adams", "31.12.2025", true, false, true);
        return l;
    };
    using V = std::vector<std::string>;
    auto sorted = [&](int column, bool asc, int filter) {
        TarrStudyInfo l = make();
        SortStudyList(l, column, asc, filter);
        EXPECT_TRUE(IsEmptyRecord(l.back()));
        EXPECT_EQ(StudyRowCount(l), l.size() - 1);
        return Uids(l);
    };
    EXPECT_EQ(sorted(1, true, kStatusAll), (V{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(sorted(-1, false, kStatusAll), (V{"5", "4", "3", "2", "1"}));
    EXPECT_EQ(sorted(5, true, kStatusAll), (V{"3", "5", "2", "4", "1"}));
    for (int column : {2, 5}) {
        V up = sorted(column, true, kStatusAll), down = sorted(column, false, kStatusAll);
        std::reverse(down.begin(), down.end());
        EXPECT_EQ(up, down) << column;
    }
    const V byName = sorted(2, true, kStatusAll);
    EXPECT_EQ(byName.back(), "4");
    EXPECT_EQ(sorted(1, true, kStatusUnread), (V{"1", "2", "3"}));
    EXPECT_EQ(sorted(1, true, kStatusRead), (V{"4", "5"}));
    EXPECT_EQ(sorted(1, true, kStatusLocked), (V{"3", "4"}));
    EXPECT_EQ(sorted(1, true, kStatusLocal), (V{"1", "3", "4", "5"}));
    TarrStudyInfo empty;
    SortStudyList(empty, 2, true, kStatusAll);
    EXPECT_EQ(empty.size(), 1u);
}

// The list's order moves positions, not records: it must leave equal keys exactly where the
// record sort of the other lists (the patient list, the other-studies list) leaves them, for
// short and long keys that share their first eight letters.
TEST(StudySearch, SortOrderIsTheRecordSortsOrder) {
    const char* names[] = {"MAYER, HANS", "mayer, hans", "MAYER, HANSI", "Adams", "", "MAYER, H", "Zorn", "mayer"};
    for (size_t n : {2u, 3u, 17u, 200u}) {
        TarrStudyInfo list;
        std::vector<TSISortRecord> records;
        for (size_t i = 0; i < n; ++i) {
            TStudyInfo s;
            s.StudyInstanceUID = "9." + std::to_string(i);
            s.PatientName = names[(i * 7 + i / 3) % 8];
            list.push_back(s);
            std::string key = s.PatientName;
            for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
            records.push_back({SortKey(key), s});
        }
        list.emplace_back();
        SortStudyInfoRecords(records, int(n) - 1);
        std::vector<std::string> expected;
        for (const auto& r : records) expected.push_back(r.Study.StudyInstanceUID);
        SortStudyList(list, 2, true, kStatusAll);
        EXPECT_EQ(Uids(list), expected) << n;
    }
}

// The key and the flags of an index line are those of the record made from it, in every column.
TEST(StudySearch, LineKeysMatchRecordKeys) {
    SetShortDateFormat("dd.MM.yyyy");
    const std::string lines[] = {
        "1.2.3,20260101,101500,ID-7,19700230,M\xfcller^Hans,Dr^Who,ACC1,CT\\SR,knee left,01.01.2026",
        "1.2.4,kein,,id-8,1970,adams^eva,,,,,01.01.2026,%StudyMarkedAsRead%,markedbyvarkon",
        "1.2.5,20251231",
        "",
        // Flags are found wherever the line holds them, also where a field reads like one, and
        // not when cut short.
        "1.2.6,20260101,,,,a^b^c,,,,markedbyvarkon",
        "1.2.7,20260101,,,,a^,,,,,01.01.2026,markedbyvarko",
        "1.2.8,20260101,,,,^b,,,,,01.01.2026,%StudyMarkedAsRead%",
        "1.2.9,20260101,,,,,,,,,01.01.2026,%StudyMarkedAsRead%,markedbyvarkon,",
        ",markedbyvarkon",
    };
    for (const auto& line : lines) {
        const TStudyInfo r = StudyRecordOfLine(line);
        for (int column = -1; column <= 11; ++column)
            EXPECT_EQ(StudyLineSortKey(line, column), StudySortKey(r, column)) << line << " column " << column;
        const TStatusFlags f = StudyLineFlags(line);
        EXPECT_EQ(f.Local, r.Local);
        EXPECT_EQ(f.Read, r.Read) << line;
        EXPECT_EQ(f.Locked, r.Locked) << line;
    }
    const TStudyInfo r = StudyRecordOfLine(lines[1]);
    EXPECT_TRUE(r.Read);
    EXPECT_TRUE(r.Locked);
    EXPECT_EQ(r.PatientName, "adams, eva");
    // Every "^" of a name is shown as ", ".
    EXPECT_EQ(StudyRecordOfLine(lines[4]).PatientName, "a, b, c");
    EXPECT_EQ(StudyRecordOfLine(lines[5]).PatientName, "a, ");
    EXPECT_EQ(StudyRecordOfLine(lines[6]).PatientName, ", b");
    EXPECT_TRUE(StudyRecordOfLine(lines[4]).Locked);
    EXPECT_FALSE(StudyRecordOfLine(lines[5]).Locked);
    EXPECT_TRUE(StudyRecordOfLine(lines[8]).Locked);
}

TEST(StudySearch, CounterLine) {
    std::vector<std::string> grid(13);
    grid[10] = "Untersuchungen gefunden", grid[11] = "Eine Untersuchung gefunden",
    grid[12] = "Keine Untersuchung gefunden";
    struct Case {
        size_t n;
        int max;
        std::string want;
    } cases[] = {{0, 10000, "Keine Untersuchung gefunden"},
                 {1, 10000, "Eine Untersuchung gefunden"},
                 {7, 10000, "7 Untersuchungen gefunden"},
                 {10000, 10000, "10000+ Untersuchungen gefunden (Limit)"},
                 {10000, -1, "10000 Untersuchungen gefunden"}};
    for (const auto& c : cases) EXPECT_EQ(CounterText(c.n, c.max, grid), c.want) << c.n;
}

// The notice for a damaged local index, from the window's list of notices (German here) or, when
// that list holds no such line, in English; the counts take the lines' place holders.
TEST(StudySearch, DamagedIndexNotice) {
    std::vector<std::string> german(43);
    german[27] = "%d besch\xE4" "digte Zeilen im Studienindex", german[28] = "%d besch\xE4" "digte Serien- oder Bildindizes",
    german[29] = "%s; starten Sie die Regeneration der Datenbank";
    german[42] = "%d besch\xE4" "digte Zeilen in den Studientexten";
    struct Case {
        size_t lines, indexes;
        bool german;
        std::string want;
        size_t texts = 0;  // damaged lines of the studies' own texts
    } cases[] = {
        {0, 0, true, ""},
        {0, 0, false, ""},
        {2, 0, true, "2 besch\xE4" "digte Zeilen im Studienindex; starten Sie die Regeneration der Datenbank"},
        {0, 1, true, "1 besch\xE4" "digte Serien- oder Bildindizes; starten Sie die Regeneration der Datenbank"},
        {3, 12, true,
         "3 besch\xE4" "digte Zeilen im Studienindex, 12 besch\xE4" "digte Serien- oder Bildindizes; starten Sie die "
         "Regeneration der Datenbank"},
        {3, 12, false, "3 damaged lines in the study index, 12 damaged series or image indexes; run the database regenerator"},
        {0, 0, true, "2 besch\xE4" "digte Zeilen in den Studientexten; starten Sie die Regeneration der Datenbank", 2},
        {1, 5, false,
         "1 damaged lines in the study index, 2 damaged lines in the study texts, 5 damaged series or image indexes; "
         "run the database regenerator",
         2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DamagedIndexText(c.lines, c.indexes, c.german ? german : std::vector<std::string>(13), c.texts), c.want)
            << c.lines << " " << c.indexes << " " << c.texts << " " << c.german;

    // A study index that cannot be read at all: its path and the reason in the frame of lines 39
    // and 29, line 40 the reason where something else stands in its place; the system's words for
    // an error stay its own, and a %s in the path is no place holder.
    german.resize(41);
    german[39] = "Der Studienindex %s l\xE4sst sich nicht lesen: %s", german[40] = "er ist keine Datei";
    using varkon::core::StudyIndexFaultKind;
    EXPECT_EQ(StudyIndexProblemText({StudyIndexFaultKind::NotAFile, "/db%s/ZelkStudy.dir", 0}, german),
              "Der Studienindex /db%s/ZelkStudy.dir l\xE4sst sich nicht lesen: er ist keine Datei; starten Sie die "
              "Regeneration der Datenbank");
    EXPECT_EQ(StudyIndexProblemText({StudyIndexFaultKind::Unreadable, "/db/ZelkStudy.dir", EACCES}, std::vector<std::string>(13)),
              "The study index /db/ZelkStudy.dir cannot be read: " + std::string(std::strerror(EACCES)) +
                  "; run the database regenerator");
    EXPECT_EQ(StudyIndexProblemText({}, german), "");
}

// The local search: the filters reach the index, names and dates are shown the local way, the
// flags come from the index line, the limit cuts, and an appending search adds after the list.
TEST(StudySearch, LocalIndexSearch) {
    SetShortDateFormat("dd.MM.yyyy");
    Index ix;
    ix.add({"2.1", "Doe^John", "20260105", "CT", "Head"});
    ix.add({"2.2", "Doe^Jane", "20260110", "MR", "Knee"});
    ix.add({"2.3", "Roe^Ann", "20251231", "CT", "Knee"});
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    ASSERT_TRUE(LockStudy(db, "2.2", true));
    ASSERT_TRUE(MarkStudyRead(db, "2.2", true));
    ASSERT_TRUE(LockStudy(db, "2.3", true));

    TarrStudyInfo list;
    TSearchPanel all;
    EXPECT_EQ(SearchLocalIndex(db, all, -1, list), 3u);
    ASSERT_EQ(Uids(list), (std::vector<std::string>{"2.1", "2.2", "2.3"}));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].PatientName, "Doe, John");
    EXPECT_EQ(list[0].StudyDate, "05.01.2026");
    EXPECT_EQ(list[0].PatientBirthDate, "01.01.1970");
    EXPECT_EQ(list[0].AccessionNumber, "ACC-2.1");
    EXPECT_TRUE(list[0].Local && !list[0].Locked && !list[0].Read);
    EXPECT_TRUE(list[1].Locked && list[1].Read);
    EXPECT_TRUE(list[2].Locked && !list[2].Read);
    EXPECT_TRUE(list[0].Source.empty());

    struct Case {
        std::function<void(TSearchPanel&)> set;
        std::vector<std::string> want;
    } cases[] = {
        {[](TSearchPanel& p) { p.PatientName = "doe"; }, {"2.1", "2.2"}},
        {[](TSearchPanel& p) { p.StudyDescription = "kn"; }, {"2.2", "2.3"}},
        {[](TSearchPanel& p) { p.ModalityFilterOn = true, p.Modalities[3] = true; }, {"2.1", "2.3"}},
        {[](TSearchPanel& p) { p.ModalityFilterOn = true; }, {"2.1", "2.2", "2.3"}},
        {[](TSearchPanel& p) { p.ToOn = true, p.ToDate = "05.01.2026"; }, {"2.1", "2.3"}},
        {[](TSearchPanel& p) { p.FromOn = true, p.FromDate = "06.01.2026"; }, {"2.2"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TSearchPanel p;
        cases[i].set(p);
        TarrStudyInfo l;
        SearchLocalIndex(db, p, -1, l);
        EXPECT_EQ(Uids(l), cases[i].want) << i;
    }

    TarrStudyInfo limited;
    EXPECT_EQ(SearchLocalIndex(db, all, 2, limited), 2u);
    EXPECT_EQ(limited.size(), 3u);
    // Appending: fresh entries after the current ones, the old ones untouched.
    limited[0].Selection = kSelectStudy;
    TSearchPanel knee;
    knee.StudyDescription = "Knee";
    SearchLocalIndex(db, knee, -1, limited);
    EXPECT_EQ(Uids(limited), (std::vector<std::string>{"2.1", "2.2", "2.2", "2.3"}));
    EXPECT_EQ(limited[0].Selection, kSelectStudy);
    EXPECT_EQ(limited[2].Selection, kSelectNone);

    TpacsDatabaseClass none;  // no database folder: nothing, and nothing reported
    TarrStudyInfo l;
    EXPECT_EQ(SearchLocalIndex(none, all, -1, l), 0u);
    EXPECT_EQ(l.size(), 1u);
}

// A name typed in letters the 8-bit code page lacks is matched against the studies' own texts,
// and keeps being matched against what they hold now: after Modify wrote a study's texts anew,
// and after the study index was rewritten with its lines in another order.
TEST(StudySearch, OwnLettersFollowTheTextsAndTheLines) {
    Index ix;
    ix.add({"3.1", "Kuznetsova^Anna", "20260105", "CT"});
    ix.add({"3.2", "Popova^Ira", "20260106", "MR"});
    ix.add({"3.3", "Smith^Bob", "20260107", "CT"});
    auto own = [&](const std::string& uid, const std::string& name) {
        ASSERT_TRUE(AppendStudyTexts(ix.db, uid, StudyOwnTexts{name, "PID-" + uid, "", "ACC-" + uid, "Routine"}));
    };
    own("3.1", "\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2\xD0\xB0^\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0");  // Кузнецова^Анна
    own("3.2", "Popova^Ira=\xD0\x9F\xD0\xBE\xD0\xBF\xD0\xBE\xD0\xB2\xD0\xB0^\xD0\x98\xD1\x80\xD0\xB0");  // Попова^Ира
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    auto find = [&](const std::string& typed) { return FoundByName(db, typed); };
    const std::string kuzn = "\xD0\xBA\xD1\x83\xD0\xB7\xD0\xBD";  // кузн
    const std::string popo = "\xD0\xBF\xD0\xBE\xD0\xBF\xD0\xBE";  // попо
    const std::string kuzmina = "\xD0\x9A\xD1\x83\xD0\xB7\xD1\x8C\xD0\xBC\xD0\xB8\xD0\xBD\xD0\xB0^\xD0\x98\xD1\x80\xD0\xB0";  // Кузьмина^Ира
    const std::string kuzm = "\xD0\xBA\xD1\x83\xD0\xB7\xD1\x8C";  // кузь
    EXPECT_EQ(find(kuzn), (std::vector<std::string>{"3.1 \xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2\xD0\xB0^\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0"}));
    EXPECT_EQ(find(popo).size(), 1u);
    // Modify writes the second study's texts anew: found by the new name, no longer by the old.
    own("3.2", kuzmina);
    EXPECT_EQ(find(kuzm), (std::vector<std::string>{"3.2 " + kuzmina}));
    EXPECT_TRUE(find(popo).empty());
    EXPECT_EQ(find(kuzn).size(), 1u);
    // The study index rewritten by another program with its lines in reverse order.
    const fs::path index = ix.db / "ZelkStudy.dir";
    std::string content;
    {
        std::ifstream in(index, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> lines;
    const char lineEnd = content.find('\n') == std::string::npos ? '\r' : '\n';
    for (size_t from = 0; from < content.size();) {
        const size_t end = content.find(lineEnd, from);
        lines.push_back(content.substr(from, end == std::string::npos ? end : end + 1 - from));
        from = end == std::string::npos ? content.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u);
    {
        std::ofstream out(ix.dir / "reversed", std::ios::binary);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) out << *it;
    }
    fs::rename(ix.dir / "reversed", index);
    EXPECT_EQ(find(kuzm), (std::vector<std::string>{"3.2 " + kuzmina}));
    EXPECT_EQ(find(kuzn).size(), 1u);
    EXPECT_EQ(find(kuzn).size(), 1u);  // and again, with the rows taken anew
    EXPECT_TRUE(find(popo).empty());
}

// The own-letter search compares texts folded letter by letter: letter case beyond ASCII and
// beyond the Basic Multilingual Plane, each "=" group of a name, keys with "?" or "^" (not a
// mere beginning); a line of texts that is no well-formed UTF-8 is damage, passed over.
TEST(StudySearch, OwnLettersFoldEveryLetter) {
    Index ix;
    for (const char* uid : {"4.1", "4.2", "4.3", "4.4"}) ix.add({uid, "Name^Given", "20260105", "CT"});
    auto own = [&](const std::string& uid, const std::string& name) {
        ASSERT_TRUE(AppendStudyTexts(ix.db, uid, StudyOwnTexts{name, "PID-" + uid, "", "ACC-" + uid, "Routine"}));
    };
    own("4.1", "\xCE\xA0\xCE\x91\xCE\xA0\xCE\x91\xCE\x94\xCE\x9F\xCE\xA0\xCE\x9F\xCE\x8E\xCE\x9B\xCE\x9F\xCE\xA5^\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7");  // Greek capitals with an accent
    own("4.2", "\xF0\x90\x90\x80\xF0\x90\x90\xAF\xF0\x90\x90\xAA^Ann");  // Deseret letters, beyond the BMP
    own("4.3", "Yamada^Hanako=\xE5\xB1\xB1\xE7\x94\xB0^\xE8\x8A\xB1\xE5\xAD\x90");
    own("4.4", "\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD\xFF\xD0\xBE\xD0\xB2");  // a byte that is no UTF-8 in the name
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    const struct {
        std::string typed;
        std::vector<std::string> uids;
    } cases[] = {
        {"\xCF\x80\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCE\xBF\xCF\x80\xCE\xBF\xCF\x8D", {"4.1"}},  // small letters, the accent kept
        {"\xCF\x80\xCE\xB1\xCF\x80\xCE\xB1?\xCE\xBF\xCF\x80", {"4.1"}},  // "?" stands for one letter
        {"\xCF\x80\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCE\xBF\xCF\x80\xCE\xBF\xCF\x8D\xCE\xBB\xCE\xBF\xCF\x85^\xCE\xB5\xCE\xBB", {"4.1"}},  // family and given name
        {"\xCF\x80\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4?\xCE\xBF\xCF\x8D", {}},  // "?" is one letter, not two
        {"\xF0\x90\x90\xA8\xF0\x90\x90\xAF", {"4.2"}},  // the small forms of a capital beyond the BMP
        {"\xE5\xB1\xB1\xE7\x94\xB0", {"4.3"}},  // the second "=" group
        {"\xE8\x8A\xB1\xE5\xAD\x90", {}},  // a given name is no beginning of a group
        {"\xD0\xBA\xD1\x83\xD0\xB7\xD0\xBD", {}},
    };
    for (const auto& c : cases) {
        TSearchPanel p;
        p.Typed.PatientName = c.typed;
        p.PatientName = varkon::platform::utf8ToCp1252(c.typed);
        const TLocalMatches m = FindLocalMatches(db, p, -1);
        std::vector<std::string> uids;
        for (size_t i = 0; i < m.Size(); ++i) uids.emplace_back(m.Line(i).substr(0, m.Line(i).find(',')));
        EXPECT_EQ(uids, c.uids) << c.typed;
    }
}

// One folding for the key and the texts of every field: a letter precomposed or written with
// combining marks, capitals of the letters Windows-1252 holds and of those it lacks, "ß" and "SS",
// a final sigma and a sigma; a key of plain ASCII finds only what its letters spell. Each key
// finds exactly its studies, also one filed before its own texts were kept (by its 8-bit text).
TEST(StudySearch, OneFoldingForEveryKey) {
    const std::string nguyenComposed = "Nguy\xE1\xBB\x85n^V\xC4\x83n";            // Nguyễn^Văn
    const std::string nguyenDecomposed = "Nguye\xCC\x82\xCC\x83n^Th\xE1\xBB\x8B";  // e, circumflex, tilde
    const std::string gogus = "G\xC3\xB6\xC4\x9F\xC3\xBCs^Ay\xC5\x9F" "e";          // Göğüs^Ayşe
    const std::string sisyphos = "\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82^\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x82";  // Σίσυφος^Νίκος
    const std::string kuznetsova = "\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2\xD0\xB0^Anna";  // Кузнецова
    const struct {
        std::string uid, name, description;
        bool ownTexts = true;
    } studies[] = {
        {"6.1", nguyenComposed, "Routine"},
        {"6.2", nguyenDecomposed, "Routine"},
        {"6.3", "M\xC3\xBCller^Hans", "\xC3\x89" "chographie"},  // Müller, Échographie
        {"6.4", gogus, "Routine"},
        {"6.5", "Stra\xC3\x9F" "e^Eva", "Routine"},  // Straße
        {"6.6", sisyphos, "Routine"},
        {"6.7", kuznetsova, "Routine"},
        {"6.8", "Muller^Max", "echo"},
        {"6.9", "M\xC3\xBCller^Alt", "Routine", false},  // filed before own texts were kept
    };
    Index ix;
    std::string texts;
    for (const auto& s : studies) {
        ix.add({s.uid, varkon::platform::utf8ToCp1252(s.name), "20260105", "CT",
                varkon::platform::utf8ToCp1252(s.description)});
        if (s.ownTexts)
            texts += StudyTextsLine(s.uid, StudyOwnTexts{s.name, "PID-" + s.uid, "", "ACC-" + s.uid, s.description}) + "\r";
    }
    {
        std::ofstream out(ix.db / kStudyTextsName, std::ios::binary | std::ios::trunc);
        out << texts;
    }
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    const struct {
        std::string name, description;
        std::vector<std::string> uids;
    } cases[] = {
        {nguyenComposed.substr(0, 8), "", {"6.1", "6.2"}},
        {"nguye\xCC\x82\xCC\x83n", "", {"6.1", "6.2"}},
        {"NGUY\xE1\xBB\x84N^V\xC4\x82N", "", {"6.1"}},
        {"M\xC3\x9CLLER", "", {"6.3", "6.9"}},  // MÜLLER
        {"m\xC3\xBCller^h", "", {"6.3"}},
        {"MULLER", "", {"6.8"}},
        {"G\xC3\x96", "", {"6.4"}},  // GÖ
        {"G\xC3\x96\xC4\x9E\xC3\x9CS^AY\xC5\x9E" "E", "", {"6.4"}},  // GÖĞÜS^AYŞE
        {"STRASSE", "", {"6.5"}},
        {"stra\xC3\x9F", "", {"6.5"}},
        {"STRA\xE1\xBA\x9E" "E", "", {"6.5"}},  // a capital sharp s
        {"\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3", "", {"6.6"}},  // ΣΊΣΥΦΟΣ
        {"\xCF\x83\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x83^\xCE\xBD", "", {"6.6"}},  // σίσυφοσ^ν
        {"\xD0\x9A\xD0\xA3\xD0\x97\xD0\x9D\xD0\x95\xD0\xA6\xD0\x9E\xD0\x92\xD0\x90", "", {"6.7"}},  // КУЗНЕЦОВА
        {"", "\xC3\xA9" "cho", {"6.3"}},  // écho
        {"", "ECHO", {"6.8"}},
        {"", "\xC3\x89" "CHOGRAPHIE", {"6.3"}},
    };
    for (const auto& c : cases) {
        TSearchPanel p;
        p.Typed.PatientName = c.name;
        p.PatientName = varkon::platform::utf8ToCp1252(c.name);
        p.Typed.StudyDescription = c.description;
        p.StudyDescription = varkon::platform::utf8ToCp1252(c.description);
        const TLocalMatches m = FindLocalMatches(db, p, -1);
        std::vector<std::string> uids;
        for (size_t i = 0; i < m.Size(); ++i) uids.emplace_back(m.Line(i).substr(0, m.Line(i).find(',')));
        EXPECT_EQ(uids, c.uids) << c.name << " " << c.description;
    }
}

// A study filed before own texts were kept is found by its 8-bit name until Modify writes its
// texts, then by those; so is a study filed after the search began.
TEST(StudySearch, OwnLettersOfStudiesFiledBeforeTheirTexts) {
    Index ix;
    ix.add({"5.1", "Kuznetsova^Anna", "20260105", "CT"});
    ix.add({"5.2", "Popova^Ira", "20260106", "MR"});
    {
        // Only the second study has texts.
        std::ofstream out(ix.db / kStudyTextsName, std::ios::binary | std::ios::trunc);
        out << StudyTextsLine("5.2", StudyOwnTexts{"Popova^Ira", "PID-5.2", "", "ACC-5.2", ""}) << '\r';
    }
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    auto find = [&](const std::string& typed) { return FoundByName(db, typed); };
    const std::string kuzn = "\xD0\xBA\xD1\x83\xD0\xB7\xD0\xBD";  // кузн
    const std::string kuznetsova = "\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2\xD0\xB0^Anna";
    EXPECT_TRUE(find(kuzn).empty());
    ASSERT_TRUE(AppendStudyTexts(ix.db, "5.1", StudyOwnTexts{kuznetsova, "PID-5.1", "", "ACC-5.1", ""}));
    EXPECT_EQ(find(kuzn), (std::vector<std::string>{"5.1 " + kuznetsova}));
    ix.add({"5.3", "Kuznetsov^Ivan", "20260107", "CT"});  // its texts as the object gives them
    EXPECT_EQ(find(kuzn), (std::vector<std::string>{"5.1 " + kuznetsova}));
    ASSERT_TRUE(AppendStudyTexts(ix.db, "5.3", StudyOwnTexts{"\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD^", "", "", "", ""}));
    EXPECT_EQ(find(kuzn), (std::vector<std::string>{"5.1 " + kuznetsova, "5.3 \xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD^"}));
}

// The remote search against dcmqrscp: one client for every node, the local flags applied, the
// description filtered on the workstation, a node that is down counted and the list kept.
TEST(StudySearch, RemoteSearchOverNodes) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    zsvc_test::QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    const std::string root = "1.2.826.0.1.3680043.9.7777.";
    const std::vector<TNodeAddress> nodes = {
        {"NODE A", "127.0.0.1", std::to_string(archive.port()), zsvc_test::kArchiveAE}};
    const TextList flags = BuildLocalFlagList({root + "11,x" + std::string(kLockedFlag) + std::string(kReadFlag),
                                               root + "2,x" + std::string(kLockedFlag)});
    TdcmNetClass client;
    TSearchPanel p;
    TarrStudyInfo list;
    EXPECT_EQ(SearchRemoteNodes(client, nodes, p, zsvc_test::kOurAE, flags, list), 0);
    EXPECT_TRUE(client.Success);
    ASSERT_EQ(StudyRowCount(list), 2u);
    for (const auto& s : Uids(list)) EXPECT_TRUE(s == root + "11" || s == root + "2") << s;
    for (size_t i = 0; i < 2; ++i) {
        const TStudyInfo& s = list[i];
        EXPECT_EQ(s.Source, "NODE A");
        EXPECT_EQ(s.RemoteHost, "127.0.0.1");
        EXPECT_TRUE(s.Local);
        if (s.StudyInstanceUID == root + "11") EXPECT_TRUE(s.Read && !s.Locked);  // read wins
        else EXPECT_TRUE(s.Locked && !s.Read);
    }
    // Ctrl: a second search appends; the name and the description filter reach the results.
    TSearchPanel knee;
    knee.StudyDescription = "kn";
    SearchRemoteNodes(client, nodes, knee, zsvc_test::kOurAE, {}, list);
    ASSERT_EQ(StudyRowCount(list), 3u);
    EXPECT_EQ(list[2].StudyInstanceUID, root + "2");
    EXPECT_FALSE(list[2].Local);
    TSearchPanel roe;
    roe.PatientName = "Roe";
    TarrStudyInfo byName;
    TdcmNetClass fresh;  // every search makes its own client
    SearchRemoteNodes(fresh, nodes, roe, zsvc_test::kOurAE, {}, byName);
    EXPECT_EQ(Uids(byName), std::vector<std::string>{root + "2"});

    // A node that is down adds nothing and the search goes on; the last node decides Success.
    auto both = nodes;
    both.insert(both.begin(), {"DOWN", "127.0.0.1", std::to_string(varkon::testing::freePort()), "NOBODY"});
    TarrStudyInfo l2;
    TdcmNetClass second, third;
    EXPECT_EQ(SearchRemoteNodes(second, both, p, zsvc_test::kOurAE, {}, l2), 1);
    EXPECT_EQ(StudyRowCount(l2), 2u);
    EXPECT_TRUE(second.Success);
    std::swap(both[0], both[1]);
    TarrStudyInfo l3;
    EXPECT_EQ(SearchRemoteNodes(third, both, p, zsvc_test::kOurAE, {}, l3), 1);
    EXPECT_EQ(StudyRowCount(l3), 2u);
    EXPECT_FALSE(third.Success);
}

// Several checked nodes are asked at once: the list holds each node's rows in node order, as
// asking them in turn gives; a dead node and a node refusing the association add nothing, stop
// nobody and are counted; the local flags and an append behave as with one node.
TEST(StudySearch, NodesAskedTogetherListInNodeOrder) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    TempDir dir("b32nodes");
    const std::string root = "1.2.826.0.1.3680043.9.7778.";
    // One dcmqrscp with two storage areas: A holds studies 1-6, B studies 7-10 and study 3 too.
    std::vector<std::string> filesA, filesB;
    for (int k = 1; k <= 10; ++k) {
        zsvc_test::TestObject o;
        o.patientName = "Node^Patient" + std::to_string(k);
        o.patientId = "PID" + std::to_string(k);
        o.studyUid = root + std::to_string(k);
        o.studyId = "1", o.studyDate = "2026010" + std::to_string(k % 10), o.accession = "A" + std::to_string(k);
        o.studyDesc = k % 2 ? "Knee" : "Head";
        o.seriesUid = o.studyUid + ".1", o.seriesNumber = "1", o.modality = k % 3 ? "CT" : "MR", o.seriesDesc = "s";
        o.sopUid = o.studyUid + ".1.1", o.instanceNumber = "1";
        const fs::path f = dir.path() / ("o" + std::to_string(k) + ".dcm");
        ASSERT_TRUE(zsvc_test::WriteObject(o, f));
        (k <= 6 ? filesA : filesB).push_back(f.string());
        if (k == 3) filesB.push_back(f.string());
    }
    {
        fs::create_directories(dir.path() / "a");
        fs::create_directories(dir.path() / "b");
        std::ofstream f(dir.path() / "qr.cfg");
        f << "NetworkTCPPort = 104\nMaxPDUSize = 16384\nMaxAssociations = 16\n\nHostTable BEGIN\nHostTable END\n\n"
          << "VendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n"
          << "QRA " << (dir.path() / "a").string() << " RW (100, 64mb) ANY\n"
          << "QRB " << (dir.path() / "b").string() << " RW (100, 64mb) ANY\nAETable END\n";
    }
    varkon::testing::DcmtkPeer qr({"dcmqrscp", "-c", (dir.path() / "qr.cfg").string(), "{port}"}, dir.str());
    ASSERT_TRUE(qr.running()) << qr.output();
    const std::string port = std::to_string(qr.port());
    for (const auto& [aet, files] : {std::pair{"QRA", filesA}, std::pair{"QRB", filesB}}) {
        std::vector<std::string> fill{"storescu", "-aet", "FILLER", "-aec", aet, "127.0.0.1", port};
        fill.insert(fill.end(), files.begin(), files.end());
        ASSERT_EQ(varkon::platform::runProcess(fill, std::chrono::seconds(60), {}, {"TCP_NODELAY=1"}).exitCode, 0);
    }
    const TNodeAddress a{"NODE A", "127.0.0.1", port, "QRA"}, b{"NODE B", "127.0.0.1", port, "QRB"};
    const TNodeAddress dead{"DEAD", "127.0.0.1", std::to_string(varkon::testing::freePort()), "NOBODY"};
    const TNodeAddress refusing{"REFUSING", "127.0.0.1", port, "NOBODY"};
    const TextList flags =
        BuildLocalFlagList({root + "2,x" + std::string(kLockedFlag), root + "8,x" + std::string(kReadFlag)});
    const TSearchPanel all;

    // Each node alone (nothing to ask at the same time): what the joined list must hold.
    auto alone = [&](const TNodeAddress& n) {
        TdcmNetClass c;
        TarrStudyInfo l;
        EXPECT_EQ(SearchRemoteNodes(c, {n}, all, zsvc_test::kOurAE, flags, l), 0) << n.Name;
        return l;
    };
    const TarrStudyInfo onA = alone(a), onB = alone(b);
    ASSERT_EQ(StudyRowCount(onA), 6u);
    ASSERT_EQ(StudyRowCount(onB), 5u);
    auto expectJoined = [](const TarrStudyInfo& got, std::vector<const TarrStudyInfo*> parts, size_t from = 0) {
        size_t row = from;
        for (const auto* part : parts)
            for (size_t i = 0; i < StudyRowCount(*part); ++i, ++row) {
                ASSERT_LT(row, StudyRowCount(got));
                const TStudyInfo &x = got[row], &y = (*part)[i];
                EXPECT_EQ(x.StudyInstanceUID, y.StudyInstanceUID) << row;
                EXPECT_EQ(x.Source, y.Source) << row;
                EXPECT_EQ(x.RemoteAET, y.RemoteAET) << row;
                EXPECT_EQ(x.PatientName, y.PatientName) << row;
                EXPECT_EQ(x.StudyDate, y.StudyDate) << row;
                EXPECT_EQ(x.Local, y.Local) << row;
                EXPECT_EQ(x.Locked, y.Locked) << row;
                EXPECT_EQ(x.Read, y.Read) << row;
            }
        EXPECT_EQ(StudyRowCount(got), row);
        EXPECT_TRUE(!got.empty() && IsEmptyRecord(got.back()));
    };
    for (const TStudyInfo* s : {&onA[0], &onB[0]}) EXPECT_FALSE(s->Source.empty());
    for (size_t i = 0; i < StudyRowCount(onA); ++i)
        if (onA[i].StudyInstanceUID == root + "2") EXPECT_TRUE(onA[i].Locked && onA[i].Local);

    struct Case {
        std::vector<TNodeAddress> nodes;
        std::vector<const TarrStudyInfo*> want;
        int failed;
        bool success;  // the last node's
        std::string lastAET;
    };
    const Case cases[] = {
        {{a, b}, {&onA, &onB}, 0, true, "QRB"},
        {{b, a}, {&onB, &onA}, 0, true, "QRA"},
        {{a, dead, refusing, b}, {&onA, &onB}, 2, true, "QRB"},
        {{dead, b, a, refusing}, {&onB, &onA}, 2, false, "NOBODY"},
        {{refusing, dead}, {}, 2, false, "NOBODY"},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        TdcmNetClass c;
        TarrStudyInfo l;
        EXPECT_EQ(SearchRemoteNodes(c, cases[k].nodes, all, zsvc_test::kOurAE, flags, l), cases[k].failed);
        expectJoined(l, cases[k].want);
        EXPECT_EQ(c.Success, cases[k].success);
        EXPECT_EQ(zsvc_test::Trim(c.CalledAET), cases[k].lastAET);
        EXPECT_EQ(c.SourceName, cases[k].nodes.back().Name);
    }
    // Ctrl: the rows already listed stay first and untouched; the nodes' filters still apply.
    TdcmNetClass c;
    TarrStudyInfo l = onB;
    l[0].Selection = kSelectStudy;
    TSearchPanel knee;
    knee.StudyDescription = "kn";
    EXPECT_EQ(SearchRemoteNodes(c, {a, b}, knee, zsvc_test::kOurAE, {}, l), 0);
    std::vector<std::string> want = Uids(onB);
    for (const TarrStudyInfo* part : {&onA, &onB})
        for (size_t i = 0; i < StudyRowCount(*part); ++i)
            if ((*part)[i].StudyDescription == "Knee") want.push_back((*part)[i].StudyInstanceUID);
    EXPECT_EQ(Uids(l), want);
    EXPECT_EQ(want.size(), 5u + 3u + 3u);  // 1, 3, 5 on A; 7, 9 and 3 on B
    EXPECT_EQ(l[0].Selection, kSelectStudy);
}

// Expansion from the index: series by number with their fields, images with their files; a
// study the index does not know gets one empty series.
TEST(StudySearch, ExpansionFromTheIndex) {
    Index ix;
    ix.add({"3.1", "Doe^John", "20260105", "CT", "Head"});
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    TStudyInfo s;
    s.StudyInstanceUID = "3.1";
    s.Selection = kSelectStudy;
    LoadSeriesFromIndex(db, s);
    ASSERT_EQ(s.Series.size(), 1u);
    EXPECT_EQ(s.Series[0].SeriesInstanceUID, "3.1.1");
    EXPECT_EQ(s.Series[0].Modality, "CT");
    EXPECT_FALSE(s.Series[0].Selected);
    LoadImagesFromIndex(db, s, 0);
    ASSERT_EQ(s.Series[0].Images.size(), 1u);
    EXPECT_EQ(s.Series[0].Images[0].SOPInstanceUID, "3.1.1.1");
    TStudyInfo unknown;
    unknown.StudyInstanceUID = "3.9";
    LoadSeriesFromIndex(db, unknown);
    ASSERT_EQ(unknown.Series.size(), 1u);
    EXPECT_TRUE(IsEmptyRecord(unknown.Series[0]));
    LoadImagesFromIndex(db, unknown, 0);
    EXPECT_EQ(unknown.Series[0].Images.size(), 2u);
}

// Expansion of a remote study: series and image queries to its node, every time anew; series
// follow a whole-study selection; a node that went away leaves only the caption row.
TEST(StudySearch, ExpansionFromTheNode) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    zsvc_test::QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    const std::string root = "1.2.826.0.1.3680043.9.7777.";
    const TNodeAddress node{"NODE A", "127.0.0.1", std::to_string(archive.port()), zsvc_test::kArchiveAE};
    TStudyInfo s;
    s.StudyInstanceUID = root + "11";
    s.Selection = kSelectStudy;
    for (int round = 0; round < 2; ++round) {
        TdcmNetClass client;
        ASSERT_TRUE(LoadSeriesFromNode(client, node, zsvc_test::kOurAE, s));
        ASSERT_EQ(s.Series.size(), 2u);
        EXPECT_EQ(s.Series[0].SeriesNumber, "1");
        EXPECT_EQ(s.Series[1].SeriesNumber, "2");
        EXPECT_TRUE(s.Series[0].Selected && s.Series[1].Selected);
        ASSERT_TRUE(LoadImagesFromNode(client, node, zsvc_test::kOurAE, s, 0));
        ASSERT_EQ(s.Series[0].Images.size(), 3u);
        EXPECT_EQ(s.Series[0].Images[2].InstanceNumber, "3");
    }
    const TNodeAddress gone{"GONE", "127.0.0.1", std::to_string(varkon::testing::freePort()), "NOBODY"};
    TdcmNetClass client;
    EXPECT_FALSE(LoadSeriesFromNode(client, gone, zsvc_test::kOurAE, s));
    EXPECT_TRUE(s.Series.empty());
}

// The study index and the texts file of a larger store written anew in place, one middle line
// changed and the length kept (an editor saving later), or grown as well by a study filed after
// the change: the next search reads them again, and finds the study by its new ID and name, no
// longer by the old ones.
TEST(StudySearch, FilesRewrittenInPlaceWithTheirLengthKeptOrGrownAreReadAgain) {
    Index ix;
    for (int i = 10; i < 40; ++i) ix.add({"7." + std::to_string(i), "Name" + std::to_string(i) + "^Given", "20260105", "CT"});
    TpacsDatabaseClass db(ix.db.string(), ix.images.string());
    auto byId = [&](const std::string& id) {
        TSearchPanel p;
        p.PatientID = id;
        std::vector<std::string> uids;
        const TLocalMatches m = FindLocalMatches(db, p, -1);
        for (size_t i = 0; i < m.Size(); ++i) uids.emplace_back(m.Line(i).substr(0, m.Line(i).find(',')));
        return uids;
    };
    // Writes over `from` with `to` (as long) in place, and dates the file a few seconds later.
    auto writeOver = [](const fs::path& file, const std::string& from, const std::string& to, int seconds) {
        std::string content;
        {
            std::ifstream in(file, std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t at = content.find(from);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(from.size(), to.size());
        const auto before = fs::last_write_time(file);
        {
            std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(std::streamoff(at));
            out << to;
        }
        fs::last_write_time(file, before + std::chrono::seconds(seconds));
    };
    const std::string kuzn = "\xD0\xBA\xD1\x83\xD0\xB7\xD0\xBD";  // кузн
    ASSERT_EQ(byId("PID-7.25"), (std::vector<std::string>{"7.25"}));
    ASSERT_TRUE(FoundByName(db, kuzn).empty());
    writeOver(ix.db / "ZelkStudy.dir", ",PID-7.25,", ",QID-7.25,", 3);
    EXPECT_EQ(byId("QID-7.25"), (std::vector<std::string>{"7.25"}));
    EXPECT_TRUE(byId("PID-7.25").empty());
    // "Name25" in Cyrillic letters of the same bytes: "Кузн" is eight bytes, as "Name25^G" is.
    writeOver(ix.db / kStudyTextsName, "\tName25^G", "\t\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD", 3);
    EXPECT_EQ(FoundByName(db, kuzn), (std::vector<std::string>{"7.25 \xD0\x9A\xD1\x83\xD0\xB7\xD0\xBDiven"}));
    // A middle line of each file written over in place (its time set back as it was) and a
    // study filed after it, which appends a line to both: the next search sees both changes.
    writeOver(ix.db / "ZelkStudy.dir", ",PID-7.15,", ",QID-7.15,", 0);
    writeOver(ix.db / kStudyTextsName, "\tName20^G", "\t\xD0\x9F\xD0\xBE\xD0\xBF\xD0\xBE", 0);  // Попо
    ix.add({"7.40", "Name40^Given", "20260105", "CT"});
    EXPECT_EQ(byId("QID-7.15"), (std::vector<std::string>{"7.15"}));
    EXPECT_TRUE(byId("PID-7.15").empty());
    EXPECT_EQ(byId("PID-7.40"), (std::vector<std::string>{"7.40"}));
    EXPECT_EQ(FoundByName(db, "\xD0\xBF\xD0\xBE\xD0\xBF\xD0\xBE"),
              (std::vector<std::string>{"7.20 \xD0\x9F\xD0\xBE\xD0\xBF\xD0\xBEiven"}));
}

// The texts file and the study index written anew in place (a copy over them, an editor saving
// in place), which keeps each file's inode and may make it as long or longer: the search reads
// them anew, and finds each study by its own name and none by another's.
TEST(StudySearch, OwnLettersFollowFilesWrittenAnewInPlace) {
    const std::string kuznetsova = "\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2\xD0\xB0^Anna";  // Кузнецова
    const std::string popova = "\xD0\x9F\xD0\xBE\xD0\xBF\xD0\xBE\xD0\xB2\xD0\xB0^Ira";  // Попова
    const std::string kuzn = "\xD0\xBA\xD1\x83\xD0\xB7\xD0\xBD", popo = "\xD0\xBF\xD0\xBE\xD0\xBF\xD0\xBE";
    auto textsLine = [](const std::string& uid, const std::string& name, const std::string& description = "") {
        return StudyTextsLine(uid, StudyOwnTexts{name, "", "", "", description}) + "\r";
    };
    enum class Change { TextsLonger, TextsAsLong, StudyIndexReversed };
    const struct {
        Change change;
        std::vector<std::string> kuzn, popo;  // found afterwards: UID and own name
    } cases[] = {
        // The names swapped between the studies, the file longer or as long as before.
        {Change::TextsLonger, {"3.2 " + kuznetsova}, {"3.1 " + popova}},
        {Change::TextsAsLong, {"3.2 " + kuznetsova}, {"3.1 " + popova}},
        // The study lines in reverse order, one with the read flag (so the file is longer).
        {Change::StudyIndexReversed, {"3.1 " + kuznetsova}, {"3.2 " + popova}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.change));
        Index ix;
        ix.add({"3.1", "Kuznetsova^Anna", "20260105", "CT"});
        ix.add({"3.2", "Popova^Ira", "20260106", "MR"});
        const fs::path texts = ix.db / kStudyTextsName, index = ix.db / "ZelkStudy.dir";
        auto inode = [](const fs::path& file) {
            struct stat st {};
            return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        auto writeOver = [&](const fs::path& file, const std::string& content) {
            const ino_t before = inode(file);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
            ASSERT_EQ(inode(file), before);
        };
        writeOver(texts, textsLine("3.1", kuznetsova) + textsLine("3.2", popova));
        TpacsDatabaseClass db(ix.db.string(), ix.images.string());
        auto find = [&](const std::string& typed) { return FoundByName(db, typed); };
        ASSERT_EQ(find(kuzn), (std::vector<std::string>{"3.1 " + kuznetsova}));
        ASSERT_EQ(find(popo), (std::vector<std::string>{"3.2 " + popova}));
        switch (c.change) {
            case Change::TextsLonger:
                writeOver(texts, textsLine("3.2", kuznetsova, "Routine") + textsLine("3.1", popova, "Routine"));
                break;
            case Change::TextsAsLong:
                writeOver(texts, textsLine("3.2", kuznetsova) + textsLine("3.1", popova));
                break;
            case Change::StudyIndexReversed: {
                std::ifstream in(index, std::ios::binary);
                const std::string lines(std::istreambuf_iterator<char>(in), {});
                const size_t cut = lines.find('\r') + 1;
                writeOver(index, lines.substr(cut, lines.size() - cut - 1) + ",%StudyMarkedAsRead%\r" + lines.substr(0, cut));
                break;
            }
        }
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(find(kuzn), c.kuzn);
            EXPECT_EQ(find(popo), c.popo);
        }
        EXPECT_EQ(db.StudyLines.size(), 2u);
    }
}

// Every form field filled from a list row takes the row's texts through core::RowTexts (its own
// texts, the name with its "^"): no source fills a field from a row's 8-bit text, which holds "?"
// for the letters that code page lacks and ", " for the name's "^".
TEST(StudySearch, NoFormFieldIsFilledFromARowsEightBitText) {
    const std::regex filled(R"(set(Current)?Text\(\s*[Qq]\(\s*([A-Za-z_]+)(\.|->)(PatientName|PatientID|ReferringPhysicianName|StudyDescription|AccessionNumber)\s*\))");
    // The keys of an open request from another program (no row of a list).
    const std::set<std::pair<std::string, std::string>> notRows = {{"browser/forms/study_browser_form.cpp", "r"}};
    std::vector<std::string> found;
    for (const char* top : {"browser", "exchange", "viewer", "core"}) {
        for (const auto& e : fs::recursive_directory_iterator(fs::path(VARKON_SOURCE_DIR) / top)) {
            const std::string rel = fs::relative(e.path(), VARKON_SOURCE_DIR).string();
            if (e.path().extension() != ".cpp" || rel.find("/tests/") != std::string::npos) continue;
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                std::smatch m;
                if (line.find("etText(") != std::string::npos && std::regex_search(line, m, filled) &&
                    !notRows.count({rel, m[2].str()}))
                    found.push_back(rel + ":" + std::to_string(n) + ": " + line);
            }
        }
    }
    for (const std::string& f : found) ADD_FAILURE() << f;
}
