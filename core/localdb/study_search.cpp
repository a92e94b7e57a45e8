#include "core/localdb/study_search.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/localdb/local_search.h"

namespace varkon::core {

namespace {

constexpr size_t kRecentLimit = 4096;

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Byte order of the texts with a..z taken as A..Z (the matchers' own case rule).
int compareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(upper(a[i])), cb = static_cast<unsigned char>(upper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The part of a pattern in front of its first wildcard: every value the pattern matches begins
// with it, letter case aside.
std::string_view literalPrefix(std::string_view pattern) {
    const size_t w = pattern.find_first_of("*?");
    return w == std::string_view::npos ? pattern : pattern.substr(0, w);
}

}  // namespace

void StudySearchIndex::Clear() { *this = StudySearchIndex{}; }

std::string_view StudySearchIndex::field(const std::vector<std::string>& lines, uint32_t row, int fieldNo) const {
    const Cols& c = cols_[row];
    const std::string& l = lines[row];
    const uint32_t b = c.start[fieldNo - 1], e = c.start[fieldNo];
    if (b >= l.size() || e <= b) return {};
    return std::string_view(l).substr(b, e - 1 - b);
}

std::string_view StudySearchIndex::key(const std::vector<std::string>& lines, uint32_t row, Key k) const {
    switch (k) {
        case KeyPid: return trim(field(lines, row, 4));
        case KeyName: return trim(nameText_.get(row));
        case KeyDate: return field(lines, row, 2);
    }
    return {};
}

bool StudySearchIndex::less(const std::vector<std::string>& lines, const Sorted& s, Key k, uint32_t a,
                            uint32_t b) const {
    if (s.head[a] != s.head[b]) return s.head[a] < s.head[b];
    const int c = k == KeyDate ? key(lines, a, k).compare(key(lines, b, k)) : compareNoCase(key(lines, a, k), key(lines, b, k));
    return c < 0 || (c == 0 && a < b);
}

namespace {

// The first 8 bytes of a key as one number that sorts as the bytes do (zero-padded).
uint64_t headOf(std::string_view key, bool noCase) {
    uint64_t h = 0;
    for (size_t i = 0; i < 8; ++i) {
        const auto c = i < key.size() ? static_cast<unsigned char>(noCase ? upper(key[i]) : key[i]) : 0;
        h = h << 8 | c;
    }
    return h;
}

// The new rows wait in a small sorted part until it holds this many.
size_t recentLimit(size_t main) { return std::max(kRecentLimit, main / 32); }

}  // namespace

void StudySearchIndex::insert(const std::vector<std::string>& lines, Sorted& s, Key k, uint32_t row) {
    if (s.head.size() <= row) s.head.resize(std::max<size_t>(row + 1, s.head.size() * 2));
    s.head[row] = headOf(key(lines, row, k), k != KeyDate);
    auto cmp = [&](uint32_t a, uint32_t b) { return less(lines, s, k, a, b); };
    s.recent.insert(std::upper_bound(s.recent.begin(), s.recent.end(), row, cmp), row);
    if (s.recent.size() > recentLimit(s.main.size())) {
        std::vector<uint32_t> add;
        add.swap(s.recent);
        mergeIntoMain(lines, s, k, std::move(add));
    }
}

void StudySearchIndex::mergeIntoMain(const std::vector<std::string>& lines, Sorted& s, Key k,
                                     std::vector<uint32_t> add) {
    if (add.empty()) return;
    auto cmp = [&](uint32_t a, uint32_t b) { return less(lines, s, k, a, b); };
    if (!s.keepsUids) {
        const size_t mid = s.main.size();
        s.main.insert(s.main.end(), add.begin(), add.end());
        if (mid > 0) std::inplace_merge(s.main.begin(), s.main.begin() + std::ptrdiff_t(mid), s.main.end(), cmp);
        return;
    }
    // The rows of main between two added rows, and their UIDs, are copied as a block: the end of
    // a block is found by steps that double from its start, so a few rows added to many cost
    // little more than the copy.
    const std::vector<uint32_t>& old = s.main;
    const Column& oldUids = s.uids;
    Column uids;
    uids.at.reserve(old.size() + add.size() + 1);
    uids.text.reserve(oldUids.text.size() + add.size() * (old.empty() ? 48 : oldUids.text.size() / old.size() + 1));
    if (old.empty()) {
        // The first rows (a whole file): only their UIDs are to be gathered.
        for (size_t j = 0; j < add.size(); ++j) {
            if (j + 16 < add.size()) PrefetchUid(add[j + 16]);
            uids.push(Uid(lines, add[j]));
        }
        s.main = std::move(add);
        s.uids = std::move(uids);
        return;
    }
    std::vector<uint32_t> rows;
    rows.reserve(old.size() + add.size());
    size_t i = 0;
    auto copyOld = [&](size_t upto) {
        if (upto <= i) return;
        rows.insert(rows.end(), old.begin() + std::ptrdiff_t(i), old.begin() + std::ptrdiff_t(upto));
        const uint64_t b = oldUids.at[i], base = uids.text.size();
        uids.text.append(oldUids.text, size_t(b), size_t(oldUids.at[upto] - b));
        for (size_t x = i + 1; x <= upto; ++x) uids.at.push_back(oldUids.at[x] - b + base);
        i = upto;
    };
    for (size_t j = 0; j < add.size(); ++j) {
        const uint32_t r = add[j];
        if (j + 16 < add.size()) PrefetchUid(add[j + 16]);
        // Rows of main before r: [i, upto).
        size_t known = i, beyond = old.size();
        for (size_t step = 1, at = i; at < old.size(); at = known + step, step *= 2) {
            if (!cmp(old[at], r)) {
                beyond = at;
                break;
            }
            known = at + 1;
        }
        copyOld(size_t(std::partition_point(old.begin() + std::ptrdiff_t(known), old.begin() + std::ptrdiff_t(beyond),
                                            [&](uint32_t m) { return cmp(m, r); }) -
                       old.begin()));
        rows.push_back(r);
        uids.push(Uid(lines, r));
    }
    copyOld(old.size());
    s.main = std::move(rows);
    s.uids = std::move(uids);
}

// Many rows at once (a whole file): sorted by their first 16 key bytes held beside the row
// numbers (upper case where letter case is aside), so that most comparisons touch no line; only
// keys alike in those bytes and longer are compared in full. Then merged with what is there.
void StudySearchIndex::insertMany(const std::vector<std::string>& lines, Sorted& s, Key k,
                                  const std::vector<uint32_t>& rows) {
    if (rows.empty()) return;
    if (s.head.size() <= rows.back()) s.head.resize(size_t(rows.back()) + 1);
    const bool noCase = k != KeyDate;
    struct Keyed {
        uint64_t h1, h2;
        uint32_t row, len;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (uint32_t r : rows) {
        const std::string_view v = key(lines, r, k);
        const uint64_t h1 = headOf(v, noCase);
        s.head[r] = h1;
        keyed.push_back({h1, headOf(v.size() > 8 ? v.substr(8) : std::string_view(), noCase), r,
                         uint32_t(std::min<size_t>(v.size(), UINT32_MAX))});
    }
    auto keyedLess = [&](const Keyed& a, const Keyed& b) {
        if (a.h1 != b.h1) return a.h1 < b.h1;
        if (a.h2 != b.h2) return a.h2 < b.h2;
        if (a.len > 16 && b.len > 16) {
            const std::string_view x = key(lines, a.row, k), y = key(lines, b.row, k);
            const int c = noCase ? compareNoCase(x, y) : x.compare(y);
            if (c != 0) return c < 0;
        } else if (a.len != b.len) {
            return a.len < b.len;  // the shorter is a prefix of the longer
        }
        return a.row < b.row;
    };
    std::sort(keyed.begin(), keyed.end(), keyedLess);
    auto cmp = [&](uint32_t a, uint32_t b) { return less(lines, s, k, a, b); };
    // The recent part (in key order) joins the new rows, and both go into main.
    std::vector<uint32_t> add;
    add.reserve(keyed.size() + s.recent.size());
    for (const Keyed& x : keyed) add.push_back(x.row);
    if (!s.recent.empty()) {
        const size_t mid = add.size();
        add.insert(add.end(), s.recent.begin(), s.recent.end());
        std::inplace_merge(add.begin(), add.begin() + std::ptrdiff_t(mid), add.end(), cmp);
        s.recent.clear();
    }
    if (s.main.empty() && !s.keepsUids) {
        s.main = std::move(add);
        return;
    }
    mergeIntoMain(lines, s, k, std::move(add));
}

void StudySearchIndex::Column::splice(size_t row, size_t removed, const std::vector<std::string_view>& values) {
    const uint64_t b = at[row], e = at[row + removed];
    std::string mid;
    for (std::string_view v : values) mid += v;
    text.replace(size_t(b), size_t(e - b), mid);
    const size_t n = values.size();
    // at[row + removed] (the end of the rows replaced) becomes at[row + n]; every start from
    // there on moves by the change in length.
    if (n != removed) {
        at.erase(at.begin() + std::ptrdiff_t(row), at.begin() + std::ptrdiff_t(row + removed));
        at.insert(at.begin() + std::ptrdiff_t(row), n, 0);
    }
    uint64_t p = b;
    for (size_t i = 0; i < n; ++i) {
        at[row + i] = p;
        p += values[i].size();
    }
    const int64_t delta = int64_t(mid.size()) - int64_t(e - b);
    if (delta != 0)
        for (size_t i = row + n; i < at.size(); ++i) at[i] = uint64_t(int64_t(at[i]) + delta);
}

StudySearchIndex::Cols StudySearchIndex::colsOf(const std::string& l) {
    Cols c{};
    uint32_t pos = 0;
    for (int k = 0; k < kStudyFieldCount; ++k) {
        if (pos > l.size()) {
            c.start[k] = c.start[k + 1] = uint32_t(l.size() + 1);
            continue;
        }
        c.start[k] = pos;
        const size_t comma = l.find(',', pos);
        pos = comma == std::string::npos ? uint32_t(l.size() + 1) : uint32_t(comma + 1);
    }
    c.start[kStudyFieldCount] = std::max(pos, c.start[kStudyFieldCount - 1]);
    return c;
}

void StudySearchIndex::take(const std::vector<std::string>& lines, const std::vector<uint32_t>& first, uint32_t row) {
    if (StudyLineUid(lines[row]).empty()) return;  // damaged or without a UID: never answered
    if (row < first.size() && first[row] != row) {
        auto& later = later_[first[row]];
        later.insert(std::upper_bound(later.begin(), later.end(), row), row);
        return;
    }
    firsts_.insert(std::upper_bound(firsts_.begin(), firsts_.end(), row), row);
    auto& mod = modality_[std::string(field(lines, row, 9))];
    mod.insert(std::upper_bound(mod.begin(), mod.end(), row), row);
    insert(lines, pid_, KeyPid, row);
    insert(lines, name_, KeyName, row);
    insert(lines, date_, KeyDate, row);
}

void StudySearchIndex::Splice(const std::vector<std::string>& lines, const std::vector<uint32_t>& first, size_t at,
                              size_t removed, size_t inserted) {
    const int64_t delta = int64_t(inserted) - int64_t(removed);
    const auto gone = [&](uint32_t r) { return r >= at && r < at + removed; };
    const auto moved = [&](uint32_t r) { return r < at ? r : uint32_t(int64_t(r) + delta); };
    // Every list of rows: the rows that went out, the others renumbered (their order stays).
    const auto renumber = [&](std::vector<uint32_t>& rows) {
        size_t out = 0;
        for (uint32_t r : rows)
            if (!gone(r)) rows[out++] = moved(r);
        rows.resize(out);
    };
    for (Sorted* s : {&pid_, &name_, &date_}) {
        if (s->keepsUids && removed > 0) {
            // The UIDs of the rows that went leave the copy; the others close up.
            Column& u = s->uids;
            size_t out = 0;
            uint64_t pos = 0;
            for (size_t i = 0; i < s->main.size(); ++i) {
                const uint32_t r = s->main[i];
                if (gone(r)) continue;
                const uint64_t b = u.at[i], e = u.at[i + 1];
                if (pos != b) std::memmove(u.text.data() + pos, u.text.data() + b, size_t(e - b));
                u.at[out] = pos;
                pos += e - b;
                s->main[out++] = moved(r);
            }
            u.at[out] = pos;
            u.at.resize(out + 1);
            u.text.resize(size_t(pos));
            s->main.resize(out);
        } else {
            renumber(s->main);
        }
        renumber(s->recent);
        if (at < s->head.size()) {
            s->head.erase(s->head.begin() + std::ptrdiff_t(at),
                          s->head.begin() + std::ptrdiff_t(std::min(s->head.size(), at + removed)));
            s->head.insert(s->head.begin() + std::ptrdiff_t(at), inserted, 0);
        }
    }
    for (auto it = modality_.begin(); it != modality_.end();) {
        renumber(it->second);
        it = it->second.empty() ? modality_.erase(it) : std::next(it);
    }
    renumber(firsts_);
    std::unordered_map<uint32_t, std::vector<uint32_t>> later;
    for (auto& [row, rows] : later_) {
        if (gone(row)) continue;
        renumber(rows);
        if (!rows.empty()) later.emplace(moved(row), std::move(rows));
    }
    later_ = std::move(later);
    cols_.erase(cols_.begin() + std::ptrdiff_t(at), cols_.begin() + std::ptrdiff_t(at + removed));
    cols_.insert(cols_.begin() + std::ptrdiff_t(at), inserted, Cols{});
    for (size_t i = at; i < at + inserted; ++i) cols_[i] = colsOf(lines[i]);
    spliceColumns(lines, at, removed, inserted);
    for (size_t i = at; i < at + inserted; ++i) take(lines, first, uint32_t(i));
}

void StudySearchIndex::Replaced(const std::vector<std::string>& lines, size_t at, size_t count) {
    count = at < cols_.size() ? std::min(count, cols_.size() - at) : 0;
    for (size_t i = at; i < at + count; ++i) cols_[i] = colsOf(lines[i]);
    spliceColumns(lines, at, count, count);
}

StudySearchIndex::UidSlot StudySearchIndex::uidSlotOf(std::string_view uid) {
    UidSlot s{};
    if (uid.size() < sizeof s.text) {
        s.text[0] = char(uid.size());
        uid.copy(s.text + 1, uid.size());
    } else {
        s.text[0] = char(kUidElsewhere);
    }
    return s;
}

void StudySearchIndex::spliceColumns(const std::vector<std::string>& lines, size_t at, size_t removed, size_t inserted) {
    std::vector<std::string_view> names;
    std::vector<UidSlot> uids;
    for (size_t i = at; i < at + inserted; ++i) {
        uids.push_back(uidSlotOf(field(lines, uint32_t(i), 1)));
        names.push_back(field(lines, uint32_t(i), 6));
    }
    if (removed == inserted) {
        std::copy(uids.begin(), uids.end(), uidSlots_.begin() + std::ptrdiff_t(at));
    } else {
        uidSlots_.erase(uidSlots_.begin() + std::ptrdiff_t(at), uidSlots_.begin() + std::ptrdiff_t(at + removed));
        uidSlots_.insert(uidSlots_.begin() + std::ptrdiff_t(at), uids.begin(), uids.end());
    }
    nameText_.splice(at, removed, names);
}

bool StudySearchIndex::SameKeys(std::string_view a, std::string_view b) {
    // Fields 1 (UID), 2 (date), 4 (patient ID), 6 (name) and 9 (modality) decide every key.
    size_t pa = 0, pb = 0;
    for (int k = 1; k <= 9; ++k) {
        const size_t ea = a.find(',', pa), eb = b.find(',', pb);
        const std::string_view fa = a.substr(pa, ea == std::string_view::npos ? std::string_view::npos : ea - pa);
        const std::string_view fb = b.substr(pb, eb == std::string_view::npos ? std::string_view::npos : eb - pb);
        if ((k == 1 || k == 2 || k == 4 || k == 6 || k == 9) && fa != fb) return false;
        if (ea == std::string_view::npos || eb == std::string_view::npos) return k >= 9 && ea == eb;
        pa = ea + 1;
        pb = eb + 1;
    }
    return true;
}

void StudySearchIndex::Add(const std::vector<std::string>& lines, const std::vector<uint32_t>& first, size_t from) {
    std::vector<uint32_t> added;
    if (cols_.capacity() < lines.size()) cols_.reserve(std::max(lines.size(), cols_.capacity() * 2));
    for (size_t i = from; i < lines.size(); ++i) cols_.push_back(colsOf(lines[i]));
    // The dense columns, sized first so that a whole file's are made without copying.
    size_t nameBytes = nameText_.text.size();
    for (size_t i = from; i < lines.size(); ++i) nameBytes += field(lines, uint32_t(i), 6).size();
    if (uidSlots_.capacity() < lines.size()) uidSlots_.reserve(std::max(lines.size(), uidSlots_.capacity() * 2));
    if (nameText_.at.capacity() < lines.size() + 1)
        nameText_.at.reserve(std::max(lines.size() + 1, nameText_.at.capacity() * 2));
    if (nameText_.text.capacity() < nameBytes) nameText_.text.reserve(std::max(nameBytes, nameText_.text.capacity() * 2));
    for (size_t i = from; i < lines.size(); ++i) {
        uidSlots_.push_back(uidSlotOf(field(lines, uint32_t(i), 1)));
        nameText_.text += field(lines, uint32_t(i), 6);
        nameText_.at.push_back(nameText_.text.size());
    }
    for (size_t i = from; i < lines.size(); ++i) {
        const auto row = uint32_t(i);
        if (StudyLineUid(lines[row]).empty()) continue;  // damaged or without a UID: never answered
        if (i < first.size() && first[i] != row) {
            later_[first[i]].push_back(row);
            continue;
        }
        firsts_.push_back(row);
        added.push_back(row);
        modality_[std::string(field(lines, row, 9))].push_back(row);
    }
    if (added.size() > kRecentLimit) {
        insertMany(lines, pid_, KeyPid, added);
        insertMany(lines, name_, KeyName, added);
        insertMany(lines, date_, KeyDate, added);
    } else {
        for (uint32_t row : added) {
            insert(lines, pid_, KeyPid, row);
            insert(lines, name_, KeyName, row);
            insert(lines, date_, KeyDate, row);
        }
    }
}

template <class Before, class UpTo>
StudySearchIndex::Span StudySearchIndex::span(const Sorted& s, Before before, UpTo upTo) {
    Span out;
    const std::vector<uint32_t>* parts[2] = {&s.main, &s.recent};
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t* first = parts[i]->data();
        const uint32_t* last = first + parts[i]->size();
        const uint32_t* b = std::partition_point(first, last, before);
        // The end is looked for from the start outwards, in steps that double: the few rows of a
        // selective key lie together, so this reads little besides what the start's search read.
        const size_t n = size_t(last - b);
        size_t known = 0, beyond = n;  // upTo holds for b[0, known); fails at b[beyond] (or none)
        for (size_t step = 1, at = 0; at < n; at = known + step, step *= 2) {
            if (!upTo(b[at])) {
                beyond = at;
                break;
            }
            known = at + 1;
        }
        out.part[i] = {b, std::partition_point(b + known, b + beyond, upTo)};
    }
    return out;
}

namespace {

// The first `bytes` (at most 8) bytes of a head.
uint64_t headMask(size_t bytes) { return bytes == 0 ? 0 : ~uint64_t(0) << (8 * (8 - std::min<size_t>(bytes, 8))); }

// Runs of row numbers gathered into one list in file order: runs known to be in order are
// merged, others sorted.
struct Run {
    const uint32_t* b;
    const uint32_t* e;
    bool ordered;
};

// Rows are below rowCount and no row is in two runs.
void gather(const Run* runs, size_t count, size_t rowCount, std::vector<uint32_t>& out) {
    out.clear();
    size_t total = 0, filled = 0;
    bool ordered = true;
    for (size_t i = 0; i < count; ++i) {
        total += size_t(runs[i].e - runs[i].b);
        if (runs[i].b != runs[i].e) {
            ++filled;
            ordered = ordered && runs[i].ordered;
        }
    }
    out.reserve(total);
    // Many rows to sort or merge: they are marked in a bitmap of all rows and read back in order.
    // That costs a pass over rowCount / 64 words and a bit per row, where sorting costs log(rows)
    // per row and merging a buffer as large as the rows.
    if ((!ordered || filled > 1) && total >= 256 && total * 64 >= rowCount) {
        std::vector<uint64_t> bits((rowCount + 63) / 64);
        for (size_t i = 0; i < count; ++i)
            for (const uint32_t* r = runs[i].b; r != runs[i].e; ++r) bits[*r >> 6] |= uint64_t(1) << (*r & 63);
        for (size_t w = 0; w < bits.size(); ++w)
            for (uint64_t word = bits[w]; word != 0; word &= word - 1)
                out.push_back(uint32_t(w * 64 + size_t(__builtin_ctzll(word))));
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t mid = out.size();
        out.insert(out.end(), runs[i].b, runs[i].e);
        if (ordered && mid > 0 && mid < out.size())
            std::inplace_merge(out.begin(), out.begin() + std::ptrdiff_t(mid), out.end());
    }
    if (!ordered && filled > 0) std::sort(out.begin(), out.end());
}

}  // namespace

void StudySearchIndex::Find(const std::vector<std::string>& lines, const std::unordered_map<std::string, size_t>& uidRow,
                            const TStudyInfo& q, std::vector<uint32_t>& rows) const {
    find(lines, uidRow, q, rows, nullptr);
}

void StudySearchIndex::FindUids(const std::vector<std::string>& lines,
                                const std::unordered_map<std::string, size_t>& uidRow, const TStudyInfo& q,
                                std::vector<std::string>& uids) const {
    std::vector<uint32_t> rows;
    if (find(lines, uidRow, q, rows, &uids)) return;
    uids.reserve(uids.size() + rows.size());
    // The UIDs are fetched some rows ahead, so the cache misses of rows far apart overlap
    // instead of queueing.
    const size_t count = rows.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + 8 < count) PrefetchUid(rows[i + 8]);
        uids.emplace_back(Uid(lines, rows[i]));
    }
}

void StudySearchIndex::nameUids(const std::vector<std::string>& lines, const Span* spans, size_t count,
                                std::vector<std::string>& uids) const {
    struct Hit {
        uint32_t row, size;
        const char* text;
    };
    std::vector<Hit> hits;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += spans[i].size();
    hits.reserve(total);
    for (size_t i = 0; i < count; ++i) {
        // The run in main: rows and UIDs read in order.
        const Span::Part& m = spans[i].part[0];
        const Column& u = name_.uids;
        if (m.b != m.e)
            for (size_t x = size_t(m.b - name_.main.data()), end = x + size_t(m.e - m.b); x < end; ++x)
                hits.push_back({name_.main[x], uint32_t(u.at[x + 1] - u.at[x]), u.text.data() + u.at[x]});
        // The run in the recent part, from the UID slots.
        const Span::Part& r = spans[i].part[1];
        for (const uint32_t* p = r.b; p != r.e; ++p) {
            if (p + 8 < r.e) PrefetchUid(p[8]);
            const std::string_view v = Uid(lines, *p);
            hits.push_back({*p, uint32_t(v.size()), v.data()});
        }
    }
    if (!later_.empty()) {
        const size_t n = hits.size();
        for (size_t i = 0; i < n; ++i)
            if (auto it = later_.find(hits[i].row); it != later_.end())
                for (uint32_t r : it->second) hits.push_back({r, hits[i].size, hits[i].text});
    }
    // Into file order: the hits come as runs in row order (one per key and part), merged
    // pairwise until one is left.
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < hits.size(); ++i)
        if (hits[i].row < hits[i - 1].row) runs.push_back(i);
    runs.push_back(hits.size());
    const auto byRow = [](const Hit& a, const Hit& b) { return a.row < b.row; };
    while (runs.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            if (i + 2 < runs.size())
                std::inplace_merge(hits.begin() + std::ptrdiff_t(runs[i]), hits.begin() + std::ptrdiff_t(runs[i + 1]),
                                   hits.begin() + std::ptrdiff_t(runs[i + 2]), byRow);
            merged.push_back(runs[std::min(i + 2, runs.size() - 1)]);
        }
        runs = std::move(merged);
    }
    uids.reserve(uids.size() + hits.size());
    for (const Hit& h : hits) uids.emplace_back(h.text, h.size);
}

