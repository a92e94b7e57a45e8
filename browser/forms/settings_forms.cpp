#include "browser/forms/settings_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "controls/widgets/pubstrgrid.h"

namespace varkon::browser {

namespace {
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}
}  // namespace

TLocaleSettingsForm::TLocaleSettingsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LocaleSettingsForm");
    setWindowTitle("Local Settings");
    auto* form = new QFormLayout;
    Edit1 = Named(new QLineEdit(this), "Edit1");
    Edit4 = Named(new QLineEdit(this), "Edit4");
    Edit5 = Named(new QLineEdit(this), "Edit5");
    Edit6 = Named(new QLineEdit(this), "Edit6");
    for (QLineEdit* e : {Edit1, Edit4, Edit5, Edit6}) e->setReadOnly(true);
    form->addRow(Named(new QLabel("Program folder"), "Label1"), Edit1);
    form->addRow(Named(new QLabel("Image box"), "Label4"), Edit4);
    form->addRow(Named(new QLabel("Local AET"), "Label5"), Edit5);
    form->addRow(Named(new QLabel("Port"), "Label6"), Edit6);
    cbLang = Named(new QComboBox(this), "cbLang");
    form->addRow(Named(new QLabel("Language"), "Label2"), cbLang);
    auto* retrieve = Named(new QGroupBox("Image retrieve", this), "GroupBox2");
    RetrieveThenShow = Named(new QRadioButton("Retrieve, then show", retrieve), "RetrieveThenShow");
    RetrieveAndShow = Named(new QRadioButton("Retrieve and show", retrieve), "RetrieveAndShow");
    JustRetrieve = Named(new QRadioButton("Just retrieve", retrieve), "JustRetrieve");
    auto* rl = new QVBoxLayout(retrieve);
    for (QRadioButton* r : {RetrieveThenShow, RetrieveAndShow, JustRetrieve}) rl->addWidget(r);
    RetrieveThenShow->setChecked(true);
    CDAccessRadioGroup = Named(new QGroupBox("CD access", this), "CDAccessRadioGroup");
    CDAccessType1 = Named(new QRadioButton("Cache images on harddisc", CDAccessRadioGroup), "CDAccessType1");
    CDAccessType2 = Named(new QRadioButton("No caching (slower browsing but faster access)", CDAccessRadioGroup),
                          "CDAccessType2");
    auto* cl = new QVBoxLayout(CDAccessRadioGroup);
    cl->addWidget(CDAccessType1);
    cl->addWidget(CDAccessType2);
    CDAccessType2->setChecked(true);
    CDAccessRadioGroup->hide();
    Label12 = Named(new QLabel("", this), "Label12");
    Button5 = Named(new QPushButton("Server Admin Tool", this), "Button5");
    auto* v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addWidget(retrieve);
    v->addWidget(CDAccessRadioGroup);
    v->addWidget(Label12);
    v->addWidget(Button5);
}

int TLocaleSettingsForm::RetrieveType() const {
    return RetrieveThenShow->isChecked() ? 1 : RetrieveAndShow->isChecked() ? 2 : JustRetrieve->isChecked() ? 3 : 0;
}

void TLocaleSettingsForm::SetRetrieveType(int type) {
    RetrieveThenShow->setChecked(true);
    if (type == 2) RetrieveAndShow->setChecked(true);
    if (type == 3) JustRetrieve->setChecked(true);
}

TComprSettingsForm::TComprSettingsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ComprSettingsForm");
    setWindowTitle("Compression");
    CheckBox1 = Named(new QCheckBox("Use JPEG compression", this), "CheckBox1");
    static const char* texts[6] = {"Standard JPEG, lossless",  "Standard JPEG, medium lossy",
                                   "Standard JPEG, strong lossy", "JPEG 2000, lossless",
                                   "JPEG 2000, medium lossy",  "JPEG 2000, strong lossy"};
    auto* v = new QVBoxLayout(this);
    v->addWidget(CheckBox1);
    for (int i = 0; i < 6; ++i) {
        RadioButton[i] = new QRadioButton(texts[i], this);
        RadioButton[i]->setObjectName(QString("RadioButton%1").arg(i + 1));
        v->addWidget(RadioButton[i]);
    }
    RadioButton[0]->setChecked(true);
}

int TComprSettingsForm::CheckedType() const {
    for (int i = 0; i < 6; ++i)
        if (RadioButton[i]->isChecked()) return i + 1;
    return 0;
}

void TComprSettingsForm::SetCheckedType(int type) {
    RadioButton[0]->setChecked(true);
    if (type >= 1 && type <= 6) RadioButton[type - 1]->setChecked(true);
}

TEncrSettingsDialog::TEncrSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("EncrSettingsDialog");
    setWindowTitle("Encryption");
    CheckBox1 = Named(new QCheckBox("Encrypt exported studies", this), "CheckBox1");
    Edit1 = Named(new QLineEdit(this), "Edit1");
    Edit1->setEchoMode(QLineEdit::Password);
    CheckBox2 = Named(new QCheckBox("Anonymize exported studies", this), "CheckBox2");
    auto* v = new QVBoxLayout(this);
    v->addWidget(CheckBox1);
    v->addWidget(Named(new QLabel("Password"), "Label1"));
    v->addWidget(Edit1);
    v->addWidget(CheckBox2);
}

TDicomSettingsForm::TDicomSettingsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DicomSettingsForm");
    setWindowTitle("DICOM Settings");
    DicomNodeGrid = new controls::TPubStrGrid(this);
    DicomNodeGrid->setObjectName("DicomNodeGrid");
    DicomNodeGrid->setColCount(5);
    DicomNodeGrid->setRowCount(2);
    DicomNodeGrid->setFixedRows(1);
    DicomNodeGrid->setHCol({"", "Name", "AE Title", "Host", "Port"});
    auto* v = new QVBoxLayout(this);
    v->addWidget(DicomNodeGrid);
    resize(600, 300);
}

}  // namespace varkon::browser
