#pragma once
// The stand-in for the system registry: one INI file, a section per key path (the root key, a
// backslash and the key, e.g. HKEY_LOCAL_MACHINE\software\radev-azodu\mendrel\local as one
// section name), a key=value line per value. Its path is the VARKON_REGISTRY setting (an environment
// variable, so that tests and the installer can point it elsewhere), else
// $XDG_CONFIG_HOME/varkon/registry.ini, else $HOME/.config/varkon/registry.ini.
#include <string>
#include <vector>

namespace varkon::platform {

std::string registryFilePath();
// The folder made for the store alone ($XDG_CONFIG_HOME/varkon, else $HOME/.config/varkon); empty
// when VARKON_REGISTRY gives the store's place, whose folder may hold anything of the person's.
std::string registryOwnFolder();

// The string value of a key below HKEY_LOCAL_MACHINE; nothing (false) when the file, the key or
// the value is missing. Key paths are compared without regard to case, "/" and "\" alike. A value
// comes back byte for byte as it was written, line breaks and blanks at its ends included.
bool readLocalMachineString(const std::string& key, const std::string& valueName, std::string& text);
// Writes it (creating the file); false when the file cannot be written.
bool writeLocalMachineString(const std::string& key, const std::string& valueName, const std::string& text);
// A key exists when its section or a section of a key below it is in the file.
bool localMachineKeyExists(const std::string& key);
// The names of the key's direct subkeys in the order they first appear in the file (a subkey
// that only has keys below it counts), each once, spelled as first seen.
std::vector<std::string> listLocalMachineSubKeys(const std::string& key);

}  // namespace varkon::platform
