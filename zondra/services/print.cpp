/*
 * Prints a picture on a DICOM film printer: an image or DICOM file becomes 8-bit grey pixels,
 * which are sent over one association. The steps share a PrintState. The film session's UID goes
 * into the film box request, and the film box's answer supplies the image box UIDs that the pixels
 * are addressed to, so the steps must run in that order. PrintPicture goes through the whole
 * sequence and stops at the first failure after the status query. AskPrinterAboutFilm only creates
 * a session and a film box to learn whether the settings are accepted, then asks for their
 * deletion.
 */
#include "zondra/services/print.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/numtext.h"
#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"
#include "zondra/net/pdu_service.h"

namespace varkon::zondra {

namespace {

// Owns an element list for the length of a step.
struct OwnedList {
    TList* list = TList_New();
    OwnedList() = default;
    // The elements are cleared before the list that holds them is freed; afterwards they could no
    // longer be reached.
    ~OwnedList() {
        ClearTags(list);
        TList_Free(list);
    }
    // A copy would hold the same list pointer, and both destructors would free it.
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
};

// Delimiters carry no value. Element 0xE00D ends an item of undefined length and 0xE0DD ends the
// sequence around it, so they are added in that order.
void addDelimiter(TList* list, uint16_t element) { AddTag(list, 0xFFFE, element, 0, nullptr, "DL"); }

// The leading integer of a text ("-40.5\\300" gives -40): a fraction and further values are
// dropped; 0 when there is no digit.
int leadingInteger(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    // The sign is stepped over here whichever it is; only a minus is remembered.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long v = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capped at every digit, so a text of any length neither overflows v nor leaves the range
        // of int: "99999999999" gives 1000000000.
        v = std::min<long long>(v * 10 + (text[i] - '0'), 1000000000LL);
        any = true;
    }
    if (!any) return 0;
    return static_cast<int>(negative ? -v : v);
}

// The first value of a multi-valued decimal text as a real number; 0 when absent or not one.
double firstReal(const std::string& text) {
    std::string first = text.substr(0, text.find('\\'));
    auto v = platform::parseFloat(first);
    // Infinity and NaN count as no number, which keeps them out of the rescale arithmetic.
    return v && std::isfinite(*v) ? *v : 0.0;
}

bool logSteps() { return LogLevel() > 0; }

// A new UID in the "2.25." form: a random 128-bit number in decimal.
std::string newUuidUid() {
    // Four 32-bit draws fill the 128 bits. The largest value has 39 decimal digits, so with the
    // prefix the UID has at most 44 characters, within the 64 a UID may have.
    std::random_device rd;
    unsigned __int128 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 32) | rd();
    std::string digits;
    // Digits come out lowest first and are put in front. The loop body runs at least once, so the
    // value 0 still gives "0".
    do {
        digits.insert(digits.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v != 0);
    return "2.25." + digits;
}

}  // namespace

// Copies up to the first NUL or the given length, whichever comes first, so the value need not be
// terminated and a padding NUL is dropped. Longer texts are cut to 64 characters without notice;
// takeUid is the variant that refuses them. A null value gives an empty text.
std::string BoundedUid(const uint8_t* value, size_t length) {
    std::string s;
    for (size_t i = 0; value && i < length && value[i] != 0; ++i) s += static_cast<char>(value[i]);
    if (s.size() > 64) s.resize(64);
    return s;
}

// Grey is the plain average of red, green and blue, so pure red (255, 0, 0) becomes 85. The result
// is packed row after row without padding. A null picture gives back a GrayPicture as it was
// default-constructed.
GrayPicture BitmapToGray(const QImage& picture) {
    GrayPicture g;
    if (picture.isNull()) return g;
    g.Width = picture.width();
    g.Height = picture.height();
    g.Pixels.resize(size_t(g.Width) * size_t(g.Height));
    // In an indexed picture each byte is a place in the colour table, so the table is averaged
    // once and the pixels are only looked up.
    if (picture.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = picture.colorTable();
        // All 256 entries exist even when the colour table is shorter: an index beyond the table
        // then gives black instead of reading outside the vector.
        std::vector<uint8_t> grey(256, 0);
        for (int i = 0; i < table.size() && i < 256; ++i)
            grey[i] = uint8_t((qRed(table[i]) + qGreen(table[i]) + qBlue(table[i])) / 3);
        // Rows are fetched one by one because QImage pads its lines to a multiple of four bytes,
        // while Pixels has no padding.
        for (int y = 0; y < g.Height; ++y) {
            const uchar* line = picture.constScanLine(y);
            for (int x = 0; x < g.Width; ++x) g.Pixels[size_t(y) * g.Width + x] = grey[line[x]];
        }
        return g;
    }
    // Whatever the other formats are, after this conversion each pixel is one QRgb and a single
    // loop serves them.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < g.Height; ++y) {
        auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < g.Width; ++x)
            g.Pixels[size_t(y) * g.Width + x] = uint8_t((qRed(line[x]) + qGreen(line[x]) + qBlue(line[x])) / 3);
    }
    return g;
}

