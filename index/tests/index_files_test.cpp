// The index files: field texts, line formats byte for byte, filing with its duplicate, new-series
// and new-study tests, locked appends and rewrites between processes, and the SQLite schema.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "index/index_db.h"
#include "index/index_files.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

IndexTexts ctTexts(const std::string& study, const std::string& series, const std::string& sop) {
    IndexTexts t;
    Text(t, kTextFileName) = "/in/" + sop + ".dcm";
    Text(t, kTextAcquisitionNumber) = "1";
    Text(t, kTextInstanceNumber) = "17";
    Text(t, kTextSopInstanceUid) = sop;
    Text(t, kTextImageDate) = "20260104";
    Text(t, kTextImageTime) = "121314.5";
    Text(t, kTextNumberOfFrames) = "";
    Text(t, kTextSliceLocation) = "-12.5";
    Text(t, kTextSopClassUid) = "1.2.840.10008.5.1.4.1.1.2";
    Text(t, kTextImageOrientation) = "1\\0\\0\\0\\1\\0";
    Text(t, kTextImagePositionPatient) = "-100\\-100\\-12.5";
    Text(t, kTextImageType) = "ORIGINAL\\PRIMARY\\AXIAL";
    Text(t, kTextSeriesNumber) = "3";
    Text(t, kTextSeriesInstanceUid) = series;
    Text(t, kTextModality) = "CT";
    Text(t, kTextSeriesDate) = "20260103";
    Text(t, kTextSeriesTime) = "111213";
    Text(t, kTextSeriesDescription) = "Axial\t3mm";
    Text(t, kTextPatientPosition) = "HFS";
    Text(t, kTextBodyPartExamined) = "HEAD";
    Text(t, kTextStudyInstanceUid) = study;
    Text(t, kTextStudyDate) = "20260102";
    Text(t, kTextStudyTime) = "101112";
    Text(t, kTextPatientId) = "PID1";
    Text(t, kTextPatientBirthDate) = "19700101";
    Text(t, kTextPatientName) = "Alpha, Beta & Gamma";
    Text(t, kTextReferringPhysician) = "Ref^Doc";
    Text(t, kTextAccessionNumber) = "ACC7";
    Text(t, kTextModalitiesInStudy) = "";
    Text(t, kTextStudyDescription) = "Head\nstudy";
    Text(t, kTextCallingAeTitle) = "Local Fileset";
    Text(t, kTextFurther) = "Unknown";
    return t;
}

WriteIndexOptions quick() {
    WriteIndexOptions o;
    o.retryWait = std::chrono::milliseconds(1);
    o.registrationDate = "13.12.2026";
    return o;
}

std::vector<std::string> linesOf(const fs::path& p) {
    std::vector<std::string> lines;
    ReadIndexFile(p, lines);
    return lines;
}

}  // namespace

TEST(IndexFiles, CleaningAndPadding) {
    struct Clean {
        std::string in;
        char rep;
        std::string out;
    };
    const Clean cleans[] = {
        {"Alpha, Beta & Gamma", '\0', "Alpha^ Beta ^ Gamma"},
        {"Head\tstudy\r\n", '\0', "Headstudy"},
        {std::string("a\x1e" "b\x1f" "c", 5), '\0', "ab\x1f" "c"},  // 30 dropped, 31 kept
        {"M\xfcller \xa7 1", '\0', "M\xfcller  1"},  // other bytes above 127 are text; the tail's mark is not
        {"a,b&c", '-', "a-b-c"},
        {"a,b&c", '/', "a/b/c"},
        {"", '\0', ""},
    };
    for (const auto& c : cleans) EXPECT_EQ(CleanIndexField(c.in, c.rep), c.out) << c.in;

    // Raw header values: padding and surrounding control characters go before the cleaning.
    const std::pair<std::string, std::string> raws[] = {
        {"  ID 7 ", "ID 7"}, {std::string("X\0", 2), "X"}, {"\r \tA,B\r\n", "A^B"},
        {"Line\rBreak,Name", "LineBreak^Name"}, {" \xa7 ", ""}, {"\xa7 A", "A"}, {"", ""},
        {"\x1f A \x1f", "A"}, {" a \x1f b\r ", "a \x1f b"}, {"\r\xa7 \x1f", ""},
    };
    for (const auto& [in, out] : raws) {
        EXPECT_EQ(IndexFieldText(in), out) << in;
        // A writer that cleaned the value before gets the same field.
        EXPECT_EQ(IndexFieldText(CleanIndexField(in)), out) << in;
        // And every line holds that field.
        IndexTexts t = ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.1");
        Text(t, kTextStudyDescription) = Text(t, kTextSeriesDescription) = Text(t, kTextImageType) = in;
        EXPECT_EQ(*IndexField(StudyIndexLine(t, "01.01.2026"), 10), out) << in;
        EXPECT_EQ(*IndexField(SeriesIndexLine(t), 6), out) << in;
        EXPECT_EQ(*IndexField(ImageIndexLine(t), 13), out) << in;
    }

    const std::pair<std::string, std::string> pads[] = {
        {"12", "0000000012"},       {"A7", "0000000007"},       {"", ""},
        {"X", "0000000000"},        {" ", "0000000000"},        {"-5", "0000000005"},
        {"12345678901", "2345678901"}, {"0000000012", "0000000012"}, {"1.5", "0000000015"},
    };
    for (const auto& [in, out] : pads) EXPECT_EQ(PadNumber10(in), out) << in;
}

TEST(IndexFiles, UidsThatMayBecomePaths) {
    const std::pair<std::string, bool> cases[] = {
        {"1.2.840.10008", true}, {"0", true},          {std::string(64, '1'), true},
        {"", false},             {"../x", false},      {"1.2/..", false},
        {std::string(65, '1'), false}, {"1..2", false}, {"1.", false},
        {".1", false},           {"1.2 ", false},      {"1.2\n", false},
    };
    for (const auto& [uid, ok] : cases) EXPECT_EQ(IsIndexUid(uid), ok) << "\"" << uid << "\"";
}

TEST(IndexFiles, LinesAndFields) {
    // CR, LF and CR LF in one file; empty lines and a missing last line end are no lines.
    auto lines = SplitIndexLines("a,b\rc\nd,e\r\n\r\nf");
    EXPECT_EQ(lines, (std::vector<std::string>{"a,b", "c", "d,e", "f"}));
    EXPECT_EQ(IndexField("a,,c", 2), std::optional<std::string_view>(""));
    EXPECT_EQ(IndexField("a,,c", 3), std::optional<std::string_view>("c"));
    EXPECT_EQ(IndexField("a,,c", 4), std::nullopt);
    EXPECT_TRUE(IndexFieldEquals("1.2.3.4,x", 1, "1.2.3.4"));
    EXPECT_FALSE(IndexFieldEquals("1.2.3.45,x", 1, "1.2.3.4"));
    EXPECT_EQ(SplitIndexFields("a,,"), (std::vector<std::string>{"a", "", ""}));
}

TEST(IndexFiles, TailDateFollowsTheShortDateSetting) {
    TempDir t("ix");
    SetShortDateFormat("yyyy-MM-dd");
    const std::string iso = ShortDateToday();
    SetShortDateFormat("");
    ASSERT_EQ(iso.size(), 10u);
    EXPECT_EQ(iso[4], '-');
    WriteIndexOptions o = quick();
    o.registrationDate.clear();
    ASSERT_EQ(WriteIndexRecordsEx(t / "db", ctTexts("1.1", "1.1.1", "1.1.1.1"), o), WriteIndexResult::Written);
    const std::string line = linesOf(t / "db" / "ZelkStudy.dir").at(0);
    EXPECT_EQ(line.substr(line.size() - 12), ",\xa7" + ShortDateToday());
}

