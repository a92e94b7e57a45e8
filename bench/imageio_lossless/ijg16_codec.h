#pragma once
// The IJG 6b lossless codec at 16 bits (GDCM's build of it), used as the reference peer by the
// lossless decoder's tests and benchmark.
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::ijg16 {

// Encodes width x height samples of `components` interleaved components (precision 2..16)
// as lossless JPEG with predictor 1..7, point transform pt and restart interval (in MCUs, 0 none).
bool encodeLossless(const uint16_t* samples, int width, int height, int components, int precision,
                    int predictor, int pt, unsigned restartInterval, std::vector<uint8_t>& out,
                    std::string* error = nullptr);

// Decodes a lossless JPEG stream; samples interleaved, row by row.
bool decode(const uint8_t* data, size_t size, std::vector<uint16_t>& samples, int& width, int& height,
            int& components, std::string* error = nullptr);

}  // namespace varkon::ijg16
