#include "dorrit/server/register_received.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/helpers/dicom_classes.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/complete_object.h"
#include "dorrit/lib/received_object.h"
#include "dorrit/lib/registration.h"
#include "dorrit/lib/server_log.h"

namespace fs = std::filesystem;

namespace varkon::dorrit {

namespace {

void Skipped(const ReceiveOptions& o, const std::string& file, const char* why) {
    // A file found at start that is cut or no DICOM will stay so: it goes to the refused
    // folder, so that it is logged once and not at every start.
    if (o.Final && !o.RefusedFolder.empty()) {
        std::string error;
        const std::string kept = MoveToRefused(file, o.RefusedFolder, &error);
        AppendServerLog(o.LogFolder, ":  Registration skipped file \"" + file + "\": " + why +
                                         (kept.empty() ? "; " + error : "; moved to \"" + kept + "\""));
        return;
    }
    AppendServerLog(o.LogFolder, ":  Registration skipped file \"" + file + "\": " + why);
}

// The unfiled list as this process knows it, with the SOP Instance UID of each listed file, read
// once per entry: the same-object check of a new entry costs the same however long the list is.
struct UnfiledIndex {
    std::mutex Mutex;
    zelk::UnfiledListState List;
    std::unordered_map<std::string, std::vector<std::string>> BySop;
};
UnfiledIndex gUnfiled;

std::string SopOf(const std::string& file) {
    const auto texts = ReadIndexTexts(file, {});
    return texts ? core::Text(*texts, core::kTextSopInstanceUid) : std::string();
}

// Takes in the entries the list gained since the last look.
void TakeUnfiledEntries(UnfiledIndex& u) {
    if (u.List.Restarted) u.BySop.clear();
    u.List.Restarted = false;
    for (const std::string& entry : u.List.Added)
        if (std::string sop = SopOf(entry); !sop.empty()) u.BySop[sop].push_back(entry);
    u.List.Added.clear();
}

// The listed unfiled file that holds the same object (SOP Instance UID) as `file`; empty when
// none does.
std::string ListedCopyOf(const UnfiledIndex& u, const std::string& file, const std::string& sop) {
    if (sop.empty()) return {};
    const auto it = u.BySop.find(sop);
    if (it == u.BySop.end()) return {};
    std::error_code ec;
    for (const std::string& listed : it->second)
        if (listed != file && fs::is_regular_file(listed, ec)) return listed;
    return {};
}

// An object the store answered that will never be filed stays where it lies, and the database
// folder's unfiled list names it for the regenerator or a person; it is logged when it is
// listed (or cannot be), not again at each start. The same object sent again is kept once: the
// copy already listed stays. False when it could not be listed (a full index disc): the host
// keeps it waiting and tries again, as it does for an image whose index lines cannot be written.
bool Unfiled(const ReceiveOptions& o, const std::string& file, const char* why) {
    const std::string db = DatabaseFolderFor(o.LogFolder), list = db + zelk::kUnfiledListName;
    std::lock_guard<std::mutex> lock(gUnfiled.Mutex);
    UnfiledIndex& u = gUnfiled;
    zelk::RefreshUnfiledList(db, u.List);
    TakeUnfiledEntries(u);
    if (u.List.Path == list && u.List.Files.count(file)) return true;  // listed before
    const std::string sop = SopOf(file);
    if (const std::string copy = ListedCopyOf(u, file, sop); !copy.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        AppendServerLog(o.LogFolder, ":  Registration skipped file \"" + file + "\": " + why +
                                         "; the same object is listed already as \"" + copy + "\"" +
                                         (ec ? "; not removed: " + ec.message() : std::string("; removed")));
        return true;
    }
    std::string error;
    const bool added = zelk::AddUnfiledObject(db, file, &error, &u.List);
    TakeUnfiledEntries(u);  // what other hosts added meanwhile
    if (added && !sop.empty()) u.BySop[sop].push_back(file);
    if (added) {
        AppendServerLog(o.LogFolder, ":  Registration skipped file \"" + file + "\": " + why + "; listed in \"" + list + "\"");
        return true;
    }
    if (error.empty()) return true;  // listed before
    const std::string line =
        ":  Registration skipped file \"" + file + "\": " + why + "; not listed in \"" + list + "\": " + error;
    // Logged once, and again only when the reason changes.
    if (!o.LastFailure || o.EarlierFailures == 0 || *o.LastFailure != line) AppendServerLog(o.LogFolder, line);
    if (o.LastFailure) *o.LastFailure = line;
    return false;
}

}  // namespace

std::string RootOfFiledObject(const std::string& path, const std::string& study, const std::string& series,
                              const std::string& sop) {
    const fs::path p = fs::path(path).lexically_normal();
    if (study.empty() || series.empty() || sop.empty()) return {};
    if (p.filename() != sop + ".dcm" || p.parent_path().filename() != series ||
        p.parent_path().parent_path().filename() != study)
        return {};
    return p.parent_path().parent_path().parent_path().string();
}

ReceivedResult RegisterReceivedFile(const std::string& path, const ReceiveOptions& o) {
    std::error_code ec;
    const std::string file = fs::absolute(path, ec).lexically_normal().string();
    core::ObjectSource source;
    source.open(file);  // a file that cannot be opened is unreadable below
    return RegisterReceivedFile(path, source, o);
}

ReceivedResult RegisterReceivedFile(const std::string& path, core::ObjectSource& source, const ReceiveOptions& o) {
    std::error_code ec;
    const std::string file = fs::absolute(path, ec).lexically_normal().string();

    // A store that fails part way leaves a file that may already hold its UIDs until storescp
    // removes it; only a file that holds a whole object is registered. A cut file is left as
    // it is while the server runs: storescp removes it, or a later close of the file brings it
    // back here.
    // Checked and read from one read of the file.
    switch (CheckObjectSource(source)) {
        case ObjectState::Complete:
            break;
        case ObjectState::Cut:
            Skipped(o, file, "it is incomplete");
            return ReceivedResult::Incomplete;
        case ObjectState::NoPixelData:
            // The store answered it, and nothing more of it comes: it lies in the box unfiled.
            source.close();
            return Unfiled(o, file, "it is incomplete: an image without pixel data") ? ReceivedResult::Unfiled
                                                                                     : ReceivedResult::Failed;
        case ObjectState::Unreadable:
            Skipped(o, file, "it cannot be read as DICOM");
            return ReceivedResult::PassedOver;
    }
    std::string transferSyntax;
    auto read = ReadIndexTexts(source, file, {}, &transferSyntax);
    // Looked at once, here: what the move would otherwise look at again. A compressed object
    // may be written anew below.
    const bool privateOneName = (source.mode() & 077) == 0 && source.links() == 1 &&
                                !core::IsCompressedTransferSyntax(transferSyntax);
    source.close();
    // A file cut off before its UIDs names no object at all.
    if (read && core::Text(*read, core::kTextStudyInstanceUid).empty() &&
        core::Text(*read, core::kTextSeriesInstanceUid).empty() && core::Text(*read, core::kTextSopInstanceUid).empty())
        read.reset();
    if (!read) {
        Skipped(o, file, "it cannot be read as DICOM");
        return ReceivedResult::PassedOver;
    }
    core::IndexTexts texts = *read;
    core::Text(texts, core::kTextFileName) = file;

    RegistrationSetup setup;
    setup.HostFolder = o.LogFolder;
    setup.RefusedFolder = o.RefusedFolder;
    setup.Routes = o.Routes;
    setup.Stop = o.Stop;
    setup.MaxPasses = o.MaxPasses;
    setup.EarlierFailures = o.EarlierFailures;
    setup.LastFailure = o.LastFailure;
    setup.SourcePrivateOneName = privateOneName;
    // The image root is the image box, not the file's own folder: a file that already lies in
    // its series folder is filed there, never nested a second time below it.
    setup.ImageRoot = RootOfFiledObject(file, core::Text(texts, core::kTextStudyInstanceUid),
                                        core::Text(texts, core::kTextSeriesInstanceUid),
                                        core::Text(texts, core::kTextSopInstanceUid));
    if (setup.ImageRoot.empty()) setup.ImageRoot = o.ImageRoot.empty() ? fs::path(file).parent_path().string() : o.ImageRoot;
    // A JPEG 2000 object is decompressed before it is filed and announced (the viewer decodes no
    // JPEG 2000); the bit-preserving branch files as the index object does, which decompresses
    // every compressed syntax. A failure files the object as it came.
    if (std::string why; !DecompressFiledObject(file, transferSyntax, o.BitPreserving, &why))
        AppendServerLog(o.LogFolder, ":  Registration kept \"" + file + "\" compressed: " + why);
    if (o.BitPreserving) {
        // The library reads the header again itself in this branch.
        const std::string calling = core::Text(texts, core::kTextCallingAeTitle);
        const std::string further = core::Text(texts, core::kTextFurther);
        texts = core::IndexTexts{};
        core::Text(texts, core::kTextFileName) = file;
        core::Text(texts, core::kTextSopInstanceUid) = kBitPreservingMarker;
        core::Text(texts, core::kTextCallingAeTitle) = calling.empty() ? "\"\"" : calling;
        core::Text(texts, core::kTextFurther) = further;
        RegisterImage36(texts, setup);
        return fs::exists(file, ec) ? ReceivedResult::Failed : ReceivedResult::Registered;
    }
    return RegisterImage36(texts, setup) ? ReceivedResult::Registered : ReceivedResult::Failed;
}

}  // namespace varkon::dorrit
