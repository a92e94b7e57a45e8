/*
 * Wraps one libzip handle that is either open or null, and asks the user what to do with a damaged
 * archive. OpenZipFile tries a strict open, falls back to a lenient one after a Yes, then reads
 * the entries through badEntries and may ask again. Files added are only registered with libzip;
 * their content is read and written when close() runs, so close() must be called and its result
 * checked. The texts of the question are one object shared by the whole program.
 */
#include "core/zip/zip_archive.h"
#include "platform/write_road.h"

#include <zip.h>

#include <cstdio>
#include <fstream>

#include "core/helpers/dialog_hooks.h"

namespace varkon::browser {

namespace {

struct BadEntriesQuestion {
    std::string Title = "Question";
    std::string Text = "This ZIP file has bad entries!\r\nDo you want to open it anyway?";
};
BadEntriesQuestion& badEntriesQuestion() {
    static BadEntriesQuestion q;
    return q;
}
bool askOpenAnyway() {
    const BadEntriesQuestion& q = badEntriesQuestion();
    return core::AskQuestion(q.Title, q.Text);
}

std::string zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

}  // namespace

TZipArchive::~TZipArchive() {
    // Discards instead of writing: entries added since the open are lost unless close() ran
    // before.
    if (zip_) zip_discard(zip_);
}

bool TZipArchive::open(const std::string& fileName, bool strict) {
    close();
    int code = 0;
    zip_ = zip_open(fileName.c_str(), strict ? ZIP_CHECKCONS : 0, &code);
    if (!zip_) {
        error_ = zipErrorText(code);
        return false;
    }
    fileName_ = fileName;
    error_.clear();
    return true;
}

bool TZipArchive::close() {
    if (!zip_) return true;
    bool ok = zip_close(zip_) == 0;
    if (!ok) {
        // After a failed zip_close the handle still belongs to this object: its error text is read
        // first, then zip_discard frees it.
        error_ = zip_strerror(zip_);
        zip_discard(zip_);
    }
    zip_ = nullptr;
    fileName_.clear();
    return ok;
}

std::vector<std::string> TZipArchive::entryNames() const {
    std::vector<std::string> names;
    if (!zip_) return names;
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(zip_, zip_uint64_t(i), ZIP_FL_ENC_RAW)) names.emplace_back(name);
    return names;
}

std::vector<std::string> TZipArchive::badEntries() const {
    std::vector<std::string> bad;
    if (!zip_) return bad;
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    char buffer[65536];
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(zip_, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        bool ok = false;
        // Reading to the end makes libzip check the size and the CRC.
        if (zip_file_t* f = zip_fopen_index(zip_, zip_uint64_t(i), 0)) {
            zip_int64_t got;
            while ((got = zip_fread(f, buffer, sizeof buffer)) > 0) {
            }
            // zip_fread gives 0 at the end of the data and a negative number on an error such as a
            // CRC mismatch.
            ok = got == 0;
            // zip_fclose stands left of && so that the entry is closed even after a failed read.
            ok = zip_fclose(f) == 0 && ok;
        }
        // An entry without a readable name is listed by its index, for example #3 for the fourth.
        if (!ok) bad.emplace_back(name ? name : std::string(1, '#').append(std::to_string(i)));
    }
    return bad;
}

bool TZipArchive::addFile(const std::string& entryName, const std::string& path) {
    if (!zip_ || entryName.empty()) return false;
    // Start 0 and length -1 take the whole file. libzip reads it at close(), so the file must stay
    // in place until then.
    zip_source_t* src = zip_source_file(zip_, path.c_str(), 0, -1);
    if (!src) return false;
    const zip_int64_t at = zip_file_add(zip_, entryName.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW);
    if (at < 0) {
        // zip_file_add takes over the source only when it succeeds.
        zip_source_free(src);
        return false;
    }
    // Fast compression, as mail attachments are mostly compressed pictures already.
    zip_set_file_compression(zip_, zip_uint64_t(at), ZIP_CM_DEFLATE, 1);
    return true;
}

bool TZipArchive::extract(const std::string& entryName, const std::string& path) const {
    if (!zip_) return false;
    zip_file_t* f = zip_fopen(zip_, entryName.c_str(), ZIP_FL_ENC_RAW);
    if (!f) return false;
    // An entry cut by a full disc leaves no part file, and an earlier file of the name stays.
    platform::BesideFile beside(path);
    std::ofstream out(beside.Name(), std::ios::binary | std::ios::trunc);
    char buffer[65536];
    zip_int64_t got = -1;
    while (out && (got = zip_fread(f, buffer, sizeof buffer)) > 0) out.write(buffer, std::streamsize(got));
    const bool read = got == 0 && zip_fclose(f) == 0;
    // Closing flushes the last buffered bytes, so a full disc shows in out.good() before Commit
    // gets the verdict.
    out.close();
    return beside.Commit(read && out.good()) == 0;
}

bool CreateZipArchive(TZipArchive& zip, const std::string& fileName) {
    // Must come before the write: a later close would put the old archive's pending changes over
    // the new file if both have the same name.
    zip.close();
    // libzip writes no file for an archive without entries: the empty archive is its end record.
    static const char kEmpty[22] = {'P', 'K', 5, 6};
    // libzip writes the archive beside it and renames it over this at its close.
    if (platform::WriteWhole(fileName, std::string_view(kEmpty, sizeof kEmpty)) != 0) return false;
    return zip.open(fileName, true);
}

bool OpenZipFile(TZipArchive& zip, const std::string& fileName) {
    if (!zip.open(fileName, true)) {
        if (!askOpenAnyway()) return false;
        // Yes: what libzip can read without the consistency check.
        if (!zip.open(fileName, false)) return false;
    }
    // Reads every entry in full, so the time to open grows with the archive. An archive accepted
    // after the first question can ask a second time here.
    if (!zip.badEntries().empty() && !askOpenAnyway()) {
        zip.close();
        return false;
    }
    return true;
}

void SetBadEntriesQuestion(const std::string& title, const std::string& question) {
    BadEntriesQuestion& q = badEntriesQuestion();
    if (!title.empty()) q.Title = title;
    if (!question.empty()) q.Text = question;
}

}  // namespace varkon::browser
