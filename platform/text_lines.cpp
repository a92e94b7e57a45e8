/*
 * Splits text into lines, reads whole files and writes them back. Reading goes through
 * readFileBytes and then splitTextLines; writing joins the lines in memory and hands them to
 * replaceFile, which relies on WriteWhole.
 */
#include "platform/text_lines.h"

#include "platform/write_road.h"

#include <fstream>
#include <sstream>

namespace varkon::platform {

std::vector<std::string> splitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
            // Takes CR LF as one line end; otherwise every such pair would add an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
    return lines;
}

bool readFileBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Tests the input stream and not ss, because copying an empty file sets the fail state on ss.
    // The caller's bytes change only after this check.
    if (in.bad()) return false;
    bytes = std::move(ss).str();
    return true;
}

bool readTextLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (!readFileBytes(path, text)) return false;
    lines = splitTextLines(text);
    return true;
}

bool writeTextLines(const std::string& path, const std::vector<std::string>& lines, std::string_view lineEnd) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += lineEnd;
    }
    return replaceFile(path, text);
}

bool replaceFile(const std::string& path, std::string_view bytes, int mode, std::string* why) {
    if (path.empty()) return false;
    const int error = WriteWhole(path, bytes, mode);
    if (error && why) *why = CauseText(error);
    return error == 0;
}

}  // namespace varkon::platform
