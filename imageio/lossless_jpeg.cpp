// Lossless JPEG (process 14) decoder. The scan is first freed of byte stuffing and cut at its
// restart markers; each restart interval is then read through a 64-bit bit buffer, with codes of
// up to kLookBits bits resolved by one table look-up.
#include "imageio/lossless_jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace varkon::imageio {
namespace {

constexpr int kLookBits = 12;

const char* const kMsgFormat = "Unable to extract this file format.";
const char* const kMsgTable = "Huffman table corrupted.";
const char* const kMsgSizes = "Huffman size array corrupted.";
const char* const kMsgNoTables = "Lossless JPEG decoding error: no Huffman tables.";
const char* const kMsgTooBig = "Lossless JPEG frame is larger than the image buffer.";
const char* const kMsgShort = "Lossless JPEG data ended before the frame was complete.";

struct HuffTable {
    bool defined = false;
    int maxLen = 0;
    int lastVal = 0;
    std::array<uint8_t, 17> counts{};  // counts[l], l = 1..16
    std::array<uint8_t, 17> values{};  // at most 17 values, each 0..16
    std::array<int32_t, 18> maxCode{};
    std::array<int32_t, 18> valOffset{};
    // Indexed by the next kLookBits bits. 0: the code is longer. Otherwise bits 0-4 hold the
    // bits to take, bit 7 says the difference is resolved (it is then in bits 16-31), and
    // bits 8-15 hold the value (the difference's bit count) when it is not.
    // Not cleared on construction: buildTable fills it before any use.
    std::array<uint32_t, 1 << kLookBits> lut;
    // The same look-up for a row of one component, taking two codes at once where both, with
    // their difference bits, lie within the next kLookBits bits (short codes of small
    // differences: the air around a body, flat areas). Bit 7 clear: resolve with lut. Otherwise
    // bits 0-4 hold the bits to take, bit 5 says two pixels, bits 8-19 and 20-31 hold the
    // differences (12-bit, with sign; the second 0 for one pixel).
    std::array<uint32_t, 1 << kLookBits> multi;
};

inline int extend(uint32_t r, int s) {
    return (r >> (s - 1)) ? static_cast<int>(r) : static_cast<int>(r) - ((1 << s) - 1);
}

// Canonical codes; false when the counts do not form a prefix code.
bool buildTable(HuffTable& t) {
    int32_t code = 0;
    int k = 0;
    t.lut.fill(0);
    for (int l = 1; l <= 16; ++l) {
        t.valOffset[l] = k - code;
        if (t.counts[l]) {
            for (int i = 0; i < t.counts[l]; ++i, ++code, ++k) {
                if (code >= (1 << l)) return false;
                if (l <= kLookBits) {
                    const int shift = kLookBits - l;
                    const int v = t.values[k];
                    for (int f = 0; f < (1 << shift); ++f) {
                        const uint32_t idx = static_cast<uint32_t>((code << shift) + f);
                        uint32_t e;
                        if (v == 0) {
                            e = 0x80u | static_cast<uint32_t>(l);
                        } else if (v < 16 && l + v <= kLookBits) {
                            const uint32_t r = (idx >> (kLookBits - l - v)) & ((1u << v) - 1);
                            const int diff = extend(r, v);
                            e = (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(diff))) << 16) |
                                0x80u | static_cast<uint32_t>(l + v);
                        } else {
                            e = (static_cast<uint32_t>(v) << 8) | static_cast<uint32_t>(l);
                        }
                        t.lut[idx] = e;
                    }
                }
            }
            t.maxCode[l] = code - 1;
        } else {
            t.maxCode[l] = -1;
        }
        code <<= 1;
    }
    t.maxCode[17] = 0x7FFFFFFF;
    for (uint32_t idx = 0; idx < (1u << kLookBits); ++idx) {
        const uint32_t e1 = t.lut[idx];
        t.multi[idx] = 0;
        if (!(e1 & 0x80u)) continue;
        const int n1 = static_cast<int>(e1 & 0x1F);
        const int d1 = static_cast<int16_t>(e1 >> 16);  // at most 11 difference bits here
        uint32_t m = static_cast<uint32_t>(n1) | 0x80u | ((static_cast<uint32_t>(d1) & 0xFFFu) << 8);
        // The bits after the first code, the unknown ones below them zero: the second code
        // counts only when it does not reach into them.
        const uint32_t e2 = t.lut[(idx << n1) & ((1u << kLookBits) - 1)];
        const int n2 = static_cast<int>(e2 & 0x1F);
        if ((e2 & 0x80u) && n1 + n2 <= kLookBits) {
            const int d2 = static_cast<int16_t>(e2 >> 16);
            m = static_cast<uint32_t>(n1 + n2) | 0x80u | 0x20u | ((static_cast<uint32_t>(d1) & 0xFFFu) << 8) |
                (static_cast<uint32_t>(d2) << 20);
        }
        t.multi[idx] = m;
    }
    return true;
}

