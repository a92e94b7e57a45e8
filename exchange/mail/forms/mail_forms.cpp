/*
 * Builds and drives the dialogs of the mail exchange: the address book, the POP3/SMTP server
 * settings, the sender and the receiver. The sender turns the chosen studies into object files,
 * has them packed into parts and mails those; the receiver connects, lists the headers, fetches a
 * message with its attachments, saves and imports them. Slow work goes through RunWhilePainting,
 * so a Stop flag shared with the worker thread can end it. Shown sentences sit in hidden text
 * fields and are picked by line number, so the order of those lines is part of the program.
 */
#include "exchange/mail/forms/mail_forms.h"

#include "core/netjobs/net_job.h"
#include "index/dates.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "controls/widgets/flowlayout.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/helpers/dialog_hooks.h"
#include "core/translate/translation.h"
#include "core/zip/zip_archive.h"
#include "core/localdb/pacs_database.h"
#include "core/scrambler/scrambler.h"
#include "core/settings/settings.h"

namespace fs = std::filesystem;

namespace varkon::exchange::mail {

namespace {
// The first line of TableHeaders that says why a received name was not kept.
constexpr int kNotKeptLine = 34;
// The values of the authentication list's entries, in its order.
const std::vector<std::string> kAuthTypes{kSmtpAuthNone, kSmtpAuthLogin};
// Q and S map one byte to one character as Latin-1, and the explicit size lets a zero byte inside
// the text survive Q. Text from Q comes back from S unchanged; a typed character above U+00FF has
// no Latin-1 byte and is lost in S.
QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toLatin1().toStdString(); }
// The text with its "%s" standing for `with`.
std::string Filled(std::string text, const std::string& with) {
    // One call fills one place, the first "%s" found, so a line with two places is filled by two
    // calls in the order of its places. A text without a place gets the words added after a space,
    // so a detail is still shown.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, with);
    else text += " " + with;
    return text;
}
// Hands the widget back, so that making, naming and storing it fit in one expression. The names
// are more than labels: "MailServerDialog" and "cboAuthType", for instance, are passed again as
// keys when the stored authentication choice is looked up.
template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}
// Wraps a slot so that no exception leaves it, since Qt does not carry exceptions through signal
// delivery. An action that throws simply ends at that point; what it had already changed stays
// changed.
template <class F>
auto guarded(F f) {
    return [f] {
        try {
            f();
        } catch (...) {
        }
    };
}
// stoi reads the leading digits, so "110 " and "110x" both give 110. An empty text, one without
// digits or one too large for an int throws and gives def, as do 0, negative numbers and 65536
// upwards.
int portOf(const std::string& text, int def) {
    try {
        const int v = std::stoi(text);
        return v > 0 && v < 65536 ? v : def;
    } catch (...) {
        return def;
    }
}
}  // namespace

// Runs work on its own thread while the calling thread spins a nested event loop, and returns
// after the work has ended. Callers may therefore capture their locals by reference. The work
// itself must not touch widgets, and since clicks are still delivered meanwhile, a slot can run in
// the middle of the caller. An exception from the work is dropped, so callers start their result
// variable at "failed".
void RunWhilePainting(const std::function<void()>& work, std::atomic<bool>* stop) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        try {
            work();
        } catch (...) {
        }
        // Set behind the try block, so it is reached after an exception too; otherwise the loop
        // below would go on waiting for work that is already over.
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    // The timer belongs to the calling thread, so the worker needs no access to the loop: it sets
    // done and the next tick, at most about 10 ms later, sees it. Each tick also passes a program
    // close on to the stop flag. With stop null the work cannot be cut and is waited for.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop && core::WorkCutByClose()) *stop = true;
        if (done) loop.quit();
    });
    poll.start(10);
    // Work that is already over skips the loop. If it ends between this test and exec, the running
    // timer still finds done set at its first tick, so no wake-up is missed.
    if (!done) loop.exec();
    // The loop ends before the work only when the program quits (its close ends every loop):
    // the work is told to stop, so that the process does not outlive its windows for long.
    if (!done && stop) *stop = true;
    // Needed on each path: destroying a thread that was not joined ends the process, and the
    // worker uses done and the caller's locals by reference, which must stay alive until it has
    // returned.
    t.join();
}

// ---------------------------------------------------------------- address book

TAddrManagerForm::TAddrManagerForm(const std::string& programFolder, QWidget* parent) : QDialog(parent) {
    setObjectName("AddrManagerForm");
    setWindowTitle("E-mail Adressverwaltung");
    Messages = Named(new QPlainTextEdit("No blank fields allowed.\nAre you sure you want to delete this row?", this), "Messages");
    Messages->hide();
    auto* l = new QVBoxLayout(this);
    MailAddrGrid = Named(new controls::TPubStrGrid(this), "MailAddrGrid");
    controls::TakeDeleteQuestion(*MailAddrGrid, *Messages, 1);
    // Column 0 is a narrow margin, column 1 holds the name and column 2 the address; the methods
    // below use these numbers. Row 0 is left to the headings, which is why their loops start at
    // row 1.
    MailAddrGrid->setColCount(3);
    MailAddrGrid->setRowCount(4);
    MailAddrGrid->setDefaultRowHeight(21);
    MailAddrGrid->setColWidths(0, 10);
    MailAddrGrid->setColWidths(1, 230);
    MailAddrGrid->setColWidths(2, 232);
    MailAddrGrid->setOptions(controls::goFixedVertLine | controls::goFixedHorzLine | controls::goVertLine |
                             controls::goHorzLine | controls::goRangeSelect | controls::goRowSizing |
                             controls::goEditing | controls::goRowSelect);
    MailAddrGrid->setAutoSave(false);
    MailAddrGrid->setAutoBackup(false);
    MailAddrGrid->setGrid3D(false);
    MailAddrGrid->setHCol({"", "Name", "E-mail Adresse"});
    MailAddrGrid->setFileName(programFolder + "emails.txt");
    MailAddrGrid->Loaded();
    l->addWidget(MailAddrGrid);
    auto* f = new QFormLayout;
    Edit1 = Named(new QLineEdit, "Edit1");
    Edit2 = Named(new QLineEdit, "Edit2");
    f->addRow("Name", Edit1);
    f->addRow("E-mail", Edit2);
    l->addLayout(f);
    auto* row = new QHBoxLayout;
    Button1 = Named(new QPushButton("hinzuf\xC3\xBCgen"), "Button1");
    Button2 = Named(new QPushButton("l\xC3\xB6schen"), "Button2");
    Button3 = Named(new QPushButton("ver\xC3\xA4ndern"), "Button3");
    Button4 = Named(new QPushButton("speichern"), "Button4");
    for (auto* b : {Button1, Button2, Button3, Button4}) row->addWidget(b);
    l->addLayout(row);
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, guarded([this] { Button3Click(); }));
    connect(Button4, &QPushButton::clicked, this, guarded([this] { Button4Click(); }));
    MailAddrGrid->OnSelectCell = [this](controls::TPubStrGrid*, int c, int r, bool&) { MailAddrGridSelectCell(c, r); };
    connect(MailAddrGrid, &QAbstractItemView::doubleClicked, this, guarded([this] { MailAddrGridDblClick(); }));
    resize(520, 360);
}

// Adds the typed pair to the grid, reusing empty cells before growing it, and keeps a blank row at
// the end. The file is not written here; that is left to Button4Click.
void TAddrManagerForm::Button1Click() {
    const std::string name = S(Edit1->text()), address = S(Edit2->text());
    if (name.empty() || address.empty()) {
        core::ShowInformation(S(Messages->toPlainText().split('\n').value(0)));
        return;
    }
    // Gives the first row from 1 on whose cell in this column is empty, or RowCount() when there
    // is none. That last value is one past the existing rows, so the grid has to grow before it is
    // written to.
    auto firstEmpty = [this](int col) {
        for (int r = 1; r < MailAddrGrid->RowCount(); ++r)
            if (MailAddrGrid->Cells(col, r).empty()) return r;
        return MailAddrGrid->RowCount();
    };
    const int r1 = firstEmpty(1), r2 = firstEmpty(2);
    // A row index needs one more row than its number. With 4 rows and rows 1 to 3 filled, the
    // search gives 4, so need is 5 and the grid grows to 5 before the write. With row 3 empty,
    // need is 4 and nothing grows.
    const int need = std::max(r1, r2) + 1;
    if (MailAddrGrid->RowCount() < need) MailAddrGrid->setRowCount(need);
    MailAddrGrid->setCells(1, r1, name);
    MailAddrGrid->setCells(2, r2, address);
    // Adds the blank row that closes the list: in the example of 5 rows the grid now has 6, and
    // row 5 is free for the next entry.
    MailAddrGrid->setRowCount(MailAddrGrid->RowCount() + 1);
    Edit1->clear();
    Edit2->clear();
}