// The three files of a first object, byte for byte; a second object of the same series adds
// one image line; a second series adds a series line but no study line.
TEST(IndexFiles, GoldenFilesOfFirstObjects) {
    TempDir t("ix");
    const fs::path db = t / "db";
    ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.9", "1.2.9.1", "1.2.9.1.1"), quick()), WriteIndexResult::Written);
    IndexTexts second = ctTexts("1.2.9", "1.2.9.1", "1.2.9.1.2");
    Text(second, kTextInstanceNumber) = "18";
    Text(second, kTextNumberOfFrames) = "3";
    ASSERT_EQ(WriteIndexRecordsEx(db, second, quick()), WriteIndexResult::Written);
    IndexTexts other = ctTexts("1.2.9", "1.2.9.2", "1.2.9.2.1");
    Text(other, kTextSeriesNumber) = "12";
    Text(other, kTextModality) = "MR";
    ASSERT_EQ(WriteIndexRecordsEx(db, other, quick()), WriteIndexResult::Written);

    EXPECT_EQ(slurp(db / "ZelkStudy.dir"),
              "1.2.9,20260102,101112,PID1,19700101,Alpha^ Beta ^ Gamma,Ref^Doc,ACC7,CT,Headstudy,\xa7"
              "13.12.2026\r");
    EXPECT_EQ(slurp(db / "1.2.9" / "Series.dir"),
              "0000000003,1.2.9.1,CT,20260103,111213,Axial3mm,HFS,HEAD,,\r"
              "0000000012,1.2.9.2,MR,20260103,111213,Axial3mm,HFS,HEAD,,\r");
    EXPECT_EQ(slurp(db / "1.2.9" / "1.2.9.1" / "Image.dir"),
              "0000000001,0000000017,1.2.9.1.1,20260104,121314.5,,,-12.5,1.2.840.10008.5.1.4.1.1.2,,"
              "1\\0\\0\\0\\1\\0,-100\\-100\\-12.5,ORIGINAL\\PRIMARY\\AXIAL\r"
              "0000000001,0000000018,1.2.9.1.2,20260104,121314.5,,3,-12.5,1.2.840.10008.5.1.4.1.1.2,,"
              "1\\0\\0\\0\\1\\0,-100\\-100\\-12.5,ORIGINAL\\PRIMARY\\AXIAL\r");
    EXPECT_EQ(SplitIndexFields(linesOf(db / "1.2.9" / "1.2.9.1" / "Image.dir").at(0)).size(), 13u);
}

// A study's own texts (UTF-8, every letter) go beside the study index, one line per study line
// written; the study line itself stays the 8-bit line, "?" for what the code page lacks. A texts
// record given none of its own (an outside caller's 36 texts) keeps the 8-bit texts read as
// Windows-1252. The last line of a UID holds, as a rewrite adds one.
TEST(IndexFiles, OwnTextsBesideTheStudyLine) {
    TempDir t("ixown");
    const fs::path db = t / "db";
    IndexTexts k = ctTexts("1.2.7", "1.2.7.1", "1.2.7.1.1");
    Text(k, kTextPatientName) = "?????????^????";
    Text(k, kTextPatientId) = "?123";
    Text(k, kTextReferringPhysician) = "Dvo?\xE1k^?ukasz";
    k.own = {"Кузнецова^Анна", "Ж123", "Dvořák^Łukasz", "ACC7", "Голова\tМРТ"};
    ASSERT_EQ(WriteIndexRecordsEx(db, k, quick()), WriteIndexResult::Written);
    ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.8", "1.2.8.1", "1.2.8.1.1"), quick()), WriteIndexResult::Written);
    EXPECT_EQ(slurp(db / "ZelkStudy.dir"),
              "1.2.7,20260102,101112,?123,19700101,?????????^????,Dvo?\xE1k^?ukasz,ACC7,CT,Headstudy,\xa7"
              "13.12.2026\r"
              "1.2.8,20260102,101112,PID1,19700101,Alpha^ Beta ^ Gamma,Ref^Doc,ACC7,CT,Headstudy,\xa7"
              "13.12.2026\r");
    EXPECT_EQ(slurp(db / kStudyTextsName),
              "1.2.7\tКузнецова^Анна\tЖ123\tDvořák^Łukasz\tACC7\tГоловаМРТ\r"
              "1.2.8\tAlpha, Beta & Gamma\tPID1\tRef^Doc\tACC7\tHeadstudy\r");
    // A later object of the study writes no second line; a newer line holds over the first.
    ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.7", "1.2.7.1", "1.2.7.1.2"), quick()), WriteIndexResult::Written);
    ASSERT_TRUE(AppendStudyTexts(db, "1.2.7", {"Кузнецова^Анна Петровна", "Ж123", "", "", ""}));
    std::unordered_map<std::string, StudyOwnTexts> read;
    ReadStudyTexts(slurp(db / kStudyTextsName), read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read["1.2.7"], (StudyOwnTexts{"Кузнецова^Анна Петровна", "Ж123", "", "", ""}));
    EXPECT_EQ(read["1.2.8"][kOwnPatientName], "Alpha, Beta & Gamma");
}

// Lines of the study texts that are not whole are passed over, read whole or followed as the
// file grows: a line cut short (its letters and fields cut), garbage, a line without a usable UID;
// a last line without its end waits until a writer ends it.
TEST(IndexFiles, DamagedStudyTextsLinesArePassedOver) {
    TempDir t("ixowndamage");
    const fs::path db = t / "db";
    fs::create_directories(db);
    const std::string good = StudyTextsLine("1.1", {"Y\xC4\xB1lmaz^Ay\xC5\x9F" "e", "P1", "", "", "Knee"});  // Yılmaz^Ayşe
    const std::string cases[] = {
        "1.1\tY\xC4",                              // cut inside a letter and before the other texts
        "1.1\tYilmaz^Ay\tP1",                      // cut between texts
        "1.1\tY\xFF\xFElmaz\tP1\t\t\tKnee",          // bytes that are no UTF-8
        "..\tYilmaz^Ay\tP1\t\t\tKnee",               // no UID
        std::string("\0\0\0\0", 4),                  // garbage
    };
    std::string content = good + "\r";
    for (const std::string& c : cases) content += c + "\r";
    const std::string unended = StudyTextsLine("1.2", {"Tan^Mei", "P2", "", "", ""});
    spit(db / kStudyTextsName, content + unended.substr(0, 9));
    std::unordered_map<std::string, StudyOwnTexts> read;
    ReadStudyTexts(slurp(db / kStudyTextsName), read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read["1.1"], (StudyOwnTexts{"Y\xC4\xB1lmaz^Ay\xC5\x9F" "e", "P1", "", "", "Knee"}));
    StudyTextsTable table;
    bool whole = false;
    std::vector<uint32_t> changed;
    table.Update(db, whole, changed);
    ASSERT_EQ(table.Size(), 1u);
    EXPECT_EQ(table.Texts(0), read["1.1"]);
    EXPECT_EQ(table.PassedOver(), std::size(cases));
    // The writer ends the last line; it is taken then, also when followed.
    {
        std::ofstream out(db / kStudyTextsName, std::ios::binary | std::ios::app);
        out << unended.substr(9) << "\r";
    }
    table.Update(db, whole, changed);
    EXPECT_FALSE(whole);
    ASSERT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.Uid(1), "1.2");
    EXPECT_EQ(table.Texts(1)[kOwnPatientName], "Tan^Mei");
    EXPECT_EQ(table.Texts(0), read["1.1"]);
    read.clear();
    ReadStudyTexts(slurp(db / kStudyTextsName), read);
    EXPECT_EQ(read.size(), 2u);
}

