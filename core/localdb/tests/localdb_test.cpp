// The index access object on fixture trees: selection by exact UID, series file lists with
// skipped classes, report pages and frames, sorts, stamps and caches, deletion cascades and
// refused UIDs; the local search with its matchers and the study flags.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <thread>
#include <sstream>

#include "core/header/header_class.h"
#include "index/index_changes.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
using varkon::testing::TempDir;
namespace fs = std::filesystem;

// Fixture objects list only the fields a test cares about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr const char* kCt = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kSr = "1.2.840.10008.5.1.4.1.1.88.22";
constexpr const char* kGsps = "1.2.840.10008.5.1.4.1.1.11.1";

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

struct Obj {
    std::string study, series, sop;
    std::string instance = "1";
    std::string frames;
    std::string cls = kCt;
    std::string time = "120000";
    std::string slice = "0";
    std::string seriesNumber = "1";
    std::string name = "Alpha^Beta";
    std::string modality = "CT";
    std::string date = "20260101";
};

// A tree made the way registration makes it: index lines through the index writer and a file
// under the image root for each object.
struct Store {
    TempDir dir{"ixdb"};
    fs::path db = dir / "db";
    fs::path images = dir / "images";

    void add(const Obj& o) {
        IndexTexts t;
        Text(t, kTextStudyInstanceUid) = o.study;
        Text(t, kTextSeriesInstanceUid) = o.series;
        Text(t, kTextSopInstanceUid) = o.sop;
        Text(t, kTextInstanceNumber) = o.instance;
        Text(t, kTextNumberOfFrames) = o.frames;
        Text(t, kTextSopClassUid) = o.cls;
        Text(t, kTextImageTime) = o.time;
        Text(t, kTextSliceLocation) = o.slice;
        Text(t, kTextSeriesNumber) = o.seriesNumber;
        Text(t, kTextPatientName) = o.name;
        Text(t, kTextModality) = o.modality;
        Text(t, kTextStudyDate) = o.date;
        Text(t, kTextPatientId) = "PID-" + o.study;
        Text(t, kTextStudyDescription) = "Study " + o.study;
        Text(t, kTextImageType) = "ORIGINAL\\PRIMARY";
        WriteIndexOptions opt;
        opt.registrationDate = "01.01.2026";
        ASSERT_EQ(WriteIndexRecordsEx(db, t, opt), WriteIndexResult::Written) << o.sop;
        spit(images / o.study / o.series / (o.sop + ".dcm"), "DICM " + o.sop);
    }
    std::unique_ptr<TpacsDatabaseClass> open() {
        auto p = std::make_unique<TpacsDatabaseClass>(db.string(), images.string());
        p->ImageSortMode = 0;
        return p;
    }
};

std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> l;
    ReadIndexFile(p, l);
    return l;
}

}  // namespace

TEST(LocalDb, SelectsTheLineWhoseUidFieldIsEqual) {
    Store s;
    s.add({"1.2.3.45", "1.2.3.45.1", "1.2.3.45.1.1"});
    s.add({"1.2.3.4", "1.2.3.4.1", "1.2.3.4.1.1", "7", "", kCt, "1", "2", "1", "Gamma^Delta"});
    s.add({"1.2.3.4", "1.2.3.4.1", "1.2.3.4.1.10", "8"});
    auto db = s.open();
    EXPECT_TRUE(db->Databases.open());
    EXPECT_TRUE(fs::exists(s.db / "STUDY.DB") && fs::exists(s.db / "SERIES.DB") && fs::exists(s.db / "IMAGE.DB"));
    ASSERT_TRUE(db->SetStudyInstanceUID("1.2.3.4"));
    EXPECT_EQ(db->CurrentStudy.PatientName, "Gamma^Delta");
    EXPECT_EQ(db->CurrentStudy.PatientID, "PID-1.2.3.4");
    EXPECT_EQ(db->CurrentStudy.StudyDescription, "Study 1.2.3.4");
    EXPECT_EQ(db->CurrentStudy.ModalitiesInStudy, "CT");
    ASSERT_TRUE(db->SetSeriesInstanceUID("1.2.3.4.1"));
    EXPECT_EQ(db->CurrentSeries.SeriesNumber, "0000000001");
    EXPECT_EQ(db->CurrentSeries.StudyInstanceUID, "1.2.3.4");
    ASSERT_TRUE(db->SetSOPInstUID("1.2.3.4.1.1"));
    EXPECT_EQ(db->CurrentImage.InstanceNumber, "0000000007");
    EXPECT_EQ(db->CurrentImage.FileName, (s.images / "1.2.3.4" / "1.2.3.4.1" / "1.2.3.4.1.1.dcm").string());
    EXPECT_EQ(db->CurrentImage.ImageType, "ORIGINAL\\PRIMARY");
    EXPECT_EQ(db->CurrentImage.SliceLocation, "2");

    // Unknown UIDs: False and an empty record; the file lists keep the previous series.
    const auto files = db->SeriesFiles;
    EXPECT_FALSE(db->SetSeriesInstanceUID("1.2.3.4.9"));
    EXPECT_TRUE(db->CurrentSeries.SeriesInstanceUID.empty());
    EXPECT_EQ(db->SeriesFiles, files);
    EXPECT_FALSE(db->SetStudyInstanceUID("1.2.3"));
    EXPECT_TRUE(db->CurrentStudy.StudyInstanceUID.empty());
    EXPECT_FALSE(db->SetStudyInstanceUID(""));
    TpacsDatabaseClass noRoot;
    EXPECT_FALSE(noRoot.SetStudyInstanceUID("1.2.3.4"));
    // Database files that cannot be opened leave all three closed; the text index still works.
    ASSERT_TRUE(ReplaceFileContent(s.db / "IMAGE.DB", std::string(4096, 'x')));
    TpacsDatabaseClass broken(s.db.string(), s.images.string());
    EXPECT_FALSE(broken.Databases.study || broken.Databases.series || broken.Databases.image);
    EXPECT_TRUE(broken.SetStudyInstanceUID("1.2.3.45"));
}

TEST(LocalDb, SeriesFileListSkipsClassesAndExpandsFrames) {
    Store s;
    s.add({"1.5", "1.5.1", "1.5.1.1", "1", "", kSr});
    s.add({"1.5", "1.5.1", "1.5.1.2", "2", "", kGsps});
    s.add({"1.5", "1.5.1", "1.5.1.3", "3", "3"});
    auto db = s.open();
    std::vector<std::string> pagesAskedFor;
    db->ReportPageMaker = [&](const std::string& folder, const std::string& path) {
        pagesAskedFor.push_back(path);
        return folder + "1.5.1.1.HTM";
    };
    ASSERT_TRUE(db->SetStudyInstanceUID("1.5"));
    ASSERT_TRUE(db->SetSeriesInstanceUID("1.5.1"));
    EXPECT_EQ(db->SeriesFiles, (std::vector<std::string>{"1.5.1.1.HTM", "1.5.1.3.dcm#FRM1", "1.5.1.3.dcm#FRM2",
                                                         "1.5.1.3.dcm#FRM3"}));
    EXPECT_EQ(db->SeriesSOPUIDs, (std::vector<std::string>{"1.5.1.1", "1.5.1.3"}));
    EXPECT_EQ(db->ImageCount, 3);
    const std::string folder = (s.images / "1.5" / "1.5.1").string() + "/";
    EXPECT_EQ(pagesAskedFor, (std::vector<std::string>{folder + "1.5.1.1.dcm"}));

    // Without a page the report is not listed but its UID is; full paths.
    db->ReportPageMaker = nullptr;
    db->FullPaths = true;
    ASSERT_TRUE(db->SetSeriesInstanceUID("1.5.1"));
    EXPECT_EQ(db->SeriesFiles.front(), folder + "1.5.1.3.dcm#FRM1");
    EXPECT_EQ(db->SeriesFiles.size(), 3u);
    EXPECT_EQ(db->SeriesSOPUIDs.size(), 2u);

    // A file that holds fewer frames than it names (and than the index keeps) lists those it
    // holds, and says so once; a file the header reader cannot read keeps the index's count.
    const fs::path shortFile = s.images / "1.5" / "1.5.1" / "1.5.1.3.dcm";
    fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/SC_rgb_rle_2frame.dcm", shortFile,
                  fs::copy_options::overwrite_existing);
    // (The sample made the series' own object: its UIDs those its place names.)
    ASSERT_EQ(std::system(("dcmodify -nb -m \"(0028,0008)=3\" -m \"(0020,000D)=1.5\" -m \"(0020,000E)=1.5.1\" -m "
                           "\"(0008,0018)=1.5.1.3\" '" + shortFile.string() + "'").c_str()),
              0);
    ASSERT_TRUE(db->SetSeriesInstanceUID("1.5.1"));
    EXPECT_EQ(db->SeriesFiles, (std::vector<std::string>{folder + "1.5.1.3.dcm#FRM1", folder + "1.5.1.3.dcm#FRM2"}));
    EXPECT_EQ(db->ListNotices,
              std::vector<std::string>{"1.5.1.3: This file names 3 frames (Number of Frames), but its pixel data holds 2; "
                                       "only those are shown."});

    // The whole study's files: no frames, no class filter.
    db->FullPaths = false;
    ASSERT_TRUE(db->GetStudyImageFiles());
    EXPECT_EQ(db->StudyFiles, (std::vector<std::string>{"1.5.1.1.dcm", "1.5.1.2.dcm", "1.5.1.3.dcm"}));
    EXPECT_EQ(db->SeriesCount, 1);
}

