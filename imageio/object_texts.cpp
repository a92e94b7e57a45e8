/*
 * Turns the text elements of one DICOM file into a UTF-8 list and lays such a list over the
 * elements of another file. ReadSourceTexts fills the list, SetObjectText changes it and
 * WriteObjectTexts consumes it. The rewrite splits the file into elements in memory and decodes
 * each text by the old declaration before a new one is chosen. It then encodes the texts, sets the
 * declaration and recounts group lengths, in that order, because each step depends on the results
 * before it.
 */
#include "imageio/object_texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dicom/dictionary.h"
#include "dicom/header_tree.h"
#include "platform/dicom_text.h"
#include "platform/write_road.h"

namespace varkon::imageio {

namespace {

struct TextTag {
    uint16_t group, element;
    const char* vr;
};
// In tag order, as the header reader wants them.
constexpr TextTag kSourceTags[] = {
    {0x0008, 0x0050, "SH"}, {0x0008, 0x0080, "LO"}, {0x0008, 0x0090, "PN"}, {0x0008, 0x1030, "LO"},
    {0x0010, 0x0010, "PN"}, {0x0010, 0x0020, "LO"}, {0x0020, 0x0010, "SH"},
};

// Values of these VRs are text in the declared set; every other VR is ASCII by definition.
bool isSetText(const std::string& vr) {
    return vr == "SH" || vr == "LO" || vr == "ST" || vr == "LT" || vr == "PN" || vr == "UC" || vr == "UT";
}

// Long VRs have a 12-byte element header with a 32-bit length, the others 8 bytes with a 16-bit
// length. The size test comes first so that vr[1] exists.
bool isLongVR(const std::string& vr) { return vr.size() == 2 && dicom::IsLongLengthVR(vr[0], vr[1]); }

// Strips trailing spaces and NULs in any mix; leading spaces stay.
std::string withoutPadding(std::string v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    return v;
}

// The caller must have checked that both bytes exist. The uint8_t casts stop bytes from 0x80 up
// being sign-extended into the upper bits.
uint32_t le16(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
void put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One parsed element; value holds the raw bytes as stored, padding included, not UTF-8.
struct Element {
    uint16_t group, element;
    std::string vr, value;
    // Bytes the element takes in the file: an SH of 6 bytes gives 8 + 6 = 14, a UT of 6 bytes 12 +
    // 6 = 18.
    size_t size() const { return (isLongVR(vr) ? 12 : 8) + value.size(); }
    // With the group in the high half, number order is tag order: (0010,0020) gives 0x00100020.
    uint32_t key() const { return uint32_t(group) << 16 | element; }
};

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool ReadSourceTexts(const std::string& sourceFile, std::vector<ObjectText>& texts) {
    texts.clear();
    // The character set goes first, so the value of kSourceTags[i] is found at index i + 1 below.
    std::vector<uint32_t> only{0x00080005u};
    for (const TextTag& t : kSourceTags) only.push_back(uint32_t(t.group) << 16 | t.element);
    const int fd = ::open(sourceFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    dicom::HeaderValues v;
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      dicom::ReadHeaderValues(fd, uint64_t(st.st_size), only, v);
    ::close(fd);
    if (!read || v.present.size() != only.size()) return false;
    const std::string declaration = v.present[0] ? v.values[0] : std::string();
    for (size_t i = 0; i < std::size(kSourceTags); ++i) {
        if (!v.present[i + 1]) continue;
        const TextTag& t = kSourceTags[i];
        texts.push_back({t.group, t.element, t.vr,
                         withoutPadding(platform::DicomValueToShow(withoutPadding(v.values[i + 1]), declaration,
                                                                   std::string_view(t.vr) == "PN"))});
    }
    return true;
}

// Directory order is unspecified, so any readable object may be the one used. An error while
// walking ends the search.
bool ReadSourceTextsBelow(const std::string& folder, std::vector<ObjectText>& texts) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && ReadSourceTexts(it->path().string(), texts)) return true;
    // Drops what the caller passed in when the folder held no file to try.
    texts.clear();
    return false;
}

// An empty result does not tell a missing tag from an empty value.
std::string ObjectTextValue(const std::vector<ObjectText>& texts, uint16_t group, uint16_t element) {
    for (const ObjectText& t : texts)
        if (t.Group == group && t.Element == element) return t.Value;
    return {};
}

// An entry already in the list keeps its VR; vr counts for a new entry alone.
void SetObjectText(std::vector<ObjectText>& texts, uint16_t group, uint16_t element, const std::string& vr,
                   const std::string& utf8) {
    for (ObjectText& t : texts)
        if (t.Group == group && t.Element == element) {
            t.Value = utf8;
            return;
        }
    texts.push_back({group, element, vr, utf8});
}

// A single value outside Latin-1 moves all of them to UTF-8; an empty list gives "ISO_IR 100".
std::string DeclarationFor(const std::vector<std::string>& utf8Values) {
    for (const std::string& v : utf8Values)
        if (!platform::EncodeDicomValue(v, "ISO_IR 100").fits) return "ISO_IR 192";
    return "ISO_IR 100";
}

bool WriteObjectTexts(const std::string& file, const std::vector<ObjectText>& texts, std::string* error) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return fail(error, "cannot open " + file);
        std::ostringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    // 128 bytes of preamble and the 4-byte mark put the first element at offset 132.
    if (bytes.size() < 132 || bytes.compare(128, 4, "DICM") != 0) return fail(error, "not a DICOM Part 10 file");

