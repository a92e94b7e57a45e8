#pragma once
// The tree dump writes into this abstract sink, so that the header model needs no widget
// library; dicom/qt adapts it to a QTreeWidget, MemoryTreeSink keeps the nodes in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varkon::dicom {

using TreeNodeId = std::uintptr_t;
constexpr TreeNodeId kNoNode = 0;

class TdcmTreeSink {
public:
    virtual ~TdcmTreeSink() = default;
    // Adds a node as the last node on the level of `sibling` (top level when kNoNode).
    virtual TreeNodeId AddAfter(TreeNodeId sibling, const std::string& text) = 0;
    // Adds a node as the last child of `parent`.
    virtual TreeNodeId AddChild(TreeNodeId parent, const std::string& text) = 0;
    // Removes the first child of `parent` (and everything below it).
    virtual void DeleteFirstChild(TreeNodeId parent) = 0;
    // Shows the node in bold.
    virtual void SetBold(TreeNodeId node) = 0;
};

// Keeps the nodes in memory; Lines() gives one line per node, indented by two blanks per
// level, with a leading "*" for bold nodes.
class MemoryTreeSink : public TdcmTreeSink {
public:
    struct Node {
        std::string Text;
        bool Bold = false;
        Node* Parent = nullptr;
        std::vector<std::unique_ptr<Node>> Children;
    };

    TreeNodeId AddAfter(TreeNodeId sibling, const std::string& text) override;
    TreeNodeId AddChild(TreeNodeId parent, const std::string& text) override;
    void DeleteFirstChild(TreeNodeId parent) override;
    void SetBold(TreeNodeId node) override;

    const std::vector<std::unique_ptr<Node>>& TopLevel() const { return top_; }
    std::vector<std::string> Lines() const;
    void Clear() { top_.clear(); }

private:
    std::vector<std::unique_ptr<Node>> top_;
};

}  // namespace varkon::dicom
