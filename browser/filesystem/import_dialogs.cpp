/*
 * Builds three modal dialogs for importing DICOM images: a yes/no question about a DICOMDIR, a
 * password prompt and the folder chooser that owns both. The chooser gives its Import object
 * callbacks that run the two small dialogs and return their answers while a listing is under way.
 * Starting an import copies the dialog's settings into Import, hides the window, runs the listing
 * and passes the studies found to the caller's hooks. Closing the chooser remembers the selected
 * folder and reports whether any study was found.
 */
#include "browser/filesystem/import_dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

#include "core/header/header_class.h"
#include "core/translate/translation.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::browser {
namespace {

// Strings outside Qt are Windows-1252 here, while QString::fromStdString expects UTF-8, so text
// must pass through Q on the way in and S on the way out. The byte FC, for example, becomes C3 BC
// before Qt sees it.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// Returns the same pointer, so a widget can be created, named, stored in its member and added to a
// layout in one expression.
template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

}  // namespace

TDcmDirFoundDialog::TDcmDirFoundDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("DcmDirFoundDialog");
    setWindowTitle("DICOMDIR");
    auto* v = new QVBoxLayout(this);
    v->addWidget(Label1 = Named(new QLabel(Q("Eine DICOMDIR Datei wurde gefunden.")), "Label1"));
    v->addWidget(Label2 = Named(new QLabel(Q("Soll diese benutzt werden? ")), "Label2"));
    auto* h = new QHBoxLayout;
    h->addWidget(Button2 = Named(new QPushButton("Ja"), "Button2"));
    h->addWidget(Button1 = Named(new QPushButton("Nein"), "Button1"));
    v->addLayout(h);
    // The answer travels in Tag, not in the result of exec(), so it is set before the dialog
    // closes.
    connect(Button2, &QPushButton::clicked, this, [this] {
        Tag = 1;
        accept();
    });
    connect(Button1, &QPushButton::clicked, this, [this] {
        Tag = 0;
        reject();
    });
}

TEnterPwdDialog::TEnterPwdDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("EnterPwdDialog");
    setWindowTitle("Passwort eingeben");
    auto* v = new QVBoxLayout(this);
    v->addWidget(Label1 = Named(new QLabel(Q("Bitte Passwort zur Entschl\xFCsselung angeben:")), "Label1"));
    v->addWidget(Edit1 = Named(new QLineEdit, "Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setMaxLength(255);
    v->addWidget(Label2 = Named(new QLabel("Passwort falsch!"), "Label2"));
    // Stays hidden: the label carries the wrong-password text, which AskPassword hands to Import
    // once it has been translated.
    Label2->hide();
    v->addWidget(CheckBox1 = Named(new QCheckBox(Q("Bilder nach Import l\xF6schen")), "CheckBox1"));
    CheckBox1->hide();
    auto* h = new QHBoxLayout;
    // The literal is split because b and e are hex digits: unsplit, the escape would run on as
    // \xDCbe instead of ending after DC.
    h->addWidget(Button1 = Named(new QPushButton(Q("\xDC" "bernehmen")), "Button1"));
    h->addWidget(Button2 = Named(new QPushButton("Abbrechen"), "Button2"));
    v->addLayout(h);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, [this] {
        // AskPassword looks at the text and not at the dialog's result, so this button has to
        // empty the field to count as a refusal.
        Edit1->clear();
        reject();
    });
}

// Translates at each showing, since ProgramFolder is set after construction. With no folder, no
// language file or an exception, the current texts stay and the dialog still opens.
void TEnterPwdDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    try {
        if (!ProgramFolder.empty())
            if (auto ini = core::OpenIniInFolder(ProgramFolder, core::LanguageFileName(3)))
                core::TranslateComponents({this}, *ini);
    } catch (const std::exception&) {
    }
}

TImportSelectDirDialog::TImportSelectDirDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ImportSelectDirDialog");
    setWindowTitle("Verzeichnis der lokalen Dicom Bilder");
    // A hidden store for two translatable messages. Button1Click picks them by line number, so
    // their order must stay: decryption first, DICOMDIR second.
    Messages = Named(new QPlainTextEdit("Failed to decrypt data\nError while reading DicomDir", this), "Messages");
    Messages->hide();
    resize(460, 560);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(SpeedButton1 = Named(new QPushButton("/"), "SpeedButton1"));
    v->addLayout(top);
    FolderModel = new QFileSystemModel(this);
    FolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FolderModel->setRootPath("/");
    v->addWidget(ShellTreeView1 = Named(new QTreeView, "ShellTreeView1"), 1);
    ShellTreeView1->setModel(FolderModel);
    for (int c = 1; c < FolderModel->columnCount(); ++c) ShellTreeView1->hideColumn(c);
    ShellTreeView1->setHeaderHidden(true);
    ShellTreeView1->setRootIndex(FolderModel->index("/"));
    // The home folder and the mount folders are where media and downloads appear.
    for (const QString& p : {QDir::homePath(), QString("/media"), QString("/run/media")}) {
        // Walks up to the root expanding each parent: /run/media expands /run, then /. A path that
        // does not exist gives an invalid index and is skipped.
        for (QModelIndex i = FolderModel->index(p); i.isValid(); i = i.parent()) ShellTreeView1->expand(i.parent());
    }
    v->addWidget(CheckBox1 = Named(new QCheckBox(Q("Jede Datei auf DICOM Konformit\xE4t \xFC" "berpr\xFC" "fen")), "CheckBox1"));
    v->addWidget(CheckBox2 = Named(new QCheckBox("Bilder nicht dekomprimieren"), "CheckBox2"));
    v->addWidget(RecScanBox = Named(new QCheckBox("Recursive folder scanning"), "RecScanBox"));
    RecScanBox->setChecked(true);
    auto* h = new QHBoxLayout;
    h->addStretch();
    h->addWidget(Button1 = Named(new QPushButton(Q("\xDC" "bernehmen")), "Button1"));
    h->addWidget(Button2 = Named(new QPushButton("Abbrechen"), "Button2"));
    v->addLayout(h);
    DcmDirFoundDialog = new TDcmDirFoundDialog(this);
    EnterPwdDialog = new TEnterPwdDialog(this);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(TMediumSource::Folder); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QPushButton::clicked, this, &TImportSelectDirDialog::SpeedButton1Click);

    Import.AskUseDicomDir = [this] {
        // Dismissing the question without a button leaves Tag as it was, so it is reset first and
        // counts as No.
        DcmDirFoundDialog->Tag = 0;
        DcmDirFoundDialog->exec();
        return DcmDirFoundDialog->Tag == 1;
    };
    Import.AskPassword = [this](std::string& password) {
        EnterPwdDialog->Edit1->clear();
        // Must be set before exec(), because the prompt's showEvent loads its translation from
        // this folder.
        EnterPwdDialog->ProgramFolder = Import.ProgramFolder;
        EnterPwdDialog->exec();
        password = S(EnterPwdDialog->Edit1->text());
        Import.WrongPasswordText = S(EnterPwdDialog->Label2->text());  // translated at its showing
        return !password.empty();
    };
}

