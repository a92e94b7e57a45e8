// Every form and dialog of the workstation under the shipped language files, as a person sees
// them: in an English installation (the installer's custom.ini) no text is German, in a German
// one (Lang/DE.ini) no text is English where the file has German for it, each component shows
// its own form's text, the search fields are named by their labels, and the hanging-protocol
// editor's choices read as they should.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QImage>
#include <QMenuBar>
#include <QFontMetrics>
#include <QStyle>
#include <QPushButton>
#include <QTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <map>
#include <set>

#include "browser/forms/study_browser_form.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "viewer/export/export_part.h"
#include "viewer/viewer_form.h"
#include "platform/ini.h"
#include "platform/testing/tempdir.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;
using namespace varkon;

namespace {

std::string B(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// The workstation's forms made as its start makes them, translated from `languageFile` as its
// start does (copied to custom.ini in the program folder).
struct Workstation {
    varkon::testing::TempDir dir{"b51lang"};
    browser::TStudyBrowserForm* browser = nullptr;
    core::TProcessLogForm* log = nullptr;
    std::vector<QWidget*> forms;
    explicit Workstation(const fs::path& languageFile) {
        fs::copy_file(languageFile, dir / "custom.ini");
        browser::TStartInfo start;
        start.ProgramFolder = dir.str() + "/";
        start.ExecutablePath = dir.str() + "/varkon";
        browser = new browser::TStudyBrowserForm(start);
        log = new core::TProcessLogForm(nullptr, dir.str() + "/Logs/");
        browser->CreateDialogs(log);
        browser->ApplyCustomCaptions();
        browser::AttachStudySearchTexts(*browser);  // as the start does: the study list's column titles
        // The viewer's header dump is made at its first use, as a person opens it.
        if (browser->ViewerForm && browser->ViewerForm->ExportPart) browser->ViewerForm->ExportPart->HeaderDumpForm();
        std::vector<QWidget*> roots{browser, log};
        if (browser->ViewerForm) roots.push_back(browser->ViewerForm);
        forms = core::FormsBelow(roots);
    }
    ~Workstation() {
        delete browser;
        delete log;
    }
    QWidget* form(const char* name) const {
        for (QWidget* f : forms)
            if (f->objectName() == name) return f;
        return nullptr;
    }
};

// Every text a person can meet on a form: its title, the texts of what it owns (named or not),
// list items and message lines, each with where it stands.
std::vector<std::pair<std::string, std::string>> ShownTexts(QWidget* form, const std::vector<QWidget*>& forms) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string f = form->objectName().toStdString();
    out.push_back({f, B(form->windowTitle())});
    std::vector<QObject*> all;
    std::function<void(QObject*)> walk = [&](QObject* p) {
        for (QObject* c : p->children()) {
            if (auto* w = qobject_cast<QWidget*>(c)) {
                if (std::find(forms.begin(), forms.end(), w) != forms.end()) continue;
                if (w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
            }
            all.push_back(c);
            walk(c);
        }
    };
    walk(form);
    for (QObject* c : all) {
        std::string where = f + "." + c->objectName().toStdString() + " (" + c->metaObject()->className() + ")";
        if (c->objectName().isEmpty() && c->parent()) where += " in " + c->parent()->objectName().toStdString();
        auto add = [&](const QString& t) {
            if (!t.trimmed().isEmpty()) out.push_back({where, B(t)});
        };
        if (auto* l = qobject_cast<QLabel*>(c)) add(l->text());
        else if (auto* b = qobject_cast<QAbstractButton*>(c)) add(b->text());
        else if (auto* g = qobject_cast<QGroupBox*>(c)) add(g->title());
        else if (auto* m = qobject_cast<QMenu*>(c)) add(m->title());
        else if (auto* a = qobject_cast<QAction*>(c)) add(a->text());
        else if (auto* t = qobject_cast<QTabWidget*>(c)) {
            for (int i = 0; i < t->count(); ++i) add(t->tabText(i));
        } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
            for (int i = 0; i < cb->count(); ++i) add(cb->itemText(i));
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(c); memo && memo->isReadOnly()) {
            for (const QString& line : memo->toPlainText().split('\n')) add(line);
        }
        if (c->metaObject()->indexOfProperty("Caption") >= 0) add(c->property("Caption").toString());
    }
    return out;
}

std::set<std::string> Values(const platform::IniFile& ini) {
    std::set<std::string> v;
    for (const std::string& s : ini.sections())
        for (const std::string& k : ini.keys(s)) v.insert(ini.readString(s, k));
    return v;
}

const fs::path kLang = fs::path(VARKON_SOURCE_DIR) / "Lang";
const fs::path kInstallerCustom = fs::path(VARKON_BINARY_DIR) / "dist" / "custom.ini";

// Texts of the language a person did not choose: the other file's value wherever both files
// give a text for the same key and the texts differ, except words that the chosen file uses
// too (a word the same in both languages).
std::set<std::string> OtherLanguage(const fs::path& other, const fs::path& chosen) {
    const platform::IniFile a(other.string()), b(chosen.string());
    const std::set<std::string> own = Values(b);
    std::set<std::string> foreign;
    for (const std::string& s : a.sections())
        for (const std::string& k : a.keys(s)) {
            const std::string x = a.readString(s, k), y = b.readString(s, k);
            if (!x.empty() && !y.empty() && x != y && !own.count(x)) foreign.insert(x);
        }
    return foreign;
}

void ExpectOnlyItsOwnLanguage(const fs::path& languageFile, const fs::path& otherFile) {
    Workstation w(languageFile);
    const platform::IniFile ini(languageFile.string());
    const std::set<std::string> foreign = OtherLanguage(otherFile, languageFile);
    ASSERT_GT(w.forms.size(), 20u);
    for (QWidget* form : w.forms) {
        const std::string section = form->objectName().toStdString();
        for (const auto& [where, text] : ShownTexts(form, w.forms))
            EXPECT_FALSE(foreign.count(text)) << where << " shows \"" << platform::cp1252ToUtf8(text) << "\"";
        // A named component shows its own form's text for it.
        for (QObject* c : core::OwnedComponents(form, w.forms)) {
            const std::string key = section + "." + c->objectName().toStdString() + ".Caption";
            const std::string wanted = ini.readString(section, key);
            if (wanted.empty()) continue;
            QString shown;
            if (auto* l = qobject_cast<QLabel*>(c)) shown = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(c)) shown = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(c)) shown = g->title();
            else if (c->metaObject()->indexOfProperty("Caption") >= 0) shown = c->property("Caption").toString();
            else continue;
            EXPECT_EQ(B(shown), wanted) << key;
        }
        // A choice list shows its form's items.
        for (QObject* c : core::OwnedComponents(form, w.forms)) {
            auto* combo = qobject_cast<QComboBox*>(c);
            if (!combo) continue;
            for (int i = 0; i < combo->count(); ++i) {
                const std::string key = section + "." + c->objectName().toStdString() + ".items[" + std::to_string(i) + "]";
                const std::string wanted = ini.readString(section, key);
                if (!wanted.empty()) EXPECT_EQ(B(combo->itemText(i)), wanted) << key;
            }
        }
    }
}