TEST(LocalDb, SortModes) {
    Store s;
    // instance, time, slice location
    s.add({"1.6", "1.6.1", "1.6.1.1", "10", "", kCt, "100000", "-2.5"});
    s.add({"1.6", "1.6.1", "1.6.1.2", "2", "", kCt, "090000", "10"});
    s.add({"1.6", "1.6.1", "1.6.1.3", "1", "", kCt, "110000", "x"});
    s.add({"1.6", "1.6.1", "1.6.1.4", "", "", kCt, "080000", "-10"});
    s.add({"1.6", "1.6.2", "1.6.2.1", "1", "", kCt, "", "", "12"});
    s.add({"1.6", "1.6.3", "1.6.3.1", "1", "", kCt, "", "", "2"});
    auto db = s.open();
    ASSERT_TRUE(db->SetStudyInstanceUID("1.6"));
    struct Case {
        uint8_t mode;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {0, {"1.6.1.1", "1.6.1.2", "1.6.1.3", "1.6.1.4"}},
        {1, {"1.6.1.4", "1.6.1.3", "1.6.1.2", "1.6.1.1"}},  // empty 0, then 1, 2, 10
        {3, {"1.6.1.4", "1.6.1.2", "1.6.1.1", "1.6.1.3"}},
        {4, {"1.6.1.4", "1.6.1.1", "1.6.1.2", "1.6.1.3"}},  // no number last
        {2, {"1.6.1.1", "1.6.1.2", "1.6.1.3", "1.6.1.4"}},  // unknown mode: file order
    };
    ASSERT_TRUE(db->SetSeriesInstanceUID("1.6.1"));
    for (const auto& c : cases) {
        db->SetImageSortMode(c.mode);
        EXPECT_EQ(db->SeriesSOPUIDs, c.order) << int(c.mode);
    }
    std::vector<std::string> series;
    db->GetAllSerInstUIDs("1.6", series);
    EXPECT_EQ(series, (std::vector<std::string>{"1.6.1", "1.6.3", "1.6.2"}));
    db->SortSeries = false;
    db->GetAllSerInstUIDs("1.6", series);
    EXPECT_EQ(series, (std::vector<std::string>{"1.6.1", "1.6.2", "1.6.3"}));
}

// Tables are read again exactly when their file changed, even by a rewrite of the same size
// within the same second; unchanged tables come from the cache.
TEST(LocalDb, StampsAndCaches) {
    Store s;
    s.add({"1.7", "1.7.1", "1.7.1.1"});
    s.add({"1.8", "1.8.1", "1.8.1.1"});
    auto db = s.open();
    bool reloaded = false;
    ASSERT_TRUE(db->LoadTable(1, reloaded));
    EXPECT_TRUE(reloaded);
    ASSERT_TRUE(db->LoadTable(1, reloaded));
    EXPECT_FALSE(reloaded);
    db->CurrentStudyUID = "1.7";
    ASSERT_TRUE(db->LoadTable(2, reloaded));
    EXPECT_TRUE(reloaded);
    db->CurrentStudyUID = "1.8";
    ASSERT_TRUE(db->LoadTable(2, reloaded));
    db->CurrentStudyUID = "1.7";
    ASSERT_TRUE(db->LoadTable(2, reloaded));
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(*IndexField(db->SeriesLines.at(0), 2), "1.7.1");
    EXPECT_EQ(db->SeriesCache.Count(), 2u);

    // Same length, same second: a different first field.
    const fs::path study = s.db / "ZelkStudy.dir";
    std::string content = slurp(study);
    content[2] = '9';  // 1.7 -> 1.9
    ASSERT_TRUE(ReplaceFileContent(study, content));
    ASSERT_TRUE(db->LoadTable(1, reloaded));
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(db->SetStudyInstanceUID("1.9"));
    EXPECT_FALSE(db->SetStudyInstanceUID("1.7"));

    // A missing level keeps the lines held before and says False.
    fs::remove(study);
    EXPECT_FALSE(db->LoadTable(1, reloaded));
    EXPECT_FALSE(db->StudyLines.empty());
    EXPECT_TRUE(db->LoadTable(7, reloaded));
}

TEST(LocalDb, DeletionCascades) {
    Store s;
    s.add({"1.9", "1.9.1", "1.9.1.1"});
    s.add({"1.9", "1.9.1", "1.9.1.2"});
    s.add({"1.9", "1.9.2", "1.9.2.1"});
    s.add({"1.10", "1.10.1", "1.10.1.1"});
    auto db = s.open();
    std::vector<std::string> log;
    db->LogControl = [&](const std::string& line, LogColour) { log.push_back(line); };

    ASSERT_TRUE(db->DeleteImageFromDatabase("1.9", "1.9.1", "1.9.1.1"));
    EXPECT_FALSE(fs::exists(s.images / "1.9" / "1.9.1" / "1.9.1.1.dcm"));
    EXPECT_TRUE(fs::exists(s.images / "1.9" / "1.9.1" / "1.9.1.2.dcm"));
    EXPECT_EQ(lines(s.db / "1.9" / "1.9.1" / "Image.dir").size(), 1u);
    EXPECT_FALSE(db->DeleteImageFromDatabase("1.9", "1.9.1", "1.9.1.1"));

    // The last image of a series takes the series with it; the study stays for its other one.
    ASSERT_TRUE(db->DeleteImageFromDatabase("1.9", "1.9.1", "1.9.1.2"));
    EXPECT_FALSE(fs::exists(s.db / "1.9" / "1.9.1"));
    EXPECT_FALSE(fs::exists(s.images / "1.9" / "1.9.1"));
    EXPECT_EQ(lines(s.db / "1.9" / "Series.dir").size(), 1u);
    EXPECT_EQ(lines(s.db / "ZelkStudy.dir").size(), 2u);

    // The last image of the last series takes the study: line, index folder, image folder.
    ASSERT_TRUE(db->DeleteImageFromDatabase("1.9", "1.9.2", "1.9.2.1"));
    EXPECT_FALSE(fs::exists(s.db / "1.9"));
    EXPECT_FALSE(fs::exists(s.images / "1.9"));
    auto studies = lines(s.db / "ZelkStudy.dir");
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(*IndexField(studies[0], 1), "1.10");
    EXPECT_EQ(lines(s.db / "ZelkStudy.dir.bak").size(), 2u);
    EXPECT_NE(std::find(log.begin(), log.end(), "[DATABASE CLASS]        >> : Study with UID 1.9 deleted from database"),
              log.end());
    EXPECT_FALSE(db->DeleteStudy("1.9"));
    EXPECT_FALSE(db->DeleteSeries("1.10", "1.10.7"));
    EXPECT_TRUE(fs::exists(s.images / "1.10" / "1.10.1" / "1.10.1.1.dcm"));
}

// UIDs that could leave the roots, or select every line, delete nothing anywhere.
TEST(LocalDb, HostileUidsDeleteNothing) {
    Store s;
    s.add({"1.11", "1.11.1", "1.11.1.1"});
    spit(s.dir / "outside" / "keep.txt", "keep");
    spit(s.db / "x" / "keep.txt", "keep");
    // A line whose first field is empty, as a broken writer might leave it.
    {
        LockedIndexFile f;
        ASSERT_TRUE(f.open(s.db / "ZelkStudy.dir", false));
        ASSERT_TRUE(f.appendLine(",,,,,,,,,,"));
    }
    const std::string before = slurp(s.db / "ZelkStudy.dir");
    auto db = s.open();
    for (const std::string& bad : {std::string(), std::string("../x"), std::string("1.2/.."), std::string(65, '1'),
                                   std::string("../outside"), std::string("."), std::string("1.11/")}) {
        EXPECT_FALSE(db->DeleteStudy(bad)) << bad;
        EXPECT_FALSE(db->DeleteSeries(bad, "1.11.1")) << bad;
        EXPECT_FALSE(db->DeleteSeries("1.11", bad)) << bad;
        EXPECT_FALSE(db->DeleteImageFromDatabase("1.11", "1.11.1", bad)) << bad;
        EXPECT_FALSE(db->DeleteImageFromDatabase(bad, "1.11.1", "1.11.1.1")) << bad;
    }
    EXPECT_EQ(slurp(s.db / "ZelkStudy.dir"), before);
    EXPECT_TRUE(fs::exists(s.dir / "outside" / "keep.txt"));
    EXPECT_TRUE(fs::exists(s.db / "x" / "keep.txt"));
    EXPECT_TRUE(fs::exists(s.images / "1.11" / "1.11.1" / "1.11.1.1.dcm"));
    EXPECT_EQ(lines(s.db / "1.11" / "1.11.1" / "Image.dir").size(), 1u);
    EXPECT_FALSE(fs::exists(s.db / "ZelkStudy.dir.bak"));
}

