// The header file parser on hand-made byte images: each case is the smallest file that shows
// one rule (start detection, byte order and VR guessing, sequences, values, hostile input).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dicom/header_tree.h"
#include "platform/testing/tempdir.h"

using namespace varkon::dicom;

namespace {

using Bytes = std::string;

Bytes le16(uint32_t v) { return Bytes{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
Bytes le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
Bytes be16(uint32_t v) { return Bytes{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
Bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

bool longForm(const std::string& vr) {
    return vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "OF" || vr == "UC" || vr == "UR";
}

// Explicit VR little endian; len overrides the value's length (0xFFFFFFFF: undefined).
Bytes ex(uint32_t g, uint32_t e, const std::string& vr, const Bytes& value, int64_t len = -1) {
    const uint32_t n = len < 0 ? uint32_t(value.size()) : uint32_t(len);
    if (longForm(vr)) return le16(g) + le16(e) + vr + Bytes(2, '\0') + le32(n) + value;
    return le16(g) + le16(e) + vr + le16(n) + value;
}
Bytes exBE(uint32_t g, uint32_t e, const std::string& vr, const Bytes& value) {
    if (longForm(vr)) return be16(g) + be16(e) + vr + Bytes(2, '\0') + be32(uint32_t(value.size())) + value;
    return be16(g) + be16(e) + vr + be16(uint32_t(value.size())) + value;
}
Bytes im(uint32_t g, uint32_t e, const Bytes& value, int64_t len = -1) {
    return le16(g) + le16(e) + le32(len < 0 ? uint32_t(value.size()) : uint32_t(len)) + value;
}
Bytes item(const Bytes& content) { return le16(0xFFFE) + le16(0xE000) + le32(uint32_t(content.size())) + content; }
const Bytes kItemUndef = le16(0xFFFE) + le16(0xE000) + le32(0xFFFFFFFF);
const Bytes kItemDelim = le16(0xFFFE) + le16(0xE00D) + le32(0);
const Bytes kSeqDelim = le16(0xFFFE) + le16(0xE0DD) + le32(0);

Bytes part10(const Bytes& dataset) {
    const Bytes meta = ex(0x0002, 0x0001, "OB", Bytes("\0\1", 2)) + ex(0x0002, 0x0010, "UI", Bytes("1.2.840.10008.1.2\0", 18));
    return Bytes(128, '\0') + "DICM" + ex(0x0002, 0x0000, "UL", le32(uint32_t(meta.size()))) + meta + dataset;
}

std::string value(TdcmHdrObj& o, int g, int e) {
    std::string v = "<absent>";
    o.GetValue(g, e, v);
    return v;
}
TdcmTag* tag(TdcmHdrObj& o, int g, int e) { return o.GetElement(g, e).Tag; }

int treeDepth(TdcmHdrObj* o) {
    int best = 0;
    int g, e;
    if (!o->FirstTag(g, e)) return 0;
    do {
        if (TdcmHdrObj* s = o->GetElement(g, e).Seq)
            for (int i = 0; i < s->ItemCount(); ++i) best = std::max(best, 2 + treeDepth(s->Item(i)));
    } while (o->NextTag(g, e));
    return best;
}

}  // namespace

TEST(DicomParser, Part10WithImplicitDataSet) {
    const Bytes ds = im(0x0008, 0x0060, "CT") + im(0x0010, 0x0010, "Doe^John") + im(0x0028, 0x0010, le16(512));
    TdcmHdrObj o;
    o.LoadFromMemory(part10(ds));
    EXPECT_EQ(value(o, 0x0002, 0x0000), "40");
    EXPECT_EQ(value(o, 0x0002, 0x0010), "1.2.840.10008.1.2");
    EXPECT_EQ(value(o, 0x0008, 0x0060), "CT");
    EXPECT_EQ(value(o, 0x0010, 0x0010), "Doe^John");
    EXPECT_EQ(value(o, 0x0028, 0x0010), "512");
    ASSERT_TRUE(tag(o, 0x0010, 0x0010));
    EXPECT_EQ(tag(o, 0x0010, 0x0010)->Name, "PatientsName");
    EXPECT_EQ(tag(o, 0x0010, 0x0010)->VR, "PN");
    EXPECT_EQ(tag(o, 0x0002, 0x0001)->VR, "OB");
}

TEST(DicomParser, StartDetection) {
    struct Case {
        const char* what;
        Bytes file;
        const char* modality;  // expected (0008,0060), nullptr for an empty tree
    };
    const Bytes implicitDs = im(0x0008, 0x0005, "ISO_IR 100") + im(0x0008, 0x0060, "MR");
    const Bytes bigEndianDs = exBE(0x0008, 0x0005, "CS", "ISO_IR 100") + exBE(0x0008, 0x0060, "CS", "US") +
                              exBE(0x0028, 0x0010, "US", be16(256));
    const Case cases[] = {
        {"raw implicit", implicitDs, "MR"},
        {"DICM without preamble", "DICM" + ex(0x0008, 0x0060, "CS", "OT"), "OT"},
        {"raw big endian", bigEndianDs, "US"},
        {"first group 0028", im(0x0028, 0x0010, le16(5)) + im(0x0008, 0x0060, "CT"), nullptr},
        {"text file", "hello, world\n", nullptr},
        {"one byte", "\x08", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        TdcmHdrObj o;
        o.AddTag(0x0010, 0x0010, "old content", "", "", "");
        o.LoadFromMemory(c.file);
        if (c.modality) {
            EXPECT_EQ(value(o, 0x0008, 0x0060), c.modality) << c.what;
        } else {
            EXPECT_EQ(o.TagCount(), 0) << c.what;
        }
    }
    TdcmHdrObj be;
    be.LoadFromMemory(bigEndianDs);
    EXPECT_EQ(value(be, 0x0028, 0x0010), "256");
}

TEST(DicomParser, Sequences) {
    // Defined length 20 holding one item of length 12.
    const Bytes ic = ex(0x0008, 0x1155, "UI", Bytes("1.2\0", 4));   // 12 bytes
    ASSERT_EQ(ic.size(), 12u);
    const Bytes defined = ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x1115, "SQ", item(ic)) +
                          ex(0x0008, 0x1150, "UI", Bytes("9.9\0", 4));
    TdcmHdrObj a;
    a.LoadFromMemory(defined);
    TdcmHdrObj* s = a.GetElement(0x0008, 0x1115).Seq;
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SeqDescription, "Sequence with explicit length 20");
    EXPECT_EQ(s->SeqName, "ReferencedSeriesSequence");
    ASSERT_EQ(s->ItemCount(), 1);
    EXPECT_EQ(value(*s->Item(0), 0x0008, 0x1155), "1.2");
    EXPECT_EQ(value(a, 0x0008, 0x1150), "9.9");

    // Undefined length, two undefined-length items; what follows belongs to the data set.
    const Bytes undefined = ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) +
                            kItemUndef + ex(0x0020, 0x000E, "UI", Bytes("1.1\0", 4)) + kItemDelim + kItemUndef +
                            ex(0x0020, 0x000E, "UI", Bytes("1.2\0", 4)) + kItemDelim + kSeqDelim +
                            ex(0x0010, 0x0010, "PN", "After");
    TdcmHdrObj b;
    b.LoadFromMemory(undefined);
    s = b.GetElement(0x0008, 0x1115).Seq;
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SeqDescription, "Sequence with undefined length");
    ASSERT_EQ(s->ItemCount(), 2);
    EXPECT_EQ(value(*s->Item(0), 0x0020, 0x000E), "1.1");
    EXPECT_EQ(value(*s->Item(1), 0x0020, 0x000E), "1.2");
    EXPECT_EQ(value(b, 0x0010, 0x0010), "After");
    EXPECT_EQ(s->Item(1)->TagCount(), 1);

    // Length 0, then a plain element of the enclosing data set.
    const Bytes empty = ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x1115, "SQ", "") + ex(0x0008, 0x1150, "UI", "12");
    TdcmHdrObj c;
    c.LoadFromMemory(empty);
    s = c.GetElement(0x0008, 0x1115).Seq;
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SeqDescription, "Sequence with explicit length 0");
    EXPECT_EQ(s->ItemCount(), 0);
    EXPECT_EQ(value(c, 0x0008, 0x1150), "12");

    // An empty sequence of undefined length inside an item: its delimitation tag closes it, not
    // the item, so the item's next element stays in the item.
    const Bytes emptyUndef = ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) +
                             kItemUndef + ex(0x0008, 0x1199, "SQ", "", 0xFFFFFFFF) + kSeqDelim +
                             ex(0x0020, 0x000E, "UI", Bytes("1.1\0", 4)) + kItemDelim + kSeqDelim +
                             ex(0x0010, 0x0010, "PN", "After");
    TdcmHdrObj f;
    f.LoadFromMemory(emptyUndef);
    s = f.GetElement(0x0008, 0x1115).Seq;
    ASSERT_TRUE(s);
    ASSERT_EQ(s->ItemCount(), 1);
    ASSERT_TRUE(s->Item(0)->GetElement(0x0008, 0x1199).Seq);
    EXPECT_EQ(s->Item(0)->GetElement(0x0008, 0x1199).Seq->SeqDescription, "Sequence with explicit length 0");
    EXPECT_EQ(value(*s->Item(0), 0x0020, 0x000E), "1.1");
    EXPECT_EQ(value(f, 0x0010, 0x0010), "After");
    EXPECT_EQ(f.TagCount(), 3);

    // An empty sequence of length 0 that ends an item of defined length: the next item's tag
    // after it lies beyond the item and does not make it a sequence of undefined length.
    const Bytes lastEmpty = ex(0x0008, 0x0005, "CS", "ISO_IR 100") +
                            ex(0x0008, 0x1115, "SQ", item(ex(0x0008, 0x1199, "SQ", "")) + item(ex(0x0020, 0x000E, "UI", "12")));
    TdcmHdrObj g;
    g.LoadFromMemory(lastEmpty);
    s = g.GetElement(0x0008, 0x1115).Seq;
    ASSERT_TRUE(s);
    ASSERT_EQ(s->ItemCount(), 2);
    ASSERT_TRUE(s->Item(0)->GetElement(0x0008, 0x1199).Seq);
    EXPECT_EQ(s->Item(0)->GetElement(0x0008, 0x1199).Seq->SeqDescription, "Sequence with explicit length 0");
    EXPECT_EQ(value(*s->Item(1), 0x0020, 0x000E), "12");

    // A private sequence of defined length in an implicit file is a plain element (VR UN).
    const Bytes priv = im(0x0008, 0x0005, "ISO_IR 100") + im(0x0029, 0x1010, item(im(0x0029, 0x1011, "AB")));
    TdcmHdrObj d;
    d.LoadFromMemory(priv);
    TdcmTag* t = tag(d, 0x0029, 0x1010);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->VR, "UN");
    EXPECT_EQ(t->Name, "PrivateAttribute");
    EXPECT_EQ(t->Value, "fe\\ff\\00\\e0\\0a\\00\\00\\00\\29\\00\\11\\10\\02\\00\\00\\00\\41\\42");  // its bytes in hexadecimal
}

