/*
 * Keeps a tree dump in memory, with top_ owning the root nodes and each node owning its children.
 * An id is the node's address as an integer, and it stays good while the vectors grow because each
 * node is allocated on its own. Ids of removed nodes must not be used again.
 */
#include "dicom/tree_sink.h"

namespace varkon::dicom {

namespace {
using Node = MemoryTreeSink::Node;

Node* asNode(TreeNodeId id) { return reinterpret_cast<Node*>(id); }
TreeNodeId asId(Node* n) { return reinterpret_cast<TreeNodeId>(n); }

void render(const std::vector<std::unique_ptr<Node>>& nodes, int depth, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        out.push_back(std::string(size_t(depth) * 2, ' ') + (n->Bold ? "*" : "") + n->Text);
        render(n->Children, depth + 1, out);
    }
}
}  // namespace

TreeNodeId MemoryTreeSink::AddAfter(TreeNodeId sibling, const std::string& text) {
    Node* s = asNode(sibling);
    // A node without Parent is itself at top level, so it is treated like no sibling at all.
    if (!s || !s->Parent) {
        auto n = std::make_unique<Node>();
        n->Text = text;
        Node* raw = n.get();
        top_.push_back(std::move(n));
        return asId(raw);
    }
    // The new node goes to the end of the level, not right behind the sibling: after A and B,
    // AddAfter(A, "C") gives A, B, C.
    return AddChild(asId(s->Parent), text);
}

TreeNodeId MemoryTreeSink::AddChild(TreeNodeId parent, const std::string& text) {
    Node* p = asNode(parent);
    if (!p) return AddAfter(kNoNode, text);
    auto n = std::make_unique<Node>();
    n->Text = text;
    n->Parent = p;
    // Taken before the move, which leaves n empty.
    Node* raw = n.get();
    p->Children.push_back(std::move(n));
    return asId(raw);
}

void MemoryTreeSink::DeleteFirstChild(TreeNodeId parent) {
    Node* p = asNode(parent);
    if (p && !p->Children.empty()) p->Children.erase(p->Children.begin());
}

void MemoryTreeSink::SetBold(TreeNodeId node) {
    if (Node* n = asNode(node)) n->Bold = true;
}

std::vector<std::string> MemoryTreeSink::Lines() const {
    std::vector<std::string> out;
    render(top_, 0, out);
    return out;
}

}  // namespace varkon::dicom