TEST(LocalDb, StudySeriesFromIndex) {
    Store s;
    s.add({"1.12", "1.12.1", "1.12.1.1", "4", "2"});
    s.add({"1.12", "1.12.2", "1.12.2.1", "5", "", kCt, "", "3.5", "2"});
    TarrStudyInfo studies(2);
    studies[0].StudyInstanceUID = "1.12";
    studies[0].Series.resize(1);
    studies[0].Series[0].SeriesInstanceUID = "kept";
    ASSERT_TRUE(ReadStudySeriesFromIndex([](const std::string& d) { return "<" + d + ">"; }, s.db.string(), {}, studies, 0));
    const auto& series = studies[0].Series;
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0].SeriesInstanceUID, "kept");
    EXPECT_EQ(series[1].SeriesInstanceUID, "1.12.2");
    EXPECT_EQ(series[1].SeriesNumber, "0000000002");
    EXPECT_EQ(series[1].SeriesDate, "<>");
    ASSERT_EQ(series[1].Images.size(), 2u);
    EXPECT_EQ(series[1].Images[0].SOPInstanceUID, "1.12.2.1");
    EXPECT_EQ(series[1].Images[0].SliceLocation, "3.5");
    EXPECT_EQ(series[1].Images[0].ImageType, "ORIGINAL\\PRIMARY");
    EXPECT_TRUE(IsEmptyRecord(series[2]));
    // A series folder without Image.dir is reported.
    studies[1].StudyInstanceUID = "1.12";
    fs::remove(s.db / "1.12" / "1.12.2" / "Image.dir");
    EXPECT_FALSE(ReadStudySeriesFromIndex(nullptr, s.db.string(), {}, studies, 1));
    // Through the header service, series dates become local short dates.
    TarrStudyInfo again(1);
    again[0].StudyInstanceUID = "1.12";
    fs::path seriesIndex = s.db / "1.12" / "Series.dir";
    ASSERT_TRUE(ReplaceFileContent(seriesIndex, "0000000001,1.12.1,CT,20260103,,,,,,\r"));
    THeaderClass header;
    ASSERT_TRUE(ReadStudySeriesFromIndex(header, s.db.string(), {}, again, 0));
    EXPECT_EQ(again[0].Series.at(0).SeriesDate, ConvertDate("20260103", 2));
    EXPECT_EQ(again[0].Series.at(0).SeriesDate, "03.01.2026");
}

TEST(LocalDb, Matchers) {
    struct W {
        const char* pattern;
        const char* text;
        bool match;
    };
    const W wild[] = {
        {"*AB*AB", "ABXXAB", true}, {"AB?", "AB", false},  {"AB?", "ABC", true},  {"A*", "A", true},
        {"*", "", true},            {"", "", true},        {"", "A", false},      {"A*C", "ABBC", true},
        {"A*C", "ABBCD", false},    {"*B", "ABB", true},   {"?", "", false},      {"a*", "AB", false},
        {"*X*", "ABC", false},      {"**", "AB", true},    {"A?C", "ABC", true},  {"A*B*C", "AXBYBZC", true},
    };
    for (const auto& w : wild) EXPECT_EQ(MatchWildcard(w.pattern, w.text), w.match) << w.pattern << " / " << w.text;

    const W names[] = {
        {"ALPHA*", "Alpha^Beta", true},      {"ALPHA^B*", "Alpha^Beta", true},  {"ALPHA^BETA", "Alpha^Beta", true},
        {"ALPHA^C*", "Alpha^Beta", false},   {"alpha", "Alpha", true},          {"ALPHA", "Alpha^Beta", true},
        {"BETA*", "Alpha^Beta", false},      {"*^BETA", "Alpha^Beta", true},    {"", "anything", true},
        {"DR. A*", "Dr. Alpha", true},       {"DR*", "Dr. Alpha^Beta", true},   {"ALPHA   ", "Alpha", true},
        {"ALPHA^", "Alpha^Beta", false},     {"X*", "", false},
    };
    for (const auto& n : names) EXPECT_EQ(MatchQueryValue(n.pattern, n.text, true), n.match) << n.pattern << " / " << n.text;
    // Substrings after the first "^" of a stored value: names and other fields.
    const W nameParts[] = {
        {"*john*", "Smith^John", true},  {"*JOHN*", "Smith^Johnny^^Dr", true}, {"*mith^j*", "Smith^John", true},
        {"*^john", "Smith^John", true},  {"john*", "Smith^John", false},      {"*jo?n", "Smith^John", true},
    };
    for (const auto& n : nameParts) EXPECT_EQ(MatchQueryValue(n.pattern, n.text, true), n.match) << n.pattern << " / " << n.text;
    const W others[] = {
        {"*abdomen*", "CT^Abdomen^Pelvis", true}, {"*pelvis*", "Abdomen^ Pelvis", true}, {"*PELVIS", "Abdomen^Pelvis", true},
        {"abdomen", "Abdomen^Pelvis", false},     {"abdomen*", "Abdomen^Pelvis", true},  {"abdomen^*", "Abdomen^Pelvis", true},
        {"*^pel*", "Abdomen^Pelvis", true},       {"*x*", "Abdomen^Pelvis", false},      {"ab_12*", "AB_12.3#x(7)", true},
        {"*12.3#*", "AB_12.3#x(7)", true},        {"1^2^3", "1^2^3", true},              {"*2^3", "1^2^3", true},
    };
    for (const auto& o : others) EXPECT_EQ(MatchQueryValue(o.pattern, o.text), o.match) << o.pattern << " / " << o.text;

    const W mods[] = {
        {"CT\\MR", "CT", true}, {"CT\\MR", "MR", true}, {"CT\\MR", "PT\\CT", true}, {"US", "CT", false},
        {"", "CT", true},       {"\\", "CT", false},    {"CT", "", false},
    };
    for (const auto& m : mods) EXPECT_EQ(MatchModalityList(m.pattern, m.text), m.match) << m.pattern << " / " << m.text;

    const W dates[] = {
        {"20260101-", "20260101", true},  {"20260101-", "20251231", false}, {"-20260101", "20260101", true},
        {"-20260101", "20260102", false}, {"20260101", "20260101", true},   {"20260101", "20260102", false},
        {"20260101-20260131", "20260115", true}, {"20260101-20260131", "20260201", false}, {"", "x", true},
        {"-", "20260101", true},          {"20260101-2", "20270101", true},
    };
    for (const auto& d : dates) EXPECT_EQ(MatchDateRange(d.pattern, d.text), d.match) << d.pattern << " / " << d.text;
    EXPECT_TRUE(MatchExactOrEmpty("", "x"));
    EXPECT_FALSE(MatchExactOrEmpty("a", "A"));
}

TEST(LocalDb, FindLocalStudies) {
    Store s;
    s.add({"2.1", "2.1.1", "2.1.1.1", "1", "", kCt, "1", "1", "1", "Alpha^Beta", "CT", "20260105"});
    s.add({"2.2", "2.2.1", "2.2.1.1", "1", "", kCt, "1", "1", "1", "Alphonse^X", "MR", "20260110"});
    s.add({"2.3", "2.3.1", "2.3.1.1", "1", "", kCt, "1", "1", "1", "Gamma", "PT\\CT", "20251231"});
    s.add({"2.33", "2.33.1", "2.33.1.1", "1", "", kCt, "1", "1", "1", "Alpha^Zeta", "US", "20260201"});
    auto db = s.open();
    auto find = [&](const TStudyInfo& q) {
        std::vector<std::string> uids;
        FindLocalStudies(*db, q, uids);
        return uids;
    };
    using V = std::vector<std::string>;
    TStudyInfo q;
    EXPECT_EQ(find(q), (V{"2.1", "2.2", "2.3", "2.33"}));
    EXPECT_EQ(db->CurrentStudyUID, "2.33");
    q.PatientName = "ALPH*";
    EXPECT_EQ(find(q), (V{"2.1", "2.2", "2.33"}));
    q.ModalitiesInStudy = "CT\\MR";
    EXPECT_EQ(find(q), (V{"2.1", "2.2"}));
    q.StudyDate = "20260106-";
    EXPECT_EQ(find(q), (V{"2.2"}));
    q = TStudyInfo{};
    q.StudyInstanceUID = " 2.3 ";
    EXPECT_EQ(find(q), (V{"2.3"}));
    q = TStudyInfo{};
    q.PatientID = "pid-2.3*";
    EXPECT_EQ(find(q), (V{"2.3", "2.33"}));
    q = TStudyInfo{};
    q.PatientSex = "M";  // not held in the index
    EXPECT_EQ(find(q), V{});
    q = TStudyInfo{};
    q.StudyDate = "-20260105";
    EXPECT_EQ(find(q), (V{"2.1", "2.3"}));
    // A name without wildcards as the first component: the answer in file order, though the
    // names sort otherwise.
    s.add({"2.4", "2.4.1", "2.4.1.1", "1", "", kCt, "1", "1", "1", "Alpha^Aaron", "CT", "20260301"});
    q = TStudyInfo{};
    q.PatientName = "alpha";
    EXPECT_EQ(find(q), (V{"2.1", "2.33", "2.4"}));
    fs::remove(s.db / "ZelkStudy.dir");
    TpacsDatabaseClass fresh(s.db.string(), s.images.string());
    std::vector<std::string> none;
    FindLocalStudies(fresh, TStudyInfo{}, none);
    EXPECT_TRUE(none.empty());
}

