#pragma once
// Writing and filing of one received object.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/zlist.h"

namespace varkon::zondra {

// C-STORE statuses the storage server answers with.
inline constexpr uint16_t kStoreSuccess = 0x0000;
inline constexpr uint16_t kStoreOutOfResources = 0xA700;  // the object could not be written or filed
inline constexpr uint16_t kStoreCannotUnderstand = 0xC000;  // a UID that cannot name a file

class StoreThread {
public:
    // storageRoot ends with "/"; transferSyntax is the one the data set arrived in. `encoded`,
    // when given, is the data set as it arrived (the bytes `dataSet` was decoded from): the
    // file then keeps them as they are, after its meta group.
    StoreThread(std::string storageRoot, std::string indexRoot, const TList* dataSet,
                std::string transferSyntax, std::string commandSopClass,
                const std::vector<uint8_t>* encoded = nullptr);

    // Writes the object below the storage root as <study>/<series>/<sop>.dcm, its meta group
    // naming the transfer syntax the data set is encoded in, then files it into the index.
    // Gives the status to answer the sender with: success only when the object is on disc
    // and in the index (or was there already).
    uint16_t Execute();

    // Where the object went (after Execute).
    const std::string& ObjectFile() const { return objectFile_; }

private:
    std::string storageRoot_;
    std::string indexRoot_;
    const TList* dataSet_;
    const std::vector<uint8_t>* encoded_;
    std::string transferSyntax_;
    std::string commandSopClass_;
    std::string objectFile_;
};

}  // namespace varkon::zondra
