#pragma once
// A patient disc's project: the studies checked in the browser copied under media file names
// (DICOM/S#####/SER#####/I#####), report renditions, the optional web pages with a picture of
// every object, the disc viewer's files, and a DICOMDIR made by DCMTK's dcmmkdir, read back and
// compared with the folder. The disc form runs it into a named project folder or into the
// staging folder of a burn; nothing here shows a window: questions, notices and progress go
// through the hooks.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::core {
class TpacsDatabaseClass;
}

namespace varkon::exchange {

// The disc form's message texts by line (a language file may replace each line).
extern const char* const kBurnMessages[18];

// The last five digits of the number, zero-padded ("00001"; 100000 gives "00000").
std::string ZeroPad5(int64_t number);
// Bytes of the file; 0 when there is none.
int64_t FileSizeOf(const std::string& fileName);
// "DCM_" + the DOS date/time word pair of t (local time) as one decimal number.
std::string MakeFileSetID(std::time_t t);

// One row of the disc form's list and the estimate. Name and ID in UTF-8, as the study's objects
// spell them where the study list holds its own texts.
struct ProjectRow {
    std::string Name, ID, StudyDate, StudyUID;
    int Images = 0;
    int SizeMB = 0;
};
struct ProjectEstimate {
    std::vector<ProjectRow> Rows;
    int TotalImageCount = 0;
    int DicomSizeMB = 0, WebSizeMB = 0, ViewerSizeMB = 5;
    int ProjectSizeMB(bool web, bool viewer) const {
        return DicomSizeMB + (web ? WebSizeMB : 0) + (viewer ? ViewerSizeMB : 0);
    }
};
// The studies' files: a whole study is every "*.dcm" below its folder of the image box; a study
// with some series the file lists of those series (full paths).
std::vector<std::string> StudyFilesForDisc(const core::TStudyInfo& study, core::TpacsDatabaseClass& db,
                                           const std::string& imageBoxFolder);
ProjectEstimate EstimateProject(const core::TarrStudyInfo& studies, const std::vector<std::string>& selectedIndexes,
                                core::TpacsDatabaseClass& db, const std::string& imageBoxFolder);

// What a picture maker tells about the object it drew.
struct PictureInfo {
    int Width = 0, Height = 0;
    std::string Modality;   // of the loaded object
    std::string StudyDate;  // DICOM form
};

struct DiscProjectSettings {
    bool WebContent = true;        // pictures and pages
    bool Viewer = true;            // the disc viewer and its files
    bool Autorun = true;           // autorun.inf (with the viewer only)
    bool ExplicitLittleEndian = false;
    std::string InstitutionInformation;  // "created by" on the index page
    std::string ProgramFolder;           // with "/": the viewer's files, Institution.bmp, dcmmkdir
    std::string ImageBoxFolder;          // with "/"
    std::string ViewerName = "Varkon-Lite";
    std::string WorkstationProgram;      // the program stored as the disc viewer; empty: ProgramFolder + "varkon"
    // The dcmmkdir to run; empty: the program folder's copy when there is one, else PATH's.
    std::string DcmmkdirProgram;
    int LogLevel = 0;
};

// What a project run says to the person, each in the form's language.
enum class DiscText {
    Preparing,             // the current-job label while the project is made
    CdFolderFailed,        // the project folder cannot be made
    FolderNotMade,         // after a series folder's path
    NotInDicomdir,         // files of the project that the DICOMDIR does not list
    NotCopied,             // files the DICOMDIR lists that are not in the project
    AffectedObjects,       // before the list of those files
    DicomdirFailed,        // dcmmkdir did not make the DICOMDIR
    // The content sheet's labels of each study on the disc.
    SheetStudyFrom,        // before the study date
    SheetId, SheetName, SheetBirthDate, SheetDescription, SheetModality, SheetImages
};

struct DiscProjectHooks {
    std::function<void(const std::string& source, const std::string& text)> Log;
    std::function<void(int position, int maximum)> Progress;
    std::function<void(const std::string& text)> Step;  // the form's current-job label
    // The words for what the run says, from the form's language file (8-bit); the English ones
    // when unset or empty.
    std::function<std::string(DiscText)> Text;
    // Draws the object (a "#FRMn" name: that frame) as JPEG; false when it cannot.
    std::function<bool(const std::string& file, const std::string& jpeg, PictureInfo& info)> MakePicture;
    // The report icon as JPEG (the viewer's report preview picture).
    std::function<bool(const std::string& jpeg, int& width, int& height)> MakeReportIcon;
    // Copies source to dest converted to the transfer syntax; false when it cannot.
    std::function<bool(const std::string& dest, const std::string& source, const std::string& syntax)> ConvertSyntax;
    // Institution.bmp to BANNER.JPG.
    std::function<bool(const std::string& bmp, const std::string& jpeg)> SaveBanner;
};

struct ContentCheck {
    std::vector<std::string> NotInDicomdir;  // in the folder, not referenced
    std::vector<std::string> NotInFolder;    // referenced, not in the folder
    std::string Notice;                      // the text for the user (set by the run); empty when they agree
};

struct DiscProjectResult {
    bool Completed = false;
    bool DicomdirMade = false;
    std::string Target;
    std::vector<std::string> DcmmkdirArgs;  // as run (program first)
    int DcmmkdirExit = -1;
    core::TarrStudyInfo DiscStudies;  // the DICOMDIR read back
    std::vector<std::string> SheetLines;
    ContentCheck Check;
    std::string Error;  // why it stopped early
};

// The content sheet lines (UTF-8) of the studies read from a DICOMDIR, labelled by `say` (8-bit,
// the form's language).
std::vector<std::string> ContentSheetLines(const core::TarrStudyInfo& discStudies,
                                           const std::function<std::string(DiscText)>& say);
// Compares the DICOMDIR's image records with the files below target + "DICOM/"; with onlyBelow,
// only records and files below those folders (the study folders one run wrote).
ContentCheck CheckDiscContent(const core::TarrStudyInfo& discStudies, const std::string& target,
                              const std::vector<std::string>& onlyBelow = {});

// Studies already in a folder: the entries of DICOM/ when the folder has a DICOMDIR, else 0.
int CountProjectStudies(const std::string& target);

class TDiscProject {
public:
    DiscProjectSettings Settings;
    DiscProjectHooks Hooks;
    std::string FileSetID;

    // Fills target (with "/"; DICOM/, IHE_PDI/ and REPORTS/ made when missing): study numbers
    // start after studyOffset. existingIndex, when set, is an index page to continue (a used
    // disc's). Never throws.
    DiscProjectResult Run(const core::TarrStudyInfo& studies, const std::vector<std::string>& selectedIndexes,
                          core::TpacsDatabaseClass& db, const std::string& target, int studyOffset,
                          const std::string& existingIndex = {});

    // The dcmmkdir argument vector for target (append when it has a DICOMDIR).
    std::vector<std::string> DcmmkdirArguments(const std::string& target) const;
    std::string DcmmkdirPath() const;

private:
    void log(int minLevel, const std::string& source, const std::string& text);
    // What the run says, in the form's words (Hooks.Text) or the English ones.
    std::string Say(DiscText t) const;
    void copyViewerFiles(const std::string& target);
};

}  // namespace varkon::exchange
