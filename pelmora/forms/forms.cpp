/*
 * Builds the installer's windows and carries the user's choices into the installation, and runs
 * the uninstaller's dialogue. The main form shows a splash picture, then either updates a
 * registered installation at once or leads through three nested pages to FinishClick, which
 * gathers the fields, frees the program folder, installs and reports. The folder chooser, the
 * progress window and the update question are separate forms that the main form holds by pointer
 * and reads after they close. The functions for messages, closing requests and halting come from
 * the caller. RunUninstaller uses none of the forms, only the functions it is given.
 */
#include "pelmora/forms/forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTimer>
#include <QTreeView>
#include <climits>
#include <filesystem>

#include "dorrit/common/zelk_config.h"
#include "platform/registry.h"
#include "platform/text1252.h"

namespace varkon::pelmora {

namespace {

// Text crosses into the installer's work as 8-bit bytes; paths as the file system's own bytes
// (UTF-8), so that a folder typed with accents is made, listed and named by that name.
std::string Bytes(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }
std::string PathBytes(const QString& s) { return s.toStdString(); }
// Messages may hold both: paths in UTF-8, the rest 8-bit.
QString Text(const std::string& s) {
    // Decides the encoding of the whole string by trying UTF-8 first. A lone byte 0xE9 followed by
    // a plain letter is no valid UTF-8, so the string is read as 1252 and shows "é"; the bytes
    // 0xC3 0xA9 decode at once to the same letter. Plain ASCII reads the same either way.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder runs only when its result is turned into a QString, so hasError() must be asked
    // after this line. Declaring q with auto would put that off and break the test below.
    const QString q = utf8(QByteArray::fromStdString(s));
    return utf8.hasError() ? QString::fromStdString(platform::cp1252ToUtf8(s)) : q;
}

// Builds a widget whose constructor takes its parent last, after the arguments given here. The
// parent owns the widget and deletes it, so callers keep the plain pointer only for access.
template <class W, class... A>
W* Make(QWidget* parent, const char* name, A&&... args) {
    W* w = new W(std::forward<A>(args)..., parent);
    w->setObjectName(name);
    return w;
}

QLabel* Caption(QWidget* parent, const QString& text, int x, int y, bool bold = false) {
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    // The size follows from the font, so this must come after the change to bold; otherwise a bold
    // caption would be cut off.
    l->adjustSize();
    return l;
}

// A page over its background picture, hidden at first.
QWidget* Page(QWidget* parent, const char* name) {
    auto* p = Make<QWidget>(parent, name);
    p->setGeometry(0, 0, 319, 237);
    // A child widget does not paint a background of its own unless told to. The pages lie over one
    // another, so without this the fields of the page below would show through.
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    QLinearGradient g(0, 0, 0, 237);
    g.setColorAt(0, QColor(0xE8, 0xEE, 0xF6));
    g.setColorAt(1, QColor(0xC4, 0xD2, 0xE6));
    pal.setBrush(QPalette::Window, QBrush(g));
    p->setPalette(pal);
    // An explicit hide() stays in force when the parent is shown. Without it, showing Panel1 would
    // bring up Panel2 and Panel3, which are nested inside it, as well.
    p->hide();
    return p;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* b = Make<QPushButton>(parent, name, text);
    // Three buttons at x 16, 114 and 212 leave gaps of 6 and end at 212 + 92 = 304, inside the
    // page's width of 319.
    b->setGeometry(x, y, 92, 28);
    return b;
}

}  // namespace

void ClickImage::mousePressEvent(QMouseEvent* e) {
    // QLabel has no clicked signal, so the press itself is reported, not the release.
    QLabel::mousePressEvent(e);
    emit clicked();
}

QPixmap SplashPicture(int width, int height) {
    QPixmap pm(width, height);
    QPainter p(&pm);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(0x10, 0x2A, 0x4C));
    g.setColorAt(1, QColor(0x2E, 0x6C, 0xA8));
    p.fillRect(pm.rect(), g);
    p.setPen(Qt::white);
    QFont f("DejaVu Sans", 20, QFont::Bold);
    p.setFont(f);
    p.drawText(QRect(0, height / 2 - 50, width, 40), Qt::AlignCenter, "Varkon Workstation");
    f.setPointSize(11);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, height / 2, width, 30), Qt::AlignCenter, "Installer");
    return pm;
}

