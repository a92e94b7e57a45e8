// AutoRoute.ini's rules (which route sends for which object) and the store server launcher's
// command line. The sends of these rule tables are recorded; real sends to a real storescp are
// in the server road test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/autoroute.h"
#include "dorrit/lib/server_log.h"
#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::dorrit::testing;

namespace {

struct RouteRun {
    varkon::testing::TempDir tmp{"routes"};
    std::string folder = tmp.str() + "/";
    dorrit::AutoRouteTable table;
    std::vector<std::string> sentTo;

    explicit RouteRun(const std::string& ini) {
        if (!ini.empty()) WriteAll(tmp / "AutoRoute.ini", ini);
        dorrit::LoadAutoRoutes(table, folder);
    }
    std::vector<std::string> Run(const std::string& calling, const fs::path& file, bool succeed = true) {
        sentTo.clear();
        std::set<int> done;
        dorrit::RouteStep(table, file.string(), calling, folder,
                          [&](const dorrit::TAutoRoute& r, const std::string&) {
                              sentTo.push_back(r.ExportAET);
                              return succeed;
                          },
                          done);
        return sentTo;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(AutoRoutes, RuleTable) {
    struct Case {
        std::string ini, calling;
        Names expected;
    } cases[] = {
        // The calling title in double quotes equals the filter exactly.
        {"ExportAET1=A\nExportFilterAET1=MODALITY1\n", "\"MODALITY1\"", {"A"}},
        {"ExportAET1=A\nExportFilterAET1=modality1\n", "\"MODALITY1\"", {}},
        // The exact rule fails, the header rule fails, the upper-case substring rule sends.
        {"ExportAET1=A\nExportFilterAET1=modality1\nExportFilterTag1=0008,0060\nExportFilterValue1=MR\n",
         "\"MODALITY1\"", {"A"}},
        // Header rule: (0008,0060) is CT in the sample; letter case does not matter.
        {"ExportAET1=A\nExportFilterTag1=0008,0060\nExportFilterValue1=ct\n", "\"X\"", {"A"}},
        {"ExportAET1=A\nExportFilterTag1=0008,0060\nExportFilterValue1=MR\n", "\"X\"", {}},
        {"ExportAET1=A\nExportFilterTag1=0010,0020\nExportFilterValue1=1ct1\n", "\"X\"", {"A"}},
        // Neither filter: never sends.
        {"ExportAET1=A\nExportIP1=127.0.0.1\nExportPort1=104\n", "\"X\"", {}},
        // Routes 1 and 2, then a last line for route 1: both routes are used.
        {"ExportAET1=A\nExportFilterAET1=S\nExportAET2=B\nExportFilterAET2=S\nExportIP1=127.0.0.1\n", "\"S\"",
         {"A", "B"}},
        // Lines of one route need not stand together; numbers 0 and 100 store nothing.
        {"ExportFilterAET7=S\nExportAET0=Z\nExportAET100=Z\nMultithread=1\nExportAET7=G\n", "\"S\"", {"G"}},
        // A value holding a key's name fills only its own field.
        {"ExportFilterAET1=S\nExportAET1=ExportFilterAET\n", "\"S\"", {"ExportFilterAET"}},
        // No file: nothing is routed.
        {"", "\"S\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        RouteRun run(c.ini);
        EXPECT_TRUE(run.table.AutoRoutesLoaded);
        EXPECT_EQ(run.Run(c.calling, SampleCT()), c.expected);
    }
}

// A rule's value is compared with the object's value as text: a Greek Patient ID, which the
// 8-bit code page shows as "??1234", is no match for a rule "??1234"; a UTF-8 object's accented ID
// matches the rule that spells it, as a Latin-1 object's does.
TEST(AutoRoutes, RuleValuesCompareAsTheObjectReads) {
    varkon::testing::TempDir dir("routes-sets");
    const struct {
        const char *label, *charset, *id, *rule;
        Names expected;
    } cases[] = {
        {"greek", "ISO_IR 126", "\xC4\xC9" "1234", "??1234", {}},
        {"latin1", "ISO_IR 100", "M\xFC" "1234", "m\xFC" "1234", {"A"}},
        {"utf8", "ISO_IR 192", "M\xC3\xBC" "1234", "M\xFC" "1234", {"A"}},
        {"utf8 other", "ISO_IR 192", "M\xC3\xBC" "1234", "MX1234", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path file = dir / (std::string(c.label) + ".dcm");
        MakeObject(SampleCT(), file, {{"(0008,0005)", c.charset}, {"(0010,0020)", c.id}});
        RouteRun run(std::string("ExportAET1=A\nExportFilterTag1=0010,0020\nExportFilterValue1=") + c.rule + "\n");
        EXPECT_EQ(run.Run("\"X\"", file), c.expected);
    }
}

TEST(AutoRoutes, CountMultithreadAndValues) {
    RouteRun run("ExportAET3=STORE 1\r\nExportIP3=127.0.0.1\r\nExportPort3=11112\r\nMultithread=1\r\n"
                 "ExportFilterValue3=a=b\r\n");
    EXPECT_TRUE(run.table.AutoRouteMultithread);
    EXPECT_EQ(run.table.AutoRouteCount, 3);
    const auto& r = run.table.AutoRoutes[3];
    EXPECT_EQ(r.ExportAET, "STORE 1");  // blanks are part of the value
    EXPECT_EQ(r.ExportPort, "11112");
    EXPECT_EQ(r.ExportFilterValue, "a=b");  // everything after the first "="
}

TEST(AutoRoutes, FailedSendWritesErrorLineInBothModesAndSucceededRouteIsNotRepeated) {
    for (const std::string mt : {"", "Multithread=1\n"}) {
        RouteRun run(mt + "ExportAET1=DOWN\nExportFilterAET1=S\nExportAET2=UP\nExportFilterAET2=S\n");
        std::set<int> done;
        int calls = 0;
        auto send = [&](const dorrit::TAutoRoute& r, const std::string&) {
            ++calls;
            return r.ExportAET == "UP";
        };
        dorrit::RouteStep(run.table, "/x/file.dcm", "\"S\"", run.folder, send, done);
        dorrit::RouteStep(run.table, "/x/file.dcm", "\"S\"", run.folder, send, done);
        EXPECT_EQ(calls, 3);  // DOWN twice, UP once
        const std::string log = ReadAll(run.tmp / dorrit::kServerLogName);
        const std::string line = ":  AutoRoute error to DOWN with file \"/x/file.dcm\"\r\n";
        EXPECT_NE(log.find(line), std::string::npos);
        EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos);
        EXPECT_EQ(log.find("to UP"), std::string::npos);
    }
}

TEST(AutoRoutes, HeaderValueTakesTheTextAfterTheTagUpToTheCarriageReturn) {
    const std::string h = "0008,0060,Modality=CT\r0010,0010,Patient Name=A=B\r0020,0011,x=\r";
    EXPECT_EQ(dorrit::HeaderValue("0008,0060", h), "CT");
    EXPECT_EQ(dorrit::HeaderValue("0010,0010", h), "A=B");
    EXPECT_EQ(dorrit::HeaderValue("0020,0011", h), "");
    EXPECT_EQ(dorrit::HeaderValue("0028,0010", h), "");
    EXPECT_EQ(dorrit::HeaderValue("", h), "");
}

// The record of unsent routes: what is kept is read back as it was (8-bit text included);
// files outside the image box are neither recorded nor taken back, and lines that are no route,
// files gone since and links leading out of the box are logged and dropped.
TEST(RouteRecord, KeepsRoutesInsideTheBoxAndDropsWhatCannotBeSent) {
    varkon::testing::TempDir tmp{"record"};
    const fs::path box = tmp / "box", log = tmp / "log";
    fs::create_directories(box / "st" / "se");
    fs::create_directories(log);
    const std::string logFolder = log.string() + "/";
    const std::string record = (tmp / "routes").string();
    const std::string inside = (box / "st" / "se" / "1.2.3.dcm").string();
    const std::string accented = (box / "st" / "se" / "\xC9t\xE9.dcm").string();  // 1252 bytes
    WriteAll(inside, "x");
    WriteAll(accented, "x");
    WriteAll(tmp / "outside.dcm", "x");
    fs::create_symlink(tmp / "outside.dcm", box / "link.dcm");
    const dorrit::TAutoRoute node{"DEST", "5104", "127.0.0.1", "", "", ""};

    // Written: only files inside the box, each told apart in `kept`; the box given with or
    // without its trailing separator.
    const std::vector<dorrit::PendingRoute> unsent{
        {node, inside, logFolder},
        {node, accented, logFolder},
        {node, (box / ".." / "outside.dcm").string(), logFolder},
        {node, (tmp / "outside.dcm").string(), logFolder},
        {node, box.string(), logFolder},
        {node, (box / "st" / "se" / "tab\tname.dcm").string(), logFolder},
    };
    for (const std::string& b : {box.string(), box.string() + "/"}) {
        std::vector<bool> kept;
        std::string why;
        ASSERT_TRUE(dorrit::WriteRouteRecord(record, b, unsent, &kept, &why)) << why;
        EXPECT_EQ(kept, (std::vector<bool>{true, true, false, false, false, false})) << b;
        EXPECT_EQ(ReadAll(record), "DEST\t127.0.0.1\t5104\t" + inside + "\nDEST\t127.0.0.1\t5104\t" + accented + "\n");
        EXPECT_FALSE(fs::exists(record + ".tmp"));
    }
    auto back = dorrit::ReadRouteRecord(record, box.string(), logFolder);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].FileName, accented);
    EXPECT_EQ(back[0].Node.ExportAET, "DEST");
    EXPECT_EQ(back[0].Node.ExportIP, "127.0.0.1");
    EXPECT_EQ(back[0].Node.ExportPort, "5104");
    EXPECT_EQ(back[0].LogFolder, logFolder);
    EXPECT_FALSE(fs::exists(log / dorrit::kServerLogName));

    // A record edited or damaged by hand.
    const std::string gone = (box / "st" / "se" / "gone.dcm").string();
    WriteAll(record, "DEST\t127.0.0.1\t5104\t" + gone + "\n"
                     "DEST\t127.0.0.1\t5104\t" + (box / "link.dcm").string() + "\n"
                     "DEST\t127.0.0.1\t5104\t" + (box / ".." / "outside.dcm").string() + "\n"
                     "DEST\t127.0.0.1\t5104\n"
                     "\t127.0.0.1\t5104\t" + inside + "\n"
                     "\n"
                     "DEST\t127.0.0.1\t5104\t" + inside + "\r\n");
    back = dorrit::ReadRouteRecord(record, box.string(), logFolder);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].FileName, inside);
    const std::string logText = ReadAll(log / dorrit::kServerLogName);
    size_t lineCount = 0;
    for (size_t at = logText.find("\r\n"); at != std::string::npos; at = logText.find("\r\n", at + 2)) ++lineCount;
    EXPECT_EQ(lineCount, 5u) << logText;
    auto has = [&](const std::string& text) { return logText.find(text) != std::string::npos; };
    EXPECT_TRUE(has(":  AutoRoute error to DEST with file \"" + gone + "\": not sent, the file no longer exists"));
    EXPECT_TRUE(has("link.dcm\": not sent, the file lies outside the image box"));
    EXPECT_TRUE(has("outside.dcm\": not sent, the file lies outside the image box"));
    EXPECT_TRUE(has(":  AutoRoute record line 4 passed over: not a route"));
    EXPECT_TRUE(has(":  AutoRoute record line 5 passed over: not a route"));

