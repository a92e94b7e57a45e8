/*
 * Checks how series descriptions become protocol keys, how the holder finds entries and applies
 * its rules, and how protocols survive being written to an ini file. The text rules are tested
 * with tables of input and expected result. The storage tests write through an IniFile and read
 * the values back, either in memory or, where the bytes on disk matter, through a second IniFile
 * opened on the saved path. The expected file texts are the stored format itself, so a change to
 * one of them is a change of the format.
 */
#include "core/hanging/hanging_protocols.h"

#include "platform/ini.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace varkon::core;
using varkon::platform::IniFile;

TEST(HangingProtocols, ProtocolKeys) {
    // "AX T2 (fs)" first becomes "AX.T2..fs." and then loses one final dot. "." stays because a
    // key of one character is not shortened, while ".." becomes ".".
    const std::pair<std::string, std::string> cases[] = {
        {"AX T2 (fs)", "AX.T2..fs"}, {"T1 SE.", "T1.SE"}, {".", "."}, {"", ""},
        {"a+b-c/d\\e", "a+b-c/d\\e"}, {"x_y^z,1", "x.y.z.1"}, {"\xC4rger\t", "\xC4rger"}, {"..", "."},
    };
    for (const auto& [in, key] : cases) EXPECT_EQ(MakeProtocolKey(in), key) << in;
}

// Every letter of the 8-bit code page stays in the key (signs and the multiplication sign do
// not); the former rule, by which stored protocols are still found, made each of them ".".
TEST(HangingProtocols, AccentedLettersStayInTheKeyTheFormerKeyDotsThem) {
    // Literals are split after a hex escape where the next character is itself a hex digit:
    // "\xE7a" would be read as one longer escape. The five bytes of the third row give five dots
    // by the former rule, and one trailing dot is dropped, hence four.
    const struct {
        const char *in, *key, *former;
    } cases[] = {
        {"\xC9tude thoracique", "\xC9tude.thoracique", ".tude.thoracique"},
        {"Gon\xE7" "alves \xC7", "Gon\xE7" "alves.\xC7", "Gon.alves."},
        {"\x8A\x9C\x9F\xFF\xDF", "\x8A\x9C\x9F\xFF\xDF", "...."},
        {"3\xD7" "5 \xB0\xA9", "3.5..", "3.5.."},
        {"\xC9", "\xC9", "."},
        {"T1 \xC9 ", "T1.\xC9", "T1.."},
        {"AX T2 (fs)", "AX.T2..fs", "AX.T2..fs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeProtocolKey(c.in), c.key) << c.in;
        EXPECT_EQ(MakeFormerProtocolKey(c.in), c.former) << c.in;
    }
}

TEST(HangingProtocols, CommaTextQuoting) {
    // A list of one empty item is written as a pair of quotes, which tells it from the list
    // without items. An empty item between others needs no quotes, as the two commas already show
    // it.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"AX.T1", "COR"}, "AX.T1,COR"},
        {{""}, "\"\""},
        {{"a b", "c"}, "\"a b\",c"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"x,y", "z"}, "\"x,y\",z"},
        {{"a", "", "b"}, "a,,b"},
        {{}, ""},
    };
    for (const auto& [items, text] : cases) {
        EXPECT_EQ(CommaText(items), text);
        if (!items.empty()) EXPECT_EQ(ParseCommaText(text), items) << text;
    }
}

