#pragma once
// The raw header values of one DICOM file that its index lines are made of. Every writer of the
// index that starts from a file (the workstation's registration, the registration library)
// reads them here; the line building of index_files.h cleans them. No reader defaults: an
// attribute the file lacks gives an empty text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "index/index_files.h"

namespace varkon::dicom {
class TdcmHdrObj;
}

namespace varkon::core {

struct HeaderIndexTexts {
    IndexTexts texts;            // 2..34 as the header holds them (padding removed); 1 the path
    std::string transferSyntax;  // (0002,0010)
    std::string callingAeTitle;  // (0002,0016)
    std::string stationName;     // (0008,1010)
    std::string institutionName; // (0008,0080)
    std::string studyId;         // (0020,0010)
    bool hasPatientId = false, hasAccessionNumber = false, hasStudyId = false;
};

// A file to be filed, opened once: a small file is read whole (its header, its checks and its
// copy then come from memory), a larger one is read through the descriptor held open. Filing
// opens and reads each received object once instead of once per step.
class ObjectSource {
public:
    // Files up to this size are read whole.
    static constexpr uint64_t kWholeLimit = uint64_t(256) << 10;

    ObjectSource() = default;
    ~ObjectSource() { close(); }
    ObjectSource(const ObjectSource&) = delete;
    ObjectSource& operator=(const ObjectSource&) = delete;

    // Opens a regular file (never waiting on a pipe) and reads it whole when it is small.
    // False with `error` set when it is missing, no regular file or cannot be read; gone()
    // then tells whether it did not exist.
    bool open(const std::string& path, std::string* error = nullptr, uint64_t wholeLimit = kWholeLimit);
    // Closes the file; the buffer stays for the next open of this object.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool gone() const { return gone_; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    unsigned mode() const { return mode_; }  // permission bits
    uint64_t links() const { return links_; }  // names the file had when it was opened
    bool whole() const { return whole_; }
    std::string_view bytes() const { return {bytes_.get(), whole_ ? size_t(size_) : 0}; }  // the content when whole()

    // Writes the whole content to `fd` (from memory, else copied in the kernel).
    bool copyTo(int fd, std::string* error = nullptr) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    unsigned mode_ = 0;
    uint64_t links_ = 0;
    bool whole_ = false;
    bool gone_ = false;
    std::unique_ptr<char[]> bytes_;  // not zeroed first: the read fills it; kept by close()
    size_t capacity_ = 0;
};

// The texts of the data set's own elements (not those inside sequences), each without the
// blanks and zero bytes that pad it. False when the file cannot be read.
bool ReadHeaderIndexTexts(const std::string& path, HeaderIndexTexts& out, std::string* error = nullptr);
// The same from a file opened for filing; text 1 is `path`.
bool ReadHeaderIndexTexts(const ObjectSource& source, const std::string& path, HeaderIndexTexts& out,
                          std::string* error = nullptr);
void HeaderIndexTextsOf(const dicom::TdcmHdrObj& header, HeaderIndexTexts& out);

}  // namespace varkon::core
