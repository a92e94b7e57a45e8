// regimage's filing, passes, notices and refusals, called in-process on files made from
// pydicom's samples. The index files are read back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/index_files.h"
#include "dorrit/lib/received_object.h"
#include "dorrit/lib/registration.h"
#include "dorrit/lib/server_log.h"
#include "dorrit/tests/fixtures.h"
#include "platform/ipc.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::dorrit::testing;
using core::Text;

namespace {

// Registers copies of one CT sample through RegisterImage36 and compares the index, the server log
// and the notices with what each case must leave behind. The usual path starts with CtTexts, which
// reads the texts from a file in a temporary image box; a test then changes single fields and
// registers them with the shared setup. Filing is checked below the database folder, where study
// and series UIDs are folder names. Registration keeps state within the process, so the fixture
// resets it around each test. The stamp of a log line is checked on its own, without the fixture.
const std::string kCtStudy = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const std::string kCtSeries = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";
const std::string kCtSop = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";

// The order of the members matters: host, box and db are built from tmp and must be declared after
// it. The callback in setup captures the fixture itself, so it must not be called once the test
// object is gone.
class Registration : public ::testing::Test {
protected:
    varkon::testing::TempDir tmp{"dorrit"};
    fs::path host = tmp / "Varkon-Server";
    fs::path box = tmp / "box";
    // The default database folder while no server file names another. SetUp leaves it uncreated,
    // so a test can prove that nothing was filed by its absence.
    fs::path db = host / "Database";
    std::vector<std::string> notices;
    std::mutex noticeMutex;
    dorrit::RegistrationSetup setup;

    void SetUp() override {
        fs::create_directories(host);
        fs::create_directories(box);
        dorrit::ResetRegistrationState();
        // The trailing separator is part of the value, as the expected default is this text with
        // "Database/" put straight behind it.
        setup.HostFolder = host.string() + "/";
        // A failing registration goes through ten passes; a wait of 1 ms keeps those tests short.
        // The notice text does not follow this value and still reads "retry in 1s.".
        setup.PassWait = std::chrono::milliseconds(1);
        // Takes the place of the real notice, which is used when Notify is null.
        setup.Notify = [this](const std::string& t) {
            std::lock_guard<std::mutex> l(noticeMutex);
            notices.push_back(t);
            return true;
        };
    }
    void TearDown() override { dorrit::ResetRegistrationState(); }

    // CT_small's texts as the registration program reads them, from a copy in the image box.
    core::IndexTexts CtTexts(const std::string& name = "ct.dcm") {
        // Overwriting is needed because tests call this again under the same name, in loops for
        // instance, and copy_file would otherwise fail on the second call.
        fs::copy_file(SampleCT(), box / name, fs::copy_options::overwrite_existing);
        auto t = dorrit::ReadIndexTexts((box / name).string(), {});
        EXPECT_TRUE(t.has_value());
        // The calling title is set by hand, with double quotes as part of the text: the notices
        // repeat them, while a route filter names the title without them.
        Text(*t, core::kTextCallingAeTitle) = "\"SENDER1\"";
        return *t;
    }
    std::string Log() { return ReadAll(host / dorrit::kServerLogName); }
};

}  // namespace