TImportSelectDirDialog::~TImportSelectDirDialog() = default;

// Returns the path with exactly one slash added where it lacks one: /data/ct gives /data/ct/,
// while / stays as it is. Without a selection the result is empty.
std::string TImportSelectDirDialog::SelectedFolder() const {
    const QModelIndex i = ShellTreeView1->currentIndex();
    if (!i.isValid()) return {};
    std::string f = S(FolderModel->filePath(i));
    if (!f.empty() && f.back() != '/') f += '/';
    return f;
}

void TImportSelectDirDialog::SelectFolder(const std::string& folder) {
    const QModelIndex i = FolderModel->index(Q(folder));
    if (!i.isValid()) return;
    for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) ShellTreeView1->expand(p);
    ShellTreeView1->setCurrentIndex(i);
    ShellTreeView1->scrollTo(i);
}

// Goes to the first folder below the root, not to the root itself; while the model has no rows the
// selection is kept.
void TImportSelectDirDialog::SpeedButton1Click() {
    const QModelIndex first = FolderModel->index(0, 0, ShellTreeView1->rootIndex());
    if (first.isValid()) ShellTreeView1->setCurrentIndex(first);
}

void TImportSelectDirDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    std::error_code ec;
    // The last folder may be gone, such as an unmounted medium; the error_code overload then
    // yields false instead of throwing, and the program folder is used.
    const std::string start =
        !LastImportPath.empty() && fs::is_directory(LastImportPath, ec) ? LastImportPath : Import.ProgramFolder;
    SelectFolder(start);
    // Deferred to the event loop because Button1Click hides this window, which should not happen
    // while it is still being shown.
    if (LiteMode) QTimer::singleShot(0, this, [this] { Button1Click(TMediumSource::Disc); });
}

// Accepting and rejecting both end here, so the folder is remembered after a cancel too. Closed
// receives true when no study was found; empty records do not count, so three records with two
// empty give false.
void TImportSelectDirDialog::done(int r) {
    const std::string folder = SelectedFolder();
    if (!folder.empty()) LastImportPath = folder;
    if (Closed) {
        size_t studies = 0;
        for (const auto& s : Import.StudyList)
            if (!core::IsEmptyRecord(s)) ++studies;
        Closed(studies == 0);
    }
    QDialog::done(r);
}

// Import must have all its settings before List runs, and the old study list is cleared before the
// new one is shown.
void TImportSelectDirDialog::Button1Click(TMediumSource source) {
    try {
        Import.LiteMode = LiteMode;
        if (!LiteMode && ReloadLocalIndex) Import.LocalIndexLines = ReloadLocalIndex();
        Import.CheckEachFile = CheckBox1->isChecked();
        Import.Recursive = RecScanBox->isChecked();
        Import.ShowProgress = ShowProcessPanel;
        Import.Progress = SetGauge;
        // Read as shown: the language file has replaced them by then.
        const QStringList notices = Messages->toPlainText().split('\n');
        // value() gives an empty string when a line is missing, where indexing would be out of
        // range.
        Import.DecryptFailedText = S(notices.value(0));
        Import.DicomDirErrorText = S(notices.value(1));
        // Taken before hide(), since the end of the method closes or reopens the window only if it
        // was open at the start.
        const bool wasVisible = isVisible();
        hide();
        if (ClearStudyList) ClearStudyList();
        Import.List(source, SelectedFolder());
        if (Import.Decrypted) EnterPwdDialog->Tag = 1;
        if (ShowStudies) ShowStudies(Import.StudyList);
        // Outside Lite mode, a folder or disc import closes the dialog through done(). A mail
        // import brings it back in either mode, and a folder or disc import in Lite mode leaves it
        // hidden without calling done() here.
        if (!LiteMode && source != TMediumSource::Mail) {
            if (wasVisible) done(QDialog::Accepted);
        } else if (wasVisible && source == TMediumSource::Mail) {
            show();
        }
    } catch (const std::exception&) {
        // The listing keeps what it found; nothing leaves the event loop.
    }
}

}  // namespace varkon::browser
