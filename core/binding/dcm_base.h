#pragma once
// Run-time binding of the network and file library and of the outside codec libraries.
//
// TdcmBaseClass holds the library handles and one function pointer per entry point, each named
// after the export it holds. A library that does not load, or a name it does not export, leaves
// the pointer null; every operation of this class and of its heirs tests the pointer and reports
// failure instead of calling through it. Libraries stay loaded for the life of the process.
#include <string>

#include "core/binding/outside_libraries.h"
#include "core/records/study_records.h"
#include "zondra/zondra_exports.h"
#include "zondra/zondra_exports_assoc.h"
#include "zondra/zondra_exports_server.h"
#include "zondra/zondra_exports_services.h"

namespace varkon::core {

// The network library's file name, as heirs pass it.
inline constexpr const char* kZondraLibrary = "libzondra.so";

// Where library names without a folder are looked for first: the program folder (the folder
// of the running executable) unless set. Tests point it at the build's program folder.
void SetLibraryFolder(const std::string& folder);
std::string LibraryFolder();

// Loads a library by name: a name with "/" as given; otherwise the library folder + name, then
// the system loader's own search. nullptr when it does not load (why: in *error when given).
void* LoadLibraryByName(const std::string& name, std::string* error = nullptr);

class TdcmBaseClass {
public:
    TdcmBaseClass() = default;
    virtual ~TdcmBaseClass() = default;
    TdcmBaseClass(const TdcmBaseClass&) = default;
    TdcmBaseClass& operator=(const TdcmBaseClass&) = default;

    void* ZondraHandle = nullptr;
    void* J2KHandle = nullptr;
    void* CodecHandle = nullptr;

    // The 31 entry points of the network and file library, in binding order.
    decltype(&::NewPDU) NewPDU = nullptr;
    decltype(&::DeletePDU) DeletePDU = nullptr;
    decltype(&::OpenAssoc) OpenAssoc = nullptr;
    decltype(&::WriteEchoRQ) WriteEchoRQ = nullptr;
    decltype(&::ReadEchoRSP) ReadEchoRSP = nullptr;
    decltype(&::CloseAssoc) CloseAssoc = nullptr;
    decltype(&::EchoSCU) EchoSCU = nullptr;
    decltype(&::WriteFindRQ) WriteFindRQ = nullptr;
    decltype(&::ReadFindRSP) ReadFindRSP = nullptr;
    decltype(&::FindSCU) FindSCU = nullptr;
    decltype(&::WriteMoveRQ) WriteMoveRQ = nullptr;
    decltype(&::ReadMoveRSP) ReadMoveRSP = nullptr;
    decltype(&::MoveSCU) MoveSCU = nullptr;
    decltype(&::WriteStoreRQ) WriteStoreRQ = nullptr;
    decltype(&::ReadStoreRSP) ReadStoreRSP = nullptr;
    decltype(&::StoreSCU) StoreSCU = nullptr;
    decltype(&::StartStoreSCP) StartStoreSCP = nullptr;
    decltype(&::DICOMHeader) DICOMHeader = nullptr;
    decltype(&::DICOMFile) DICOMFile = nullptr;
    decltype(&::PrintSCU) PrintSCU = nullptr;
    decltype(&::GenerateTag) GenerateTag = nullptr;
    decltype(&::ClearTags) ClearTags = nullptr;
    decltype(&::SetLOG) SetLOG = nullptr;
    decltype(&::ReadDCMDIR) ReadDCMDIR = nullptr;
    decltype(&::SendSeries) SendSeries = nullptr;
    decltype(&::ReadWLFindRSP) ReadWLFindRSP = nullptr;
    decltype(&::WriteWLFindRQ) WriteWLFindRQ = nullptr;
    decltype(&::ClearWL) ClearWL = nullptr;
    decltype(&::ConvertFileTS) ConvertFileTS = nullptr;
    decltype(&::AppendMetaHeader) AppendMetaHeader = nullptr;
    decltype(&::ClearQuery) ClearQuery = nullptr;

    J2KDecodeFileFn J2KDecodeFile = nullptr;
    J2KEncodeFileFn J2KEncodeFile = nullptr;
    DecodeFileFn DecodeFile = nullptr;
    EncodeFileFn EncodeFile = nullptr;

    static constexpr int kZondraEntryCount = 31;
    // The names bound from the network library, in binding order.
    static const char* const kZondraEntryNames[kZondraEntryCount];

    // Each loads its library and resolves its names; false (nothing resolved) when the library
    // does not load.
    bool LoadDicomLibrary(const std::string& libraryName);
    bool LoadJ2KLibrary(const std::string& libraryName);
    bool LoadCodecLibrary(const std::string& libraryName);

    // How many of the 31 network library entry points are bound.
    int BoundZondraEntries() const;

    // Compresses a DICOM file through the codec library's EncodeFile. True when the destination
    // was written by the codec; otherwise the source is copied to the destination (replacing
    // it) and the result is false. message: the codec's text (empty when it was not called).
    bool CompressFile(const std::string& source, const std::string& dest, int compressionKind,
                      int quality, std::string& message);
    // Decompresses through DecodeFile, with the same fallback copy. message is set from the
    // result code; codes above 0 add " Error Message: " and the codec's text.
    bool DecompressFile(const std::string& source, const std::string& dest, int flag,
                        std::string& message);

private:
    void** zondraSlot(int index);
};

// The message of a decode result code; an unlisted code gives the incoming text unchanged.
std::string DecodeResultMessage(int code, const std::string& incoming);

// The picture conversion object: binds the JPEG 2000 and codec libraries on creation; the
// picture library is bound on first use.
class TdcmImageClass : public TdcmBaseClass {
public:
    TdcmImageClass();

    ConvertPictureToDicomFn ConvertPicture = nullptr;

    // Makes a secondary-capture DICOM file from a BMP, JPEG or PNG picture with the study's
    // patient and study fields. Callers test whether the DICOM file exists; the result says
    // the same.
    bool ConvertBitmapToDicom(const std::string& bitmapFile, const std::string& dicomFile,
                              const TStudyInfo& study, const std::string& seriesInstanceUID,
                              const std::string& seriesNumber, const std::string& sopInstanceUID,
                              const std::string& instanceNumber, const std::string& seriesDescription);
};

}  // namespace varkon::core
