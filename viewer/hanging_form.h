#pragma once
// The hanging-protocol editor ("Hanging Protocols"): the general defaults of the modality of
// the study on screen, the specific protocol of its set of series and the substring rules. It
// edits the viewer's holder and writes "Hangings/<modality>.ini" in the program folder. Made once
// with the viewer window; the viewer shows it modally.
#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace varkon::core {
struct THPArray;
class THangingProtocolClass;
}  // namespace varkon::core

namespace varkon::viewer {

class TViewerForm;
class TRadioGroup;

class THangingProtocolForm : public QDialog {
    Q_OBJECT
public:
    explicit THangingProtocolForm(TViewerForm& viewer);

    QLineEdit* cbModality = nullptr;
    QTabWidget* pcMain = nullptr;
    QRadioButton* rbAuto = nullptr;
    QRadioButton* rbDefine = nullptr;
    QGroupBox* gbMonitor2 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;  // monitor 1 rows
    QSpinBox* SpinEdit2 = nullptr;  // monitor 1 columns
    QSpinBox* SpinEdit3 = nullptr;  // monitor 2 rows
    QSpinBox* SpinEdit4 = nullptr;  // monitor 2 columns
    QComboBox* cbMode = nullptr;
    QComboBox* cbTools = nullptr;
    QCheckBox* cboxTextOL = nullptr;
    QCheckBox* cboxBmpOL = nullptr;
    QComboBox* cbWindowing = nullptr;
    QComboBox* cbZoom = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnCancel = nullptr;
    QLineEdit* edStudyDescr = nullptr;
    QComboBox* cbDescr = nullptr;
    QComboBox* cbPosition = nullptr;
    QSpinBox* seMonitor = nullptr;
    QComboBox* cbRotation = nullptr;
    TRadioGroup* gbZoom = nullptr;
    QComboBox* cbSpecZoom = nullptr;
    TRadioGroup* gbWindow = nullptr;
    QLineEdit* edWidth = nullptr;
    QLineEdit* edCen = nullptr;
    QLineEdit* edProtName = nullptr;
    QPushButton* btnSaveSpec = nullptr;
    QPushButton* TntButton2 = nullptr;
    QPushButton* btDelete = nullptr;
    QComboBox* cbTags = nullptr;
    QComboBox* cbSubStrings = nullptr;
    QPushButton* PlusBtn1 = nullptr;
    QPushButton* MinusBtn1 = nullptr;
    QComboBox* cbProtocols = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QPushButton* btnSaveSetup = nullptr;
    QPushButton* TntButton4 = nullptr;
    QPlainTextEdit* Messages = nullptr;
    QPlainTextEdit* SaveNotices = nullptr;

    void FormShow();
    void cbDescrChange();
    void btnSaveClick();
    void btnSaveSpecClick();
    void btDeleteClick();
    void PlusBtn1Click();
    void MinusBtn1Click();
    void SpeedButton2Click();
    void btnSaveSetupClick();
    void btnCancelClick();

    // The protocol file of the modality shown.
    std::string FileName() const;
    // The number a text of the zoom or rotation box stands for: the sign given is dropped when it
    // ends the text; a text that is no whole number gives 0.
    static int BoxNumber(const QString& text, QChar sign);

protected:
    void showEvent(QShowEvent* e) override;

private:
    // False (with a message) when the modality text cannot name a file.
    bool checkFile();
    // The lines of SaveNotices after the protocol-file problems.
    enum SaveNotice { kFolderUnmade, kNothingSaved, kFileUnwritten };
    std::string saveNotice(SaveNotice n, const std::string& value) const;
    void cannotWrite() const;
    TViewerForm& viewer_;
    core::THangingProtocolClass& hp() const;
    core::THPArray* underEdit_ = nullptr;
    // The section of this study's protocol when it stands under the former key (accented
    // letters stored as "."), else empty.
    std::string formerSection_;
};

}  // namespace varkon::viewer
