#pragma once
// What the workstation is told to open by a command text (its own command line, or a second
// start's): accession numbers ("-A100 -B200"), or a file named after " -g " whose field 3000
// holds a patient ID.
#include <optional>
#include <string>
#include <vector>

namespace varkon::browser {

// True when the text carries something to open (it contains " -").
bool IsCommandText(const std::string& text);
// True for the file form (the text contains " -g ").
bool IsFileForm(const std::string& text);
// The file form's file name: the text from its fifth character on.
std::string FileFormName(const std::string& text);
// The accession numbers: every " -" becomes a separator; the text before the first one is
// dropped; items split further at blanks and control characters, a part in double quotes whole.
std::vector<std::string> AccessionItems(const std::string& text);
// Field 3000 of a "-g" file (three digits of length, four of field number, the value); the
// last such line counts. nullopt when the file cannot be read or has no such line.
std::optional<std::string> PatientIdFromFieldFile(const std::string& path);

}  // namespace varkon::browser