// ---- the word-list judge: which language a shown word belongs to, decided by the system's
// English and German word lists, not by the shipped language files ----

struct WordList {
    std::unordered_set<std::string> words;  // lower case, UTF-8
    explicit WordList(const char* path) {
        std::ifstream in(path);
        std::string w;
        while (std::getline(in, w))
            if (!w.empty() && w.find('\'') == std::string::npos) words.insert(QString::fromStdString(w).toLower().toStdString());
    }
    bool has(const QString& w) const { return words.count(w.toLower().toStdString()) > 0; }
};

const WordList& English() {
    static const WordList l("/usr/share/dict/american-english");
    return l;
}
const WordList& German() {
    static const WordList l("/usr/share/dict/ngerman");
    return l;
}

// Words a person reads the same in both languages that one of the lists lacks, and names.
const std::set<QString> kBothLanguages = {
    "viewer", "hanging", "abdomen", "cobb", "jpeg", "jpg", "overlay", "lite", "secondary", "capture",
    "frames", "explorer", "application", "entity", "olvet", "varkon", "zelk", "orthoview", "scoutpilot",
    "dicomdir", "storescu", "storescp", "nerocmd", "seccap", "imagebox", "worklist", "smtp", "pop",
    "twain", "roi", "mpr", "vrt", "mip", "sdd", "tla", "dcm", "avi", "bmp", "tif", "tiff", "png",
    "example", "www", "org", "https", "http", "uidl", "winwidth", "wincenter", "orex", "xcan", "laplace",
    "mediastinum", "sync", "fps", "dpi", "megabyte", "mb", "cd", "dvd", "rw", "uid", "pacs", "his", "ris",
    "hl7", "aet", "ip", "voi", "lut", "sw", "ok", "login", "e-mail", "email", "mail", "online", "offline",
};

