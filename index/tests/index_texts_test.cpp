// The header texts of the index read from a file opened once (whole in memory, or through its
// descriptor) against the same texts read by name, over files of every kind the sample set has:
// implicit and big endian syntaxes, no meta group, deflated, encapsulated, private and nested
// sequences, cut files. The one-read path reads only the elements the index needs, so any
// element it would take differently shows here. Also the copy a registration makes from it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "index/index_texts.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

const fs::path kSamples = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void expectSame(const HeaderIndexTexts& a, const HeaderIndexTexts& b) {
    for (size_t i = 0; i < a.texts.size(); ++i) EXPECT_EQ(a.texts[i], b.texts[i]) << "text " << i + 1;
    EXPECT_EQ(a.transferSyntax, b.transferSyntax);
    EXPECT_EQ(a.callingAeTitle, b.callingAeTitle);
    EXPECT_EQ(a.stationName, b.stationName);
    EXPECT_EQ(a.institutionName, b.institutionName);
    EXPECT_EQ(a.studyId, b.studyId);
    EXPECT_EQ(a.hasPatientId, b.hasPatientId);
    EXPECT_EQ(a.hasAccessionNumber, b.hasAccessionNumber);
    EXPECT_EQ(a.hasStudyId, b.hasStudyId);
}

}  // namespace

TEST(IndexTexts, OneReadGivesTheTextsOfTheReadByName) {
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample files";
    size_t checked = 0;
    for (const auto& e : fs::directory_iterator(kSamples)) {
        if (!e.is_regular_file() || e.path().extension() != ".dcm") continue;
        const std::string path = e.path().string();
        SCOPED_TRACE(path);
        HeaderIndexTexts byName;
        ASSERT_TRUE(ReadHeaderIndexTexts(path, byName));
        for (uint64_t limit : {ObjectSource::kWholeLimit, uint64_t(0)}) {
            ObjectSource source;
            ASSERT_TRUE(source.open(path, nullptr, limit));
            EXPECT_EQ(source.whole(), source.size() <= limit);
            HeaderIndexTexts once;
            ASSERT_TRUE(ReadHeaderIndexTexts(source, path, once));
            expectSame(byName, once);
        }
        ++checked;
    }
    EXPECT_GT(checked, 50u);
}

