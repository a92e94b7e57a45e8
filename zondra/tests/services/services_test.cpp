// The client services against real DCMTK peers on 127.0.0.1: echo, Study Root find and move
// (dcmqrscp filled by storescu, cross-checked with findscu), store and series sending
// (storescp), modality worklist (wlmscpfs).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/net/pdu_service.h"
#include "zondra/services/query.h"
#include "zondra/services/services.h"
#include "zondra/tests/services/fixtures.h"
#include "zondra/zondra_exports.h"
#include "zondra/zondra_exports_services.h"

using namespace zsvc_test;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;
namespace z = varkon::zondra;
using namespace std::chrono_literals;

namespace {

const char* kHost = "127.0.0.1";

std::string Port(uint16_t p) { return std::to_string(p); }

std::string S(const char* p) { return p ? Trim(p) : std::string(); }

// The SOP Instance UIDs of every object a storescp wrote into its folder.
std::multiset<std::string> ReceivedSopUids(const fs::path& dir) {
    std::multiset<std::string> s;
    for (const auto& f : FilesIn(dir)) s.insert(ReadAttributes(f)["0008,0018"]);
    return s;
}

void EmptyFolder(const fs::path& dir) {
    for (const auto& f : FilesIn(dir)) fs::remove(f);
}

std::string Field(void* record, int i) {
    char* s = static_cast<char**>(record)[i];
    return s ? Trim(s) : std::string();
}

// Tag of each record field, per level, in field order.
std::vector<std::string> FieldTags(z::QueryLevel level) {
    switch (level) {
        case z::QueryLevel::Study:
            return {"0010,0010", "0010,0020", "0010,1010", "0010,0040", "0010,0030",
                    "0008,0020", "0008,0030", "0020,0010", "0008,1030", "0020,000d",
                    "0008,0080", "0008,0090", "0008,0061", "0008,0050"};
        case z::QueryLevel::Series:
            return {"0008,0021", "0008,0031", "0008,103e", "0018,0015", "0020,000e",
                    "0020,0011", "0008,0060", "0020,000d", "0018,1030", "0018,5100"};
        case z::QueryLevel::Image:
            return {"0008,0023", "0008,0033", "0020,0013", "0008,0022", "0008,0032",
                    "0020,0012", "0008,0018", "0008,0016", "0020,0011", "0020,000e",
                    "0020,000d", "0020,1041", "0008,0008", "0028,0008", "0020,0030",
                    "0020,0037", "0020,0032", "0020,0052"};
        default:
            return {};
    }
}

// The findscu keys for exactly the identifier our writer builds from the record.
std::vector<std::string> FindscuKeys(z::QueryLevel level, void* record) {
    TList id{};
    z::BuildQueryIdentifier(level, record, &id);
    std::vector<std::string> keys;
    for (int i = 0; i < id.Count; ++i) {
        const DataElement* e = static_cast<const DataElement*>(id.Items[i]);
        char tag[16];
        std::snprintf(tag, sizeof tag, "%04x,%04x", e->Group, e->Element);
        std::string v = e->Length ? std::string(reinterpret_cast<char*>(e->Value), e->Length) : "";
        keys.push_back(std::string(tag) + "=" + Trim(v));
    }
    ClearTags(&id);
    free(id.Items);
    return keys;
}

}  // namespace

// ---- echo ----------------------------------------------------------------------------------------

