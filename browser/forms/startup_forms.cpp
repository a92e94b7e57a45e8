/*
 * Lays out four start-up dialogs in code and handles their clicks and first showing. Each gets its
 * ties to the rest of the program through std::function members that the owner fills after
 * construction, so work that needs them waits for showEvent, and an unset one is skipped. In the
 * language dialog, picking an item copies that language file over custom.ini at once, while Accept
 * records the index for the caller to read after exec(). The splash runs its purge from a zero
 * timer after the show and closes by timer or click. Widgets have Qt parents, which delete them.
 */
#include "browser/forms/startup_forms.h"
#include "browser/forms/program_life.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>

#include "browser/helpers/browser_helpers.h"
#include "core/helpers/processes.h"
#include "dorrit/common/zelk_config.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {
// Program strings are Windows-1252 while fromStdString expects UTF-8, so a name such as
// "Espa\xF1ol" must pass through here before a widget shows it. S is the way back.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// Changes ASCII letters only, whatever the locale; bytes such as \xF1 stay as they are.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The splash and About picture: the product's name on a dark ground.
QPixmap ProductPicture(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(QColor(20, 40, 80));
    QPainter p(&pm);
    p.setPen(QColor(230, 230, 240));
    // Font sizes follow the height: 324 gives 54 points here and 14 for the second line, 120 gives
    // 20 and, by the lower bound, 8.
    QFont f("Liberation Sans", h / 6, QFont::Bold);
    p.setFont(f);
    p.drawText(QRect(0, 0, w, h * 2 / 3), Qt::AlignCenter, "Varkon");
    f.setPointSize(std::max(8, h / 22));
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, h / 2, w, h / 3), Qt::AlignCenter, "DICOM workstation");
    return pm;
}
}  // namespace

// The lookup ignores ASCII case, so "de.ini" gives "Deutsch"; an unlisted "Nl.ini" gives "Nl" in
// its own case. The result is Windows-1252 and needs Q before display.
std::string LanguageDisplayName(const std::string& fileName) {
    // The French literal is split because a hex escape takes in all hex digits that follow, and
    // the "a" of "ais" is one.
    static const std::map<std::string, std::string> names = {
        {"EN.INI", "English"},   {"DE.INI", "Deutsch"},   {"ES.INI", "Espa\xF1ol"},  {"PT.INI", "Portugu\xEAs"},
        {"IT.INI", "Italiano"},  {"FI.INI", "Soumalainen"}, {"PL.INI", "Polski"},   {"FR.INI", "Fran\xE7" "ais"},
        {"JP.INI", "Japanese"},  {"RU.INI", "Ruski"},     {"RS.INI", "Srpski"},      {"TR.INI", "T\xFCrk"},
        {"BR.INI", "Brazilian Portuguese"}};
    auto it = names.find(Upper(fileName));
    if (it != names.end()) return it->second;
    return fs::path(fileName).stem().string();
}

