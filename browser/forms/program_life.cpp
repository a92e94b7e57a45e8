#include "browser/forms/program_life.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "core/helpers/processes.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {

std::string gSocketFolderProblem;
int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const int saved = errno;
    const char b = 1;
    (void)!::write(gSignalPipe[1], &b, 1);
    errno = saved;
}

}  // namespace

const std::string& SocketFolderProblem() { return gSocketFolderProblem; }
void SetSocketFolderProblem(std::string problem) { gSocketFolderProblem = std::move(problem); }

std::string SocketFolderNotice(const std::string& problem) {
    return problem + ".\n\nVarkon starts without checking for another running Varkon, and other programs "
                     "cannot reach it. Remove the folder, or make it yours and private (mode 0700), and start "
                     "Varkon again.";
}

void ShowNoticeBeside(QWidget& window, const std::string& text, const char* objectName) {
    auto* box = new QMessageBox(QMessageBox::Warning, "Varkon", QString::fromStdString(text), QMessageBox::Ok, &window);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void ShowSocketFolderNotice(QWidget& mainWindow) {
    if (gSocketFolderProblem.empty()) return;
    ShowNoticeBeside(mainWindow, SocketFolderNotice(gSocketFolderProblem), "SocketFolderNotice");
}

std::string OpenFailedNotice(const std::string& notice, const std::string& target) {
    std::string text = notice;
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, target);
    return text;
}

void OpenForUser(QWidget& window, const std::string& target, const std::string& notice,
                 std::function<void(const std::string& reason)> log) {
    QPointer<QWidget> w(&window);
    // 8-bit text, as the language file and the program folder's name are.
    const std::string text = OpenFailedNotice(notice, target);
    core::OpenWithDesktop(target, [w, text, log = std::move(log)](const std::string& reason) {
        // Told from the opener's thread: the message is shown and the reason logged on the GUI
        // thread, if the window is still there.
        QMetaObject::invokeMethod(qApp, [w, text, log, reason] {
            if (!w) return;
            if (log) log(reason);
            ShowNoticeBeside(*w, platform::cp1252ToUtf8(text), "OpenFailedNotice");
        }, Qt::QueuedConnection);
    });
}

void CloseOnTerminationSignal(QWidget& mainWindow) {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &mainWindow);
    QPointer<QWidget> window(&mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, &mainWindow, [window] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        if (window) window->close();
    });
    // Once the window is gone, a SIGTERM ends the program as usual again.
    QObject::connect(notifier, &QObject::destroyed, [] { ::signal(SIGTERM, SIG_DFL); });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace varkon::browser
