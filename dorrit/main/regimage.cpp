// libdorrit.so: the one exported function, regimage.
#include <cstdint>

#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/registration.h"

// The version the file carries, as the workstation's version check finds it in the library.
extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

extern "C" {

// The 36 texts of one received object in the index's order (a null pointer counts as an empty
// text): 1 the received file, 2..34 its attributes, 35 the sender's calling AE title in double
// quotes, 36 a free text about the sender. True unless filing failed; see RegisterImage36.
__attribute__((visibility("default"))) uint8_t regimage(
    const char* a1, const char* a2, const char* a3, const char* a4, const char* a5, const char* a6,
    const char* a7, const char* a8, const char* a9, const char* a10, const char* a11, const char* a12,
    const char* a13, const char* a14, const char* a15, const char* a16, const char* a17, const char* a18,
    const char* a19, const char* a20, const char* a21, const char* a22, const char* a23, const char* a24,
    const char* a25, const char* a26, const char* a27, const char* a28, const char* a29, const char* a30,
    const char* a31, const char* a32, const char* a33, const char* a34, const char* a35, const char* a36) {
    try {
        const char* args[36] = {a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12,
                                a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24,
                                a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36};
        varkon::core::IndexTexts texts;
        for (size_t i = 0; i < 36; ++i) texts[i] = args[i] ? args[i] : "";
        varkon::dorrit::RegistrationSetup setup;
        setup.HostFolder = varkon::zelk::ExecutableFolder();
        return varkon::dorrit::RegisterImage36(texts, setup) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
