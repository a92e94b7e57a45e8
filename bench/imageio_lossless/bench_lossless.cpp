// Decodes lossless 512 x 512 16-bit CT-like frames with our decoder and with the IJG 16-bit
// decoder, the same streams in the same run, for every predictor (selection value 1 to 7).
// Each round decodes all frames with one side and then with the other, the side that goes
// first alternating from round to round; the medians and ranges of the times and of the ratio
// are printed with the load average. Every side decodes into a ring of buffers, one per
// distinct stream; after each round, outside the timing, both rings must hold the source
// pixels, else the run stops.
//   bench_imageio_lossless [--count FRAMES] [--rounds R] [--only PREDICTOR]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/options.h"
#include "bench/common/report.h"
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
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 200);
    const int n = 512;
    const int frames = opt.count;
    const int distinct = 8;
    std::vector<std::vector<uint16_t>> sources(distinct);
    for (int i = 0; i < distinct; ++i) sources[i] = frame(n, static_cast<uint32_t>(i));
    const int firstPred = opt.only.empty() ? 1 : std::clamp(std::atoi(opt.only.c_str()), 1, 7);
    const int lastPred = opt.only.empty() ? 7 : firstPred;
    std::printf("frames: %d of %dx%d at precision 16, rounds: %d (first side alternating), load average %s\n",
                frames, n, n, opt.rounds, bench::loadAverage().c_str());
    using clock = std::chrono::steady_clock;
    for (int pred = firstPred; pred <= lastPred; ++pred) {
        std::vector<std::vector<uint8_t>> streams(distinct);
        size_t bytes = 0;
        for (int i = 0; i < distinct; ++i) {
            std::string err;
            if (!varkon::ijg16::encodeLossless(sources[i].data(), n, n, 1, 16, pred, 0, 0, streams[i], &err)) {
                std::fprintf(stderr, "encoding failed: %s\n", err.c_str());
                return 1;
            }
            bytes += streams[i].size();
        }
        std::vector<std::vector<int16_t>> ours(distinct, std::vector<int16_t>(static_cast<size_t>(n) * n));
        std::vector<std::vector<uint16_t>> theirs(distinct);
        std::vector<double> ta, tb, ratio;
        for (int round = 0; round < opt.rounds; ++round) {
            for (int side : {round % 2, 1 - round % 2}) {
                const auto t0 = clock::now();
                bool ok = true;
                if (side == 0) {
                    for (int f = 0; f < frames; ++f)
                        ok &= varkon::imageio::DecodeLosslessJpegBytes(streams[f % distinct], ours[f % distinct], {});
                } else {
                    for (int f = 0; f < frames; ++f) {
                        int w, h, c;
                        const auto& s = streams[f % distinct];
                        ok &= varkon::ijg16::decode(s.data(), s.size(), theirs[f % distinct], w, h, c);
                    }
                }
                const double t = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
                if (!ok) bench::mismatch("predictor %d: %s failed to decode a frame", pred, side == 0 ? "ours" : "IJG");
                (side == 0 ? ta : tb).push_back(t);
            }
            ratio.push_back(tb.back() / ta.back());
            for (int i = 0; i < distinct && i < frames; ++i) {
                if (theirs[i].size() != sources[i].size())
                    bench::mismatch("predictor %d: IJG gave %zu samples", pred, theirs[i].size());
                for (size_t k = 0; k < sources[i].size(); ++k)
                    if (static_cast<uint16_t>(ours[i][k]) != theirs[i][k] || theirs[i][k] != sources[i][k])
                        bench::mismatch("predictor %d, round %d, frame %d, sample %zu: ours %u, IJG %u, source %u",
                                        pred, round + 1, i, k, static_cast<uint16_t>(ours[i][k]), theirs[i][k],
                                        sources[i][k]);
            }
        }
        const bench::Spread a = bench::spread(ta), b = bench::spread(tb), r = bench::spread(ratio);
        std::printf("predictor %d (mean stream %zu bytes): ours %.1f ms (%.1f-%.1f), IJG %.1f ms (%.1f-%.1f), "
                    "ratio IJG/ours median %.2f range %.2f-%.2f\n",
                    pred, bytes / distinct, a.median, a.lo, a.hi, b.median, b.lo, b.hi, r.median, r.lo, r.hi);
    }
    std::printf("load average at the end %s\n", bench::loadAverage().c_str());
    return 0;
}
