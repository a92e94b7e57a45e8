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
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "browser/forms/study_browser_form.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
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
        const std::string where = f + "." + c->objectName().toStdString();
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

}  // namespace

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
