#include "imageio/sc_writer.h"
#include "platform/write_road.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "dicom/uid.h"
#include "platform/text1252.h"
#include "platform/uid_root.h"
#include "imageio/decoders.h"

namespace varkon::imageio {
namespace {

constexpr size_t kBufferSize = 4096;
const char* const kCRClass = "1.2.840.10008.5.1.4.1.1.1";
const char* const kSCClass = "1.2.840.10008.5.1.4.1.1.7";

std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    std::string s(buf, r.ptr);
    if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) {
        // no negative zero in the file
        if (!s.empty() && s[0] == '-') s.erase(0, 1);
    }
    return s;
}

// Header assembly in a bounded buffer: an element that would not fit marks the header as too big.
class Header {
public:
    Header() { buf_.fill(0); }
    bool overflow() const { return overflow_; }
    size_t pos() const { return pos_; }
    void seek(size_t p) { pos_ = p; }
    const uint8_t* data() const { return buf_.data(); }

    void raw(const void* p, size_t n) {
        if (n == 0) return;
        if (overflow_ || n > kBufferSize - pos_) {
            overflow_ = true;
            return;
        }
        std::memcpy(buf_.data() + pos_, p, n);
        pos_ += n;
    }
    void u16(uint32_t v) {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        raw(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        raw(b, 4);
    }
    void tag(uint16_t g, uint16_t e, const char* vr) {
        u16(g), u16(e);
        raw(vr, 2);
    }
    void US(uint16_t g, uint16_t e, uint32_t v) {
        tag(g, e, "US"), u16(2), u16(v);
    }
    void UL(uint16_t g, uint16_t e, uint32_t v) {
        tag(g, e, "UL"), u16(4), u32(v);
    }
    // Texts of odd length get one padding byte, so every length field is even: a zero after a
    // UID, a blank after any other text (a zero there makes the value invalid for its VR).
    void text(uint16_t g, uint16_t e, const char* vr, const std::string& v) {
        const bool pad = v.size() % 2 != 0;
        const size_t len = v.size() + (pad ? 1 : 0);
        if (len > 0xFFFE) {
            overflow_ = true;
            return;
        }
        tag(g, e, vr);
        u16(static_cast<uint32_t>(len));
        raw(v.data(), v.size());
        if (pad) {
            const char p = std::strcmp(vr, "UI") == 0 ? '\0' : ' ';
            raw(&p, 1);
        }
    }
    void OB(uint16_t g, uint16_t e, const char* vr, const uint8_t* v, uint32_t len, uint32_t announced) {
        tag(g, e, vr), u16(0), u32(announced);
        raw(v, len);
    }

    // Opens a group with a provisional group length; close() writes the real one.
    size_t open(uint16_t g) {
        size_t start = pos_;
        UL(g, 0, 0);
        return start;
    }
    void close(uint16_t g, size_t start) {
        if (overflow_) return;
        size_t end = pos_;
        pos_ = start;
        UL(g, 0, static_cast<uint32_t>(end - start - 12));
        pos_ = end;
    }

private:
    std::array<uint8_t, kBufferSize> buf_;
    size_t pos_ = 0;
    bool overflow_ = false;
};

// The record's side as one of the two values the element allows ("R", "L"), taken from
// Laterality, else from Image Laterality; anything else (blank, "B", "U", garbage) gives "".
std::string lateralityOf(const DICOMdata& d) {
    for (const std::string* v : {&d.Laterality, &d.ImageLaterality}) {
        std::string t;
        for (char c : *v)
            if (c != ' ' && c != '\0') t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (t == "R" || t == "L") return t;
        if (!t.empty()) return {};
    }
    return {};
}

// Body parts that come in pairs. For those an unknown side is an empty Laterality; a named body
// part that is not one of them takes no Laterality at all, as an empty one would say that the
// side matters and is unknown.
bool pairedBodyPart(const std::string& part) {
    static const char* const kPaired[] = {
        "ACETABULUM", "ADRENAL", "ANKLE", "ARM", "BREAST", "BUTTOCK", "CALCANEUS", "CALF", "CAROTID", "CHEEK",
        "CLAVICLE", "CORNEA", "EAR", "ELBOW", "EXTREMITY", "EYE", "EYELID", "FEMUR", "FIBULA", "FINGER", "FOOT",
        "FOREARM", "HAND", "HIP", "HUMERUS", "ILIUM", "KIDNEY", "KNEE", "LEG", "LOWER LIMB", "LOWERLIMB", "LUNG",
        "ORBIT", "OVARY", "PAROTID", "PATELLA", "RADIUS", "RIB", "SCAPULA", "SCLERA", "SHOULDER", "SJOINT",
        "SUBMANDIBULAR", "TESTIS", "THIGH", "THUMB", "TIBIA", "TMJ", "TOE", "ULNA", "UPPER LIMB", "UPRLIMB", "WRIST",
        "ZYGOMA"};
    std::string t;
    for (char c : part)
        if (c != '\0') t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    if (t.empty()) return true;  // no part named: the side may matter
    for (const char* p : kPaired)
        if (t == p) return true;
    return false;
}

}  // namespace

