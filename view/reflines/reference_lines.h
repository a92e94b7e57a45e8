#pragma once
// Where another image (the reference) lies in this image's plane: its outline or a cursor point
// projected into this image, the distance of this image's mouse point from another plane, and
// the direction letters of an orientation. Patient coordinates in millimetres. No Qt here.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "imageio/dicomdata.h"
#include "view/geometry/image_coords.h"

namespace varkon::view::reflines {

// What the view keeps of the reference image, as texts.
struct ReferenceState {
    std::string Orientation;  // Image Orientation (Patient)
    std::string Position;     // Image Position (Patient)
    std::string Spacing;      // column spacing "\" row spacing
    std::string Rows;
    std::string Columns;
    std::string FrameOfReferenceUID;
    std::string Source;       // file name, "fn" for a reference taken from a record, empty for none
    int CursorX = 0;          // reference cursor point, image pixels of the reference
    int CursorY = 0;
    double CursorDistance = 0;  // mm, written beside the 3D cursor
};

// "PixelSpacingX\PixelSpacingY" as decimal text.
std::string SpacingText(const imageio::DICOMdata& d);

// The reference taken from a record (no source file): source "fn", geometry, cursor point and
// the cursor distance (carried in Sensitivity).
ReferenceState ReferenceFromRecord(const imageio::DICOMdata& d);
// The geometry of a reference read from a file header; the cursor point and distance stay.
void TakeReferenceHeader(ReferenceState& s, const imageio::DICOMdata& header, std::string source);
// The reference as the view takes it from a record: from the header of the record's SourceFile
// when it names one (the cursor point and distance stay as they were), else from the record
// itself. A source file that is missing or whose header does not read leaves no reference
// rather than the previous reference's geometry under the new name.
void TakeReference(ReferenceState& s, const imageio::DICOMdata& value);

struct ReferenceProjection {
    // Corners 0..3 of the reference (in order) and, with the cursor, point 4: pixels of the
    // zoomed rendering before mirroring and rotation.
    std::array<ImagePoint, 5> Points{};
    bool HasCursor = false;
    // The reference lies in this image's plane (its first corner on ours, its first row and
    // column along our edges, parallel normals).
    bool SameViewPort = false;
};

// Projects the reference into `self`. Empty when there is no complete reference, the frames of
// reference differ, a plane does not parse, a spacing is zero or the zoom is not above 0.
std::optional<ReferenceProjection> ProjectReference(const ReferenceState& ref, const imageio::DICOMdata& self,
                                                    int zoomPct, bool cursor3d);

// Distance in mm of self's mouse point (CursorX, CursorY) from other's plane; -1 when the mouse
// point has a zero coordinate, a plane does not parse or other's plane is degenerate.
double CalculateDistance(const imageio::DICOMdata& self, const imageio::DICOMdata& other);

// The 3D cursor's distance text: two significant digits, one decimal, " mm" (12.34 -> "12.0 mm",
// 5.67 -> "5.7 mm"; 100 mm and more in exponent form, "1.2E2 mm").
std::string CursorDistanceText(double mm);

// Direction letters of Patient Orientation ("A\F") or of six direction cosines. Other part counts
// leave both outputs alone; a part that is not a number returns false and leaves them too.
bool PatOrientation(std::string_view text, std::string& rowLetters, std::string& colLetters);

}  // namespace varkon::view::reflines
