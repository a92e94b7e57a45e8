// Query and worklist records: identifiers built from key records, response identifiers read
// back into records, and the release of records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zondra/files/elements.h"
#include "zondra/services/query.h"
#include "zondra/services/worklist.h"
#include "zondra/zondra_exports_services.h"

using namespace varkon::zondra;

namespace {

struct ListGuard {
    TList list{};
    ~ListGuard() {
        ClearTags(&list);
        free(list.Items);
    }
};

const DataElement* At(const TList& l, int i) { return static_cast<const DataElement*>(l.Items[i]); }

std::string Bytes(const DataElement* e) {
    return e->Length && e->Length != kUndefinedLength
               ? std::string(reinterpret_cast<const char*>(e->Value), e->Length)
               : std::string();
}

std::string VR(const DataElement* e) { return std::string(e->VR, 2); }

}  // namespace

TEST(ZsvcRecords, StudyKeyWithPatientIdOnly) {
    StudyInfo* s = StudyInfo_New();
    ZRecord_SetText(&s->PatientID, "P12");
    ListGuard id;
    ASSERT_TRUE(BuildQueryIdentifier(QueryLevel::Study, s, &id.list));
    ReleaseQueryRecord(s, QueryLevel::Study);
    // The 14 fields, the level, and the count of the study's objects, asked of every find.
    ASSERT_EQ(id.list.Count, 16);
    const uint32_t tags[] = {0x00080020, 0x00080030, 0x00080050, 0x00080052, 0x00080061, 0x00080080,
                             0x00080090, 0x00081030, 0x00100010, 0x00100020, 0x00100030, 0x00100040,
                             0x00101010, 0x0020000D, 0x00200010, 0x00201208};
    int empty = 0;
    for (int i = 0; i < 16; ++i) {
        const DataElement* e = At(id.list, i);
        EXPECT_EQ((uint32_t(e->Group) << 16) | e->Element, tags[i]) << i;
        if (e->Length == 0) {
            ++empty;
            EXPECT_EQ(e->Value, nullptr);
        }
    }
    EXPECT_EQ(empty, 14);
    EXPECT_EQ(VR(At(id.list, 15)), "IS");
    EXPECT_EQ(Bytes(At(id.list, 9)), std::string("P12 "));
    EXPECT_EQ(VR(At(id.list, 9)), "LO");
    EXPECT_EQ(Bytes(At(id.list, 3)), std::string("STUDY "));
    EXPECT_EQ(VR(At(id.list, 3)), "CS");
}

// A caller's key record of exactly the 14 study fields is a whole key: the library reads and
// releases nothing behind them (AddressSanitizer checks), and the count is asked all the same. A
// move names the study only; the count is no key of it. An answer carries the count.
TEST(ZsvcRecords, StudyCountIsAskedByFindsAndReadFromAnswers) {
    char** key = static_cast<char**>(calloc(ZONDRA_STUDYINFO_FIELDS, sizeof(char*)));
    ZRecord_SetText(&key[9], "1.2.3");
    ListGuard find;
    ASSERT_TRUE(BuildQueryIdentifier(QueryLevel::Study, key, &find.list, true));
    ListGuard move;
    ASSERT_TRUE(BuildQueryIdentifier(QueryLevel::Study, key, &move.list, false));
    ReleaseQueryRecord(key, QueryLevel::Study);
    const DataElement* asked = FindTag(&find.list, 0x0020, 0x1208);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->Length, 0u);
    EXPECT_EQ(find.list.Count, 16);
    EXPECT_EQ(FindTag(&move.list, 0x0020, 0x1208), nullptr);
    EXPECT_EQ(move.list.Count, 15);
    EXPECT_EQ(Bytes(FindTag(&move.list, 0x0020, 0x000D)), std::string("1.2.3\0", 6));

    ListGuard rsp;
    AddTag(&rsp.list, 0x0020, 0x000D, 6, "1.2.3\0", "UI");
    AddTag(&rsp.list, 0x0020, 0x1208, 2, "30", "IS");
    EXPECT_EQ(QueryRecordFields(QueryLevel::Study), ZONDRA_STUDYINFO_ANSWER_FIELDS);
    StudyInfo* answer = static_cast<StudyInfo*>(NewQueryRecord(QueryLevel::Study));
    ReadQueryIdentifier(QueryLevel::Study, &rsp.list, answer);
    EXPECT_STREQ(answer->StudyInstanceUID, "1.2.3");
    EXPECT_STREQ(answer->NumberOfStudyRelatedInstances, "30");
    ReleaseQueryRecord(answer, QueryLevel::Study);  // all 15 texts (ASan checks the leaks)
}