// The last row cannot be deleted, because it is the blank one that Button1Click leaves at the end:
// of 6 rows, row 5 is refused.
void TAddrManagerForm::Button2Click() {
    if (MailAddrGrid->Row() != MailAddrGrid->RowCount() - 1) MailAddrGrid->DeleteRow(MailAddrGrid->Row());
}

// Writes both fields back into the current row, the one MailAddrGridSelectCell filled them from. A
// row whose address is emptied this way stays in the grid but drops out of Addresses().
void TAddrManagerForm::Button3Click() {
    const int r = MailAddrGrid->Row();
    MailAddrGrid->SetCellText(1, r, S(Edit1->text()));
    MailAddrGrid->SetCellText(2, r, S(Edit2->text()));
}

void TAddrManagerForm::Button4Click() {
    MailAddrGrid->Save();
    close();
}

// Copies a selected row into the edit fields and remembers its address for the send form. The test
// looks at the cell that was clicked, while the values come from columns 1 and 2 of its row. A
// click on an empty cell clears the fields and leaves SelectedAddress as it was.
void TAddrManagerForm::MailAddrGridSelectCell(int col, int row) {
    if (row < 0 || row >= MailAddrGrid->RowCount()) return;
    if (!MailAddrGrid->Cells(col, row).empty()) {
        Edit1->setText(Q(MailAddrGrid->Cells(1, row)));
        Edit2->setText(Q(MailAddrGrid->Cells(2, row)));
        SelectedAddress = MailAddrGrid->Cells(2, row);
    } else {
        Edit1->clear();
        Edit2->clear();
    }
}

// Takes the address from the field, not from the grid, so a text changed there after the selection
// counts. Closing ends the exec() in TSendMailForm::SpeedButton1Click, which then reads
// SelectedAddress.
void TAddrManagerForm::MailAddrGridDblClick() {
    SelectedAddress = S(Edit2->text());
    close();
}

// Reads the grid and not the file, so rows added but not yet saved are offered as well. The order
// is that of the grid, double addresses stay double, and rows without an address, such as the
// blank last one, are left out.
std::vector<std::string> TAddrManagerForm::Addresses() const {
    std::vector<std::string> out;
    for (int r = 1; r < MailAddrGrid->RowCount(); ++r)
        if (!MailAddrGrid->Cells(2, r).empty()) out.push_back(MailAddrGrid->Cells(2, r));
    return out;
}

// ---------------------------------------------------------------- mail server dialog

