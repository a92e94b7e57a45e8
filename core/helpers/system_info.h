#pragma once
// What the workstation tells about the system it runs on.
#include <string>

namespace varkon::core {

// The system's name from /etc/os-release (PRETTY_NAME, else NAME and VERSION); true when one
// was read.
bool GetWindowsVersionName(std::string& name);
// The version that a deliverable carries as the text "VarkonFileVersion:" followed by up to
// four dot-separated numbers, formatted with "%d.%d.%d" (the first three) or "%d.%d.%d.%d";
// empty for a file without one, a missing file or another format.
std::string GetFileVersionText(const std::string& fileName, const std::string& format);
// The processor signature (CPUID leaf 1, EAX) as upper-case hexadecimal of at least four
// digits; the decimal text of a random number below 9999 when it cannot be read.
std::string GetProcessorSignature();

// The string value of a key below HKEY_LOCAL_MACHINE in the registry store of the platform layer;
// empty when the key or value is missing.
void ReadLocalMachineString(const std::string& key, const std::string& valueName, std::string& text);

}  // namespace varkon::core
