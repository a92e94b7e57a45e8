#include "browser/forms/program_life.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "core/helpers/qt/close_heard.h"
#include "core/helpers/processes.h"
#include "core/translate/translation.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {

platform::ipc::FolderCheck gSocketFolderProblem;

const char* const kStartNotices[kStartNoticeCount] = {
    "The folder %1 cannot be made: %2.",
    "The folder %1 cannot be opened: %2.",
    "The folder %1 is not private: it is a symbolic link.",
    "The folder %1 is not private: it is not a folder.",
    "The folder %1 is not private: it belongs to another account (%2).",
    "The folder %1 is not private: other accounts may use it (mode %2).",
    "Varkon starts without checking for another running Varkon, and other programs cannot reach it.",
    "Remove the folder, or make it yours and private (mode 0700), and start Varkon again.",
    "Make the folder above it yours and writable, and start Varkon again.",
    "there is no permission for it",
    "the folder above it is missing",
    "the disc is read-only",
    "the disc is full",
    "system error %1",
    ("An error occurred during program initialization. Please check if your system complies with the system "
     "requirements (see readme.txt)."),
    "This application requires a monitor resolution of at least 1024x768 pixels.",
    "This application requires a color depth of at least 24bit (High Color) or a grayscale depth of at least 8bit.",
    ("This system does not meet the hardware requirements for this application. See Readme.txt for further "
     "information."),
    "The Server INI-file is missing, please reinstall the application!",
    "Varkon is still ending its last run. Start Varkon again in a moment.",
    "Varkon is still starting and does not answer yet. Start Varkon again in a moment.",
};

// The system's error as the person can act on it.
QString ErrorWords(int error, const QStringList& lines) {
    switch (error) {
        case EACCES:
        case EPERM: return lines.value(kNoPermission);
        case ENOENT:
        case ENOTDIR: return lines.value(kParentMissing);
        case EROFS: return lines.value(kDiscReadOnly);
        case ENOSPC:
        case EDQUOT: return lines.value(kDiscFull);
        default: return lines.value(kSystemError).arg(error);
    }
}

QString AccountWords(unsigned uid) {
    if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const int saved = errno;
    const char b = 1;
    (void)!::write(gSignalPipe[1], &b, 1);
    errno = saved;
}

}  // namespace

const platform::ipc::FolderCheck& SocketFolderProblem() { return gSocketFolderProblem; }
void SetSocketFolderProblem(platform::ipc::FolderCheck check) { gSocketFolderProblem = std::move(check); }

const char* StartNotice(int line) { return line >= 0 && line < kStartNoticeCount ? kStartNotices[line] : ""; }

std::string SocketFolderNotice(const platform::ipc::FolderCheck& c, const QStringList& lines) {
    using platform::ipc::FolderFault;
    const QString path = QString::fromLocal8Bit(c.path.c_str());
    QString cause;
    bool parent = false;  // the folder could not be made or looked at: its parent is what to mend
    switch (c.fault) {
        case FolderFault::None: return {};
        case FolderFault::CannotMake:
            cause = lines.value(kFolderCannotBeMade).arg(path, ErrorWords(c.error, lines));
            parent = true;
            break;
        case FolderFault::CannotOpen:
            cause = lines.value(kFolderCannotBeOpened).arg(path, ErrorWords(c.error, lines));
            parent = true;
            break;
        case FolderFault::SymbolicLink: cause = lines.value(kFolderIsALink).arg(path); break;
        case FolderFault::NotAFolder: cause = lines.value(kFolderIsNoFolder).arg(path); break;
        case FolderFault::OtherOwner: cause = lines.value(kFolderOfAnotherAccount).arg(path, AccountWords(c.owner)); break;
        case FolderFault::OpenToOthers:
            cause = lines.value(kFolderOpenToOthers).arg(path, QStringLiteral("%1").arg(c.mode, 4, 8, QLatin1Char('0')));
            break;
    }
    const QString text = cause + "\n\n" + lines.value(kStartsWithoutTheCheck) + " " +
                         lines.value(parent ? kMakeTheParentYours : kRemoveOrMakePrivate);
    return text.toStdString();
}

void ShowNoticeBeside(QWidget& window, const std::string& text, const char* objectName) {
    // A modal form over the window (the disc form during its burn) would keep a notice of the
    // window below it, hidden and unanswerable: the notice goes over that form instead.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget& owner = modal && modal->isVisible() ? *modal : window;
    auto* box = new QMessageBox(QMessageBox::Warning, "Varkon", QString::fromStdString(text), QMessageBox::Ok, &owner);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void ShowSocketFolderNotice(QWidget& mainWindow, const QStringList& lines) {
    if (gSocketFolderProblem.fault == platform::ipc::FolderFault::None) return;
    ShowNoticeBeside(mainWindow, SocketFolderNotice(gSocketFolderProblem, lines), "SocketFolderNotice");
}

std::string StartNoticeText(const std::string& programFolder, int line) {
    std::string text;
    try {
        if (auto ini = core::OpenIniInFolder(programFolder, "custom.ini"))
            text = ini->readString("StudyBrowserForm", "StudyBrowserForm.StartNotices.lines[" + std::to_string(line) + "]");
    } catch (...) {
    }
    if (text.empty() || text == "fsdef") text = StartNotice(line);
    return platform::cp1252ToUtf8(text);
}

void ShowStartFailure(const std::string& programFolder) {
    QMessageBox::critical(nullptr, "Varkon", QString::fromStdString(StartNoticeText(programFolder, kInitializationFailed)));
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
    WindowManagerCloseUnderModalForms(mainWindow);
    // Work on the window's thread lets this window's close in between its steps.
    core::SetProgramWindow(&mainWindow);
}

namespace {

xcb_atom_t InternAtom(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// Qt drops the window manager's close of a window that a modal form blocks: while the import form
// makes its objects, the person's close of the main window would be lost, and the import would run
// on to its end. Every close of the main window the window manager hands over goes to the window's
// own close here, as SIGTERM's does, whether or not a form blocks it just then.
class TBlockedCloseWatch : public QAbstractNativeEventFilter {
public:
    TBlockedCloseWatch(QWidget& window, xcb_atom_t protocols, xcb_atom_t deleteWindow)
        : window_(&window), protocols_(protocols), delete_(deleteWindow) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !window_ || !window_->testAttribute(Qt::WA_WState_Created)) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->window != xcb_window_t(window_->winId()) || m->format != 32 || m->type != protocols_ ||
            m->data.data32[0] != delete_)
            return false;
        QTimer::singleShot(0, window_, [w = window_] {
            if (w) w->close();
        });
        return true;
    }

private:
    QPointer<QWidget> window_;
    xcb_atom_t protocols_, delete_;
};

}  // namespace

void WindowManagerCloseUnderModalForms(QWidget& mainWindow) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* x = x11 ? x11->connection() : nullptr;
    if (!x) return;
    const xcb_atom_t protocols = InternAtom(x, "WM_PROTOCOLS"), deleteWindow = InternAtom(x, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) return;
    auto* watch = new TBlockedCloseWatch(mainWindow, protocols, deleteWindow);
    QCoreApplication::instance()->installNativeEventFilter(watch);
    // Taken out with the window; the application object may outlive it.
    QObject::connect(&mainWindow, &QObject::destroyed, [watch] {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(watch);
        delete watch;
    });
}

}  // namespace varkon::browser
