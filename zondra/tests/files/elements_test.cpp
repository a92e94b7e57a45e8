/*
 * Exercises the element records and lists: making and freeing them, looking values up, the
 * dictionary, the stream and file encoders, and the conversions between packed and flat sequences.
 * A typical test builds a list with AddTag or NewTag, encodes it, then checks exact bytes and
 * lengths or what decoding gives back. Ownership matters throughout: a record added to a list is
 * freed with it by ClearTags, a loose one goes to FreeTag, and a stack record filled by ReadTag
 * owns just its Value, which the test frees itself. Expected lengths are worked out by hand, so a
 * changed header size shows as a wrong number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zondra/files/elements.h"

using namespace varkon::zondra;

namespace {

// Owns a list and its records for one scope, so a failed ASSERT that leaves the test early still
// frees them. ClearTags has to come before TList_Free, because it needs the list to reach the
// records. A record added here must not go to FreeTag as well, and the holder must not be copied,
// or the same list would be freed twice.
struct ListHolder {
    TList* l = TList_New();
    ~ListHolder() {
        ClearTags(l);
        TList_Free(l);
    }
    DataElement* at(int i) const { return static_cast<DataElement*>(TList_Get(l, i)); }
    int count() const { return TList_Count(l); }
};

std::vector<uint8_t> bytesOf(const BufData& b) { return {b.Data(), b.Data() + b.Size()}; }
// The length is given because the VR is taken as two characters with no zero counted on after
// them. An unset VR gives two zero bytes, not an empty string.
std::string vrOf(const DataElement* e) { return std::string(e->VR, 2); }

}  // namespace

TEST(ZondraElements, GenerateTagCopiesValueAndVROnlyWhenThereIsOne) {
    const char v[] = "ABCD";
    // Just the low 16 bits of the group are kept, so 0x10010 is stored as 0x0010.
    DataElement* a = GenerateTag(0x10010, 0x20, 4, v, "LO");  // group passed in 32 bits
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Group, 0x0010);
    EXPECT_EQ(a->Element, 0x0020);
    EXPECT_EQ(vrOf(a), "LO");
    ASSERT_NE(a->Value, nullptr);
    // The record must hold a copy: ClearTags frees Value later, and v is an array on the stack.
    EXPECT_NE(static_cast<const void*>(a->Value), static_cast<const void*>(v));
    EXPECT_EQ(std::memcmp(a->Value, "ABCD", 4), 0);
    // The undefined length 0xFFFFFFFF is a marker, not a byte count. Copying by it would run far
    // past the five bytes of v, so Value stays null although a pointer was passed.
    DataElement* b = GenerateTag(0xFFFE, 0xE000, 0xFFFFFFFF, v, nullptr);
    DataElement* c = GenerateTag(0x0008, 0x0050, 0, v, "SH");
    EXPECT_EQ(b->Value, nullptr);
    EXPECT_EQ(b->VR[0], 0);
    EXPECT_EQ(b->VR[1], 0);
    EXPECT_EQ(c->Value, nullptr);
    ListHolder h;
    TList_Add(h.l, a);
    TList_Add(h.l, b);
    TList_Add(h.l, c);
    ClearTags(h.l);  // frees values and records (ASan checks), keeps the list
    // The holder's destructor calls ClearTags on this emptied list again, so a second call must
    // find nothing left to free.
    EXPECT_EQ(h.count(), 0);
    ClearTags(nullptr);
}

TEST(ZondraElements, LookupsTakeTheFirstMatch) {
    ListHolder h;
    // Ten bytes with a comma and two padding spaces. TagText turns the comma into the caret of a
    // DICOM name and drops the padding, giving DOE^JOHN. The second record with the same tag must
    // not be picked.
    AddTag(h.l, 0x0010, 0x0010, 10, "DOE,JOHN  ", "PN");
    AddTag(h.l, 0x0010, 0x0010, 4, "XX^Y", "PN");
    // Little endian: 0x00 + 0x02 * 256 = 512. TagText prints the same number as decimal text
    // because the VR is US.
    const uint8_t rows[2] = {0x00, 0x02};
    AddTag(h.l, 0x0028, 0x0010, 2, rows, "US");
    AddTag(h.l, 0x0008, 0x0050, 0, nullptr, "SH");
    AddTag(h.l, 0x0020, 0x000D, 6, "1.2.3\0", "UI");
    AddTag(h.l, 0x0008, 0x0060, 1, "C", "CS");
    EXPECT_EQ(TagText(h.l, 0x0010, 0x0010), "DOE^JOHN");
    EXPECT_EQ(TagText(h.l, 0x0028, 0x0010), "512");
    EXPECT_EQ(TagText(h.l, 0x0008, 0x0050), "");
    // A missing element and one without a value both give empty text, so TagText cannot tell a
    // caller which of the two it met.
    EXPECT_EQ(TagText(h.l, 0x0008, 0x0090), "");
    EXPECT_EQ(TagText(h.l, 0x0020, 0x000D), "1.2.3");
    EXPECT_EQ(TagUInt16(h.l, 0x0028, 0x0010), 512);
    EXPECT_EQ(TagUInt16(h.l, 0x0028, 0x0011), 0);
    EXPECT_EQ(TagUInt16(h.l, 0x0008, 0x0060), 0);  // one byte only
    EXPECT_EQ(FindTag(h.l, 0x0010, 0x0010)->Length, 10u);

    ListHolder copy;
    CopyTags(copy.l, h.l);
    ASSERT_EQ(copy.count(), h.count());
    // The copy needs values of its own. Both holders free what their records point to, and a
    // shared pointer would be freed twice.
    EXPECT_NE(copy.at(0)->Value, h.at(0)->Value);
    EXPECT_EQ(std::memcmp(copy.at(0)->Value, h.at(0)->Value, 10), 0);
}

// LookupVR works from group and element alone. Where the standard allows US or SS the table
// settles on one: SS for (0028,0106), US for (0028,3002). Odd, private groups give UN. The overlay
// group is not matched as a repeating range: (6000,3000) gives OW but (6002,3000) gives UN.
TEST(ZondraElements, DictionaryKeepsItsFixedChoices) {
    struct Case {
        uint16_t g, e;
        const char* vr;
    } cases[] = {
        {0x6002, 0x3000, "UN"}, {0x0009, 0x0010, "UN"}, {0x0029, 0x1010, "UN"},
        {0x0028, 0x0106, "SS"}, {0x0028, 0x0107, "SS"}, {0x0028, 0x1101, "SS"},
        {0x0040, 0x9211, "SS"}, {0x0060, 0x3006, "SS"}, {0x7FE0, 0x0010, "OW"},
        {0x6000, 0x3000, "OW"}, {0x5400, 0x1010, "OW"}, {0x0028, 0x1200, "US"},
        {0x0028, 0x3002, "US"}, {0x0028, 0x3006, "US"}, {0xFFFE, 0xE000, "DL"},
        {0xFFFE, 0xE00D, "DL"}, {0xFFFE, 0xE0DD, "DL"}, {0x0008, 0x0016, "UI"},
        {0x0004, 0x1430, "CS"}, {0x0018, 0x0050, "DS"}, {0x0008, 0x0000, "UL"},
    };
    for (const Case& c : cases) {
        DataElement e{};
        e.Group = c.g;
        e.Element = c.e;
        LookupVR(&e);
        EXPECT_EQ(vrOf(&e), c.vr) << std::hex << c.g << "," << c.e;
    }
    const DictEntry* rows = DictionaryRows();
    size_t n = DictionaryRowCount();
    ASSERT_GT(n, 2429u);
    // Group FFFE sorts last, so the item row stands third from the end and the sequence delimiter
    // closes the table.
    EXPECT_EQ(rows[n - 3].Element, 0xE000);
    EXPECT_STREQ(rows[n - 1].Name, "Sequence Delimitation Item");
    // Names are compared exactly as the table stores them, trailing "or" included; DumpLine prints
    // them in that form too.
    EXPECT_STREQ(FindDictEntry(0x6000, 0x3000)->Name, "Overlay Data OB or");
    EXPECT_STREQ(FindDictEntry(0x0028, 0x0106)->Name, "Smallest Image Pixel Value US or");
    // Group lengths for every covered group, retired names marked, exact lookups only.
    for (uint16_t g : {0x0000, 0x0008, 0x0028, 0x300A, 0x5000, 0x6000, 0x7FE0})
        EXPECT_NE(FindDictEntry(g, 0x0000), nullptr) << std::hex << g;
    EXPECT_EQ(FindDictEntry(0x0014, 0x0000), nullptr);
    std::string ret = FindDictEntry(0x0000, 0x0001)->Name;
    EXPECT_EQ(ret.substr(ret.size() - 5), "(RET)");
    // The table is in tag order; a map lookup gives the same row as a scan from the top.
    for (size_t i = 0; i + 1 < n; ++i) {
        // Group in the high half and element in the low half make one number that sorts in tag
        // order: (0008,0016) becomes 0x00080016. The strict comparison below also rules out two
        // rows for one tag.
        uint32_t a = uint32_t(rows[i].Group) << 16 | rows[i].Element;
        uint32_t b = uint32_t(rows[i + 1].Group) << 16 | rows[i + 1].Element;
        ASSERT_LT(a, b) << i;
    }
    DataElement unknown{};
    unknown.Group = 0x0011;
    unknown.VR[0] = 'X';
    unknown.VR[1] = 'Y';
    // A tag without a row gets a fixed text as its name, and the VR the caller had set must
    // survive the lookup.
    EXPECT_EQ(LookupTagName(&unknown), "*** Unidentified ***");
    EXPECT_EQ(vrOf(&unknown), "XY");
}

// Fixes the header forms byte by byte. The short explicit form is 8 bytes: tag, VR, 16-bit length.
// The long one, used here for OB and UT, is 12: tag, VR, two zero bytes, 32-bit length. The flag
// given to BufData picks the byte order, true being big endian.
TEST(ZondraElements, WriteTagHeaderForms) {
    std::string uid(26, '1');
    DataElement* sop = NewTag(0x0008, 0x0016, 26, uid.data(), "UI");
    DataElement* cmd = NewTag(0x0000, 0x0100, 2, "\x30\x00", "US");
    DataElement* ob = NewTag(0x0009, 0x0001, 2, "\x01\x02", "OB");
    DataElement* ut = NewTag(0x0008, 0x0119, 4, "abcd", "UT");
    {
        BufData b(false);
        WriteTag(b, sop, true);
        std::vector<uint8_t> want = {0x08, 0x00, 0x16, 0x00, 'U', 'I', 0x1A, 0x00};
        want.insert(want.end(), uid.begin(), uid.end());
        EXPECT_EQ(bytesOf(b), want);
    }
    {
        BufData b(false);
        // Explicit VR is asked for, yet group 0000 comes out implicit, with a 32-bit length and no
        // VR, as DICOM requires for command elements.
        WriteTag(b, cmd, true);
        EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{0, 0, 0, 1, 2, 0, 0, 0, 0x30, 0}));
    }
    {
        BufData b(false);
        WriteTag(b, ob, true);
        EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{9, 0, 1, 0, 'O', 'B', 0, 0, 2, 0, 0, 0, 1, 2}));
    }
    {
        BufData b(true);
        WriteTag(b, sop, true);
        EXPECT_EQ(b.Data()[0], 0x00);
        EXPECT_EQ(b.Data()[1], 0x08);
        EXPECT_EQ(b.Data()[6], 0x00);
        EXPECT_EQ(b.Data()[7], 0x1A);
        // ReadTag begins at the current position, which the write has left behind the element.
        b.SetPosition(0);
        DataElement back{};
        ASSERT_TRUE(ReadTag(b, &back, true));
        EXPECT_EQ(back.Group, 0x0008);
        EXPECT_EQ(back.Length, 26u);
        // ReadTag allocated the value but the record itself is on the stack, so std::free takes
        // the value alone and FreeTag would be wrong here.
        std::free(back.Value);
    }
    // UT takes the long form in the stream codec and in the file encoding, and reads back.
    {
        BufData b(false);
        WriteTag(b, ut, true);
        // 4 bytes of tag, 2 of VR, 2 reserved, 4 of length and 4 of value make 16. Byte 6 is the
        // first reserved one and byte 8 the low byte of the length.
        EXPECT_EQ(b.Size(), 16u);
        EXPECT_EQ(b.Data()[6], 0);
        EXPECT_EQ(b.Data()[8], 4);
        ListHolder one;
        TList_Add(one.l, NewTag(0x0008, 0x0119, 4, "abcd", "UT"));
        EXPECT_EQ(TagListSize(one.l, true), 16u);
        std::vector<uint8_t> f(16);
        ASSERT_TRUE(SerializeTags(one.l, f.data(), f.size(), true));
        EXPECT_EQ(f, bytesOf(b));
        // One byte less than TagListSize asks for must be refused.
        EXPECT_FALSE(SerializeTags(one.l, f.data(), 15, true));
        MemReader in(f.data(), f.size());
        ReaderState st;
        // These bytes hold no group 0002, so the reader is told beforehand that it stands in the
        // data set.
        st.InMetaGroup = 0;
        uint16_t g, e;
        uint32_t len;
        char vr[2] = {0, 0};
        ASSERT_TRUE(ReadTagHeader(st, in, g, e, len, vr));
        EXPECT_EQ(len, 4u);
        // ReadTagHeader stops behind the 12 header bytes; reading or skipping the value is left to
        // the caller.
        EXPECT_EQ(in.pos, 12u);
        b.SetPosition(0);
        DataElement back{};
        ASSERT_TRUE(ReadTag(b, &back, true));
        EXPECT_EQ(back.Length, 4u);
        EXPECT_EQ(vrOf(&back), "UT");
        std::free(back.Value);
    }
    FreeTag(sop);
    FreeTag(cmd);
    FreeTag(ob);
    FreeTag(ut);
}

// A value longer than a 16-bit length field holds cannot keep a short VR in explicit VR: cutting
// its length would corrupt everything after it. Both encoders write it as UN with a 32-bit length.
TEST(ZondraElements, OverlongShortVRValueIsWrittenAsUN) {
    // 70001 characters and a space make an even 70002, above the 65535 a 16-bit length can hold.
    // Cut to 16 bits it would read 70002 - 65536 = 4466.
    std::string text(70001, 'x');
    text += ' ';
    ListHolder one;
    TList_Add(one.l, NewTag(0x0008, 0x103E, uint32_t(text.size()), text.data(), "LO"));
    TList_Add(one.l, NewTag(0x0010, 0x0010, 4, "AB^C", "PN"));
    // The UN element takes the long header, 12 + 70002, and the PN after it the short one, 8 + 4,
    // so 70026 bytes in all.
    const uint64_t want = 12 + text.size() + 8 + 4;
    EXPECT_EQ(TagListSize(one.l, true), want);
    std::vector<uint8_t> file(want);
    ASSERT_TRUE(SerializeTags(one.l, file.data(), file.size(), true));
    BufData b(false);
    WriteTag(b, one.at(0), true);
    WriteTag(b, one.at(1), true);
    EXPECT_EQ(bytesOf(b), file);
    b.SetPosition(0);
    DataElement back{}, next{};
    ASSERT_TRUE(ReadTag(b, &back, true));
    EXPECT_EQ(vrOf(&back), "UN");
    EXPECT_EQ(back.Length, text.size());
    ASSERT_TRUE(ReadTag(b, &next, true));
    // Finding the PN here proves that the 32-bit length of the UN element leads exactly to its
    // end.
    EXPECT_EQ(next.Group, 0x0010);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(next.Value), next.Length), "AB^C");
    std::free(back.Value);
    std::free(next.Value);
}

TEST(ZondraElements, ReadTagStopsInsideAValueWithoutReadingPastIt) {
    // The header promises 0x20 = 32 bytes of value and two follow.
    const uint8_t cut[] = {0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x20, 0x00, 'A', 'B'};
    BufData b(false, cut, sizeof cut);
    DataElement rec{};
    EXPECT_FALSE(ReadTag(b, &rec, true));
    // After a failed read there is nothing to free: the value is null, the length is back to 0 and
    // the position is at the end of the data.
    EXPECT_EQ(rec.Value, nullptr);
    EXPECT_EQ(rec.Length, 0u);
    EXPECT_EQ(b.Position(), b.Size());
    // Decoding a value that ends inside an element keeps what was complete.
    DataElement* seq = NewTag(0x0008, 0x1115, 0, nullptr, "SQ");
    ListHolder inner;
    AddTag(inner.l, 0x0008, 0x0050, 2, "AB", "SH");
    ASSERT_TRUE(EncodeTagList(seq, inner.l, true, false));
    EXPECT_EQ(seq->Length, 10u);
    // With 9 bytes the SH header still fits, but its two-byte value has one byte left. The element
    // is not complete, so the output list stays empty.
    seq->Length = 9;  // cut the last byte off
    ListHolder out;
    EXPECT_FALSE(DecodeTagValue(seq, out.l, true, false));
    EXPECT_EQ(out.count(), 0);
    seq->Length = 10;
    FreeTag(seq);
}

// With a limit, a longer value is passed over (the element stays, without value) and the next
// element is read from the right place, in either VR encoding; a value cut short still fails.
TEST(ZondraElements, ReadTagPassesOverValuesLongerThanTheLimit) {
    const std::string pixels(1000, '\x7');
    for (bool explicitVR : {true, false}) {
        SCOPED_TRACE(explicitVR ? "explicit" : "implicit");
        ListHolder in;
        // The length of 6 takes in the literal's closing zero, which serves as the padding byte a
        // UID of odd length needs.
        AddTag(in.l, 0x0008, 0x0018, 6, "1.2.3", "UI");
        AddTag(in.l, 0x7FE0, 0x0010, uint32_t(pixels.size()), pixels.data(), "OW");
        AddTag(in.l, 0xFFFA, 0xFFFA, 4, "tail", "OB");
        BufData b(false);
        for (int i = 0; i < in.count(); ++i) WriteTag(b, in.at(i), explicitVR);
        b.SetPosition(0);
        DataElement uid{}, px{}, tail{};
        ASSERT_TRUE(ReadTag(b, &uid, explicitVR, 100));
        ASSERT_TRUE(ReadTag(b, &px, explicitVR, 100));
        ASSERT_TRUE(ReadTag(b, &tail, explicitVR, 100));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(uid.Value), uid.Length), std::string("1.2.3", 6));
        EXPECT_EQ(px.Group, 0x7FE0);
        EXPECT_EQ(px.Value, nullptr);
        // The length is set to 0 together with the missing value, so the record does not tell how
        // long the skipped value was.
        EXPECT_EQ(px.Length, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(tail.Value), tail.Length), "tail");
        EXPECT_EQ(b.Remaining(), 0u);
        std::free(uid.Value);
        std::free(tail.Value);
        // The long value cut short: an error, not a skip past the end.
        BufData cut(false, b.Data(), b.Size() - 20);
        cut.SetPosition(0);
        DataElement a{}, c{};
        ASSERT_TRUE(ReadTag(cut, &a, explicitVR, 100));
        // Taking 20 bytes off reaches into the pixel value. The tail element takes 16 bytes in
        // explicit VR and 12 in implicit, so 4 or 8 of the 1000 bytes are missing.
        EXPECT_FALSE(ReadTag(cut, &c, explicitVR, 100));
        EXPECT_EQ(cut.Position(), cut.Size());
        std::free(a.Value);
    }
}

TEST(ZondraElements, ReadTagHeaderRecoversAnImplicitMetaGroup) {
    // (0002,0000) UL 4 and (0002,0001) written in implicit VR, then a data set element.
    std::vector<uint8_t> s = {0x02, 0, 0, 0, 4, 0, 0, 0, 0x0A, 0, 0, 0,
                              0x02, 0, 0x01, 0, 2, 0, 0, 0, 0, 1,
                              0x08, 0, 0x60, 0, 2, 0, 0, 0, 'C', 'T'};
    // The state keeps its defaults, so the reader starts in the meta group, where explicit VR is
    // the rule. It has to notice that the bytes 04 00, standing where a VR would be, belong to a
    // length.
    ReaderState st;
    MemReader in(s.data(), s.size());
    uint16_t g, e;
    uint32_t len;
    char vr[2] = {0, 0};
    ASSERT_TRUE(ReadTagHeader(st, in, g, e, len, vr));
    EXPECT_EQ(g, 0x0002);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(vr[0], 0);
    EXPECT_FALSE(st.ExplicitVR);
    // The flag goes off at the first element although (0002,0001) still follows; from here on
    // headers are read as implicit ones.
    EXPECT_FALSE(st.InMetaGroup);
    // The header call leaves the value unread. Without this skip its bytes would be taken for the
    // next tag.
    in.Skip(len);
    ASSERT_TRUE(ReadTagHeader(st, in, g, e, len, vr));
    EXPECT_EQ(e, 0x0001);
    EXPECT_EQ(len, 2u);
    in.Skip(len);
    ASSERT_TRUE(ReadTagHeader(st, in, g, e, len, vr));
    EXPECT_EQ(g, 0x0008);
    EXPECT_EQ(len, 2u);
    // A header cut short reports false.
    MemReader cut(s.data(), 6);
    ReaderState st2;
    EXPECT_FALSE(ReadTagHeader(st2, cut, g, e, len, vr));
}

TEST(ZondraElements, ExpandSequenceGivesTheFlatForm) {
    // A packed SQ with two defined-length items, encoded explicit little endian.
    ListHolder item1, item2, items;
    AddTag(item1.l, 0x0008, 0x1150, 4, "1.2\0", "UI");
    AddTag(item2.l, 0x0008, 0x1155, 4, "3.4\0", "UI");
    AddTag(item2.l, 0x0010, 0x0020, 2, "ID", "LO");
    DataElement* i1 = AddTag(items.l, 0xFFFE, 0xE000, 0, nullptr, nullptr);
    DataElement* i2 = AddTag(items.l, 0xFFFE, 0xE000, 0, nullptr, nullptr);
    // The items must be filled before the sequence is, since encoding the list takes in their
    // values. The first becomes 8 + 4 = 12 bytes, the second 12 + 8 + 2 = 22, and the sequence 8 +
    // 12 + 8 + 22 = 50.
    ASSERT_TRUE(EncodeTagList(i1, item1.l, true, false));
    ASSERT_TRUE(EncodeTagList(i2, item2.l, true, false));
    DataElement* sq = NewTag(0x0008, 0x1115, 0, nullptr, "SQ");
    ASSERT_TRUE(EncodeTagList(sq, items.l, true, false));
    ReaderState st;
    st.InMetaGroup = 0;
    ListHolder flat;
    ASSERT_TRUE(ExpandSequence(st, sq, flat.l));
    // Defined lengths turn into undefined ones, and undefined ones need delimiters. One sequence,
    // two items and three elements, plus two item delimiters and a sequence delimiter, make nine
    // records.
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x00081115, 0xFFFFFFFF}, {0xFFFEE000, 0xFFFFFFFF}, {0x00081150, 4},
        {0xFFFEE00D, 0}, {0xFFFEE000, 0xFFFFFFFF}, {0x00081155, 4},
        {0x00100020, 2}, {0xFFFEE00D, 0}, {0xFFFEE0DD, 0}};
    ASSERT_EQ(flat.count(), int(want.size()));
    for (int i = 0; i < flat.count(); ++i) {
        DataElement* e = flat.at(i);
        EXPECT_EQ(uint32_t(e->Group) << 16 | e->Element, want[i].first) << i;
        EXPECT_EQ(e->Length, want[i].second) << i;
    }
    EXPECT_EQ(vrOf(flat.at(0)), "SQ");
    EXPECT_EQ(vrOf(flat.at(3)), "DL");
    EXPECT_EQ(vrOf(flat.at(8)), "DL");
    EXPECT_EQ(std::memcmp(flat.at(5)->Value, "3.4\0", 4), 0);
    // The expansion leaves sq with its caller; the flat list has records of its own, which the
    // holder frees.
    FreeTag(sq);
}

TEST(ZondraElements, DeepNestingIsRefusedNotRecursedWithoutEnd) {
    // Items nested 1000 deep: each level is an item whose value is the next item.
    std::vector<uint8_t> v;
    // Built from the inside out: a round puts an 8-byte item header before what is there, so the
    // innermost length is 0 and the result is 8000 bytes. The length goes in low byte first, 264
    // as 08 01 00 00.
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> outer = {0xFE, 0xFF, 0x00, 0xE0};
        uint32_t n = uint32_t(v.size());
        for (int k = 0; k < 4; ++k) outer.push_back(uint8_t(n >> (8 * k)));
        outer.insert(outer.end(), v.begin(), v.end());
        v.swap(outer);
    }
    DataElement* sq = NewTag(0x0008, 0x1115, uint32_t(v.size()), v.data(), "SQ");
    ReaderState st;
    st.InMetaGroup = 0;
    ListHolder flat, conv;
    // The lengths are right at each level, so depth is the sole reason to refuse. Both walkers
    // must return false before the stack runs out.
    EXPECT_FALSE(ExpandSequence(st, sq, flat.l));
    EXPECT_FALSE(ConvertNestedValue(sq, conv.l, true, false, false, false));
    FreeTag(sq);
}

TEST(ZondraElements, ConvertNestedValueReencodesPackedContent) {
    // Source, implicit VR: SQ content = item(defined) { (0008,1150) UI, SQ(undefined) item(undef)
    // (0010,0020) delim delim }.
    ListHolder inner;
    AddTag(inner.l, 0x0008, 0x1150, 4, "1.2\0", "UI");
    AddTag(inner.l, 0x0040, 0x0275, 0xFFFFFFFF, nullptr, "SQ");
    AddTag(inner.l, 0xFFFE, 0xE000, 0xFFFFFFFF, nullptr, nullptr);
    AddTag(inner.l, 0x0010, 0x0020, 2, "ID", "LO");
    AddTag(inner.l, 0xFFFE, 0xE00D, 0, nullptr, nullptr);
    AddTag(inner.l, 0xFFFE, 0xE0DD, 0, nullptr, nullptr);
    ListHolder items;
    DataElement* item = AddTag(items.l, 0xFFFE, 0xE000, 0, nullptr, nullptr);
    ASSERT_TRUE(EncodeTagList(item, inner.l, false, false));
    // In implicit VR a header takes 8 bytes: UI 8 + 4, SQ 8, item 8, LO 8 + 2, and two delimiters
    // of 8 make 54.
    EXPECT_EQ(item->Length, 12u + 8 + 8 + 10 + 8 + 8);
    DataElement* sq = NewTag(0x0008, 0x1115, 0, nullptr, "SQ");
    ASSERT_TRUE(EncodeTagList(sq, items.l, false, false));

    ListHolder out;
    ASSERT_TRUE(ConvertNestedValue(sq, out.l, false, true, false, false));
    // One record comes out, the item with its length worked out anew. It grows from 54 to 58 bytes
    // because the explicit SQ header takes 12 bytes where the implicit one took 8.
    ASSERT_EQ(out.count(), 1);
    DataElement* conv = out.at(0);
    // Explicit: UI 8+4, SQ 12 (undefined), item 8, LO 8+2, delimiters 8 + 8.
    EXPECT_EQ(conv->Length, 12u + 12 + 8 + 10 + 8 + 8);
    ListHolder back;
    ASSERT_TRUE(DecodeTagValue(conv, back.l, true, false));
    ASSERT_EQ(back.count(), 6);
    // The inner sequence had an undefined length and keeps it, so its delimiters must still be in
    // the content; they are two of the six records.
    EXPECT_EQ(back.at(1)->Length, 0xFFFFFFFFu);
    EXPECT_EQ(vrOf(back.at(1)), "SQ");
    // The implicit source bytes carry no VR, so this LO was filled in from the dictionary during
    // the conversion.
    EXPECT_EQ(vrOf(back.at(3)), "LO");
    FreeTag(sq);
}

// The second argument of DumpLine is the depth: 1 gives no indent and each further level three
// dots, so 3 gives six. The length is padded to two places.
TEST(ZondraElements, DumpLines) {
    DataElement* pn = NewTag(0x0010, 0x0010, 8, "DOE^JOHN", "PN");
    EXPECT_EQ(DumpLine(pn, 1), "(0010,0010),  8,\tPN, \"DOE^JOHN\" - Patient's Name");
    DataElement* us = NewTag(0x0028, 0x0010, 6, "\x00\x02\x00\x02\x00\x02", "US");
    // Six bytes of US are three numbers, and a fixed word replaces them in the line.
    EXPECT_EQ(DumpLine(us, 3), "......(0028,0010),  6,\tUS, \"Vector!!\" - Rows");
    DataElement* ss = NewTag(0x0028, 0x0106, 2, "\xFF\xFF", "SS");
    EXPECT_EQ(DumpLine(ss, 1),
              "(0028,0106),  2,\tSS, \"-1\" - Smallest Image Pixel Value US or");
    std::string big(300, 'x');
    DataElement* lt = NewTag(0x0008, 0x4000, 300, big.data(), "LT");
    // A value of 300 bytes is left out, and the name with it, so the line ends after the VR.
    EXPECT_EQ(DumpLine(lt, 1), "(0008,4000), 300,\tLT");
    DataElement* und = NewTag(0x7FE0, 0x0010, 0xFFFFFFFF, nullptr, "OB");
    // The undefined length is printed as a signed number, -1. The VR shown is the dictionary's OW,
    // not the OB held in the record.
    EXPECT_EQ(DumpLine(und, 1), "(7FE0,0010), -1,\tOW");
    for (DataElement* e : {pn, us, ss, lt, und}) FreeTag(e);
}

TEST(ZondraElements, MessageIdCounter) {
    // The counter outlives a single test, so it is reset before the first number is checked. Both
    // functions draw on it: after 5 the plain one gives 6, and the odd one then gives 7.
    ResetMessageIds();
    EXPECT_EQ(NextOddMessageId(), 1u);
    EXPECT_EQ(NextOddMessageId(), 3u);
    EXPECT_EQ(NextOddMessageId(), 5u);
    EXPECT_EQ(NextMessageId(), 6u);
    EXPECT_EQ(NextOddMessageId(), 7u);
    ResetMessageIds();
    EXPECT_EQ(NextMessageId(), 1u);
}