// Turns the first frame into 8-bit grey by way of the rescale and the window of the data set.
// Returns false before touching `out` when there is nothing to print.
bool DataSetToPrintBitmap(const TList* ds, GrayPicture& out) {
    const std::string photometric = ValueText(FindTag(ds, 0x0028, 0x0004));
    const uint32_t rows = TagUInt16(ds, 0x0028, 0x0010);
    const uint32_t columns = TagUInt16(ds, 0x0028, 0x0011);
    const uint32_t bitsAllocated = TagUInt16(ds, 0x0028, 0x0100);
    int center = leadingInteger(TagText(ds, 0x0028, 0x1050));
    int width = leadingInteger(TagText(ds, 0x0028, 0x1051));
    const double intercept = firstReal(TagText(ds, 0x0028, 0x1052));
    const double slope = firstReal(TagText(ds, 0x0028, 0x1053));
    // The comparison includes the trailing space that pads the three letters to an even length.
    const bool rgb = photometric == "RGB ";

    // Computed in 64 bits, since the product of three 16-bit values can exceed 32. A 512 x 512
    // image with 16 bits needs 524288 bytes; with 8 bits and RGB it needs 786432.
    uint64_t frame = uint64_t(columns) * rows * bitsAllocated / 8;
    if (rgb) frame *= 3;
    const DataElement* pixel = FindTag(ds, 0x7FE0, 0x0010);
    // No size, no pixel data, encapsulated pixel data or less than one frame: nothing to print.
    if (frame == 0 || !HasValue(pixel) || !pixel->Value || pixel->Length < frame) return false;
    const uint8_t* p = pixel->Value;

    // This window changes nothing: (s - 127) * 255 / 255 + 127 is s again. It replaces the window
    // given in the data set for 8-bit samples.
    if (bitsAllocated == 8) {
        center = 127;
        width = 255;
    }
    // An absent window width reads as 0, and the width is a divisor below.
    if (width == 0) width = 100;

    out.Width = int(columns);
    out.Height = int(rows);
    out.Pixels.assign(size_t(columns) * rows, 0);
    // Bytes beyond the frame (packed 12-bit or 1-bit samples read as 16-bit values) count as 0.
    auto byteAt = [&](uint64_t i) -> uint32_t { return i < frame ? p[i] : 0; };
    const uint64_t count = uint64_t(columns) * rows;
    for (uint64_t i = 0; i < count; ++i) {
        int64_t v;
        if (rgb) {
            v = (byteAt(3 * i) + byteAt(3 * i + 1) + byteAt(3 * i + 2)) / 3;
        } else if (bitsAllocated == 8) {
            v = byteAt(i);
        } else {
            // Samples are put together low byte first.
            v = byteAt(2 * i) | (byteAt(2 * i + 1) << 8);
        }
        // A slope of 0 stands for a missing or unreadable one, and the stored value is then used
        // as it is. Colour averages are not rescaled.
        if (slope != 0 && !rgb) {
            double r = std::trunc(slope * double(v) + intercept);
            // Converting a real number outside the target's range to an integer is undefined, so
            // the result is limited first.
            r = std::clamp(r, -2147483648.0, 2147483647.0);
            v = int64_t(r);
        }
        // The low 16 bits are read as a signed number, so a stored 64536 (0xFC18) counts as -1000.
        const int64_t s = int16_t(uint16_t(uint64_t(v) & 0xFFFF));
        // The window centre lands on 127. With centre 40 and width 400, a value of 40 gives 127,
        // 240 gives 200 * 255 / 400 + 127 = 254, and 440 gives 382, which the clamp below brings
        // to 255.
        int64_t grey = (s - center) * 255 / width + 127;
        out.Pixels[i] = uint8_t(std::clamp<int64_t>(grey, 0, 255));
    }
    return true;
}

