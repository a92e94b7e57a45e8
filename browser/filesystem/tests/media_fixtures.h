#pragma once
// Objects made at test time with DCMTK's dump2dcm, media with dcmmkdir, and scrambled media in
// the key-file format.
#include <filesystem>
#include <string>
#include <vector>

namespace varkon::testing {

struct TObjectRecipe {
    std::string StudyUID, SeriesUID, SOPUID;
    std::string Modality = "CT";
    std::string SeriesNumber = "1", InstanceNumber = "1";
    std::string PatientName = "Doe^John", PatientID = "P1";
    std::string SOPClass = "1.2.840.10008.5.1.4.1.1.2";  // CT image
    std::string Extra;  // more dump lines
};

// Writes one object (explicit little endian, with a tiny pixel matrix for images). Throws
// std::runtime_error when dump2dcm fails.
void MakeObject(const std::filesystem::path& file, const TObjectRecipe& recipe);
// dcmmkdir over the files (relative to folder, in this order) into folder/DICOMDIR.
void MakeDicomDir(const std::filesystem::path& folder, const std::vector<std::string>& files);
// A key file of `lines` lines whose 27th (when there is one) is the password, scrambled with
// the file key.
void MakeKeyFile(const std::filesystem::path& file, const std::string& password, int lines);
// The bytes of a file, and an order-independent digest of every file below a folder.
std::string ReadBytes(const std::filesystem::path& file);
std::string FolderDigest(const std::filesystem::path& folder);

}  // namespace varkon::testing