// ---- TForm2 ----

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName("Form2");
    setWindowTitle("Select Directory");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(320, 360);
    ShellTreeView1 = Make<QTreeView>(this, "ShellTreeView1");
    Model = new QFileSystemModel(this);
    // Only folders and drives are listed, since a file cannot be chosen as an installation's
    // folder.
    Model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    Model->setRootPath("/");
    ShellTreeView1->setModel(Model);
    // Column 0 holds the name; the model's other columns are hidden so that the tree shows names
    // alone.
    for (int c = 1; c < Model->columnCount(); ++c) ShellTreeView1->hideColumn(c);
    ShellTreeView1->header()->hide();
    ShellTreeView1->setGeometry(8, 8, 304, 262);
    Caption(this, "Pathname:", 8, 278);
    Edit1 = Make<QLineEdit>(this, "Edit1");
    Edit1->setGeometry(8, 296, 304, 24);
    Button1 = Make<QPushButton>(this, "Button1", "Cancel");
    Button1->setGeometry(120, 326, 92, 28);
    Button2 = Make<QPushButton>(this, "Button2", "Accept");
    Button2->setGeometry(220, 326, 92, 28);
    // Enter takes the path in the field: Accept is the default button, and Cancel must not
    // become it by coming first.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    Button2->setDefault(true);
    // setModel() gives the view a new selection model, so this connection has to come after it or
    // it would listen to one no longer in use.
    connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShellTreeView1Change(); });
    // The field starts with the folder the tree shows selected.
    ShellTreeView1->setCurrentIndex(Model->index(QDir::homePath()));
    // Fills the field directly too, so that its first content does not depend on whether the
    // selection signal was sent.
    ShellTreeView1Change();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TForm2::ShellTreeView1Change() {
    const QModelIndex i = ShellTreeView1->currentIndex();
    // An invalid index, when nothing is selected, leaves the field as it is. A valid one replaces
    // also a path typed by hand.
    if (i.isValid()) Edit1->setText(Model->filePath(i));
}

void TForm2::Button1Click() {
    // Find1Click and Find2Click read this field after exec() whichever button closed the form, so
    // an empty field is how Cancel reaches them.
    Edit1->clear();
    close();
}

// Accept leaves the path in the field for the caller and does not check it; the check is made by
// CheckFolders when the user presses Next on page 1.
void TForm2::Button2Click() { close(); }

// ---- TForm3 ----

TForm3::TForm3(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("Form3");
    setWindowTitle("Progress");
    resize(300, 80);
    Label1 = Caption(this, "Installing Varkon Workstation", 12, 12);
    Label1->setObjectName("Label1");
    ProgressBar1 = Make<QProgressBar>(this, "ProgressBar1");
    ProgressBar1->setGeometry(12, 40, 276, 22);
    ProgressBar1->setRange(0, 23);
    ProgressBar1->setValue(0);
}

void TForm3::StepIt() {
    // The bar stops at its maximum.
    ProgressBar1->setValue(std::min(ProgressBar1->value() + 1, ProgressBar1->maximum()));
    // The installation runs inside FinishClick without returning to the event loop, so the bar is
    // painted at once here; update() would only queue the painting.
    ProgressBar1->repaint();
    emit Stepped(++steps_);
}

// ---- TForm4 ----

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setObjectName("Form4");
    setWindowTitle("Varkon Installer");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(280, 150);
    GroupBox1 = Make<QGroupBox>(this, "GroupBox1", "Installation option");
    GroupBox1->setGeometry(8, 8, 264, 90);
    RadioButton1 = Make<QRadioButton>(GroupBox1, "RadioButton1", "Update old Varkon version");
    RadioButton1->setGeometry(12, 26, 240, 24);
    RadioButton1->setChecked(true);
    RadioButton2 = Make<QRadioButton>(GroupBox1, "RadioButton2", "Re-install the software");
    RadioButton2->setGeometry(12, 54, 240, 24);
    Button2 = Make<QPushButton>(this, "Button2", "Cancel");
    Button2->setGeometry(80, 110, 92, 28);
    Button1 = Make<QPushButton>(this, "Button1", "Accept");
    Button1->setGeometry(180, 110, 92, 28);
    // Enter accepts the chosen option, as in the folder chooser.
    Button2->setAutoDefault(false);
    Button1->setAutoDefault(false);
    Button1->setDefault(true);
    // The label takes y 104 to 160, where the buttons stand at 110. It may therefore be shown only
    // together with the move of the buttons in OfferReinstallOnly.
    Label1 = Make<QLabel>(this, "Label1");
    Label1->setWordWrap(true);
    Label1->setGeometry(8, 104, 264, 56);
    Label1->hide();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    FormCreate();
}