bool DicomToPrintBitmap(const std::string& fileName, GrayPicture& out) {
    OwnedList meta, ds;
    uint8_t explicitVR = 0;
    if (!DICOMFile(fileName.c_str(), meta.list, ds.list, &explicitVR)) return false;
    return DataSetToPrintBitmap(ds.list, out);
}

// The file name alone decides how the file is read: the .jpg and .bmp endings, all lower or all
// upper case, go to Qt, and any other name is read as DICOM.
bool ReadPrintPicture(const std::string& fileName, GrayPicture& out) {
    std::string ext;
    size_t slash = fileName.find_last_of("/\\");
    size_t dot = fileName.find_last_of('.');
    // The dot must come after the last slash, or a dot in a folder name would be taken for the
    // extension. Four characters are kept, dot included.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = fileName.substr(dot, 4);
    const char* format = nullptr;
    if (ext == ".jpg" || ext == ".JPG") format = "JPG";
    if (ext == ".bmp" || ext == ".BMP") format = "BMP";
    if (!format) {
        if (!DicomToPrintBitmap(fileName, out)) {
            WriteLogLine("ERROR: opening DICOM File");
            return false;
        }
        return true;
    }
    QImage picture;
    if (!picture.load(QString::fromLocal8Bit(fileName.c_str()), format) || picture.isNull()) {
        WriteLogLine("ERROR: opening Picture File");
        return false;
    }
    out = BitmapToGray(picture);
    return true;
}

// Null or empty settings are left out of the data set altogether. Others are padded with a space
// to the even length DICOM requires: "LOW" is sent as "LOW " with length 4.
void AddPrintAttribute(TList* list, uint16_t group, uint16_t element, const char* vr, const char* text) {
    if (!text || !*text) return;
    std::string v = text;
    if (v.size() % 2) v += ' ';
    AddTag(list, group, element, uint32_t(v.size()), v.data(), vr);
}

void BuildFilmSessionDataSet(TList* list, const FilmSessioncfg* cfg) {
    // Without settings the list stays as it was, and CreateFilmSession then sends an empty data
    // set.
    if (!cfg) return;
    AddPrintAttribute(list, 0x2000, 0x0010, "IS", cfg->NumberOfCopies);
    AddPrintAttribute(list, 0x2000, 0x0020, "CS", cfg->PrintPriority);
    AddPrintAttribute(list, 0x2000, 0x0030, "CS", cfg->MediumType);
    AddPrintAttribute(list, 0x2000, 0x0040, "CS", cfg->FilmDestination);
}

namespace {
// A density setting as a number; a text that is no number from 0 to 65535 is left out.
void addDensity(TList* list, uint16_t element, const char* text) {
    if (!text) return;
    // Surrounding spaces are taken off first, so a padded setting is still read as its number.
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    auto v = platform::parseInt(t);
    if (!v || *v < 0 || *v > 0xFFFF) return;
    AddUInt16Tag(list, 0x2010, element, "US", uint16_t(*v));
}
}  // namespace

// Elements are added in ascending tag order, the order a DICOM data set must have; a new setting
// belongs at its tag's place. The film session reference is added even when there are no settings.
void BuildFilmBoxDataSet(TList* list, const FilmBoxcfg* cfg, const std::string& filmSessionUid) {
    if (cfg) {
        AddPrintAttribute(list, 0x2010, 0x0010, "CS", cfg->ImageDisplayFormat);
        AddPrintAttribute(list, 0x2010, 0x0040, "CS", cfg->FilmOrientation);
        AddPrintAttribute(list, 0x2010, 0x0050, "CS", cfg->FilmSizeID);
        AddPrintAttribute(list, 0x2010, 0x0060, "CS", cfg->MagnificationType);
        AddPrintAttribute(list, 0x2010, 0x0100, "CS", cfg->BorderDensity);
        AddPrintAttribute(list, 0x2010, 0x0110, "CS", cfg->EmptyImageDensity);
        // Min and Max Density are numbers (US); sent as text, a printer reading the implicit VR
        // data set takes the characters for a binary number ("20" becomes 12338).
        addDensity(list, 0x0120, cfg->MinDensity);
        addDensity(list, 0x0130, cfg->MaxDensity);
    }
    AddTag(list, 0x2010, 0x0150, 0, nullptr, "ST");
    // Sequence and item are opened with undefined length, so nothing has to be counted beforehand,
    // but the two delimiters at the end are then required. The reference in between ties the film
    // box to its session.
    AddTag(list, 0x2010, 0x0500, kUndefinedLength, nullptr, "SQ");
    AddTag(list, 0xFFFE, 0xE000, kUndefinedLength, nullptr, "DL");
    AddTextTag(list, 0x0008, 0x1150, "UI", kBasicFilmSessionSOPClass);
    AddTextTag(list, 0x0008, 0x1155, "UI", filmSessionUid);
    addDelimiter(list, 0xE00D);
    addDelimiter(list, 0xE0DD);
}