TEST(HangingProtocols, HolderLookupsAndRules) {
    THangingProtocolClass h;
    // The pointer stays valid while more entries are added: the holder keeps each entry behind a
    // unique_ptr, so growth of its vector moves the pointers and not the entries.
    auto* first = h.AddProtocol("AX.T2", h.NewEntry());
    first->ViewNumber = 1;
    h.AddProtocol("ax.t2", h.NewEntry())->ViewNumber = 2;
    h.AddProtocol("COR", h.NewEntry());
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.FindProtocol("Ax.T2"), first);  // equal keys: only the first is reached
    EXPECT_EQ(h.FindProtocol("SAG"), nullptr);
    THPArray* e = nullptr;
    std::string key;
    EXPECT_FALSE(h.GetEntry(3, e, key));
    EXPECT_FALSE(h.GetEntry(-1, e, key));
    ASSERT_TRUE(h.GetEntry(1, e, key));
    EXPECT_EQ(key, "ax.t2");
    EXPECT_EQ(e->ViewNumber, 2);

    // The sorted list is "AX", "AX.T". "AX.T1" begins with both and the last match wins, so the
    // longer rule gives the key. "SAG" begins with neither and is its own key.
    h.SetSubStrings({"AX.T", "AX", "ax"});  // sorted, duplicates (by case) ignored
    ASSERT_EQ(h.SubStrings().size(), 2u);
    std::string k;
    h.MatchSubstringRule("AX.T1", k);
    EXPECT_EQ(k, "AX.T");
    h.MatchSubstringRule("SAG", k);
    EXPECT_EQ(k, "SAG");

    h.ComprehensiveDescription = "AX.T1.SE,COR.T2,SAG";
    std::string text;
    h.ApplySubstringRules(text);
    EXPECT_EQ(text, "AX.T1.SE,COR.T2,SAG");  // rule matching off
    h.RuleMatching = true;
    // Setting rules replaces the former list. From "AX" to the next comma the piece is "AX.T1.SE",
    // which becomes "AX"; the other two items do not hold the rule.
    h.SetSubStrings({"AX"});
    h.ApplySubstringRules(text);
    EXPECT_EQ(text, "AX,COR.T2,SAG");
    // The piece found is "T2.FS". It is replaced without regard to case, so "t2.fs" in the second
    // item also turns into the rule, in the rule's own spelling.
    h.SetSubStrings({"T2"});
    h.ComprehensiveDescription = "COR.T2.FS,SAG.t2.fs";
    h.ApplySubstringRules(text);
    EXPECT_EQ(text, "COR.T2,SAG.T2");  // only the tail from the rule on, found without case

    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(h.SubStrings().size(), 1u);
    EXPECT_TRUE(h.RuleMatching);
    h.AddProtocol("sag", h.NewEntry());
    h.AddProtocol("AX", h.NewEntry());
    h.AddProtocol("Cor T", h.NewEntry());
    h.BuildComprehensiveDescription();
    EXPECT_EQ(h.ComprehensiveDescription, "AX,\"Cor T\",sag");
}

