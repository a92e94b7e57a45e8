/*
 * Turns hanging protocols into INI sections and back, and finds the protocol that belongs to a
 * description. Descriptions become keys through the key makers; the class holds the protocols
 * under such keys, in the order they were added, with a sorted list of substring rules that
 * shorten descriptions. ApplySubstringRules works on ComprehensiveDescription, so that text has to
 * be set or built before it is called. The write functions that check their input do so completely
 * before they change the INI data, and they report refusals with sentences from one shared,
 * replaceable table.
 */
#include "core/hanging/hanging_protocols.h"

#include "platform/text1252.h"

#include "platform/dicom_text.h"
#include "platform/ini.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace varkon::core {

namespace {

// The cast is needed because std::tolower is undefined for negative values, which bytes from 0x80
// up would be where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Works byte by byte, so the result has the same length and a position found in it also fits the
// original text; ApplySubstringRules depends on that.
std::string lowered(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

bool formerKeyChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '/' || c == '\\';
}

// Accepts everything formerKeyChar accepts, so the two kinds of key can differ only at bytes that
// IsLetter1252 takes for letters.
bool keyChar(unsigned char c) { return formerKeyChar(c) || platform::IsLetter1252(c); }

// Every byte that is not kept becomes a dot, and then one dot at the end is dropped: "CT Head "
// gives "CT.Head." and then "CT.Head". A key of a single dot stays, so text that is not empty
// never yields an empty key.
std::string keyOf(const std::string& text, bool (*keep)(unsigned char)) {
    std::string key = text;
    for (char& c : key)
        if (!keep(static_cast<unsigned char>(c))) c = '.';
    if (key.size() > 1 && key.back() == '.') key.pop_back();
    return key;
}

// These are the bytes at which ParseCommaText ends an unquoted item, and the quote itself. The
// byte is unsigned so that letters from 0x80 up do not count as below the blank.
bool needsQuotes(const std::string& s) {
    for (unsigned char c : s)
        if (c <= ' ' || c == ',' || c == '"') return true;
    return false;
}

// Gives "ViewNumber[3]" for index 3; reader and writer share it, so their key names cannot drift
// apart.
std::string indexed(const char* name, size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

// A number outside the range of int is as unreadable as a word: the default.
int readInt(const platform::IniFile& ini, const std::string& s, const std::string& k, int def) {
    // The value is read in 64 bits and checked before it is narrowed, as a cast alone would turn a
    // large number into some other number.
    const int64_t v = ini.readInteger(s, k, def);
    return v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max() ? def : static_cast<int>(v);
}

bool blankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The sentences of the problems, in the order of kHangingProblemTexts, as the program set them.
std::vector<std::string>& problemTexts() {
    // Copied from the built-in sentences at the first call and shared by the whole process.
    // Changing it takes no lock, so replacement sentences belong in place before several threads
    // use this code.
    static std::vector<std::string> texts(std::begin(kHangingProblemTexts), std::end(kHangingProblemTexts));
    return texts;
}
// The enum value is the index into the table, so HangingText and kHangingProblemTexts must keep
// the same order.
std::string problemText(HangingText t, const std::vector<std::string>& values = {}) {
    return platform::fillNumberedPlaces(problemTexts()[static_cast<size_t>(t)], values);
}

// Why Text cannot stand as it is in one line of a protocol file, or empty when it can. The INI
// reader trims blanks and control bytes at both ends of a name and a value, ends a line at CR or
// LF, splits a key at its first "=", takes "[...]" for a section header and ";" or "#" at the
// start for a comment; a section name ends at the first "]".
enum class Place { Key, Section, Value };
// The first rule that fails decides the answer: " a=b" is reported for its blank at the edge, not
// for the equals sign. Only a value may be empty, and the test for that has to come first because
// front() and back() need at least one character.
std::string lineProblem(const std::string& text, Place place) {
    if (text.empty()) return place == Place::Value ? std::string() : problemText(HangingText::Empty);
    if (blankOrControl(text.front()) || blankOrControl(text.back())) return problemText(HangingText::EdgeBlank);
    // The length 3 is given so that the NUL belongs to the set; without it the string would end
    // before the NUL.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return problemText(HangingText::LineBreak);
    if (place == Place::Key) {
        if (text.find('=') != std::string::npos) return problemText(HangingText::HoldsEquals);
        if (text[0] == '[' || text[0] == ';' || text[0] == '#') return problemText(HangingText::BeginsMark);
    }
    if (place == Place::Section && text.find(']') != std::string::npos) return problemText(HangingText::HoldsBracket);
    return {};
}

}  // namespace

// Returns -1, 0 or 1. Bytes are compared unsigned after lowering, and a text that is the beginning
// of the other comes first, so "CT" sorts before "cta". MatchSubstringRule relies on that order.
int CompareTextNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(lower(a[i]));
        const unsigned char y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Keeps a letter such as 0xE4 in "Sch\xE4del", where MakeFormerProtocolKey gives "Sch.del".
std::string MakeProtocolKey(const std::string& text) { return keyOf(text, keyChar); }

std::string MakeFormerProtocolKey(const std::string& text) { return keyOf(text, formerKeyChar); }

// Writes a list that ParseCommaText reads back item for item. A quote inside a quoted item is
// doubled, so the item a"b is written as "a""b".
std::string CommaText(const std::vector<std::string>& items) {
    // One empty item would otherwise give an empty text, which reads back as no items at all. In
    // longer lists the commas already mark the empty ones.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        const std::string& s = items[i];
        if (needsQuotes(s)) {
            out += '"';
            for (char c : s) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += s;
        }
    }
    return out;
}