TEST(DicomParser, Values) {
    const Bytes ds = ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x0060, "CS", Bytes("ABC\0\0", 5)) +
                     ex(0x0008, 0x0070, "LO", "Acme ") + ex(0x0008, 0x0019, "LO", "nameless") +
                     ex(0x0018, 0x0050, "DS", "") + ex(0x0028, 0x0010, "US", Bytes("\0\2", 2)) +
                     ex(0x0028, 0x0011, "US", "abcdef") + ex(0x0028, 0x0106, "SS", Bytes("\xFE\xFF", 2)) +
                     ex(0x0028, 0x0107, "SL", le32(70000)) + ex(0x0028, 0x0108, "US", le32(0x00020001)) +
                     ex(0x0064, 0x0009, "OF", le32(0)) + ex(0x0066, 0x0001, "UC", "long code") +
                     ex(0x0070, 0x0001, "UR", "http://x/") + ex(0x0070, 0x0080, "CS", "AFTER");
    TdcmHdrObj o;
    o.LoadFromMemory(ds);
    EXPECT_EQ(value(o, 0x0008, 0x0060), "ABC");
    EXPECT_EQ(value(o, 0x0008, 0x0070), "Acme ");
    EXPECT_EQ(value(o, 0x0028, 0x0010), "512");
    EXPECT_EQ(value(o, 0x0028, 0x0011), "abcdef");
    EXPECT_EQ(value(o, 0x0028, 0x0106), "65534");
    EXPECT_EQ(value(o, 0x0028, 0x0107), "70000");
    EXPECT_EQ(value(o, 0x0028, 0x0108), "131073");  // a 4-byte US is read as one 32-bit number
    EXPECT_EQ(value(o, 0x0018, 0x0050), "");
    // VRs with a 32-bit length besides the five classic ones are read, not taken as lengths.
    EXPECT_EQ(tag(o, 0x0064, 0x0009)->VR, "OF");
    EXPECT_EQ(value(o, 0x0066, 0x0001), "long code");
    EXPECT_EQ(value(o, 0x0070, 0x0001), "http://x/");
    EXPECT_EQ(value(o, 0x0070, 0x0080), "AFTER");
    ASSERT_TRUE(tag(o, 0x0008, 0x0019));
    EXPECT_EQ(tag(o, 0x0008, 0x0019)->Name, "");  // not the name of the element before it
    EXPECT_EQ(tag(o, 0x0008, 0x0019)->VR, "LO");
}

