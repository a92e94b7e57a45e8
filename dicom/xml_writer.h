#pragma once
// A small XML document that writes 8-bit text as it stands, so a file declared ISO-8859-1
// keeps every byte (0xFC stays one byte). Qt's stream writer only writes UTF-8.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varkon::dicom {

class XmlNode {
public:
    explicit XmlNode(std::string name) : name_(std::move(name)) {}
    XmlNode* AddChild(const std::string& name);
    void SetAttribute(const std::string& name, const std::string& value);
    void SetText(const std::string& text) { text_ = text; }

    const std::string& Name() const { return name_; }
    const std::string& Text() const { return text_; }
    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }
    const std::vector<std::unique_ptr<XmlNode>>& Children() const { return children_; }
    // Value of an attribute, or empty.
    std::string Attribute(const std::string& name) const;

private:
    std::string name_;
    std::string text_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<std::unique_ptr<XmlNode>> children_;
};

// Why an XML file could not be saved: a kind, the file and the system's own message. The form
// that saves words it from its language lines; XmlSaveProblemText gives the English sentence.
enum class XmlSaveFault : int8_t { None, CannotCreate, CannotWrite };
struct XmlSaveProblem {
    XmlSaveFault Fault = XmlSaveFault::None;
    std::string Path = {};
    std::string Detail = {};  // the system's message (empty when it gave none)
    explicit operator bool() const { return Fault != XmlSaveFault::None; }
};
std::string XmlSaveProblemText(const XmlSaveProblem& problem);

class XmlDocument {
public:
    std::string Version = "1.0";
    std::string Encoding = "ISO-8859-1";

    // Creates the document element (replacing any earlier one).
    XmlNode* CreateRoot(const std::string& name);
    XmlNode* Root() const { return root_.get(); }

    // The whole document: declaration, then one node per line, children indented by two blanks.
    std::string Serialize() const;
    // Writes Serialize() to the file; false with the cause in `problem` when it cannot.
    bool SaveToFile(const std::string& fileName, XmlSaveProblem* problem = nullptr) const;

private:
    std::unique_ptr<XmlNode> root_;
};

// Escapes the characters that XML reserves; bytes that XML 1.0 does not allow at all
// (control characters other than tab, LF and CR) become "?".
std::string XmlEscape(const std::string& text, bool inAttribute);

}  // namespace varkon::dicom
