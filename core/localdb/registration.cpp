// Registration of one DICOM file into the local store and its index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/header/header_class.h"
#include "platform/process.h"
#include "core/helpers/dicom_classes.h"
#include "core/localdb/pacs_database.h"
#include "core/srpages/sr_pages.h"

namespace fs = std::filesystem;

namespace varkon::core {

namespace {

// Without the trailing "/".
std::string programFolder() {
    std::string f = platform::programFolder();
    if (!f.empty()) f.pop_back();
    return f;
}

// A name beside target that no one else uses; the caller creates it.
std::string partName(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                    std::to_string(counter++) + ".part"))
        .string();
}

bool copyTo(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) error = "cannot copy " + from + " to " + to + ": " + ec.message();
    return !ec;
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a.lexically_normal() == b.lexically_normal();
    return ca == cb;
}

}  // namespace

bool TpacsDatabaseClass::RegisterImage() {
    UseImageReader = true;
    LastRegisterMessage.clear();
    TStudyInfo study;
    try {
        if (!header_) header_ = std::make_shared<THeaderClass>();
        if (!header_->ReadFileHeader(FileToRegister, study, UseImageReader, true)) return false;
    } catch (const std::exception& e) {
        if (LogLevel == 3) {
            Log("EXCEPTION caught in Zondra");
            Log(std::string("Class name: std::exception message: ") + e.what());
        }
        return false;
    }
    if (study.Series.empty() || study.Series[0].Images.empty()) return false;
    const TSeriesInfo& series = study.Series[0];
    const TImageInfo& image = series.Images[0];
    const std::string& studyUid = study.StudyInstanceUID;
    const std::string& seriesUid = series.SeriesInstanceUID;
    const std::string& sopUid = image.SOPInstanceUID;
    if (studyUid.empty() || seriesUid.empty() || sopUid.empty()) return false;
    if (!IsIndexUid(studyUid) || !IsIndexUid(seriesUid) || !IsIndexUid(sopUid)) {
        Log("Error: file " + FileToRegister + " refused: its study, series or SOP Instance UID is not a valid UID");
        return false;
    }
    if (ImageRoot.empty() || DatabaseRoot.empty()) {
        Log("Error: file " + FileToRegister + " not registered: no database or image folder");
        return false;
    }

    try {
        // 1. The object in place.
        const fs::path folder = fs::path(ImageRoot) / studyUid / seriesUid;
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::string target = (folder / (sopUid + ".dcm")).string();
        const fs::path source(FileToRegister);
        const bool inRoot = sameFolder(source.parent_path(), fs::path(ImageRoot));
        const bool compressed = image.Compressed;
        const std::string part = partName(target);
        std::string error;
        bool sourceGoes = false;  // the source is removed once the object is in place
        bool placed = false;
        if (compressed && Decompress) {
            // The codec's own fallback copies the source when it cannot decode.
            std::string message;
            DecompressFile(FileToRegister, part, 1, message);
            LastRegisterMessage = message;
            placed = fs::exists(part, ec);
            if (!placed) error = "cannot decompress or copy " + FileToRegister;
            sourceGoes = inRoot;
        } else if (inRoot) {
            // Move: within one file system a rename, else a copy that leaves the source.
            if (::rename(FileToRegister.c_str(), part.c_str()) == 0) {
                placed = true;
            } else {
                placed = copyTo(FileToRegister, part, error);
            }
        } else {
            placed = copyTo(FileToRegister, part, error);
        }
        if (!placed) {
            fs::remove(part, ec);
            Log("Error: file " + FileToRegister + " not stored: " + error);
            return false;
        }

        // 2. The prefixes, written into the object before it takes its place.
        std::string patientId = study.PatientID, accession = study.AccessionNumber;
        if (!AccessionPrefix.empty() || !PatientIDPrefix.empty() || !StudyIDPrefix.empty()) {
            std::string program = DcmodifyProgram;
            if (program.empty()) {
                const std::string local = programFolder() + "/dcmodify";
                program = ::access(local.c_str(), X_OK) == 0 ? local : "dcmodify";
            }
            const std::string newId = PatientIDPrefix + study.PatientID;
            const std::string newAccession = AccessionPrefix + study.AccessionNumber;
            const std::string newStudyId = StudyIDPrefix + study.StudyID;
            // -nb: no backup copy beside the changed file.
            const int status = ExecuteAndWait({}, program,
                                              {"-nb", "-i", "(0010,0020)=" + newId, "-i", "(0008,0050)=" + newAccession,
                                               "-i", "(0020,0010)=" + newStudyId, part},
                                              false, std::chrono::minutes(5));
            fs::remove(part + ".bak", ec);
            if (status == 0) {
                patientId = newId;
                accession = newAccession;
            } else {
                // The stored object keeps the IDs it came with, and so does the index.
                Log("Error: dcmodify failed (exit status " + std::to_string(status) + ") on " + FileToRegister +
                    "; the prefixes were not written");
            }
        }

        if (::rename(part.c_str(), target.c_str()) != 0) {
            error = std::strerror(errno);
            // A source moved into the part goes back where it came from.
            if (inRoot && !(compressed && Decompress)) ::rename(part.c_str(), FileToRegister.c_str());
            fs::remove(part, ec);
            Log("Error: file " + FileToRegister + " not stored: cannot replace " + target + ": " + error);
            return false;
        }
        if (sourceGoes) fs::remove(source, ec);
        if (compressed) Log(LastRegisterMessage);

        // 3. The index lines, now that the object is stored.
        IndexTexts t;
        Text(t, kTextFileName) = FileToRegister;
        Text(t, kTextAcquisitionNumber) = PadNumber10(image.AcquisitionNumber);
        Text(t, kTextInstanceNumber) = PadNumber10(image.InstanceNumber);
        Text(t, kTextSopInstanceUid) = sopUid;
        Text(t, kTextImageDate) = image.ContentDate;
        Text(t, kTextImageTime) = image.ContentTime;
        Text(t, kTextNumberOfFrames) = image.NumberOfFrames;
        Text(t, kTextSliceLocation) = image.SliceLocation;
        Text(t, kTextSopClassUid) = image.SOPClassUID;
        Text(t, kTextImageOrientation) = image.ImageOrientationPatient;
        Text(t, kTextImagePositionPatient) = image.ImagePositionPatient;
        Text(t, kTextImageType) = image.ImageType;
        Text(t, kTextSeriesNumber) = PadNumber10(series.SeriesNumber);
        Text(t, kTextSeriesInstanceUid) = seriesUid;
        Text(t, kTextModality) = series.Modality;
        Text(t, kTextSeriesDate) = series.SeriesDate;
        Text(t, kTextSeriesTime) = series.SeriesTime;
        Text(t, kTextSeriesDescription) = series.SeriesDescription;
        Text(t, kTextPatientPosition) = series.PatientPosition;
        Text(t, kTextBodyPartExamined) = series.BodyPartExamined;
        Text(t, kTextStudyInstanceUid) = studyUid;
        Text(t, kTextStudyDate) = study.StudyDate;
        Text(t, kTextStudyTime) = study.StudyTime;
        Text(t, kTextPatientId) = patientId;
        Text(t, kTextPatientBirthDate) = study.PatientBirthDate;
        Text(t, kTextPatientName) = study.PatientName;
        Text(t, kTextReferringPhysician) = study.ReferringPhysicianName;
        Text(t, kTextAccessionNumber) = accession;
        Text(t, kTextModalitiesInStudy) = study.ModalitiesInStudy;
        Text(t, kTextStudyDescription) = study.StudyDescription;
        Text(t, kTextCallingAeTitle) = "Local Fileset";
        Text(t, kTextFurther) = "Unknown";
        WriteIndexOptions options;
        options.tries = WriteTries;
        options.retryWait = std::chrono::milliseconds(WriteRetryWaitMs);
        const WriteIndexResult r = WriteIndexRecordsEx(DatabaseRoot, t, options);
        if (r != WriteIndexResult::Written && r != WriteIndexResult::Duplicate) {
            Log("Database registration failed with file: " + FileToRegister + ", Patient: " + study.PatientName +
                ", Study: " + study.StudyDescription);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        if (LogLevel == 3) {
            Log("EXCEPTION caught in RegisterImage method");
            Log(std::string("Class name: std::exception message: ") + e.what());
        }
        return false;
    }
}

}  // namespace varkon::core