// Blanks and control bytes separate items just as commas do, so "a b" gives two items, while
// "a,,b" gives three with an empty one in the middle. A quoted item without its closing quote
// takes the rest of the text.
std::vector<std::string> ParseCommaText(const std::string& text) {
    std::vector<std::string> items;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '"') {
                    // Two quotes in a row stand for one quote in the item; a single one ends it.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',') item += text[i++];
        }
        items.push_back(item);
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            ++i;
            skipBlanks();
            // A comma at the very end announces one more item, so "a," gives "a" and an empty one.
            // The loop would stop without adding it.
            if (i >= text.size()) items.emplace_back();
        }
    }
    return items;
}

// The substring rules survive, as only the protocols and what was derived for them are dropped.
// Pointers handed out by AddProtocol, FindProtocol or GetEntry are dead afterwards.
void THangingProtocolClass::Clear() {
    entries_.clear();
    ComprehensiveDescription.clear();
    DefaultWindowing = 0;
    DefaultZoom = 0;
}

// Takes ownership and returns a borrowed pointer, which stays good while further protocols are
// added, because the entry itself does not move when the list grows. A null entry is refused with
// nullptr. Equal keys are not rejected; FindProtocol then returns the one added first.
THPArray* THangingProtocolClass::AddProtocol(const std::string& key, std::unique_ptr<THPArray> entry) {
    if (!entry) return nullptr;
    entries_.emplace_back(key, std::move(entry));
    return entries_.back().second.get();
}

THPArray* THangingProtocolClass::FindProtocol(const std::string& key) const {
    for (const auto& [k, e] : entries_)
        if (CompareTextNoCase(k, key) == 0) return e.get();
    return nullptr;
}

// Counts in the order of adding. For an index out of range both outputs keep their former values.
bool THangingProtocolClass::GetEntry(int index, THPArray*& entry, std::string& key) const {
    if (index < 0 || index >= Count()) return false;
    entry = entries_[static_cast<size_t>(index)].second.get();
    key = entries_[static_cast<size_t>(index)].first;
    return true;
}

// Goes through AddSubString for each rule, so the list ends up sorted and free of duplicates
// whatever the order of the input.
void THangingProtocolClass::SetSubStrings(const std::vector<std::string>& rules) {
    subStrings_.clear();
    for (const auto& r : rules) AddSubString(r);
}

