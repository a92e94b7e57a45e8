#pragma once
// INI files as the program keeps them: 8-bit text, section and key names case-insensitive,
// sections and keys in the order they were first written, no escaping, comments kept. Reads
// accept CR, LF and CR LF and pass over a UTF-8 byte-order mark at the start (editors add one);
// writes use CR LF. Saving writes a temporary file beside the original
// and renames it over, so a failed save never leaves half a file.
#include <optional>
#include <string>
#include <vector>

namespace varkon::platform {

class IniFile {
public:
    IniFile() = default;
    // Loads the file when it exists; an absent file is an empty store.
    explicit IniFile(std::string path, bool autoSave = false);

    const std::string& path() const { return path_; }
    // Parses text in place of the current content.
    void loadFromText(const std::string& text);
    std::string toText() const;
    // Writes to path(); false when it could not be written. The file keeps the permission bits
    // it had (a new one gets the usual ones), except that a private store is always written
    // readable by its owner only.
    bool save() const;
    // Settings and login files hold password hashes and scrambled passwords: mark them private.
    void setPrivate(bool on) { private_ = on; }

    std::string readString(const std::string& section, const std::string& key, const std::string& def = {}) const;
    int64_t readInteger(const std::string& section, const std::string& key, int64_t def) const;
    // "0" (and an empty text) is false, any other integer true; other text gives def.
    bool readBool(const std::string& section, const std::string& key, bool def) const;
    double readFloat(const std::string& section, const std::string& key, double def) const;

    // Writing with autoSave set saves the file at once (as the system's profile calls did).
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    bool writeInteger(const std::string& section, const std::string& key, int64_t value);
    bool writeBool(const std::string& section, const std::string& key, bool value);  // "1" or "0"
    bool writeFloat(const std::string& section, const std::string& key, double value);

    bool sectionExists(const std::string& section) const;
    bool valueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(const std::string& section) const;
    // "key=value" lines of a section, in order.
    std::vector<std::string> sectionValues(const std::string& section) const;
    // How many of this file's non-empty values `other` holds alike under the same section and
    // key (how near two language files are).
    size_t sharedValues(const IniFile& other) const;
    bool deleteKey(const std::string& section, const std::string& key);
    bool eraseSection(const std::string& section);

private:
    struct Line {
        std::string key;    // empty for comments and blank lines
        std::string value;  // the whole raw line for comments
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    Section* find(const std::string& section);
    const Section* find(const std::string& section) const;
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    bool changed();

    std::string path_;
    bool autoSave_ = false;
    bool private_ = false;
    std::vector<std::string> preamble_;  // lines before the first section
    std::vector<Section> sections_;
};

}  // namespace varkon::platform
