/*
 * Checks parsed DICOM elements against what the dcmdump tool prints for a file. runDcmdump turns
 * the printout into entries, elementsOf flattens two element lists into one sequence, and
 * compareWithDump walks both by position, handing each pair's value to valueDiff. Comparison
 * results are strings: empty means no difference was found, otherwise the text describes the first
 * one. The caller supplies the byte order of the data set.
 */
#include "dump_compare.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace ztest {

using varkon::zondra::kUndefinedLength;

// Entries are appended to out without clearing it. raw receives stdout followed by stderr even
// when the run fails, so the caller can show it; a nonzero exit code returns false before anything
// is parsed.
bool runDcmdump(const std::string& path, std::vector<DumpEntry>& out, std::string& raw,
                const std::vector<std::string>& extraArgs) {
    // -Un keeps UIDs as bracketed numbers rather than names, so valueDiff can compare them as
    // text. +L prints long values in full.
    std::vector<std::string> argv = {"dcmdump", "-q", "-Un", "+L"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    argv.push_back(path);
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    raw = r.out + r.err;
    if (r.exitCode != 0) return false;
    std::istringstream in(r.out);
    std::string line;
    bool meta = false;
    while (std::getline(in, line)) {
        if (line.rfind("# Dicom-Meta", 0) == 0) meta = true;
        if (line.rfind("# Dicom-Data-Set", 0) == 0) meta = false;
        size_t ind = line.find_first_not_of(' ');
        if (ind == std::string::npos || line[ind] != '(') continue;
        // Keeping such a line would add an entry with no partner in our list and shift every later
        // pair.
        if (line.find("for re-encod") != std::string::npos) continue;  // shown, not stored
        DumpEntry d;
        d.indent = int(ind);
        d.meta = meta;
        unsigned g = 0, e = 0;
        if (std::sscanf(line.c_str() + ind, "(%4x,%4x)", &g, &e) != 2) continue;
        d.group = uint16_t(g);
        d.element = uint16_t(e);
        // Offsets count from the opening parenthesis: in "(0028,0010) US 512 # 2, 1 Rows" the tag
        // fills 0 to 10, the VR starts at 12 and the value at 15.
        d.vr = line.substr(ind + 12, 2);
        // Searching from the right keeps a '#' inside the value from cutting it short.
        size_t hash = line.rfind('#');
        if (hash == std::string::npos) continue;
        std::string v = line.substr(ind + 15, hash > ind + 15 ? hash - ind - 15 : 0);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        d.value = v;
        std::string rest = line.substr(hash + 1);
        size_t b = rest.find_first_not_of(' ');
        std::string len = rest.substr(b, rest.find(',') - b);
        // "u/l" becomes the same marker the elements use, so undefined lengths compare equal.
        d.length = len == "u/l" ? kUndefinedLength : uint32_t(std::strtoul(len.c_str(), nullptr, 10));
        out.push_back(d);
    }
    return true;
}

// Elements of a come before those of b, and that order must match the dump because pairing is
// positional. The vector borrows its pointers and frees nothing.
std::vector<const DataElement*> elementsOf(const TList* a, const TList* b) {
    std::vector<const DataElement*> v;
    for (const TList* l : {a, b})
        for (int i = 0; i < TList_Count(l); ++i)
            v.push_back(static_cast<const DataElement*>(TList_Get(l, i)));
    return v;
}

namespace {

// Always yields at least one part: an empty string gives one empty part.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find('\\', start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

// DICOM pads values to even length with a space or NUL, so both are dropped at the end, but only
// spaces at the front.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

// Assembles n bytes, at most 8, most significant first. Bytes 01 02 give 258 when be is true and
// 513 otherwise.
uint64_t num(const uint8_t* p, int n, bool be) {
    uint64_t r = 0;
    for (int i = 0; i < n; ++i) r = r << 8 | p[be ? i : n - 1 - i];
    return r;
}

// The VR comes from the dump entry, so values can be decoded even when the element has no VR of
// its own. An empty result also covers values that are not compared.
std::string valueDiff(const DataElement* e, const DumpEntry& d, bool be) {
    const std::string& v = d.value;
    if (v.empty() || v[0] == '(') return {};  // sequences, items, no value
    const uint8_t* p = e->Value;
    // The undefined-length marker is not a byte count, so it must not be used as a buffer size.
    uint32_t n = e->Length == kUndefinedLength ? 0 : e->Length;
    if (v.front() == '[' && v.back() == ']') {
        std::string theirs = trim(v.substr(1, v.size() - 2));
        std::string mine = trim(p ? std::string(reinterpret_cast<const char*>(p), n) : "");
        return theirs == mine ? "" : "text [" + mine + "] vs [" + theirs + "]";
    }
    std::string vr = d.vr;
    int width = (vr == "US" || vr == "SS" || vr == "xs" || vr == "OW" || vr == "ox") ? 2
                : (vr == "UL" || vr == "SL" || vr == "FL" || vr == "OF") ? 4
                : (vr == "FD" || vr == "OD") ? 8
                : (vr == "OB" || vr == "UN") ? 1 : 0;
    if (!width || !p) return {};
    bool hex = vr == "OB" || vr == "UN" || vr == "OW" || vr == "ox";
    std::vector<std::string> parts = split(v);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "...") break;
        // num does no bounds check, so this must come first. With US and 4 bytes held, a third
        // value would need 6 and is reported.
        if ((i + 1) * width > n) return "more values shown than held";
        uint64_t raw = num(p + i * width, width, be && width > 1);
        bool same;
        if (hex) {
            same = std::strtoull(parts[i].c_str(), nullptr, 16) == raw;
        } else if (vr == "FL" || vr == "FD") {
            double mine;
            if (width == 4) {
                uint32_t r32 = uint32_t(raw);
                float f;
                std::memcpy(&f, &r32, 4);
                mine = f;
            } else {
                std::memcpy(&mine, &raw, 8);
            }
            double theirs = std::strtod(parts[i].c_str(), nullptr);
            // The tolerance absorbs rounding in the printed decimals: it is absolute up to
            // magnitude 1 and relative above, so 2000 allows 0.02.
            same = std::fabs(mine - theirs) <= 1e-5 * std::fmax(1.0, std::fabs(theirs));
        } else {
            int64_t mine = int64_t(raw);
            // num does not extend the sign: FF FF arrives as 65535 and must be narrowed to become
            // -1.
            if (vr == "SS") mine = int16_t(raw);
            if (vr == "SL") mine = int32_t(raw);
            same = std::strtoll(parts[i].c_str(), nullptr, 10) == mine;
        }
        if (!same) return "value " + std::to_string(i) + " differs: " + parts[i];
    }
    return {};
}

