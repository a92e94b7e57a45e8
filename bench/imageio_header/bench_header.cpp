// Reads the headers of every file in a folder of 2000 CT images (made here, in /tmp) with our
// header reader and with DCMTK's parser (pixel data left out), in the same run, and prints the
// times and their ratio.
//   bench_imageio_header [count] [folder]
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "imageio/dicom_header.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static void makeFiles(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<Uint16> pixels(256 * 256);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>((i * 2654435761u) >> 20);
    for (int i = 0; i < count; ++i) {
        DcmFileFormat ff;
        DcmDataset* ds = ff.getDataset();
        const std::string n = std::to_string(i + 1);
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.2.1143.7." + n).c_str());
        ds->putAndInsertString(DCM_StudyDate, "20240131");
        ds->putAndInsertString(DCM_SeriesDate, "20240131");
        ds->putAndInsertString(DCM_AcquisitionDate, "20240131");
        ds->putAndInsertString(DCM_ContentDate, "20240131");
        ds->putAndInsertString(DCM_StudyTime, "101530");
        ds->putAndInsertString(DCM_SeriesTime, "101531");
        ds->putAndInsertString(DCM_AcquisitionTime, "101532.123");
        ds->putAndInsertString(DCM_ContentTime, "101533.456");
        ds->putAndInsertString(DCM_AccessionNumber, "ACC123456");
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_Manufacturer, "Maker Inc.");
        ds->putAndInsertString(DCM_InstitutionName, "General Hospital");
        ds->putAndInsertString(DCM_ReferringPhysicianName, "Doe^Jane");
        ds->putAndInsertString(DCM_StudyDescription, "CT Head routine");
        ds->putAndInsertString(DCM_SeriesDescription, "Axial 5mm");
        ds->putAndInsertString(DCM_ManufacturerModelName, "Model 9");
        ds->putAndInsertString(DCM_PatientName, "Test^Patient^Middle");
        ds->putAndInsertString(DCM_PatientID, "PID000123");
        ds->putAndInsertString(DCM_PatientBirthDate, "19700101");
        ds->putAndInsertString(DCM_PatientSex, "F");
        ds->putAndInsertString(DCM_PatientAge, "054Y");
        ds->putAndInsertString(DCM_BodyPartExamined, "HEAD");
        ds->putAndInsertString(DCM_SliceThickness, "5");
        ds->putAndInsertString(DCM_KVP, "120");
        ds->putAndInsertString(DCM_DataCollectionDiameter, "500");
        ds->putAndInsertString(DCM_ReconstructionDiameter, "250");
        ds->putAndInsertString(DCM_XRayTubeCurrent, "250");
        ds->putAndInsertString(DCM_ExposureTime, "1000");
        ds->putAndInsertString(DCM_ConvolutionKernel, "STANDARD");
        ds->putAndInsertString(DCM_PatientPosition, "HFS");
        ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.5");
        ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.6");
        ds->putAndInsertString(DCM_StudyID, "S77");
        ds->putAndInsertString(DCM_SeriesNumber, "3");
        ds->putAndInsertString(DCM_AcquisitionNumber, "1");
        ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
        ds->putAndInsertString(DCM_ImagePositionPatient, ("-125\\-125\\" + std::to_string(i * 5)).c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertString(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.2.1143.8");
        ds->putAndInsertString(DCM_SliceLocation, std::to_string(i * 5).c_str());
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, 256);
        ds->putAndInsertUint16(DCM_Columns, 256);
        ds->putAndInsertString(DCM_PixelSpacing, "0.488281\\0.488281");
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertString(DCM_WindowCenter, "40\\400");
        ds->putAndInsertString(DCM_WindowWidth, "80\\2000");
        ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
        ds->putAndInsertString(DCM_RescaleSlope, "1");
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        const fs::path f = dir / ("img" + n + ".dcm");
        if (ff.saveFile(f.c_str(), EXS_LittleEndianExplicit).bad()) {
            std::fprintf(stderr, "cannot write %s\n", f.c_str());
            std::exit(1);
        }
    }
}

