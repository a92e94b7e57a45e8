#pragma once
// The viewer's series table: for study tab t (0..100) and series position s (0..100) the ordered
// file names of that series' images, and per tab the position of its last filled series. It
// exists from a show to the following close. Lists are made when first written, so an empty
// table costs nothing; positions outside the bounds are refused, never stored elsewhere. Beside
// each list: how many frames its multi-frame objects that hold fewer than they name name and
// hold, for the series' thumbnail to say.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varkon::viewer {

class TViewerSeriesTable {
public:
    static constexpr int kTabs = 101;
    static constexpr int kSeries = 101;
    using FileList = std::vector<std::string>;

    static bool InRange(int tab, int series) { return tab >= 0 && tab < kTabs && series >= 0 && series < kSeries; }

    // Makes the table anew: every list empty, every HighestSeries 0.
    void Create() {
        lists_.clear();
        short_.clear();
        highest_.fill(0);
        exists_ = true;
    }
    // Frees every list; every HighestSeries 0.
    void Free() {
        lists_.clear();
        short_.clear();
        highest_.fill(0);
        exists_ = false;
    }
    bool Exists() const { return exists_; }

    // The list, empty for a position never written or outside the table.
    const FileList& Files(int tab, int series) const {
        static const FileList empty;
        if (!exists_ || !InRange(tab, series)) return empty;
        auto it = lists_.find(key(tab, series));
        return it == lists_.end() ? empty : it->second;
    }
    // The list to fill; null outside the table or while it does not exist.
    FileList* Writable(int tab, int series) {
        if (!exists_ || !InRange(tab, series)) return nullptr;
        return &lists_[key(tab, series)];
    }
    int Count(int tab, int series) const { return int(Files(tab, series).size()); }
    bool Empty(int tab, int series) const { return Files(tab, series).empty(); }
    // The first entry, empty when there is none.
    std::string First(int tab, int series) const {
        const auto& l = Files(tab, series);
        return l.empty() ? std::string() : l.front();
    }
    void ClearTab(int tab) {
        for (auto it = lists_.begin(); it != lists_.end();)
            it = it->first / kSeries == tab ? lists_.erase(it) : std::next(it);
        for (auto it = short_.begin(); it != short_.end();)
            it = it->first / kSeries == tab ? short_.erase(it) : std::next(it);
    }

    // The frames named and held by the objects of a series that hold fewer than they name;
    // {0, 0} when none does. Set with the series' list, as its list is filled.
    struct FramesShort {
        int64_t Named = 0, Held = 0;
    };
    FramesShort Short(int tab, int series) const {
        auto it = short_.find(key(tab, series));
        return !exists_ || !InRange(tab, series) || it == short_.end() ? FramesShort{} : it->second;
    }
    void SetShort(int tab, int series, FramesShort s) {
        if (!exists_ || !InRange(tab, series)) return;
        if (s.Named > s.Held) short_[key(tab, series)] = s;
        else short_.erase(key(tab, series));
    }

    int HighestSeries(int tab) const { return tab >= 0 && tab < kTabs ? highest_[size_t(tab)] : -1; }
    void SetHighestSeries(int tab, int value) {
        if (tab >= 0 && tab < kTabs) highest_[size_t(tab)] = value;
    }
    // Lists that hold at least one entry (for tests and the memory check).
    size_t FilledLists() const {
        size_t n = 0;
        for (const auto& [k, l] : lists_) n += l.empty() ? 0 : 1;
        return n;
    }

private:
    static int key(int tab, int series) { return tab * kSeries + series; }
    std::map<int, FileList> lists_;
    std::map<int, FramesShort> short_;
    std::array<int, kTabs> highest_{};
    bool exists_ = false;
};

}  // namespace varkon::viewer
