// Filing of received objects into the study index: line formats, cleaning, UID checks,
// duplicates, and many threads filing at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/testing/tempdir.h"
#include "zondra/data_element.h"
#include "zondra/server/filing.h"
#include "zondra/tests/server/server_testutil.h"
#include "zondra/tests/server/test_dataset.h"

using namespace varkon::zondra;
using varkon::testing::TempDir;
namespace fs = std::filesystem;
using varkon::zondra::testing::DataSet;
using varkon::zondra::testing::indexLines;
using varkon::zondra::testing::readAll;
using varkon::zondra::testing::splitFields;

namespace {

// Builds a complete CT data set for the filing tests; the three UIDs are the only part that
// varies. A test that needs another value sets the same tag again after this call and expects the
// later value in the index lines.
DataSet ctObject(const std::string& study, const std::string& series, const std::string& sop) {
    DataSet ds;
    ds.text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL");
    ds.text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    ds.text(0x0008, 0x0018, "UI", sop);
    // Study, series and image carry different dates and times, so a line that takes the wrong one
    // fails: 20260102 belongs in ZelkStudy.dir, 20260103 in Series.dir and 20260104 in Image.dir.
    ds.text(0x0008, 0x0020, "DA", "20260102");
    ds.text(0x0008, 0x0021, "DA", "20260103");
    ds.text(0x0008, 0x0023, "DA", "20260104");
    ds.text(0x0008, 0x0030, "TM", "101112");
    ds.text(0x0008, 0x0031, "TM", "111213");
    ds.text(0x0008, 0x0033, "TM", "121314.5");
    ds.text(0x0008, 0x0050, "SH", "ACC7");
    ds.text(0x0008, 0x0060, "CS", "CT");
    // Two values here, while the expected study line has plain CT in field 9. That field must
    // therefore come from 0008,0060.
    ds.text(0x0008, 0x0061, "CS", "CT\\SR");
    ds.text(0x0008, 0x0070, "LO", "Maker");
    ds.text(0x0008, 0x0090, "PN", "Ref^Doc");
    // The leading blank is on purpose: the expected study line holds "Head study" without it.
    ds.text(0x0008, 0x1030, "LO", " Head study");
    ds.text(0x0008, 0x103E, "LO", "Axial");
    ds.text(0x0010, 0x0010, "PN", "Doe,John");
    ds.text(0x0010, 0x0020, "LO", "PID1");
    ds.text(0x0010, 0x0030, "DA", "19700101");
    ds.text(0x0018, 0x0015, "CS", "HEAD");
    ds.text(0x0018, 0x0086, "IS", "1");
    ds.text(0x0018, 0x5100, "CS", "HFS");
    ds.text(0x0020, 0x000D, "UI", study);
    ds.text(0x0020, 0x000E, "UI", series);
    ds.text(0x0020, 0x0011, "IS", "3");
    ds.text(0x0020, 0x0012, "IS", "1");
    ds.text(0x0020, 0x0013, "IS", "17");
    ds.text(0x0020, 0x0052, "UI", "1.2.3.99");
    ds.text(0x0020, 0x0030, "DS", "-1\\2\\3");
    ds.text(0x0020, 0x0032, "DS", "-100\\-100\\-12.5");
    ds.text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    ds.text(0x0020, 0x1041, "DS", "-12.5");
    ds.us(0x0028, 0x0010, 512);
    ds.us(0x0028, 0x0011, 256);
    return ds;
}

// Puts a file in place the way the store thread does: written under a temporary name first.
FilingOutcome store(const fs::path& storage, const fs::path& index, const DataSet& ds,
                    const std::string& content = "object") {
    // The folder and file names are read back from the data set, so the object's place on disk and
    // its index entry come from the same three UIDs. A test that changes a UID needs no second
    // argument here.
    std::string study = IndexValueText(ds.list(), 0x0020, 0x000D);
    std::string series = IndexValueText(ds.list(), 0x0020, 0x000E);
    std::string sop = IndexValueText(ds.list(), 0x0008, 0x0018);
    fs::path dir = storage / study / series;
    fs::create_directories(dir);
    // One counter for all threads. Several threads may store the same object into the same folder
    // at once, and with a shared temporary name one of them would overwrite or move away the file
    // of another.
    static std::atomic<int> n{0};
    fs::path tmp = dir / (".part" + std::to_string(n++));
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the commit below works on it.
    std::ofstream(tmp, std::ios::binary) << content;
    return CommitReceivedObject(tmp.string(), (dir / (sop + ".dcm")).string(), index.string(), ds.list());
}

}  // namespace

