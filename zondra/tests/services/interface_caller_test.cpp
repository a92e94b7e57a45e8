// A caller that knows the library by its exported interface alone: it loads libzondra.so as the
// workstation does (dlopen, every export looked up by name) and makes its key records itself,
// each exactly as long as its level's key layout (a study key 14 texts, a series key 10, an image
// key 18, a worklist key 23). Whatever road a query or retrieve takes (refused, aborted, failed,
// answered), what the library leaves in the caller's lists is released by ClearQuery and ClearWL
// without a read or a free past a key record; AddressSanitizer watches every round, and its leak
// check at the end sees whether the answers were released whole.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zondra/tests/services/fixtures.h"
#include "zondra/zondra_exports_assoc.h"
#include "zondra/zondra_exports_services.h"

using namespace zsvc_test;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;

namespace {

const char* kHost = "127.0.0.1";
const char* kWorklistFind = "1.2.840.10008.5.1.4.31";
constexpr int kRounds = 20;

// The exports this caller uses, looked up by name in the shipped library.
struct Library {
    void* handle = ::dlopen(ZONDRA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F* Get(const char* name) const {
        return handle ? reinterpret_cast<F*>(::dlsym(handle, name)) : nullptr;
    }
    decltype(&::NewPDU) NewPDU = Get<decltype(::NewPDU)>("NewPDU");
    decltype(&::DeletePDU) DeletePDU = Get<decltype(::DeletePDU)>("DeletePDU");
    decltype(&::OpenAssoc) OpenAssoc = Get<decltype(::OpenAssoc)>("OpenAssoc");
    decltype(&::CloseAssoc) CloseAssoc = Get<decltype(::CloseAssoc)>("CloseAssoc");
    decltype(&::FindSCU) FindSCU = Get<decltype(::FindSCU)>("FindSCU");
    decltype(&::MoveSCU) MoveSCU = Get<decltype(::MoveSCU)>("MoveSCU");
    decltype(&::ClearQuery) ClearQuery = Get<decltype(::ClearQuery)>("ClearQuery");
    decltype(&::WriteWLFindRQ) WriteWLFindRQ = Get<decltype(::WriteWLFindRQ)>("WriteWLFindRQ");
    decltype(&::ReadWLFindRSP) ReadWLFindRSP = Get<decltype(::ReadWLFindRSP)>("ReadWLFindRSP");
    decltype(&::ClearWL) ClearWL = Get<decltype(::ClearWL)>("ClearWL");
    bool ok() const {
        return NewPDU && DeletePDU && OpenAssoc && CloseAssoc && FindSCU && MoveSCU && ClearQuery && WriteWLFindRQ &&
               ReadWLFindRSP && ClearWL;
    }
    // Left loaded: the leak check at the end names what the library allocated.
};

using Keys = std::vector<std::pair<int, std::string>>;  // field -> text

// A key record of `fields` texts and not one byte more.
void* KeyRecord(int fields, const Keys& keys) {
    auto** f = static_cast<char**>(std::calloc(size_t(fields), sizeof(char*)));
    for (const auto& [at, text] : keys) ZRecord_SetText(&f[at], text.c_str());
    return f;
}

struct Level {
    const char* name;
    int keyFields;
    Keys keys;  // the first study's, or its first series'
};

std::string Port(uint16_t p) { return std::to_string(p); }

}  // namespace

// Study Root finds and retrieves at each level: refused by the archive (a called AE title it does
// not know), aborted by a peer that resets the connection after accepting it, a retrieve to a
// destination the archive does not know (failed), and answered finds.
TEST(ZsvcInterfaceCaller, FindAndMoveKeyRecordsOnEveryRoad) {
    const Library lib;
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    QrArchive archive;
    ASSERT_TRUE(archive.ok());
    AcceptThenReset aborting;
    const std::string archivePort = Port(archive.port()), abortPort = Port(aborting.port());
    const TestObject first = ArchiveObjects()[0];
    const Level levels[] = {{"STUDY", 14, {{9, first.studyUid}}},
                            {"SERIES", 10, {{7, first.studyUid}}},
                            {"IMAGE", 18, {{10, first.studyUid}, {9, first.seriesUid}}}};

    for (const Level& level : levels) {
        SCOPED_TRACE(level.name);
        for (int round = 0; round < kRounds; ++round) {
            TList* list = TList_New();
            void* key = KeyRecord(level.keyFields, level.keys);
            TList_Add(list, key);
            EXPECT_EQ(lib.FindSCU(kHost, archivePort.c_str(), kOurAE, "NOSUCHAE", level.name, list), 0);
            // Refused: the key record is still there, still the caller's, and ClearQuery releases it.
            ASSERT_EQ(list->Count, 1);
            EXPECT_EQ(list->Items[0], key);
            lib.ClearQuery(list, level.name);
            EXPECT_EQ(list->Count, 0);

            TList_Add(list, KeyRecord(level.keyFields, level.keys));
            EXPECT_EQ(lib.FindSCU(kHost, abortPort.c_str(), kOurAE, "ANY", level.name, list), 0);
            lib.ClearQuery(list, level.name);

            TList_Add(list, KeyRecord(level.keyFields, level.keys));
            EXPECT_EQ(lib.MoveSCU(kHost, archivePort.c_str(), kOurAE, "NOSUCHAE", kMoveDestAE, level.name, list), 0);
            ASSERT_EQ(list->Count, 1);
            lib.ClearQuery(list, level.name);

            TList_Add(list, KeyRecord(level.keyFields, level.keys));
            EXPECT_EQ(lib.MoveSCU(kHost, abortPort.c_str(), kOurAE, "ANY", kMoveDestAE, level.name, list), 0);
            lib.ClearQuery(list, level.name);
            TList_Free(list);
        }

        // Failed: the archive takes the retrieve and cannot reach the destination.
        TList* list = TList_New();
        TList_Add(list, KeyRecord(level.keyFields, level.keys));
        EXPECT_EQ(lib.MoveSCU(kHost, archivePort.c_str(), kOurAE, kArchiveAE, "NOBODY", level.name, list), 0);
        lib.ClearQuery(list, level.name);

        // Answered: the answers carry more than a key record, and are released whole.
        TList_Add(list, KeyRecord(level.keyFields, level.keys));
        EXPECT_EQ(lib.FindSCU(kHost, archivePort.c_str(), kOurAE, kArchiveAE, level.name, list), 1)
            << archive.output();
        EXPECT_GT(list->Count, 0);
        lib.ClearQuery(list, level.name);
        TList_Free(list);
    }
}

// Worklist finds on the caller's own associations, the key record kept in the list that gathers
// the answers (it stays the caller's; ClearWL releases the key as a key and the answers whole):
// refused by wlmscpfs (a called AE title it does not know), aborted after the association was
// accepted, and answered.
TEST(ZsvcInterfaceCaller, WorklistKeyRecordInTheAnswersList) {
    const Library lib;
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    TempDir root("zsvc-wl-caller");
    fs::create_directories(root / kWorklistAE);
    std::ofstream(root / kWorklistAE / "lockfile").put('\n');
    WorklistEntry entry{"Doe^Ann", "WL001", "ACC101", "1.2.826.0.1.3680043.9.7777.90.1", "CT", "20250110",
                        "083000", "SPS1", "CT head", "CTSTATION", "Perf^One"};
    ASSERT_TRUE(WriteWorklistFile(entry, root / kWorklistAE / "a.wl", true));
    DcmtkPeer wlm({"wlmscpfs", "-dfp", root.str(), "{port}"});
    ASSERT_TRUE(wlm.running());
    AcceptThenReset aborting;

    // One worklist find; gives the last status, or -2 when the association was not accepted.
    auto find = [&](uint16_t port, const char* calledAE, TList* list) {
        void* assoc = lib.NewPDU();
        int32_t status = -2;
        if (lib.OpenAssoc(assoc, kHost, Port(port).c_str(), kOurAE, calledAE, kWorklistFind, nullptr) &&
            lib.WriteWLFindRQ(assoc, list, kWorklistFind)) {
            while ((status = lib.ReadWLFindRSP(assoc, list)) == 0xFF00 || status == 0xFF01) {
            }
        }
        lib.CloseAssoc(assoc);
        lib.DeletePDU(assoc);
        return status;
    };
    struct Road {
        const char* what;
        uint16_t port;
        const char* calledAE;
        int rounds;
        int answers;
    } roads[] = {{"refused", wlm.port(), "NOSUCHAE", kRounds, 0},
                 {"aborted", aborting.port(), "ANY", kRounds, 0},
                 {"answered", wlm.port(), kWorklistAE, 2, 1}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        for (int round = 0; round < road.rounds; ++round) {
            TList* list = TList_New();
            void* key = KeyRecord(23, {{12, "CT"}});
            TList_Add(list, key);
            const int32_t status = find(road.port, road.calledAE, list);
            if (road.answers) EXPECT_EQ(status, 0) << wlm.output();
            ASSERT_EQ(list->Count, 1 + road.answers);
            EXPECT_EQ(list->Items[0], key);
            lib.ClearWL(list);
            EXPECT_EQ(list->Count, 0);
            TList_Free(list);
        }
    }
}