char hexd(int v) { return "0123456789abcdef"[v & 15]; }
std::string tagText(uint16_t g, uint16_t e) {
    std::string s = "(";
    for (int sh = 12; sh >= 0; sh -= 4) s += hexd(g >> sh);
    s += ',';
    for (int sh = 12; sh >= 0; sh -= 4) s += hexd(e >> sh);
    return s + ")";
}

}  // namespace

// Stops at the first mismatch and names our element's index and tag.
std::string compareWithDump(const std::vector<const DataElement*>& ours,
                            const std::vector<DumpEntry>& dump, bool bigEndian) {
    size_t i = 0, j = 0;
    while (i < ours.size() && j < dump.size()) {
        const DataElement* e = ours[i];
        const DumpEntry& d = dump[j];
        std::string where = "element " + std::to_string(i) + " " + tagText(e->Group, e->Element);
        if (e->Group != d.group || e->Element != d.element)
            return where + ": dcmdump shows " + tagText(d.group, d.element);
        // dcmdump shows an odd-length value with the pad byte it adds on reading.
        bool oddPadded = e->Length != kUndefinedLength && e->Length % 2 == 1 && d.length == e->Length + 1;
        // An element of 5 bytes passes against a dump length of 6, but not against 4 or 7.
        if (e->Length != d.length && !oddPadded)
            return where + ": length " + std::to_string(e->Length) + " vs " + std::to_string(d.length);
        // An element without a VR is not checked. "na" and "pi" are dcmdump's own labels for item,
        // delimiter and pixel item tags, not real VRs.
        if (e->VR[0] && d.vr != "na" && d.vr != "pi" && std::string(e->VR, 2) != d.vr)
            return where + ": VR " + std::string(e->VR, 2) + " vs " + d.vr;
        // DICOM file meta information is little endian whatever the data set uses.
        std::string diff = valueDiff(e, d, bigEndian && !d.meta);
        if (!diff.empty()) return where + ": " + diff;
        ++i;
        ++j;
        // A sequence or item held packed: dcmdump shows its content, the list holds it inside.
        bool packed = e->Length != kUndefinedLength &&
                      ((e->Group == 0xFFFE && e->Element == 0xE000) || d.vr == "SQ");
        // Skips the deeper-indented lines: after a packed sequence at indent 0, entries at 2 and 4
        // are passed over until one at 0. With undefined length nothing is skipped, and the
        // content is paired entry by entry.
        if (packed && !(d.vr == "pi"))
            while (j < dump.size() && dump[j].indent > d.indent) ++j;
    }
    // The loop ends when either side runs out, so leftovers on the other are caught here.
    if (i != ours.size() || j != dump.size())
        return "counts differ: " + std::to_string(ours.size()) + " vs " + std::to_string(dump.size()) +
               " (stopped at " + std::to_string(i) + "/" + std::to_string(j) + ")";
    return {};
}

std::string readAll(const std::string& path) { return varkon::testing::readFileBytes(path); }

void writeAll(const std::string& path, const std::string& bytes) {
    // Binary mode prevents newline translation from altering the bytes, and existing content is
    // replaced.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace ztest