TEST(ZondraFiling, SafeUids) {
    // The limit is 64 characters: 64 digits pass and 65 fail. Empty components are refused
    // wherever they stand, at the start, in the middle or at the end. The string with a NUL is
    // built with the count 4, so it is 1, dot, 2 and the NUL itself; without a count it would end
    // before the NUL and pass as "1.2".
    struct Case {
        std::string uid;
        bool ok;
    } cases[] = {
        {"1.2.3", true},
        {"0", true},
        {"1.2.840.10008.5.1.4.1.1.2", true},
        {std::string(64, '1'), true},
        {std::string(65, '1'), false},
        {"", false},
        {"../x", false},
        {"1.2.3/..", false},
        {"1..2", false},
        {".1.2", false},
        {"1.2.", false},
        {"1.2 ", false},
        {"1.2\\3", false},
        {std::string("1.2\0" "3", 4), false},
        {"1.a.3", false},
    };
    // The quotes in the message make a trailing blank or an empty UID visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(IsSafeUid(c.uid), c.ok) << "'" << c.uid << "'";
}

TEST(ZondraFiling, CleanIndexField) {
    // A comma would split the field in two, so it becomes ^, and so does the ampersand. Each is
    // replaced one for one and the blanks around it stay.
    EXPECT_EQ(CleanIndexField("Doe, John & Co"), "Doe^ John ^ Co");
    // Line ends and tabs are dropped with nothing in their place, so the words on both sides run
    // together.
    EXPECT_EQ(CleanIndexField("line1\r\nline2\tx"), "line1line2x");
    // 0x1F stays and 0x1E goes. The literals are split because a hex escape takes every hex digit
    // that follows: "\x1fb" would be read as one escape, not as 0x1F and the letter b.
    EXPECT_EQ(CleanIndexField(std::string("a\x1f" "b\x1e" "c", 5)), "a\x1f" "bc");
    EXPECT_EQ(CleanIndexField("\xA7\xE4"), "\xE4");  // 8-bit text passes, the mark of the study line tail does not
}

// The lines are those the workstation's reader reads: study field 9 the Modality, the series
// number padded and the Modality in series field 3, 13 image fields with the position,
// orientation and image type where the reader looks, and CR line ends.
TEST(ZondraFiling, NewStudyWritesAllThreeLines) {
    TempDir t("zfile");
    fs::path storage = t / "store", index = t / "Database";
    DataSet ds = ctObject("1.2.3.4", "1.2.3.4.5", "1.2.3.4.5.6");
    // The checks below compare whole files byte for byte, the closing CR included, so an added
    // field, a lost comma or another line end fails at once.
    ASSERT_EQ(store(storage, index, ds), FilingOutcome::Filed);

    EXPECT_EQ(readAll(index / "ZelkStudy.dir"),
              "1.2.3.4,20260102,101112,PID1,19700101,Doe^John,Ref^Doc,ACC7,CT,Head study,\xA7" + ShortDateToday() + "\r");
    // Numbers are padded to ten digits: series number 3 becomes 0000000003. In the image line,
    // instance number 17 becomes 0000000017 in the same way.
    EXPECT_EQ(readAll(index / "1.2.3.4" / "Series.dir"),
              "0000000003,1.2.3.4.5,CT,20260103,111213,Axial,HFS,HEAD,Maker,1.2.3.99\r");
    // The seventh field has no value and still keeps its place between two commas. Values with
    // several parts keep their backslashes.
    EXPECT_EQ(readAll(index / "1.2.3.4" / "1.2.3.4.5" / "Image.dir"),
              "0000000001,0000000017,1.2.3.4.5.6,20260104,121314.5,1,,-12.5,1.2.840.10008.5.1.4.1.1.2,"
              "-1\\2\\3,1\\0\\0\\0\\1\\0,-100\\-100\\-12.5,ORIGINAL\\PRIMARY\\AXIAL\r");
    EXPECT_TRUE(fs::exists(storage / "1.2.3.4" / "1.2.3.4.5" / "1.2.3.4.5.6.dcm"));
}

