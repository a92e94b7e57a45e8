#pragma once
// Test fixtures made with the DICOM toolkit's command-line tools at test time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// Runs a tool; the test fails (and the result is false) when it does not exit with 0.
bool run(const std::vector<std::string>& argv, std::string* output = nullptr);

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::filesystem::path& p);

// An uncompressed explicit little-endian DICOM file made by dump2dcm from raw little-endian pixels.
bool makeDicom(const std::filesystem::path& dir, const std::string& name, int rows, int columns, int bitsAllocated,
               int bitsStored, int samples, const std::vector<uint8_t>& pixels);

// First fragment of encapsulated pixel data: its bytes and file offset.
struct Fragment {
    std::vector<uint8_t> bytes;
    int64_t offset = 0;
};
bool firstFragment(const std::filesystem::path& file, Fragment& f);

// Value of a native (7FE0,0010) in an explicit little-endian file.
bool nativePixels(const std::filesystem::path& file, std::vector<uint8_t>& pixels);

// Deterministic test pictures: smooth ramps with noise, and the extremes next to each other.
std::vector<uint16_t> picture(int rows, int columns, int samples, int bits, uint32_t seed);

std::vector<uint8_t> toBytes8(const std::vector<uint16_t>& v);
std::vector<uint8_t> toBytes16(const std::vector<uint16_t>& v);

// Collects the texts a decoder hands to its message callback.
struct Messages {
    std::vector<std::string> list;
    std::function<void(const std::string&)> fn() {
        return [this](const std::string& m) { list.push_back(m); };
    }
};

}  // namespace fixtures
