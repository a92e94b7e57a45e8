/*
 * Produces the DICOM objects, media and scrambled key files the tests read, and digests folders so
 * tests can compare them. An object starts as a text dump that dump2dcm converts; a medium comes
 * from dcmmkdir run over objects already written, so MakeObject has to come before MakeDicomDir.
 * The functions share no state, and a failing tool or scrambler throws instead of leaving a test
 * with half a fixture.
 */
#include "media_fixtures.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "core/scrambler/scrambler.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varkon::testing {

void MakeObject(const fs::path& file, const TObjectRecipe& s) {
    fs::create_directories(file.parent_path());
    std::string dump = "(0008,0016) UI [" + s.SOPClass + "]\n(0008,0018) UI [" + s.SOPUID +
                       "]\n(0008,0020) DA [20240105]\n(0008,0030) TM [101010]\n(0008,0050) SH [ACC1]\n"
                       "(0008,0060) CS [" + s.Modality + "]\n(0010,0010) PN [" + s.PatientName +
                       "]\n(0010,0020) LO [" + s.PatientID + "]\n(0010,0030) DA [19700101]\n(0010,0040) CS [M]\n"
                       "(0020,000d) UI [" + s.StudyUID + "]\n(0020,000e) UI [" + s.SeriesUID +
                       "]\n(0020,0010) SH [1]\n(0020,0011) IS [" + s.SeriesNumber + "]\n(0020,0013) IS [" +
                       s.InstanceNumber + "]\n" + s.Extra;
    // SR and PR objects get no pixel matrix. The others get 2 by 2 pixels of 16 bits, hence the
    // four pixel values.
    if (s.Modality != "SR" && s.Modality != "PR")
        dump += "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
                "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n"
                "(7fe0,0010) OW 1\\2\\3\\4\n";
    const fs::path dumpFile = file.string() + ".dump";
    std::ofstream(dumpFile) << dump;
    const auto r = platform::runProcess({"dump2dcm", "+te", dumpFile.string(), file.string()}, 60s);
    // Deleted before the exit code is checked, so even a failed run leaves no dump for a later
    // folder scan to count.
    fs::remove(dumpFile);
    if (r.exitCode != 0) throw std::runtime_error("dump2dcm: " + r.err);
}

void MakeDicomDir(const fs::path& folder, const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"dcmmkdir", "-Pgp", "+I", "+id", folder.string(), "--output-file",
                                     (folder / "DICOMDIR").string()};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = platform::runProcess(argv, 60s);
    if (r.exitCode != 0) throw std::runtime_error("dcmmkdir: " + r.err + r.out);
}

void MakeKeyFile(const fs::path& file, const std::string& password, int lines) {
    std::string text;
    // Index 26 is the 27th line, so with 26 lines the loop ends before the password is written.
    // Index 1 gives "filler62", as 7919 modulo 97 is 62.
    for (int i = 0; i < lines; ++i) text += (i == 26 ? password : "filler" + std::to_string(i * 7919 % 97)) + "\r\n";
    const fs::path plain = file.string() + ".plain";
    std::ofstream(plain, std::ios::binary) << text;
    if (!core::ScrambleFile(plain.string(), file.string(), core::CurrentScramblerSettings().FileKey))
        throw std::runtime_error("ScrambleFile failed");
    fs::remove(plain);
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string FolderDigest(const fs::path& folder) {
    // The map sorts by relative path, so the order of the directory walk has no effect. Empty
    // folders and permissions do not enter the digest.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadBytes(e.path());
    std::string all;
    for (const auto& [name, bytes] : files) all += name + ":" + std::to_string(std::hash<std::string>{}(bytes)) + ";";
    return all;
}

}  // namespace varkon::testing
