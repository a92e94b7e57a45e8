#pragma once
// The three small forms only the viewer uses, each made once with the viewer and kept:
//  - TWinSettingsDialog: the editor of the named window presets ("Windows.txt" in the program
//    folder) that the viewer's window menu offers;
//  - TSelectRotationDialog: asks for a rotation angle and hands it back in Tag;
//  - TScreenShotForm: a captionless window with one image view through which the viewer renders
//    an image for export and takes the window's picture.
#include <QDialog>
#include <QImage>
#include <QSize>
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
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
    // Hidden: the dialog's notices, one a line, that a language file replaces. 0: a field left empty.
    QPlainTextEdit* Messages = nullptr;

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

// The screenshot form: never shown on the screen; the export prepares its view like the active
// one, sizes the client area and takes its picture. Every sizing stays within
// ScreenShotMaxTrackSize of the limits below, as a window that cannot be dragged larger.
class TScreenShotForm : public QWidget {
    Q_OBJECT
public:
    explicit TScreenShotForm(QWidget* parent = nullptr);
    view::TdView* dView = nullptr;
    // The largest size the form may take (both 518 after creation) and the printing's largest
    // picture side ("MaxPrintBMPPixel").
    int MaxWidthLimit = 518;
    int MaxHeightLimit = 518;
    int MaxPrintBMPPixel = 2500;
    QSize MaxTrackSize() const { return ScreenShotMaxTrackSize(MaxWidthLimit, MaxHeightLimit, MaxPrintBMPPixel); }
    // Sizes the client area (within the limits); the view fills it.
    void SetClientSize(int width, int height);
    // The client area as it is drawn now.
    QImage getScreenShot();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyLimits();
};

}  // namespace varkon::viewer