// Describes the picture as one item of 8-bit unsigned grey samples, one per pixel. Width and
// Height are narrowed to 16 bits here, so the caller must keep them within 65535, as PrintPicture
// checks.
void BuildGrayImageItem(TList* list, const GrayPicture& pic) {
    AddUInt16Tag(list, 0x2020, 0x0010, "US", 1);
    AddTextTag(list, 0x2020, 0x0020, "CS", "NORMAL");
    AddTag(list, 0x2020, 0x0110, kUndefinedLength, nullptr, "SQ");
    AddTag(list, 0xFFFE, 0xE000, kUndefinedLength, nullptr, "DL");
    AddUInt16Tag(list, 0x0028, 0x0002, "US", 1);
    // The text has 11 characters; the space makes the length even.
    AddTag(list, 0x0028, 0x0004, 12, "MONOCHROME2 ", "CS");
    AddUInt16Tag(list, 0x0028, 0x0010, "US", uint16_t(pic.Height));
    AddUInt16Tag(list, 0x0028, 0x0011, "US", uint16_t(pic.Width));
    AddUInt16Tag(list, 0x0028, 0x0100, "US", 8);
    AddUInt16Tag(list, 0x0028, 0x0101, "US", 8);
    AddUInt16Tag(list, 0x0028, 0x0102, "US", 7);
    AddUInt16Tag(list, 0x0028, 0x0103, "US", 0);
    // Worked on as a copy because the picture is const and may need a padding byte: 3 x 3 pixels
    // make 9 bytes, sent as 10.
    std::vector<uint8_t> pixels = pic.Pixels;
    if (pixels.size() % 2) pixels.push_back(0);
    AddTag(list, 0x7FE0, 0x0010, uint32_t(pixels.size()), pixels.empty() ? nullptr : pixels.data(), "OB");
    addDelimiter(list, 0xE00D);
    addDelimiter(list, 0xE0DD);
}

namespace {

// Reads one implicit little-endian element header and value from a packed sequence value.
struct PackedReader {
    const uint8_t* p;
    uint32_t size;
    uint32_t pos = 0;
    // Gives the element number, value and length at pos and moves past them; the group number in
    // the first two bytes is not looked at. The value points into the caller's buffer and is valid
    // only as long as that is. False when the header or the value would run past the end.
    bool next(uint16_t& element, const uint8_t*& value, uint32_t& length) {
        // When pos is beyond size the unsigned difference wraps to a large number and passes the
        // first test; the second one catches it. This happens when a sequence value is shorter
        // than the item header that the caller skips.
        if (size - pos < 8 || pos > size) return false;
        element = uint16_t(p[pos + 2] | (p[pos + 3] << 8));
        length = uint32_t(p[pos + 4]) | uint32_t(p[pos + 5]) << 8 | uint32_t(p[pos + 6]) << 16 |
                 uint32_t(p[pos + 7]) << 24;
        pos += 8;
        if (length > size - pos) return false;
        value = p + pos;
        pos += length;
        return true;
    }
};

// A UID from a printer's answer: more than 64 characters is no UID.
bool takeUid(const uint8_t* value, size_t length, std::string& out) {
    size_t n = 0;
    while (n < length && value[n] != 0) ++n;
    // Tested before BoundedUid, which would cut the text and hide that it was too long. `out` is
    // left alone in that case.
    if (n > 64) return false;
    out = BoundedUid(value, length);
    return true;
}

}  // namespace