inline uint64_t loadBE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Reads bits, most significant first, from [data, data + end); past the end it gives zeros and
// counts how far it went.
struct BitReader {
    const uint8_t* data = nullptr;  // at least end + 8 readable bytes
    size_t pos = 0;
    size_t end = 0;
    uint64_t buf = 0;
    int cnt = 0;
    uint64_t zeroBits = 0;

    void start(const uint8_t* d, size_t from, size_t to) {
        data = d;
        pos = from;
        end = to;
        buf = 0;
        cnt = 0;
        zeroBits = 0;
        startPos = from;
    }
    size_t startPos = 0;

    inline void refill() {
        if (pos < end) {
            buf |= loadBE64(data + pos) >> cnt;
            pos += (63 - cnt) >> 3;
            cnt |= 56;
        } else {
            zeroBits += static_cast<uint64_t>(64 - cnt);
            cnt = 64;
        }
    }
    // True when more bits were taken than the interval holds.
    bool overrun() const {
        uint64_t consumed = (pos - startPos) * 8 + zeroBits - static_cast<uint64_t>(cnt);
        return consumed > (end - startPos) * 8;
    }
};

// A code longer than the table resolves, or one whose difference bits go past it (e = its entry,
// 0 for a longer code), from the bits at the top of buf (at least 32 of them). Gives the
// difference and in `used` the bits it took. Works on a copy of the bits, so that the bit
// reader of the loops stays in registers.
[[gnu::noinline]] int decodeDiffSlow(uint64_t buf, const HuffTable& t, uint32_t e, int& used) {
    int len, s;
    if (e) {
        len = static_cast<int>(e & 0x1F);
        s = static_cast<int>((e >> 8) & 0xFF);
    } else {
        len = 0;
        s = t.lastVal;
        for (int l = kLookBits + 1; l <= 16; ++l) {
            int32_t code = static_cast<int32_t>(buf >> (64 - l));
            if (code <= t.maxCode[l]) {
                len = l;
                s = t.values[t.valOffset[l] + code];
                break;
            }
        }
        if (len == 0) len = std::max(t.maxLen, 1);  // no code matches: the last value stands in
    }
    buf <<= len;
    used = len;
    if (s == 0) return 0;
    if (s >= 16) return 32768;
    const uint32_t r = static_cast<uint32_t>(buf >> (64 - s));
    used += s;
    return extend(r, s);
}

// One difference: nearly always a single look-up that gives the code and its difference bits
// together. Kept inline in every loop of every predictor, the rare long codes out of line.
[[gnu::always_inline]] inline int decodeDiff(BitReader& br, const HuffTable& t) {
    if (br.cnt < 32) br.refill();
    const uint32_t e = t.lut[br.buf >> (64 - kLookBits)];
    if (e & 0x80u) [[likely]] {
        const int n = static_cast<int>(e & 0x1F);
        br.buf <<= n;
        br.cnt -= n;
        return static_cast<int16_t>(e >> 16);
    }
    int used = 0;
    const int d = decodeDiffSlow(br.buf, t, e, used);
    br.buf <<= used;
    br.cnt -= used;
    return d;
}

