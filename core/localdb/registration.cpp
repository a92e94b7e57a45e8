// Registration of one DICOM file into the local store and its index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/header/header_class.h"
#include "index/index_texts.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/dicom_charset.h"
#include "platform/dicom_text.h"
#include "platform/text1252.h"
#include "dicom/header_tree.h"
#include "core/helpers/dicom_classes.h"
#include "core/localdb/pacs_database.h"
#include "core/srpages/sr_pages.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::core {

namespace {

// Without the trailing "/".
std::string programFolder() {
    std::string f = platform::programFolder();
    if (!f.empty()) f.pop_back();
    return f;
}

}  // namespace

// One folder under two names (links, "..", a trailing "/"): the same device and inode. A
// batch of files from one folder stats the two folders once; the answer is kept for a second.
bool TpacsDatabaseClass::inImageRoot(std::string_view folder) {
    const auto now = std::chrono::steady_clock::now();
    if (rootCheck_.folder == folder && rootCheck_.root == ImageRoot && now - rootCheck_.at < std::chrono::seconds(1))
        return rootCheck_.same;
    const fs::path dir(folder), root(ImageRoot);
    struct stat sa {}, sb {};
    bool same;
    if (::stat(dir.empty() ? "." : dir.c_str(), &sa) != 0 || ::stat(root.empty() ? "." : root.c_str(), &sb) != 0)
        same = dir.lexically_normal() == root.lexically_normal();
    else
        same = sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    rootCheck_ = RootCheck{std::string(folder), ImageRoot, same, now};
    return same;
}

TpacsDatabaseClass::~TpacsDatabaseClass() {
    if (folderFd_ >= 0) ::close(folderFd_);
}