// A study the index holds in part (a retrieve cut off) loses its local mark when its node reported
// more objects; a multi-frame object counts once, a second line of one object too; a study whose
// node gave no count, or no whole number, keeps its mark.
TEST(LocalDb, PartialStudiesLoseTheLocalMark) {
    Store s;
    s.add({"5.1", "5.1.1", "5.1.1.1"});
    s.add({"5.1", "5.1.1", "5.1.1.2", "2", "3"});  // three frames, one object
    s.add({"5.1", "5.1.2", "5.1.2.1"});
    spit(s.db / "5.1" / "5.1.1" / "Image.dir", slurp(s.db / "5.1" / "5.1.1" / "Image.dir") +
                                                  "0000000000,0000000001,5.1.1.1,,,,,0,x,,,,\r");  // listed twice
    s.add({"5.2", "5.2.1", "5.2.1.1"});
    auto db = s.open();
    EXPECT_EQ(db->StudyInstanceCount("5.1"), 3u);
    EXPECT_EQ(db->StudyInstanceCount("5.2"), 1u);
    EXPECT_EQ(db->StudyInstanceCount("5.9"), 0u);
    EXPECT_EQ(db->StudyInstanceCount("../5.1"), 0u);

    struct Case {
        const char* uid;
        const char* reported;
        bool local;
        long count;
        bool stillLocal;
    } cases[] = {
        {"5.1", "4", true, 4, false},  {"5.1", "3 ", true, 3, true},  {"5.1", " 2", true, 2, true},
        {"5.1", "", true, -1, true},   {"5.1", "x", true, -1, true},  {"5.1", "-4", true, -1, true},
        {"5.1", "4x", true, -1, true}, {"5.9", "1", true, 1, false},  {"5.2", "9", false, 9, false},
        {"5.2", "+2", true, 2, false},
    };
    TarrStudyInfo list;
    for (const auto& c : cases) {
        TStudyInfo st;
        st.StudyInstanceUID = c.uid;
        st.NumberOfStudyRelatedInstances = c.reported;
        st.Local = c.local;
        EXPECT_EQ(ReportedInstanceCount(st), c.count) << c.uid << " " << c.reported;
        list.push_back(st);
    }
    list.emplace_back();  // the open slot
    size_t unmarked = 0;
    for (const auto& c : cases) unmarked += c.local && !c.stillLocal;
    EXPECT_EQ(UnmarkPartialStudies(*db, list), unmarked);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(list[i].Local, cases[i].stillLocal) << cases[i].uid << " " << cases[i].reported;
}

// The list of retrieves that did not finish: started, finished, kept across a new access object,
// and only UIDs in it count; a study in it loses the local mark although the index holds all of
// what its node reported.
TEST(LocalDb, UnfinishedRetrievesAreKeptUntilTheyFinish) {
    Store s;
    s.add({"6.1", "6.1.1", "6.1.1.1"});
    s.add({"6.2", "6.2.1", "6.2.1.1"});
    const std::string root = s.db.string() + "/";
    NoteRetrieveStarted(root, {"6.1", "6.2", "../x", "6.3"});
    EXPECT_EQ(UnfinishedRetrieves(root), (std::vector<std::string>{"6.1", "6.2", "6.3"}));
    // The node each is fetched from, when named, a later start without one keeping it.
    NoteRetrieveStarted(root, {"6.1"}, "Node\tA\n");
    NoteRetrieveStarted(root, {"6.1", "6.3"});
    EXPECT_EQ(UnfinishedRetrieveNodes(root),
              (std::map<std::string, std::string>{{"6.1", "Node A "}, {"6.2", ""}, {"6.3", ""}}));
    NoteRetrieveFinished(root, {"6.2", "6.3"});
    spit(s.db / kUnfinishedRetrievesName, slurp(s.db / kUnfinishedRetrievesName) + "/etc/passwd\n\n6.1.\n");
    EXPECT_EQ(UnfinishedRetrieves(root), (std::vector<std::string>{"6.1"}));
    auto db = s.open();
    TarrStudyInfo list(2);
    list[0].StudyInstanceUID = "6.1", list[0].Local = true, list[0].NumberOfStudyRelatedInstances = "1";
    list[1].StudyInstanceUID = "6.2", list[1].Local = true;
    list.emplace_back();
    EXPECT_EQ(UnmarkPartialStudies(*db, list), 1u);
    EXPECT_FALSE(list[0].Local);
    EXPECT_TRUE(list[1].Local);
    NoteRetrieveFinished(root, {"6.1"});
    EXPECT_FALSE(fs::exists(s.db / kUnfinishedRetrievesName)) << "an empty list is no file";
    NoteRetrieveStarted("", {"6.1"});  // no index: nothing written, nothing listed
    EXPECT_TRUE(UnfinishedRetrieves("").empty());
}

TEST(LocalDb, ReadAndLockFlags) {
    Store s;
    s.add({"3.1", "3.1.1", "3.1.1.1"});
    s.add({"3.11", "3.11.1", "3.11.1.1"});
    auto db = s.open();
    const fs::path study = s.db / "ZelkStudy.dir";
    const std::string original = slurp(study);
    const std::string today = ShortDateToday();

    ASSERT_TRUE(MarkStudyRead(*db, "3.1", true));
    EXPECT_EQ(slurp(s.db / "ZelkStudy.dir.bak"), original);
    ASSERT_TRUE(LockStudy(*db, "3.1", true));
    auto l = lines(study);
    ASSERT_EQ(l.size(), 2u);
    const std::string head = "3.1,20260101,,PID-3.1,,Alpha^Beta,,,CT,Study 3.1";
    EXPECT_EQ(l[0], head + ",$" + today + ",markedbyvarkon,%StudyMarkedAsRead%");
    EXPECT_EQ(l[1].substr(0, 5), "3.11,");
    EXPECT_NE(slurp(study).find("\r\n"), std::string::npos);
    ASSERT_TRUE(db->SetStudyInstanceUID("3.1"));
    EXPECT_TRUE(db->CurrentStudy.Read);
    EXPECT_TRUE(db->CurrentStudy.Locked);
    std::string v;
    db->DecodeStudyDir(l[0], 11, v);
    EXPECT_EQ(v, "true");

    ASSERT_TRUE(LockStudy(*db, "3.1", false));
    EXPECT_EQ(lines(study)[0], head + ",$" + today + ",%StudyMarkedAsRead%");
    ASSERT_TRUE(db->SetStudyInstanceUID("3.11"));
    EXPECT_FALSE(db->CurrentStudy.Read);
    EXPECT_FALSE(db->CurrentStudy.Locked);

    // A line appended by another writer after this object loaded the index is kept.
    s.add({"3.2", "3.2.1", "3.2.1.1"});
    ASSERT_TRUE(MarkStudyRead(*db, "3.11", true));
    EXPECT_EQ(lines(study).size(), 3u);

    // Two lines of one study: nothing is flagged.
    {
        LockedIndexFile f;
        ASSERT_TRUE(f.open(study, false));
        ASSERT_TRUE(f.appendLine("3.2,,,,,,,,,,\xa7" "01.01.2026"));
    }
    const std::string twice = slurp(study);
    EXPECT_FALSE(LockStudy(*db, "3.2", true));
    EXPECT_EQ(slurp(study), twice);
    EXPECT_FALSE(LockStudy(*db, "3.9", true));
    // A record value with a comma cannot add a field.
    TStudyInfo rec;
    rec.StudyInstanceUID = "3.11";
    rec.PatientName = "A,B";
    ASSERT_TRUE(UpdateStudyRecord(*db, "3.11", rec));
    ASSERT_TRUE(db->SetStudyInstanceUID("3.11"));
    EXPECT_EQ(db->CurrentStudy.PatientName, "A^B");
}

// Two processes, one setting and clearing the lock flag and one the read flag of the same study
// for a while: after each of its own changes, each finds its flag as it set it, whatever the
// other did in between (VARKON_FLAG_RACE_SECONDS, default 3, sets the length of the run).
TEST(LocalDb, FlagsOfTwoProcessesNeverUndoEachOther) {
    Store s;
    s.add({"4.1", "4.1.1", "4.1.1.1"});
    s.add({"4.2", "4.2.1", "4.2.1.1"});
    const char* env = std::getenv("VARKON_FLAG_RACE_SECONDS");
    const auto length = std::chrono::seconds(env ? std::atoi(env) : 3);
    const fs::path study = s.db / "ZelkStudy.dir";
    // Runs one side; gives how often its own flag was not as it last set it, and counts its
    // changes.
    auto side = [&](bool lockSide, int& changes) {
        auto db = s.open();
        int lost = 0;
        bool expected = false;
        auto check = [&] {
            for (const auto& l : lines(study))
                if (IndexFieldEquals(l, 1, "4.1") && LineHasFlag(l, lockSide ? kLockedFlag : kReadFlag) != expected)
                    ++lost;
        };
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            check();
            if (!(lockSide ? LockStudy(*db, "4.1", !expected) : MarkStudyRead(*db, "4.1", !expected))) {
                ++lost;
                continue;
            }
            expected = !expected;
            ++changes;
        }
        check();
        return lost;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int changes = 0;
        const int lost = side(false, changes);
        _exit(lost == 0 && changes > 0 ? 0 : 1);
    }
    int changes = 0;
    const int lost = side(true, changes);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(lost, 0) << "lock flag undone or not set";
    EXPECT_GT(changes, 10);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "read flag undone or not set";
    const auto l = lines(study);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(SplitIndexFields(l[1])[0], "4.2");
}

