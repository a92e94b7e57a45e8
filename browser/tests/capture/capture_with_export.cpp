// A capture library as the import expects it: records the two texts it was handed.
#include <cstdlib>
#include <fstream>

extern "C" __attribute__((visibility("default"))) void OpenOlvetCapture(const char* settingsFile,
                                                                       const char* converterFolder) {
    if (const char* record = std::getenv("VARKON_TEST_CAPTURE_RECORD"))
        std::ofstream(record) << settingsFile << "\n" << converterFolder << "\n";
}
