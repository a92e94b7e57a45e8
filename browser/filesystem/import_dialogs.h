#pragma once
// The dialogs of the media import: the folder choice (TImportSelectDirDialog), the question
// whether to use a medium's DICOMDIR (TDcmDirFoundDialog) and the password of an encrypted
// medium (TEnterPwdDialog).
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "browser/filesystem/media_import.h"

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace varkon::core {
class THeaderClass;
}

namespace varkon::browser {

class TDcmDirFoundDialog : public QDialog {
    Q_OBJECT
public:
    explicit TDcmDirFoundDialog(QWidget* parent = nullptr);
    int Tag = 0;  // 1 "Ja", 0 "Nein"
    QLabel *Label1 = nullptr, *Label2 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr;
};

class TEnterPwdDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEnterPwdDialog(QWidget* parent = nullptr);
    int Tag = 0;  // 1 once a decryption succeeded in this run
    QLabel *Label1 = nullptr, *Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "Bilder nach Import löschen", read by the open operation
    // The program folder, where a custom language file translates the dialog when it is shown.
    std::string ProgramFolder;

protected:
    void showEvent(QShowEvent* e) override;
};

class TImportSelectDirDialog : public QDialog {
    Q_OBJECT
public:
    explicit TImportSelectDirDialog(QWidget* parent = nullptr);
    ~TImportSelectDirDialog() override;

    QTreeView* ShellTreeView1 = nullptr;
    QFileSystemModel* FolderModel = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *RecScanBox = nullptr;
    QPushButton *SpeedButton1 = nullptr, *Button1 = nullptr, *Button2 = nullptr;
    TDcmDirFoundDialog* DcmDirFoundDialog = nullptr;
    TEnterPwdDialog* EnterPwdDialog = nullptr;
    // Hidden: the reading's notices, one a line, that a language file replaces. 0: the data of
    // an encrypted medium could not be decrypted; 1: its DICOMDIR could not be read.
    QPlainTextEdit* Messages = nullptr;

    // The reading itself; its inputs (program folder, lite mode, cap, header reader) are the
    // browser's to set.
    TMediaImport Import;
    std::unique_ptr<core::THeaderClass> OwnHeader;  // the reader Import uses, when the dialog owns it
    std::string LastImportPath;  // Last_Import_Path
    bool LiteMode = false;

    // Before a listing: the browser reloads its local index lines (not in lite mode).
    std::function<std::vector<std::string>()> ReloadLocalIndex;
    // Before the listing: clear the study tree and the selection; after it: show Import.StudyList.
    std::function<void()> ClearStudyList;
    std::function<void(const core::TarrStudyInfo& studies)> ShowStudies;
    // The scan's panel and gauge.
    std::function<void(bool shown)> ShowProcessPanel;
    std::function<void(int position, int maximum)> SetGauge;
    // Closing with an empty list: the browser shows its local source.
    std::function<void(bool listEmpty)> Closed;

    // The accept: the chosen folder, the mail's attachment folder or the disc.
    void Button1Click(TMediumSource source = TMediumSource::Folder);
    std::string SelectedFolder() const;
    void SelectFolder(const std::string& folder);
    void SpeedButton1Click();

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    bool activated_ = false;
};

}  // namespace varkon::browser
