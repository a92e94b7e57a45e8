// libzondra.so is zondra_core, whole; this file adds the version the library carries, as the
// workstation's version check finds it in the file.
extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;
