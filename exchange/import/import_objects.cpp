#include "exchange/import/import_objects.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <QImage>

#include "core/binding/dcm_base.h"
#include "core/helpers/qt/bitmaps.h"
#include "index/dates.h"
#include "index/index_files.h"
#include "dicom/uid.h"
#include "imageio/dicom_header.h"
#include "imageio/palette_lut.h"
#include "imageio/sc_writer.h"
#include "platform/numtext.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

const char* const kSCClass = "1.2.840.10008.5.1.4.1.1.7";
const char* const kCRClass = "1.2.840.10008.5.1.4.1.1.1";

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string extensionUpper(const std::string& file) { return upper(fs::path(file).extension().string()); }

std::string dicomDate(const QDate& d) {
    return d.isValid() ? d.toString(QStringLiteral("yyyyMMdd")).toStdString() : std::string();
}

// Pixel data as it lies in a file of one of the three uncompressed transfer syntaxes (or one
// without meta information, read as implicit little endian).
bool uncompressed(const imageio::DICOMdata& d) {
    if (d.IsRLE || d.IsLosslessJPEG || d.IsLossyJPEG || d.IsGECompressed || d.IsElscintCompressed || d.IsDeltaRun16)
        return false;
    // The reader shows the pad byte as "." and gives "unknown" when no meta information says.
    std::string ts = d.TransferSyntaxUID;
    while (!ts.empty() && (ts.back() == '.' || ts.back() == ' ')) ts.pop_back();
    return ts.empty() || ts == "unknown" || ts == "1.2.840.10008.1.2" || ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2.2";
}

// The source file of a copy, read by offset.
class PixelSource {
public:
    explicit PixelSource(const std::string& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~PixelSource() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool read(int64_t offset, uint8_t* to, size_t n) const {
        while (n > 0) {
            const ssize_t got = ::pread(fd_, to, n, offset);
            if (got <= 0) return false;
            to += got, n -= size_t(got), offset += got;
        }
        return true;
    }

private:
    int fd_;
};

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put <= 0) return false;
        p += put, n -= size_t(put);
    }
    return true;
}

bool writeObjectFile(const std::string& target, const std::vector<uint8_t>& header, const PixelSource& in,
                     int64_t offset, int64_t length, bool swap, bool pad) {
    // Made beside the target and named when whole: a full disc leaves no cut object.
    platform::BesideFile beside(target, 0600);
    const int out = beside.Error() ? -1 : ::open(beside.Name().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) return false;
    bool ok = writeAll(out, header.data(), header.size());
    if (ok && !swap) {
        loff_t from = offset;
        int64_t left = length;
        while (ok && left > 0) {
            const ssize_t n = ::copy_file_range(in.fd(), &from, out, nullptr, size_t(std::min<int64_t>(left, 1 << 30)), 0);
            if (n > 0) {
                left -= n;
                continue;
            }
            if (n == 0) {
                ok = false;  // the source ended early
                break;
            }
            // No copy between these file systems (a preview held in RAM): the kernel still
            // moves the pages with sendfile, else they go through a buffer.
            while (left > 0) {
                off_t at = from;
                const ssize_t sent = ::sendfile(out, in.fd(), &at, size_t(std::min<int64_t>(left, 1 << 30)));
                if (sent <= 0) break;
                from += sent, left -= sent;
            }
            if (left == 0) break;
            std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(std::min<int64_t>(left, 4 << 20))]);
            const int64_t bufSize = std::min<int64_t>(left, 4 << 20);
            while (ok && left > 0) {
                const size_t chunk = size_t(std::min<int64_t>(left, bufSize));
                ok = in.read(from, buf.get(), chunk) && writeAll(out, buf.get(), chunk);
                from += int64_t(chunk), left -= int64_t(chunk);
            }
        }
    } else if (ok) {
        std::vector<uint8_t> buf(size_t(std::min<int64_t>(length, 4 << 20)) & ~size_t(1));
        int64_t at = offset, left = length;
        while (ok && left > 0) {
            const size_t chunk = size_t(std::min<int64_t>(left, int64_t(buf.size())));
            ok = in.read(at, buf.data(), chunk);
            for (size_t k = 0; ok && k + 1 < chunk; k += 2) std::swap(buf[k], buf[k + 1]);
            ok = ok && writeAll(out, buf.data(), chunk);
            at += int64_t(chunk), left -= int64_t(chunk);
        }
    }
    if (ok && pad) {
        const uint8_t zero = 0;
        ok = writeAll(out, &zero, 1);
    }
    ok = ::close(out) == 0 && ok;
    return beside.Commit(ok) == 0;
}