template <int PRED>
inline int predict(int ra, int rb, int rc) {
    if constexpr (PRED == 2) return rb;
    else if constexpr (PRED == 3) return rc;
    else if constexpr (PRED == 4) return ra + rb - rc;
    else if constexpr (PRED == 5) return ra + ((rb - rc) >> 1);
    else if constexpr (PRED == 6) return rb + ((ra - rc) >> 1);
    else if constexpr (PRED == 7) return (ra + rb) >> 1;
    else return ra;
}

// Pixels x0 .. x1-1 of a row (x0 >= 1), every component predicted with PRED.
template <int NF, int PRED>
void decodeSpan(BitReader& reader, const HuffTable* const* tabs, uint16_t* cur, const uint16_t* prev,
                int x0, int x1, uint32_t mask) {
    // A local copy keeps the bit buffer in registers for the whole span (nothing takes its
    // address); it goes back at the end.
    BitReader br = reader;
    if constexpr (NF == 1) {
        const HuffTable& t = *tabs[0];
        int ra = cur[x0 - 1];
        int x = x0;
        auto put = [&](int d) {
            int p;
            if constexpr (PRED == 1) p = ra;
            else p = predict<PRED>(ra, prev[x], prev[x - 1]);
            ra = static_cast<int>(static_cast<uint32_t>(p + d) & mask);
            cur[x] = static_cast<uint16_t>(ra);
            ++x;
        };
        // Two pixels a look-up where the table has their codes together. Without branches on
        // whether it did: the second pixel is always made and written, and is made again by the
        // next look-up when the table gave only the first.
        while (x + 1 < x1) {
            if (br.cnt < 32) br.refill();
            const uint32_t m = t.multi[br.buf >> (64 - kLookBits)];
            if (!(m & 0x80u)) [[unlikely]] {
                put(decodeDiff(br, t));
                continue;
            }
            const int n = static_cast<int>(m & 0x1F);
            br.buf <<= n;
            br.cnt -= n;
            int p1, p2;
            if constexpr (PRED == 1) p1 = ra;
            else p1 = predict<PRED>(ra, prev[x], prev[x - 1]);
            const int r1 = static_cast<int>(static_cast<uint32_t>(p1 + (static_cast<int32_t>(m << 12) >> 20)) & mask);
            cur[x] = static_cast<uint16_t>(r1);
            if constexpr (PRED == 1) p2 = r1;
            else p2 = predict<PRED>(r1, prev[x + 1], prev[x]);
            const int r2 = static_cast<int>(static_cast<uint32_t>(p2 + (static_cast<int32_t>(m) >> 20)) & mask);
            cur[x + 1] = static_cast<uint16_t>(r2);
            const int two = static_cast<int>((m >> 5) & 1);
            ra = two ? r2 : r1;
            x += 1 + two;
        }
        if (x < x1) put(decodeDiff(br, t));
    } else {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < NF; ++c) {
                int i = x * NF + c;
                int p = predict<PRED>(cur[i - NF], prev[i], prev[i - NF]);
                cur[i] = static_cast<uint16_t>(static_cast<uint32_t>(p + decodeDiff(br, *tabs[c])) & mask);
            }
        }
    }
    reader = br;
}

template <int NF>
void decodeSpanBy(int pred, BitReader& br, const HuffTable* const* tabs, uint16_t* cur,
                  const uint16_t* prev, int x0, int x1, uint32_t mask) {
    switch (pred) {
        case 2: decodeSpan<NF, 2>(br, tabs, cur, prev, x0, x1, mask); break;
        case 3: decodeSpan<NF, 3>(br, tabs, cur, prev, x0, x1, mask); break;
        case 4: decodeSpan<NF, 4>(br, tabs, cur, prev, x0, x1, mask); break;
        case 5: decodeSpan<NF, 5>(br, tabs, cur, prev, x0, x1, mask); break;
        case 6: decodeSpan<NF, 6>(br, tabs, cur, prev, x0, x1, mask); break;
        case 7: decodeSpan<NF, 7>(br, tabs, cur, prev, x0, x1, mask); break;
        default: decodeSpan<NF, 1>(br, tabs, cur, prev, x0, x1, mask); break;
    }
}

