// pelmora: the installer. Started as Pelmora-ENG or Pelmora-GER from the setup folder it installs
// the workstation; started as ZelkUninstaller from the program folder it removes it.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pelmora/forms/forms.h"
#include "platform/process.h"
#include "platform/thread_end.h"

int main(int argc, char** argv) {
    // Before Qt makes its global objects: in a build with the leak check, the check at exit waits
    // for Qt's last threads to free their data, as the workstation's does.
    varkon::platform::letQtsLastThreadsEndAtExit();
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pelmora %s\n", VARKON_VERSION);
        return 0;
    }
    try {
        using namespace varkon::pelmora;
        QApplication app(argc, argv);
        QApplication::setApplicationDisplayName("Varkon Installer");
        const std::string exe = varkon::platform::executablePath();
        const std::string name = std::filesystem::path(argc > 0 ? argv[0] : exe).filename().string();
        const Places places = DefaultPlaces(varkon::platform::programFolder());
        auto show = [](const QString& text) {
            QMessageBox::information(QApplication::activeWindow(), "Varkon Installer", text);
        };
        auto askToClose = [](const QString& request) {
            return QMessageBox::information(QApplication::activeWindow(), "Varkon Installer", request,
                                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
        };
        if (IsUninstallerName(name)) {
            auto confirm = [](const QString& question) {
                return QMessageBox::question(nullptr, "Varkon Installer", question) == QMessageBox::Yes;
            };
            return RunUninstaller(exe, places, confirm, show, askToClose);
        }
        Start start;
        start.InstallerPath = exe;
        start.InstallerName = name;
        start.Where = places;
        start.ShowMessage = show;
        start.AskToClose = askToClose;
        start.Halt = [] { QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); }); };
        TForm1 form1(start, new TForm2, new TForm3, new TForm4);
        form1.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora: %s\n", e.what());
        return 1;
    }
}
