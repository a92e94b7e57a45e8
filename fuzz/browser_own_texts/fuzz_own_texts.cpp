// Drives the reading and folding of the studies' own texts on arbitrary bytes. The folding the
// search makes must be Qt's composition and folding of the same bytes, for the input and for each of its lines. The input read as a study texts file must
// give the same texts whether the file is read whole or followed as it grows: written up to a
// line end in its second half, read, the rest appended, read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QString>

#include "browser/search/study_search.h"
#include "index/index_files.h"

using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

// The texts of every study the table holds.
std::unordered_map<std::string, StudyOwnTexts> textsOf(const StudyTextsTable& table) {
    std::unordered_map<std::string, StudyOwnTexts> all;
    for (uint32_t slot = 0; slot < table.Size(); ++slot) all[std::string(table.Uid(slot))] = table.Texts(slot);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("varkon-fuzz-own-texts-" + std::to_string(getpid()));
        fs::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("varkon-fuzz-own-texts-" + std::to_string(getpid())), ec);
        });
        return p;
    }();
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    // The whole input, and each of its lines (one line's bad bytes leave the others to the
    // folding's own decoding).
    auto sameFolding = [](std::string_view text) {
        // Compatibility composition, full case folding (lower, upper, then folded case), composed
        // again.
        const QString composed =
            QString::fromUtf8(text.data(), qsizetype(text.size())).normalized(QString::NormalizationForm_KC);
        const std::u32string byQt = composed.toLower()
                                        .toUpper()
                                        .toCaseFolded()
                                        .normalized(QString::NormalizationForm_KC)
                                        .toStdU32String();
        if (varkon::browser::FoldedText(text) != byQt) __builtin_trap();
    };
    sameFolding(in);
    ForEachIndexLine(in, sameFolding);

    std::unordered_map<std::string, StudyOwnTexts> whole;
    ReadStudyTexts(in, whole);
    const size_t cut = in.find_first_of("\r\n", in.size() / 2);
    const std::string_view first = in.substr(0, cut == std::string_view::npos ? in.size() : cut + 1);
    const fs::path file = root / kStudyTextsName;
    if (!ReplaceFileContent(file, first)) return 0;
    StudyTextsTable table;
    bool all = false;
    std::vector<uint32_t> changed;
    table.Update(root, all, changed);
    if (!all) __builtin_trap();
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << in.substr(first.size());
    }
    table.Update(root, all, changed);
    if (all && first.size() < in.size()) __builtin_trap();
    if (textsOf(table) != whole) __builtin_trap();
    return 0;
}