void TForm4::OfferReinstallOnly(const QString& folder) {
    RadioButton1->setEnabled(false);
    // The two options exclude each other, so checking this one unchecks the disabled update
    // option, and Accept then gives tag 2. Disabling alone would leave the update chosen.
    RadioButton2->setChecked(true);
    Label1->setText(QString::fromLatin1(kMsgFolderGone).arg(folder));
    Label1->show();
    // The buttons go below the label's end at 160: they take y 166 to 194, and the form grows to
    // 206 to hold them.
    Button2->move(80, 166);
    Button1->move(180, 166);
    resize(280, 206);
}

// The tag is the form's answer: 0 updates, 1 cancels, 2 installs again. It starts at 1 so that
// closing the window by its title bar counts as Cancel.
void TForm4::FormCreate() { SetTag(1); }

void TForm4::Button1Click() {
    SetTag(RadioButton1->isChecked() ? 0 : 2);
    close();
}

void TForm4::Button2Click() {
    SetTag(1);
    close();
}

// ---- TForm1 ----

TForm1::TForm1(Start start, TForm2* form2, TForm3* form3, TForm4* form4)
    : QWidget(nullptr, Qt::FramelessWindowHint), start_(std::move(start)), form2_(form2), form3_(form3),
      form4_(form4) {
    setObjectName("Form1");
    setWindowTitle("Installer");
    setFixedSize(319, 237);

    Image1 = Make<ClickImage>(this, "Image1");
    Image1->setGeometry(0, 0, 319, 237);
    Image1->setPixmap(SplashPicture(319, 237));
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(2000);

    // Page 1: the folders.
    Panel1 = Page(this, "Panel1");
    Caption(Panel1, "Varkon directory", 16, 20);
    Edit1 = Make<QLineEdit>(Panel1, "Edit1");
    Edit1->setGeometry(16, 40, 196, 26);
    Find1 = Button(Panel1, "Find1", "Find", 216, 39);
    Find1->setFixedWidth(88);
    Caption(Panel1, "Varkon imagebox directory", 16, 84);
    Edit2 = Make<QLineEdit>(Panel1, "Edit2");
    Edit2->setGeometry(16, 104, 196, 26);
    Find2 = Button(Panel1, "Find2", "Find", 216, 103);
    Find2->setFixedWidth(88);
    Back1 = Button(Panel1, "Back1", "Back", 16, 195);
    Back1->setEnabled(false);
    Button3 = Button(Panel1, "Button3", "Cancel", 114, 195);
    Next1 = Button(Panel1, "Next1", "Next", 212, 195);

    // Page 2: the local store server, inside page 1.
    Panel2 = Page(Panel1, "Panel2");
    const char* p2labels[] = {"Imagebox AET", "Move AET", "Imagebox Port", "Query/Retrieve AET"};
    QLineEdit** p2edits[] = {&Edit3, &Edit4, &Edit5, &Edit6};
    const char* p2names[] = {"Edit3", "Edit4", "Edit5", "Edit6"};
    // The four rows are 40 apart, the fields at y 20, 60, 100 and 140. Row 2 is the port, with at
    // most 5 characters, enough for 65535; the names may have 10, which "ZelkServer" fills
    // exactly. The name table must keep the order of the pointer table, since both are read by the
    // same index.
    for (int i = 0; i < 4; ++i) {
        Caption(Panel2, p2labels[i], 16, 26 + i * 40);
        *p2edits[i] = Make<QLineEdit>(Panel2, p2names[i]);
        (*p2edits[i])->setGeometry(170, 20 + i * 40, 134, 26);
        (*p2edits[i])->setText(i == 2 ? "104" : "ZelkServer");
        (*p2edits[i])->setMaxLength(i == 2 ? 5 : 10);
    }
    Back2 = Button(Panel2, "Back2", "Back", 16, 195);
    Button7 = Button(Panel2, "Button7", "Cancel", 114, 195);
    Next2 = Button(Panel2, "Next2", "Next", 212, 195);

    // Page 3: language and file management, inside page 2.
    Panel3 = Page(Panel2, "Panel3");
    Caption(Panel3, "Language", 16, 14, true);
    ComboBox1 = Make<QComboBox>(Panel3, "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->addItems({"English", "Deutsch"});
    ComboBox1->setGeometry(16, 36, 160, 26);
    Caption(Panel3, "File management", 16, 78, true);
    CheckBox1 = Make<QCheckBox>(Panel3, "CheckBox1", "Use automatic file management");
    CheckBox1->setGeometry(16, 98, 290, 24);
    Caption(Panel3, "Keep images in local DB for", 16, 136);
    SpinEdit1 = Make<QSpinBox>(Panel3, "SpinEdit1");
    // A spin box ends at 99 by default and would silently cut a configured value such as 365 to
    // that. The full int range lets ShowSettingsOf show what the configuration says.
    SpinEdit1->setRange(INT_MIN, INT_MAX);
    SpinEdit1->setValue(7);
    SpinEdit1->setGeometry(196, 130, 70, 26);
    Caption(Panel3, "days", 272, 136);
    Button11 = Button(Panel3, "Button11", "Back", 16, 195);
    Button10 = Button(Panel3, "Button10", "Cancel", 114, 195);
    Finish = Button(Panel3, "Finish", "Finish", 212, 195);

    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Image1, &ClickImage::clicked, this, [this] { Image1Click(); });
    connect(Next1, &QPushButton::clicked, this, [this] { Next1Click(); });
    connect(Next2, &QPushButton::clicked, this, [this] { Next2Click(); });
    connect(Back2, &QPushButton::clicked, this, [this] { Back2Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    for (QPushButton* cancel : {Button3, Button7, Button10})
        connect(cancel, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Find1, &QPushButton::clicked, this, [this] { Find1Click(); });
    connect(Find2, &QPushButton::clicked, this, [this] { Find2Click(); });
    // The sender decides the mode: the button means a fresh installation, while Timer1Timer passes
    // the form itself for an update.
    connect(Finish, &QPushButton::clicked, this, [this] { FinishClick(Finish); });
    // Next is enabled exactly when the field that changed is not empty.
    for (QLineEdit* e : {Edit1, Edit2})
        connect(e, &QLineEdit::textChanged, this, [this](const QString& t) { Next1->setEnabled(!t.isEmpty()); });
    for (QLineEdit* e : {Edit3, Edit4, Edit5, Edit6})
        connect(e, &QLineEdit::textChanged, this, [this](const QString& t) { Next2->setEnabled(!t.isEmpty()); });
    // A folder typed on page 1 that holds an installation shows that installation's settings,
    // so that Finish writes its own values back into it and no other installation's.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& t) {
        // The test for the visible page keeps the defaults set below, and the path set by
        // Timer1Timer before page 1 appears, from loading settings.
        if (Panel1->isVisible() && !t.isEmpty()) ShowSettingsOf(PathBytes(t));
    });
    connect(ComboBox1, &QComboBox::editTextChanged, this,
            [this](const QString& t) { Finish->setEnabled(!t.isEmpty()); });

    const std::string home = zelk::WithTrailingSlash(QDir::homePath().toStdString());
    Edit1->setText(Text(home + "Varkon/"));
    Edit2->setText(Text(home + "Varkon/Imagebox/"));

    // Centred on the screen.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    // Comes after the widgets are made, because it sets the language in ComboBox1, and before the
    // timer, whose handler needs the previous installation's path.
    FormCreate();
    Timer1->start();
}

