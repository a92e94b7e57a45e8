#pragma once
// What the registration step knows of one received file: the 36 texts of the index, read from
// the file's own header, and the move of the file into the image box's study and series
// folders (what the store server's folder-layout option did).
#include <optional>
#include <string>

#include "index/index_files.h"
#include "index/index_texts.h"

namespace varkon::dorrit {

// Reads the texts from the file's header (the data set's own elements, not those inside
// sequences; values without their padding blanks). Text 1 is the path, text 35 the calling AE
// title from the file meta information in double quotes, text 36 `furtherText` (when empty:
// the Station Name, else the Institution Name). nullopt when
// the file cannot be read.
std::optional<core::IndexTexts> ReadIndexTexts(const std::string& path, const std::string& furtherText);
// The same from a file opened for filing.
// The same from a file opened for filing; transferSyntax, when given, receives its (0002,0010).
std::optional<core::IndexTexts> ReadIndexTexts(const core::ObjectSource& source, const std::string& path,
                                               const std::string& furtherText, std::string* transferSyntax = nullptr);

// Decompresses an object in place through the codec library (bound at run time by name,
// from the program folder): the JPEG 2000 objects, which the viewer cannot decode, and with
// `everyCompression` every compressed syntax the index object decompresses when it files.
// Written beside the object and renamed over it, so that it is whole at every moment. True when
// nothing was to be done or the object is decompressed; false with `error` set otherwise (the
// object then stays as it was).
bool DecompressFiledObject(const std::string& stored, const std::string& transferSyntax, bool everyCompression,
                           std::string* error);

// The first of the Study, Series and SOP Instance UIDs that cannot name a folder or file, as
// "Study Instance UID" etc.; empty when all three are usable.
std::string UnusableUid(const core::IndexTexts& texts);

// Moves the file to <its folder>/<study>/<series>/<sop>.dcm, replacing an object stored there
// before. Gives the new path; nullopt with `error` set when a UID is unusable or the move
// failed (the file then stays where it was).
std::optional<std::string> MoveIntoImageBox(const std::string& path, const core::IndexTexts& texts,
                                            std::string* error);

// Image and series texts cleaned as the study texts are, so that no value can end a line or
// shift the fields behind it; UIDs are left as they are (they are checked instead).
core::IndexTexts CleanedForIndex(const core::IndexTexts& texts);

}  // namespace varkon::dorrit
