#pragma once
// The installer's forms: the main form with its splash and three pages, the folder chooser, the
// progress form and the update choice. Every control carries its component name.
#include <QDialog>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "pelmora/core/install.h"

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeView;

namespace varkon::pelmora {

// A picture that reports clicks.
class ClickImage : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// "Select Directory".
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    QTreeView* ShellTreeView1;
    QFileSystemModel* Model;
    QLineEdit* Edit1;
    QPushButton* Button1;  // Cancel
    QPushButton* Button2;  // Accept

    void ShellTreeView1Change();
    void Button1Click();
    void Button2Click();
};

// "Progress".
class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    void StepIt();
signals:
    // After each step, with the number of steps so far (the bar stops at its maximum).
    void Stepped(int steps);

private:
    int steps_ = 0;
};

// The update choice; its result is the property Tag: 1 cancel, 0 update, 2 re-install.
class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);
    QGroupBox* GroupBox1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QPushButton* Button1;  // Accept
    QPushButton* Button2;  // Cancel
    QLabel* Label1;        // why only re-installing is offered
    int Tag() const { return property("Tag").toInt(); }
    void SetTag(int tag) { setProperty("Tag", tag); }
    // The registered folder no longer exists: there is nothing to update, and the form says so.
    void OfferReinstallOnly(const QString& folder);

    void FormCreate();
    void Button1Click();
    void Button2Click();
};

// Where the program runs from and what it does at its end; tests replace the hooks.
struct Start {
    std::string InstallerPath;   // the installer's own file
    std::string InstallerName;   // the name it was started under
    Places Where;                // setup folder, desktop and menu folders, PATH
    // Shows a message (an OK box in the program).
    std::function<void(const QString&)> ShowMessage;
    // Ends the program.
    std::function<void()> Halt;
    // Asks the person to close a program (OK and Cancel in the program); true for OK.
    std::function<bool(const QString&)> AskToClose;
};

// The main form "Installer".
class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1(Start start, TForm2* form2, TForm3* form3, TForm4* form4);

    ClickImage* Image1;
    QTimer* Timer1;
    QWidget* Panel1;
    QWidget* Panel2;
    QWidget* Panel3;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6;
    QPushButton *Find1, *Find2;
    QPushButton *Back1, *Button3, *Next1;
    QPushButton *Back2, *Button7, *Next2;
    QPushButton *Button11, *Button10, *Finish;
    QComboBox* ComboBox1;
    QCheckBox* CheckBox1;
    QSpinBox* SpinEdit1;

    void FormCreate();
    void Timer1Timer();
    void Image1Click();
    void Next1Click();
    void Next2Click();
    void Back2Click();
    void Button11Click();
    void Button3Click();
    void Find1Click();
    void Find2Click();
    // Sender: this form for an update, the Finish button otherwise.
    void FinishClick(QObject* sender);

    const std::string& PreviousInstall() const { return previousInstallPath_; }
    const Report& LastReport() const { return report_; }

private:
    void ShowMessage(const char* text);
    void ShowCurrentSettings();
    void ShowSettingsOf(const std::string& programFolder);
    void ShowChooser();
    void End();
    Choices Gathered() const;

    Start start_;
    TForm2* form2_;
    TForm3* form3_;
    TForm4* form4_;
    std::string previousInstallPath_;
    Report report_;
    std::vector<std::string> createdFolders_;  // by Next on page 1, removed again by Cancel
    bool ended_ = false;
};

// The uninstaller: asks, then removes the installation in its own folder. The answer comes from
// `confirm`; messages go to `show`; `askToClose` asks to close this folder's running workstation.
int RunUninstaller(const std::string& uninstallerPath, const Places& places,
                   const std::function<bool(const QString&)>& confirm, const std::function<void(const QString&)>& show,
                   const std::function<bool(const QString&)>& askToClose = {});

// The splash picture.
QPixmap SplashPicture(int width, int height);

}  // namespace varkon::pelmora
