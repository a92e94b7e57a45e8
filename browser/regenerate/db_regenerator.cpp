#include "browser/regenerate/db_regenerator.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <set>

#include "core/helpers/files.h"
#include "platform/private_files.h"

namespace fs = std::filesystem;

namespace varkon::browser {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Backup(std::string folder) {
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "~bak/";
}

std::string NoSlash(std::string f) {
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

bool Rename(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(NoSlash(from), NoSlash(to), ec);
    return !ec;
}

std::vector<std::string> DcmFilesBelow(const std::string& folder) {
    return core::FindFilesRecursive(folder + "*.dcm").value_or(std::vector<std::string>{});
}

bool HoldsFiles(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) return true;
    return false;
}

}  // namespace

std::string TDbRegenerator::DatabaseBackup() const { return Backup(DatabaseFolder); }
std::string TDbRegenerator::ImageBackup() const { return Backup(ImageBoxFolder); }

void TDbRegenerator::Log(const std::string& text) {
    if (LogLine) LogLine(" [DBREGENERATOR]  >> " + text);
}

void TDbRegenerator::ResetAfterFailure() {
    // Senders are served again before the box waits for its OK.
    ResumeServer(false);
    gauge_ = 0;
    if (GaugePosition) GaugePosition(0);
    if (Buttons) Buttons(true, false);
    if (Inform) Inform(TextFailed);
}

void TDbRegenerator::Cancel() {
    Abort = true;
    if (Buttons) Buttons(true, false);
}

bool TDbRegenerator::PauseServer(std::string* why) {
    if (serverStopped_ || !StopServer) return true;
    if (!StopServer(why)) return false;
    serverStopped_ = true;
    return true;
}

void TDbRegenerator::ResumeServer(bool wait) {
    if (!serverStopped_) return;
    serverStopped_ = false;
    if (StartServer) StartServer(wait);
}

void TDbRegenerator::RestoreBackups(bool databaseMoved) {
    // A server started for the resend is inside the folders that go.
    std::string why;
    if (!PauseServer(&why)) Log("The store server could not be stopped: " + why);
    core::DeleteDirectoryTree(DatabaseFolder);
    core::DeleteDirectoryTree(ImageBoxFolder);
    Log("Database tables and imagebox deleted again.");
    if (databaseMoved) Rename(DatabaseBackup(), DatabaseFolder);
    Rename(ImageBackup(), ImageBoxFolder);
    Log("Backups reimported.");
}

TDbRegenerator::Outcome TDbRegenerator::Run(bool resend) {
    if (Buttons) Buttons(false, false);
    gauge_ = 0;
    if (GaugePosition) GaugePosition(0);
    Abort = false;
    std::error_code ec;

    // An image backup holding files is what an earlier, incomplete regeneration left: the only
    // copies of the objects that did not arrive. It is never deleted here.
    if (HoldsFiles(ImageBackup())) {
        Log("The image backup folder " + ImageBackup() +
            " still holds files of an earlier regeneration; regeneration not started.");
        ResetAfterFailure();
        return Outcome::Failed;
    }

    // A server left running would keep receiving into the moved folder (its working folder goes
    // with it) and refuse every object afterwards.
    std::string why;
    if (!PauseServer(&why)) {
        Log("The store server could not be stopped: " + why + "; regeneration not started.");
        ResetAfterFailure();
        return Outcome::Failed;
    }
    // Started again on every way out (for the resend, as soon as the new folders are there).
    struct Resume {
        TDbRegenerator* g;
        ~Resume() { g->ResumeServer(false); }
    } resume{this};

    sameFolder_ = Upper(ImageBoxFolder) == Upper(DatabaseFolder);
    bool databaseMoved = false;
    if (!sameFolder_) {
        if (fs::exists(DatabaseBackup(), ec)) core::DeleteDirectoryTree(DatabaseBackup());
        databaseMoved = Rename(DatabaseFolder, DatabaseBackup());
        if (databaseMoved) Log("Database moved to " + DatabaseBackup());
    }
    if (fs::exists(ImageBackup(), ec)) core::DeleteDirectoryTree(ImageBackup());
    if (!Rename(ImageBoxFolder, ImageBackup())) {
        Log("Images could not be moved to " + ImageBackup());
        if (databaseMoved) Rename(DatabaseBackup(), DatabaseFolder);
        ResetAfterFailure();
        return Outcome::Failed;
    }
    Log("Images moved to " + ImageBackup());
    // Owner-only from their making: the rebuilt index and the objects filed again are patients'
    // data, whatever umask the program runs under.
    platform::createPrivateFolders(NoSlash(DatabaseFolder), ec);
    platform::createPrivateFolders(NoSlash(ImageBoxFolder), ec);
    if (Buttons) Buttons(false, true);
    // The objects to check at the end are those backed up now: a store server still running in
    // the moved folder may leave its own receiving files there meanwhile.
    backedUp_ = DcmFilesBelow(ImageBackup());

    if (resend) {
        ResumeServer(true);
        std::vector<std::string> folders;
        core::FindSubFolders(ImageBackup(), "*", folders);
        std::sort(folders.begin(), folders.end());
        if (folders.empty()) {
            Log("no folders found in " + ImageBackup());
            Log("Check imagbox path settings in INI file");
            // Nothing to send: the store as it was, not an empty one.
            RestoreBackups(databaseMoved);
            ResetAfterFailure();
            return Outcome::Failed;
        }
        if (GaugeMaximum) GaugeMaximum(static_cast<int>(folders.size()));
        size_t done = 0;
        for (const std::string& folder : folders) {
            if (SendStudy) SendStudy(fs::path(folder).filename().string(), ImageBackup());
            ++done;
            if (ProcessMessages) ProcessMessages();
            if (Abort) return Aborted(done, folders.size(), databaseMoved);
            if (GaugePosition) GaugePosition(++gauge_);
        }
        return Finish(folders.size());
    }

    const std::vector<std::string>& files = backedUp_;
    if (files.empty()) {
        Log("no files found in " + ImageBackup());
        Log("Check imagbox path settings in INI file");
        RestoreBackups(databaseMoved);
        if (Buttons) Buttons(true, false);
        return Outcome::Failed;
    }
    if (GaugeMaximum) GaugeMaximum(static_cast<int>(files.size()) - 1);
    for (size_t i = 0; i < files.size(); ++i) {
        if (ProcessMessages) ProcessMessages();
        if (Abort) return Aborted(i, files.size(), databaseMoved);
        if (Register) Register(files[i]);
        if (GaugePosition) GaugePosition(++gauge_);
    }
    return Finish(files.size());
}

