/*
 * Carries out what the local settings dialog, its folder picker and the settings and help buttons
 * ask for. The dialog itself knows nothing of the main window: it calls hooks, and
 * AttachLocalSettings fills them with lambdas that work on the window. Emptying the local store
 * passes each folder through EmptyingRefusal before anything is deleted. The settings button asks
 * for the administrator password before the dialog opens, and closing the dialog brings the Viewer
 * button in line with the retrieve mode. The hooks hold the window by reference, so it must
 * outlive their use.
 */
#include "browser/forms/local_settings.h"
#include "browser/forms/program_life.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>

#include "browser/forms/settings_forms.h"
#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/nodes/dicom_settings_pages.h"
#include "browser/open/study_opener.h"
#include "controls/widgets/imagelist.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/files.h"
#include "core/helpers/processes.h"
#include "core/srpages/sr_pages.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {

// Q and S convert between the program's Windows-1252 strings and Qt's Unicode; text passed to or
// from a widget without them would garble umlauts.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

std::string WithSlash(std::string f) {
    // An empty name stays empty; with a slash added it would name the root folder.
    if (!f.empty() && f.back() != '/') f += '/';
    return f;
}

// The folder as the file system sees it: links and ".." resolved as far as it exists.
fs::path Resolved(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(folder), ec);
    // When the file system cannot resolve the path, ".." is folded by text alone and links stay
    // unresolved.
    if (ec) p = fs::path(folder).lexically_normal();
    // "a/b/" and "a/b" are one folder.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// True when outer is inner or one of the folders holding it.
bool Holds(const fs::path& outer, const fs::path& inner) {
    // Compares whole path components rather than characters: "/data/img" holds "/data/img/a" but
    // not "/data/img2". Equal paths hold each other, and an outer path longer than the inner one
    // fails when inner runs out.
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end()) return false;
        if (o->empty()) continue;
        if (*o != *i) return false;
    }
    return true;
}

}  // namespace

// The order of the tests matters: front() needs a name that is not empty, and "direct" is caught
// before the absolute-path test so that it gets its own reason. The later tests use the resolved
// path, so "/opt/.." is refused as the root folder.
std::string EmptyingRefusal(const std::string& folder, const std::string& programFolder) {
    if (folder.empty()) return "no folder is set";
    if (folder == "direct") return "the images are read directly from the medium";
    if (folder.front() != '/') return "the folder is not an absolute path";
    const fs::path target = Resolved(folder);
    if (target == target.root_path()) return "the folder is the root folder";
    // With the program in "/opt/varkon/", both "/opt" and "/opt/varkon" are refused, while
    // "/opt/varkon/Imagebox" passes, because a folder inside the program folder does not hold it.
    // An empty programFolder skips this test.
    if (!programFolder.empty() && Holds(target, Resolved(programFolder)))
        return "the folder is the program folder or holds it";
    return {};
}

int EmptyLocalStoreFolders(const std::string& imageBox, const std::string& database, const std::string& programFolder,
                           const std::function<void(const std::string&)>& log) {
    int emptied = 0;
    auto empty = [&](const std::string& folder) {
        const std::string why = EmptyingRefusal(folder, programFolder);
        if (!why.empty()) {
            if (log) log("Error: \"" + folder + "\" is not emptied: " + why);
            return;
        }
        std::error_code ec;
        // A folder that does not exist is neither counted nor logged.
        if (!fs::is_directory(folder, ec)) return;
        const std::string root = WithSlash(folder);
        // Entries in use or without the right to delete them stay; the rest goes.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            // Errors of a single entry go to e2, since the loop runs on ec and would stop at the
            // first entry that cannot be deleted.
            std::error_code e2;
            // is_directory follows links, so the symlink test is what keeps a linked folder from
            // being entered. The link goes to the other branch, where remove deletes the link and
            // leaves its target alone.
            if (it->is_directory(e2) && !it->is_symlink(e2)) {
                try {
                    core::DeleteFilesInFolder(it->path().string() + "/", "*.*", true);
                } catch (...) {
                }
                // remove takes away a directory only when it is empty, so a subfolder with entries
                // left in it stays.
                fs::remove(it->path(), e2);
            } else {
                fs::remove(it->path(), e2);
            }
        }
        // Counts the folder once it has been gone through, even if some entries stayed.
        ++emptied;
        if (log) log("local store emptied: " + root);
    };
    empty(imageBox);
    // One folder holding both is emptied once, however its two names are written.
    if (!database.empty() && (imageBox.empty() || Resolved(database) != Resolved(imageBox))) empty(database);
    return emptied;
}

