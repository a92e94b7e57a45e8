/*
 * Checks ReadDCMDIR in two ways: against dcmdump on a directory made by DCMTK's tools, and against
 * directories encoded byte by byte here. For the first, text templates are filled in and turned
 * into DICOM files by dump2dcm, dcmmkdir indexes them, and the resulting list is compared with the
 * records dcmdump shows. For the second, buildDir turns a table of records and link indexes into
 * file bytes, so a test can choose the record order, close a loop or point past the end. The
 * reader appends to a list owned by the test, and most checks look at the record types found
 * there, in walk order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dump_compare.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomdir.h"
#include "zondra/files/elements.h"

using namespace varkon::zondra;
namespace fs = std::filesystem;
using varkon::testing::TempDir;
using ztest::readAll;
using ztest::writeAll;

namespace {

// Owns one list for the length of a scope. The elements are cleared while the list still holds
// them, then the list itself is released. Pass it by reference: a copy would hold the same pointer
// and release it a second time.
struct List {
    TList* l = TList_New();
    ~List() {
        ClearTags(l);
        TList_Free(l);
    }
    int count() const { return TList_Count(l); }
    DataElement* at(int i) const { return static_cast<DataElement*>(TList_Get(l, i)); }
    // The (0004,1430) values in list order, trailing blanks dropped.
    std::vector<std::string> markers() const {
        std::vector<std::string> r;
        for (int i = 0; i < count(); ++i)
            if (at(i)->Group == 4 && at(i)->Element == 0x1430) {
                std::string v(reinterpret_cast<char*>(at(i)->Value), at(i)->Length);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                r.push_back(v);
            }
        return r;
    }
};


// Input text for dump2dcm, with @...@ marks that makeFileSet replaces. Rows, columns and bits must
// match the pixel data: 2 x 2 pixels of 8 bits in one sample are the four bytes at the end.
const char* kImage = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [@SOP@]
(0008,0020) DA [20240101]
(0008,0030) TM [101010]
(0008,0050) SH [ACC@STU@]
(0008,0060) CS [OT]
(0008,0064) CS [WSD]
(0010,0010) PN [@PN@]
(0010,0020) LO [@PID@]
(0010,0030) DA [19700101]
(0010,0040) CS [O]
(0020,000d) UI [@STU@]
(0020,000e) UI [@SER@]
(0020,0010) SH [S@STU@]
(0020,0011) IS [@SERNO@]
(0020,0013) IS [@INST@]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB 01\02\03\04
)";

// A structured report without pixel data. Its content date and time, title code, completion flag
// and verification flag are attributes that an SR DOCUMENT directory record carries, so dcmmkdir
// needs them here.
const char* kReport = R"((0008,0016) UI =BasicTextSRStorage
(0008,0018) UI [@SOP@]
(0008,0020) DA [20240101]
(0008,0023) DA [20240102]
(0008,0030) TM [101010]
(0008,0033) TM [111111]
(0008,0050) SH [ACC@STU@]
(0008,0060) CS [SR]
(0010,0010) PN [@PN@]
(0010,0020) LO [@PID@]
(0020,000d) UI [@STU@]
(0020,000e) UI [@SER@]
(0020,0010) SH [S@STU@]
(0020,0011) IS [@SERNO@]
(0020,0013) IS [@INST@]
(0040,a040) CS [CONTAINER]
(0040,a043) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,0100) SH [11528-7]
    (0008,0102) SH [LN]
    (0008,0104) LO [Radiology Report]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,a050) CS [SEPARATE]
(0040,a491) CS [COMPLETE]
(0040,a493) CS [UNVERIFIED]
)";

// Replaces each occurrence of key. The search starts again from the beginning after a replacement,
// so v must not contain key or the loop would not end. The closing @ keeps @SER@ from matching
// inside @SERNO@.
std::string fill(std::string t, const std::string& key, const std::string& v) {
    for (size_t p; (p = t.find(key)) != std::string::npos;) t.replace(p, key.size(), v);
    return t;
}

// Two patients, three studies, series with images and one with a structured report.
void makeFileSet(const fs::path& root) {
    // The rows decide what the directory test expects: 2 patients, 3 studies, 6 series and 7
    // files. A new row changes both the marker list and the file count there.
    struct F {
        const char* dir;
        const char* name;
        const char* tmpl;
        const char* pn;
        const char* pid;
        const char* study;
        const char* serno;
        const char* inst;
    } files[] = {
        {"P1", "I1", kImage, "Doe^Jane", "PID1", "1.2.3.1", "1", "1"},
        {"P1", "I2", kImage, "Doe^Jane", "PID1", "1.2.3.1", "1", "2"},
        {"P1", "I3", kImage, "Doe^Jane", "PID1", "1.2.3.1", "2", "1"},
        {"P1", "I4", kImage, "Doe^Jane", "PID1", "1.2.3.2", "1", "1"},
        {"P1", "R1", kReport, "Doe^Jane", "PID1", "1.2.3.2", "9", "1"},
        {"P2", "I1", kImage, "Roe^Rick", "PID2", "1.2.3.3", "1", "1"},
        {"P2", "I2", kImage, "Roe^Rick", "PID2", "1.2.3.3", "2", "1"},
    };
    for (const F& f : files) {
        fs::create_directories(root / f.dir);
        std::string series = std::string(f.study) + "." + f.serno;
        std::string d = f.tmpl;
        d = fill(d, "@SOP@", series + "." + f.inst);
        d = fill(d, "@PN@", f.pn);
        d = fill(d, "@PID@", f.pid);
        d = fill(d, "@STU@", f.study);
        d = fill(d, "@SER@", series);
        d = fill(d, "@SERNO@", f.serno);
        d = fill(d, "@INST@", f.inst);
        writeAll(root / "x.dump", d);
        auto r = varkon::platform::runProcess(
            {"dump2dcm", "-q", (root / "x.dump").string(), (root / f.dir / f.name).string()},
            std::chrono::seconds(30));
        // A fatal assertion returns from this helper alone; the calling test carries on with the
        // files made so far.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The template text has to be gone before dcmmkdir searches the folder recursively, or it
    // would be met as an input file.
    fs::remove(root / "x.dump");
}

// What dcmdump shows of each directory record, from its (0004,1430) on, in file order.
std::vector<ztest::DumpEntry> recordsAsDumped(const std::vector<ztest::DumpEntry>& dump) {
    std::vector<ztest::DumpEntry> out;
    bool inRecords = false, inRecord = false;
    // Indent of the record items, unknown until the first item after (0004,1220) sets it. Items of
    // sequences inside a record are indented deeper and so do not start a new record.
    int itemIndent = -1;
    for (const auto& d : dump) {
        if (d.group == 4 && d.element == 0x1220) {
            inRecords = true;
            continue;
        }
        if (!inRecords) continue;
        if (d.group == 0xFFFE && d.element == 0xE000 && (itemIndent < 0 || d.indent == itemIndent)) {
            itemIndent = d.indent;
            // Collecting stops at a new item until its type element arrives, which leaves out the
            // item tag and the link elements in front of (0004,1430).
            inRecord = false;
            continue;
        }
        // dcmdump indents by two blanks per level, so this accepts the type element of the record
        // itself and not one nested deeper. Collecting then goes on through the item's delimiter,
        // and after the last record through the sequence delimiter as well.
        if (d.group == 4 && d.element == 0x1430 && d.indent == itemIndent + 2) inRecord = true;
        if (inRecord) out.push_back(d);
    }
    return out;
}

}  // namespace

TEST(ZondraDicomdir, RecordsInTheOrderDcmdumpShowsThem) {
    TempDir t("zdir");
    makeFileSet(t.path());
    for (const char* lengths : {"+e", "-e"}) {  // explicit and undefined item lengths
        SCOPED_TRACE(lengths);
        // The second round must write a new directory rather than find the one from the first.
        fs::remove(t / "DICOMDIR");
        // dcmmkdir writes DICOMDIR to its current folder by default, hence the folder as last
        // argument in addition to the one after +id.
        auto r = varkon::platform::runProcess({"dcmmkdir", "+r", lengths, "+id", t.str()},
                                              std::chrono::seconds(60), {}, {}, t.str());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // A warning fails the test even when the exit code is 0.
        ASSERT_EQ(r.err.find("W:"), std::string::npos) << r.err;
        std::string dir = (t / "DICOMDIR").string();
        List l;
        ASSERT_EQ(ReadDCMDIR(dir.c_str(), l.l), 1);
        // 18 markers: 2 patients, 3 studies, 6 series, 6 images and 1 report, each parent ahead of
        // its children.
        EXPECT_EQ(l.markers(),
                  (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE", "IMAGE", "SERIES",
                                            "IMAGE", "STUDY", "SERIES", "IMAGE", "SERIES",
                                            "SR DOCUMENT", "PATIENT", "STUDY", "SERIES", "IMAGE",
                                            "SERIES", "IMAGE"}));
        // The markers of the upper levels carry the fixed texts.
        DataElement* p = FindTag(l.l, 4, 0x1430);
        // PATIENT has seven characters, so the stored value ends in a pad blank and is 8 long.
        // markers() drops that blank, which is why the raw value is checked here.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p->Value), p->Length), "PATIENT ");
        std::vector<ztest::DumpEntry> dump;
        std::string raw;
        ASSERT_TRUE(ztest::runDcmdump(dir, dump, raw)) << raw;
        std::vector<const DataElement*> ours;
        for (int i = 0; i < l.count(); ++i) ours.push_back(l.at(i));
        // The list follows the links while the dump follows the file, so the two agree because
        // dcmmkdir stores the records in walk order. The false means little endian values.
        EXPECT_EQ(ztest::compareWithDump(ours, recordsAsDumped(dump), false), "") << raw;
        // The host finds the files from the referenced file IDs.
        int files = 0;
        for (int i = 0; i < l.count(); ++i)
            if (l.at(i)->Group == 4 && l.at(i)->Element == 0x1500) {
                std::string id(reinterpret_cast<char*>(l.at(i)->Value), l.at(i)->Length);
                while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.pop_back();
                // File IDs separate their components with backslashes: P1\I1 becomes P1/I1 below
                // the temporary folder.
                std::replace(id.begin(), id.end(), '\\', '/');
                EXPECT_TRUE(fs::exists(t / id)) << id;
                ++files;
            }
        EXPECT_EQ(files, 7);
    }
}

namespace {

// Builds a small DICOMDIR by hand: records with their next and lower links given as indexes
// (-1 none), or as raw offsets when the link is to be damaged.
struct Rec {
    std::string type;  // padded to even length
    // Links are positions in the vector given to buildDir, which does not check their range.
    // Position is also file order, so a link may point backwards.
    int next = -1;
    int lower = -1;
    std::string extra = {};  // further encoded elements of the record
    // A raw offset of 0 or more takes precedence over the index. 64 bits leave -1 free as "not
    // set" while the full 32-bit range, 0xFFFFFFFF included, can still be written.
    int64_t rawNext = -1;
    int64_t rawLower = -1;
};

// Low byte first: 0x1430 is written as 30 14.
std::string le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
// Explicit VR element in the short form with a 16-bit length. VRs with a 32-bit length, such as
// SQ, do not fit it and are put together by hand. The value is written as given, with no padding
// added.
std::string el(uint16_t g, uint16_t e, const char* vr, const std::string& v) {
    return le16(g) + le16(e) + vr + le16(uint16_t(v.size())) + v;
}
// An item of undefined length, closed by an item delimiter of length zero.
std::string item(const std::string& body) { return le16(0xFFFE) + le16(0xE000) + le32(0xFFFFFFFF) + body + le16(0xFFFE) + le16(0xE00D) + le32(0); }

std::string buildDir(const std::vector<Rec>& recs, int64_t rootOverride = -1) {
    // The explicit size 20 keeps the zero byte that pads the 19-character UID to an even length.
    std::string head = std::string(128, '\0') + "DICM" + el(2, 0x10, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
    // Stands in for the root offset element while sizes are added up. The final one has the same
    // 12 bytes, so the offsets stay right.
    std::string beforeRecords = el(4, 0x1200, "UL", le32(0));
    std::string seqHead = le16(4) + le16(0x1220) + "SQ" + std::string(2, '\0') + le32(0xFFFFFFFF);
    // Offsets of each record's item, then the bytes with the links filled in.
    std::vector<uint32_t> off;
    auto body = [&](const Rec& r, const std::vector<uint32_t>& o) {
        // A raw offset first, then the indexed record's offset, else 0, which means no further
        // record.
        uint32_t next = r.rawNext >= 0 ? uint32_t(r.rawNext) : r.next >= 0 ? o[size_t(r.next)] : 0;
        uint32_t lower = r.rawLower >= 0 ? uint32_t(r.rawLower) : r.lower >= 0 ? o[size_t(r.lower)] : 0;
        return item(el(4, 0x1400, "UL", le32(next)) + el(4, 0x1410, "US", le16(0xFFFF)) +
                    el(4, 0x1420, "UL", le32(lower)) + el(4, 0x1430, "CS", r.type) + r.extra);
    };
    // First pass, with zero offsets, to measure the records. Links are always four bytes, so a
    // record's size does not depend on their values.
    std::vector<uint32_t> zeros(recs.size(), 0);
    // Offsets count from the start of the file, preamble included. The first record lies at 160 +
    // 12 + 12 = 184; a bare "PATIENT " record takes 66 bytes, which puts a second one at 250.
    uint32_t pos = uint32_t(head.size() + beforeRecords.size() + seqHead.size());
    for (const Rec& r : recs) {
        off.push_back(pos);
        pos += uint32_t(body(r, zeros).size());
    }
    // An override replaces the root offset; otherwise it points to the first record, or is 0 when
    // there are none.
    std::string out = head + el(4, 0x1200, "UL", le32(rootOverride >= 0 ? uint32_t(rootOverride) : off.empty() ? 0 : off[0])) + seqHead;
    for (const Rec& r : recs) out += body(r, off);
    out += le16(0xFFFE) + le16(0xE0DD) + le32(0);
    return out;
}

// The markers are copied out as strings, so they outlive the list, which is released on return.
std::vector<std::string> readMarkers(const fs::path& p, uint8_t& result) {
    List l;
    result = ReadDCMDIR(p.string().c_str(), l.l);
    return l.markers();
}

}  // namespace

TEST(ZondraDicomdir, BuiltByHandOneOfEach) {
    TempDir t("zdir");
    std::string name = el(0x10, 0x10, "PN", "DOE^JOHN");
    // A study holding a sequence of undefined length with two items: both stay in the study.
    std::string seq = le16(8) + le16(0x1110) + "SQ" + std::string(2, '\0') + le32(0xFFFFFFFF) +
                      item(el(8, 0x1150, "UI", "1.2\0")) + item(el(8, 0x1155, "UI", "3.4\0")) +
                      le16(0xFFFE) + le16(0xE0DD) + le32(0);
    // Links by position: patient 0 leads down to study 1, series 2 and image 3, and image 3 leads
    // on to image 4.
    std::vector<Rec> recs = {
        {"PATIENT ", -1, 1, name},
        {"STUDY ", -1, 2, seq + el(0x20, 0x0D, "UI", "1.2.3\0")},
        {"SERIES", -1, 3, el(0x20, 0x0E, "UI", "1.2.3.4\0")},
        {"IMAGE ", 4, -1, el(4, 0x1500, "CS", "IM1 ")},
        {"IMAGE ", -1, -1, el(4, 0x1500, "CS", "IM2 ")},
    };
    writeAll(t / "DICOMDIR", buildDir(recs));
    List l;
    ASSERT_EQ(ReadDCMDIR((t / "DICOMDIR").string().c_str(), l.l), 1);
    EXPECT_EQ(l.markers(), (std::vector<std::string>{"PATIENT", "STUDY", "SERIES", "IMAGE", "IMAGE"}));
    // Study: marker, the SQ, item, element, E00D, item, element, E00D, E0DD, the UID, E00D.
    // Patient: marker, name, the item's delimiter; then the study.
    int study = 3;
    EXPECT_EQ(l.at(2)->Element, 0xE00D);
    ASSERT_EQ(l.at(study)->Element, 0x1430);
    std::vector<uint32_t> want = {0x00081110, 0xFFFEE000, 0x00081150, 0xFFFEE00D, 0xFFFEE000,
                                  0x00081155, 0xFFFEE00D, 0xFFFEE0DD, 0x0020000D, 0xFFFEE00D};
    for (size_t i = 0; i < want.size(); ++i) {
        DataElement* e = l.at(study + 1 + int(i));
        EXPECT_EQ(uint32_t(e->Group) << 16 | e->Element, want[i]) << i;
    }
    // The last record takes the elements up to the end of the file, sequence delimiter included.
    DataElement* last = l.at(l.count() - 1);
    EXPECT_EQ(uint32_t(last->Group) << 16 | last->Element, 0xFFFEE0DDu);
}

// A bad link ends its chain, not the read: the result stays 1 and the records reached before it
// are kept. In the looping cases each record must appear once.
TEST(ZondraDicomdir, DamagedLinksEndTheWalk) {
    TempDir t("zdir");
    fs::path p = t / "DICOMDIR";
    uint8_t ok = 0;
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        std::vector<std::string> want;
    };
    std::vector<Case> cases = {
        {"patient linking to itself", {{"PATIENT ", 0, 1}, {"STUDY ", -1, -1}}, {"PATIENT", "STUDY"}},
        {"image chain leading back",
         {{"PATIENT ", -1, 1}, {"STUDY ", -1, 2}, {"SERIES", -1, 3}, {"IMAGE ", 4, -1}, {"IMAGE ", 3, -1}},
         {"PATIENT", "STUDY", "SERIES", "IMAGE", "IMAGE"}},
        {"series whose lower level is its study",
         {{"PATIENT ", -1, 1}, {"STUDY ", -1, 2}, {"SERIES", 2, 1}},
         {"PATIENT", "STUDY", "SERIES"}},
        {"study linking to its patient",
         {{"PATIENT ", -1, 1}, {"STUDY ", 0, -1}}, {"PATIENT", "STUDY"}},
    };
    Rec far{"PATIENT ", -1, -1};
    far.rawLower = 0x7FFFFFF0;
    cases.push_back({"lower offset past the end", {far}, {"PATIENT"}});
    Rec farNext{"PATIENT ", -1, -1};
    farNext.rawNext = 0xFFFFFFFF;
    cases.push_back({"next offset past the end", {farNext}, {"PATIENT"}});
    // The last record's elements run to the end of the file. Here that is image 4, deep below
    // patient 0, and the walk must still come back for patient 1.
    cases.push_back({"a subtree at the end of the file hides no later patient",
                     {{"PATIENT ", 1, 2}, {"PATIENT ", -1, -1}, {"STUDY ", -1, 3}, {"SERIES", -1, 4},
                      {"IMAGE ", -1, -1}},
                     {"PATIENT", "STUDY", "SERIES", "IMAGE", "PATIENT"}});
    cases.push_back({"an image chain going on after the last record of the file",
                     {{"PATIENT ", -1, 1}, {"STUDY ", -1, 2}, {"SERIES", -1, 4}, {"IMAGE ", -1, -1},
                      {"IMAGE ", 3, -1}},
                     {"PATIENT", "STUDY", "SERIES", "IMAGE", "IMAGE"}});
    // Record 1 has another type, so neither it nor series 3 below it is listed, but its next link
    // still leads to study 2.
    cases.push_back({"studies of another type are passed over with their subtree",
                     {{"PATIENT ", -1, 1}, {"STUDY COMPONENT ", 2, 3}, {"STUDY ", -1, -1}, {"SERIES", -1, -1}},
                     {"PATIENT", "STUDY"}});
    cases.push_back({"a study record with an empty type is passed over",
                     {{"PATIENT ", -1, 1}, {"", 2, -1}, {"STUDY ", -1, -1}}, {"PATIENT", "STUDY"}});
    cases.push_back({"root records other than patients are passed over",
                     {{"PRIVATE ", 1, -1}, {"PATIENT ", -1, -1}}, {"PATIENT"}});
    for (const Case& c : cases) {
        writeAll(p, buildDir(c.recs));
        EXPECT_EQ(readMarkers(p, ok), c.want) << c.what;
        EXPECT_EQ(ok, 1) << c.what;
    }
    // A root offset past the end: walked, nothing found.
    writeAll(p, buildDir({{"PATIENT ", -1, -1}}, 0x10000));
    EXPECT_TRUE(readMarkers(p, ok).empty());
    EXPECT_EQ(ok, 1);
}

// A patient, study or series record that is the last item of the file ends with the file; its
// lower level lies earlier in the file and is walked all the same.
TEST(ZondraDicomdir, LastRecordOfTheFileHasItsLowerLevelWalked) {
    TempDir t("zdir");
    fs::path p = t / "DICOMDIR";
    // Rows are in file order, so the last row is the last item. In the final case series 5 comes
    // first with image 4, then its next link goes back to series 3 with image 2.
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        std::vector<std::string> want;
    } cases[] = {
        {"a series as the last item, its image earlier in the file",
         {{"PATIENT ", -1, 2}, {"IMAGE ", -1, -1}, {"STUDY ", -1, 3}, {"SERIES", -1, 1}},
         {"PATIENT", "STUDY", "SERIES", "IMAGE"}},
        {"a study as the last item",
         {{"PATIENT ", -1, 3}, {"IMAGE ", -1, -1}, {"SERIES", -1, 1}, {"STUDY ", -1, 2}},
         {"PATIENT", "STUDY", "SERIES", "IMAGE"}},
        {"a patient as the last item, reached through another root record",
         {{"PRIVATE ", 4, -1}, {"IMAGE ", -1, -1}, {"SERIES", -1, 1}, {"STUDY ", -1, 2},
          {"PATIENT ", -1, 3}},
         {"PATIENT", "STUDY", "SERIES", "IMAGE"}},
        {"a last series whose chain goes on to an earlier one",
         {{"PATIENT ", -1, 1}, {"STUDY ", -1, 5}, {"IMAGE ", -1, -1}, {"SERIES", -1, 2},
          {"IMAGE ", -1, -1}, {"SERIES", 3, 4}},
         {"PATIENT", "STUDY", "SERIES", "IMAGE", "SERIES", "IMAGE"}},
    };
    for (const Case& c : cases) {
        writeAll(p, buildDir(c.recs));
        uint8_t ok = 0;
        EXPECT_EQ(readMarkers(p, ok), c.want) << c.what;
        EXPECT_EQ(ok, 1) << c.what;
    }
}

TEST(ZondraDicomdir, RefusesWhatIsNoDirectory) {
    TempDir t("zdir");
    // A complete Part 10 start with a patient name but no directory elements, so the prefix alone
    // must not be enough.
    std::string plain = std::string(128, '\0') + "DICM" + el(2, 0x10, "UI", std::string("1.2.840.10008.1.2.1\0", 20)) +
                        el(0x10, 0x10, "PN", "DOE^JOHN");
    std::string good = buildDir({{"PATIENT ", -1, -1}});
    // The cases cut or alter a good directory at its checks. 131 bytes end one short of the full
    // DICM prefix, and the cut root offset keeps its tag and VR, six bytes, but no length.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"plain DICOM file", plain},
        {"shorter than 132 bytes", good.substr(0, 131)},
        {"no DICM prefix", std::string(128, '\0') + "DICX" + good.substr(132)},
        {"root offset element cut short", good.substr(0, good.find(std::string("\x04\x00\x00\x12", 4)) + 6)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        writeAll(t / "DICOMDIR", c.bytes);
        List l;
        EXPECT_EQ(ReadDCMDIR((t / "DICOMDIR").string().c_str(), l.l), 0) << c.what;
        EXPECT_EQ(l.count(), 0) << c.what;
    }
    // The three failing calls share one list with the successful read below.
    List l;
    EXPECT_EQ(ReadDCMDIR((t / "missing").string().c_str(), l.l), 0);
    EXPECT_EQ(ReadDCMDIR(t.str().c_str(), l.l), 0);  // a folder
    EXPECT_EQ(ReadDCMDIR(nullptr, l.l), 0);
    // The list is appended to, never cleared.
    writeAll(t / "DICOMDIR", good);
    // A marker element put in ahead of the read. It must still be first afterwards, with the
    // directory's elements behind it.
    AddTag(l.l, 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(ReadDCMDIR((t / "DICOMDIR").string().c_str(), l.l), 1);
    EXPECT_EQ(l.at(0)->Group, 1);
    EXPECT_GT(l.count(), 1);
}
