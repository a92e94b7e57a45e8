#include "browser/search/study_search.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>

#include "index/dates.h"
#include "core/helpers/record_sorts.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "platform/dicom_charset.h"
#include "platform/dicom_text.h"
#include "platform/huge_pages.h"
#include "platform/text1252.h"

#include <QString>

namespace varkon::browser {

using core::TarrStudyInfo;
using core::TStudyInfo;

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A local date text as YYYYMMDD, empty when it is no date.
std::string dicomDate(const std::string& local) {
    std::string d = core::ConvertDate(local, 1);
    const bool ok = d.size() == 8 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    return ok ? d : std::string();
}

}  // namespace

std::string ModalityFilterText(const TSearchPanel& panel) {
    std::string text;
    if (!panel.ModalityFilterOn) return text;
    for (size_t i = 0; i < kModalityCaptions.size(); ++i) {
        if (!panel.Modalities[i]) continue;
        if (!text.empty()) text += '\\';
        text += kModalityCaptions[i];
    }
    return text;
}

TStudyInfo BuildQueryRecord(const TSearchPanel& panel) {
    TStudyInfo q;
    if (!panel.PatientName.empty()) q.PatientName = panel.PatientName + "*";
    q.PatientID = panel.PatientID;
    if (panel.BirthDateOn) q.PatientBirthDate = core::ConvertDate(panel.BirthDate, 1);
    if (panel.FromOn && panel.ToOn)
        q.StudyDate = core::ConvertDate(panel.FromDate, 1) + "-" + core::ConvertDate(panel.ToDate, 1);
    else if (panel.FromOn)
        q.StudyDate = core::ConvertDate(panel.FromDate, 1) + "-";
    else if (panel.ToOn)
        q.StudyDate = "-" + core::ConvertDate(panel.ToDate, 1);
    q.StudyInstanceUID = panel.StudyUID;
    if (!panel.ReferringPhysician.empty()) q.ReferringPhysicianName = panel.ReferringPhysician + "*";
    q.AccessionNumber = panel.AccessionNumber;
    // A key whose letters the 8-bit text lacks is asked by its own text (its 8-bit form would
    // hold "?" wildcards for them).
    const core::TOwnTexts& t = panel.Typed;
    auto beyond = [](const std::string& typed) { return !platform::CharactersBeyond1252(typed).empty(); };
    if (beyond(t.PatientName)) q.Own.PatientName = t.PatientName + "*";
    if (beyond(t.PatientID)) q.Own.PatientID = t.PatientID;
    if (beyond(t.ReferringPhysicianName)) q.Own.ReferringPhysicianName = t.ReferringPhysicianName + "*";
    if (beyond(t.AccessionNumber)) q.Own.AccessionNumber = t.AccessionNumber;
    return q;
}

bool PanelHasNoFilter(const TSearchPanel& p) {
    return p.PatientID.empty() && p.PatientName.empty() && p.ReferringPhysician.empty() &&
           p.AccessionNumber.empty() && p.StudyDescription.empty() && p.StudyUID.empty() && !p.BirthDateOn &&
           !p.FromOn && !p.ToOn && !p.ModalityFilterOn;
}

core::TextList BuildLocalFlagList(const std::vector<std::string>& lines) { return core::LocalFlagList(lines); }

namespace {

// The ten fields of a study line, split once (a field beyond the line stays empty).
std::array<std::string_view, core::kStudyFieldCount> studyFields(std::string_view line) {
    std::array<std::string_view, core::kStudyFieldCount> f{};
    size_t start = 0;
    for (size_t k = 0; k < f.size(); ++k) {
        const size_t comma = line.find(',', start);
        f[k] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return f;
}

}  // namespace

std::string ShownPersonName(std::string_view name) {
    std::string shown;
    shown.reserve(name.size() + 8);
    for (const char c : name) {
        if (c == '^') shown += ", ";
        else shown += c;
    }
    return shown;
}

std::string UpperText(std::string_view utf8) {
    if (platform::IsAsciiText(utf8)) return upper(std::string(utf8));
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUpper().toStdString();
}

std::string ShownStudyText(const TStudyInfo& s, int column) {
    // The column's own text and 8-bit text; none for the columns without them.
    const auto [own, eightBit] = column == 2   ? std::pair{&s.Own.PatientName, &s.PatientName}
                                 : column == 3 ? std::pair{&s.Own.PatientID, &s.PatientID}
                                 : column == 6 ? std::pair{&s.Own.ReferringPhysicianName, &s.ReferringPhysicianName}
                                 : column == 7 ? std::pair{&s.Own.StudyDescription, &s.StudyDescription}
                                 : column == 8 ? std::pair{&s.Own.AccessionNumber, &s.AccessionNumber}
                                               : std::pair<const std::string*, const std::string*>{};
    if (own && !own->empty()) return column == 2 ? ShownPersonName(*own) : *own;
    return eightBit ? platform::cp1252ToUtf8(*eightBit) : std::string();
}

namespace {

TOwnTextViews viewsOf(const core::StudyOwnTexts& own) {
    TOwnTextViews v;
    for (size_t k = 0; k < v.size(); ++k) v[k] = own[k];
    return v;
}

}  // namespace

void FillStudyRecord(TStudyInfo& s, std::string_view line, const core::StudyOwnTexts* own) {
    FillStudyRecord(s, line, own ? viewsOf(*own) : TOwnTextViews{});
}

void FillStudyRecord(TStudyInfo& s, std::string_view line, const TOwnTextViews& own) {
    s.Own.PatientName = own[core::kOwnPatientName];
    s.Own.PatientID = own[core::kOwnPatientId];
    s.Own.StudyDescription = own[core::kOwnStudyDescription];
    s.Own.ReferringPhysicianName = own[core::kOwnReferringPhysician];
    s.Own.AccessionNumber = own[core::kOwnAccessionNumber];
    // One walk over the line's commas gives the ten fields and the flags: each flag begins with
    // a comma, so it is found wherever the line holds it by looking at every comma.
    std::array<std::string_view, core::kStudyFieldCount> f{};
    bool locked = false, read = false;
    size_t field = 0, start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (field < f.size()) f[field++] = line.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (comma == std::string_view::npos) break;
        const std::string_view rest = line.substr(comma);
        locked = locked || rest.starts_with(core::kLockedFlag);
        read = read || rest.starts_with(core::kReadFlag);
        start = comma + 1;
    }
    s.StudyInstanceUID = f[0];
    s.StudyDate = core::ConvertDate(f[1], 2);
    s.StudyTime = f[2];
    s.PatientID = f[3];
    s.PatientBirthDate = core::ConvertDate(f[4], 2);
    // The name as shown: each "^" as ", ".
    const std::string_view name = f[5];
    s.PatientName.clear();
    for (size_t from = 0;;) {
        const size_t caret = name.find('^', from);
        s.PatientName.append(name.substr(from, caret == std::string_view::npos ? caret : caret - from));
        if (caret == std::string_view::npos) break;
        s.PatientName.append(", ");
        from = caret + 1;
    }
    s.ReferringPhysicianName = f[6];
    s.AccessionNumber = f[7];
    s.ModalitiesInStudy = f[8];
    s.StudyDescription = f[9];
    s.Local = true;
    s.Locked = locked;
    s.Read = read;
}

