// Corner-text templates and tag values of arbitrary bytes: the input is split at the first
// 0x00 into a template and a header text whose values the template's references read. No
// crash, no read outside a text, and the result stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dicom/header_tree.h"
#include "view/labels/corner_texts.h"

using namespace varkon::view::labels;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\0');
    const std::string tmpl = in.substr(0, cut);
    const std::string headerText = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    varkon::imageio::DICOMdata info;
    info.PatientName = headerText.substr(0, 300);
    info.StudyDate = tmpl.substr(0, 12);
    info.PatientOrientation = headerText.substr(0, 40);
    info.SOPClassUID = "{ALL}";
    varkon::dicom::TdcmHdrObj header;
    header.AddTag(0x0008, 0x0060, tmpl.substr(0, 20), "CS", "Modality", "1");
    TextSource src;
    src.Info = &info;
    src.Header = &header;
    src.HeaderText = &headerText;
    src.WinWidth = 400;
    src.WinCenter = 40;
    const std::string r = ApplyCornerTemplate("x", tmpl, src);
    if (r.size() > 4096) std::abort();
    TdcmOverlay rec;
    rec.SOPClassUID = "{ALL}";
    rec.Labels.fill(tmpl);
    (void)FillCornerTexts(src, {rec});
    src.Header = nullptr;
    (void)LookupTag(tmpl.substr(0, 9), src);
    (void)OrientationLabels(info, true, false, 90);
    (void)FormatDicomDate(tmpl);
    (void)FormatDicomTime(tmpl);
    return 0;
}