// A key marked as UTF-8 (a name with letters the 8-bit code page lacks) makes the request declare
// ISO_IR 192: that key goes as it is without its mark, every other key turned from 8-bit text
// into UTF-8, so that no letter becomes a "?" wildcard.
TEST(ZsvcRecords, KeysMarkedAsUtf8AreSentInUtf8) {
    StudyInfo* s = StudyInfo_New();
    ZRecord_SetText(&s->PatientName, ZONDRA_UTF8_KEY "Кузнецова*");
    ZRecord_SetText(&s->PatientID, ZONDRA_UTF8_KEY "Ж123");
    ZRecord_SetText(&s->ReferringPhysicianName, "M\xFCller*");
    ListGuard id;
    ASSERT_TRUE(BuildQueryIdentifier(QueryLevel::Study, s, &id.list));
    ReleaseQueryRecord(s, QueryLevel::Study);
    EXPECT_EQ(Bytes(FindTag(&id.list, 0x0008, 0x0005)), "ISO_IR 192");
    EXPECT_EQ(Bytes(FindTag(&id.list, 0x0010, 0x0010)), "Кузнецова* ");
    EXPECT_EQ(Bytes(FindTag(&id.list, 0x0010, 0x0020)), "Ж123 ");
    EXPECT_EQ(Bytes(FindTag(&id.list, 0x0008, 0x0090)), "M\xC3\xBCller*");
}

TEST(ZsvcRecords, PaddingByVR) {
    // Study Instance UID (odd): zero byte. Study ID (odd): a short string, so a blank.
    StudyInfo* s = StudyInfo_New();
    ZRecord_SetText(&s->StudyInstanceUID, "1.2.3");
    ZRecord_SetText(&s->StudyID, "STA");
    ZRecord_SetText(&s->PatientName, "DOE^JO");  // even: unchanged
    ListGuard id;
    ASSERT_TRUE(BuildQueryIdentifier(QueryLevel::Study, s, &id.list));
    ReleaseQueryRecord(s, QueryLevel::Study);
    const DataElement* uid = FindTag(&id.list, 0x0020, 0x000D);
    const DataElement* sid = FindTag(&id.list, 0x0020, 0x0010);
    const DataElement* pn = FindTag(&id.list, 0x0010, 0x0010);
    ASSERT_TRUE(uid && sid && pn);
    EXPECT_EQ(Bytes(uid), std::string("1.2.3\0", 6));
    EXPECT_EQ(VR(uid), "UI");
    EXPECT_EQ(Bytes(sid), std::string("STA "));
    EXPECT_EQ(VR(sid), "SH");
    EXPECT_EQ(Bytes(pn), "DOE^JO");
}

TEST(ZsvcRecords, SeriesAndImageKeyOrderAndLevel) {
    struct Case {
        QueryLevel level;
        int count;
        const char* levelValue;
    } cases[] = {{QueryLevel::Series, 11, "SERIES"}, {QueryLevel::Image, 19, "IMAGE "}};
    for (const auto& c : cases) {
        void* rec = NewQueryRecord(c.level);
        ListGuard id;
        ASSERT_TRUE(BuildQueryIdentifier(c.level, rec, &id.list));
        ReleaseQueryRecord(rec, c.level);
        ASSERT_EQ(id.list.Count, c.count);
        uint32_t last = 0;
        for (int i = 0; i < id.list.Count; ++i) {
            uint32_t t = (uint32_t(At(id.list, i)->Group) << 16) | At(id.list, i)->Element;
            EXPECT_GT(t, last) << "keys go in ascending order";
            last = t;
        }
        EXPECT_EQ(Bytes(FindTag(&id.list, 0x0008, 0x0052)), c.levelValue);
    }
    // An unknown level builds nothing.
    ListGuard none;
    EXPECT_TRUE(BuildQueryIdentifier(QueryLevel::None, nullptr, &none.list));
    EXPECT_EQ(none.list.Count, 0);
    EXPECT_EQ(ParseQueryLevel("PATIENT"), QueryLevel::None);
    EXPECT_EQ(ParseQueryLevel("study"), QueryLevel::None);
    EXPECT_EQ(ParseQueryLevel("SERIES"), QueryLevel::Series);
}