TEST_F(Registration, FilesNewStudySeriesAndImageWithTheExactLines) {
    core::IndexTexts t = CtTexts();
    EXPECT_EQ(Text(t, core::kTextFurther), "CT01_OC0");  // the sending station
    ASSERT_TRUE(dorrit::RegisterImage36(t, setup));

    // The study line ends with the day of filing behind the byte A7, so the expected text can only
    // be put together at run time.
    const std::string today = core::ShortDateToday();
    EXPECT_EQ(ReadAll(db / "ZelkStudy.dir"),
              kCtStudy + ",20040119,072730,1CT1,,CompressedSamples^CT1,,,CT,e+1,\xA7" + today + "\r");
    // The series number 1 is padded to ten digits. Empty fields keep their commas, so that a
    // reader can count positions.
    EXPECT_EQ(ReadAll(db / kCtStudy / "Series.dir"),
              "0000000001," + kCtSeries + ",CT,19970430,112749,,FFS,,GE MEDICAL SYSTEMS,"
              "1.3.6.1.4.1.5962.1.4.1.1.20040119072730.12322\r");
    // Field 11 is the orientation and field 12 the position, as the index reader reads them.
    EXPECT_EQ(ReadAll(db / kCtStudy / kCtSeries / "Image.dir"),
              "0000000002,0000000001," + kCtSop + ",19970430,113008,,,-77.2040634155,1.2.840.10008.5.1.4.1.1.2,,"
              "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000,"
              "-158.135803\\-179.035797\\-75.699997,ORIGINAL\\PRIMARY\\AXIAL\r");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "\"SENDER1\" with UID " + kCtSop + " successful (CT01_OC0)");
    // A successful registration leaves no line in the server log, so the file is not even created.
    EXPECT_FALSE(fs::exists(host / dorrit::kServerLogName));

    // The same object again (a repeated pass, or a re-sent object) is listed once.
    ASSERT_TRUE(dorrit::RegisterImage36(t, setup));
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);

    // A second object of the series adds only its image line; the first of a second series
    // adds image and series lines, and the study keeps its one line.
    core::IndexTexts second = t;
    // Only the texts change here, while the file stays the same ct.dcm. The index line and its
    // folder follow the texts, which lets one sample stand for several objects.
    Text(second, core::kTextSopInstanceUid) = kCtSop + ".2";
    Text(second, core::kTextInstanceNumber) = "2";
    ASSERT_TRUE(dorrit::RegisterImage36(second, setup));
    core::IndexTexts other = t;
    Text(other, core::kTextSopInstanceUid) = kCtSop + ".3";
    Text(other, core::kTextSeriesInstanceUid) = kCtSeries + ".9";
    Text(other, core::kTextSeriesNumber) = "9";
    ASSERT_TRUE(dorrit::RegisterImage36(other, setup));
    // Three objects are now filed: the first and ".2" share a series, ".3" has its own. That gives
    // two image lines here, two series lines, one study line and one image line below the ".9"
    // series.
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 2u);
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / "Series.dir")).size(), 2u);
    EXPECT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")).size(), 1u);
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / (kCtSeries + ".9") / "Image.dir")).size(), 1u);
}

// A comma separates fields and a CR ends a line, so either one inside a value would shift or split
// what follows. The field counts of 10 and 13 show that no value added a field.
TEST_F(Registration, TextsThatWouldBreakTheLineFormatAreCleanedAndNumbersPadded) {
    core::IndexTexts t = CtTexts();
    // Comma and ampersand each become "^", while the CR inside and the tab at the end vanish,
    // giving "Head^neck ^ spine".
    Text(t, core::kTextSeriesDescription) = "Head,\rneck & spine\t";
    Text(t, core::kTextManufacturer) = "Maker, Inc.";
    Text(t, core::kTextImageType) = "ORIGINAL,PRIMARY\r\n";
    Text(t, core::kTextStudyDescription) = "Alpha, Beta & Gamma";
    Text(t, core::kTextAcquisitionNumber) = "7";
    // Sign and decimal point are dropped and the digits joined: "-3.5" gives 35, padded to
    // 0000000035.
    Text(t, core::kTextInstanceNumber) = "-3.5";
    Text(t, core::kTextSeriesNumber) = "123";
    ASSERT_TRUE(dorrit::RegisterImage36(t, setup));

    auto series = core::SplitIndexFields(CrLines(ReadAll(db / kCtStudy / "Series.dir")).at(0));
    ASSERT_EQ(series.size(), 10u);
    EXPECT_EQ(series[0], "0000000123");
    EXPECT_EQ(series[5], "Head^neck ^ spine");
    EXPECT_EQ(series[8], "Maker^ Inc.");
    auto image = core::SplitIndexFields(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).at(0));
    ASSERT_EQ(image.size(), 13u);
    EXPECT_EQ(image[0], "0000000007");
    EXPECT_EQ(image[1], "0000000035");
    EXPECT_EQ(image[12], "ORIGINAL^PRIMARY");
    auto study = core::SplitIndexFields(CrLines(ReadAll(db / "ZelkStudy.dir")).at(0));
    EXPECT_EQ(study[9], "Alpha^ Beta ^ Gamma");
}