TEST(DicomParser, LengthThirteenInExplicitFileCountsAsTen) {
    // After the first (explicit) element, a 32-bit field of 13 is taken as length 10.
    TdcmHdrObj o;
    o.LoadFromMemory(ex(0x0008, 0x0005, "CS", "ISO_IR 100") + le16(0x0008) + le16(0x0060) + le32(13) + "0123456789" + im(0x0008, 0x0070, "XY"));
    EXPECT_EQ(value(o, 0x0008, 0x0060), "0123456789");
    EXPECT_EQ(value(o, 0x0008, 0x0070), "XY");
}

TEST(DicomParser, PixelData) {
    // Encapsulated: empty value, the fragments (items outside a sequence) are passed over.
    const Bytes enc = ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x7FE0, 0x0010, "OB", "", 0xFFFFFFFF) + item("") +
                      item(Bytes("\xFF\xD8\xFF\xE0\0\x10JFIF", 10)) + item(Bytes(20, '\x55')) + kSeqDelim +
                      ex(0xFFFC, 0xFFFC, "OB", "pad!");
    TdcmHdrObj o;
    o.LoadFromMemory(enc);
    EXPECT_EQ(value(o, 0x7FE0, 0x0010), "");
    EXPECT_EQ(value(o, 0xFFFC, 0xFFFC), "70\\61\\64\\21");  // "pad!" as bytes
    EXPECT_EQ(o.TagCount(), 3);

    // Native pixel data of a million bytes in a file, read through the window: not read, skipped.
    varkon::testing::TempDir dir("dicom-parser");
    const std::string path = (dir / "big.dcm").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << part10(ex(0x0008, 0x0060, "CS", "MR") + ex(0x7FE0, 0x0010, "OW", Bytes(1000000, '\x7F')) +
                    ex(0xFFFC, 0xFFFC, "OB", "tail"));
    }
    TdcmHdrObj p;
    EXPECT_TRUE(p.LoadFromFile(path));
    EXPECT_EQ(p.FileName, path);
    EXPECT_EQ(value(p, 0x7FE0, 0x0010), "Pixel data not displayed");
    EXPECT_EQ(value(p, 0xFFFC, 0xFFFC), "74\\61\\69\\6c");  // "tail" as bytes
}