TEST(ZsvcRecords, ResponseIdentifierIntoRecord) {
    ListGuard rsp;
    AddTag(&rsp.list, 0x0008, 0x0060, 4, "MR \0", "CS");  // trailing blank kept, zero cut
    AddTag(&rsp.list, 0x0020, 0x000E, 6, "1.2.3\0", "UI");
    AddTag(&rsp.list, 0x0020, 0x0011, 2, "7 ", "IS");
    AddTag(&rsp.list, 0x0020, 0x0011, 2, "8 ", "IS");       // later one wins
    AddTag(&rsp.list, 0x0010, 0x0010, 4, "X^Y ", "PN");      // not a series attribute
    AddTag(&rsp.list, 0x0018, 0x0015, 0, nullptr, "CS");     // zero length: stays empty
    SeriesInfo* s = static_cast<SeriesInfo*>(NewQueryRecord(QueryLevel::Series));
    ReadQueryIdentifier(QueryLevel::Series, &rsp.list, s);
    EXPECT_STREQ(s->Modality, "MR ");
    EXPECT_STREQ(s->SeriesInstanceUID, "1.2.3");
    EXPECT_STREQ(s->SeriesNumber, "8 ");
    EXPECT_EQ(s->BodyPartExamined, nullptr);
    EXPECT_EQ(s->StudyInstanceUID, nullptr);
    ReleaseQueryRecord(s, QueryLevel::Series);
}

