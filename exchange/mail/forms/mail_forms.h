#pragma once
// The mail forms: the address book, the send form "E-Mail versenden", the receiver "E-Mail"
// and the mail server dialog. Blocking mail calls run on a worker while the window paints.
#include <QDialog>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records/study_records.h"
#include "exchange/mail/dicom_mail.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace varkon::browser {
struct TBrowserSettings;
}
namespace varkon::controls {
class TPubStrGrid;
}
namespace varkon::core {
class TpacsDatabaseClass;
}

namespace varkon::exchange::mail {

// Runs work on a thread of its own and keeps this thread's events going until it ends. With
// stop: set once the program's close comes, so that work that hears it (a mail transfer) ends
// within a few seconds instead of keeping a process without windows.
void RunWhilePainting(const std::function<void()>& work, std::atomic<bool>* stop = nullptr);

// "E-mail Adressverwaltung": names and addresses in emails.txt of the program folder.
class TAddrManagerForm : public QDialog {
public:
    explicit TAddrManagerForm(const std::string& programFolder, QWidget* parent = nullptr);
    controls::TPubStrGrid* MailAddrGrid;
    QLineEdit *Edit1, *Edit2;
    QPushButton *Button1, *Button2, *Button3, *Button4;
    // Hidden: the form's notices, one a line, that a language file replaces. 0: a field left empty.
    QPlainTextEdit* Messages;
    std::string SelectedAddress;
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void MailAddrGridSelectCell(int col, int row);
    void MailAddrGridDblClick();
    // Column 2 of every row from row 1 on whose cell is not empty.
    std::vector<std::string> Addresses() const;
};

// "Setup POP/SMTP": the ten mail settings.
class TMailServerDialog : public QDialog {
public:
    explicit TMailServerDialog(browser::TBrowserSettings& settings, QWidget* parent = nullptr);
    QLineEdit *POPServer, *POPPort, *Account, *Password, *Email;
    QLineEdit *SMTPServer, *SMTPPort, *edtAccount, *edtPassword;
    QComboBox* cboAuthType;
    QPushButton *Button2, *Button2b;
    // Where the language files lie (with "/"): a stored authentication may be a shown text.
    std::string ProgramFolder;
    void FormShow();
    void Button2Click();

protected:
    void showEvent(QShowEvent*) override;

private:
    browser::TBrowserSettings& settings_;
};

struct TSendMailContext {
    browser::TBrowserSettings* Settings = nullptr;
    core::TarrStudyInfo* ViewerStudyList = nullptr;
    std::vector<std::string> SelectedStudyIndexes;
    core::TpacsDatabaseClass* Database = nullptr;
    std::string ImageBoxFolder, ProgramFolder;  // with "/"
    TAddrManagerForm* AddressBook = nullptr;
    std::string MailCaFile;  // an extra certificate authority for the mail server
    int LogLevel = 0;
    std::function<void(const std::string& source, const std::string& text)> Log;
    // Retrieves a study that is not local (the disc hand-off's retrieve job); waits for it.
    std::function<void(core::TarrStudyInfo& studies, int index)> Retrieve;
    // The encryption and compression dialogs (shown modally).
    std::function<void()> ShowEncryptionDialog, ShowCompressionDialog;
    // The codec: (source, dest, mode, value, message) -> compressed.
    std::function<bool(const std::string&, const std::string&, int, int, std::string&)> CompressFile;
    TMailServerDialog* ServerDialog = nullptr;
};

// "E-Mail versenden"
class TSendMailForm : public QDialog {
public:
    explicit TSendMailForm(TSendMailContext ctx, QWidget* parent = nullptr);
    TSendMailContext Context;
    QComboBox* ComboBox1;
    QToolButton* SpeedButton1;
    QLineEdit* Edit1;
    QPlainTextEdit* Memo1;
    QGroupBox *GroupBox1, *GroupBox2;
    QLabel *Label7, *Label8, *Label9, *LabelYes, *LabelNo, *StaticText1;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6;
    QSpinBox* SpinEdit1;
    QRadioButton *RadioButton1, *RadioButton2;
    QProgressBar *ProgressBar1, *ProgressBar2, *ProcessGauge;
    QWidget* ProcessPanel;
    // The panel's texts while a study is fetched and while the mail goes out, and the notice
    // of a failed send ("%s" for the reason), then the reasons a send fails (lines 3 on, in the
    // order of MailFault from NoPassword), one a line, so that a language file can give them.
    QPlainTextEdit* Messages;
    MailSendResult LastResult;
    std::string LastError;  // as shown
    // Set by Cancel (and Esc, and the program's close) while the mail goes out: the transfer ends
    // where it is, and nothing is said of it afterwards.
    std::atomic<bool> Stop{false};
    // A packing or sending problem in the form's language; the facts (paths, the system's or the
    // server's own message) placed as they are.
    std::string ProblemText(const MailProblem& problem) const;