TStudyInfo StudyRecordOfLine(std::string_view line, const core::StudyOwnTexts* own) {
    TStudyInfo s;
    FillStudyRecord(s, line, own);
    return s;
}

namespace {

// Text folded for a comparison without regard to the form its letters were typed in and to letter
// case, as whole characters: compatibility composition (a precomposed and a decomposed letter, a
// full-width and a plain one, a ligature and its letters are the same), then full case folding
// ("ß" and "SS" alike, a final sigma and a sigma alike), composed again as folding may leave
// letters apart.
std::u32string foldedByQt(std::string_view utf8) {
    QString q = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).normalized(QString::NormalizationForm_KC);
    // Lower, then upper case gives the full mappings ("İ" becomes "i" and a dot, "ß" becomes
    // "SS"); the folding then makes one form of every letter.
    q = q.toLower().toUpper().toCaseFolded().normalized(QString::NormalizationForm_KC);
    return q.toStdU32String();
}

// What folding makes of each character of the Basic Multilingual Plane, asked of Qt when first
// met: the folded character when folding a text can go character by character through it, else
// kSlow (it is joined with or parted from its neighbours, or folds into several characters).
constexpr char32_t kUnknown = 0xFFFFFFFF, kSlow = 0xFFFFFFFE;
struct TBmpFolding {
    std::atomic<char32_t> folded[0x10000];
    // Characters that join the one in front of them when composed (the second of a canonical
    // pair, Hangul vowels and final consonants), and surrogates.
    std::bitset<0x10000> joins;
};
TBmpFolding& bmpFolding() {
    static TBmpFolding* const table = [] {
        auto* t = new TBmpFolding;
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000) t->joins.set(c);
            if (QChar::decompositionTag(c) != QChar::Canonical) continue;
            const QString d = QChar::decomposition(c);
            if (d.size() == 2 && !d[1].isSurrogate()) t->joins.set(d[1].unicode());
        }
        for (char32_t c = 0x1161; c <= 0x1175; ++c) t->joins.set(c);
        for (char32_t c = 0x11A8; c <= 0x11C2; ++c) t->joins.set(c);
        for (char32_t c = 0; c < 0x10000; ++c)
            t->folded[c].store(c < 0x80 ? char32_t(std::tolower(int(c))) : kUnknown, std::memory_order_relaxed);
        return t;
    }();
    return *table;
}

// Whether a character stays apart from its neighbours when a text is composed.
bool goesAlone(char32_t c) {
    return c < 0x80 || (c < 0x10000 && QChar::combiningClass(c) == 0 && !bmpFolding().joins.test(c));
}

// What folding makes of a character of the Basic Multilingual Plane when a text can be folded
// character by character through it: a character that goes alone and folds into one that goes
// alone. kSlow otherwise (folding a text with it is left to Qt). Asked of Qt when first met.
char32_t foldingOf(char32_t c) {
    std::atomic<char32_t>& slot = bmpFolding().folded[c];
    char32_t f = slot.load(std::memory_order_relaxed);
    if (f != kUnknown) return f;
    f = kSlow;
    if (goesAlone(c)) {
        const std::u32string one = foldedByQt(QString(QChar(char16_t(c))).toStdString());
        if (one.size() == 1 && goesAlone(one[0])) f = one[0];
    }
    slot.store(f, std::memory_order_relaxed);
    return f;
}

// Calls onChar(c) for each character of well-formed UTF-8 text of the Basic Multilingual Plane
// until it returns false. False when the text is not such text, begins with a byte order mark
// (which Qt's decoding drops) or onChar declined.
template <class F>
bool eachBmpCharacter(std::string_view utf8, F&& onChar) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    auto more = [&](int k) {
        if (end - p <= k) return false;
        for (int i = 1; i <= k; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        return true;
    };
    while (p < end) {
        const unsigned char b = *p;
        char32_t c;
        if (b < 0x80) {
            c = b;
            ++p;
        } else if (b >= 0xC2 && b <= 0xDF && more(1)) {
            c = char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF && more(2) && (b != 0xE0 || p[1] >= 0xA0) && (b != 0xED || p[1] < 0xA0)) {
            c = char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            p += 3;
            if (c == 0xFEFF && p == reinterpret_cast<const unsigned char*>(utf8.data()) + 3) return false;
        } else {
            return false;  // beyond the Basic Multilingual Plane, or no UTF-8
        }
        if (!onChar(c)) return false;
    }
    return true;
}

// The same folding appended to `out`, made here character by character where every character
// goes alone (a search folds every study's text after the texts changed): plain ASCII is only
// lower-cased, as its full folding is; other text goes to Qt.
void appendFolded(std::string_view utf8, std::u32string& out) {
    const size_t from = out.size();
    if (platform::IsAsciiText(utf8)) {
        out.resize(from + utf8.size());
        char32_t* to = out.data() + from;
        for (const char c : utf8) *to++ = c >= 'A' && c <= 'Z' ? char32_t(c + ('a' - 'A')) : char32_t(c);
        return;
    }
    const bool alone = eachBmpCharacter(utf8, [&](char32_t c) {
        const char32_t f = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : foldingOf(c);
        if (f == kSlow) return false;
        out += f;
        return true;
    });
    if (!alone) {
        out.resize(from);
        out += foldedByQt(utf8);
    }
}

std::u32string folded(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    appendFolded(utf8, out);
    return out;
}

// Whether a key of plain ASCII letters may answer a text otherwise than its 8-bit form does: its
// folding joins or parts letters, folds one into several ("ß" into "ss") or a letter beyond ASCII
// into an ASCII one (a full-width "Ａ").
bool foldingMeetsAscii(std::string_view utf8) {
    if (platform::IsAsciiText(utf8)) return false;
    return !eachBmpCharacter(utf8, [](char32_t c) {
        if (c < 0x80) return true;
        const char32_t f = foldingOf(c);
        return f != kSlow && f >= 0x80;
    });
}

// A condition of the search on a study's own text: a typed key with letters the 8-bit text lacks
// (its 8-bit form would hold "?" wildcards for them), or the patient list's exact ID.
struct TOwnCondition {
    core::StudyOwnText text;
    int field;             // the study line's field (from 0) that stands for it without own texts
    std::u32string key;    // folded
    bool personName = false;
    bool exact = false;    // the whole text, every character as it is
    std::string exactText;
    // A key of letters and a final "*" (none of "*", "?" or "^" before it) matches exactly the
    // texts that begin with those letters, and for a name also the texts one of whose "="
    // groups does: with prefix set, that is the whole test.
    bool prefix = false;
};

