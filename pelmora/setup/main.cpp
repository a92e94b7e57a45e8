// pelmora-setupfiles [--run-time-lists] FOLDER [ENGLISH]: writes the setup folder's generated
// texts into FOLDER: english.ini (every text of the workstation's forms, with the English language
// file ENGLISH laid over them, so that texts the forms carry in German become English),
// windowseng.txt and windowsger.txt. With --run-time-lists, also filled-at-run-time.txt: the
// components whose items the program fills at run time ("<Form>.<Component>", one a line), which
// no language file holds.
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browser/forms/study_browser_form.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "exchange/capture/capture_form.h"
#include "exchange/import/scanner_dialogs.h"
#include "pelmora/setup/setup_files.h"
#include "viewer/export/export_part.h"
#include "viewer/viewer_form.h"

int main(int argc, char** argv) {
    const bool runTimeLists = argc > 1 && std::string(argv[1]) == "--run-time-lists";
    const int first = runTimeLists ? 2 : 1;
    if (argc - first != 1 && argc - first != 2) {
        std::fprintf(stderr, "usage: pelmora-setupfiles [--run-time-lists] FOLDER [ENGLISH]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::string scratch;
    try {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const std::string folder = std::string(argv[first]) + "/";
        // The workstation's forms, made as its start makes them, in a scratch program folder.
        char tmpl[] = "/tmp/pelmora-setupfiles-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::fprintf(stderr, "pelmora-setupfiles: no scratch folder\n");
            return 1;
        }
        scratch = tmpl;
        // Its own message endpoints: a workstation running beside it must not change what the
        // forms log at their creation (and so the texts written here).
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(scratch + "/ipc"));
        std::string text;
        std::vector<std::string> filledAtRunTime;
        {
            varkon::browser::TStartInfo start;
            start.ProgramFolder = scratch + "/";
            start.ExecutablePath = scratch + "/varkon";
            auto* browser = new varkon::browser::TStudyBrowserForm(start);
            auto* log = new varkon::core::TProcessLogForm(nullptr, scratch + "/Logs/");
            browser->CreateDialogs(log);
            // The viewer's header dump and movie dialog are made at their first use; their texts
            // belong here too.
            if (browser->ViewerForm && browser->ViewerForm->ExportPart) {
                browser->ViewerForm->ExportPart->HeaderDumpForm();
                browser->ViewerForm->ExportPart->AviWriterForm();
            }
            // So are the import's scanner and capture windows (made bare: no device, no device's
            // name in the title, no run's status).
            varkon::exchange::SaneScanner noScanner;
            std::vector<std::unique_ptr<QWidget>> firstUse;
            firstUse.emplace_back(new varkon::exchange::TOrexScannerSetup);
            firstUse.emplace_back(new varkon::exchange::TSaneSourceDialog({}, -1));
            firstUse.emplace_back(new varkon::exchange::TSaneDeviceDialog(noScanner, ""));
            firstUse.emplace_back(new varkon::exchange::TCaptureForm(scratch + "/", scratch + "/nodev/"));
            // The forms the workstation translates from custom.ini, each once.
            std::vector<QWidget*> forms;
            auto add = [&forms](QWidget* w) {
                if (std::find(forms.begin(), forms.end(), w) == forms.end()) forms.push_back(w);
            };
            // Popup menus belong to the form they are parented to, as the translation takes them.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (!qobject_cast<QMenu*>(w) || !w->parentWidget()) add(w);
            add(browser);
            for (QWidget* w : varkon::core::FormsBelow(forms)) add(w);
            text = varkon::pelmora::LanguageFileText(forms, &filledAtRunTime);
            if (argc - first == 2) text = varkon::pelmora::OverlaidLanguageText(text, argv[first + 1]);
            delete browser;
            delete log;
        }
        std::error_code ec;
        fs::remove_all(scratch, ec);
        std::ofstream out(folder + "english.ini", std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        varkon::pelmora::WriteWindowPresets(folder + "windowseng.txt", false);
        varkon::pelmora::WriteWindowPresets(folder + "windowsger.txt", true);
        if (!out) {
            std::fprintf(stderr, "pelmora-setupfiles: cannot write %senglish.ini\n", folder.c_str());
            return 1;
        }
        if (runTimeLists) {
            std::ofstream lists(folder + "filled-at-run-time.txt", std::ios::binary | std::ios::trunc);
            for (const std::string& c : filledAtRunTime) lists << c << "\n";
            lists.close();
            if (!lists) {
                std::fprintf(stderr, "pelmora-setupfiles: cannot write %sfilled-at-run-time.txt\n", folder.c_str());
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::error_code ec;
        if (!scratch.empty()) fs::remove_all(scratch, ec);
        std::fprintf(stderr, "pelmora-setupfiles: %s\n", e.what());
        return 1;
    }
}