namespace {

// Explicit VR little endian elements for hand-made data sets.
std::string el(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    std::string out;
    auto u16 = [&](uint32_t v) { out += char(v & 0xFF); out += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    u16(g);
    u16(e);
    out += vr;
    std::string v = value;
    if (v.size() % 2) v += ' ';
    if (std::string(vr) == "SQ" || std::string(vr) == "OB") {
        u16(0);
        u32(uint32_t(v.size()));
    } else {
        u16(uint32_t(v.size()));
    }
    return out + v;
}
std::string raw(uint16_t g, uint16_t e, uint32_t length) {
    std::string out;
    for (uint32_t v : {uint32_t(g), uint32_t(e)}) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    for (int k = 0; k < 4; ++k) out += char((length >> (8 * k)) & 0xFF);
    return out;
}
// A sequence of undefined length holding one item of undefined length with `inside`.
std::string undefinedSequence(uint16_t g, uint16_t e, const std::string& inside) {
    std::string out;
    out += char(g & 0xFF);
    out += char(g >> 8);
    out += char(e & 0xFF);
    out += char(e >> 8);
    out += "SQ";
    out += std::string(2, '\0');
    out += std::string(4, '\xFF');
    return out + raw(0xFFFE, 0xE000, 0xFFFFFFFF) + inside + raw(0xFFFE, 0xE00D, 0) + raw(0xFFFE, 0xE0DD, 0);
}

}  // namespace

// The values-only read keeps what decides the parse (nesting, a tag met as a plain element and
// again as a sequence, or the other way round, in the data set and inside items) as the tree
// does: on hand-made data sets both give the same texts.
TEST(IndexTexts, ValuesOnlyReadFollowsTheTreeOnTagsMetTwice) {
    varkon::testing::TempDir dir("indextexts");
    const std::string tail = el(0x0020, 0x000D, "UI", "1.2.3") + el(0x0020, 0x000E, "UI", "1.2.3.4") +
                             el(0x0008, 0x0018, "UI", "1.2.3.4.5");
    struct Case {
        const char* label;
        std::string body;
    };
    const Case cases[] = {
        {"plain, then a sequence of the same tag",
         el(0x0010, 0x0020, "LO", "P1") +
             undefinedSequence(0x0010, 0x0020, el(0x0010, 0x0010, "PN", "Inner") + el(0x0020, 0x000D, "UI", "9.9")) +
             tail},
        {"a sequence, then plain of the same tag",
         undefinedSequence(0x0010, 0x0020, el(0x0010, 0x0020, "LO", "Inner")) + el(0x0010, 0x0020, "LO", "P2") + tail},
        {"plain then a sequence of one tag inside an item",
         undefinedSequence(0x0008, 0x1140,
                           el(0x0008, 0x1150, "UI", "7.7") +
                               undefinedSequence(0x0008, 0x1150, el(0x0010, 0x0010, "PN", "Deep"))) +
             el(0x0010, 0x0010, "PN", "Root^Name") + tail},
        {"one plain tag twice", el(0x0010, 0x0010, "PN", "First") + el(0x0010, 0x0010, "PN", "Second") + tail},
        {"a sequence of defined length", el(0x0008, 0x1140, "SQ", raw(0xFFFE, 0xE000, 10) + el(0x0010, 0x0010, "PN", "In")) +
                                             el(0x0008, 0x0060, "CS", "CT") + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = std::string(128, '\0') + "DICM" + c.body;
        const fs::path file = dir / "made.dcm";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        HeaderIndexTexts byName;
        ASSERT_TRUE(ReadHeaderIndexTexts(file.string(), byName));
        EXPECT_EQ(Text(byName.texts, kTextSopInstanceUid), "1.2.3.4.5");
        for (uint64_t limit : {ObjectSource::kWholeLimit, uint64_t(0)}) {
            ObjectSource source;
            ASSERT_TRUE(source.open(file.string(), nullptr, limit));
            HeaderIndexTexts once;
            ASSERT_TRUE(ReadHeaderIndexTexts(source, file.string(), once));
            expectSame(byName, once);
        }
    }
}

TEST(IndexTexts, CopiesAreTheSourceWhetherReadWholeOrNot) {
    varkon::testing::TempDir dir("indextexts");
    const fs::path big = dir / "big.dcm";
    std::string content(size_t(ObjectSource::kWholeLimit) * 3 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
    std::ofstream(big, std::ios::binary) << content;
    for (uint64_t limit : {ObjectSource::kWholeLimit * 4, uint64_t(0)}) {
        ObjectSource source;
        ASSERT_TRUE(source.open(big.string(), nullptr, limit));
        const fs::path out = dir / ("copy" + std::to_string(limit));
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(source.copyTo(fd));
        ::close(fd);
        EXPECT_EQ(slurp(out), content) << limit;
    }
}

TEST(IndexTexts, MissingAndNonRegularFilesAreRefused) {
    varkon::testing::TempDir dir("indextexts");
    ObjectSource source;
    std::string error;
    EXPECT_FALSE(source.open((dir / "none.dcm").string(), &error));
    EXPECT_TRUE(source.gone());
    EXPECT_NE(error.find("none.dcm"), std::string::npos);
    const fs::path fifo = dir / "pipe.dcm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(source.open(fifo.string(), &error));  // refused at once, never waiting for a writer
    EXPECT_FALSE(source.gone());
    EXPECT_FALSE(source.open(dir.path().string(), &error));
}

// Names in the set each file declares reach the index as its 8-bit text, characters it lacks
// marked "?"; the cleaning after it leaves every converted character whole (0xA7 is the second
// byte of "ç" in UTF-8 and a byte the cleaning drops).
TEST(IndexTexts, NamesAreConvertedFromTheDeclaredSetBeforeTheyAreCleaned) {
    varkon::testing::TempDir tmp("idxcharset");
    const fs::path charsets = "/usr/lib/python3/dist-packages/pydicom/data/charset_files";
    auto made = [&](const std::string& charset, const std::string& name) {
        const fs::path f = tmp / (std::to_string(std::hash<std::string>{}(charset + name)) + ".dcm");
        std::ofstream(f.string() + ".dump")
            << (charset.empty() ? "" : "(0008,0005) CS [" + charset + "]\n") << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n"
            << "(0008,0018) UI [1.2.3.4]\n(0008,1030) LO [Kn\xC3\xB6" "chel]\n(0010,0010) PN [" << name
            << "]\n(0020,000d) UI [1.2.3]\n(0020,000e) UI [1.2.3.1]\n";
        const std::string cmd = "dump2dcm +te '" + f.string() + ".dump' '" + f.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return f;
    };
    struct Case {
        fs::path file;
        std::string name, description;
    };
    // Ł, Ż, ł and ć have no byte in the index's text; ó has.
    std::vector<Case> cases = {
        {made("ISO_IR 192", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois"), "Gon\xE7" "alves^Fran\xE7ois", "Kn\xF6" "chel"},
        {made("ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen"), "M\xFCller^J\xFCrgen", "Kn\xF6" "chel"},
        {made("ISO_IR 192", "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"), "?ukasz^?\xF3" "??", "Kn\xF6" "chel"},
    };
    if (fs::is_directory(charsets)) {
        cases.push_back({charsets / "chrFren.dcm", "Buc^J\xE9r\xF4me", ""});    // Latin-1: bytes kept
        cases.push_back({charsets / "chrRuss.dcm", "???ce??yp?", ""});  // Cyrillic letters marked, Latin ones kept
    }
    for (const Case& c : cases) {
        HeaderIndexTexts byName, once;
        ASSERT_TRUE(ReadHeaderIndexTexts(c.file.string(), byName)) << c.file;
        ObjectSource source;
        ASSERT_TRUE(source.open(c.file.string()));
        ASSERT_TRUE(ReadHeaderIndexTexts(source, c.file.string(), once));
        expectSame(byName, once);
        EXPECT_EQ(Text(byName.texts, kTextPatientName), c.name) << c.file;
        EXPECT_EQ(CleanIndexField(Text(byName.texts, kTextPatientName)), c.name) << c.file;
        if (!c.description.empty()) EXPECT_EQ(Text(byName.texts, kTextStudyDescription), c.description);
    }
}