TOwnCondition ownCondition(core::StudyOwnText text, int field, std::u32string key, bool personName) {
    TOwnCondition c{text, field, std::move(key), personName, false, {}, false};
    const std::u32string_view k = c.key;
    c.prefix = k.size() > 1 && k.back() == U'*' && k.substr(0, k.size() - 1).find_first_of(U"*?^") == k.npos;
    return c;
}

bool beginsWith(std::u32string_view text, std::u32string_view letters) {
    return text.size() >= letters.size() &&
           std::char_traits<char32_t>::compare(text.data(), letters.data(), letters.size()) == 0;
}

// Whether a folded own text answers a folded key.
bool foldedMatches(const TOwnCondition& c, std::u32string_view all) {
    if (c.prefix) {
        const std::u32string_view letters = std::u32string_view(c.key).substr(0, c.key.size() - 1);
        if (beginsWith(all, letters)) return true;
        if (!c.personName) return false;
        // Most names have no "=": the search for one runs over every text not found.
        static_assert(sizeof(wchar_t) == sizeof(char32_t));
        const auto* at = reinterpret_cast<const wchar_t*>(all.data());
        const auto* const end = at + all.size();
        while (const wchar_t* eq = std::wmemchr(at, L'=', size_t(end - at))) {
            at = eq + 1;
            if (beginsWith(std::u32string_view(reinterpret_cast<const char32_t*>(at), size_t(end - at)), letters))
                return true;
        }
        return false;
    }
    if (core::MatchQueryValue(std::u32string_view(c.key), all, c.personName)) return true;
    if (!c.personName || all.find(U'=') == std::u32string_view::npos) return false;
    // A name written in several ways ("Yamada^Hanako=山田^花子") is found by each of them.
    for (size_t from = 0; from <= all.size();) {
        const size_t eq = all.find(U'=', from);
        const std::u32string_view group = all.substr(from, eq == std::u32string_view::npos ? eq : eq - from);
        if (core::MatchQueryValue(std::u32string_view(c.key), group, true)) return true;
        if (eq == std::u32string_view::npos) break;
        from = eq + 1;
    }
    return false;
}

bool ownMatches(const TOwnCondition& c, std::string_view own) {
    return c.exact ? own == c.exactText : foldedMatches(c, folded(own));
}

}  // namespace

namespace {

// The studies' own texts of one database folder as the search asks them: followed as their file
// grows (Modify and each new study append a line), each text folded once when it comes, and the
// slot of each row of the study index. Kept for the process's life, one for each folder, as
// they depend only on its files.
struct TOwnTextIndex {
    std::mutex lock;
    core::StudyTextsTable texts;
    // Each text of each slot folded, the folded texts end to end; a text changed by a later line
    // is folded anew at the end (the folding is made anew once the space left behind outgrows
    // what is used).
    struct Folded {
        bool made = false;
        std::u32string all;
        size_t used = 0;
        std::vector<std::pair<uint32_t, uint32_t>> at;  // by slot: start, length (kNoText: none)
    };
    static constexpr uint32_t kNoText = UINT32_MAX;
    std::array<Folded, core::kOwnTextCount> folds;
    // The slots of each text whose folding may answer a plain ASCII key otherwise than their
    // 8-bit form (foldingMeetsAscii), found without folding every text.
    struct Meeting {
        bool made = false;
        std::vector<uint32_t> bySlot;  // ascending when made; changed slots are added behind
    };
    std::array<Meeting, core::kOwnTextCount> meetings;
    void meet(core::StudyOwnText which) {
        Meeting& m = meetings[size_t(which)];
        if (m.made) return;
        m = {};
        m.made = true;
        for (uint32_t slot = 0; slot < texts.Size(); ++slot)
            if (foldingMeetsAscii(texts.Text(slot, which))) m.bySlot.push_back(slot);
    }
    // Each row's slot (-1: no texts), for the lines of the study file in the state `rowsStamp`
    // as the access object `rowsOf` holds them. The rows' UIDs are not copied: a slot names its
    // study's UID, and a row without one is asked of the table again when the rows are checked.
    std::vector<int64_t> rowSlot;
    const core::TpacsDatabaseClass* rowsOf = nullptr;
    core::FileStamp rowsStamp;
    size_t rowsReads = 0;  // the whole reads of the study file rowsOf had made then

