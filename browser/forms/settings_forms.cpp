/*
 * Builds four settings dialogs whose controls are themselves the store of the values. Each
 * constructor creates the controls, gives them object names, lays them out and sets the defaults,
 * so a dialog can be read before it is ever shown. Radio groups are read and set as numbers
 * through a getter and a setter that share one numbering. In the compression and encryption
 * dialogs a check box enables the controls that depend on it, and the constructor runs that slot
 * once so that the first state agrees. In the local settings, the slots that do more than close
 * run through Guarded.
 */
#include "browser/forms/settings_forms.h"

#include "browser/nodes/node_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "controls/widgets/pubstrgrid.h"
#include "core/scrambler/scrambler.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {
// Hands back the pointer it was given, with its own type, so that a control can be made, named and
// stored or laid out in one expression.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}
// The literals hold umlauts as single Windows-1252 bytes, while QString reads a plain char literal
// as UTF-8, where such a byte is malformed. For example \xE4 becomes the two bytes C3 A4 first.
// Pure ASCII texts need no conversion and are passed directly.
QString Q(const char* cp1252) { return QString::fromStdString(platform::cp1252ToUtf8(cp1252)); }
// Slots run inside the event loop: nothing may leave them by an exception.
template <class F>
void Guarded(F f) {
    // An exception ends the slot at the point where it was thrown; what the slot had done by then
    // stays done, and the event loop goes on.
    try {
        f();
    } catch (...) {
    }
}
}  // namespace

TLocaleSettingsForm::TLocaleSettingsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LocaleSettingsForm");
    setWindowTitle("Lokale Einstellungen");
    auto* form = new QFormLayout;
    Edit1 = Named(new QLineEdit(this), "Edit1");
    Edit4 = Named(new QLineEdit(this), "Edit4");
    Edit5 = Named(new QLineEdit(this), "Edit5");
    Edit6 = Named(new QLineEdit(this), "Edit6");
    // Read-only stops typing only; setText from code still fills the fields.
    for (QLineEdit* e : {Edit1, Edit4, Edit5, Edit6}) e->setReadOnly(true);
    // The labels get no parent here; they become the dialog's children when the form layout joins
    // the dialog's own layout below.
    form->addRow(Named(new QLabel("Installationsverzeichnis"), "Label1"), Edit1);
    form->addRow(Named(new QLabel("Server-AE-Titel"), "Label5"), Edit5);
    form->addRow(Named(new QLabel("Pfad der lokalen Imagebox "), "Label4"), Edit4);
    form->addRow(Named(new QLabel("Serverport"), "Label6"), Edit6);
    cbLang = Named(new QComboBox(this), "cbLang");
    form->addRow(Named(new QLabel("Language of the user interface"), "Label2"), cbLang);
    // Qt makes radio buttons with the same parent exclude each other. The group box as parent
    // therefore keeps this choice apart from the CD access choice; with the dialog as parent for
    // all five, only one could be checked.
    auto* retrieve = Named(new QGroupBox("", this), "GroupBox2");
    RetrieveThenShow = Named(new QRadioButton("Bilder erst nach Emfang anzeigen", retrieve), "RetrieveThenShow");
    RetrieveAndShow = Named(new QRadioButton(Q("Bilder w\xE4hrend des Emfangs anzeigen"), retrieve), "RetrieveAndShow");
    JustRetrieve = Named(new QRadioButton("Bilder nur empfangen, aber nicht anzeigen (bei Doppelklick)", retrieve),
                         "JustRetrieve");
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
    // Hidden, but the buttons keep their checked state and can still be read.
    CDAccessRadioGroup->hide();
    Label12 = Named(new QLabel("", this), "Label12");
    Button5 = Named(new QPushButton("Server Admin Tool", this), "Button5");
    Button6 = Named(new QPushButton(Q("Lokale Imagebox l\xF6schen"), this), "Button6");
    Button7 = Named(new QPushButton("Datenbank regenerieren", this), "Button7");
    Button2 = Named(new QPushButton("Einstellung Speichern", this), "Button2");
    Button3 = Named(new QPushButton("Abbrechen", this), "Button3");
    // Never shown: the memo serves as a list of texts found by line number, so the order must stay
    // and no text may contain a line break.
    Messages = Named(new QPlainTextEdit(this), "Messages");
    Messages->setPlainText(
        "Do you really wish to delete the local database?\nAdministration Login\nEnter password:\nWrong password!");
    Messages->hide();
    auto* tools = new QHBoxLayout;
    for (QPushButton* b : {Button5, Button6, Button7}) tools->addWidget(b);
    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    closing->addWidget(Button2);
    closing->addWidget(Button3);
    auto* v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addWidget(retrieve);
    v->addWidget(CDAccessRadioGroup);
    v->addWidget(Label12);
    v->addLayout(tools);
    v->addLayout(closing);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them, possibly the one that empties the image store.
    for (QPushButton* b : {Button5, Button6, Button7, Button2, Button3}) b->setAutoDefault(false);
    // QDialog answers close() with reject(), which calls done(). Both buttons and the title bar's
    // close thus end in this class's done() override.
    connect(Button2, &QPushButton::clicked, this, [this] { close(); });
    connect(Button3, &QPushButton::clicked, this, [this] { close(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Guarded([this] { Button5Click(); }); });
    connect(Button6, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn1Click(); }); });
    connect(Button7, &QPushButton::clicked, this, [this] { Guarded([this] { Button7Click(); }); });
    // The activated signal comes only from the person's choice, not from setCurrentIndex, so
    // filling or presetting the list in code does not count as a change of language.
    connect(cbLang, qOverload<int>(&QComboBox::activated), this, [this](int i) { Guarded([this, i] { cbLangChange(i); }); });
}

