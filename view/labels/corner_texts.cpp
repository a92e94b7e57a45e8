/*
 * Builds the texts drawn over an image and works out where they go. FillCornerTexts starts from
 * built-in defaults and runs each matching template record over every slot; conditions and "[key]"
 * references in the templates are resolved through LookupTag, which asks the parsed record, then
 * the header tree, then the header text. Separate functions turn orientation values into edge
 * letters and follow flips and rotation. LayoutLabels places measured texts, ClearCrowding then
 * drops those that collide, and PictureRoom uses the remaining ones to find the space left for the
 * picture. Nothing here draws, and no changing state is kept between calls.
 */
#include "view/labels/corner_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "index/dates.h"
#include "dicom/header_tree.h"
#include "platform/numtext.h"
#include "platform/text1252.h"

namespace varkon::view::labels {

const std::array<const char*, kSlotCount> kSlotNames = {
    "LeftTopLabel1",     "LeftTopLabel2",     "LeftTopLabel3",     "LeftTopLabel4",    "RightTopLabel1",
    "RightTopLabel2",    "RightTopLabel3",    "RightTopLabel4",    "LeftBottomLabel1", "LeftBottomLabel2",
    "LeftBottomLabel3",  "LeftBottomLabel4",  "RightBottomLabel1", "RightBottomLabel2", "RightBottomLabel3",
    "RightBottomLabel4", "MiddleTopLabel",    "MiddleBottomLabel1", "MiddleBottomLabel2",
};

namespace {

// A slot text never grows past this, however many references a template repeats.
constexpr size_t kMaxSlotText = 4096;

// Counts bytes, not characters, so it suits 8-bit values; cutShown is the counterpart for UTF-8.
std::string cut(std::string s, size_t n) {
    if (s.size() > n) return s.substr(0, n);
    return s;
}

// The same for UTF-8 text: at most n characters, each whole.
std::string cutShown(std::string s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of a character
        // is counted. With n = 2 and the bytes 61 C3 A9 62 ("aéb"), the third character starts at
        // index 3 and the text is cut there, keeping both bytes of "é".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars++ == n) {
            s.resize(i);
            break;
        }
    }
    return s;
}

// Changes ASCII letters only. Bytes above 127 pass through, so UTF-8 sequences stay intact, but
// accented letters still compare case-sensitively.
std::string upper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

// std::string_view::substr throws when the start lies past the end; the check turns that into an
// empty result, so callers can slice short dates and times without testing the length first.
std::string sub(std::string_view s, size_t from, size_t count) {
    if (from >= s.size()) return {};
    return std::string(s.substr(from, count));
}

// Accepts exactly four hex digits and leaves v untouched on failure. Parsing into an unsigned
// makes from_chars refuse a minus sign, which it would accept for an int.
bool hex4(std::string_view s, int& v) {
    if (s.size() != 4) return false;
    unsigned r = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), r, 16);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    v = int(r);
    return true;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. An empty search text would match at every position and the loop
    // would not end, hence the check above.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
}

void replaceFirst(std::string& s, std::string_view what, const std::string& with) {
    const size_t p = s.find(what);
    if (p != std::string::npos) s.replace(p, what.size(), with);
}

// DICOM pads values to an even length with a space or a NUL, so both are stripped from the end.
std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Keys are compared as exact text, with upper-case hex digits as in "0008,103E". A key not listed
// gives an empty text, which LookupTag takes as the signal to try its next source.
std::string fromRecord(std::string_view key, const imageio::DICOMdata& d) {
    if (key == "0010,0010") return d.PatientName;
    if (key == "0010,0020") return d.PatientID;
    if (key == "0010,0030") return FormatDicomDate(d.PatientBirthDate);
    if (key == "0010,0040") return d.PatientSex;
    if (key == "0008,0050") return d.AccessionNumber;
    if (key == "0008,0080") return d.InstitutionName;
    if (key == "0008,0090") return d.ReferringPhysicianName;
    if (key == "0008,1050") return d.PerformingPhysicianName;
    if (key == "0008,103E") return d.SeriesDescription;
    if (key == "0008,0020") return FormatDicomDate(d.StudyDate);
    if (key == "0008,0030") return FormatDicomTime(d.StudyTime);
    if (key == "0020,1041") return d.SliceLocationText;
    if (key == "0018,0050") return d.SliceThicknessText;
    if (key == "0018,1151") return GeneralNumber(d.XRayTubeCurrent);
    if (key == "0018,0060") return GeneralNumber(d.KVP);
    if (key == "0020,0011") return d.SeriesNumberText;
    if (key == "0020,0013") return d.InstanceNumberText;
    if (key == "0018,5100") return d.PatientPosition;
    if (key == "0018,0015") return d.BodyPartExamined;
    if (key == "0020,4000") return d.ImageComments;
    if (key == "0008,1080") return d.AdmittingDiagnosesDescription;
    return {};
}