// ---- the local settings dialog ----------------------------------------------------------------

std::string TLocaleSettingsForm::Message(int line) const {
    // Lines count from 0, and a line the memo does not have gives an empty string.
    const QStringList l = Messages->toPlainText().split('\n');
    return line >= 0 && line < l.size() ? S(l[line]) : std::string();
}

void TLocaleSettingsForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Qt does not support exceptions leaving an event handler, so a failing hook is stopped here
    // and the dialog still opens.
    try {
        FormShow();
    } catch (...) {
    }
}

// Accepting, rejecting and closing the window all end in done, so Closed is called here for each
// of them, after the dialog has been hidden.
void TLocaleSettingsForm::done(int r) {
    QDialog::done(r);
    try {
        if (Closed) Closed();
    } catch (...) {
    }
}

// Runs at each showing and again after the server administration, so the fields show what the
// server's settings hold at that time. Without the hook they keep their contents.
void TLocaleSettingsForm::ReadServerFields() {
    if (!ReadServerIni) return;
    std::string aet, port, box;
    ReadServerIni(aet, port, box);
    Edit5->setText(Q(aet));
    Edit6->setText(Q(port));
    Edit4->setText(Q(box));
}

void TLocaleSettingsForm::FormShow() {
    ReadServerFields();
    Button7->setEnabled(RegeneratorAvailable && RegeneratorAvailable());
    // The names are filled in only while the box is empty, so a second showing does not list them
    // twice.
    if (cbLang->count() == 0 && LanguageNames)
        for (const auto& name : LanguageNames()) cbLang->addItem(Q(name));
    // -1 stands for no known language and leaves the box as it is, as does an index past its end.
    const int index = LanguageIndex ? LanguageIndex() : -1;
    if (index >= 0 && index < cbLang->count()) cbLang->setCurrentIndex(index);
}

void TLocaleSettingsForm::cbLangChange(int index) {
    if (LanguageChanged) LanguageChanged(index);
}

void TLocaleSettingsForm::Button5Click() {
    if (RunServerAdmin) RunServerAdmin();
    // RunServerAdmin, as bound below, returns only when the administration program has ended, so
    // this reads the values it left behind.
    ReadServerFields();
}

void TLocaleSettingsForm::BitBtn1Click() {
    if (!core::AskQuestion("", Message(0))) return;
    if (EmptyImageStore) EmptyImageStore();
}

void TLocaleSettingsForm::Button7Click() {
    if (ShowRegenerator) ShowRegenerator();
}

// ---- the folder picker ------------------------------------------------------------------------

TSelectDirDialog::TSelectDirDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("SelectDirDialog");
    setWindowTitle("Verzeichnissuche");
    SetTag(0);
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath("/");
    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setObjectName("ShellTreeView1");
    ShellTreeView1->setModel(model_);
    // Column 0 holds the folder name; size, type and date are hidden.
    for (int c = 1; c < model_->columnCount(); ++c) ShellTreeView1->hideColumn(c);
    ShellTreeView1->header()->hide();
    // The literal is split because a hex escape takes in every hex digit that follows: the "b" and
    // "e" of the word would otherwise become part of "\xBC".
    Button1 = new QPushButton(QString::fromUtf8("\xC3\xBC" "bernehmen"), this);
    Button1->setObjectName("Button1");
    auto* v = new QVBoxLayout(this);
    v->addWidget(ShellTreeView1);
    v->addWidget(Button1);
    resize(400, 450);
    connect(Button1, &QPushButton::clicked, this, [this] {
        try {
            Button1Click();
        } catch (...) {
        }
    });
}

