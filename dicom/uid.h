#pragma once
// The UID maker for objects the system creates itself (study, series and SOP instance UIDs).
#include <string>

namespace varkon::dicom {

// The UID root used when none is set.
inline constexpr const char* kDefaultUidRoot = "1.2.826.0.1.3680043.9.7433";
inline constexpr size_t kMaxUidRootLength = 29;

// The system's UID root, a process-wide setting. SetUidRoot refuses (gives false, keeps the
// old root) a text that is not dot-separated decimal numbers or is longer than 29 characters.
std::string UidRoot();
bool SetUidRoot(const std::string& root);
bool IsValidUid(const std::string& uid);  // [0-9]+(\.[0-9]+)*, at most 64 characters

// Root, ".", Kind (1 study, 2 series, 3 SOP instance), the 8-bit codes of the first eight
// characters of Seed in decimal, then the time as YYYYMMDDhhmmssfff in UTC. The time never
// repeats within the process (a call in an already used millisecond takes the next free
// one), so two calls never give the same UID. At most 64 characters: seed digits are
// shortened when needed; a root that is no valid root of at most 29 characters is replaced
// by the setting.
std::string MakeUID(const std::string& Root, int Kind, const std::string& Seed);
// The same with the root setting.
std::string MakeUID(int Kind, const std::string& Seed);

}  // namespace varkon::dicom