// An object the index leaves out by design writes no line; the workstation's process log is
// told once what it was (a notice beginning with ":" is logged, not counted as an image).
TEST_F(Registration, NonImageObjectWritesNothingAndIsNamedOnce) {
    const struct {
        const char* sopClass;
        const char* kind;
    } cases[] = {{"1.2.840.10008.5.1.4.1.1.11.1", "a presentation state"},
                 {"1.2.840.10008.5.1.4.1.1.9.1.1", "a waveform"},
                 {"1.2.840.10008.5.1.4.1.1.481.2", "an RT dose"}};
    for (const auto& c : cases) {
        notices.clear();
        core::IndexTexts t = CtTexts();
        Text(t, core::kTextSopClassUid) = c.sopClass;
        // Leaving the object out counts as success, so there is one notice and no further pass.
        EXPECT_TRUE(dorrit::RegisterImage36(t, setup));
        // Not even the database folder is made for such an object.
        EXPECT_FALSE(fs::exists(db));
        EXPECT_EQ(notices, std::vector<std::string>{": \"SENDER1\" with UID " + kCtSop +
                                                    " kept in its series folder, not listed in the index (" + c.kind +
                                                    ")"});
    }
}

TEST_F(Registration, UidsThatCannotNameFoldersAreRefusedAndTheFileStays) {
    // DICOM allows a UID 64 characters, so this one is too long by a single character although its
    // characters are valid.
    const std::string longUid = "1." + std::string(63, '2');  // 65 characters
    // Each case spoils one field and leaves the sample's other values alone, so the refusal can
    // only come from that field. The values cover path parts, shell characters, an empty text,
    // excess length and empty components between or before dots.
    struct Case {
        core::IndexText field;
        std::string value;
    } cases[] = {
        {core::kTextStudyInstanceUid, "../x"},          {core::kTextStudyInstanceUid, ""},
        {core::kTextStudyInstanceUid, longUid},          {core::kTextSeriesInstanceUid, "1.2/../../.."},
        {core::kTextSeriesInstanceUid, "1.2.3;touch x"}, {core::kTextSopInstanceUid, "$(touch x)"},
        {core::kTextSopInstanceUid, "1..2"},             {core::kTextSopInstanceUid, ".1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        dorrit::ResetRegistrationState();
        notices.clear();
        core::IndexTexts t = CtTexts();
        Text(t, c.field) = c.value;
        EXPECT_FALSE(dorrit::RegisterImage36(t, setup));
        EXPECT_TRUE(fs::exists(box / "ct.dcm"));
        EXPECT_FALSE(fs::exists(db));
        // A refusal gives its reason after the file name, whereas the error line for a missing
        // file ends at the closing quote.
        EXPECT_NE(Log().find(":  Registration error with file \"" + (box / "ct.dcm").string() + "\": the "),
                  std::string::npos);
        // One notice means one pass: a bad UID is refused at once and not tried ten times like a
        // missing file.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(" failed ("), std::string::npos);
    }
    // Nothing else may exist below the temporary folder, such as a file "x" from one of the "touch
    // x" values or a folder made from a UID.
    EXPECT_EQ(FilesBelow(tmp.path()), (std::vector<std::string>{"Varkon-Server/ServerLog.log", "box/ct.dcm"}));
}

TEST_F(Registration, MissingFileFailsAfterTenPassesWithoutIndexLines) {
    core::IndexTexts t = CtTexts();
    // Removed only after its texts were read, so the UIDs are valid and the failure comes from the
    // missing file alone.
    fs::remove(box / "ct.dcm");
    EXPECT_FALSE(dorrit::RegisterImage36(t, setup));
    EXPECT_FALSE(fs::exists(db / kCtStudy));
    const std::string log = Log();
    size_t errors = 0, lineEnds = 0;
    const std::string line = ":  Registration error with file \"" + (box / "ct.dcm").string() + "\"\r\n";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++errors;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 1)) ++lineEnds;
    // Ten line ends and ten matches together show that the log holds this error once for each pass
    // and nothing else.
    EXPECT_EQ(lineEnds, 10u);
    EXPECT_EQ(errors, 10u);
    ASSERT_EQ(notices.size(), 10u);
    // Only the first failure announces a retry; the nine that follow say "failed again".
    EXPECT_EQ(notices[0], "\"SENDER1\" with UID " + kCtSop + " failed (CT01_OC0) retry in 1s.");
    for (size_t i = 1; i < 10; ++i) EXPECT_EQ(notices[i], "\"SENDER1\" with UID " + kCtSop + " failed again (CT01_OC0)");
}

