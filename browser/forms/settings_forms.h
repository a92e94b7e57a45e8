#pragma once
// The settings dialogs whose controls the settings file fills at start: local settings,
// compression, encryption and the DICOM node list. Their buttons come with the dialogs' own
// work; here they carry the values.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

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
    // 1, 2, 3 for the checked retrieve button, 0 for none.
    int RetrieveType() const;
    void SetRetrieveType(int type);
};

class TComprSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TComprSettingsForm(QWidget* parent = nullptr);
    QCheckBox* CheckBox1 = nullptr;
    QRadioButton* RadioButton[6] = {};
    int CheckedType() const;  // 1..6, 0 none
    void SetCheckedType(int type);
};

class TEncrSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEncrSettingsDialog(QWidget* parent = nullptr);
    QCheckBox* CheckBox1 = nullptr;  // use encryption
    QLineEdit* Edit1 = nullptr;      // password
    QCheckBox* CheckBox2 = nullptr;  // anonymise
};

class TDicomSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TDicomSettingsForm(QWidget* parent = nullptr);
    // Columns 1 name, 2 AE title, 3 host, 4 port; row 0 the headers; kept in DICOM.txt.
    controls::TPubStrGrid* DicomNodeGrid = nullptr;
};

}  // namespace varkon::browser
