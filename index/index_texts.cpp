/*
 * Reads a fixed set of DICOM header values from a file and turns them into the texts of an index,
 * and keeps a file open so that it can be both parsed and copied. Both ways of reading, flat
 * values from an open ObjectSource or a header tree loaded by path, end in one template that asks
 * a getter for a tag and does the character set work. The two sides therefore differ only in their
 * getter. An ObjectSource must be opened first; it then serves from memory or from its descriptor,
 * depending on the size of the file.
 */
#include "index/index_texts.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <cstring>

#include "dicom/header_tree.h"
#include "platform/dicom_charset.h"

namespace varkon::core {

namespace {

struct Source {
    IndexText pos;
    int group;
    int element;
};

// One row for each text that is simply converted and stored. A tag added here also enters
// indexTags() by itself, while a tag that fillIndexTexts asks for directly has to be listed in
// indexTags() as well.
constexpr Source kSources[] = {
    {kTextAcquisitionNumber, 0x0020, 0x0012},  {kTextInstanceNumber, 0x0020, 0x0013},
    {kTextSopInstanceUid, 0x0008, 0x0018},     {kTextImageDate, 0x0008, 0x0023},
    {kTextImageTime, 0x0008, 0x0033},          {kTextEchoNumbers, 0x0018, 0x0086},
    {kTextNumberOfFrames, 0x0028, 0x0008},     {kTextSliceLocation, 0x0020, 0x1041},
    {kTextSopClassUid, 0x0008, 0x0016},        {kTextImagePosition, 0x0020, 0x0030},
    {kTextImageOrientation, 0x0020, 0x0037},   {kTextImagePositionPatient, 0x0020, 0x0032},
    {kTextImageType, 0x0008, 0x0008},          {kTextSeriesNumber, 0x0020, 0x0011},
    {kTextSeriesInstanceUid, 0x0020, 0x000E},  {kTextModality, 0x0008, 0x0060},
    {kTextSeriesDate, 0x0008, 0x0021},         {kTextSeriesTime, 0x0008, 0x0031},
    {kTextSeriesDescription, 0x0008, 0x103E},  {kTextPatientPosition, 0x0018, 0x5100},
    {kTextBodyPartExamined, 0x0018, 0x0015},   {kTextManufacturer, 0x0008, 0x0070},
    {kTextFrameOfReferenceUid, 0x0020, 0x0052}, {kTextStudyInstanceUid, 0x0020, 0x000D},
    {kTextStudyDate, 0x0008, 0x0020},          {kTextStudyTime, 0x0008, 0x0030},
    {kTextPatientId, 0x0010, 0x0020},          {kTextPatientBirthDate, 0x0010, 0x0030},
    {kTextPatientName, 0x0010, 0x0010},        {kTextReferringPhysician, 0x0008, 0x0090},
    {kTextAccessionNumber, 0x0008, 0x0050},    {kTextModalitiesInStudy, 0x0008, 0x0061},
    {kTextStudyDescription, 0x0008, 0x1030},
};

// The tags HeaderIndexTextsOf reads, sorted as the parser looks them up.
const std::vector<uint32_t>& indexTags() {
    // Built once, on the first call. The group goes into the high 16 bits, so (0020,0013) becomes
    // 0x00200013 and numeric order is order by group, then element.
    static const std::vector<uint32_t> tags = [] {
        std::vector<uint32_t> t;
        for (const Source& s : kSources) t.push_back(uint32_t(s.group) << 16 | uint32_t(s.element));
        for (uint32_t extra : {0x00080005u, 0x00020010u, 0x00020016u, 0x00081010u, 0x00080080u, 0x00200010u, 0x00100020u, 0x00080050u})
            t.push_back(extra);
        std::sort(t.begin(), t.end());
        // Two of the extra tags, 0x00100020 and 0x00080050, are in kSources too. Each tag must
        // occupy one slot, because indexTextsOfValues uses the position here as the index into the
        // values.
        t.erase(std::unique(t.begin(), t.end()), t.end());
        return t;
    }();
    return tags;
}

// Strips spaces and NULs from both ends and leaves those inside alone, so "  A B " gives "A B". A
// value of padding only gives an empty string.
std::string padless(std::string_view v) {
    auto isPad = [](char c) { return c == ' ' || c == '\0'; };
    size_t b = 0, e = v.size();
    while (b < e && isPad(v[b])) ++b;
    while (e > b && isPad(v[e - 1])) --e;
    return std::string(v.substr(b, e - b));
}

// The index texts and header facts from a value getter: value(group, element, present) gives
// the padless text and, when asked, whether the element is in the header.
// Texts are turned from the set the file declares into the index's 8-bit text here, before any
// cleaning sees their bytes; a character the index cannot hold becomes "?".
template <class Value>
void fillIndexTexts(const std::string& fileName, const Value& value, HeaderIndexTexts& out) {
    // The caller may pass an object that was filled before, so old texts go first, including those
    // in slots that have no row in kSources.
    for (std::string& text : out.texts) text.clear();
    Text(out.texts, kTextFileName) = fileName;
    // Has to come before any other value is converted, since both lambdas below decode with this
    // set.
    const platform::DicomCharset cs = platform::ParseSpecificCharacterSet(value(0x0008, 0x0005, nullptr));
    auto text = [&](int g, int e) { return platform::DicomTextToCp1252(value(g, e, nullptr), cs); };
    for (const Source& s : kSources) Text(out.texts, s.pos) = text(s.group, s.element);
    // The study's own texts with every letter, kept beside its 8-bit line.
    auto own = [&](int g, int e, bool personName) {
        return platform::DicomTextToUtf8(value(g, e, nullptr), cs, personName);
    };
    // The order is positional: patient name, patient ID, referring physician, accession number,
    // study description. Only the two names are converted as person names.
    out.texts.own = {own(0x0010, 0x0010, true), own(0x0010, 0x0020, false), own(0x0008, 0x0090, true),
                     own(0x0008, 0x0050, false), own(0x0008, 0x1030, false)};
    out.transferSyntax = value(0x0002, 0x0010, nullptr);
    out.callingAeTitle = value(0x0002, 0x0016, nullptr);
    out.stationName = text(0x0008, 0x1010);
    out.institutionName = text(0x0008, 0x0080);
    out.studyId = value(0x0020, 0x0010, &out.hasStudyId);
    // Only the presence is wanted here. An element that is absent and one that is there but blank
    // both give an empty text, and the flag tells them apart.
    value(0x0010, 0x0020, &out.hasPatientId);
    value(0x0008, 0x0050, &out.hasAccessionNumber);
}

// The texts from the values of indexTags(), as HeaderIndexTextsOf takes them from the tree.
void indexTextsOfValues(const dicom::HeaderValues& v, const std::string& path, HeaderIndexTexts& out) {
    const std::vector<uint32_t>& tags = indexTags();
    auto value = [&](int g, int e, bool* present) {
        // The search gives the right slot only for a tag that is in indexTags(); for another it
        // would land on a neighbour or past the end.
        const size_t i = size_t(std::lower_bound(tags.begin(), tags.end(), uint32_t(g) << 16 | uint32_t(e)) - tags.begin());
        if (present) *present = v.present[i] != 0;
        return padless(v.values[i]);
    };
    fillIndexTexts(path, value, out);
}

}  // namespace

void HeaderIndexTextsOf(const dicom::TdcmHdrObj& header, HeaderIndexTexts& out) {
    auto value = [&](int g, int e, bool* present) {
        dicom::TdcmElementRef ref = header.GetElement(g, e);
        if (present) *present = ref.Tag != nullptr;
        return ref.Tag ? padless(ref.Tag->Value) : std::string();
    };
    fillIndexTexts(header.FileName, value, out);
}

// Files of up to wholeLimit bytes are read into memory, larger ones are left on the descriptor
// with whole_ false. Any file held before is closed first, and after a failure nothing stays open.
bool ObjectSource::open(const std::string& path, std::string* error, uint64_t wholeLimit) {
    close();
    gone_ = false;
    // O_NONBLOCK: a name that is a pipe does not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        // Only these two errors mean that the path leads to nothing. A refused permission, for
        // example, leaves gone_ false.
        gone_ = errno == ENOENT || errno == ENOTDIR;
        if (error) *error = "Cannot open file \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "Cannot read file \"" + path + "\": not a regular file";
        close();
        return false;
    }
    size_ = uint64_t(st.st_size);
    mode_ = unsigned(st.st_mode & 07777);
    links_ = uint64_t(st.st_nlink);
    if (size_ > wholeLimit) return true;
    // The buffer of an earlier file is used again when it is large enough.
    if (!bytes_ || capacity_ < size_t(size_) + 1) {
        // The old buffer is freed before the new one is allocated, so the two are not held at
        // once. A 1000-byte file gives a capacity of 1001, which serves later files of up to 1000
        // bytes.
        bytes_.reset();
        bytes_.reset(new char[size_t(size_) + 1]);
        capacity_ = size_t(size_) + 1;
    }
    size_t done = 0;
    while (done < size_t(size_)) {
        const ssize_t n = ::pread(fd_, bytes_.get() + done, size_t(size_) - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is made before close(), which may change errno.
            if (error) *error = "Cannot read file \"" + path + "\": " + std::strerror(errno);
            close();
            return false;
        }
        if (n == 0) break;  // cut short since the stat: what is there is the file
        done += size_t(n);
    }
    // If stat said 1000 bytes and the read ended at 900, the size is 900 from here on.
    size_ = done;
    whole_ = true;
    return true;
}