// Accepts the image box reference in two forms: as the packed bytes of one sequence element, or as
// separate elements of the list. A later match replaces an earlier one. An answer without a
// reference leaves both UIDs empty and still gives true; only an overlong UID gives false.
bool TakeImageBoxUids(const TList* response, PrintState& state) {
    state.ImageBoxClassUID.clear();
    state.ImageBoxInstanceUID.clear();
    bool tooLong = false;
    for (int i = 0; i < TList_Count(response); ++i) {
        auto* e = static_cast<const DataElement*>(TList_Get(response, i));
        if (e->Group == 0x2010 && e->Element == 0x0510 && HasValue(e) && e->Value) {
            PackedReader r{e->Value, e->Length};
            r.pos = 8;  // the item's tag and length
            uint16_t el = 0;
            const uint8_t* v = nullptr;
            uint32_t len = 0;
            if (!r.next(el, v, len)) continue;
            // The UIDs are told apart by position, the class first and the instance second, so a
            // leading group length has to be skipped.
            if (el == 0 && !r.next(el, v, len)) continue;  // a group length came first
            tooLong |= !takeUid(v, len, state.ImageBoxClassUID);
            if (r.next(el, v, len)) tooLong |= !takeUid(v, len, state.ImageBoxInstanceUID);
        } else if (e->Group == 0x0008 && e->Element == 0x1150 && e->Value && HasValue(e)) {
            tooLong |= !takeUid(e->Value, e->Length, state.ImageBoxClassUID);
        } else if (e->Group == 0x0008 && e->Element == 0x1155 && e->Value && HasValue(e)) {
            tooLong |= !takeUid(e->Value, e->Length, state.ImageBoxInstanceUID);
        }
    }
    // Both are emptied, so that no half of a pair is left for SetImageBox to use.
    if (tooLong) {
        state.ImageBoxClassUID.clear();
        state.ImageBoxInstanceUID.clear();
        return false;
    }
    return true;
}

// Only whether the printer answered is reported; the attributes it sends are dropped.
bool GetPrinterStatus(PDU_Service* assoc) {
    if (!SendNGetRequest(assoc, kPrinterSOPInstance, kPrinterSOPClass)) return false;
    OwnedList attributes;
    return ReceiveNGetResponse(assoc, attributes.list);
}

bool CreateFilmSession(PDU_Service* assoc, const FilmSessioncfg* cfg, PrintState& state, DimseAnswer* said) {
    OwnedList ds;
    BuildFilmSessionDataSet(ds.list, cfg);
    // The request names the instance it creates: a printer that takes an empty instance UID as
    // given would make a film session that no film box can refer to.
    if (!SendNCreateRequest(assoc, ds.list, newUuidUid(), kBasicFilmSessionSOPClass)) return false;
    OwnedList answer;
    std::string uid;
    if (!ReceiveNCreateResponse(assoc, answer.list, &uid, said)) return false;
    // What counts from here on is the UID in the printer's answer, not the one proposed in the
    // request.
    state.FilmSessionUID = uid.substr(0, 64);
    return true;
}

bool CreateFilmBox(PDU_Service* assoc, const FilmBoxcfg* cfg, PrintState& state, DimseAnswer* said) {
    OwnedList ds;
    BuildFilmBoxDataSet(ds.list, cfg, state.FilmSessionUID);
    if (!SendNCreateRequest(assoc, ds.list, newUuidUid(), kBasicFilmBoxSOPClass)) return false;
    OwnedList answer;
    std::string uid;
    if (!ReceiveNCreateResponse(assoc, answer.list, &uid, said)) return false;
    state.FilmBoxUID = uid.substr(0, 64);
    // An image box UID longer than a UID can be is an answer this print cannot use.
    return TakeImageBoxUids(answer.list, state);
}

// Needs the image box UIDs that CreateFilmBox stored in the state.
bool SetImageBox(PDU_Service* assoc, const GrayPicture& picture, const PrintState& state) {
    OwnedList ds;
    BuildGrayImageItem(ds.list, picture);
    if (!SendNSetRequest(assoc, ds.list, state.ImageBoxInstanceUID, state.ImageBoxClassUID)) return false;
    OwnedList answer;
    return ReceiveNSetResponse(assoc, answer.list);
}

bool PrintFilmBox(PDU_Service* assoc, const PrintState& state) {
    // The print action carries no data, so an empty list is sent.
    OwnedList none;
    if (!SendNActionRequest(assoc, none.list, 1, state.FilmBoxUID, kBasicFilmBoxSOPClass)) return false;
    OwnedList answer;
    return ReceiveNActionResponse(assoc, answer.list);
}

bool DeleteFilmBox(PDU_Service* assoc, const PrintState& state) {
    if (!SendNDeleteRequest(assoc, state.FilmBoxUID, kBasicFilmBoxSOPClass)) return false;
    return ReceiveNDeleteResponse(assoc);
}

