/*
 * Builds an XML tree in memory and writes it out as indented text. XmlDocument owns the root and
 * each XmlNode owns its children; callers fill the nodes through the plain pointers they get back.
 * SaveToFile serializes the whole tree first and then hands the finished text to the platform
 * writer, turning an error code into an XmlSaveProblem.
 */
#include "dicom/xml_writer.h"
#include "platform/write_road.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varkon::dicom {

// The parent owns the child. The pointer stays good when more children are added, since the vector
// moves the unique_ptrs and not the nodes.
XmlNode* XmlNode::AddChild(const std::string& name) {
    children_.push_back(std::make_unique<XmlNode>(name));
    return children_.back().get();
}

// Names stay unique: setting one again changes its value and keeps its place in the output order.
void XmlNode::SetAttribute(const std::string& name, const std::string& value) {
    for (auto& a : attributes_)
        if (a.first == name) {
            a.second = value;
            return;
        }
    attributes_.emplace_back(name, value);
}

std::string XmlNode::Attribute(const std::string& name) const {
    for (const auto& a : attributes_)
        if (a.first == name) return a.second;
    // A missing attribute reads the same as one set to an empty text.
    return {};
}

XmlNode* XmlDocument::CreateRoot(const std::string& name) {
    // An earlier root is destroyed with its whole subtree, so pointers into it end here.
    root_ = std::make_unique<XmlNode>(name);
    return root_.get();
}

std::string XmlEscape(const std::string& text, bool inAttribute) {
    std::string out;
    out.reserve(text.size());
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and end up as "?" in the
    // control character test below.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            // Attribute values are written between double quotes, so a quote needs escaping there
            // and not in element text.
            if (inAttribute) out += "&quot;";
            else out += '"';
            break;
        case '\t':
        case '\n':
        case '\r':
            // Attribute values would lose these to normalisation; keep them as references.
            if (inAttribute) {
                out += "&#";
                out += std::to_string(int(c));
                out += ';';
            } else {
                out += char(c);
            }
            break;
        default:
            // XML 1.0 does not allow the other control characters, not even as references, so each
            // becomes one "?".
            if (c < 0x20) out += '?';
            else out += char(c);
        }
    }
    return out;
}

namespace {
void writeNode(const XmlNode& n, int depth, std::string& out) {
    const std::string indent(size_t(depth) * 2, ' ');
    out += indent;
    out += '<';
    out += n.Name();
    for (const auto& [k, v] : n.Attributes()) {
        out += ' ';
        out += k;
        out += "=\"";
        out += XmlEscape(v, true);
        out += '"';
    }
    if (n.Children().empty() && n.Text().empty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    // Text of a node without children stays on the tag's line, so no blanks are added to it.
    if (n.Children().empty()) {
        out += XmlEscape(n.Text(), false);
    } else {
        out += '\n';
        // Beside children the text gets its own indented line, so a reader sees extra white space
        // around it.
        if (!n.Text().empty()) {
            out += indent + "  ";
            out += XmlEscape(n.Text(), false);
            out += '\n';
        }
        for (const auto& c : n.Children()) writeNode(*c, depth + 1, out);
        out += indent;
    }
    out += "</";
    out += n.Name();
    out += ">\n";
}
}  // namespace

std::string XmlDocument::Serialize() const {
    // Encoding is just declared here; the texts are written as they are and must already be in it.
    // Without a root the result is this line alone.
    std::string out = "<?xml version=\"" + Version + "\" encoding=\"" + Encoding + "\"?>\n";
    if (root_) writeNode(*root_, 0, out);
    return out;
}

std::string XmlSaveProblemText(const XmlSaveProblem& p) {
    switch (p.Fault) {
        case XmlSaveFault::None: return {};
        case XmlSaveFault::CannotCreate: return "Cannot create file \"" + p.Path + "\": " + p.Detail;
        case XmlSaveFault::CannotWrite: return "Cannot write file \"" + p.Path + "\"";
    }
    return {};
}

bool XmlDocument::SaveToFile(const std::string& fileName, XmlSaveProblem* problem) const {
    const std::string text = Serialize();
    // Zero means success; any other result is an errno value.
    if (const int error = platform::WriteWhole(fileName, text)) {
        // A disc that filled up took part of the bytes; anything else kept the file from being made.
        const bool writing = error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG;
        // The caller may pass null. On success the struct is not touched, so the return value
        // decides.
        if (problem)
            *problem = {writing ? XmlSaveFault::CannotWrite : XmlSaveFault::CannotCreate, fileName, platform::CauseText(error)};
        return false;
    }
    return true;
}

}  // namespace varkon::dicom
