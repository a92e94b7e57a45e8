/*
 * Binds shared libraries at run time and wraps their C entries in methods that work on files. The
 * Load methods open a library through LoadLibraryByName and put the addresses found by dlsym into
 * function pointers, which stay null for entries a library lacks. CompressFile and DecompressFile
 * run the codec through codecInto, so that it writes beside the destination, and fall back to a
 * plain copy when that yields no file. ConvertBitmapToDicom binds its converter on first use and
 * passes it the study as a record in a list. Success is judged by the resulting file, not by what
 * the codec or converter returns.
 */
#include "core/binding/dcm_base.h"
#include "platform/process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "core/records/zondra_records.h"
#include "platform/write_road.h"

namespace varkon::core {
namespace fs = std::filesystem;
namespace {

// Guards g_libraryFolder, which is shared by the whole process.
std::mutex g_folderMutex;
std::string g_libraryFolder;  // empty: the program folder

std::string executableFolder() { return platform::programFolder(); }

// Compares the files themselves, so two spellings or a link to one file count as the same. A
// missing file or any error gives false.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// The fallback of both codec routines: the destination becomes an exact copy of the source.
void copyOver(const std::string& source, const std::string& dest) {
    // The same file already is its own copy.
    if (sameFile(source, dest)) return;
    platform::CopyWhole(source, dest);
}

bool exists(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The codec writes beside the destination: what it held stays until the codec's file is whole
// and takes its place. The road's empty file beside is taken away first, so that a file found
// there afterwards is the codec's own work.
bool codecInto(const std::string& dest, const std::function<void(const platform::BesideFile&)>& codec) {
    platform::BesideFile beside(dest);
    if (beside.Error()) return false;
    std::error_code ec;
    // If the name beside is the destination itself, removing it would destroy what the destination
    // holds.
    if (beside.Name() != dest) fs::remove(beside.Name(), ec);
    codec(beside);
    // Commit is tried only when the codec left a regular file; otherwise the destination keeps its
    // contents.
    return exists(beside.Name()) && beside.Commit() == 0;
}

}  // namespace

void SetLibraryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_folderMutex);
    g_libraryFolder = folder;
    // LoadLibraryByName joins folder and name without a separator: "/opt/libs" is stored as
    // "/opt/libs/". An empty folder stays empty and so keeps its meaning.
    if (!g_libraryFolder.empty() && g_libraryFolder.back() != '/') g_libraryFolder += '/';
}

std::string LibraryFolder() {
    {
        std::lock_guard<std::mutex> g(g_folderMutex);
        if (!g_libraryFolder.empty()) return g_libraryFolder;
    }
    return executableFolder();
}