// The series folder held open for the run of files being registered; -1 when it cannot be
// opened. It is checked once per run (or when `reopen`) to be the folder its path names now:
// a folder moved away, or removed and made again, is opened again by its path.
int TpacsDatabaseClass::seriesFolder(const std::string& folder, bool reopen) {
    if (folderFd_ >= 0 && !reopen && folderFdPath_ == folder) {
        if (folderFdBatch_ == batch_) return folderFd_;
        struct stat held {}, named {};
        if (::fstat(folderFd_, &held) == 0 && ::stat(folder.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            folderFdBatch_ = batch_;
            return folderFd_;
        }
    }
    if (folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folderFdPath_ = folderFd_ >= 0 ? folder : std::string();
    folderFdBatch_ = batch_;
    return folderFd_;
}

bool TpacsDatabaseClass::placeObject(IndexTexts& texts) {
    UseImageReader = true;
    LastRegisterMessage.clear();
    // The raw header values: what the index lists and what the prefixes go in front of. The
    // image reader's values are made for showing (filtered, with defaults for what is missing)
    // and never reach the index or the stored file.
    HeaderIndexTexts header;
    // Opened and read once: the header and the copy come from the same read (into the buffer
    // of the files before).
    ObjectSource& input = source_;
    struct Closer {
        ObjectSource& s;
        ~Closer() { s.close(); }
    } closer{input};
    try {
        std::string error;
        if (!input.open(FileToRegister, &error) || !ReadHeaderIndexTexts(input, FileToRegister, header, &error)) {
            Log("Error: file " + FileToRegister + " not registered: " + error);
            return false;
        }
    } catch (const std::exception& e) {
        if (LogLevel == 3) {
            Log("EXCEPTION caught in Zondra");
            Log(std::string("Class name: std::exception message: ") + e.what());
        }
        return false;
    }
    IndexTexts& t = header.texts;
    // The set the file declares, for a prefix written back into a value beyond ASCII (read while
    // the file is open).
    std::string declared;
    if (!PatientIDPrefix.empty() || !AccessionPrefix.empty()) {
        dicom::HeaderValues v;
        const std::vector<uint32_t> tag{0x00080005u};
        const bool ok = input.whole() ? dicom::ReadHeaderValues(input.bytes(), tag, v)
                                      : dicom::ReadHeaderValues(input.fd(), input.size(), tag, v, nullptr);
        if (ok && !v.values.empty()) declared = platform::trimBlanks(v.values[0]);
    }
    // (The prefixes below change neither UID.)
    const std::string& studyUid = Text(t, kTextStudyInstanceUid);
    const std::string& seriesUid = Text(t, kTextSeriesInstanceUid);
    const std::string& sopUid = Text(t, kTextSopInstanceUid);
    if (studyUid.empty() || seriesUid.empty() || sopUid.empty()) return false;
    if (!IsIndexUid(studyUid) || !IsIndexUid(seriesUid) || !IsIndexUid(sopUid)) {
        Log("Error: file " + FileToRegister + " refused: its study, series or SOP Instance UID is not a valid UID");
        return false;
    }
    if (ImageRoot.empty() || DatabaseRoot.empty()) {
        Log("Error: file " + FileToRegister + " not registered: no database or image folder");
        return false;
    }

    try {
        // 1. The object in place.
        std::string folder = ImageRoot;  // ends in "/"
        folder += studyUid;
        folder += '/';
        folder += seriesUid;
        std::error_code ec;
        // Objects of one series follow one another: its folder is made once, and made again
        // only when a step finds it gone.
        auto makeFolder = [&] {
            // A link (to another patient's folder) or a file where the study or series folder
            // belongs is set aside, and the folder made anew.
            for (const fs::path& dir : {fs::path(folder).parent_path(), fs::path(folder)}) {
                fs::path aside;
                std::string why;
                if (!SetAsideWhatIsNoFolder(dir, &aside, &why)) Log("Error: " + why);
                else if (!aside.empty()) Log("Folder " + dir.string() + " was no folder: set aside as " + aside.string());
            }
            platform::createPrivateFolders(folder, ec);
            madeFolder_ = ec ? std::string() : folder;
        };
        if (madeFolder_ != folder) makeFolder();
        const std::string name = sopUid + ".dcm";
        const std::string target = folder + "/" + name;
        const size_t slash = FileToRegister.rfind('/');
        const bool inRoot = inImageRoot(slash == std::string::npos ? std::string_view()
                                        : slash == 0               ? std::string_view("/")
                                                                   : std::string_view(FileToRegister).substr(0, slash));
        const bool compressed = IsCompressedTransferSyntax(header.transferSyntax);
        // Prefixes are written into the object before it takes its place.
        const bool prefixing = (!PatientIDPrefix.empty() && header.hasPatientId) ||
                               (!AccessionPrefix.empty() && header.hasAccessionNumber) ||
                               (!StudyIDPrefix.empty() && header.hasStudyId);
        // Every object is written beside its place and renamed over it once whole (the write
        // road's filing form): a copy cut by a kill or a full disc never stands at an object's
        // place, where a later run would take it for the object, and an object stored before
        // is there until the new one replaces it. Within a run of many files the copy is made
        // in the series folder held open (no walk down the long path of UIDs for every object).
        std::optional<platform::BesideFile> beside;
        // A source moved in: under the hidden name beside its place, and back where it came
        // from when it cannot take its place.
        std::string movedPart;
        int cause = 0;
        std::string error;
        bool sourceGoes = false;  // the source is removed once the object is in place
        bool placed = false;
        // A copy of the opened source has its owner bits only: in the image box it is its
        // owner's alone.
        auto copy = [&](bool reopen, bool inFolder) {
            const int held = inFolder ? seriesFolder(folder, reopen) : -1;
            beside.emplace(platform::BesideFile::Filing{held >= 0 ? held : AT_FDCWD}, held >= 0 ? name : target,
                           int(input.mode() & 0700));
            if ((cause = beside->Error())) return false;
            errno = 0;
            if (input.copyTo(beside->Fd())) return true;
            cause = errno ? errno : EIO;
            beside.reset();
            return false;
        };
        if (compressed && Decompress) {
            // The codec writes to the path it is given: the folder must be there (the cost of a
            // look is nothing beside a decompression).
            makeFolder();
            beside.emplace(platform::BesideFile::Filing{AT_FDCWD}, target, 0600);
            cause = beside->Error();
            if (!cause) {
                // The codec's own fallback copies the source when it cannot decode.
                std::string message;
                DecompressFile(FileToRegister, beside->Name(), 1, message);
                LastRegisterMessage = message;
                placed = fs::exists(beside->Name(), ec);
                if (!placed) error = "cannot decompress or copy " + FileToRegister;
                // Written with the codec's own mode: in the image box it is private.
                else platform::makePrivate(beside->Name());
            }
            sourceGoes = inRoot;
        } else if (inRoot) {
            // Move: within one file system a rename, else a copy that leaves the source.
            movedPart = platform::FilingName(target);
            int r = ::rename(FileToRegister.c_str(), movedPart.c_str());
            if (r != 0 && errno == ENOENT && fs::exists(FileToRegister, ec)) {
                makeFolder();
                r = ::rename(FileToRegister.c_str(), movedPart.c_str());
            }
            if (r == 0) {
                // Moved in with the mode its writer gave it: in the image box it is private.
                platform::makePrivate(movedPart);
                placed = true;
            } else {
                movedPart.clear();
                placed = copy(false, false);
            }
        } else {
            // Within a run of many files the copy is made in the series folder held open.
            const bool inFolder = batch_ && !prefixing;
            placed = copy(false, inFolder);
            if (!placed && (cause == ENOENT || cause == ENOTDIR)) {
                // The folder is missing, or the one held open was removed.
                makeFolder();
                placed = copy(true, inFolder);
            }
        }
        input.close();
        if (!placed) {
            beside.reset();
            if (cause) error = "cannot copy to " + target + ": " + platform::CauseText(cause);
            Log("Error: file " + FileToRegister + " not stored: " + error);
            return false;
        }
        // Where the object is until it takes its place: the path the editing below is given.
        const std::string part = beside ? (beside->Path() == target ? beside->Name() : folder + "/" + beside->Name())
                                        : movedPart;

        // 2. The prefixes, written into the object before it takes its place: in front of the
        // value the file holds; an attribute the file lacks stays absent.
        std::vector<std::string> edits;
        auto prefixed = [&](const std::string& prefix, bool present, const char* tag, IndexText pos,
                            const std::string& value) {
            if (prefix.empty() || !present) return;
            std::string* own = pos == kTextPatientId         ? &t.own[kOwnPatientId]
                               : pos == kTextAccessionNumber ? &t.own[kOwnAccessionNumber]
                                                             : nullptr;
            // The value goes back in the set the file declares, from the object's own text: its
            // 8-bit text has "?" for the letters that code page lacks.
            std::string written = prefix + value;
            if (own && !declared.empty() && !platform::IsAsciiText(*own + prefix)) {
                const platform::DicomValueWrite w =
                    platform::EncodeDicomValue(platform::cp1252ToUtf8(prefix) + *own, declared);
                if (!w.fits || w.declaration != declared) {
                    Log("Error: the prefix of " + std::string(tag) + " cannot be written in the character set " +
                        declared + " of " + FileToRegister + "; the value is kept");
                    return;
                }
                written = w.bytes;
            }
            edits.push_back("-m");
            edits.push_back(std::string(tag) + "=" + written);
            if (pos != kTextFileName) Text(t, pos) = prefix + value;
            // The own text carries the prefix too, as the object's value then reads.
            if (own && !own->empty()) *own = platform::cp1252ToUtf8(prefix) + *own;
        };
        IndexTexts unprefixed;
        if (prefixing) unprefixed = t;
        prefixed(PatientIDPrefix, header.hasPatientId, "(0010,0020)", kTextPatientId, Text(t, kTextPatientId));
        prefixed(AccessionPrefix, header.hasAccessionNumber, "(0008,0050)", kTextAccessionNumber,
                 Text(t, kTextAccessionNumber));
        prefixed(StudyIDPrefix, header.hasStudyId, "(0020,0010)", kTextFileName, header.studyId);
        if (!edits.empty()) {
            std::string program = DcmodifyProgram;
            if (program.empty()) {
                const std::string local = programFolder() + "/dcmodify";
                program = ::access(local.c_str(), X_OK) == 0 ? local : "dcmodify";
            }
            // -nb: no backup copy beside the changed file.
            std::vector<std::string> args{"-nb"};
            args.insert(args.end(), edits.begin(), edits.end());
            args.push_back(part);
            const int status = ExecuteAndWait({}, program, args, false, std::chrono::minutes(5));
            fs::remove(part + ".bak", ec);
            if (status != 0) {
                // The stored object keeps the IDs it came with, and so does the index.
                t = unprefixed;
                Log("Error: dcmodify failed (exit status " + std::to_string(status) + ") on " + FileToRegister +
                    "; the prefixes were not written");
            }
        }

        int renamed = 0;
        if (beside) {
            renamed = beside->Commit();
        } else if (::rename(movedPart.c_str(), target.c_str()) != 0) {
            renamed = errno;
            if (::rename(movedPart.c_str(), FileToRegister.c_str()) != 0)
                Log("Error: the received file " + FileToRegister + " was kept as " + movedPart);
        }
        if (renamed != 0) {
            Log("Error: file " + FileToRegister + " not stored: cannot replace " + target + ": " +
                platform::CauseText(renamed));
            return false;
        }
        if (sourceGoes) fs::remove(FileToRegister, ec);
        if (compressed) Log(LastRegisterMessage);

        // The index lines follow, now that the object is stored: the raw values, cleaned by
        // the line building as every writer's are.
        Text(t, kTextFileName) = target;
        Text(t, kTextCallingAeTitle) = "Local Fileset";
        Text(t, kTextFurther) = "Unknown";
        texts = std::move(t);
        return true;
    } catch (const std::exception& e) {
        if (LogLevel == 3) {
            Log("EXCEPTION caught in RegisterImage method");
            Log(std::string("Class name: std::exception message: ") + e.what());
        }
        return false;
    }
}

WriteIndexOptions TpacsDatabaseClass::indexWriteOptions() const {
    WriteIndexOptions options;
    options.tries = WriteTries;
    options.retryWait = std::chrono::milliseconds(WriteRetryWaitMs);
    return options;
}

void TpacsDatabaseClass::logNotListed(const std::string& file, const IndexTexts& t) const {
    Log("Database registration failed with file: " + file + ", Patient: " + Text(t, kTextPatientName) +
        ", Study: " + Text(t, kTextStudyDescription));
}

bool TpacsDatabaseClass::RegisterImage() {
    IndexTexts t;
    if (!placeObject(t)) return false;
    const WriteIndexResult r = WriteIndexRecordsEx(indexWrites_, DatabaseRoot, t, indexWriteOptions());
    if (r != WriteIndexResult::Written && r != WriteIndexResult::Duplicate) {
        logNotListed(FileToRegister, t);
        return false;
    }
    return true;
}

size_t TpacsDatabaseClass::RegisterImages(const std::vector<std::string>& files,
                                          const std::function<void(size_t index, bool registered)>& done) {
    // Objects stored and waiting for their index lines. Their lines go in runs: a run ends after
    // kRunObjects objects or kRunTime after its first, so that another process sees an object
    // listed soon after it is stored whatever the speed of the storing.
    constexpr size_t kRunObjects = 128;
    constexpr auto kRunTime = std::chrono::milliseconds(100);
    struct Stored {
        size_t index;
        IndexTexts texts;
    };
    std::vector<Stored> pending;
    pending.reserve(std::min(files.size(), kRunObjects));
    std::vector<const IndexTexts*> objects;
    std::vector<WriteIndexResult> results;
    std::chrono::steady_clock::time_point runStart;
    size_t registered = 0;
    const WriteIndexOptions options = indexWriteOptions();
    // Marks the run (the series folder held open is checked once in it), and ends it on every
    // way out, letting the folder go.
    static std::atomic<uint64_t> runs{0};
    struct Run {
        TpacsDatabaseClass& db;
        ~Run() {
            db.batch_ = 0;
            if (db.folderFd_ >= 0) ::close(db.folderFd_);
            db.folderFd_ = -1;
            db.folderFdPath_.clear();
        }
    } run{*this};
    batch_ = ++runs;
    auto report = [&](size_t index, bool ok) {
        registered += ok;
        if (done) done(index, ok);
    };
    auto flush = [&] {
        if (pending.empty()) return;
        objects.clear();
        for (const Stored& s : pending) objects.push_back(&s.texts);
        try {
            WriteIndexRecordsBatch(indexWrites_, DatabaseRoot, objects, results, options);
        } catch (const std::exception&) {
            results.assign(pending.size(), WriteIndexResult::Failed);
        }
        for (size_t i = 0; i < pending.size(); ++i) {
            const bool ok = results[i] == WriteIndexResult::Written || results[i] == WriteIndexResult::Duplicate;
            if (!ok) logNotListed(files[pending[i].index], pending[i].texts);
            report(pending[i].index, ok);
        }
        pending.clear();
        // The series folder held open is checked again in the next run.
        batch_ = ++runs;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        FileToRegister = files[i];
        IndexTexts t;
        if (!placeObject(t)) {
            flush();  // the outcomes in the order of the files
            report(i, false);
            continue;
        }
        if (pending.empty()) runStart = std::chrono::steady_clock::now();
        pending.push_back(Stored{i, std::move(t)});
        if (pending.size() >= kRunObjects || std::chrono::steady_clock::now() - runStart >= kRunTime) flush();
    }
    flush();
    return registered;
}

}  // namespace varkon::core
