#pragma once
// The report writer's snippet tree as a file: captions, hierarchy and one text per node, in
// 8-bit text lines of this program's own (any text, line breaks included, round-trips).
#include <stdexcept>
#include <string>
#include <vector>

namespace varkon::exchange {

struct ReportPresetNode {
    int Level = 0;          // 0 for a root node, parent's level + 1 for a child
    std::string Caption;    // 8-bit
    bool HasText = false;   // a node made without text data inserts nothing
    std::string Text;       // 8-bit, may hold line breaks
};

class ReportPresetsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The nodes in tree order (each node followed by its children). Levels must start at 0 and
// grow by at most one from one node to the next.
std::string WriteReportPresets(const std::vector<ReportPresetNode>& nodes);
// Throws ReportPresetsError for a text that is not such a file (or breaks the level rule).
std::vector<ReportPresetNode> ReadReportPresets(const std::string& content);

}  // namespace varkon::exchange