TEST(ZsvcNet, EchoAgainstPeers) {
    DcmtkPeer storescp({"storescp", "-d", "{port}"});
    ASSERT_TRUE(storescp.running()) << storescp.output();
    QrArchive archive;
    ASSERT_TRUE(archive.ok());
    TempDir wl("zsvc-wl");
    fs::create_directories(wl / kWorklistAE);
    std::ofstream(wl / kWorklistAE / "lockfile").put('\n');
    DcmtkPeer wlm({"wlmscpfs", "-dfp", wl.str(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();
    DcmtkPeer refusing({"storescp", "--refuse", "{port}"});
    ASSERT_TRUE(refusing.running());
    uint16_t closed = varkon::testing::freePort();

    struct Case {
        const char* what;
        uint16_t port;
        const char* calledAE;
        bool ok;
    } cases[] = {
        {"storescp", storescp.port(), "ANY-SCP", true},
        {"dcmqrscp", archive.port(), kArchiveAE, true},
        {"wlmscpfs", wlm.port(), kWorklistAE, true},
        {"closed port", closed, "ANY-SCP", false},
        {"storescp --refuse", refusing.port(), "ANY-SCP", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EchoSCU(kHost, Port(c.port).c_str(), kOurAE, c.calledAE), c.ok ? 1 : 0) << c.what;
    }
    // No calling AE title: the library's default one goes out.
    EXPECT_EQ(EchoSCU(kHost, Port(storescp.port()).c_str(), "", "ANY-SCP"), 1);
    EXPECT_EQ(EchoSCU(kHost, Port(storescp.port()).c_str(), nullptr, "ANY-SCP"), 1);
    EXPECT_NE(storescp.output().find("ZUZADAVED"), std::string::npos);
    // Nonsense arguments fail without harm.
    EXPECT_EQ(EchoSCU(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(EchoSCU("no.such.host.invalid", "104", kOurAE, "X"), 0);
}

// ---- find ------------------------------------------------------------------------------------------

TEST(ZsvcNet, FindMatchesFindscu) {
    QrArchive archive;
    ASSERT_TRUE(archive.ok());
    const auto objects = ArchiveObjects();
    const std::string studyA = objects[0].studyUid, seriesA1 = objects[0].seriesUid;

    struct Case {
        const char* what;
        z::QueryLevel level;
        std::vector<std::pair<int, std::string>> keys;  // field index -> text
        size_t expected;
    } cases[] = {
        {"all studies", z::QueryLevel::Study, {}, 2},
        {"study by patient ID", z::QueryLevel::Study, {{1, "PID002"}}, 1},
        // An odd-length Study ID matches only when it is padded as text (blank), not as a UID.
        {"study by Study ID", z::QueryLevel::Study, {{7, "STA"}}, 1},
        {"study by odd-length UID", z::QueryLevel::Study, {{9, studyA}}, 1},
        {"series of a study", z::QueryLevel::Series, {{7, studyA}}, 2},
        {"images of a series", z::QueryLevel::Image, {{10, studyA}, {9, seriesA1}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* key = z::NewQueryRecord(c.level);
        for (const auto& [i, text] : c.keys) ZRecord_SetText(&static_cast<char**>(key)[i], text.c_str());
        auto expected = FindscuStudyRoot(archive.port(), FindscuKeys(c.level, key));

        TList* list = TList_New();
        TList_Add(list, key);  // handed over: FindSCU releases it
        const char* level = c.level == z::QueryLevel::Study    ? "STUDY"
                            : c.level == z::QueryLevel::Series ? "SERIES"
                                                               : "IMAGE";
        ASSERT_EQ(FindSCU(kHost, Port(archive.port()).c_str(), kOurAE, kArchiveAE, level, list), 1)
            << archive.output();
        ASSERT_EQ(size_t(list->Count), expected.size());
        EXPECT_EQ(size_t(list->Count), c.expected);

        // Same matches, same values, field by field (matched by the level's unique key).
        const auto tags = FieldTags(c.level);
        const int uniqueField = c.level == z::QueryLevel::Study ? 9 : c.level == z::QueryLevel::Series ? 4 : 6;
        for (int r = 0; r < list->Count; ++r) {
            void* rec = list->Items[r];
            const Attributes* match = nullptr;
            for (const auto& a : expected) {
                auto it = a.find(tags[uniqueField]);
                if (it != a.end() && it->second == Field(rec, uniqueField)) match = &a;
            }
            ASSERT_NE(match, nullptr) << Field(rec, uniqueField);
            for (size_t f = 0; f < tags.size(); ++f) {
                auto it = match->find(tags[f]);
                EXPECT_EQ(Field(rec, int(f)), it == match->end() ? "" : it->second) << tags[f];
            }
        }
        ClearQuery(list, level);
        EXPECT_EQ(list->Count, 0);
        TList_Free(list);
    }
}

TEST(ZsvcNet, FindHalvesOnOwnAssociation) {
    QrArchive archive;
    ASSERT_TRUE(archive.ok());
    z::PDU_Service assoc;
    assoc.PrepareRequest(kOurAE, kArchiveAE, z::kStudyRootFind, {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"});
    ASSERT_TRUE(assoc.RequestAssociation(kHost, Port(archive.port())));
    TList* keys = TList_New();
    SeriesInfo* key = SeriesInfo_New();
    ZRecord_SetText(&key->StudyInstanceUID, ArchiveObjects()[4].studyUid.c_str());
    TList_Add(keys, key);
    ASSERT_EQ(WriteFindRQ(&assoc, keys, z::kStudyRootFind, "SERIES"), 1);
    // The record went back to the library; its entry cannot be released again.
    ASSERT_EQ(keys->Count, 1);
    EXPECT_EQ(keys->Items[0], nullptr);
    ClearQuery(keys, "SERIES");  // harmless on the cleared entry

    TList* results = TList_New();
    int status, pending = 0;
    while ((status = ReadFindRSP(&assoc, results, "SERIES")) == 0xFF00 || status == 0xFF01) ++pending;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pending, 1);
    ASSERT_EQ(results->Count, 1);
    EXPECT_EQ(Trim(static_cast<SeriesInfo*>(results->Items[0])->Modality), "MR");
    // Nothing more to read once the association is gone.
    assoc.ReleaseAssociation();
    EXPECT_EQ(ReadFindRSP(&assoc, results, "SERIES"), -1);
    EXPECT_EQ(results->Count, 1);
    ClearQuery(results, "SERIES");
    TList_Free(results);
    TList_Free(keys);
    EXPECT_EQ(ReadFindRSP(nullptr, nullptr, "STUDY"), -1);
}

TEST(ZsvcNet, FindThatCannotSendLeavesNoFreedRecordInList) {
    AcceptThenReset peer;
    for (int round = 0; round < 3; ++round) {
        TList* list = TList_New();
        StudyInfo* key = StudyInfo_New();
        ZRecord_SetText(&key->PatientID, "PID001");
        TList_Add(list, key);
        EXPECT_EQ(FindSCU(kHost, Port(peer.port()).c_str(), kOurAE, "ANY", "STUDY", list), 0);
        // The record was released inside; the caller must find nothing left to release.
        EXPECT_EQ(list->Count, 0);
        ClearQuery(list, "STUDY");
        TList_Free(list);
    }
    // Refused association (nothing listens): the key record stays the caller's.
    TList* list = TList_New();
    StudyInfo* key = StudyInfo_New();
    TList_Add(list, key);
    uint16_t closed = varkon::testing::freePort();
    EXPECT_EQ(FindSCU(kHost, Port(closed).c_str(), kOurAE, "ANY", "STUDY", list), 0);
    ASSERT_EQ(list->Count, 1);
    EXPECT_EQ(list->Items[0], key);
    ClearQuery(list, "STUDY");
    TList_Free(list);
}

// ---- move ------------------------------------------------------------------------------------------

TEST(ZsvcNet, MoveDeliversEveryImageAsked) {
    TempDir received("zsvc-move");
    DcmtkPeer dest({"storescp", "-aet", kMoveDestAE, "-od", received.str(), "{port}"});
    ASSERT_TRUE(dest.running());
    QrArchive archive(dest.port());
    ASSERT_TRUE(archive.ok());
    const auto objects = ArchiveObjects();

    struct Case {
        const char* level;
        std::vector<std::pair<int, std::string>> keys;
        std::multiset<std::string> expected;
    };
    std::multiset<std::string> studyA, seriesB;
    for (const auto& o : objects) {
        if (o.studyUid == objects[0].studyUid) studyA.insert(o.sopUid);
        if (o.seriesUid == objects[4].seriesUid) seriesB.insert(o.sopUid);
    }
    const Case cases[] = {
        {"STUDY", {{9, objects[0].studyUid}}, studyA},
        {"SERIES", {{7, objects[4].studyUid}, {4, objects[4].seriesUid}}, seriesB},
        {"IMAGE", {{10, objects[1].studyUid}, {9, objects[1].seriesUid}, {6, objects[1].sopUid}},
         {objects[1].sopUid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EmptyFolder(received.path());
        z::QueryLevel level = z::ParseQueryLevel(c.level);
        void* key = z::NewQueryRecord(level);
        for (const auto& [i, text] : c.keys) ZRecord_SetText(&static_cast<char**>(key)[i], text.c_str());
        TList* keys = TList_New();
        TList_Add(keys, key);
        EXPECT_EQ(MoveSCU(kHost, Port(archive.port()).c_str(), kOurAE, kArchiveAE, kMoveDestAE,
                          c.level, keys),
                  1)
            << archive.output();
        EXPECT_EQ(keys->Items[0], nullptr);
        TList_Free(keys);
        EXPECT_EQ(ReceivedSopUids(received.path()), c.expected);
    }

    // A destination the archive does not know: the move fails.
    StudyInfo* key = StudyInfo_New();
    ZRecord_SetText(&key->StudyInstanceUID, objects[0].studyUid.c_str());
    TList* keys = TList_New();
    TList_Add(keys, key);
    EXPECT_EQ(MoveSCU(kHost, Port(archive.port()).c_str(), kOurAE, kArchiveAE, "NOBODY", "STUDY", keys), 0);
    TList_Free(keys);
}

TEST(ZsvcNet, MoveWithFailedSubOperationsIsNotSuccess) {
    // The destination takes the association but aborts during each store: after its pending
    // answers the archive ends the move with a failure status (0xA702 from dcmqrscp), which
    // MoveSCU must not report as success.
    DcmtkPeer dest({"storescp", "-aet", kMoveDestAE, "--abort-during", "{port}"});
    ASSERT_TRUE(dest.running());
    QrArchive archive(dest.port());
    ASSERT_TRUE(archive.ok());
    const auto objects = ArchiveObjects();
    auto seriesKeys = [&] {
        SeriesInfo* key = SeriesInfo_New();
        ZRecord_SetText(&key->StudyInstanceUID, objects[0].studyUid.c_str());
        ZRecord_SetText(&key->SeriesInstanceUID, objects[0].seriesUid.c_str());
        TList* keys = TList_New();
        TList_Add(keys, key);
        return keys;
    };
    z::PDU_Service assoc;
    assoc.PrepareRequest(kOurAE, kArchiveAE, z::kStudyRootMove, {"1.2.840.10008.1.2"});
    ASSERT_TRUE(assoc.RequestAssociation(kHost, Port(archive.port())));
    TList* keys = seriesKeys();
    ASSERT_EQ(WriteMoveRQ(&assoc, keys, z::kStudyRootMove, "SERIES", kMoveDestAE), 1);
    TList_Free(keys);
    int status;
    int32_t rem = 0;
    while ((status = ReadMoveRSP(&assoc, &rem)) == 0xFF00) {
    }
    assoc.ReleaseAssociation();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1) << archive.output();

    keys = seriesKeys();
    EXPECT_EQ(MoveSCU(kHost, Port(archive.port()).c_str(), kOurAE, kArchiveAE, kMoveDestAE,
                      "SERIES", keys),
              0);
    TList_Free(keys);
}

TEST(ZsvcNet, MoveHalvesReportRemainingCount) {
    TempDir received("zsvc-move2");
    DcmtkPeer dest({"storescp", "-od", received.str(), "{port}"});
    ASSERT_TRUE(dest.running());
    QrArchive archive(dest.port());
    ASSERT_TRUE(archive.ok());
    const auto objects = ArchiveObjects();
    z::PDU_Service assoc;
    assoc.PrepareRequest(kOurAE, kArchiveAE, z::kStudyRootMove, {"1.2.840.10008.1.2"});
    ASSERT_TRUE(assoc.RequestAssociation(kHost, Port(archive.port())));
    TList* keys = TList_New();
    SeriesInfo* key = SeriesInfo_New();
    ZRecord_SetText(&key->StudyInstanceUID, objects[0].studyUid.c_str());
    ZRecord_SetText(&key->SeriesInstanceUID, objects[0].seriesUid.c_str());
    TList_Add(keys, key);
    ASSERT_EQ(WriteMoveRQ(&assoc, keys, z::kStudyRootMove, "SERIES", kMoveDestAE), 1);
    TList_Free(keys);
    std::vector<int> remaining;
    int status;
    int32_t rem = 99;
    while ((status = ReadMoveRSP(&assoc, &rem)) == 0xFF00) remaining.push_back(rem);
    EXPECT_EQ(status, 0);
    // Three images: pending answers count down.
    ASSERT_FALSE(remaining.empty());
    EXPECT_EQ(remaining.front(), 2);
    EXPECT_EQ(rem, 0);
    assoc.ReleaseAssociation();
    EXPECT_EQ(ReceivedSopUids(received.path()).size(), 3u);
}

// ---- store -----------------------------------------------------------------------------------------

namespace {

// Pixel data words as dcmdump prints them (independent of our own reader).
std::string PixelWords(const fs::path& file) {
    auto r = varkon::platform::runProcess({"dcmdump", "-q", "+L", "+P", "7fe0,0010", file.string()}, 30s);
    return r.out.substr(0, r.out.find('#'));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string ReadText(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string SyntaxOf(const fs::path& file) {
    auto r = varkon::platform::runProcess({"dcmdump", "-q", "-Un", "+P", "0002,0010", file.string()}, 30s);
    auto b = r.out.find('['), e = r.out.find(']');
    return b == std::string::npos ? "" : Trim(r.out.substr(b + 1, e - b - 1));
}

}  // namespace

TEST(ZsvcNet, StoreJpegLosslessWithAndWithoutConversion) {
    TempDir dir("zsvc-store");
    TestObject o = ArchiveObjects()[0];
    fs::path plain = dir / "plain.dcm", jpeg = dir / "jpeg.dcm";
    ASSERT_TRUE(WriteObject(o, plain, "+te", 64, 48));
    auto r = varkon::platform::runProcess({"dcmcjpeg", "+e1", plain.string(), jpeg.string()}, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(SyntaxOf(jpeg), "1.2.840.10008.1.2.4.70");
    const std::string sourcePixels = PixelWords(plain);
    ASSERT_GT(sourcePixels.size(), 1000u);

    TempDir got("zsvc-store-in");
    DcmtkPeer implicitOnly({"storescp", "+xi", "-od", got.str(), "{port}"});
    ASSERT_TRUE(implicitOnly.running());
    const std::string port = Port(implicitOnly.port());

    // Converted: arrives uncompressed with the source's pixels.
    ASSERT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "STORESCP", jpeg.c_str(), nullptr, 1), 1)
        << implicitOnly.output();
    auto files = FilesIn(got.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(SyntaxOf(files[0]), "1.2.840.10008.1.2");
    EXPECT_EQ(PixelWords(files[0]), sourcePixels);
    EXPECT_EQ(ReadAttributes(files[0])["0008,0018"], o.sopUid);
    EmptyFolder(got.path());

    // Not converted: the peer took only implicit VR, which cannot carry compressed pixel data.
    // Nothing is put on the wire; the failure is immediate and logged.
    {
        const std::string log = (dir / "net.log").string();
        const size_t storesBefore = Count(implicitOnly.output(), "Received Store Request");
        SetLOG(log.c_str(), 0);
        EXPECT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "STORESCP", jpeg.c_str(), "", 0), 0);
        SetLOG("", 0);
        EXPECT_TRUE(FilesIn(got.path()).empty());
        EXPECT_EQ(Count(implicitOnly.output(), "Received Store Request"), storesBefore);
        const std::string logText = ReadText(log);
        EXPECT_NE(logText.find("C-STORE not sent"), std::string::npos) << logText;
        EXPECT_NE(logText.find("1.2.840.10008.1.2.4.70"), std::string::npos) << logText;
    }

    // A series folder holding both encodings: each object gets an association offering its own
    // syntax, and both arrive uncompressed with the same pixels.
    {
        TempDir folder("zsvc-store-series");
        fs::copy_file(jpeg, folder / "a.dcm");
        TestObject o2 = ArchiveObjects()[1];
        ASSERT_TRUE(WriteObject(o2, folder / "b.dcm", "+te", 64, 48));
        ASSERT_EQ(SendSeries(kHost, port.c_str(), kOurAE, "STORESCP", folder.str().c_str(), nullptr, 1), 1);
        files = FilesIn(got.path());
        ASSERT_EQ(files.size(), 2u);
        for (const auto& f : files) {
            EXPECT_EQ(SyntaxOf(f), "1.2.840.10008.1.2");
            const bool first = ReadAttributes(f)["0008,0018"] == o.sopUid;
            EXPECT_EQ(PixelWords(f), PixelWords(first ? plain : folder / "b.dcm"));
        }
        EmptyFolder(got.path());
    }

    // A peer that takes JPEG lossless gets the file's own encoding, byte for byte the same pixels.
    TempDir got2("zsvc-store-in2");
    DcmtkPeer lossless({"storescp", "+xs", "-od", got2.str(), "{port}"});
    ASSERT_TRUE(lossless.running());
    ASSERT_EQ(StoreSCU(kHost, Port(lossless.port()).c_str(), kOurAE, "STORESCP", jpeg.c_str(),
                       "1.2.840.10008.1.2.4.70", 1),
              1);
    files = FilesIn(got2.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(SyntaxOf(files[0]), "1.2.840.10008.1.2.4.70");
    EXPECT_EQ(PixelWords(files[0]), PixelWords(jpeg));

    // Files that cannot be sent: no association is asked for.
    fs::path bare = dir / "bare.dcm";
    ASSERT_TRUE(Dump2Dcm("(0008,0018) UI [1.2.3]\n", bare, {"-F"}));
    EXPECT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "STORESCP", bare.c_str(), nullptr, 1), 0);
    EXPECT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "STORESCP", (dir / "missing.dcm").c_str(), nullptr, 1), 0);
}

// A compressed file goes out compressed whenever the peer takes its syntax in the context
// offered for it alone, even when the peer chose an uncompressed syntax for the first context;
// with or without conversion, its pixel data arrives as it was.
TEST(ZsvcNet, CompressedFileTravelsInItsOwnContext) {
    TempDir dir("zsvc-own");
    TestObject o = ArchiveObjects()[0];
    fs::path plain = dir / "plain.dcm", jpeg = dir / "jpeg.dcm";
    ASSERT_TRUE(WriteObject(o, plain, "+te", 64, 48));
    ASSERT_EQ(varkon::platform::runProcess({"dcmcjpeg", "+e1", plain.string(), jpeg.string()}, 30s).exitCode, 0);
    TempDir got("zsvc-own-in");
    // +xa: the peer takes every syntax it knows, in contexts of its own choosing.
    DcmtkPeer peer({"storescp", "-d", "+xa", "-od", got.str(), "{port}"});
    ASSERT_TRUE(peer.running());
    for (uint8_t convert : {0, 1}) {
        SCOPED_TRACE(int(convert));
        ASSERT_EQ(StoreSCU(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP", jpeg.c_str(), nullptr, convert), 1)
            << peer.output();
        auto files = FilesIn(got.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(SyntaxOf(files[0]), "1.2.840.10008.1.2.4.70");
        EXPECT_EQ(PixelWords(files[0]), PixelWords(jpeg));
        EmptyFolder(got.path());
    }
}

// The transfer syntaxes a store association offers, in order: the proposed syntax, the file's,
// implicit VR little endian; a file in a syntax that no uncompressed one can carry also gets a
// context of its own.
TEST(ZsvcNet, StoreAssociationOffersSyntaxesInOrder) {
    const std::string imp = "1.2.840.10008.1.2", exp = "1.2.840.10008.1.2.1",
                      big = "1.2.840.10008.1.2.2", jll = "1.2.840.10008.1.2.4.70",
                      jbl = "1.2.840.10008.1.2.4.50";
    using Contexts = std::vector<std::vector<std::string>>;
    struct Case {
        std::string file, proposed;
        bool convert;
        Contexts want;
    };
    const std::vector<Case> cases = {
        {exp, jll, true, {{jll, exp, imp}}},
        {imp, "", true, {{imp}}},
        {imp, imp, true, {{imp}}},
        {exp, exp, true, {{exp, imp}}},
        {jll, jll, true, {{jll, imp}, {jll}}},
        {jll, "", false, {{jll, imp}, {jll}}},
        {jll, jbl, true, {{jbl, jll, imp}, {jll}}},
        {big, "", true, {{big, imp}, {big}}},
        // Without conversion a proposed syntax the file cannot go in is left out.
        {exp, jll, false, {{exp, imp}}},
        {jll, jbl, false, {{jll, imp}, {jll}}},
        {imp, exp, false, {{exp, imp}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " / " + c.proposed + " / " + std::to_string(c.convert));
        EXPECT_EQ(z::StoreContextSyntaxes(c.file, c.proposed, c.convert), c.want);
    }

    // What a real peer sees on the wire, read from its own dump of the request.
    TempDir dir("zsvc-offer");
    TestObject o = ArchiveObjects()[0];
    fs::path plain = dir / "plain.dcm", jpeg = dir / "jpeg.dcm";
    ASSERT_TRUE(WriteObject(o, plain, "+te", 16, 16));
    ASSERT_EQ(varkon::platform::runProcess({"dcmcjpeg", "+e1", plain.string(), jpeg.string()}, 30s).exitCode, 0);
    TempDir got("zsvc-offer-in");
    DcmtkPeer peer({"storescp", "-d", "-od", got.str(), "{port}"});
    ASSERT_TRUE(peer.running());
    auto offered = [&](size_t from) {
        // Each context's "Proposed Transfer Syntax(es):" list, in the order the dump gives.
        Contexts out;
        const std::string text = peer.output().substr(from);
        std::istringstream in(text);
        std::string line;
        bool inList = false;
        while (std::getline(in, line)) {
            if (line.find("Proposed Transfer Syntax(es):") != std::string::npos) {
                out.emplace_back();
                inList = true;
            } else if (inList && line.find("    =") != std::string::npos) {
                out.back().push_back(Trim(line.substr(line.find('=') + 1)));
            } else {
                inList = false;
            }
        }
        return out;
    };
    size_t mark = peer.output().size();
    EXPECT_EQ(StoreSCU(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP", plain.c_str(), jll.c_str(), 1), 1);
    EXPECT_EQ(offered(mark), (Contexts{{"JPEGLossless:Non-hierarchical-1stOrderPrediction", "LittleEndianExplicit",
                                        "LittleEndianImplicit"}}))
        << peer.output().substr(mark);
    mark = peer.output().size();
    EXPECT_EQ(StoreSCU(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP", jpeg.c_str(), nullptr, 1), 1);
    EXPECT_EQ(offered(mark), (Contexts{{"JPEGLossless:Non-hierarchical-1stOrderPrediction", "LittleEndianImplicit"},
                                       {"JPEGLossless:Non-hierarchical-1stOrderPrediction"}}))
        << peer.output().substr(mark);
}

// No PDU may exceed the maximum length the peer announced: a peer that takes at most 4096
// bytes gets every object whole, alone and as a series, and so does one that takes the usual
// 16384.
TEST(ZsvcNet, StoreStaysWithinThePeersMaximumPDU) {
    TempDir series("zsvc-maxpdu");
    const auto objects = ArchiveObjects();
    std::multiset<std::string> expected;
    for (int i : {0, 1, 2}) {
        ASSERT_TRUE(WriteObject(objects[i], series / ("f" + std::to_string(i) + ".dcm"), "+te", 96, 96));
        expected.insert(objects[i].sopUid);
    }
    for (const char* maxPdu : {"4096", "16384", "8194"}) {
        SCOPED_TRACE(maxPdu);
        TempDir got("zsvc-maxpdu-in");
        DcmtkPeer peer({"storescp", "--max-pdu", maxPdu, "-od", got.str(), "{port}"});
        ASSERT_TRUE(peer.running());
        const std::string port = Port(peer.port());
        ASSERT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "STORESCP", (series / "f0.dcm").c_str(), nullptr, 1), 1)
            << peer.output();
        auto files = FilesIn(got.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(PixelWords(files[0]), PixelWords(series / "f0.dcm"));
        EmptyFolder(got.path());
        EXPECT_EQ(SendSeries(kHost, port.c_str(), kOurAE, "STORESCP", series.str().c_str(), nullptr, 1), 1)
            << peer.output();
        EXPECT_EQ(ReceivedSopUids(got.path()), expected);
        EXPECT_EQ(peer.output().find("Illegal PDU"), std::string::npos) << peer.output();
    }
}

TEST(ZsvcNet, StoreHalvesKeepCallersList) {
    TempDir dir("zsvc-store2");
    fs::path file = dir / "ct.dcm";
    ASSERT_TRUE(WriteObject(ArchiveObjects()[0], file, "+ti"));
    TempDir got("zsvc-store2-in");
    DcmtkPeer peer({"storescp", "-od", got.str(), "{port}"});
    ASSERT_TRUE(peer.running());

    TList meta{}, ds{};
    uint8_t explicitVR = 9;
    ASSERT_EQ(DICOMFile(file.c_str(), &meta, &ds, &explicitVR), 1);
    EXPECT_EQ(explicitVR, 0);
    const int count = ds.Count;
    const std::string ctClass = "1.2.840.10008.5.1.4.1.1.2";
    z::PDU_Service assoc;
    assoc.PrepareRequest(kOurAE, "STORESCP", ctClass, {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"});
    ASSERT_TRUE(assoc.RequestAssociation(kHost, Port(peer.port())));
    ASSERT_EQ(WriteStoreRQ(&assoc, &ds, ctClass.c_str(), "1.2.840.10008.1.2", 1), 1);
    EXPECT_EQ(ReadStoreRSP(&assoc), 0);
    EXPECT_EQ(ds.Count, count);
    // A class without a context: nothing is sent.
    EXPECT_EQ(WriteStoreRQ(&assoc, &ds, "1.2.840.10008.5.1.4.1.1.4", "1.2.840.10008.1.2", 1), 0);
    assoc.ReleaseAssociation();
    EXPECT_EQ(ReadStoreRSP(&assoc), -1);
    EXPECT_EQ(WriteStoreRQ(nullptr, &ds, ctClass.c_str(), "1.2.840.10008.1.2", 1), 0);
    ClearTags(&meta);
    ClearTags(&ds);
    free(meta.Items);
    free(ds.Items);
    EXPECT_EQ(ReceivedSopUids(got.path()), std::multiset<std::string>{ArchiveObjects()[0].sopUid});
}

TEST(ZsvcNet, StoreRefusesOverlongUidsBeforeAnyAssociation) {
    // A SOP class that cannot be a UID (longer than 64 characters) would not fit the association
    // request: such a file is refused without connecting, alone and inside a series.
    TempDir dir("zsvc-store-uid");
    const std::string longClass = "1.2.840.10008.5.1.4.1.1.2." + std::string(80, '1');
    fs::path file = dir / "long.dcm";
    ASSERT_TRUE(Dump2Dcm("(0008,0016) UI [" + longClass + "]\n(0008,0018) UI [1.2.3.4]\n", file,
                         {"-g", "+te"}));
    fs::path series = dir / "series";
    fs::create_directories(series);
    fs::copy_file(file, series / "long.dcm");
    DcmtkPeer peer({"storescp", "{port}"});
    ASSERT_TRUE(peer.running());
    const std::string port = Port(peer.port());
    const std::string log = (dir / "net.log").string();
    SetLOG(log.c_str(), 1);
    EXPECT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "STORESCP", file.c_str(), nullptr, 1), 0);
    EXPECT_EQ(SendSeries(kHost, port.c_str(), kOurAE, "STORESCP", series.c_str(), nullptr, 1), 0);
    SetLOG("", 0);
    std::ifstream logFile(log, std::ios::binary);
    std::string logText((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logText.find("Connected to"), std::string::npos) << logText;
    EXPECT_NE(logText.find("longer than a UID"), std::string::npos) << logText;
}

// A peer that takes the connection and then says nothing ends the client's wait after the
// receive time-out (a short setting here), and the service fails.
TEST(ZsvcNet, SilentPeerEndsTheWaitAfterTheTimeOut) {
    z::SetDefaultTimeOut(1);
    struct Restore {
        ~Restore() { z::SetDefaultTimeOut(0); }
    } restore;
    // A listening socket that never accepts: the kernel completes the connection, nobody reads.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const std::string port = Port(ntohs(sa.sin_port));
    TempDir dir("zsvc-silent");
    fs::path file = dir / "ct.dcm";
    ASSERT_TRUE(WriteObject(ArchiveObjects()[0], file));
    EXPECT_EQ(EchoSCU(kHost, port.c_str(), kOurAE, "SILENT"), 0);
    EXPECT_EQ(StoreSCU(kHost, port.c_str(), kOurAE, "SILENT", file.c_str(), nullptr, 1), 0);
    ::close(fd);
}

// ---- series ----------------------------------------------------------------------------------------

TEST(ZsvcNet, SendSeriesFolderWithoutIndex) {
    TempDir series("zsvc-series");
    const auto objects = ArchiveObjects();
    std::multiset<std::string> expected;
    // Three CT images, one MR image (another SOP class), one implicit VR file (another syntax).
    for (int i : {0, 1, 2, 4}) {
        ASSERT_TRUE(WriteObject(objects[i], series / ("f" + std::to_string(i))));
        expected.insert(objects[i].sopUid);
    }
    ASSERT_TRUE(WriteObject(objects[3], series / "implicit", "+ti"));
    expected.insert(objects[3].sopUid);
    // Not sent: a bare data set and a text file.
    ASSERT_TRUE(Dump2Dcm("(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.9]\n", series / "bare", {"-F"}));
    std::ofstream(series / "notes.txt") << "not a DICOM file\n";

    TempDir got("zsvc-series-in");
    DcmtkPeer peer({"storescp", "-od", got.str(), "{port}"});
    ASSERT_TRUE(peer.running());
    int idleCalls = 0;
    z::SetSendSeriesIdleCallback([&] { ++idleCalls; });
    std::string folder = series.str() + "/";
    EXPECT_EQ(SendSeries(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP", folder.c_str(), nullptr, 1), 1)
        << peer.output();
    z::SetSendSeriesIdleCallback(nullptr);
    EXPECT_EQ(idleCalls, 7);
    EXPECT_EQ(ReceivedSopUids(got.path()), expected);
    // Each object arrived under its own class.
    for (const auto& f : FilesIn(got.path())) {
        auto a = ReadAttributes(f);
        EXPECT_EQ(a["0008,0016"], a["0008,0060"] == "MR" ? "1.2.840.10008.5.1.4.1.1.4" : "1.2.840.10008.5.1.4.1.1.2");
    }
    // An empty folder sends nothing and fails.
    TempDir empty("zsvc-series-empty");
    EXPECT_EQ(SendSeries(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP", empty.str().c_str(), nullptr, 1), 0);
}

TEST(ZsvcNet, SendSeriesByIndexFailsWhenAnyObjectFails) {
    TempDir series("zsvc-series-idx");
    const auto objects = ArchiveObjects();
    ASSERT_TRUE(WriteObject(objects[0], series / (objects[0].sopUid + ".dcm")));
    ASSERT_TRUE(WriteObject(objects[2], series / (objects[2].sopUid + ".dcm")));
    TempDir got("zsvc-series-idx-in");
    DcmtkPeer peer({"storescp", "-od", got.str(), "{port}"});
    ASSERT_TRUE(peer.running());
    const std::string port = Port(peer.port());
    auto writeIndex = [&](const std::vector<std::string>& uids) {
        std::ofstream f(series / "Image.dir", std::ios::binary);
        int n = 0;
        for (const auto& u : uids) f << "x," << ++n << "," << u << ",t,120000,f,1,0.5\r\n";
    };
    // Index order, each file once: success.
    writeIndex({objects[2].sopUid, objects[0].sopUid});
    EXPECT_EQ(SendSeries(kHost, port.c_str(), kOurAE, "STORESCP", series.str().c_str(), "", 0), 1);
    EXPECT_EQ(ReceivedSopUids(got.path()).size(), 2u);
    EmptyFolder(got.path());
    // The first two entries fail (missing file, a UID that would leave the folder), the last is
    // stored: the series as a whole failed.
    // Each failure is logged.
    writeIndex({"1.2.3.4.404", "../../etc/passwd", objects[0].sopUid});
    const std::string log = (series / "net.log").string();
    SetLOG(log.c_str(), 0);
    EXPECT_EQ(SendSeries(kHost, port.c_str(), kOurAE, "STORESCP", series.str().c_str(), "", 0), 0);
    SetLOG("", 0);
    EXPECT_EQ(ReceivedSopUids(got.path()), std::multiset<std::string>{objects[0].sopUid});
    std::ifstream logFile(log, std::ios::binary);
    std::string logText((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find("1.2.3.4.404.dcm"), std::string::npos) << logText;
    EXPECT_NE(logText.find("../../etc/passwd"), std::string::npos) << logText;
    // The index names files by UID only.
    std::vector<std::string> invalid;
    auto files = z::SeriesFiles(series.str() + "\\", {}, &invalid);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], series.str() + "/" + objects[0].sopUid + ".dcm");
    EXPECT_EQ(invalid.size(), 1u);
    // A file that cannot be read between two that are sent (it is read while the receiver
    // stores the one before it): the objects around it arrive, the series fails.
    EmptyFolder(got.path());
    writeIndex({objects[0].sopUid, "1.2.3.4.405", objects[2].sopUid});
    const std::string log2 = (series / "net2.log").string();
    SetLOG(log2.c_str(), 0);
    EXPECT_EQ(SendSeries(kHost, port.c_str(), kOurAE, "STORESCP", series.str().c_str(), "", 0), 0);
    SetLOG("", 0);
    EXPECT_EQ(ReceivedSopUids(got.path()), (std::multiset<std::string>{objects[0].sopUid, objects[2].sopUid}));
    std::ifstream logFile2(log2, std::ios::binary);
    const std::string logText2((std::istreambuf_iterator<char>(logFile2)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText2.find("cannot read " + series.str() + "/1.2.3.4.405.dcm"), std::string::npos) << logText2;
}

// How many associations a storescp started with -v accepted so far (its readiness probe is
// received but never acknowledged).
static int AssociationsReceived(const DcmtkPeer& peer) {
    const std::string out = peer.output();
    int n = 0;
    for (size_t p = out.find("Association Acknowledged"); p != std::string::npos;
         p = out.find("Association Acknowledged", p + 1))
        ++n;
    return n;
}

TEST(ZsvcNet, SendSeriesOneAssociationWhileObjectsFit) {
    TempDir dir("zsvc-series-assoc");
    const auto objects = ArchiveObjects();  // 0 to 2: CT images
    // Explicit, implicit, explicit: with conversion allowed every object fits the association
    // asked for by the first one.
    fs::path mixed = dir / "mixed";
    fs::create_directories(mixed);
    ASSERT_TRUE(WriteObject(objects[0], mixed / "a.dcm", "+te"));
    ASSERT_TRUE(WriteObject(objects[1], mixed / "b.dcm", "+ti"));
    ASSERT_TRUE(WriteObject(objects[2], mixed / "c.dcm", "+te"));
    TempDir got("zsvc-series-assoc-in");
    {
        DcmtkPeer peer({"storescp", "-v", "-od", got.str(), "{port}"});
        ASSERT_TRUE(peer.running());
        EXPECT_EQ(SendSeries(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP",
                             mixed.c_str(), nullptr, 1), 1);
        EXPECT_EQ(ReceivedSopUids(got.path()).size(), 3u);
        EXPECT_EQ(AssociationsReceived(peer), 1) << peer.output();
    }
    EmptyFolder(got.path());

    // Without conversion, a JPEG lossless object after an explicit one is not pushed through
    // the explicit context: it gets an association that offers its own syntax and arrives
    // with its compressed pixel data intact.
    fs::path plain = dir / "plain.dcm", jpeg = dir / "jpeg.dcm";
    ASSERT_TRUE(WriteObject(objects[1], plain, "+te", 64, 48));
    auto r = varkon::platform::runProcess({"dcmcjpeg", "+e1", plain.string(), jpeg.string()}, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::path both = dir / "both";
    fs::create_directories(both);
    ASSERT_TRUE(WriteObject(objects[0], both / "a.dcm", "+te"));
    fs::copy_file(jpeg, both / "b.dcm");
    DcmtkPeer peer({"storescp", "-v", "+xs", "-od", got.str(), "{port}"});
    ASSERT_TRUE(peer.running());
    EXPECT_EQ(SendSeries(kHost, Port(peer.port()).c_str(), kOurAE, "STORESCP", both.c_str(),
                         nullptr, 0), 1);
    EXPECT_EQ(AssociationsReceived(peer), 2) << peer.output();
    bool sawJpeg = false;
    for (const auto& f : FilesIn(got.path())) {
        if (ReadAttributes(f)["0008,0018"] != objects[1].sopUid) continue;
        sawJpeg = true;
        EXPECT_EQ(SyntaxOf(f), "1.2.840.10008.1.2.4.70");
        EXPECT_EQ(PixelWords(f), PixelWords(jpeg));
    }
    EXPECT_TRUE(sawJpeg);
}

// ---- worklist --------------------------------------------------------------------------------------

namespace {

// The answers of one worklist find on its own association, keyed by patient ID (results owns them).
struct WorklistAnswers {
    TList* results = TList_New();
    int status = -1;
    std::map<std::string, TWorklistItem*> byId;
    ~WorklistAnswers() {
        ClearWL(results);
        TList_Free(results);
    }
};

void FindWorklist(const DcmtkPeer& wlm, const std::vector<std::string>& offered, const char* modality,
                  WorklistAnswers& out) {
    z::PDU_Service assoc;
    assoc.PrepareRequest(kOurAE, kWorklistAE, z::kWorklistFind, offered);
    ASSERT_TRUE(assoc.RequestAssociation(kHost, Port(wlm.port()))) << wlm.output();
    TList* keys = TList_New();
    TWorklistItem* key = TWorklistItem_New();
    ZRecord_SetText(&key->Modality, modality);
    TList_Add(keys, key);
    ASSERT_EQ(WriteWLFindRQ(&assoc, keys, z::kWorklistFind), 1);
    EXPECT_EQ(keys->Items[0], key);  // the key record stays ours
    ZRecord_Free(key, ZONDRA_WORKLISTITEM_FIELDS);
    TList_Free(keys);
    while ((out.status = ReadWLFindRSP(&assoc, out.results)) == 0xFF00 || out.status == 0xFF01) {
    }
    assoc.ReleaseAssociation();
    for (int i = 0; i < out.results->Count; ++i) {
        auto* r = static_cast<TWorklistItem*>(out.results->Items[i]);
        out.byId[S(r->PatientID)] = r;
    }
}

}  // namespace

TEST(ZsvcNet, WorklistFromWlmscpfs) {
    TempDir root("zsvc-wlm");
    fs::path ae = root / kWorklistAE;
    fs::create_directories(ae);
    std::ofstream(ae / "lockfile").put('\n');
    WorklistEntry a{"Doe^Ann", "WL001", "ACC101", "1.2.826.0.1.3680043.9.7777.90.1", "CT", "20250110",
                    "083000", "SPS1", "CT head", "CTSTATION", "Perf^One"};
    WorklistEntry b{"Roe^Bob", "WL002", "ACC102", "1.2.826.0.1.3680043.9.7777.90.2", "MR", "20250111",
                    "091500", "SPS2", "MR knee", "MRSTATION", "Perf^Two"};
    ASSERT_TRUE(WriteWorklistFile(a, ae / "a.wl", false));  // defined-length sequence
    ASSERT_TRUE(WriteWorklistFile(b, ae / "b.wl", true));   // undefined-length sequence
    DcmtkPeer wlm({"wlmscpfs", "-dfp", root.str(), "{port}"});
    ASSERT_TRUE(wlm.running());

    // Implicit VR and explicit VR associations: the answers' sequences are read either way.
    for (const char* ts : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}) {
        SCOPED_TRACE(ts);
        for (const char* modality : {"", "MR"}) {
            std::vector<std::string> offered{ts};
            if (std::string(ts) != "1.2.840.10008.1.2") offered.push_back("1.2.840.10008.1.2");
            WorklistAnswers answers;
            FindWorklist(wlm, offered, modality, answers);
            EXPECT_EQ(answers.status, 0) << wlm.output();
            auto& byId = answers.byId;
            ASSERT_EQ(byId.size(), *modality ? 1u : 2u);
            for (const WorklistEntry* w : {&a, &b}) {
                if (*modality && w->modality != modality) continue;
                ASSERT_TRUE(byId.count(w->patientId)) << w->patientId;
                TWorklistItem* r = byId[w->patientId];
                EXPECT_EQ(S(r->PatientName), w->patientName);
                EXPECT_EQ(S(r->AccessionNumber), w->accession);
                EXPECT_EQ(S(r->StudyInstanceUID), w->studyUid);
                EXPECT_EQ(S(r->Modality), w->modality);
                EXPECT_EQ(S(r->SPSStartDate), w->spsStartDate);
                EXPECT_EQ(S(r->SPSStartTime), w->spsStartTime);
                EXPECT_EQ(S(r->SPSID), w->spsId);
                EXPECT_EQ(S(r->SPSDescription), w->spsDescription);
                EXPECT_EQ(S(r->ScheduledStationName), w->stationName);
                EXPECT_EQ(S(r->ScheduledPerformingPhysicianName), w->performingPhysician);
                EXPECT_EQ(S(r->SPSLocation), "Room 1");
                EXPECT_EQ(S(r->RequestingPhysician), "Req^Phys");
                EXPECT_EQ(S(r->RequestedProcedureDescription), "Requested Proc");
                EXPECT_EQ(S(r->ScheduledStationAETitle), "STATION1");
                EXPECT_EQ(S(r->RequestedProcedureID), "RP" + w->spsId);
                EXPECT_EQ(S(r->RequestedProcedurePriority), "HIGH");
                EXPECT_EQ(r->Reserved, nullptr);
            }
            ClearWL(answers.results);
            EXPECT_EQ(answers.results->Count, 0);
        }
    }
}

// A worklist answers in the set its entries were written in: names in ISO_IR 100 and in
// ISO_IR 192 both reach the records as the same 8-bit text.
TEST(ZsvcNet, WorklistNamesArriveInTheSetTheAnswerDeclares) {
    TempDir root("zsvc-wlm-cs");
    fs::path ae = root / kWorklistAE;
    fs::create_directories(ae);
    std::ofstream(ae / "lockfile").put('\n');
    WorklistEntry latin{"M\xFCller^J\xFCrgen", "WL101", "ACC201", "1.2.826.0.1.3680043.9.7777.91.1", "CT", "20250110",
                        "083000", "SPS1", "Sch\xE4" "del", "CTSTATION", "Br\xE4u^Eva"};
    WorklistEntry utf8{"Gr\xC3\xBC\xC3\x9F^Ren\xC3\xA9" "e", "WL102", "ACC202", "1.2.826.0.1.3680043.9.7777.91.2", "MR",
                       "20250111", "091500", "SPS2", "Kn\xC3\xBC" "e", "MRSTATION", "\xC3\x98st^Ida"};
    utf8.charset = "ISO_IR 192";
    ASSERT_TRUE(WriteWorklistFile(latin, ae / "a.wl", false));
    ASSERT_TRUE(WriteWorklistFile(utf8, ae / "b.wl", true));
    DcmtkPeer wlm({"wlmscpfs", "-csk", "-dfp", root.str(), "{port}"});
    ASSERT_TRUE(wlm.running());

    WorklistAnswers answers;
    FindWorklist(wlm, {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"}, "", answers);
    EXPECT_EQ(answers.status, 0) << wlm.output();
    auto& byId = answers.byId;
    ASSERT_EQ(byId.size(), 2u) << wlm.output();
    EXPECT_EQ(S(byId["WL101"]->PatientName), "M\xFCller^J\xFCrgen");
    EXPECT_EQ(S(byId["WL101"]->SPSDescription), "Sch\xE4" "del");
    EXPECT_EQ(S(byId["WL101"]->ScheduledPerformingPhysicianName), "Br\xE4u^Eva");
    EXPECT_EQ(S(byId["WL102"]->PatientName), "Gr\xFC\xDF^Ren\xE9" "e");
    EXPECT_EQ(S(byId["WL102"]->SPSDescription), "Kn\xFC" "e");
    EXPECT_EQ(S(byId["WL102"]->ScheduledPerformingPhysicianName), "\xD8st^Ida");
}

TEST(ZsvcNet, FindFailureStatusAppendsEmptyRecord) {
    QrArchive archive;
    ASSERT_TRUE(archive.ok());
    z::PDU_Service assoc;
    assoc.PrepareRequest(kOurAE, kArchiveAE, z::kStudyRootFind, {"1.2.840.10008.1.2"});
    ASSERT_TRUE(assoc.RequestAssociation(kHost, Port(archive.port())));
    // An identifier with a level the archive does not know: it answers with a failure status.
    TList id{};
    z::AddTextTag(&id, 0x0008, 0x0052, "CS", "NOLEVEL");
    z::AddTextTag(&id, 0x0010, 0x0020, "LO", "");
    ASSERT_TRUE(z::SendFindRequest(&assoc, &id, z::kStudyRootFind));
    ClearTags(&id);
    free(id.Items);
    TList* results = TList_New();
    int status = ReadFindRSP(&assoc, results, "STUDY");
    EXPECT_EQ(status, 0xC000);  // unable to process
    ASSERT_EQ(results->Count, 1);
    for (int i = 0; i < ZONDRA_STUDYINFO_FIELDS; ++i) EXPECT_EQ(Field(results->Items[0], i), "") << i;
    assoc.ReleaseAssociation();
    ClearQuery(results, "STUDY");
    TList_Free(results);
}
