/*
 * Collects the header values an index entry needs from a parsed DICOM header. A table pairs each
 * index position with its tag and one loop fills the texts from it; the few values outside the
 * numbered texts are fetched one by one. Reading from a path loads the header first, then runs the
 * same collection and sets the file name last.
 */
#include "core/index/index_texts.h"

#include "dicom/header_tree.h"

namespace varkon::core {

namespace {

// Strips spaces and zero bytes from both ends and keeps those inside: " A B " gives "A B". A value
// of nothing but padding ends with b == e and gives an empty string.
std::string padless(const std::string& v) {
    auto isPad = [](char c) { return c == ' ' || c == '\0'; };
    size_t b = 0, e = v.size();
    while (b < e && isPad(v[b])) ++b;
    while (e > b && isPad(v[e - 1])) --e;
    return v.substr(b, e - b);
}

struct Source {
    IndexText pos;
    int group;
    int element;
};

// Row order is free, as each row names its own position. The file name has no row because it comes
// from no tag.
constexpr Source kSources[] = {
    {kTextAcquisitionNumber, 0x0020, 0x0012},  {kTextInstanceNumber, 0x0020, 0x0013},
    {kTextSopInstanceUid, 0x0008, 0x0018},     {kTextImageDate, 0x0008, 0x0023},
    {kTextImageTime, 0x0008, 0x0033},          {kTextEchoNumbers, 0x0018, 0x0086},
    {kTextNumberOfFrames, 0x0028, 0x0008},     {kTextSliceLocation, 0x0020, 0x1041},
    {kTextSopClassUid, 0x0008, 0x0016},        {kTextImagePosition, 0x0020, 0x0030},
    {kTextImageOrientation, 0x0020, 0x0037},   {kTextImagePositionPatient, 0x0020, 0x0032},
    {kTextImageType, 0x0008, 0x0008},          {kTextSeriesNumber, 0x0020, 0x0011},
    {kTextSeriesInstanceUid, 0x0020, 0x000E},  {kTextModality, 0x0008, 0x0060},
    {kTextSeriesDate, 0x0008, 0x0021},         {kTextSeriesTime, 0x0008, 0x0031},
    {kTextSeriesDescription, 0x0008, 0x103E},  {kTextPatientPosition, 0x0018, 0x5100},
    {kTextBodyPartExamined, 0x0018, 0x0015},   {kTextManufacturer, 0x0008, 0x0070},
    {kTextFrameOfReferenceUid, 0x0020, 0x0052}, {kTextStudyInstanceUid, 0x0020, 0x000D},
    {kTextStudyDate, 0x0008, 0x0020},          {kTextStudyTime, 0x0008, 0x0030},
    {kTextPatientId, 0x0010, 0x0020},          {kTextPatientBirthDate, 0x0010, 0x0030},
    {kTextPatientName, 0x0010, 0x0010},        {kTextReferringPhysician, 0x0008, 0x0090},
    {kTextAccessionNumber, 0x0008, 0x0050},    {kTextModalitiesInStudy, 0x0008, 0x0061},
    {kTextStudyDescription, 0x0008, 0x1030},
};

}  // namespace

void HeaderIndexTextsOf(const dicom::TdcmHdrObj& header, HeaderIndexTexts& out) {
    // An absent element and an empty one both give an empty text; only the present flag tells them
    // apart.
    auto value = [&](int g, int e, bool* present = nullptr) {
        dicom::TdcmElementRef ref = header.GetElement(g, e);
        if (present) *present = ref.Tag != nullptr;
        return ref.Tag ? padless(ref.Tag->Value) : std::string();
    };
    // Clears what an earlier file left in a reused out; the other fields are all assigned below.
    out.texts = IndexTexts{};
    Text(out.texts, kTextFileName) = header.FileName;
    for (const Source& s : kSources) Text(out.texts, s.pos) = value(s.group, s.element);
    out.transferSyntax = value(0x0002, 0x0010);
    out.callingAeTitle = value(0x0002, 0x0016);
    out.stationName = value(0x0008, 0x1010);
    out.institutionName = value(0x0008, 0x0080);
    out.studyId = value(0x0020, 0x0010, &out.hasStudyId);
    // Called for the flag alone; the table loop has already stored the text.
    value(0x0010, 0x0020, &out.hasPatientId);
    value(0x0008, 0x0050, &out.hasAccessionNumber);
}

bool ReadHeaderIndexTexts(const std::string& path, HeaderIndexTexts& out, std::string* error) {
    dicom::TdcmHdrObj header;
    // Fails before out is touched, so the caller's previous contents remain.
    if (!header.LoadFromFile(path, error) || header.FileName.empty()) return false;
    HeaderIndexTextsOf(header, out);
    // Must follow HeaderIndexTextsOf, which resets the texts and puts the header's own FileName
    // here.
    Text(out.texts, kTextFileName) = path;
    return true;
}

}  // namespace varkon::core
