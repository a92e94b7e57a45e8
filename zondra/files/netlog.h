#pragma once
// The network log: one text file for the whole process, a level that decides how much is
// written, and every line also handed to the workstation's inter-process window, which shows
// it live in the process log.
//
// Levels: 0 only failures; above 0 step lines; above 1 element dumps; above 2 a hex record of
// every block sent or received on a socket (WriteTrafficRecord).
#include <cstddef>
#include <cstdint>
#include <string>

namespace varkon::zondra {

// The endpoint class name the lines are forwarded to, and the copy-data code they carry.
inline constexpr const char* kLogWindowClass = "TFenwarHisRisInterface";
inline constexpr uint64_t COPYDATA_LOGLINE = 50;
// How long a forwarded line may wait for the window to answer.
inline constexpr int kLogForwardTimeoutMs = 500;

// The level always; the file only when fileName is not empty (an empty name keeps the old one).
void SetLog(const std::string& fileName, int level);
int LogLevel();
std::string LogFileName();

// Appends "hh:mm:ss, " + text + CR LF to the log file (on disc when the call returns) and
// forwards the text; without a log file, or when it cannot be opened, the line is dropped and
// not forwarded. One writer at a time.
void WriteLogLine(const std::string& text);

// The hex dump record of one socket block, written straight into the log file (no time stamp,
// not forwarded): "%6d >> " (sent) or "%6d << " (received), up to 256 bytes as "%02X ",
// " [MORE DATA...]" beyond 256, CR LF, the same bytes as characters (below 32 and above 122 as
// "."), " [MORE DATA...]" again, CR LF CR LF. The caller checks the level (above 2).
void WriteTrafficRecord(const uint8_t* data, size_t count, bool sent);
// The record's text, as written.
std::string TrafficRecord(const uint8_t* data, size_t count, bool sent);

// The local time as hh:mm:ss.
std::string LogTimeText();

}  // namespace varkon::zondra
