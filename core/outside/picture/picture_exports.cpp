// The picture library's entry point: a BMP, JPEG or PNG picture becomes a secondary-capture
// DICOM object with the patient and study fields of the caller's study record.
#include <QImage>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "core/binding/outside_libraries.h"
#include "dicom/uid.h"
#include "imageio/sc_writer.h"
#include "zondra/query_records.h"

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
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        out.close();
        if (!out) {
            std::remove(part.c_str());
            return false;
        }
    }
    if (std::rename(part.c_str(), file.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

}  // namespace

extern "C" uint8_t ConvertPictureToDicom(const char* pictureFile, const char* dicomFile, const TList* study,
                                         const char* seriesInstanceUID, const char* seriesNumber,
                                         const char* seriesDescription, const char* sopInstanceUID,
                                         const char* instanceNumber) {
    try {
        if (!pictureFile || !dicomFile || !*dicomFile) return 0;
        QImage picture(QString::fromLocal8Bit(pictureFile));
        if (picture.isNull() || picture.width() > 65535 || picture.height() > 65535) return 0;
        const bool grey = picture.isGrayscale();
        picture = picture.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);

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
        d.Rows = picture.height();
        d.Columns = picture.width();
        d.SamplesPerPixel = grey ? 1 : 3;
        d.PlanarConfiguration = 0;
        d.BitsAllocated = d.BitsStored = 8;
        d.FrameCount = 1;
        d.WindowCenter = d.WindowWidth = -666;
        d.RescaleSlope = 1;
        d.RescaleIntercept = 0;
        d.PixelSpacingX = d.PixelSpacingY = 1.0;

        const size_t rowBytes = static_cast<size_t>(d.Columns) * static_cast<size_t>(d.SamplesPerPixel);
        std::vector<uint8_t> pixels;
        pixels.reserve(rowBytes * static_cast<size_t>(d.Rows) + 1);
        for (int y = 0; y < d.Rows; ++y) {
            const uint8_t* line = picture.constScanLine(y);
            pixels.insert(pixels.end(), line, line + rowBytes);
        }
        if (pixels.size() % 2) pixels.push_back(0);
        d.PixelDataLength = static_cast<int32_t>(pixels.size());
        std::vector<uint8_t> header;
        if (!varkon::imageio::BuildSecondaryCaptureHeader(d, header)) return 0;
        return writeObject(dicomFile, header, pixels) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
