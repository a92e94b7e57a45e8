/*
 * Turns bursts of file system notices about the study index into single refreshes of the local
 * list. Each notice renews the watch on the index file and starts the timers, and whichever timer
 * ends first runs the Refresh hook. AttachIndexWatch sets that hook and points the watch at the
 * form's database folder.
 */
#include "browser/upkeep/index_watch.h"

#include <QFileSystemWatcher>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>

#include "browser/forms/study_browser_form.h"
#include "browser/transfer/study_actions.h"
#include "index/index_files.h"

namespace varkon::browser {

namespace fs = std::filesystem;

TIndexWatch::TIndexWatch(QFileSystemWatcher& watcher, QObject* parent) : QObject(parent), w_(watcher) {
    quiet_ = new QTimer(this);
    quiet_->setSingleShot(true);
    quiet_->setInterval(kQuietMs);
    maxWait_ = new QTimer(this);
    maxWait_->setSingleShot(true);
    maxWait_->setInterval(kMaxWaitMs);
    connect(quiet_, &QTimer::timeout, this, [this] { fire(); });
    connect(maxWait_, &QTimer::timeout, this, [this] { fire(); });
    connect(&w_, &QFileSystemWatcher::fileChanged, this, [this](const QString&) { notice(); });
    connect(&w_, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) { notice(); });
}

void TIndexWatch::Watch(const std::string& folder) {
    if (!w_.files().isEmpty()) w_.removePaths(w_.files());
    if (!w_.directories().isEmpty()) w_.removePaths(w_.directories());
    folder_ = folder;
    file_.clear();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    w_.addPath(QString::fromStdString(folder));
    rewatchFile();
}

void TIndexWatch::rewatchFile() {
    // A rewrite renames a new file over the old one: the watch on the old file ends with it,
    // so the file is watched again by its name.
    if (folder_.empty()) return;
    // If there is no index file yet, the watch on the folder reports when one appears, and notice
    // comes back here.
    const auto path = core::FindIndexFile(folder_, core::kStudyIndexName);
    if (!path) return;
    const QString p = QString::fromStdString(path->string());
    if (!w_.files().contains(p)) w_.addPath(p);
    file_ = path->string();
}

void TIndexWatch::notice() {
    ++Notices;
    rewatchFile();
    // Each notice restarts the quiet timer, but the other keeps its first start. One notice
    // refreshes after 300 ms; notices every 200 ms would put that off forever, so the second timer
    // steps in at 1000 ms.
    quiet_->start();
    if (!maxWait_->isActive()) maxWait_->start();
}

void TIndexWatch::fire() {
    quiet_->stop();
    maxWait_->stop();
    ++Refreshes;
    if (Refresh) Refresh();
}

void AttachIndexWatch(TStudyBrowserForm& f) {
    if (!f.RefreshDBNotifier || f.LiteMode) return;
    auto* w = f.findChild<TIndexWatch*>("IndexWatch");
    if (!w) {
        w = new TIndexWatch(*f.RefreshDBNotifier, &f);
        w->setObjectName("IndexWatch");
        w->Refresh = [&f] {
            // The conditions are tested when the refresh is due, and one that is turned down is
            // not made up for later.
            if (!f.Settings.AutoRefreshTreeView) return;
            if (f.Actions && f.Actions->DeleteInProgress) return;
            if (!f.PControl || f.PControl->currentWidget() != f.IBTab) return;
            if (f.RunSearch) f.RunSearch();
        };
    }
    // Runs on each call, so calling again after the database folder has changed moves the existing
    // watch there.
    w->Watch(f.DatabaseFolder);
}

}  // namespace varkon::browser