bool Skipped(const QString& w) {
    if (w.size() < 3) return true;
    if (w == w.toUpper()) return true;  // acronyms and DICOM's defined terms
    return kBothLanguages.count(w.toLower()) > 0;
}

// The words of a text that belong to the language a person did not choose.
std::vector<QString> ForeignWords(const QString& text, bool germanInstalled) {
    static const QRegularExpression word(QStringLiteral("[A-Za-z\\x{C0}-\\x{FF}]+"));
    static const QRegularExpression umlaut(QStringLiteral("[\\x{C4}\\x{D6}\\x{DC}\\x{E4}\\x{F6}\\x{FC}\\x{DF}]"));
    std::vector<QString> out;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        if (Skipped(w)) continue;
        const bool en = English().has(w), de = German().has(w) || w.contains(umlaut);
        if (germanInstalled ? (en && !de) : (de && !en)) out.push_back(w);
    }
    return out;
}

// Every text of a form a person can read, tooltips and column headers too.
std::vector<std::pair<std::string, QString>> ReadableTexts(QWidget* form, const std::vector<QWidget*>& forms) {
    std::vector<std::pair<std::string, QString>> out;
    for (const auto& [where, text] : ShownTexts(form, forms)) out.push_back({where, QString::fromStdString(platform::cp1252ToUtf8(text))});
    const std::string f = form->objectName().toStdString();
    for (QObject* c : form->findChildren<QObject*>()) {
        // What belongs to another form is read with that form.
        QObject* owner = c->parent();
        while (owner && owner != form && std::find(forms.begin(), forms.end(), owner) == forms.end()) owner = owner->parent();
        if (owner != form) continue;
        const std::string where = f + "." + c->objectName().toStdString() + " (" + c->metaObject()->className() + ")";
        if (auto* w = qobject_cast<QWidget*>(c); w && !w->toolTip().isEmpty()) out.push_back({where + " hint", w->toolTip()});
        // A hidden memo holds the notices and questions the form's code shows later.
        if (auto* memo = qobject_cast<QPlainTextEdit*>(c); memo && memo->isHidden() && !memo->isReadOnly())
            for (const QString& line : memo->toPlainText().split('\n'))
                if (!line.trimmed().isEmpty()) out.push_back({where + " line", line});
        if (auto* a = qobject_cast<QAction*>(c); a && !a->toolTip().isEmpty() && a->toolTip() != a->text())
            out.push_back({where + " hint", a->toolTip()});
        if (auto* h = qobject_cast<QHeaderView*>(c); h && h->model() && !h->isHidden())
            for (int i = 0; i < h->count(); ++i)
                out.push_back({where + " column", h->model()->headerData(i, h->orientation()).toString()});
    }
    return out;
}

// Each form as a person opens it: some fill texts (column titles from their hidden lists) when
// they are shown, and a question one asks on showing is answered No. The main window and the
// viewer are made ready by the start (the viewer needs a study) and are read as they are.
void ForEachShownForm(const Workstation& w, const std::function<void(QWidget*)>& read) {
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
    });
    dismiss.start(20);
    for (QWidget* form : w.forms) {
        const bool show = form != w.browser && form != w.browser->ViewerForm && !form->isVisible();
        if (show) {
            form->show();
            QApplication::processEvents();
        }
        read(form);
        if (show) form->hide();
    }
}