TEST(DicomParser, FileNames) {
    varkon::testing::TempDir dir("dicom-parser");
    const std::string path = (dir / "image").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << part10(ex(0x0008, 0x0060, "CS", "CR"));
    }
    TdcmHdrObj o;
    // Without the extension the file is found.
    std::string err;
    EXPECT_TRUE(o.LoadFromFile(path + ".dcm", &err));
    EXPECT_EQ(o.FileName, path);
    EXPECT_EQ(value(o, 0x0008, 0x0060), "CR");
    // A missing file leaves the content and empties FileName; no error.
    EXPECT_TRUE(o.LoadFromFile((dir / "missing.dcm").string(), &err));
    EXPECT_EQ(o.FileName, "");
    EXPECT_EQ(value(o, 0x0008, 0x0060), "CR");
    // A folder is no file, nor is a named pipe (opening it would wait for a writer).
    EXPECT_TRUE(o.LoadFromFile(dir.str(), &err));
    EXPECT_EQ(o.FileName, "");
    const std::string fifo = (dir / "pipe.dcm").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(o.LoadFromFile(fifo, &err));
    EXPECT_EQ(o.FileName, "");
    EXPECT_EQ(value(o, 0x0008, 0x0060), "CR");
    // The constructor loads too.
    TdcmHdrObj c(path);
    EXPECT_EQ(value(c, 0x0008, 0x0060), "CR");
}

