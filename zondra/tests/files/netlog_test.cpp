/*
 * Checks the communication log from call to file. SetLOG chooses file and level, WriteLogLine adds
 * a time-stamped line and forwards the bare text to a listening endpoint, and traffic records and
 * element dumps go to the same file. The tests point VARKON_IPC_DIR at a temporary folder before
 * they create a Listener or write, so that log and listener meet there. The file is then read back
 * and compared as text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "dump_compare.h"
#include "platform/ipc.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;
namespace ipc = varkon::platform::ipc;
using varkon::testing::TempDir;
using ztest::readAll;

namespace {


// Stands in for the workstation's inter-process window: collects what it is sent, answers 1.
struct Listener {
    std::mutex m;
    std::vector<ipc::Message> got;
    // Declared last and so destroyed first: the handler uses the mutex and the message list, which
    // must still exist while the endpoint can call it.
    ipc::Endpoint ep{kLogWindowClass, [this](const ipc::Message& msg) {
                         std::lock_guard<std::mutex> g(m);
                         got.push_back(msg);
                         return int64_t(1);
                     }};
};

}  // namespace

// Each test runs in a process of its own, so the log's process-wide state starts afresh.

TEST(ZondraNetLog, NothingIsWrittenOrForwardedBeforeAFileIsSet) {
    TempDir t("zlog");
    setenv("VARKON_IPC_DIR", t.str().c_str(), 1);
    Listener l;
    SetLOG("", 3);
    WriteLogLine("dropped");
    EXPECT_TRUE(l.got.empty());
    // The empty name sets no file, but the level passed with it is taken over all the same.
    EXPECT_EQ(LogLevel(), 3);
}

TEST(ZondraNetLog, LinesGoToTheFileAndToTheWindowAsCode50) {
    TempDir t("zlog");
    setenv("VARKON_IPC_DIR", t.str().c_str(), 1);
    std::string file = (t / "Communication.log").string();
    Listener l;
    ASSERT_TRUE(l.ep.listening());
    SetLOG(file.c_str(), 0);
    WriteLogLine("A-ASSOCIATE-RJ received");
    WriteLogLine("12345678901234567890");
    // An empty name keeps the file; the level changes.
    SetLOG("", 2);
    EXPECT_EQ(LogLevel(), 2);
    WriteLogLine("third");
    std::string text = readAll(file);
    std::regex line("[0-2][0-9]:[0-5][0-9]:[0-5][0-9], ([^\r\n]*)\r\n");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    EXPECT_EQ(lines, (std::vector<std::string>{"A-ASSOCIATE-RJ received", "12345678901234567890", "third"}));
    // The stamp and the comma with its space take 10 characters a line, the line end 2: 30 + 23 +
    // 20 + 5 + 6 = 84. The sum catches stray bytes between lines, which the regex search would
    // pass over.
    EXPECT_EQ(text.size(), 3 * 10 + lines[0].size() + 20 + 5 + 3 * 2);

    ASSERT_EQ(l.got.size(), 3u);
    for (const ipc::Message& m : l.got) {
        EXPECT_EQ(m.msg, ipc::WM_COPYDATA);
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.code, 50u);
    }
    EXPECT_EQ(l.got[1].data.size(), 21u);  // 20 characters and the zero byte
    // The count of 21 takes in the literal's closing zero. The time stamp is not part of what is
    // forwarded.
    EXPECT_EQ(l.got[1].data, std::string("12345678901234567890", 21));
    EXPECT_EQ(l.got[0].data, std::string("A-ASSOCIATE-RJ received") + '\0');
}

TEST(ZondraNetLog, WithoutAListenerTheLineStaysInTheFileOnly) {
    TempDir t("zlog");
    setenv("VARKON_IPC_DIR", t.str().c_str(), 1);
    std::string file = (t / "Communication.log").string();
    SetLOG(file.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    WriteLogLine("nobody listens");
    // A missing listener must not hold up the caller, since logging happens in the middle of
    // communication.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(readAll(file).find(", nobody listens\r\n"), std::string::npos);
    // A file that cannot be opened: the line is dropped and not forwarded.
    Listener l;
    SetLOG((t / "no" / "such" / "folder.log").string().c_str(), 1);
    WriteLogLine("lost");
    EXPECT_TRUE(l.got.empty());
}

TEST(ZondraNetLog, LinesFromManyThreadsStayWhole) {
    TempDir t("zlog");
    setenv("VARKON_IPC_DIR", t.str().c_str(), 1);
    std::string file = (t / "Communication.log").string();
    SetLOG(file.c_str(), 0);
    std::vector<std::thread> th;
    for (int i = 0; i < 4; ++i)
        th.emplace_back([i] {
            for (int k = 0; k < 50; ++k) WriteLogLine("thread " + std::to_string(i) + " line " + std::to_string(k));
        });
    for (auto& x : th) x.join();
    std::string text = readAll(file);
    std::regex line("[0-9:]{8}, thread [0-3] line [0-9]+\r\n");
    // Four threads with 50 lines each make 200. Lines mixed into each other would not match the
    // pattern, and the count would fall short.
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), 200);
}

TEST(ZondraNetLog, TrafficRecords) {
    TempDir t("zlog");
    setenv("VARKON_IPC_DIR", t.str().c_str(), 1);
    std::string file = (t / "Communication.log").string();
    Listener l;
    SetLOG(file.c_str(), 3);
    std::vector<uint8_t> big(300);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
    WriteTrafficRecord(big.data(), big.size(), true);
    const uint8_t small[] = {0x7A, 0x7B, 0x41, 0x0D};
    WriteTrafficRecord(small, sizeof small, false);
    std::string text = readAll(file);

    // The byte count is padded to six places, and the flag picks the arrow, true for >>. Of the
    // 300 bytes the first 256 are shown, then the marker says that more followed.
    std::string hexLine = "   300 >> ";
    for (int i = 0; i < 256; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", i);
        hexLine += b;
    }
    hexLine += " [MORE DATA...]\r\n";
    std::string charLine;
    // Codes 32 to 122 are shown as they are and the rest as dots. In the short record 0x7A is
    // therefore still a z, while 0x7B, one above, becomes a dot.
    for (int i = 0; i < 256; ++i) charLine += (i < 32 || i > 122) ? '.' : char(i);
    charLine += " [MORE DATA...]\r\n\r\n";
    std::string second = "     4 << 7A 7B 41 0D \r\nz.A.\r\n\r\n";
    EXPECT_EQ(text, hexLine + charLine + second);
    EXPECT_TRUE(l.got.empty());  // records are not forwarded
}

TEST(ZondraNetLog, DumpTagWritesNestedContentDeeper) {
    TempDir t("zlog");
    setenv("VARKON_IPC_DIR", t.str().c_str(), 1);
    std::string file = (t / "Communication.log").string();
    SetLOG(file.c_str(), 2);
    // A packed sequence: one defined-length item holding a UID.
    TList* inner = TList_New();
    AddTag(inner, 0x0008, 0x1150, 4, "1.2\0", "UI");
    TList* items = TList_New();
    DataElement* item = AddTag(items, 0xFFFE, 0xE000, 0, nullptr, nullptr);
    ASSERT_TRUE(EncodeTagList(item, inner, true, false));
    DataElement* sq = NewTag(0x0008, 0x1115, 0, nullptr, "SQ");
    ASSERT_TRUE(EncodeTagList(sq, items, true, false));
    // DumpTag writes the head line, the length and the number of decoded records, then does the
    // same for those records one level deeper. The item holds 8 + 4 = 12 bytes and the sequence 8
    // + 12 = 20.
    EXPECT_TRUE(DumpTag(sq, true, 1));
    // Content that ends inside an element: the head line is written, the result is false.
    sq->Length -= 1;
    EXPECT_FALSE(DumpTag(sq, true, 1));
    sq->Length += 1;
    std::string text = readAll(file);
    std::vector<std::string> lines;
    std::regex line("[0-9:]{8}, ([^\r\n]*)\r\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    std::vector<std::string> want = {
        "(0008,1115), 20,\tSQ",
        "dictionary::Exp_One_SQ::tag->length=20",
        "dictionary::Exp_One_SQ::out->Count=1",
        "...(FFFE,E000), 12,\tDL",
        "dictionary::Exp_One_SQ::tag->length=12",
        "dictionary::Exp_One_SQ::out->Count=1",
        "......(0008,1150),  4,\tUI, \"1.2\" - Referenced SOP Class UID",
        "(0008,1115), 19,\tSQ",
        "dictionary::Exp_One_SQ::tag->length=19",
        "dictionary::Exp_One_SQ::out->Count=0",
    };
    EXPECT_EQ(lines, want);

    // The same sequence read in implicit VR holds no VR: the dictionary's "SQ" still opens it.
    std::string file2 = (t / "implicit.log").string();
    // A second file keeps these lines apart from the ones already compared.
    SetLOG(file2.c_str(), 2);
    DataElement* isq = NewTag(0x0008, 0x1115, 0, nullptr, nullptr);
    ASSERT_TRUE(EncodeTagList(item, inner, false, false));
    ASSERT_TRUE(EncodeTagList(isq, items, false, false));
    EXPECT_TRUE(DumpTag(isq, false, 1));
    // An element held as "UN" keeps its value line.
    DataElement* un = NewTag(0x0008, 0x1115, 4, "abcd", "UN");
    // The record's own UN keeps the value from being opened as a sequence, although the line shows
    // the dictionary's SQ.
    EXPECT_TRUE(DumpTag(un, true, 1));
    text = readAll(file2);
    lines.clear();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    // Keeps the seven lines of the intact sequence and drops the three of the shortened one. They
    // hold for implicit VR too, because a UI header takes 8 bytes in both encodings and the
    // lengths 20 and 12 stay.
    want.resize(7);
    want.push_back("(0008,1115),  4,\tSQ, \"abcd\" - Referenced Series Sequence");
    EXPECT_EQ(lines, want);
    FreeTag(un);
    FreeTag(isq);
    FreeTag(sq);
    ClearTags(items);
    ClearTags(inner);
    TList_Free(items);
    TList_Free(inner);
}
