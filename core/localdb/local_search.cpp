/*
 * Matches the lines of the study index against a query record, rewrites single lines of that
 * index, and keeps a text list of studies whose retrieve has not finished. A search uses the
 * in-memory index when its size agrees with the loaded lines, and otherwise checks line by line
 * with MatchStudyFields. Changes to a line go through RewriteStudyIndex, whose callback finds the
 * line and describes the edit. The retrieve list is read, changed and written back whole;
 * UnmarkPartialStudies combines it with object counts to decide which studies lose their local
 * mark.
 */
#include "core/localdb/local_search.h"

#include <array>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <set>
#include <unordered_set>

#include "dicom/uid.h"
#include "platform/text_lines.h"

namespace varkon::core {

namespace {

// ASCII letters only: the bytes of other letters pass unchanged, so those match only in the same
// case.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Control characters go as well as blanks. The cast keeps bytes from 0x80 up, which would be
// negative, and so count as blanks, where char is signed. The result points into the caller's
// text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// The flag is changed on the study's line as it is read under the lock of the study index, so
// a flag or line another process changed meanwhile stays as that process left it.
bool setFlag(TpacsDatabaseClass& db, const std::string& studyUID, bool value, bool isLock) {
    if (db.DatabaseRoot.empty() || studyUID.empty()) return false;
    const std::filesystem::path backup = IndexFilePath(db.DatabaseRoot, kStudyIndexBackupName);
    const std::string today = ShortDateToday();
    std::string name, description, error;
    bool changed = false;
    const bool ok = db.RewriteStudyIndex(
        [&](const std::vector<std::string>& lines, TpacsDatabaseClass::StudyLinesEdit& change) {
            // lines.size() stands for "not found yet", which lets the loop notice a second line
            // with the same UID.
            size_t at = lines.size();
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!IndexFieldEquals(lines[i], 1, studyUID)) continue;
                if (at < lines.size()) return false;  // two lines of one study: which one is meant is unknown
                at = i;
            }
            if (at == lines.size()) return false;
            const std::string& line = lines[at];
            const std::vector<std::string> split = SplitIndexFields(line);
            std::array<std::string, kStudyFieldCount> fields;
            // A short line leaves the remaining fields empty; whatever follows the study fields is
            // not copied but built anew by UpdatedStudyLine.
            for (size_t i = 0; i < fields.size() && i < split.size(); ++i) fields[i] = split[i];
            // Both flags are read because the new line is written with both; replacing one then
            // leaves the other as the line had it.
            bool locked = LineHasFlag(line, kLockedFlag), read = LineHasFlag(line, kReadFlag);
            (isLock ? locked : read) = value;
            name = fields[5];
            description = fields[9];
            change.at = at;
            change.removed = 1;
            change.inserted = {UpdatedStudyLine(fields, today, locked, read)};
            changed = true;
            return true;
        },
        &backup, &error);
    // A study with no line or with two leaves changed false and is refused without a log entry;
    // only an edit that was prepared and then failed is logged.
    if (changed && !ok) db.Log("Error: study record of " + studyUID + " not updated: " + error);
    if (!ok) return false;
    if (db.LogLevel > 2) {
        const char* what = isLock ? (value ? " locked." : " unlocked.")
                                  : (value ? " marked as read" : " marked as NOT read");
        db.Log(name + ": Study with description \"" + description + "\"" + what);
    }
    return true;
}

}  // namespace