// The change of one flag is made on the line as it is when the writer holds the lock: another
// process that set the other flag after this one read the index (here: while this writer waits
// for the lock) keeps its flag.
TEST(LocalDb, FlagChangeKeepsWhatAnotherProcessSetMeanwhile) {
    Store s;
    s.add({"5.1", "5.1.1", "5.1.1.1"});
    auto db = s.open();
    const fs::path study = s.db / "ZelkStudy.dir";
    ASSERT_TRUE(db->SetStudyInstanceUID("5.1"));  // the index is loaded before the wait
    const int reader = ::open(study.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);  // reads pass, the rewrite waits
    bool marked = false;
    std::thread writer([&] { marked = MarkStudyRead(*db, "5.1", true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Meanwhile another process locks the study (a rewrite renamed over the file).
    std::string content = slurp(study);
    const size_t end = content.find('\r');
    ASSERT_NE(end, std::string::npos);
    content.insert(end, std::string(kLockedFlag));
    ASSERT_TRUE(ReplaceFileContent(study, content));
    ::close(reader);
    writer.join();
    ASSERT_TRUE(marked);
    const auto l = lines(study);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(LineHasFlag(l[0], kLockedFlag)) << l[0];
    EXPECT_TRUE(LineHasFlag(l[0], kReadFlag)) << l[0];
}

namespace {

// The search answers from its in-memory index exactly what a check of every line answers: on a
// table of `initial` lines with duplicate UIDs, lines without a UID, short lines and mixed letter
// case, while other writers append lines between searches (appends[k] lines the k-th time, the
// last count after that) and rewrite the file.
void searchAnswersWhatEveryLineAnswers(int initial, const std::vector<int>& appends) {
    Store s;
    const fs::path study = s.db / "ZelkStudy.dir";
    std::mt19937 rng(5);
    // Names alike in their first 8 bytes, names that are another's first component, with and
    // without "^", in both letter cases; dates one byte short or long.
    const char* names[] = {"Smith^John",  "SMYTHE^Anna", "smith^peter",   "Jones^John",        "Small",
                           "O'Brien^Sean", "",          "SMALL^",        "small^Tom",         "Smithson^John",
                           "Kowalski-Nowak^Johannes",   "KOWALSKI-NOWAK^JOHANNES^JR", "Kowalski^Jan", "^"};
    const char* mods[] = {"CT", "MR", "PT\\CT", "US", ""};
    int n = 0;
    auto line = [&] {
        const int i = n++;
        const int j = i % 23 == 7 ? i - 7 : i;
        std::string uid = i % 17 == 5 ? "" : "9." + std::to_string(j);
        // UIDs of the longest lengths: 64 bytes, and one byte less.
        if (!uid.empty() && j % 20 >= 17 && j % 20 != 18) uid += "." + std::string((j % 20 == 17 ? 64 : 63) - uid.size() - 1, '1');
        char date[16];
        std::snprintf(date, sizeof date, "2026%02d%02d", 1 + int(rng() % 3), 1 + int(rng() % 5));
        if (i % 31 == 9) std::strcat(date, "X");
        if (i % 37 == 11) date[7] = 0;
        std::string l = uid + "," + date + ",1200,PID" + std::to_string(rng() % 40) + ",,"+ names[rng() % 14] + ",,ACC" +
                        std::to_string(i) + "," + mods[rng() % 5] + ",Abdomen^Pelvis " + std::to_string(i % 3) +
                        ",\xa7" "01.01.2026";
        if (i % 29 == 3) l = uid + "," + date;  // a short (damaged) line
        return l;
    };
    std::string content;
    for (int i = 0; i < initial; ++i) content += line() + "\r\n";
    fs::create_directories(s.db);
    ASSERT_TRUE(ReplaceFileContent(study, content));
    auto db = s.open();

    // Each line's UID and the fields of the first line of that UID, as the file holds them.
    std::vector<std::string> all;
    std::vector<std::vector<std::string>> split;
    std::vector<std::pair<std::string_view, std::array<std::string_view, kStudyFieldCount>>> file;
    auto readFile = [&] {
        all.clear();
        ReadIndexFile(study, all);
        split.clear();
        for (const auto& l : all) split.push_back(SplitIndexFields(l));
        std::map<std::string_view, size_t> firstOf;
        // Short lines and lines without a UID are damaged: never listed, never a study's line.
        for (size_t i = 0; i < all.size(); ++i) firstOf.emplace(StudyLineUid(all[i]), i);
        file.clear();
        for (const auto& l : all) {
            const std::string_view uid = StudyLineUid(l);
            if (uid.empty()) continue;
            const auto& fields = split[firstOf[uid]];
            std::array<std::string_view, kStudyFieldCount> f{};
            for (size_t k = 0; k < f.size() && k < fields.size(); ++k) f[k] = fields[k];
            file.emplace_back(uid, f);
        }
    };
    // A study with several lines is listed once.
    auto reference = [&](const TStudyInfo& q) {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (const auto& [uid, f] : file)
            if (MatchStudyFields(q, f) && seen.insert(std::string(uid)).second) out.emplace_back(uid);
        return out;
    };
    struct Q {
        const char* name;
        const char* pid;
        const char* date;
        const char* mod;
        const char* uid;
        const char* descr;
    };
    const Q queries[] = {
        {"SMITH^JOHN", "", "", "", "", ""}, {"smi*", "", "", "", "", ""},   {"*john*", "", "", "", "", ""},
        {"", "PID1*", "", "", "", ""},     {"", "pid12", "", "", "", ""},  {"", "", "20260203", "", "", ""},
        {"", "", "20260201-20260302", "", "", ""}, {"", "", "-20260105", "", "", ""}, {"", "", "20260302-", "", "", ""},
        {"", "", "", "CT", "", ""},        {"", "", "", "CT\\US", "", ""}, {"", "", "", "", "9.30", ""},
        {"", "", "", "", "9.7", ""},       {"S*", "PID2*", "20260101-20260230", "CT", "", ""},
        {"", "", "", "", "", "*pelvis 1"}, {"sm?th*", "", "2026010*", "", "", ""}, {"", "", "", "", "", ""},
        // Names and IDs without wildcards: equal values and, as components, "<name>^..." and
        // "<name>" for "<name>^".
        {"SMALL", "", "", "", "", ""},     {"small^", "", "", "", "", ""}, {"^", "", "", "", "", ""},
        {"smith", "", "", "", "", ""},     {"kowalski-nowak^johannes", "", "", "", "", ""},
        {"Kowalski-Nowak", "", "", "", "", ""}, {"SMALL^TOM", "", "20260101-20260305", "", "", ""},
        {"", "pid1^", "", "", "", ""},     {"", "PID12", "", "CT", "", ""},
        {"", "", "2026020-20260203", "", "", ""}, {"", "", "20260203-20260203X", "", "", ""},
        {"", "", "2026010", "", "", ""},    {"", "", "20260203X-", "", "", ""},
    };
    // Rewrites between searches, each taken by the lines it changed (or the file read again
    // where that cannot be done): a flag, a record, lines removed (one with a UID that other
    // lines share, one without a UID), lines put in between, a UID changed to one already there.
    auto rewrite = [&](const std::function<void(std::vector<std::string>&)>& edit) {
        ASSERT_TRUE(RewriteIndexFile(study, [&](std::vector<std::string>& lines) {
            edit(lines);
            return true;
        }));
    };
    auto rowOf = [&](std::vector<std::string>& lines, const std::string& uid) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return IndexFieldEquals(l, 1, uid); });
    };
    const std::vector<std::function<void()>> rewrites = {
        [&] { ASSERT_TRUE(LockStudy(*db, "9.31", true)); },
        [&] {
            TStudyInfo st;
            st.StudyInstanceUID = "9.40";
            st.PatientName = "Smith^John";
            st.StudyDate = "20260203";
            st.ModalitiesInStudy = "US";
            ASSERT_TRUE(UpdateStudyRecord(*db, "9.40", st));
        },
        [&] { rewrite([&](auto& lines) { lines.erase(rowOf(lines, "9.50"), rowOf(lines, "9.50") + 3); }); },
        [&] { rewrite([&](auto& lines) { lines.erase(rowOf(lines, "9.23")); }); },  // 9.23 has a second line
        [&] { rewrite([&](auto& lines) { lines.erase(lines.begin() + 22); }); },  // a line without UID
        [&] {
            rewrite([&](auto& lines) {
                lines.insert(rowOf(lines, "9.60"), {"9.1000,20260202,1200,PID7,,Smith^John,,ACC,CT,New",
                                                    "9.1001,20260102,1200,PID7,,Jones^John,,ACC,MR,New"});
            });
        },
        [&] { rewrite([&](auto& lines) { rowOf(lines, "9.70")->replace(0, 4, "9.71"); }); },
        // This object's own changes: taken into its table as they are written, so the table
        // follows the new file without reading it; also after others appended lines unseen.
        [&] {
            ASSERT_TRUE(MarkStudyRead(*db, "9.33", true));
            EXPECT_EQ(db->StudyStamp, StampOf(study)) << "own flag change read back";
        },
        [&] {
            LockedIndexFile f;
            ASSERT_TRUE(f.open(study, false));
            for (int k = 0; k < 5; ++k) ASSERT_TRUE(f.appendLine(line()));
            f.close();
            ASSERT_TRUE(LockStudy(*db, "9.34", true));
            EXPECT_EQ(db->StudyStamp, StampOf(study)) << "own flag change after appends read back";
        },
        [&] {
            ASSERT_TRUE(db->DeleteStudy("9.35"));
            EXPECT_EQ(db->StudyStamp, StampOf(study)) << "own deletion read back";
        },
        // Two lines of one study with other lines between them, one without a UID: not taken
        // directly; the next search reads the file.
        [&] { ASSERT_TRUE(db->DeleteStudy("9.46")); },
        [&] { rewrite([&](auto& lines) { lines.erase(lines.begin() + 1, lines.begin() + 200); }); },
    };
    // Appends before, between and after the rewrites.
    size_t appended = 0;
    for (int round = 0; round < 28; ++round) {
        readFile();
        for (const Q& x : queries) {
            TStudyInfo q;
            q.PatientName = x.name;
            q.PatientID = x.pid;
            q.StudyDate = x.date;
            q.ModalitiesInStudy = x.mod;
            q.StudyInstanceUID = x.uid;
            q.StudyDescription = x.descr;
            std::vector<std::string> found;
            FindLocalStudies(*db, q, found);
            EXPECT_EQ(found, reference(q)) << "round " << round << " name " << x.name << " pid " << x.pid << " date "
                                           << x.date << " mod " << x.mod << " uid " << x.uid << " descr " << x.descr;
        }
        // Between searches: other writers append (sometimes a UID already there), or rewrite.
        if (round >= 3 && round % 2 == 1 && size_t(round - 3) / 2 < rewrites.size()) {
            rewrites[size_t(round - 3) / 2]();
        } else {
            LockedIndexFile f;
            ASSERT_TRUE(f.open(study, false));
            const int count = appends[std::min(appended++, appends.size() - 1)];
            for (int k = 0; k < count; ++k) ASSERT_TRUE(f.appendLine(line()));
        }
    }
}

}  // namespace