FilmSettingsAnswer AskPrinterAboutFilm(const std::string& host, const std::string& port, const std::string& callingAE,
                                       const std::string& calledAE, const FilmSessioncfg* session, const FilmBoxcfg* box) {
    FilmSettingsAnswer out;
    PDU_Service assoc;
    assoc.PrepareRequest(callingAE, calledAE, kGrayscalePrintMetaSOPClass, {kImplicitVRLittleEndian});
    if (!assoc.RequestAssociation(host, port)) return out;
    out.Connected = true;
    PrintState state;
    GetPrinterStatus(&assoc);
    // The printer's answer goes straight into Refusal, so it is already in place when the session
    // fails.
    if (!CreateFilmSession(&assoc, session, state, &out.Refusal)) {
        out.SessionRefused = true;
    } else {
        DimseAnswer boxAnswer;
        if (CreateFilmBox(&assoc, box, state, &boxAnswer)) {
            if (SendNDeleteRequest(&assoc, state.FilmBoxUID, kBasicFilmBoxSOPClass)) ReceiveNDeleteResponse(&assoc);
            // Creating the session may have filled Refusal although it succeeded; it is emptied so
            // that accepted settings report none.
            out.Refusal = {};
        } else {
            out.Refusal = boxAnswer;
        }
        // The session is deleted after its film box, whether or not the box could be made. The
        // outcome of either deletion does not change the answer.
        if (SendNDeleteRequest(&assoc, state.FilmSessionUID, kBasicFilmSessionSOPClass)) ReceiveNDeleteResponse(&assoc);
    }
    assoc.ReleaseAssociation();
    return out;
}

bool PrintPicture(const std::string& pictureFile, const std::string& host, const std::string& port,
                  const std::string& callingAE, const std::string& calledAE, const FilmSessioncfg* session,
                  const FilmBoxcfg* box) {
    GrayPicture picture;
    // The picture is read and measured before connecting, so an unusable file never reaches the
    // printer. The upper limit is what the 16-bit rows and columns can hold.
    if (!ReadPrintPicture(pictureFile, picture)) return false;
    if (picture.Width <= 0 || picture.Height <= 0 || picture.Width > 0xFFFF || picture.Height > 0xFFFF) {
        WriteLogLine("ERROR: opening Picture File");
        return false;
    }

    PDU_Service assoc;
    assoc.DumpMessages = LogLevel() > 1;
    assoc.PrepareRequest(callingAE, calledAE, kGrayscalePrintMetaSOPClass, {kImplicitVRLittleEndian});
    bool result = false;
    PrintState state;
    if (!assoc.RequestAssociation(host, port)) {
        WriteLogLine("Connection Failed!");
    } else {
        // A printer that does not answer the status query is still tried; the failure is only
        // logged.
        if (!GetPrinterStatus(&assoc)) WriteLogLine("Unable to Get Status");
        if (!CreateFilmSession(&assoc, session, state)) {
            WriteLogLine("Create Film Session: Failed!");
        } else {
            if (logSteps()) WriteLogLine("Create Film Session: OK!");
            if (!CreateFilmBox(&assoc, box, state)) {
                WriteLogLine("Create Film Box: Failed!");
            } else {
                if (logSteps()) {
                    WriteLogLine("Create Film Box: OK!");
                    WriteLogLine("Width: " + std::to_string(picture.Width) + ", Height: " +
                                 std::to_string(picture.Height));
                }
                if (!SetImageBox(&assoc, picture, state)) {
                    WriteLogLine("Set Image Box: Failed!");
                } else {
                    if (logSteps()) WriteLogLine("Set Image Box: OK!");
                    if (!PrintFilmBox(&assoc, state)) {
                        WriteLogLine("Film Box Action: Failed!");
                    } else {
                        if (logSteps()) WriteLogLine("FilmBox Action: OK!");
                        if (!DeleteFilmBox(&assoc, state)) {
                            WriteLogLine("FilmBox Delete: Failed!");
                        } else {
                            if (logSteps()) WriteLogLine("FilmBox Delete: OK!");
                            // Set only after the film box is deleted as well, so false does not
                            // prove that no film was printed.
                            result = true;
                        }
                    }
                }
            }
        }
    }
    // Every path since the association was prepared ends here, including a failed connection.
    assoc.ReleaseAssociation();
    return result;
}

}  // namespace varkon::zondra