bool StudySearchIndex::find(const std::vector<std::string>& lines, const std::unordered_map<std::string, size_t>& uidRow,
                            const TStudyInfo& q, std::vector<uint32_t>& rows, std::vector<std::string>* uids) const {
    rows.clear();
    if (lines.size() != cols_.size()) return false;
    // The candidates of each key the query can use; the smallest set is checked.
    enum Plan { Scan, Uid, Pid, Name, Date, Modality };
    const std::string_view uid = trim(q.StudyInstanceUID);
    const std::string_view name = trim(q.PatientName), pid = trim(q.PatientID);
    std::string_view from, to;
    bool dated = !q.StudyDate.empty(), exactDate = false;
    if (dated) {
        const std::string_view d = q.StudyDate;
        const size_t dash = d.find('-');
        if (dash == std::string_view::npos) {
            from = to = d;
            exactDate = true;
        } else {
            from = d.substr(0, dash);
            to = d.size() - dash - 1 >= 2 ? d.substr(dash + 1) : std::string_view();
            dated = !from.empty() || !to.empty();
        }
    }
    // Every look-up compares a row's head (its key's first 8 bytes, kept by row) with the
    // bound's first: where they differ they decide, and only rows whose head equals the bound's
    // have their line read. So a look-up touches two small arrays, not the lines.
    //
    // Keys that begin with `prefix` (letter case aside).
    auto prefixSpan = [&](const Sorted& s, Key k, std::string_view prefix) {
        const uint64_t mask = headMask(prefix.size()), want = headOf(prefix, true) & mask;
        // A prefix of at most 8 bytes without a NUL is matched by the head alone.
        const bool headDecides = prefix.size() <= 8 && prefix.find('\0') == std::string_view::npos;
        auto cmp = [&, k](uint32_t r) {
            const uint64_t h = s.head[r] & mask;
            if (h != want) return h < want ? -1 : 1;
            if (headDecides) return 0;
            const std::string_view v = key(lines, r, k);
            return compareNoCase(v.substr(0, std::min(v.size(), prefix.size())), prefix);
        };
        return span(s, [&](uint32_t r) { return cmp(r) < 0; }, [&](uint32_t r) { return cmp(r) <= 0; });
    };
    // Keys equal to `text` (letter case aside): in file order in each part.
    auto equalSpan = [&](const Sorted& s, Key k, std::string_view text) {
        const uint64_t want = headOf(text, true);
        auto cmp = [&, k](uint32_t r) {
            const uint64_t h = s.head[r];
            if (h != want) return h < want ? -1 : 1;
            return compareNoCase(key(lines, r, k), text);
        };
        return span(s, [&](uint32_t r) { return cmp(r) < 0; }, [&](uint32_t r) { return cmp(r) <= 0; });
    };
    auto dateSpan = [&] {
        const uint64_t lo = headOf(from, false), hi = headOf(to, false);
        return span(
            date_,
            [&](uint32_t r) {
                if (from.empty()) return false;
                const uint64_t h = date_.head[r];
                if (h != lo) return h < lo;
                // Equal heads: the key begins with `from` (zero-padded to 8 bytes), so is not before it.
                return from.size() > 8 && key(lines, r, KeyDate) < from;
            },
            [&](uint32_t r) {
                if (to.empty()) return true;
                const uint64_t h = date_.head[r];
                if (h != hi) return !exactDate && h < hi;
                const std::string_view v = key(lines, r, KeyDate);
                return exactDate ? v == to : v <= to;
            });
    };
    // A name or patient ID without wildcards matches values equal to it (letter case aside), and
    // as its components (see MatchQueryValue): "<text>" also "<text>^..." for a person name, and
    // "<text>^" with no other "^" also "<text>".
    struct Exact {
        Span equal, also;
        bool equalOrdered = true, alsoOrdered = true;  // equal keys are in file order within a part
        size_t size() const { return equal.size() + also.size(); }
    };
    std::string alsoPrefix;  // "<text>^" while the look-up runs
    auto exactSpan = [&](const Sorted& s, Key k, std::string_view text, bool personName) {
        Exact e;
        e.equal = equalSpan(s, k, text);
        const size_t caret = text.find('^');
        if (caret == std::string_view::npos && personName) {
            alsoPrefix.assign(text).push_back('^');
            e.also = prefixSpan(s, k, alsoPrefix);
            e.alsoOrdered = false;
        } else if (caret != std::string_view::npos && caret + 1 == text.size()) {
            e.also = equalSpan(s, k, text.substr(0, caret));
        }
        return e;
    };
    const bool wildName = name.find_first_of("*?") != std::string_view::npos;
    const bool wildPid = pid.find_first_of("*?") != std::string_view::npos;
    const std::string_view pidPrefix = literalPrefix(pid), namePrefix = literalPrefix(name);
    std::vector<const std::vector<uint32_t>*> modalityRows;
    size_t modalityCount = 0;
    if (!q.ModalitiesInStudy.empty()) {
        for (const auto& [value, list] : modality_) {
            if (!MatchModalityList(q.ModalitiesInStudy, value)) continue;
            modalityRows.push_back(&list);
            modalityCount += list.size();
        }
    }

    Plan plan = Scan;
    size_t best = firsts_.size();
    if (!uid.empty()) {
        plan = Uid;
        best = 1;
    }
    auto consider = [&](Plan p, size_t count) {
        if (count < best) {
            best = count;
            plan = p;
        }
    };
    Exact pidHits, nameHits;
    Span dateHits;
    if (plan != Uid) {
        // A value with wildcards takes the run of keys its text before them begins; one without
        // takes its equal keys (already in file order).
        auto keyHits = [&](Plan p, const Sorted& s, Key k, std::string_view prefix, bool wild, std::string_view text,
                           bool personName, Exact& hits) {
            if (prefix.empty()) return;
            if (wild) {
                hits.equal = prefixSpan(s, k, prefix);
                hits.equalOrdered = false;
            } else {
                hits = exactSpan(s, k, text, personName);
            }
            consider(p, hits.size());
        };
        keyHits(Pid, pid_, KeyPid, pidPrefix, wildPid, pid, false, pidHits);
        keyHits(Name, name_, KeyName, namePrefix, wildName, name, true, nameHits);
        if (dated) {
            dateHits = dateSpan();
            consider(Date, dateHits.size());
        }
        if (!q.ModalitiesInStudy.empty()) consider(Modality, modalityCount);
    }
    std::vector<uint32_t> candidates;
    auto gatherExact = [&](const Exact& e) {
        const Run runs[4] = {{e.equal.part[0].b, e.equal.part[0].e, e.equalOrdered},
                             {e.equal.part[1].b, e.equal.part[1].e, e.equalOrdered},
                             {e.also.part[0].b, e.also.part[0].e, e.alsoOrdered},
                             {e.also.part[1].b, e.also.part[1].e, e.alsoOrdered}};
        gather(runs, 4, cols_.size(), candidates);
    };
    // Whether the key the candidates came from answers the whole query: then no line is looked
    // at (a date or date range, a modality, a name or patient ID given as "<text>*" or without
    // wildcards, and nothing else asked).
    const bool others = !trim(q.PatientSex).empty() || !q.PatientBirthDate.empty() ||
                        !trim(q.StudyDescription).empty() || !trim(q.ReferringPhysicianName).empty() ||
                        !trim(q.AccessionNumber).empty() || !uid.empty();
    auto prefixStar = [](std::string_view pattern, std::string_view prefix) {
        while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
        return !prefix.empty() && pattern.size() == prefix.size() + 1 && pattern.back() == '*';
    };
    bool decided = false;
    if (!others) {
        const bool hasName = !name.empty(), hasPid = !pid.empty(), hasDate = !q.StudyDate.empty(),
                   hasMod = !q.ModalitiesInStudy.empty();
        switch (plan) {
            case Date: decided = !hasName && !hasPid && !hasMod; break;
            case Modality: decided = !hasName && !hasPid && !hasDate; break;
            case Name: decided = !hasPid && !hasDate && !hasMod && (!wildName || prefixStar(name, namePrefix)); break;
            case Pid: decided = !hasName && !hasDate && !hasMod && (!wildPid || prefixStar(pid, pidPrefix)); break;
            case Scan: decided = !hasName && !hasPid && !hasDate && !hasMod; break;
            default: break;
        }
    }
    // An answer that is a run of name keys: its UIDs are read where they lie together.
    if (uids != nullptr && decided && plan == Name) {
        const Span spans[2] = {nameHits.equal, nameHits.also};
        nameUids(lines, spans, 2, *uids);
        return true;
    }
    switch (plan) {
        case Scan: candidates = firsts_; break;
        case Uid:
            if (auto it = uidRow.find(std::string(uid)); it != uidRow.end()) candidates.push_back(uint32_t(it->second));
            break;
        case Pid: gatherExact(pidHits); break;
        case Name: gatherExact(nameHits); break;
        case Date: {
            // One date: in file order within each part.
            const Run runs[2] = {{dateHits.part[0].b, dateHits.part[0].e, exactDate},
                                 {dateHits.part[1].b, dateHits.part[1].e, exactDate}};
            gather(runs, 2, cols_.size(), candidates);
            break;
        }
        case Modality: {
            std::vector<Run> runs;
            for (const auto* list : modalityRows) runs.push_back({list->data(), list->data() + list->size(), true});
            gather(runs.data(), runs.size(), cols_.size(), candidates);
            break;
        }
    }

    if (decided) {
        if (later_.empty()) {
            rows = std::move(candidates);
            return false;
        }
        for (uint32_t r : candidates) {
            rows.push_back(r);
            if (auto it = later_.find(r); it != later_.end()) rows.insert(rows.end(), it->second.begin(), it->second.end());
        }
        std::sort(rows.begin(), rows.end());
        return false;
    }

    std::array<std::string_view, kStudyFieldCount> f;
    const bool anyLater = !later_.empty();
    // Only a name asked: the name decides.
    const bool nameOnly = !others && pid.empty() && q.StudyDate.empty() && q.ModalitiesInStudy.empty();
    for (uint32_t r : candidates) {
        if (r >= cols_.size()) continue;
        // The name first: most queries of a broad scan are decided by it.
        if (!name.empty() && !MatchQueryValue(name, trim(nameText_.get(r)), true)) continue;
        if (!nameOnly) {
            for (int k = 0; k < kStudyFieldCount; ++k) f[size_t(k)] = field(lines, r, k + 1);
            if (!MatchStudyFields(q, f)) continue;
        }
        rows.push_back(r);
        if (!anyLater) continue;
        if (auto it = later_.find(r); it != later_.end()) rows.insert(rows.end(), it->second.begin(), it->second.end());
    }
    if (anyLater) std::sort(rows.begin(), rows.end());
    return false;
}

}  // namespace varkon::core