TEST(LocalDb, SearchIndexAnswersWhatEveryLineAnswers) { searchAnswersWhatEveryLineAnswers(300, {40}); }

// The same on a table large enough that its keys leave the small part new rows go into: rows
// taken by the thousand at the first load and by a large append, a merge of many appended rows
// one by one, then rows removed, put between and renumbered by rewrites, while answers made of
// runs of one name are read from the UIDs kept beside the name keys.
TEST(LocalDb, SearchIndexOfALargeTableAnswersWhatEveryLineAnswers) {
    searchAnswersWhatEveryLineAnswers(5000, {4800, 2400, 2400, 40});
}

// A change this object makes to a study index whose lines it holds is written from its table,
// without reading the file. The file, its backup and the change log come out as a rewrite of
// the lines read from the file makes them, and a reader that held the old file follows the
// change from the log without reading the file.
TEST(LocalDb, OwnRewriteFromTheTableWritesWhatARewriteOfReadLinesWrites) {
    // Lines a rewrite left (CR LF) and lines appended since (CR), a study with two lines and
    // another study's line between them, a line without a UID, and no line end at the end.
    const std::string start =
        "5.1,20260101,1200,PID1,,Smith^John,,ACC1,CT,Head,\xa7" "01.01.2026\r\n"
        "5.2,20260102,1200,PID2,,Jones^Anna,,ACC2,MR,Knee,\xa7" "01.01.2026\r\n"
        ",20260106,1200,PID6,,No^Uid,,ACC6,CT,None\r\n"
        "5.5,20260105,1200,PID5,,Small,,ACC5,CT,Part A,\xa7" "01.01.2026\r"
        "5.7,20260107,1200,PID7,,Smith^Peter,,ACC7,US,Between\r"
        "5.5,20260105,1200,PID5,,Small,,ACC5,CT,Part B\r"
        "5.3,20260103,1200,PID3,,Novak^Emma,,ACC3,PT\\CT,Body\r"
        "5.4,20260104,1200,PID4,,Rossi^Mia,,ACC4,CR,Chest";
    const auto update = [](TpacsDatabaseClass& db) {
        TStudyInfo st;
        st.StudyInstanceUID = "5.4";
        st.PatientName = "Rossi^Maria";
        st.StudyDate = "20260110";
        st.ModalitiesInStudy = "DX";
        return UpdateStudyRecord(db, "5.4", st);
    };
    struct Case {
        const char* name;
        std::function<bool(TpacsDatabaseClass&)> change;
        bool appendedUnseen;  // lines appended after both readers loaded
    };
    const Case cases[] = {
        {"lock flag", [](TpacsDatabaseClass& db) { return LockStudy(db, "5.2", true); }, false},
        {"read flag of an appended line, after appends", [](TpacsDatabaseClass& db) { return MarkStudyRead(db, "5.3", true); }, true},
        {"record of the last line", update, false},
        {"record after appends", update, true},
        {"study with two lines", [](TpacsDatabaseClass& db) { return db.DeleteStudy("5.5"); }, false},
        {"study of an appended line", [](TpacsDatabaseClass& db) { return db.DeleteStudy("5.9"); }, true},
        {"first study", [](TpacsDatabaseClass& db) { return db.DeleteStudy("5.1"); }, true},
    };
    const auto all = [](TpacsDatabaseClass& db, const char* name = "") {
        TStudyInfo q;
        q.PatientName = name;
        std::vector<std::string> out;
        FindLocalStudies(db, q, out);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store own, read;  // changed from the table; changed from the lines read
        for (Store* s : {&own, &read}) spit(s->db / "ZelkStudy.dir", start);
        auto holder = own.open(), follower = own.open();
        ASSERT_EQ(all(*holder).size(), 6u);  // every UID once, none without one
        ASSERT_EQ(all(*follower).size(), 6u);
        if (c.appendedUnseen) {
            for (Store* s : {&own, &read}) {
                LockedIndexFile f;
                ASSERT_TRUE(f.open(s->db / "ZelkStudy.dir", false));
                ASSERT_TRUE(f.appendLine("5.8,20260108,1200,PID8,,Smith^Anna,,ACC8,MG,Left"));
                ASSERT_TRUE(f.appendLine("5.9,20260109,1200,PID9,,Garcia^Noah,,ACC9,NM,Bone"));
            }
        }
        ASSERT_TRUE(c.change(*holder));
        auto fresh = read.open();  // holds no lines: its change is made on the lines read
        ASSERT_TRUE(c.change(*fresh));

        const std::string written = slurp(own.db / "ZelkStudy.dir");
        EXPECT_EQ(written, slurp(read.db / "ZelkStudy.dir"));
        EXPECT_EQ(slurp(own.db / "ZelkStudy.dir.bak"), slurp(read.db / "ZelkStudy.dir.bak"));
        EXPECT_NE(written, start);
        EXPECT_EQ(holder->StudyStamp, StampOf(own.db / "ZelkStudy.dir"));

        auto loaded = own.open();
        const size_t holderReads = holder->StudyFileReads(), followerReads = follower->StudyFileReads();
        for (const char* name : {"", "smith*", "*a*", "Rossi^Maria"}) {
            const auto want = all(*loaded, name);
            EXPECT_EQ(all(*holder, name), want) << name;
            EXPECT_EQ(all(*follower, name), want) << name;
        }
        EXPECT_EQ(holder->StudyFileReads(), holderReads) << "own change read back";
        EXPECT_EQ(follower->StudyFileReads(), followerReads) << "the log not followed";
    }
}