void TForm1::FormCreate() {
    previousInstallPath_ = PreviousInstallPath();
    ComboBox1->setCurrentIndex(LanguageIndexForName(start_.InstallerName));
}

void TForm1::ShowMessage(const char* text) {
    if (start_.ShowMessage) start_.ShowMessage(QString::fromLatin1(text));
}

void TForm1::End() {
    // Set before anything else so that a timer event or click on the picture that still arrives
    // finds the form ended and does nothing.
    ended_ = true;
    Timer1->stop();
    close();
    if (start_.Halt) start_.Halt();
}

void TForm1::Image1Click() {
    Timer1->stop();
    Timer1Timer();
}

// Leaves the splash picture, after two seconds or on a click. The timer repeats by itself, so it
// is stopped here, and the test below makes a second call harmless once the form has ended or page
// 1 is open.
void TForm1::Timer1Timer() {
    Timer1->stop();
    if (ended_ || Panel1->isVisible()) return;
    if (!FirstMissingTool(start_.Where.SetupFolder, start_.Where.PathList).empty()) {
        ShowMessage(kMsgToolsMissing);
        End();
        return;
    }
    if (!previousInstallPath_.empty()) {
        // Resets the answer to Cancel before the question is asked, so that no earlier tag is
        // taken for the user's choice.
        form4_->FormCreate();
        // A registered folder that is gone holds nothing to update.
        std::error_code ec;
        if (!std::filesystem::is_directory(previousInstallPath_, ec)) form4_->OfferReinstallOnly(Text(previousInstallPath_));
        form4_->exec();
        // Must precede the update branch: FinishClick takes the program folder from this field
        // through Gathered.
        Edit1->setText(Text(previousInstallPath_));
        if (form4_->Tag() == 1) {
            End();
            return;
        }
        if (form4_->Tag() == 0) {
            FinishClick(this);
            return;
        }
        ShowCurrentSettings();
    }
    Image1->hide();
    Panel1->show();
    // Changing the window flags hides a window that is shown, so its state is kept first and the
    // window shown again afterwards.
    const bool visible = isVisible();
    setWindowFlags(Qt::Tool);
    if (visible) show();
}

