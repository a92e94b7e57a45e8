#pragma once
// The registration of one completely received file, shared by the store server's worker and
// the ZelkRegister program: read the index texts from the file's own header, move the file
// into the image box's study and series folders and hand it to libdorrit.so's regimage.
// Nothing from the peer reaches it but the file: the calling AE title comes from the file's
// meta information.
#include <string>

namespace varkon::dorrit {

enum class ReceivedResult {
    Registered,   // regimage filed it
    Failed,       // regimage refused or could not file it (it wrote why into ServerLog.log)
    PassedOver,   // not readable as DICOM (gone, not DICOM): a line in ServerLog.log
    Incomplete,   // a DICOM file that ends before its object does (left as it is; a line in ServerLog.log)
};

// `path`: the received file. `bitPreserving`: the server writes files exactly as received, and
// regimage files them by their header itself. `logFolder` (with "/"): where ServerLog.log lies.
ReceivedResult RegisterReceivedFile(const std::string& path, bool bitPreserving, const std::string& logFolder);

}  // namespace varkon::dorrit
