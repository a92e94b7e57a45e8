// Decodes 200 lossless 512 x 512 16-bit frames with our decoder and with the IJG 16-bit
// decoder, the same streams in the same run, and prints both times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "ijg16_codec.h"
#include "imageio/lossless_jpeg.h"

namespace {

// CT-like frame: a disc of tissue values with smooth structure and noise on an air background.
std::vector<uint16_t> frame(int n, uint32_t seed) {
    std::vector<uint16_t> v(static_cast<size_t>(n) * n);
    uint32_t s = seed * 2654435761u + 12345;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            s = s * 1664525u + 1013904223u;
            const int dx = x - n / 2, dy = y - n / 2;
            int val;
            if (dx * dx + dy * dy < (n * 2 / 5) * (n * 2 / 5)) {
                val = 1000 + 40 * ((x / 16 + y / 16 + static_cast<int>(seed)) % 7) + ((x * y) >> 9) +
                      static_cast<int>((s >> 20) % 24);
                if ((x - 200) * (x - 200) + (y - 260) * (y - 260) < 900) val += 1200;  // bone
            } else {
                val = static_cast<int>((s >> 22) % 6);
            }
            v[static_cast<size_t>(y) * n + x] = static_cast<uint16_t>(val);
        }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = 512;
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int distinct = 8;
    std::vector<std::vector<uint8_t>> streams(distinct);
    std::vector<std::vector<uint16_t>> sources(distinct);
    size_t bytes = 0;
    for (int i = 0; i < distinct; ++i) {
        sources[i] = frame(n, static_cast<uint32_t>(i));
        std::string err;
        if (!varkon::ijg16::encodeLossless(sources[i].data(), n, n, 1, 16, 1, 0, 0, streams[i], &err)) {
            std::fprintf(stderr, "encoding failed: %s\n", err.c_str());
            return 1;
        }
        bytes += streams[i].size();
    }
    std::printf("frames: %d of %dx%d 16-bit, selection value 1, mean stream %zu bytes\n", frames, n, n,
                bytes / distinct);

    std::vector<int16_t> ours(static_cast<size_t>(n) * n);
    std::vector<uint16_t> theirs;
    // Check once that both decoders agree with the source.
    for (int i = 0; i < distinct; ++i) {
        int w, h, c;
        if (!varkon::imageio::DecodeLosslessJpegBytes(streams[i], ours, {}) ||
            !varkon::ijg16::decode(streams[i].data(), streams[i].size(), theirs, w, h, c)) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
        }
        for (size_t k = 0; k < ours.size(); ++k)
            if (static_cast<uint16_t>(ours[k]) != sources[i][k] || theirs[k] != sources[i][k]) {
                std::fprintf(stderr, "mismatch in frame %d at %zu\n", i, k);
                return 1;
            }
    }

    // Rounds alternate between the two decoders; the best round of each counts, so that load
    // from other processes on the machine disturbs the comparison as little as possible.
    using clock = std::chrono::steady_clock;
    double a = 1e30, b = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = clock::now();
        for (int f = 0; f < frames; ++f) varkon::imageio::DecodeLosslessJpegBytes(streams[f % distinct], ours, {});
        auto t1 = clock::now();
        for (int f = 0; f < frames; ++f) {
            int w, h, c;
            varkon::ijg16::decode(streams[f % distinct].data(), streams[f % distinct].size(), theirs, w, h, c);
        }
        auto t2 = clock::now();
        a = std::min(a, std::chrono::duration<double, std::milli>(t1 - t0).count());
        b = std::min(b, std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("best of 5 rounds\nours: %.1f ms (%.2f ms/frame)\nIJG 16-bit: %.1f ms (%.2f ms/frame)\n"
                "ratio (IJG time / ours): %.2f\n",
                a, a / frames, b, b / frames, b / a);
    return 0;
}