TEST_F(Registration, IndexThatCannotBeWrittenFailsButRoutesOnce) {
    core::IndexTexts t = CtTexts();
    // A folder of that name makes the write fail even for root, whom file permissions would not
    // stop.
    fs::create_directories(db / kCtStudy / "Series.dir");  // a folder where the file belongs
    WriteAll(host / "AutoRoute.ini", "ExportAET1=NODE\r\nExportIP1=127.0.0.1\r\nExportPort1=104\r\n"
                                     "ExportFilterAET1=SENDER1\r\n");
    int sends = 0;
    setup.Send = [&](const dorrit::TAutoRoute& r, const std::string& f) {
        EXPECT_EQ(r.ExportAET, "NODE");
        EXPECT_EQ(f, (box / "ct.dcm").string());
        ++sends;
        return true;
    };
    EXPECT_FALSE(dorrit::RegisterImage36(t, setup));
    // Ten passes fail on the index, yet the route is served once: a send that succeeded is not
    // repeated in later passes.
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(notices.size(), 10u);
}

TEST_F(Registration, DatabaseFolderFromTheServerFiles) {
    struct Case {
        // An empty text means that the file is absent. The last -db line counts, a relative folder
        // lies below the host folder, and a server.ini replaces ZelkServer.txt entirely: without a
        // database line of its own it leads back to the default.
        std::string zelk, serverIni, expected;
    } cases[] = {
        {"", "", setup.HostFolder + "Database/"},
        {"-aet = A\r\n-db = /data/index/\r\n", "", "/data/index/"},
        {"-db = /data/one\r\n-db = /data/two\r\n", "", "/data/two/"},  // separator added
        {"-db = /data/one/\r\n", "-db = /data/ini/\r\n", "/data/ini/"},
        {"-db = /data/one/\r\n", "# no database line\r\n", setup.HostFolder + "Database/"},
        {" -db = /data/x/\n", "", setup.HostFolder + "Database/"},  // not at the start of the line
        {"-db = index\r", "", setup.HostFolder + "index/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zelk + "|" + c.serverIni);
        // Both files must go before each case, since one left from the case before would decide
        // the folder.
        fs::remove(host / "ZelkServer.txt");
        fs::remove(host / "server.ini");
        if (!c.zelk.empty()) WriteAll(host / "ZelkServer.txt", c.zelk);
        if (!c.serverIni.empty()) WriteAll(host / "server.ini", c.serverIni);  // found in any case
        EXPECT_EQ(dorrit::DatabaseFolderFor(setup.HostFolder), c.expected);
    }
}

TEST_F(Registration, BitPreservingBranchFilesIntoTheImageBoxAndKeepsWhatFails) {
    fs::copy_file(SampleCT(), box / "20261213104840013.CT");
    core::IndexTexts t;
    Text(t, core::kTextFileName) = (box / "20261213104840013.CT").string();
    // The marker in the SOP instance UID field selects the bit preserving branch. Study and series
    // are left unset here, so the folders checked below come from the object in the file.
    Text(t, core::kTextSopInstanceUid) = dorrit::kBitPreservingMarker;
    Text(t, core::kTextCallingAeTitle) = "\"MOD1\"";
    EXPECT_TRUE(dorrit::RegisterImage36(t, setup));
    EXPECT_FALSE(fs::exists(box / "20261213104840013.CT"));
    EXPECT_TRUE(fs::exists(box / kCtStudy / kCtSeries / (kCtSop + ".dcm")));
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    ASSERT_EQ(notices.size(), 1u);
    // The notice names the file's stem where others give the object's UID, and has no blank after
    // the title.
    EXPECT_EQ(notices[0], "\"MOD1\"with UID 20261213104840013 bit preserving mode successful");

    // A file that cannot be filed is kept; the branch still reports True.
    WriteAll(box / "20261213104840014.CT", "not a DICOM file");
    Text(t, core::kTextFileName) = (box / "20261213104840014.CT").string();
    EXPECT_TRUE(dorrit::RegisterImage36(t, setup));
    EXPECT_TRUE(fs::exists(box / "20261213104840014.CT"));
    EXPECT_EQ(notices.back(), "\"MOD1\"with UID 20261213104840014 bit preserving mode failed");
    EXPECT_NE(Log().find("Registration error with file \"" + (box / "20261213104840014.CT").string()),
              std::string::npos);
}

TEST_F(Registration, NoticeReachesTheWorkstationEndpoint) {
    varkon::testing::TempDir ipc("ipc");
    // Moves the endpoint's socket into a temporary folder; it must be set before the endpoint is
    // made and stay until the notice is sent.
    setenv("VARKON_IPC_DIR", (ipc / "sock").c_str(), 1);
    std::vector<platform::ipc::Message> got;
    std::mutex m;
    {
        platform::ipc::Endpoint ep(dorrit::kNoticeClassName, [&](const platform::ipc::Message& msg) {
            std::lock_guard<std::mutex> l(m);
            got.push_back(msg);
            return int64_t(1);
        });
        ASSERT_TRUE(ep.listening());
        setup.Notify = nullptr;  // the real notice
        ASSERT_TRUE(dorrit::RegisterImage36(CtTexts(), setup));
    }
    unsetenv("VARKON_IPC_DIR");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, 1126u);
    EXPECT_EQ(got[0].data, "\"SENDER1\" with UID " + kCtSop + " successful (CT01_OC0)");
    // wParam carries the length of the text in bytes.
    EXPECT_EQ(got[0].wParam, got[0].data.size());
}

