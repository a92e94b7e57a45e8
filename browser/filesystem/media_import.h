#pragma once
// Media import without widgets: which files a medium, a folder or the mail's attachment folder
// offers, the unlocking of encrypted media, the DICOMDIR path and the file-by-file scan into the
// browser's study list. The dialogs (import_dialogs.h) fill the inputs and the hooks.
//
// Encrypted media carry a "key.enc" whose unscrambled 27th line is the medium's password, and
// their objects under names ending ".ENC", all scrambled with the settings scrambler's file
// key. The scrambler hides nothing from anyone holding the program; the password only keeps a
// casual viewer from listing the medium.
#include <functional>
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::core {
class THeaderClass;
}

namespace varkon::browser {

using TextList = std::vector<std::string>;

// Some entry's file name is "key.enc", ignoring case.
bool HasKeyFile(const TextList& files);
// The last entry whose file name, upper-cased, is "DICOMDIR"; empty when none.
std::string FindDicomDirFile(const TextList& files);
// The lines of a key file, unscrambled in memory (CR, LF or CR LF end a line; a final line end
// makes no extra line). False when the file cannot be read.
bool ReadKeyFileLines(const std::string& keyFile, TextList& lines);

enum class TMediumSource { Folder, Mail, Disc };

class TMediaImport {
public:
    TMediaImport();
    ~TMediaImport();  // removes the work folder of decrypted files
    TMediaImport(const TMediaImport&) = delete;
    TMediaImport& operator=(const TMediaImport&) = delete;

    // ---- inputs
    std::string ProgramFolder;  // with "/"
    bool LiteMode = false;
    bool CheckEachFile = false;  // CheckBox1: skip files that fail the DICOM file check
    bool Recursive = true;       // RecScanBox
    bool NoDicomDirSortSetting = false;  // LiteViewerNoDICOMDIRSort
    int MaxStudies = -1;
    TextList LocalIndexLines;
    core::THeaderClass* Header = nullptr;

    // ---- hooks (unset: the answer that changes nothing)
    std::function<bool()> AskUseDicomDir;                      // "Ja" true
    std::function<bool(std::string& password)> AskPassword;    // false: "Abbrechen"
    std::function<void(const std::string& text)> Inform;       // message for the user
    // The notice for a wrong password: the password dialog's hidden label, in the language in use.
    std::string WrongPasswordText = "Passwort falsch!";
    // The notices of a medium whose data cannot be decrypted and of a DICOMDIR that cannot be
    // read: the import dialog's hidden lines, in the language in use.
    std::string DecryptFailedText = "Failed to decrypt data";
    std::string DicomDirErrorText = "Error while reading DicomDir";
    std::function<void(int position, int maximum)> Progress;   // the scan's gauge
    std::function<void(bool shown)> ShowProgress;              // "Scanning..." panel
    // True once the program's close came (heard by the gauge): the scan stops at the next file.
    std::function<bool()> Cut;

    // ---- state, for the whole run
    TextList MediumFolderFiles;
    TextList MediumFileList;
    core::TarrStudyInfo StudyList{core::TStudyInfo{}};
    bool Decrypted = false;   // a decryption succeeded during this run
    bool DecryptionFailed = false;  // the last listing's encrypted objects stayed locked
    bool UsedDicomDir = false;  // the last listing came from a DICOMDIR
    // The files of the last file-by-file listing that hold no object it could read.
    TextList UnreadFiles;

    // Lists the source into StudyList (rebuilt from scratch): folder (the chosen folder), Mail
    // (the program folder's Attach/) or, in lite mode, the disc beside the program.
    void List(TMediumSource source, const std::string& folder);

    // Asks for the password and decrypts the ".ENC" files of files into the work folder; their
    // entries then name the decrypted copies. The medium is never written to and the key file
    // stays. False on a wrong password, "Abbrechen", a short key file or a failed decryption.
    bool UnlockEncryptedMedium(TextList& files);

    // Where decrypted copies go: a private folder of this import (mode 0700, a name made by
    // mkdtemp) in the person's runtime folder, else in his cache folder; empty until the first
    // decryption.
    std::string WorkFolder() const { return workFolder_; }

private:
    bool NoDicomDirSort() const;
    bool MakeWorkFolder();
    void ListDicomDir();
    void ScanFiles();
    std::string workFolder_;
    int runs_ = 0;
};

}  // namespace varkon::browser