    // Nothing to keep: no record is left; a record that cannot be written says why.
    ASSERT_TRUE(dorrit::WriteRouteRecord(record, box.string(), {}, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(record));
    std::vector<bool> kept;
    std::string why;
    EXPECT_FALSE(dorrit::WriteRouteRecord((tmp / "no" / "such" / "routes").string(), box.string(), unsent, &kept, &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    EXPECT_EQ(kept, std::vector<bool>(unsent.size(), false));
}

TEST(Launcher, CommandLinesOfTheWorkstationAndTheServiceBecomeStorescpArguments) {
    varkon::testing::TempDir tmp("launch");
    const std::string box = (tmp / "Image Box").string();
    fs::create_directories(box);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> middle;  // passed on before -od
        std::vector<std::string> dropped;
        bool bitPreserving;
        bool oneAtATime = false;
        std::string level = "WARN";
        int listenFd = -1;
        bool ownLogConfig = false;
    } cases[] = {
        {{"+x=", "-dw", "-od", box, "-aet", "ZelkServer", "104"}, {"+x="}, {"-dw"}, false},
        {{"-dhl", "-xcr", "rm -rf #p", "-xf", "/s/Setup.cfg", "default", "-dw", "-od", box, "-aet", "A", "104"},
         {"-dhl", "-xf", "/s/Setup.cfg", "default"},
         {"-xcr rm -rf #p", "-dw"},
         false},
        {{"-su", "pre", "-sp", "+uf", "-fe", ".dcm", "-od", box, "-aet", "A", "104"}, {}, {"-su pre", "-sp", "+uf", "-fe .dcm"},
         false},
        // The server serves each association itself: storescp's own process options go.
        {{"+B", "--fork", "-od", box, "-aet", "A", "104"}, {"+B"}, {}, true},
        {{"--single-process", "-od", box, "-aet", "A", "104"}, {}, {}, false, true},
        {{"--inetd", "-od", box, "-aet", "A", "104"}, {}, {"--inetd"}, false},
        // Options with a value, whose value is no port.
        {{"--sleep-after", "5", "--sleep-during", "1", "-pdu", "16384", "-od", box, "-aet", "A", "104"},
         {"--sleep-after", "5", "--sleep-during", "1", "-pdu", "16384"},
         {},
         false},
        // The starter's socket is the server's, never storescp's.
        {{"--listen-fd", "7", "-od", box, "-aet", "A", "104"}, {}, {}, false, false, "WARN", 7},
        // Level options become the level of the server's logger configuration; the last counts.
        {{"-v", "-od", box, "-aet", "A", "104"}, {}, {}, false, false, "INFO"},
        {{"-d", "-q", "-od", box, "-aet", "A", "104"}, {}, {}, false, false, "FATAL"},
        {{"-ll", "trace", "-od", box, "-aet", "A", "104"}, {}, {}, false, false, "TRACE"},
        // A user's own configuration is kept with the level as given.
        {{"-lc", "/my.cfg", "-v", "-od", box, "-aet", "A", "104"}, {"-v", "-lc", "/my.cfg"}, {}, false, false, "INFO", -1,
         true},
    };
    for (const Case& c : cases) {
        std::string error;
        auto plan = zelk::PlanStoreServer(c.args, &error);
        ASSERT_TRUE(plan) << error;
        std::vector<std::string> expected{"storescp", "--inetd"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        // No reception command: the server registers what storescp writes itself.
        expected.insert(expected.end(), {"-od", ".", "+uf", "-fe", ".dcm", "-aet", c.args[c.args.size() - 2]});
        EXPECT_EQ(plan->Argv, expected);
        EXPECT_EQ(plan->Port, "104");
        EXPECT_EQ(plan->Dropped, c.dropped);
        EXPECT_EQ(plan->ImageBox, box);
        EXPECT_EQ(plan->BitPreserving, c.bitPreserving);
        EXPECT_EQ(plan->OneAtATime, c.oneAtATime);
        EXPECT_EQ(plan->LogLevel, c.level);
        EXPECT_EQ(plan->ListenFd, c.listenFd);
        EXPECT_EQ(plan->OwnLogConfig, c.ownLogConfig);
    }

    const std::vector<std::string> bad[] = {
        {"-od", box, "-aet", "A"},  // no port
        {"-od", box, "104"},        // no title
        {"-aet", "A", "104"},       // no image box
        {"-od", (tmp / "missing").string(), "-aet", "A", "104"},
        {"-od", box, "-aet", "A", "104", "105"},
        {"-od", box, "-aet"},       // option without its value
        {"-od", box, "-aet", "A", "abc"},
        {"-od", box, "-aet", "A", "70000"},
        {"-od", box, "-aet", "A", "0"},
        {"--listen-fd", "x", "-od", box, "-aet", "A", "104"},
        {"-ll", "loud", "-od", box, "-aet", "A", "104"},
    };
    for (const auto& b : bad) {
        std::string error;
        EXPECT_FALSE(zelk::PlanStoreServer(b, &error));
        EXPECT_FALSE(error.empty());
    }
    // A level option whose value is missing is said so: the option after it is no level.
    for (const auto& b : {std::vector<std::string>{"--log-level", "+x=", "-dw", "-od", box, "-aet", "A", "104"},
                          std::vector<std::string>{"-od", box, "-aet", "A", "104", "-ll"}}) {
        std::string error;
        EXPECT_FALSE(zelk::PlanStoreServer(b, &error));
        EXPECT_EQ(error, "the option " + (b[0] == "-od" ? std::string("-ll") : b[0]) + " lacks its value");
    }
}

TEST(ServerConfig, ValuesStartTwoCharactersAfterTheEqualsSign) {
    EXPECT_EQ(zelk::ConfigValue("-aet = STORE1", 2), "STORE1");
    EXPECT_EQ(zelk::ConfigValue("-aet=STORE1", 2), "TORE1");
    EXPECT_EQ(zelk::ConfigValue("parameter=-xcr", 1), "-xcr");
    EXPECT_EQ(zelk::ConfigValue("Port =", 2), "");
    EXPECT_FALSE(zelk::ConfigValue("RegNewOnView", 2));
    EXPECT_EQ(zelk::SplitOptionText(" -xf \"/a b/setup.cfg\" \"default\"  +xs"),
              (std::vector<std::string>{"-xf", "/a b/setup.cfg", "default", "+xs"}));
}

// Both writers' forms byte for byte, and what the service launcher reads back from them.
TEST(ServerConfig, WriterFormsAndReadBack) {
    struct Case {
        zelk::ServerConfigRecord record;
        std::string expected;
    } cases[] = {
        {{zelk::kFirstRunComment, "STORE1", "104", std::nullopt, "/data/Imagebox/"},
         "#Server Settings\r\n\r\n-aet = STORE1\r\nPort = 104\r\nFIFOMax = 0\r\nFIFOMin = 0\r\n"
         "RegNewOnView\r\n-od = /data/Imagebox/\r\n+x=    # unkomprimiert\r\n"},
        {{zelk::kInstallerComment, "ZelkServer", "11112", 7, "/home/u/Varkon/Imagebox"},
         "#Hier k\xF6nnen weitere Optionen des ZelkServer (siehe StoreSCP doc der DCMTK) gesetzt werden\r\n"
         "\r\n-aet = ZelkServer\r\nPort = 11112\r\nFIFOMax = 0\r\nFIFOMin = 0\r\nRegNewOnView\r\n"
         "MaxDaysLocal = 7\r\n-od = /home/u/Varkon/Imagebox/\r\n+x=    # unkomprimiert\r\n"},
    };
    varkon::testing::TempDir tmp("zelkwrite");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.AET);
        EXPECT_EQ(zelk::ServerConfigText(c.record), c.expected);
        const std::string path = (tmp / "ZelkServer.txt").string();
        ASSERT_TRUE(zelk::WriteServerConfig(path, c.record));
        EXPECT_EQ(ReadAll(path), c.expected);
        auto parsed = zelk::ParseServerStartConfig(*zelk::ReadTextLines(path));
        EXPECT_EQ(parsed.AET, c.record.AET);
        EXPECT_EQ(parsed.Port, c.record.Port);
        EXPECT_EQ(parsed.Folder, zelk::WithTrailingSlash(c.record.ImageBox));
        EXPECT_EQ(parsed.TsOption, std::vector<std::string>{"+x="});
    }
    // A folder standing where the file must go, and a missing parent folder: reported.
    fs::create_directories(tmp / "dir.txt");
    std::string error;
    EXPECT_FALSE(zelk::WriteServerConfig((tmp / "dir.txt").string(), cases[0].record, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(zelk::WriteServerConfig((tmp / "missing" / "ZelkServer.txt").string(), cases[0].record));
    // On a full disc the configuration there was stays whole, and nothing is left beside it.
    ::varkon::testing::FullDisc disc("zelkfull", 64);
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const std::string onDisc = (disc.path() / "ZelkServer.txt").string();
    ASSERT_TRUE(zelk::WriteServerConfig(onDisc, cases[0].record));
    disc.Fill();
    error.clear();
    EXPECT_FALSE(zelk::WriteServerConfig(onDisc, cases[1].record, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(ReadAll(onDisc), cases[0].expected);
    disc.Free();
    EXPECT_EQ(std::distance(fs::directory_iterator(disc.path()), fs::directory_iterator()), 1);
}
