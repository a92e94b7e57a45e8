#pragma once
// Writing and filing of one received object.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/net/pdu.h"
#include "zondra/server/filing.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

// C-STORE statuses the storage server answers with.
inline constexpr uint16_t kStoreSuccess = 0x0000;
inline constexpr uint16_t kStoreOutOfResources = 0xA700;  // the object could not be written or filed
inline constexpr uint16_t kStoreCannotUnderstand = 0xC000;  // a UID that cannot name a file

// The start of an object file: the 128-byte preamble, "DICM" and the meta group naming the SOP
// class, the SOP instance and the transfer syntax the data set is encoded in.
std::vector<uint8_t> ObjectFileHeader(const std::string& sopClass, const std::string& sopInstance,
                                      const std::string& transferSyntax);

// An object file written while its data set is still arriving: the header made from what the
// command announced, then each PDV's bytes as they come, in a hidden file of its own in the
// storage folder. The receive of a large object then overlaps its write instead of being
// followed by it. Whatever is not taken by the store is removed when the object goes.
class IncomingObjectFile : public DataSetSink {
public:
    // The header is ObjectFileHeader(sopClass, sopInstance, transferSyntax), as the command
    // announced them.
    IncomingObjectFile(const std::string& storageRoot, std::string sopClass, std::string sopInstance,
                       std::string transferSyntax);
    ~IncomingObjectFile() override;
    IncomingObjectFile(const IncomingObjectFile&) = delete;
    IncomingObjectFile& operator=(const IncomingObjectFile&) = delete;

    void Received(const uint8_t* gathered, size_t size) override;
    // Writes the rest of the complete data set and closes the file. True when the file holds
    // the header and then exactly `dataSet`, all written without error.
    bool Finish(const std::vector<uint8_t>& dataSet);
    const std::vector<uint8_t>& Header() const { return header_; }
    // Whether the header was made from exactly these texts (and so is the one they make).
    bool HeaderMadeFrom(const std::string& sopClass, const std::string& sopInstance,
                        const std::string& transferSyntax) const {
        return sopClass == sopClass_ && sopInstance == sopInstance_ && transferSyntax == transferSyntax_;
    }
    const std::string& Path() const { return path_; }
    // The file was put in place (or removed): it is no longer this object's to remove.
    void Release() { path_.clear(); }

private:
    // Writes gathered[dataWritten_, size) (after the header, when that is still to go).
    void writeFrom(const uint8_t* gathered, size_t size);
    std::string sopClass_, sopInstance_, transferSyntax_;
    std::vector<uint8_t> header_;
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
    bool headerWritten_ = false;
    size_t dataWritten_ = 0;
};

// Removes the incoming files that processes no longer running left in the storage folder (a
// server that ended in the middle of an object).
void RemoveAbandonedIncomingFiles(const std::string& storageRoot);

class StoreThread {
public:
    // storageRoot ends with "/"; transferSyntax is the one the data set arrived in. `encoded`,
    // when given, is the data set as it arrived (the bytes `dataSet` was decoded from): the
    // file then keeps them as they are, after its meta group. `incoming`, when given, is the
    // file those bytes were written into as they arrived: when it is complete and its header
    // is the one the object needs, it is put in place as it is. `filing`: what the filing of the
    // association keeps between its objects.
    StoreThread(std::string storageRoot, std::string indexRoot, const TList* dataSet,
                std::string transferSyntax, std::string commandSopClass,
                const std::vector<uint8_t>* encoded = nullptr, IncomingObjectFile* incoming = nullptr,
                FilingSession* filing = nullptr);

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
    IncomingObjectFile* incoming_;
    FilingSession* filing_;
    std::string transferSyntax_;
    std::string commandSopClass_;
    std::string objectFile_;
};

}  // namespace varkon::zondra
