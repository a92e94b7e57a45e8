#pragma once
// The system's identity in DICOM: one UID root for every UID the system makes, the
// implementation class UID derived from it, and the implementation version name. Every
// deliverable takes these from here (the UID maker, the file meta group of every writer, the
// association request), so a site that sets its own registered root changes all of them at
// once. No Qt here.
#include <cstddef>
#include <string>

namespace varkon::platform {

// The root used when none is set.
inline constexpr const char* kDefaultUidRoot = "1.2.826.0.1.3680043.9.7433";
// Leaves room under the 64-character UID limit for what the UID maker appends.
inline constexpr size_t kMaxUidRootLength = 29;
// What follows the root in the implementation class UID.
inline constexpr const char* kImplementationClassSuffix = ".999";
// (0002,0013) of written files and the version name sub-item of an association request.
// Twelve characters: an even length, so it needs no padding in either place.
inline constexpr const char* kImplementationVersionName = "QuillonVista";

// The root, a process-wide setting. SetUidRoot refuses (gives false, keeps the old root) a
// text that is not dot-separated decimal numbers or is longer than kMaxUidRootLength
// characters.
std::string UidRoot();
bool SetUidRoot(const std::string& root);

// The root followed by kImplementationClassSuffix; follows SetUidRoot.
std::string ImplementationClassUID();

// Dot-separated decimal numbers, no empty component.
bool IsDottedDigits(const std::string& s);

}  // namespace varkon::platform
