/*
 * Makes the three SQLite databases exist with their tables and tells later whether the open
 * handles still match the files on disc. OpenIndexDatabases runs openOne for each file in turn
 * and, once all three are open, has databaseFiles record their state in the same struct as the
 * handles. IndexDatabasesStand takes that state again and compares, so a caller can keep its
 * handles instead of opening anew. No rows are read or written here.
 */
#include "index/index_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_files.h"

namespace fs = std::filesystem;

namespace varkon::core {

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// Run only when the table is missing, so a change to this text reaches new files and leaves
// existing ones as they are. SQLite does not enforce the VARCHAR lengths.
std::string StudyTableStatement() {
    return std::string("CREATE TABLE STUDY ([ID] INTEGER PRIMARY KEY,[SUID] VARCHAR (64),[NAME] VARCHAR (255),[PATID] VARCHAR (255),") +
           "[BD] VARCHAR (8),[SEX] VARCHAR (1), [ACCESSION] VARCHAR (128), [INST] VARCHAR (255),[STUDYDATE] VARCHAR(8)," +
           "[STUDYTIME] VARCHAR (10), [STUDYDESCR] VARCHAR (255), [REFPHYS] VARCHAR (255), [MODALITIES] VARCHAR (30),[READFLAG] INTEGER NULL, [MARKFLAG] INTEGER NULL, [TIMEFLAG] VARCHAR(8));";
}

std::string SeriesTableStatement() {
    return std::string("CREATE TABLE SERIES ([ID] INTEGER PRIMARY KEY,[SERINSTUID] VARCHAR (64),[SERNB] VARCHAR (255),[MODALITY] VARCHAR (10),") +
           "[SERDATE] VARCHAR (8),[SERTIME] VARCHAR (10), [SERDESCR] VARCHAR (255), [PATPOS] VARCHAR (20),[BODYPART] VARCHAR(20)," +
           "[MANUFACTURER] VARCHAR (128), [FRAMEOFREFUID] VARCHAR (64), [UPDATEFLAG] VARCHAR (20));";
}

std::string ImageTableStatement() {
    return std::string("CREATE TABLE IMAGE ([ID] INTEGER PRIMARY KEY,[SOPINSTUID] VARCHAR (64),[ACQNB] VARCHAR (20),[IMGNB] VARCHAR (20),[IMGDATE] VARCHAR (8),[IMGTIME] VARCHAR (10),") +
           "[NBOFFRAME] VARCHAR (10),[ECHONB] VARCHAR (20),[SLICELOC] VARCHAR (10), [SOPCLASS] VARCHAR (64), [IMGPOS] VARCHAR (10),[IMGPOSPAT] VARCHAR(50)," +
           "[IMGORIENT] VARCHAR (50), [IMGTYPE] VARCHAR (50));";
}

std::string StudyColumnName(int n) {
    static const char* const names[] = {"SUID",      "STUDYDATE",  "STUDYTIME", "PATID",    "BD",
                                        "NAME",      "REFPHYS",    "ACCESSION", "MODALITIES", "STUDYDESCR",
                                        "READFLAG",  "MARKFLAG",   "TIMEFLAG",  "SEX",      "INST"};
    // The numbers are not positions in the table: 2 gives STUDYDATE, while the column after SUID
    // there is NAME. 0 and 16 both give an empty string.
    if (n < 1 || n > 15) return {};
    return names[n - 1];
}

namespace {

bool openOne(const fs::path& file, const char* table, const std::string& create, const std::string& index,
             SqliteHandle& out, std::string* error) {
    // The tables name patients: SQLite would create the file 0644 less the umask (and gives its
    // journal the database's mode), so the file is made, or an older open one closed, first.
    const int made = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    else varkon::platform::makePrivate(file);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before rc is looked at: SQLite usually hands back a handle even when the open fails,
    // and it must be closed too.
    SqliteHandle db(raw);
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " " + file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory");
        return false;
    };
    if (rc != SQLITE_OK) return fail("cannot open");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", -1, &st, nullptr) != SQLITE_OK)
        return fail("cannot query");
    sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // SQLite reads the file only when first queried, so one that is no database fails in the
    // prepare or here, not in the open. A row means the table exists, SQLITE_DONE that it is
    // missing.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail("cannot query");
    if (rc == SQLITE_DONE) {
        if (sqlite3_exec(raw, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot create table in");
        if (sqlite3_exec(raw, index.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("cannot create index in");
    }
    out = std::move(db);
    return true;
}

constexpr const char* kDatabaseNames[3] = {"STUDY.DB", "SERIES.DB", "IMAGE.DB"};

// The state of each of the three files; false when one is no regular file.
bool databaseFiles(const fs::path& root, std::array<std::array<int64_t, 5>, 3>& files) {
    for (size_t i = 0; i < 3; ++i) {
        struct stat st {};
        if (::stat((root / kDatabaseNames[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // The change time catches what size and modification time miss, such as a new mode. Times
        // are in nanoseconds: 5 s and 7 ns give 5000000007.
        files[i] = {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size),
                    int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                    int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return true;
}

}  // namespace

bool OpenIndexDatabases(const fs::path& root, IndexDatabases& out, std::string* error) {
    out.reset();
    // The first failure stops the chain, so later files are not touched and `error` tells of that
    // one.
    bool ok = openOne(root / kDatabaseNames[0], "STUDY", StudyTableStatement(), "CREATE INDEX SUID ON [STUDY]([SUID]);", out.study, error) &&
              openOne(root / kDatabaseNames[1], "SERIES", SeriesTableStatement(), "CREATE INDEX SERINSTUID ON [SERIES]([SERINSTUID]);", out.series, error) &&
              openOne(root / kDatabaseNames[2], "IMAGE", ImageTableStatement(), "CREATE INDEX SOPINSTUID ON [IMAGE]([SOPINSTUID]);", out.image, error);
    // Taken after the tables are made, since creating them changes size and times. If a file
    // cannot be looked at, the handles stay usable but the state is zeroed, which makes
    // IndexDatabasesStand give false.
    if (ok && !databaseFiles(root, out.files)) out.files = {};
    if (!ok) out.reset();
    return ok;
}

bool IndexDatabasesStand(const fs::path& root, const IndexDatabases& dbs) {
    std::array<std::array<int64_t, 5>, 3> now{};
    return dbs.open() && dbs.files != decltype(dbs.files){} && databaseFiles(root, now) && now == dbs.files;
}

}  // namespace varkon::core
