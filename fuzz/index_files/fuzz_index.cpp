// Drives the readers of the local study index on arbitrary bytes: the input, cut at its first
// two zero bytes, becomes the study index, the series index of study 1.2 and the image index of
// its series 1.2.3. The access object then lists, selects, sorts, builds file lists, searches
// with patterns taken from the input and reads the study's series; the matchers also get the
// input's own lines as pattern and text; the damage tests judge the series and image indexes,
// and what the mending writer keeps of them must be whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"

using namespace varkon::core;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        SetLibraryFolder("/nonexistent/");
        fs::path p = fs::temp_directory_path() / ("varkon-fuzz-index-" + std::to_string(getpid()));
        fs::create_directories(p / "db" / "1.2" / "1.2.3");
        fs::create_directories(p / "images");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("varkon-fuzz-index-" + std::to_string(getpid())), ec);
        });
        return p;
    }();
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t z = i < 2 ? in.find('\0', start) : std::string_view::npos;
        parts[i] = in.substr(start, z == std::string_view::npos ? std::string_view::npos : z - start);
        if (z == std::string_view::npos) break;
        start = z + 1;
    }
    const fs::path db = root / "db";
    ReplaceFileContent(db / "ZelkStudy.dir", parts[0]);
    ReplaceFileContent(db / "1.2" / "Series.dir", parts[1]);
    ReplaceFileContent(db / "1.2" / "1.2.3" / "Image.dir", parts[2]);

    TpacsDatabaseClass pacs(db.string(), (root / "images").string());
    std::vector<std::string> studies;
    pacs.GetAllSUIDSInDB(studies);
    for (size_t i = 0; i < studies.size() && i < 50; ++i) pacs.SetStudyInstanceUID(studies[i]);
    pacs.SetStudyInstanceUID("1.2");
    pacs.CurrentStudyUID = "1.2";
    std::vector<std::string> series;
    pacs.GetAllSerInstUIDs("1.2", series);
    for (uint8_t mode : {0, 1, 3, 4}) {
        pacs.ImageSortMode = mode;
        pacs.SetSeriesInstanceUID("1.2.3");
    }
    if (!pacs.ImageLines.empty()) pacs.SetSOPInstUID(std::string(IndexField(pacs.ImageLines[0], 3).value_or("")));
    pacs.GetStudyImageFiles();

    TStudyInfo query;
    const auto lines = SplitIndexLines(parts[0]);
    if (!lines.empty()) {
        query.PatientName = std::string(IndexField(lines[0], 6).value_or(""));
        query.StudyDate = std::string(IndexField(lines[0], 2).value_or(""));
        query.ModalitiesInStudy = std::string(IndexField(lines[0], 9).value_or(""));
    }
    std::vector<std::string> found;
    FindLocalStudies(pacs, query, found);
    for (size_t i = 0; i + 1 < lines.size() && i < 20; ++i) {
        MatchWildcard(lines[i], lines[i + 1]);
        MatchQueryValue(lines[i], lines[i + 1]);
        MatchDateRange(lines[i], lines[i + 1]);
        MatchModalityList(lines[i], lines[i + 1]);
    }
    TarrStudyInfo records(1);
    records[0].StudyInstanceUID = "1.2";
    ReadStudySeriesFromIndex(nullptr, db.string(), {}, records, 0);
    // The damage tests of the local search and the mending writer.
    pacs.DamagedSeriesIndexes({"1.2"});
    for (const IndexLevel level : {IndexLevel::Series, IndexLevel::Image}) {
        const std::string_view content = parts[level == IndexLevel::Series ? 1 : 2];
        const auto whole = WholeIndexLines(content, level);
        std::string rewritten;
        for (const auto& l : whole) rewritten += l + "\r\n";
        // What the writer keeps is whole.
        if (IndexContentDamaged(rewritten, level)) std::abort();
    }
    return 0;
}
