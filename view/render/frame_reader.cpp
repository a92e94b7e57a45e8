/*
 * Opens an image file, picks the decoder its description calls for and leaves one frame in the
 * buffer that out.Type names. Control runs from checks on size, depth and file length, through
 * finding the frame's place, to a path for RGB, 1-, 8-, 12- or 16-bit data. Refusals go through
 * one lambda, which puts the cause into info and its text into error, while exceptions thrown
 * during decoding end in a single catch. Type is cleared at entry and set last, so a buffer counts
 * as filled only after decoding and byte swapping are done. Some successful paths also change
 * info, so the caller's record is an output too.
 */
#include "view/render/frame_reader.h"

#include <fstream>
#include <span>

#include "imageio/decoders.h"
#include "imageio/ge_decoders.h"
#include "imageio/lossless_jpeg.h"
#include "imageio/palette.h"
#include "imageio/rle.h"
#include "view/render/pixels.h"

namespace varkon::view::render {

namespace io = varkon::imageio;

namespace {

// True only when all n bytes arrived. The state is cleared first because an earlier read that ran
// past the end leaves the stream failed, and a failed stream refuses both the seek and the read.
bool readAt(std::istream& f, int64_t offset, void* dst, int64_t n) {
    f.clear();
    f.seekg(offset);
    if (!f) return false;
    f.read(static_cast<char*>(dst), n);
    return f.gcount() == n;
}

}  // namespace

// Only the buffer for the chosen path is written; the other pixel buffers keep what an earlier
// call left in them, so the caller has to go by Type and not by which vector is non-empty.
bool ReadFramePixels(const std::string& fileName, io::DICOMdata& info, int frame, const FrameTable& table,
                     FrameBuffers& out, std::string& error, const io::Notifier& notify,
                     const ExtendedJpegDecoder& extendedJpeg) {
    out.Type = FrameBuffers::Kind::None;
    if (frame < 1) frame = 1;
    // A refusal keeps its cause in the record, for the caller's words; `error` is its English.
    const auto refuse = [&](io::ReadCause cause, std::vector<std::string> args = {}) {
        info.Cause = cause;
        info.CauseArgs = std::move(args);
        error = io::ReadCauseText(cause, info.CauseArgs);
        return false;
    };
    std::ifstream f(fileName, std::ios::binary);
    if (!f) {
        return refuse(io::ReadCause::FileUnopened);
    }
    f.seekg(0, std::ios::end);
    const int64_t fileSize = static_cast<int64_t>(f.tellg());
    f.seekg(0);

    // Held in 64 bits so that the products of columns, rows, bits and frame number below are
    // formed without 32-bit overflow.
    const int64_t cols = info.Columns, rows = info.Rows, bits = info.BitsAllocated;
    const int64_t samples = info.SamplesPerPixel < 1 ? 1 : info.SamplesPerPixel;
    if (cols < 1 || rows < 1 || cols * rows > kMaxFramePixels) {
        return refuse(io::ReadCause::SizeInvalid);
    }
    if (bits != 1 && bits != 8 && bits != 12 && bits != 16) {
        return refuse(io::ReadCause::BitsUnsupported, {std::to_string(bits)});
    }
    const int64_t pixels = cols * rows;
    // Rounded up to whole bytes: three 12-bit pixels are 36 bits, and (36 + 7) / 8 gives 5 bytes.
    const int64_t planeBytes = (pixels * bits + 7) / 8;
    if (planeBytes <= 7) {
        return refuse(io::ReadCause::ImageTooSmall);
    }
    const bool segmentedPalette = info.PaletteOffsets[0] != 0;
    // Colour samples are shown from bytes: wider ones would be read as grey values side by side.
    if (samples >= 2 && bits != 8 && !segmentedPalette) {
        return refuse(io::ReadCause::ColourDepth, {std::to_string(bits)});
    }
    const bool compressed = info.IsGECompressed || info.IsElscintCompressed || info.IsDeltaRun16 || info.IsRLE ||
                            info.CompressedLength != 0 || info.IsLosslessJPEG || info.IsLossyJPEG;
    // Compressed data cannot expand beyond what its codes allow: a header that asks for far more
    // pixels than the file could fill is refused before the buffer is made.
    if (compressed && pixels > fileSize * 1024 + (int64_t{1} << 20)) {
        return refuse(io::ReadCause::SizeBeyondFile);
    }

    // The frame's place.
    int64_t fo = info.CompressedOffset, fl = info.CompressedLength;
    // Frames count from 1 and the table from 0. An entry here replaces the single offset and
    // length of the description.
    if (table.count() >= frame) {
        fo = table.Offsets[size_t(frame - 1)];
        fl = table.Lengths[size_t(frame - 1)];
    } else if (frame > 1 && (info.CompressedLength != 0 || info.IsRLE || info.IsLosslessJPEG || info.IsLossyJPEG)) {
        // Without a table entry the description knows just one compressed place, which would give
        // the first frame again for a later number.
        return refuse(io::ReadCause::FrameMissing, {std::to_string(frame)});
    }
    // Uncompressed YBR 4:2:2 holds Y1 Y2 Cb Cr for each pair of pixels: two bytes a pixel.
    const bool ybr422 = info.Ybr422 && info.Photometric == 4 && samples == 3 && bits == 8 && !compressed &&
                        !segmentedPalette && info.PlanarConfiguration == 0;
    const int64_t frameSamples = ybr422 ? 2 : samples;
    // Frames lie back to back. For 512 x 512 RGB bytes, frame 3 starts 3 * 262144 * 2 = 1,572,864
    // bytes after ImageStart; as 4:2:2 the factor is 2 instead of 3.
    const int64_t offset = int64_t{info.ImageStart} + frameSamples * planeBytes * (frame - 1);
    // The length test covers uncompressed data only, since the size of a compressed frame does not
    // follow from its dimensions.
    if (!compressed && (info.ImageStart < 0 || offset + frameSamples * planeBytes > fileSize)) {
        return refuse(io::ReadCause::FileShort);
    }

    // Overlay plane 0.
    out.Overlay.clear();
    if (info.LastOverlayIndex >= 0 && info.Overlays.Size[0] > 0 && info.Overlays.Offset[0] > 0) {
        // Read before the pixels because the lossy JPEG paths close the stream. The state is
        // cleared afterwards so that a block cut short by the end of the file does not spoil the
        // pixel reads.
        out.Overlay = io::readBlockClamped(f, info.Overlays.Offset[0], info.Overlays.Size[0]);
        f.clear();
    }

    try {
        if (segmentedPalette || (bits == 8 && samples == 3)) {
            // Three bytes a pixel whatever the source: palette images come out as colour here as
            // well.
            out.Rgb.assign(size_t(pixels * 3), 0);
            std::span<uint8_t> rgb(out.Rgb);
            bool ok = true;
            if (ybr422) {
                std::vector<uint8_t> pairs(size_t(pixels * 2));
                if (!readAt(f, offset, pairs.data(), pixels * 2)) throw io::ImageIOError("short read");
                ExpandYbr422(pairs, rgb);
            } else if (info.IsLossyJPEG) {
                // The JPEG decoder takes the file by name and not by stream, so this handle is
                // given up first.
                f.close();
                ok = io::DecodeJpegToRGB(fileName, rgb, pixels, fo, notify);
            } else if (info.IsLosslessJPEG) {
                ok = io::DecodeLosslessJpeg(f, {}, rgb, fo, fl, notify);
            } else if (info.IsDeltaRun16) {
                // This decoder is handed no offset: the stream has to stand at the start of the
                // pixel data, and the frame goes in as a zero-based index.
                f.seekg(info.ImageStart);
                ok = io::DecodeDeltaRun16(f, rgb, info.PixelDataLength, frame - 1, pixels * 3);
            } else if (info.PlanarConfiguration != 0 || info.IsRLE) {
                if (segmentedPalette) {
                    ok = io::DecodeSegmentedPalette(f, rgb, pixels, info.CompressedOffset, info.CompressedLength,
                                                    info.PaletteOffsets[0], info.PaletteOffsets[1],
                                                    info.PaletteOffsets[2], info.PaletteLengths[0],
                                                    info.PaletteLengths[1], info.PaletteLengths[2], notify);
                } else if (info.CompressedLength < 1) {
                    std::vector<uint8_t> planes(size_t(pixels * 3));
                    if (!readAt(f, offset, planes.data(), pixels * 3)) throw io::ImageIOError("short read");
                    // Whole colour planes become interleaved triplets. In a 100-pixel image the
                    // green of pixel 5 moves from planes[105] to Rgb[16].
                    for (int64_t i = 0; i < pixels; ++i)
                        for (int c = 0; c < 3; ++c) out.Rgb[size_t(i * 3 + c)] = planes[size_t(c * pixels + i)];
                } else {
                    io::DecodeRLE8(f, rgb, 3, pixels, fo, fl);
                }
            } else {
                const int64_t n = std::min<int64_t>(samples * pixels, pixels * 3);
                if (!readAt(f, offset, out.Rgb.data(), n)) throw io::ImageIOError("short read");
            }
            if (!ok) {
                // Type is still None from the entry, so a half-decoded buffer is not announced.
                return refuse(io::ReadCause::ColourUndecodable);
            }
            out.Type = FrameBuffers::Kind::Rgb;
            return true;
        }
        if (bits == 1) {
            std::vector<uint8_t> packed(static_cast<size_t>(planeBytes));
            if (!readAt(f, offset, packed.data(), planeBytes)) throw io::ImageIOError("short read");
            // Sized by packed bytes, so it can run up to 7 entries past the image: 10 x 10 pixels
            // pack into 13 bytes and expand to 104 entries.
            out.B8.assign(size_t(planeBytes * 8), 0);
            Expand1Bit(packed, out.B8);
            // The record has to match the buffer, which now holds one byte a pixel.
            info.BitsAllocated = 8;
            out.Type = FrameBuffers::Kind::Grey8;
            return true;
        }
        if (bits == 8) {
            out.B8.assign(size_t(planeBytes), 0);
            std::span<uint8_t> b8(out.B8);
            bool ok = true;
            if (info.IsLossyJPEG) {
                f.close();
                ok = io::DecodeJpegToGray8(fileName, b8, planeBytes, fo, notify);
            } else if (info.IsLosslessJPEG) {
                ok = io::DecodeLosslessJpeg(f, {}, b8, fo, fl, notify);
            } else if (info.CompressedLength < 1) {
                if (info.IsDeltaRun16) {
                    f.seekg(info.ImageStart);
                    ok = io::DecodeDeltaRun16(f, b8, info.PixelDataLength, frame - 1, planeBytes);
                } else if (!readAt(f, offset, b8.data(), planeBytes)) {
                    throw io::ImageIOError("short read");
                }
            } else {
                io::DecodeRLE8(f, b8, 1, planeBytes, fo, fl);
            }
            if (!ok) {
                return refuse(io::ReadCause::PixelsUndecodable);
            }
            // Big-endian words hold their two bytes swapped; bytes written as OB are in order, so
            // they are left as they are (swapping them would exchange neighbouring pixels).
            if (info.LittleEndian == 0) {
                char vr[2] = {0, 0};
                // In a header with an explicit VR of this long form, the two VR letters are
                // followed by two reserved bytes and a four-byte length, which puts them 8 bytes
                // before the data.
                const bool ob = info.ImageStart >= 8 && readAt(f, info.ImageStart - 8, vr, 2) && vr[0] == 'O' && vr[1] == 'B';
                if (!ob) SwapBytePairs(b8);
            }
            out.Type = FrameBuffers::Kind::Grey8;
            return true;
        }
        if (bits == 12) {
            std::vector<uint8_t> packed(static_cast<size_t>(planeBytes));
            if (!readAt(f, offset, packed.data(), planeBytes)) throw io::ImageIOError("short read");
            // One 16-bit entry per pixel, cleared first because Unpack12 writes whole three-byte
            // groups only.
            out.B16.assign(size_t(pixels), 0);
            Unpack12(packed, out.B16, info.LittleEndian == 1);
            out.Type = FrameBuffers::Kind::Grey16;
            return true;
        }
        // 16 bits allocated. A plain read fills the whole buffer (or fails), so it is only sized:
        // a buffer of the right size is reused as it is, and a new one is not cleared first.
        // Decoders may leave pixels unreached and get a cleared one.
        const bool plain = !info.IsRLE && !info.IsLosslessJPEG && !info.IsLossyJPEG && !info.IsGECompressed &&
                           !info.IsDeltaRun16;
        if (plain) out.B16.resize(size_t(planeBytes / 2));
        else out.B16.assign(size_t(planeBytes / 2), 0);
        std::span<int16_t> b16(out.B16);
        // Used by the GE and plain reads: the listed place of the frame if the table has one,
        // otherwise the place computed from the frame size.
        const int64_t at = table.count() >= frame ? fo : offset;
        bool ok = true;
        if (info.IsRLE) {
            info.MaxPixelValue = 32767;
            io::DecodeRLE16(f, b16, int64_t(b16.size()), fo, fl);
        } else if (info.IsLossyJPEG && extendedJpeg) {
            // Lossy JPEG of 12 bits is no lossless stream: it goes to a decoder of its process.
            ok = extendedJpeg(io::readFrame(f, fo, fl), b16);
        } else if (info.IsLosslessJPEG || info.IsLossyJPEG) {
            // A lossy stream gets here only when the caller supplied no extended decoder, as an
            // empty std::function tests false.
            ok = io::DecodeLosslessJpeg(f, b16, {}, fo, fl, notify);
        } else if (info.IsGECompressed) {
            ok = io::DecodeGEGenesis(f, b16, at, int(cols), int(rows), info.GELineTableOffset, notify);
        } else if (info.IsDeltaRun16) {
            f.seekg(info.ImageStart);
            // The decoder writes bytes, so the 16-bit buffer is lent to it as twice as many bytes;
            // the swap below then puts them in order if needed.
            ok = io::DecodeDeltaRun16(f, std::span<uint8_t>(reinterpret_cast<uint8_t*>(b16.data()), b16.size() * 2),
                                      info.PixelDataLength, frame - 1, planeBytes);
        } else if (!readAt(f, at, b16.data(), int64_t(b16.size()) * 2)) {
            throw io::ImageIOError("short read");
        }
        if (!ok) {
            return refuse(io::ReadCause::PixelsUndecodable);
        }
        // GE output is left as decoded. Other results are swapped whenever the record does not say
        // little-endian, so 0x3412 becomes 0x1234.
        if (!info.IsGECompressed && info.LittleEndian != 1) Swap16(b16);
        out.Type = FrameBuffers::Kind::Grey16;
        return true;
    } catch (const std::exception& e) {
        // Short reads, failed allocations and decoder exceptions all land here. The buffers may be
        // partly written, and None tells the caller to ignore them.
        out.Type = FrameBuffers::Kind::None;
        return refuse(io::ReadCause::PixelsUnread);
    }
}

}  // namespace varkon::view::render