// Returns null on failure and then fills error if one was given; on success error is not touched.
void* LoadLibraryByName(const std::string& name, std::string* error) {
    if (name.empty()) {
        if (error) *error = "no library name";
        return nullptr;
    }
    void* h = nullptr;
    // A name with a slash is a path and is opened as it stands, without any search.
    if (name.find('/') != std::string::npos) {
        // RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not
        // at a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
        h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        const std::string inFolder = LibraryFolder() + name;
        if (exists(inFolder)) h = dlopen(inFolder.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Reached when the folder has no such file or when that file would not load; dlopen then
        // searches the system's usual places.
        if (!h) h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!h && error) {
        // Holds the text of the last failed dlopen, and reading it clears it, so it is fetched
        // once.
        const char* e = dlerror();
        *error = e ? e : "library not found";
    }
    return h;
}

// The position of a name is its slot number in zondraSlot: "DICOMHeader" is entry 17 and must meet
// case 17 there. A shift in one list alone would store an address in a pointer of another function
// type.
const char* const TdcmBaseClass::kZondraEntryNames[kZondraEntryCount] = {
    "NewPDU",       "DeletePDU",     "OpenAssoc",    "WriteEchoRQ",   "ReadEchoRSP",
    "CloseAssoc",   "EchoSCU",       "WriteFindRQ",  "ReadFindRSP",   "FindSCU",
    "WriteMoveRQ",  "ReadMoveRSP",   "MoveSCU",      "WriteStoreRQ",  "ReadStoreRSP",
    "StoreSCU",     "StartStoreSCP", "DICOMHeader",  "DICOMFile",     "PrintSCU",
    "GenerateTag",  "ClearTags",     "SetLOG",       "ReadDCMDIR",    "SendSeries",
    "ReadWLFindRSP", "WriteWLFindRQ", "ClearWL",     "ConvertFileTS", "AppendMetaHeader",
    "ClearQuery"};

// Gives the address of the member pointer, so callers can both set and test it. An index outside
// the table gives null, which the callers do not test: their loops must stay below
// kZondraEntryCount.
void** TdcmBaseClass::zondraSlot(int index) {
    // Function pointers are stored through their own types; dlsym gives void*.
    switch (index) {
#define VK_SLOT(n, f) case n: return reinterpret_cast<void**>(&f);
        VK_SLOT(0, NewPDU) VK_SLOT(1, DeletePDU) VK_SLOT(2, OpenAssoc) VK_SLOT(3, WriteEchoRQ)
        VK_SLOT(4, ReadEchoRSP) VK_SLOT(5, CloseAssoc) VK_SLOT(6, EchoSCU) VK_SLOT(7, WriteFindRQ)
        VK_SLOT(8, ReadFindRSP) VK_SLOT(9, FindSCU) VK_SLOT(10, WriteMoveRQ) VK_SLOT(11, ReadMoveRSP)
        VK_SLOT(12, MoveSCU) VK_SLOT(13, WriteStoreRQ) VK_SLOT(14, ReadStoreRSP) VK_SLOT(15, StoreSCU)
        VK_SLOT(16, StartStoreSCP) VK_SLOT(17, DICOMHeader) VK_SLOT(18, DICOMFile) VK_SLOT(19, PrintSCU)
        VK_SLOT(20, GenerateTag) VK_SLOT(21, ClearTags) VK_SLOT(22, SetLOG) VK_SLOT(23, ReadDCMDIR)
        VK_SLOT(24, SendSeries) VK_SLOT(25, ReadWLFindRSP) VK_SLOT(26, WriteWLFindRQ) VK_SLOT(27, ClearWL)
        VK_SLOT(28, ConvertFileTS) VK_SLOT(29, AppendMetaHeader) VK_SLOT(30, ClearQuery)
#undef VK_SLOT
    }
    return nullptr;
}

// True means only that the library opened. Entries it does not export become null, and
// BoundZondraEntries tells how many were found.
bool TdcmBaseClass::LoadDicomLibrary(const std::string& libraryName) {
    ZondraHandle = LoadLibraryByName(libraryName);
    if (!ZondraHandle) return false;
    for (int k = 0; k < kZondraEntryCount; ++k) *zondraSlot(k) = dlsym(ZondraHandle, kZondraEntryNames[k]);
    return true;
}

bool TdcmBaseClass::LoadJ2KLibrary(const std::string& libraryName) {
    J2KHandle = LoadLibraryByName(libraryName);
    if (!J2KHandle) return false;
    // Either entry may come back null although the method returns true.
    J2KDecodeFile = reinterpret_cast<J2KDecodeFileFn>(dlsym(J2KHandle, "J2KDecodeFile"));
    J2KEncodeFile = reinterpret_cast<J2KEncodeFileFn>(dlsym(J2KHandle, "J2KEncodeFile"));
    return true;
}

bool TdcmBaseClass::LoadCodecLibrary(const std::string& libraryName) {
    CodecHandle = LoadLibraryByName(libraryName);
    if (!CodecHandle) return false;
    DecodeFile = reinterpret_cast<DecodeFileFn>(dlsym(CodecHandle, "DecodeFile"));
    EncodeFile = reinterpret_cast<EncodeFileFn>(dlsym(CodecHandle, "EncodeFile"));
    return true;
}

int TdcmBaseClass::BoundZondraEntries() const {
    int n = 0;
    // zondraSlot is not const because it hands out writable addresses; here they are only read.
    auto* self = const_cast<TdcmBaseClass*>(this);
    for (int k = 0; k < kZondraEntryCount; ++k)
        if (*self->zondraSlot(k)) ++n;
    return n;
}

// True only if the codec's file took the destination's place. On false the destination was to
// receive an uncompressed copy, and message holds whatever text the codec left, or nothing without
// an encoder.
bool TdcmBaseClass::CompressFile(const std::string& source, const std::string& dest, int compressionKind,
                                 int quality, std::string& message) {
    message.clear();
    if (!EncodeFile) {
        copyOver(source, dest);
        return false;
    }
    char buffer[VARKON_CODEC_MESSAGE_SIZE] = {};
    const bool made = codecInto(dest, [&](const platform::BesideFile& beside) {
        EncodeFile(source.c_str(), beside.Name().c_str(), buffer, compressionKind, quality);
    });
    // Ends the text even if the codec filled the buffer to its last byte.
    buffer[sizeof buffer - 1] = 0;
    message = buffer;
    if (made) return true;
    copyOver(source, dest);
    return false;
}

// Codes without a text of their own, such as 4 and 6, give back the incoming message.
std::string DecodeResultMessage(int code, const std::string& incoming) {
    switch (code) {
        case 0: return "File successfully decompressed";
        case 1: return "File could not be loaded";
        case 2: return "No codec available for this compression";
        case 3: return "File could not be saved";
        case 5: return "An unknown exception occoured";
        case 7: return "Codec.dll could not be loaded";
        default: return incoming;
    }
}

bool TdcmBaseClass::DecompressFile(const std::string& source, const std::string& dest, int flag,
                                   std::string& message) {
    // Stays 7 unless DecodeFile runs and returns its own code.
    int code = 7;
    char buffer[VARKON_CODEC_MESSAGE_SIZE] = {};
    bool ok = false;
    if (DecodeFile) {
        ok = codecInto(dest, [&](const platform::BesideFile& beside) {
            code = DecodeFile(source.c_str(), beside.Name().c_str(), buffer, flag);
        });
        buffer[sizeof buffer - 1] = 0;
    }
    if (!ok) copyOver(source, dest);
    // The caller's message goes in as the fallback text, so it is not cleared first as
    // CompressFile does.
    message = DecodeResultMessage(code, message);
    // Only positive codes get the codec's text added. Without a decoder the buffer is empty, and
    // the message ends right after "Error Message: ".
    if (code > 0) message += std::string(" Error Message: ") + buffer;
    return ok;
}

// The results are not checked: without the codec library, CompressFile and DecompressFile find
// their pointers null and copy instead.
TdcmImageClass::TdcmImageClass() {
    LoadJ2KLibrary(VARKON_J2K_LIBRARY);
    LoadCodecLibrary(VARKON_CODEC_LIBRARY);
}

bool TdcmImageClass::ConvertBitmapToDicom(const std::string& bitmapFile, const std::string& dicomFile,
                                          const TStudyInfo& study, const std::string& seriesInstanceUID,
                                          const std::string& seriesNumber, const std::string& sopInstanceUID,
                                          const std::string& instanceNumber,
                                          const std::string& seriesDescription) {
    if (!ConvertPicture) {
        // Tried again on each call until the entry is found, then kept for later calls.
        if (void* h = LoadLibraryByName(VARKON_PICTURE_LIBRARY))
            ConvertPicture = reinterpret_cast<ConvertPictureToDicomFn>(dlsym(h, VARKON_PICTURE_ENTRY));
    }
    if (!ConvertPicture) return false;
    // Callers judge by the file's presence: an older file of that name must not pass for new.
    std::error_code ec;
    // When both names lead to one file, removing it would delete the picture still to be
    // converted.
    if (!sameFile(bitmapFile, dicomFile)) fs::remove(dicomFile, ec);
    StudyInfo* record = NewDllStudy(study);
    TList* list = TList_New();
    if (!record || !list || TList_Add(list, record) < 0) {
        ZRecord_Free(record, ZONDRA_STUDYINFO_FIELDS);
        TList_Free(list);
        return false;
    }
    // The description goes before the instance UID here, unlike in this method's own parameters.
    // All these arguments are plain C strings, so the compiler would not notice a swap.
    ConvertPicture(bitmapFile.c_str(), dicomFile.c_str(), list, seriesInstanceUID.c_str(), seriesNumber.c_str(),
                   seriesDescription.c_str(), sopInstanceUID.c_str(), instanceNumber.c_str());
    // The record has to live through the conversion, which gets it by way of the list; it is freed
    // last, after the list is gone.
    TList_Clear(list);
    TList_Free(list);
    ZRecord_Free(record, ZONDRA_STUDYINFO_FIELDS);
    return exists(dicomFile);
}

}  // namespace varkon::core