    size_t rows() const { return rowSlot.size(); }
    // Whether row r's slot is the one of the study it holds now.
    bool slotStands(size_t r, std::string_view uid) const {
        return rowSlot[r] >= 0 ? texts.Uid(uint32_t(rowSlot[r])) == uid : texts.Find(uid) < 0;
    }
    static std::string_view lineUid(std::string_view line) { return line.substr(0, line.find(',')); }
    void forgetRows() {
        rowSlot.clear();
        rowsOf = nullptr;
    }
    void foldOne(Folded& f, core::StudyOwnText which, uint32_t slot) {
        const std::string_view text = texts.Text(slot, which);
        if (f.at.size() <= slot) f.at.resize(slot + 1, {0, kNoText});
        if (f.at[slot].second != kNoText) f.used -= f.at[slot].second;
        if (text.empty()) {
            f.at[slot] = {0, kNoText};
            return;
        }
        const size_t at = f.all.size();
        appendFolded(text, f.all);
        f.at[slot] = {uint32_t(at), uint32_t(f.all.size() - at)};
        f.used += f.all.size() - at;
    }
    // The folding of one text of every slot, made when first asked.
    void fold(core::StudyOwnText which) {
        Folded& f = folds[size_t(which)];
        if (f.made) return;
        f = {};
        f.made = true;
        f.at.reserve(texts.Size());
        size_t bytes = 0;
        for (uint32_t slot = 0; slot < texts.Size(); ++slot) bytes += texts.Text(slot, which).size();
        platform::ReserveFilledAtOnce(f.all, bytes);
        for (uint32_t slot = 0; slot < texts.Size(); ++slot) foldOne(f, which, slot);
    }
    std::optional<std::u32string_view> foldedText(core::StudyOwnText which, uint32_t slot) const {
        const Folded& f = folds[size_t(which)];
        if (slot >= f.at.size() || f.at[slot].second == kNoText) return std::nullopt;
        return std::u32string_view(f.all).substr(f.at[slot].first, f.at[slot].second);
    }
    // In step with the texts file and the study lines.
    void update(core::TpacsDatabaseClass& db) {
        bool whole = false;
        std::vector<uint32_t> changed;
        const size_t before = texts.Size();
        texts.Update(db.DatabaseRoot, whole, changed);
        // No texts before and none now (a folder filed before they were kept): nothing changed.
        if (whole && before == 0 && texts.Size() == 0) whole = false;
        if (whole) {
            for (Folded& f : folds) f = {};
            for (Meeting& m : meetings) m = {};
            forgetRows();
        } else {
            for (size_t k = 0; k < meetings.size(); ++k) {
                Meeting& m = meetings[k];
                if (!m.made) continue;
                // A slot listed twice is asked twice; a slot whose text no longer meets is
                // asked and answered as its folding says.
                for (const uint32_t slot : changed)
                    if (foldingMeetsAscii(texts.Text(slot, core::StudyOwnText(k)))) m.bySlot.push_back(slot);
                if (m.bySlot.size() > 2 * texts.Size() + 4096) {
                    m.made = false;
                    meet(core::StudyOwnText(k));
                }
            }
            for (size_t k = 0; k < folds.size(); ++k) {
                Folded& f = folds[k];
                if (!f.made) continue;
                for (const uint32_t slot : changed) foldOne(f, core::StudyOwnText(k), slot);
                if (f.all.size() > 2 * f.used + 4096) {
                    f.made = false;
                    fold(core::StudyOwnText(k));
                }
            }
            // A study whose texts came after its row was taken.
            const auto& uidRows = db.StudyUidRows();
            for (const uint32_t slot : changed) {
                if (slot < before) continue;
                const auto it = uidRows.find(std::string(texts.Uid(slot)));
                if (it != uidRows.end() && it->second < rows() && it->second < db.StudyLines.size() &&
                    lineUid(db.StudyLines[it->second]) == texts.Uid(slot))
                    rowSlot[it->second] = slot;
            }
        }
        // The same file, only appended to since the rows were taken (the access object read no
        // more than the lines added), holds them as they were; otherwise (a rewrite, also one in
        // place that kept the file) each row is checked, and a row whose slot is not its study's
        // has every row taken anew.
        const auto& lines = db.StudyLines;
        const core::FileStamp& now = db.StudyStamp;
        const bool grown = rowsOf == &db && db.StudyFileReads() == rowsReads && !now.missing() &&
                           !rowsStamp.missing() && now.device == rowsStamp.device && now.inode == rowsStamp.inode &&
                           now.size >= rowsStamp.size && rows() <= lines.size();
        if (rows() > lines.size()) forgetRows();
        if (!grown) {
            const bool inStep = db.StudySearch().Size() == lines.size();
            for (size_t r = 0; r < rows(); ++r)
                if (!slotStands(r, inStep ? db.StudySearch().Uid(lines, uint32_t(r)) : lineUid(lines[r]))) {
                    forgetRows();
                    break;
                }
        }
        rowsOf = &db;
        rowsStamp = now;
        rowsReads = db.StudyFileReads();
        // Rows added since are taken on.
        if (rowSlot.empty()) rowSlot.reserve(lines.size());
        // A new study gets its line in both files one after the other: the slot after the one
        // of the row before is asked first, and the table only when it holds another study.
        int64_t after = rowSlot.empty() ? -1 : rowSlot.back();
        for (size_t r = rows(); r < lines.size(); ++r) {
            const std::string_view uid = lineUid(lines[r]);
            const bool next = after + 1 < int64_t(texts.Size()) && texts.Uid(uint32_t(after + 1)) == uid;
            const int64_t slot = next ? after + 1 : texts.Find(uid);
            rowSlot.push_back(slot);
            if (slot >= 0) after = slot;
        }
    }
};

// The index of a folder. The few folders searched last keep theirs (each holds its texts file
// open); a search holds its index while it runs.
std::shared_ptr<TOwnTextIndex> ownTextIndexOf(const std::string& databaseRoot) {
    static std::mutex lock;
    static std::vector<std::pair<std::string, std::shared_ptr<TOwnTextIndex>>> recent;  // the last used first
    constexpr size_t kKept = 4;
    const std::lock_guard<std::mutex> hold(lock);
    auto it = std::find_if(recent.begin(), recent.end(), [&](const auto& e) { return e.first == databaseRoot; });
    if (it == recent.end()) {
        if (recent.size() == kKept) recent.pop_back();
        recent.emplace_back(databaseRoot, std::make_shared<TOwnTextIndex>());
        it = recent.end() - 1;
    }
    std::rotate(recent.begin(), it, it + 1);
    return recent.front().second;
}

}  // namespace

std::u32string FoldedText(std::string_view utf8) { return folded(utf8); }

size_t DamagedStudyTextLines(core::TpacsDatabaseClass& db) {
    if (db.DatabaseRoot.empty()) return 0;
    const std::shared_ptr<TOwnTextIndex> held = ownTextIndexOf(db.DatabaseRoot);
    const std::lock_guard<std::mutex> hold(held->lock);
    held->update(db);
    return held->texts.Damaged();
}

