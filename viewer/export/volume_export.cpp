/*
 * Turns the header texts of a slice series into what a volume needs: which slices belong to it,
 * how far apart they lie, and the text of info.ini. SortSlicesPairwise parses the texts of two
 * neighbours with SplitDecimals, projects their positions on the slice normal and gathers the
 * outcome in a TSliceSort, reporting doubtful pairs through the log. VolumeInfoText is a separate
 * step: its caller hands it spacing and slice count in TVolumeInfo, and it formats decimals with
 * GeneralNumber. Nothing is kept between calls.
 */
#include "viewer/export/volume_export.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "index/text_numbers.h"
#include "platform/ini.h"

namespace varkon::viewer {
namespace {

double round2(double v) { return std::nearbyint(v * 100.0) / 100.0; }

std::string fixed2(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// A float field of the header read back as the shortest decimal that gives it (1.1f is "1.1",
// not 1.10000002384186).
double shortestOf(float f) {
    char b[64];
    // The float overload matters: it stops at the digits that tell f from other floats. A value
    // widened to double first would bring its long binary tail along.
    auto r = std::to_chars(b, b + sizeof b, f);
    double d = 0;
    std::from_chars(b, r.ptr, d);
    return d;
}

}  // namespace

std::vector<double> SplitDecimals(const std::string& text) {
    std::vector<double> out;
    size_t from = 0;
    // The bound is <=, so an empty text or a trailing backslash still yields one empty part, which
    // is then refused rather than silently dropped.
    while (from <= text.size()) {
        size_t to = text.find('\\', from);
        if (to == std::string::npos) to = text.size();
        std::string part = text.substr(from, to - from);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && (part.back() == ' ' || part.back() == '\0')) part.pop_back();
        // std::from_chars takes no leading plus sign, so "+1.5" has to lose it first.
        if (!part.empty() && part.front() == '+') part.erase(part.begin());
        double v = 0;
        auto r = std::from_chars(part.data(), part.data() + part.size(), v);
        // The whole part must be used up, so "12mm" is refused although its start is a number. The
        // finite test is needed because from_chars also reads "inf" and "nan".
        if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size() || !std::isfinite(v))
            throw std::invalid_argument("not a decimal: \"" + part + "\"");
        out.push_back(v);
        from = to + 1;
    }
    return out;
}

// Compares each slice with its next neighbour only and never reorders the list. When a pair is
// rejected its first slice is left out and the second goes on to the next pair. Depths 0, 1, 1, 2
// give spacings 10, 0, 10 and keep the indices 0, 2 and 3. An empty list returns the defaults; a
// single slice gives Slices {0} and Spacing 0.
TSliceSort SortSlicesPairwise(const std::vector<TSliceGeometry>& slices, const TSortLog& log) {
    TSliceSort r;
    const int n = int(slices.size());
    if (n == 0) return r;
    r.Spacings.assign(size_t(std::max(n - 1, 0)), 0.0);
    double previous = 0;
    auto depth = [](const TSliceGeometry& g) {
        // SplitDecimals throws on an empty text, so a missing orientation is passed as "0". That
        // is one value instead of six, the normal stays zero and every such depth is 0.
        const std::vector<double> o = SplitDecimals(g.Orientation.empty() ? std::string("0") : g.Orientation);
        const std::vector<double> p = SplitDecimals(g.Position);
        if (p.size() < 3) throw std::invalid_argument("position has fewer than three values");
        double nx = 0, ny = 0, nz = 0;
        if (o.size() == 6) {
            // Cross product of the row and column directions. For 1\0\0\0\1\0 it is (0, 0, 1), so
            // the position 5\5\-20 has depth -20.
            nx = o[1] * o[5] - o[2] * o[4];
            ny = o[2] * o[3] - o[0] * o[5];
            nz = o[0] * o[4] - o[1] * o[3];
        }
        return nx * p[0] + ny * p[1] + nz * p[2];
    };
    for (int j = 0; j + 1 < n; ++j) {
        const TSliceGeometry& a = slices[size_t(j)];
        const TSliceGeometry& b = slices[size_t(j) + 1];
        if (a.Position.empty() || b.Position.empty()) {
            log(2, "Image " + std::to_string(j) + " does not have orientation information. Image excluded from dataset.");
            continue;
        }
        try {
            const double d0 = depth(a), d1 = depth(b);
            const double s = std::fabs(d1 - d0) * 10.0;
            // 0 means that no pair has been accepted yet, so the first one is not compared.
            // Rounding hides noise: 12.504 and 12.496 both become 12.5 and count as equal, while
            // 12.5 and 12.52 do not.
            if (previous != 0 && round2(previous) != round2(s)) {
                log(2, "different zSpacing calculated in series.");
                log(2, "Image " + std::to_string(j + 1) + " with spacing: " + fixed2(previous));
                log(2, "Image " + std::to_string(j + 2) + " width spacing: " + fixed2(s));
                r.Unequal = true;
            }
            if (s == 0) {
                log(2, "z-Spacing of 0 between image " + std::to_string(j + 1) + " and image " + std::to_string(j + 2) +
                           " calculated. Image " + std::to_string(j) + " excluded from dataset.");
                continue;
            }
            previous = s;
            r.Spacings[size_t(j)] = s;
            // Each accepted pair overwrites this, so the last one decides. Depths 10 and then 12.5
            // give a spacing of 25 and Reverse true.
            r.Reverse = !(d0 > d1);
            r.Slices.push_back(j);
        } catch (const std::exception&) {
            log(3, "Exception caught in sorting algorithm. ZSpacing could not be calculated. Image " +
                       std::to_string(j + 1) + " excluded from dataset.");
        }
    }
    // The loop adds only the first slice of a pair, so the last slice of the list has to be added
    // here.
    r.Slices.push_back(n - 1);
    r.Spacing = previous;
    return r;
}