// The table of the texts, followed as the file grows by many studies (past several growths of
// its slots), some written again (the later line replaces all texts) and some with a field more
// than it knows: it holds what the file read whole holds, and no study it lacks.
TEST(IndexFiles, StudyTextsTableFollowsManyStudiesAsTheWholeFileReads) {
    TempDir t("ixtextsmany");
    const fs::path db = t / "db";
    fs::create_directories(db);
    auto lineOf = [](int i, int version) {
        const std::string n = std::to_string(i);
        std::string line = StudyTextsLine("1.9." + n, {"Кузнецова^" + n + "v" + std::to_string(version), "ID" + n, "",
                                                       i % 3 ? "A" + n : "", std::string(size_t(i % 40), 'd')});
        // A field a later version may add: the description still ends at its tab.
        if (i % 7 == 0) line += "\tlater";
        return line + "\r";
    };
    StudyTextsTable table;
    bool whole = false;
    std::vector<uint32_t> changed;
    std::string content;
    for (int batch = 0; batch < 12; ++batch) {
        for (int i = batch * 100; i < batch * 100 + 100; ++i) content += lineOf(i, 0);
        // Studies of earlier batches written again.
        for (int i = 0; i < batch * 100; i += 37) content += lineOf(i, batch);
        if (batch == 0) spit(db / kStudyTextsName, content);
        else std::ofstream(db / kStudyTextsName, std::ios::binary | std::ios::app) << content.substr(slurp(db / kStudyTextsName).size());
        table.Update(db, whole, changed);
        ASSERT_EQ(whole, batch == 0);
    }
    std::unordered_map<std::string, StudyOwnTexts> read;
    ReadStudyTexts(content, read);
    ASSERT_EQ(table.Size(), read.size());
    for (const auto& [uid, own] : read) {
        const int64_t slot = table.Find(uid);
        ASSERT_GE(slot, 0) << uid;
        EXPECT_EQ(table.Uid(uint32_t(slot)), uid);
        EXPECT_EQ(table.Texts(uint32_t(slot)), own) << uid;
        for (int k = 0; k < kOwnTextCount; ++k) EXPECT_EQ(table.Text(uint32_t(slot), StudyOwnText(k)), own[size_t(k)]);
    }
    for (const char* absent : {"1.9.1200", "1.9", "1.9.10.", ""}) EXPECT_EQ(table.Find(absent), -1) << absent;
}

// The studies without own texts (filed by an earlier version) are listed once each; their texts
// are added batch by batch, never over texts another writer added meanwhile.
TEST(IndexFiles, OwnTextsAddedForStudiesWithoutThem) {
    TempDir t("ixownfill");
    const fs::path db = t / "db";
    for (const char* study : {"1.2.1", "1.2.2", "1.2.3"})
        ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts(study, std::string(study) + ".1", std::string(study) + ".1.1"), quick()),
                  WriteIndexResult::Written);
    // Only the first study's texts, as if the others were filed before texts were kept.
    const std::string first = slurp(db / kStudyTextsName).substr(0, slurp(db / kStudyTextsName).find('\r') + 1);
    spit(db / kStudyTextsName, first);
    EXPECT_EQ(StudiesWithoutOwnTexts(db), (std::vector<std::string>{"1.2.2", "1.2.3"}));
    StudyTextsFiller filler;
    const StudyOwnTexts second{"Second^Read", "P2", "", "", ""}, third{"Third^Read", "P3", "", "", ""};
    EXPECT_EQ(filler.AppendMissing(db, {{"1.2.2", second}}), 1);
    // Modify gives the third study its texts before the filler comes to it.
    const StudyOwnTexts modified{"Third^Modified", "P3", "", "", ""};
    ASSERT_TRUE(AppendStudyTexts(db, "1.2.3", modified));
    EXPECT_EQ(filler.AppendMissing(db, {{"1.2.3", third}, {"1.2.2", second}}), 0);
    std::unordered_map<std::string, StudyOwnTexts> read;
    ReadStudyTexts(slurp(db / kStudyTextsName), read);
    EXPECT_EQ(read["1.2.2"], second);
    EXPECT_EQ(read["1.2.3"], modified);
    EXPECT_TRUE(StudiesWithoutOwnTexts(db).empty());
    // The file replaced meanwhile (a restored copy without the second study's line): read whole.
    spit(t / "copy", first);
    fs::rename(t / "copy", db / kStudyTextsName);
    EXPECT_EQ(filler.AppendMissing(db, {{"1.2.2", second}}), 1);
    read.clear();
    ReadStudyTexts(slurp(db / kStudyTextsName), read);
    EXPECT_EQ(read["1.2.2"], second);
}

TEST(IndexFiles, DuplicatesComparedByExactField) {
    TempDir t("ix");
    const fs::path db = t / "db";
    const fs::path image = db / "1.2.3" / "1.2.3.1" / "Image.dir";
    ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.3", "1.2.3.1", "1.2.3.45"), quick()), WriteIndexResult::Written);
    // Filing the same object again writes nothing and still counts as listed.
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.3", "1.2.3.1", "1.2.3.45"), quick()), WriteIndexResult::Duplicate);
    EXPECT_TRUE(WriteIndexRecords(db.string(), ctTexts("1.2.3", "1.2.3.1", "1.2.3.45")));
    // A UID that is a prefix of a listed one, and one that occurs in another field, are new.
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.3", "1.2.3.1", "1.2.3.4"), quick()), WriteIndexResult::Written);
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.2.3", "1.2.3.1", "20260104"), quick()), WriteIndexResult::Written);
    auto lines = linesOf(image);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(*IndexField(lines[1], 3), "1.2.3.4");
    EXPECT_EQ(linesOf(db / "ZelkStudy.dir").size(), 1u);
    EXPECT_EQ(linesOf(db / "1.2.3" / "Series.dir").size(), 1u);
}

// Every index file below a root, relative path to content.
std::map<std::string, std::string> indexFilesBelow(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = slurp(e.path());
    return out;
}