inline int u16be(const uint8_t* p) { return (p[0] << 8) | p[1]; }

struct ScanData {
    std::vector<uint8_t> bytes;   // destuffed scan, followed by 8 zero bytes
    std::vector<size_t> starts;   // start of every restart interval in bytes
    size_t length = 0;            // destuffed length without the padding
};

// Drops the stuffed zero after every 0xFF, cuts at restart markers, ends at any other marker.
ScanData destuff(std::span<const uint8_t> d, size_t from) {
    ScanData s;
    s.bytes.reserve(d.size() - std::min(from, d.size()) + 8);
    s.starts.push_back(0);
    size_t i = from;
    const size_t n = d.size();
    while (i < n) {
        const void* ff = std::memchr(d.data() + i, 0xFF, n - i);
        size_t j = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - d.data()) : n;
        s.bytes.insert(s.bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(i),
                       d.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
        if (i >= n || i + 1 >= n) break;
        uint8_t m = d[i + 1];
        if (m == 0x00) {
            s.bytes.push_back(0xFF);
            i += 2;
        } else if (m >= 0xD0 && m <= 0xD7) {
            s.starts.push_back(s.bytes.size());
            i += 2;
        } else if (m == 0xFF) {
            i += 1;  // fill byte
        } else {
            break;  // end of image or another marker ends the scan
        }
    }
    s.length = s.bytes.size();
    s.bytes.resize(s.length + 8, 0);
    return s;
}

}  // namespace