// The callbacks are still empty here, so the server's title and port are read in showEvent; until
// then the fields hold their presets.
TFirstTime::TFirstTime(const std::string& programFolder, QWidget* parent)
    : QDialog(parent), programFolder_(zelk::WithTrailingSlash(programFolder)) {
    setObjectName("FirstTime");
    setWindowTitle("Select Language");
    auto* g1 = new QGroupBox("Select your language", this);
    g1->setObjectName("GroupBox1");
    cbLang = new QComboBox(g1);
    cbLang->setObjectName("cbLang");
    (new QVBoxLayout(g1))->addWidget(cbLang);
    auto* g2 = new QGroupBox("Server Settings", this);
    g2->setObjectName("GroupBox2");
    auto* l1 = new QLabel("AET", g2);
    l1->setObjectName("Label1");
    Edit1 = new QLineEdit("OLVETSERVER", g2);
    Edit1->setObjectName("Edit1");
    auto* l2 = new QLabel("Port", g2);
    l2->setObjectName("Label2");
    // 104 needs privileges on this system; the design default is a port anyone may open.
    Edit2 = new QLineEdit("11112", g2);
    Edit2->setObjectName("Edit2");
    // What the two values are for: a new user meets them before any other window.
    auto* l3 = new QLabel("The name under which the DICOM nodes send images to this workstation (its AE title, "
                          "up to 16 characters).", g2);
    l3->setObjectName("Label3");
    auto* l4 = new QLabel("The network port on which this workstation receives the images (1 to 65535).", g2);
    l4->setObjectName("Label4");
    for (QLabel* l : {l3, l4}) l->setWordWrap(true);
    auto* gl = new QVBoxLayout(g2);
    // The casts give the braced list a single element type, without which the loop would not
    // compile. The order puts each explanation below its field.
    for (QWidget* w : {static_cast<QWidget*>(l1), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(l3),
                       static_cast<QWidget*>(l2), static_cast<QWidget*>(Edit2), static_cast<QWidget*>(l4)})
        gl->addWidget(w);
    Button1 = new QPushButton("Accept", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    auto* v = new QVBoxLayout(this);
    v->addWidget(g1);
    v->addWidget(g2);
    v->addWidget(Button1);
    setFixedSize(380, 400);

    // FormCreate: the language files, "English" chosen (the last such item, else the first).
    const std::string lang = zelk::FindInFolder(programFolder_, "Lang");
    langFolder_ = lang.empty() ? programFolder_ + "Lang/" : zelk::WithTrailingSlash(lang);
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the list holds what was found so far, perhaps nothing.
    for (fs::directory_iterator it(langFolder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // More than four characters means a bare ".ini" is skipped while "a.ini" is taken.
        if (name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".INI") files.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the item indexes the same from run to run as
    // long as the files are the same. The index leaves this dialog as LanguageIndex.
    std::sort(files.begin(), files.end());
    int english = -1;
    for (const auto& f : files) {
        // Path and item are added in the same pass, so item i of cbLang belongs to
        // LanguageFiles[i]; cbLangChange and LanguageInUse rely on that.
        LanguageFiles.push_back(langFolder_ + f);
        cbLang->addItem(Q(LanguageDisplayName(f)));
        if (LanguageDisplayName(f) == "English") english = cbLang->count() - 1;
    }
    if (cbLang->count() > 0) cbLang->setCurrentIndex(english >= 0 ? english : 0);
    // activated comes from a person's choice, not from setCurrentIndex, so preselecting an item
    // does not rewrite custom.ini.
    connect(cbLang, qOverload<int>(&QComboBox::activated), this, &TFirstTime::cbLangChange);
    connect(Button1, &QPushButton::clicked, this, &TFirstTime::Button1Click);
}

// Takes a bare file name and looks it up in langFolder_. When it is not found, custom.ini is
// removed. The captions are applied in either case, from whatever custom.ini then holds.
void TFirstTime::ChangeLanguage(const std::string& fileName) {
    std::error_code ec;
    const std::string custom = programFolder_ + "custom.ini";
    const std::string source = zelk::FindInFolder(langFolder_, fileName);
    // The language in use stays when the new one cannot be laid in its place.
    if (source.empty()) fs::remove(custom, ec);
    else platform::CopyWhole(source, custom);
    if (ApplyCustomCaptions) ApplyCustomCaptions();
}

int TFirstTime::LanguageInUse() const {
    const std::string custom = zelk::FindInFolder(programFolder_, "custom.ini");
    if (custom.empty()) return -1;
    const platform::IniFile inUse(custom);
    int best = -1;
    size_t bestShared = 0;
    for (size_t i = 0; i < LanguageFiles.size(); ++i) {
        const size_t shared = platform::IniFile(LanguageFiles[i]).sharedValues(inUse);
        // Strictly greater, starting from zero: counts of 5, 9 and 9 give index 1, the earlier of
        // the equals, and a file sharing nothing is never chosen.
        if (shared > bestShared) {
            best = int(i);
            bestShared = shared;
        }
    }
    return best;
}

// Runs at each showing, so the fields are filled again then. Exceptions stop here because they
// must not pass through Qt's event handling.
void TFirstTime::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    try {
        // The language the installation chose stays; only without one does English start.
        const int inUse = LanguageInUse();
        if (inUse >= 0) {
            // This selects the item without emitting activated, so the captions have to be applied
            // separately and custom.ini stays untouched.
            cbLang->setCurrentIndex(inUse);
            if (ApplyCustomCaptions) ApplyCustomCaptions();
        } else {
            ChangeLanguage("EN.ini");
        }
        // The current texts go in as defaults: a value the callback leaves alone returns to its
        // field unchanged.
        std::string aet = S(Edit1->text()), port = S(Edit2->text());
        if (ReadServerIni) ReadServerIni(aet, port);
        Edit1->setText(Q(aet));
        Edit2->setText(Q(port));
    } catch (...) {
    }
}

void TFirstTime::cbLangChange(int index) {
    if (index >= 0 && size_t(index) < LanguageFiles.size())
        ChangeLanguage(fs::path(LanguageFiles[size_t(index)]).filename().string());
}

void TFirstTime::Button1Click() {
    // Set before accept() ends the modal run. Closing the dialog another way leaves -1, though a
    // language picked meanwhile is already in custom.ini.
    LanguageIndex = cbLang->currentIndex();
    accept();
}

TVarkonLogoForm::TVarkonLogoForm(QWidget* parent) : QDialog(parent) {
    setObjectName("VarkonLogoForm");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(400, 324);
    // Starts without a picture; the main window copies ZelkImage's pixmap into it before exec().
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(0, 0, 400, 324);
    Image1->installEventFilter(this);
    ZelkImage = new QLabel(this);
    ZelkImage->setObjectName("ZelkImage");
    ZelkImage->setPixmap(ProductPicture(400, 324));
    ZelkImage->hide();
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setGeometry(20, 290, 360, 16);
    Gauge1->hide();
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(3000);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { close(); });
}

void TVarkonLogoForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Timer1->start();
    // Activation follows the show once the event loop of the modal run is up.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

// Runs once per splash, however often it is shown.
void TVarkonLogoForm::FormActivate() {
    if (activated_) return;
    activated_ = true;
    // Paints at once instead of queueing an update, since the purge below may keep the event loop
    // from painting.
    repaint();
    if (parentWidget()) parentWidget()->repaint();
    if (OnShown) OnShown();
    try {
        if (!LiteMode && PurgeOldLocalStudies) PurgeOldLocalStudies(this);
    } catch (...) {
    }
    // Inactive means the timer fired or was stopped during the purge. If the purge merely blocked
    // the event loop, the timer is still active and its overdue timeout closes the splash soon
    // after this returns.
    if (!Timer1->isActive()) {
        Timer1->start();
        close();
    }
}

bool TVarkonLogoForm::eventFilter(QObject* o, QEvent* e) {
    if (o == Image1 && e->type() == QEvent::MouseButtonPress) close();
    return QDialog::eventFilter(o, e);
}

TDisclaimForm::TDisclaimForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DisclaimForm");
    setWindowTitle("Disclaimer");
    // Tag carries the answer: 1 after Accept, 0 after Reject or closing the window. Both buttons
    // use close(), which ends exec() as rejected, so a caller has to read Tag and not the result
    // code.
    setProperty("Tag", 0);
    WebBrowser1 = new QTextBrowser(this);
    WebBrowser1->setObjectName("WebBrowser1");
    WebBrowser1->setHtml("<p>This program is no medical device for primary diagnosis. Use it at your own risk.</p>");
    Button1 = new QPushButton("Accept", this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton("Reject", this);
    Button2->setObjectName("Button2");
    auto* v = new QVBoxLayout(this);
    v->addWidget(WebBrowser1);
    auto* h = new QHBoxLayout;
    h->addWidget(Button1);
    h->addWidget(Button2);
    v->addLayout(h);
    connect(Button1, &QPushButton::clicked, this, [this] {
        setProperty("Tag", 1);
        close();
    });
    connect(Button2, &QPushButton::clicked, this, [this] { close(); });
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(ProductPicture(300, 120));
    Image1->installEventFilter(this);
    // Never shown: it holds the title's pattern as a widget text, and showEvent fills in a copy,
    // so "%s" is still there for the next showing.
    VersionCaption = new QLabel("Software version %s", this);
    VersionCaption->setObjectName("VersionCaption");
    VersionCaption->hide();
    Label1 = new QLabel("Varkon", this);
    Label1->setObjectName("Label1");
    QFont f = Label1->font();
    f.setPointSize(16);
    f.setBold(true);
    Label1->setFont(f);
    Label4 = new QLabel("Click here to contact the support team", this);
    Label4->setObjectName("Label4");
    // The label takes the address as it is now. A later change of WebPage moves the click's target
    // but not this text; the same holds for ContactAddress below.
    Label14 = new QLabel(Q(WebPage), this);
    Label14->setObjectName("Label14");
    Label16 = new QLabel(Q(ContactAddress), this);
    Label16->setObjectName("Label16");
    auto* v = new QVBoxLayout(this);
    for (QWidget* w : {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label4),
                       static_cast<QWidget*>(Label14), static_cast<QWidget*>(Label16)})
        v->addWidget(w);
    for (QLabel* l : {Label4, Label14, Label16}) {
        l->setCursor(Qt::PointingHandCursor);  // the hand over the links
        // A QLabel has no clicked signal, so presses are caught in eventFilter.
        l->installEventFilter(this);
    }
}

void TAboutForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    const std::string version = VersionText ? VersionText() : std::string();
    // VersionText starts with a blank, trimmed for the title: " V 1.2.3" gives "Software version V
    // 1.2.3".
    const QString shownVersion = Q(version).trimmed();
    setWindowTitle(QString(VersionCaption->text()).replace("%s", shownVersion));
    // Lite mode rebuilds the whole text. Otherwise the version is appended only when absent, so a
    // second showing does not give "Varkon V 1.2.3 V 1.2.3"; an empty version counts as present.
    if (LiteMode) Label1->setText(Q(ProductName + " " + version));
    else if (!Label1->text().contains(Q(version))) Label1->setText(Label1->text() + Q(version));
}

bool TAboutForm::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress) {
        // The picture acts as a second support link. The press is not consumed and goes on to the
        // label.
        if (o == Label4 || o == Image1) Label4Click();
        else if (o == Label14) Label14Click();
        else if (o == Label16) Label16Click();
    }
    return QDialog::eventFilter(o, e);
}

void TAboutForm::Label4Click() {
    // The main window's caption goes into the subject, and an unset MainCaption leaves just the
    // prefix.
    SendMailByMapi(SupportAddress, "Support Request:" + (MainCaption ? MainCaption() : std::string()), nullptr,
                   nullptr, MailCommand);
}

void TAboutForm::Label16Click() {
    SendMailByMapi(ContactAddress, MainCaption ? MainCaption() : std::string(), nullptr, nullptr, MailCommand);
}

void TAboutForm::Label14Click() {
    if (OpenTarget) OpenTarget(WebPage);
}

}  // namespace varkon::browser