namespace {

char32_t upper(char32_t c) { return (c >= U'a' && c <= U'z') ? char32_t(c - U'a' + U'A') : c; }

// One walk with a single point of return: on a mismatch the latest "*" takes one more character
// and the pattern resumes behind it. For "a*bc" on "abbc" the star first takes nothing, "c" fails
// on the second "b", the star takes the first "b" and the rest matches. Earlier stars need no
// second try, since the latest one can take up whatever they could.
template <class Char>
bool matchWildcard(std::basic_string_view<Char> pattern, std::basic_string_view<Char> text, bool ignoreCase) {
    using View = std::basic_string_view<Char>;
    auto same = [ignoreCase](Char p, Char t) { return p == Char('?') || (ignoreCase ? upper(p) == upper(t) : p == t); };
    size_t p = 0, t = 0;
    size_t starP = View::npos, starT = 0;
    while (t < text.size()) {
        // The star is tested before plain equality; otherwise a "*" in the text would use up the
        // pattern's star as an ordinary character.
        if (p < pattern.size() && pattern[p] == Char('*')) {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && same(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (starP != View::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == Char('*')) ++p;
    // The text is used up here, so anything but stars left in the pattern has nothing to match. An
    // empty text thus matches an empty pattern or one made of stars.
    return p == pattern.size();
}

template <class Char>
bool matchQueryValue(std::basic_string_view<Char> pattern, std::basic_string_view<Char> value, bool personName) {
    using View = std::basic_string_view<Char>;
    if (pattern.empty()) return true;
    // This comes before the pattern loses its trailing blanks, so a value ending in the same
    // blanks is still found by its exact text.
    if (std::equal(pattern.begin(), pattern.end(), value.begin(), value.end(),
                   [](Char a, Char b) { return upper(a) == upper(b); }))
        return true;
    while (!pattern.empty() && pattern.back() == Char(' ')) pattern.remove_suffix(1);
    // The whole value: "^" in a stored field may stand for a "," or "&" of the value.
    if (matchWildcard(pattern, value, true)) return true;
    const size_t caret = pattern.find(Char('^'));
    if (caret == View::npos && !personName) return false;
    // A pattern without "^" that ends in "*" and failed on the whole value fails on its first
    // component too (that is a prefix of the value).
    if (caret == View::npos && !pattern.empty() && pattern.back() == Char('*')) return false;
    // Component by component: a pattern without "^" stands for "<pattern>^*".
    static constexpr Char kAny[] = {Char('*'), Char(0)};
    // The view made from kAny ends at its zero character, so p2 is "*" and accepts any second
    // part, also an empty one.
    View p1 = pattern, p2 = kAny;
    if (caret != View::npos) {
        p1 = pattern.substr(0, caret);
        p2 = pattern.substr(caret + 1);
    }
    // v2 stays empty for a value without "^": "Smith^*" therefore finds "Smith", while "Smith^J*"
    // does not.
    View v1 = value, v2;
    if (size_t c = value.find(Char('^')); c != View::npos) {
        v1 = value.substr(0, c);
        v2 = value.substr(c + 1);
    }
    return matchWildcard(p1, v1, true) && matchWildcard(p2, v2, true);
}

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view text, bool ignoreCase) {
    return matchWildcard(pattern, text, ignoreCase);
}

bool MatchQueryValue(std::string_view pattern, std::string_view value, bool personName) {
    return matchQueryValue(pattern, value, personName);
}

bool MatchQueryValue(std::u32string_view pattern, std::u32string_view value, bool personName) {
    return matchQueryValue(pattern, value, personName);
}

// Neither wildcards nor letter case are considered, and blanks count; a caller that wants them
// ignored trims both sides first.
bool MatchExactOrEmpty(std::string_view query, std::string_view value) { return query.empty() || query == value; }

// One matching part is enough: "CT\MR" finds a study with "MR\PR". Empty parts are skipped, so a
// query of separators alone matches nothing, unlike an empty query.
bool MatchModalityList(std::string_view query, std::string_view value) {
    if (query.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t sep = query.find('\\', start);
        std::string_view part = query.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (!part.empty() && value.find(part) != std::string_view::npos) return true;
        if (sep == std::string_view::npos) return false;
        start = sep + 1;
    }
}

// Comparing texts gives the order of dates only while both sides are written year first with the
// same width, as in "20240101-20240131". Both ends are included. An empty value fails a lower
// bound but passes a range that has only an upper one.
bool MatchDateRange(std::string_view query, std::string_view value) {
    size_t dash = query.find('-');
    if (dash == std::string_view::npos) return MatchExactOrEmpty(query, value);
    std::string_view from = query.substr(0, dash);
    std::string_view to = query.size() - dash - 1 >= 2 ? query.substr(dash + 1) : std::string_view();
    if (!from.empty() && value < from) return false;
    if (!to.empty() && value > to) return false;
    return true;
}

bool MatchStudyFields(const TStudyInfo& q, const std::array<std::string_view, kStudyFieldCount>& f) {
    // These are positions in f and must follow the field order of an index line, the same order in
    // which UpdateStudyRecord fills its array. The line has no field for the sex, so that
    // condition is matched against an empty text: a query for "F" finds nothing, an empty one or
    // "*" passes.
    enum { Uid, Date, Time, Pid, Birth, Name, Ref, Acc, Mod, Descr };
    return MatchQueryValue(trim(q.PatientName), trim(f[Name]), true) &&
           MatchQueryValue(trim(q.PatientID), trim(f[Pid])) &&
           MatchQueryValue(trim(q.PatientSex), std::string_view()) &&
           MatchExactOrEmpty(trim(q.StudyInstanceUID), trim(f[Uid])) &&
           MatchExactOrEmpty(q.PatientBirthDate, f[Birth]) &&
           MatchQueryValue(trim(q.StudyDescription), trim(f[Descr])) &&
           MatchQueryValue(trim(q.ReferringPhysicianName), trim(f[Ref]), true) &&
           MatchQueryValue(trim(q.AccessionNumber), trim(f[Acc])) &&
           MatchModalityList(q.ModalitiesInStudy, f[Mod]) && MatchDateRange(q.StudyDate, f[Date]);
}

void FindLocalStudies(TpacsDatabaseClass& db, const TStudyInfo& query, std::vector<std::string>& uids) {
    if (db.DatabaseRoot.empty()) return;
    bool reloaded = false;
    if (!db.LoadTable(1, reloaded)) return;
    // Only entries from here on are searched for duplicates; those the caller already had stay,
    // even if one of their UIDs is appended again.
    const size_t from = uids.size();
    // The in-memory index of the study table (kept in step with the file by LoadTable) gives
    // the matching lines; each UID is judged by the first line that holds it, as selecting it
    // would.
    const auto& lines = db.StudyLines;
    if (db.StudySearch().Size() == lines.size()) {
        db.StudySearch().FindUids(lines, db.StudyUidRows(), query, uids);
    } else {
        // Lines changed behind the table's back: every line checked.
        const auto& first = db.StudyFirstLines();
        for (size_t i = 0; i < lines.size() && i < first.size(); ++i) {
            const std::string_view uid = StudyLineUid(lines[i]);
            if (uid.empty()) continue;
            std::array<std::string_view, kStudyFieldCount> f{};
            // For a repeated UID this is the earlier line, not lines[i], so all its lines get the
            // same verdict.
            const std::string_view l = lines[first[i]];
            size_t start = 0;
            for (int k = 0; k < kStudyFieldCount && start <= l.size(); ++k) {
                const size_t comma = l.find(',', start);
                f[size_t(k)] = l.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
                // Past the last field start goes beyond the end, which stops the loop: "A,B" gives
                // 0, 2 and then 4, with a length of 3. Fields the line lacks stay empty views.
                start = comma == std::string_view::npos ? l.size() + 1 : comma + 1;
            }
            if (MatchStudyFields(query, f)) uids.emplace_back(uid);
        }
    }
    // A study with two lines (damage the search tells of) is listed once.
    std::unordered_set<std::string> seen;
    // insert reports false for a UID already seen, so the first occurrence stays and the index
    // order is kept.
    uids.erase(std::remove_if(uids.begin() + std::ptrdiff_t(from), uids.end(),
                              [&](const std::string& uid) { return !seen.insert(uid).second; }),
               uids.end());
    // IndexField counts from 1, while the field arrays here count from 0. The current study is set
    // even when nothing matched.
    if (!lines.empty()) db.SetStudyInstanceUIDLoaded(std::string(IndexField(lines.back(), 1).value_or("")));
}

bool MarkStudyRead(TpacsDatabaseClass& db, const std::string& studyUID, bool read) {
    return setFlag(db, studyUID, read, false);
}

bool LockStudy(TpacsDatabaseClass& db, const std::string& studyUID, bool lock) {
    return setFlag(db, studyUID, lock, true);
}

// Unlike setFlag, this takes the flags from the record and replaces the first line that holds
// studyUID, without looking for a second one.
bool UpdateStudyRecord(TpacsDatabaseClass& db, const std::string& studyUID, const TStudyInfo& study) {
    if (db.DatabaseRoot.empty() || studyUID.empty()) return false;
    // Values that came from the index are unchanged by cleaning; others cannot add a field.
    const std::array<std::string, kStudyFieldCount> fields = {
        CleanIndexField(study.StudyInstanceUID), CleanIndexField(study.StudyDate),
        CleanIndexField(study.StudyTime),        CleanIndexField(study.PatientID),
        CleanIndexField(study.PatientBirthDate), CleanIndexField(study.PatientName),
        CleanIndexField(study.ReferringPhysicianName), CleanIndexField(study.AccessionNumber),
        CleanIndexField(study.ModalitiesInStudy), CleanIndexField(study.StudyDescription)};
    const std::string line = UpdatedStudyLine(fields, ShortDateToday(), study.Locked, study.Read);
    const std::filesystem::path backup = IndexFilePath(db.DatabaseRoot, kStudyIndexBackupName);
    std::string error;
    bool found = false;
    bool ok = db.RewriteStudyIndex(
        [&](const std::vector<std::string>& lines, TpacsDatabaseClass::StudyLinesEdit& change) {
            for (size_t i = 0; i < lines.size(); ++i) {
                if (IndexFieldEquals(lines[i], 1, studyUID)) {
                    change.at = i;
                    change.removed = 1;
                    change.inserted = {line};
                    found = true;
                    return true;
                }
            }
            return false;
        },
        &backup, &error);
    // Tested before ok, so a study without a line gives a quiet false and only a failed rewrite
    // reaches the log.
    if (!found) return false;
    if (!ok) {
        db.Log("Error: study record of " + studyUID + " not updated: " + error);
        return false;
    }
    // The study's own texts go beside the line: those of the record, its 8-bit texts for the others.
    IndexTexts texts;
    // The cleaned fields are used, so these texts agree with those in the line just written; the
    // numbers are positions in the array above.
    Text(texts, kTextPatientName) = fields[5];
    Text(texts, kTextPatientId) = fields[3];
    Text(texts, kTextReferringPhysician) = fields[6];
    Text(texts, kTextAccessionNumber) = fields[7];
    Text(texts, kTextStudyDescription) = fields[9];
    texts.own = {study.Own.PatientName, study.Own.PatientID, study.Own.ReferringPhysicianName,
                 study.Own.AccessionNumber, study.Own.StudyDescription};
    // The line is already rewritten at this point, so a failure here is logged and the result
    // stays true.
    if (!AppendStudyTexts(db.DatabaseRoot, studyUID, OwnTextsOf(texts), &error))
        db.Log("Error: texts of study " + studyUID + " not updated: " + error);
    if (db.LogLevel == 3)
        db.Log("Record updated for patient: " + study.PatientName + ", Study with description: " + study.StudyDescription);
    return true;
}

// from_chars takes neither leading blanks nor a "+", so both are removed first. It must also reach
// the end of the text: "+12 " gives 12, while "12a", "-3" and a number too large for long give -1.
long ReportedInstanceCount(const TStudyInfo& study) {
    std::string_view t = trim(study.NumberOfStudyRelatedInstances);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    long n = -1;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n < 0) return -1;
    return n;
}

size_t UnmarkPartialStudies(TpacsDatabaseClass& db, TarrStudyInfo& studies) {
    std::vector<std::string> unfinished = UnfinishedRetrieves(db.DatabaseRoot);
    std::sort(unfinished.begin(), unfinished.end());
    size_t unmarked = 0;
    for (auto& s : studies) {
        if (!s.Local || IsEmptyRecord(s)) continue;
        const long reported = ReportedInstanceCount(s);
        // The sign is tested before the cast: -1 as size_t would be the largest value, and every
        // study without a reported count would seem incomplete. With 120 reported, 118 listed
        // objects count as fewer; 120 or more do not.
        const bool fewer = reported >= 0 && db.StudyInstanceCount(s.StudyInstanceUID) < size_t(reported);
        // binary_search relies on the list being sorted by the same comparison.
        if (!fewer && !std::binary_search(unfinished.begin(), unfinished.end(), s.StudyInstanceUID)) continue;
        s.Local = false;
        ++unmarked;
    }
    return unmarked;
}

namespace {

std::string UnfinishedRetrievesFile(const std::string& databaseRoot) {
    // The empty path tells callers that there is no list; back() below also needs a root that is
    // not empty.
    if (databaseRoot.empty()) return {};
    return databaseRoot + (databaseRoot.back() == '/' ? "" : "/") + kUnfinishedRetrievesName;
}

// A node's name as one field of the list's line.
std::string NodeField(std::string node) {
    // A line end inside the name would split the entry, and its remainder would be read as a line
    // of its own.
    for (char& c : node)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return node;
}

// Rewrites the list with change applied, only when that changes it; an empty list is no file.
void ChangeUnfinishedRetrieves(const std::string& databaseRoot,
                               const std::function<void(std::map<std::string, std::string>&)>& change) {
    const std::string file = UnfinishedRetrievesFile(databaseRoot);
    if (file.empty()) return;
    // Reading drops lines without a valid UID; they leave the file only when the change itself
    // causes a rewrite, since before is copied after the reading.
    std::map<std::string, std::string> uids = UnfinishedRetrieveNodes(databaseRoot);
    const auto before = uids;
    change(uids);
    if (uids == before) return;
    std::error_code ec;
    if (uids.empty()) {
        std::filesystem::remove(file, ec);
        return;
    }
    std::string text;
    // The map is sorted, so the file is in UID order and not in the order in which the retrieves
    // began.
    for (const auto& [u, node] : uids) text += u + (node.empty() ? "" : "\t" + node) + "\n";
    platform::replaceFile(file, text);
}

}  // namespace

void NoteRetrieveStarted(const std::string& databaseRoot, const std::vector<std::string>& studyUIDs,
                         const std::string& node) {
    ChangeUnfinishedRetrieves(databaseRoot, [&](std::map<std::string, std::string>& uids) {
        for (const auto& u : studyUIDs) {
            if (!dicom::IsValidUid(u)) continue;
            // Looking up the UID already creates its entry, so a study is listed even when no node
            // is named; a node given now replaces the one known.
            std::string& known = uids[u];
            if (!node.empty()) known = NodeField(node);
        }
    });
}

void NoteRetrieveFinished(const std::string& databaseRoot, const std::vector<std::string>& studyUIDs) {
    ChangeUnfinishedRetrieves(databaseRoot, [&](std::map<std::string, std::string>& uids) {
        // Erasing a UID that is not listed changes nothing and so writes nothing; once the last
        // one goes, the file is removed.
        for (const auto& u : studyUIDs) uids.erase(u);
    });
}

std::map<std::string, std::string> UnfinishedRetrieveNodes(const std::string& databaseRoot) {
    std::map<std::string, std::string> uids;
    std::vector<std::string> lines;
    const std::string file = UnfinishedRetrievesFile(databaseRoot);
    // A file that cannot be read gives the same empty result as no file.
    if (file.empty() || !platform::readTextLines(file, lines)) return uids;
    for (const auto& l : lines) {
        const size_t tab = l.find('\t');
        // Without a tab the position is npos, and substr takes the whole line as the UID.
        const std::string uid = l.substr(0, tab);
        // If a UID stands on two lines, the later line decides its node, even when it names none.
        if (dicom::IsValidUid(uid)) uids[uid] = tab == std::string::npos ? std::string() : l.substr(tab + 1);
    }
    return uids;
}

std::vector<std::string> UnfinishedRetrieves(const std::string& databaseRoot) {
    std::vector<std::string> uids;
    for (const auto& [u, node] : UnfinishedRetrieveNodes(databaseRoot)) uids.push_back(u);
    return uids;
}

}  // namespace varkon::core