std::string GeneralNumber(double v) {
    char b[64];
    // Fifteen digits drop the binary tail: 0.1 + 0.2 prints as 0.3. Very large values come out
    // with an exponent, 1e20 as 1e+20.
    std::snprintf(b, sizeof b, "%.15g", v);  // locale-free: the program never sets LC_NUMERIC
    std::string s = b;
    for (char& c : s)
        if (c == ',') c = '.';
    return s;
}

std::string VolumeInfoText(const imageio::DICOMdata& header, const TVolumeInfo& v) {
    // Texts without the blank that pads odd-length values.
    imageio::DICOMdata h = header;
    // The trimming works on the copy, so the caller's header keeps its padding. SliceThicknessText
    // is not in this list because SplitDecimals trims its parts itself.
    for (std::string* t : {&h.PatientPosition, &h.ImagePositionPatient, &h.PatientOrientation, &h.ImageOrientationPatient,
                           &h.StudyInstanceUID, &h.Modality, &h.PatientName, &h.PatientSex, &h.PatientBirthDate,
                           &h.PatientID, &h.AccessionNumber, &h.InstitutionName, &h.ReferringPhysicianName,
                           &h.PerformingPhysicianName, &h.StudyDate, &h.StudyTime, &h.BodyPartExamined})
        while (!t->empty() && (t->back() == ' ' || t->back() == '\0')) t->pop_back();
    platform::IniFile ini;
    const char* S = "SERIES DEFINITIONS";
    ini.writeString(S, "XSpacing", GeneralNumber(h.PixelSpacingX * 10));
    ini.writeString(S, "YSpacing", GeneralNumber(h.PixelSpacingY * 10));
    // Already multiplied by ten by the caller, unlike the two pixel spacings above, which are
    // scaled here.
    ini.writeString(S, "ZSpacing", GeneralNumber(v.ZSpacing));
    ini.writeString(S, "XDim", std::to_string(h.Columns));
    ini.writeString(S, "YDim", std::to_string(h.Rows));
    ini.writeString(S, "ZDim", std::to_string(v.ZDim));
    ini.writeString(S, "gWinWid", std::to_string(h.WindowWidth));
    ini.writeString(S, "gWinCen", std::to_string(h.WindowCenter));
    double thickness = 0;
    try {
        // Only the first value counts, and it is written without the factor of ten. A missing or
        // unreadable thickness is no reason to fail the export: it stays 0.
        const auto t = SplitDecimals(h.SliceThicknessText);
        if (!t.empty()) thickness = t[0];
    } catch (const std::exception&) {
    }
    ini.writeString(S, "SliceThickness", GeneralNumber(thickness));
    // These two SOP classes are written as CT whatever the header's modality text says.
    const bool ct = h.SOPClassUID == "1.2.840.10008.5.1.4.1.1.2" || h.SOPClassUID == "1.2.840.10008.5.1.4.1.1.2.1";
    ini.writeString(S, "Modality", ct ? std::string("CT") : h.Modality);
    ini.writeString(S, "PatientPosition", h.PatientPosition);
    ini.writeString(S, "ImagePositionPatient", h.ImagePositionPatient);
    ini.writeString(S, "ImageOrientation", h.PatientOrientation);
    ini.writeString(S, "ImageOrientationPatient", h.ImageOrientationPatient);
    ini.writeString(S, "StudyInstanceUID", h.StudyInstanceUID);
    ini.writeString(S, "SeriesInstanceUID", v.SeriesInstanceUID);
    ini.writeString(S, "Intercept", GeneralNumber(shortestOf(h.RescaleIntercept)));
    ini.writeString(S, "Scale", GeneralNumber(shortestOf(h.RescaleSlope)));
    ini.writeString(S, "BitsStored", std::to_string(h.BitsStored));
    ini.writeString(S, "BitsAllocated", std::to_string(h.BitsAllocated));
    ini.writeString(S, "RequestedSeriesNumber", std::to_string(v.RequestedSeriesNumber));
    const char* D = "DEMOGRAPHICS";
    ini.writeString(D, "PatientName", h.PatientName);
    ini.writeString(D, "PatientSex", h.PatientSex);
    ini.writeString(D, "PatientBd", h.PatientBirthDate);
    ini.writeString(D, "PatientID", h.PatientID);
    ini.writeString(D, "AccessionNo", h.AccessionNumber);
    ini.writeString(D, "Hospital", h.InstitutionName);
    ini.writeString(D, "RefPhys", h.ReferringPhysicianName);
    ini.writeString(D, "PerfPhys", h.PerformingPhysicianName);
    ini.writeString(D, "StudyDate", h.StudyDate);
    ini.writeString(D, "StudyTime", h.StudyTime);
    ini.writeString(D, "BodyPart", h.BodyPartExamined);
    const char* C = "DICOM Connection";
    ini.writeString(C, "Olvet-View PORT", v.OwnPort);
    ini.writeString(C, "Olvet-View AET", v.OwnAETitle);
    return ini.toText();
}

}  // namespace varkon::viewer