TEST(DicomParser, FileThatCannotBeOpenedReachesTheCaller) {
    // A file without read permission; the super-user opens that anyway, so a write-only
    // kernel file stands in when there is one.
    varkon::testing::TempDir dir("dicom-parser");
    const std::string locked = (dir / "locked.dcm").string();
    {
        std::ofstream f(locked, std::ios::binary);
        f << part10(ex(0x0008, 0x0060, "CS", "CT"));
    }
    ::chmod(locked.c_str(), 0);
    std::string path;
    for (const std::string& p : {locked, std::string("/sys/bus/pci/rescan")}) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (::access(p.c_str(), F_OK) == 0) {
            path = p;
            break;
        }
    }
    if (path.empty()) GTEST_SKIP() << "every candidate file can be opened here";
    TdcmHdrObj o;
    o.AddTag(0x0010, 0x0010, "old", "", "", "");
    std::string err;
    EXPECT_FALSE(o.LoadFromFile(path, &err));
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_EQ(o.FileName, path);
    EXPECT_EQ(o.TagCount(), 0);
}

TEST(DicomParser, CutFilesKeepWhatCameBefore) {
    const Bytes full = part10(ex(0x0008, 0x0060, "CS", "CT") + ex(0x0010, 0x0010, "PN", "Doe^Jane") +
                              ex(0x0010, 0x0020, "LO", "ID-123456"));
    // Cut inside the value of (0010,0020), inside its header, and right after the preamble.
    TdcmHdrObj a;
    a.LoadFromMemory(full.substr(0, full.size() - 3));
    EXPECT_EQ(value(a, 0x0010, 0x0010), "Doe^Jane");
    EXPECT_EQ(value(a, 0x0010, 0x0020), "<absent>");
    TdcmHdrObj b;
    b.LoadFromMemory(full.substr(0, full.size() - 9 - 5));
    EXPECT_EQ(value(b, 0x0010, 0x0010), "Doe^Jane");
    TdcmHdrObj c;
    c.LoadFromMemory(full.substr(0, 132));
    EXPECT_EQ(c.TagCount(), 0);
}