TEST(ServerLogStamp, ShortDateAndTimeExceptAtMidnight) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 11 is December.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 3;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(dorrit::LogStamp(t, 0), "03.12.2026 07:05:09");
    // At exactly midnight the time is left out; a second argument of 1 is enough to bring it back.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    EXPECT_EQ(dorrit::LogStamp(t, 0), "03.12.2026");
    EXPECT_EQ(dorrit::LogStamp(t, 1), "03.12.2026 00:00:00");
}

TEST_F(Registration, ChangedServerFilesTakeEffectForTheNextObject) {
    // One process registers object after object while the server files are edited, added,
    // replaced and removed in between; each object follows the files as they are at its turn.
    std::vector<std::string> sent;
    setup.Send = [&](const dorrit::TAutoRoute& r, const std::string&) {
        sent.push_back(r.ExportAET);
        return true;
    };
    int n = 0;
    // Each call uses a new file and a new SOP instance UID, because an object already listed would
    // add no line and the counts below would stand still. Study and series stay the same, so one
    // Image.dir in each database collects them.
    auto registerOne = [&] {
        ++n;
        auto t = CtTexts("ct" + std::to_string(n) + ".dcm");
        Text(t, core::kTextSopInstanceUid) = "1.2.826.0.1.3680043.2.1125.5." + std::to_string(n);
        EXPECT_TRUE(dorrit::RegisterImage36(t, setup)) << n;
    };
    auto imagesIn = [&](const fs::path& database) {
        return CrLines(ReadAll(database / kCtStudy / kCtSeries / "Image.dir")).size();
    };
    // The titles used below are equally long, so the file size alone never gives a change away.
    auto route = [](const std::string& aet) {
        return "ExportAET1=" + aet + "\r\nExportIP1=127.0.0.1\r\nExportPort1=104\r\nExportFilterAET1=SENDER1\r\n";
    };
    // Files are edited a moment apart, as a person would; the kernel's file times are coarse.
    auto aMomentLater = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };

    registerOne();  // no server files: the default folder, no route
    EXPECT_EQ(imagesIn(db), 1u);
    EXPECT_TRUE(sent.empty());

    const fs::path db2 = tmp / "db2", db3 = tmp / "db3";
    WriteAll(host / "ZelkServer.txt", "-db = " + db2.string() + "\r\n");
    WriteAll(host / "AutoRoute.ini", route("NODEA"));
    registerOne();
    EXPECT_EQ(imagesIn(db2), 1u);
    EXPECT_EQ(sent, (std::vector<std::string>{"NODEA"}));

    // Rewritten in place with a text of the same length; Server.ini added under another case.
    aMomentLater();
    WriteAll(host / "AutoRoute.ini", route("NODEB"));
    // From here Server.ini outranks ZelkServer.txt, which still names db2, so the third object
    // goes to db3.
    WriteAll(host / "SERVER.INI", "-db = " + db3.string() + "\r\n");
    registerOne();
    EXPECT_EQ(imagesIn(db3), 1u);
    EXPECT_EQ(sent.back(), "NODEB");

    // Replaced by another file (an editor's save), Server.ini removed: back to ZelkServer.txt.
    WriteAll(host / "AutoRoute.new", route("NODEC"));
    // The rename puts a different file in place, again of the same length and this time without a
    // pause before it.
    fs::rename(host / "AutoRoute.new", host / "AutoRoute.ini");
    fs::remove(host / "SERVER.INI");
    registerOne();
    EXPECT_EQ(imagesIn(db2), 2u);
    EXPECT_EQ(sent.back(), "NODEC");

    // Nothing changed: same folder, same route. Routes removed: nothing sent.
    registerOne();
    EXPECT_EQ(imagesIn(db2), 3u);
    // The second and third objects went to NODEA and NODEB, the fourth and fifth both to NODEC;
    // the first had no route.
    EXPECT_EQ(sent, (std::vector<std::string>{"NODEA", "NODEB", "NODEC", "NODEC"}));
    fs::remove(host / "AutoRoute.ini");
    registerOne();
    // Objects two, four, five and six are in db2, one is in db and three in db3, which accounts
    // for all six.
    EXPECT_EQ(imagesIn(db2), 4u);
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(imagesIn(db), 1u);
    EXPECT_EQ(imagesIn(db3), 1u);
}

