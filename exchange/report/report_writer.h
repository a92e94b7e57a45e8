#pragma once
// The report writer: a short formatted report for the study of the viewer's active image, with
// text snippets from a tree and an observer, printed or attached to the study as a picture
// object of a new series. Also the dialog that edits one snippet and the plain report display.
#include <QDialog>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"
#include "imageio/object_texts.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QSpinBox;
class QTabBar;
class QTextBrowser;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace varkon::controls {
class TBoldButton;
class TItalicButton;
class TUnderlineButton;
class TStrikeoutButton;
class TAlignLeftButton;
class TAlignCenterButton;
class TAlignRightButton;
class TBulletButton;
class TscFontComboBox;
}

namespace varkon::exchange {

class TReportPresetsForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportPresetsForm(QWidget* parent = nullptr);
    QLineEdit* Edit1 = nullptr;
    QTextEdit* RichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;  // Cancel
    QPushButton* Button2 = nullptr;  // Accept
    int Tag = 0;                     // 1 Accept, 0 otherwise

protected:
    void showEvent(QShowEvent* e) override;
};

class TReportReaderForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportReaderForm(QWidget* parent = nullptr);
    QTextBrowser* HTMLview = nullptr;
};

struct TReportEnvironment {
    std::string ProgramFolder;  // ends with "/"
    std::string UIDSeed;
    std::function<void(const std::string& source, const std::string& text)> LogMessage;
    // The header of the viewer's active image (its study values are copied at showing).
    std::function<imageio::DICOMdata()> ActiveViewInfo;
    // The study's highest series number + 1.
    std::function<int(const std::string& studyUID)> GetNextSeriesNumber;
    std::function<bool(const std::string& fileName)> ReimportModifiedFile;
    // The printer set-up before printing; false when cancelled. Default: the print dialog.
    std::function<bool(QPrinter& printer)> PrinterSetup;
    // The Yes/No question before closing an unsaved report; true for Yes. Default: a message box.
    std::function<bool(const QString& text)> AskYesNo;
};

class TReportWriterForm : public QDialog {
    Q_OBJECT
public:
    explicit TReportWriterForm(TReportEnvironment env, QWidget* parent = nullptr);
    ~TReportWriterForm() override;

    TReportEnvironment Env;

    QTabBar* TabControl1 = nullptr;
    QWidget* Panel1 = nullptr;
    controls::TBoldButton* BoldButton1 = nullptr;
    controls::TItalicButton* ItalicButton1 = nullptr;
    controls::TUnderlineButton* UnderlineButton1 = nullptr;
    controls::TStrikeoutButton* StrikeoutButton1 = nullptr;
    controls::TAlignLeftButton* AlignLeftButton1 = nullptr;
    controls::TAlignCenterButton* AlignCenterButton1 = nullptr;
    controls::TAlignRightButton* AlignRightButton1 = nullptr;
    controls::TBulletButton* BulletButton1 = nullptr;
    controls::TscFontComboBox* scFontComboBox1 = nullptr;
    QSpinBox* seFontSize = nullptr;
    QTextEdit* StructReport = nullptr;
    QWidget* Panel4 = nullptr;
    QTreeWidget* Ttree = nullptr;
    QWidget* Panel3 = nullptr;
    QComboBox* cbObserver = nullptr;
    QToolButton* PlusBtn1 = nullptr;
    QToolButton* MinusBtn1 = nullptr;
    QWidget* Panel5 = nullptr;
    QLineEdit* edNewNode = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QMenu* pmNode = nullptr;
    // Hidden lists of the form's texts, so that a language file reaches them like any caption.
    QPlainTextEdit* ReportHeaders = nullptr;   // "SHORT REPORT", "STUDY", "FINDINGS", "OBSERVER", "Patient ID:"
    QPlainTextEdit* TabBarCaptions = nullptr;  // the four tab captions
    QPlainTextEdit* Messages = nullptr;        // the close question, "New text module"
    QString ReportHeader(int n) const;
    TReportPresetsForm* ReportPresetsForm = nullptr;

    // Form state.
    bool SavedOrPrinted = false;
    bool ObserverWritten = false;
    bool PresetsChanged = false;
    imageio::DICOMdata Study;  // the eleven study values copied at showing
    // The study's texts as the shown file holds them (decoded): the attached object carries these.
    std::vector<imageio::ObjectText> StudyTexts;

    // Handlers.
    void TabControl1Change(int index);
    void PlusBtn1Click();
    void MinusBtn1Click();
    void SpeedButton1Click();
    void est1Click();            // new child node
    void Addtextdata1Click();    // edit text data
    void test21Click();          // delete node
    void NodeClick();            // insert the selected node's text
    void WriteObserverBlock();
    // Prints the report on the printer (a document titled "Report").
    void PrintReport(QPrinter& printer);
    // Attaches the report to the study; true when the filing step succeeded. Nothing is made
    // when no image of a study was shown when the form was shown.
    bool AttachToStudy();
    bool HasStudy() const;
    // Renders the whole text onto the picture; the index of the first character that did not
    // fit (the text's length when all did).
    static int PrintRTFToBitmap(QTextEdit* edit, QImage& bitmap);
    // Writes the text modules through the write road: 0, or the cause (the earlier file stays).
    int SavePresets();
    // The tree node's snippet, if it has one.
    static bool NodeText(QTreeWidgetItem* item, QString& text);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void done(int r) override;

private:
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void loadPresets();
    void log(const std::string& text) const;
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const QString& caption, bool hasText, const QString& text);

    bool closing_ = false;
};

}  // namespace varkon::exchange
