#pragma once
// The hooks through which the header reader tries the non-DICOM image formats before it reads a
// file as DICOM. The foreign-format readers (other_formats.cpp) define the two functions below;
// until they exist, format_probes_none.cpp stands in (the build leaves it out as soon as
// other_formats.cpp is present).
#include <cstdint>
#include <string>

#include "imageio/dicomdata.h"
#include "imageio/file_window.h"

namespace varkon::imageio {

enum class ProbeOutcome {
    NotThisFormat,  // go on probing / read as DICOM
    Filled,         // Info filled: the reader returns with Recognised true, and Ok true when
                    // the sizes it gives fit the file and a DICOM image's limits
    Declined,       // a format left to the caller's own readers: Ok true, Recognised false
};

struct ProbeContext {
    FileWindow& Window;  // the open file; probes may seek and read freely
    int64_t FileSize;
    bool HasPreamble;    // "DICM" at offset 128 (only looked for when the file exceeds 200 bytes)
    bool DeclineECAT;
    bool ProbeOtherFormats;
    bool DeclineGenesis;
    DICOMdata& Info;     // InitDICOMdata was called; LittleEndian is 1
    std::string& HeaderText;
    std::string& FileName;  // may be replaced (FreeSurfer COR)
    const Notifier& Notify;
    bool MakeHeaderText = true;  // the Somatom and Picker header texts are only made with it
    bool OtherFile = false;      // FileName was replaced by another file's (FreeSurfer COR)
};

// Before the 300-byte limit: with DeclineGenesis and more than 5820 bytes the GE probes; with
// ProbeOtherFormats, more than 256 bytes and no preamble: FreeSurfer COR, TIFF, BMP, DF3, PGM/PPM,
// Bio-Rad PIC, "ncaa", Interfile and "DATADESC".
ProbeOutcome ProbeFormatsBeforeDicom(ProbeContext& ctx);

// Files of more than 300 bytes, on their first bytes: Siemens Somatom, "SIEMENS" at 96, Somatom
// Plus, "V-data", "CDF"+0x01, "MATRIX" (with DeclineECAT), "*** ", Picker.
ProbeOutcome ProbeMagicFormats(ProbeContext& ctx);

}  // namespace varkon::imageio