TEST(DicomParser, HostileInput) {
    // Sequences nested 300 deep with defined lengths: capped, not recursed; the element after
    // the whole nest still lands in the data set.
    Bytes inner = ex(0x0008, 0x0060, "CS", "OT");
    for (int i = 0; i < 300; ++i) inner = ex(0x0008, 0x1115, "SQ", item(inner));
    TdcmHdrObj a;
    a.LoadFromMemory(ex(0x0008, 0x0005, "CS", "ISO_IR 100") + inner + ex(0x0010, 0x0010, "PN", "After^Deep"));
    EXPECT_EQ(value(a, 0x0010, 0x0010), "After^Deep");
    EXPECT_LE(treeDepth(&a), 64);
    EXPECT_GE(treeDepth(&a), 20);

    // The same with undefined lengths and no delimiters at all.
    Bytes u = ex(0x0008, 0x0005, "CS", "ISO_IR 100");
    for (int i = 0; i < 5000; ++i) u += ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) + kItemUndef;
    u += ex(0x0010, 0x0010, "PN", "Inside");
    TdcmHdrObj b;
    b.LoadFromMemory(u);
    EXPECT_LE(treeDepth(&b), 64);
    std::vector<std::string> lines;
    b.DumpToStrings(lines, "");
    EXPECT_FALSE(lines.empty());

    // Lengths beyond the file end the level; elements before stay.
    TdcmHdrObj c;
    c.LoadFromMemory(ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x0060, "CS", "CT") +
                     ex(0x0010, 0x0010, "OB", "x", 0xFFFFFFF0));
    EXPECT_EQ(value(c, 0x0008, 0x0060), "CT");
    EXPECT_EQ(value(c, 0x0010, 0x0010), "<absent>");

    // An item of undefined length outside any sequence is passed over with its content; a
    // stray delimitation tag after it changes nothing at the top level.
    TdcmHdrObj d;
    d.LoadFromMemory(ex(0x0008, 0x0005, "CS", "ISO_IR 100") + kItemUndef + ex(0x0008, 0x0060, "CS", "CT") + kItemDelim +
                     kSeqDelim + ex(0x0010, 0x0010, "PN", "X"));
    EXPECT_EQ(value(d, 0x0008, 0x0060), "<absent>");
    EXPECT_EQ(value(d, 0x0010, 0x0010), "X");

    // A sequence where a plain element of the same tag stands: its content is passed over.
    TdcmHdrObj e;
    e.LoadFromMemory(ex(0x0008, 0x0005, "CS", "ISO_IR 100") + ex(0x0008, 0x1115, "UI", "12") +
                     ex(0x0008, 0x1115, "SQ", item(ex(0x0008, 0x1150, "UI", "34"))) + ex(0x0010, 0x0010, "PN", "Y"));
    EXPECT_EQ(value(e, 0x0008, 0x1115), "12");
    EXPECT_EQ(value(e, 0x0008, 0x1150), "<absent>");
    EXPECT_EQ(value(e, 0x0010, 0x0010), "Y");
}

TEST(DicomParser, OffsetsBeyondFourGigabytes) {
    // A sparse file of some 8.6 GB: a text value of almost 4 GiB (zero bytes), then pixel data
    // of almost 4 GiB, then one more element. Positions pass 2^32 twice; the text value is
    // not held in memory beyond its first zero byte.
    varkon::testing::TempDir dir("dicom-parser");
    const std::string path = (dir / "huge.dcm").string();
    const uint32_t big = 0xFFFFFFF0;
    const Bytes head = part10(ex(0x0008, 0x0060, "CS", "MR") + le16(0x0040) + le16(0xA160) + "UT" + Bytes(2, '\0') +
                              le32(big));
    const Bytes pixel = le16(0x7FE0) + le16(0x0010) + "OW" + Bytes(2, '\0') + le32(big);
    const Bytes tail = ex(0xFFFC, 0xFFFC, "OB", "tail");
    {
        std::ofstream f(path, std::ios::binary);
        f << head;
    }
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t pixelAt = off_t(head.size()) + off_t(big);
    const off_t tailAt = pixelAt + off_t(pixel.size()) + off_t(big);
    ASSERT_EQ(::pwrite(fd, pixel.data(), pixel.size(), pixelAt), ssize_t(pixel.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tailAt), ssize_t(tail.size()));
    ::close(fd);
    TdcmHdrObj o;
    std::string err;
    EXPECT_TRUE(o.LoadFromFile(path, &err)) << err;
    EXPECT_EQ(value(o, 0x0040, 0xA160), "");
    EXPECT_EQ(value(o, 0x7FE0, 0x0010), "Pixel data not displayed");
    EXPECT_EQ(value(o, 0xFFFC, 0xFFFC), "74\\61\\69\\6c");  // "tail" as bytes
}