// A re-installation shows what the installation has now, so that Finish keeps it.
void TForm1::ShowCurrentSettings() { ShowSettingsOf(previousInstallPath_); }

// The settings of the installation in `programFolder`: the registered one's values in the
// registry, and every installation's own server configuration and language. A folder that holds
// no installation changes nothing on the pages.
void TForm1::ShowSettingsOf(const std::string& programFolder) {
    std::error_code ec;
    const std::string P = zelk::WithTrailingSlash(programFolder);
    // The text comparison comes first; equivalent() then finds the same folder under another
    // spelling or through a link. With an error code it returns false for a folder that does not
    // exist instead of throwing, which matters while a path is still being typed.
    const bool registered = !previousInstallPath_.empty() &&
                            (P == zelk::WithTrailingSlash(previousInstallPath_) ||
                             std::filesystem::equivalent(P, previousInstallPath_, ec));
    const std::string config = zelk::FindInFolder(P + kServerFolder, zelk::kServerConfigName);
    if (!registered && config.empty()) return;
    std::string value;
    if (registered) {
        if (platform::readLocalMachineString(kKeyLocal, "imagebox", value) && !value.empty()) Edit2->setText(Text(value));
        if (platform::readLocalMachineString(kKeyLocal, "maet", value) && !value.empty()) Edit4->setText(Text(value));
        if (platform::readLocalMachineString(kKeyLocal, "qraet", value) && !value.empty()) Edit6->setText(Text(value));
        if (platform::readLocalMachineString(kKeyLocal, "ibaet", value) && !value.empty()) Edit3->setText(Text(value));
    }
    // Read after the registry, so the server's own configuration wins: with "A" in the registry
    // and "B" here, Edit3 shows "B". Empty values leave the field alone.
    if (auto lines = config.empty() ? std::nullopt : zelk::ReadTextLines(config)) {
        const zelk::ServerStartConfig c = zelk::ParseServerStartConfig(*lines);
        if (!c.AET.empty()) Edit3->setText(Text(c.AET));
        if (!c.Port.empty()) Edit5->setText(Text(c.Port));
        if (!c.Folder.empty()) Edit2->setText(Text(c.Folder));
        bool days = false;
        for (const std::string& line : *lines)
            if (auto d = line.rfind("MaxDaysLocal", 0) == 0 ? zelk::ConfigValue(line, 2) : std::nullopt) {
                days = true;
                // When several lines name the setting, the last one stays. Text without a leading
                // number gives 0.
                SpinEdit1->setValue(std::atoi(d->c_str()));
            }
        // Another installation's file management is not this one's.
        CheckBox1->setChecked(days);
    }
    const std::string language = InstalledLanguage(P, "", start_.Where.SetupFolder);
    // An answer other than these two leaves the language box unchanged.
    if (language == "Deutsch") ComboBox1->setCurrentIndex(1);
    if (language == "English") ComboBox1->setCurrentIndex(0);
}