// This process changes the study index (flags, records, deletions, each taken into its table
// as written) while a second process appends and rewrites the same file: every search, made
// while the file holds still, answers what a check of every line of the file answers.
TEST(LocalDb, OwnRewritesRacingAnotherProcessKeepTheSearchExact) {
    Store s;
    const fs::path study = s.db / "ZelkStudy.dir";
    fs::create_directories(s.db);
    const char* names[] = {"Smith^John", "SMYTHE^Anna", "Jones^John", "Small"};
    auto lineOf = [&](int i) {
        return "8." + std::to_string(i) + ",2026010" + std::to_string(1 + i % 5) + ",1200,PID" + std::to_string(i % 30) +
               ",," + names[i % 4] + ",,ACC" + std::to_string(i) + "," + (i % 3 ? "CT" : "MR") + ",Study,\xa7" "01.01.2026";
    };
    std::string content;
    for (int i = 0; i < 400; ++i) content += lineOf(i) + "\r\n";
    ASSERT_TRUE(ReplaceFileContent(study, content));

    // The child works until this process closes the pipe.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Appends, flag changes through its own access object and plain rewrites.
        ::close(stop[1]);
        std::mt19937 rng(11);
        auto other = s.open();
        int next = 1000, failures = 0;
        pollfd done{stop[0], POLLIN, 0};
        while (::poll(&done, 1, 0) == 0) {
            const int uid = int(rng() % 400);
            const unsigned op = rng() % 10;
            switch (op < 7 ? 0 : op - 6) {
                case 0: {
                    LockedIndexFile f;
                    failures += !(f.open(study, false) && f.appendLine(lineOf(next++)));
                    break;
                }
                case 1:
                case 2: LockStudy(*other, "8." + std::to_string(uid), rng() % 2); break;
                default:
                    RewriteIndexFile(study, [&](std::vector<std::string>& lines) {
                        for (auto& l : lines)
                            if (IndexFieldEquals(l, 1, "8." + std::to_string(uid))) l = lineOf(uid + 5000);
                        return true;
                    });
            }
        }
        _exit(failures == 0 ? 0 : 1);
    }

    auto reference = [&](const TStudyInfo& q) {
        std::vector<std::string> all, out;
        std::set<std::string> seen;
        ReadIndexFile(study, all);
        std::map<std::string, size_t> firstOf;
        for (size_t i = 0; i < all.size(); ++i) firstOf.emplace(std::string(*IndexField(all[i], 1)), i);
        for (const auto& l : all) {
            const std::string uid(*IndexField(l, 1));
            const auto fields = SplitIndexFields(all[firstOf[uid]]);
            std::array<std::string_view, kStudyFieldCount> f{};
            for (size_t k = 0; k < f.size() && k < fields.size(); ++k) f[k] = fields[k];
            if (MatchStudyFields(q, f) && seen.insert(uid).second) out.push_back(uid);
        }
        return out;
    };
    std::vector<TStudyInfo> queries(5);
    queries[0].PatientName = "smi*";
    queries[1].StudyDate = "20260103";
    queries[2].PatientID = "PID1*";
    queries[3].ModalitiesInStudy = "MR";
    queries[4].StudyInstanceUID = "8.77";
    auto db = s.open();
    std::mt19937 rng(3);
    ::close(stop[0]);
    int searches = 0, own = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string uid = "8." + std::to_string(rng() % 400);
        switch (rng() % 4) {
            case 0: own += LockStudy(*db, uid, rng() % 2); break;
            case 1: own += MarkStudyRead(*db, uid, rng() % 2); break;
            case 2: {
                TStudyInfo st;
                st.StudyInstanceUID = uid;
                st.PatientName = names[rng() % 4];
                st.StudyDate = "20260103";
                own += UpdateStudyRecord(*db, uid, st);
                break;
            }
            default:
                if (rng() % 8 == 0) own += db->DeleteStudy(uid);
        }
        // The file held still (a shared lock on the file the path names) for the search and the
        // check of every line. A rewrite may put a new file under the path between the open and
        // the lock: then take the new one, so a loaded machine checks as many rounds as a quiet one.
        int fd = -1;
        bool holds = false;
        for (int attempt = 0; attempt < 200 && !holds; ++attempt) {
            if (fd >= 0) ::close(fd);
            fd = ::open(study.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_SH), 0);
            struct stat held {}, named {};
            holds = ::fstat(fd, &held) == 0 && ::stat(study.c_str(), &named) == 0 && held.st_ino == named.st_ino;
        }
        if (holds) {
            for (const TStudyInfo& q : queries) {
                std::vector<std::string> found;
                FindLocalStudies(*db, q, found);
                ASSERT_EQ(found, reference(q)) << "search " << searches << " name " << q.PatientName << " date "
                                               << q.StudyDate << " pid " << q.PatientID << " mod "
                                               << q.ModalitiesInStudy << " uid " << q.StudyInstanceUID;
            }
            ++searches;
        }
        ::close(fd);
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(searches, 10);
    EXPECT_GT(own, 10);
}

