#pragma once
// "DICOM Header Viewer": the header of the active image as a list of attributes, as a tree, and
// as a summary of six attributes the user chooses; one value can be changed in the file through
// DCMTK's dcmodify, and the header saved as XML.
#include <QDialog>
#include <QIcon>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dicom/header_tree.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace varkon::viewer {

struct TViewerSettings;

class TDcmHeaderDumpForm : public QDialog {
    Q_OBJECT
public:
    explicit TDcmHeaderDumpForm(QWidget* parent = nullptr);
    ~TDcmHeaderDumpForm() override;

    // ---- what the viewer hands in before showing
    TViewerSettings* Settings = nullptr;
    bool LiteMode = false;
    std::string ViewFileName;    // the active view's file, maybe with "#FRM<n>"
    std::string ViewHeaderText;  // the view's own header text (the fallback)
    std::string DcmodifyProgram = "dcmodify";
    std::string DcmconvProgram = "dcmconv";  // turns a file into UTF-8 for a value its set lacks
    std::function<bool(const std::string& text)> AskYesNo;
    std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)> InputBox;
    std::function<void(const std::string& title, const std::string& text)> ShowError;
    std::function<std::string(const std::string& filter, const std::string& defaultExt)> AskSaveName;

    // ---- controls (objectName = member name)
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QTableWidget* ValueListEditor1 = nullptr;
    QMenu* DicomEditPopup = nullptr;
    QAction* Edit1 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QPushButton* btnXML = nullptr;
    std::array<QComboBox*, 6> cbTagEd{};  // cbTagEd1 .. cbTagEd6
    QPlainTextEdit* memEd1 = nullptr;
    QPlainTextEdit* memEd2 = nullptr;
    std::array<QLineEdit*, 4> ed{};  // ed1 .. ed4
    QPushButton* btnSave = nullptr;
    // Hidden: 0 the question before a change, 1 the title of an error, 2 a value in characters
    // that cannot be read ("%s": the character set), 3 the word for no set, 4 a change that
    // failed ("%s": the tool's reason), 5 the reason when the file cannot become UTF-8 ("%s": its
    // set), 6 and 7 an XML file that cannot be made or written ("%s": the file, then the system's
    // reason).
    QPlainTextEdit* Messages = nullptr;
    // The last XML save's failure as shown (UTF-8, as the box is given it).
    std::string LastError;
    QPlainTextEdit* EditCaptions = nullptr;
    // Line i of Messages as shown (UTF-8, as the boxes are given it).
    std::string MessageLine(int i) const;

    // ---- state and operations
    std::string FileName;  // the file whose header shows
    std::string Charset;   // its Specific Character Set (0008,0005), as declared
    int SelectedRow = -1;
    dicom::TdcmHdrObj& Header() { return *header_; }
    void FormShow();
    // The H key's view: only the active view's own header text as the list's rows (no tree, no
    // summary), for the view's file.
    void ShowHeaderText();
    // The pictures of the tree's nodes, by TreeImageIndex: group, element, leaf, item.
    std::array<QIcon, 4> ImageList1;
    // Changes the value of the selected row; true when the file was changed.
    bool Edit1Click();
    void btnXMLClick();
    void btnSaveClick();
    void cbTagEdChange(int n);  // n = 0..5
    // The fallback rows from a header text (lines end at CR; CR LF is one end).
    void showDCMHeader(const std::string& headerText);
    // The dialog's file for a view's file: the extension (with a frame suffix) replaced by ".dcm".
    static std::string HeaderFileOf(const std::string& viewFile);
    // The picture of a tree node by the tree's rules (0 group, 1 element, 2 leaf, 3 item).
    static int TreeImageIndex(const QTreeWidgetItem* node);

private:
    // Empties both pages and sets the editing state before another header is shown.
    void ClearForNewHeader();
    void addRow(const std::string& attribute, const std::string& value);
    // A value of the file as the person reads it, decoded by the file's declaration.
    QString shown(const std::string& value, bool personName = false) const;
    // Writes a typed value (UTF-8) into the file in its own set, or turns the file into UTF-8
    // first when its set cannot hold the value; false (and the error shown) when it could not.
    bool writeValue(const std::string& tag, const std::string& typed, bool personName = false);
    std::unique_ptr<dicom::TdcmHdrObj> header_;
    struct Entry {
        std::string Text;
        std::string Key;
        dicom::TdcmTag* Tag = nullptr;
    };
    std::vector<Entry> summary_;
};

}  // namespace varkon::viewer
