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

#include "core/index/index_texts.h"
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