void TForm1::Next1Click() {
    std::string program = PathBytes(Edit1->text()), box = PathBytes(Edit2->text()), message;
    // Both paths are passed as variables and written back to the fields even when the check fails,
    // so the user sees the form that was checked. The folders made are recorded for Button3Click,
    // which removes them on Cancel.
    const bool ok = CheckFolders(program, box, start_.Where.SetupFolder, message, &createdFolders_);
    Edit1->setText(Text(program));
    // Has to follow Edit1: a changed text there can run ShowSettingsOf, which may put another
    // image box into this field. Setting it last keeps the box that was checked.
    Edit2->setText(Text(box));
    if (!ok) {
        ShowMessage(message.c_str());
        return;
    }
    Panel2->show();
}

void TForm1::Next2Click() {
    std::string message;
    // These values go over as 8-bit text, the same conversion that Gathered uses, so what is
    // checked here is what is installed.
    if (!CheckServerSettings(Bytes(Edit3->text()), Bytes(Edit4->text()), Bytes(Edit5->text()),
                             Bytes(Edit6->text()), message)) {
        ShowMessage(message.c_str());
        return;
    }
    Panel3->show();
}

// The pages are nested, so hiding one uncovers the page before it with its entries intact.
void TForm1::Back2Click() { Panel2->hide(); }
void TForm1::Button11Click() { Panel3->hide(); }
void TForm1::Button3Click() {
    // Cancel leaves nothing behind, also not the folders that Next made.
    RemoveCreatedFolders(createdFolders_);
    // Cleared so that the same folders are not removed a second time.
    createdFolders_.clear();
    End();
}

void TForm1::ShowChooser() {
    // A tool window centred on the main form.
    form2_->move(frameGeometry().center() - form2_->rect().center());
    form2_->exec();
}

void TForm1::Find1Click() {
    ShowChooser();
    Edit1->setText(form2_->Edit1->text());
}

void TForm1::Find2Click() {
    ShowChooser();
    Edit2->setText(form2_->Edit1->text());
}

Choices TForm1::Gathered() const {
    Choices c;
    // Only the program folder gets its closing slash here; the image box goes over as it stands in
    // the field. Both keep the file system's bytes, while the other texts are turned into 8-bit
    // ones.
    c.ProgramFolder = zelk::WithTrailingSlash(PathBytes(Edit1->text()));
    c.ImageBox = PathBytes(Edit2->text());
    c.ImageBoxAet = Bytes(Edit3->text());
    c.MoveAet = Bytes(Edit4->text());
    c.Port = Bytes(Edit5->text());
    c.QrAet = Bytes(Edit6->text());
    c.Language = Bytes(ComboBox1->currentText());
    c.AutoFileManagement = CheckBox1->isChecked();
    c.Days = SpinEdit1->value();
    return c;
}

