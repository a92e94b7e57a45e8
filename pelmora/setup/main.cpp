// pelmora-setupfiles FOLDER: writes the setup folder's generated texts into FOLDER: english.ini
// (the English texts of the workstation's forms), windowseng.txt and windowsger.txt.
#include <QApplication>
#include <cstdio>
#include <fstream>

#include "core/processlog/form/process_log_form.h"
#include "pelmora/setup/setup_files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelmora-setupfiles FOLDER\n");
        return 2;
    }
    try {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const std::string folder = std::string(argv[1]) + "/";
        // The workstation's forms, as it creates them at start.
        varkon::core::TProcessLogForm processLog;
        const std::string text = varkon::pelmora::LanguageFileText({&processLog});
        std::ofstream out(folder + "english.ini", std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        varkon::pelmora::WriteWindowPresets(folder + "windowseng.txt", false);
        varkon::pelmora::WriteWindowPresets(folder + "windowsger.txt", true);
        if (!out) {
            std::fprintf(stderr, "pelmora-setupfiles: cannot write %senglish.ini\n", folder.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora-setupfiles: %s\n", e.what());
        return 1;
    }
}