TEST(DicomParser, NestedUndefinedLengthContentStaysInItsItem) {
    const Bytes charset = ex(0x0008, 0x0005, "CS", "ISO_IR 100");
    const Bytes emptyItem = item("");
    const Bytes after = ex(0x0010, 0x0010, "PN", "After");
    struct Case {
        const char* what;
        Bytes file;
        int items;          // items of (0008,1115)
        bool secondHasUid;  // the second item holds (0020,000E)
    };
    const Case cases[] = {
        // An empty item of length 0 opens no level: the next item is the sequence's second.
        {"empty defined item",
         charset + ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) + emptyItem + kItemUndef +
             ex(0x0020, 0x000E, "UI", Bytes("1.2\0", 4)) + kItemDelim + kSeqDelim + after,
         2, true},
        // Encapsulated pixel data inside an item (an icon): its fragments and its own
        // delimitation tag end with it; the item's later elements and the next item stay put.
        {"encapsulated pixel data in an item",
         charset + ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) + kItemUndef +
             ex(0x7FE0, 0x0010, "OB", "", 0xFFFFFFFF) + item("") + item(Bytes("\xFF\xD8\xFF\xD9", 4)) + kSeqDelim +
             ex(0xFFFC, 0xFFFC, "OB", "pd") + kItemDelim + kItemUndef + ex(0x0020, 0x000E, "UI", Bytes("1.2\0", 4)) +
             kItemDelim + kSeqDelim + after,
         2, true},
        // A private element of VR UN and undefined length (a sequence in implicit VR): its
        // items are its content, not elements of the item that holds it.
        {"undefined-length UN in an item",
         charset + ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) + kItemUndef + ex(0x0029, 0x1010, "UN", "", 0xFFFFFFFF) +
             kItemUndef + im(0x0029, 0x1011, "AB") + kItemDelim + kSeqDelim + kItemDelim + kItemUndef +
             ex(0x0020, 0x000E, "UI", Bytes("1.2\0", 4)) + kItemDelim + kSeqDelim + after,
         2, true},
        // An item of undefined length where no sequence stands: passed over with its content.
        {"stray undefined item in an item",
         charset + ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) + kItemUndef + ex(0x0008, 0x1150, "UI", "12") + kItemUndef +
             ex(0x0008, 0x1155, "UI", "34") + kItemDelim + ex(0x0008, 0x1160, "IS", "7 ") + kItemDelim + kItemUndef +
             ex(0x0020, 0x000E, "UI", Bytes("1.2\0", 4)) + kItemDelim + kSeqDelim + after,
         2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TdcmHdrObj o;
        o.LoadFromMemory(c.file);
        EXPECT_EQ(value(o, 0x0010, 0x0010), "After");
        EXPECT_EQ(o.TagCount(), 3);
        TdcmHdrObj* s = o.GetElement(0x0008, 0x1115).Seq;
        if (!s) {
            ADD_FAILURE() << "no sequence";
            continue;
        }
        EXPECT_EQ(s->TagCount(), 0);  // nothing lands beside the items
        EXPECT_EQ(s->ItemCount(), c.items);
        if (c.secondHasUid && s->ItemCount() > 1) EXPECT_EQ(value(*s->Item(1), 0x0020, 0x000E), "1.2");
    }
    // The elements around the skipped content keep their places.
    TdcmHdrObj p;
    p.LoadFromMemory(cases[1].file);
    TdcmHdrObj* icon = p.GetElement(0x0008, 0x1115).Seq->Item(0);
    EXPECT_EQ(value(*icon, 0x7FE0, 0x0010), "");
    EXPECT_EQ(value(*icon, 0xFFFC, 0xFFFC), "70\\64");  // "pd" as bytes
    TdcmHdrObj q;
    q.LoadFromMemory(cases[3].file);
    TdcmHdrObj* first = q.GetElement(0x0008, 0x1115).Seq->Item(0);
    EXPECT_EQ(value(*first, 0x0008, 0x1150), "12");
    EXPECT_EQ(value(*first, 0x0008, 0x1155), "<absent>");
    EXPECT_EQ(value(*first, 0x0008, 0x1160), "7 ");
}