TLocalMatches FindLocalMatches(core::TpacsDatabaseClass& db, const TSearchPanel& panel, int maxStudies) {
    TLocalMatches m;
    if (db.DatabaseRoot.empty()) return m;
    TStudyInfo q = BuildQueryRecord(panel);
    q.ModalitiesInStudy = ModalityFilterText(panel);
    // A description is matched as "<text>*"; without one nothing is asked of it (a lone "*"
    // would match every description and only keep the index from answering by its keys).
    if (!panel.StudyDescription.empty()) q.StudyDescription = panel.StudyDescription + "*";
    // Keys with letters beyond ASCII are asked of the studies' own texts, folded as the texts are
    // (the 8-bit lines lack letters and know letter case only for A to Z). A key of plain ASCII
    // is asked of the 8-bit lines, and of the own texts of the few studies whose folding may
    // answer it otherwise (`plain`).
    std::vector<TOwnCondition> own, plain;
    std::vector<std::string TStudyInfo::*> plainKeys;  // the 8-bit key of each condition of plain
    auto askOwn = [&](std::string TStudyInfo::*eightBitKey, const std::string& typedText, core::StudyOwnText text,
                      int field, bool personName, bool star) {
        const std::string& eightBit = q.*eightBitKey;
        if (eightBit.empty()) return;
        const std::string typed = typedText.empty() ? platform::cp1252ToUtf8(eightBit) : typedText;
        // The 8-bit key already carries its "*"; the typed text gets it here.
        const std::string key = typedText.empty() || !star ? typed : typed + "*";
        if (platform::IsAsciiText(typed)) {
            plain.push_back(ownCondition(text, field, folded(key), personName));
            plainKeys.push_back(eightBitKey);
            return;
        }
        (q.*eightBitKey).clear();
        own.push_back(ownCondition(text, field, folded(key), personName));
    };
    const core::TOwnTexts& typed = panel.Typed;
    askOwn(&TStudyInfo::PatientName, typed.PatientName, core::kOwnPatientName, 5, true, true);
    askOwn(&TStudyInfo::ReferringPhysicianName, typed.ReferringPhysicianName, core::kOwnReferringPhysician, 6, true, true);
    askOwn(&TStudyInfo::AccessionNumber, typed.AccessionNumber, core::kOwnAccessionNumber, 7, false, false);
    askOwn(&TStudyInfo::StudyDescription, typed.StudyDescription, core::kOwnStudyDescription, 9, false, true);
    if (panel.PatientIDExact && !panel.PatientID.empty()) {
        const std::string id = typed.PatientID.empty() ? platform::cp1252ToUtf8(panel.PatientID) : typed.PatientID;
        q.PatientID.clear();
        own.push_back({core::kOwnPatientId, 3, {}, false, true, id, false});
    } else {
        askOwn(&TStudyInfo::PatientID, typed.PatientID, core::kOwnPatientId, 3, false, false);
    }
    bool reloaded = false;
    const bool loaded = db.LoadTable(1, reloaded);
    const auto& lines = db.StudyLines;
    const auto& first = db.StudyFirstLines();
    // The studies' own texts, taken in step with their file and the study lines.
    const std::shared_ptr<TOwnTextIndex> held = ownTextIndexOf(db.DatabaseRoot);
    TOwnTextIndex& index = *held;
    std::unique_lock<std::mutex> hold(index.lock, std::defer_lock);
    if (!own.empty()) {
        hold.lock();
        index.update(db);
        for (const TOwnCondition& c : own)
            if (!c.exact) index.fold(c.text);
    }
    // The rows whose texts answer a plain key by their folding (bit k: plain[k]).
    std::unordered_map<uint32_t, uint32_t> meetingRows;
    if (!plain.empty() && loaded) {
        if (!hold.owns_lock()) {
            hold.lock();
            index.update(db);
        }
        const auto& uidRows = db.StudyUidRows();
        for (size_t k = 0; k < plain.size(); ++k) {
            index.meet(plain[k].text);
            for (const uint32_t slot : index.meetings[size_t(plain[k].text)].bySlot) {
                const auto it = uidRows.find(std::string(index.texts.Uid(slot)));
                if (it != uidRows.end() && it->second < lines.size()) meetingRows[uint32_t(it->second)] |= 1u << k;
            }
        }
    }
    // The slot of a row's study: the rows are in step with the lines once updated.
    auto slotOf = [&](size_t row, std::string_view line) -> int64_t {
        if (row < index.rows()) return index.rowSlot[row];
        return index.texts.Find(line.substr(0, line.find(',')));
    };
    auto passes = [&](size_t row) {
        if (own.empty()) return true;
        const std::string_view line = lines[row];
        const int64_t slot = slotOf(row, line);
        for (size_t k = 0; k < own.size(); ++k) {
            const TOwnCondition& c = own[k];
            // A study filed before its own texts were kept: its 8-bit text is all there is.
            auto eightBit = [&] { return platform::cp1252ToUtf8(core::IndexField(line, c.field + 1).value_or("")); };
            if (c.exact) {
                const std::string_view text = slot < 0 ? std::string_view() : index.texts.Text(uint32_t(slot), c.text);
                if (text.empty() ? eightBit() != c.exactText : text != c.exactText) return false;
                continue;
            }
            const std::optional<std::u32string_view> text = slot < 0 ? std::nullopt : index.foldedText(c.text, uint32_t(slot));
            if (!foldedMatches(c, text ? *text : folded(eightBit()))) return false;
        }
        return true;
    };
    // A row whose texts answer a plain key by their folding is judged by them on that key.
    auto passesPlain = [&](size_t row) {
        if (meetingRows.empty()) return true;
        const auto it = meetingRows.find(uint32_t(row));
        if (it == meetingRows.end()) return true;
        const int64_t slot = slotOf(row, lines[row]);
        if (slot < 0) return true;
        for (size_t k = 0; k < plain.size(); ++k)
            if (it->second >> k & 1u &&
                !foldedMatches(plain[k], folded(index.texts.Text(uint32_t(slot), plain[k].text))))
                return false;
        return true;
    };
    // Those rows that the 8-bit lines did not answer: the query without the keys their texts
    // answer, then those keys by the texts. Added to `rows` (first rows, in file order).
    auto addMeetingRows = [&](auto& rows) {
        if (meetingRows.empty()) return;
        std::vector<uint32_t> more;
        for (const auto& [row, kinds] : meetingRows) {
            if (first.size() == lines.size() && first[row] != row) continue;
            if (std::binary_search(rows.begin(), rows.end(), row)) continue;
            TStudyInfo rest = q;
            for (size_t k = 0; k < plain.size(); ++k)
                if (kinds >> k & 1u) (rest.*plainKeys[k]).clear();
            if (core::MatchStudyFields(rest, studyFields(lines[row])) && passes(row) && passesPlain(row))
                more.push_back(row);
        }
        if (more.empty()) return;
        rows.insert(rows.end(), more.begin(), more.end());
        std::sort(rows.begin(), rows.end());
    };
    auto take = [&](size_t count, const auto& rowAt) {
        // Without a condition on them, the texts are brought in step only when studies were found.
        if (!hold.owns_lock() && count > 0) {
            hold.lock();
            index.update(db);
        }
        // Each buffer is made at its size at once.
        std::vector<int64_t> slotAt(count);
        size_t bytes = 0, ownBytes = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t row = rowAt(i);
            slotAt[i] = slotOf(row, lines[row]);
            bytes += lines[row].size();
            if (slotAt[i] >= 0) ownBytes += index.texts.TextsBytes(uint32_t(slotAt[i]));
        }
        m.Text.reserve(bytes);
        m.Ends.reserve(count);
        m.OwnText.reserve(ownBytes);
        m.OwnEnds.reserve(count * core::kOwnTextCount);
        for (size_t i = 0; i < count; ++i)
            m.Add(lines[rowAt(i)], slotAt[i] < 0 ? TOwnTextViews{} : index.texts.Texts(uint32_t(slotAt[i])));
    };
    const size_t most = maxStudies >= 0 ? size_t(maxStudies) : SIZE_MAX;
    if (loaded && db.StudySearch().Size() == lines.size() && first.size() == lines.size()) {
        // The index answers with rows; each study is described by the first line of its UID,
        // the line selecting it reads.
        std::vector<uint32_t> rows;
        db.StudySearch().Find(lines, db.StudyUidRows(), q, rows);
        // A study with a second line (damage the search tells of) is listed once.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](uint32_t r) { return first[r] != r || !passes(r) || !passesPlain(r); }),
                   rows.end());
        addMeetingRows(rows);
        if (rows.size() > most) rows.resize(most);
        take(rows.size(), [&](size_t i) { return size_t(first[rows[i]]); });
    } else {
        std::vector<std::string> uids;
        core::FindLocalStudies(db, q, uids);
        std::vector<size_t> at;
        at.reserve(uids.size());
        for (const auto& uid : uids)
            if (const int i = db.StudyLineIndex(uid); i >= 0 && passes(size_t(i)) && passesPlain(size_t(i)))
                at.push_back(size_t(i));
        addMeetingRows(at);
        if (at.size() > most) at.resize(most);
        take(at.size(), [&](size_t i) { return at[i]; });
    }
    return m;
}

