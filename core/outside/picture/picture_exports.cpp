// The picture library's entry point: a BMP, JPEG or PNG picture becomes a secondary-capture
// DICOM object with the patient and study fields of the caller's study record.
#include <QImage>

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/binding/outside_libraries.h"
#include "dicom/uid.h"
#include "imageio/sc_writer.h"
#include "zondra/query_records.h"
#include "platform/write_road.h"

// The version the file carries, as the workstation's version reader finds it in a library.
extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

namespace {

std::string text(const char* p) { return p ? std::string(p) : std::string(); }

// DICOM dates only: a date in another form is left out rather than written wrongly.
std::string dicomDate(const char* p) {
    std::string t = text(p);
    if (t.size() != 8) return {};
    for (char c : t)
        if (c < '0' || c > '9') return {};
    return t;
}

// A given UID must be a valid one; an empty one is made here.
bool uidOrNew(const char* given, int kind, std::string& out) {
    out = text(given);
    if (out.empty()) {
        out = varkon::dicom::MakeUID(kind, "OLVET");
        return true;
    }
    return varkon::dicom::IsValidUid(out);
}

bool writeObject(const std::string& file, const std::vector<uint8_t>& header, const std::vector<uint8_t>& pixels) {
    std::string bytes(header.begin(), header.end());
    bytes.append(pixels.begin(), pixels.end());
    return varkon::platform::WriteWhole(file, bytes) == 0;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An uncompressed 24-bit colour BMP straight into the object's pixel order (RGB, top row
// first), in one pass over the file's bytes. Anything else (other depths, compression, a
// truncated file, a picture that is grey throughout, which becomes a one-sample object) is left
// to the picture reader: false, and the caller reads it the general way.
bool readColourBmp24(const char* file, int& width, int& height, std::vector<uint8_t>& pixels) {
    std::FILE* f = std::fopen(file, "rb");
    if (!f) return false;
    // The file's bytes, not cleared first: every byte is read over.
    std::unique_ptr<uint8_t[]> bytes;
    size_t n = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 54 && size < (1L << 31) && std::fseek(f, 0, SEEK_SET) == 0) {
            bytes.reset(new uint8_t[size_t(size)]);
            n = std::fread(bytes.get(), 1, size_t(size), f) == size_t(size) ? size_t(size) : 0;
        }
    }
    std::fclose(f);
    if (n < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    const uint32_t offset = le32(&bytes[10]), infoSize = le32(&bytes[14]);
    const int32_t w = int32_t(le32(&bytes[18])), h = int32_t(le32(&bytes[22]));
    const uint16_t planes = uint16_t(bytes[26] | bytes[27] << 8), bits = uint16_t(bytes[28] | bytes[29] << 8);
    const uint32_t compression = le32(&bytes[30]);
    if (infoSize < 40 || infoSize > 124 || planes != 1 || bits != 24 || compression != 0) return false;
    if (w <= 0 || w > 65535 || h == 0 || h < -65535 || h > 65535) return false;
    const uint64_t rows = uint64_t(h < 0 ? -int64_t(h) : h);
    const uint64_t stride = (uint64_t(w) * 3 + 3) & ~uint64_t(3);
    if (offset < 14 + infoSize || offset + stride * rows > n) return false;
    const size_t rowBytes = size_t(w) * 3;
    auto row = [&](uint64_t y) { return bytes.get() + offset + stride * (h > 0 ? rows - 1 - y : y); };
    // A picture grey throughout goes the general way; most pictures show colour at once.
    bool grey = true;
    for (uint64_t y = 0; y < rows && grey; ++y) {
        const uint8_t* src = row(y);
        for (size_t x = 0; x < rowBytes; x += 3)
            if (src[x] != src[x + 1] || src[x + 1] != src[x + 2]) {
                grey = false;
                break;
            }
    }
    if (grey) return false;
    pixels.resize(rowBytes * rows + ((rowBytes * rows) % 2));
    for (uint64_t y = 0; y < rows; ++y) {
        // Rows are stored bottom row first unless the height is negative; samples as B, G, R.
        const uint8_t* src = row(y);
        uint8_t* dst = pixels.data() + rowBytes * y;
        for (size_t x = 0; x < rowBytes; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
    }
    if (pixels.size() > rowBytes * rows) pixels.back() = 0;
    width = w;
    height = int(rows);
    return true;
}

}  // namespace

extern "C" uint8_t ConvertPictureToDicom(const char* pictureFile, const char* dicomFile, const TList* study,
                                         const char* seriesInstanceUID, const char* seriesNumber,
                                         const char* seriesDescription, const char* sopInstanceUID,
                                         const char* instanceNumber) {
    try {
        if (!pictureFile || !dicomFile || !*dicomFile) return 0;
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        QImage picture;
        bool grey = false;
        if (!readColourBmp24(pictureFile, width, height, pixels)) {
            pixels.clear();
            picture = QImage(QString::fromLocal8Bit(pictureFile));
            if (picture.isNull() || picture.width() > 65535 || picture.height() > 65535) return 0;
            grey = picture.isGrayscale();
            picture = picture.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
            width = picture.width();
            height = picture.height();
        }

        using varkon::imageio::DICOMdata;
        DICOMdata d;
        varkon::imageio::InitDICOMdata(d);
        const auto* s = static_cast<const StudyInfo*>(TList_Get(study, 0));
        std::string studyUid;
        if (!uidOrNew(s ? s->StudyInstanceUID : nullptr, 1, studyUid)) return 0;
        if (!uidOrNew(seriesInstanceUID, 2, d.SeriesInstanceUID)) return 0;
        if (!uidOrNew(sopInstanceUID, 3, d.SOPInstanceUID)) return 0;
        d.StudyInstanceUID = studyUid;
        if (s) {
            d.PatientName = text(s->PatientName);
            d.PatientID = text(s->PatientID);
            d.PatientSex = text(s->PatientSex);
            d.PatientBirthDate = dicomDate(s->PatientBirthDate);
            d.StudyDate = dicomDate(s->StudyDate);
            d.AcquisitionTime = text(s->StudyTime);
            d.StudyDescription = text(s->StudyDescription);
            d.InstitutionName = text(s->InstitutionName);
            d.ReferringPhysicianName = text(s->ReferringPhysicianName);
            d.AccessionNumber = text(s->AccessionNumber);
            d.StudyNumber = 0;
            for (char c : text(s->StudyID))
                if (c >= '0' && c <= '9' && d.StudyNumber < 100000000) d.StudyNumber = d.StudyNumber * 10 + (c - '0');
        }
        d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
        d.Modality = "OT";
        // The study's first modality names the object's, when it is a plain code.
        if (s) {
            std::string m = text(s->ModalitiesInStudy);
            m = m.substr(0, m.find('\\'));
            const bool code = !m.empty() && m.size() <= 16 &&
                              m.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
            if (code) d.Modality = m;
        }
        d.SeriesDescription = text(seriesDescription);
        d.SeriesNumberText = text(seriesNumber);
        d.InstanceNumberText = text(instanceNumber);
        d.Rows = height;
        d.Columns = width;
        d.SamplesPerPixel = grey ? 1 : 3;
        d.PlanarConfiguration = 0;
        d.BitsAllocated = d.BitsStored = 8;
        d.FrameCount = 1;
        d.WindowCenter = d.WindowWidth = -666;
        d.RescaleSlope = 1;
        d.RescaleIntercept = 0;
        d.PixelSpacingX = d.PixelSpacingY = 1.0;

        if (!picture.isNull()) {
            const size_t rowBytes = static_cast<size_t>(d.Columns) * static_cast<size_t>(d.SamplesPerPixel);
            pixels.reserve(rowBytes * static_cast<size_t>(d.Rows) + 1);
            for (int y = 0; y < d.Rows; ++y) {
                const uint8_t* line = picture.constScanLine(y);
                pixels.insert(pixels.end(), line, line + rowBytes);
            }
            if (pixels.size() % 2) pixels.push_back(0);
        }
        d.PixelDataLength = static_cast<int32_t>(pixels.size());
        std::vector<uint8_t> header;
        if (!varkon::imageio::BuildSecondaryCaptureHeader(d, header)) return 0;
        return writeObject(dicomFile, header, pixels) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
