/*
 * Turns a list of snippet nodes into text and back. The writer puts a header first, then one line
 * per node with four tab-separated fields; the reader checks the header, splits each line at its
 * tabs and undoes the escapes. Splitting before unescaping works because escape leaves no raw tab
 * or line break inside a field. The first line that breaks the form throws, so a caller gets the
 * whole list or nothing.
 */
#include "exchange/report/report_presets.h"

#include "platform/numtext.h"
#include "platform/text_lines.h"

namespace varkon::exchange {

namespace {

const char* const kHeader = "VarkonReportPresets 1";

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // The index moves on to the character after the backslash; a backslash that ends the field
        // has none and is refused.
        if (++i >= s.size()) throw ReportPresetsError("broken escape");
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        default: throw ReportPresetsError("broken escape");
        }
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    // Starting with one empty part keeps empty fields: "a\t\tb" gives three parts with an empty
    // middle one.
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == '\t') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

}  // namespace

std::string WriteReportPresets(const std::vector<ReportPresetNode>& nodes) {
    std::string out = std::string(kHeader) + "\r\n";
    for (const ReportPresetNode& n : nodes)
        out += std::to_string(n.Level) + "\t" + escape(n.Caption) + "\t" + (n.HasText ? "T" : "-") + "\t" +
               escape(n.Text) + "\r\n";
    return out;
}

std::vector<ReportPresetNode> ReadReportPresets(const std::string& content) {
    const std::vector<std::string> lines = platform::splitTextLines(content);
    if (lines.empty() || lines[0] != kHeader) throw ReportPresetsError("not a presets file");
    std::vector<ReportPresetNode> nodes;
    int previous = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const std::vector<std::string> parts = splitTabs(lines[i]);
        if (parts.size() != 4 || (parts[2] != "T" && parts[2] != "-"))
            throw ReportPresetsError("bad line " + std::to_string(i + 1));
        const auto level = platform::parseInt(parts[0]);
        // With previous at -1 the first node can only have level 0. After a level 1 node, levels
        // 0, 1 and 2 pass and 3 throws.
        if (!level || *level < 0 || *level > previous + 1) throw ReportPresetsError("bad level in line " + std::to_string(i + 1));
        ReportPresetNode n;
        n.Level = static_cast<int>(*level);
        n.Caption = unescape(parts[1]);
        n.HasText = parts[2] == "T";
        n.Text = unescape(parts[3]);
        previous = n.Level;
        nodes.push_back(std::move(n));
    }
    return nodes;
}

}  // namespace varkon::exchange