// Study and series answers keep each text twice: 8-bit for the lists' fields ("?" for a letter
// that code page lacks) and as the answer spelled it, decoded from the set it declares into
// UTF-8 (a name's "^" and "=" back in the first set after a code extension).
TEST(ZsvcRecords, AnswersKeepTheirTextsDecoded) {
    struct Case {
        const char* charset;
        std::string name, description;  // as stored
        std::string nameUtf8, nameEightBit, descriptionUtf8;
    } cases[] = {
        {"ISO_IR 144", "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0", "\xB3\xDE\xDB\xDE\xD2\xD0",
         "Кузнецова^Анна", "?????????^????", "Голова"},
        {"ISO_IR 100", "M\xFCller^Ute", "Kn\xE9" "e", "Müller^Ute", "M\xFCller^Ute", "Knée"},
        {"\\ISO 2022 IR 149", "Hong^Gildong=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF", "\x1B$)C\xB8\xD3\xB8\xAE",
         "Hong^Gildong=홍^길동", "Hong^Gildong=?^??", "머리"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        ListGuard rsp;
        AddTextTag(&rsp.list, 0x0008, 0x0005, "CS", c.charset);
        AddTextTag(&rsp.list, 0x0008, 0x1030, "LO", c.description.c_str());
        AddTextTag(&rsp.list, 0x0008, 0x103E, "LO", c.description.c_str());
        AddTextTag(&rsp.list, 0x0010, 0x0010, "PN", c.name.c_str());
        AddTag(&rsp.list, 0x0020, 0x000D, 6, "1.2.3\0", "UI");
        StudyInfo* st = static_cast<StudyInfo*>(NewQueryRecord(QueryLevel::Study));
        ReadQueryIdentifier(QueryLevel::Study, &rsp.list, st);
        EXPECT_EQ(std::string(st->PatientName), c.nameEightBit);
        EXPECT_EQ(std::string(st->Utf8[0]), c.nameUtf8);
        EXPECT_EQ(std::string(st->Utf8[8]), c.descriptionUtf8);
        EXPECT_EQ(std::string(st->Utf8[9]), "1.2.3");
        EXPECT_EQ(st->Utf8[1], nullptr);  // no ID came
        ReleaseQueryRecord(st, QueryLevel::Study);  // every text (ASan checks the leaks)
        SeriesInfo* se = static_cast<SeriesInfo*>(NewQueryRecord(QueryLevel::Series));
        ReadQueryIdentifier(QueryLevel::Series, &rsp.list, se);
        EXPECT_EQ(std::string(se->Utf8[2]), c.descriptionUtf8);
        ReleaseQueryRecord(se, QueryLevel::Series);
    }
}

TEST(ZsvcRecords, ClearQueryByLevel) {
    TList* l = TList_New();
    for (int i = 0; i < 3; ++i) {
        ImageInfo* r = ImageInfo_New();
        ZRecord_SetText(&r->SOPInstanceUID, "1.2");
        ZRecord_SetText(&r->FrameOfReferenceUID, "1.3");
        TList_Add(l, r);
    }
    ClearQuery(l, "IMAGE");  // frees all 18 texts of each record (ASan checks the leaks)
    EXPECT_EQ(l->Count, 0);

    // An unknown level empties the list and frees nothing: the records stay the caller's.
    StudyInfo* keep = StudyInfo_New();
    ZRecord_SetText(&keep->PatientID, "P");
    TList_Add(l, keep);
    ClearQuery(l, "PATIENT");
    EXPECT_EQ(l->Count, 0);
    EXPECT_STREQ(keep->PatientID, "P");
    ZRecord_Free(keep, ZONDRA_STUDYINFO_FIELDS);
    ClearQuery(nullptr, "STUDY");
    TList_Free(l);
}

// A list can hold a caller's key record beside the library's answers (a refused find leaves its
// key; a worklist caller may gather the answers behind its key). Each is released as what it is:
// a key record, exactly as long as its key layout, by its key fields alone; an answer whole,
// whatever level the caller names (AddressSanitizer checks the reads and the leaks).
TEST(ZsvcRecords, ListsReleaseEachRecordAsWhatItIs) {
    ListGuard rsp;
    AddTag(&rsp.list, 0x0008, 0x0005, 10, "ISO_IR 100", "CS");
    AddTag(&rsp.list, 0x0010, 0x0010, 10, "M\xFCller^Ann", "PN");
    AddTag(&rsp.list, 0x0020, 0x1208, 2, "30", "IS");
    AddTag(&rsp.list, 0x0008, 0x103E, 4, "Kn\xE9" "e", "LO");
    AddTag(&rsp.list, 0x0008, 0x0060, 2, "MR", "CS");
    auto studyKey = [] {
        auto** k = static_cast<char**>(calloc(ZONDRA_STUDYINFO_FIELDS, sizeof(char*)));
        ZRecord_SetText(&k[1], "PID");
        return k;
    };
    auto answer = [&](QueryLevel level) {
        void* a = NewQueryRecord(level);
        ReadQueryIdentifier(level, &rsp.list, a);
        return a;
    };
    TList* l = TList_New();
    TList_Add(l, studyKey());
    TList_Add(l, answer(QueryLevel::Study));
    TList_Add(l, answer(QueryLevel::Study));
    ASSERT_STREQ(static_cast<StudyInfo*>(l->Items[1])->Utf8[0], "M\xC3\xBCller^Ann");
    ClearQuery(l, "STUDY");
    EXPECT_EQ(l->Count, 0);

    // Answers named by another level are still released whole.
    TList_Add(l, answer(QueryLevel::Study));
    TList_Add(l, answer(QueryLevel::Series));
    ClearQuery(l, "IMAGE");

    // A worklist key of its 23 fields, and the answers behind it.
    auto** wlKey = static_cast<char**>(calloc(ZONDRA_WORKLISTITEM_FIELDS, sizeof(char*)));
    ZRecord_SetText(&wlKey[12], "MR");
    TList_Add(l, wlKey);
    for (int i = 0; i < 2; ++i) {
        auto* a = static_cast<TWorklistItem*>(NewAnswerRecord(RecordKind::Worklist));
        ReadWorklistIdentifier(&rsp.list, a, false);
        ASSERT_STREQ(a->Utf8[0], "M\xC3\xBCller^Ann");
        TList_Add(l, a);
    }
    ClearWL(l);
    EXPECT_EQ(l->Count, 0);
    TList_Free(l);
}

// One road for the records of the library's lists: its code makes answers and releases records
// only through the answer registry, which knows which records are answers. A record freed or
// made beside it would be released as the wrong kind.
TEST(ZsvcRecords, RecordsAreMadeAndReleasedOnlyThroughTheRegistry) {
    const std::filesystem::path root = std::filesystem::path(VARKON_SOURCE_DIR) / "zondra";
    const std::vector<std::string> bypasses = {"ZRecord_Free(", "StudyInfo_New(", "SeriesInfo_New(",
                                               "ImageInfo_New(", "TWorklistItem_New("};
    int scanned = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::filesystem::path rel = e.path().lexically_relative(root);
        if (!e.is_regular_file() || *rel.begin() == "tests") continue;
        const std::string ext = rel.extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
        if (rel == "query_records.h" || rel == "services/answers.cpp") continue;  // the helpers and the registry
        std::ifstream in(e.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++scanned;
        for (const std::string& b : bypasses) EXPECT_EQ(text.find(b), std::string::npos) << rel << " uses " << b;
    }
    EXPECT_GT(scanned, 20);
}

TEST(ZsvcRecords, WorklistIdentifierLayout) {
    TWorklistItem* k = TWorklistItem_New();
    ZRecord_SetText(&k->Modality, "CT");
    // Always sent empty whatever the record holds.
    ZRecord_SetText(&k->Allergies, "nuts");
    ZRecord_SetText(&k->ScheduledStationAETitle, "AE1");
    ZRecord_SetText(&k->RequestedContrastAgent, "iodine");
    ZRecord_SetText(&k->RequestedProcedureID, "RP1");
    ZRecord_SetText(&k->RequestedProcedurePriority, "HIGH");
    ZRecord_SetText(&k->RequestingPhysician, "Req^A");
    ZRecord_SetText(&k->RequestedProcedureDescription, "Desc B");
    ZRecord_SetText(&k->StudyInstanceUID, "1.2.345");
    ListGuard id;
    ASSERT_TRUE(BuildWorklistIdentifier(k, &id.list));
    ZRecord_Free(k, ZONDRA_WORKLISTITEM_FIELDS);

    const uint32_t tags[] = {0x00080050, 0x00100010, 0x00100020, 0x00100030, 0x00100040,
                             0x00102110, 0x0020000D, 0x00321032, 0x00321060, 0x00400100,
                             0xFFFEE000, 0x00080060, 0x00321070, 0x00400001, 0x00400002,
                             0x00400003, 0x00400006, 0x00400007, 0x00400009, 0x00400010,
                             0x00400011, 0x00400012, 0xFFFEE00D, 0xFFFEE0DD, 0x00401001,
                             0x00401003};
    ASSERT_EQ(id.list.Count, int(std::size(tags)));
    for (int i = 0; i < id.list.Count; ++i) {
        const DataElement* e = At(id.list, i);
        EXPECT_EQ((uint32_t(e->Group) << 16) | e->Element, tags[i]) << i;
    }
    EXPECT_EQ(At(id.list, 9)->Length, kUndefinedLength);
    EXPECT_EQ(At(id.list, 10)->Length, kUndefinedLength);
    EXPECT_EQ(At(id.list, 22)->Length, 0u);
    EXPECT_EQ(At(id.list, 23)->Length, 0u);
    EXPECT_EQ(Bytes(At(id.list, 11)), "CT");
    for (int i : {5, 12, 13, 24, 25}) EXPECT_EQ(At(id.list, i)->Length, 0u) << i;
    EXPECT_EQ(Bytes(At(id.list, 7)), "Req^A ");
    EXPECT_EQ(Bytes(At(id.list, 8)), "Desc B");
    EXPECT_EQ(Bytes(At(id.list, 6)), std::string("1.2.345\0", 8));
}

namespace {

// A worklist response identifier with the step's attributes either following an
// undefined-length sequence (flat) or packed into a defined-length one.
void AddStep(TList* l, const char* modality, const char* date, const char* spsId) {
    AddTextTag(l, 0x0008, 0x0060, "CS", modality);
    AddTextTag(l, 0x0040, 0x0002, "DA", date);
    AddTextTag(l, 0x0040, 0x0009, "SH", spsId);
    AddTextTag(l, 0x0040, 0x0011, "SH", "Room 1");
}

void AddTop(TList* l) {
    AddTextTag(l, 0x0008, 0x0050, "SH", "ACC9");
    AddTextTag(l, 0x0008, 0x0060, "CS", "XX");  // outside the sequence: not the step's modality
    AddTextTag(l, 0x0010, 0x0010, "PN", "Doe^Ann");
    AddTextTag(l, 0x0032, 0x1060, "LO", "Proc");
}

}  // namespace

TEST(ZsvcRecords, WorklistResponseBothSequenceForms) {
    for (bool explicitVR : {false, true}) {
        // Flat: undefined-length sequence and items, two steps: the second one's values remain.
        ListGuard flat;
        AddTop(&flat.list);
        AddTag(&flat.list, 0x0040, 0x0100, kUndefinedLength, nullptr, "SQ");
        AddTag(&flat.list, 0xFFFE, 0xE000, kUndefinedLength, nullptr, "DL");
        AddStep(&flat.list, "CT", "20250101", "S1");
        AddTag(&flat.list, 0xFFFE, 0xE00D, 0, nullptr, "DL");
        AddTag(&flat.list, 0xFFFE, 0xE000, kUndefinedLength, nullptr, "DL");
        AddStep(&flat.list, "MR", "20250202", "S2");
        AddTag(&flat.list, 0xFFFE, 0xE00D, 0, nullptr, "DL");
        AddTag(&flat.list, 0xFFFE, 0xE0DD, 0, nullptr, "DL");
        AddTextTag(&flat.list, 0x0040, 0x1001, "SH", "RP1");

        // Packed: the same two steps encoded into a defined-length sequence.
        ListGuard items, step1, step2, packed;
        AddStep(&step1.list, "CT", "20250101", "S1");
        AddStep(&step2.list, "MR", "20250202", "S2");
        DataElement* i1 = AddTag(&items.list, 0xFFFE, 0xE000, 0, nullptr, "DL");
        DataElement* i2 = AddTag(&items.list, 0xFFFE, 0xE000, 0, nullptr, "DL");
        ASSERT_TRUE(EncodeTagList(i1, &step1.list, explicitVR, false));
        ASSERT_TRUE(EncodeTagList(i2, &step2.list, explicitVR, false));
        AddTop(&packed.list);
        DataElement* sq = AddTag(&packed.list, 0x0040, 0x0100, 0, nullptr, "SQ");
        ASSERT_TRUE(EncodeTagList(sq, &items.list, explicitVR, false));
        AddTextTag(&packed.list, 0x0040, 0x1001, "SH", "RP1");

        for (const TList* rsp : {&flat.list, &packed.list}) {
            auto* r = static_cast<TWorklistItem*>(NewAnswerRecord(RecordKind::Worklist));
            ReadWorklistIdentifier(rsp, r, explicitVR);
            SCOPED_TRACE(rsp == &flat.list ? "flat" : "packed");
            EXPECT_STREQ(r->Modality, "MR");
            EXPECT_STREQ(r->SPSStartDate, "20250202");
            EXPECT_STREQ(r->SPSID, "S2");
            EXPECT_STREQ(r->SPSLocation, "Room 1");
            EXPECT_STREQ(r->AccessionNumber, "ACC9");
            EXPECT_STREQ(r->PatientName, "Doe^Ann ");  // padding blank kept
            EXPECT_STREQ(r->RequestedProcedureDescription, "Proc");
            EXPECT_STREQ(r->RequestedProcedureID, "RP1 ");
            EXPECT_EQ(r->Reserved, nullptr);
            TList* l = TList_New();
            TList_Add(l, r);
            ClearWL(l);
            EXPECT_EQ(l->Count, 0);
            TList_Free(l);
        }
    }
}
