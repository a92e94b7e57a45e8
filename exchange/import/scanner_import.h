#pragma once
// Computed-radiography plate scanners: their interface programs are started with an argument
// vector and waited for; what they leave behind (a raw 16-bit image with a scan-data INI file,
// or a TIFF file with an exposure text file) becomes an object in the spool folder that the
// import lists like any other. The X-ray journal gets one row per 16-bit object.
#include <functional>
#include <string>

#include "exchange/import/import_objects.h"
#include "imageio/dicomdata.h"

namespace varkon::exchange {

// The interfaces' settings, read once at start ([OrexScannerInterface], [XCANScannerInterface]).
struct ScannerSettings {
    std::string OrexProgram;    // InterfacePathAndName
    std::string OrexImagePath;  // ImagePath
    std::string OrexIni;        // "Digident.ini": full name of the scan-data INI file
    std::string XcanProgram;    // InterfacePathAndName
};

// Runs an interface program in its own folder with the given arguments and waits for its end.
// False when it could not be started.
bool RunInterfaceProgram(const std::string& program, const std::vector<std::string>& arguments);

// What a scan made: the object's file, or an empty name with the cause for the user (None when
// nothing is to be said, e.g. the scan was not a success).
struct ScanOutcome {
    std::string ObjectFile{};
    ImportProblem Problem{};
};

// The OREX scan data of iniFile (after its interface program ended) as an object at target: the
// raw rows behind the header in reverse order (the raw file keeps the bottom row first).
ScanOutcome MakeOrexObject(const std::string& iniFile, const std::string& target);

// The exposure lines of "dx.ini" into d ("[Key]" lines, each followed by its value). False when
// a decimal value is not a number (the scan's processing ends).
bool ReadXcanExposure(const std::string& file, imageio::DICOMdata& d);

// The XCAN files dx.tif and dx.ini of spoolFolder as an object at target: the TIFF's strips go to
// dx.raw there (the size also into scannerIni) and behind the header unchanged, except that a
// file in Motorola order has its 16-bit values turned to the object's little-endian order.
ScanOutcome MakeXcanObject(const std::string& spoolFolder, const std::string& scannerIni,
                           const std::string& target);

// One row of the X-ray journal (SQLite file with the table "Journal") for a 16-bit object.
// No file: no row and true. Throws std::runtime_error when a value that must be a number is not
// (the object is then not made); false with error set when the database cannot be written.
bool AppendJournalRecord(const std::string& databaseFile, const imageio::DICOMdata& d, const std::string& signature,
                         std::string& error);

// Creates the journal file with its table (for the journal program and tests).
bool CreateJournalDatabase(const std::string& databaseFile);

}  // namespace varkon::exchange