TMailServerDialog::TMailServerDialog(browser::TBrowserSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setObjectName("MailServerDialog");
    setWindowTitle("Mail Server");
    auto* l = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    // Both tabs whole, also with the longer translated titles: the dialog is as wide as they are.
    tabs->tabBar()->setUsesScrollButtons(false);
    tabs->tabBar()->setElideMode(Qt::ElideNone);
    l->addWidget(tabs);
    auto* pop = Named(new QWidget, "TabSheet1");
    auto* pf = new QFormLayout(pop);
    POPServer = Named(new QLineEdit, "POPServer");
    POPPort = Named(new QLineEdit, "POPPort");
    Account = Named(new QLineEdit, "Account");
    Password = Named(new QLineEdit, "Password");
    Password->setEchoMode(QLineEdit::Password);
    Email = Named(new QLineEdit, "Email");
    pf->addRow("POP3 server", POPServer);
    pf->addRow("Port", POPPort);
    pf->addRow("Account", Account);
    pf->addRow("Password", Password);
    pf->addRow("E-mail", Email);
    Button2 = Named(new QPushButton("Accept"), "Button2");
    pf->addRow(Button2);
    tabs->addTab(pop, "POP3 settings");
    auto* smtp = Named(new QWidget, "TabSheet2");
    auto* sf = new QFormLayout(smtp);
    SMTPServer = Named(new QLineEdit, "SMTPServer");
    SMTPPort = Named(new QLineEdit, "SMTPPort");
    cboAuthType = Named(new QComboBox, "cboAuthType");
    // Listed in the order of kAuthTypes; the settings keep the value, never the shown text.
    cboAuthType->addItems({"None", "login"});
    // Editable, so that a stored value matching no entry can still be shown as text by FormShow
    // and a value outside the list can be typed.
    cboAuthType->setEditable(true);
    edtAccount = Named(new QLineEdit, "edtAccount");
    edtPassword = Named(new QLineEdit, "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    sf->addRow("SMTP server", SMTPServer);
    sf->addRow("Port", SMTPPort);
    sf->addRow("Authentication", cboAuthType);
    sf->addRow("Account", edtAccount);
    sf->addRow("Password", edtPassword);
    Button2b = Named(new QPushButton("Accept"), "Button2b");
    sf->addRow(Button2b);
    tabs->addTab(smtp, "SMTP settings");
    // Both Accept buttons share one handler, which stores the fields of both tabs, so it does not
    // matter on which tab the dialog is accepted.
    connect(Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(Button2b, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
}

// The fields are filled again from the settings before each show. Whatever was typed and left
// without Accept last time is overwritten.
void TMailServerDialog::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TMailServerDialog::FormShow() {
    POPServer->setText(Q(settings_.PopServerName));
    POPPort->setText(Q(settings_.PopServerPort));
    Account->setText(Q(settings_.PopServerAccount));
    Password->setText(Q(settings_.PopServerPassword));
    Email->setText(Q(settings_.PopMailAddress));
    SMTPServer->setText(Q(settings_.SMTPServerName));
    SMTPPort->setText(Q(settings_.SMTPServerPort));
    // An index of 0 or more selects the entry that stands for the stored value. A negative one
    // means that no entry does, and the stored text is put into the edit line as it is, so that it
    // stays visible.
    const int auth = core::StoredChoiceIndex(ProgramFolder, "MailServerDialog", "cboAuthType", kAuthTypes, settings_.SMTPType);
    if (auth >= 0) cboAuthType->setCurrentIndex(auth);
    else cboAuthType->setCurrentText(Q(settings_.SMTPType));
    edtAccount->setText(Q(settings_.SMTPAccount));
    edtPassword->setText(Q(settings_.SMTPPassword));
}

void TMailServerDialog::Button2Click() {
    settings_.PopServerName = S(POPServer->text());
    settings_.PopServerPort = S(POPPort->text());
    settings_.PopServerAccount = S(Account->text());
    settings_.PopServerPassword = S(Password->text());
    settings_.PopMailAddress = S(Email->text());
    settings_.SMTPServerName = S(SMTPServer->text());
    settings_.SMTPServerPort = S(SMTPPort->text());
    // The list may be edited: a typed text that is an entry's shown text keeps that entry's value.
    const QString shown = cboAuthType->currentText();
    // The whole text must match, with its case: "login" is found at index 1 and stores
    // kAuthTypes[1], while "Login" is not found and goes to StoredChoiceValue. The size test below
    // keeps the index inside kAuthTypes should the shown list ever have more entries than there
    // are values.
    const int listed = cboAuthType->findText(shown, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    settings_.SMTPType = listed >= 0 && size_t(listed) < kAuthTypes.size()
                             ? kAuthTypes[size_t(listed)]
                             : core::StoredChoiceValue(ProgramFolder, "MailServerDialog", "cboAuthType", kAuthTypes, S(shown));
    settings_.SMTPAccount = S(edtAccount->text());
    settings_.SMTPPassword = S(edtPassword->text());
    accept();
}

// ---------------------------------------------------------------- send form

TSendMailForm::TSendMailForm(TSendMailContext ctx, QWidget* parent) : QDialog(parent), Context(std::move(ctx)) {
    setObjectName("SendMailForm");
    setWindowTitle("E-Mail versenden");
    auto* l = new QGridLayout(this);
    ComboBox1 = Named(new QComboBox, "ComboBox1");
    ComboBox1->setEditable(true);
    SpeedButton1 = Named(new QToolButton, "SpeedButton1");
    SpeedButton1->setText("find");
    auto* toLabel = new QLabel("An:");
    toLabel->setBuddy(ComboBox1);
    l->addWidget(toLabel, 0, 0);
    l->addWidget(ComboBox1, 0, 1);
    l->addWidget(SpeedButton1, 0, 2);
    Edit1 = Named(new QLineEdit, "Edit1");
    auto* subjectLabel = new QLabel("Betreff:");
    subjectLabel->setBuddy(Edit1);
    l->addWidget(subjectLabel, 1, 0);
    l->addWidget(Edit1, 1, 1, 1, 2);
    Memo1 = Named(new QPlainTextEdit, "Memo1");
    auto* textLabel = new QLabel("Text");
    textLabel->setBuddy(Memo1);
    l->addWidget(textLabel, 2, 0);
    l->addWidget(Memo1, 2, 1, 1, 2);
    GroupBox1 = Named(new QGroupBox("Bilddaten Anhang"), "GroupBox1");
    auto* g1 = new QGridLayout(GroupBox1);
    Label7 = Named(new QLabel, "Label7");
    Label8 = Named(new QLabel, "Label8");
    Label9 = Named(new QLabel, "Label9");
    Button3 = Named(new QPushButton("Change"), "Button3");
    Button4 = Named(new QPushButton("Change"), "Button4");
    Button5 = Named(new QPushButton("Change"), "Button5");
    // The "encryption" is the stations' shared scrambler; the user is told so where it is chosen.
    Label7->setToolTip(Q(core::kScramblerHint));
    Button3->setToolTip(Q(core::kScramblerHint));
    g1->addWidget(Named(new QLabel("Encryption:"), "lbEncryption"), 0, 0);
    g1->addWidget(Label7, 0, 1);
    g1->addWidget(Button3, 0, 2);
    g1->addWidget(Named(new QLabel("Compression:"), "lbCompression"), 1, 0);
    g1->addWidget(Label8, 1, 1);
    g1->addWidget(Button4, 1, 2);
    g1->addWidget(Named(new QLabel("Anonymisation:"), "lbAnonymisation"), 2, 0);
    g1->addWidget(Label9, 2, 1);
    g1->addWidget(Button5, 2, 2);
    l->addWidget(GroupBox1, 3, 0, 1, 3);
    // These two are never shown; they only hold the words for yes and no, which UpdateLabels
    // copies into the visible labels.
    LabelYes = Named(new QLabel("Ja", this), "LabelYes");
    LabelNo = Named(new QLabel("Nein", this), "LabelNo");
    LabelYes->hide();
    LabelNo->hide();
    GroupBox2 = Named(new QGroupBox("Settings"), "GroupBox2");
    auto* g2 = new QGridLayout(GroupBox2);
    SpinEdit1 = Named(new QSpinBox, "SpinEdit1");
    // 0 is a valid choice: it is handed on as LimitMB, where a value below 1 means that the
    // archive is never split. The default below is set before valueChanged is connected, so
    // building the form does not write 10 into the settings.
    SpinEdit1->setRange(0, 100000);
    SpinEdit1->setValue(10);
    RadioButton1 = Named(new QRadioButton("Windows default"), "RadioButton1");
    RadioButton2 = Named(new QRadioButton("Internal"), "RadioButton2");
    Button6 = Named(new QPushButton("Set up"), "Button6");
    g2->addWidget(Named(new QLabel("Attachment size limit:"), "lbSizeLimit"), 0, 0);
    g2->addWidget(SpinEdit1, 0, 1);
    g2->addWidget(Named(new QLabel("MegaByte"), "lbMegaByte"), 0, 2);
    g2->addWidget(Named(new QLabel("E-mail Client:"), "lbMailClient"), 1, 0);
    g2->addWidget(RadioButton1, 1, 1);
    g2->addWidget(RadioButton2, 1, 2);
    g2->addWidget(Button6, 1, 3);
    l->addWidget(GroupBox2, 4, 0, 1, 3);
    ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
    ProgressBar2 = Named(new QProgressBar, "ProgressBar2");
    l->addWidget(new QLabel("Progress"), 5, 0);
    l->itemAtPosition(5, 0)->widget()->setObjectName("lbProgress");
    l->addWidget(ProgressBar1, 5, 1, 1, 2);
    l->addWidget(Named(new QLabel("Overall"), "lbOverall"), 6, 0);
    l->addWidget(ProgressBar2, 6, 1, 1, 2);
    ProcessPanel = Named(new QWidget, "ProcessPanel");
    ProcessPanel->setStyleSheet("background: white");
    auto* pp = new QVBoxLayout(ProcessPanel);
    StaticText1 = Named(new QLabel("Scanning..."), "StaticText1");
    QFont big = StaticText1->font();
    big.setPointSize(32);
    StaticText1->setFont(big);
    ProcessGauge = Named(new QProgressBar, "ProcessGauge");
    pp->addWidget(StaticText1);
    pp->addWidget(ProcessGauge);
    ProcessPanel->hide();
    l->addWidget(ProcessPanel, 7, 0, 1, 3);
    Messages = Named(new QPlainTextEdit("Loading...\nSending...\nThe e-mail could not be sent: %s\n"
                                        "Encryption is on but its password is empty or holds a line break; nothing "
                                        "was sent. Set a password in the encryption settings.\n"
                                        "The archive %s could not be made: %s\n"
                                        "The object %s could not be copied: %s\n"
                                        "Anonymisation failed for %s; nothing was sent. %s\n"
                                        "The object %s could not be encrypted; nothing was sent.\n"
                                        "The archive could not take %s: %s\n"
                                        "The key file could not be made; nothing was sent (the receiver could not "
                                        "open the archive).\n"
                                        "The archive %s could not be written: %s\n"
                                        "The archive could not be cut into parts.\n"
                                        "The mail program could not be started.\n"
                                        "The message could not be written.\n"
                                        "The part %s could not be read.\n"
                                        "The mail server offers no STARTTLS: the login would go out unencrypted, so "
                                        "nothing was sent.\n"
                                        "The mail server's certificate is self-signed and not trusted.\n"
                                        "The mail server's certificate comes from an authority this system does not "
                                        "trust.\n"
                                        "The mail server's certificate has expired or is not valid yet.\n"
                                        "The mail server's certificate is made out to another name.\n"
                                        "The mail server's certificate is not trusted.\n"
                                        "The mail server refused the login (%s).\n"
                                        "The mail server refused the sender %s (%s).\n"
                                        "The mail server refused the recipient %s (%s).\n"
                                        "The mail server %s was not found.\n"
                                        "No connection to the mail server %s.\n"
                                        "The mail server did not answer in time.",
                                        this),
                     "Messages");
    Messages->hide();
    // The literal is split because a hex escape swallows all hex digits after it, and the "b" and
    // "e" of "bernehmen" are hex digits. Written in one piece, the escape would not end after BC.
    Button1 = Named(new QPushButton("\xC3\xBC" "bernehmen"), "Button1");
    Button2 = Named(new QPushButton("abbrechen"), "Button2");
    l->addWidget(Button1, 8, 1);
    l->addWidget(Button2, 8, 2);

    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    // Stop is set before closing. During a send this click arrives in the nested loop of
    // RunWhilePainting, and the flag is what makes the packing or the transfer return to
    // Button1Click.
    connect(Button2, &QPushButton::clicked, this, [this] {
        Stop = true;
        close();
    });
    connect(SpeedButton1, &QToolButton::clicked, this, guarded([this] { SpeedButton1Click(); }));
    // One handler for two buttons: encryption and anonymisation are both set in the dialog behind
    // ShowEncryptionDialog. The labels are refreshed afterwards even when no dialog is supplied.
    auto enc = guarded([this] {
        if (Context.ShowEncryptionDialog) Context.ShowEncryptionDialog();
        UpdateLabels();
    });
    connect(Button3, &QPushButton::clicked, this, enc);
    connect(Button5, &QPushButton::clicked, this, enc);
    connect(Button4, &QPushButton::clicked, this, guarded([this] {
                if (Context.ShowCompressionDialog) Context.ShowCompressionDialog();
                UpdateLabels();
            }));
    connect(Button6, &QPushButton::clicked, this, guarded([this] {
                if (Context.ServerDialog) Context.ServerDialog->exec();
            }));
    // Connected to clicked and not to toggled: FormShow's setChecked calls do not emit clicked, so
    // showing the form leaves the stored choice alone and just a click by the person changes it.
    connect(RadioButton1, &QRadioButton::clicked, this, [this] {
        if (Context.Settings) Context.Settings->UseInternalEmailClient = false;
    });
    connect(RadioButton2, &QRadioButton::clicked, this, [this] {
        if (Context.Settings) Context.Settings->UseInternalEmailClient = true;
    });
    // Fires for setValue in FormShow too, if the number changes. A stored limit outside 0 to
    // 100000 is clamped by the spin box, and the clamped number is written back: with 10 shown, a
    // stored -1 becomes 0.
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int v) {
        if (Context.Settings) Context.Settings->MailSizeLimit = v;
    });
}

// Escape ends a dialog through reject without passing the cancel button, so Stop has to be set
// here as well; otherwise a running worker would carry on behind a hidden form.
void TSendMailForm::reject() {
    Stop = true;
    QDialog::reject();
}

// An exception must not pass through Qt's event delivery. If FormShow fails part way, the form
// still appears, with whatever it had filled in by then.
void TSendMailForm::showEvent(QShowEvent* e) {
    try {
        FormShow();
    } catch (...) {
    }
    QDialog::showEvent(e);
}

void TSendMailForm::FormShow() {
    ProcessPanel->hide();
    // The form is made before the settings are read: the limit comes from them at every show.
    if (Context.Settings) SpinEdit1->setValue(Context.Settings->MailSizeLimit);
    UpdateLabels();
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    ProcessGauge->setValue(0);
    Memo1->clear();
    Edit1->clear();
    ComboBox1->clear();
    // The list is built anew at each show, so addresses added in the address book since the last
    // show are offered.
    if (Context.AddressBook)
        for (const auto& a : Context.AddressBook->Addresses()) ComboBox1->addItem(Q(a));
    // Adding the first item to an empty combo box also selects it. Without this line the first
    // address of the book would stand there as the recipient, ready to be sent to by mistake.
    ComboBox1->setCurrentText({});
    const bool internal = Context.Settings && Context.Settings->UseInternalEmailClient;
    RadioButton2->setChecked(internal);
    RadioButton1->setChecked(!internal);
}

// Mirrors the settings in the three labels; the range test on CompressionType is the same one
// Button1Click uses to decide on compressing, so the label and the send agree. Without settings
// all three say no.
void TSendMailForm::UpdateLabels() {
    const auto* s = Context.Settings;
    Label7->setText(s && s->UseEncryption ? LabelYes->text() : LabelNo->text());
    static const char* kChoices[] = {"lossless", "medium (lossy)", "strong (lossy)"};
    if (s && s->UseJpegCompression && s->CompressionType >= 1 && s->CompressionType <= 6) {
        const int t = s->CompressionType;
        // Types 1 to 3 and 4 to 6 share the three words, the upper group with "J2k " in front.
        // Type 5 gives (5 - 1) % 3 = 1, so "J2k medium (lossy)"; type 3 gives 2, so "strong
        // (lossy)".
        Label8->setText(Q(std::string(t > 3 ? "J2k " : "") + kChoices[(t - 1) % 3]));
    } else {
        Label8->setText(LabelNo->text());
    }
    Label9->setText(s && s->UseAnonymization ? LabelYes->text() : LabelNo->text());
}

void TSendMailForm::SpeedButton1Click() {
    if (!Context.AddressBook) return;
    Context.AddressBook->exec();
    ComboBox1->setCurrentText(Q(Context.AddressBook->SelectedAddress));
}

// Lists the object files of one study, sorted and without doubles. A study selected as a whole
// takes its series from the database; otherwise the series ticked in the list count. A missing
// list or database, or an index past the end, gives an empty list.
std::vector<std::string> TSendMailForm::FilesToSend(size_t index) {
    std::vector<std::string> out;
    if (!Context.ViewerStudyList || !Context.Database || index >= Context.ViewerStudyList->size()) return out;
    auto& st = (*Context.ViewerStudyList)[index];
    auto& db = *Context.Database;
    std::vector<std::string> series;
    if (st.Selection == core::kSelectStudy) {
        db.GetAllSerInstUIDs(st.StudyInstanceUID, series);
    } else {
        for (const auto& s : st.Series)
            if (s.Selected && !s.SeriesInstanceUID.empty()) series.push_back(s.SeriesInstanceUID);
    }
    std::set<std::string> files;  // sorted, each object once
    const bool keep = db.FullPaths;
    // Switched on so that SeriesFiles holds paths the packing can open without further context.
    // The database object belongs to the caller and is used elsewhere, so its earlier setting is
    // put back after the loop.
    db.FullPaths = true;
    for (const auto& uid : series) {
        if (Context.LogLevel > 2 && Context.Log)
            Context.Log("E-mail Interface", "Series " + uid + " from Study with UID " + st.StudyInstanceUID +
                                                " will be included in the e-mail.");
        // The study is set before the series, and SeriesFiles is read only when both calls
        // succeed. A series that cannot be found is passed over and the others are still sent.
        if (!db.SetStudyInstanceUID(st.StudyInstanceUID) || !db.SetSeriesInstanceUID(uid)) continue;
        for (std::string f : db.SeriesFiles) {
            // A frame names its object; a report's page stands for the report object.
            const size_t frm = f.find("#FRM");
            // Everything from the mark on is cut: "a/1.dcm#FRM3" and "a/1.dcm#FRM4" both become
            // "a/1.dcm", and the set keeps that once. A multi-frame object is thus packed a single
            // time.
            if (frm != std::string::npos) f.erase(frm);
            // The last four characters are replaced: "a/rep.HTM" becomes "a/rep.dcm". The
            // comparison is case-sensitive, and a name that is nothing but ".HTM" is left alone
            // because of the length test.
            if (f.size() > 4 && (f.compare(f.size() - 4, 4, ".HTM") == 0)) f = f.substr(0, f.size() - 4) + ".dcm";
            files.insert(f);
        }
    }
    db.FullPaths = keep;
    out.assign(files.begin(), files.end());
    return out;
}

// Runs the send from start to end: fetch studies that are not local, list the files, pack them,
// mail the parts. Each stage ends the method on failure, with LastError and a message, or silently
// when Stop is set. The form is accepted only after the mail went out as a whole.
void TSendMailForm::Button1Click() {
    // Stop keeps its value from an earlier cancel, and both the packing and the transfer watch it.
    // Without the reset the next send would end before its first object.
    Stop = false;
    LastError.clear();
    const std::string to = S(ComboBox1->currentText());
    if (to.empty()) return;
    auto* s = Context.Settings;
    ProgressBar2->setValue(0);
    std::vector<size_t> selected;
    // The indexes come as text. One that is not a number, is negative or lies past the end of the
    // list is skipped, so selected holds just positions that are valid to use below.
    for (const auto& t : Context.SelectedStudyIndexes) {
        try {
            const int i = std::stoi(t);
            if (Context.ViewerStudyList && i >= 0 && i < static_cast<int>(Context.ViewerStudyList->size()))
                selected.push_back(static_cast<size_t>(i));
        } catch (...) {
        }
    }
    // Remote studies are fetched before any files are listed, because FilesToSend reads the local
    // database and would find nothing, or not all, of a study that has not arrived.
    for (size_t i : selected) {
        auto& st = (*Context.ViewerStudyList)[i];
        if (!st.Local && Context.Retrieve) {
            StaticText1->setText(Messages->toPlainText().section('\n', 0, 0));
            ProcessPanel->show();
            Context.Retrieve(*Context.ViewerStudyList, static_cast<int>(i));
            ProcessPanel->hide();
        }
    }
    std::vector<std::string> files;
    // Two steps per study: listing the files moves the bar through the first half, and the jump to
    // the maximum after a successful send covers the second. With 3 studies the range is 6 and the
    // bar stands at 3 while packing.
    ProgressBar2->setMaximum(static_cast<int>(selected.size()) * 2);
    for (size_t i : selected) {
        const auto f = FilesToSend(i);
        files.insert(files.end(), f.begin(), f.end());
        ProgressBar2->setValue(ProgressBar2->value() + 1);
    }
    MailPackOptions o;
    if (s) {
        o.Compress = s->UseJpegCompression && s->CompressionType >= 1 && s->CompressionType <= 6;
        static const int kMode[] = {0, 1, 1, 3, 4, 4};
        // The mode and value are worked out even when Compress is false, so the type is clamped
        // first: a stored 0 or 9 would otherwise index outside kMode. Type 2 gives mode 1 with
        // value 95; type 5 gives mode 4 with the medium value from the settings.
        const int t = std::clamp(s->CompressionType, 1, 6);
        o.CompressMode = kMode[t - 1];
        o.CompressValue = t == 1 ? 100 : t == 2 ? 95 : t == 3 ? 60 : t == 4 ? 100
                          : t == 5 ? s->J2KMediumCompressionValue : s->J2KStrongCompressionValue;
        o.Anonymise = s->UseAnonymization;
        o.Encrypt = s->UseEncryption;
        o.Password = s->EncryptionPassword;
    }
    o.CompressFile = Context.CompressFile;
    o.LimitMB = SpinEdit1->value();
    const std::string own = Context.ProgramFolder + "dcmodify";
    // A dcmodify lying in the program folder is preferred; without one the bare name is used and
    // the program folder plays no part.
    o.DcmodifyProgram = fs::is_regular_file(own) ? own : "dcmodify";
    o.Stop = &Stop;
    // One record from the packing to the last part sent: a close stops the packing too, and names
    // the mail at the next start.
    std::optional<core::TWorkRecord> work;
    work.emplace("mail", "to " + to);
    work->Done("being packed, nothing sent");
    MailPackResult pack;
    // The log function runs on the packing thread, not on the one that paints, so Context.Log is
    // called from there too. The reference to pack stays valid because RunWhilePainting joins the
    // thread before it returns.
    RunWhilePainting([&] { pack = PackMailFolder(files, Context.ImageBoxFolder + "Mail/", o, [this](const std::string& l) {
                                                    if (Context.LogLevel > 2 && Context.Log) Context.Log("Codec", l);
                                                }); }, &Stop);
    if (Stop) return;  // cancelled, or cut by the close: nothing to tell
    if (!pack.Ok) {
        // The record is closed before the message box opens. The mail is settled at this point,
        // and the record should not count as running work while the box waits for the person.
        work.reset();
        LastError = ProblemText(pack.Problem);
        // The log gets the fixed wording of MailProblemText, while the person sees the line from
        // Messages, which may be translated.
        if (Context.Log) Context.Log("E-mail Interface", MailProblemText(pack.Problem));
        core::ShowInformation(LastError);
        return;
    }
    StaticText1->setText(Messages->toPlainText().section('\n', 1, 1));
    ProcessPanel->show();
    MailSendJob job;
    job.From = s ? s->PopMailAddress : std::string();
    job.To = to;
    job.UserSubject = S(Edit1->text());
    for (const auto& line : Memo1->toPlainText().split('\n')) job.BodyLines.push_back(S(line));
    job.Parts = pack.Parts;
    // Taken from the button and not from the settings, so the send follows what the form shows
    // even when no settings were supplied.
    job.UseInternal = RadioButton2->isChecked();
    if (s) {
        job.Smtp.Host = s->SMTPServerName;
        job.Smtp.Port = portOf(s->SMTPServerPort, 25);
        // A settings file of an earlier release may hold the list's shown text ("Keine").
        job.Smtp.Type = core::StoredChoiceValue(Context.ProgramFolder, "MailServerDialog", "cboAuthType", kAuthTypes,
                                                s->SMTPType);
        job.Smtp.Account = s->SMTPAccount;
        job.Smtp.Password = s->SMTPPassword;
        // An empty command in the settings leaves the default of MailSendJob standing,
        // "xdg-email".
        if (!s->MailCommand.empty()) job.MailCommand = s->MailCommand;
    }
    job.Smtp.CaFile = Context.MailCaFile;
    // Called on the sending thread, so the update is queued to the form's thread with the two
    // numbers copied; by the time it runs, the call that reported them is over. A progress bar
    // counts in int, hence the cap: from 2147483647 bytes on, the value stays at that number.
    job.Progress = [this](int64_t sent, int64_t total) {
        QMetaObject::invokeMethod(this, [this, sent, total] {
            ProcessGauge->setMaximum(static_cast<int>(std::min<int64_t>(total, INT32_MAX)));
            ProcessGauge->setValue(static_cast<int>(std::min<int64_t>(sent, INT32_MAX)));
        }, Qt::QueuedConnection);
    };
    std::random_device rd;
    std::mt19937 rng(rd());
    job.Stop = &Stop;
    work->Describe("to " + to + " (" + std::to_string(pack.Parts.size()) + (pack.Parts.size() == 1 ? " part)" : " parts)"));
    // What went is in the record as each part goes: a close that cuts the send finds it there (the
    // record no longer changes once the program is closing).
    const auto sent = [&work, parts = std::to_string(pack.Parts.size())](int k) {
        work->Done(std::to_string(k) + " of " + parts + " sent");
    };
    // Entered before the transfer begins, so that a close during the first of 3 parts finds "0 of
    // 3 sent" in the record and not the packing text.
    sent(0);
    // On the sending thread, while this one only paints.
    job.PartSent = sent;
    RunWhilePainting([&] { LastResult = SendDicomMail(job, rng); }, &Stop);
    // The function holds a reference to work, which is emptied two lines on. It is dropped first,
    // so that nothing left in job can reach a record that no longer exists.
    job.PartSent = nullptr;
    // Has to be read before reset, since the record that knows whether the close cut it is
    // destroyed there.
    const bool cut = work->Cut();
    work.reset();
    // Delivers the progress updates still queued from the sending thread while the panel is
    // visible, so they do not arrive after it has been hidden.
    QApplication::processEvents();
    ProcessPanel->hide();
    // Both conditions count: when Stop came after the last part was taken, Ok is true and the send
    // is treated as done. When the close cut the work, no cancel line is logged.
    if (!LastResult.Ok && Stop) {
        // Cancelled, or cut by the close: the person knows; what went out is in the log.
        if (Context.Log && !cut)
            Context.Log("E-mail Interface", "The e-mail was cancelled after " + std::to_string(LastResult.Sent) + " of " +
                                                std::to_string(pack.Parts.size()) + " parts.");
        return;
    }
    if (!LastResult.Ok) {
        LastError = Filled(S(Messages->toPlainText().section('\n', 2, 2)), ProblemText(LastResult.Problem));
        if (Context.Log) Context.Log("E-mail Interface", "The e-mail could not be sent: " + MailProblemText(LastResult.Problem));
        core::ShowInformation(LastError);
        return;
    }
    ProgressBar2->setValue(ProgressBar2->maximum());
    accept();
}

// Turns a problem into the sentence for the person by computing its line in Messages. SmtpFailed
// has no line of its own and shows its detail as it came. A fault outside both ranges, or a line
// that is missing or empty, falls back to MailProblemText, so a short translation still yields a
// text.
std::string TSendMailForm::ProblemText(const MailProblem& p) const {
    if (p.Fault == MailFault::SmtpFailed) return p.Detail;
    // The packing causes from line 3 on, the mail server's after them.
    const int first = static_cast<int>(MailFault::NoPassword), last = static_cast<int>(MailFault::PartNotRead);
    const int smtpFirst = static_cast<int>(MailFault::SmtpNoStartTls), smtpLast = static_cast<int>(MailFault::SmtpTimeOut);
    const int f = static_cast<int>(p.Fault);
    int line = -1;
    if (f >= first && f <= last) line = 3 + f - first;
    if (f >= smtpFirst && f <= smtpLast) line = 3 + last - first + 1 + f - smtpFirst;
    if (line < 0) return MailProblemText(p);
    std::string text = S(Messages->toPlainText().section('\n', line, line));
    if (text.empty()) return MailProblemText(p);
    // The path first, then the tool's or the system's message, where the line has room for them.
    if (!p.Path.empty()) text = Filled(text, p.Path);
    // Asked for first, because Filled adds the text at the end when there is no place for it. "The
    // object %s could not be copied: %s" takes the path and then the detail; a line whose single
    // place the path has used shows no detail.
    if (text.find("%s") != std::string::npos) text = Filled(text, p.Detail);
    return text;
}

// ---------------------------------------------------------------- receiver

TEMailInterface::TEMailInterface(TEMailContext ctx, QWidget* parent) : QDialog(parent), Context(std::move(ctx)) {
    setObjectName("EMailInterface");
    setWindowTitle("E-Mail");
    // Gives the POP3 client the flag that the RunWhilePainting calls of this window set when the
    // program closes, so a transfer that is waiting on the server can be ended.
    Receiver.Client().SetStop(&Stop);
    auto* l = new QVBoxLayout(this);
    // The actions as a row of buttons that goes on in a second line where the window is narrow:
    // a tool bar hid its last ones (set up, send) behind an overflow button.
    auto* bar = Named(new QWidget, "ToolBar1");
    auto* flow = new controls::TFlowLayout(bar, 2);
    flow->setContentsMargins(0, 0, 0, 0);
    // The action and its button both get bar as parent, which therefore deletes them. The button
    // mirrors its action, so enabling or disabling the action in SetConnected is enough to change
    // what the person can press.
    auto addAction = [bar, flow](const char* text) {
        auto* a = new QAction(QString::fromUtf8(text), bar);
        auto* b = new QToolButton(bar);
        b->setDefaultAction(a);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        flow->addWidget(b);
        bar->addAction(a);
        return a;
    };
    CheckMail = Named(addAction("Connect"), "CheckMail");
    CheckMail->setToolTip("Connect to POP server and download headers");
    RetrieveAction = Named(addAction("Retrieve current message"), "Retrieve");
    DeleteAction = Named(addAction("Mark for Deletion"), "Delete");
    PurgeAction = Named(addAction("Purge marked"), "Purge");
    DisconnectAction = Named(addAction("Disconnect from server without purging"), "Disconnect");
    SetupAction = Named(addAction("Setup POP/SMTP"), "Setup");
    SendAction = Named(addAction("Send"), "Send");
    SendAction->setEnabled(false);
    l->addWidget(bar);
    pnlServerName = Named(new QLabel, "pnlServerName");
    l->addWidget(pnlServerName);
    TableHeaders = Named(new QPlainTextEdit(this), "TableHeaders");
    TableHeaders->setPlainText("Subject\nFrom\nDate\nBytes(s)\nUIDL\nConnected\nNot connected\nNo messages on the server\n"
                               "This is a multi-part DICOM E-mail. There are still parts missing.\nRetrieving message\n"
                               "Some received files could not be kept under their names:\nConnecting...\nError: %s\n"
                               "Nothing was imported: the attachments could not be decrypted. The message stays on the "
                               "server.\ntime-out while waiting for the server\nthe server closed the connection\n"
                               "the connection was lost while sending\nnot connected\nthe server refused\n"
                               "TLS could not be set up\nthe certificate authority file %s could not be read\n"
                               "the server name cannot be checked\ntime-out during the TLS handshake\nTLS: %s\n"
                               "the server %s was not found\nno connection to %s\n"
                               "the server offers no STLS; the password is not sent in clear\nunreadable %s answer\n"
                               "handshake failed\nMail takes up %sK on the server\nn/a\nQuestion\n"
                               "This ZIP file has bad entries!\nDo you want to open it anyway?");
    // Why a received name was not kept, lines kNotKeptLine on, in the order of NotKeptName::Cause.
    for (const char* t : kNotKeptTexts) TableHeaders->appendPlainText(t);
    TableHeaders->hide();
    lvHeaders = Named(new QTreeWidget, "lvHeaders");
    lvHeaders->setRootIsDecorated(false);
    lvHeaders->setColumnCount(5);
    l->addWidget(lvHeaders, 2);
    auto* fields = new QWidget;
    auto* ff = new QFormLayout(fields);
    FromLabel = new QLabel;
    ToLabel = new QLabel;
    CcLabel = new QLabel;
    SubjectLabel = new QLabel;
    DateLabel = new QLabel;
    PriorityLabel = new QLabel;
    ReceiptLabel = new QLabel;
    OrgLabel = new QLabel;
    // Named, so that the row labels before them are too (and a language file reaches those).
    const std::pair<QLabel*, const char*> named[] = {{FromLabel, "FromLabel"},       {ToLabel, "ToLabel"},
                                                     {CcLabel, "CcLabel"},           {SubjectLabel, "SubjectLabel"},
                                                     {DateLabel, "DateLabel"},       {PriorityLabel, "PriorityLabel"},
                                                     {ReceiptLabel, "ReceiptLabel"}, {OrgLabel, "OrgLabel"}};
    for (const auto& [label, name] : named) label->setObjectName(name);
    ff->addRow("From", FromLabel);
    ff->addRow("To", ToLabel);
    ff->addRow("Cc", CcLabel);
    ff->addRow("Subject", SubjectLabel);
    ff->addRow("Date", DateLabel);
    ff->addRow("Priority", PriorityLabel);
    ff->addRow("Receipt", ReceiptLabel);
    ff->addRow("Organization", OrgLabel);
    l->addWidget(fields);
    html = Named(new QTextBrowser, "html");
    l->addWidget(html, 1);
    AttachmentPanel = Named(new QWidget, "AttachmentPanel");
    auto* ap = new QVBoxLayout(AttachmentPanel);
    lvMessageParts = Named(new QTreeWidget, "lvMessageParts");
    lvMessageParts->setRootIsDecorated(false);
    lvMessageParts->setColumnCount(2);
    lvMessageParts->setHeaderLabels({"Fille Name", "Content Type"});
    lvMessageParts->setColumnWidth(0, 150);
    // Several attachments can be chosen for saving; choosing none means all of them, as
    // Button1Click passes an empty list on.
    lvMessageParts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ap->addWidget(lvMessageParts);
    BitBtn1 = Named(new QPushButton("Show in Study Browser"), "BitBtn1");
    BitBtn1->hide();
    ap->addWidget(BitBtn1);
    AttachmentPanel->hide();
    l->addWidget(AttachmentPanel, 1);
    ProgressPanel = Named(new QWidget, "ProgressPanel");
    auto* pp = new QFormLayout(ProgressPanel);
    pgProgress1 = Named(new QProgressBar, "pgProgress1");
    pgProgress2 = Named(new QProgressBar, "pgProgress2");
    pp->addRow("Overall", pgProgress1);
    pp->addRow("Part", pgProgress2);
    ProgressPanel->hide();
    l->addWidget(ProgressPanel);
    auto* status1 = new QHBoxLayout;
    StatusBar1Panel0 = Named(new QLabel("No message selected"), "StatusBar1Panel0");
    StatusBar1Panel1 = Named(new QLabel, "StatusBar1Panel1");
    status1->addWidget(StatusBar1Panel0, 1);
    status1->addWidget(StatusBar1Panel1, 1);
    l->addLayout(status1);
    auto* status2 = new QHBoxLayout;
    StatusBar2Panel0 = Named(new QLabel, "StatusBar2Panel0");
    StatusBar2Panel1 = Named(new QLabel, "StatusBar2Panel1");
    status2->addWidget(StatusBar2Panel0, 1);
    status2->addWidget(StatusBar2Panel1, 1);
    l->addLayout(status2);

    Receiver.AttachmentFolder = Context.ProgramFolder + "Attach/";
    // Called from whatever thread the receiver is working on, mostly the worker of
    // RunWhilePainting, so it goes to Context.Log and touches no widget.
    Receiver.Log = [this](const std::string& t) {
        if (Context.Log) Context.Log("E-Mail", t);
    };
    connect(CheckMail, &QAction::triggered, this, guarded([this] { CheckMailExecute(); }));
    connect(RetrieveAction, &QAction::triggered, this, guarded([this] { RetrieveExecute(); }));
    connect(DeleteAction, &QAction::triggered, this, guarded([this] { DeleteExecute(); }));
    connect(PurgeAction, &QAction::triggered, this, guarded([this] { PurgeExecute(); }));
    connect(DisconnectAction, &QAction::triggered, this, guarded([this] { DisconnectExecute(); }));
    connect(SetupAction, &QAction::triggered, this, guarded([this] { SetupExecute(); }));
    connect(lvHeaders, &QTreeWidget::itemDoubleClicked, this, guarded([this] { RetrieveExecute(); }));
    connect(lvHeaders, &QTreeWidget::itemClicked, this, guarded([this] { lvHeadersMouseUp(); }));
    connect(BitBtn1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    SetConnected(false);
    resize(760, 640);
}

// The last chance to end the session properly when closeEvent did not run. It disconnects
// directly, without a nested event loop in a window that is being destroyed, and catches
// everything because an exception leaving a destructor ends the process.
TEMailInterface::~TEMailInterface() {
    try {
        if (Receiver.Connected()) Receiver.Disconnect();
    } catch (...) {
    }
}

// Splits the field again at each call, so a text replaced by a translation takes effect at once. A
// number outside the lines gives an empty string, which ProblemText takes as the sign to use the
// English wording.
std::string TEMailInterface::Line(int i) const {
    const QStringList l = TableHeaders->toPlainText().split('\n');
    return i >= 0 && i < l.size() ? S(l[i]) : std::string();
}

std::string TEMailInterface::ProblemText(const MailProblem& p) const {
    if (p.Fault == MailFault::PartsMissing) return Line(8);
    // The server's own refusal is shown as the server worded it.
    if (p.Fault == MailFault::ServerRefused && !p.Detail.empty()) return p.Detail;
    const int first = static_cast<int>(MailFault::TimeOut), last = static_cast<int>(MailFault::UnreadableAnswer);
    const int f = static_cast<int>(p.Fault);
    if (f < first || f > last) return MailProblemText(p);
    std::string text = Line(14 + f - first);
    if (text.empty()) return MailProblemText(p);
    if (p.Fault == MailFault::TlsFailed) return Filled(text, p.Detail.empty() ? Line(14 + last - first + 1) : p.Detail);
    // The path is preferred to the detail and only one of them is shown. Where the line has no
    // "%s", Filled puts it at the end.
    if (!p.Path.empty()) return Filled(text, p.Path);
    if (!p.Detail.empty()) return Filled(text, p.Detail);
    return text;
}

// A mail's date as the workstation shows dates: the short date format (numbers, no month names in
// any one language), with the long time format after it where asked; a date header that does
// not parse is shown as it came.
static QString ShownMailDate(const std::string& header, bool withTime) {
    const QDateTime d = QDateTime::fromString(Q(header), Qt::RFC2822Date);
    if (!d.isValid()) return Q(header);
    // The header's time carries its own offset and is converted to local time, which can change
    // the day: 23:30 +0000 is shown as the following day on a workstation one hour ahead.
    const QDateTime local = d.toLocalTime();
    std::string date;
    if (!core::FormatShortDate(local.date().year(), local.date().month(), local.date().day(), date)) return Q(header);
    return withTime ? Q(date) + ' ' + local.time().toString(QStringLiteral("hh:mm:ss")) : Q(date);
}

void TEMailInterface::ShowStatus(const std::string& text) { StatusBar1Panel1->setText(Q(text)); }

void TEMailInterface::showEvent(QShowEvent* e) {
    try {
        FormShow();
    } catch (...) {
    }
    QDialog::showEvent(e);
}

// Closing the window ends the session through Disconnect, which takes back the deletion marks.
// Messages that were marked but not purged therefore stay on the server.
void TEMailInterface::closeEvent(QCloseEvent* e) {
    try {
        DisconnectExecute();
    } catch (...) {
    }
    QDialog::closeEvent(e);
}

void TEMailInterface::FormShow() {
    // Empties the attachment folder at each show, so the next import, which is handed the whole
    // folder, does not pick up files saved in an earlier session.
    Receiver.PrepareFolder();
    pnlServerName->setText(Q(Context.Settings ? Context.Settings->PopServerName : std::string()));
    lvHeaders->setSelectionMode(QAbstractItemView::SingleSelection);
    lvHeaders->setHeaderLabels({Q(Line(0)), Q(Line(1)), Q(Line(2)), Q(Line(3)), Q(Line(4))});
    for (auto [c, w] : {std::pair{0, 200}, {1, 150}, {2, 80}, {3, 60}, {4, 150}}) lvHeaders->setColumnWidth(c, w);
    ProgressPanel->hide();
    lvHeaders->clear();
    SetConnected(Receiver.Connected());
}

// Reads the settings afresh at each call, so a change made in the setup dialog counts from the
// next connect. A port that is empty or not usable becomes 110; without settings just the
// certificate file is filled in.
Pop3Settings TEMailInterface::popSettings() const {
    Pop3Settings p;
    if (Context.Settings) {
        p.Host = Context.Settings->PopServerName;
        p.Port = portOf(Context.Settings->PopServerPort, 110);
        p.User = Context.Settings->PopServerAccount;
        p.Password = Context.Settings->PopServerPassword;
    }
    p.CaFile = Context.MailCaFile;
    return p;
}

// Adjusts the buttons and the status text but not the connection itself, so after an operation
// that may fail, callers pass Receiver.Connected(). It overwrites the status line, hence a message
// of their own must be set after this call.
void TEMailInterface::SetConnected(bool c) {
    CheckMail->setEnabled(!c);
    RetrieveAction->setEnabled(c);
    DeleteAction->setEnabled(c);
    PurgeAction->setEnabled(c);
    DisconnectAction->setEnabled(c);
    ShowStatus(c ? Line(5) : Line(6));
}

void TEMailInterface::readHeadersIntoList() {
    lvHeaders->clear();
    StatusBar2Panel0->setText(QString::number(Receiver.MessageCount()));
    // Whole kilobytes, rounded down: 1535 bytes are shown as 1K and 1000 bytes as 0K.
    StatusBar2Panel1->setText(Q(Filled(Line(29), std::to_string(Receiver.MailboxBytes() / 1024))));
    const QString noUidl = Q(Line(30));
    // Items are added in the order of Headers(), and from then on the item's row is used as the
    // header's index in PartsOf, Retrieve and MarkForDeletion. Sorting or filtering this list
    // would make those calls hit other messages.
    for (const auto& h : Receiver.Headers()) {
        const QString date = ShownMailDate(h.Date, false);
        auto* it = new QTreeWidgetItem(lvHeaders, {Q(h.Subject), Q(h.From), date, QString::number(h.Bytes), noUidl});
        // The value kept with the item tells marked (3) from unmarked (5) messages; DeleteExecute
        // sets the same 3 and the same grey.
        it->setData(0, Qt::UserRole, h.MarkedForDeletion ? 3 : 5);
        if (h.MarkedForDeletion) it->setForeground(0, Qt::gray);
    }
}

void TEMailInterface::CheckMailExecute() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lvHeaders->clear();
    ShowStatus(Line(11));
    // An open session is ended before a new one starts. Marks set in it are undone, so they do not
    // carry over into the fresh list.
    if (Receiver.Connected()) RunWhilePainting([this] { Receiver.Disconnect(); }, &Stop);
    bool ok = false;
    const Pop3Settings p = popSettings();
    // The server asked now, also when the setup changed it while the window was open.
    pnlServerName->setText(Q(p.Host));
    // An empty mailbox counts as success without asking for headers. The settings were copied into
    // p beforehand, so the worker does not read them while a dialog might be changing them.
    RunWhilePainting([&] { ok = Receiver.Connect(p) && (Receiver.MessageCount() == 0 || Receiver.ReadHeaders()); }, &Stop);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        // The failure may have come from reading the headers, with the connection still standing,
        // so the state is asked for and not assumed. The error text follows after it, since
        // SetConnected writes into the same status field.
        SetConnected(Receiver.Connected());
        ShowStatus(Filled(Line(12), ProblemText(Receiver.Problem())));
        if (Context.Log) Context.Log("E-Mail", "Error: " + Receiver.Error());
        return;
    }
    SetConnected(true);
    readHeadersIntoList();
    if (Receiver.MessageCount() == 0) ShowStatus(Line(7));
}

void TEMailInterface::lvHeadersMouseUp() {
    auto* cur = lvHeaders->currentItem();
    if (!cur) return;
    const int row = lvHeaders->indexOfTopLevelItem(cur);
    const auto rows = Receiver.PartsOf(row);
    // The second test matters when just one part of a mail has arrived: the list then gives one
    // row, but a subject with "<PART1:3>" says that there are 3 parts, so the mail is still
    // treated as a split one.
    if (rows.size() >= 2 || [&] {
            int k = 0, m = 0;
            std::string id;
            ParseDicomMailSubject(S(cur->text(0)), k, id, m);
            return m >= 2;
        }()) {
        lvHeaders->setSelectionMode(QAbstractItemView::MultiSelection);
        // All parts present are selected together with the one clicked, so that a later
        // DeleteExecute, which works on the selection, marks the whole mail and not a single part.
        for (int r : rows) lvHeaders->topLevelItem(r)->setSelected(true);
    } else {
        lvHeaders->setSelectionMode(QAbstractItemView::SingleSelection);
    }
}

// Fetches the current message, or all parts of its mail, and fills the lower half of the window.
// Old contents are cleared before the fetch, so after a failure no text or attachment of another
// message is left on show.
void TEMailInterface::RetrieveExecute() {
    auto* cur = lvHeaders->currentItem();
    if (!cur) return;
    BitBtn1->hide();
    // Remembers the connection status, since the same field shows "Retrieving message" during the
    // fetch; it is put back afterwards unless an error takes its place.
    const std::string keep = S(StatusBar1Panel1->text());
    const int row = lvHeaders->indexOfTopLevelItem(cur);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ProgressPanel->show();
    html->clear();
    lvMessageParts->clear();
    AttachmentPanel->hide();
    ShowStatus(Line(9) + " \"" + S(cur->text(0)) + "\"");
    StatusBar1Panel0->setText(cur->text(0));
    // Reported from the fetching thread and queued to the window's own thread, with the four
    // numbers copied for the later call. The maximum is set before the value, because a bar
    // ignores a value outside its current range.
    Receiver.Progress = [this](int64_t o, int64_t om, int64_t p, int64_t pm) {
        QMetaObject::invokeMethod(this, [this, o, om, p, pm] {
            pgProgress1->setMaximum(static_cast<int>(std::min<int64_t>(om, INT32_MAX)));
            pgProgress1->setValue(static_cast<int>(std::min<int64_t>(o, om)));
            pgProgress2->setMaximum(static_cast<int>(std::min<int64_t>(pm, INT32_MAX)));
            pgProgress2->setValue(static_cast<int>(std::min<int64_t>(p, pm)));
        }, Qt::QueuedConnection);
    };
    bool ok = false, cut = false;
    {
        core::TWorkRecord work("mail receive", "of \"" + S(cur->text(0)) + "\" from " + popSettings().Host);
        RunWhilePainting([&] { ok = Receiver.Retrieve(row); }, &Stop);
        // Asked while the record still exists; the block around it ends the record before any
        // message is shown.
        cut = work.Cut();
    }
    // Works off the queued progress updates now. Left in the queue, they would run after the bars
    // have been set to their maximum below and move them back.
    QApplication::processEvents();
    QApplication::restoreOverrideCursor();
    if (cut) return;  // the windows are going: nothing more is told
    if (!ok) {
        ProgressPanel->hide();
        ShowStatus(keep);
        // Missing parts are no connection error: the person gets a message box and the old status
        // returns. Other failures are written into the status line, where the next action replaces
        // them.
        if (Receiver.Problem().Fault == MailFault::PartsMissing) core::ShowInformation(Line(8));
        else ShowStatus(Filled(Line(12), ProblemText(Receiver.Problem())));
        return;
    }
    const auto& m = Receiver.Message;
    FromLabel->setText(Q(m.From));
    ToLabel->setText(Q(m.To));
    CcLabel->setText(Q(m.Cc));
    SubjectLabel->setText(Q(m.Subject));
    DateLabel->setText(ShownMailDate(m.Date, true));
    PriorityLabel->setText(QString::number(m.Priority));  // 1 highest .. 5 lowest, as the header gives it
    ReceiptLabel->setText(Q(m.ReceiptTo));
    OrgLabel->setText(Q(m.Organization));
    // Set as plain text although the widget can render HTML, so markup in a mail appears as
    // written and is not interpreted.
    html->setPlainText(Q(m.Text));
    // The rows follow the order of Receiver.Attachments, and Button1Click hands the row numbers
    // back as indexes into it.
    for (const auto& a : Receiver.Attachments) new QTreeWidgetItem(lvMessageParts, {Q(a.FileName), Q(a.ContentType)});
    if (!Receiver.Attachments.empty()) AttachmentPanel->show();
    BitBtn1->show();
    pgProgress1->setValue(pgProgress1->maximum());
    pgProgress2->setValue(pgProgress2->maximum());
    ShowStatus(keep);
}

// Saves and unpacks the chosen attachments, reports names that were not kept, imports the folder
// and then offers to delete the mail from the server. The question comes last on purpose: the mail
// is the only other copy until the import has worked.
void TEMailInterface::Button1Click() {
    std::vector<int> rows;
    for (auto* it : lvMessageParts->selectedItems()) rows.push_back(lvMessageParts->indexOfTopLevelItem(it));
    // A selection is not necessarily reported from top to bottom, so the rows are sorted to have
    // the attachments saved in the order of the list.
    std::sort(rows.begin(), rows.end());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<std::string> written;
    // Set here, before the worker starts, because the texts come from a widget and may only be
    // read on this thread.
    browser::SetBadEntriesQuestion(Line(31), Line(32) + "\r\n" + Line(33));
    bool cut = false;
    {
        // None selected: all of them.
        const size_t saved = rows.empty() ? Receiver.Attachments.size() : rows.size();
        core::TWorkRecord work("mail receive", "saving " + std::to_string(saved) + " attachments to " +
                                                   Receiver.AttachmentFolder);
        RunWhilePainting([&] { written = Receiver.SaveAndUnpack(rows); }, &Stop);
        cut = work.Cut();
    }
    QApplication::restoreOverrideCursor();
    // The windows are going: nothing more is told, imported or asked.
    if (cut) return;
    lvMessageParts->clear();
    AttachmentPanel->hide();
    if (!Receiver.NamesNotKept.empty()) {
        std::string text = Line(10);
        std::vector<std::string> why;
        for (size_t k = 0; k < std::size(kNotKeptTexts); ++k) why.push_back(Line(kNotKeptLine + int(k)));
        // Appended piece by piece: GCC 12 takes "\r" + a temporary for a copy of unbounded size.
        for (const auto& n : Receiver.NamesNotKept) text.append(1, '\r').append(NotKeptText(n, why));
        core::ShowInformation(text);
    }
    // After a failed decryption nothing was imported: the message stays on the server unasked.
    const bool imported = !Context.Import || Context.Import(Receiver.AttachmentFolder);
    // Without an Import function the saving alone counts as success. When an import fails, the
    // method ends before the deletion question and before close, so the mail can be fetched again.
    if (!imported) {
        // The window stays, saying so: the person may retrieve the message again with another
        // password.
        ShowStatus(Line(13));
        return;
    }
    // Marking and purging follow each other at once, because a mark alone would be undone by the
    // disconnect in closeEvent. The marks go to the rows selected in the header list, which for a
    // split mail are all its parts.
    if (core::AskQuestion("", Context.DeleteQuestion)) {
        DeleteExecute();
        PurgeExecute();
    }
    close();
}

// Marks the selected messages on the server and greys them here; they are removed only when
// PurgeExecute ends the session. The rows are gathered before the worker starts, since widgets may
// not be read from it.
void TEMailInterface::DeleteExecute() {
    std::vector<int> rows;
    for (auto* it : lvHeaders->selectedItems()) rows.push_back(lvHeaders->indexOfTopLevelItem(it));
    if (rows.empty()) return;
    RunWhilePainting([&] { Receiver.MarkForDeletion(rows); }, &Stop);
    for (int r : rows) {
        auto* it = lvHeaders->topLevelItem(r);
        it->setData(0, Qt::UserRole, 3);
        it->setForeground(0, Qt::gray);
    }
}

// Does for the whole list what DeleteExecute does for the selection, with the same item value and
// colour.
void TEMailInterface::Selectfromdeletion1Click() {
    RunWhilePainting([&] { Receiver.MarkAll(); }, &Stop);
    for (int r = 0; r < lvHeaders->topLevelItemCount(); ++r) {
        lvHeaders->topLevelItem(r)->setData(0, Qt::UserRole, 3);
        lvHeaders->topLevelItem(r)->setForeground(0, Qt::gray);
    }
}

// Purging closes the session and opens a new one, in which the remaining messages are numbered
// afresh. The list is therefore rebuilt and not merely thinned out; with old rows, the next
// retrieve or mark would hit another message.
void TEMailInterface::PurgeExecute() {
    bool ok = false;
    RunWhilePainting([&] { ok = Receiver.Purge(); }, &Stop);
    SetConnected(Receiver.Connected());
    if (ok) readHeadersIntoList();
    if (ok && Receiver.MessageCount() == 0) ShowStatus(Line(7));
}

// Also called by closeEvent, so it must work without a connection: it then just resets the buttons
// and the status. Restoring the cursor does nothing when no wait cursor is set.
void TEMailInterface::DisconnectExecute() {
    if (Receiver.Connected()) {
        RunWhilePainting([this] { Receiver.Disconnect(); }, &Stop);
    }
    SetConnected(false);
    QApplication::restoreOverrideCursor();
}

void TEMailInterface::SetupExecute() {
    if (Context.ServerDialog) Context.ServerDialog->exec();
    // The label names the server the next connect asks; a connection open stays named.
    if (!Receiver.Connected()) pnlServerName->setText(Q(popSettings().Host));
}

}  // namespace varkon::exchange::mail