void ExpectOnlyWordsOf(const fs::path& languageFile, bool germanInstalled) {
    Workstation w(languageFile);
    ASSERT_GT(w.forms.size(), 20u);
    const QStringList fonts = QFontDatabase::families();
    std::set<std::string> reported;
    ForEachShownForm(w, [&](QWidget* form) {
        for (const auto& [where, text] : ReadableTexts(form, w.forms)) {
            if (fonts.contains(text.section('=', 0, 0))) continue;  // the font box lists the system's fonts
            // Lists of values, not texts: the border densities a DICOM printer is sent, and the
            // printers of this machine.
            if (where.rfind("DicomSettingsForm.Density (", 0) == 0 || where.rfind("PrintPreviewForm.PrinterCombo (", 0) == 0)
                continue;
            const std::vector<QString> foreign = ForeignWords(text, germanInstalled);
            if (foreign.empty() || !reported.insert(where + text.toStdString()).second) continue;
            QStringList words;
            for (const QString& f : foreign) words << f;
            ADD_FAILURE() << where << " shows \"" << text.toStdString() << "\" (" << words.join(", ").toStdString()
                          << (germanInstalled ? " is English)" : " is German)");
        }
    });
}

// Every visible column title and push button caption fits its place, measured with the font it
// is painted in and the style's margins.
void ExpectCaptionsFit(const fs::path& languageFile) {
    Workstation w(languageFile);
    ForEachShownForm(w, [&](QWidget* form) {
        const std::string f = form->objectName().toStdString();
        for (auto* h : form->findChildren<QHeaderView*>()) {
            // The main window is not shown here; its list's titles are measured all the same.
            // A list of another form is measured with that form.
            if (h->isHidden() || !h->model() || h->orientation() != Qt::Horizontal) continue;
            if (h->window() != form && std::find(w.forms.begin(), w.forms.end(), h->window()) != w.forms.end()) continue;
            const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
            for (int i = 0; i < h->count(); ++i) {
                if (h->isSectionHidden(i) || h->sectionSize(i) == 0) continue;
                const QString t = h->model()->headerData(i, Qt::Horizontal).toString();
                const int need = QFontMetrics(h->font()).horizontalAdvance(t) + 2 * margin;
                EXPECT_LE(need, h->sectionSize(i)) << f << "." << h->parent()->objectName().toStdString() << " column "
                                                    << i << " \"" << t.toStdString() << "\" is cut";
            }
        }
        for (auto* b : form->findChildren<QPushButton*>()) {
            if (!b->isVisible() || b->text().isEmpty()) continue;
            const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            const QString t = QString(b->text()).remove('&');
            const int need = QFontMetrics(b->font()).horizontalAdvance(t) + margin;
            EXPECT_LE(need, b->width()) << f << "." << b->objectName().toStdString() << " \"" << t.toStdString()
                                        << "\" is cut";
        }
    });
}

}  // namespace

// The judge is the system's word lists: a word of the other language is a fault wherever it
// stands, whatever the language files say.
TEST(LanguageFiles, EveryShownWordIsOfTheInstalledLanguage) {
    ASSERT_TRUE(fs::exists("/usr/share/dict/american-english") && fs::exists("/usr/share/dict/ngerman"))
        << "the word lists come with the set-up's packages wamerican and wngerman";
    ASSERT_TRUE(fs::exists(kInstallerCustom));
    {
        SCOPED_TRACE("English installation");
        ExpectOnlyWordsOf(kInstallerCustom, false);
    }
    {
        SCOPED_TRACE("German installation");
        ExpectOnlyWordsOf(kLang / "DE.ini", true);
    }
}

TEST(LanguageFiles, ColumnTitlesAndButtonCaptionsFit) {
    for (const fs::path& file : {kInstallerCustom, kLang / "DE.ini"}) {
        SCOPED_TRACE(file.string());
        ExpectCaptionsFit(file);
    }
}

