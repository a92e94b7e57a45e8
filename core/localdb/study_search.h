#pragma once
// The in-memory index of the study index file that the local search answers from. The file
// stays the store of record: the index access object keeps its lines (StudyLines) in step with
// it by the file's stamp, taking appended lines as they come and reading it whole only after a
// rewrite, and hands every new line to this index. Keys: Study Instance UID (hashed, held by
// the access object), Patient ID and name (sorted without regard to case), study date (sorted)
// and modality (by value). A query takes the candidates of its most selective key and checks
// each against the whole query, so the answer is the one a scan of every line gives.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/index_files.h"
#include "core/records/study_records.h"

namespace varkon::core {

class StudySearchIndex {
public:
    void Clear();
    // Takes rows [from, lines.size()) of lines; first[i] is the row of the first line with row
    // i's UID (a later line of a UID is answered by its first line, as selecting it would).
    void Add(const std::vector<std::string>& lines, const std::vector<uint32_t>& first, size_t from);
    // The rows whose first line matches the query, in file order (every line of a matching
    // UID; lines without a UID never). uidRow gives the first row of a UID.
    void Find(const std::vector<std::string>& lines, const std::unordered_map<std::string, size_t>& uidRow,
              const TStudyInfo& query, std::vector<uint32_t>& rows) const;
    // The UIDs of the rows Find gives, appended to uids in the same order.
    void FindUids(const std::vector<std::string>& lines, const std::unordered_map<std::string, size_t>& uidRow,
                  const TStudyInfo& query, std::vector<std::string>& uids) const;
    // After lines changed in place: rows [at, at + removed) of the old lines became rows
    // [at, at + inserted) of `lines` (the rows behind them moved along), first given for the
    // new lines. The caller makes sure that no UID of a row that went or came has a row
    // outside those rows, and that each of them has a UID.
    void Splice(const std::vector<std::string>& lines, const std::vector<uint32_t>& first, size_t at, size_t removed,
                size_t inserted);
    // After rows [at, at + count) were replaced by lines with the same search keys (UID, date,
    // patient ID, name, modality: a flag or a description changed): only their field positions
    // change.
    void Replaced(const std::vector<std::string>& lines, size_t at, size_t count);
    // Whether two study lines have the same search keys.
    static bool SameKeys(std::string_view a, std::string_view b);
    size_t Size() const { return cols_.size(); }
    // The UID (field 1) of a row, and a hint that it is wanted soon. Each row's UID is kept in a
    // cache line of its own, in row order: copying an answer's UIDs then costs one line per row,
    // found without reading anything first, where the row's line costs a line object and its
    // text, far apart in a large table. A UID too long for its slot is read from the line.
    std::string_view Uid(const std::vector<std::string>& lines, uint32_t row) const {
        const UidSlot& s = uidSlots_[row];
        const auto n = static_cast<unsigned char>(s.text[0]);
        return n == kUidElsewhere ? field(lines, row, 1) : std::string_view(s.text + 1, n);
    }
    void PrefetchUid(uint32_t row) const { __builtin_prefetch(&uidSlots_[row]); }

    // Where the fields of one line begin (field k runs from start[k-1] to start[k] - 1).
    struct Cols {
        uint32_t start[kStudyFieldCount + 1];
    };

private:
    // A row's UID: its length, then its text.
    struct alignas(64) UidSlot {
        char text[64];
    };
    static constexpr unsigned char kUidElsewhere = 0xFF;
    static UidSlot uidSlotOf(std::string_view uid);
    // One field of every row, the texts end to end in row order (row r's is [at[r], at[r + 1])).
    struct Column {
        std::string text;
        std::vector<uint64_t> at{0};
        std::string_view get(uint32_t r) const { return std::string_view(text).substr(at[r], at[r + 1] - at[r]); }
        // Rows [row, row + removed) become rows holding `values`.
        void splice(size_t row, size_t removed, const std::vector<std::string_view>& values);
        void push(std::string_view v) {
            text += v;
            at.push_back(text.size());
        }
    };
    // Row numbers sorted by one key: a large sorted part and a small one new rows go into, merged
    // into the large one when it grows, so an added row costs little and a look-up stays
    // logarithmic.
    struct Sorted {
        explicit Sorted(bool withUids = false) : keepsUids(withUids) {}
        std::vector<uint32_t> main, recent;
        std::vector<uint64_t> head;  // by row: the key's first 8 bytes (upper case where letter case is aside)
        // With keepsUids, uids.get(i) is the UID of row main[i]: the rows of one key lie apart in
        // the file (and in the row-ordered UID slots), but together here, so an answer made of
        // one run of keys copies its UIDs from consecutive memory. The recent part, small, has
        // no such copy.
        bool keepsUids = false;
        Column uids;
    };
    enum Key { KeyPid, KeyName, KeyDate };
    static Cols colsOf(const std::string& line);
    // The dense columns of rows [at, at + removed), which became rows [at, at + inserted) of lines.
    void spliceColumns(const std::vector<std::string>& lines, size_t at, size_t removed, size_t inserted);
    // Takes row (its cols in place) into the keys: a later row of its UID, or a first one.
    void take(const std::vector<std::string>& lines, const std::vector<uint32_t>& first, uint32_t row);
    std::string_view field(const std::vector<std::string>& lines, uint32_t row, int fieldNo) const;
    std::string_view key(const std::vector<std::string>& lines, uint32_t row, Key k) const;
    bool less(const std::vector<std::string>& lines, const Sorted& s, Key k, uint32_t a, uint32_t b) const;
    void insert(const std::vector<std::string>& lines, Sorted& s, Key k, uint32_t row);
    void insertMany(const std::vector<std::string>& lines, Sorted& s, Key k, const std::vector<uint32_t>& rows);
    // Rows `add`, in key order and not in s yet, merged into s.main (and its UIDs).
    void mergeIntoMain(const std::vector<std::string>& lines, Sorted& s, Key k, std::vector<uint32_t> add);
    // The rows of each part of s from the first for which `before` turns false to the first for
    // which `upTo` turns false (both hold for a prefix of a part).
    struct Span {
        struct Part {
            const uint32_t* b = nullptr;
            const uint32_t* e = nullptr;
        } part[2];
        size_t size() const { return size_t(part[0].e - part[0].b) + size_t(part[1].e - part[1].b); }
    };
    template <class Before, class UpTo>
    static Span span(const Sorted& s, Before before, UpTo upTo);
    // The UIDs of the rows of name_ in `spans` (with the later rows of their UIDs), appended to
    // uids in file order.
    void nameUids(const std::vector<std::string>& lines, const Span* spans, size_t count,
                  std::vector<std::string>& uids) const;
    // Find; with uids given, a query whose answer is a run of name keys is answered into uids
    // from the UIDs kept beside them, rows left empty, and true returned.
    bool find(const std::vector<std::string>& lines, const std::unordered_map<std::string, size_t>& uidRow,
              const TStudyInfo& query, std::vector<uint32_t>& rows, std::vector<std::string>* uids) const;

    std::vector<Cols> cols_;
    // The UIDs answers copy, and the names a name query reads of every candidate (and sorting
    // and looking up names compares), kept dense so that neither reads the lines.
    std::vector<UidSlot> uidSlots_;
    Column nameText_;
    Sorted pid_, name_{true}, date_;
    std::map<std::string, std::vector<uint32_t>> modality_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> later_;  // first row -> later rows of its UID
    std::vector<uint32_t> firsts_;                                // first rows with a UID, in order
};

}  // namespace varkon::core