LossyPixels LossyPixelsOf(const DICOMdata& info) {
    static const struct {
        const char* Syntax;
        const char* Method;
    } kLossySyntaxes[] = {
        {"1.2.840.10008.1.2.4.50", "ISO_10918_1"},   {"1.2.840.10008.1.2.4.51", "ISO_10918_1"},
        {"1.2.840.10008.1.2.4.81", "ISO_14495_1"},   {"1.2.840.10008.1.2.4.91", "ISO_15444_1"},
        {"1.2.840.10008.1.2.4.93", "ISO_15444_1"},   {"1.2.840.10008.1.2.4.100", "ISO_13818_2"},
        {"1.2.840.10008.1.2.4.101", "ISO_13818_2"},  {"1.2.840.10008.1.2.4.102", "ISO_14496_10"},
        {"1.2.840.10008.1.2.4.103", "ISO_14496_10"}, {"1.2.840.10008.1.2.4.104", "ISO_14496_10"},
        {"1.2.840.10008.1.2.4.105", "ISO_14496_10"}, {"1.2.840.10008.1.2.4.106", "ISO_14496_10"},
        {"1.2.840.10008.1.2.4.107", "ISO_23008_2"},  {"1.2.840.10008.1.2.4.108", "ISO_23008_2"},
        {"1.2.840.10008.1.2.4.203", "ISO_15444_15"},
    };
    LossyPixels out;
    std::string syntax = info.TransferSyntaxUID;
    while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
    for (const auto& s : kLossySyntaxes)
        if (syntax == s.Syntax) out = {true, s.Method};
    if (!out.Lossy && info.IsLossyJPEG) out = {true, "ISO_10918_1"};
    std::string flag = info.LossyImageCompression;
    while (!flag.empty() && (flag.back() == ' ' || flag.back() == '\0')) flag.pop_back();
    while (!flag.empty() && flag.front() == ' ') flag.erase(0, 1);
    if (flag == "01") out.Lossy = true;
    return out;
}

