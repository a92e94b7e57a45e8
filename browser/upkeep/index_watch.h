#pragma once
// Follows the local study index file: new studies filed by the store server show up in the
// local list without the user searching. Notices are coalesced: the refresh runs once the file
// has been quiet for a moment, and at least once a second while it keeps changing.
#include <QObject>

#include <functional>
#include <string>

class QFileSystemWatcher;
class QTimer;

namespace varkon::browser {

class TStudyBrowserForm;

class TIndexWatch : public QObject {
    Q_OBJECT
public:
    TIndexWatch(QFileSystemWatcher& watcher, QObject* parent = nullptr);

    static constexpr int kQuietMs = 300;
    static constexpr int kMaxWaitMs = 1000;

    // Watches folder (with "/") and its ZelkStudy.dir; an empty folder stops watching.
    void Watch(const std::string& folder);
    // What a due refresh does (the window's local search, when it applies).
    std::function<void()> Refresh;
    // Notices seen and refreshes run (for the log and tests).
    int Notices = 0, Refreshes = 0;

private:
    void notice();
    void fire();
    void rewatchFile();
    QFileSystemWatcher& w_;
    QTimer* quiet_ = nullptr;
    QTimer* maxWait_ = nullptr;
    std::string folder_, file_;
};

// Points the window's notifier at its database folder and binds the refresh: the local search
// again while AutoRefreshTreeView is on, no delete runs and the local tab is current.
void AttachIndexWatch(TStudyBrowserForm& form);

}  // namespace varkon::browser