// Keeps the list sorted without regard to case, which the binary search itself needs. Of two rules
// that differ only in case the first stays, so "ct" after "CT" is ignored.
void THangingProtocolClass::AddSubString(const std::string& rule) {
    auto pos = std::lower_bound(subStrings_.begin(), subStrings_.end(), rule,
                                [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
    if (pos != subStrings_.end() && CompareTextNoCase(*pos, rule) == 0) return;
    subStrings_.insert(pos, rule);
}

// The last fitting rule wins, and that is the longest: all rules that fit are beginnings of the
// same description, and shorter beginnings sort first. With "CT" and "CT Head", the description
// "CT Head native" gives "CT Head". The comparison minds case, and without a fitting rule the key
// is the whole description.
void THangingProtocolClass::MatchSubstringRule(const std::string& description, std::string& key) const {
    key = description;
    for (const auto& rule : subStrings_)
        if (description.compare(0, rule.size(), rule) == 0) key = rule;
}

// Whatever the caller has in text is overwritten; with RuleMatching off the result is a plain copy
// of ComprehensiveDescription. Otherwise the rules run in sorted order, each on the result of the
// one before.
void THangingProtocolClass::ApplySubstringRules(std::string& text) const {
    text = ComprehensiveDescription;
    if (!RuleMatching) return;
    for (const auto& rule : subStrings_) {
        if (rule.empty()) continue;
        const size_t at = text.find(rule);
        if (at == std::string::npos) continue;
        // The piece runs from the rule up to the next comma or the end. For the rule "CT.Head" in
        // "CT.Head.native,ct.head.native,MR" it is "CT.Head.native", and the text becomes
        // "CT.Head,CT.Head,MR".
        const size_t comma = text.find(',', at);
        const std::string piece = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Every occurrence of the piece, found without regard to case, becomes the rule.
        const std::string lowPiece = lowered(piece);
        std::string out;
        std::string low = lowered(text);
        size_t from = 0;
        for (;;) {
            const size_t hit = low.find(lowPiece, from);
            if (hit == std::string::npos) break;
            out.append(text, from, hit - from);
            out += rule;
            // The search goes on behind the hit in the old text, so the rule just put into the
            // output is not searched again.
            from = hit + piece.size();
        }
        out.append(text, from, std::string::npos);
        text = out;
    }
}

// Sorts a copy of the keys, so the order that GetEntry counts by does not change. Keys that differ
// only in case stay in the order they were added.
void THangingProtocolClass::BuildComprehensiveDescription() {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const auto& e : entries_) keys.push_back(e.first);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
    ComprehensiveDescription = keys.empty() ? std::string() : CommaText(keys);
}

// An empty program folder gives a relative path such as "Hangings/CT.ini". The modality goes into
// the path as it stands; HangingModalityProblem tells whether it can serve as a file name.
std::string HangingProtocolFile(const std::string& programFolder, const std::string& modality) {
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "Hangings/" + modality + ".ini";
}

// The initial values of the struct serve as defaults, so a missing key leaves its field as
// constructed.
THangingGeneral ReadHangingGeneral(const platform::IniFile& ini) {
    THangingGeneral g;
    const std::string s = "GENERAL";
    g.AutoLayout = ini.readBool(s, "AutoLayout", g.AutoLayout);
    g.Monitor1Rows = readInt(ini, s, "Monitor1Rows", g.Monitor1Rows);
    g.Monitor1Cols = readInt(ini, s, "Monitor1Cols", g.Monitor1Cols);
    g.Monitor2Rows = readInt(ini, s, "Monitor2Rows", g.Monitor2Rows);
    g.Monitor2Cols = readInt(ini, s, "Monitor2Cols", g.Monitor2Cols);
    g.PresentationMode = readInt(ini, s, "PresentationMode", g.PresentationMode);
    g.DefaultTool = readInt(ini, s, "DefaultTool", g.DefaultTool);
    g.TextOverlay = ini.readBool(s, "TextOverlay", g.TextOverlay);
    g.BitmapOverlay = ini.readBool(s, "BitmapOverlay", g.BitmapOverlay);
    g.DefaultWindowing = readInt(ini, s, "DefaultWindowing", g.DefaultWindowing);
    g.DefaultZoom = readInt(ini, s, "DefaultZoom", g.DefaultZoom);
    g.SpecificLookUpTag = readInt(ini, s, "SpecificLookUpTag", g.SpecificLookUpTag);
    return g;
}

// A missing or empty sentence falls back to the built-in one, so an empty list restores them all;
// surplus sentences are ignored.
void SetHangingProblemTexts(const std::vector<std::string>& texts) {
    std::vector<std::string>& set = problemTexts();
    for (size_t i = 0; i < set.size(); ++i)
        set[i] = i < texts.size() && !texts[i].empty() ? texts[i] : kHangingProblemTexts[i];
}

// Empty means the name can be used. A "/" would lead into another folder, and control bytes are
// refused too.
std::string HangingModalityProblem(const std::string& modality) {
    if (modality.empty()) return problemText(HangingText::NoModality);
    bool bad = modality.find('/') != std::string::npos || modality == "." || modality == "..";
    for (unsigned char c : modality)
        if (c < 0x20 || c == 0x7F) bad = true;
    // "." and ".." as whole parts only matter next to a "/", which is refused already; a name
    // that is exactly ".." or "." would still leave the folder.
    if (!bad) return {};
    return problemText(HangingText::ModalityName, {modality});
}

// Overwrites single keys and does not erase the section, so other entries in it stay. Without
// withLookUpTag a SpecificLookUpTag already there keeps its value.
void WriteHangingGeneral(platform::IniFile& ini, const THangingGeneral& g, bool withLookUpTag) {
    const std::string s = "GENERAL";
    ini.writeBool(s, "AutoLayout", g.AutoLayout);
    ini.writeInteger(s, "Monitor1Rows", g.Monitor1Rows);
    ini.writeInteger(s, "Monitor1Cols", g.Monitor1Cols);
    ini.writeInteger(s, "Monitor2Rows", g.Monitor2Rows);
    ini.writeInteger(s, "Monitor2Cols", g.Monitor2Cols);
    ini.writeInteger(s, "PresentationMode", g.PresentationMode);
    ini.writeInteger(s, "DefaultTool", g.DefaultTool);
    ini.writeBool(s, "TextOverlay", g.TextOverlay);
    ini.writeBool(s, "BitmapOverlay", g.BitmapOverlay);
    ini.writeInteger(s, "DefaultWindowing", g.DefaultWindowing);
    ini.writeInteger(s, "DefaultZoom", g.DefaultZoom);
    if (withLookUpTag) ini.writeInteger(s, "SpecificLookUpTag", g.SpecificLookUpTag);
}

// The rules are stored as key names and their values are not looked at, which is why
// HangingRuleProblem checks them by the rules for keys.
std::vector<std::string> ReadSubStringList(const platform::IniFile& ini) { return ini.keys("SubStringList"); }

std::string HangingRuleProblem(const std::string& rule) {
    const std::string why = lineProblem(rule, Place::Key);
    return why.empty() ? why : problemText(HangingText::Rule, {rule, why});
}

std::string HangingSectionProblem(const std::string& section) {
    const std::string why = lineProblem(section, Place::Section);
    return why.empty() ? why : problemText(HangingText::Section, {section, why});
}

// Collects the problems of all rules, one per line, before anything is changed; when it returns
// false the old list is still complete.
bool WriteSubStringList(platform::IniFile& ini, const std::vector<std::string>& rules, std::string* message) {
    std::string problems;
    for (const auto& r : rules) {
        const std::string why = HangingRuleProblem(r);
        if (!why.empty()) problems += (problems.empty() ? "" : "\n") + why;
    }
    if (!problems.empty()) {
        if (message) *message = problems;
        return false;
    }
    // Without this, rules that are no longer in the list would stay in the section.
    ini.eraseSection("SubStringList");
    for (const auto& r : rules) ini.writeString("SubStringList", r, "");
    return true;
}

// The result is built in a local and moved out at the end, so out stays as it was when the section
// does not exist.
bool ReadHangingSpecific(const platform::IniFile& ini, const std::string& section, THangingSpecific& out) {
    if (!ini.sectionExists(section)) return false;
    THangingSpecific p;
    const std::string& s = section;
    p.Monitor1Rows = readInt(ini, s, "Monitor1Rows", 1);
    p.Monitor1Cols = readInt(ini, s, "Monitor1Cols", 1);
    p.Monitor2Rows = readInt(ini, s, "Monitor2Rows", 1);
    p.Monitor2Cols = readInt(ini, s, "Monitor2Cols", 1);
    p.PresentationMode = readInt(ini, s, "PresentationMode", 4);
    p.DefaultTool = readInt(ini, s, "DefaultTool", 0);
    p.TextOverlay = ini.readBool(s, "TextOverlay", true);
    p.BitmapOverlay = ini.readBool(s, "BitmapOverlay", true);
    p.DefaultWindowing = readInt(ini, s, "DefaultWindowing", 0);
    // A section without a ProtocolName is shown under its own section name.
    p.ProtocolName = ini.readString(s, "ProtocolName", section);
    // The key holds the last index, not the count: 2 means three series and -1 none. When it is
    // missing, 0 still yields one series, made of defaults where its keys are absent too.
    const int last = readInt(ini, s, "NumberOfSeries", 0);
    // A damaged count must not make the reader walk millions of absent keys.
    const int bounded = std::min(last, 4096);
    // Runs up to and including the last index, so the bound of 4096 lets at most 4097 series
    // through. A negative value gives no pass at all.
    for (int i = 0; i <= bounded; ++i) {
        const size_t n = static_cast<size_t>(i);
        THPArray e;
        e.ViewNumber = readInt(ini, s, indexed("ViewNumber", n), 0);
        e.Rotation = readInt(ini, s, indexed("Rotation", n), 0);
        e.Zoom = readInt(ini, s, indexed("Zoom", n), 0);
        e.Monitor = readInt(ini, s, indexed("Monitor", n), 1);
        e.ZoomType = readInt(ini, s, indexed("ZoomType", n), 0);
        e.WindowType = readInt(ini, s, indexed("WindowType", n), 0);
        e.WinWidth = readInt(ini, s, indexed("WinWidth", n), 0);
        e.WinCenter = readInt(ini, s, indexed("WinCenter", n), 0);
        p.Series.emplace_back(ini.readString(s, indexed("SeriesDescription", n)), e);
    }
    out = std::move(p);
    return true;
}

// Checks the section name, the protocol name and then every series description before it touches
// the INI data, so a refusal changes nothing. Unlike WriteSubStringList it reports only the first
// problem, as each check runs only while none has been found.
bool WriteHangingSpecific(platform::IniFile& ini, const std::string& section, const THangingSpecific& p,
                          std::string* message, bool keepOtherKeys) {
    std::string why = HangingSectionProblem(section);
    if (why.empty() && !lineProblem(p.ProtocolName, Place::Value).empty())
        why = problemText(HangingText::ProtocolName, {p.ProtocolName, lineProblem(p.ProtocolName, Place::Value)});
    for (size_t i = 0; why.empty() && i < p.Series.size(); ++i)
        if (const std::string w = lineProblem(p.Series[i].first, Place::Value); !w.empty())
            why = problemText(HangingText::Series, {p.Series[i].first, w});
    if (!why.empty()) {
        if (message) *message = why;
        return false;
    }
    const std::string& s = section;
    // Erasing also removes indexed keys of a longer series list written before. With keepOtherKeys
    // those stay, but ReadHangingSpecific stops at NumberOfSeries and does not reach them.
    if (!keepOtherKeys) ini.eraseSection(s);
    ini.writeBool(s, "AutoLayout", p.AutoLayout);
    ini.writeInteger(s, "Monitor1Rows", p.Monitor1Rows);
    ini.writeInteger(s, "Monitor1Cols", p.Monitor1Cols);
    ini.writeInteger(s, "Monitor2Rows", p.Monitor2Rows);
    ini.writeInteger(s, "Monitor2Cols", p.Monitor2Cols);
    ini.writeInteger(s, "PresentationMode", p.PresentationMode);
    ini.writeInteger(s, "DefaultTool", p.DefaultTool);
    ini.writeBool(s, "TextOverlay", p.TextOverlay);
    ini.writeBool(s, "BitmapOverlay", p.BitmapOverlay);
    // The cast comes before the subtraction because an unsigned 0 minus 1 would wrap round; an
    // empty list is written as -1 and read back as empty.
    ini.writeInteger(s, "NumberOfSeries", static_cast<int64_t>(p.Series.size()) - 1);
    ini.writeString(s, "ProtocolName", p.ProtocolName);
    // These key names must match those in ReadHangingSpecific, which puts its default in place of
    // any key it does not find.
    for (size_t i = 0; i < p.Series.size(); ++i) {
        const THPArray& e = p.Series[i].second;
        ini.writeString(s, indexed("SeriesDescription", i), p.Series[i].first);
        ini.writeInteger(s, indexed("ViewNumber", i), e.ViewNumber);
        ini.writeInteger(s, indexed("Rotation", i), e.Rotation);
        ini.writeInteger(s, indexed("Zoom", i), e.Zoom);
        ini.writeInteger(s, indexed("Monitor", i), e.Monitor);
        ini.writeInteger(s, indexed("ZoomType", i), e.ZoomType);
        ini.writeInteger(s, indexed("WindowType", i), e.WindowType);
        ini.writeInteger(s, indexed("WinWidth", i), e.WinWidth);
        ini.writeInteger(s, indexed("WinCenter", i), e.WinCenter);
    }
    return true;
}

}  // namespace varkon::core