TDbRegenerator::Outcome TDbRegenerator::Finish(size_t items) {
    Log("Database regeneration finished.");
    Log(std::to_string(items) + " items reimported.");
    std::set<std::string> arrived;
    for (const std::string& f : DcmFilesBelow(ImageBoxFolder)) arrived.insert(fs::path(f).filename().string());
    bool failure = false;
    std::error_code ec;
    for (const std::string& f : backedUp_) {
        if (!fs::exists(f, ec)) continue;
        if (arrived.count(fs::path(f).filename().string())) {
            fs::remove(f, ec);
            continue;
        }
        Log("Error: File " + f + " was not reimported.");
        Log("Second re-import atempt.");
        if (Register) Register(f);
        const std::string expected = ImageBoxFolder + fs::relative(f, ImageBackup(), ec).string();
        if (fs::exists(expected, ec)) {
            Log("Second re-import successful.");
        } else {
            Log("Re-import failed again.");
            Log("File not found: " + expected);
            failure = true;
        }
    }
    // The folders are in place: the store server takes objects again before any box waits for
    // its OK (a sender would meet "Connection refused" for as long as the box stood).
    ResumeServer(false);
    if (failure) {
        if (Inform)
            Inform("Not all files could be reimported. See Process Logs for more information.\rThe backup folder " +
                   ImageBackup() + " was not deleted completely.");
        Log("Not all files could be reimported. ");
    } else {
        core::DeleteDirectoryTree(ImageBackup());
        Log("All files reimported. Backup folder deleted.");
    }
    if (Inform) Inform(TextFinished);
    if (CloseDialog) CloseDialog();
    return failure ? Outcome::Incomplete : Outcome::Finished;
}

TDbRegenerator::Outcome TDbRegenerator::Aborted(size_t done, size_t total, bool databaseMoved) {
    Log("Database regeneration aborted by user.");
    Log(std::to_string(done) + " of " + std::to_string(total) + " images processed.");
    RestoreBackups(databaseMoved);
    ResumeServer(false);
    if (Inform) Inform(TextAborted);
    if (CloseDialog) CloseDialog();
    return Outcome::Aborted;
}

// ---- the dialog ----------------------------------------------------------------------------

TDBRegeneratorForm::TDBRegeneratorForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DBRegeneratorForm");
    setWindowTitle("Database Regeneration");
    auto* v = new QVBoxLayout(this);
    auto* group = new QGroupBox("Settings");
    group->setObjectName("GroupBox1");
    auto* g = new QVBoxLayout(group);
    g->addWidget(RadioButton1 = new QRadioButton("Direct Rebuild"));
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setToolTip("Fast Rebuild without data integrity check ");
    RadioButton1->setChecked(true);
    g->addWidget(RadioButton2 = new QRadioButton("Resend via StoreSCU"));
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setToolTip("Resend every file to the server via DICOM network.");
    v->addWidget(group);
    v->addWidget(Gauge1 = new QProgressBar);
    Gauge1->setObjectName("Gauge1");
    auto* h = new QHBoxLayout;
    h->addStretch();
    h->addWidget(Button2 = new QPushButton("Start"));
    Button2->setObjectName("Button2");
    h->addWidget(Button1 = new QPushButton("Cancel"));
    Button1->setObjectName("Button1");
    v->addLayout(h);
    connect(Button2, &QPushButton::clicked, this, &TDBRegeneratorForm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TDBRegeneratorForm::Button1Click);
    Regenerator.GaugeMaximum = [this](int m) { Gauge1->setMaximum(std::max(m, 0)); };
    Regenerator.GaugePosition = [this](int p) { Gauge1->setValue(std::min(p, Gauge1->maximum())); };
    Regenerator.ProcessMessages = [] { QApplication::processEvents(); };
    Regenerator.Buttons = [this](bool start, bool cancel) {
        Button2->setEnabled(start);
        Button1->setEnabled(cancel);
    };
    Regenerator.CloseDialog = [this] { accept(); };
}

void TDBRegeneratorForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Button1->setEnabled(false);
    Button2->setEnabled(true);
    Gauge1->setValue(0);
}

void TDBRegeneratorForm::Button2Click() {
    try {
        if (Prepare) Prepare(Regenerator);
        LastOutcome = Regenerator.Run(RadioButton2->isChecked());
    } catch (const std::exception&) {
        LastOutcome = TDbRegenerator::Outcome::Failed;
        Regenerator.ResetAfterFailure();
    }
}

void TDBRegeneratorForm::Button1Click() { Regenerator.Cancel(); }

}  // namespace varkon::browser