void log3(const ImportContext& ctx, const std::string& source, const std::string& text) {
    if (ctx.LogLevel >= 3 && ctx.Log) ctx.Log(source, text);
}

void inform(const ImportContext& ctx, const ImportProblem& problem) {
    if (ctx.Inform) ctx.Inform(problem);
}

// The middle of the exposure window of the first frame's 16-bit values, 0 when there is none.
int exposureMiddle(const std::vector<uint8_t>& frame, int columns, int rows) {
    std::vector<int16_t> values(frame.size() / 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
    view::filters::Histogram4097 hist{};
    view::filters::get16bitHistogramm(values, columns, rows, hist);
    const int peak = FindHistogramPeak(hist);
    int low = 0, high = 0, middle = 0;
    FindHistogramWindow(hist, peak, low, high, middle);
    return middle;
}

// A header whose object holds no picture to import: a report, or any object without pixels.
bool holdsNoImage(const imageio::DICOMdata& d) {
    return d.IsStructuredReport || d.Columns <= 0 || d.Rows <= 0 || d.ImageStart <= 0;
}

bool writeObjectBytes(const std::string& target, const std::vector<uint8_t>& header, const std::vector<uint8_t>& pixels,
                      bool pad) {
    std::string bytes(header.begin(), header.end());
    bytes.append(pixels.begin(), pixels.end());
    if (pad) bytes += '\0';
    return platform::WriteWhole(target, bytes, 0600) == 0;
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// One YBR_FULL pixel as RGB (the full-range conversion of the colour model).
void ybrToRgb(int y, int cb, int cr, uint8_t* rgb) {
    rgb[0] = clamp8(y + 1.402 * (cr - 128));
    rgb[1] = clamp8(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
    rgb[2] = clamp8(y + 1.772 * (cb - 128));
}

// The source's frames as 8-bit RGB, interleaved: the colours of a palette image through its
// tables, a YBR_FULL or YBR_FULL_422 image converted. False with the cause (and the palette
// reader's reason in detail).
bool colourFramesToRgb(const imageio::DICOMdata& d, imageio::ReaderTables& tables, const PixelSource& in,
                       std::vector<uint8_t>& rgb, ImportFault& why, std::string& detail) {
    const size_t pixels = size_t(d.Columns) * size_t(d.Rows);
    const size_t frames = size_t(d.FrameCount);
    rgb.assign(pixels * 3 * frames, 0);
    if (d.SamplesPerPixel == 1) {
        imageio::PaletteLut lut;
        std::string error;
        if ((d.BitsAllocated != 8 && d.BitsAllocated != 16) ||
            !imageio::HandOverPaletteTables(tables, d.IsSigned, lut, error)) {
            why = ImportFault::PaletteUnreadable;
            detail = error;
            return false;
        }
        const size_t bytes = size_t(d.BitsAllocated / 8);
        std::vector<uint8_t> frame(pixels * bytes);
        for (size_t f = 0; f < frames; ++f) {
            if (!in.read(d.ImageStart + int64_t(f * frame.size()), frame.data(), frame.size())) {
                why = ImportFault::InputTooSmall;
                return false;
            }
            uint8_t* to = rgb.data() + f * pixels * 3;
            for (size_t i = 0; i < pixels; ++i) {
                int32_t index = frame[i * bytes];
                if (bytes == 2) {
                    const uint16_t w = d.LittleEndian ? uint16_t(frame[2 * i] | frame[2 * i + 1] << 8)
                                                      : uint16_t(frame[2 * i] << 8 | frame[2 * i + 1]);
                    index = d.IsSigned ? int32_t(int16_t(w)) : int32_t(w);
                } else if (d.IsSigned) {
                    index = int8_t(frame[i]);
                }
                for (int c = 0; c < 3; ++c) to[3 * i + size_t(c)] = lut.Colour(c, index);
            }
        }
        return true;
    }
    if (d.BitsAllocated != 8 || d.SamplesPerPixel != 3) {
        why = ImportFault::OnlyYbr8;
        return false;
    }
    const size_t frameBytes = d.Ybr422 ? pixels * 2 : pixels * 3;
    std::vector<uint8_t> frame(frameBytes);
    for (size_t f = 0; f < frames; ++f) {
        if (!in.read(d.ImageStart + int64_t(f * frameBytes), frame.data(), frameBytes)) {
            why = ImportFault::InputTooSmall;
            return false;
        }
        uint8_t* to = rgb.data() + f * pixels * 3;
        if (d.Ybr422) {
            // Two pixels of a row share one Cb and Cr: Y1 Y2 Cb Cr.
            for (size_t y = 0; y < size_t(d.Rows); ++y)
                for (size_t x = 0; x < size_t(d.Columns); ++x) {
                    const size_t pair = (y * size_t(d.Columns) + (x & ~size_t(1))) * 2;
                    ybrToRgb(frame[pair + (x & 1)], frame[pair + 2], frame[pair + 3],
                             to + 3 * (y * size_t(d.Columns) + x));
                }
        } else if (d.PlanarConfiguration == 1) {
            for (size_t i = 0; i < pixels; ++i)
                ybrToRgb(frame[i], frame[pixels + i], frame[2 * pixels + i], to + 3 * i);
        } else {
            for (size_t i = 0; i < pixels; ++i) ybrToRgb(frame[3 * i], frame[3 * i + 1], frame[3 * i + 2], to + 3 * i);
        }
    }
    return true;
}

}  // namespace

std::string ImportProblemText(const ImportProblem& p) {
    switch (p.Fault) {
        case ImportFault::None: return {};
        case ImportFault::InputTooSmall: return "The input file is too small. Unable to convert data.";
        case ImportFault::NoImageReport: return "'" + p.Path + "' holds no image (a report) and cannot be imported as a picture.";
        case ImportFault::NoPixelData: return "'" + p.Path + "' holds no image (no pixel data) and cannot be imported as a picture.";
        case ImportFault::NoImage: return "'" + p.Path + "' holds no image and cannot be imported as a picture.";
        case ImportFault::PaletteUnreadable: return "The palette of this colour image cannot be read.";
        case ImportFault::OnlyYbr8: return "Only 8-bit YBR colour images can be imported.";
        case ImportFault::ScanNotGrey: return "The scanner's picture " + p.Path + " is not a grey image: no object was made.";
        case ImportFault::ScanUnreadable: return "The scanner's picture " + p.Path + " cannot be read: no object was made.";
    }
    return {};
}

ImportProblem DicomImageRefusal(const std::string& file) {
    imageio::DICOMdata d;
    imageio::InitDICOMdata(d);
    bool recognised = false, ok = false;
    std::string headerText, fileName = file;
    imageio::ReaderTables tables;
    // With the header text, as the value texts (the SOP Class UID among them) come only with it.
    imageio::ReadDicomHeader(true, true, false, false, false, false, false, d, recognised, ok, headerText, fileName,
                             tables);
    // Only a DICOM object that is surely no image is refused here; anything else is left to the
    // view, which names what it cannot read.
    const bool dicom = !d.SOPClassUID.empty() || d.IsStructuredReport;
    if (!dicom || !holdsNoImage(d)) return {};
    return {d.IsStructuredReport ? ImportFault::NoImageReport : ImportFault::NoPixelData, file};
}

namespace {

std::string fromDicomFile(const ImportContext& ctx, const ImportFields& f, const ImportImageState& image,
                          const std::string& target, const std::string& seriesNumber,
                          const std::string& instanceNumber, const std::string& studyUID,
                          const std::string& seriesUID) {
    imageio::DICOMdata d;
    imageio::InitDICOMdata(d);
    bool recognised = false, ok = false;
    std::string headerText, fileName = image.FileName;
    imageio::ReaderTables tables;
    // The value texts are read only along with the header text: without it the fields that stay as
    // read (series description, body part, exposure values) would come back empty.
    imageio::ReadDicomHeader(true, true, false, false, false, false, true, d, recognised, ok, headerText, fileName,
                             tables);
    // A report or another object without pixels would become an image of nothing.
    if (d.IsStructuredReport || (recognised && (d.Columns <= 0 || d.Rows <= 0 || d.ImageStart <= 0) &&
                                 !d.SOPClassUID.empty())) {
        inform(ctx, {ImportFault::NoImage, image.FileName});
        return {};
    }
    // A header that describes an image whose pixels the file does not hold is a file too short.
    if (!ok && d.Columns > 0 && d.Rows > 0 && d.ImageStart > 0) {
        inform(ctx, {ImportFault::InputTooSmall});
        return {};
    }
    if (!ok || !recognised || d.Columns <= 0 || d.Rows <= 0) {
        log3(ctx, "Import Dialog", "Caught crash in DCM Creation Function");
        return {};
    }
    // Compressed pixel data copied as if it were raw would make a valid-looking object of noise,
    // whatever its length: it is refused like a file too short for its frames.
    if (!uncompressed(d)) {
        inform(ctx, {ImportFault::InputTooSmall});
        return {};
    }
    d.WindowWidth = static_cast<int32_t>(platform::delphiRound(image.WindowWidth));
    d.WindowCenter = static_cast<int32_t>(platform::delphiRound(image.WindowCenter));
    d.PatientName = core::CleanIndexField(f.PatientName);
    d.PatientID = f.PatientID;
    d.PatientSex = f.PatientSex;
    d.PatientBirthDate = dicomDate(f.BirthDate);
    d.StudyDate = dicomDate(f.StudyDate);
    d.AcquisitionTime = core::DicomTimeNow();
    d.ContentTime = d.AcquisitionTime;
    d.StudyDescription = f.StudyDescription;
    d.StudyInstanceUID = studyUID;
    d.SeriesInstanceUID = seriesUID;
    d.SOPInstanceUID = dicom::MakeUID(3, ctx.UIDSeed);
    d.SeriesNumberText = seriesNumber;
    d.InstanceNumberText = instanceNumber;
    d.InstitutionName = f.Institution.empty() ? f.DefaultInstitution : f.Institution;
    d.ReferringPhysicianName = core::CleanIndexField(f.ReferringPhysician);
    d.PerformingPhysicianName = core::CleanIndexField(f.PerformingPhysician);
    d.OperatorsName = core::CleanIndexField(f.Operator);
    d.AccessionNumber = f.AccessionNumber;
    d.RescaleSlope = 1.0f;
    d.RescaleIntercept = 0.0f;
    const bool scanner = IsScannerImageName(image.FileName);
    d.Modality = scanner ? "CR" : f.Modality;
    d.SOPClassUID = scanner ? kCRClass : kSCClass;
    if (f.MarkersOn) d.PatientOrientation = f.PatientOrientation;
    if (d.FrameCount < 1) d.FrameCount = 1;
    if (d.SamplesPerPixel < 1) d.SamplesPerPixel = 1;
    // The object is written MONOCHROME2 or RGB: palette indices copied as they are would show as
    // grey, YBR samples labelled RGB as wrong colours; both become RGB.
    const bool palette = d.SamplesPerPixel == 1 && d.Photometric == 3;
    const bool ybr = d.Photometric == 4;
    if (palette || ybr) {
        const int64_t pixelCount = int64_t(d.Columns) * d.Rows;
        const int64_t sourceFrame = palette ? pixelCount * (d.BitsAllocated / 8)
                                            : (d.Ybr422 ? pixelCount * 2 : pixelCount * 3);
        std::error_code ec;
        const auto sourceSize = fs::file_size(image.FileName, ec);
        if (pixelCount * 3 * d.FrameCount > INT32_MAX - 4096 || ec ||
            int64_t(sourceSize) < sourceFrame * d.FrameCount + d.ImageStart) {
            inform(ctx, {ImportFault::InputTooSmall});
            return {};
        }
        PixelSource in(image.FileName);
        std::vector<uint8_t> rgb;
        ImportFault why = ImportFault::None;
        std::string detail;
        if (!in.ok()) return {};
        if (!colourFramesToRgb(d, tables, in, rgb, why, detail)) {
            // The palette reader's own reason is for the log; the person is told the cause.
            if (!detail.empty()) log3(ctx, "Import Dialog", "Palette: " + detail);
            inform(ctx, {why});
            return {};
        }
        d.SamplesPerPixel = 3;
        d.PlanarConfiguration = 0;
        d.BitsAllocated = d.BitsStored = 8;
        d.IsSigned = false;
        d.Photometric = 3;
        const bool pad = rgb.size() % 2 != 0;
        d.PixelDataLength = static_cast<int32_t>(rgb.size() + (pad ? 1 : 0));
        std::vector<uint8_t> header;
        if (!imageio::BuildSecondaryCaptureHeader(d, header, true) || !writeObjectBytes(target, header, rgb, pad)) {
            std::error_code rm;
            fs::remove(target, rm);
            return {};
        }
        return target;
    }

    const int64_t bytesPerSample = platform::delphiRound(d.BitsAllocated / 8.0);
    const int64_t frameSize = int64_t(d.Columns) * d.Rows * bytesPerSample * d.SamplesPerPixel;
    const int64_t total = frameSize * d.FrameCount;
    if (frameSize <= 0 || total > INT32_MAX - 4096) {
        inform(ctx, {ImportFault::InputTooSmall});
        return {};
    }
    std::error_code ec;
    const auto sourceSize = fs::file_size(image.FileName, ec);
    if (ec || int64_t(sourceSize) < total + d.ImageStart) {
        inform(ctx, {ImportFault::InputTooSmall});
        return {};
    }
    const bool swap = d.LittleEndian == 0 && bytesPerSample == 2;
    PixelSource in(image.FileName);
    if (!in.ok()) return {};
    if (scanner && d.BitsStored == 12 && bytesPerSample == 2) {
        std::vector<uint8_t> first(static_cast<size_t>(frameSize));
        if (!in.read(d.ImageStart, first.data(), first.size())) {
            inform(ctx, {ImportFault::InputTooSmall});
            return {};
        }
        if (swap)
            for (size_t i = 0; i + 1 < first.size(); i += 2) std::swap(first[i], first[i + 1]);
        const int middle = exposureMiddle(first, d.Columns, d.Rows);
        if (middle > 0) d.Sensitivity = std::log10(static_cast<double>(middle));
    }
    // An element's value is of even length: an odd pixel count of bytes gets one pad byte.
    const bool pad = total % 2 != 0;
    d.PixelDataLength = static_cast<int32_t>(total + (pad ? 1 : 0));
    if (d.BitsAllocated == 16 && ctx.Journal) ctx.Journal(f, d);

    std::vector<uint8_t> header;
    if (!imageio::BuildSecondaryCaptureHeader(d, header, true)) return {};
    // The header, then the frames straight from the source file (the kernel copies them when
    // no byte has to change), then the pad byte.
    if (!writeObjectFile(target, header, in, d.ImageStart, total, swap, pad)) {
        std::error_code rm;
        fs::remove(target, rm);
        return {};
    }
    return target;
}

}  // namespace

std::string ImportNumberText(int k) {
    const std::string s = "000" + std::to_string(k);
    return s.size() > 5 ? s.substr(s.size() - 5) : s;
}

int CalculateAge(const QDate& BirthDate, const QDate& Date) {
    if (!BirthDate.isValid() || !Date.isValid() || BirthDate == Date) return 0;
    int years = Date.year() - BirthDate.year();
    if (Date.month() < BirthDate.month() || (Date.month() == BirthDate.month() && Date.day() < BirthDate.day()))
        --years;
    return years;
}

void BeginImportRun(ImportRunState& state, const std::string& uidSeed) {
    ++state.SeriesCounter;
    state.SeriesText = ImportNumberText(state.SeriesCounter);
    if (state.ImportStudyUID.empty()) state.ImportStudyUID = dicom::MakeUID(1, uidSeed);
    state.LastImportStudyUID = state.ImportStudyUID;
    state.RunSeriesUID = dicom::MakeUID(2, uidSeed);
}

ImportObjectIds ImportIdsFor(ImportRunState& state, int position, int splitMode, const std::string& uidSeed) {
    ImportObjectIds ids;
    const std::string number = ImportNumberText(position);
    ids.BaseName = "Image" + number;
    switch (splitMode) {
    case kSplitStudies:
        state.LastImportStudyUID.clear();
        ++state.SeriesCounter;
        ids.SeriesNumber = state.SeriesText;
        ids.InstanceNumber = "0001";
        ids.StudyInstanceUID = dicom::MakeUID(1, uidSeed);
        ids.SeriesInstanceUID = dicom::MakeUID(2, uidSeed);
        break;
    case kSplitSeries:
        ids.SeriesNumber = number;
        ids.InstanceNumber = "0001";
        ids.StudyInstanceUID = state.ImportStudyUID;
        ids.SeriesInstanceUID = dicom::MakeUID(2, uidSeed);
        break;
    default:
        ids.SeriesNumber = state.SeriesText;
        ids.InstanceNumber = number;
        ids.StudyInstanceUID = state.ImportStudyUID;
        ids.SeriesInstanceUID = state.RunSeriesUID;
        break;
    }
    return ids;
}

namespace {

// An uncompressed 24-bit BMP whose rows the file holds in full: the picture library reads it
// as it is, so its copy serves as the spool bitmap without being decoded and written again.
bool plainBmp24(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    uint8_t h[54];
    if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[0] != 'B' || h[1] != 'M') return false;
    auto u32 = [&](int at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
    const uint32_t offset = u32(10), info = u32(14), compression = u32(30);
    const int32_t w = int32_t(u32(18)), hgt = int32_t(u32(22));
    const int bits = h[28] | h[29] << 8, planes = h[26] | h[27] << 8;
    if (info < 40 || info > 124 || bits != 24 || planes != 1 || compression != 0 || w <= 0 || w > 65535 || hgt == 0 ||
        hgt < -65535 || hgt > 65535)
        return false;
    const uint64_t rows = uint64_t(hgt < 0 ? -int64_t(hgt) : hgt);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return !ec && offset >= 14 + info && offset + ((uint64_t(w) * 3 + 3) & ~uint64_t(3)) * rows <= size;
}

}  // namespace

PreviewOutcome MakePreviewObject(core::TdcmImageClass& library, const std::string& picture, bool jpeg,
                                 const std::string& spoolFolder, int n, std::string& objectFile) {
    const std::string bmp = spoolFolder + "Image" + std::to_string(n) + ".bmp";
    const std::string dcm = spoolFolder + "Image" + std::to_string(n) + ".dcm";
    std::error_code ec;
    // A bitmap of an earlier picture of this number would be taken for this one's by the edits.
    if (!fs::equivalent(picture, bmp, ec)) fs::remove(bmp, ec);
    // The library reads a plain 24-bit BMP or a JPEG by its name: nothing is written but the
    // object. A name the library cannot open as it stands, or another kind of bitmap, is decoded
    // here and handed over as a 24-bit bitmap in the spool folder.
    if (jpeg ? fs::is_regular_file(picture, ec) : plainBmp24(picture)) {
        library.ConvertBitmapToDicom(picture, dcm, core::TStudyInfo{}, "", "", "", "", "Secondary Capture Sequence");
        if (fs::exists(dcm, ec)) {
            objectFile = dcm;
            return PreviewOutcome::Made;
        }
        if (!jpeg) return PreviewOutcome::NotMade;
    }
    QImage bitmap;
    if (!bitmap.load(QString::fromStdString(platform::cp1252ToUtf8(picture)), jpeg ? "JPEG" : "BMP")) return PreviewOutcome::Unreadable;
    bitmap = bitmap.convertToFormat(QImage::Format_RGB888);
    if (bitmap.width() <= 0 || bitmap.height() <= 0) return PreviewOutcome::NotMade;
    if (core::SavePicture(bitmap, platform::cp1252ToUtf8(bmp), "BMP") != 0) return PreviewOutcome::NotMade;
    library.ConvertBitmapToDicom(bmp, dcm, core::TStudyInfo{}, "", "", "", "", "Secondary Capture Sequence");
    if (!fs::exists(dcm, ec)) return PreviewOutcome::NotMade;
    objectFile = dcm;
    return PreviewOutcome::Made;
}

bool WriteBitmapOfObject(const std::string& object, const std::string& bitmap) {
    imageio::DICOMdata d;
    imageio::InitDICOMdata(d);
    bool recognised = false, ok = false;
    std::string headerText, fileName = object;
    imageio::ReaderTables tables;
    imageio::ReadDicomHeader(true, false, false, false, false, false, false, d, recognised, ok, headerText, fileName,
                             tables);
    if (!ok || !recognised || !uncompressed(d) || d.BitsAllocated != 8 || d.Columns <= 0 || d.Rows <= 0 ||
        d.Columns > 65535 || d.Rows > 65535 || (d.SamplesPerPixel != 1 && d.SamplesPerPixel != 3) ||
        (d.SamplesPerPixel == 3 && d.PlanarConfiguration != 0) || d.ImageStart <= 0)
        return false;
    const size_t rowBytes = size_t(d.Columns) * size_t(d.SamplesPerPixel);
    std::vector<uint8_t> pixels(rowBytes * size_t(d.Rows));
    PixelSource in(object);
    if (!in.ok() || !in.read(d.ImageStart, pixels.data(), pixels.size())) return false;
    QImage picture(d.Columns, d.Rows, QImage::Format_RGB888);
    for (int y = 0; y < d.Rows; ++y) {
        const uint8_t* from = pixels.data() + rowBytes * size_t(y);
        uchar* to = picture.scanLine(y);
        if (d.SamplesPerPixel == 3) {
            std::copy(from, from + rowBytes, to);
        } else {
            for (int x = 0; x < d.Columns; ++x) to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
        }
    }
    return core::SavePicture(picture, platform::cp1252ToUtf8(bitmap), "BMP") == 0;
}

void RemovePreviewObject(const std::string& objectFile) {
    std::error_code ec;
    fs::remove(objectFile, ec);
    fs::remove(objectFile + ".bak", ec);
    fs::remove(fs::path(objectFile).replace_extension(".bmp"), ec);
}

bool IsScannerImageName(const std::string& fileName) {
    return upper(fs::path(fileName).filename().string()).find("OREX") != std::string::npos;
}

std::string CreateDCMFile(const ImportContext& ctx, const ImportFields& fields, const ImportImageState& image,
                          const std::string& baseName, const std::string& seriesNumber,
                          const std::string& instanceNumber, const std::string& studyUID,
                          const std::string& seriesUID) {
    const std::string target = ctx.ConverterFolder + baseName + ".dcm";
    try {
        if (extensionUpper(image.FileName) == ".DCM") {
            // A picture's preview object stays: the object made of it may yet not reach the store,
            // and the picture is then imported again from it.
            return fromDicomFile(ctx, fields, image, target, seriesNumber, instanceNumber, studyUID, seriesUID);
        }

        const std::string bitmap = ctx.ConverterFolder + baseName + ".BMP";
        if (!ctx.RenderToBitmap || !ctx.RenderToBitmap(image.FileName, bitmap)) return {};
        if (!ctx.PictureLibrary) return {};
        core::TStudyInfo study;
        study.PatientName = core::CleanIndexField(fields.PatientName);
        study.PatientID = fields.PatientID;
        study.PatientAge = std::to_string(CalculateAge(fields.BirthDate, QDate::currentDate())) + "Y";
        study.PatientSex = fields.PatientSex;
        study.PatientBirthDate = dicomDate(fields.BirthDate);
        study.StudyDate = dicomDate(fields.StudyDate);
        study.StudyID.assign(1, '1');  // not from a literal: GCC 12 warns of a copy of unbounded size
        study.StudyDescription = fields.StudyDescription;
        study.StudyInstanceUID = studyUID;
        study.InstitutionName = fields.DefaultInstitution;
        study.ReferringPhysicianName = core::CleanIndexField(fields.ReferringPhysician);
        study.ModalitiesInStudy = fields.Modality;
        study.AccessionNumber = fields.AccessionNumber;
        ctx.PictureLibrary->ConvertBitmapToDicom(bitmap, target, study, seriesUID, seriesNumber,
                                                 dicom::MakeUID(3, ctx.UIDSeed), instanceNumber,
                                                 "Secondary Capture Sequence");
        std::error_code ec;
        return fs::exists(target, ec) ? target : std::string();
    } catch (...) {
        log3(ctx, "Import Dialog", "Caught crash in DCM Creation Function");
        std::error_code ec;
        fs::remove(target, ec);
        return {};
    }
}

int FindHistogramPeak(const view::filters::Histogram4097& h) {
    int result = 0;
    for (int i = 20; i <= 4080; ++i) {
        const int next = h[i + 1];
        const int64_t limit = platform::delphiRound(0.8 * next);
        if (h[i] > result && next > limit && h[i + 2] > limit) result = h[i];
    }
    return result;
}

void FindHistogramWindow(const view::filters::Histogram4097& h, int peak, int& low, int& high, int& middle) {
    const int64_t threshold = platform::delphiRound(peak * 10 / 100.0);
    int start = 0, end = 0, best = 0;
    low = high = middle = 0;
    for (int i = 20; i <= 4080; ++i) {
        if (h[i] == 0) continue;
        if (h[i] > threshold) {
            if (start == 0) start = i;
            else end = i;
        } else if (start > 0) {
            if (end - start > best) {
                low = start;
                high = end;
                best = end - start;
            }
            start = end = 0;
        }
    }
    middle = high > 0 ? static_cast<int>(platform::delphiRound(low + (high - low) / 2.0)) : 0;
}

}  // namespace varkon::exchange