    void FormShow();
    void UpdateLabels();
    void Button1Click();
    void SpeedButton1Click();
    // The files of the selected studies' chosen series (full paths, one per object).
    std::vector<std::string> FilesToSend(size_t studyIndex);
    // Esc and the window's close button cancel a send under way as Cancel does.
    void reject() override;

protected:
    void showEvent(QShowEvent*) override;
};

struct TEMailContext {
    browser::TBrowserSettings* Settings = nullptr;
    std::string ProgramFolder;  // with "/"
    std::string MailCaFile;
    std::string DeleteQuestion = "Nachricht vom Server l\xF6schen?";
    // The folder import of the attachment folder (encrypted objects unlocked, studies listed);
    // false when encrypted objects could not be unlocked.
    std::function<bool(const std::string& folder)> Import;
    std::function<void(const std::string& source, const std::string& text)> Log;
    TMailServerDialog* ServerDialog = nullptr;
};

// "E-Mail": the POP3 receiver.
class TEMailInterface : public QDialog {
public:
    explicit TEMailInterface(TEMailContext ctx, QWidget* parent = nullptr);
    ~TEMailInterface() override;
    TEMailContext Context;
    TMailReceiver Receiver;
    // Set by the program's close while the server is asked: the wait for it ends at once.
    std::atomic<bool> Stop{false};
    QAction *CheckMail, *RetrieveAction, *DeleteAction, *PurgeAction, *DisconnectAction, *SetupAction, *SendAction;
    QTreeWidget *lvHeaders, *lvMessageParts;
    QPlainTextEdit* TableHeaders;
    QLabel *StatusBar1Panel0, *StatusBar1Panel1, *StatusBar2Panel0, *StatusBar2Panel1, *pnlServerName;
    QLabel *FromLabel, *ToLabel, *CcLabel, *SubjectLabel, *DateLabel, *PriorityLabel, *ReceiptLabel, *OrgLabel;
    QTextBrowser* html;
    QWidget *ProgressPanel, *AttachmentPanel;
    QProgressBar *pgProgress1, *pgProgress2;
    QPushButton* BitBtn1;

    std::string Line(int i) const;  // TableHeaders line
    // A receiving problem in the form's language (the lines after line 13 of TableHeaders, in
    // the order of MailFault from TimeOut); the server's own reply placed as it is.
    std::string ProblemText(const MailProblem& problem) const;
    void FormShow();
    void CheckMailExecute();
    void RetrieveExecute();
    void DeleteExecute();
    void Selectfromdeletion1Click();
    void PurgeExecute();
    void DisconnectExecute();
    void SetupExecute();
    void lvHeadersMouseUp();
    void Button1Click();
    void SetConnected(bool connected);
    void ShowStatus(const std::string& text);

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void readHeadersIntoList();
    Pop3Settings popSettings() const;
};

}  // namespace varkon::exchange::mail