// An index root given relative to the current folder is taken from the program folder.
TEST(ZondraFiling, RelativeRootIsBelowTheProgramFolder) {
    TempDir t("zfile");
    // The folder lies in the program folder, which other runs of the same program may share, so
    // the process id keeps their index files apart.
    const std::string rel = "zfiling-rel-" + std::to_string(::getpid());
    // On Linux this link names the running program, so the expected folder does not depend on the
    // folder the test was started from.
    const fs::path programDir = fs::read_symlink("/proc/self/exe").parent_path();
    DataSet ds = ctObject("1.2.6", "1.2.6.1", "1.2.6.1.1");
    // Only the index is written here: x.dcm is never created, and the call must succeed all the
    // same.
    ASSERT_TRUE(FileReceivedObject((t / "x.dcm").string(), rel, ds.list()));
    EXPECT_EQ(indexLines(programDir / rel / "ZelkStudy.dir").size(), 1u);
    // TempDir does not cover this folder, so it is removed by hand. The check above is an EXPECT
    // so that a failure still reaches this line.
    fs::remove_all(programDir / rel);
}

// Three objects of one study, two in the first series and one in the second: one study line, two
// series lines, and two and one image lines. A level that is already known must not be listed
// again.
TEST(ZondraFiling, LaterObjectsAddOnlyTheirLines) {
    TempDir t("zfile");
    fs::path storage = t / "store", index = t / "Database";
    ASSERT_EQ(store(storage, index, ctObject("1.2.3", "1.2.3.1", "1.2.3.1.1")), FilingOutcome::Filed);
    // same series
    ASSERT_EQ(store(storage, index, ctObject("1.2.3", "1.2.3.1", "1.2.3.1.2")), FilingOutcome::Filed);
    // new series of the known study
    ASSERT_EQ(store(storage, index, ctObject("1.2.3", "1.2.3.2", "1.2.3.2.1")), FilingOutcome::Filed);
    EXPECT_EQ(indexLines(index / "ZelkStudy.dir").size(), 1u);
    EXPECT_EQ(indexLines(index / "1.2.3" / "Series.dir").size(), 2u);
    EXPECT_EQ(indexLines(index / "1.2.3" / "1.2.3.1" / "Image.dir").size(), 2u);
    EXPECT_EQ(indexLines(index / "1.2.3" / "1.2.3.2" / "Image.dir").size(), 1u);
}

TEST(ZondraFiling, SameObjectTwiceReplacesFileLeavesIndex) {
    TempDir t("zfile");
    fs::path storage = t / "store", index = t / "Database";
    DataSet ds = ctObject("1.2.3", "1.2.3.1", "1.2.3.1.1");
    // The contents differ so that the file read back shows which of the two stores won.
    ASSERT_EQ(store(storage, index, ds, "first"), FilingOutcome::Filed);
    ASSERT_EQ(store(storage, index, ds, "second"), FilingOutcome::Duplicate);
    EXPECT_EQ(indexLines(index / "1.2.3" / "1.2.3.1" / "Image.dir").size(), 1u);
    EXPECT_EQ(readAll(storage / "1.2.3" / "1.2.3.1" / "1.2.3.1.1.dcm"), "second");
    // no temporary file stays behind
    size_t n = 0;
    // A temporary file left in the folder would make the count 2.
    for (auto& e : fs::directory_iterator(storage / "1.2.3" / "1.2.3.1")) n += e.is_regular_file();
    EXPECT_EQ(n, 1u);
}

// A file already in place but never listed (the process ended between putting it there and
// writing its lines, so its sender got no answer and sends it again) is filed by the second
// store: a success answer must mean the object is in the index.
TEST(ZondraFiling, ObjectInPlaceButUnlistedIsFiledWhenSentAgain) {
    TempDir t("zfile");
    fs::path storage = t / "store", index = t / "Database";
    // Another object of the study is listed, so only this object's lines are missing.
    ASSERT_EQ(store(storage, index, ctObject("1.2.3", "1.2.3.1", "1.2.3.1.1")), FilingOutcome::Filed);
    // The name must be the one store() builds, the SOP instance UID with ".dcm", or the second
    // store would not meet this file.
    const fs::path left = storage / "1.2.3" / "1.2.3.1" / "1.2.3.1.2.dcm";
    std::ofstream(left, std::ios::binary) << "left over";
    DataSet ds = ctObject("1.2.3", "1.2.3.1", "1.2.3.1.2");
    // A file at the target path is thus not enough to call an object a duplicate; its line in
    // Image.dir decides.
    EXPECT_EQ(store(storage, index, ds, "sent again"), FilingOutcome::Filed);
    const auto lines = indexLines(index / "1.2.3" / "1.2.3.1" / "Image.dir");
    // This has to stop the test on failure, because the second line is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitFields(lines[1])[2], "1.2.3.1.2");
    EXPECT_EQ(readAll(left), "sent again");
    // Sent a third time it is a true duplicate.
    EXPECT_EQ(store(storage, index, ds, "third"), FilingOutcome::Duplicate);
    EXPECT_EQ(indexLines(index / "1.2.3" / "1.2.3.1" / "Image.dir").size(), 2u);
}

