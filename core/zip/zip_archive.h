#pragma once
// The browser's one ZIP archive, on libzip: a new empty archive for mail to be sent, an existing
// one for mail received. A damaged archive is opened only when the user says so.
#include <string>
#include <vector>

typedef struct zip zip_t;

namespace varkon::browser {

class TZipArchive {
public:
    TZipArchive() = default;
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    bool isOpen() const { return zip_ != nullptr; }
    const std::string& fileName() const { return fileName_; }
    // Opens the file; with strict, an archive whose directory is inconsistent is refused.
    // False (closed) when it cannot be opened; error() says why.
    bool open(const std::string& fileName, bool strict);
    // Writes pending changes and closes; false when they could not be written (the archive is
    // closed all the same, the file as it was).
    bool close();
    const std::string& error() const { return error_; }

    std::vector<std::string> entryNames() const;
    // Entries whose data cannot be read back whole with the right CRC.
    std::vector<std::string> badEntries() const;
    // Adds (or replaces) an entry with the file's content; written at close.
    bool addFile(const std::string& entryName, const std::string& path);
    // Writes the entry's content to path; false when it cannot be read or written.
    bool extract(const std::string& entryName, const std::string& path) const;

private:
    zip_t* zip_ = nullptr;
    std::string fileName_, error_;
};

// A new empty archive in fileName (replacing a file there), then opened in zip. False when it
// could not be written or opened.
bool CreateZipArchive(TZipArchive& zip, const std::string& fileName);
// Opens an existing archive in zip. When it cannot be opened whole, or it has bad entries, the
// question "This ZIP file has bad entries!\r\nDo you want to open it anyway?" is asked
// (core::AskQuestion); any answer but Yes leaves the archive closed and gives false.
bool OpenZipFile(TZipArchive& zip, const std::string& fileName);
// The title and the text of that question in the person's language (the program sets them once
// its language file is read); an empty text keeps the English one.
void SetBadEntriesQuestion(const std::string& title, const std::string& question);

}  // namespace varkon::browser