// What a person looks at, in each language: the viewer's menus, the print manager, the report
// writer, the mail form and the DICOM settings, painted into the build folder's language-shots/.
// Each picture holds drawn text (dark pixels on the light form), not an empty rectangle.
TEST(LanguageFiles, ScreenshotsOfTheFormsInBothLanguages) {
    const fs::path out = fs::path(VARKON_BINARY_DIR) / "language-shots";
    fs::create_directories(out);
    auto darkPixels = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 80;
        return n;
    };
    for (auto [file, langName] : {std::pair{kInstallerCustom, "en"}, {kLang / "DE.ini", "de"}}) {
        const char* const lang = langName;  // a lambda may not capture a structured binding in every compiler
        Workstation w(file);
        ForEachShownForm(w, [&](QWidget* form) {
            const QString name = form->objectName();
            if (name == "PrintPreviewForm" || name == "ReportWriterForm" || name == "SendMailForm" ||
                name == "DicomSettingsForm") {
                const QImage img = form->grab().toImage();
                img.save(QString::fromStdString((out / (std::string(lang) + "-" + name.toStdString() + ".png")).string()));
                EXPECT_GT(darkPixels(img), 200) << lang << " " << name.toStdString();
            }
        });
        int i = 0;
        for (QAction* a : w.browser->ViewerForm->menuBar()->actions()) {
            QMenu* m = a->menu();
            if (!m) continue;
            m->adjustSize();
            const QImage img = m->grab().toImage();
            img.save(QString::fromStdString((out / (std::string(lang) + "-ViewerMenu" + std::to_string(i++) + ".png")).string()));
            EXPECT_GT(darkPixels(img), 50) << lang << " " << m->objectName().toStdString();
        }
    }
}

TEST(LanguageFiles, AnEnglishInstallationShowsNoGerman) {
    ASSERT_TRUE(fs::exists(kInstallerCustom)) << "the build lays out dist/ with the installer's custom.ini";
    ExpectOnlyItsOwnLanguage(kInstallerCustom, kLang / "DE.ini");
    ExpectOnlyItsOwnLanguage(kLang / "EN.ini", kLang / "DE.ini");  // what the first-run dialog copies
}

TEST(LanguageFiles, AGermanInstallationShowsNoEnglishWhereGermanIsShipped) {
    ExpectOnlyItsOwnLanguage(kLang / "DE.ini", kLang / "EN.ini");
}

// The radio choices of the hanging-protocol editor and the keyboard dialog keep their own
// captions; the search fields are named by their labels for a screen reader.
TEST(LanguageFiles, RadioCaptionsAndFieldNames) {
    struct Case {
        fs::path file;
        std::vector<std::string> zoom, window, keys;
        std::string patientName;
    };
    const std::vector<Case> cases = {
        {kInstallerCustom, {"Best Fit", "Original (1:1)", "Custom"}, {"Default", "Auto", "Custom (W/C)"},
         {"None", "STRG", "ALT"}, "Patient name"},
        {kLang / "DE.ini", {"Optimal einpassen", "Original (1:1)", "Benutzerdefiniert"},
         {"Standard", "Auto", "Benutzerdefiniert (W/C)"}, {"Keine", "STRG", "ALT"}, "Patientenname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        Workstation w(c.file);
        auto items = [&](const char* form, const char* group) {
            std::vector<std::string> v;
            QWidget* f = w.form(form);
            if (!f) return v;
            if (auto* g = f->findChild<QGroupBox*>(group))
                for (auto* r : g->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) v.push_back(B(r->text()));
            return v;
        };
        EXPECT_EQ(items("HangingProtocolForm", "gbZoom"), c.zoom);
        EXPECT_EQ(items("HangingProtocolForm", "gbWindow"), c.window);
        EXPECT_EQ(items("KeyboardForm", "rgAddKeys"), c.keys);
        auto* edit = w.browser->findChild<QLineEdit*>("Edit2");
        ASSERT_NE(edit, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(edit);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(B(a->text(QAccessible::Name)), c.patientName);
    }
}
