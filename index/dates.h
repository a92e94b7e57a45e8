#pragma once
// Dates, times and person names as the workstation shows them. The short date format is one
// setting shared by every deliverable (default "dd.MM.yyyy"): d, dd, M, MM, yy, yyyy and any
// other character taken literally.
#include <string>
#include <string_view>

namespace varkon::core {

std::string ShortDateFormat();
void SetShortDateFormat(const std::string& format);

// A date in the short date format; false when the numbers are no calendar date.
bool FormatShortDate(int year, int month, int day, std::string& out);
// Parses a text in the short date format (blanks around allowed); false when it does not
// parse or is no calendar date.
bool ParseShortDate(std::string_view text, int& year, int& month, int& day);

// Mode 2: DICOM date (YYYYMMDD) to the local short date, when 1000 < year < 3000, month 1..12
// and day 1..31 (each part reduced to its digits); mode 1: local short date to YYYYMMDD;
// mode 0: local short date back in the short date form. Whatever does not convert is given
// back unchanged; an empty text stays empty.
std::string ConvertDate(std::string_view text, int mode);

// "^ ", "^", "; ", ";", "/ ", "/" each replaced by ", ", in this order, everywhere.
std::string FormatPersonName(std::string_view text);

// The current local time as HHMMSS followed by ".000000".
std::string DicomTimeNow();

}  // namespace varkon::core