size_t SearchLocalIndex(core::TpacsDatabaseClass& db, const TSearchPanel& panel, int maxStudies,
                        TarrStudyInfo& list) {
    core::EnsureOpenSlot(list);
    const TLocalMatches m = FindLocalMatches(db, panel, maxStudies);
    list.pop_back();
    list.reserve(list.size() + m.Size() + 1);
    for (size_t i = 0; i < m.Size(); ++i) FillStudyRecord(list.emplace_back(), m.Line(i), m.OwnViews(i));
    list.emplace_back();
    return m.Size();
}

namespace {

// Points a client at a node with the search's filters.
void pointAtNode(core::TdcmNetClass& c, const TNodeAddress& node, const std::string& ownAETitle,
                 const TSearchPanel& panel, const std::string& modalities) {
    c.Host = node.Host;
    c.Port = node.Port;
    c.SetCalledAET(node.AETitle);
    c.SetCallingAET(ownAETitle);
    c.SourceName = node.Name;
    // A node is not asked for the description: its answers are kept by the description they
    // show, as the local search matches it (letter case aside, every letter).
    c.KeepStudy = nullptr;
    if (!panel.StudyDescription.empty()) {
        const std::string typed =
            panel.Typed.StudyDescription.empty() ? platform::cp1252ToUtf8(panel.StudyDescription) : panel.Typed.StudyDescription;
        const TOwnCondition description = ownCondition(core::kOwnStudyDescription, 9, folded(typed + "*"), false);
        c.KeepStudy = [description](const TStudyInfo& s) { return ownMatches(description, ShownStudyText(s, 7)); };
    }
    c.ModalityFilter = modalities;
}

// At most this many nodes are asked at once.
constexpr size_t kMaxNodesAtOnce = 8;

}  // namespace

int SearchRemoteNodes(core::TdcmNetClass& client, const std::vector<TNodeAddress>& nodes, const TSearchPanel& panel,
                      const std::string& ownAETitle, const core::TextList& localFlags, TarrStudyInfo& list,
                      std::vector<TNodeFailure>* failedNodes, const TNodeWait& wait, std::vector<std::string>* leftNodes) {
    const TStudyInfo query = BuildQueryRecord(panel);
    const std::string modalities = ModalityFilterText(panel);
    core::EnsureOpenSlot(list);
    int failed = 0;
    // A client writing into a log view stays on this thread: the view is not the workers' to touch.
    if (client.LogView || (nodes.size() < 2 && !wait)) {
        for (const auto& node : nodes) {
            pointAtNode(client, node, ownAETitle, panel, modalities);
            if (client.FindStudies(query, list, localFlags)) continue;
            ++failed;
            if (failedNodes) failedNodes->push_back({node.Name, client.LastFault});
        }
        return failed;
    }
    if (nodes.empty()) return 0;
    // Every node is asked on its own association at the same time, each into a list of its own;
    // the lists are then joined in node order, so that the rows stand as one node after the other
    // would have put them. A node that fails adds nothing and does not hold up the others. What
    // the workers use is theirs (shared), so that a node no longer waited for may answer later.
    struct NodeSearch {
        std::unique_ptr<core::TdcmNetClass> client;
        TarrStudyInfo rows;
        bool ok = false;
        bool answered = false;
    };
    struct Shared {
        TStudyInfo query;
        core::TextList localFlags;
        std::vector<NodeSearch> searches;
        std::atomic<size_t> next{0};
        std::mutex m;
        std::condition_variable changed;
    };
    auto shared = std::make_shared<Shared>();
    shared->query = query;
    shared->localFlags = localFlags;
    shared->searches.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto& c = shared->searches[i].client = std::make_unique<core::TdcmNetClass>();
        c->LogNetwork = client.LogNetwork;
        c->JobID = client.JobID;
        pointAtNode(*c, nodes[i], ownAETitle, panel, modalities);
    }
    auto work = [](const std::shared_ptr<Shared>& st) {
        for (size_t i; (i = st->next.fetch_add(1)) < st->searches.size();) {
            NodeSearch& n = st->searches[i];
            TarrStudyInfo rows;
            bool ok = false;
            try {
                ok = n.client->FindStudies(st->query, rows, st->localFlags);
            } catch (...) {
                ok = false;
                rows.clear();
            }
            std::lock_guard g(st->m);
            n.rows = std::move(rows);
            n.ok = ok;
            n.answered = true;
            st->changed.notify_all();
        }
    };
    auto allAnswered = [&] {
        std::lock_guard g(shared->m);
        for (const auto& n : shared->searches)
            if (!n.answered) return false;
        return true;
    };
    bool left = false;
    if (wait) {
        // Every node on a thread of its own, none on this one: it is the person's.
        size_t started = 0;
        for (size_t k = 0; k < std::min(kMaxNodesAtOnce, nodes.size()); ++k) {
            try {
                core::StartNodeRequestThread([work, shared] { work(shared); });
                ++started;
            } catch (...) {
                break;
            }
        }
        if (started == 0) work(shared);
        auto awaited = [&]() -> std::string {
            std::lock_guard g(shared->m);
            for (size_t i = 0; i < shared->searches.size(); ++i)
                if (!shared->searches[i].answered) return nodes[i].Name;
            return {};
        };
        left = !wait(allAnswered, awaited) && !allAnswered();
    } else {
        std::vector<std::thread> workers;
        const size_t count = std::min(kMaxNodesAtOnce, nodes.size()) - 1;  // this thread works too
        for (size_t k = 0; k < count; ++k) {
            try {
                workers.emplace_back(work, shared);
            } catch (...) {
                break;  // no thread to be had: fewer workers take the nodes
            }
        }
        work(shared);
        for (auto& t : workers) t.join();
    }

    std::lock_guard g(shared->m);
    size_t total = 0;
    for (const auto& n : shared->searches) total += StudyRowCount(n.rows);
    list.pop_back();
    list.reserve(list.size() + total + 1);
    for (size_t i = 0; i < shared->searches.size(); ++i) {
        auto& n = shared->searches[i];
        if (!n.answered) {
            ++failed;
            if (leftNodes) leftNodes->push_back(nodes[i].Name);
            continue;
        }
        if (!n.ok) {
            ++failed;
            if (failedNodes) failedNodes->push_back({nodes[i].Name, n.client->LastFault});
        }
        for (size_t r = 0; r < StudyRowCount(n.rows); ++r) list.push_back(std::move(n.rows[r]));
        n.rows.clear();
    }
    list.emplace_back();
    // The caller's client reads as after the last node's query, as when the nodes are asked in turn.
    pointAtNode(client, nodes.back(), ownAETitle, panel, modalities);
    const NodeSearch& last = shared->searches.back();
    if (left && !last.answered) {
        client.Success = false;
        return failed;
    }
    client.Success = last.client->Success;
    client.ResultCount = last.client->ResultCount;
    client.ResponseCount = last.client->ResponseCount;
    client.JobKind = last.client->JobKind;
    client.StartTime = last.client->StartTime;
    return failed;
}