    // The elements before the pixel data group; the rest is copied as it is.
    std::vector<Element> elements;
    size_t pos = 132, tail = bytes.size();
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 8) return fail(error, "the file ends inside an element");
        Element e{uint16_t(le16(bytes, pos)), uint16_t(le16(bytes, pos + 2)), bytes.substr(pos + 4, 2), {}};
        // Tested before the VR and length, so pixel data of any form, undefined length included,
        // is never parsed.
        if (e.group >= 0x7FE0) {
            tail = pos;
            break;
        }
        if (e.vr.size() != 2 || !std::isupper(uint8_t(e.vr[0])) || !std::isupper(uint8_t(e.vr[1])))
            return fail(error, "the data set is not explicit VR little endian");
        size_t at = pos + 8;
        uint64_t length = le16(bytes, pos + 6);
        if (isLongVR(e.vr)) {
            if (bytes.size() - pos < 12) return fail(error, "the file ends inside an element");
            length = le32(bytes, pos + 8);
            at = pos + 12;
        }
        if (length == 0xFFFFFFFFu) return fail(error, "the data set has an element of undefined length");
        // Compared by subtraction, which cannot wrap: the header checks above guarantee that at is
        // not past the end.
        if (length > bytes.size() - at) return fail(error, "the file ends inside an element");
        e.value = bytes.substr(at, size_t(length));
        // The UID is that of explicit VR little endian; compressed syntaxes are refused too. UIDs
        // are padded with NUL, hence the stripping.
        if (e.group == 0x0002 && e.element == 0x0010 && withoutPadding(e.value) != "1.2.840.10008.1.2.1")
            return fail(error, "the data set is not explicit VR little endian");
        elements.push_back(std::move(e));
        pos = at + size_t(length);
    }

    // Every text as it reads now, with the given values laid over.
    std::string declaration;
    for (const Element& e : elements)
        if (e.group == 0x0008 && e.element == 0x0005) declaration = withoutPadding(e.value);
    // Runs parallel to elements: an insertion into one needs the same insertion into the other.
    std::vector<std::string> shown(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        if (isSetText(elements[i].vr))
            shown[i] = platform::DicomValueToShow(withoutPadding(elements[i].value), declaration, elements[i].vr == "PN");
    for (const ObjectText& t : texts) {
        const uint32_t key = uint32_t(t.Group) << 16 | t.Element;
        // Finds the tag or the place to insert it, which relies on the elements being in ascending
        // tag order.
        auto it = std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.key() >= key; });
        if (it == elements.end() || it->key() != key) {
            it = elements.insert(it, Element{t.Group, t.Element, t.VR, {}});
            shown.insert(shown.begin() + (it - elements.begin()), std::string());
        }
        shown[size_t(it - elements.begin())] = t.Value;
        // A code string or another value in the default repertoire is written as it is given.
        if (!isSetText(it->vr)) {
            it->value = t.Value;
            if (it->value.size() % 2) it->value += ' ';
        }
    }
    std::vector<std::string> values;
    // Untouched texts count as well, since one declaration covers the whole data set.
    for (size_t i = 0; i < elements.size(); ++i)
        if (isSetText(elements[i].vr)) values.push_back(shown[i]);
    const std::string set = DeclarationFor(values);

    for (size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        if (!isSetText(e.vr)) continue;
        const platform::DicomValueWrite w = platform::EncodeDicomValue(shown[i], set, e.vr == "PN");
        if (!w.fits) return fail(error, "a text cannot be written in " + set);
        e.value = w.bytes;
        if (e.value.size() % 2) e.value += ' ';
        // Checked after padding. 0xFFFE is the largest even 16-bit length, and 0xFFFFFFFF is
        // reserved for undefined length.
        if (e.value.size() > (isLongVR(e.vr) ? 0xFFFFFFFEu : 0xFFFEu)) return fail(error, "a text is too long");
    }
    {
        // An insertion here shifts elements against shown, so this must follow the encoding loop.
        const Element cs{0x0008, 0x0005, "CS", set};
        auto it = std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.key() >= cs.key(); });
        if (it != elements.end() && it->key() == cs.key())
            it->value = set;
        else
            it = elements.insert(it, cs);
        if (it->value.size() % 2) it->value += ' ';
    }
    // Group lengths to match.
    for (Element& g : elements) {
        // A group length counts the bytes after its own element: an SH of 6 and a UT of 10 bytes
        // give 14 + 22 = 36. Values must be final by now.
        if (g.element != 0 || g.vr != "UL") continue;
        uint64_t n = 0;
        for (const Element& e : elements)
            if (e.group == g.group && e.element != 0) n += e.size();
        g.value.clear();
        put32(g.value, uint32_t(n));
    }

    std::string out = bytes.substr(0, 132);
    out.reserve(bytes.size() + 256);
    for (const Element& e : elements) {
        put16(out, e.group);
        put16(out, e.element);
        out += e.vr;
        if (isLongVR(e.vr)) {
            // Two reserved zero bytes precede the 32-bit length.
            put16(out, 0);
            put32(out, uint32_t(e.value.size()));
        } else {
            put16(out, uint32_t(e.value.size()));
        }
        out += e.value;
    }
    out.append(bytes, tail, std::string::npos);

    if (const int why = platform::WriteWhole(file, out)) return fail(error, "cannot write " + file + ": " + platform::CauseText(why));
    return true;
}

}  // namespace varkon::imageio
