#pragma once
// The record the image view hands the secondary-capture writer for one grey frame, for the
// writer's tests: no window, both spacings 1, no patient name.
#include "imageio/dicomdata.h"

inline varkon::imageio::DICOMdata scRecord(int rows, int cols, int bitsAllocated, int bitsStored) {
    varkon::imageio::DICOMdata d;
    varkon::imageio::InitDICOMdata(d);
    d.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
    d.SOPInstanceUID = "1.2.826.0.1.3680043.9.7433.3.42";
    d.StudyInstanceUID = "1.2.826.0.1.3680043.9.7433.1.42";
    d.SeriesInstanceUID = "1.2.826.0.1.3680043.9.7433.2.42";
    d.Rows = rows;
    d.Columns = cols;
    d.BitsAllocated = bitsAllocated;
    d.BitsStored = bitsStored;
    d.SamplesPerPixel = 1;
    d.FrameCount = 1;
    d.PixelDataLength = rows * cols * (bitsAllocated / 8);
    d.SeriesNumberText = "3";
    d.InstanceNumberText = "7";
    d.PatientName = "";
    d.PatientSex = "O";
    d.WindowCenter = -666;
    d.WindowWidth = -666;
    d.RescaleSlope = 1;
    d.PixelSpacingX = d.PixelSpacingY = 1.0;
    return d;
}