// The tag is the key into Targets and so tells which line edit receives the chosen folder. It is
// kept as a dynamic property of the dialog.
int TSelectDirDialog::Tag() const { return property("Tag").toInt(); }
void TSelectDirDialog::SetTag(int tag) { setProperty("Tag", tag); }

void TSelectDirDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TSelectDirDialog::FormShow() {
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
}

std::string TSelectDirDialog::SelectedFolder() const {
    const QModelIndex i = ShellTreeView1->currentIndex();
    if (!i.isValid()) return {};
    // The folder comes back with a closing slash, so file names can be appended to it directly.
    return WithSlash(S(model_->filePath(i)));
}

void TSelectDirDialog::SelectFolder(const std::string& folder) {
    // Closing slashes are dropped before the model is asked, but the length test in the loop keeps
    // "/" itself.
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const QModelIndex i = model_->index(Q(f));
    // A folder the model does not know leaves the current selection unchanged.
    if (!i.isValid()) return;
    ShellTreeView1->setCurrentIndex(i);
    ShellTreeView1->scrollTo(i);
}

void TSelectDirDialog::Button1Click() {
    const std::string folder = SelectedFolder();
    const auto it = Targets.find(Tag());
    // With nothing selected or no line edit bound to the tag, no field is changed, and the dialog
    // closes all the same.
    if (!folder.empty() && it != Targets.end() && it->second) it->second->setText(Q(folder));
    close();
}

// ---- the main window's side --------------------------------------------------------------------

void ApplyRetrieveModeGlyph(TStudyBrowserForm& f) {
    if (!f.LocaleSettingsForm) return;
    // The opener keeps the button in step with the tab and the mode; it has the one rule.
    if (f.Opener) {
        f.Opener->UpdateViewerButton();
        return;
    }
    // Only the network tab retrieves without showing; the local tab always shows.
    if (f.LocaleSettingsForm->JustRetrieve->isChecked() && f.PControl->currentIndex() == 0) {
        f.BitBtn1->setIcon(QIcon(QPixmap::fromImage(f.LargeIcons->GetBitmap(0))));
        // Takes the first line of ModeCaptions as the caption for retrieving only.
        f.Label7->setText(f.ModeCaptions->toPlainText().section('\n', 0, 0));
    } else {
        f.BitBtn1->setIcon(QIcon(QPixmap::fromImage(f.LargeIcons->GetBitmap(1))));
        f.Label7->setText(Q(f.Label7Caption()));
    }
}

bool PassAdminGate(TStudyBrowserForm& f) {
    // The texts are lines of the local settings dialog's memo, so a language file reaches them.
    if (TLocaleSettingsForm* l = f.LocaleSettingsForm)
        return AdministratorGate(f.Settings.AdminPassword, l->Message(1), l->Message(2), l->Message(3));
    // Without the settings dialog there is no memo to read, so the gate uses its own default
    // texts.
    return AdministratorGate(f.Settings.AdminPassword);
}

void BitBtn5Click(TStudyBrowserForm& f) {
    if (!f.LocaleSettingsForm || !PassAdminGate(f)) return;
    // The dialog is modal; the glyph is updated through its Closed hook, not here.
    f.LocaleSettingsForm->exec();
}

void OpenBeside(TStudyBrowserForm& f, QWidget& window, const std::string& target) {
    // Read when used: the language file has replaced the line by then.
    const std::string notice = f.StudyGrid ? S(f.StudyGrid->toPlainText().split('\n').value(kOpenFailedLine)) : "";
    // target is captured by value, so the failure report does not depend on the caller's string.
    OpenForUser(window, target, notice.empty() ? "Nothing on this system could open %s." : notice,
                [&f, target](const std::string& reason) { f.LogMessage("Help", "xdg-open could not open " + target + ": " + reason); });
}

void BitBtn7Click(TStudyBrowserForm& f) {
    const std::string manual = f.ProgramFolder + "manual.pdf";
    std::error_code ec;
    OpenBeside(f, f, fs::is_regular_file(manual, ec) ? manual : std::string(kSupportPage));
}