// Our reader with the flags of registering a file in the local database.
static long ours(const std::vector<std::string>& files, bool headerText) {
    long sum = 0;
    varkon::imageio::DICOMdata d;
    varkon::imageio::ReaderTables t;
    std::string ht;
    for (const auto& f : files) {
        bool rec = false, ok = false;
        std::string name = f;
        varkon::imageio::ReadDicomHeader(false, headerText, true, false, true, true, false, d, rec, ok, ht, name, t);
        if (!rec || !ok) {
            std::fprintf(stderr, "not read: %s\n", f.c_str());
            std::exit(1);
        }
        sum += d.Rows + d.InstanceNumber + static_cast<long>(d.PatientName.size()) + static_cast<long>(ht.size() & 1);
    }
    return sum;
}

// DCMTK: the file parsed without its pixel data, then the same values taken out.
static long dcmtkRead(const std::vector<std::string>& files, bool untilPixelData) {
    long sum = 0;
    for (const auto& f : files) {
        DcmFileFormat ff;
        const OFCondition c = untilPixelData
                                  ? ff.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                        ERM_autoDetect, DCM_PixelData)
                                  : ff.loadFile(f.c_str(), EXS_Unknown, EGL_noChange, 1024);
        if (c.bad()) {
            std::fprintf(stderr, "DCMTK could not read %s\n", f.c_str());
            std::exit(1);
        }
        DcmDataset* ds = ff.getDataset();
        Uint16 rows = 0;
        OFString name, inst, uid;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetOFString(DCM_PatientName, name);
        ds->findAndGetOFString(DCM_InstanceNumber, inst);
        ds->findAndGetOFString(DCM_StudyInstanceUID, uid);
        sum += rows + std::atol(inst.c_str()) + static_cast<long>(name.size());
    }
    return sum;
}

template <class F>
static double best(int rounds, F&& f, long& sink) {
    double b = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        sink += f();
        b = std::min(b, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return b;
}

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);  // no per-file warning about the skipped pixel data
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("varkon-bench-header-" + std::to_string(::getpid()));
    std::printf("making %d files in %s ...\n", count, dir.c_str());
    makeFiles(dir, count);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());

    long sink = 0;
    sink += ours(files, true) + dcmtkRead(files, false);  // warm the page cache
    const int rounds = 5;
    const double tOursText = best(rounds, [&] { return ours(files, true); }, sink);
    const double tOursQuick = best(rounds, [&] { return ours(files, false); }, sink);
    const double tDcmtk = best(rounds, [&] { return dcmtkRead(files, false); }, sink);
    const double tDcmtkUntil = best(rounds, [&] { return dcmtkRead(files, true); }, sink);
    std::printf("files: %zu (best of %d rounds)\n", files.size(), rounds);
    std::printf("ours, header text on : %8.1f ms  (%.1f us/file)\n", tOursText, 1000 * tOursText / files.size());
    std::printf("ours, header text off: %8.1f ms  (%.1f us/file)\n", tOursQuick, 1000 * tOursQuick / files.size());
    std::printf("DCMTK loadFile(max read length 1024): %8.1f ms  (%.1f us/file)\n", tDcmtk, 1000 * tDcmtk / files.size());
    std::printf("DCMTK loadFileUntilTag(PixelData)    : %8.1f ms  (%.1f us/file)\n", tDcmtkUntil, 1000 * tDcmtkUntil / files.size());
    std::printf("ratio ours(text on) / DCMTK loadFile : %.2f\n", tOursText / tDcmtk);
    std::printf("ratio ours(text off) / DCMTK loadFile: %.2f\n", tOursQuick / tDcmtk);
    std::printf("ratio ours(text on) / DCMTK untilTag : %.2f\n", tOursText / tDcmtkUntil);
    std::printf("(checksum %ld)\n", sink);
    if (argc <= 2) fs::remove_all(dir);
    return 0;
}