// A writer that keeps its cache from one object to the next writes exactly what one without it
// writes, while another writer appends to the same image index, rewrites it, or the whole index
// is removed between its objects: each time it sees the file as it is now.
TEST(IndexFiles, CachedWriterWritesWhatAnyWriterWrites) {
    TempDir t("ix");
    const fs::path cached = t / "cached", plain = t / "plain";
    IndexWriteCache cache;
    auto both = [&](const IndexTexts& x, WriteIndexResult want) {
        EXPECT_EQ(WriteIndexRecordsEx(cache, cached, x, quick()), want) << Text(x, kTextSopInstanceUid);
        EXPECT_EQ(WriteIndexRecordsEx(plain, x, quick()), want) << Text(x, kTextSopInstanceUid);
    };
    // One series after another, back to the first, and a duplicate.
    for (const char* sop : {"1.2.3.1.1", "1.2.3.1.2", "1.2.3.1.3"}) both(ctTexts("1.2.3", "1.2.3.1", sop), WriteIndexResult::Written);
    both(ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.3"), WriteIndexResult::Duplicate);
    both(ctTexts("1.2.3", "1.2.3.2", "1.2.3.2.1"), WriteIndexResult::Written);
    both(ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.4"), WriteIndexResult::Written);
    both(ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.2"), WriteIndexResult::Duplicate);
    EXPECT_EQ(indexFilesBelow(cached), indexFilesBelow(plain));

    const fs::path image = cached / "1.2.3" / "1.2.3.1" / "Image.dir";
    // Another writer files an object into the cached series: the cached writer sees it listed.
    ASSERT_EQ(WriteIndexRecordsEx(cached, ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.5"), quick()), WriteIndexResult::Written);
    EXPECT_EQ(WriteIndexRecordsEx(cache, cached, ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.5"), quick()),
              WriteIndexResult::Duplicate);
    EXPECT_EQ(WriteIndexRecordsEx(cache, cached, ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.6"), quick()),
              WriteIndexResult::Written);
    EXPECT_EQ(linesOf(image).size(), 6u);
    // A rewrite replaces the file (here dropping the line of 1.2.3.1.6): the object is new again
    // and its line goes into the new file.
    ASSERT_TRUE(RewriteIndexFile(image, [](std::vector<std::string>& lines) {
        lines.pop_back();
        return true;
    }));
    EXPECT_EQ(WriteIndexRecordsEx(cache, cached, ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.6"), quick()),
              WriteIndexResult::Written);
    auto lines = linesOf(image);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(*IndexField(lines[5], 3), "1.2.3.1.6");
    // The whole index removed: study, series and image lines come anew.
    fs::remove_all(cached);
    EXPECT_EQ(WriteIndexRecordsEx(cache, cached, ctTexts("1.2.3", "1.2.3.1", "1.2.3.1.7"), quick()),
              WriteIndexResult::Written);
    EXPECT_EQ(linesOf(cached / "ZelkStudy.dir").size(), 1u);
    EXPECT_EQ(linesOf(cached / "1.2.3" / "Series.dir").size(), 1u);
    EXPECT_EQ(linesOf(image).size(), 1u);
    // Without the lock being left held: another writer gets it at once.
    LockedIndexFile other;
    EXPECT_TRUE(other.open(image, false));
    other.close();

    // Two cached writers (two processes' registrations) taking turns on three series, each
    // keeping two: each sees what the other appended, no object is listed twice, and the files
    // are those a writer without cache makes.
    const fs::path shared = t / "shared", alone = t / "alone";
    IndexWriteCache a(2), b(2);
    for (int i = 0; i < 30; ++i) {
        const std::string series = "1.4." + std::to_string(i % 3 + 1);
        const IndexTexts x = ctTexts("1.4", series, series + "." + std::to_string(i / 2));
        const WriteIndexResult want = WriteIndexRecordsEx(alone, x, quick());
        EXPECT_EQ(WriteIndexRecordsEx(i % 2 ? a : b, shared, x, quick()), want) << i;
    }
    EXPECT_EQ(indexFilesBelow(shared), indexFilesBelow(alone));
}

// A study's line carries the modality of its first object; when that was an object without an
// image (report, key object selection, presentation state), the study takes the modality of
// its images once their first series comes, for every writer. A study that had images keeps
// theirs; one without any keeps what it had; the rest of the line stays byte for byte.
TEST(IndexFiles, StudyShowsTheModalityOfItsImagesBeforeReportsAndKeyObjects) {
    struct Case {
        std::vector<std::string> modalities;  // of the study's series, in the order filed
        std::string shown;
    };
    const Case cases[] = {
        {{"KO", "SR", "CT", "CT"}, "CT"}, {{"KO", "CT", "SR"}, "CT"}, {{"PR", "MR"}, "MR"},
        {{"CT", "KO", "SR"}, "CT"},       {{"SR", "KO"}, "SR"},      {{"CT", "MR"}, "CT"},
    };
    for (const bool cached : {false, true}) {
        TempDir t("ix");
        const fs::path db = t / "db";
        IndexWriteCache cache;
        int n = 0;
        for (const Case& c : cases) {
            const std::string study = "1.9." + std::to_string(++n);
            SCOPED_TRACE(::testing::PrintToString(c.modalities) + (cached ? ", cached" : ""));
            // Another study's line around it stays as it is.
            IndexTexts other = ctTexts("1.8." + std::to_string(n), "1.8.1", "1.8.1.1");
            Text(other, kTextModality) = "KO";
            ASSERT_EQ(cached ? WriteIndexRecordsEx(cache, db, other, quick()) : WriteIndexRecordsEx(db, other, quick()),
                      WriteIndexResult::Written);
            std::string firstLine;
            for (size_t i = 0; i < c.modalities.size(); ++i) {
                const std::string series = study + "." + std::to_string(i + 1);
                IndexTexts x = ctTexts(study, series, series + ".1");
                Text(x, kTextModality) = c.modalities[i];
                ASSERT_EQ(cached ? WriteIndexRecordsEx(cache, db, x, quick()) : WriteIndexRecordsEx(db, x, quick()),
                          WriteIndexResult::Written);
                if (i == 0) firstLine = StudyIndexLine(x, "13.12.2026");
            }
            std::vector<std::string> lines;
            for (const auto& l : linesOf(db / "ZelkStudy.dir"))
                if (StudyLineUid(l) == study) lines.push_back(l);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(IndexField(lines[0], 9).value_or("?"), c.shown);
            // Only the modality changed.
            auto fields = SplitIndexFields(firstLine);
            fields[8] = c.shown;
            EXPECT_EQ(SplitIndexFields(lines[0]), fields);
            EXPECT_EQ(IndexField(linesOf(db / "ZelkStudy.dir").at(size_t(2 * n - 2)), 9).value_or("?"), "KO");
        }
    }
}

TEST(IndexFiles, StudyLineOnlyForAStudyWithoutSeriesIndex) {
    TempDir t("ix");
    const fs::path db = t / "db";
    // Another writer made the study's Series.dir; its study line is missing and stays so.
    spit(db / "1.5" / "Series.dir", "0000000001,1.5.1,CT,,,,,,,\r");
    ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.5", "1.5.2", "1.5.2.1"), quick()), WriteIndexResult::Written);
    EXPECT_FALSE(fs::exists(db / "ZelkStudy.dir"));
    EXPECT_EQ(linesOf(db / "1.5" / "Series.dir").size(), 2u);
}

TEST(IndexFiles, FileNamesFoundInAnyCase) {
    TempDir t("ix");
    const fs::path db = t / "db";
    spit(db / "ZELKSTUDY.DIR", "1.7,,,,,,,,,,\xa7" "01.01.2026\r");
    spit(db / "1.7" / "series.dir", "0000000001,1.7.1,CT,,,,,,,\r");
    spit(db / "1.7" / "1.7.1" / "IMAGE.DIR", "0000000001,0000000001,1.7.1.1,,,,,,,,,,\r\n");
    ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.7", "1.7.1", "1.7.1.2"), quick()), WriteIndexResult::Written);
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.7", "1.7.1", "1.7.1.1"), quick()), WriteIndexResult::Duplicate);
    EXPECT_FALSE(fs::exists(db / "1.7" / "1.7.1" / "Image.dir"));
    EXPECT_EQ(linesOf(db / "1.7" / "1.7.1" / "IMAGE.DIR").size(), 2u);
    EXPECT_EQ(StudyIndexPath(db), db / "ZELKSTUDY.DIR");
    EXPECT_EQ(SeriesIndexPath(db, "1.7"), db / "1.7" / "series.dir");
    EXPECT_EQ(ImageIndexPath(db, "1.9", "1.9.1"), db / "1.9" / "1.9.1" / "Image.dir");
}

TEST(IndexFiles, HostileUidsWriteNothing) {
    TempDir t("ix");
    const fs::path db = t / "db";
    for (const std::string& bad : {std::string(), std::string("../x"), std::string("1.2/.."), std::string(65, '7')}) {
        for (IndexText pos : {kTextStudyInstanceUid, kTextSeriesInstanceUid, kTextSopInstanceUid}) {
            IndexTexts texts = ctTexts("1.2", "1.2.1", "1.2.1.1");
            Text(texts, pos) = bad;
            std::string err;
            EXPECT_EQ(WriteIndexRecordsEx(db, texts, quick(), &err), WriteIndexResult::Refused) << bad;
            EXPECT_FALSE(err.empty());
        }
    }
    EXPECT_FALSE(fs::exists(db));
    EXPECT_TRUE(fs::is_empty(t.path()));
}

// A value with a line break or a comma cannot add a line or a field: unchanged fields lose CR
// and LF and have "," as "^", cleaned ones lose every control character.
TEST(IndexFiles, LineBreaksInValuesStayInTheirLine) {
    TempDir t("ix");
    const fs::path db = t / "db";
    IndexTexts texts = ctTexts("1.3", "1.3.1", "1.3.1.1");
    Text(texts, kTextImageType) = "DERIVED\r0000000001,0000000001,1.3.1.9";
    Text(texts, kTextModality) = "CT\n1.3.9";
    Text(texts, kTextSliceLocation) = "1,5";
    Text(texts, kTextManufacturer) = "Maker, Inc";
    ASSERT_EQ(WriteIndexRecordsEx(db, texts, quick()), WriteIndexResult::Written);
    auto image = linesOf(db / "1.3" / "1.3.1" / "Image.dir");
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(SplitIndexFields(image[0]).size(), 13u);
    EXPECT_EQ(*IndexField(image[0], 8), "1^5");
    EXPECT_EQ(*IndexField(image[0], 9), "1.2.840.10008.5.1.4.1.1.2");
    auto series = linesOf(db / "1.3" / "Series.dir");
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(*IndexField(series[0], 9), "Maker^ Inc");
    EXPECT_EQ(linesOf(db / "ZelkStudy.dir").size(), 1u);
}

// Failures: every try fails when the series folder cannot be made; a try that fails after its
// image line was appended takes the line back, so the index stays as it was. A file where a
// study folder belongs is no such failure: it is set aside, and the object filed.
TEST(IndexFiles, FailedTriesLeaveNothingBehind) {
    TempDir t("ix");
    const fs::path db = t / "db";
    const fs::path blocked = t / "blocked";
    spit(blocked, "a file where the database folder belongs");
    WriteIndexOptions o = quick();
    o.tries = 3;
    std::string err;
    auto start = std::chrono::steady_clock::now();
    o.retryWait = std::chrono::milliseconds(40);
    EXPECT_EQ(WriteIndexRecordsEx(blocked, ctTexts("1.4", "1.4.1", "1.4.1.1"), o, &err), WriteIndexResult::Failed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));  // two pauses
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(slurp(blocked), "a file where the database folder belongs");

    spit(db / "1.4", "a file where the study folder belongs");
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.4", "1.4.1", "1.4.1.1"), o), WriteIndexResult::Written);
    EXPECT_EQ(linesOf(db / "1.4" / "1.4.1" / "Image.dir").size(), 1u);
    EXPECT_EQ(slurp(db / "1.4.damaged"), "a file where the study folder belongs");

    // Series.dir cannot be opened as a file: the image line must not survive the try.
    fs::create_directories(db / "1.6" / "Series.dir");
    o.retryWait = std::chrono::milliseconds(1);
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.6", "1.6.1", "1.6.1.1"), o), WriteIndexResult::Failed);
    EXPECT_EQ(slurp(db / "1.6" / "1.6.1" / "Image.dir"), "");
    // Once the obstacle is gone the object is filed in full.
    fs::remove(db / "1.6" / "Series.dir");
    EXPECT_EQ(WriteIndexRecordsEx(db, ctTexts("1.6", "1.6.1", "1.6.1.1"), o), WriteIndexResult::Written);
    EXPECT_EQ(linesOf(db / "1.6" / "Series.dir").size(), 1u);
    EXPECT_EQ(linesOf(db / "ZelkStudy.dir").size(), 2u);
}

TEST(IndexFiles, RewriteUsesCrLfKeepsBackupAndReadsTheSame) {
    TempDir t("ix");
    const fs::path file = t / "ZelkStudy.dir";
    const fs::path bak = t / "ZelkStudy.dir.bak";
    spit(file, "1.1,a\r1.2,b\r");
    auto before = linesOf(file);
    ASSERT_TRUE(RewriteIndexFile(file, [](std::vector<std::string>&) { return true; }, &bak));
    EXPECT_EQ(slurp(file), "1.1,a\r\n1.2,b\r\n");
    EXPECT_EQ(slurp(bak), "1.1,a\r1.2,b\r");
    EXPECT_EQ(linesOf(file), before);
    // An append after a rewrite keeps both line ends in one file.
    LockedIndexFile f;
    ASSERT_TRUE(f.open(file, false));
    ASSERT_TRUE(f.appendLine("1.3,c"));
    f.close();
    EXPECT_EQ(slurp(file), "1.1,a\r\n1.2,b\r\n1.3,c\r");
    // A file whose last line lost its end gets one before the next line.
    spit(file, "1.1,a");
    ASSERT_TRUE(f.open(file, false));
    ASSERT_TRUE(f.appendLine("1.2,b"));
    f.close();
    EXPECT_EQ(linesOf(file), (std::vector<std::string>{"1.1,a", "1.2,b"}));
    // Declined edits and missing files change nothing.
    EXPECT_FALSE(RewriteIndexFile(file, [](std::vector<std::string>&) { return false; }));
    EXPECT_FALSE(RewriteIndexFile(t / "missing.dir", [](std::vector<std::string>&) { return true; }));
    EXPECT_FALSE(fs::exists(t / "missing.dir"));
    LockedIndexFile missing;
    EXPECT_FALSE(missing.open(t / "missing.dir", false));
}

TEST(IndexFiles, StampsChangeWithEveryWrite) {
    TempDir t("ix");
    const fs::path file = t / "Image.dir";
    EXPECT_TRUE(StampOf(file).missing());
    spit(file, "a\r");
    FileStamp s1 = StampOf(file);
    FileStamp read;
    std::vector<std::string> lines;
    ASSERT_EQ(ReadIndexFile(file, lines, &read), ReadResult::Ok);
    EXPECT_EQ(read, s1);
    // Same size, same second: the rewrite is still seen (new file, nanosecond time).
    ASSERT_TRUE(ReplaceFileContent(file, "b\r"));
    EXPECT_NE(StampOf(file), s1);
    EXPECT_EQ(ReadIndexFile(t / "none", lines), ReadResult::Missing);
}

// Lines read before are given again while the file's stamp stands: every change of the file is
// still read, however the file was changed, also one in the same tick of the file's clock as the
// read before (its time set back here to the stamp that read saw).
TEST(IndexFiles, LinesReadAgainAfterEveryChange) {
    TempDir t("ix");
    const auto writeInPlace = [](const fs::path& f, const std::string& text, bool append) {
        const int fd = ::open(f.c_str(), O_WRONLY | (append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    };
    const auto lines = [](const fs::path& f) {
        std::vector<std::string> l;
        EXPECT_EQ(ReadIndexFile(f, l), ReadResult::Ok);
        return l;
    };
    const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(30);
    struct Case {
        const char* name;
        bool settled;  // the file's time lies well before the first read
        std::function<void(const fs::path&)> change;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"same length in place", true, [&](const fs::path& f) { writeInPlace(f, "1.9,b\r", false); }, {"1.9,b"}},
        {"appended", true, [&](const fs::path& f) { writeInPlace(f, "1.2,c\r", true); }, {"1.1,a", "1.2,c"}},
        {"replaced, same length and time",
         true,
         [&](const fs::path& f) {
             ASSERT_TRUE(ReplaceFileContent(f, "1.8,d\r"));
             fs::last_write_time(f, past);
         },
         {"1.8,d"}},
        {"same tick as the read",
         false,
         [&](const fs::path& f) {
             const auto was = fs::last_write_time(f);
             writeInPlace(f, "1.7,e\r", false);
             fs::last_write_time(f, was);
         },
         {"1.7,e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = t / (std::string(c.name) + ".dir");
        spit(file, "1.1,a\r");
        if (c.settled) fs::last_write_time(file, past);
        EXPECT_EQ(lines(file), std::vector<std::string>{"1.1,a"});
        EXPECT_EQ(lines(file), std::vector<std::string>{"1.1,a"});
        c.change(file);
        EXPECT_EQ(lines(file), c.after);
    }
}

// Two processes at once for a few seconds: one files new studies (appends to the study index),
// the other rewrites the study index over and over, flipping a flag on its first line. No
// appended line may be lost, none may be cut, none may appear twice.
TEST(IndexFiles, ConcurrentAppendsAndRewritesLoseNothing) {
    TempDir t("ix");
    const fs::path db = t / "db";
    spit(db / "ZelkStudy.dir", "1.1,,,,,,,,,,\xa7" "01.01.2026\r");
    // The appender runs for at least two seconds and 40 studies; the rewriter runs until the
    // appender is done, however slow the machine.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int n = 0;
        while (n < 40 || std::chrono::steady_clock::now() < until) {
            const std::string study = "2." + std::to_string(++n);
            if (WriteIndexRecordsEx(db, ctTexts(study, study + ".1", study + ".1.1"), quick()) != WriteIndexResult::Written)
                _exit(2);
        }
        std::ofstream(t / "count") << n;
        _exit(0);
    }
    int rewrites = 0;
    int status = 0;
    for (;;) {
        bool ok = RewriteIndexFile(db / "ZelkStudy.dir", [](std::vector<std::string>& lines) {
            if (LineHasFlag(lines[0], kLockedFlag))
                lines[0].erase(lines[0].find(kLockedFlag));
            else
                lines[0] += kLockedFlag;
            return true;
        });
        ASSERT_TRUE(ok);
        ++rewrites;
        pid_t w = waitpid(child, &status, WNOHANG);
        ASSERT_GE(w, 0);
        if (w == child) break;
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    int n = std::stoi(slurp(t / "count"));
    ASSERT_GE(n, 40);
    ASSERT_GT(rewrites, 1);
    auto lines = linesOf(db / "ZelkStudy.dir");
    ASSERT_EQ(lines.size(), size_t(n) + 1);
    std::set<std::string> seen;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(SplitIndexFields(lines[i]).size(), 11u) << lines[i];
        EXPECT_TRUE(seen.insert(std::string(*IndexField(lines[i], 1))).second) << lines[i];
    }
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(seen.count("2." + std::to_string(i))) << i;
}

// Many writers filing objects of one new study at once, in threads of two processes: one study
// line, one line per series, one line per object.
TEST(IndexFiles, ConcurrentFilingOfOneStudy) {
    TempDir t("ix");
    const fs::path db = t / "db";
    auto fileAll = [&](int base) {
        std::vector<std::thread> threads;
        for (int th = 0; th < 4; ++th)
            threads.emplace_back([&, th] {
                // Every thread of both processes files the same 40 objects, each in its own
                // order: each must be listed once.
                for (int i = 0; i < 40; ++i) {
                    const int k = (i + th * 7 + base * 13) % 40;
                    const std::string series = "1.8." + std::to_string(k % 4);
                    const std::string sop = series + "." + std::to_string(k / 4);
                    WriteIndexRecordsEx(db, ctTexts("1.8", series, sop), quick());
                }
            });
        for (auto& th : threads) th.join();
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fileAll(1);
        _exit(0);
    }
    fileAll(0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(linesOf(db / "ZelkStudy.dir").size(), 1u);
    EXPECT_EQ(linesOf(db / "1.8" / "Series.dir").size(), 4u);
    size_t objects = 0;
    for (int s = 0; s < 4; ++s) {
        auto lines = linesOf(db / "1.8" / ("1.8." + std::to_string(s)) / "Image.dir");
        std::set<std::string> sops;
        for (const auto& l : lines) EXPECT_TRUE(sops.insert(std::string(*IndexField(l, 3))).second) << l;
        objects += lines.size();
    }
    EXPECT_EQ(objects, 40u);
}

// A writer killed in the middle of rewriting a large study index leaves the old or the new
// index, whole.
TEST(IndexFiles, KilledRewriterLeavesAReadableIndex) {
    TempDir t("ix");
    const fs::path file = t / "ZelkStudy.dir";
    std::string content;
    const int kLines = 20000;
    for (int i = 0; i < kLines; ++i) content += "1." + std::to_string(i) + ",20260101,,P,,Name^X,,,CT,Desc,\xa7" "01.01.2026\r";
    spit(file, content);
    int caught = 0;  // rounds killed while a rewrite was under way
    auto temporaries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(t.path()))
            if (e.path().filename().string().rfind("ZelkStudy.dir.", 0) == 0) names.insert(e.path().filename());
        return names;
    };
    for (int round = 0; round < 8; ++round) {
        // The temporary file a killed writer of an earlier round left goes with the next
        // rewrite; a rewrite under way shows as a new one.
        const std::set<std::string> before = temporaries();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                RewriteIndexFile(file, [](std::vector<std::string>& lines) {
                    for (auto& l : lines) {
                        if (LineHasFlag(l, kReadFlag))
                            l.erase(l.find(kReadFlag));
                        else
                            l += kReadFlag;
                    }
                    return true;
                });
            }
        }
        // Kill once a rewrite is under way (its temporary file is there), a little later each round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline)
            for (const auto& name : temporaries()) writing = writing || !before.count(name);
        caught += writing;
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        auto lines = linesOf(file);
        ASSERT_EQ(lines.size(), size_t(kLines)) << "round " << round;
        const bool flagged = LineHasFlag(lines.front(), kReadFlag);
        for (const auto& l : lines) {
            ASSERT_EQ(LineHasFlag(l, kReadFlag), flagged) << "a mixed file in round " << round;
            ASSERT_EQ(SplitIndexFields(l).size(), flagged ? 12u : 11u);
        }
    }
    EXPECT_GT(caught, 0) << "no round hit a rewrite in progress";
    // The killed writers' temporary files are gone after the next rewrite; a file of that
    // pattern that someone is still writing (its lock held) stays, and so does the change log.
    const fs::path busy = t / "ZelkStudy.dir.Busy01";
    spit(busy, "x");
    const int busyFd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(busyFd, 0);
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
    spit(t / "ZelkStudy.dir.notours", "x");  // another name pattern: not this index's
    ASSERT_TRUE(RewriteIndexFile(file, [](std::vector<std::string>&) { return true; }));
    EXPECT_EQ(temporaries(),
              (std::set<std::string>{"ZelkStudy.dir.Busy01", "ZelkStudy.dir.changes", "ZelkStudy.dir.notours"}));
    ::close(busyFd);
}

TEST(IndexFiles, SqliteFilesCarryTheSchema) {
    TempDir t("ix");
    IndexDatabases dbs;
    std::string err;
    ASSERT_TRUE(OpenIndexDatabases(t.path(), dbs, &err)) << err;
    ASSERT_TRUE(dbs.open());
    dbs.reset();
    // Opening again finds the tables and leaves them as they are.
    ASSERT_TRUE(OpenIndexDatabases(t.path(), dbs, &err)) << err;
    dbs.reset();
    const std::pair<const char*, std::string> files[] = {
        {"STUDY.DB", StudyTableStatement() + "\nCREATE INDEX SUID ON [STUDY]([SUID]);\n"},
        {"SERIES.DB", SeriesTableStatement() + "\nCREATE INDEX SERINSTUID ON [SERIES]([SERINSTUID]);\n"},
        {"IMAGE.DB", ImageTableStatement() + "\nCREATE INDEX SOPINSTUID ON [IMAGE]([SOPINSTUID]);\n"},
    };
    for (const auto& [name, schema] : files) {
        auto r = varkon::platform::runProcess({"sqlite3", (t / name).string(), ".schema"}, std::chrono::seconds(20));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, schema) << name;
    }
    EXPECT_EQ(StudyColumnName(1), "SUID");
    EXPECT_EQ(StudyColumnName(9), "MODALITIES");
    EXPECT_EQ(StudyColumnName(15), "INST");
    EXPECT_EQ(StudyColumnName(16), "");
    EXPECT_EQ(StudyColumnName(0), "");
    // A file that is no database: all three stay closed, the call says so.
    TempDir bad("ix");
    spit(bad / "SERIES.DB", std::string(4096, 'x'));
    EXPECT_FALSE(OpenIndexDatabases(bad.path(), dbs, &err));
    EXPECT_FALSE(dbs.study || dbs.series || dbs.image);
}

namespace {

// Files one object of study 1.5 and one of 1.6 through the cache; the study index's lines then.
std::vector<std::string> fileTwoStudies(IndexWriteCache& cache, const fs::path& db) {
    EXPECT_EQ(WriteIndexRecordsEx(cache, db, ctTexts("1.5", "1.5.1", "1.5.1.1"), quick()), WriteIndexResult::Written);
    EXPECT_EQ(WriteIndexRecordsEx(cache, db, ctTexts("1.6", "1.6.1", "1.6.1.1"), quick()), WriteIndexResult::Written);
    return linesOf(db / "ZelkStudy.dir");
}

}  // namespace

// A study index damaged by hand or by a crash: garbage, a study line cut short (the last one
// without its line end). A writer that files an object of that study appends a whole line for it
// once; a study whose line is whole gets none.
TEST(IndexFiles, CachedWriterBringsBackADamagedStudyLine) {
    TempDir t("ix");
    const fs::path db = t / "db";
    IndexWriteCache cache;
    const auto whole = fileTwoStudies(cache, db);
    ASSERT_EQ(whole.size(), 2u);
    // Study 1.5's line cut after its date, garbage before it; 1.6's line as it was.
    spit(db / "ZelkStudy.dir", "\x01\x02garbage,,\r" + whole[1] + "\r1.5,20260102");
    EXPECT_EQ(StudyLineUid("1.5,20260102"), "");
    EXPECT_EQ(StudyLineUid("\x01\x02garbage,,"), "");
    EXPECT_EQ(StudyLineUid(whole[1]), "1.6");

    IndexWriteCache later;  // a writer started after the damage
    for (const char* sop : {"1.5.1.2", "1.5.1.3"})
        ASSERT_EQ(WriteIndexRecordsEx(later, db, ctTexts("1.5", "1.5.1", sop), quick()), WriteIndexResult::Written);
    ASSERT_EQ(WriteIndexRecordsEx(later, db, ctTexts("1.6", "1.6.1", "1.6.1.2"), quick()), WriteIndexResult::Written);
    const auto lines = linesOf(db / "ZelkStudy.dir");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "1.5,20260102");  // the cut line ended, not changed
    EXPECT_EQ(lines[3], whole[0]);
    EXPECT_EQ(linesOf(db / "1.5" / "1.5.1" / "Image.dir").size(), 3u);
}

// A study line cut in place while the file grew (cut to five fields, other bytes appended after
// it): a writer that read the file before does not trust what it read then; the study's next
// object brings a whole line back at once, and only one.
TEST(IndexFiles, CachedWriterBringsBackAStudyLineCutInPlaceWhileTheFileGrew) {
    TempDir t("ix");
    const fs::path db = t / "db";
    IndexWriteCache cache;
    const auto whole = fileTwoStudies(cache, db);
    ASSERT_EQ(whole.size(), 2u);
    const auto fields = SplitIndexFields(whole[0]);
    const std::string cut = fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3] + "," + fields[4];
    const auto before = fs::file_size(db / "ZelkStudy.dir");
    {
        // Cut in place: the same file, written over from its start.
        std::ofstream out(db / "ZelkStudy.dir", std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        out << cut << "\r" << whole[1] << "\r" << std::string(400, 'x') << "\r";
    }
    ASSERT_GT(fs::file_size(db / "ZelkStudy.dir"), before);
    for (const char* sop : {"1.5.1.2", "1.5.1.3"})
        ASSERT_EQ(WriteIndexRecordsEx(cache, db, ctTexts("1.5", "1.5.1", sop), quick()), WriteIndexResult::Written);
    ASSERT_EQ(WriteIndexRecordsEx(cache, db, ctTexts("1.6", "1.6.1", "1.6.1.2"), quick()), WriteIndexResult::Written);
    const auto lines = linesOf(db / "ZelkStudy.dir");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], cut);
    EXPECT_EQ(lines[3], whole[0]);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return StudyLineUid(l) == "1.5"; }), 1);
}

