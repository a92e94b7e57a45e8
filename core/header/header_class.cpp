/*
 * Fills study, series and image records from DICOM files and from DICOMDIR indexes, and tells
 * whether a file is DICOM at all. ReadFileHeader goes through the image reader and looks up again,
 * in the reader's header text, values that the reader changes for display. The series, image and
 * DICOMDIR readers call functions of a library that the constructor loads, and return false when
 * the functions they need are not there. Their element lists live in a LibraryList, so texts are
 * copied out before it goes. IsDicomFile parses the first bytes itself and needs neither route.
 */
#include "core/header/header_class.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/helpers/dicom_classes.h"
#include "imageio/dicom_header.h"
#include "platform/dicom_text.h"

namespace varkon::core {
namespace {

// An element's value as text: its bytes, without a final zero byte and without the one blank
// that pads texts to even length.
std::string valueText(const DataElement* e) {
    // Value is not zero-terminated, so the length decides, and an undefined length gives no byte
    // count to copy. The zero is removed before the blank: "CT" followed by a blank and a zero
    // gives "CT", while of two final blanks one stays.
    if (!e || !e->Value || e->Length == 0 || e->Length == ZONDRA_UNDEFINED_LENGTH) return {};
    std::string v(reinterpret_cast<const char*>(e->Value), e->Length);
    if (!v.empty() && v.back() == '\0') v.pop_back();
    if (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

bool is(const DataElement* e, uint16_t g, uint16_t el) { return e->Group == g && e->Element == el; }

// A list filled by the library and released through it.
class LibraryList {
public:
    explicit LibraryList(decltype(&::ClearTags) clear) : clear_(clear), list_(TList_New()) {}
    ~LibraryList() {
        // The elements are released through the library while the list still holds them; the list
        // itself goes last. Copying is deleted below because two owners would release the same
        // list twice.
        if (list_ && clear_) clear_(list_);
        TList_Free(list_);
    }
    LibraryList(const LibraryList&) = delete;
    LibraryList& operator=(const LibraryList&) = delete;
    TList* get() const { return list_; }
    int count() const { return TList_Count(list_); }
    // The element belongs to the list, so the pointer must not be kept beyond the life of this
    // object.
    const DataElement* at(int i) const { return static_cast<const DataElement*>(TList_Get(list_, i)); }

private:
    decltype(&::ClearTags) clear_;
    TList* list_;
};

// The referenced file of a DICOMDIR record: its components joined under the DICOMDIR's folder.
// A component that climbs out of the folder ("..") or is empty makes no file name.
std::string referencedFile(const std::string& dicomdir, std::string id) {
    // For "/cd/DICOMDIR" and "\IMAGES\IM1 " the result is "/cd/IMAGES/IM1". The loop also runs
    // when start equals the size, so an empty id, or one ending in a backslash, yields an empty
    // component and thus no name.
    if (!id.empty() && id.front() == '\\') id.erase(0, 1);
    std::string rel;
    size_t start = 0;
    while (start <= id.size()) {
        size_t end = id.find('\\', start);
        if (end == std::string::npos) end = id.size();
        std::string part = id.substr(start, end - start);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        // Only the backslash separates components here. A "/" inside one would add path levels
        // that the test for ".." never sees, as in "A/../B".
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return {};
        rel += (rel.empty() ? "" : "/") + part;
        start = end + 1;
    }
    std::string folder = std::filesystem::path(dicomdir).parent_path().string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + rel;
}

// The value of the first line of an element in the reader's header text ("GGGG,EEEE,Name=value"
// per line); empty when it is not there.
std::string headerTextValue(const std::string& text, const char* tag) {
    // The comma after the tag and the "\r" before it tie the match to the start of a line, so a
    // tag quoted inside a value is not taken. From "0008,0060,Modality=CT " the result is "CT".
    // The "=" must come before the end of the same line, or a later line's value would be
    // returned.
    const std::string key = std::string(tag) + ",";
    size_t at = text.rfind(key, 0) == 0 ? 0 : text.find("\r" + key);
    if (at == std::string::npos) return {};
    if (at != 0) ++at;
    const size_t eq = text.find('=', at);
    const size_t end = text.find('\r', at);
    if (eq == std::string::npos || (end != std::string::npos && eq > end)) return {};
    std::string v = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

}  // namespace

THeaderClass::THeaderClass() { LoadDicomLibrary(kZondraLibrary); }

bool THeaderClass::ReadFileHeader(const std::string& fileName, TStudyInfo& study, bool rawValues) {
    imageio::DICOMdata d;
    imageio::ReaderTables tables;
    bool recognised = false, ok = false;
    std::string headerText, name = fileName;
    imageio::ReadDicomHeader(true, true, true, false, false, true, false, d, recognised, ok, headerText, name, tables);
    // Nothing has been written to the study yet, so an unrecognised file leaves the caller's
    // record as it was.
    if (!recognised) return false;
    // The reader keeps the blank that pads a value to even length; records hold the value.
    for (std::string* t : {&d.PatientName, &d.PatientID, &d.PatientAge, &d.PatientSex, &d.PatientBirthDate,
                           &d.StudyDate, &d.StudyTime, &d.StudyID, &d.StudyDescription, &d.InstitutionName,
                           &d.ReferringPhysicianName, &d.Modality, &d.AccessionNumber, &d.SeriesDate, &d.SeriesTime,
                           &d.SeriesDescription, &d.BodyPartExamined, &d.PatientPosition, &d.ProtocolName,
                           &d.ContentDate, &d.ContentTime, &d.AcquisitionDate, &d.AcquisitionTime, &d.ImageType,
                           &d.SliceLocationText, &d.NumberOfFramesText, &d.ImageOrientationPatient,
                           &d.ImagePositionPatient}) {
        while (!t->empty() && t->back() == ' ') t->pop_back();
    }
    // The image reader lets an image date stand in for the study date (what a view shows); the
    // study record takes the Study Date itself when the file has one.
    if (std::string studyDate = headerTextValue(headerText, "0008,0020"); !studyDate.empty()) d.StudyDate = studyDate;
    // The reader blanks a name's "^" and keeps only the last word of Image Type (what a view
    // shows). Raw values are what the index files, as every other writer of it does: the name
    // with its "^" and the whole Image Type.
    const std::string storedName =
        platform::DicomValueTo1252(headerTextValue(headerText, "0010,0010"), headerTextValue(headerText, "0008,0005"));
    // Raw mode takes the Study Date even when it is empty: the image date that may stand in for it
    // must not be filed as if the file had stated it.
    if (rawValues) {
        d.StudyDate = headerTextValue(headerText, "0008,0020");
        d.PatientName = storedName;
        d.ImageType = d.ImageTypeValue;
    } else {
        // Read for a list: the name as every other list shows it ("Family, Given"), so that a
        // study listed from files or a mail reads as the same study listed from the index.
        d.PatientName = core::FormatPersonName(storedName);
    }

    // Existing entries are reused and only the first series and its first image are filled. Both
    // must exist before the references below are taken, since adding an element later could move
    // them.
    if (study.Series.empty()) study.Series.emplace_back();
    if (study.Series[0].Images.empty()) study.Series[0].Images.emplace_back();
    TSeriesInfo& se = study.Series[0];
    TImageInfo& im = se.Images[0];
    im.Compressed = IsCompressedTransferSyntax(d.TransferSyntaxUID);

    study.PatientName = d.PatientName;
    study.PatientID = d.PatientID;
    study.PatientAge = d.PatientAge;
    study.PatientSex = d.PatientSex;
    study.PatientBirthDate = rawValues ? d.PatientBirthDate : core::ConvertDate(d.PatientBirthDate, 2);
    study.StudyDate = rawValues ? d.StudyDate : core::ConvertDate(d.StudyDate, 2);
    study.StudyTime = d.StudyTime;
    study.StudyID = d.StudyID;
    study.StudyDescription = d.StudyDescription;
    study.StudyInstanceUID = d.StudyInstanceUID;
    study.InstitutionName = d.InstitutionName;
    study.ReferringPhysicianName = d.ReferringPhysicianName;
    study.ModalitiesInStudy = d.Modality;
    study.Local = false;
    study.AccessionNumber = d.AccessionNumber;
    // The texts as the object spells them, every letter (the 8-bit ones lose what that code page lacks).
    const std::string charset = headerTextValue(headerText, "0008,0005");
    // Works from the header text and not from d, because the 8-bit conversion may already have
    // lost letters there. The character set declared by the file decides how the bytes are read.
    auto own = [&](const char* tag, bool personName) {
        std::string t = platform::DicomValueToShow(headerTextValue(headerText, tag), charset, personName);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    };
    // The values are assigned by position: patient name, patient ID, study description, referring
    // physician, accession number. A changed field order in the type would mix them up without an
    // error.
    study.Own = {own("0010,0010", true), own("0010,0020", false), own("0008,1030", false), own("0008,0090", true),
                 own("0008,0050", false)};

    se.SeriesDate = d.SeriesDate;
    se.SeriesTime = d.SeriesTime;
    se.SeriesDescription = d.SeriesDescription;
    // The reader delivers this as a number, so leading zeros are gone: "007" becomes "7".
    // ReadSeriesHeader keeps the text as stored.
    se.SeriesNumber = std::to_string(d.SeriesNumber);
    se.SeriesInstanceUID = d.SeriesInstanceUID;
    se.BodyPartExamined = d.BodyPartExamined;
    se.Modality = d.Modality;
    se.PatientPosition = d.PatientPosition;
    se.ProtocolName = d.ProtocolName;
    se.Own = {own("0008,103E", false), own("0018,1030", false), own("0018,0015", false)};

    im.ContentDate = d.ContentDate;
    im.ContentTime = d.ContentTime;
    im.InstanceNumber = std::to_string(d.InstanceNumber);
    im.AcquisitionDate = d.AcquisitionDate;
    im.AcquisitionTime = d.AcquisitionTime;
    im.AcquisitionNumber = std::to_string(d.AcquisitionNumber);
    im.SOPInstanceUID = d.SOPInstanceUID;
    im.SOPClassUID = d.SOPClassUID;
    im.ImageType = d.ImageType;
    im.SliceLocation = d.SliceLocationText;
    im.NumberOfFrames = d.NumberOfFramesText;
    im.FileName = fileName;
    im.ImageOrientationPatient = d.ImageOrientationPatient;
    im.ImagePositionPatient = d.ImagePositionPatient;
    return true;
}

// Fields whose element is missing from the file keep the value they came in with, so a caller who
// reuses a record sees old values there. On false the series is untouched. The list is released on
// each way out.
bool THeaderClass::ReadSeriesHeader(const std::string& fileName, TSeriesInfo& series) {
    if (!DICOMHeader || !ClearTags) return false;
    LibraryList list(ClearTags);
    if (!list.get() || !DICOMHeader(fileName.c_str(), list.get())) return false;
    for (int i = 0; i < list.count(); ++i) {
        const DataElement* e = list.at(i);
        if (is(e, 0x0008, 0x0021)) series.SeriesDate = core::ConvertDate(valueText(e), 2);
        else if (is(e, 0x0008, 0x0031)) series.SeriesTime = valueText(e);
        else if (is(e, 0x0008, 0x103E)) series.SeriesDescription = valueText(e);
        else if (is(e, 0x0018, 0x0015)) series.BodyPartExamined = valueText(e);
        else if (is(e, 0x0018, 0x5100)) series.PatientPosition = valueText(e);
        else if (is(e, 0x0020, 0x000E)) series.SeriesInstanceUID = valueText(e);
        else if (is(e, 0x0020, 0x0011)) series.SeriesNumber = valueText(e);
    }
    return true;
}

bool THeaderClass::ReadImageHeader(const std::string& fileName, TImageInfo& image) {
    if (!DICOMHeader || !ClearTags) return false;
    LibraryList list(ClearTags);
    if (!list.get() || !DICOMHeader(fileName.c_str(), list.get())) return false;
    for (int i = 0; i < list.count(); ++i) {
        const DataElement* e = list.at(i);
        // The transfer syntax is in the file's meta group. Without that element Compressed keeps
        // the caller's value.
        if (is(e, 0x0002, 0x0010)) image.Compressed = IsCompressedTransferSyntax(valueText(e));
        else if (is(e, 0x0008, 0x0008)) image.ImageType = valueText(e);
        else if (is(e, 0x0008, 0x0018)) image.SOPInstanceUID = valueText(e);
        else if (is(e, 0x0008, 0x0023)) image.ContentDate = valueText(e);
        else if (is(e, 0x0008, 0x0033)) image.ContentTime = valueText(e);
        else if (is(e, 0x0020, 0x0013)) image.InstanceNumber = valueText(e);
        else if (is(e, 0x0020, 0x1041)) image.SliceLocation = valueText(e);
    }
    return true;
}

bool THeaderClass::ReadDicomDir(const std::string& fileName, TarrStudyInfo& studies) {
    if (!ReadDCMDIR || !ClearTags) return false;
    LibraryList list(ClearTags);
    if (!list.get()) return false;
    const bool read = ReadDCMDIR(fileName.c_str(), list.get());
    // A read that reports failure but delivered elements is still used, so a damaged index shows
    // what could be read of it.
    if (!read && list.count() == 0) return false;

    // The last element of out is an open slot, and the study being filled is the one before it. A
    // PATIENT record appends a slot, which turns the former open one into its first study. One
    // patient with two studies thus ends with three elements: two studies and the open slot, which
    // stays in the result.
    TarrStudyInfo out(1);
    out[0].Series.resize(1);
    out[0].Series[0].Images.resize(1);
    int patient = -1, study = -1, series = -1, image = -1;
    bool skipping = true;  // nothing is filled before the first record of a known parent
    // Needs at least two elements, or the index would wrap below zero. The reference is fetched
    // anew after each append, because growth of the vector may move the studies.
    auto ws = [&]() -> TStudyInfo& { return out[out.size() - 2]; };
    // Each record declares the set of its own texts; a record without one holds ASCII or the
    // bytes stations send undeclared.
    std::string recordCharset;

    for (int i = 0; i < list.count(); ++i) {
        const DataElement* e = list.at(i);
        try {
            if (is(e, 0x0004, 0x1430)) {
                // The record type comes ahead of the record's other texts, as DICOM sorts elements
                // by tag, so the set of the previous record cannot leak into this one.
                recordCharset.clear();
                const std::string type = valueText(e);
                if (type.find("PATIENT") != std::string::npos) {
                    ++patient;
                    // Lower levels start again, so a SERIES record that comes before this
                    // patient's first STUDY is skipped and does not land in the previous patient.
                    study = series = image = -1;
                    out.emplace_back();
                    ws().Source = "Filesystem";
                    skipping = false;
                } else if (type.find("STUDY") != std::string::npos) {
                    if (patient < 0) {
                        skipping = true;
                        continue;
                    }
                    ++study;
                    // The first study uses the slot its PATIENT record opened, which already holds
                    // the patient fields. From the second on a slot is added and filled from the
                    // study before it; the series are cleared after that copy, or they would
                    // appear twice.
                    if (study > 0) {
                        out.emplace_back();
                        TStudyInfo& nw = ws();
                        nw = out[out.size() - 3];  // patient fields carry over
                        nw.Series.clear();
                        nw.Source = "Filesystem";
                    }
                    // A new study starts its own series and image numbering.
                    series = image = -1;
                    skipping = false;
                } else if (type.find("SERIES") != std::string::npos) {
                    if (study < 0) {
                        skipping = true;
                        continue;
                    }
                    ++series;
                    ws().Series.resize(static_cast<size_t>(series) + 1);
                    image = -1;
                    skipping = false;
                } else {
                    // Record types other than the three above count as images, whatever their
                    // name, as long as a series is open.
                    if (series < 0) {
                        skipping = true;
                        continue;
                    }
                    ++image;
                    ws().Series[static_cast<size_t>(series)].Images.resize(static_cast<size_t>(image) + 1);
                    skipping = false;
                }
                continue;
            }
            // Elements of a record without a known parent are dropped here; otherwise they would
            // overwrite the study filled last.
            if (skipping || out.size() < 2) continue;
            TStudyInfo& st = ws();
            // Both pointers are null until a record of that level has been opened under the
            // current parent. In a STUDY record series is -1, so a series tag there is ignored and
            // does not change the previous study's series.
            TSeriesInfo* se = series >= 0 && static_cast<size_t>(series) < st.Series.size() ? &st.Series[static_cast<size_t>(series)] : nullptr;
            TImageInfo* im = se && image >= 0 && static_cast<size_t>(image) < se->Images.size() ? &se->Images[static_cast<size_t>(image)] : nullptr;
            if (is(e, 0x0008, 0x0005)) {
                recordCharset = valueText(e);
                continue;
            }
            const std::string v = platform::DicomValueTo1252(valueText(e), recordCharset);
            // The study's and the series' texts as the record spells them, every letter.
            auto own = [&](bool personName) {
                std::string t = platform::DicomValueToShow(valueText(e), recordCharset, personName);
                while (!t.empty() && t.back() == ' ') t.pop_back();
                return t;
            };
            // Group and element form one number: 0010 and 0020 give 0x00100020. The cast keeps the
            // shift out of signed arithmetic. The first switch stores the full spelling and the
            // second the 8-bit text, so a patient name passes through both.
            switch ((uint32_t(e->Group) << 16) | e->Element) {
                case 0x00100010: st.Own.PatientName = own(true); break;
                case 0x00100020: st.Own.PatientID = own(false); break;
                case 0x00080090: st.Own.ReferringPhysicianName = own(true); break;
                case 0x00080050: st.Own.AccessionNumber = own(false); break;
                case 0x00081030: st.Own.StudyDescription = own(false); break;
                case 0x0008103E: if (se) se->Own.SeriesDescription = own(false); break;
                case 0x00181030: if (se) se->Own.ProtocolName = own(false); break;
                case 0x00180015: if (se) se->Own.BodyPartExamined = own(false); break;
                default: break;
            }
            switch ((uint32_t(e->Group) << 16) | e->Element) {
                case 0x00041500: if (im) im->FileName = referencedFile(fileName, v); break;
                case 0x00041510: if (im) im->SOPClassUID = v; break;
                case 0x00041511: if (im) im->SOPInstanceUID = v; break;
                case 0x00080008: if (im) im->ImageType = v; break;
                case 0x00080020: st.StudyDate = core::ConvertDate(v, 2); break;
                case 0x00080021: if (se) se->SeriesDate = core::ConvertDate(v, 2); break;
                case 0x00080030: st.StudyTime = v; break;
                case 0x00080031: if (se) se->SeriesTime = v; break;
                case 0x00080050: st.AccessionNumber = v; break;
                case 0x00080060:
                    // An empty Modality must not wipe one that an earlier record supplied.
                    if (!v.empty()) {
                        if (se) se->Modality = v;
                        st.ModalitiesInStudy = v;
                    }
                    break;
                case 0x00080090: st.ReferringPhysicianName = v; break;
                case 0x00081030: st.StudyDescription = v; break;
                case 0x0008103E: if (se) se->SeriesDescription = v; break;
                case 0x00100010: st.PatientName = core::FormatPersonName(v); break;
                case 0x00100020: st.PatientID = v; break;
                case 0x00100030: st.PatientBirthDate = core::ConvertDate(v, 2); break;
                case 0x00100040: st.PatientSex = v; break;
                case 0x00180015: if (se) se->BodyPartExamined = v; break;
                case 0x00181030: if (se) se->ProtocolName = v; break;
                case 0x00185100: if (se) se->PatientPosition = v; break;
                case 0x0020000D: st.StudyInstanceUID = v; break;
                case 0x0020000E: if (se) se->SeriesInstanceUID = v; break;
                case 0x00200010: st.StudyID = v; break;
                case 0x00200011: if (se) se->SeriesNumber = v; break;
                case 0x00200013: if (im) im->InstanceNumber = v; break;
                case 0x00201041: if (im) im->SliceLocation = v; break;
                case 0x00280008: if (im) im->NumberOfFrames = v; break;
                default: break;
            }
        } catch (const std::exception&) {
            // One element that cannot be taken is passed over.
        }
    }
    if (patient < 0) out.resize(1);  // no patient: only the open slot
    // The caller's list is replaced only at this point, so the early returns leave it alone. A
    // DICOMDIR without patients still gives true.
    studies = std::move(out);
    return true;
}

// Accepts a file that has "DICM" after the 128-byte preamble, followed by a well-formed meta group
// with a transfer syntax. At most 65668 bytes are read, so large images cost no more than small
// ones; a meta element that runs past them makes the answer false.
bool THeaderClass::IsDicomFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> b(132 + 65536);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<size_t>(in.gcount()));
    if (b.size() < 132 || std::memcmp(b.data() + 128, "DICM", 4) != 0) return false;
    size_t p = 132;
    bool syntax = false;
    int elements = 0;
    // Low byte first, as the meta group is stored. It does no bounds check: the loop guarantees 8
    // bytes from p, and the long form tests for 12 before reading on.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    while (p + 8 <= b.size()) {
        const uint32_t group = u16(p), element = u16(p + 2);
        if (group != 0x0002) break;
        const char vr[3] = {static_cast<char>(b[p + 4]), static_cast<char>(b[p + 5]), 0};
        if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z') return false;
        size_t header = 8, length = u16(p + 6);
        // These types have two reserved bytes and then a 4-byte length, which makes the header 12
        // bytes long. The others keep a 2-byte length within 8 bytes.
        if (!std::strcmp(vr, "OB") || !std::strcmp(vr, "OW") || !std::strcmp(vr, "UN") || !std::strcmp(vr, "SQ") ||
            !std::strcmp(vr, "UT") || !std::strcmp(vr, "UC") || !std::strcmp(vr, "UR")) {
            if (p + 12 > b.size()) return false;
            header = 12;
            length = static_cast<size_t>(u16(p + 8)) | (static_cast<size_t>(u16(p + 10)) << 16);
        }
        if (length == 0xFFFFFFFF || p + header + length > b.size()) return false;
        if (element == 0x0010) {
            // UIDs are padded to even length with a zero: "1.2.840.10008.1.2.1" has 19 characters
            // and is stored as 20 bytes, so p then moves on by 28. Only digits and dots are
            // required; whether the syntax can be decoded is not asked.
            std::string ts(reinterpret_cast<const char*>(b.data() + p + header), length);
            while (!ts.empty() && (ts.back() == '\0' || ts.back() == ' ')) ts.pop_back();
            syntax = !ts.empty() && ts.find_first_not_of("0123456789.") == std::string::npos;
        }
        p += header + length;
        ++elements;
    }
    return elements > 0 && syntax;
}

}  // namespace varkon::core
