/*
 * Tests the helpers that need no GUI: text, dates, DICOM identifiers, files, processes, system
 * facts and record sorting. Tests that touch the disk work in their own temporary folder, and
 * tables put failing input beside good input. The short date format is state shared across calls
 * and threads, so the date test sets it before converting and ends by restoring dd.MM.yyyy. The
 * process test starts a real child process, which it must also wait for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "index/dates.h"
#include "core/helpers/dicom_classes.h"
#include "core/helpers/files.h"
#include "core/helpers/processes.h"
#include "core/helpers/record_sorts.h"
#include "core/helpers/system_info.h"
#include "index/text_numbers.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line of a test reads it.
void write(const fs::path& f, const std::string& bytes) { std::ofstream(f, std::ios::binary) << bytes; }
std::string readAll(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(HelpersText, NumbersAndPadding) {
    struct D {
        std::string in;
        int32_t out;
    };
    // Digits are joined across whatever stands between them, so "1.5" is 15 and the sign of "-7"
    // is lost. A number too large for 32 bits gives 0, the same as a text without digits, while
    // 2147483647 still fits.
    for (const D& d : {D{"0000000012", 12}, D{"1.5", 15}, D{"", 0}, D{"abc", 0}, D{"-7", 7}, D{"99999999999", 0},
                       D{"2147483647", 2147483647}, D{"IMG 0042 b", 42}})
        EXPECT_EQ(ExtractDigitsToInt(d.in), d.out) << d.in;
    EXPECT_EQ(ZeroPad5(7), "00007");
    // Longer numbers keep their last five digits. Padding works on the text, which puts the zeros
    // before the sign in the next case.
    EXPECT_EQ(ZeroPad5(123456), "23456");
    EXPECT_EQ(ZeroPad5(-12), "00-12");
    // The result has 16 characters in each case: longer titles are cut, shorter ones are filled
    // with blanks.
    EXPECT_EQ(PadAETitle("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(PadAETitle(""), std::string(16, ' '));
    EXPECT_EQ(PadAETitle("STORE"), "STORE           ");
    EXPECT_EQ(RemoveTrailingBlank("CT "), "CT");
    // One blank is removed per call, not the whole run.
    EXPECT_EQ(RemoveTrailingBlank("CT  "), "CT ");
    EXPECT_EQ(MedianOf({5, 1, 3}, 2), 3);
    // The second argument is the highest index, not the count. Sorted, the four values are 1, 2,
    // 3, 4, and the median is (2 + 3) / 2 = 2.5.
    EXPECT_EQ(MedianOf({4, 1, 3, 2}, 3), 2.5);
    EXPECT_EQ(MedianOf({9, 1, 3, 100}, 2), 3);  // only up to the highest index
    EXPECT_EQ(MedianOf({}, -1), 0);
    // The colon and the asterisk are left in place, unlike the other special characters here.
    EXPECT_EQ(ReplaceInvalidFileNameChars("a\"b/c<d>e?f\\g|h:i*j"), "a_b_c_d_e_f_g_h:i*j");
}

TEST(HelpersDates, ConvertDateModes) {
    SetShortDateFormat("dd.MM.yyyy");
    struct C {
        std::string in;
        int mode;
        std::string out;
    };
    // Mode 2 turns yyyymmdd into the display format, mode 1 goes the other way and mode 0 rewrites
    // a displayed date in full form. Input that is no valid date comes back unchanged, such as
    // month 13 or 30 February. The years 0999 and 3000 are refused too, while 1799 is converted.
    const C cases[] = {
        {"20071231", 2, "31.12.2007"}, {"17990101", 2, "01.01.1799"}, {"2007", 2, "2007"},
        {"09991231", 2, "09991231"},   {"30001231", 2, "30001231"},   {"20071301", 2, "20071301"},
        {"20070230", 2, "20070230"},   {"", 2, ""},                   {"2007.12.31", 2, "2007.12.31"},
        {"31.12.2007", 1, "20071231"}, {"1.2.2003", 1, "20030201"},   {"31.02.2007", 1, "31.02.2007"},
        {"garbage", 1, "garbage"},     {"1.2.2003", 0, "01.02.2003"}, {"x", 0, "x"},
    };
    for (const C& c : cases) EXPECT_EQ(ConvertDate(c.in, c.mode), c.out) << c.in << " mode " << c.mode;
    SetShortDateFormat("yyyy-MM-dd");
    // Both directions must follow the format just set, so the same day is converted there and
    // back.
    EXPECT_EQ(ConvertDate("20071231", 2), "2007-12-31");
    EXPECT_EQ(ConvertDate("2007-12-31", 1), "20071231");

    // Other formats: one-letter days and months, two-digit years, literal runs, and a date whose
    // parts are not all digits.
    const struct {
        const char* format;
        const char* dicom;
        const char* shown;
    } formats[] = {
        {"d.M.yy", "20070205", "5.2.07"},       {"d.M.yy", "20001231", "31.12.00"},
        {"dd/MM/yyyy", "10010101", "01/01/1001"}, {"yyyy--MM--dd", "20070205", "2007--02--05"},
        {"MMM d, yyyy", "20070205", "02 5, 2007"}, {"dd.MM.yyyy", "2007 2 5", "05.02.2007"},
    };
    // A run of three M gives the month as two digits, not as a name. In "2007 2 5" blanks stand
    // where the leading zeros would be, and the date is still read as 5 February.
    for (const auto& f : formats) {
        SetShortDateFormat(f.format);
        EXPECT_EQ(ConvertDate(f.dicom, 2), f.shown) << f.format;
    }

    // A thread that converted before the format changed converts with the new one afterwards.
    SetShortDateFormat("dd.MM.yyyy");
    std::mutex m;
    std::condition_variable cv;
    // The two threads take turns through this counter: 1 means the first conversion is done, 2
    // means the format has changed. Waiting on a value rather than on the bare signal means that a
    // notification sent early is not lost.
    int step = 0;
    std::string before, after;
    std::thread t([&] {
        before = ConvertDate("20071231", 2);
        std::unique_lock<std::mutex> lock(m);
        step = 1;
        cv.notify_all();
        // The wait releases the mutex, which lets the main thread in to change the format.
        cv.wait(lock, [&] { return step == 2; });
        after = ConvertDate("20071231", 2);
    });
    {
        // This block must close before the join. The other thread needs the mutex to leave its
        // wait, so joining with the lock held would hang.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
        SetShortDateFormat("yyyy-MM-dd");
        step = 2;
        cv.notify_all();
    }
    t.join();
    EXPECT_EQ(before, "31.12.2007");
    EXPECT_EQ(after, "2007-12-31");
    // Puts back the format this test began with, so that later date conversions in the same
    // process do not see the last one used here.
    SetShortDateFormat("dd.MM.yyyy");
}

TEST(HelpersDates, PersonNamesAndTime) {
    EXPECT_EQ(FormatPersonName("Doe^John"), "Doe, John");
    // A blank after the separator is not doubled: both spellings give one blank after the comma.
    EXPECT_EQ(FormatPersonName("Doe^ John"), "Doe, John");
    EXPECT_EQ(FormatPersonName("Doe;John/Jr"), "Doe, John, Jr");
    EXPECT_EQ(FormatPersonName("A^B^C"), "A, B, C");
    EXPECT_EQ(FormatPersonName("Plain"), "Plain");
    // The clock moves on, so the shape is tested instead of a value: hours 00 to 23, minutes and
    // seconds 00 to 59 and a fraction of zeros.
    EXPECT_TRUE(std::regex_match(DicomTimeNow(), std::regex("([01][0-9]|2[0-3])[0-5][0-9][0-5][0-9]\\.000000")));
}

TEST(HelpersClasses, SopClassesAndTransferSyntaxes) {
    EXPECT_TRUE(IsNonImageClass("1.2.840.10008.5.1.4.1.1.11.1"));  // presentation state
    EXPECT_TRUE(IsNonImageClass("1.2.840.10008.5.1.4.1.1.481.2"));
    EXPECT_FALSE(IsNonImageClass("1.2.840.10008.5.1.4.1.1.2"));
    // This identifier begins with the whole of the first one above, so a comparison by prefix
    // would wrongly accept it.
    EXPECT_FALSE(IsNonImageClass("1.2.840.10008.5.1.4.1.1.11.10"));  // exact comparison
    EXPECT_TRUE(IsMultiFrameImageClass("1.2.840.10008.5.1.4.1.1.7.3"));
    EXPECT_TRUE(IsMultiFrameImageClass("1.2.840.10008.5.1.4.1.1.128"));
    // The reverse case: this one is itself the beginning of the multi-frame identifier ending in
    // 7.3, and must not match.
    EXPECT_FALSE(IsMultiFrameImageClass("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_TRUE(IsStructuredReportClass("1.2.840.10008.5.1.4.1.1.88.22"));
    EXPECT_FALSE(IsStructuredReportClass("1.2.840.10008.5.1.4.1.1.88.59"));
    for (const char* ts : {"1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.57",
                           "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"})
        EXPECT_TRUE(IsCompressedTransferSyntax(ts)) << ts;
    // The compressed set is a list, not the whole 1.2.4 branch: the identifier ending in 4.50 lies
    // outside it, and so does the empty text.
    for (const char* ts : {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.1", ""})
        EXPECT_FALSE(IsCompressedTransferSyntax(ts)) << ts;
}

TEST(HelpersFiles, SplitAndJoin) {
    varkon::testing::TempDir t("split");
    struct C {
        int size;
        std::vector<int> parts;
    };
    // The part size is 10. A length that divides evenly still gets a last part, an empty one, so
    // 20 bytes make three parts, and 3 bytes make a single part.
    for (const C& c : {C{25, {10, 10, 5}}, C{20, {10, 10, 0}}, C{3, {3}}}) {
        SCOPED_TRACE(c.size);
        std::string data;
        for (int i = 0; i < c.size; ++i) data += static_cast<char>('a' + i % 26);
        write(t / "scan.dcm", data);
        TextList parts;
        ASSERT_TRUE(SplitFile((t / "scan.dcm").string(), 10, parts));
        ASSERT_EQ(parts.size(), c.parts.size());
        const std::string n = std::to_string(c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            // The part's number, counted from 1, and the total replace the extension: the first of
            // three is scan.1_3.
            EXPECT_EQ(parts[i], (t / ("scan." + std::to_string(i + 1) + "_" + n)).string());
            EXPECT_EQ(fs::file_size(parts[i]), static_cast<uintmax_t>(c.parts[i]));
        }
        // Joining starts from the name of the last part and the number of parts. Comparing the
        // whole content afterwards also shows parts joined in the wrong order.
        ASSERT_TRUE(JoinSplitFile(parts.back(), (t / "joined").string(), static_cast<int>(parts.size())));
        EXPECT_EQ(readAll(t / "joined"), data);
        for (const auto& p : parts) fs::remove(p);
    }
    write(t / "noext", "0123456789AB");
    TextList parts;
    ASSERT_TRUE(SplitFile((t / "noext").string(), 5, parts));
    // 12 bytes in parts of 5 make 5, 5 and 2, hence the total of 3. A name without an extension
    // gets a placeholder before the dot.
    EXPECT_EQ(parts.front(), (t / "noext<SPLIT>.1_3").string());
    EXPECT_FALSE(SplitFile((t / "missing").string(), 5, parts));
    // A part size of 0 is refused, as is a source file that does not exist.
    EXPECT_FALSE(SplitFile((t / "noext").string(), 0, parts));
}

TEST(HelpersFiles, FindingAndSizes) {
    varkon::testing::TempDir t("find");
    fs::create_directories(t / "a" / "b");
    fs::create_directories(t / "outside");
    write(t / "x.dcm", "12345");
    write(t / "y.txt", "1");
    write(t / "a" / "z.dcm", "1");
    write(t / "a" / "b" / "w.dcm", "1");
    write(t / "outside" / "o.dcm", "1");
    // The link leads to a folder with a matching file, so a search that followed it would return
    // one path too many.
    fs::create_directory_symlink(t / "outside", t / "a" / "link");
    const std::string root = t.str() + "/";
    TextList l;
    FindFiles(root, "*.dcm", l);
    // The search stays in the given folder: the .dcm files further down are not listed.
    EXPECT_EQ(l, (TextList{root + "x.dcm"}));
    l.clear();
    FindFiles(root, "*.*", l);
    // The mask *.* also matches names without a dot, and folders count as well.
    EXPECT_EQ(l.size(), 4u);  // x.dcm, y.txt, a, outside
    l.clear();
    FindSubFolders(root, "*", l);
    // The order in which a folder lists its entries is not fixed, so results are sorted before
    // they are compared.
    std::sort(l.begin(), l.end());
    EXPECT_EQ(l, (TextList{root + "a", root + "outside"}));
    // The last part of the path is the mask and the rest is the starting folder; the mask applies
    // at each level below it.
    auto rec = FindFilesRecursive((t / "a" / "*.dcm").string());
    ASSERT_TRUE(rec);
    std::sort(rec->begin(), rec->end());
    // The linked folder is not searched.
    EXPECT_EQ(*rec, (TextList{root + "a/b/w.dcm", root + "a/z.dcm"}));
    // A starting folder that does not exist gives no list at all, which differs from an empty
    // list.
    EXPECT_FALSE(FindFilesRecursive((t / "none" / "*").string()));
    EXPECT_EQ(GetFileSizeByName((t / "x.dcm").string()), 5);
    EXPECT_EQ(GetFileSizeByName((t / "nothing").string()), -1);
    // A folder has no file size here and gives -1, the same as a missing file.
    EXPECT_EQ(GetFileSizeByName(t.str()), -1);
    int64_t freeBytes = 0, total = 0;
    EXPECT_TRUE(QueryRootDiskSpace(t.str(), freeBytes, total));
    EXPECT_GT(total, 0);
    EXPECT_LE(freeBytes, total);
    EXPECT_FALSE(QueryRootDiskSpace((t / "nothing").string(), freeBytes, total));
    // A failed query overwrites the free space with -1, so the earlier figure does not remain.
    EXPECT_EQ(freeBytes, -1);
    EXPECT_EQ(GetTempDirectory().back(), '/');
    EXPECT_EQ(ProgramFolder().back(), '/');
}

TEST(HelpersFiles, DeletionNeverFollowsLinksOrTakesTheRoot) {
    varkon::testing::TempDir t("del");
    fs::create_directories(t / "tree" / "sub" / "deep");
    fs::create_directories(t / "tree" / ".hidden");
    fs::create_directories(t / "keep");
    // This file lies outside the tree but can be reached through two links inside it. Reading it
    // after each deletion shows that links were removed without being followed.
    write(t / "keep" / "precious.dcm", "keep me");
    write(t / "tree" / "a.dcm", "1");
    write(t / "tree" / "sub" / "deep" / "b.dcm", "1");
    write(t / "tree" / "ro.dcm", "1");
    // Removing a file needs write permission on its folder, not on the file, so a read-only file
    // must not stop the deletion.
    fs::permissions(t / "tree" / "ro.dcm", fs::perms::owner_read);
    fs::create_directory_symlink(t / "keep", t / "tree" / "sub" / "link");
    fs::create_symlink(t / "keep" / "precious.dcm", t / "tree" / "filelink");

    EXPECT_FALSE(DeleteDirectoryTree(""));
    EXPECT_FALSE(DeleteDirectoryTree("/"));
    EXPECT_FALSE(DeleteDirectoryTree("//"));
    // A link to the root is refused like the root itself, whereas a link to an ordinary folder is
    // simply removed further down.
    fs::create_directory_symlink("/", t / "rootlink");
    EXPECT_FALSE(DeleteDirectoryTree((t / "rootlink").string()));
    EXPECT_TRUE(fs::exists("/proc"));

    EXPECT_TRUE(DeleteDirectoryTree((t / "tree").string() + "/"));
    // symlink_status looks at the entry itself, so a leftover link with no target would still
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "tree")));
    EXPECT_EQ(readAll(t / "keep" / "precious.dcm"), "keep me");
    // A link given as the folder: the link goes, its target stays.
    fs::create_directory_symlink(t / "keep", t / "keeplink");
    EXPECT_TRUE(DeleteDirectoryTree((t / "keeplink").string()));
    EXPECT_EQ(readAll(t / "keep" / "precious.dcm"), "keep me");

    fs::create_directories(t / "f" / "s");
    write(t / "f" / "1.dcm", "1");
    write(t / "f" / "2.txt", "1");
    write(t / "f" / "s" / "3.dcm", "1");
    fs::create_directory_symlink(t / "keep", t / "f" / "l");
    // Without recursion the matching file in the subfolder stays, as does the file of another
    // type.
    DeleteFilesInFolder(t.str() + "/f/", "*.dcm", false);
    EXPECT_FALSE(fs::exists(t / "f" / "1.dcm"));
    EXPECT_TRUE(fs::exists(t / "f" / "2.txt"));
    EXPECT_TRUE(fs::exists(t / "f" / "s" / "3.dcm"));
    // Recursive: the subfolder with a file the mask leaves cannot be removed.
    write(t / "f" / "s" / "4.txt", "1");
    // The text file is not covered by the mask, so its folder is not empty and cannot be removed,
    // which is reported as an exception.
    EXPECT_THROW(DeleteFilesInFolder(t.str() + "/f/", "*.dcm", true), std::runtime_error);
    // With a mask that covers everything, the rest goes, including the link but not the folder it
    // points to.
    DeleteFilesInFolder(t.str() + "/f/", "*", true);
    EXPECT_TRUE(fs::is_empty(t / "f"));
    EXPECT_EQ(readAll(t / "keep" / "precious.dcm"), "keep me");
}

TEST(HelpersProcesses, ListFindAndEndOwnProcesses) {
    varkon::testing::TempDir t("proc");
    // A copy of sleep under its own name keeps the search by name, and above all the ending by
    // name, away from other processes on the machine.
    const fs::path sleeper = t / "VarkonSleeper";
    fs::copy_file("/bin/sleep", sleeper);
    // The child would end by itself after 30 seconds, so a failed test leaves nothing running for
    // long.
    const int pid = varkon::platform::spawnDetached({sleeper.string(), "30"});
    ASSERT_GT(pid, 0);
    bool seen = false;
    // The new program may take a moment to appear under its name, so the test looks up to 100
    // times, 20 ms apart.
    for (int k = 0; k < 100 && !seen; ++k) {
        seen = IsProgramRunning("varkonsleeper", false);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);
    // With true the full path must match, and with false the bare file name is enough, whatever
    // its case.
    EXPECT_TRUE(IsProgramRunning(sleeper.string(), true));
    EXPECT_FALSE(IsProgramRunning("/elsewhere/VarkonSleeper", true));
    TextList l;
    ListRunningProcesses(l);
    EXPECT_NE(std::find(l.begin(), l.end(), sleeper.string()), l.end());
    l.clear();
    // Passing true with a name ends the processes of that name, here again in a different case.
    ListProcessesNT(l, true, "VARKONSLEEPER");
    int status = 0;
    bool ended = false;
    for (int k = 0; k < 200 && !ended; ++k) {
        // waitpid without blocking both detects the end and reaps the child. Until it is reaped,
        // an ended child remains in the process table.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended);
    // Ended by a signal, not by sleep reaching the end of its time.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(IsProgramRunning("varkonsleeper", false));
}

TEST(HelpersSystem, VersionSignatureAndOsName) {
    varkon::testing::TempDir t("ver");
    // The marker starts at byte 100000, past the first block of 65536, so it is found only if
    // reading goes on. The zero bytes after it end the last number.
    write(t / "prog", std::string(100000, 'x') + "VarkonFileVersion:2.1.0.77" + std::string(10, '\0'));
    EXPECT_EQ(GetFileVersionText((t / "prog").string(), "%d.%d.%d"), "2.1.0");
    EXPECT_EQ(GetFileVersionText((t / "prog").string(), "%d.%d.%d.%d"), "2.1.0.77");
    // A format other than the two supported ones gives an empty text even though the file has a
    // version.
    EXPECT_EQ(GetFileVersionText((t / "prog").string(), "%s"), "");
    write(t / "plain", "no version here");
    EXPECT_EQ(GetFileVersionText((t / "plain").string(), "%d.%d.%d"), "");
    EXPECT_EQ(GetFileVersionText((t / "missing").string(), "%d.%d.%d"), "");
    const std::string sig = GetProcessorSignature();
    EXPECT_GE(sig.size(), 4u);
    // The value depends on the processor, so its form is checked rather than its content.
    EXPECT_TRUE(std::regex_match(sig, std::regex("[0-9A-F]+")));
    std::string os;
    EXPECT_TRUE(GetWindowsVersionName(os));
    EXPECT_FALSE(os.empty());
}

TEST(HelpersSorts, SeriesImagesAndKeyedRecords) {
    TStudyInfo st;
    for (const char* n : {"10", "2", "1", "2", "0003"}) {
        TSeriesInfo s;
        s.SeriesNumber = n;
        // The last part of the identifier is the position at insertion, which makes the order of
        // equal numbers visible afterwards.
        s.SeriesInstanceUID = std::string("1.") + n + "." + std::to_string(st.Series.size());
        st.Series.push_back(s);
    }
    // With no digits this record would count as 0 and come first if it took part in the sort.
    st.Series.emplace_back();  // open slot
    SortSeriesByNumber(st);
    std::vector<std::string> order;
    for (const auto& s : st.Series) order.push_back(s.SeriesInstanceUID);
    // The two series numbered 2 keep their order, positions 1 and 3. "0003" sorts as 3, before 10,
    // and the open slot stays last.
    EXPECT_EQ(order, (std::vector<std::string>{"1.1.2", "1.2.1", "1.2.3", "1.0003.4", "1.10.0", ""}));

    TSeriesInfo se;
    for (const char* n : {"3", "IMG1", "2"}) {
        TImageInfo i;
        i.InstanceNumber = n;
        i.FileName = n;
        se.Images.push_back(i);
    }
    SortImagesByNumber(se);
    // "IMG1" sorts by its digit 1, ahead of "2" and "3"; as text it would come last.
    EXPECT_EQ(se.Images[0].FileName, "IMG1");
    EXPECT_EQ(se.Images[2].FileName, "3");
    TSeriesInfo empty;
    // An empty list has no last record to examine and must pass through unharmed.
    SortImagesByNumber(empty);
    EXPECT_TRUE(empty.Images.empty());

    std::vector<TSISortRecord> r;
    for (double k : {5.0, 1.0, 4.0, 2.0, 3.0, 0.5, 10.0}) r.push_back({k, TStudyInfo{}});
    // The highest index is 6, so the sort runs with gap 3 and then gap 1.
    SortStudyInfoRecords(r, static_cast<int>(r.size()) - 1);
    // Each neighbour is compared with the sort's own relation, which also accepts equal keys.
    for (size_t i = 1; i < r.size(); ++i) EXPECT_FALSE(SortKeyGreater(r[i - 1].Key, r[i].Key));
    std::vector<TSISortRecord> texts;
    for (const char* k : {"Doe", "Adams", "Brown"}) texts.push_back({std::string(k), TStudyInfo{}});
    SortStudyInfoRecords(texts, 2);
    EXPECT_EQ(std::get<std::string>(texts[0].Key), "Adams");
    EXPECT_EQ(std::get<std::string>(texts[2].Key), "Doe");
    std::vector<TSISortRecord> two{{2.0, {}}, {1.0, {}}};
    // A highest index of 1 takes the separate path for two records.
    SortStudyInfoRecords(two, 1);
    EXPECT_EQ(std::get<double>(two[0].Key), 1.0);
    // A text that is a number compares as one.
    EXPECT_TRUE(SortKeyGreater(std::string("10"), 9.0));
    // As texts, "10" comes before "9", so the result above can only come from comparing numbers.
    // Here 10 is below 11.
    EXPECT_FALSE(SortKeyGreater(std::string("10"), 11.0));
}