// The value of a key in the header text, whose lines read "GGGG,EEEE,Name=value" and end in CR.
// Only a key at a line's start counts, so a value that holds a key's text is not taken for it.
std::string fromHeaderText(std::string_view key, const std::string& text) {
    size_t p = 0;
    for (;;) {
        p = text.find(key, p);
        if (p == std::string::npos) return {};
        if (p == 0 || text[p - 1] == '\r' || text[p - 1] == '\n') break;
        // The match lay inside a line, for instance within another tag's value; the search goes on
        // one character further.
        ++p;
    }
    const size_t eq = text.find('=', p);
    if (eq == std::string::npos) return {};
    size_t end = text.find('\r', eq);
    const size_t lf = text.find('\n', eq);
    // npos is the largest size_t, so the minimum picks whichever line end comes first and stays
    // npos only when neither is found, in which case the value runs to the end of the text.
    end = std::min(end, lf);
    std::string v = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    v = cut(std::move(v), kMaxValueLength);
    // The caret separates the parts of a DICOM person name: "Doe^Jane" becomes "Doe, Jane".
    replaceAll(v, "^", ", ");
    // A value whose first eight characters read as a number above 10000000 is tried as a YYYYMMDD
    // date. "20240315" qualifies; "2024-03-15" does not, because its first eight characters hold
    // only the digits 202403. If the date is refused, the value is returned as it stands.
    if (DigitsToInt(sub(v, 0, 8)) > 10000000) {
        std::string date;
        if (core::FormatShortDate(DigitsToInt(sub(v, 0, 4)), DigitsToInt(sub(v, 4, 2)), DigitsToInt(sub(v, 6, 2)), date))
            return date;
    }
    return v;
}

// Condition of a "$IF(...)" alternative; a reference without its closing bracket counts as a
// failed look-up (true for TAGEXISTS, no change for TAGCONTAINS).
// A tag's value as a person reads it (UTF-8): the patient name as the object spells it, every
// other value from the 8-bit text.
std::string lookupShown(std::string_view key, const TextSource& src) {
    int g = 0, e = 0;
    // Only a key of the exact shape GGGG,EEEE can be asked for by tag number. Group and element
    // are packed into one 32-bit value, so "0010,0020" becomes 0x00100020. A missing or empty
    // answer falls through to the 8-bit look-up below.
    if (src.Info && key.size() == 9 && hex4(key.substr(0, 4), g) && hex4(key.substr(5, 4), e))
        if (const auto own = imageio::ShownText(*src.Info, uint32_t(g) << 16 | uint32_t(e)); own && !own->empty())
            return cutShown(*own, kMaxValueLength);
    return platform::cp1252ToUtf8(LookupTag(key, src));
}

bool evaluateCondition(std::string_view c, const TextSource& src) {
    bool holds = true;
    const size_t lb = c.find('[');
    if (lb == std::string_view::npos) return holds;
    const size_t rb = c.find(']', lb);
    if (rb == std::string_view::npos) return holds;
    const std::string value = lookupShown(c.substr(lb + 1, rb - lb - 1), src);
    // A condition that names neither keyword leaves holds true. If both words occur, both tests
    // must pass.
    if (c.find("TAGEXISTS") != std::string_view::npos) holds = !value.empty();
    if (c.find("TAGCONTAINS") != std::string_view::npos) {
        if (value.empty()) {
            holds = false;
        } else {
            // The text to look for is everything behind the closing bracket, blanks included,
            // compared without regard to ASCII case: TAGCONTAINS[0018,0015]chest holds for the
            // value "CHEST". An empty needle never holds, although find would report a match for
            // it.
            const std::string needle = upper(c.substr(rb + 1));
            holds = holds && !needle.empty() && upper(value).find(needle) != std::string::npos;
        }
    }
    return holds;
}

// Replaces up to kMaxReferences references "[key]" of the template's own text. The values put in
// are never read again as references: the text is kept as pieces, and only pieces that came
// from the template are searched.
std::string replaceReferences(const std::string& text, const TextSource& src) {
    struct Piece {
        std::string Text;
        bool FromTemplate;
    };
    std::vector<Piece> pieces{{text, true}};
    // Each pass takes the first complete reference found in template text and replaces all its
    // occurrences at once, so the limit counts different keys rather than occurrences. For
    // "A[k]B[k]" with the value "1" one pass yields the pieces "A", "1", "B", "1" and an empty
    // tail.
    for (int done = 0; done < kMaxReferences; ++done) {
        std::string key;
        bool found = false;
        for (const auto& p : pieces) {
            if (!p.FromTemplate) continue;
            const size_t lb = p.Text.find('[');
            if (lb == std::string::npos) continue;
            const size_t rb = p.Text.find(']', lb);
            // An opening bracket without a closing one behind it is left in the text as written;
            // later pieces are still searched.
            if (rb == std::string::npos) continue;
            key = p.Text.substr(lb + 1, rb - lb - 1);
            found = true;
            break;
        }
        if (!found) break;
        // A key with no value gives an empty text, so its reference simply disappears from the
        // result.
        const std::string value = lookupShown(key, src);
        const std::string ref = "[" + key + "]";
        std::vector<Piece> next;
        for (auto& p : pieces) {
            if (!p.FromTemplate) {
                next.push_back(std::move(p));
                continue;
            }
            size_t from = 0;
            for (size_t at = p.Text.find(ref); at != std::string::npos; at = p.Text.find(ref, from)) {
                next.push_back({p.Text.substr(from, at - from), true});
                next.push_back({value, false});
                from = at + ref.size();
            }
            next.push_back({p.Text.substr(from), true});
        }
        pieces = std::move(next);
    }
    std::string out;
    for (const auto& p : pieces) {
        out += p.Text;
        // Joining stops once the limit is passed, so many copies of a long value are not all
        // appended before the final cut.
        if (out.size() > kMaxSlotText) break;
    }
    return cut(std::move(out), kMaxSlotText);
}

}  // namespace

