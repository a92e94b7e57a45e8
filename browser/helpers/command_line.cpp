/*
 * Takes a command text apart by plain text search. A caller tells the two forms apart first, then
 * uses FileFormName and PatientIdFromFieldFile for a file, or AccessionItems for numbers.
 */
#include "browser/helpers/command_line.h"

#include "platform/text_lines.h"

namespace varkon::browser {

bool IsCommandText(const std::string& text) { return text.find(" -") != std::string::npos; }
// Such a text also satisfies IsCommandText, so this narrower test has to come first.
bool IsFileForm(const std::string& text) { return text.find(" -g ") != std::string::npos; }
std::string FileFormName(const std::string& text) { return text.size() > 4 ? text.substr(4) : std::string(); }

std::vector<std::string> AccessionItems(const std::string& text) {
    std::string t;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a hyphen after a blank separates: " -A-1 -B2" becomes "\A-1\B2" and yields A-1 and
        // B2.
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == '-') {
            t += '\\';
            ++i;
        } else {
            t += text[i];
        }
    }
    std::vector<std::string> items;
    const size_t first = t.find('\\');
    if (first == std::string::npos) return items;
    std::string cur;
    bool quoted = false, have = false;
    auto flush = [&] {
        if (have && !cur.empty()) items.push_back(cur);
        cur.clear();
        have = false;
    };
    for (size_t i = first + 1; i < t.size(); ++i) {
        // Unsigned, so that bytes above 127 do not compare as below a blank and split the item.
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && (c == '\\' || c <= ' ')) {
            flush();
        } else {
            cur += char(c);
            have = true;
        }
    }
    // The last item has no separator after it.
    flush();
    return items;
}

std::optional<std::string> PatientIdFromFieldFile(const std::string& path) {
    std::vector<std::string> lines;
    if (!platform::readTextLines(path, lines)) return std::nullopt;
    std::optional<std::string> id;
    for (const auto& line : lines)
        if (line.size() >= 7 && line.compare(3, 4, "3000") == 0) id = line.substr(7);
    return id;
}

}  // namespace varkon::browser
