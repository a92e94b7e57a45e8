/*
 * Converts between the packed wire records and the program's own structs, and reads the small
 * payloads of the other codes. Inbound parsers check the size before reading and ignore surplus
 * bytes; outbound builders zero the whole record first, so unused fields and text tails leave as
 * zeros. Each builder and its parser must name the same fields, since the raw struct layout is the
 * format.
 */
#include "browser/ipc/hisris_records.h"

#include <cstring>

namespace varkon::browser {

std::string ClientEndpointName(int32_t handle) { return "HisRisClient-" + std::to_string(handle); }

// Length is one byte and so cannot pass the 255 characters of Text. Zero bytes inside the text are
// kept.
std::string ShortStringValue(const TShortString& s) { return std::string(s.Text, s.Length); }

void SetShortString(TShortString& s, const std::string& text) {
    std::memset(&s, 0, sizeof s);
    const size_t n = std::min<size_t>(text.size(), 255);
    s.Length = uint8_t(n);
    std::memcpy(s.Text, text.data(), n);
}

std::optional<TOpenRequest> ParseOpenRequest(const std::string& bytes) {
    if (bytes.size() < sizeof(THisRisOpenRequest)) return std::nullopt;
    THisRisOpenRequest raw;
    // Copied rather than cast, because the string's bytes need not be aligned for the struct.
    std::memcpy(&raw, bytes.data(), sizeof raw);
    TOpenRequest r;
    r.PatientID = ShortStringValue(raw.PatientID);
    r.AccessionNumber = ShortStringValue(raw.AccessionNumber);
    r.StudyInstanceUID = ShortStringValue(raw.StudyInstanceUID);
    r.QueryNode = ShortStringValue(raw.QueryNode);
    // Any nonzero byte counts as true, so a client may send 1 or 255.
    r.Append = raw.Append != 0;
    r.NoLayout = raw.NoLayout != 0;
    r.Search = raw.Search != 0;
    // Layout numbers are taken over unchecked; RequestLayoutApplies decides whether they can be
    // used.
    r.LayoutY = raw.LayoutY;
    r.LayoutX = raw.LayoutX;
    r.ViewerMode = raw.ViewerMode;
    return r;
}

std::string OpenRequestBytes(const TOpenRequest& r) {
    THisRisOpenRequest raw;
    std::memset(&raw, 0, sizeof raw);
    SetShortString(raw.PatientID, r.PatientID);
    SetShortString(raw.AccessionNumber, r.AccessionNumber);
    SetShortString(raw.StudyInstanceUID, r.StudyInstanceUID);
    SetShortString(raw.QueryNode, r.QueryNode);
    raw.Append = r.Append;
    raw.NoLayout = r.NoLayout;
    raw.Search = r.Search;
    raw.LayoutY = r.LayoutY;
    raw.LayoutX = r.LayoutX;
    raw.ViewerMode = r.ViewerMode;
    return std::string(reinterpret_cast<const char*>(&raw), sizeof raw);
}

bool RequestLayoutApplies(const TOpenRequest& r) {
    // Both factors count on their own: two negative ones would give a positive product.
    if (r.LayoutY < 1 || r.LayoutX < 1 || r.NoLayout) return false;
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass. 4 by 4 gives 16
    // and applies, 3 by 6 gives 18 and does not.
    return int64_t(r.LayoutY) * int64_t(r.LayoutX) <= 16;
}

std::string StudyEventBytes(const core::TStudyInfo& st, const std::string& userName) {
    THisRisStudyEvent raw;
    std::memset(&raw, 0, sizeof raw);
    SetShortString(raw.PatientID, st.PatientID);
    SetShortString(raw.PatientName, st.PatientName);
    SetShortString(raw.PatientBirthDate, st.PatientBirthDate);
    SetShortString(raw.PatientSex, st.PatientSex);
    SetShortString(raw.AccessionNumber, st.AccessionNumber);
    SetShortString(raw.ModalitiesInStudy, st.ModalitiesInStudy);
    SetShortString(raw.StudyDate, st.StudyDate);
    SetShortString(raw.StudyTime, st.StudyTime);
    SetShortString(raw.StudyDescription, st.StudyDescription);
    SetShortString(raw.ReferringPhysician, st.ReferringPhysicianName);
    SetShortString(raw.UserName, userName);
    SetShortString(raw.StudyInstanceUID, st.StudyInstanceUID);
    raw.Status = (st.Read ? 1 : 0) + (st.Locked ? 2 : 0);
    return std::string(reinterpret_cast<const char*>(&raw), sizeof raw);
}

core::TStudyInfo StudyFromEventBytes(const std::string& bytes, std::string* userName, int* status) {
    core::TStudyInfo st;
    // A short event gives a default study and leaves userName and status untouched, so callers
    // should set those beforehand.
    if (bytes.size() < sizeof(THisRisStudyEvent)) return st;
    THisRisStudyEvent raw;
    std::memcpy(&raw, bytes.data(), sizeof raw);
    st.PatientID = ShortStringValue(raw.PatientID);
    st.PatientName = ShortStringValue(raw.PatientName);
    st.PatientBirthDate = ShortStringValue(raw.PatientBirthDate);
    st.PatientSex = ShortStringValue(raw.PatientSex);
    st.AccessionNumber = ShortStringValue(raw.AccessionNumber);
    st.ModalitiesInStudy = ShortStringValue(raw.ModalitiesInStudy);
    st.StudyDate = ShortStringValue(raw.StudyDate);
    st.StudyTime = ShortStringValue(raw.StudyTime);
    st.StudyDescription = ShortStringValue(raw.StudyDescription);
    st.ReferringPhysicianName = ShortStringValue(raw.ReferringPhysician);
    st.StudyInstanceUID = ShortStringValue(raw.StudyInstanceUID);
    st.Read = (raw.Status & 1) != 0;
    st.Locked = (raw.Status & 2) != 0;
    if (userName) *userName = ShortStringValue(raw.UserName);
    // Passed on whole, including bits beyond the two decoded above.
    if (status) *status = raw.Status;
    return st;
}

std::optional<std::string> ParseExportPrefix(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    // Through uint8_t, because char may be signed: a length byte of C8 must read as 200, not as a
    // negative number turned into a huge size.
    const size_t n = uint8_t(bytes[0]);
    // A length of 5 needs 6 bytes in all. A length of 0 is valid and gives an empty prefix, not a
    // refusal.
    if (1 + n > bytes.size()) return std::nullopt;
    return bytes.substr(1, n);
}

// Without a zero byte find returns npos, and substr then takes everything.
std::string LogTextOf(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

std::optional<int32_t> ParseClientHandle(const std::string& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    // Each byte is made unsigned before shifting, so a high bit does not spread over the others.
    // 2A 01 00 00 gives 42 + 256 = 298, and FF FF FF FF gives -1.
    uint32_t v = uint8_t(bytes[0]) | uint32_t(uint8_t(bytes[1])) << 8 | uint32_t(uint8_t(bytes[2])) << 16 |
                 uint32_t(uint8_t(bytes[3])) << 24;
    return int32_t(v);
}

std::string CommandTextOf(const std::vector<std::string>& params) {
    std::string text;
    // {"-a", "b"} becomes " -a b". Nothing is quoted, so a blank inside a parameter looks like a
    // boundary.
    for (const auto& p : params) text += " " + p;
    return text;
}

// Text that is too long is dropped whole, not cut: 255 characters pass, 256 give an empty text,
// which holds no " -" and so opens no study at the receiver.
std::string CommandTextForFrame(const std::string& text) { return text.size() > 255 ? std::string() : text; }

}  // namespace varkon::browser
