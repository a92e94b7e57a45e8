/*
 * Holds an INI file in memory as a preamble of raw lines followed by sections, each an ordered
 * list of lines in which an empty key marks a comment or blank line. Loading fills these lists and
 * toText writes them back in the same order, so what is not a setting survives a rewrite. The
 * typed reads go through get and the typed writes through writeString, which share find for the
 * section. Each successful edit ends in changed, which decides whether the file is written at
 * once.
 */
#include "platform/ini.h"

#include "platform/numtext.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"

#include <fstream>
#include <sstream>

namespace varkon::platform {

// The path is kept even when the file cannot be opened, so a later save can still write there.
IniFile::IniFile(std::string path, bool autoSave) : path_(std::move(path)), autoSave_(autoSave) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    loadFromText(ss.str());
}

void IniFile::loadFromText(const std::string& text) {
    preamble_.clear();
    sections_.clear();
    // A byte-order mark is no part of the first line: kept, it would hide the first section.
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A final line break puts pos at the end of the text and stops the loop, so it adds no
        // empty last line. For "a\r\nb" the break at 1 moves pos to 3.
        if (end == std::string::npos) pos = text.size();
        else pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        std::string line = trimBlanks(raw);
        // Tested before the "=" split, so "[a]=b" opens section "a"; anything after the first "]"
        // is dropped.
        if (line.size() >= 2 && line.front() == '[' && line.find(']') != std::string::npos) {
            sections_.push_back({trimBlanks(line.substr(1, line.find(']') - 1)), {}});
            continue;
        }
        // Only the first "=" splits: "a = b=c" gives key "a" and value "b=c". A line starting with
        // "=" has no key and is kept raw like a comment.
        size_t eq = line.find('=');
        bool comment = line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string::npos || eq == 0;
        // Even a key=value line lands in the preamble here; it is written back, but get never sees
        // it.
        if (sections_.empty()) {
            preamble_.push_back(raw);
            continue;
        }
        if (comment) sections_.back().lines.push_back({"", raw});
        else sections_.back().lines.push_back({trimBlanks(line.substr(0, eq)), trimBlanks(line.substr(eq + 1))});
    }
}

std::string IniFile::toText() const {
    std::string out;
    for (const auto& l : preamble_) out += l + "\r\n";
    for (const auto& s : sections_) {
        out += "[" + s.name + "]\r\n";
        // Entries come out without the blanks that stood around "=", while comment lines keep
        // theirs.
        for (const auto& l : s.lines) out += l.key.empty() ? l.value + "\r\n" : l.key + "=" + l.value + "\r\n";
    }
    return out;
}

bool IniFile::save() const {
    if (path_.empty()) return false;
    return replaceFile(path_, toText(), private_ ? 0600 : -1);
}

// The pointer leads into sections_, so adding or erasing a section can invalidate it. With
// repeated names the first section wins.
IniFile::Section* IniFile::find(const std::string& section) {
    for (auto& s : sections_)
        if (sameTextAscii(s.name, section)) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(const std::string& section) const {
    return const_cast<IniFile*>(this)->find(section);
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    // Skipping empty keys keeps comment lines from matching a request for an empty key.
    for (const auto& l : s->lines)
        if (!l.key.empty() && sameTextAscii(l.key, key)) return l.value;
    return std::nullopt;
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
    // A key present with an empty value yields that empty text; def is used only when the key is
    // absent.
    return get(section, key).value_or(def);
}

int64_t IniFile::readInteger(const std::string& section, const std::string& key, int64_t def) const {
    auto v = get(section, key);
    return v ? strToIntDef(*v, def) : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    auto v = get(section, key);
    if (!v) return def;
    auto n = parseInt(*v);
    return n ? *n != 0 : def;
}

double IniFile::readFloat(const std::string& section, const std::string& key, double def) const {
    auto v = get(section, key);
    return v ? strToFloatDef(*v, def) : def;
}

// Names match without regard to case but values must be identical; a key missing from other gives
// an empty optional, which equals no value.
size_t IniFile::sharedValues(const IniFile& other) const {
    size_t shared = 0;
    for (const auto& s : sections_)
        for (const auto& l : s.lines)
            if (!l.key.empty() && !l.value.empty() && other.get(s.name, l.key) == l.value) ++shared;
    return shared;
}

// With autosave on, false means the save failed, yet the change stays in memory. With it off, true
// says nothing about the file.
bool IniFile::changed() { return autoSave_ ? save() : true; }

bool IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
    // Line breaks would split the entry: the store keeps one line per value.
    std::string v;
    for (char c : value) v += (c == '\r' || c == '\n') ? ' ' : c;
    // Checked before the section lookup, so a blank key is refused without leaving a new empty
    // section behind.
    std::string k = trimBlanks(key);
    if (k.empty()) return false;
    Section* s = find(section);
    if (!s) {
        sections_.push_back({section, {}});
        // Taken after the push, which may move every section in memory.
        s = &sections_.back();
    }
    for (auto& l : s->lines)
        if (!l.key.empty() && sameTextAscii(l.key, k)) {
            l.value = v;
            return changed();
        }
    // New keys go after the section's last key, before trailing blank lines.
    auto it = s->lines.end();
    while (it != s->lines.begin() && std::prev(it)->key.empty() && trimBlanks(std::prev(it)->value).empty()) --it;
    // Only blank lines are stepped over: with "a=1", ";note" and an empty line, the new key goes
    // between the note and the empty line.
    s->lines.insert(it, {k, v});
    return changed();
}

bool IniFile::writeInteger(const std::string& section, const std::string& key, int64_t value) {
    return writeString(section, key, intToStr(value));
}
bool IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}
bool IniFile::writeFloat(const std::string& section, const std::string& key, double value) {
    return writeString(section, key, floatToStr(value));
}

bool IniFile::sectionExists(const std::string& section) const { return find(section) != nullptr; }
bool IniFile::valueExists(const std::string& section, const std::string& key) const {
    return get(section, key).has_value();
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> out;
    for (const auto& s : sections_) out.push_back(s.name);
    return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
    std::vector<std::string> out;
    if (const Section* s = find(section))
        for (const auto& l : s->lines)
            if (!l.key.empty()) out.push_back(l.key);
    return out;
}

std::vector<std::string> IniFile::sectionValues(const std::string& section) const {
    std::vector<std::string> out;
    if (const Section* s = find(section))
        for (const auto& l : s->lines)
            if (!l.key.empty()) out.push_back(l.key + "=" + l.value);
    return out;
}

bool IniFile::deleteKey(const std::string& section, const std::string& key) {
    Section* s = find(section);
    if (!s) return false;
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
        if (!it->key.empty() && sameTextAscii(it->key, key)) {
            s->lines.erase(it);
            // Returns at once because the erase invalidates the iterator. False can therefore mean
            // no such key or a failed autosave.
            return changed();
        }
    return false;
}

bool IniFile::eraseSection(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (sameTextAscii(it->name, section)) {
            // The section's comments and blank lines go with it.
            sections_.erase(it);
            return changed();
        }
    return false;
}

}  // namespace varkon::platform