TEST_F(Registration, NoticeTextsLoseTheControlCharactersOfThePeer) {
    core::IndexTexts t = CtTexts();
    Text(t, core::kTextCallingAeTitle) = "\"MOD\r\n1\"";
    Text(t, core::kTextFurther) = "STATION\r\nNAME\x01\x1f\x7f";
    EXPECT_TRUE(dorrit::RegisterImage36(t, setup));
    ASSERT_EQ(notices.size(), 1u);
    // Control characters are removed, not replaced: the two halves of "MOD" and "1" close up, and
    // 01, 1F and 7F leave no trace.
    EXPECT_EQ(notices[0], "\"MOD1\" with UID " + kCtSop + " successful (STATIONNAME)");
}

// The index names the patients: whatever the umask (the service's, a desktop's 002 or 022), its
// files and folders are their owner's alone, and a rewrite closes a file an earlier version left
// open to others.
TEST_F(Registration, IndexFilesAreTheOwnersAloneWhateverTheUmask) {
    // The umask belongs to the whole process, so the old one is kept to be put back for the tests
    // that follow.
    const mode_t old = ::umask(002);
    core::IndexTexts t = CtTexts();
    // Kept in a variable and asserted after the umask is restored, because ASSERT_TRUE leaves the
    // test at once.
    const bool filed = dorrit::RegisterImage36(t, setup);
    ::chmod((db / "ZelkStudy.dir").c_str(), 0664);
    ::umask(022);
    // The file was just opened to 0664, so it must come out of the rewrite with narrower rights
    // than it had. The callback changes the first line, which gives the rewrite something to
    // store.
    ASSERT_TRUE(core::RewriteIndexFile(db / "ZelkStudy.dir", [](std::vector<std::string>& lines) {
        lines.front() += std::string(core::kReadFlag);
        return true;
    }));
    ::umask(old);
    ASSERT_TRUE(filed);
    for (const fs::path& p : {db / "ZelkStudy.dir", db / kCtStudy / "Series.dir", db / kCtStudy / kCtSeries / "Image.dir"}) {
        SCOPED_TRACE(p.string());
        // This is mode 0600; a plain creation under umask 002 would have given 0664.
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const fs::path& p : {db / kCtStudy, db / kCtStudy / kCtSeries}) {
        SCOPED_TRACE(p.string());
        // Folders carry the execute bit as well, without which their owner could not enter them:
        // 0700.
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}
