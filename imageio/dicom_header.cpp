// The header reader's frame: opening and probing, DICOM element headers, value texts, the header
// text and the end of a read. What each element does is in element_actions.cpp.
#include "imageio/dicom_header.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "dicom/dictionary.h"
#include "dicom/header_tree.h"
#include "dicom/value_text.h"
#include "imageio/format_probes.h"
#include "imageio/header_reader.h"

namespace varkon::imageio {

namespace {

using detail::Element;
using detail::ReadState;

constexpr size_t kHeaderTextLimit = 50000;
// A deflated data set is inflated to read its header; the header lies well within this much
// (the pixel data behind it is refused anyway).
constexpr size_t kInflateLimit = size_t{16} << 20;

// Asked for every element of an explicit data set: one switch on the two characters.
constexpr unsigned vrCode(char a, char b) {
    return (static_cast<unsigned>(static_cast<unsigned char>(a)) << 8) | static_cast<unsigned char>(b);
}

}  // namespace

bool detail::IsLongVR(unsigned a, unsigned b) {
    if (a > 0xFF || b > 0xFF) return false;
    switch ((a << 8) | b) {
        case vrCode('O', 'B'): case vrCode('U', 'N'): case vrCode('U', 'T'): case vrCode('O', 'W'):
        case vrCode('S', 'Q'):
            return true;
        default:
            return false;
    }
}

bool detail::IsShortVR(unsigned a, unsigned b) {
    if (a > 0xFF || b > 0xFF) return false;
    return dicom::IsShortLengthVR(char(a), char(b));
}

namespace {

// What IsLongVR and IsShortVR say of two bytes, worked out once: an explicit data set asks it
// twice for each of its elements. Every VR is two capital letters, so a table from 'A' on (1 KB,
// not 64 KB of every byte pair) answers for all.
struct VrKinds {
    std::array<uint8_t, 32 * 32> kind{};  // 1: a 32-bit length follows, 2: a 16-bit one
    VrKinds() {
        for (unsigned a = 0; a < 32; ++a)
            for (unsigned b = 0; b < 32; ++b)
                kind[a * 32 + b] = detail::IsLongVR('A' + a, 'A' + b) ? 1 : detail::IsShortVR('A' + a, 'A' + b) ? 2 : 0;
    }
    uint8_t of(unsigned a, unsigned b) const {
        const unsigned x = (a & 0xFF) - 'A', y = (b & 0xFF) - 'A';  // below 'A' wraps to a large number
        return (x | y) < 32 ? kind[x * 32 + y] : 0;
    }
};

const VrKinds& vrKinds() {
    static const VrKinds k;
    return k;
}

int32_t swap16(int32_t v) { return static_cast<int32_t>(detail::SwapLow16(v)); }

std::string upperExtension(const std::string& name) {
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = name.substr(dot);
    for (auto& c : e)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return e;
}

bool fileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

// Raw-inflates everything from the current position (a deflated data set).
std::string inflateRest(FileWindow& w) {
    std::string in = w.readText(static_cast<size_t>(w.remaining()));
    std::string out;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return out;
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK && out.size() < kInflateLimit) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    return out;
}

struct Call {
    bool AllowJPEG, MakeHeaderText, DeclineECAT, ProbeOtherFormats, DeclineGenesis, ReadPaletteTables;
};

// The DICOM element loop and its end. The window is open; Info initialised.
// The pixels a record describes must lie in the file that holds them: at least the first frame
// (else the message and false), and no more frames are counted than the file holds.
bool pixelsInFile(DICOMdata& info, int64_t fileSize, const Notifier& notify) {
    // YBR_FULL_422 keeps two samples per pixel whatever Samples per Pixel says.
    const int32_t samples = info.SamplesPerPixel == 3 && info.Photometric == 4 ? 2 : std::max(info.SamplesPerPixel, 1);
    const __int128 bits = static_cast<__int128>(std::max(info.Rows, 0)) * std::max(info.Columns, 0) * samples *
                          std::max(info.BitsAllocated, 1);
    const __int128 frameBytes = (bits + 7) / 8;
    const int64_t avail = std::max<int64_t>(0, fileSize - info.ImageStart);
    if (info.ImageStart < 0 || frameBytes > avail) {
        info.Cause = ReadCause::PixelsCut;
        info.CauseArgs.clear();
        if (notify) notify(ReadCauseText(info.Cause));
        return false;
    }
    if (frameBytes > 0 && info.FrameCount > avail / static_cast<int64_t>(frameBytes)) {
        const int32_t held = static_cast<int32_t>(std::max<int64_t>(1, avail / static_cast<int64_t>(frameBytes)));
        if (notify) notify(detail::FewerFramesMessage(info.FrameCount, held));
        info.FrameCount = held;
    }
    return true;
}

// Pixel data whose size fields contradict each other is refused with the field at fault, not
// drawn as stripes or reported as a short file.
bool pixelFormatConsistent(ReadState& st) {
    const DICOMdata& info = st.Info;
    if (info.Rows < 1 || info.Columns < 1) {
        st.refuse(ReadCause::NoPixels, {std::to_string(info.Columns), std::to_string(info.Rows)});
        return false;
    }
    const int64_t bitsStored = st.SwapFields && st.BitsStoredRead > 0 ? swap16(static_cast<int32_t>(st.BitsStoredRead))
                                                                       : st.BitsStoredRead;
    if (bitsStored == 0) {
        st.refuse(ReadCause::BitsStoredZero);
        return false;
    }
    // 24 stored bits in 8 allocated is the old way of naming colour pixels; it is no conflict.
    // Any other depth above the allocated one is, whatever its size (17 to 32 in 16 included).
    if (bitsStored > info.BitsAllocated && !(bitsStored == 24 && info.BitsAllocated == 8)) {
        st.refuse(ReadCause::BitsStoredAbove, {std::to_string(bitsStored), std::to_string(info.BitsAllocated)});
        return false;
    }
    return true;
}

// A foreign format's header gives sizes of 32 bits: they are held to what a DICOM image can
// have (16-bit rows and columns) and to the file, so a lying header is refused, not shown.
bool foreignSizesFit(DICOMdata& info, int64_t fileSize, const Notifier& notify) {
    if (info.Columns < 0 || info.Columns > 65535 || info.Rows < 0 || info.Rows > 65535) {
        info.Cause = ReadCause::ForeignSize;
        info.CauseArgs = {std::to_string(info.Columns), std::to_string(info.Rows)};
        if (notify) notify(ReadCauseText(info.Cause, info.CauseArgs));
        return false;
    }
    return pixelsInFile(info, fileSize, notify);
}

void readDicom(ReadState& st, std::string& HeaderText, dicom::TdcmHdrObj* tree, bool preamble) {
    FileWindow& w = st.W;
    DICOMdata& info = st.Info;

    info.LittleEndian = 1;
    st.BigEndianTransferSyntax = false;
    int64_t start = 0;
    if (preamble) {
        start = 132;
    } else {
        char magic[4] = {};
        w.seek(0);
        if (w.read(magic, 4) == 4 && !std::memcmp(magic, "DICM", 4)) {
            start = 4;
        } else {
            w.seek(0);
            uint16_t g = 0;
            if (!w.readU16(g, true)) return;
            int32_t v = g;
            if (v > 8) {
                v = swap16(v);
                st.BigEndianTransferSyntax = true;
            }
            if (!((v >= 0 && v <= 4) || v == 8)) return;
            start = 0;
        }
    }
    w.seek(start);

    const VrKinds& vrs = vrKinds();
    bool capped = false;
    bool swapRuleDone = false;
    // The value text of the element at hand; one buffer for the whole read, so that a header of
    // a hundred elements does not allocate a hundred times.
    std::string vt;
    detail::HeaderTextBuilder text(HeaderText);
    Element el;  // the element at hand, its texts' buffers kept from one to the next
    bool rereading = false;  // the first element is read again after a byte-order change
    for (;;) {
        if (st.Deflated && !st.Inflated) {
            const int64_t p = w.pos();
            uint16_t peek = 0;
            const bool haveGroup = w.readU16(peek, true);
            w.seek(p);
            if ((st.MetaEnd >= 0 && p >= st.MetaEnd) || (st.MetaEnd < 0 && haveGroup && peek != 0x0002)) {
                std::string data = inflateRest(w);
                w.replaceTail(p, std::move(data));
                w.seek(p);
                st.Inflated = true;
            }
        }

        const int64_t p0 = w.pos();
        uint16_t group = 0, elem = 0;
        uint32_t v = 0;
        // An element's tag and the word behind it, taken in one look where they lie in memory.
        if (const uint8_t* b = w.look(8)) {
            auto u16 = [b](int i, bool le) {
                return le ? static_cast<uint16_t>(b[i] | (b[i + 1] << 8)) : static_cast<uint16_t>((b[i] << 8) | b[i + 1]);
            };
            bool le = st.le();
            group = u16(0, le);
            // A big-endian data set behind a little-endian meta group reads 0x0800 here; the
            // byte order is flipped once per element.
            if (group == 0x0800 && !rereading) {
                info.LittleEndian = info.LittleEndian == 1 ? 0 : 1;
                le = st.le();
                group = u16(0, le);
            }
            elem = u16(2, le);
            v = le ? static_cast<uint32_t>(b[4]) | (static_cast<uint32_t>(b[5]) << 8) |
                         (static_cast<uint32_t>(b[6]) << 16) | (static_cast<uint32_t>(b[7]) << 24)
                   : static_cast<uint32_t>(b[7]) | (static_cast<uint32_t>(b[6]) << 8) |
                         (static_cast<uint32_t>(b[5]) << 16) | (static_cast<uint32_t>(b[4]) << 24);
            w.skip(8);
        } else {
            if (!w.readU16(group, st.le())) return;
            if (group == 0x0800 && !rereading) {
                info.LittleEndian = info.LittleEndian == 1 ? 0 : 1;
                w.seek(p0);
                if (!w.readU16(group, st.le())) return;
            }
            if (!w.readU16(elem, st.le()) || !w.readU32(v, st.le())) return;
        }

        int64_t len = v;
        char fileVR[2] = {0, 0};  // the VR the file wrote, when it wrote one
        if (st.ExplicitVR || st.FirstElement) {
            const unsigned c0 = v & 0xFF, c1 = (v >> 8) & 0xFF, c2 = (v >> 16) & 0xFF, c3 = (v >> 24) & 0xFF;
            bool vr = false;
            const uint8_t straightKind = vrs.of(c0, c1), swappedKind = vrs.of(c3, c2);
            if (st.ExplicitVR && v == 13) {
                len = 10;
            } else if (straightKind == 1 || swappedKind == 1) {
                uint32_t l = 0;
                if (!w.readU32(l, st.le())) return;
                len = l;
                vr = true;
                const bool straight = straightKind == 1;
                fileVR[0] = char(straight ? c0 : c3);
                fileVR[1] = char(straight ? c1 : c2);
            } else if (straightKind == 2) {
                uint32_t u = v >> 16;
                if (!st.le()) u = static_cast<uint32_t>(swap16(static_cast<int32_t>(u)));
                len = u;
                vr = true;
                fileVR[0] = char(c0);
                fileVR[1] = char(c1);
            } else if (swappedKind == 2) {
                len = st.le() ? c0 * 256 + c1 : c0 + c1 * 256;
                vr = true;
                fileVR[0] = char(c3);
                fileVR[1] = char(c2);
            }
            if (st.FirstElement && vr) st.ExplicitVR = true;
        }
        if (st.FirstElement && !swapRuleDone && len == 0x04000000) {
            if (info.LittleEndian == 0) {
                st.notify("Switching to little endian");
                info.LittleEndian = 1;
            } else {
                info.LittleEndian = 0;
            }
            swapRuleDone = true;
            rereading = true;
            w.seek(p0);
            continue;
        }
        const bool undefinedLength = len == 0xFFFFFFFFLL;
        if (undefinedLength) len = 0;
        if (st.GEPrivate) len &= 0xFFFF;
        st.FirstElement = false;
        rereading = false;

        el.startNext(group, elem, len, w.pos(), undefinedLength);

        if (group == 0xFFFE && elem == 0xE00D) st.SkipItem = false;
        if (st.SkipItem) {
            w.seek(el.ValueOffset + len);
            continue;
        }
        const bool itemOfUndefinedLength = group == 0xFFFE && elem == 0xE000 && len == 0 && !st.PixelDataSeen;

        detail::RunElementAction(st, el);
        if (st.ExitNow) return;

        // The value text.
        if (st.Stop && !st.Ok) {
            st.Recognised = true;
            return;
        }
        const int64_t size = st.fileSize();
        if (el.ValueOffset + el.Length > size) el.Length &= 0xFFFF;
        vt.clear();
        if (!st.Stop && el.Length != 0 && !el.Consumed) {
            if (el.ValueOffset + el.Length > size) {
                if (info.IsGECompressed || info.IsLosslessJPEG || info.IsLossyJPEG)
                    st.Recognised = true;
                else
                    return;
            }
            w.seek(el.ValueOffset);
            // Once the header text is full, a value is only read when something takes it.
            const uint32_t key = (static_cast<uint32_t>(group) << 16) | elem;
            const bool wanted = !capped || tree || el.ValueTextTarget || key == 0x00080016u || key == 0x00186000u;
            if (st.MakeHeaderText && wanted) {
                // The VR decides how the value is shown: the file's, else the dictionary's; an
                // element the dictionary does not know stays text.
                std::string_view vr;
                if (fileVR[0]) {
                    vr = std::string_view(fileVR, 2);
                } else if (const dicom::TdcmDictEntry* d = dicom::FindDictionaryEntry(group, elem)) {
                    vr = d->VR;
                }
                if (dicom::IsNumberVR(vr) && (el.Length == 2 || el.Length == 4)) {
                    w.readText(vt, static_cast<size_t>(el.Length));
                    vt = dicom::ShownValueText(vr, vt, static_cast<size_t>(el.Length), st.le());
                } else if (dicom::IsBinaryVR(vr)) {
                    w.readText(vt, static_cast<size_t>(std::min<int64_t>(el.Length, dicom::kShownBinaryBytes)));
                    vt = dicom::ShownValueText(vr, vt, static_cast<size_t>(el.Length));
                } else {
                    w.readText(vt, static_cast<size_t>(std::min<int64_t>(el.Length, detail::kValueTextLimit)));
                    if (std::memchr(vt.data(), 0, vt.size())) vt.erase(std::remove(vt.begin(), vt.end(), '\0'), vt.end());
                    if (vr == "UI") dicom::TrimUidPadding(vt);
                }
            }
            w.seek(el.ValueOffset + el.Length);
        } else if (!st.MakeHeaderText && !tree && !el.ValueTextTarget &&
                   ((static_cast<uint32_t>(group) << 16) | elem) != 0x00080016u &&
                   ((static_cast<uint32_t>(group) << 16) | elem) != 0x00186000u) {
            // Nothing below takes this element's value text.
        } else if (el.HasNumber) {
            char digits[24];
            vt.assign(digits, std::to_chars(digits, digits + sizeof digits, el.Number).ptr);
        } else {
            vt = el.ActionText;
        }

        if (st.MakeHeaderText) {
            if (text.size() <= kHeaderTextLimit) {
                detail::AppendHeaderLine(text, el, vt);
            } else if (!capped) {
                text.append("Only showing the first 50000 characters of this LARGE header");
                capped = true;
            }
        }
        if (tree) {
            try {
                tree->AddTag(group, elem, vt, {}, {}, {});
            } catch (...) {
            }
        }
        if (el.ValueTextTarget) {
            // Without the header text most value texts are empty: an empty text is one in any set.
            if (vt.empty()) el.ValueTextTarget->clear();
            else platform::DicomTextToCp1252(vt, st.Charset, *el.ValueTextTarget);
        }
        const uint32_t k = (static_cast<uint32_t>(group) << 16) | elem;
        if (k == 0x00080016u) {
            if (info.SOPClassUID.empty()) info.SOPClassUID = vt;
            if (vt == "1.2.840.10008.5.1.4.1.1.88.11" || vt == "1.2.840.10008.5.1.4.1.1.88.22" ||
                vt == "1.2.840.10008.5.1.4.1.1.88.33")
                info.IsStructuredReport = true;
        } else if (k == 0x00186000u) {
            double d = 0;
            std::string t = vt;
            while (!t.empty() && t.back() == ' ') t.pop_back();
            while (!t.empty() && t.front() == ' ') t.erase(t.begin());
            if (detail::ParseDecimal(t, d)) info.Sensitivity = d;
        } else if (k == 0x0020000Eu) {
            if (info.IsStructuredReport) st.Stop = true;
        }
        if (itemOfUndefinedLength) st.SkipItem = true;

        if (st.Stop && st.Ok) break;
        if (st.Stop) {  // only reached when an item or delimiter stopped a refused read
            st.Recognised = true;
            return;
        }
    }

    // A file that ends inside its pixel data leaves the frames met so far.
    detail::FinishFrameTable(st);
    detail::TakeFunctionalGroups(st);

    // Finalisation. The pixel data's offset is kept as a 32-bit number; pixel data that begins
    // beyond 2 GB cannot be found from the record.
    if (w.pos() > INT32_MAX && st.Ok) {
        st.refuse(ReadCause::PixelsBeyond2GB);
        st.Ok = false;
    }
    info.ImageStart = static_cast<int32_t>(std::min<int64_t>(w.pos(), INT32_MAX));
    if (st.TransferSyntaxSeen) info.LittleEndian = st.BigEndianTransferSyntax ? 0 : 1;
    st.Recognised = true;
    if (st.SwapFields) {
        info.Columns = swap16(info.Columns);
        info.Rows = swap16(info.Rows);
        if (info.FrameCount != 1) info.FrameCount = swap16(info.FrameCount);
        info.SamplesPerPixel = swap16(info.SamplesPerPixel);
        info.BitsAllocated = swap16(info.BitsAllocated);
        info.BitsStored = swap16(info.BitsStored);
    }
    const int32_t m = st.MosaicMatrix;
    const int32_t s = st.PhaseEncodingSteps;
    if (m >= 2 && info.Columns % m == 0 && info.Rows % m == 0) {
        info.MosaicColumns = std::max(1, info.Columns / m);
        info.MosaicRows = std::max(1, info.Rows / m);
    } else if (st.MosaicFlag && s >= 1 && s < info.Rows && info.Rows % s == 0 && info.Rows % (info.Rows / s) == 0) {
        info.MosaicRows = info.MosaicColumns = info.Rows / s;
    }

    // One rule for both spacings: two values that are a size, or none (lengths in pixels, no
    // scale bar). Imager Pixel Spacing, when it is one, is what the image is measured and drawn
    // with, its aspect included; otherwise Pixel Spacing holds when it was sane.
    double row = 0, column = 0;
    if (!info.ImagerPixelSpacing.empty() && ParseSaneSpacing(info.ImagerPixelSpacing, row, column)) {
        info.HasPixelSpacing = true;
        info.PixelSpacingY = row;
        info.PixelSpacingX = column;
        if (detail::RoundHalfEven(column * 1000) != detail::RoundHalfEven(row * 1000))
            info.PixelAspectRatio = {detail::RoundHalfEven(row * 100), detail::RoundHalfEven(column * 100)};
        else if (st.PixelSpacingValid)
            info.PixelAspectRatio = {};
    } else {
        info.HasPixelSpacing = st.PixelSpacingValid;
    }

    if (st.PixelDataSeen && st.Ok && !pixelFormatConsistent(st)) st.Ok = false;

    // Uncompressed pixels must be in the file: at least the first frame, and no more frames
    // than the file holds.
    if (!info.IsRLE && !info.IsLossyJPEG && !info.IsLosslessJPEG && st.Ok && !pixelsInFile(info, st.fileSize(), st.Notify))
        st.Ok = false;
}

void readCore(FileWindow& w, const Call& c, DICOMdata& Info, bool& Recognised, bool& Ok, std::string& HeaderText,
              std::string& FileName, ReaderTables& Tables, const Notifier& Notify, dicom::TdcmHdrObj* tree) {
    const int64_t size = w.size();
    if (size < 1) {
        Ok = false;
        return;
    }
    Info.LittleEndian = 1;
    HeaderText.clear();
    bool preamble = false;
    if (size > 200) {
        char magic[4] = {};
        w.seek(128);
        preamble = w.read(magic, 4) == 4 && !std::memcmp(magic, "DICM", 4);
        w.seek(0);
    }

    ProbeContext pc{w, size, preamble, c.DeclineECAT, c.ProbeOtherFormats, c.DeclineGenesis, Info, HeaderText,
                    FileName, Notify, c.MakeHeaderText};
    auto probed = [&](ProbeOutcome o) {
        if (o == ProbeOutcome::Filled) {
            Recognised = true;
            // A format that names another file (FreeSurfer COR) leaves that file to its reader.
            Ok = pc.OtherFile || foreignSizesFit(Info, size, Notify);
            return true;
        }
        if (o == ProbeOutcome::Declined) {
            Recognised = false;
            Ok = true;
            return true;
        }
        return false;
    };
    if (probed(ProbeFormatsBeforeDicom(pc))) return;
    if (size <= 300) {
        Ok = false;
        return;
    }
    w.seek(0);
    if (probed(ProbeMagicFormats(pc))) return;

    ReadState st{w, Info, Tables, Notify, Ok, Recognised};
    st.AllowJPEG = c.AllowJPEG;
    st.MakeHeaderText = c.MakeHeaderText;
    st.ValueTextsWanted = c.MakeHeaderText || tree;
    st.ReadPaletteTables = c.ReadPaletteTables;
    if (tree) tree->Clear();
    readDicom(st, HeaderText, tree, preamble);
    // The exit step.
    if (!Recognised) Ok = false;
}

void prepare(DICOMdata& Info, bool& Recognised, bool& Ok, ReaderTables& Tables) {
    Recognised = false;
    Ok = true;
    InitDICOMdata(Info);
    Info.WindowWidth = -666;
    Info.WindowCenter = -666;
    Info.PixelAspectRatio = {1, 1};
    Info.LastOverlayIndex = -1;
    Tables.ClearFragments();
    Tables.ClearPalettes();
}

}  // namespace

