#pragma once
// A realistic CT series for the benchmarks, made at run time with DCMTK: 512 x 512 slices of
// 16 bits allocated and 12 stored, a body outline with soft tissue, a bone ring and noise (so
// that compression has real work to do), and the few dozen patient, study, series, frame of
// reference, equipment and image attributes a scanner writes, one nested sequence included.
// Every slice has its own SOP Instance UID, position and pixels.
//
// The one generator of every benchmark that needs a CT series, ours against DCMTK's or against
// another program: the inputs are made by neither side's own writer. Header only; a benchmark
// that includes it links DCMTK. The network benchmarks check what arrived with
// bench/zondra_common/series_files.h.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline std::vector<Uint16> ctSlicePixels(int z, int size, std::mt19937& rng) {
    std::vector<Uint16> px(size_t(size) * size);
    std::normal_distribution<double> noise(0, 12);
    const double c = size / 2.0;
    // The body's depth changes along the series but stays inside the field of view, however
    // many slices there are.
    const double depth = size * (0.29 + 0.04 * std::sin(z * 0.02));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = (x - c) / (size * 0.39), dy = (y - c) / depth;
            const double r = dx * dx + dy * dy;
            double v = r < 1 ? 1040 + 40 * std::sin(x * 0.05 + z * 0.1) : 24;
            if (r > 0.85 && r < 1) v = 2200;
            v += noise(rng);
            px[size_t(y) * size + x] = static_cast<Uint16>(std::clamp(v, 0.0, 4095.0));
        }
    return px;
}

// Writes slice z (from 0) of the series into `file` in `xfer`; false when DCMTK failed.
inline bool writeCtSlice(const std::string& file, int z, int size, const std::string& studyUid,
                         const std::string& seriesUid, const std::string& frameUid, std::mt19937& rng,
                         E_TransferSyntax xfer = EXS_LittleEndianExplicit) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    char uid[100];
    const std::string n = std::to_string(z + 1);
    char pos[64];
    std::snprintf(pos, sizeof pos, "-249.51\\-374.51\\%.2f", -120.0 + z * 1.25);
    char loc[32];
    std::snprintf(loc, sizeof loc, "%.2f", -120.0 + z * 1.25);
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyDate, "20240312");
    ds->putAndInsertString(DCM_SeriesDate, "20240312");
    ds->putAndInsertString(DCM_AcquisitionDate, "20240312");
    ds->putAndInsertString(DCM_ContentDate, "20240312");
    ds->putAndInsertString(DCM_StudyTime, "101523");
    ds->putAndInsertString(DCM_ContentTime, "101547.250");
    ds->putAndInsertString(DCM_AccessionNumber, "A20240312-17");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_Manufacturer, "Bench Scanners");
    ds->putAndInsertString(DCM_InstitutionName, "General Hospital");
    ds->putAndInsertString(DCM_ReferringPhysicianName, "Smith^Anna");
    ds->putAndInsertString(DCM_StudyDescription, "CT THORAX WITH CONTRAST");
    ds->putAndInsertString(DCM_SeriesDescription, "Thorax 1.25mm");
    ds->putAndInsertString(DCM_ManufacturerModelName, "Model 64");
    {
        DcmItem* item = nullptr;
        if (ds->findOrCreateSequenceItem(DCM_ReferencedPerformedProcedureStepSequence, item, -2).good() && item) {
            item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass);
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, studyUid.c_str());
        }
    }
    ds->putAndInsertString(DCM_PatientName, "Bench^Series^Q");
    ds->putAndInsertString(DCM_PatientID, "BENCH-0042");
    ds->putAndInsertString(DCM_PatientBirthDate, "19570623");
    ds->putAndInsertString(DCM_PatientSex, "F");
    ds->putAndInsertString(DCM_PatientAge, "066Y");
    ds->putAndInsertString(DCM_BodyPartExamined, "CHEST");
    ds->putAndInsertString(DCM_SliceThickness, "1.25");
    ds->putAndInsertString(DCM_KVP, "120");
    ds->putAndInsertString(DCM_DataCollectionDiameter, "500");
    ds->putAndInsertString(DCM_ReconstructionDiameter, "500");
    ds->putAndInsertString(DCM_GantryDetectorTilt, "0");
    ds->putAndInsertString(DCM_ExposureTime, "500");
    ds->putAndInsertString(DCM_XRayTubeCurrent, "250");
    ds->putAndInsertString(DCM_ConvolutionKernel, "STANDARD");
    ds->putAndInsertString(DCM_PatientPosition, "HFS");
    ds->putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    ds->putAndInsertString(DCM_StudyID, "17");
    ds->putAndInsertString(DCM_SeriesNumber, "3");
    ds->putAndInsertString(DCM_AcquisitionNumber, "1");
    ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
    ds->putAndInsertString(DCM_ImagePositionPatient, pos);
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_FrameOfReferenceUID, frameUid.c_str());
    ds->putAndInsertString(DCM_SliceLocation, loc);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, Uint16(size));
    ds->putAndInsertUint16(DCM_Columns, Uint16(size));
    ds->putAndInsertString(DCM_PixelSpacing, "0.9765625\\0.9765625");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_WindowCenter, "40\\400");
    ds->putAndInsertString(DCM_WindowWidth, "400\\1500");
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertString(DCM_RescaleType, "HU");
    const auto px = ctSlicePixels(z, size, rng);
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    return ff.saveFile(file.c_str(), xfer).good();
}

// The identifiers a series was made with, for a benchmark that must find where it was filed.
struct CtSeriesIds {
    std::string study, series, frame;
};

// Writes `count` slices as dir/ct0001.dcm ... and gives their names; empty on failure. With
// `ids`, also gives the study, series and frame of reference UIDs.
inline std::vector<std::string> makeCtSeries(const std::filesystem::path& dir, int count, int size = 512,
                                             unsigned seed = 7,
                                             E_TransferSyntax xfer = EXS_LittleEndianExplicit,
                                             CtSeriesIds* ids = nullptr) {
    std::filesystem::create_directories(dir);
    std::mt19937 rng(seed);
    char study[100], series[100], frame[100];
    dcmGenerateUniqueIdentifier(study, SITE_STUDY_UID_ROOT);
    dcmGenerateUniqueIdentifier(series, SITE_SERIES_UID_ROOT);
    dcmGenerateUniqueIdentifier(frame, SITE_INSTANCE_UID_ROOT);
    if (ids) *ids = {study, series, frame};
    std::vector<std::string> files;
    for (int z = 0; z < count; ++z) {
        char name[32];
        std::snprintf(name, sizeof name, "ct%04d.dcm", z + 1);
        files.push_back((dir / name).string());
        if (!writeCtSlice(files.back(), z, size, study, series, frame, rng, xfer)) return {};
    }
    return files;
}

// Median of the values (the upper middle for an even count).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
