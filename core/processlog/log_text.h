#pragma once
// The texts and colours of the process log, without any widget: message lines, banners, the
// program-wide log level, and the view interface that the network client and the jobs write to.
// The process log form implements the view; tests collect lines with their own.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace varkon::core {

enum class LineColour : uint8_t { Black, Red, Green, Blue, Navy };

// 0 Basic, 1 Advanced, 2 Detail, 3 Debug.
extern std::atomic<int> LogLevel;
// The "Log DICOM network communication" switch; clients copy it into their LogNetwork field.
extern std::atomic<bool> LogDicomCommunication;

// Where log lines go. AddLine may be called from any thread; an implementation serialises.
class TLogView {
public:
    virtual ~TLogView() = default;
    virtual void AddLine(const std::string& line, LineColour colour) = 0;
};

// "[" source "]        >> : " text
std::string MessageLine(const std::string& source, const std::string& msg);

// The colour of a message line: red when the text holds "Error", green when it holds
// "successful"; blue for the store server's and navy for the network client's source (the later
// rule wins).
LineColour MessageColour(const std::string& source, const std::string& msg);

// The three lines of a banner with their colours: 55 "*" in black; the date and time,
// " ThreadID[", the thread text, "] : " and the text, green or red when the text holds "error";
// 55 "*" in black.
struct LogLine {
    std::string text;
    LineColour colour;
};
std::vector<LogLine> BannerLines(const std::string& threadText, const std::string& msg);

// Writes a banner into the view line by line (nothing without a view).
void WriteBanner(TLogView* view, const std::string& threadText, const std::string& msg);

// The current local date and time as the log shows it ("dd.MM.yyyy hh:mm:ss" in the short
// date format), and the time alone ("hh:mm:ss").
std::string LogDateTime();
// The same for another moment.
std::string LogDateTime(std::time_t at);
std::string LogTime();

}  // namespace varkon::core