void LoadSeriesFromIndex(core::TpacsDatabaseClass& db, TStudyInfo& study) {
    std::vector<std::string> uids;
    db.GetAllSerInstUIDs(study.StudyInstanceUID, uids);
    study.Series.clear();
    db.SetStudyInstanceUID(study.StudyInstanceUID);
    for (const auto& uid : uids) {
        core::TSeriesInfo se;
        if (db.SetSeriesInstanceUID(uid)) {
            const core::TSeriesInfo& c = db.CurrentSeries;
            se.SeriesDate = c.SeriesDate, se.SeriesTime = c.SeriesTime, se.SeriesDescription = c.SeriesDescription;
            se.BodyPartExamined = c.BodyPartExamined, se.SeriesNumber = c.SeriesNumber, se.Modality = c.Modality;
            se.ProtocolName = c.ProtocolName, se.PatientPosition = c.PatientPosition;
            se.Own = c.Own;
        }
        se.SeriesInstanceUID = uid;
        study.Series.push_back(std::move(se));
    }
    if (study.Series.empty()) study.Series.emplace_back();
}

void LoadImagesFromIndex(core::TpacsDatabaseClass& db, TStudyInfo& study, size_t series) {
    if (series >= study.Series.size()) return;
    core::TSeriesInfo& se = study.Series[series];
    se.Images.clear();
    if (db.SetStudyInstanceUID(study.StudyInstanceUID) && db.SetSeriesInstanceUID(se.SeriesInstanceUID)) {
        const std::vector<std::string> sops = db.SeriesSOPUIDs;
        for (const auto& sop : sops) {
            if (!db.SetSOPInstUID(sop)) continue;
            se.Images.push_back(db.CurrentImage);
        }
    }
    if (se.Images.empty()) se.Images.resize(2);
    core::SortImagesByNumber(se);
}

namespace {
void pointAt(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle) {
    client.Host = node.Host;
    client.Port = node.Port;
    client.SetCalledAET(node.AETitle);
    client.SetCallingAET(ownAETitle);
    client.SourceName = node.Name;
}
}  // namespace

bool LoadSeriesFromNode(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle,
                        TStudyInfo& study) {
    pointAt(client, node, ownAETitle);
    core::TSeriesInfo keys;
    keys.StudyInstanceUID = study.StudyInstanceUID;
    study.Series.clear();
    const bool ok = client.FindSeries(keys, study);
    core::RemoveOpenSlot(study.Series);
    for (auto& se : study.Series) se.Selected = study.Selection == core::kSelectStudy;
    core::SortSeriesByNumber(study);
    return ok;
}

bool LoadImagesFromNode(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle,
                        TStudyInfo& study, size_t series) {
    if (series >= study.Series.size()) return false;
    pointAt(client, node, ownAETitle);
    core::TSeriesInfo& se = study.Series[series];
    core::TImageInfo keys;
    keys.StudyInstanceUID = study.StudyInstanceUID;
    keys.SeriesInstanceUID = se.SeriesInstanceUID;
    se.Images.clear();
    const bool ok = client.FindImages(keys, se);
    // Remote images carry no file name: the open slot is the one without a SOP Instance UID.
    if (!se.Images.empty() && se.Images.back().SOPInstanceUID.empty()) se.Images.pop_back();
    core::SortImagesByNumber(se);
    return ok;
}

std::string StudySortKey(const TStudyInfo& s, int column) {
    switch (column) {
        case 0: return upper(s.ModalitiesInStudy);
        case 2: case 3: case 6: case 7: case 8: return UpperText(ShownStudyText(s, column));
        case 4: return dicomDate(s.PatientBirthDate);
        case 5: return dicomDate(s.StudyDate);
        case 9: return s.StudyTime;
        case 10: return upper(s.PatientSex);
        default: return {};  // the status column
    }
}

std::string StudyLineSortKey(std::string_view line, int column, const core::StudyOwnTexts* own) {
    return StudyLineSortKey(line, column, own ? viewsOf(*own) : TOwnTextViews{});
}

std::string StudyLineSortKey(std::string_view line, int column, const TOwnTextViews& own) {
    const auto f = studyFields(line);
    // The texts the row shows: the own text where the study has one.
    auto shown = [&](core::StudyOwnText which, std::string_view eightBit, bool personName) {
        if (const std::string_view text = own[size_t(which)]; !text.empty())
            return UpperText(personName ? ShownPersonName(text) : text);
        return UpperText(platform::cp1252ToUtf8(personName ? ShownPersonName(eightBit) : std::string(eightBit)));
    };
    switch (column) {
        case 0: return upper(std::string(f[8]));
        case 2: return shown(core::kOwnPatientName, f[5], true);
        case 3: return shown(core::kOwnPatientId, f[3], false);
        case 4: return dicomDate(core::ConvertDate(f[4], 2));
        case 5: return dicomDate(core::ConvertDate(f[1], 2));
        case 6: return shown(core::kOwnReferringPhysician, f[6], false);
        case 7: return shown(core::kOwnStudyDescription, f[9], false);
        case 8: return shown(core::kOwnAccessionNumber, f[7], false);
        case 9: return std::string(f[2]);
        default: return {};  // the status column; the sex, which index lines do not carry
    }
}

TStatusFlags StudyLineFlags(std::string_view line) {
    return {true, core::LineHasFlag(line, core::kLockedFlag), core::LineHasFlag(line, core::kReadFlag)};
}