// Keeps the buffer and its capacity for the next open(), and can be called when nothing is open.
void ObjectSource::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    mode_ = 0;
    links_ = 0;
    whole_ = false;
}

// Writes at the current position of out and leaves it open. After a failure, what was already
// written stays there.
bool ObjectSource::copyTo(int out, std::string* error) const {
    auto fail = [&] {
        if (error) *error = std::strerror(errno);
        return false;
    };
    if (whole_) {
        size_t done = 0;
        while (done < size_t(size_)) {
            const ssize_t n = ::write(out, bytes_.get() + done, size_t(size_) - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail();
            done += size_t(n);
        }
        return true;
    }
    // In the kernel: copy_file_range, else sendfile, else through a buffer.
    off_t in = 0;
    // A method that proves unusable is dropped for the rest of the copy. All three share the
    // offset "in", so the next one goes on where the last stopped.
    bool ranged = true, sent = true;
    while (uint64_t(in) < size_) {
        // At most 1 GiB is asked for at a time; 2.5 GiB takes at least three rounds.
        const size_t want = size_t(std::min<uint64_t>(size_ - uint64_t(in), uint64_t(1) << 30));
        ssize_t n = -1;
        if (ranged) {
            n = ::copy_file_range(fd_, &in, out, nullptr, want, 0);
            // These errors mean that this call cannot serve this pair of files, so the next method
            // is tried. Others, such as a full disk, end the copy.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                ranged = false;
                continue;
            }
        } else if (sent) {
            n = ::sendfile(out, fd_, &in, want);
            if (n < 0 && (errno == ENOSYS || errno == EINVAL)) {
                sent = false;
                continue;
            }
        } else {
            char buf[65536];
            n = ::pread(fd_, buf, std::min(sizeof buf, want), in);
            if (n > 0) {
                ssize_t w = 0;
                // A write may take only part of the buffer. The offset moves on once all of it is
                // written.
                while (w < n) {
                    const ssize_t k = ::write(out, buf + w, size_t(n - w));
                    if (k < 0 && errno == EINTR) continue;
                    if (k <= 0) return fail();
                    w += k;
                }
                in += n;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        if (n == 0) break;  // the source became shorter: what it holds is copied
    }
    return true;
}

// The path is used for messages and as the file name text; the data comes from the source, which
// must be open. On failure out is left as it was.
bool ReadHeaderIndexTexts(const ObjectSource& source, const std::string& path, HeaderIndexTexts& out,
                          std::string* error) {
    if (!source.isOpen()) {
        if (error) *error = "Cannot read file \"" + path + "\"";
        return false;
    }
    // The values only: no tree of the header is built for a few of its values.
    dicom::HeaderValues values;
    if (source.whole()) {
        // This overload has no error argument, so the message is made here.
        if (!dicom::ReadHeaderValues(source.bytes(), indexTags(), values)) {
            if (error) *error = "Not enough memory to read file \"" + path + "\"";
            return false;
        }
    } else if (!dicom::ReadHeaderValues(source.fd(), source.size(), indexTags(), values, error)) {
        return false;
    }
    indexTextsOfValues(values, path, out);
    return true;
}

bool ReadHeaderIndexTexts(const std::string& path, HeaderIndexTexts& out, std::string* error) {
    dicom::TdcmHdrObj header;
    if (!header.LoadFromFile(path, error) || header.FileName.empty()) return false;
    HeaderIndexTextsOf(header, out);
    // Replaces the name taken from the header object, so that both overloads store the path as the
    // caller gave it.
    Text(out.texts, kTextFileName) = path;
    return true;
}

}  // namespace varkon::core