int TLocaleSettingsForm::RetrieveType() const {
    return RetrieveThenShow->isChecked() ? 1 : RetrieveAndShow->isChecked() ? 2 : JustRetrieve->isChecked() ? 3 : 0;
}

// Checks the first button before looking at the number, so a value outside 1 to 3 ends as 1. With
// 3, the first button is checked, then JustRetrieve, which unchecks it, and RetrieveType() gives 3
// again.
void TLocaleSettingsForm::SetRetrieveType(int type) {
    RetrieveThenShow->setChecked(true);
    if (type == 2) RetrieveAndShow->setChecked(true);
    if (type == 3) JustRetrieve->setChecked(true);
}

TComprSettingsForm::TComprSettingsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ComprSettingsForm");
    setWindowTitle("Kompression");
    CheckBox1 = Named(new QCheckBox("JPeg Kompression anwenden", this), "CheckBox1");
    GroupBox1 = Named(new QGroupBox("Kompressionseinstellungen", this), "GroupBox1");
    // In the order of the numbers 1 to 6: the first three belong to Standard Jpeg, the last three
    // to Jpeg2000.
    static const char* texts[6] = {"lossless", "medium (lossy)", "strong (lossy)",
                                   "lossless", "medium (lossy)", "strong (lossy)"};
    auto* g = new QGridLayout(GroupBox1);
    g->addWidget(Named(new QLabel("Standard Jpeg", GroupBox1), "Label1"), 0, 0);
    g->addWidget(Named(new QLabel("Jpeg2000", GroupBox1), "Label2"), 0, 1);
    for (int i = 0; i < 6; ++i) {
        // All six share GroupBox1 as parent, so one choice holds across both columns.
        RadioButton[i] = new QRadioButton(texts[i], GroupBox1);
        RadioButton[i]->setObjectName(QString("RadioButton%1").arg(i + 1));
        // Row 0 holds the column titles. For i = 4 this gives row 2, column 1: RadioButton5, the
        // medium Jpeg2000 choice.
        g->addWidget(RadioButton[i], 1 + i % 3, i / 3);
    }
    RadioButton[0]->setChecked(true);
    // The literal is split because a hex escape takes in all hex digits that follow, and the "be"
    // after \xFC would be read as part of it.
    Button2 = Named(new QPushButton(Q("\xFC" "bernehmen"), this), "Button2");
    Button1 = Named(new QPushButton("abbrechen", this), "Button1");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    auto* v = new QVBoxLayout(this);
    v->addWidget(CheckBox1);
    v->addWidget(GroupBox1);
    v->addLayout(buttons);
    // Both buttons only close: a change made in the dialog stays either way.
    connect(Button1, &QPushButton::clicked, this, [this] { close(); });
    connect(Button2, &QPushButton::clicked, this, [this] { close(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    // The toggled signal fires only on a change, and the box starts unchecked; without this call
    // the group would start enabled.
    CheckBox1Click();
}

// Gives the index plus one, so RadioButton[3] is 4, lossless Jpeg2000. The choice is reported even
// while CheckBox1 is off; whether compression is wanted at all must be read from that box.
int TComprSettingsForm::CheckedType() const {
    for (int i = 0; i < 6; ++i)
        if (RadioButton[i]->isChecked()) return i + 1;
    return 0;
}

// A number outside 1 to 6 falls back to 1, and the range test also keeps the array index within
// bounds.
void TComprSettingsForm::SetCheckedType(int type) {
    RadioButton[0]->setChecked(true);
    if (type >= 1 && type <= 6) RadioButton[type - 1]->setChecked(true);
}

// Changes only what can be operated: the checked button stays checked while disabled and is there
// again when the box is ticked.
void TComprSettingsForm::CheckBox1Click() {
    const bool on = CheckBox1->isChecked();
    GroupBox1->setEnabled(on);
    for (QRadioButton* r : RadioButton) r->setEnabled(on);
}

TEncrSettingsDialog::TEncrSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("EncrSettingsDialog");
    setWindowTitle(Q("Verschl\xFCsselungseinstellungen"));
    CheckBox1 = Named(new QCheckBox(Q("E-mails verschl\xFCsseln"), this), "CheckBox1");
    // The format other stations read: a scrambler whose key every such station carries.
    CheckBox1->setToolTip(Q(core::kScramblerHint));
    Label1 = Named(new QLabel("Passwort", this), "Label1");
    Edit1 = Named(new QLineEdit(this), "Edit1");
    // Masks the display only; text() still returns the password as typed.
    Edit1->setEchoMode(QLineEdit::Password);
    CheckBox2 = Named(new QCheckBox("Daten anonymisieren", this), "CheckBox2");
    Button1 = Named(new QPushButton(Q("\xFC" "bernehmen"), this), "Button1");
    Button2 = Named(new QPushButton("abbrechen", this), "Button2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* v = new QVBoxLayout(this);
    v->addWidget(CheckBox1);
    v->addWidget(Label1);
    v->addWidget(Edit1);
    v->addWidget(CheckBox2);
    v->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { close(); });
    connect(Button2, &QPushButton::clicked, this, [this] { close(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    CheckBox1Click();
}

// A typed password stays in the field when the box is cleared. CheckBox2 is left alone, since
// anonymising can be chosen without encryption.
void TEncrSettingsDialog::CheckBox1Click() {
    const bool on = CheckBox1->isChecked();
    Label1->setEnabled(on);
    Edit1->setEnabled(on);
}

TDicomSettingsForm::TDicomSettingsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DicomSettingsForm");
    setWindowTitle("DICOM Settings");
    DicomNodeGrid = new controls::TPubStrGrid(this);
    DicomNodeGrid->setObjectName("DicomNodeGrid");
    DicomNodeGrid->setColCount(5);
    DicomNodeGrid->setRowCount(2);
    // Of the two rows, the first is fixed for the headers and the second is an empty one for
    // entries. Column 0 has a blank header, so the node's values start at column 1.
    DicomNodeGrid->setFixedRows(1);
    DicomNodeGrid->setHCol({"", "Name", "AE Title", "Host", "Port"});
    Messages = Named(new QPlainTextEdit("Are you sure you want to delete this row?", this), "Messages");
    Messages->hide();
    controls::TakeDeleteQuestion(*DicomNodeGrid, *Messages, 0);
    QStringList answers;
    // The line number in the memo is the text's position in the array, so reordering the array
    // changes which answer a line number stands for.
    for (const char* line : kEchoAnswerTexts) answers << QString::fromLatin1(line);
    EchoAnswers = Named(new QPlainTextEdit(answers.join('\n'), this), "EchoAnswers");
    EchoAnswers->hide();
    auto* v = new QVBoxLayout(this);
    v->addWidget(DicomNodeGrid);
    resize(600, 300);
}

}  // namespace varkon::browser