void ReadDicomHeader(bool AllowJPEG, bool MakeHeaderText, bool DeclineECAT, bool /*Unused*/, bool ProbeOtherFormats,
                     bool DeclineGenesis, bool ReadPaletteTables, DICOMdata& Info, bool& Recognised, bool& Ok,
                     std::string& HeaderText, std::string& FileName, ReaderTables& Tables, const Notifier& Notify,
                     dicom::TdcmHdrObj* HeaderTree) {
    Recognised = false;
    Ok = true;
    const std::string ext = upperExtension(FileName);
    if (ext == ".REC" || ext == ".BRIK") {
        if (!fileExists(FileName)) {
            Ok = false;
            return;
        }
        const std::string other = FileName.substr(0, FileName.size() - ext.size()) + (ext == ".REC" ? ".par" : ".HEAD");
        if (fileExists(other)) FileName = other;
    }
    // Opening answers whether the file is there (a stack of a thousand files pays for every
    // extra look-up); only a file that is there but cannot be read gives a reset record.
    FileWindow w;
    const bool opened = w.open(FileName);
    if (!opened && !fileExists(FileName)) {
        Ok = false;
        return;
    }
    prepare(Info, Recognised, Ok, Tables);
    if (HeaderTree) HeaderTree->Clear();
    if (!opened) {
        Ok = false;
        return;
    }
    const Call c{AllowJPEG, MakeHeaderText, DeclineECAT, ProbeOtherFormats, DeclineGenesis, ReadPaletteTables};
    readCore(w, c, Info, Recognised, Ok, HeaderText, FileName, Tables, Notify, HeaderTree);
}

