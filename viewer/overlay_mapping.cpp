/*
 * Turns the lines of a mapping file into overlay records, appended to the caller's list.
 * ReadOverlayMappingFile picks the file and hands its lines to ParseOverlayMapping, which keeps a
 * pointer to the record opened last and fills it with what MappingValue cuts out of each line.
 * Keys are looked for anywhere in the line.
 */
#include "viewer/overlay_mapping.h"

#include <charconv>
#include <filesystem>

#include "dorrit/common/zelk_config.h"

namespace varkon::viewer {

std::string MappingValue(const std::string& rawLine) {
    std::string line = rawLine;
    // The comment goes first, so that a ";" behind "//" does not count: "Color=255; // red" gives
    // "255;".
    if (auto c = line.find("//"); c != std::string::npos) line.erase(c);
    const auto eq = line.find('=');
    const size_t from = eq == std::string::npos ? 0 : eq + 1;
    const auto semi = line.find(';', from);
    if (semi == std::string::npos) return {};
    return line.substr(from, semi - from + 1);
}

void ParseOverlayMapping(const std::vector<std::string>& lines, std::vector<view::labels::TdcmOverlay>& templates) {
    view::labels::TdcmOverlay* current = nullptr;
    for (const std::string& line : lines) {
        if (line == "BEGIN") {
            view::labels::TdcmOverlay rec;
            rec.Labels.fill("[EMPTY]");
            rec.SOPClassUID.clear();
            rec.Color = 0;
            templates.push_back(rec);
            // Taken anew after each push_back, which may move the records and leave the older
            // pointer dangling.
            current = &templates.back();
        }
        if (!current) continue;  // nothing to fill before the first record
        const std::string value = MappingValue(line);
        if (line.find("SOPClassUID") != std::string::npos)
            current->SOPClassUID = value.empty() ? std::string() : value.substr(0, value.size() - 1);
        // The ";" stays on each value here, so several lines for one slot add up, each part closed
        // by its own ";".
        for (int s = 0; s < view::labels::kSlotCount; ++s)
            if (line.find(view::labels::kSlotNames[size_t(s)]) != std::string::npos) current->Labels[size_t(s)] += value;
        if (line.find("Color") != std::string::npos) {
            const std::string number = value.empty() ? std::string() : value.substr(0, value.size() - 1);
            long long v = 0;
            const auto r = std::from_chars(number.data(), number.data() + number.size(), v);
            // The whole text must be the number: from_chars takes no leading blank, and "12x"
            // stops before the end, so both leave the colour alone.
            if (!number.empty() && r.ec == std::errc() && r.ptr == number.data() + number.size() && v >= INT32_MIN &&
                v <= INT32_MAX) {
                // The file holds a Windows colour (0x00BBGGRR); the record keeps 0xRRGGBB.
                const auto c = uint32_t(v);
                // 16711680 is 0xFF0000, blue in the file, and becomes 0x0000FF; green keeps its
                // place.
                current->Color = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
            }
        }
    }
}

std::string ReadOverlayMappingFile(const std::string& programFolder,
                                   std::vector<view::labels::TdcmOverlay>& templates) {
    std::string path = zelk::FindInFolder(programFolder, "OM.CFG");
    if (path.empty()) path = zelk::FindInFolder(programFolder, "OverlayMapping.script");
    if (path.empty()) return {};
    auto lines = zelk::ReadTextLines(path);
    if (!lines) return {};
    ParseOverlayMapping(*lines, templates);
    return path;
}

}  // namespace varkon::viewer
