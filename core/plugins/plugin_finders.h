#pragma once
// Finding the optional outside programs on the machine: the orthopaedic templating program's
// launcher, the nuclear-medicine program and its data folder, and the TLA viewer and generator.
// They are read from the registry store and the environment. Programs keep their Windows file
// names and are also found without ".exe".
#include <string>

namespace varkon::browser {

// The registry key under which the templating program was last found; the viewer's hand-off
// reads it.
inline std::string OrthoViewKeyName;

// An existing file at path, else at path without a final ".exe" (any case); empty when neither.
std::string ExistingProgram(const std::string& path);

void FindOrthoViewLauncher(std::string& Path);
// olvetNucExe and olvetNucPath are the [CustomSettings] values of the same names.
void FindNucProgram(const std::string& olvetNucExe, std::string& Path);
// A folder with a trailing "/". The default is "$HOME/Olvetnuc/".
void FindNucDataFolder(const std::string& olvetNucPath, std::string& Path);
void FindTlaViewer(std::string& Path);
void FindTlaGenerator(std::string& Path);

}  // namespace varkon::browser
