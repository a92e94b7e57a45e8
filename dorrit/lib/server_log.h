#pragma once
// ServerLog.log in the registration host's folder, and the notices to the workstation.
#include <ctime>
#include <string>

namespace varkon::dorrit {

inline constexpr const char* kServerLogName = "ServerLog.log";
// The workstation's inter-process endpoint and the message of an image notice.
inline constexpr const char* kNoticeClassName = "TFenwarHisRisInterface";
inline constexpr uint32_t WM_IMAGENOTICE = 0x400 + 102;

// The date in the system's short date format, a blank and the time as hh:mm:ss; at exactly
// midnight the time is left out.
std::string LogStamp(const std::tm& t, int milliseconds);
std::string LogStampNow();

// Appends the stamp, `text` and CR LF to folder + ServerLog.log with one write (the file is
// created when missing). A line that cannot be written is lost; false then.
bool AppendServerLog(const std::string& folder, const std::string& text);

// Sends `text` (at most 255 bytes) as an image notice to the workstation's endpoint and waits
// at most 200 ms; false when nobody took it.
bool SendImageNotice(const std::string& text);

}  // namespace varkon::dorrit
