// The objects the tests make are the bytes DCMTK's dcmodify writes for the same values.
#include <gtest/gtest.h>

#include <filesystem>

#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace varkon::dorrit::testing {
namespace {

namespace fs = std::filesystem;

TEST(Fixtures, MadeObjectsAreWhatDcmodifyWrites) {
    varkon::testing::TempDir dir;
    const fs::path samples = varkon::testing::pydicomTestFiles();
    struct Case {
        fs::path source;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const Case cases[] = {
        {SampleCT(), {{"(0008,0018)", "1.2.826.0.1.777.1.1.1"}, {"(0010,0010)", "Other^Patient"}}},
        // Several UIDs, a new element, Latin-1 bytes.
        {SampleMR(),
         {{"(0020,000d)", "1.2.826.0.1.777.1"}, {"(0020,000e)", "1.2.826.0.1.777.1.1"}, {"(0008,0060)", "CT"},
          {"(0008,0080)", "M\xfcnchen"}}},
        // Another class, an element inside a new sequence item.
        {SampleCT(), {{"(0008,0016)", "1.2.840.10008.5.1.4.1.1.11.1"}, {"(0040,0275)[0].(0040,0009)", "SPS1"}}},
        // Compressed, big endian, implicit VR (with a private element).
        {samples / "JPEG2000.dcm", {{"(0008,0050)", "ACC1"}}},
        {samples / "MR_small_bigendian.dcm", {{"(0008,0050)", "ACC2"}}},
        {samples / "MR_small_implicit.dcm", {{"(0008,0050)", "ACC3"}, {"(0011,0010)", "OWN"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " #" + std::to_string(n));
        const fs::path made = dir.path() / ("made" + std::to_string(n) + ".dcm");
        const fs::path modified = dir.path() / ("modified" + std::to_string(n++) + ".dcm");
        MakeObject(c.source, made, c.values);
        fs::copy_file(c.source, modified);
        std::vector<std::string> argv{"dcmodify", "-nb", "-q"};
        for (const auto& [tag, value] : c.values) {
            argv.push_back("-i");
            argv.push_back(tag + "=" + value);
        }
        argv.push_back(modified.string());
        const auto r = platform::runProcess(argv, std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadAll(made) == ReadAll(modified)) << made << " differs from " << modified;
    }
}

}  // namespace
}  // namespace varkon::dorrit::testing
