#pragma once
// The registration of one received file, shared by the store server's worker and the
// ZelkRegister program: read the index texts from the file's own header, list the object in
// the index and move the file into the image box's study and series folders, through the
// registration library's filing. Nothing from the peer reaches it but the file: the calling AE
// title comes from the file's meta information.
#include <atomic>
#include <string>

#include "index/index_texts.h"
#include "dorrit/lib/autoroute.h"

namespace varkon::dorrit {

enum class ReceivedResult {
    Registered,   // filed (listed, and at its place in the image box)
    Failed,       // refused or could not be filed, or an unfiled object that could not be
                  // listed (ServerLog.log says why)
    PassedOver,   // not readable as DICOM (gone, not DICOM): a line in ServerLog.log
    Incomplete,   // a DICOM file that ends before its object does (a line in ServerLog.log)
    Unfiled,      // an image without pixel data: never filed, named in the database folder's
                  // unfiled list (and a line in ServerLog.log)
};

struct ReceiveOptions {
    // The server writes files exactly as received, and the library files them by their header.
    bool BitPreserving = false;
    // Where ServerLog.log and the server's settings lie (with "/").
    std::string LogFolder;
    // The image box: filed objects go to <ImageRoot>/<study>/<series>/<sop>.dcm. A file that
    // already lies at its place below some folder is filed where it is, whatever this says.
    // Empty: the folder of the file.
    std::string ImageRoot;
    // Where files go that will never be filed (refused UIDs; with `Final`, also cut and
    // unreadable files), so that each is logged once; empty: they stay where they are.
    std::string RefusedFolder;
    // The file was found at start and is not being written: a cut or unreadable file will not
    // become whole any more.
    bool Final = false;
    // Passes of this call (1: the host keeps a failed object and tries it again itself), the
    // failed passes of its earlier calls for this object, and the reason of the last one (see
    // RegistrationSetup).
    int MaxPasses = 10;
    int EarlierFailures = 0;
    std::string* LastFailure = nullptr;
    RouteQueue* Routes = nullptr;              // null: routes are sent in the call
    const std::atomic<bool>* Stop = nullptr;   // the host is ending: no further passes
};

ReceivedResult RegisterReceivedFile(const std::string& path, const ReceiveOptions& options);
// The same for a file the caller opened (checked and read from that one read).
ReceivedResult RegisterReceivedFile(const std::string& path, core::ObjectSource& source,
                                    const ReceiveOptions& options);

// The image root of a file that lies at its place, <root>/<study>/<series>/<sop>.dcm for its
// own UIDs; empty when it does not.
std::string RootOfFiledObject(const std::string& path, const std::string& study, const std::string& series,
                              const std::string& sop);

}  // namespace varkon::dorrit
