#include "dorrit/server/register_received.h"

#include <filesystem>

#include "dorrit/lib/complete_object.h"
#include "dorrit/lib/received_object.h"
#include "dorrit/lib/registration.h"
#include "dorrit/lib/server_log.h"
#include "dorrit/main/dorrit.h"

namespace fs = std::filesystem;

namespace varkon::dorrit {

namespace {

void Skipped(const std::string& logFolder, const std::string& file, const char* why) {
    AppendServerLog(logFolder, ":  Registration skipped file \"" + file + "\": " + why);
}

}  // namespace

ReceivedResult RegisterReceivedFile(const std::string& path, bool bitPreserving, const std::string& logFolder) {
    std::error_code ec;
    const std::string file = fs::absolute(path, ec).lexically_normal().string();

    // A store that fails part way leaves a file that may already hold its UIDs until storescp
    // removes it; only a file that holds a whole object is registered. A cut file is left as
    // it is: storescp removes it, or a later close of the file brings it back here.
    switch (CheckReceivedObject(file)) {
        case ObjectState::Complete:
            break;
        case ObjectState::Cut:
            Skipped(logFolder, file, "it is incomplete");
            return ReceivedResult::Incomplete;
        case ObjectState::Unreadable:
            Skipped(logFolder, file, "it cannot be read as DICOM");
            return ReceivedResult::PassedOver;
    }
    auto read = ReadIndexTexts(file, {});
    // A file cut off before its UIDs names no object at all.
    if (read && core::Text(*read, core::kTextStudyInstanceUid).empty() &&
        core::Text(*read, core::kTextSeriesInstanceUid).empty() && core::Text(*read, core::kTextSopInstanceUid).empty())
        read.reset();
    if (!read) {
        Skipped(logFolder, file, "it cannot be read as DICOM");
        return ReceivedResult::PassedOver;
    }
    core::IndexTexts texts = *read;
    core::Text(texts, core::kTextFileName) = file;
    if (bitPreserving) {
        // The library reads the header again itself in this branch.
        const std::string calling = core::Text(texts, core::kTextCallingAeTitle);
        const std::string further = core::Text(texts, core::kTextFurther);
        texts = core::IndexTexts{};
        core::Text(texts, core::kTextFileName) = file;
        core::Text(texts, core::kTextSopInstanceUid) = kBitPreservingMarker;
        core::Text(texts, core::kTextCallingAeTitle) = calling.empty() ? "\"\"" : calling;
        core::Text(texts, core::kTextFurther) = further;
    } else if (UnusableUid(texts).empty()) {
        // The object goes to <image box>/<study>/<series>/<sop>.dcm. A file whose UIDs cannot
        // name folders stays where it is; regimage refuses it and logs why.
        std::string error;
        if (auto stored = MoveIntoImageBox(file, texts, &error)) {
            core::Text(texts, core::kTextFileName) = *stored;
        } else if (!fs::exists(file, ec)) {
            // Removed since it was checked (a store that failed after all): nothing to list.
            Skipped(logFolder, file, "it is gone");
            return ReceivedResult::PassedOver;
        } else {
            AppendServerLog(logFolder, ":  Registration error with file \"" + file + "\": " + error);
        }
    }
    const char* a[36];
    for (size_t i = 0; i < 36; ++i) a[i] = texts[i].c_str();
    const uint8_t ok = regimage(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24],
                                a[25], a[26], a[27], a[28], a[29], a[30], a[31], a[32], a[33], a[34], a[35]);
    return ok ? ReceivedResult::Registered : ReceivedResult::Failed;
}

}  // namespace varkon::dorrit
