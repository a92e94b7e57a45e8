#pragma once
// The small forms of the program's start: the first-run dialog (language, the store server's
// title and port), the splash, the disclaimer and the About box.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;

namespace varkon::browser {

// The display name of a language file ("DE.INI" "Deutsch"; any other its name without
// extension).
std::string LanguageDisplayName(const std::string& fileName);

class TFirstTime : public QDialog {
    Q_OBJECT
public:
    // Lists the language files of programFolder + "Lang/".
    explicit TFirstTime(const std::string& programFolder, QWidget* parent = nullptr);

    QComboBox* cbLang = nullptr;
    QLineEdit* Edit1 = nullptr;  // AET
    QLineEdit* Edit2 = nullptr;  // Port
    QPushButton* Button1 = nullptr;
    // The language files in the order of cbLang's items.
    std::vector<std::string> LanguageFiles;
    // The item chosen with Accept; -1 until then.
    int LanguageIndex = -1;
    // Translates every form from custom.ini (the main window's ApplyCustomCaptions).
    std::function<void()> ApplyCustomCaptions;
    // Fills the title and port from the server configuration file, leaving what it lacks.
    std::function<void(std::string& aet, std::string& port)> ReadServerIni;

    // Replaces custom.ini by the language file and translates the forms again.
    void ChangeLanguage(const std::string& fileName);
    // The item of the language custom.ini holds (the language file sharing the most texts with
    // it; the installer's custom.ini is a language file laid over the forms' own texts), or -1
    // when custom.ini is missing or matches none.
    int LanguageInUse() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void cbLangChange(int index);
    void Button1Click();
    std::string programFolder_;
    std::string langFolder_;
};

class TVarkonLogoForm : public QDialog {
    Q_OBJECT
public:
    explicit TVarkonLogoForm(QWidget* parent = nullptr);
    QLabel* Image1 = nullptr;
    QLabel* ZelkImage = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QTimer* Timer1 = nullptr;
    bool LiteMode = false;
    // The purge of old local studies, run while the splash shows (filled by the local store's
    // upkeep).
    std::function<void(TVarkonLogoForm*)> PurgeOldLocalStudies;
    // Called once the splash is on the screen (start-up measurement).
    std::function<void()> OnShown;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void FormActivate();
    bool activated_ = false;
};

class TDisclaimForm : public QDialog {
    Q_OBJECT
public:
    explicit TDisclaimForm(QWidget* parent = nullptr);
    QTextBrowser* WebBrowser1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
};

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label16 = nullptr;
    // Hidden: the window's title, "%s" standing for the version.
    QLabel* VersionCaption = nullptr;
    bool LiteMode = false;
    std::string ProductName = "Varkon";
    // " V x.y.z", made by the main window's ApplyCustomCaptions.
    std::function<std::string()> VersionText;
    std::function<std::string()> MainCaption;
    // Opens the web page for the person (the main window says so when nothing can).
    std::function<void(const std::string& target)> OpenTarget;
    std::string MailCommand;
    // Where the mails and the web page go (placeholders of the maker's addresses).
    std::string SupportAddress = "support@example.org";
    std::string ContactAddress = "info@example.org";
    std::string WebPage = "https://www.example.org/";

    void Label4Click();
    void Label14Click();
    void Label16Click();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
};

}  // namespace varkon::browser
