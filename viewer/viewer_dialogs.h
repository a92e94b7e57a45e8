#pragma once
// The three small forms only the viewer uses, each made once with the viewer and kept:
//  - TWinSettingsDialog: the editor of the named window presets ("Windows.txt" in the program
//    folder) that the viewer's window menu offers;
//  - TSelectRotationDialog: asks for a rotation angle and hands it back in Tag;
//  - the size limit of the screenshot form (the form itself belongs to the export part).
#include <QDialog>
#include <QImage>
#include <QSize>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace varkon::controls {
class TPubStrGrid;
}
namespace varkon::view {
class TdView;
}

namespace varkon::viewer {

class TWinSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Makes the form and runs FormCreate for this program folder (ends with "/").
    explicit TWinSettingsDialog(const std::string& programFolder, QWidget* parent = nullptr);

    controls::TPubStrGrid* WindowGrid = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;  // name
    QLineEdit* LabeledEdit2 = nullptr;  // centre
    QLineEdit* LabeledEdit3 = nullptr;  // width
    QPushButton* Button1 = nullptr;     // add
    QPushButton* Button2 = nullptr;     // save and close
    QPushButton* Button3 = nullptr;     // delete
    QPushButton* Button4 = nullptr;     // change

    // The presets file is bound at creation whether or not it exists yet, so that a save writes
    // it (the built-in presets are filled when it does not exist).
    void FormCreate(const std::string& programFolder);
    void FormShow();
    void WindowGridSelectCell(int col, int row);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    // "Windows.txt" in the program folder, found without regard to case; the spelled name when
    // there is none.
    static std::string PresetsFile(const std::string& programFolder);

protected:
    void showEvent(QShowEvent* e) override;
};

class TSelectRotationDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSelectRotationDialog(QWidget* parent = nullptr);
    // The caller sets it to 0 before showing the dialog; afterwards it is the angle 0..360.
    int Tag = 0;
    QLabel* Label1 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QPushButton* Button1 = nullptr;  // "Abbrechen"
    QPushButton* Button2 = nullptr;  // "Übernehmen"
    void Button1Click();
    void Button2Click();
};

// The largest size the screenshot form may be given (its maximum tracking size): the two size
// limits (518 when a limit is 0 or less), made smaller in proportion when the printing's largest
// picture, maxPrintBMPPixel, is below the width limit or else below the height limit.
QSize ScreenShotMaxTrackSize(int widthLimit, int heightLimit, int maxPrintBMPPixel);

}  // namespace varkon::viewer