// ---------------------------------------------------------------- numbers, dates, times

std::string GeneralNumber(double v) { return platform::floatToStr(v); }

std::string GeneralNumber(float v) {
    if (!std::isfinite(v)) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : "0";
}

std::string FixedNumber(double v, int decimals) {
    if (!std::isfinite(v)) return "0";
    // The largest double has 309 digits before the point, so the buffer leaves room for a sign,
    // the point and dozens of decimals. If the text still does not fit, the result is "0".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : "0";
    // Removes the sign from a value that rounds to zero: -0.04 with one decimal is written "-0.0"
    // and becomes "0.0". Any other digit in the text keeps the minus.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

// Joins all digits in the text and ignores everything else, so "12.5" gives 125 and "-5" gives 5.
// No digits, or a number too large for int, gives 0, which callers cannot tell from a real zero.
int DigitsToInt(std::string_view text) {
    std::string d;
    for (char c : text)
        if (c >= '0' && c <= '9') d += c;
    if (d.empty()) return 0;
    int v = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    return r.ec == std::errc() ? v : 0;
}

// Reads YYYYMMDD by position. Text that does not split into three non-zero numbers, or that
// FormatShortDate refuses, is returned unchanged: in "2024.03.15" the month slice is ".0", which
// reads as 0, so the text stays as it was.
std::string FormatDicomDate(std::string_view text) {
    const int y = DigitsToInt(sub(text, 0, 4));
    const int m = DigitsToInt(sub(text, 4, 2));
    const int d = DigitsToInt(sub(text, 6, std::string::npos));
    if (y == 0 || m == 0 || d == 0) return std::string(text);
    std::string out;
    if (!core::FormatShortDate(y, m, d, out)) return std::string(text);
    return out;
}

// Slices by position without checking the digits: "093015.25" gives "09:30:15", the fraction being
// dropped. The colons are written even when parts are missing, so "0930" gives "09:30:".
std::string FormatDicomTime(std::string_view text) {
    return sub(text, 0, 2) + ":" + sub(text, 2, 2) + ":" + sub(text, 4, 2);
}

// ---------------------------------------------------------------- tags and templates

std::string LookupTag(std::string_view key, const TextSource& src) {
    // The sources are asked in order of preference and a later one only when the earlier gave
    // nothing. "EMPTY" is a reserved key that yields no text from any source.
    if (key == "EMPTY") return {};
    std::string v;
    if (src.Info) v = fromRecord(key, *src.Info);
    if (v.empty() && src.Header && src.Header->TagCount() > 0) {
        int g = 0, e = 0;
        if (key.size() >= 9 && hex4(key.substr(0, 4), g) && hex4(key.substr(5, 4), e)) {
            // For a well-formed key the header tree has the last word, even when its answer is
            // empty. The header text is reached only when there is no tree with tags in it or the
            // key does not read as two hex numbers.
            src.Header->GetValue(g, e, v);
            return cut(trimRight(std::move(v)), kMaxValueLength);
        }
    }
    if (v.empty() && src.HeaderText && !key.empty()) v = fromHeaderText(key, *src.HeaderText);
    return cut(std::move(v), kMaxValueLength);
}

std::string ApplyCornerTemplate(const std::string& current, std::string_view tmplIn, const TextSource& src) {
    // Templates are 8-bit text; the slots' texts are UTF-8.
    const std::string tmplShown = platform::cp1252ToUtf8(tmplIn.substr(0, std::min(tmplIn.size(), kMaxTemplateLength)));
    const std::string_view tmpl = tmplShown;
    // "[EMPTY]" as the whole template keeps the slot's present text. An empty template differs:
    // the loop below still runs once and sets the slot to an empty text.
    if (tmpl == "[EMPTY]") return current;
    std::string result = current;
    std::string_view rest = tmpl;
    // Alternatives are separated by semicolons and all are evaluated; the last one that holds
    // wins. In "A;$IF(TAGEXISTS[0018,0015])[0018,0015]" the slot shows "A" unless the tag has a
    // value, which then replaces it. If none holds, the present text stays.
    do {
        const size_t semi = rest.find(';');
        std::string alt(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);

        bool holds = true;
        const size_t ifAt = alt.find("$IF");
        if (ifAt != std::string::npos) {
            // Anything written before "$IF" within an alternative is dropped; its text is what
            // follows the closing parenthesis. Without a closing parenthesis the rest is all
            // condition and the text is empty.
            alt.erase(0, ifAt);
            const size_t open = alt.find('(');
            if (open != std::string::npos) {
                const size_t close = alt.find(')', open);
                const std::string cond =
                    alt.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
                alt = close == std::string::npos ? std::string() : alt.substr(close + 1);
                holds = evaluateCondition(cond, src);
            }
        }
        // These placeholders are filled before the references, so a tag value that happens to
        // contain "{WINWIDTH}" is shown literally. Only the first occurrence of each in an
        // alternative is replaced. Zoom is a percentage: 150 is written as 1.5.
        replaceFirst(alt, "{WINWIDTH}", GeneralNumber(src.WinWidth));
        replaceFirst(alt, "{WINCEN}", GeneralNumber(src.WinCenter));
        replaceFirst(alt, "{ZOOMFACTOR}", GeneralNumber(src.ZoomPct / 100.0));
        alt = replaceReferences(alt, src);
        if (holds) result = std::move(alt);
    } while (!rest.empty());
    return result;
}

SlotTexts DefaultCornerTexts(const TextSource& src) {
    SlotTexts t;
    // Stands in for a missing record, so the code below reads empty fields instead of testing for
    // null at each one.
    static const imageio::DICOMdata kNone{};
    const imageio::DICOMdata& d = src.Info ? *src.Info : kNone;
    // Every text is UTF-8: a value as the object spells it where the reader kept that, else its
    // 8-bit text; the words come from the language lines.
    auto u = [](const std::string& eightBit) { return platform::cp1252ToUtf8(eightBit); };
    auto shown = [&d, &u](uint16_t group, uint16_t element, const std::string& eightBit) {
        const auto own = imageio::ShownText(d, uint32_t(group) << 16 | element);
        // A text supplied by the reader is used even when it is empty; the 8-bit field serves only
        // when the reader has none. The patient name below is stricter and falls back on an empty
        // text too.
        return own ? *own : u(eightBit);
    };
    const auto name = imageio::ShownText(d, 0x00100010u);
    t[LeftTopLabel1] = name && !name->empty() ? *name : u(d.PatientName);
    t[LeftTopLabel2] = u(d.PatientSex + " " + FormatDicomDate(d.PatientBirthDate));
    static const CornerWords kEnglish{};
    const CornerWords& w = src.Words ? *src.Words : kEnglish;
    auto word = [](const std::string& text) { return text + ": "; };
    t[LeftTopLabel3] = word(w.PatientID) + shown(0x0010, 0x0020, d.PatientID);
    if (!d.AccessionNumber.empty()) t[LeftTopLabel4] = word(w.Accession) + shown(0x0008, 0x0050, d.AccessionNumber);
    t[RightTopLabel1] = shown(0x0008, 0x0080, d.InstitutionName);
    t[RightTopLabel2] = word(w.Referring) + shown(0x0008, 0x0090, d.ReferringPhysicianName) + " / " +
                        word(w.Performing) + shown(0x0008, 0x1050, d.PerformingPhysicianName);
    t[RightTopLabel3] = word(w.StudyDate) + u(FormatDicomDate(d.StudyDate));
    if (!d.ContentTime.empty()) t[RightTopLabel4] = word(w.StudyTime) + u(FormatDicomTime(d.StudyTime));

    std::string s;
    if (d.SliceLocation != 0) s = word(w.SlicePosition) + FixedNumber(d.SliceLocation, 1);
    // These are the DICOM storage classes for CT, MR and nuclear medicine images. For them the
    // slice figure is added and the sensitivity is not considered.
    if (d.SOPClassUID == "1.2.840.10008.5.1.4.1.1.2" || d.SOPClassUID == "1.2.840.10008.5.1.4.1.1.4" ||
        d.SOPClassUID == "1.2.840.10008.5.1.4.1.1.20")
        s += "  ST: " + FixedNumber(d.SliceSpacing, 1) + "mm";
    else if (d.Sensitivity > 0)
        s += "  S-Value: " + FixedNumber(d.Sensitivity, 3);
    t[LeftBottomLabel1] = s;
    if (d.XRayTubeCurrent != 0) t[LeftBottomLabel2] = "ma:" + GeneralNumber(d.XRayTubeCurrent);
    // The later assignment wins where a slot is shared: a non-zero repetition time replaces the
    // tube current here, and a non-zero echo time replaces the KV text below.
    if (d.RepetitionTime != 0) t[LeftBottomLabel2] = "TR: " + GeneralNumber(d.RepetitionTime);
    if (d.KVP != 0) t[LeftBottomLabel3] = "KV: " + GeneralNumber(d.KVP);
    if (d.EchoTime != 0) t[LeftBottomLabel3] = "TE: " + GeneralNumber(d.EchoTime);
    t[LeftBottomLabel4] = "W" + GeneralNumber(src.WinWidth) + " / C" + GeneralNumber(src.WinCenter);

    if (src.ZoomPct > 0) t[RightBottomLabel1] = word(w.ZoomFactor) + "x" + GeneralNumber(src.ZoomPct / 100.0);
    // The frame number counts from 1, so frame 3 of an object with instance number 5 is shown as
    // 7. The sum is made in 64 bits so that a large instance number cannot overflow.
    const int64_t instance = src.Frame > 1 ? int64_t(d.InstanceNumber) + src.Frame - 1 : d.InstanceNumber;
    t[RightBottomLabel2] = std::to_string(d.SeriesNumber) + " IMA " + std::to_string(instance);
    t[RightBottomLabel3] = word(w.PatientPosition) + u(d.PatientPosition);
    t[RightBottomLabel4] = shown(0x0018, 0x0015, d.BodyPartExamined);
    t[MiddleTopLabel] = d.SeriesDescription.empty() ? shown(0x0018, 0x1030, d.ProtocolName)
                                                    : shown(0x0008, 0x103E, d.SeriesDescription);
    {
        int lossy = 0;
        const std::string& l = d.LossyImageCompression;
        auto r = std::from_chars(l.data(), l.data() + l.size(), lossy);
        // The flag must be a number from its first to its last character: "01" parses to 1 and
        // replaces the series text, while "00", an empty flag or one with trailing characters
        // leaves that text in place.
        if (r.ec == std::errc() && r.ptr == l.data() + l.size() && lossy > 0) t[MiddleTopLabel] = "Lossy Compression!";
    }
    t[MiddleBottomLabel1] = shown(0x0020, 0x4000, d.ImageComments);
    t[MiddleBottomLabel2] = shown(0x0008, 0x1080, d.AdmittingDiagnosesDescription);
    return t;
}

SlotTexts FillCornerTexts(const TextSource& src, const std::vector<TdcmOverlay>& templates) {
    SlotTexts t = DefaultCornerTexts(src);
    const std::string sop = src.Info ? src.Info->SOPClassUID : std::string();
    for (const auto& rec : templates) {
        // Records are applied in list order and each works on the texts left by the one before, so
        // a later match can override an earlier one. "{ALL}" matches any class. Without a record
        // the class is empty.
        if (rec.SOPClassUID != sop && rec.SOPClassUID != "{ALL}") continue;
        for (int i = 0; i < kSlotCount; ++i) t[i] = ApplyCornerTemplate(t[i], rec.Labels[i], src);
    }
    return t;
}

// ---------------------------------------------------------------- orientation

bool PatOrientation(std::string_view text, std::string& rowLetters, std::string& colLetters) {
    // Splits at the backslash, DICOM's separator for multiple values. Two parts are ready-made
    // letters, six are direction cosines for row and column. Any other count returns true with the
    // outputs untouched, so the caller must pass them in empty; false means one of six numbers
    // could not be read, and also leaves them untouched.
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t p = text.find('\\', from);
        parts.push_back(text.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
        if (p == std::string_view::npos) break;
        from = p + 1;
    }
    if (parts.size() == 2) {
        rowLetters = std::string(parts[0]);
        colLetters = std::string(parts[1]);
        return true;
    }
    if (parts.size() != 6) return true;
    std::array<double, 6> v{};
    for (int i = 0; i < 6; ++i) {
        std::string_view s = parts[i];
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
        // from_chars accepts a leading minus but not a plus, which DICOM decimal strings may
        // carry.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        auto r = std::from_chars(s.data(), s.data() + s.size(), v[i]);
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    }
    // Names a direction by its strongest axis first. In DICOM patient coordinates x grows to the
    // left, y to the back and z to the head. For (0.8, -0.6, 0) the first round picks L and zeroes
    // it, the second picks A, giving "LA". Components up to 1e-4 are ignored, and since the
    // comparisons are strict, a tie for the largest ends the search.
    auto letters = [](double x, double y, double z) {
        const char L[3] = {x >= 0 ? 'L' : 'R', y >= 0 ? 'P' : 'A', z >= 0 ? 'H' : 'F'};
        double m[3] = {std::fabs(x), std::fabs(y), std::fabs(z)};
        std::string out;
        for (int round = 0; round < 3; ++round) {
            int best = -1;
            for (int a = 0; a < 3; ++a)
                if (m[a] > 1e-4 && m[a] > m[(a + 1) % 3] && m[a] > m[(a + 2) % 3]) best = a;
            if (best < 0) break;
            out += L[best];
            m[best] = 0;
        }
        return out;
    };
    rowLetters = letters(v[0], v[1], v[2]);
    colLetters = letters(v[3], v[4], v[5]);
    return true;
}

// Gives the opposite direction letter by letter, so "LA" becomes "RP". Characters that are not
// direction letters are dropped.
std::string MirrorOrientation(std::string_view letters) {
    std::string out;
    for (char c : letters) {
        switch (c) {
        case 'P': out += 'A'; break;
        case 'A': out += 'P'; break;
        case 'H': out += 'F'; break;
        case 'F': out += 'H'; break;
        case 'R': out += 'L'; break;
        case 'L': out += 'R'; break;
        default: break;
        }
    }
    return out;
}

OrientationTexts OrientationLabel(std::string_view rowLetters, std::string_view colLetters, bool flipRight,
                                  bool flipDown, double angle) {
    // The row letters say where the image runs to the right and the column letters where it runs
    // downwards, so the left and top edges carry the opposites. Row "L" and column "P" give "R" on
    // the left and "A" at the top.
    std::string top = MirrorOrientation(colLetters);
    std::string left = MirrorOrientation(rowLetters);
    if (flipDown) top = MirrorOrientation(top);
    if (flipRight) left = MirrorOrientation(left);
    // A quarter turn clockwise brings the left edge to the top and the bottom edge to the left;
    // the bottom is the opposite of the top. From left "R" and top "A" this gives top "R" and left
    // "P". Angles are compared exactly, and one other than 0, 90, 180 or 270 clears the letters.
    if (angle == 90) {
        std::string t = left;
        left = MirrorOrientation(top);
        top = t;
    } else if (angle == 180) {
        top = MirrorOrientation(top);
        left = MirrorOrientation(left);
    } else if (angle == 270) {
        std::string t = MirrorOrientation(left);
        left = top;
        top = t;
    } else if (angle != 0) {
        top.clear();
        left.clear();
    }
    // The flip notes are added last because MirrorOrientation would strip them down to their
    // direction letters. They appear even when the letters are empty.
    if (flipRight) left += "\rFlipped hor.";
    if (flipDown) top += "\rFlipped vert.";
    return {left, top};
}

OrientationTexts OrientationLabels(const imageio::DICOMdata& info, bool flipRight, bool flipDown, double angle) {
    std::string row, col;
    // The patient orientation is preferred, and the image orientation is read only when it is
    // empty. Unreadable numbers give no letters, yet flip notes are still produced.
    const std::string& text = !info.PatientOrientation.empty() ? info.PatientOrientation : info.ImageOrientationPatient;
    if (!text.empty() && !PatOrientation(text, row, col)) row.clear(), col.clear();
    return OrientationLabel(row, col, flipRight, flipDown, angle);
}

// ---------------------------------------------------------------- layout

int LabelFontSize(int viewWidth, int viewHeight, int divider, int minSize, int maxSize) {
    // Scales with the longer side of the view: 1024 by 768 with a divider of 64 gives 16. A
    // divider of zero or less selects the maximum. The maximum is applied last, so it prevails if
    // the limits are reversed.
    int s = divider > 0 ? std::max(viewWidth, viewHeight) / divider : maxSize;
    if (s < minSize) s = minSize;
    if (s > maxSize) s = maxSize;
    return s;
}

LabelPlaces LayoutLabels(int W, int H, int s, const LabelSizes& sz, bool selectBoxVisible, int m, int gap) {
    LabelPlaces p;
    auto rnd = [](double v) { return int(std::nearbyint(v)); };
    auto centred = [&](int w) { return rnd(W / 2.0 - w / 2.0); };
    p.SelectBox = {W - 16, 1};
    int pitch = s + gap;
    // All corner rows share one pitch, at least as large as the tallest corner text, so rows keep
    // level across the view and do not overlap within a corner.
    for (int i = LeftTopLabel1; i <= RightBottomLabel4; ++i) pitch = std::max(pitch, sz.Slots[i].Height);
    for (int n = 0; n < 4; ++n) {
        p.Slots[LeftTopLabel1 + n] = {m, m + n * pitch};
        const int rw = sz.Slots[RightTopLabel1 + n].Width;
        // Only the first row on the right moves aside, by 15 pixels, to clear the select box in
        // the upper right corner.
        p.Slots[RightTopLabel1 + n] = {n == 0 && selectBoxVisible ? W - rw - 15 - m : W - rw - m, m + n * pitch};
        // Bottom rows are counted upwards, row 1 being the lowest. With H = 600, m = 4 and a pitch
        // of 20 the rows start at y = 576, 556, 536 and 516.
        p.Slots[LeftBottomLabel1 + n] = {m, H - m - (n + 1) * pitch};
        p.Slots[RightBottomLabel1 + n] = {W - sz.Slots[RightBottomLabel1 + n].Width - m, H - m - (n + 1) * pitch};
    }
    p.CursorPosition = {8, H - 5 * s - 38};
    p.Slots[MiddleTopLabel] = {centred(sz.Slots[MiddleTopLabel].Width), m};
    p.TopOrientation = {centred(sz.TopOrientation.Width), m + sz.Slots[MiddleTopLabel].Height};
    p.Slots[MiddleBottomLabel1] = {centred(sz.Slots[MiddleBottomLabel1].Width), H - sz.Slots[MiddleBottomLabel1].Height - m};
    p.Slots[MiddleBottomLabel2] = {centred(sz.Slots[MiddleBottomLabel2].Width),
                                   H - pitch - sz.Slots[MiddleBottomLabel2].Height - m};
    p.LeftMiddle = {m, rnd(H / 2.0) - rnd(sz.LeftMiddle.Height / 2.0)};
    p.LeftOrientation = {m, p.LeftMiddle[1] + sz.LeftMiddle.Height + gap};
    return p;
}

int ReadableTextSize(double paperPixelsPerMm) {
    // Rounds up so that the printed text does not fall below the readable height, with one pixel
    // as the floor. Without a known paper scale the fixed pixel size is used.
    if (paperPixelsPerMm > 0) return std::max(1, int(std::ceil(paperPixelsPerMm * kReadableTextMm)));
    return kReadableTextPixels;
}

namespace {

// The labels in the order they are kept when room is short: the patient's name, ID, sex and
// birth date first, then the orientation letters (kTop, kLeft), image number, window, series and
// the rest.
constexpr int kTop = -1, kLeft = -2;
// ClearCrowding walks this list forwards to decide who keeps a place, and PictureRoom walks it
// backwards to decide who gives way first. A slot left out would never be kept by ClearCrowding.
// The orientation letters use negative values so that they cannot be mistaken for slot indexes.
constexpr int kKeepOrder[] = {
    LeftTopLabel1,    LeftTopLabel3,      LeftTopLabel2,      kTop,              kLeft,
    RightBottomLabel2, LeftBottomLabel4,  MiddleTopLabel,     RightTopLabel3,    LeftTopLabel4,
    RightTopLabel1,   RightTopLabel4,     RightTopLabel2,     LeftBottomLabel1,  LeftBottomLabel2,
    LeftBottomLabel3, RightBottomLabel1,  RightBottomLabel3,  RightBottomLabel4, MiddleBottomLabel1,
    MiddleBottomLabel2,
};

}  // namespace

Crowding ClearCrowding(int W, int H, const LabelPlaces& p, const LabelSizes& sz, const LabelsShown& shown) {
    struct Box {
        int x, y, w, h;
        // The comparisons are strict, so boxes that merely touch along an edge do not count as
        // overlapping.
        bool covers(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
        bool inside(int W, int H) const { return x >= 0 && y >= 0 && x + w <= W && y + h <= H; }
    };
    const auto& kOrder = kKeepOrder;
    Crowding c;
    std::vector<Box> kept;
    // Greedy: each shown label is tested against the view and the boxes already kept, so an
    // earlier label is never removed for a later one. Labels that are switched off are skipped and
    // neither block others nor affect PatientWhole.
    for (int item : kOrder) {
        bool on = false;
        Box b{};
        if (item == kTop) {
            on = shown.TopOrientation;
            b = {p.TopOrientation[0], p.TopOrientation[1], sz.TopOrientation.Width, sz.TopOrientation.Height};
        } else if (item == kLeft) {
            on = shown.LeftOrientation;
            b = {p.LeftOrientation[0], p.LeftOrientation[1], sz.LeftOrientation.Width, sz.LeftOrientation.Height};
        } else {
            on = shown.Slots[size_t(item)];
            b = {p.Slots[size_t(item)][0], p.Slots[size_t(item)][1], sz.Slots[size_t(item)].Width,
                 sz.Slots[size_t(item)].Height};
        }
        if (!on) continue;
        const bool patient = item == LeftTopLabel1 || item == LeftTopLabel3;
        bool fits = b.inside(W, H);
        for (const Box& k : kept) fits = fits && !k.covers(b);
        if (patient && !fits) c.PatientWhole = false;
        // A name or ID that does not fit whole still shows what fits; the owner says it elsewhere.
        if (!fits && !patient) continue;
        // A name or ID that did not fit is still recorded here, so later labels must keep clear of
        // it as well.
        kept.push_back(b);
        if (item == kTop) c.Kept.TopOrientation = true;
        else if (item == kLeft) c.Kept.LeftOrientation = true;
        else c.Kept.Slots[size_t(item)] = true;
    }
    return c;
}

PictureSpace PictureRoom(int W, int H, const LabelPlaces& p, const LabelSizes& sz, const LabelsShown& kept, int cols,
                         int rows, double least) {
    PictureSpace out{{0, 0, W, H}, kept};
    if (W < 1 || H < 1 || cols < 1 || rows < 1) return out;
    // The room beside the kept texts and the scale it gives the picture (as the best fit takes it).
    auto roomOf = [&](const LabelsShown& k, std::array<int, 4>& room) {
        // Measures the bands the texts take up: the depth from the top edge, the depth from the
        // bottom edge, and the widest reach from either side. Texts without a size take no room.
        int top = 0, bottom = 0, side = 0;
        bool any = false;
        for (int i = 0; i < kSlotCount; ++i) {
            if (!k.Slots[size_t(i)] || sz.Slots[size_t(i)].Width < 1 || sz.Slots[size_t(i)].Height < 1) continue;
            any = true;
            const int x = p.Slots[size_t(i)][0], y = p.Slots[size_t(i)][1];
            const int w = sz.Slots[size_t(i)].Width, h = sz.Slots[size_t(i)].Height;
            const bool upper = i <= RightTopLabel4 || i == MiddleTopLabel;
            if (upper) top = std::max(top, y + h);
            else bottom = std::max(bottom, H - y);
            if (i == MiddleTopLabel || i >= MiddleBottomLabel1) continue;  // the middle texts are above and below
            const bool left = i <= LeftTopLabel4 || (i >= LeftBottomLabel1 && i <= LeftBottomLabel4);
            side = std::max(side, left ? x + w : W - x);
        }
        auto scale = [&](const std::array<int, 4>& r) {
            return r[2] < 1 || r[3] < 1 ? 0.0 : std::min(double(r[2]) / cols, double(r[3]) / rows);
        };
        room = {0, 0, W, H};
        if (!any) return scale(room);
        // Two candidates: the full width between the upper and lower bands, or the full height
        // between the side columns. The wider column is taken off both sides, which keeps the
        // picture centred. For an 800 by 600 view with bands of 80 and columns of 200, a 512 by
        // 512 picture gets 800 by 440 (scale 0.86) or 400 by 600 (scale 0.78), and the first is
        // chosen.
        const std::array<int, 4> between{0, top, W, H - top - bottom}, beside{side, 0, W - 2 * side, H};
        const double a = scale(between), b = scale(beside);
        if (a <= 0 && b <= 0) return 0.0;
        room = a >= b ? between : beside;
        return std::max(a, b);
    };
    std::array<int, 4> room{};
    const double whole = std::min(double(W) / cols, double(H) / rows);
    double scale = roomOf(out.Kept, room);
    // Texts give way to a picture left too small, the least needed first: those outside the
    // patient's corner, then its accession and birth lines; the name and ID never.
    for (const bool patientCorner : {false, true})
        for (auto it = std::rbegin(kKeepOrder); scale < least * whole && it != std::rend(kKeepOrder); ++it) {
            const int i = *it;
            // Negative entries are orientation letters, which the room calculation does not count,
            // so hiding them would gain nothing. The two outer passes compare each slot with the
            // patient's corner so that it is touched only after the rest has gone.
            if (i < 0 || i == LeftTopLabel1 || i == LeftTopLabel3 || !out.Kept.Slots[size_t(i)] ||
                (i <= LeftTopLabel4) != patientCorner)
                continue;
            out.Kept.Slots[size_t(i)] = false;
            // The room is measured again after each removal, so the loop stops as soon as the
            // picture reaches the wanted share of its unobstructed scale.
            scale = roomOf(out.Kept, room);
        }
    // When the texts leave no usable room at all, the picture gets the whole view and lies beneath
    // them.
    out.Room = scale > 0 ? room : std::array<int, 4>{0, 0, W, H};
    return out;
}

// ---------------------------------------------------------------- mosaic

int MosaicFontSize(int w) {
    if (w < 128) return 8;
    if (w < 256) return 9;
    if (w < 512) return 10;
    if (w < 768) return 12;
    return 14;
}

std::vector<MosaicText> MosaicNumbers(int across, int down, int currentFrame, int total, int columns, int rows,
                                      int zoomPct, int fontSize, int firstTextWidth) {
    std::vector<MosaicText> out;
    if (across < 1 || down < 1) return out;
    // Seven pixels are added to each tile before zooming, and the division truncates: 512 columns
    // at 50 percent give 519 * 50 / 100 = 259. The 64-bit type keeps the product from overflowing.
    const int64_t tileW = (int64_t(columns) + 7) * zoomPct / 100;
    const int64_t tileH = (int64_t(rows) + 7) * zoomPct / 100;
    for (int r = 0; r < down; ++r)
        for (int c = 0; c < across; ++c) {
            const int64_t n = int64_t(currentFrame) + int64_t(r) * across + c;
            // Tiles are numbered row by row from currentFrame, so the first number past the total
            // means that all remaining tiles are empty too.
            if (n > total) return out;
            // Places the text near the tile's lower right corner. Every tile uses the same text
            // width, so the numbers start at the same offset in each: with a tile width of 259 and
            // a text width of 30, the first starts at x = 223.
            out.push_back({int(tileW * (c + 1) - firstTextWidth - 6), int(tileH * (r + 1) - fontSize - 13),
                           std::to_string(n) + ":" + std::to_string(total)});
        }
    return out;
}

std::vector<MosaicText> MosaicSummary(const imageio::DICOMdata& d, double winCenter, double winWidth, int s) {
    double thick = 0;
    {
        const std::string& t = d.SliceThicknessText;
        size_t b = t.find_first_not_of(' ');
        // from_chars does not skip leading blanks, hence the search for the first other character.
        // Text behind the number is ignored, and an unreadable value leaves 0, shown as "0.00".
        if (b != std::string::npos) std::from_chars(t.data() + b, t.data() + t.size(), thick);
    }
    return {
        {6, 6, d.PatientName},
        {6, s + 8, "ID: " + d.PatientID},
        {6, 2 * s + 10, "Date: " + FormatDicomDate(d.StudyDate)},
        {6, 3 * s + 14, "Window: " + FixedNumber(winCenter, 0) + "/" + FixedNumber(winWidth, 0)},
        {6, 4 * s + 16,
         "H/W/T mm: " + FixedNumber(d.PixelSpacingY, 2) + "/" + FixedNumber(d.PixelSpacingX, 2) + "/" +
             FixedNumber(thick, 2)},
    };
}

}  // namespace varkon::view::labels
