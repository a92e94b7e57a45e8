#pragma once
// DICOM Part 10 files: the header reader (stops before the pixel data), the full reader (meta
// group and data set as two element lists), the bare data set reader, and the writer that puts
// a preamble, "DICM", a meta group built by the library and a data set into a file.
//
// The data set's encoding comes from (0002,0010): "1.2.840.10008.1.2" implicit VR little
// endian, "1.2.840.10008.1.2.2" explicit VR big endian, anything else explicit VR little endian.
// Values keep the bytes as stored.
#include <cstdint>
#include <string>

#include "platform/uid_root.h"
#include "zondra/files/elements.h"

namespace varkon::zondra {

// The meta groups written here carry the system's implementation class UID and version name
// (platform/uid_root.h), the same the association request names.

// The header reader behind DICOMHeader: every element before the first of group 7FE0.
bool ReadHeaderFile(ReaderState& state, const std::string& fileName, TList* list);
bool ReadHeaderBuffer(ReaderState& state, const uint8_t* data, uint64_t size, TList* list);

// The full reader behind DICOMFile; state.ExplicitVR afterwards gives the explicit-VR byte.
bool ReadDicomFile(ReaderState& state, const std::string& fileName, TList* meta,
                   TList* dataSet);
// The same on bytes in memory (the whole file).
bool ReadDicomBuffer(ReaderState& state, const uint8_t* data, uint64_t size, TList* meta,
                     TList* dataSet);

// Reads a Part 10 file into dataSet and gives its transfer syntax (the value of (0002,0010) up
// to its first zero byte); false unless the file was read and (0002,0010) was there.
bool ReadFileWithSyntax(const std::string& fileName, TList* dataSet, std::string& transferSyntax);
// The same with the caller's 67-byte buffer (zero-terminated; longer UIDs are cut).
bool ReadFileWithSyntax(const std::string& fileName, TList* dataSet, char* transferSyntax67);

// Reads a file that holds a bare data set (no preamble, no prefix) in the given syntax.
bool ReadRawDataSet(const std::string& fileName, TList* list, const std::string& transferSyntax);
bool ReadRawBuffer(const uint8_t* data, uint64_t size, TList* list,
                   const std::string& transferSyntax);

// Empties the list (without freeing its elements) and fills it with the meta group: (0002,0000)
// (0002,0001) (0002,0002) (0002,0003) (0002,0010) (0002,0012) (0002,0013).
void BuildMetaHeader(TList* list, const std::string& sopClassUid,
                     const std::string& sopInstanceUid, const std::string& transferSyntax,
                     bool explicitVR);

// Writes preamble, "DICM" and the meta list (when given), then the data set with the explicit
// flag; when the meta list names explicit VR big endian, the data set's numbers are written big
// endian (values are written as held). The file is written under a temporary name in the same
// folder and renamed over fileName only when complete, so a failed write leaves any old file
// as it was. False when anything failed.
bool WriteDicomFile(const std::string& fileName, const TList* meta, const TList* dataSet,
                    bool explicitVR);

// Reads fileName as a bare data set in transferSyntax and rewrites it as a Part 10 file.
// True only when both the read and the rewrite succeeded.
bool AppendMetaHeaderFile(const std::string& fileName, const std::string& transferSyntax);

// Writes bytes to fileName through a temporary file in the same folder and a rename.
bool WriteFileReplacing(const std::string& fileName, const void* data, uint64_t size);
// Loads a whole file; false when it cannot be opened or read.
bool LoadFile(const std::string& fileName, std::string& bytes);

}  // namespace varkon::zondra
