#pragma once
// The text-overlay mapping file: which DICOM attributes the views show in their corner texts,
// per SOP class. Plain text, one entry per line; "BEGIN" starts a record, "SOPClassUID=",
// the nineteen label keys and "Color=" fill it. The program folder's "OM.CFG" wins over its
// "OverlayMapping.script". No Qt here.
#include <string>
#include <vector>

#include "view/labels/corner_texts.h"

namespace varkon::viewer {

// The value of a mapping line: "//" starts a comment; the value follows the first "=" (the
// whole line without one) up to and including the first ";"; empty without a ";".
std::string MappingValue(const std::string& line);

// Appends the records of the lines to templates. Lines before the first "BEGIN" have no record
// and are ignored; a "Color" that is no decimal integer leaves the colour as it was.
void ParseOverlayMapping(const std::vector<std::string>& lines, std::vector<view::labels::TdcmOverlay>& templates);

// Reads the program folder's mapping file into templates (left empty without one). Gives the
// path read, empty when none.
std::string ReadOverlayMappingFile(const std::string& programFolder,
                                   std::vector<view::labels::TdcmOverlay>& templates);

}  // namespace varkon::viewer