std::vector<uint32_t> StudyListOrder(size_t n, int column, bool ascending, int statusFilter,
                                     const std::function<std::string(size_t)>& keyOf,
                                     const std::function<TStatusFlags(size_t)>& flagsOf) {
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
    // The status column has no key: the search order stays. Otherwise the positions go through
    // the list's Shell sort with halving gaps, which is not stable: equal keys end up in the
    // order it leaves them, the same whether records or positions are moved.
    if (column >= 0 && column != 1 && n > 1) {
        std::vector<std::string> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = keyOf(i);
        // Each entry carries the first 8 bytes of its key, big-endian and padded with zeros:
        // two heads that differ order as their keys do; equal heads ask the whole keys.
        struct Entry {
            uint64_t head;
            uint32_t at;
        };
        std::vector<Entry> e(n);
        for (size_t i = 0; i < n; ++i) {
            uint64_t h = 0;
            const std::string& k = keys[i];
            for (size_t b = 0; b < 8; ++b) h = (h << 8) | (b < k.size() ? uint8_t(k[b]) : 0u);
            e[i] = {h, uint32_t(i)};
        }
        auto greater = [&](int a, int b) {
            const Entry &x = e[size_t(a)], &y = e[size_t(b)];
            if (x.head != y.head) return x.head > y.head;
            return keys[x.at] > keys[y.at];
        };
        const int high = int(n) - 1;
        if (high == 1) {
            if (greater(0, 1)) std::swap(e[0], e[1]);
        } else {
            for (int gap = high / 2; gap >= 1; gap /= 2)
                for (int i = 0; i <= high - gap; ++i) {
                    int j = i;
                    while (j >= 0 && greater(j, j + gap)) {
                        std::swap(e[size_t(j)], e[size_t(j + gap)]);
                        j = gap < j ? j - gap : (j == 0 ? -1 : 0);
                    }
                }
        }
        for (size_t i = 0; i < n; ++i) order[i] = e[i].at;
    }
    if (!ascending) std::reverse(order.begin(), order.end());
    if (statusFilter != kStatusAll)
        std::erase_if(order, [&](uint32_t i) {
            const TStatusFlags f = flagsOf(i);
            switch (statusFilter) {
                case kStatusUnread: return f.Read;
                case kStatusRead: return !f.Read;
                case kStatusLocked: return !f.Locked;
                case kStatusLocal: return !f.Local;
                default: return false;
            }
        });
    return order;
}

void SortStudyList(TarrStudyInfo& list, int column, bool ascending, int statusFilter) {
    const size_t n = StudyRowCount(list);
    const std::vector<uint32_t> order = StudyListOrder(
        n, column, ascending, statusFilter, [&](size_t i) { return StudySortKey(list[i], column); },
        [&](size_t i) { return TStatusFlags{list[i].Local, list[i].Locked, list[i].Read}; });
    ApplyStudyOrder(list, order);
}

void ApplyStudyOrder(TarrStudyInfo& list, const std::vector<uint32_t>& order) {
    const size_t n = StudyRowCount(list);
    // The records move within the list along the cycles of the order (no second list of them):
    // the studies left out go behind the kept ones and are dropped.
    std::vector<uint32_t> from;
    from.reserve(n);
    std::vector<bool> kept(n, false);
    for (uint32_t i : order) {
        from.push_back(i);
        kept[i] = true;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!kept[i]) from.push_back(i);
    std::vector<bool> done(n, false);
    for (size_t start = 0; start < n; ++start) {
        if (done[start] || from[start] == start) {
            done[start] = true;
            continue;
        }
        TStudyInfo held = std::move(list[start]);
        size_t at = start;
        while (from[at] != start) {
            list[at] = std::move(list[from[at]]);
            done[at] = true;
            at = from[at];
        }
        list[at] = std::move(held);
        done[at] = true;
    }
    list.resize(order.size());
    list.emplace_back();
}

std::string CounterText(size_t studies, int maxStudies, const std::vector<std::string>& grid) {
    auto line = [&](size_t i) { return i < grid.size() ? grid[i] : std::string(); };
    if (maxStudies >= 0 && studies == size_t(maxStudies) && studies > 0)
        return std::to_string(studies) + "+ " + line(10) + " (Limit)";
    if (studies > 1) return std::to_string(studies) + " " + line(10);
    if (studies == 1) return line(11);
    return line(12);
}

std::string UnreadFilesText(size_t files, const std::vector<std::string>& grid) {
    const size_t at = files == 1 ? 44 : 43;
    std::string text = at < grid.size() && !grid[at].empty()
                           ? grid[at]
                           : std::string(files == 1 ? "One file could not be read as a DICOM object; the process log names it."
                                                    : "%d files could not be read as DICOM objects; the process log names them.");
    if (const size_t mark = text.find("%d"); mark != std::string::npos) text.replace(mark, 2, std::to_string(files));
    return text;
}

std::string UnreadFileLine(const std::string& file, const std::vector<std::string>& grid) {
    std::string text = grid.size() > 45 && !grid[45].empty() ? grid[45] : std::string("Not read as a DICOM object: %s");
    if (const size_t mark = text.find("%s"); mark != std::string::npos) text.replace(mark, 2, file);
    else text += " " + file;
    return text;
}

std::string DamagedIndexText(size_t studyLines, size_t seriesIndexes, const std::vector<std::string>& grid,
                             size_t textLines) {
    auto line = [&](size_t i, const char* english) {
        return i < grid.size() && !grid[i].empty() ? grid[i] : std::string(english);
    };
    auto fill = [](std::string text, std::string_view mark, const std::string& with) {
        if (const size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), with);
        else
            text = with + " " + text;
        return text;
    };
    std::string damage;
    if (studyLines > 0)
        damage = fill(line(27, "%d damaged lines in the study index"), "%d", std::to_string(studyLines));
    if (textLines > 0)
        damage += (damage.empty() ? "" : ", ") +
                  fill(line(42, "%d damaged lines in the study texts"), "%d", std::to_string(textLines));
    if (seriesIndexes > 0)
        damage += (damage.empty() ? "" : ", ") +
                  fill(line(28, "%d damaged series or image indexes"), "%d", std::to_string(seriesIndexes));
    return damage.empty() ? std::string() : fill(line(29, "%s; run the database regenerator"), "%s", damage);
}

std::string StudyIndexProblemText(const core::StudyIndexFault& fault, const std::vector<std::string>& grid) {
    auto line = [&](size_t i, const char* english) {
        return i < grid.size() && !grid[i].empty() ? grid[i] : std::string(english);
    };
    // Each %s in turn takes the next value; a %s inside a value (a folder's name) is left alone.
    auto fill = [](std::string text, std::initializer_list<std::string> with) {
        size_t from = 0;
        for (const std::string& v : with) {
            const size_t at = text.find("%s", from);
            if (at == std::string::npos) {
                text += " " + v;
                from = text.size();
            } else {
                text.replace(at, 2, v);
                from = at + v.size();
            }
        }
        return text;
    };
    std::string reason;
    switch (fault.Kind) {
        case core::StudyIndexFaultKind::None: return {};
        case core::StudyIndexFaultKind::NotAFile: reason = line(40, "it is not a file"); break;
        case core::StudyIndexFaultKind::Unreadable: reason = platform::utf8ToCp1252(std::strerror(fault.Error)); break;
    }
    const std::string cause = fill(line(39, "The study index %s cannot be read: %s"), {fault.Path, reason});
    return fill(line(29, "%s; run the database regenerator"), {cause});
}

}  // namespace varkon::browser