TEST(ZondraFiling, SameFolderForIndexAndObjects) {
    // Index root and storage folder may be one folder: the object's folders exist before the
    // filing, and the study and series must still be seen as new.
    TempDir t("zfile");
    ASSERT_EQ(store(t.path(), t.path(), ctObject("1.2.3", "1.2.3.1", "1.2.3.1.1")), FilingOutcome::Filed);
    EXPECT_EQ(indexLines(t / "ZelkStudy.dir").size(), 1u);
    EXPECT_EQ(indexLines(t / "1.2.3" / "Series.dir").size(), 1u);
    EXPECT_EQ(indexLines(t / "1.2.3" / "1.2.3.1" / "Image.dir").size(), 1u);
}

TEST(ZondraFiling, CommasAndLineBreaksAreCleaned) {
    TempDir t("zfile");
    DataSet ds = ctObject("1.2.3", "1.2.3.1", "1.2.3.1.1");
    // The comma becomes ^ and the CR and LF vanish without leaving a blank, which gives "Head^
    // neckand more".
    ds.text(0x0008, 0x1030, "LO", "Head, neck\r\nand more");
    ds.text(0x0008, 0x103E, "LO", "A,B\nC");
    ds.text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY,X");
    ds.text(0x0010, 0x0020, "LO", "ID&1");
    ASSERT_EQ(store(t / "s", t / "d", ds), FilingOutcome::Filed);
    auto study = indexLines(t / "d" / "ZelkStudy.dir");
    ASSERT_EQ(study.size(), 1u);
    auto f = splitFields(study[0]);
    // The field counts are the real proof of the cleaning: a comma that slipped through would add
    // a field and shift those after it.
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[3], "ID^1");
    EXPECT_EQ(f[9], "Head^ neckand more");
    auto series = splitFields(indexLines(t / "d" / "1.2.3" / "Series.dir").at(0));
    ASSERT_EQ(series.size(), 10u);
    EXPECT_EQ(series[5], "A^BC");
    auto image = splitFields(indexLines(t / "d" / "1.2.3" / "1.2.3.1" / "Image.dir").at(0));
    ASSERT_EQ(image.size(), 13u);
    EXPECT_EQ(image[12], "ORIGINAL\\PRIMARY^X");
}

TEST(ZondraFiling, ReportKeepsThirteenFields) {
    TempDir t("zfile");
    // Only the four UIDs are set. Absent values must give empty fields, and absent numbers must
    // not turn into ten zeros.
    DataSet ds;
    ds.text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.11");
    ds.text(0x0008, 0x0018, "UI", "1.9.1");
    ds.text(0x0020, 0x000D, "UI", "1.9");
    ds.text(0x0020, 0x000E, "UI", "1.9.2");
    ASSERT_EQ(store(t / "s", t / "d", ds), FilingOutcome::Filed);
    auto image = indexLines(t / "d" / "1.9" / "1.9.2" / "Image.dir").at(0);
    // Twelve commas make thirteen fields, with the SOP instance in the third and the SOP class in
    // the ninth. indexLines() gives the line without its CR.
    EXPECT_EQ(image, ",,1.9.1,,,,,,1.2.840.10008.5.1.4.1.1.88.11,,,,");
    EXPECT_EQ(indexLines(t / "d" / "ZelkStudy.dir").at(0), "1.9,,,,,,,,,,\xA7" + ShortDateToday());
}

TEST(ZondraFiling, HostileUidsAreRefusedAndNothingIsWritten) {
    for (std::string bad : {std::string("../x"), std::string("1.2.3/.."), std::string(65, '7')}) {
        TempDir t("zfile");
        // Each bad UID is tried as study, series and SOP instance, nine cases in all. The three
        // positions share one folder, so anything written by one shows up in the checks of the
        // next.
        for (int which = 0; which < 3; ++which) {
            DataSet ds = ctObject(which == 0 ? bad : "1.2", which == 1 ? bad : "1.2.1",
                                  which == 2 ? bad : "1.2.1.1");
            // The commit is called directly because store() would itself build folders from the
            // bad UID.
            fs::path tmp = t / "written";
            std::ofstream(tmp) << "x";
            EXPECT_EQ(CommitReceivedObject(tmp.string(), (t / "obj.dcm").string(), (t / "d").string(), ds.list()),
                      FilingOutcome::Refused)
                << bad;
            // A refusal also removes the temporary file, so the caller has nothing left to clean
            // up.
            EXPECT_FALSE(fs::exists(tmp));
            EXPECT_FALSE(fs::exists(t / "obj.dcm"));
            EXPECT_FALSE(fs::exists(t / "d"));
            // Filing without a commit must check the UIDs for itself as well.
            EXPECT_FALSE(FileReceivedObject("x", (t / "d").string(), ds.list()));
        }
    }
}

