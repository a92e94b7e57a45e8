#pragma once
// The widget-free half of the picture import: number texts, ages, the identities of one run's
// objects by split mode, and the making of one object from a listed image (a DICOM file whose
// pixels are copied behind a new header, or a picture converted by the picture library).
#include <QDate>

#include <functional>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"
#include "view/filters/filters.h"

namespace varkon::core {
class TdcmImageClass;
}

namespace varkon::exchange {

// The text of a number k: the last five characters of "000" followed by k's digits
// (1 -> "0001", 12 -> "00012", 91 -> "00091", 123 -> "00123").
std::string ImportNumberText(int k);

// Whole years from BirthDate to Date: 0 for the same day, otherwise the year difference less
// one while Date lies before the birthday in its year.
int CalculateAge(const QDate& BirthDate, const QDate& Date);

// The split modes of the import, as the settings keep them.
enum ImageSplitModes { kSplitStudies = 1, kSplitSeries = 2, kSplitOneSeries = 3 };

// The identity of one object of a run.
struct ImportObjectIds {
    std::string BaseName;        // "Image" + number text of the position
    std::string SeriesNumber;
    std::string InstanceNumber;
    std::string StudyInstanceUID;
    std::string SeriesInstanceUID;
};

// What lives across the runs while the import form is open.
struct ImportRunState {
    int SeriesCounter = 0;
    std::string ImportStudyUID;
    std::string LastImportStudyUID;
    // Of the current run:
    std::string SeriesText;
    std::string RunSeriesUID;
};

// Starts a run: the series counter moves on, the study UID is made when there is none, the last
// imported study is this one, and one series UID serves the whole run in one-series mode.
void BeginImportRun(ImportRunState& state, const std::string& uidSeed);
// The identity of the object at position (1-based) in the given mode; in the studies mode this
// also moves the series counter on and forgets the last imported study.
ImportObjectIds ImportIdsFor(ImportRunState& state, int position, int splitMode, const std::string& uidSeed);

// The patient and study data of the form, ready for the file.
struct ImportFields {
    std::string PatientName;        // as typed; cleaned when written
    std::string PatientID;
    std::string PatientSex;
    QDate BirthDate;
    QDate StudyDate;
    std::string AccessionNumber;
    std::string ReferringPhysician;  // as typed; cleaned when written
    std::string Modality;
    std::string StudyDescription;
    std::string PerformingPhysician;  // as typed; cleaned when written
    std::string Operator;             // as typed; cleaned when written
    std::string Institution;          // the form's box; empty: DefaultInstitution
    std::string DefaultInstitution;   // the settings' institution name
    bool MarkersOn = false;
    std::string PatientOrientation;   // written only while the markers are on
};

// The stored state of the listed image that the object is made from.
struct ImportImageState {
    std::string FileName;
    double WindowCenter = 0;
    double WindowWidth = 0;
    // FileName is the import's own preview object of a picture (MakePreviewObject): once the
    // object is made from it, it goes with its bitmap and its ".bak". Nothing uses it after the
    // run, and a file removed soon after it was written never has to reach the disk.
    bool PreviewOfPicture = false;
};

// What object creation calls on. Messages go to Inform (the user) and Log (the process log).
// Why an import made no object. The import form words it in the installed language; the
// English text of ImportProblemText is for the log.
enum class ImportFault : int8_t {
    None,
    InputTooSmall,      // the file ends before the image it describes
    NoImageReport,      // Path: a report, no picture
    NoPixelData,        // Path: a DICOM object without pixel data
    NoImage,            // Path: an object that holds no image (a report or one without pixels)
    PaletteUnreadable,  // the palette of a colour image
    OnlyYbr8,           // a YBR colour image that is not 8-bit
    ScanNotGrey,        // Path: the scanner's picture is not a grey image
    ScanUnreadable,     // Path: the scanner's picture could not be read
};

struct ImportProblem {
    ImportFault Fault = ImportFault::None;
    std::string Path = {};
    std::string Detail = {};  // a reader's own reason, for the log only
    explicit operator bool() const { return Fault != ImportFault::None; }
};

std::string ImportProblemText(const ImportProblem& problem);

struct ImportContext {
    std::string ConverterFolder;  // ends with "/"
    std::string UIDSeed;
    int LogLevel = 2;
    core::TdcmImageClass* PictureLibrary = nullptr;
    std::function<void(const ImportProblem& problem)> Inform;
    std::function<void(const std::string& source, const std::string& text)> Log;
    // Makes the picture file bitmapFile from an image that is neither a DICOM file by name nor
    // a picture (the form renders its preview); false when it cannot.
    std::function<bool(const std::string& imageFile, const std::string& bitmapFile)> RenderToBitmap;
    // Told about every object with 16 bits allocated before it is written (the X-ray journal),
    // with the object's image record; an exception from it fails the object.
    std::function<void(const ImportFields& fields, const imageio::DICOMdata& object)> Journal;
};

// A scanner image: its file name (not its folder) names the scanner.
bool IsScannerImageName(const std::string& fileName);

// Makes the object ConverterFolder + baseName + ".dcm" from the image; its name, or an empty
// text when no object was made (nothing may then be sent or registered for the image). A
// picture's preview object is removed once its object is made (kept when none was made).
std::string CreateDCMFile(const ImportContext& ctx, const ImportFields& fields, const ImportImageState& image,
                          const std::string& baseName, const std::string& seriesNumber,
                          const std::string& instanceNumber, const std::string& studyUID,
                          const std::string& seriesUID);

// The highest count of a bin 20..4080 whose two following bins are filled (a count, not a value).
int FindHistogramPeak(const view::filters::Histogram4097& histogram);
// The longest run of bins 20..4080 above a tenth of the peak (empty bins neither extend nor end
// a run; a run still open at 4080 does not count), and its middle rounded half to even.
void FindHistogramWindow(const view::filters::Histogram4097& histogram, int peak, int& low, int& high, int& middle);

// The preview object of a BMP or JPEG picture, spoolFolder + "Image<n>.dcm", made by the
// picture library. A plain 24-bit BMP or a JPEG is read by the library where it lies, so only
// the object is written; any other picture is first decoded into the 24-bit bitmap
// spoolFolder + "Image<n>.bmp". A bitmap left there by an earlier picture of that number is
// removed: the edits make theirs from the object when they first need it (WriteBitmapOfObject).
enum class PreviewOutcome { Made, Unreadable, NotMade };
PreviewOutcome MakePreviewObject(core::TdcmImageClass& library, const std::string& picture, bool jpeg,
                                 const std::string& spoolFolder, int n, std::string& objectFile);

// Removes a picture's preview object with the bitmap and the ".bak" the edits left beside it.
void RemovePreviewObject(const std::string& objectFile);

// The picture of an uncompressed 8-bit object (grey or RGB) as a 24-bit bitmap file: the bitmap
// an edit of a converted picture works on. False for any other object or when writing fails.
bool WriteBitmapOfObject(const std::string& object, const std::string& bitmap);

// Why a DICOM file added to the import cannot become a picture (a report, an object without
// pixel data); None when it can or when the file is not a DICOM object at all.
ImportProblem DicomImageRefusal(const std::string& file);

}  // namespace varkon::exchange
