#pragma once
// The settings dialogs whose controls the settings file fills at start: local settings,
// compression, encryption and the DICOM node list; the folder picker of the disc and scanner
// dialogs. They keep their values in their controls; other forms read the controls.
#include <QDialog>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class QFileSystemModel;

namespace varkon::controls {
class TPubStrGrid;
}

namespace varkon::browser {

class TLocaleSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TLocaleSettingsForm(QWidget* parent = nullptr);
    QLineEdit* Edit1 = nullptr;  // program folder
    QLineEdit* Edit4 = nullptr;  // image box
    QLineEdit* Edit5 = nullptr;  // store server's AE title
    QLineEdit* Edit6 = nullptr;  // its port
    QComboBox* cbLang = nullptr;
    QRadioButton* RetrieveThenShow = nullptr;
    QRadioButton* RetrieveAndShow = nullptr;
    QRadioButton* JustRetrieve = nullptr;
    QGroupBox* CDAccessRadioGroup = nullptr;
    QRadioButton* CDAccessType1 = nullptr;
    QRadioButton* CDAccessType2 = nullptr;
    QLabel* Label12 = nullptr;
    QPushButton* Button5 = nullptr;  // "Server Admin Tool"
    QPushButton* Button6 = nullptr;  // empties the local image store
    QPushButton* Button7 = nullptr;  // the database regenerator
    QPushButton* Button2 = nullptr;  // close (keep)
    QPushButton* Button3 = nullptr;  // close (cancel)
    // Lines: 0 the emptying question, 1 "Administration Login", 2 "Enter password:",
    // 3 "Wrong password!"; a language file may replace them.
    QPlainTextEdit* Messages = nullptr;
    // 1, 2, 3 for the checked retrieve button, 0 for none.
    int RetrieveType() const;
    void SetRetrieveType(int type);
    std::string Message(int line) const;

    // What the dialog asks of the main window (set by it; empty hooks do nothing).
    std::function<void(std::string& aet, std::string& port, std::string& imageBox)> ReadServerIni;
    std::function<std::vector<std::string>()> LanguageNames;  // the first-run dialog's list
    std::function<int()> LanguageIndex;                       // the setting LanguageIndex
    std::function<void(int index)> LanguageChanged;           // the first-run dialog's change
    std::function<void()> RunServerAdmin;                     // starts the program and waits
    std::function<void()> EmptyImageStore;                    // after the question's Yes
    std::function<void()> ShowRegenerator;                    // then the local search
    std::function<bool()> RegeneratorAvailable;               // Button7 is enabled only then
    std::function<void()> Closed;                             // the Viewer button's glyph

    void FormShow();
    void ReadServerFields();
    void cbLangChange(int index);
    void Button5Click();
    void BitBtn1Click();
    void Button7Click();

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;
};

class TComprSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TComprSettingsForm(QWidget* parent = nullptr);
    QCheckBox* CheckBox1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RadioButton[6] = {};
    QPushButton* Button1 = nullptr;  // "abbrechen": only closes
    QPushButton* Button2 = nullptr;  // "übernehmen": only closes
    int CheckedType() const;  // 1..6, 0 none
    void SetCheckedType(int type);
    // The group and its six buttons follow the check box.
    void CheckBox1Click();
};

class TEncrSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEncrSettingsDialog(QWidget* parent = nullptr);
    QCheckBox* CheckBox1 = nullptr;  // use encryption
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;      // password
    QCheckBox* CheckBox2 = nullptr;  // anonymise
    QPushButton* Button1 = nullptr;  // "übernehmen": only closes
    QPushButton* Button2 = nullptr;  // "abbrechen": only closes
    // The password and its label follow the check box.
    void CheckBox1Click();
};

// The folder picker. The caller sets Tag (the dialog's "Tag" property) to say where the chosen
// folder goes and shows the dialog modally; the forms that own the targets register them.
class TSelectDirDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSelectDirDialog(QWidget* parent = nullptr);
    // Tag 5: the disc form's project folder; 6 and 7: the scanner setup's program and image
    // folders.
    enum : int { kDiscProjectFolder = 5, kScannerProgramFolder = 6, kScannerImageFolder = 7 };
    QTreeView* ShellTreeView1 = nullptr;
    QPushButton* Button1 = nullptr;  // "übernehmen"
    std::map<int, QLineEdit*> Targets;
    int Tag() const;
    void SetTag(int tag);
    // The tree's selected folder with a trailing "/", empty when none is selected.
    std::string SelectedFolder() const;
    void SelectFolder(const std::string& folder);
    void FormShow();
    void Button1Click();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QFileSystemModel* model_ = nullptr;
};

class TDicomSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TDicomSettingsForm(QWidget* parent = nullptr);
    // Columns 1 name, 2 AE title, 3 host, 4 port; row 0 the headers; kept in DICOM.txt.
    controls::TPubStrGrid* DicomNodeGrid = nullptr;
    // The form's texts, one a line (a language file replaces them): what Ctrl+Delete in its
    // grids asks.
    QPlainTextEdit* Messages = nullptr;
    // What an echo answers, a line for each of its outcomes (EchoOutcome), worded from its cause.
    QPlainTextEdit* EchoAnswers = nullptr;
};

}  // namespace varkon::browser