TEST(ZondraFiling, IndexThatCannotBeWrittenFailsAndRemovesTheObject) {
    TempDir t("zfile");
    fs::create_directories(t / "d");
    // A folder cannot be opened as a file for writing by any user, root included, which
    // permissions alone would not ensure.
    fs::create_directories(t / "d" / "ZelkStudy.dir");  // a folder where the file should be
    DataSet ds = ctObject("1.2.3", "1.2.3.1", "1.2.3.1.1");
    EXPECT_EQ(store(t / "s", t / "d", ds), FilingOutcome::Failed);
    // Were the object to stay, storage would hold a file that no index line names.
    EXPECT_FALSE(fs::exists(t / "s" / "1.2.3" / "1.2.3.1" / "1.2.3.1.1.dcm"));
    // Once the index can be written, the object is filed anew, its study included.
    fs::remove(t / "d" / "ZelkStudy.dir");
    // The failed attempt must not leave the study marked as known, or its line would be missing
    // for good.
    EXPECT_EQ(store(t / "s", t / "d", ds), FilingOutcome::Filed);
    EXPECT_EQ(indexLines(t / "d" / "ZelkStudy.dir").size(), 1u);
}

TEST(ZondraFiling, ManyThreadsFileEveryObjectOnce) {
    TempDir t("zfile");
    fs::path storage = t / "s", index = t / "d";
    // 8 threads times 40 objects are 320 stores, of which 40 must be filed and 280 reported as
    // duplicates.
    constexpr int kThreads = 8, kObjects = 40;
    std::atomic<int> filed{0}, dup{0};
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th) {
        // The thread number is copied because the loop goes on changing it. The rest may be taken
        // by reference, since the threads are joined before those variables go away.
        threads.emplace_back([&, th] {
            for (int i = 0; i < kObjects; ++i) {
                // every thread sends every object of two studies: only one filing may win
                int study = i % 2, series = (i / 2) % 4;
                // The 40 objects spread over two studies of four series, five objects in each. For
                // i = 13 the study is 1 and the series (13 / 2) % 4 = 2, so the series UID is
                // 1.5.1.2.
                DataSet ds = ctObject("1.5." + std::to_string(study), "1.5." + std::to_string(study) + "." + std::to_string(series),
                                      "1.5.9." + std::to_string(i));
                // Each thread has its own letter and length, from 300 times a to 307 times h, so
                // writes that ran into each other would leave broken lines for the field counts
                // below to catch.
                ds.text(0x0008, 0x1030, "LO", std::string(300 + th, 'a' + th));  // long lines
                auto r = store(storage, index, ds);
                if (r == FilingOutcome::Filed) ++filed;
                if (r == FilingOutcome::Duplicate) ++dup;
            }
        });
    }
    // The counters and the index files are read only after the last thread has ended.
    for (auto& th : threads) th.join();
    EXPECT_EQ(filed, kObjects);
    EXPECT_EQ(dup, kObjects * (kThreads - 1));
    auto study = indexLines(index / "ZelkStudy.dir");
    EXPECT_EQ(study.size(), 2u);
    // A multiset keeps repeated UIDs. Its size catches an object listed twice, and the set made
    // from it below catches one that is missing.
    std::multiset<std::string> sops;
    for (int s = 0; s < 2; ++s) {
        auto series = indexLines(index / ("1.5." + std::to_string(s)) / "Series.dir");
        EXPECT_EQ(series.size(), 4u);
        for (int r = 0; r < 4; ++r) {
            for (auto& l : indexLines(index / ("1.5." + std::to_string(s)) / ("1.5." + std::to_string(s) + "." + std::to_string(r)) / "Image.dir")) {
                auto f = splitFields(l);
                ASSERT_EQ(f.size(), 13u) << l;
                sops.insert(f[2]);
            }
        }
    }
    EXPECT_EQ(sops.size(), size_t(kObjects));
    EXPECT_EQ(std::set<std::string>(sops.begin(), sops.end()).size(), size_t(kObjects));
    for (auto& l : study) EXPECT_EQ(splitFields(l).size(), 11u) << l;
}