// A series index emptied by damage, or a folder where a series' image index belongs: the next
// object of that series is filed and its series can be seen again (the series line back, a new
// image index begun, the folder kept aside), by a writer that knew the files before the damage
// and by one that did not; the study keeps a single line.
TEST(IndexFiles, DamagedSeriesAndImageIndexesAreRepairedByTheSeriesNextObject) {
    struct Case {
        const char* what;
        bool imageIndexFolder;  // else: the series index cut to 0 bytes
        bool cached;
    };
    const Case cases[] = {{"empty series index, cached", false, true},
                          {"empty series index, one-off", false, false},
                          {"image index a folder, cached", true, true},
                          {"image index a folder, one-off", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("ix");
        const fs::path db = t / "db";
        IndexWriteCache cache;
        auto file = [&](const char* sop) {
            return c.cached ? WriteIndexRecordsEx(cache, db, ctTexts("1.7", "1.7.1", sop), quick())
                            : WriteIndexRecordsEx(db, ctTexts("1.7", "1.7.1", sop), quick());
        };
        ASSERT_EQ(file("1.7.1.1"), WriteIndexResult::Written);
        ASSERT_EQ(WriteIndexRecordsEx(cache, db, ctTexts("1.7", "1.7.2", "1.7.2.1"), quick()), WriteIndexResult::Written);
        const auto seriesLines = linesOf(db / "1.7" / "Series.dir");
        ASSERT_EQ(seriesLines.size(), 2u);
        if (c.imageIndexFolder) {
            fs::remove(db / "1.7" / "1.7.1" / "Image.dir");
            fs::create_directories(db / "1.7" / "1.7.1" / "Image.dir" / "inside");
        } else {
            std::ofstream(db / "1.7" / "Series.dir", std::ios::binary | std::ios::trunc);
        }
        ASSERT_EQ(file("1.7.1.2"), WriteIndexResult::Written);
        const auto series = linesOf(db / "1.7" / "Series.dir");
        EXPECT_EQ(std::count(series.begin(), series.end(), seriesLines[0]), 1);
        const auto images = linesOf(db / "1.7" / "1.7.1" / "Image.dir");
        ASSERT_FALSE(images.empty());
        EXPECT_EQ(IndexField(images.back(), 3).value_or(""), "1.7.1.2");
        if (c.imageIndexFolder) EXPECT_TRUE(fs::is_directory(db / "1.7" / "1.7.1" / "Image.dir.damaged" / "inside"));
        EXPECT_EQ(linesOf(db / "ZelkStudy.dir").size(), 1u);
    }
}

TEST(IndexFiles, ANewSeriesAfterAnEmptiedSeriesIndexKeepsTheStudysOneLine) {
    struct Case {
        const char* what;
        int writer;  // 0: the cache that filed the first series, 1: a new cache (a restarted server), 2: one-off
    };
    const Case cases[] = {{"same cache", 0}, {"new cache", 1}, {"one-off", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("ix");
        const fs::path db = t / "db";
        IndexWriteCache first;
        // Another study before and after, so the study's line is not the only nor the last one.
        ASSERT_EQ(WriteIndexRecordsEx(first, db, ctTexts("1.6", "1.6.1", "1.6.1.1"), quick()), WriteIndexResult::Written);
        ASSERT_EQ(WriteIndexRecordsEx(first, db, ctTexts("1.7", "1.7.1", "1.7.1.1"), quick()), WriteIndexResult::Written);
        ASSERT_EQ(WriteIndexRecordsEx(first, db, ctTexts("1.8", "1.8.1", "1.8.1.1"), quick()), WriteIndexResult::Written);
        const auto studyLinesBefore = linesOf(db / "ZelkStudy.dir");
        ASSERT_EQ(studyLinesBefore.size(), 3u);
        std::ofstream(db / "1.7" / "Series.dir", std::ios::binary | std::ios::trunc);

        IndexWriteCache second;
        const IndexTexts next = ctTexts("1.7", "1.7.2", "1.7.2.1");
        const WriteIndexResult r = c.writer == 0   ? WriteIndexRecordsEx(first, db, next, quick())
                                   : c.writer == 1 ? WriteIndexRecordsEx(second, db, next, quick())
                                                   : WriteIndexRecordsEx(db, next, quick());
        ASSERT_EQ(r, WriteIndexResult::Written);
        EXPECT_EQ(linesOf(db / "ZelkStudy.dir"), studyLinesBefore);
        // The first series comes back with its next object; both are then listed.
        ASSERT_EQ(WriteIndexRecordsEx(db, ctTexts("1.7", "1.7.1", "1.7.1.2"), quick()), WriteIndexResult::Written);
        std::set<std::string> series;
        for (const auto& line : linesOf(db / "1.7" / "Series.dir")) series.emplace(IndexField(line, 2).value_or(""));
        EXPECT_EQ(series, (std::set<std::string>{"1.7.1", "1.7.2"}));
        EXPECT_EQ(linesOf(db / "1.7" / "Series.dir").size(), 2u);
        EXPECT_EQ(linesOf(db / "ZelkStudy.dir"), studyLinesBefore);
    }
}

// Series and image indexes damaged in place (zeroed, garbage, a line cut, a line twice): each is
// told as damaged, and the series' next object, by a writer that keeps its cache or not, keeps
// only the whole lines, each once, appends its own and tells the host which index it mended.
TEST(IndexFiles, IndexesDamagedInPlaceAreToldAndMendedByTheSeriesNextObject) {
    struct Case {
        const char* what;
        bool series;  // the series index is damaged, else the series' image index
        std::function<std::string(const std::string&)> damage;
        size_t wholeLeft;  // lines of the damaged index that stay
    };
    const auto zeroed = [](const std::string& s) { return std::string(s.size(), '\0'); };
    const auto garbage = [](const std::string& s) { return s + "\x01\x02 garbage\r"; };
    const auto cut = [](const std::string& s) { return s.substr(0, s.size() - 9); };
    const auto twice = [](const std::string& s) { return s + s.substr(0, s.find('\r') + 1); };
    const Case cases[] = {
        {"image index zeroed", false, zeroed, 0},   {"image index garbage line", false, garbage, 2},
        {"image index cut mid-line", false, cut, 1}, {"image line twice", false, twice, 2},
        {"series index zeroed", true, zeroed, 0},   {"series index garbage line", true, garbage, 2},
        {"series index cut mid-line", true, cut, 1}, {"series line twice", true, twice, 2},
    };
    std::vector<fs::path> mended;
    SetIndexMendedHook([&](const IndexMend& m) { mended.push_back(m.index); });
    for (const bool cached : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cached ? ", cached" : ", one-off"));
            mended.clear();
            TempDir t("ix");
            const fs::path db = t / "db";
            IndexWriteCache cache;
            auto file = [&](const char* series, const char* sop) {
                return cached ? WriteIndexRecordsEx(cache, db, ctTexts("1.7", series, sop), quick())
                              : WriteIndexRecordsEx(db, ctTexts("1.7", series, sop), quick());
            };
            for (auto [series, sop] : {std::pair{"1.7.1", "1.7.1.1"}, {"1.7.1", "1.7.1.2"}, {"1.7.2", "1.7.2.1"}})
                ASSERT_EQ(file(series, sop), WriteIndexResult::Written);
            const fs::path damaged = c.series ? db / "1.7" / "Series.dir" : db / "1.7" / "1.7.1" / "Image.dir";
            const std::string before = slurp(damaged);
            ASSERT_FALSE(IndexContentDamaged(before, c.series ? IndexLevel::Series : IndexLevel::Image));
            const std::string after = c.damage(before);
            ASSERT_TRUE(IndexContentDamaged(after, c.series ? IndexLevel::Series : IndexLevel::Image));
            EXPECT_EQ(WholeIndexLines(after, c.series ? IndexLevel::Series : IndexLevel::Image).size(), c.wholeLeft);
            {
                // In place, as a disc or another program leaves it.
                std::fstream out(damaged, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
                out << after;
            }
            ASSERT_EQ(file("1.7.1", "1.7.1.3"), WriteIndexResult::Written);
            EXPECT_EQ(mended, std::vector<fs::path>{damaged});
            const std::string now = slurp(damaged);
            EXPECT_FALSE(IndexContentDamaged(now, c.series ? IndexLevel::Series : IndexLevel::Image)) << now;
            // The object's own series is listed once; its image index lists it once.
            const auto series = linesOf(db / "1.7" / "Series.dir");
            EXPECT_EQ(std::count_if(series.begin(), series.end(),
                                    [](const std::string& l) { return IndexFieldEquals(l, 2, "1.7.1"); }),
                      1);
            const auto images = linesOf(db / "1.7" / "1.7.1" / "Image.dir");
            EXPECT_EQ(std::count_if(images.begin(), images.end(),
                                    [](const std::string& l) { return IndexFieldEquals(l, 3, "1.7.1.3"); }),
                      1);
            EXPECT_EQ(linesOf(db / "ZelkStudy.dir").size(), 1u);
        }
    SetIndexMendedHook(nullptr);
}

// A followed file gives only the bytes appended since its last read, and the whole file again
// whenever it was written anew: replaced, cut, or written over in place (a copy over it, an editor
// saving in place) to the same length or longer, which keeps its inode.
TEST(IndexFiles, AFollowedFileWrittenAnewInPlaceIsReadWhole) {
    const std::string before = "1.1\tAnna\r1.2\tIra\r";
    const struct {
        const char* what;
        std::string after;
        bool inPlace;  // written over in place, else appended to
        bool appendedOnly;
    } cases[] = {
        {"appended", "1.3\tOlga\r", false, true},
        {"nothing written", "", false, true},
        {"in place, longer", "1.2\tIra\r1.1\tAnna\r1.3\tOlga\r", true, false},
        {"in place, as long", "1.2\tAnna\r1.1\tIra\r", true, false},
        {"in place, only the last line", "1.1\tAnna\r1.2\tIvo\r", true, false},
        {"in place, only the first line", "1.1\tAnne\r1.2\tIra\r1.3\tOlga\r", true, false},
        {"cut shorter", "1.1\tAnna\r", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("ixfollow");
        const fs::path file = t / "followed.txt";
        spit(file, before);
        IndexFileFollower follower;
        std::string content;
        bool appendedOnly = true;
        ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
        EXPECT_FALSE(appendedOnly);
        ASSERT_EQ(content, before);
        const auto inode = follower.stamp().inode;
        {
            std::ofstream out(file, std::ios::binary | (c.inPlace ? std::ios::trunc : std::ios::app));
            out << c.after;
        }
        ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
        EXPECT_EQ(follower.stamp().inode, inode);
        EXPECT_EQ(appendedOnly, c.appendedOnly);
        EXPECT_EQ(content, c.after);
        EXPECT_EQ(appendedOnly ? before + content : content, slurp(file));
    }
    // Files longer than the edges the follower keeps, written over in the middle only, where
    // the first and last bytes stay: as long as before (a time changed, the size not), or longer
    // (a line edited in place and one appended, each block larger than the edges), read whole;
    // the same bytes written again and one line more are an append.
    TempDir t("ixfollow");
    const fs::path file = t / "followed.txt";
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "1." + std::to_string(i) + "\tName" + std::to_string(i) + "\r";
    spit(file, big);
    IndexFileFollower follower;
    std::string content;
    bool appendedOnly = true;
    ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
    {
        // Another name in a middle line, as long as the one before, written later.
        std::string middle = big;
        const size_t at = middle.find("\tName100\r");
        ASSERT_NE(at, std::string::npos);
        middle.replace(at, 8, "\tMame100");
        const auto before = fs::last_write_time(file);
        {
            std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(std::streamoff(at));
            out << "\tMame100";
        }
        fs::last_write_time(file, before + std::chrono::seconds(3));
        ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
        EXPECT_FALSE(appendedOnly);
        EXPECT_EQ(content, middle);
        // And back.
        spit(file, big);
        fs::last_write_time(file, before + std::chrono::seconds(6));
        ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
        EXPECT_FALSE(appendedOnly);
        EXPECT_EQ(content, big);
    }
    spit(file, big + "1.20000\tName20000\r");
    ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
    EXPECT_TRUE(appendedOnly);
    EXPECT_EQ(content, "1.20000\tName20000\r");
    std::string changed = big + "1.20000\tName20000\r";
    changed[changed.size() - 3] = 'X';
    spit(file, changed + "1.20001\tName20001\r");
    ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
    EXPECT_FALSE(appendedOnly);
    EXPECT_EQ(content, changed + "1.20001\tName20001\r");
    // A line edited in place in a middle block (of the first, a middle and the last whole block
    // and the bytes after them) and one appended, both by one writer between two reads.
    std::string known = content;
    for (const size_t at : {size_t(100), known.size() / 2, (known.size() / 65536) * 65536 - 20, known.size() - 40}) {
        SCOPED_TRACE(at);
        std::string edited = known;
        const size_t name = edited.find("\tName", at);
        ASSERT_NE(name, std::string::npos);
        edited[name + 1] = 'M';
        {
            std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(std::streamoff(name + 1));
            out << 'M';
            out.seekp(0, std::ios::end);
            out << "1.3" << at << "\tAppended\r";
        }
        edited += "1.3" + std::to_string(at) + "\tAppended\r";
        ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
        EXPECT_FALSE(appendedOnly);
        EXPECT_EQ(content, edited);
        known = edited;
    }
    // Appended alone after those: an append again.
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "1.4\tLast\r";
    }
    ASSERT_EQ(follower.updateContent(file, content, appendedOnly), ReadResult::Ok);
    EXPECT_TRUE(appendedOnly);
    EXPECT_EQ(content, "1.4\tLast\r");
}