// Another process (the store server, a second workstation) rewrites the study index: flags,
// records, deletions, a rewrite after lines appended unseen, two rewrites in a row. Each search
// answers what a check of every line answers, and takes the rewrite from the change log without
// reading the file; where the log cannot say what changed (a cut record, no log, the log of
// another index, a file replaced without a record, a record that does not fit the table) the file
// is read whole and the answer is the same.
TEST(LocalDb, AnotherProcessRewritesAreTakenFromTheChangeLog) {
    Store s;
    const fs::path study = s.db / "ZelkStudy.dir";
    const fs::path log = IndexChangesPath(study);
    fs::create_directories(s.db);
    const char* names[] = {"Smith^John", "SMYTHE^Anna", "Jones^John", "Small"};
    auto lineOf = [&](int i) {
        return "7." + std::to_string(i) + ",2026010" + std::to_string(1 + i % 5) + ",1200,PID" + std::to_string(i % 30) +
               ",," + names[i % 4] + ",,ACC" + std::to_string(i) + "," + (i % 3 ? "CT" : "MR") + ",Study,\xa7" "01.01.2026";
    };
    std::string content;
    for (int i = 0; i < 300; ++i) content += lineOf(i) + "\r\n";
    content += "no uid here\r\n" + lineOf(40) + "\r\n";  // a line without UID, a UID twice
    ASSERT_TRUE(ReplaceFileContent(study, content));

    auto reference = [&](const TStudyInfo& q) {
        std::vector<std::string> all, out;
        std::set<std::string> seen;
        ReadIndexFile(study, all);
        std::map<std::string, size_t> firstOf;
        // Damaged lines (no UID, cut short) are never listed nor a study's line.
        for (size_t i = 0; i < all.size(); ++i) firstOf.emplace(std::string(StudyLineUid(all[i])), i);
        for (const auto& l : all) {
            const std::string_view uid = StudyLineUid(l);
            if (uid.empty()) continue;
            const auto fields = SplitIndexFields(all[firstOf[std::string(uid)]]);
            std::array<std::string_view, kStudyFieldCount> f{};
            for (size_t k = 0; k < f.size() && k < fields.size(); ++k) f[k] = fields[k];
            if (MatchStudyFields(q, f) && seen.insert(std::string(uid)).second) out.emplace_back(uid);
        }
        return out;
    };
    std::vector<TStudyInfo> queries(6);
    queries[0].PatientName = "smi*";
    queries[1].StudyDate = "20260103";
    queries[2].PatientID = "PID1*";
    queries[3].ModalitiesInStudy = "MR";
    queries[4].StudyInstanceUID = "7.77";
    auto db = s.open();
    auto searchAll = [&](const std::string& step) {
        for (const TStudyInfo& q : queries) {
            std::vector<std::string> found;
            FindLocalStudies(*db, q, found);
            ASSERT_EQ(found, reference(q)) << step << ": name " << q.PatientName << " date " << q.StudyDate << " pid "
                                           << q.PatientID << " mod " << q.ModalitiesInStudy << " uid "
                                           << q.StudyInstanceUID;
        }
    };
    // Runs `work` in a child process, as another program on the same index would.
    auto inChild = [&](const std::function<bool()>& work) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(work() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    auto append = [&](int from, int count) {
        LockedIndexFile f;
        if (!f.open(study, false)) return false;
        for (int i = from; i < from + count; ++i)
            if (!f.appendLine(lineOf(i))) return false;
        return true;
    };
    auto replaceUid = [&](const std::string& uid, int with) {
        return RewriteIndexFile(study, [&](std::vector<std::string>& lines) {
            for (auto& l : lines)
                if (IndexFieldEquals(l, 1, uid)) l = lineOf(with);
            return true;
        });
    };
    searchAll("first load");
    ASSERT_EQ(db->StudyFileReads(), 1u);

    struct Step {
        const char* what;
        std::function<bool()> work;
    };
    const Step taken[] = {
        {"lock flag", [&] { auto o = s.open(); return LockStudy(*o, "7.31", true); }},
        {"read flag", [&] { auto o = s.open(); return MarkStudyRead(*o, "7.32", true); }},
        {"record", [&] {
             auto o = s.open();
             TStudyInfo st;
             st.StudyInstanceUID = "7.33";
             st.PatientName = "Smith^Joan";
             st.StudyDate = "20260103";
             st.ModalitiesInStudy = "MR";
             return UpdateStudyRecord(*o, "7.33", st);
         }},
        {"deletion", [&] { auto o = s.open(); return o->DeleteStudy("7.34"); }},
        {"deletion of a UID with two lines", [&] { auto o = s.open(); return o->DeleteStudy("7.40"); }},
        {"appends then a rewrite", [&] { return append(1000, 7) && replaceUid("7.35", 5035); }},
        {"two rewrites and appends between",
         [&] { return replaceUid("7.36", 5036) && append(1100, 3) && replaceUid("7.1101", 5101) && append(1200, 2); }},
        {"a rewrite that changes nothing", [&] { return replaceUid("7.99999", 0); }},
    };
    for (const Step& step : taken) {
        const size_t reads = db->StudyFileReads();
        inChild(step.work);
        searchAll(step.what);
        // The deletion of 7.40 takes out the damaged line between its two lines: a change over a
        // damaged line is taken by reading the file.
        const size_t reread = std::string(step.what) == "deletion of a UID with two lines" ? 1 : 0;
        EXPECT_EQ(db->StudyFileReads(), reads + reread) << step.what << ": the file was read back";
        EXPECT_EQ(db->StudyStamp, StampOf(study)) << step.what;
    }

    // A record cut short by a killed writer, then a whole one: the cut one is passed over.
    {
        const std::string whole = slurp(log);
        ASSERT_TRUE(ReplaceFileContent(log, whole + whole.substr(0, 40)));
        const size_t reads = db->StudyFileReads();
        inChild([&] { return replaceUid("7.37", 5037); });
        searchAll("after a cut record");
        EXPECT_EQ(db->StudyFileReads(), reads) << "a cut record in front stopped the log";
    }
    // A whole record of a rewrite that never took its place (its writer died before the rename),
    // then the one that did.
    {
        IndexChange dead;
        dead.before = StampOf(study);
        dead.after = dead.before;
        dead.after.inode += 7777;
        dead.linesBefore = dead.linesAfter = db->StudyLines.size();
        dead.at = 0;
        dead.removed = 0;
        dead.removedHash = kIndexLinesHashSeed;
        ASSERT_TRUE(AppendIndexChange(study, dead));
        const size_t reads = db->StudyFileReads();
        inChild([&] { return replaceUid("7.38", 5038); });
        searchAll("after a dead record");
        EXPECT_EQ(db->StudyFileReads(), reads) << "the record of a rewrite that never took place was followed";
    }
    // Where the log cannot lead to the new file, the file is read.
    const std::string otherLog = [&] {
        Store other;
        fs::create_directories(other.db);
        const fs::path f = other.db / "ZelkStudy.dir";
        if (!ReplaceFileContent(f, content) ||
            !RewriteIndexFile(f, [](std::vector<std::string>& l) { return l.pop_back(), true; }))
            return std::string();
        return slurp(IndexChangesPath(f));
    }();
    ASSERT_FALSE(otherLog.empty());
    const Step fallbacks[] = {
        {"the last record cut",
         [&] {
             const auto size = fs::file_size(log);
             return replaceUid("7.41", 5041) && ::truncate(log.c_str(), off_t(fs::file_size(log) - 5)) == 0 && size > 0;
         }},
        {"no log could be written",
         [&] {
             fs::remove(log);
             fs::create_directory(log);
             const bool ok = replaceUid("7.42", 5042);
             fs::remove(log);
             return ok;
         }},
        {"the log cut back as it grew",
         [&] {
             bool cut = false;
             for (uintmax_t size = 0; !cut;) {
                 if (!replaceUid("7.46", 5046) || int64_t(fs::file_size(log)) > kIndexChangesLimit) return false;
                 cut = fs::file_size(log) < size;
                 size = fs::file_size(log);
             }
             return true;
         }},
        {"the log of another index",
         [&] {
             std::vector<std::string> l;
             ReadIndexFile(study, l);
             std::string c;
             for (auto& x : l) c += (IndexFieldEquals(x, 1, "7.43") ? lineOf(5043) : x) + "\r\n";
             return ReplaceFileContent(log, otherLog) && ReplaceFileContent(study, c);
         }},
        {"a file replaced without a record",
         [&] {
             std::vector<std::string> l;
             ReadIndexFile(study, l);
             l.erase(l.begin() + 3);
             std::string c;
             for (auto& x : l) c += x + "\r\n";
             return ReplaceFileContent(study, c);
         }},
        {"a record whose lines are not the table's",
         [&] {
             // Lines 4 and 5 swapped, with a record that names other lines than the table's and
             // would bring in a study the file does not hold.
             std::vector<std::string> l;
             ReadIndexFile(study, l);
             IndexChange c;
             c.before = c.written = StampOf(study);
             c.linesBefore = c.linesAfter = l.size();
             c.at = 4;
             c.removed = 2;
             c.removedHash = IndexLinesHash(IndexLinesHash(kIndexLinesHashSeed, l[4]), "not line 5");
             std::swap(l[4], l[5]);
             c.inserted = {l[4], lineOf(9004)};
             std::string text;
             for (auto& x : l) text += x + "\r\n";
             ReplacedFile w;
             w.beforeRename = [&](const FileStamp& st) {
                 c.after = st;
                 AppendIndexChange(study, c);
             };
             return ReplaceFileContent(study, text, nullptr, &w);
         }},
    };
    for (const Step& step : fallbacks) {
        const size_t reads = db->StudyFileReads();
        inChild(step.work);
        searchAll(step.what);
        EXPECT_EQ(db->StudyFileReads(), reads + 1) << step.what;
        // And the log leads on from the file read.
        inChild([&] { return replaceUid("7.45", 5045) || true; });
        searchAll(std::string(step.what) + ", then a rewrite");
        EXPECT_EQ(db->StudyFileReads(), reads + 1) << step.what << ", then a rewrite";
    }
}

// A damaged study index: lines whose first field is no UID or that lack study fields are not
// listed and are counted; a whole line of the same study later in the file answers for it. A
// folder in place of the index file is told as such.
TEST(LocalDb, DamagedStudyLinesAreLeftOutAndCounted) {
    TempDir t("ldb");
    const std::string root = (t / "db").string() + "/";
    const std::string a = "1.7.1,20260101,,PA,,Alpha^A,,ACC1,CT,Head,\xA7" "01.01.2026";
    const std::string b = "1.7.2,20260102,,PB,,Beta^B,,ACC2,MR,Knee,\xA7" "02.01.2026";
    spit(t / "db" / "ZelkStudy.dir", a + "\r\x01\x02garbage\r,,,,,,,,,,\r1.7.3,2026\r" + b + "\r");
    TpacsDatabaseClass db;
    db.OpenDatabaseFiles(root);
    std::vector<std::string> uids;
    FindLocalStudies(db, TStudyInfo{}, uids);
    EXPECT_EQ(uids, (std::vector<std::string>{"1.7.1", "1.7.2"}));
    EXPECT_EQ(db.DamagedStudyLines(), 3u);
    EXPECT_EQ(db.StudyLineIndex("1.7.3"), -1);
    EXPECT_EQ(db.StudyIndexProblem().Kind, StudyIndexFaultKind::None);
    // The study's whole line appended: listed from it, the cut line still counted.
    std::ofstream(t / "db" / "ZelkStudy.dir", std::ios::binary | std::ios::app)
        << "1.7.3,20260103,,PC,,Gamma^C,,ACC3,CT,Chest,\xA7" "03.01.2026\r";
    uids.clear();
    FindLocalStudies(db, TStudyInfo{}, uids);
    EXPECT_EQ(uids, (std::vector<std::string>{"1.7.1", "1.7.2", "1.7.3"}));
    EXPECT_EQ(db.StudyLineIndex("1.7.3"), 5);
    EXPECT_EQ(db.DamagedStudyLines(), 3u);
    // A second line of a study: counted, and the study listed once.
    std::ofstream(t / "db" / "ZelkStudy.dir", std::ios::binary | std::ios::app) << a << "\r";
    uids.clear();
    FindLocalStudies(db, TStudyInfo{}, uids);
    EXPECT_EQ(uids, (std::vector<std::string>{"1.7.1", "1.7.2", "1.7.3"}));
    EXPECT_EQ(db.DamagedStudyLines(), 4u);

    fs::remove(t / "db" / "ZelkStudy.dir");
    fs::create_directories(t / "db" / "ZelkStudy.dir");
    TpacsDatabaseClass fresh;
    fresh.OpenDatabaseFiles(root);
    EXPECT_EQ(fresh.StudyIndexProblem().Kind, StudyIndexFaultKind::NotAFile);
    EXPECT_EQ(fresh.StudyIndexProblem().Path, root + "ZelkStudy.dir");
}

// Whether a listed object's file is that object is judged only through the book that keeps what
// each file was found to be: code that read the files itself would read every object of a study
// at every open again. (The index writers read them where they file and mend, in their module.)
TEST(LocalDb, ObjectPlacesAreJudgedOnlyThroughTheBook) {
    const fs::path root = VARKON_SOURCE_DIR;
    const std::set<std::string> owners{"index/index_files.h", "index/index_files.cpp", "core/localdb/object_places.cpp"};
    const char* const reads[] = {"OtherObjectAt(", "ObjectHeldIn(", "ListedObjectsOfOtherPlaces("};
    std::vector<std::string> around;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (name == "tests" || name.rfind("build", 0) == 0 || name[0] == '.') it.disable_recursion_pending();
            continue;
        }
        const std::string rel = fs::relative(it->path(), root).string();
        if ((it->path().extension() != ".cpp" && it->path().extension() != ".h") || owners.count(rel)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* r : reads)
            if (text.find(r) != std::string::npos) around.push_back(rel + ": " + r);
    }
    EXPECT_EQ(around, std::vector<std::string>{});
}