bool DecodeLosslessJpegBytes(std::span<const uint8_t> data, std::span<int16_t> buffer16,
                             std::span<uint8_t> buffer8, const Notifier& notifier, LosslessFrame* frameOut) {
    LosslessFrame f;
    f.components = 0;
    if (data.size() < 32) return false;
    const size_t n = data.size();
    std::array<HuffTable, 4> tables;
    std::array<int, 4> frameIds{};
    std::array<int, 4> sampling{};
    std::array<int, 4> scanTable{};
    int scanComponents = 0;
    bool sof3 = false, frameOk = false, sos = false;
    size_t pos = 2;
    size_t scanStart = n;
    while (pos < n) {
        if (data[pos++] != 0xFF) break;
        int marker = -1;
        while (pos < n) {
            uint8_t b = data[pos++];
            if (b == 0x00 || b == 0x01 || b == 0xFF || (b >= 0xD0 && b <= 0xD7)) continue;
            marker = b;
            break;
        }
        if (marker < 0 || pos + 2 > n) break;
        const int segLen = u16be(data.data() + pos);
        if (segLen < 2) break;
        const size_t segStart = pos + 2;
        const size_t segEnd = pos + static_cast<size_t>(segLen);
        if (segEnd > n) break;
        const uint8_t* seg = data.data() + segStart;
        const size_t segSize = segEnd - segStart;
        if (marker == 0xC3) sof3 = true;
        if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xCB) ||
            (marker >= 0xCD && marker <= 0xCF)) {
            frameOk = false;
            if (segSize >= 6) {
                f.precision = seg[0];
                f.rows = u16be(seg + 1);
                f.columns = u16be(seg + 3);
                f.components = seg[5];
            }
            if (!sof3 || (f.components != 1 && f.components != 3)) {
                notify(notifier, kMsgFormat);
            } else if (segSize >= 6 + 3 * static_cast<size_t>(f.components)) {
                frameOk = true;
                for (int c = 0; c < f.components; ++c) {
                    frameIds[c] = seg[6 + 3 * c];
                    sampling[c] = seg[7 + 3 * c];
                }
            }
        } else if (marker == 0xC4) {
            size_t p = 0;
            while (segSize - p >= 18) {
                int th = seg[p] & 0x0F;
                int total = 0, maxLen = 0;
                if (th > 3) {
                    notify(notifier, kMsgTable);
                    return false;
                }
                HuffTable& t = tables[th];  // built in place (a table is 16 KB)
                t.defined = false;
                t.counts.fill(0);
                t.values.fill(0);
                t.maxCode.fill(0);
                t.valOffset.fill(0);
                t.lastVal = 0;
                for (int l = 1; l <= 16; ++l) {
                    t.counts[l] = seg[p + l];
                    total += t.counts[l];
                    if (t.counts[l]) maxLen = l;
                }
                if (total > 17 || th > 3 || segSize - p - 17 < static_cast<size_t>(total)) {
                    notify(notifier, kMsgTable);
                    return false;
                }
                for (int k = 0; k < total; ++k) {
                    int v = seg[p + 17 + k];
                    if (v > 16) {
                        notify(notifier, kMsgSizes);
                        return false;
                    }
                    t.values[k] = static_cast<uint8_t>(v);
                    t.lastVal = v;
                }
                t.maxLen = maxLen;
                if (!buildTable(t)) {
                    notify(notifier, kMsgTable);
                    return false;
                }
                t.defined = true;
                p += 17 + static_cast<size_t>(total);
            }
        } else if (marker == 0xDA) {
            if (segSize >= 1) {
                scanComponents = seg[0];
                if (scanComponents >= 1 && scanComponents <= 4 &&
                    segSize >= 1 + 2 * static_cast<size_t>(scanComponents) + 3) {
                    for (int c = 0; c < scanComponents; ++c) {
                        int id = seg[1 + 2 * c];
                        int td = (seg[2 + 2 * c] >> 4) & 0x0F;
                        // Components are matched to the frame by their identifier, else by order.
                        int slot = c;
                        for (int k = 0; k < f.components && k < 4; ++k)
                            if (frameIds[k] == id) slot = k;
                        if (slot < 4) scanTable[slot] = td;
                    }
                    const uint8_t* tail = seg + 1 + 2 * scanComponents;
                    f.predictor = tail[0];
                    f.pointTransform = tail[2] & 0x0F;
                    sos = true;
                }
            }
            pos = segEnd;
            scanStart = segEnd;
            break;
        } else if (marker == 0xDD) {
            if (segSize >= 2) f.restartInterval = u16be(seg);
        }
        pos = segEnd;
    }
    if (frameOut) *frameOut = f;
    if (!sof3 || !frameOk || !sos) return false;

    const int P = f.precision, X = f.columns, Y = f.rows, NF = f.components;
    if (P < 2 || P > 16 || X < 1 || Y < 1 || f.pointTransform >= P || scanComponents != NF) {
        notify(notifier, kMsgFormat);
        return false;
    }
    if (NF == 3)
        for (int c = 0; c < 3; ++c)
            if (sampling[c] != 0x11) {
                notify(notifier, kMsgFormat);
                return false;
            }
    // Each component uses the table its scan header names (encoders that put each table in a
    // DHT segment of its own rely on it); a missing one falls back to the first table that the
    // stream defines.
    const HuffTable* firstDefined = nullptr;
    for (auto& t : tables)
        if (t.defined) {
            firstDefined = &t;
            break;
        }
    if (!firstDefined) {
        notify(notifier, kMsgNoTables);
        return false;
    }
    const HuffTable* tabs[3];
    for (int c = 0; c < NF; ++c) {
        int td = scanTable[c] & 3;
        tabs[c] = tables[td].defined ? &tables[td] : firstDefined;
    }

    const size_t rowLen = static_cast<size_t>(X) * static_cast<size_t>(NF);
    const size_t total = rowLen * static_cast<size_t>(Y);
    const bool eight = (P == 8);
    if ((eight && buffer8.size() < total) || (!eight && buffer16.size() < total)) {
        notify(notifier, kMsgTooBig);
        return false;
    }

    ScanData scan = destuff(data, scanStart);
    const uint32_t mask = eight ? 0xFFu : 0xFFFFu;
    const int startValue = 1 << (P - f.pointTransform - 1);
    const int Pt = f.pointTransform;
    const int Ri = f.restartInterval;
    const int pred = f.predictor;

    // Every row is written whatever the data holds. At 16 bits without a point transform the
    // samples are decoded straight into the output (the row above is the one written before);
    // otherwise through two rows of their own, then scaled into the output.
    const bool direct = !eight && Pt == 0;
    uint16_t* const out16 = reinterpret_cast<uint16_t*>(buffer16.data());
    std::vector<uint16_t> rowA(direct ? 0 : rowLen), rowB(direct ? 0 : rowLen);
    uint16_t* cur = direct ? out16 : rowA.data();
    uint16_t* prev = direct ? out16 : rowB.data();
    BitReader br;
    size_t interval = 0;
    auto startInterval = [&](size_t k) {
        size_t from = k < scan.starts.size() ? scan.starts[k] : scan.length;
        size_t to = k + 1 < scan.starts.size() ? scan.starts[k + 1] : scan.length;
        br.start(scan.bytes.data(), from, to);
    };
    startInterval(0);
    bool shortData = false;
    int64_t left = Ri;

    for (int y = 0; y < Y; ++y) {
        if (direct) {
            prev = cur;  // row 0 never reads the row above
            cur = out16 + static_cast<size_t>(y) * rowLen;
        } else {
            std::swap(cur, prev);
        }
        bool mode = (y == 0);
        int x = 0;
        while (x < X) {
            bool restarted = false;
            if (Ri > 0 && left == 0) {
                if (br.overrun()) shortData = true;
                startInterval(++interval);
                left = Ri;
                restarted = true;
                mode = true;
            }
            int segEnd = X;
            if (Ri > 0) segEnd = static_cast<int>(std::min<int64_t>(X, x + left));
            // First pixel of the span.
            for (int c = 0; c < NF; ++c) {
                int p;
                size_t i = static_cast<size_t>(x) * NF + c;
                if (restarted || (x == 0 && y == 0)) p = startValue;
                else if (x == 0) p = prev[i];
                else if (mode) p = cur[i - NF];
                else {
                    int ra = cur[i - NF], rb = prev[i], rc = prev[i - NF];
                    switch (pred) {
                        case 2: p = predict<2>(ra, rb, rc); break;
                        case 3: p = predict<3>(ra, rb, rc); break;
                        case 4: p = predict<4>(ra, rb, rc); break;
                        case 5: p = predict<5>(ra, rb, rc); break;
                        case 6: p = predict<6>(ra, rb, rc); break;
                        case 7: p = predict<7>(ra, rb, rc); break;
                        default: p = ra; break;
                    }
                }
                cur[i] = static_cast<uint16_t>(static_cast<uint32_t>(p + decodeDiff(br, *tabs[c])) & mask);
            }
            ++x;
            if (Ri > 0) --left;
            if (segEnd > x) {
                int usePred = mode ? 1 : pred;
                if (NF == 1) decodeSpanBy<1>(usePred, br, tabs, cur, prev, x, segEnd, mask);
                else decodeSpanBy<3>(usePred, br, tabs, cur, prev, x, segEnd, mask);
                if (Ri > 0) left -= segEnd - x;
                x = segEnd;
            }
        }
        // Samples go out shifted back by the point transform, at the scale the header's bits
        // stored describe: the view windows and rescales them like uncompressed pixels.
        const size_t base = static_cast<size_t>(y) * rowLen;
        if (eight) {
            uint8_t* out = buffer8.data() + base;
            for (size_t i = 0; i < rowLen; ++i) out[i] = static_cast<uint8_t>(cur[i] << Pt);
        } else if (!direct) {
            int16_t* out = buffer16.data() + base;
            for (size_t i = 0; i < rowLen; ++i) out[i] = static_cast<int16_t>(static_cast<uint16_t>(cur[i] << Pt));
        }
    }
    if (br.overrun()) shortData = true;
    if (shortData) {
        notify(notifier, kMsgShort);
        return false;
    }
    return true;
}

bool DecodeLosslessJpeg(std::istream& file, std::span<int16_t> buffer16, std::span<uint8_t> buffer8,
                        int64_t offset, int64_t length, const Notifier& notifier) {
    if (length < 32) return false;
    std::vector<uint8_t> bytes = readFrame(file, offset, length, true);
    return DecodeLosslessJpegBytes(bytes, buffer16, buffer8, notifier);
}

}  // namespace varkon::imageio