TEST(HangingProtocols, FilesRoundTripByteForByte) {
    varkon::testing::TempDir dir;
    EXPECT_EQ(HangingProtocolFile(dir.str(), "CT"), dir.str() + "/Hangings/CT.ini");
    IniFile missing;
    const THangingGeneral g = ReadHangingGeneral(missing);
    EXPECT_TRUE(g.AutoLayout);
    EXPECT_EQ(g.PresentationMode, 4);
    EXPECT_EQ(g.DefaultTool, 0);
    EXPECT_TRUE(g.TextOverlay && g.BitmapOverlay);
    EXPECT_EQ(g.SpecificLookUpTag, -1);

    std::filesystem::create_directories(dir / "Hangings");
    const std::string path = HangingProtocolFile(dir.str(), "MR");
    {
        IniFile ini(path);
        THangingGeneral w;
        w.AutoLayout = false;
        w.Monitor1Rows = 2;
        w.DefaultTool = 8;
        WriteHangingGeneral(ini, w);
        WriteSubStringList(ini, {"AX", "COR T"});
        THangingSpecific p;
        p.ProtocolName = "Knee";
        THPArray e;
        e.ViewNumber = 19;
        e.Monitor = 2;
        e.WindowType = 2;
        e.WinWidth = 400;
        e.WinCenter = 40;
        p.Series.emplace_back("AX", e);
        // NumberOfSeries holds the last index and not the count: these two entries give 1. A value
        // of 0 would already mean one entry, so the protocol without series written below has to
        // read back as different from that.
        p.Series.emplace_back("COR", THPArray{});
        WriteHangingSpecific(ini, "AX,COR", p);
        THangingSpecific none;
        WriteHangingSpecific(ini, "Empty", none);
        ASSERT_TRUE(ini.save());
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("[AX,COR]\r\nAutoLayout=0\r\nMonitor1Rows=1\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("NumberOfSeries=1\r\nProtocolName=Knee\r\nSeriesDescription[0]=AX\r\nViewNumber[0]=19\r\n"
                         "Rotation[0]=0\r\nZoom[0]=0\r\nMonitor[0]=2\r\nZoomType[0]=0\r\nWindowType[0]=2\r\n"
                         "WinWidth[0]=400\r\nWinCenter[0]=40\r\nSeriesDescription[1]=COR\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("[SubStringList]\r\nAX=\r\nCOR T=\r\n"), std::string::npos);

    IniFile back(path);
    EXPECT_EQ(back.toText(), bytes);  // read and written again: the same bytes
    EXPECT_FALSE(ReadHangingGeneral(back).AutoLayout);
    EXPECT_EQ(ReadHangingGeneral(back).DefaultTool, 8);
    EXPECT_EQ(ReadSubStringList(back), (std::vector<std::string>{"AX", "COR T"}));
    THangingSpecific p;
    ASSERT_TRUE(ReadHangingSpecific(back, "ax,cor", p));
    ASSERT_EQ(p.Series.size(), 2u);
    EXPECT_EQ(p.Series[0].first, "AX");
    EXPECT_EQ(p.Series[0].second.ViewNumber, 19);
    EXPECT_EQ(p.Series[0].second.WinCenter, 40);
    EXPECT_EQ(p.Series[1].second.WinWidth, -1);
    THangingSpecific empty;
    ASSERT_TRUE(ReadHangingSpecific(back, "Empty", empty));
    EXPECT_TRUE(empty.Series.empty());
    EXPECT_FALSE(ReadHangingSpecific(back, "nothing", empty));
}

// Rules and names that one line of the file cannot hold as they are: each is either read back
// exactly or refused with a message naming it, and a refused write leaves the file as it was.
TEST(HangingProtocols, WhatALineCannotHoldIsRefusedNotLost) {
    struct Case {
        std::string rule;
        bool storable;
    };
    // Position decides: "[", ";" and "#" are refused only as the first character, and "]" only in
    // section names, so "a]b" and "x#y;z" can be stored as rules.
    const std::vector<Case> rules = {
        {"AX=T1", false},     {" SAG", false},        {"[bracket]", false}, {";note", false},
        {"COR ", false},      {"T2 FLAIR", true},     {"a]b", true},        {"x#y;z", true},
        {"\xC4nderung", true}, {"AX\r\nDWI", false},  {"", false},
    };
    std::vector<std::string> good, all;
    for (const auto& c : rules) {
        EXPECT_EQ(HangingRuleProblem(c.rule).empty(), c.storable) << c.rule;
        if (!c.storable) EXPECT_NE(HangingRuleProblem(c.rule).find("\"" + c.rule + "\""), std::string::npos);
        if (c.storable) good.push_back(c.rule);
        all.push_back(c.rule);
    }
    varkon::testing::TempDir dir;
    const std::string path = (dir / "MR.ini").string();
    {
        IniFile ini(path);
        // The good list goes in first so that the refused write has something it could damage. One
        // bad rule refuses the whole list, and the file read below must still give the good one.
        ASSERT_TRUE(WriteSubStringList(ini, good));
        std::string message;
        EXPECT_FALSE(WriteSubStringList(ini, all, &message));
        EXPECT_NE(message.find("AX=T1"), std::string::npos);
        EXPECT_NE(message.find("[bracket]"), std::string::npos);

        THangingSpecific p;
        p.ProtocolName = "Knee";
        p.Series.emplace_back("AX", THPArray{});
        // A "]" would end the section's name: the protocol could not be found again.
        for (const std::string& bad : {std::string("AX,[COR]x"), std::string(" AX"), std::string("")}) {
            message.clear();
            EXPECT_FALSE(WriteHangingSpecific(ini, bad, p, &message)) << bad;
            EXPECT_FALSE(message.empty()) << bad;
        }
        THangingSpecific blankName = p;
        blankName.ProtocolName = " Knee";
        // The section name "AX" is valid, so this refusal comes from the protocol name alone. No
        // section "AX" may exist in the saved file.
        EXPECT_FALSE(WriteHangingSpecific(ini, "AX", blankName, &message));
        EXPECT_NE(message.find("\" Knee\""), std::string::npos);
        ASSERT_TRUE(ini.save());
    }
    IniFile back(path);
    EXPECT_EQ(ReadSubStringList(back), good);
    THangingSpecific p;
    // "AX,[COR" is what the section name "AX,[COR]x" would shrink to if its first "]" ended it.
    EXPECT_FALSE(ReadHangingSpecific(back, "AX,[COR", p));
    EXPECT_FALSE(back.sectionExists("AX"));
}

TEST(HangingProtocols, NumbersOutOfRangeTakeTheDefault) {
    IniFile ini;
    // The numbers sit at the edges: -2147483649 is one below the smallest int, and 2147483647 is
    // the largest and is kept. Cut to 32 bits, 99999999999 would show up as 1215752191. The
    // longest number does not even fit 64 bits.
    ini.loadFromText("[GENERAL]\r\nMonitor1Cols=99999999999\r\nMonitor1Rows=-2147483649\r\nMonitor2Rows=3\r\n"
                     "DefaultZoom=2147483647\r\nDefaultTool=99999999999999999999999\r\n"
                     "[AX]\r\nMonitor1Cols=99999999999\r\nNumberOfSeries=4294967296\r\nDefaultWindowing=2\r\n");
    const THangingGeneral g = ReadHangingGeneral(ini);
    EXPECT_EQ(g.Monitor1Cols, 1);
    EXPECT_EQ(g.Monitor1Rows, 1);
    EXPECT_EQ(g.Monitor2Rows, 3);
    EXPECT_EQ(g.DefaultZoom, 2147483647);
    EXPECT_EQ(g.DefaultTool, 0);
    THangingSpecific p;
    ASSERT_TRUE(ReadHangingSpecific(ini, "AX", p));
    EXPECT_EQ(p.Monitor1Cols, 1);
    EXPECT_EQ(p.Series.size(), 1u);  // NumberOfSeries unreadable: 0, one entry
    EXPECT_EQ(p.DefaultWindowing, 2);
}

// The editor's save of a protocol with fewer series than before: the new keys are written over
// the old ones in place, and the keys of the old third series stay in the file.
TEST(HangingProtocols, KeepingSaveLeavesKeysTheNewEntriesDoNotOverwrite) {
    IniFile ini;
    THangingSpecific three;
    for (const char* k : {"A", "B", "C"}) three.Series.emplace_back(k, THPArray{});
    ASSERT_TRUE(WriteHangingSpecific(ini, "A,B,C", three));
    ini.writeString("A,B,C", "Comment", "mine");
    THangingSpecific two;
    two.ProtocolName = "Two";
    two.Series.emplace_back("A", THPArray{});
    two.Series.emplace_back("B", THPArray{});
    two.Series[1].second.Rotation = 90;
    // NumberOfSeries falls from 2 to 1 here. ReadHangingSpecific stops at that index, so it no
    // longer reaches the old third series although its keys stay in the section.
    ASSERT_TRUE(WriteHangingSpecific(ini, "A,B,C", two, nullptr, true));
    EXPECT_EQ(ini.readString("A,B,C", "Comment"), "mine");
    EXPECT_EQ(ini.readString("A,B,C", "SeriesDescription[2]"), "C");
    EXPECT_EQ(ini.readInteger("A,B,C", "NumberOfSeries", 0), 1);
    EXPECT_EQ(ini.readInteger("A,B,C", "Rotation[1]", 0), 90);
    // The plain write replaces the section.
    ASSERT_TRUE(WriteHangingSpecific(ini, "A,B,C", two));
    EXPECT_FALSE(ini.valueExists("A,B,C", "Comment"));
    EXPECT_FALSE(ini.valueExists("A,B,C", "SeriesDescription[2]"));
}

TEST(HangingProtocols, ModalitiesThatCannotNameAFile) {
    // "CT\\SR" passes because a backslash does not separate folders here, and "OT..X" because its
    // dots are not a whole path part.
    for (const char* ok : {"CT", "CT\\SR", "MR", "OT..X"}) EXPECT_EQ(HangingModalityProblem(ok), "") << ok;
    for (const char* bad : {"", "..", ".", "../CT", "CT/SR", "C\tT", "CT\r"})
        EXPECT_NE(HangingModalityProblem(bad), "") << bad;
}
