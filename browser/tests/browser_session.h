#pragma once
// A main window in a program folder of its own, for the tests of its dialogs and hooks.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "core/processlog/form/process_log_form.h"
#include "platform/testing/tempdir.h"
#include "platform/testing/offscreen_screen.h"

namespace browser_session {

namespace fs = std::filesystem;

// The offscreen platform's own screen (800 x 800) is below what the workstation accepts: the
// tests run on a 1280 x 1024 screen, set before the application object exists. A run under a
// real X server (the screenshots) keeps its platform.
inline const bool kScreenSet = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform).rfind("offscreen", 0) != 0) return false;
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1280, 1024).c_str(), 1);
    return true;
}();

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
inline void Spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}
inline void Script(const fs::path& p, const std::string& body) {
    Spit(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}
// Waits (serving events) until done holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs step every 20 ms, serving events meanwhile, until it gives true (a modal dialog's answer).
inline void Poll(std::function<bool()> step) {
    auto* t = new QTimer(qApp);
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, t, [t, step] {
        if (step()) {
            t->stop();
            t->deleteLater();
        }
    });
    t->start();
}

// A program folder as an installed, already set-up workstation has it. The server folder holds
// no server program, so no server is started.
struct ProgramFolder {
    varkon::testing::TempDir dir{"browser4"};
    std::string path() const { return dir.str() + "/"; }
    ProgramFolder() {
        qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(dir.str() + "/ipc"));
        Spit(dir / "Varkon-Server/ZelkServer.txt", "#Server Settings\r\n\r\n-aet = TESTAET\r\nPort = 4242\r\n-od = " +
                                                        path() + "Imagebox/\r\n+x=    # unkomprimiert\r\n");
        fs::create_directories(dir / "Imagebox");
        Spit(dir / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
        Spit(dir / "DICOM.txt", "|\r\n4|5\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|PACS\r\n2|1|PACSAE\r\n"
                                "3|1|127.0.0.1\r\n4|1|104\r\n\r\n");
    }
};

// The folder with a language file laid as the installer lays it (custom.ini; none: the built-in
// texts) and the fullest tool row (the post-processing button too).
inline void LayLanguageAndFullToolRow(ProgramFolder& pf, const std::string& languageFile) {
    if (!languageFile.empty()) Spit(pf.dir / "custom.ini", Slurp(languageFile));
    Spit(pf.dir / "Varkon.INI", "[CustomSettings]\r\nShowPostProcBtnInBrowser=1\r\n");
}

struct Session {
    std::unique_ptr<varkon::browser::TStudyBrowserForm> form;
    std::unique_ptr<varkon::core::TProcessLogForm> log;
    std::vector<std::string> messages;
    explicit Session(const std::string& folder, const std::string& exe = "varkon") {
        varkon::browser::TStartInfo start;
        start.ProgramFolder = folder;
        start.ExecutablePath = folder + exe;
        start.LiteMode = varkon::browser::IsLiteModeName(start.ExecutablePath);
        form = std::make_unique<varkon::browser::TStudyBrowserForm>(start);
        form->ShowMessage = [this](const std::string& m) { messages.push_back(m); };
    }
    // Up to the show; before is run once the dialogs exist.
    bool Start(const std::function<void()>& before = {}) {
        if (!form->FormCreate()) return false;
        log = std::make_unique<varkon::core::TProcessLogForm>(nullptr, form->ProgramFolder + "Logs/");
        form->CreateDialogs(log.get());
        if (form->VarkonLogoForm) form->VarkonLogoForm->Timer1->setInterval(20);
        if (before) before();
        form->show();
        // The first activation (with the splash) follows the show.
        WaitUntil([this] { return !form->VarkonLogoForm || !form->isVisible(); });
        QApplication::processEvents();
        return true;
    }
    // Up to the shown window after its first activation (the splash closed).
    bool StartShown() {
        return Start() && WaitUntil([this] { return form->isVisible() && !form->VarkonLogoForm; });
    }
    void Close() {
        if (!form) return;
        form->close();
        QApplication::processEvents();
        form.reset();
        log.reset();
    }
    std::vector<std::string> Logged() const { return log ? log->Lines() : std::vector<std::string>{}; }
    int Count(const std::string& what) const {
        int n = 0;
        for (const auto& l : Logged()) n += l.find(what) != std::string::npos;
        return n;
    }
};

}  // namespace browser_session