void AttachLocalSettings(TStudyBrowserForm& f) {
    // A JobFinished that is already set is kept. This comes before the dialog test so that the
    // hook is bound even without a settings dialog. The opener is looked up when a job ends, so it
    // may be made later than this.
    if (!f.JobFinished)
        f.JobFinished = [&f](core::TdcmNetThrdClass& job) {
            if (f.Opener) f.Opener->BtnTransDisabledExit(job);
        };
    TLocaleSettingsForm* l = f.LocaleSettingsForm;
    if (!l) return;
    l->ReadServerIni = [&f](std::string& aet, std::string& port, std::string& box) { f.ReadServerIni(aet, port, box); };
    l->LanguageNames = [&f] {
        std::vector<std::string> names;
        // The names keep the order of the first-time form's box, because LanguageChanged uses the
        // position in this list as an index into LanguageFiles.
        if (f.FirstTime)
            for (int i = 0; i < f.FirstTime->cbLang->count(); ++i) names.push_back(S(f.FirstTime->cbLang->itemText(i)));
        return names;
    };
    // The box shows the language in use; the setting counts only when custom.ini tells none.
    l->LanguageIndex = [&f] {
        const int inUse = f.FirstTime ? f.FirstTime->LanguageInUse() : -1;
        return inUse >= 0 ? inUse : f.Settings.LanguageIndex;
    };
    l->LanguageChanged = [&f](int index) {
        // The test for a negative index must precede the cast, which would turn -1 into a huge
        // number.
        if (!f.FirstTime || index < 0 || size_t(index) >= f.FirstTime->LanguageFiles.size()) return;
        // Only the file name is handed on: "/a/lang/x.ini" becomes "x.ini".
        f.FirstTime->ChangeLanguage(fs::path(f.FirstTime->LanguageFiles[size_t(index)]).filename().string());
        // The study list's column titles and counter texts come from the form's hidden lists,
        // which the language has just replaced.
        AttachStudySearchTexts(f);
    };
    l->RunServerAdmin = [&f] {
        const std::string folder = f.ProgramFolder + f.ServerFolderName;
        // Waited for without serving the window, as the administration program expects the
        // workstation to stand still meanwhile.
        const int rc = core::ExecuteAndWait(folder, folder + f.ServerAdminName, {}, false);
        // Only a negative result counts as not run; other exit codes of the program are not
        // logged.
        if (rc < 0) f.LogMessage("SERVER Control", "the server administration program could not be run");
    };
    l->EmptyImageStore = [&f] {
        EmptyLocalStoreFolders(f.ImageBoxFolder, f.DatabaseFolder, f.ProgramFolder,
                               [&f](const std::string& line) { f.LogMessage("LOCAL STORE", line); });
        const bool localTab = f.PControl->currentIndex() == 1;
        // The list is searched again only on the local tab, index 1, and with the first entry
        // ticked. The count is tested first because item(0) is null in an empty list.
        if (localTab && f.CheckListBox2->count() > 0 && f.CheckListBox2->item(0)->checkState() == Qt::Checked &&
            f.RunSearch)
            f.RunSearch();
    };
    l->ShowRegenerator = [&f] {
        if (f.ShowRegenerator) f.ShowRegenerator();
        // On the local tab a click on the search button lists the studies anew once the
        // regenerator call has returned.
        if (f.PControl->currentIndex() == 1 && f.SearchAllBtn) f.SearchAllBtn->click();
    };
    // Asked at each showing of the dialog, so a regenerator bound after this call still enables
    // the button.
    l->RegeneratorAvailable = [&f] { return bool(f.ShowRegenerator); };
    l->Closed = [&f] { ApplyRetrieveModeGlyph(f); };
    if (f.BitBtn5) {
        f.BitBtn5->setEnabled(true);
        // A second call of AttachLocalSettings would add a second connection, and one click would
        // then run the handler twice.
        QObject::connect(f.BitBtn5, &QPushButton::clicked, &f, [&f] {
            try {
                BitBtn5Click(f);
            } catch (...) {
            }
        });
    }
    if (f.BitBtn7) {
        f.BitBtn7->setEnabled(true);
        QObject::connect(f.BitBtn7, &QPushButton::clicked, &f, [&f] {
            try {
                BitBtn7Click(f);
            } catch (...) {
            }
        });
    }
}

}  // namespace varkon::browser