void TForm1::FinishClick(QObject* sender) {
    const Mode mode = sender == this ? Mode::Update : Mode::Fresh;
    // Taken once, so that the checks, the installation and the messages all speak of the same
    // folder and values.
    const Choices c = Gathered();
    // The request to close the workstation comes before the progress; the installation itself
    // checks again.
    auto ask = [this](const std::string& request) { return start_.AskToClose && start_.AskToClose(Text(request)); };
    bool serverStopped = false, byService = false;
    std::string why;
    // A folder that cannot be written is told before anything is stopped or changed.
    if (const std::string readOnly = ReadOnlyRefusal(c.ProgramFolder); !readOnly.empty())
        report_.Refused = kMsgInstallCancelled + ("\n" + readOnly);
    else if (!ReleaseProgramFolder(c.ProgramFolder, ask, serverStopped, why, &byService))
        report_.Refused = kMsgInstallCancelled + ("\n" + why);
    // Install runs only when neither check refused. Its report replaces report_ as a whole, which
    // is why the outcome of ReleaseProgramFolder is held in local variables until then.
    if (report_.Refused.empty()) {
        form3_->ProgressBar1->setValue(0);
        form3_->show();
        report_ = Install(c, mode, start_.Where, [this] { form3_->StepIt(); }, ask);
        // A server stopped by ReleaseProgramFolder before the installation would be missing from
        // Install's own report, so both findings are joined for the message below.
        report_.ServerStopped = report_.ServerStopped || serverStopped;
        report_.ServerByService = report_.ServerByService || byService;
        form3_->close();
    }
    // Covers a refusal before the installation and one from Install itself. Neither registers the
    // program nor deletes the installer.
    if (!report_.Refused.empty()) {
        if (start_.ShowMessage) start_.ShowMessage(Text(report_.Refused));
        End();
        return;
    }
    // The uninstall entry names the uninstaller: without it there is nothing to name.
    if (InstalledFile(c.ProgramFolder, kUninstallerName) && !RegisterProgram(c.ProgramFolder))
        report_.Failures.push_back("uninstall entry in " + platform::registryFilePath());
    if (report_.ok()) {
        std::string done = mode == Mode::Update ? kMsgUpdateDone : kMsgInstallDone;
        done += KeptFilesText(report_, c.ProgramFolder);
        // A server the service started has no workstation to start it again.
        if (report_.ServerStopped && report_.ServerByService)
            done.append("\n").append(StartServerAgain(c.ProgramFolder, true));
        else if (report_.ServerStopped)
            done += "\nThe store server of " + c.ProgramFolder + " was stopped; the workstation starts it again.";
        if (start_.ShowMessage) start_.ShowMessage(Text(done));
        // Comes after the message has been shown, and only when no step failed.
        SelfDelete(start_.InstallerPath, start_.Where.SetupFolder);
    } else {
        // Nothing of the installer goes when a step failed: it is needed to try again.
        std::string text = kMsgFailedHeader;
        for (const std::string& f : report_.Failures) text += "\n" + f;
        if (!report_.Advice.empty()) text += "\n" + report_.Advice;
        text += KeptFilesText(report_, c.ProgramFolder);
        if (report_.ServerStopped && report_.ServerByService)
            text.append("\n").append(StartServerAgain(c.ProgramFolder, true));
        if (start_.ShowMessage) start_.ShowMessage(Text(text));
    }
    End();
}

// ---- the uninstaller ----

int RunUninstaller(const std::string& uninstallerPath, const Places& places,
                   const std::function<bool(const QString&)>& confirm, const std::function<void(const QString&)>& show,
                   const std::function<bool(const QString&)>& askToClose) {
    // The folder to remove is the one the uninstaller lies in: "/opt/varkon/tool" gives
    // "/opt/varkon/".
    const std::string folder = zelk::WithTrailingSlash(std::filesystem::path(uninstallerPath).parent_path().string());
    const QString question = "Remove Varkon Workstation from " + Text(folder) +
                             "?\nThe image box, the database, ZelkServer.txt and your lists and settings are kept.";
    // Returns 1 when the user declines, 0 when all was removed and 2 when the removal was refused
    // or failed. Both confirm and show are called without a test and must be set; askToClose may
    // be empty, which counts as no.
    if (!confirm(question)) return 1;
    const Report r = Uninstall(folder, places, uninstallerPath,
                               [&](const std::string& request) { return askToClose && askToClose(Text(request)); });
    if (r.ok()) {
        show(Text(kMsgRemoved + PutBackText(r, folder)));
        return 0;
    }
    // A refusal is shown alone, without the list of failures and the advice that follow for a
    // removal with failed steps.
    if (!r.Refused.empty()) {
        show(Text(r.Refused));
        return 2;
    }
    std::string text = kMsgNotRemovedHeader;
    for (const std::string& f : r.Failures) text += "\n" + f;
    show(Text(text + PutBackText(r, folder) + "\n" + NotRemovedAdvice(folder)));
    return 2;
}

}  // namespace varkon::pelmora
