#pragma once
// The records and texts that travel between the workstation and other processes: the open
// request of an outside client (1554 bytes), the study event the workstation sends (3080
// bytes), and the checks every inbound frame passes before it is acted on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::browser {

// Message numbers of the inter-process window.
inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_ACTIVATEOLVET = 0x400 + 101;
inline constexpr uint32_t WM_IMAGENOTICE = 0x400 + 102;
// A second start asks the running one to show its main window (it cannot raise another
// process's window itself).
inline constexpr uint32_t WM_RESTOREMAINWINDOW = 0x400 + 103;

inline constexpr const char* kHisRisWindowClass = "TFenwarHisRisInterface";
inline constexpr const char* kOutsideInterfaceClass = "TFenwarRISInterfaceDLL";
// A registered client h listens on "HisRisClient-" + h.
std::string ClientEndpointName(int32_t handle);

#pragma pack(push, 1)
// A length byte and 255 character bytes, of which the first `Length` count.
struct TShortString {
    uint8_t Length;
    char Text[255];
};
struct THisRisOpenRequest {
    TShortString PatientID;
    TShortString AccessionNumber;
    TShortString StudyInstanceUID;
    char NotRead1[512];
    uint8_t NotRead2;
    uint8_t Append;
    int32_t LayoutY;
    int32_t LayoutX;
    int32_t ViewerMode;
    uint8_t NoLayout;
    uint8_t NotRead3;
    uint8_t Search;
    uint8_t NotRead4;
    TShortString QueryNode;
};
struct THisRisStudyEvent {
    int32_t Zero;
    TShortString PatientID;
    TShortString PatientName;
    TShortString PatientBirthDate;
    TShortString PatientSex;
    TShortString AccessionNumber;
    TShortString ModalitiesInStudy;
    TShortString StudyDate;
    TShortString StudyTime;
    TShortString StudyDescription;
    TShortString ReferringPhysician;
    TShortString UserName;
    TShortString StudyInstanceUID;
    int32_t Status;  // 0 none, 1 read, 2 locked, 3 locked and read
};
#pragma pack(pop)
static_assert(sizeof(TShortString) == 256);
static_assert(sizeof(THisRisOpenRequest) == 1554);
static_assert(offsetof(THisRisOpenRequest, Append) == 1281);
static_assert(offsetof(THisRisOpenRequest, LayoutY) == 1282);
static_assert(offsetof(THisRisOpenRequest, NoLayout) == 1294);
static_assert(offsetof(THisRisOpenRequest, Search) == 1296);
static_assert(offsetof(THisRisOpenRequest, QueryNode) == 1298);
static_assert(sizeof(THisRisStudyEvent) == 3080);
static_assert(offsetof(THisRisStudyEvent, StudyInstanceUID) == 2820);
static_assert(offsetof(THisRisStudyEvent, Status) == 3076);

std::string ShortStringValue(const TShortString& s);
// Cut to 255 characters.
void SetShortString(TShortString& s, const std::string& text);

// The request's fields (integers little-endian on the wire, as the platform keeps them).
struct TOpenRequest {
    std::string PatientID, AccessionNumber, StudyInstanceUID, QueryNode;
    bool Append = false, NoLayout = false, Search = false;
    int32_t LayoutY = 0, LayoutX = 0, ViewerMode = 0;
};
// nullopt when fewer than 1554 bytes came.
std::optional<TOpenRequest> ParseOpenRequest(const std::string& bytes);
std::string OpenRequestBytes(const TOpenRequest& r);
// True when the request's layout is to be taken: X and Y at least 1, X * Y at most 16, and
// the no-layout flag off.
bool RequestLayoutApplies(const TOpenRequest& r);

// The study event of the viewer's current study.
std::string StudyEventBytes(const core::TStudyInfo& study, const std::string& userName);
core::TStudyInfo StudyFromEventBytes(const std::string& bytes, std::string* userName = nullptr, int* status = nullptr);

// Code 9's path prefix: a length byte and that many characters, all inside the data.
std::optional<std::string> ParseExportPrefix(const std::string& bytes);
// Code 50's text: up to the first zero byte or the end of the data.
std::string LogTextOf(const std::string& bytes);
// Code 0's handle: four bytes little-endian.
std::optional<int32_t> ParseClientHandle(const std::string& bytes);

// " " + each parameter, joined; empty when it would not fit a 255-byte atom.
std::string CommandTextOf(const std::vector<std::string>& params);
std::string CommandTextForFrame(const std::string& text);

}  // namespace varkon::browser
