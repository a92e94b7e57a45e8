#pragma once
// Image files for the view's tests, made at test time with the DICOM toolkit's tools.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace viewfix {

// Runs a tool; the test fails when it does not exit with 0.
bool run(const std::vector<std::string>& argv, std::string* output = nullptr);

struct Spec {
    int Rows = 4;
    int Columns = 4;
    int BitsAllocated = 16;
    int BitsStored = 16;
    int Samples = 1;
    bool Signed = false;
    int Frames = 1;
    std::string Photometric;  // empty: MONOCHROME2 or RGB by samples
    std::string SeriesUID = "1.2.826.0.1.3680043.9.7433.2.1";
    int Instance = 1;
    // Extra dump lines, e.g. "(0028,1050) DS [40]".
    std::vector<std::string> Extra;
    bool BigEndian = false;
};

// An uncompressed DICOM file made by dump2dcm from raw pixel bytes (little-endian words for
// 16-bit data). Gives the file's path.
std::filesystem::path make(const std::filesystem::path& dir, const std::string& name, const Spec& s,
                           const std::vector<uint8_t>& pixels);

std::vector<uint8_t> words(const std::vector<int>& v);
std::vector<uint8_t> readFile(const std::filesystem::path& p);

// A PGM (P5, 8-bit) as written by dcm2pnm: width, height and the grey bytes.
bool readPgm(const std::filesystem::path& p, int& w, int& h, std::vector<uint8_t>& grey);

std::filesystem::path pydicom(const std::string& name);

}  // namespace viewfix
