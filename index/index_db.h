#pragma once
// The three SQLite files that sit beside the text index (STUDY.DB, SERIES.DB, IMAGE.DB). They are
// created with their fixed schema and left empty: the text files stay the only store that is
// read and written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct sqlite3;

namespace varkon::core {

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct IndexDatabases {
    SqliteHandle study, series, image;
    // The three files as they were once opened: device, inode, size, modification and change
    // times of each.
    std::array<std::array<int64_t, 5>, 3> files{};
    bool open() const { return study && series && image; }
    void reset() {
        study.reset();
        series.reset();
        image.reset();
        files = {};
    }
};

// Opens or creates the three files in databaseRoot and, in each whose table is missing, runs the
// table statement and then the index statement. Any error leaves all three closed and gives
// false (with `error` set).
bool OpenIndexDatabases(const std::filesystem::path& databaseRoot, IndexDatabases& out,
                        std::string* error = nullptr);
// True when `dbs` holds the three files of databaseRoot open and none of them was changed,
// replaced, removed or given another mode since: opening them again would find them as they are.
bool IndexDatabasesStand(const std::filesystem::path& databaseRoot, const IndexDatabases& dbs);

// Column name of study attribute n (1 SUID ... 15 INST); empty for other numbers.
std::string StudyColumnName(int n);

// The statements, as they are run.
std::string StudyTableStatement();
std::string SeriesTableStatement();
std::string ImageTableStatement();

}  // namespace varkon::core