int FramesHeld(const std::string& FileName) {
    DICOMdata info;
    bool recognised = false, ok = false;
    std::string text, name = FileName;
    ReaderTables tables;
    ReadDicomHeader(true, false, false, false, false, false, false, info, recognised, ok, text, name, tables);
    return recognised && ok ? std::max(info.FrameCount, 0) : 0;
}

void ReadDicomHeaderFromMemory(const uint8_t* Data, size_t Size, bool AllowJPEG, bool MakeHeaderText,
                               bool DeclineECAT, bool ProbeOtherFormats, bool DeclineGenesis, bool ReadPaletteTables,
                               DICOMdata& Info, bool& Recognised, bool& Ok, std::string& HeaderText,
                               ReaderTables& Tables, const Notifier& Notify, dicom::TdcmHdrObj* HeaderTree) {
    prepare(Info, Recognised, Ok, Tables);
    if (HeaderTree) HeaderTree->Clear();
    FileWindow w;
    w.openMemory(Data, Size);
    std::string name;
    const Call c{AllowJPEG, MakeHeaderText, DeclineECAT, ProbeOtherFormats, DeclineGenesis, ReadPaletteTables};
    readCore(w, c, Info, Recognised, Ok, HeaderText, name, Tables, Notify, HeaderTree);
}

}  // namespace varkon::imageio
