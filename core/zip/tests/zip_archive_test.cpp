// The browser's ZIP archive: a new empty archive, entries written and read back, and damaged
// archives (cut central directory, bad CRC, no archive at all) with the question answered Yes
// and No.
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/helpers/dialog_hooks.h"
#include "core/zip/zip_archive.h"
#include "platform/testing/tempdir.h"

using namespace varkon;
using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// One middle byte of this run can be changed without touching a header, and the run is easy to
// find in the archive.
const std::string kText(300, 'Q');

// An archive with one stored (uncompressed) entry, so that its bytes can be found and damaged.
std::string storedArchive(const fs::path& p) {
    int code = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(z, nullptr);
    // The source refers to kText without copying or freeing it (last argument 0), so the buffer
    // must live until zip_close has written it.
    zip_source_t* s = zip_source_buffer(z, kText.data(), kText.size(), 0);
    const zip_int64_t at = zip_file_add(z, "a.txt", s, 0);
    // Without this libzip would compress the run of Q, and the search for kText in the archive's
    // bytes would fail.
    zip_set_file_compression(z, zip_uint64_t(at), ZIP_CM_STORE, 0);
    EXPECT_EQ(zip_close(z), 0);
    return readAll(p);
}

// Gives each question one fixed reply and records it as "caption|text" while the object lives. The
// hook holds this, so the object must not be copied or moved, and the destructor takes the hook
// away before questions is gone.
struct Asked {
    Asked(bool yes) {
        core::SetQuestionHook([this, yes](const std::string& caption, const std::string& text) {
            questions.push_back(caption + "|" + text);
            return yes;
        });
    }
    ~Asked() { core::SetQuestionHook({}); }
    std::vector<std::string> questions;
};

TEST(ZipArchive, EmptyArchiveAndEntriesRoundTrip) {
    varkon::testing::TempDir dir("zip");
    const std::string file = (dir / "mail.zip").string();
    Asked asked(false);
    TZipArchive zip;
    ASSERT_TRUE(CreateZipArchive(zip, file));
    EXPECT_TRUE(zip.close());
    // The empty archive stays a valid archive on disc.
    ASSERT_TRUE(OpenZipFile(zip, file));
    EXPECT_TRUE(zip.entryNames().empty());

    writeAll(dir / "one.dcm", std::string(5000, '\x01') + "DICM");
    writeAll(dir / "two.txt", "text");
    // Reuses the same object and file: the archive opened above is closed and the file starts
    // again empty.
    ASSERT_TRUE(CreateZipArchive(zip, file));
    EXPECT_TRUE(zip.addFile("one.dcm", (dir / "one.dcm").string()));
    EXPECT_TRUE(zip.addFile("sub/two.txt", (dir / "two.txt").string()));
    EXPECT_TRUE(zip.close());

    ASSERT_TRUE(OpenZipFile(zip, file));
    EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"one.dcm", "sub/two.txt"}));
    EXPECT_TRUE(zip.badEntries().empty());
    ASSERT_TRUE(zip.extract("one.dcm", (dir / "out.dcm").string()));
    EXPECT_EQ(readAll(dir / "out.dcm"), readAll(dir / "one.dcm"));
    EXPECT_FALSE(zip.extract("nothing", (dir / "x").string()));
    // None of the opens above may ask, not even that of the archive without entries.
    EXPECT_TRUE(asked.questions.empty());
}

TEST(ZipArchive, DamagedArchivesAskTheQuestion) {
    varkon::testing::TempDir dir("zip");
    const std::string good = storedArchive(dir / "good.zip");
    const size_t data = good.find(kText);
    ASSERT_NE(data, std::string::npos);
    const size_t central = good.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);

    std::string badCrc = good;
    // The length stays 300 and the headers are untouched, so the strict open succeeds and the
    // damage shows only when badEntries reads the data.
    badCrc[data + 10] = 'R';
    // Ten bytes of the central directory remain and its end record is gone, so the second, lenient
    // open fails too and Yes still gives false.
    const std::string cut = good.substr(0, central + 10);
    struct Case {
        const char* what;
        std::string bytes;
        bool yes, result;
    } cases[] = {{"bad CRC, No", badCrc, false, false},   {"bad CRC, Yes", badCrc, true, true},
                 {"cut directory, No", cut, false, false}, {"cut directory, Yes", cut, true, false},
                 {"no archive, No", "not a zip", false, false}};
    for (const auto& c : cases) {
        const std::string file = (dir / "damaged.zip").string();
        writeAll(file, c.bytes);
        Asked asked(c.yes);
        TZipArchive zip;
        EXPECT_EQ(OpenZipFile(zip, file), c.result) << c.what;
        EXPECT_EQ(zip.isOpen(), c.result) << c.what;
        // One question in each case: a bad CRC asks after the entries are read, the others after
        // the strict open fails.
        ASSERT_EQ(asked.questions.size(), 1u) << c.what;
        EXPECT_EQ(asked.questions[0], "Question|This ZIP file has bad entries!\r\nDo you want to open it anyway?");
        if (c.result) EXPECT_EQ(zip.badEntries(), std::vector<std::string>{"a.txt"});
        zip.close();
        // Nothing was written into the damaged file.
        EXPECT_EQ(readAll(file), c.bytes) << c.what;
    }
}

}  // namespace
