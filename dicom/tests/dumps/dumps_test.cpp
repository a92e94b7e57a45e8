// Text, tree and XML dumps of a header with nested sequences.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dicom/header_tree.h"
#include "dicom/tree_sink.h"
#include "dicom/value_text.h"
#include "dicom/xml_writer.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::dicom;
using namespace std::chrono_literals;

namespace {

// (0008,0060) CT; a sequence (0008,1115) of two items, the first holding a nested sequence;
// a private group, an even group without caption, pixel data and a name with 0xFC.
void fillFixture(TdcmHdrObj& o) {
    // The last three arguments are VR, name and VM. Left empty they are filled from the
    // dictionary, which is why the dumps show Modality, CS and 1 here.
    o.AddTag(0x0008, 0x0060, "CT", "", "", "");
    TdcmHdrObj* seq = o.AddSequence(0x0008, 0x1115, "Sequence with undefined length", "SQ", "ReferencedSeriesSequence", "1");
    TdcmHdrObj* i1 = seq->AddItem();
    // Added before (0008,1140) on purpose or not, it is listed after it in the dumps: elements
    // come out in tag order, not in the order they were added.
    i1->AddTag(0x0020, 0x000E, "1.2.3", "", "", "");
    TdcmHdrObj* inner = i1->AddSequence(0x0008, 0x1140, "Sequence with explicit length 40", "SQ", "ReferencedImageSequence", "1");
    inner->AddItem()->AddTag(0x0008, 0x1155, "1.2.3.4", "", "", "");
    TdcmHdrObj* i2 = seq->AddItem();
    i2->AddTag(0x0020, 0x000E, "1.2.5", "", "", "");
    o.AddTag(0x0009, 0x0010, "ACME", "", "", "");
    // The escape ends at "l", which is no hex digit, so this is the single byte 0xFC followed by
    // "ller".
    o.AddTag(0x0010, 0x0010, "M\xFCller^Hans", "", "", "");
    // Neither the group nor the tag is known, so the dumps show empty brackets and VR UN.
    o.AddTag(0x0022, 0x0001, "4", "", "", "");
    // Holds the characters that are special in XML together with ":" and "=", to show what the XML
    // dump does to each.
    o.AddTag(0x0032, 0x4000, "a:b=c & <d> \"q\"", "", "", "");
    // The text and tree dumps print this value as it stands, while the XML dump puts a fixed
    // sentence of its own in its place.
    o.AddTag(0x7FE0, 0x0010, "Pixel data not displayed", "", "", "");
}

std::string readFile(const std::string& path) {
    // Binary mode keeps line ends and bytes above 0x7F unchanged for exact comparison. A file that
    // cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DicomDumps, TextLines) {
    TdcmHdrObj o;
    fillFixture(o);
    std::vector<std::string> lines;
    o.DumpToStrings(lines, "");
    // Nested lines carry one ">>" whatever their depth: (0008,1155), two levels down, starts like
    // (0020,000E), one level down. Item numbers restart in each sequence. Sequence lines have
    // their text directly after "=", plain elements have a blank between.
    const std::vector<std::string> expected = {
        "0008,0060 [Modality] = CT",
        "0008,1115 [ReferencedSeriesSequence] =Sequence with undefined length",
        ">>[ITEM 1] =",
        ">>0008,1140 [ReferencedImageSequence] =Sequence with explicit length 40",
        ">>[ITEM 1] =",
        ">>0008,1155 [ReferencedSOPInstanceUID] = 1.2.3.4",
        ">>0020,000E [SeriesInstanceUID] = 1.2.3",
        ">>[ITEM 2] =",
        ">>0020,000E [SeriesInstanceUID] = 1.2.5",
        "0009,0010 [PrivateCreator] = ACME",
        "0010,0010 [PatientsName] = M\xFCller^Hans",
        "0022,0001 [] = 4",
        "0032,4000 [StudyComments] = a:b=c & <d> \"q\"",
        "7FE0,0010 [PixelData] = Pixel data not displayed",
    };
    EXPECT_EQ(lines, expected);

    // Appends, with the prefix on top-level lines only.
    std::vector<std::string> more = {"keep"};
    TdcmHdrObj one;
    one.AddTag(0x0008, 0x0060, "MR", "", "", "");
    one.DumpToStrings(more, "P:");
    EXPECT_EQ(more, (std::vector<std::string>{"keep", "P:0008,0060 [Modality] = MR"}));
    // A header without elements adds no lines, not even a heading.
    TdcmHdrObj empty;
    std::vector<std::string> none;
    empty.DumpToStrings(none, "");
    EXPECT_TRUE(none.empty());
}

TEST(DicomDumps, Tree) {
    TdcmHdrObj o;
    fillFixture(o);
    // An item without elements shows as a node without children.
    o.GetElement(0x0008, 0x1115).Seq->AddItem();
    // The memory sink stands in for a widget, so the tree can be compared as lines indented by two
    // blanks per level.
    MemoryTreeSink tree;
    o.FillTreeView(tree, kNoNode);
    // Elements are gathered under a starred node for their group, and grouping starts afresh
    // inside each item. A plain element has its value as its one child; a sequence has its length
    // text first and then its items, and its own line shows no VM or VR.
    const std::vector<std::string> expected = {
        "*$0008 [Identifying Group]",
        "  $0060 : [Modality] VM=1 VR=CS",
        "    CT",
        "  $1115 : [ReferencedSeriesSequence]",
        "    Sequence with undefined length",
        "    Item_1",
        "      *$0008 [Identifying Group]",
        "        $1140 : [ReferencedImageSequence]",
        "          Sequence with explicit length 40",
        "          Item_1",
        "            *$0008 [Identifying Group]",
        "              $1155 : [ReferencedSOPInstanceUID] VM=1 VR=UI",
        "                1.2.3.4",
        "      *$0020 [Patient Group]",
        "        $000E : [SeriesInstanceUID] VM=1 VR=UI",
        "          1.2.3",
        "    Item_2",
        "      *$0020 [Patient Group]",
        "        $000E : [SeriesInstanceUID] VM=1 VR=UI",
        "          1.2.5",
        "    Item_3",
        "*$0009 [Private Group]",
        "  $0010 : [PrivateCreator] VM=1 VR=LO",
        "    ACME",
        "*$0010 [Patient Module]",
        "  $0010 : [PatientsName] VM=1 VR=PN",
        "    M\xFCller^Hans",
        "*$0022 []",
        "  $0001 : [] VM=1 VR=UN",
        "    4",
        "*$0032 [Study Group]",
        "  $4000 : [StudyComments] VM=1 VR=LT",
        "    a:b=c & <d> \"q\"",
        "*$7FE0 [Pixel Data Group]",
        "  $0010 : [PixelData] VM=1 VR=ox",
        "    Pixel data not displayed",
    };
    EXPECT_EQ(tree.Lines(), expected);

    MemoryTreeSink emptyTree;
    TdcmHdrObj empty;
    empty.FillTreeView(emptyTree, kNoNode);
    EXPECT_TRUE(emptyTree.Lines().empty());
}

TEST(DicomDumps, XmlLayoutAndEncoding) {
    TdcmHdrObj o;
    fillFixture(o);
    // Adds a third item without elements, which must appear as the empty tag Item_3.
    o.GetElement(0x0008, 0x1115).Seq->AddItem();
    XmlDocument doc;
    // With a null parent the writer makes the root node file-format itself.
    o.WriteXmlNode(doc, nullptr);
    // Values go through the same replacement as in the PrintableText test: "^", ":", "=", "&",
    // "<", ">" and quotes each become ".", so a:b=c turns into a.b.c, while 0xFC is a letter and
    // stays. The pixel data VR ox is written as OB/OW, and blocks without content collapse to one
    // tag.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<file-format>\n"
        "  <Group_0008 name=\"Identifying Group\">\n"
        "    <Element_0060 name=\"Modality\" VR=\"CS\" VM=\"1\">CT</Element_0060>\n"
        "    <Element_1115 name=\"ReferencedSeriesSequence\" VR=\"SQ\" VM=\"1\">\n"
        "      <Item_1>\n"
        "        <Group_0008 name=\"Identifying Group\">\n"
        "          <Element_1140 name=\"ReferencedImageSequence\" VR=\"SQ\" VM=\"1\">\n"
        "            <Item_1>\n"
        "              <Group_0008 name=\"Identifying Group\">\n"
        "                <Element_1155 name=\"ReferencedSOPInstanceUID\" VR=\"UI\" VM=\"1\">1.2.3.4</Element_1155>\n"
        "              </Group_0008>\n"
        "            </Item_1>\n"
        "          </Element_1140>\n"
        "        </Group_0008>\n"
        "        <Group_0020 name=\"Patient Group\">\n"
        "          <Element_000E name=\"SeriesInstanceUID\" VR=\"UI\" VM=\"1\">1.2.3</Element_000E>\n"
        "        </Group_0020>\n"
        "      </Item_1>\n"
        "      <Item_2>\n"
        "        <Group_0020 name=\"Patient Group\">\n"
        "          <Element_000E name=\"SeriesInstanceUID\" VR=\"UI\" VM=\"1\">1.2.5</Element_000E>\n"
        "        </Group_0020>\n"
        "      </Item_2>\n"
        "      <Item_3/>\n"
        "    </Element_1115>\n"
        "  </Group_0008>\n"
        "  <Group_0009 name=\"Private Group\">\n"
        "    <Element_0010 name=\"PrivateCreator\" VR=\"LO\" VM=\"1\">ACME</Element_0010>\n"
        "  </Group_0009>\n"
        "  <Group_0010 name=\"Patient Module\">\n"
        "    <Element_0010 name=\"PatientsName\" VR=\"PN\" VM=\"1\">M\xFCller.Hans</Element_0010>\n"
        "  </Group_0010>\n"
        "  <Group_0022 name=\"\">\n"
        "    <Element_0001 name=\"\" VR=\"UN\" VM=\"1\">4</Element_0001>\n"
        "  </Group_0022>\n"
        "  <Group_0032 name=\"Study Group\">\n"
        "    <Element_4000 name=\"StudyComments\" VR=\"LT\" VM=\"1\">a.b.c . .d. .q.</Element_4000>\n"
        "  </Group_0032>\n"
        "  <Group_7FE0 name=\"Pixel Data Group\">\n"
        "    <Element_0010 name=\"PixelData\" VR=\"OB/OW\" VM=\"1\">not included in XML output</Element_0010>\n"
        "  </Group_7FE0>\n"
        "</file-format>\n";
    EXPECT_EQ(doc.Serialize(), expected);

    // Written to a file it keeps 0xFC as one byte and is well-formed for xmllint.
    varkon::testing::TempDir dir("dicom-dumps");
    const std::string path = (dir / "header.xml").string();
    XmlSaveProblem err;
    // Ends the test on failure, with the problem as text, because the checks below read this file.
    ASSERT_TRUE(o.SaveToXML(path, &err)) << XmlSaveProblemText(err);
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes, expected);
    EXPECT_NE(bytes.find("M\xFCller.Hans"), std::string::npos);
    // C3 BC is the UTF-8 form of the same letter. It must not occur, since the declaration
    // promises ISO-8859-1.
    EXPECT_EQ(bytes.find("\xC3\xBC"), std::string::npos);
    auto r = varkon::platform::runProcess({"xmllint", "--noout", path}, 30s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // xmllint reads it as Latin-1: re-encoded to UTF-8 the byte becomes U+00FC.
    auto u = varkon::platform::runProcess({"xmllint", "--encode", "UTF-8", path}, 30s);
    EXPECT_NE(u.out.find("M\xC3\xBCller.Hans"), std::string::npos) << u.out;

    // An empty object: the root node alone. A file that cannot be written: an error.
    TdcmHdrObj empty;
    XmlDocument d2;
    empty.WriteXmlNode(d2, nullptr);
    EXPECT_EQ(d2.Serialize(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<file-format/>\n");
    // Missing folders are not created. The save returns false and the problem record tells the
    // kind of fault, the path as it was passed in and a detail text.
    EXPECT_FALSE(empty.SaveToXML((dir / "no" / "such" / "folder.xml").string(), &err));
    EXPECT_EQ(err.Fault, XmlSaveFault::CannotCreate);
    EXPECT_EQ(err.Path, (dir / "no" / "such" / "folder.xml").string());
    EXPECT_FALSE(err.Detail.empty());
}

TEST(DicomDumps, XmlWriterEscapesAttributes) {
    // Names come from callers too: reserved characters and control bytes stay well-formed.
    TdcmHdrObj o;
    // A private tag with VR, name and VM all given: the name passed in is what reaches the XML
    // attribute.
    o.AddTag(0x0011, 0x0010, "v", "LO", "a<b&\"c\"\x01", "1");
    varkon::testing::TempDir dir("dicom-dumps");
    const std::string path = (dir / "esc.xml").string();
    ASSERT_TRUE(o.SaveToXML(path));
    // Attributes are escaped, unlike element text, where such characters become ".". Byte 0x01
    // turns into "?" because XML 1.0 does not allow that character even as a reference.
    EXPECT_NE(readFile(path).find("name=\"a&lt;b&amp;&quot;c&quot;?\""), std::string::npos);
    auto r = varkon::platform::runProcess({"xmllint", "--noout", path}, 30s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(DicomDumps, PrintableText) {
    // Each byte yields one byte, so lengths stay the same. Letters are judged by Windows-1252:
    // 0x8A is a letter and stays, 0xD7 is the multiplication sign and becomes ".". The string with
    // a zero byte needs its length of 7 spelled out, or it would end after "a".
    const std::pair<std::string, std::string> cases[] = {
        {"Doe^John", "Doe.John"},
        {"1.2.840", "1.2.840"},
        {"a:b=c", "a.b.c"},
        {"M\xFCller", "M\xFCller"},
        {"", ""},
        {"\xC4\xD6\xDC\xDF\xE4\xF6\xFC\xE9\xC7\x8A\xD7", "\xC4\xD6\xDC\xDF\xE4\xF6\xFC\xE9\xC7\x8A."},  // every letter, not the sign
        {std::string("a\0b\tc\r\n", 7), "a.b.c.."},
        {" !+-/?\\09AZaz", " !+-/?\\09AZaz"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PrintableText(in), out) << in;
    int kept = 0;
    // Tries every byte value alone. The full stop passes unchanged but looks like a replaced byte,
    // so it is not among the 142.
    for (int c = 0; c < 256; ++c) kept += PrintableText(std::string(1, char(c))) != ".";
    EXPECT_EQ(kept, 142);  // 17 signs and digits, 125 letters
}

TEST(DicomDumps, ParsedDcmtkFileDumpsAsXml) {
    // A file made by dump2dcm with nested sequences of undefined length, parsed and written.
    varkon::testing::TempDir dir("dicom-dumps");
    const std::string dump = (dir / "in.dump").string(), dcm = (dir / "in.dcm").string(),
                      undef = (dir / "undef.dcm").string();
    {
        // Binary mode writes 0xFC and the line ends exactly as given, which matches the ISO_IR 100
        // character set the dump declares.
        std::ofstream f(dump, std::ios::binary);
        f << "(0008,0005) CS [ISO_IR 100]\n(0008,0060) CS [OT]\n"
             "(0008,1115) SQ (Sequence with undefined length #=1)\n"
             "(fffe,e000) na (Item with undefined length #=2)\n(0020,000e) UI [1.2.3.4.5.8]\n"
             "(0008,1140) SQ (Sequence with undefined length #=1)\n"
             "(fffe,e000) na (Item with undefined length #=1)\n(0008,1155) UI [1.2.3.4.5.9]\n"
             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
             "(0010,0010) PN [M\xFCller^Hans]\n";
    }
    ASSERT_EQ(varkon::platform::runProcess({"dump2dcm", dump, dcm}, 30s).exitCode, 0);
    // Rewrites the sequences with undefined length, the form that the expected lines below name in
    // their text.
    ASSERT_EQ(varkon::platform::runProcess({"dcmconv", "-e", dcm, undef}, 30s).exitCode, 0);
    TdcmHdrObj o;
    ASSERT_TRUE(o.LoadFromFile(undef));
    std::vector<std::string> lines;
    o.DumpToStrings(lines, "");
    // Inside item 1 the dump gave (0020,000E) first, but the listing puts (0008,1140) before it.
    // The name has 11 bytes and DICOM values have even length, hence the twelfth, a blank.
    const std::vector<std::string> tail = {
        "0008,1115 [ReferencedSeriesSequence] =Sequence with undefined length",
        ">>[ITEM 1] =",
        ">>0008,1140 [ReferencedImageSequence] =Sequence with undefined length",
        ">>[ITEM 1] =",
        ">>0008,1155 [ReferencedSOPInstanceUID] = 1.2.3.4.5.9",
        ">>0020,000E [SeriesInstanceUID] = 1.2.3.4.5.8",
        "0010,0010 [PatientsName] = M\xFCller^Hans ",  // the padding blank is part of the value
    };
    // Guards the subtraction below: with fewer than 7 lines it would point before the start of the
    // vector. Only the tail is compared, so the elements listed ahead of the sequence do not
    // matter here.
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - long(tail.size()), lines.end()), tail);
    const std::string xml = (dir / "out.xml").string();
    ASSERT_TRUE(o.SaveToXML(xml));
    auto r = varkon::platform::runProcess({"xmllint", "--noout", xml}, 30s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(readFile(xml).find("M\xFCller.Hans"), std::string::npos);
}

// The value text every header listing shows: bytes of a binary VR in hexadecimal (cut after 32
// with "...", also when only the first bytes were read), a UID without its pad, text as it is.
TEST(DicomDumps, ShownValueText) {
    const std::string b32(32, '\x0f');
    std::string hex32;
    // Builds 32 pairs "0f" with a backslash before all but the first, 95 characters in all.
    for (int i = 0; i < 32; ++i) hex32 += i ? "\\0f" : "0f";
    const struct {
        const char* vr;
        std::string bytes;
        // The full length of the element, which may exceed the bytes at hand: 32 bytes of an
        // element of 4000 still end in "...", while exactly 32 of 32 do not.
        size_t length;
        std::string shown;
    } cases[] = {
        {"OB", std::string("\x00\x01", 2), 2, "00\\01"},
        {"OW", std::string("\x02\x01\x04\x03", 4), 4, "02\\01\\04\\03"},
        {"UN", "\xFE\xFF", 2, "fe\\ff"},
        {"ox", "A", 1, "41"},
        {"OF", b32, 32, hex32},
        {"OD", b32 + "x", 33, hex32 + "..."},
        {"OL", b32, 4000, hex32 + "..."},
        {"OB", "", 0, ""},
        {"UI", std::string("1.2.3\0", 6), 6, "1.2.3"},
        {"UI", "1.2.3 ", 6, "1.2.3"},
        {"LO", "ABC ", 4, "ABC "},
        {"ST", std::string("a\xE9", 2), 2, std::string("a\xE9", 2)},
        {"UL", std::string("\xAC\0\0\0", 4), 4, "172"},
        {"US", std::string("\1\0\2\0", 4), 4, "131073"},  // a 4-byte US: one 32-bit number
        {"SS", "\xFE\xFF", 2, "65534"},
        {"US", "abcdef", 6, "abcdef"},  // neither 2 nor 4 bytes: as it is
    };
    // Numbers are read as unsigned and little-endian by default: AC 00 00 00 gives 172, 01 00 02
    // 00 gives 0x00020001 = 131073, and FE FF gives 65534 even for the signed VR SS. A UID loses a
    // trailing zero byte or blank, whereas LO keeps its blank.
    for (const auto& c : cases) EXPECT_EQ(ShownValueText(c.vr, c.bytes, c.length), c.shown) << c.vr << " " << c.bytes;
    // The last argument switches the byte order: 00 00 00 AC is 172 only when the high byte comes
    // first; read the other way it would be 2885681152.
    EXPECT_EQ(ShownValueText("UL", std::string("\0\0\0\xAC", 4), 4, false), "172");  // big-endian
}
