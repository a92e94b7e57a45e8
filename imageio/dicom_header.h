#pragma once
// Reading the header of an image file into the image description record.
#include <cstdint>
#include <string>

#include "imageio/dicomdata.h"

namespace varkon::dicom {
class TdcmHdrObj;
}

namespace varkon::imageio {

// Reads the header of FileName (DICOM with or without preamble, either byte order, explicit or
// implicit VR; with the flags also the foreign formats) into Info, which it initialises first.
//   AllowJPEG          accept encapsulated JPEG / RLE pixel data and record the frame fragments
//   MakeHeaderText     build HeaderText ("GGGG,EEEE,Name=value\r" per element) and value texts
//   DeclineECAT        leave files beginning with "MATRIX" to the caller
//   Unused             not used
//   ProbeOtherFormats  probe the foreign formats chosen by extension and magic
//   DeclineGenesis     leave GE Genesis and Signa files to the caller
//   ReadPaletteTables  keep the bytes of (0028,1101..1103) and (0028,1201..1203) in Tables
// Results: Recognised and Ok together: a usable image; Ok without Recognised: a format left to
// the caller; not Ok: no usable image (missing, empty or unreadable file, unsupported bit depth
// or compression, JPEG not allowed, no header found). FileName may be replaced (".REC" ->
// ".par", ".BRIK" -> ".HEAD", FreeSurfer COR). Tables receives the fragment and palette tables
// (emptied first) and the VOI LUT. Messages for the user go to Notify. When HeaderTree is given
// it is cleared and receives every element with its value text. Never throws for a bad file.
void ReadDicomHeader(bool AllowJPEG, bool MakeHeaderText, bool DeclineECAT, bool Unused,
                     bool ProbeOtherFormats, bool DeclineGenesis, bool ReadPaletteTables, DICOMdata& Info,
                     bool& Recognised, bool& Ok, std::string& HeaderText, std::string& FileName,
                     ReaderTables& Tables, const Notifier& Notify = {},
                     dicom::TdcmHdrObj* HeaderTree = nullptr);

// The same reader over a file image held in memory (no file name: no extension rules).
void ReadDicomHeaderFromMemory(const uint8_t* Data, size_t Size, bool AllowJPEG, bool MakeHeaderText,
                               bool DeclineECAT, bool ProbeOtherFormats, bool DeclineGenesis,
                               bool ReadPaletteTables, DICOMdata& Info, bool& Recognised, bool& Ok,
                               std::string& HeaderText, ReaderTables& Tables, const Notifier& Notify = {},
                               dicom::TdcmHdrObj* HeaderTree = nullptr);

// The number of frames the file's pixel data holds: Number of Frames, or fewer when the file
// holds fewer; 0 for a file without a usable image.
int FramesHeld(const std::string& FileName);

// The display name of an element as HeaderText shows it. valueOffset is used by the names
// that carry the value's file offset; pixelDataSeen picks "Image Fragment" for items.
std::string DicomElementName(uint16_t group, uint16_t element, int64_t valueOffset = 0,
                             bool pixelDataSeen = false);

}  // namespace varkon::imageio
