#pragma once
// The volume hand-off to the 3D program: the pairwise sort of slices by their position along the
// slice normal, the spacing between them, and the description file info.ini written beside the
// raw slice files.
#include <functional>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"

namespace varkon::viewer {

// Orientation (six values) and position (three values) of one slice, as the header's texts.
struct TSliceGeometry {
    std::string Orientation;
    std::string Position;
};

struct TSliceSort {
    std::vector<int> Slices;        // positions in the input list that form the volume, in list order
    std::vector<double> Spacings;   // one per neighbouring pair (0 for a skipped pair), x 10
    double Spacing = 0;             // the last pair's spacing x 10 (the median when asked for)
    bool Reverse = false;           // positions rise along the normal: Slices.0 is the last file
    bool Unequal = false;           // pairs differ after rounding to two decimals
};

// Log sink: level (2 or 3, as the messages are ranked) and text.
using TSortLog = std::function<void(int level, const std::string& text)>;

// Sorts out the slices pairwise (see the form's ExportTo3D). Never throws: a pair that cannot be
// handled is skipped and logged.
TSliceSort SortSlicesPairwise(const std::vector<TSliceGeometry>& slices, const TSortLog& log);

// The numbers of a header text "a\b\c"; throws std::invalid_argument on a value that is no number.
std::vector<double> SplitDecimals(const std::string& text);

// Values of info.ini not taken from the last slice's header.
struct TVolumeInfo {
    double ZSpacing = 0;  // x 10
    int ZDim = 0;
    std::string SeriesInstanceUID;
    int RequestedSeriesNumber = 1;
    std::string OwnPort;
    std::string OwnAETitle;
};

// The text of info.ini (CR LF lines) for the header of the last slice written.
std::string VolumeInfoText(const imageio::DICOMdata& last, const TVolumeInfo& v);

// Numbers as info.ini writes them: general form, up to 15 significant digits, "." as separator.
std::string GeneralNumber(double v);

}  // namespace varkon::viewer
