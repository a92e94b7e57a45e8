#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/full_disc.h"
#include "platform/testing/tempdir.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;
using namespace varkon::platform;

namespace {

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The ways onto the road: bytes held in memory, a copy, and a writer of its own into the name
// beside the file (as a printer or a library writes), which fails when its disc does.
const struct Road {
    const char* name;
    std::function<int(const std::string& file, const std::string& bytes)> write;
} kRoads[] = {
    {"bytes", [](const std::string& file, const std::string& bytes) { return WriteWhole(file, bytes); }},
    {"copy",
     [](const std::string& file, const std::string& bytes) {
         const std::string source = (fs::temp_directory_path() / "write_road_source").string();
         EXPECT_EQ(WriteWhole(source, bytes), 0);
         const int error = CopyWhole(source, file);
         fs::remove(source);
         return error;
     }},
    {"a writer of its own",
     [](const std::string& file, const std::string& bytes) {
         BesideFile beside(file);
         if (beside.Error()) return beside.Error();
         std::ofstream out(beside.Name(), std::ios::binary | std::ios::trunc);
         out << bytes;
         out.close();
         return beside.Commit(static_cast<bool>(out), [&](const std::string& name) { return fs::file_size(name) == bytes.size(); });
     }},
};

}  // namespace

// Onto a full disc and a read-only one, and into a folder that is gone: the earlier file stays
// byte for byte, nothing is left beside it, and the cause comes back as the system's number.
// With room the file is replaced and keeps its permission bits.
TEST(WriteRoad, AFailedWriteKeepsTheEarlierFileAndGivesItsCause) {
    varkon::testing::FullDisc disc("writeroad", 256);
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const fs::path file = disc.path() / "Befund.txt";
    const std::string earlier = "the earlier text\r\n";
    const std::string later(100 * 1024, 'x');  // more than the full disc can take
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        ASSERT_EQ(WriteWhole(file.string(), earlier), 0);
        ::chmod(file.c_str(), 0640);
        disc.Fill();
        EXPECT_EQ(road.write(file.string(), later), ENOSPC);
        EXPECT_EQ(bytesOf(file), earlier);
        EXPECT_EQ(namesIn(disc.path()), std::vector<std::string>{"Befund.txt"});
        disc.Free();
        ASSERT_TRUE(disc.ReadOnly(true));
        EXPECT_EQ(road.write(file.string(), later), EROFS);
        EXPECT_EQ(bytesOf(file), earlier);
        ASSERT_TRUE(disc.ReadOnly(false));
        EXPECT_EQ(road.write((disc.path() / "gone" / "Befund.txt").string(), later), ENOENT);
        EXPECT_EQ(road.write(file.string(), later), 0);
        EXPECT_EQ(bytesOf(file), later);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_EQ(namesIn(disc.path()), std::vector<std::string>{"Befund.txt"});
        fs::remove(file);
    }
}

// A writer that says it wrote all but left a cut file: the check finds it, the disc is asked
// why (full, else an I/O error), and the earlier file stays. A file never committed is gone
// with its object.
TEST(WriteRoad, AWriterCutShortIsNotCommitted) {
    varkon::testing::FullDisc disc("writeroadcut", 256);
    if (!disc.ok()) GTEST_SKIP() << disc.why();
    const std::string file = (disc.path() / "doc.pdf").string();
    ASSERT_EQ(WriteWhole(file, "%PDF earlier %%EOF\n"), 0);
    auto cut = [](const std::string& name) { return bytesOf(name).find("%%EOF") != std::string::npos; };
    {
        BesideFile beside(file);
        std::ofstream(beside.Name(), std::ios::binary) << "%PDF cut";
        EXPECT_EQ(beside.Commit(true, cut), EIO);
    }
    {
        BesideFile beside(file);
        std::ofstream(beside.Name(), std::ios::binary) << "%PDF cut";
        disc.Fill();
        EXPECT_EQ(beside.Commit(true, cut), ENOSPC);
        disc.Free();
    }
    {
        BesideFile beside(file);
        std::ofstream(beside.Name(), std::ios::binary) << "%PDF left %%EOF\n";
    }
    EXPECT_EQ(bytesOf(file), "%PDF earlier %%EOF\n");
    EXPECT_EQ(namesIn(disc.path()), std::vector<std::string>{"doc.pdf"});
}

// The causes a person is told, in English until a language gives its words; a line the
// language leaves empty keeps the English words, and other causes carry their number.
TEST(WriteRoad, CausesAreWordedInTheLanguageGiven) {
    const struct {
        int error;
        const char* english;
        const char* german;
    } cases[] = {
        {ENOSPC, "No space left on device", "Kein Speicherplatz"},
        {EROFS, "Read-only file system", "Schreibgesch\xc3\xbctzt"},
        {EACCES, "Permission denied", "Keine Berechtigung"},
        {EPERM, "Permission denied", "Keine Berechtigung"},
        {EDQUOT, "Disk quota exceeded", "Disk quota exceeded"},
        {EIO, "Input/output error", "Ein-/Ausgabefehler"},
        {ENAMETOOLONG, "File name too long", "Name zu lang"},
        {ENOENT, "No such file or directory", "Kein Ordner"},
        {EFBIG, "System error 27", "Systemfehler 27"},
    };
    UseCauseWords({});
    for (const auto& c : cases) EXPECT_EQ(CauseText(c.error), c.english) << c.error;
    UseCauseWords({"Kein Speicherplatz", "Schreibgesch\xc3\xbctzt", "Keine Berechtigung", "", "Ein-/Ausgabefehler",
                   "Name zu lang", "Kein Ordner", "Systemfehler %1"});
    for (const auto& c : cases) EXPECT_EQ(CauseText(c.error), c.german) << c.error;
    UseCauseWords({});
    EXPECT_EQ(CauseText(ENOSPC), "No space left on device");
}