bool BuildSecondaryCaptureHeader(const DICOMdata& original, std::vector<uint8_t>& out, bool withFileMeta) {
    out.clear();
    DICOMdata d = original;
    if (d.PatientName.empty()) d.PatientName = "NO NAME";
    if (d.PatientID.empty()) d.PatientID = "NO ID";
    if (d.StudyDate.empty()) d.StudyDate = "20020202";
    if (d.AcquisitionTime.empty()) d.AcquisitionTime = "124500.000000";
    if (d.ContentTime.empty()) d.ContentTime = "124500.000000";
    const bool cr = d.SOPClassUID == kCRClass;
    const std::string spacing = fixed(d.PixelSpacingY, 2) + "\\" + fixed(d.PixelSpacingX, 2);

    // The record holds 8-bit text. Latin-1 holds it unless it uses one of Windows-1252's extra
    // characters (0x80..0x9F, "Š" "Œ" "Ž" "€" among them), which are controls there: then every
    // text goes into the object as UTF-8, and the object says so.
    const std::array<std::string*, 10> texts{&d.PatientName,      &d.PatientID,         &d.AccessionNumber,
                                             &d.InstitutionName,  &d.ReferringPhysicianName, &d.StudyDescription,
                                             &d.SeriesDescription, &d.PerformingPhysicianName, &d.OperatorsName,
                                             &d.PlateType};
    bool beyondLatin1 = false;
    for (const std::string* t : texts)
        for (char c : *t)
            if (uint8_t(c) >= 0x80 && uint8_t(c) < 0xA0) beyondLatin1 = true;
    if (beyondLatin1)
        for (std::string* t : texts) *t = platform::cp1252ToUtf8(*t);

    Header h;
    if (withFileMeta) {
        const uint8_t zeros[128] = {};
        h.raw(zeros, 128);
        h.raw("DICM", 4);
        size_t g = h.open(0x0002);
        const uint8_t version[2] = {0x00, 0x01};
        h.OB(0x0002, 0x0001, "OB", version, 2, 2);
        h.text(0x0002, 0x0002, "UI", d.SOPClassUID);
        h.text(0x0002, 0x0003, "UI", d.SOPInstanceUID);
        h.text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
        h.text(0x0002, 0x0012, "UI", platform::ImplementationClassUID());
        h.text(0x0002, 0x0013, "SH", platform::kImplementationVersionName);
        h.close(0x0002, g);
    }
    size_t g = h.open(0x0008);
    h.text(0x0008, 0x0005, "CS", beyondLatin1 ? "ISO_IR 192" : "ISO_IR 100");
    // A picture made into an object is its first digital form; a capture of another object's
    // pixels says it is derived (its maker sets the record's Image Type so).
    const bool derived = d.ImageTypeValue.rfind("DERIVED", 0) == 0;
    h.text(0x0008, 0x0008, "CS", derived ? "DERIVED\\SECONDARY" : "ORIGINAL\\PRIMARY\\OTHER");
    h.text(0x0008, 0x0012, "DA", d.StudyDate);
    h.text(0x0008, 0x0013, "TM", d.AcquisitionTime);
    h.text(0x0008, 0x0016, "UI", d.SOPClassUID);
    h.text(0x0008, 0x0018, "UI", d.SOPInstanceUID);
    h.text(0x0008, 0x0020, "DA", d.StudyDate);
    h.text(0x0008, 0x0021, "DA", d.StudyDate);
    h.text(0x0008, 0x0030, "TM", d.AcquisitionTime);
    h.text(0x0008, 0x0031, "TM", d.AcquisitionTime);
    h.text(0x0008, 0x0032, "TM", d.AcquisitionTime);
    h.text(0x0008, 0x0033, "TM", d.ContentTime);
    h.text(0x0008, 0x0050, "SH", d.AccessionNumber);
    h.text(0x0008, 0x0060, "CS", d.Modality.empty() ? std::string("OT") : d.Modality);
    if (d.SOPClassUID == kSCClass) h.text(0x0008, 0x0064, "CS", "WSD");
    h.text(0x0008, 0x0070, "LO", "Fenwar");
    h.text(0x0008, 0x0080, "LO", d.InstitutionName);
    h.text(0x0008, 0x0090, "PN", d.ReferringPhysicianName);
    h.text(0x0008, 0x1030, "LO", d.StudyDescription);
    h.text(0x0008, 0x103E, "LO", d.SeriesDescription);
    h.text(0x0008, 0x1050, "PN", d.PerformingPhysicianName);
    h.text(0x0008, 0x1070, "PN", d.OperatorsName);
    h.close(0x0008, g);

    g = h.open(0x0010);
    h.text(0x0010, 0x0010, "PN", d.PatientName);
    h.text(0x0010, 0x0020, "LO", d.PatientID);
    h.text(0x0010, 0x0030, "DA", d.PatientBirthDate);
    h.text(0x0010, 0x0040, "CS", d.PatientSex);
    h.close(0x0010, g);

    g = h.open(0x0018);
    h.text(0x0018, 0x0015, "CS", d.BodyPartExamined);
    if (d.KVP != 0) h.text(0x0018, 0x0060, "DS", fixed(d.KVP, 0));
    if (d.ExposureTime != "0") h.text(0x0018, 0x1150, "IS", d.ExposureTime);
    if (std::nearbyint(d.XRayTubeCurrent) != 0) h.text(0x0018, 0x1151, "IS", fixed(d.XRayTubeCurrent, 0));
    if (d.AreaDoseProduct != "0") h.text(0x0018, 0x115E, "DS", d.AreaDoseProduct);
    if (cr) {
        h.text(0x0018, 0x1164, "DS", spacing);
        if (d.FocalSpot != 0) h.text(0x0018, 0x1190, "DS", fixed(d.FocalSpot, 2));
        if (d.BodyPartThickness != "0") h.text(0x0018, 0x11A0, "DS", d.BodyPartThickness);
        h.text(0x0018, 0x1260, "SH", d.PlateType);
        h.text(0x0018, 0x5101, "CS", d.ViewPosition);
        h.text(0x0018, 0x6000, "DS", fixed(d.Sensitivity, 6));
    }
    h.close(0x0018, g);

    g = h.open(0x0020);
    h.text(0x0020, 0x000D, "UI", d.StudyInstanceUID);
    h.text(0x0020, 0x000E, "UI", d.SeriesInstanceUID);
    h.text(0x0020, 0x0010, "SH", std::to_string(d.StudyNumber));
    h.text(0x0020, 0x0011, "IS", d.SeriesNumberText);
    h.text(0x0020, 0x0013, "IS", d.InstanceNumberText);
    h.text(0x0020, 0x0020, "CS", d.PatientOrientation);
    // Laterality (type 2C) is written in every class, as no Image Laterality is: the side the
    // source named, else empty, except beside a named body part that has no sides.
    const std::string side = lateralityOf(d);
    if (!side.empty() || pairedBodyPart(d.BodyPartExamined)) h.text(0x0020, 0x0060, "CS", side);
    h.close(0x0020, g);

    g = h.open(0x0028);
    h.US(0x0028, 0x0002, static_cast<uint32_t>(d.SamplesPerPixel));
    h.text(0x0028, 0x0004, "CS", d.SamplesPerPixel == 3 ? "RGB" : "MONOCHROME2");
    if (d.SamplesPerPixel == 3) h.US(0x0028, 0x0006, static_cast<uint32_t>(d.PlanarConfiguration));
    h.text(0x0028, 0x0008, "IS", std::to_string(d.FrameCount));
    h.US(0x0028, 0x0010, static_cast<uint32_t>(d.Rows));
    h.US(0x0028, 0x0011, static_cast<uint32_t>(d.Columns));
    if (d.PixelSpacingX != 1.0 || d.PixelSpacingY != 1.0) h.text(0x0028, 0x0030, "DS", spacing);
    h.US(0x0028, 0x0100, static_cast<uint32_t>(d.BitsAllocated));
    h.US(0x0028, 0x0101, static_cast<uint32_t>(d.BitsStored));
    // The pixel data that follows is always little endian: the high bit is Bits Stored - 1.
    h.US(0x0028, 0x0102, static_cast<uint32_t>(d.BitsStored > 0 ? d.BitsStored - 1 : 0));
    h.US(0x0028, 0x0103, d.IsSigned ? 1 : 0);
    // -666 marks a window that no header gave, and a width below 1 is no window at all (a fresh
    // record has 0): then no window is written.
    if (d.WindowCenter != -666 && d.WindowWidth > 0) {
        h.text(0x0028, 0x1050, "DS", std::to_string(d.WindowCenter));
        h.text(0x0028, 0x1051, "DS", std::to_string(d.WindowWidth));
    }
    h.text(0x0028, 0x1052, "DS", fixed(d.RescaleIntercept, 2));
    h.text(0x0028, 0x1053, "DS", fixed(d.RescaleSlope, 2));
    // Rescale values require their type; "US" says unspecified units.
    h.text(0x0028, 0x1054, "LO", "US");
    if (const LossyPixels lossy = LossyPixelsOf(d); lossy.Lossy) {
        h.text(0x0028, 0x2110, "CS", "01");
        if (!lossy.Method.empty()) h.text(0x0028, 0x2114, "CS", lossy.Method);
    }
    h.close(0x0028, g);

    const uint32_t pixelLength = static_cast<uint32_t>(d.PixelDataLength);
    h.UL(0x7FE0, 0x0000, pixelLength + 12);
    // Words whenever a sample takes more than a byte, whatever the bits stored.
    h.OB(0x7FE0, 0x0010, d.BitsAllocated > 8 ? "OW" : "OB", nullptr, 0, pixelLength);
    if (h.overflow()) return false;
    out.assign(h.data(), h.data() + h.pos());
    return true;
}

bool WriteSecondaryCapture(const std::string& fileName, const DICOMdata& info, int32_t& headerSize,
                           bool withFileMeta) {
    headerSize = 0;
    std::vector<uint8_t> header;
    if (!BuildSecondaryCaptureHeader(info, header, withFileMeta)) return false;
    if (!fileName.empty()) {
        if (const int error = platform::WriteWhole(
                fileName, std::string_view(reinterpret_cast<const char*>(header.data()), header.size())))
            throw ImageIOError("cannot write " + fileName + ": " + platform::CauseText(error));
    }
    headerSize = static_cast<int32_t>(header.size());
    return true;
}

}  // namespace varkon::imageio
