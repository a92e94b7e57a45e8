#pragma once
// The UID maker for objects the system creates itself (study, series and SOP instance UIDs).
#include <string>

#include "platform/uid_root.h"

namespace varkon::dicom {

// The system's UID root is one process-wide setting shared with every writer and the network
// library (platform/uid_root.h). SetUidRoot refuses (gives false, keeps the old root) a text
// that is not dot-separated decimal numbers or is longer than 29 characters.
using platform::kDefaultUidRoot;
using platform::kMaxUidRootLength;
using platform::SetUidRoot;
using platform::UidRoot;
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
