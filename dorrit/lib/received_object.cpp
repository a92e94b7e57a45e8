#include "dorrit/lib/received_object.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dicom/header_tree.h"

namespace varkon::dorrit {

namespace fs = std::filesystem;
using core::IndexText;
using core::Text;

namespace {

std::string Trimmed(std::string v) {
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

constexpr Source kSources[] = {
    {core::kTextAcquisitionNumber, 0x0020, 0x0012},  {core::kTextInstanceNumber, 0x0020, 0x0013},
    {core::kTextSopInstanceUid, 0x0008, 0x0018},     {core::kTextImageDate, 0x0008, 0x0023},
    {core::kTextImageTime, 0x0008, 0x0033},          {core::kTextEchoNumbers, 0x0018, 0x0086},
    {core::kTextNumberOfFrames, 0x0028, 0x0008},     {core::kTextSliceLocation, 0x0020, 0x1041},
    {core::kTextSopClassUid, 0x0008, 0x0016},        {core::kTextImagePosition, 0x0020, 0x0030},
    {core::kTextImageOrientation, 0x0020, 0x0037},   {core::kTextImagePositionPatient, 0x0020, 0x0032},
    {core::kTextImageType, 0x0008, 0x0008},          {core::kTextSeriesNumber, 0x0020, 0x0011},
    {core::kTextSeriesInstanceUid, 0x0020, 0x000E},  {core::kTextModality, 0x0008, 0x0060},
    {core::kTextSeriesDate, 0x0008, 0x0021},         {core::kTextSeriesTime, 0x0008, 0x0031},
    {core::kTextSeriesDescription, 0x0008, 0x103E},  {core::kTextPatientPosition, 0x0018, 0x5100},
    {core::kTextBodyPartExamined, 0x0018, 0x0015},   {core::kTextManufacturer, 0x0008, 0x0070},
    {core::kTextFrameOfReferenceUid, 0x0020, 0x0052}, {core::kTextStudyInstanceUid, 0x0020, 0x000D},
    {core::kTextStudyDate, 0x0008, 0x0020},          {core::kTextStudyTime, 0x0008, 0x0030},
    {core::kTextPatientId, 0x0010, 0x0020},          {core::kTextPatientBirthDate, 0x0010, 0x0030},
    {core::kTextPatientName, 0x0010, 0x0010},        {core::kTextReferringPhysician, 0x0008, 0x0090},
    {core::kTextAccessionNumber, 0x0008, 0x0050},    {core::kTextModalitiesInStudy, 0x0008, 0x0061},
    {core::kTextStudyDescription, 0x0008, 0x1030},
};

}  // namespace

std::optional<core::IndexTexts> ReadIndexTexts(const std::string& path, const std::string& furtherText) {
    dicom::TdcmHdrObj header;
    std::string error;
    if (!header.LoadFromFile(path, &error) || header.FileName.empty()) return std::nullopt;
    auto value = [&](int g, int e) {
        dicom::TdcmElementRef ref = header.GetElement(g, e);
        if (!ref.Tag) return std::string();
        return Trimmed(ref.Tag->Value);
    };
    core::IndexTexts t;
    Text(t, core::kTextFileName) = path;
    for (const Source& s : kSources) Text(t, s.pos) = value(s.group, s.element);
    Text(t, core::kTextCallingAeTitle) = "\"" + value(0x0002, 0x0016) + "\"";
    // Without a text of the caller's: the sending station's name, else its institution.
    std::string further = furtherText;
    if (further.empty()) further = value(0x0008, 0x1010);
    if (further.empty()) further = value(0x0008, 0x0080);
    Text(t, core::kTextFurther) = further;
    return t;
}

std::string UnusableUid(const core::IndexTexts& texts) {
    if (!core::IsIndexUid(Text(texts, core::kTextStudyInstanceUid))) return "Study Instance UID";
    if (!core::IsIndexUid(Text(texts, core::kTextSeriesInstanceUid))) return "Series Instance UID";
    if (!core::IsIndexUid(Text(texts, core::kTextSopInstanceUid))) return "SOP Instance UID";
    return {};
}

std::optional<std::string> MoveIntoImageBox(const std::string& path, const core::IndexTexts& texts,
                                            std::string* error) {
    auto fail = [&](std::string m) -> std::optional<std::string> {
        if (error) *error = std::move(m);
        return std::nullopt;
    };
    if (std::string bad = UnusableUid(texts); !bad.empty())
        return fail("the " + bad + " cannot name a folder or file");
    const fs::path source = fs::absolute(fs::path(path)).lexically_normal();
    const fs::path target = core::StoredObjectPath(source.parent_path(), Text(texts, core::kTextStudyInstanceUid),
                                                   Text(texts, core::kTextSeriesInstanceUid),
                                                   Text(texts, core::kTextSopInstanceUid));
    if (target == source) return target.string();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return fail("cannot move " + source.string() + " to " + target.string() + ": " +
                    std::error_code(errno, std::generic_category()).message());
    return target.string();
}

core::IndexTexts CleanedForIndex(const core::IndexTexts& texts) {
    core::IndexTexts t = texts;
    for (int p = core::kTextAcquisitionNumber; p <= core::kTextFrameOfReferenceUid; ++p) {
        if (p == core::kTextSopInstanceUid || p == core::kTextSeriesInstanceUid) continue;
        std::string& v = t[size_t(p) - 1];
        v = core::CleanIndexField(v, '^');
    }
    return t;
}

}  // namespace varkon::dorrit
