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
#include <QFont>
#include <QGuiApplication>
#include <QDialog>
#include <QHeaderView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QMenu>
#include <QImage>
#include <QMenuBar>
#include <QFontMetrics>
#include <QStyle>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>
#include <map>
#include <optional>
#include <set>

#include "browser/forms/local_settings.h"
#include "browser/nodes/dicom_settings_pages.h"
#include "browser/nodes/node_settings.h"
#include "browser/forms/program_life.h"
#include "browser/forms/settings_forms.h"
#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/login_form.h"
#include "browser/open/study_opener.h"
#include "browser/regenerate/db_regenerator.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_search.h"
#include "browser/tag_editor/modify_form.h"
#include "browser/tag_editor/tag_editor_core.h"
#include "browser/worklist/worklist_browser.h"
#include "exchange/mail/forms/mail_forms.h"
#include "exchange/import/import_form.h"
#include "exchange/import/sane_scanner.h"
#include "exchange/import/scanner_dialogs.h"
#include "exchange/media/forms/burn_forms.h"
#include "exchange/print/print_forms.h"
#include "platform/testing/dcmtk_peer.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/helpers/dialog_hooks.h"
#include "core/localdb/pacs_database.h"
#include "core/helpers/qt/dialogs.h"
#include "core/netjobs/net_job.h"
#include "viewer/export/movie_form.h"
#include "viewer/export/header_dump_form.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "viewer/export/export_part.h"
#include "view/control/tdview.h"
#include "view/widgets/label3d.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_form.h"
#include "platform/ini.h"
#include "platform/testing/tempdir.h"
#include "platform/text1252.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // `presets`: the window presets the installation laid as windows.txt (none when empty).
    fs::path languageFile;
    explicit Workstation(const fs::path& languageFile, const fs::path& presets = {}) : languageFile(languageFile) {
        fs::copy_file(languageFile, dir / "custom.ini");
        if (!presets.empty()) fs::copy_file(presets, dir / "windows.txt");
        browser::TStartInfo start;
        start.ProgramFolder = dir.str() + "/";
        start.ExecutablePath = dir.str() + "/varkon";
        browser = new browser::TStudyBrowserForm(start);
        log = new core::TProcessLogForm(nullptr, dir.str() + "/Logs/");
        browser->CreateDialogs(log);
        browser->ApplyCustomCaptions();
        browser::AttachStudySearchTexts(*browser);  // as the start does: the study list's column titles
        // The viewer's header dump and movie dialog are made at their first use, as a person opens them.
        if (browser->ViewerForm && browser->ViewerForm->ExportPart) {
            browser->ViewerForm->ExportPart->HeaderDumpForm();
            browser->ViewerForm->ExportPart->AviWriterForm();
        }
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
const fs::path kDist = fs::path(VARKON_BINARY_DIR) / "dist";
const fs::path kInstallerCustom = kDist / "custom.ini";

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
    "pos",  // short for position in both
    "accession",  // German radiology says "Accession-Nr." for the DICOM Accession Number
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
        // A string grid draws its titles and cells itself.
        if (auto* g = qobject_cast<controls::TPubStrGrid*>(c); g && !g->isHidden())
            for (int r = 0; r < g->RowCount(); ++r)
                for (int col = 0; col < g->ColCount(); ++col)
                    if (g->ColWidths(col) > 0 && !g->Cells(col, r).empty())
                        out.push_back({where + " cell", QString::fromStdString(platform::cp1252ToUtf8(g->Cells(col, r)))});
        if (auto* h = qobject_cast<QHeaderView*>(c); h && h->model() && !h->isHidden())
            for (int i = 0; i < h->count(); ++i)
                out.push_back({where + " column", h->model()->headerData(i, h->orientation()).toString()});
    }
    return out;
}

// ---- the walk through the accessibility interface: what a screen reader meets is what the
// screen shows, texts passed through variables and texts libraries make included ----

// The texts read so far, each with where it was met; none while no walk runs.
std::vector<std::pair<std::string, QString>>* gAccessibleRead = nullptr;

// Every element below `root` as the accessibility interface gives it: its name, description and
// value, its children (menu entries, list, table and tree cells, header sections), and the items
// of its choice lists and menus, shown or not. Parts a person cannot see (a hidden control, a
// tab page not chosen) are passed over; a menu is read although it is closed.
void ReadAccessible(QWidget* root, const std::string& where) {
    if (!gAccessibleRead || !root) return;
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(root);
    if (!top) return;
    std::set<QAccessibleInterface*> seen;
    std::function<void(QAccessibleInterface*, const std::string&, int)> walk = [&](QAccessibleInterface* a, const std::string& at,
                                                                                   int depth) {
        if (!a || !a->isValid() || depth > 60 || seen.size() > 40000 || !seen.insert(a).second) return;
        // A cell of a column the view hides, or of a header it hides, is not on the screen.
        if (QAccessibleTableCellInterface* cell = a->tableCellInterface()) {
            QAccessibleInterface* table = cell->table();
            auto* tree = table ? qobject_cast<QTreeView*>(table->object()) : nullptr;
            auto* grid = table ? qobject_cast<QTableView*>(table->object()) : nullptr;
            const int column = cell->columnIndex();
            if ((tree && tree->isColumnHidden(column)) || (grid && grid->isColumnHidden(column))) return;
            if (a->role() == QAccessible::ColumnHeader &&
                ((tree && tree->isHeaderHidden()) || (grid && grid->horizontalHeader()->isHidden())))
                return;
        }
        QObject* o = a->object();
        auto* widget = qobject_cast<QWidget*>(o);
        if (widget && widget != root && !qobject_cast<QMenu*>(widget) && !widget->isVisibleTo(root)) return;
        const std::string here = o && !o->objectName().isEmpty() ? at + "." + o->objectName().toStdString() : at;
        for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
            const QString text = a->text(t);
            if (!text.trimmed().isEmpty()) gAccessibleRead->push_back({here, text});
        }
        // A closed choice list's items stand in its hidden popup.
        if (auto* combo = qobject_cast<QComboBox*>(o)) {
            for (int i = 0; i < combo->count(); ++i)
                if (!combo->itemText(i).trimmed().isEmpty()) gAccessibleRead->push_back({here + " item", combo->itemText(i)});
            return;
        }
        for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), here, depth + 1);
    };
    walk(top, where, 0);
    // Menus a right click opens hang below the window without being its accessible children.
    for (QMenu* menu : root->findChildren<QMenu*>())
        if (menu->parentWidget() && menu->parentWidget()->window() == root)
            walk(QAccessible::queryAccessibleInterface(menu), where + " menu", 1);
}

// What a person reads in a message or question box: its title, its text and its buttons.
struct ShownBox {
    std::string where;
    QStringList texts, buttons;
};

// Runs `work`; every message or question box that opens meanwhile is read as a person reads it,
// once it is on the screen, and then answered No (or closed).
void ReadingBoxes(const std::string& where, std::vector<ShownBox>* boxes, const std::function<void()>& work) {
    QTimer answer;
    std::set<QWidget*> readWindows;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (modal && !box && modal->isVisible() && gAccessibleRead && readWindows.insert(modal).second)
            ReadAccessible(modal, where + " (" + modal->objectName().toStdString() + ")");
        if (!box || !box->isVisible()) return;
        ReadAccessible(box, where + " box");
        ShownBox b{where, {box->windowTitle(), box->text(), box->informativeText()}, {}};
        for (QAbstractButton* button : box->buttons()) b.buttons << QString(button->text()).remove('&');
        if (boxes) boxes->push_back(b);
        if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
        else box->reject();
    });
    answer.start(20);
    work();
}

// Each form as a person opens it: some fill texts (column titles from their hidden lists) when
// they are shown, and a question one asks on showing is read and answered No. The main window
// and the viewer are made ready by the start (the viewer needs a study) and are read as they
// are; the job monitor is read after its table's first tick.
void ForEachShownForm(const Workstation& w, const std::function<void(QWidget*)>& read,
                      std::vector<ShownBox>* boxes = nullptr) {
    for (QWidget* form : w.forms) {
        ReadingBoxes(form->objectName().toStdString(), boxes, [&] {
            const bool show = form != w.browser && form != w.browser->ViewerForm && !form->isVisible();
            if (show) {
                form->show();
                QApplication::processEvents();
            }
            if (form == w.log) QTest::qWait(600);
            read(form);
            ReadAccessible(form, form->objectName().toStdString());
            if (show) form->hide();
        });
    }
}

// The questions and notices a person meets beyond the forms' showing: the shared question
// helper, the boxes the viewer, the export, the report writer and the job monitor build
// themselves, and the movie dialog's refusal of a wrong file name. Each is asked the way a
// person gets it, and read.
std::vector<ShownBox> AskTheQuestions(const Workstation& w) {
    std::vector<ShownBox> boxes;
    core::InstallQtDialogHooks();
    auto line = [&](const char* form, int i) {
        QWidget* f = w.form(form);
        auto* memo = f ? f->findChild<QPlainTextEdit*>("Messages") : nullptr;
        return memo ? memo->toPlainText().split('\n').value(i) : QString();
    };
    ReadingBoxes("the shared question (disc form, close)", &boxes,
                 [&] { core::AskQuestion("", B(line("BurnCDForm", 4))); });
    viewer::TViewerForm* viewer = w.browser->ViewerForm;
    if (viewer) {
        ReadingBoxes("hanging-protocol question", &boxes, [&] { viewer->AskYesNo(line("HangingProtocolForm", 0)); });
        ReadingBoxes("export question (header dump)", &boxes,
                     [&] { viewer->ExportPart->AskYesNo(line("DcmHeaderDumpForm", 0).toStdString()); });
        viewer::TAviWriterForm* movie = viewer->ExportPart->AviWriterForm();
        const auto ask = movie->AskSaveName;
        movie->AskSaveName = [](const std::string&, const std::string&) { return std::string("/tmp/movie.mp4"); };
        ReadingBoxes("movie dialog, a name without .avi", &boxes, [&] {
            movie->show();
            QApplication::processEvents();
            QTest::mouseClick(movie->TntBitBtn1, Qt::LeftButton);
        });
        movie->AskSaveName = ask;
        movie->hide();
    }
    if (QWidget* report = w.form("ReportWriterForm")) {
        ReadingBoxes("report writer, closed unsaved", &boxes, [&] {
            report->show();
            QApplication::processEvents();
            report->close();
        });
        report->hide();
    }
    // The job monitor with a job of the network library's: its row selected and "Terminate Job".
    core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    auto job = std::make_shared<core::TdcmNetThrdClass>();
    job->JobKind = core::kJobSend;
    core::JobList().Add(job);
    ReadingBoxes("job monitor, terminate", &boxes, [&] {
        w.log->show();
        w.log->RefreshJobs();
        QApplication::processEvents();
        auto* grid = w.log->findChild<controls::TPubStrGrid*>("ActiveThreads");
        auto* tabs = w.log->findChild<QTabWidget*>();
        if (tabs) tabs->setCurrentIndex(0);
        QApplication::processEvents();
        const QRect cell = grid->visualRect(grid->model()->index(2, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        w.log->RefreshJobs();
        QTest::mouseClick(w.log->findChild<QPushButton*>("TerminateBtn"), Qt::LeftButton);
    });
    core::JobList().Remove(job->Key());
    w.log->hide();
    return boxes;
}

// The texts a person meets on the roads where the program makes them as it runs: the image's
// right-click menu as it is built, a login refused, the status line of finished and running jobs,
// the regenerator's closing notice once it starts, the Modify refusals, the print manager's
// question and progress, the disc burn's notices, the tag editor's refusals, the job monitor's
// job kind, Help with nothing to open its page, a file cut in its pixel data in a view, and the
// titles the folder chooser and the about box take when they show.
std::vector<std::pair<std::string, QString>> DriveTheRoads(const Workstation& w, std::vector<ShownBox>* boxes) {
    std::vector<std::pair<std::string, QString>> out;
    auto add = [&](const std::string& where, const std::string& text8) {
        out.push_back({where, QString::fromStdString(platform::cp1252ToUtf8(text8))});
    };
    browser::TStudyBrowserForm& f = *w.browser;
    if (viewer::TViewerForm* v = f.ViewerForm) {
        v->BuildWindowPresetsMenu();
        for (QAction* a : v->Popup("Windows")->actions())
            if (!a->isSeparator()) out.push_back({"the image's window menu", a->text()});
        out.push_back({"3D export question", QString::fromStdString(v->ExportPart->Notice(1))});
    }
    if (f.LoginForm) {
        ReadingBoxes("login of an unknown user", boxes, [&] {
            f.LoginForm->show();
            QApplication::processEvents();
            f.LoginForm->cbUserBox->setEditText(QString::fromUtf8("Niemand J\xC3\xB6rg"));
            QTest::mouseClick(f.LoginForm->btEnter, Qt::LeftButton);
        });
        f.LoginForm->hide();
    }
    for (int kind : {core::kJobSend, core::kJobMove, core::kJobRetrieve})
        for (const std::pair<bool, int>& outcome : std::vector<std::pair<bool, int>>{{true, 2}, {false, 2}, {true, 1}}) {
            const auto [success, done] = outcome;
            std::vector<std::string> lines;
            for (int i = 0; i < 9; ++i) lines.push_back(f.StatusLineText(i));
            add("status line of a finished job",
                browser::BackgroundJobReport(kind, "PACS", "OWN", success, 2, done, "12:00:00", lines).Status);
        }
    add("status line of a send", f.StatusLineText(browser::kSendingInProgress, {"PACS"}));
    add("status line of a move", f.StatusLineText(browser::kMovingInProgress, {"PACS", "OWN"}));
    add("status line after cut jobs", f.StatusLineText(browser::kOneJobCutOff));
    add("status line after cut jobs", f.StatusLineText(browser::kJobsCutOff, {"2"}));
    add("direct send", f.StatusLineText(browser::kSendFailed));
    if (f.DBRegeneratorForm) {
        browser::TDbRegenerator& g = f.DBRegeneratorForm->Regenerator;
        f.DBRegeneratorForm->Prepare(g);
        for (const std::string* t : {&g.TextFinished, &g.TextAborted, &g.TextFailed, &g.TextNoSpace, &g.TextBackupDiffers,
                                     &g.TextNotAllReimported, &g.TextNotPaused})
            add("regenerator", *t);
    }
    if (f.StudyGrid) {
        const QStringList l = f.StudyGrid->toPlainText().split('\n');
        out.push_back({"Modify on a remote study", l.value(13)});
        out.push_back({"Modify on several series", l.value(21)});
    }
    if (auto* print = dynamic_cast<exchange::TPrintPreviewForm*>(w.form("PrintPreviewForm"))) {
        add("printer retry question", print->Message(exchange::TPrintPreviewForm::kRetryQuestion));
        add("print aborted", print->Message(exchange::TPrintPreviewForm::kAborted));
        out.push_back({"print progress", exchange::TPrintPreviewForm::ProgressText(1, 0, 1, print->progressFormat())});
    }
    if (auto* burn = dynamic_cast<exchange::TBurnCDForm*>(w.form("BurnCDForm"))) {
        add("nothing to burn", burn->Notice(exchange::TBurnCDForm::kNothingToBurn));
        add("disc not written", burn->Notice(exchange::TBurnCDForm::kDiscNotWritten, "/dev/sr0"));
    }
    if (f.ModifyDcmForm) {
        std::vector<std::string> notices;
        for (const QString& l : f.ModifyDcmForm->Refusals->toPlainText().split('\n')) notices.push_back(B(l));
        add("tag editor refusal", browser::TagEditorNotice(notices, browser::kValueDoesNotFit, {"Name (0010,0010)", "ISO_IR 6"}));
        add("tag editor refusal", browser::TagEditorNotice(notices, browser::kUnreadableValue,
                                                          {"Name (0010,0010)", "/x.dcm", browser::TagEditorNotice(notices, browser::kNoCharacterSet)}));
    }
    // The job monitor with a send job of the network library's.
    auto job = std::make_shared<core::TdcmNetThrdClass>();
    job->JobKind = core::kJobSend;
    core::JobList().Add(job);
    w.log->RefreshJobs();
    if (auto* grid = w.log->findChild<controls::TPubStrGrid*>("ActiveThreads"))
        for (int r = 1; r < grid->RowCount(); ++r) add("job monitor kind", grid->Cells(1, r));
    core::JobList().Remove(job->Key());
    // Help where nothing opens its page: a desktop of no known kind without a display, so that
    // xdg-open asks $BROWSER only, and that one fails. The notice comes beside the main window;
    // the address in it is no word of either language.
    {
        const fs::path broken = w.dir.path() / "browser-broken";
        std::ofstream(broken) << "#!/bin/sh\nexit 1\n";
        fs::permissions(broken, fs::perms::owner_all);
        std::map<std::string, std::optional<std::string>> saved;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "BROWSER"}) {
            const char* v = std::getenv(name);
            saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("BROWSER", broken.c_str(), 1);
        QTest::mouseClick(f.BitBtn7, Qt::LeftButton, {}, f.BitBtn7->rect().center());
        QMessageBox* notice = nullptr;
        for (int waited = 0; !notice && waited < 20000; waited += 50) {
            QTest::qWait(50);
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == "OpenFailedNotice" && t->isVisible()) notice = qobject_cast<QMessageBox*>(t);
        }
        for (const auto& [name, value] : saved)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        EXPECT_TRUE(notice) << "Help: no notice";
        if (notice) {
            const QString address = QString::fromUtf8(browser::kSupportPage);
            EXPECT_TRUE(notice->text().contains(address)) << notice->text().toStdString();
            out.push_back({"Help with nothing to open its page", QString(notice->text()).remove(address)});
            notice->close();
        }
    }
    // A file whose pixel data ends before its first image, in a view of the viewer: the reason
    // the view shows under its error.
    if (viewer::TViewerForm* v = f.ViewerForm) {
        const fs::path cut = w.dir.path() / "cut.dcm";
        fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", cut);
        fs::resize_file(cut, fs::file_size(cut) - 16384);
        v->dViewTF->setDCMfilename(QString::fromStdString(cut.string()));
        const view::render::Picture& shown = v->dViewTF->Engine().Shown();
        EXPECT_TRUE(shown.Error) << "the cut file was shown";
        out.push_back({"a file cut in its pixel data", view::TdView::ReasonText(shown)});
        out.push_back({"a view that could not read its file", view::TdView::HeadingText(shown)});
        // Forms the view does not show, a file that is gone and a frame the file lacks: the reason
        // painted under the error (and told in the box for the forms).
        const std::string samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
        const fs::path single = w.dir.path() / "single" / "ct.dcm";
        fs::create_directories(single.parent_path());
        fs::copy_file(samples + "CT_small.dcm", single);
        for (const std::string& file :
             {samples + "SC_rgb_rle_32bit.dcm", samples + "SC_rgb_rle_16bit.dcm", samples + "MR_small_jpeg_ls_lossless.dcm",
              (w.dir.path() / "gone.dcm").string(), single.string() + "#FRM5"}) {
            ReadingBoxes("a view that cannot show " + file, boxes, [&] {
                v->dViewTF->setDCMfilename(QString::fromStdString(file));
                QTest::qWait(300);  // the box follows the load
            });
            const view::render::Picture& refused = v->dViewTF->Engine().Shown();
            EXPECT_TRUE(refused.Error) << file;
            // The file's own path is no word of either language.
            out.push_back({"a view that cannot show " + file,
                           view::TdView::ReasonText(refused).remove(QString::fromStdString(file))});
        }
        // A key object selection (CT_small's class changed by DCMTK's dcmodify): the view says
        // what the object is in place of a picture.
        const fs::path ko = w.dir.path() / "ko.dcm";
        fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", ko);
        const std::string modify = "dcmodify -nb -m '(0008,0016)=1.2.840.10008.5.1.4.1.1.88.59' '" + ko.string() + "'";
        EXPECT_EQ(std::system(modify.c_str()), 0);
        v->dViewTF->setDCMfilename(QString::fromStdString(ko.string()));
        EXPECT_EQ(v->dViewTF->Engine().Shown().NoImageKind, view::render::Picture::NoImage::KeyObjectSelection);
        out.push_back({"a key object selection in a view", view::TdView::HeadingText(v->dViewTF->Engine().Shown())});
    }
    // The start with a socket folder that other accounts may use (mode 0777 in the runtime folder
    // the desktop gives): the notice beside the main window. The folder's path is no word of
    // either language.
    {
        const fs::path runtime = w.dir.path() / "runtime";
        fs::create_directories(runtime / "varkon");
        fs::permissions(runtime / "varkon", fs::perms::all);
        std::map<std::string, std::optional<std::string>> saved;
        for (const char* name : {"VARKON_IPC_DIR", "XDG_RUNTIME_DIR"}) {
            const char* v = std::getenv(name);
            saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        char a0[] = "varkon";
        char* argv[] = {a0};
        EXPECT_TRUE(browser::CheckSingleInstance(1, argv)) << "the start goes on without the check";
        for (const auto& [name, value] : saved)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        f.TellSocketFolderProblem();
        QMessageBox* notice = nullptr;
        for (int waited = 0; !notice && waited < 20000; waited += 20) {
            QTest::qWait(20);
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == "SocketFolderNotice" && t->isVisible()) notice = qobject_cast<QMessageBox*>(t);
        }
        EXPECT_TRUE(notice) << "socket folder open to others: no notice";
        if (notice) {
            const QString folder = QString::fromStdString((runtime / "varkon").string());
            EXPECT_TRUE(notice->text().contains(folder + " ")) << notice->text().toStdString();
            EXPECT_TRUE(notice->text().contains("0777")) << notice->text().toStdString();
            out.push_back({"socket folder open to others", QString(notice->text()).remove(folder)});
            notice->close();
        }
        browser::SetSocketFolderProblem({});
    }
    // A field left empty where a window preset or a mail address is added.
    for (const char* name : {"WinSettingsDialog", "AddrManagerForm"}) {
        QWidget* form = w.form(name);
        EXPECT_TRUE(form) << name;
        if (!form) continue;
        ReadingBoxes(std::string(name) + " with a field left empty", boxes, [&] {
            form->show();
            QApplication::processEvents();
            if (auto* d = dynamic_cast<viewer::TWinSettingsDialog*>(form)) {
                d->LabeledEdit1->clear();
                QTest::mouseClick(d->Button1, Qt::LeftButton);
            } else if (auto* m = dynamic_cast<exchange::mail::TAddrManagerForm*>(form)) {
                m->Edit1->clear();
                QTest::mouseClick(m->Button1, Qt::LeftButton);
            }
        });
        form->hide();
    }
    // Ctrl+Delete in the grids a person edits rows of: the question each grid's form gives it,
    // read from the box shown and answered Cancel (its OK and Cancel are Qt's own).
    for (const auto& [name, gridName] : std::vector<std::pair<const char*, const char*>>{
             {"DicomSettingsForm", "DicomNodeGrid"}, {"DicomSettingsForm", "PrinterNodeGrid"},
             {"WinSettingsDialog", "WindowGrid"}, {"AddrManagerForm", "MailAddrGrid"}, {"ProcessLogForm", "ActiveThreads"}}) {
        QWidget* form = w.form(name);
        auto* grid = form ? form->findChild<controls::TPubStrGrid*>(gridName) : nullptr;
        EXPECT_TRUE(grid) << name << "." << gridName;
        if (!grid) continue;
        std::vector<ShownBox> asked;
        const std::string where = std::string("Ctrl+Delete in ") + name + "." + gridName;
        int rows = 0;
        ReadingBoxes(where, &asked, [&] {
            form->show();
            QApplication::processEvents();
            // Three rows at least (two are never deleted), made after the showing: the job
            // monitor's tick fills its table anew.
            rows = grid->RowCount();
            if (rows < 3) grid->setRowCount(3);
            grid->setFocus();
            grid->setRow(grid->RowCount() - 1);
            QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        });
        form->hide();
        if (rows < 3 && grid->RowCount() == 3) grid->setRowCount(rows);
        EXPECT_EQ(asked.size(), 1u) << where << ": no question";
        for (const ShownBox& b : asked) out.push_back({where, b.texts.value(1)});
    }
    // The burner's causes as the burn form words them; the program's name and the writer's own
    // words are no words of either language.
    if (auto* burn = dynamic_cast<exchange::TBurnCDForm*>(w.form("BurnCDForm"))) {
        using exchange::BurnFault;
        for (const exchange::BurnProblem& p : {exchange::BurnProblem{BurnFault::WillNotFit},
                                               exchange::BurnProblem{BurnFault::AbortedByUser},
                                               exchange::BurnProblem{BurnFault::NoBurnProgram, 0, "xorriso"},
                                               exchange::BurnProblem{BurnFault::NoBurner},
                                               exchange::BurnProblem{BurnFault::StagingBusy},
                                               exchange::BurnProblem{BurnFault::StagingLeft, 2},
                                               exchange::BurnProblem{BurnFault::WriteFailed, 3}}) {
            const std::string text = burn->ProblemText(p);
            EXPECT_EQ(text.find("xorriso") != std::string::npos, p.Fault == BurnFault::NoBurnProgram) << text;
            out.push_back({"burn failure " + std::to_string(int(p.Fault)),
                           QString::fromStdString(platform::cp1252ToUtf8(text)).remove("xorriso")});
        }
        add("the closing question's image file", burn->Notice(exchange::TBurnCDForm::kDiscImage));
        // The form shows the cause where the burn's stage stood.
        burn->WriteDone({BurnFault::AbortedByUser});
        out.push_back({"burn aborted, the stage line", burn->CurrentJobLabel->text()});
    }
    // The import's refusals as a person meets them: a TIFF file cut off and a report added from
    // the file chooser, the scanner program that leaves a colour picture or a damaged one, and a
    // scan without any scanner. The files' paths are no words of either language.
    if (auto* import = dynamic_cast<exchange::TImport2DcmForm*>(w.form("Import2DcmForm"))) {
        const fs::path folder = w.dir.path() / "import";
        fs::create_directories(folder);
        auto make = [](const std::vector<std::string>& argv) {
            std::string line;
            for (const std::string& a : argv) line += "'" + a + "' ";
            EXPECT_EQ(std::system(line.c_str()), 0) << line;
        };
        const std::string colour = (folder / "colour.tif").string(), cut = (folder / "cut.tif").string();
        make({"convert", "-size", "30x20", "gradient:red-blue", "-depth", "8", "-compress", "none", colour});
        make({"convert", "-size", "200x200", "gradient:red-blue", "-depth", "8", "-compress", "none", cut});
        fs::resize_file(cut, fs::file_size(cut) / 2);
        const std::string report = "/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm";
        const std::string spooled = import->Env.ProgramFolder;
        auto shown = [&](const std::string& where, const std::function<void()>& work) {
            std::vector<ShownBox> met;
            ReadingBoxes(where, &met, work);
            EXPECT_EQ(met.size(), 1u) << where << ": no notice";
            for (const ShownBox& b : met) {
                QString text = b.texts.value(1);
                for (const std::string& path : {cut, report, colour, spooled})
                    text.remove(QString::fromStdString(path));
                text.remove(QRegularExpression(QStringLiteral("\\S*dx\\.tif")));
                out.push_back({where, text});
            }
        };
        import->show();
        QApplication::processEvents();
        shown("import of a cut TIFF file", [&] { import->AddFiles({cut}); });
        shown("import of a report", [&] { import->AddFiles({report}); });
        // The scanner program writes its picture where it is told, with the exposure text beside.
        for (const auto& [where, picture] : std::vector<std::pair<std::string, std::string>>{
                 {"scanner picture in colour", colour}, {"scanner picture damaged", cut}}) {
            const fs::path program = folder / "xr-scan";
            std::ofstream(program) << "#!/bin/sh\ncp '" << picture
                                   << "' \"$1\"\nprintf '[Body Part Examined]\\r\\nHAND\\r\\n' > \"$(dirname \"$1\")/dx.ini\"\n";
            fs::permissions(program, fs::perms::owner_all);
            import->Env.Scanner.XcanProgram = program.string();
            import->XCAN1Click();
            shown(where, [&] { QTest::mouseClick(import->OrexBtn, Qt::LeftButton); });
        }
        // SANE without a device: its configuration names no backend.
        {
            const fs::path sane = w.dir.path() / "sane";
            fs::create_directories(sane);
            std::ofstream(sane / "dll.conf") << "";
            const char* kept = std::getenv("SANE_CONFIG_DIR");
            const std::optional<std::string> saved = kept ? std::optional<std::string>(kept) : std::nullopt;
            ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
            shown("a scan without a scanner", [&] { QTest::mouseClick(import->TwainBtn, Qt::LeftButton); });
            if (saved) ::setenv("SANE_CONFIG_DIR", saved->c_str(), 1);
            else ::unsetenv("SANE_CONFIG_DIR");
        }
        import->hide();
        // The causes the file roads above do not reach, as the form words them.
        using exchange::ImportFault;
        for (ImportFault fault : {ImportFault::InputTooSmall, ImportFault::NoPixelData, ImportFault::NoImage,
                                  ImportFault::PaletteUnreadable, ImportFault::OnlyYbr8})
            add("import cause " + std::to_string(int(fault)), import->ProblemText({fault, "/x.dcm"}));
        // The scanner's causes in its device dialog's words and the form's for a scanner that
        // does not open; SANE's own message ("Device busy") and the device's name are no words of
        // either language.
        exchange::SaneScanner scanner;
        exchange::TSaneDeviceDialog dialog(scanner, "test:0", import);
        // Translated from the installation's file as the form does when the dialog opens (the
        // workstation's own copy went with the first-run dialog above).
        core::TranslateComponents({&dialog}, platform::IniFile(w.languageFile.string()));
        // A German text names them inside its own sentence; an English one may be SANE's alone.
        const bool german = w.languageFile.filename() == "DE.ini";
        auto withoutFacts = [german](const std::string& text8) {
            QString text = QString::fromStdString(platform::cp1252ToUtf8(text8));
            if (german)
                for (const char* fact : {"Device busy", "resolution", "many", "test:0"}) text.remove(QString::fromUtf8(fact));
            return text;
        };
        using exchange::SaneFault;
        for (int f = int(SaneFault::NoLibrary); f <= int(SaneFault::NoImage); ++f) {
            const exchange::SaneProblem p{SaneFault(f), "Device busy", "resolution", "many"};
            const std::string text = exchange::SaneProblemLine(dialog.Messages, 2, p);
            // The facts of the cause stand in its text.
            for (const std::string& fact : exchange::SaneProblemFacts(p))
                EXPECT_NE(text.find(fact), std::string::npos) << text;
            out.push_back({"scanner cause " + std::to_string(f), withoutFacts(text)});
        }
        for (int line : {3, 4})
            out.push_back({"a scanner that does not open",
                           withoutFacts(exchange::MessageLine(import->Messages, line, std::vector<std::string>{"test:0", "Device busy"}))});
    }
    // A study index with a folder in its place: the notice the local search gives, without the
    // folder's path.
    if (f.SearchController) {
        const fs::path root = w.dir.path() / "broken-index";
        fs::create_directories(root / "ZelkStudy.dir");
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(root.string() + "/");
        const core::StudyIndexFault fault = db.StudyIndexProblem();
        EXPECT_EQ(fault.Kind, core::StudyIndexFaultKind::NotAFile);
        const std::string text = browser::StudyIndexProblemText(fault, f.SearchController->GridLines);
        EXPECT_NE(text.find(fault.Path), std::string::npos) << text;
        out.push_back({"a study index that cannot be read",
                       QString::fromStdString(platform::cp1252ToUtf8(text)).remove(QString::fromStdString(fault.Path))});
    }
    // A start that fails before the main window comes: its message from the installation's
    // language file (in a program folder of its own: showing the first-run dialog above took the
    // workstation's).
    const fs::path installed = w.dir.path() / "installed";
    fs::create_directories(installed);
    fs::copy_file(w.languageFile, installed / "custom.ini");
    ReadingBoxes("a start that failed", boxes, [&] { browser::ShowStartFailure(installed.string() + "/"); });
    // The start's refusals of the screen and the system, read as the start reads them before the
    // forms are translated: from the language file.
    for (int line : {browser::kScreenTooSmall, browser::kTooFewColours, browser::kHardwareRequirements,
                     browser::kServerIniMissing})
        out.push_back({"start refusal " + std::to_string(line),
                       QString::fromStdString(browser::StartNoticeText(installed.string() + "/", line))});
    // The libraries' causes as the forms word them, each met on its road; the system's own
    // message and the paths are no words of either language.
    const std::string systemSays = std::strerror(ENOENT);
    const std::string missing = (w.dir.path() / "no-such-folder").string();
    auto shownOnce = [&](const std::string& where, const std::function<void()>& work) {
        std::vector<ShownBox> seen;
        ReadingBoxes(where, &seen, work);
        EXPECT_EQ(seen.size(), 1u) << where << ": no box was shown";
        for (const ShownBox& b : seen)
            out.push_back({where, QString(b.texts.value(1))
                                      .remove(QString::fromStdString(missing))
                                      .remove(QString::fromStdString(systemSays))});
    };
    // A mail sent with encryption on and no password.
    if (auto* mail = dynamic_cast<exchange::mail::TSendMailForm*>(w.form("SendMailForm")); mail && mail->Context.Settings) {
        auto* s = mail->Context.Settings;
        const bool encrypt = s->UseEncryption;
        const std::string password = s->EncryptionPassword;
        s->UseEncryption = true;
        s->EncryptionPassword.clear();
        mail->ComboBox1->setEditText("someone@example.org");
        shownOnce("a mail sent encrypted without a password", [&] { mail->Button1Click(); });
        s->UseEncryption = encrypt;
        s->EncryptionPassword = password;
    } else {
        ADD_FAILURE() << "no mail form with settings";
    }
    // The receiver connecting to a port where nothing listens: the status line names the cause.
    if (auto* rx = dynamic_cast<exchange::mail::TEMailInterface*>(w.form("EMailInterface")); rx && rx->Context.Settings) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Bound but not listening: a connection is refused.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        auto* s = rx->Context.Settings;
        const std::string host = s->PopServerName, port = s->PopServerPort;
        s->PopServerName = "127.0.0.1";
        s->PopServerPort = std::to_string(ntohs(a.sin_port));
        QToolButton* connectButton = nullptr;
        for (auto* b : rx->findChildren<QToolButton*>())
            if (b->defaultAction() == rx->CheckMail) connectButton = b;
        EXPECT_TRUE(connectButton);
        if (connectButton) QTest::mouseClick(connectButton, Qt::LeftButton);
        const QString status = rx->StatusBar1Panel1->text();
        EXPECT_TRUE(status.contains(QString::fromStdString("127.0.0.1:" + s->PopServerPort))) << status.toStdString();
        out.push_back({"the mail receiver, no server", QString(status).remove(QString::fromStdString("127.0.0.1:" + s->PopServerPort))});
        s->PopServerName = host;
        s->PopServerPort = port;
        ::close(fd);
    } else {
        ADD_FAILURE() << "no mail receiver with settings";
    }
    // The echo of a node whose port nothing listens on, as its test cell answers; and the
    // question after a printer refused a film.
    if (f.DicomSettingsForm)
        if (auto* pages = f.DicomSettingsForm->findChild<browser::TDicomSettingsPages*>("DicomSettingsPages")) {
            controls::TPubStrGrid& g = *pages->DicomNodeGrid;
            const int row = g.RowCount() - 1;
            browser::AddNodeRow(g, {"Closed", "CLOSEDAE", "127.0.0.1", std::to_string(varkon::testing::freePort())});
            out.push_back({"the echo of a closed port", QString::fromStdString(platform::cp1252ToUtf8(pages->EchoRow(&g, row)))
                                                            .remove(QStringLiteral("Closed"))});
            g.setRow(row);
            browser::DeleteNodeRow(g);
        }
    if (auto* print = dynamic_cast<exchange::TPrintPreviewForm*>(w.form("PrintPreviewForm"))) {
        core::TPrintConfig config;
        config.MagnificationType = "BICUBIC";
        config.BorderDensity = "BLACK";
        config.FilmSizeID = "14INX17IN";
        config.FilmOrientation = "PORTRAIT";
        // The printer's answer as a status alone, and naming the refused setting.
        zondra::DimseAnswer answer;
        answer.Answered = true;
        answer.Status = 0x0106;
        add("a printer refusing a film", exchange::RefusedFilmText(print->MessageLines(), "Film", config, answer));
        answer.Attributes = {0x20100060u};
        add("a printer refusing a film's magnification", exchange::RefusedFilmText(print->MessageLines(), "Film", config, answer));
    }
    if (viewer::TViewerForm* v = f.ViewerForm) {
        // The movie: no images to make it of, then a folder that is not there.
        viewer::TAviWriterForm* movie = v->ExportPart->AviWriterForm();
        const auto ask = movie->AskSaveName;
        const auto count = movie->FrameCount;
        movie->AskSaveName = [&](const std::string&, const std::string&) { return missing + "/m.avi"; };
        movie->FrameCount = [](bool) { return 0; };
        shownOnce("a movie of no images", [&] { QTest::mouseClick(movie->TntBitBtn1, Qt::LeftButton); });
        movie->FrameCount = [](bool) { return 1; };
        shownOnce("a movie into a folder that is not there", [&] { QTest::mouseClick(movie->TntBitBtn1, Qt::LeftButton); });
        EXPECT_NE(movie->LastError.find(missing), std::string::npos) << movie->LastError;
        movie->AskSaveName = ask;
        movie->FrameCount = count;
        movie->hide();
        // The header editor's XML saved into a folder that is not there.
        viewer::TDcmHeaderDumpForm* dump = v->ExportPart->HeaderDumpForm();
        const auto askXml = dump->AskSaveName;
        dump->AskSaveName = [&](const std::string&, const std::string&) { return missing + "/header.xml"; };
        shownOnce("the header as XML into a folder that is not there", [&] { QTest::mouseClick(dump->btnXML, Qt::LeftButton); });
        // The cause is worded by the installation's language file, not the system's message.
        EXPECT_NE(dump->LastError.find(missing), std::string::npos) << dump->LastError;
        dump->AskSaveName = askXml;
    }
    for (QDialog* d : std::vector<QDialog*>{f.SelectDirDialog, f.AboutForm}) {
        if (!d) continue;
        d->show();
        QApplication::processEvents();
        out.push_back({d->objectName().toStdString() + " title", d->windowTitle()});
        d->hide();
    }
    return out;
}

// The windows and roads of a German screen that only the walk through the accessibility interface
// reads: every tab of the main window as chosen, the node echo's answer box for a node that
// refuses and a port nothing listens on (pressed in the node list's test cells), and a save
// onto a full disc (the system's full device), the box read as it stands.
void WalkTheScreens(const Workstation& w, std::vector<ShownBox>* boxes) {
    browser::TStudyBrowserForm& f = *w.browser;
    // The mail tab opens the mail window over the main window; it is read and closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || qobject_cast<QMessageBox*>(d) || !d->isVisible()) return;
        ReadAccessible(d, "main window tab, over it " + d->objectName().toStdString());
        d->reject();
    });
    closer.start(20);
    if (f.PControl) {
        const int was = f.PControl->currentIndex();
        for (int i = 0; i < f.PControl->count(); ++i) {
            f.PControl->setCurrentIndex(i);
            QTest::qWait(100);
            ReadAccessible(&f, "main window, tab " + std::to_string(i));
        }
        f.PControl->setCurrentIndex(was);
        QTest::qWait(100);
    }
    closer.stop();
    if (f.DicomSettingsForm)
        if (auto* pages = f.DicomSettingsForm->findChild<browser::TDicomSettingsPages*>("DicomSettingsPages")) {
            varkon::testing::TempDir dir("walkecho");
            varkon::testing::DcmtkPeer refusing({"storescp", "--refuse", "-od", dir.str(), "{port}"});
            EXPECT_TRUE(refusing.running());
            controls::TPubStrGrid& g = *pages->DicomNodeGrid;
            f.DicomSettingsForm->show();
            QApplication::processEvents();
            for (const auto& [name, port] : std::vector<std::pair<std::string, uint16_t>>{
                     {"Abweisend", refusing.port()}, {"Geschlossen", varkon::testing::freePort()}}) {
                const int row = g.RowCount() - 1;
                browser::AddNodeRow(g, {name, "STORESCP", "127.0.0.1", std::to_string(port)});
                std::vector<ShownBox> met;
                ReadingBoxes("the echo of " + name, &met, [&] {
                    // The test cells are fixed cells, painted by the grid's left pane: the press
                    // goes where the row's test cell stands on the screen.
                    g.scrollTo(g.model()->index(row, 1));
                    QApplication::processEvents();
                    for (int y = 0; y < g.height(); ++y) {
                        int col = -1, at = -1;
                        g.MouseToCell(g.contentsRect().left() + 4, y, col, at);
                        if (col != 0 || at != row) continue;
                        const QPoint point(g.contentsRect().left() + 4, y + 3);
                        QWidget* pane = g.childAt(point);
                        QTest::mouseClick(pane ? pane : &g, Qt::LeftButton, {}, pane ? pane->mapFrom(&g, point) : point);
                        break;
                    }
                    QTest::qWait(200);
                });
                EXPECT_EQ(met.size(), 1u) << "the echo of " << name << ": no box";
                if (boxes) boxes->insert(boxes->end(), met.begin(), met.end());
                g.setRow(row);
                browser::DeleteNodeRow(g);
            }
            f.DicomSettingsForm->hide();
        }
    if (viewer::TViewerForm* v = f.ViewerForm) {
        viewer::TDcmHeaderDumpForm* dump = v->ExportPart->HeaderDumpForm();
        const auto ask = dump->AskSaveName;
        dump->AskSaveName = [](const std::string&, const std::string&) { return std::string("/dev/full"); };
        std::vector<ShownBox> met;
        ReadingBoxes("the header as XML onto a full disc", &met, [&] {
            dump->show();
            QApplication::processEvents();
            QTest::mouseClick(dump->btnXML, Qt::LeftButton);
        });
        dump->hide();
        dump->AskSaveName = ask;
        // The box names the device, a path and no word: it is judged as read above only.
        EXPECT_EQ(met.size(), 1u) << "a full disc: no box";
    }
}

// What the issue found, held apart from the shipped files: English a German installation showed,
// German terms written wrong or a second word for the same thing, and German an English one showed.
const char* const kEnglishInGerman[] = {
    "Association with printer failed", "Printing Page", "Print job aborted", "Unable to open file",
    "Unable to read image", "Move job from", "Retrieve from", "Sending Files to", "was cut off", "Password incorrect",
    "Unknown user", "NOTHING TO BURN", "The disc was not written", "Sliced do not", "character set",
    "Please select only one series", "Auto Contrast", "Custom Settings", "ROI Window", "Regeneration finished",
    "Software Version", "Free disc size", "SEND", "RETRIEVE", "STORE SCP", "Nothing on this system",
    "The pixel data of this file", "Error reading image", "holds no image", "key object selection",
    "is not private", "starts without checking", "An error occur", "program initialization", "monitor resolution",
    "color depth", "hardware requirements", "INI-file is missing", "search keys cannot carry",
    "No blank fields", "has not filed", "cannot be searched for", "Failed to decrypt", "Error while reading",
    "The backup folder", "could be reimported", "value cannot be changed", "could not be changed",
    "cannot be asked for", "could not be kept under", "Nothing was imported", "Connecting",
};
const char* const kWrongGerman[] = {
    "Aufnahmenummer", "Name des Patienten", "Patientennummer", "Patienten ID", "Patienten Nummer", "Studien Datum",
    "Druck Manager", "Drucker Einstellungen", "DICOM Drucker", "JPeg", "Bytes(s)", "Einstellung Speichern",
    "Bilder Drucken", "Modifizieren", "E-mail", "Wollen Sie ausgew",
};
const char* const kGermanInEnglish[] = {"Option nur im lokalen Modus", "Verzeichnissuche", "Autokontrast",
                                        "Querformat", "Regeneration beendet", "mit keinem Programm", "Pixeldaten",
                                        "Fehler beim Lesen", "enthält kein Bild", "nicht privat", "Programmstart"};
// Misspellings a person met, in either language.
const char* const kMisspelt[] = {"occured"};

bool ShowsFoundFault(const QString& text, bool germanInstalled, QString* found) {
    auto has = [&](const char* bad) {
        const QString b = QString::fromUtf8(bad);
        const int at = text.indexOf(b);
        if (at < 0) return false;
        // A word in capitals counts whole only: "SEND" is no fault inside "SENDEN".
        const int end = at + int(b.size());
        if (end < text.size() && text[end].isLetter() && b.back().isLetter() && b == b.toUpper()) return false;
        *found = b;
        return true;
    };
    for (const char* bad : kMisspelt) if (has(bad)) return true;
    if (germanInstalled) {
        for (const char* bad : kEnglishInGerman) if (has(bad)) return true;
        for (const char* bad : kWrongGerman) if (has(bad)) return true;
        // "Vertikal spiegel" without its "n" (the right text contains it).
        if (text.contains(QRegularExpression(QStringLiteral("Vertikal spiegel\\b")))) {
            *found = QStringLiteral("Vertikal spiegel");
            return true;
        }
    } else {
        for (const char* bad : kGermanInEnglish) if (has(bad)) return true;
    }
    return false;
}

// English as a German screen must not show it, written here and not taken from any language file:
// common English words, the words of the texts Qt's buttons, the mail library, the DICOM
// toolkit and the system's error messages are made of, and the month and day names. A word
// counts in its written form and with a capital first letter; a word in capitals alone is a
// defined term or an abbreviation and passes.
const char* const kEnglishOnScreen[] = {
    "the", "and", "of", "with", "from", "for", "to", "this", "that", "these", "those", "into", "onto", "be", "is", "are",
    "was", "were", "has", "have", "had", "does", "did", "not", "could", "cannot", "can't", "couldn't", "unable", "would",
    "should", "will", "been", "which", "what", "when", "where", "there", "here", "please", "failed", "failure", "success",
    "successful", "successfully", "error", "errors", "warning", "cancel", "cancelled", "canceled", "abort", "aborted",
    "retry", "ignore", "yes", "wait", "waiting", "open", "opened", "close", "closed", "save", "saved", "delete",
    "deleted", "remove", "removed", "search", "settings", "setting", "print", "printer", "printing", "send", "sending",
    "sent", "receive", "received", "receiving", "retrieve", "retrieving", "retrieved", "load", "loading", "loaded",
    "file", "files", "folder", "directory", "image", "images", "series", "study", "studies", "select", "selected",
    "choose", "apply", "help", "about", "exit", "quit", "edit", "view", "window", "tools", "language",
    "connection", "connect", "connecting", "connected", "refused", "rejected", "reset", "timeout", "timed", "unknown",
    "found", "none", "done", "finished", "new", "current", "each", "every", "other", "only", "show", "hide", "page",
    "copy", "paste", "next", "previous", "back", "finish", "yesterday", "today", "such", "device", "space", "left",
    "disk", "permission", "denied", "read-only", "resolve", "resolved", "network", "unreachable", "association", "peer",
    "answer", "answered", "request", "response", "couldn", "certificate", "server's", "self-signed", "expired",
    "supported", "discard", "restore", "defaults", "directory", "loading", "empty", "invalid", "missing", "changes",
    "january", "february", "march", "may", "june", "july", "october", "december", "monday", "tuesday", "wednesday",
    "thursday", "friday", "saturday", "sunday", "key", "keys", "arrow", "scroll", "right", "down", "insert", "escape",
};
// Whole texts: Qt's answer buttons and the words too short to judge inside a sentence.
const char* const kEnglishButtons[] = {"No", "Yes", "Apply", "Close", "Open", "Save", "Cancel", "Abort", "Retry",
                                       "Ignore", "Discard", "Reset", "Help", "Yes to All", "No to All", "Save All"};

std::vector<QString> EnglishOnScreen(const QString& text) {
    static const std::set<QString> words = [] {
        std::set<QString> w;
        for (const char* e : kEnglishOnScreen) {
            const QString word = QString::fromUtf8(e);
            w.insert(word);
            w.insert(word.left(1).toUpper() + word.mid(1));
        }
        return w;
    }();
    std::vector<QString> out;
    const QString whole = QString(text).remove('&').trimmed();
    for (const char* b : kEnglishButtons)
        if (whole == QString::fromUtf8(b)) out.push_back(whole);
    static const QRegularExpression word(QStringLiteral("[A-Za-z\\x{C0}-\\x{FF}][A-Za-z\\x{C0}-\\x{FF}'-]*"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        QString w = it.next().captured();
        while (w.endsWith('-') || w.endsWith('\'')) w.chop(1);
        if (words.count(w)) out.push_back(w);
    }
    return out;
}

void ExpectOnlyWordsOf(const fs::path& languageFile, bool germanInstalled) {
    // The window presets as the installer lays them for the language.
    Workstation w(languageFile, kDist / (germanInstalled ? "windowsger.ini" : "windows.txt"));
    ASSERT_GT(w.forms.size(), 20u);
    const QStringList fonts = QFontDatabase::families();
    std::set<std::string> reported;
    auto judge = [&](const std::string& where, const QString& text) {
        if (QString found; ShowsFoundFault(text, germanInstalled, &found) && reported.insert(where + "|" + text.toStdString()).second)
            ADD_FAILURE() << where << " shows \"" << text.toStdString() << "\" (\"" << found.toStdString() << "\")";
        const std::vector<QString> foreign = ForeignWords(text, germanInstalled);
        if (foreign.empty() || !reported.insert(where + text.toStdString()).second) return;
        QStringList words;
        for (const QString& f : foreign) words << f;
        ADD_FAILURE() << where << " shows \"" << text.toStdString() << "\" (" << words.join(", ").toStdString()
                      << (germanInstalled ? " is English)" : " is German)");
    };
    // The job monitor as a person meets it during a burn and after two finished jobs.
    core::TMediaJob burn;
    burn.Device = "[MCD]";
    burn.StartTime = "12:00:00";
    burn.Percent = [] { return -1; };
    core::JobList().AddMedia("MEDIA CREATOR", burn);
    w.log->AddJobHistory("SEND", "PEER", "12:00:00", 1, 1, "Success");
    w.log->AddJobHistory("MEDIA CREATOR", "[MCD]", "12:01:00", 0, 1, "Aborted");
    // A German screen is also read as a screen reader reads it, through the accessibility
    // interface, and judged by the English the test itself names.
    std::vector<std::pair<std::string, QString>> read;
    if (germanInstalled) gAccessibleRead = &read;
    struct StopReading {
        ~StopReading() { gAccessibleRead = nullptr; }
    } stopReading;
    std::vector<ShownBox> boxes;
    ForEachShownForm(w, [&](QWidget* form) {
        for (const auto& [where, text] : ReadableTexts(form, w.forms)) {
            if (fonts.contains(text.section('=', 0, 0))) continue;  // the font box lists the system's fonts
            // The printers of this machine: names, not texts.
            if (where.rfind("PrintPreviewForm.PrinterCombo (", 0) == 0) continue;
            judge(where, text);
        }
    }, &boxes);
    core::JobList().RemoveMedia("MEDIA CREATOR");
    const std::vector<ShownBox> asked = AskTheQuestions(w);
    boxes.insert(boxes.end(), asked.begin(), asked.end());
    const auto roads = DriveTheRoads(w, &boxes);
    ASSERT_GT(roads.size(), 30u);
    if (germanInstalled) WalkTheScreens(w, &boxes);
    for (const auto& [where, text] : roads) {
        EXPECT_FALSE(text.trimmed().isEmpty()) << where << " shows nothing";
        judge(where, text);
    }
    // Every question the test asks is met: a box that never opened is no proof.
    for (const char* where : {"the shared question (disc form, close)", "hanging-protocol question", "login of an unknown user",
                              "export question (header dump)", "movie dialog, a name without .avi",
                              "report writer, closed unsaved", "job monitor, terminate", "a start that failed",
                              "WinSettingsDialog with a field left empty",
                              "AddrManagerForm with a field left empty"})
        EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const ShownBox& b) { return b.where == where; }))
            << where << ": no box was shown";
    // What the accessibility interface read: no English word of the test's own list, except in
    // the facts a person or this machine brought (the test's typed values, the machine's fonts and
    // printers, paths).
    std::set<QString> judged;
    for (const auto& [where, text] : read) {
        if (!judged.insert(text).second) continue;
        if (fonts.contains(text.section('=', 0, 0)) || fonts.contains(text)) continue;
        if (where.find("PrinterCombo") != std::string::npos) continue;
        // The program's name titles a box that has no title of its own; the folder tree lists
        // the names of the machine's folders.
        if (text == QApplication::applicationName()) continue;
        if (where.find("ShellTreeView1") != std::string::npos && !text.contains(' ')) continue;
        // A path in a sentence is the file's own name.
        QString sentence = text;
        sentence.remove(QRegularExpression(QStringLiteral("\\S*/\\S*")));
        const std::vector<QString> english = EnglishOnScreen(sentence);
        if (english.empty()) continue;
        QStringList words;
        for (const QString& e : english) words << e;
        ADD_FAILURE() << "read through the accessibility interface at " << where << ": \"" << text.toStdString() << "\" ("
                      << words.join(", ").toStdString() << " is English)";
    }
    // Enough of the program's own texts were read to judge: the folder trees, fonts and printers
    // list what this machine holds, so they count for nothing (a walk of every form reads about
    // 1,800 besides them).
    const auto own = std::count_if(read.begin(), read.end(), [&](const auto& r) {
        return r.first.find("ShellTreeView") == std::string::npos && r.first.find("PrinterCombo") == std::string::npos &&
               !fonts.contains(r.second.section('=', 0, 0)) && !fonts.contains(r.second);
    });
    if (germanInstalled) EXPECT_GT(own, 1600) << "the walk read too little to judge";
    if (const char* dump = std::getenv("VARKON_WALK_TEXTS"); dump && germanInstalled) {
        std::ofstream out(dump);
        for (const auto& [where, text] : read) out << where << "\t" << text.toStdString() << "\n";
    }
    // Qt's standard buttons as well: "No" is too short for the word lists, so a question's two
    // answers are held against the installation's words for them.
    QStringList yesNo = germanInstalled ? QStringList{"Ja", "Nein"} : QStringList{"Yes", "No"};
    yesNo.sort();
    for (const ShownBox& b : boxes) {
        for (const QString& t : b.texts) judge(b.where + " box", t);
        for (const QString& t : b.buttons) judge(b.where + " button", t);
        if (b.buttons.size() == 2) {
            QStringList sorted = b.buttons;
            sorted.sort();
            EXPECT_EQ(sorted, yesNo) << b.where << " shows " << sorted.join(", ").toStdString();
        }
    }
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
    ASSERT_TRUE(fs::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_de.qm"))
        << "Qt's German texts come with the set-up's package qt6-translations-l10n";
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

// A dialog's title stands whole in its title bar: every dialog of the forms (message boxes are
// Qt's and size themselves) is at least as wide as its title with the program's name the title bar
// adds, in the application's font made bold as title bars set it, and room for the bar's icon and
// three buttons of 20 px each.
TEST(LanguageFiles, DialogTitlesFitTheirWindows) {
    const QString program = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName("Varkon");  // as the program names itself
    for (const fs::path& file : {kInstallerCustom, kLang / "DE.ini"}) {
        SCOPED_TRACE(file.string());
        Workstation w(file);
        QFont bold = QApplication::font();
        bold.setBold(true);
        const QFontMetrics fm(bold);
        int dialogs = 0;
        for (QWidget* form : w.forms) {
            auto* d = qobject_cast<QDialog*>(form);
            if (!d || qobject_cast<QMessageBox*>(d) || d->windowTitle().isEmpty()) continue;
            ++dialogs;
            ReadingBoxes(form->objectName().toStdString(), nullptr, [&] {
                d->show();
                QApplication::processEvents();
            });
            const QString bar = d->windowTitle() + QString::fromUtf8(" \xE2\x80\x94 Varkon");
            const int need = fm.horizontalAdvance(bar) + 4 * 20;
            EXPECT_GE(d->width(), need) << d->objectName().toStdString() << " \"" << d->windowTitle().toStdString()
                                        << "\" is cut in its title bar";
            d->hide();
        }
        EXPECT_GT(dialogs, 10);
    }
    QGuiApplication::setApplicationDisplayName(program);
}

// A control paints `word` when its picture stays the same with `word` put in its place and
// changes with `other` there: the words are the test's own, the pixels the control's.
void ExpectPaints(QWidget* w, const std::function<void(const QString&)>& set, const QString& word,
                  const QString& other, const std::string& what) {
    const QImage shown = w->grab().toImage();
    set(word);
    const QImage same = w->grab().toImage();
    set(other);
    const QImage changed = w->grab().toImage();
    set(word);
    EXPECT_TRUE(shown == same) << what << " does not paint \"" << word.toStdString() << "\"";
    EXPECT_FALSE(shown == changed) << what << " paints no text there";
}

// What a person looks at, in each language: the viewer's menus, the print manager, the report
// writer, the mail form, the DICOM settings, the movie dialog, the job monitor and a question,
// painted into the build folder's language-shots/. Each picture holds drawn text (dark pixels on
// the light form), and chosen places paint the words of the installation's language.
TEST(LanguageFiles, ScreenshotsOfTheFormsInBothLanguages) {
    const fs::path out = fs::path(VARKON_BINARY_DIR) / "language-shots";
    fs::create_directories(out);
    auto darkPixels = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 80;
        return n;
    };
    struct Words {
        const char* lang;
        fs::path file;
        QString selection, series, manual, yes, listening;
        std::vector<std::string> jobTitles;
    };
    const std::vector<Words> languages = {
        {"en", kInstallerCustom, "Selection", "Current series", "Manual", "&Yes", "listening",
         {"ThreadID", "Process type", "Running since", "Time elapsed", "Items processed", "Status"}},
        {"de", kLang / "DE.ini", "Auswahl", "Aktuelle Serie", "Handbuch", "&Ja", "empfangsbereit",
         {"Auftrags-ID", "Prozessart", "L\xE4uft seit", "Laufzeit", "Bearbeitet", "Status"}},
    };
    for (size_t k = 0; k < languages.size(); ++k) {
        const Words& l = languages[k];
        const Words& o = languages[1 - k];  // the other language
        const std::string lang = l.lang;
        Workstation w(l.file);
        auto save = [&](const QImage& img, const std::string& name) {
            img.save(QString::fromStdString((out / (lang + "-" + name + ".png")).string()));
        };
        ForEachShownForm(w, [&](QWidget* form) {
            const QString name = form->objectName();
            if (name == "PrintPreviewForm" || name == "ReportWriterForm" || name == "SendMailForm" ||
                name == "DicomSettingsForm" || name == "AviWriterForm" || name == "ProcessLogForm") {
                const QImage img = form->grab().toImage();
                save(img, name.toStdString());
                EXPECT_GT(darkPixels(img), 200) << lang << " " << name.toStdString();
            }
            if (name == "AviWriterForm") {
                auto* group = form->findChild<QGroupBox*>("GroupBox1");
                auto* series = form->findChild<QRadioButton*>("cbSeries");
                ASSERT_TRUE(group && series);
                ExpectPaints(group, [&](const QString& t) { group->setTitle(t); }, l.selection, o.selection,
                             lang + " movie dialog's group");
                ExpectPaints(series, [&](const QString& t) { series->setText(t); }, l.series, o.series,
                             lang + " movie dialog's series choice");
            }
            if (name == "ProcessLogForm") {
                auto* grid = form->findChild<controls::TPubStrGrid*>("ActiveThreads");
                ASSERT_TRUE(grid);
                // The titles in 8-bit text, as the grid holds them.
                ExpectPaints(grid, [&](const QString& t) { grid->setHCol(t == "own" ? l.jobTitles : o.jobTitles); },
                             "own", "other", lang + " job table's column titles");
                ExpectPaints(grid, [&](const QString& t) { grid->setCells(5, 1, B(t)); }, l.listening, o.listening,
                             lang + " job table's server status");
            }
        });
        // The shared question helper's box, with Qt's own Yes and No.
        core::InstallQtDialogHooks();
        bool seen = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || seen) return;
            seen = true;
            save(box->grab().toImage(), "Question");
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            EXPECT_TRUE(yes);
            if (yes) ExpectPaints(yes, [&](const QString& t) { yes->setText(t); }, l.yes, o.yes, lang + " question's Yes");
            if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
        });
        answer.start(20);
        core::AskQuestion("", "?");
        answer.stop();
        EXPECT_TRUE(seen);
        int i = 0;
        for (QAction* a : w.browser->ViewerForm->menuBar()->actions()) {
            QMenu* m = a->menu();
            if (!m) continue;
            m->adjustSize();
            const QImage img = m->grab().toImage();
            save(img, "ViewerMenu" + std::to_string(i++));
            EXPECT_GT(darkPixels(img), 50) << lang << " " << m->objectName().toStdString();
            for (QAction* item : m->actions())
                if (item->objectName() == "Manual1")
                    ExpectPaints(m, [&](const QString& t) { item->setText(t); }, l.manual, o.manual,
                                 lang + " viewer menu's manual");
        }
    }
}

// The words the view's corner texts put before the values of an opened image, as the labels
// show them: German in a German installation, the program's English in an English one (the
// German one first, so that its words staying behind would show). The process log shows the
// start's line once: the language file puts no line of its own over the log.
TEST(LanguageFiles, CornerTextsOfAnOpenedImageAndTheStartLog) {
    struct Case {
        fs::path file;
        // label -> the text it shows, or the text it starts with (a date, a time and a number
        // after the word are the installation's formats, not words).
        std::vector<std::pair<const char*, QString>> exact, starts;
    };
    const Case cases[] = {
        {kLang / "DE.ini",
         {{"LeftTopLabel3", "ID: 1CT1"}, {"LeftTopLabel4", "Acc: ACC7"}, {"RightTopLabel2", "Zuw.:  / Durchf.: "}},
         {{"RightTopLabel3", "Studiendatum: "}, {"RightTopLabel4", "Studienzeit: "}, {"LeftBottomLabel1", "Schichtpos.: -77.2"},
          {"RightBottomLabel1", "Zoomfaktor: x"}, {"RightBottomLabel3", "Lage: FFS"}}},
        {kInstallerCustom,
         {{"LeftTopLabel3", "ID: 1CT1"}, {"LeftTopLabel4", "Acc: ACC7"}, {"RightTopLabel2", "Ref:  / Perf: "}},
         {{"RightTopLabel3", "Study date: "}, {"RightTopLabel4", "Study time: "}, {"LeftBottomLabel1", "Slice pos: -77.2"},
          {"RightBottomLabel1", "Zoom factor: x"}, {"RightBottomLabel3", "Position: FFS"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        Workstation w(c.file);
        // The texts are laid again when the main window shows, after the start has logged.
        w.browser->ApplyCustomCaptions();
        QApplication::processEvents();
        const std::vector<std::string> logged = w.log->Lines();
        auto count = [&](const char* text) {
            return std::count_if(logged.begin(), logged.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_EQ(count("All dialogs created successfully") + count("Alle Dialoge erfolgreich erstellt"), 1);
        EXPECT_EQ(count("All dialogs created successfully"), 1) << "the line the program logged";
        viewer::TViewerForm* v = w.browser->ViewerForm;
        ASSERT_TRUE(v && v->dViewTF);
        const fs::path ct = w.dir.path() / "ct.dcm";
        fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", ct);
        const std::string modify = "dcmodify -nb -m '(0008,0050)=ACC7' '" + ct.string() + "'";
        ASSERT_EQ(std::system(modify.c_str()), 0);
        v->dViewTF->setDCMfilename(QString::fromStdString(ct.string()));
        ASSERT_FALSE(v->dViewTF->Engine().Shown().Error);
        auto shown = [&](const char* name) {
            auto* label = v->dViewTF->findChild<view::TLabel3D*>(name);
            EXPECT_TRUE(label) << name;
            return label ? label->Caption() : QString();
        };
        for (const auto& [name, text] : c.exact) EXPECT_EQ(shown(name).toStdString(), text.toStdString()) << name;
        for (const auto& [name, text] : c.starts)
            EXPECT_TRUE(shown(name).startsWith(text)) << name << " shows \"" << shown(name).toStdString() << "\"";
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

// ---- the source judge: a text a person reads at run time is found by where it goes, not by
// what it says. Every string literal handed to a message box, a question, a notice, a status
// line, a painted text, a file dialog (its title and file types), or (outside the code that builds
// a form, whose texts the language file replaces by component) to a label, a title, a tool tip, a
// list entry or a shown document (a sheet, a page), is a text no language file reaches; one that
// holds a word of either language is a fault. ----

namespace {

struct LiteralUse {
    std::string where, sink, literal;
};

// The code's own words that are no language: names of products, paths, the font sample.
const std::set<std::pair<std::string, std::string>> kNoLanguage = {
    {"browser/forms/startup_forms.cpp", "DICOM workstation"},        // the logo's painted product line
    {"browser/manual/make_manual.cpp", "Varkon Workstation Manual"},  // the manual is written in English
    {"browser/manual/make_manual.cpp", "Varkon Workstation Manual \\u2013 %1 / %2"},
    {"exchange/media/forms/burn_forms.cpp", "CD-Projects/"},          // a folder's name
    {"exchange/media/forms/burn_forms.cpp", "Nero-Burning-Rom API"},  // the burn back ends' own names
    {"exchange/media/forms/burn_forms.cpp", "CD-R/RW writer"},
    {"viewer/viewer_toolbar.cpp", "Abc"},                             // the annotation font's sample
    {"controls/imagekit/tiff_graphic.cpp", "Pravane Library"},        // a TIFF file's Software tag
    {"exchange/print/print_run.cpp", "PDF (*.pdf)"},                  // a file type's own name
};

std::vector<LiteralUse> LiteralsReachingThePerson(const fs::path& root) {
    static const QRegularExpression member(QStringLiteral("\\b(\\w+)::(~?\\w+)\\("));
    static const QRegularExpression sink(QStringLiteral(
        "\\b(ShowInformation|ShowMessage|ShowError|AskQuestion|AskYesNo|notice|showMessage|information|warning|"
        "critical|question|drawText|setText|setWindowTitle|setToolTip|setStatusTip|setTitle|setPlaceholderText|"
        "setItemText|addItem|addItems|insertText|setPlainText|setHtml|insertPlainText|insertHtml|appendPlainText|"
        "appendHtml|getOpenFileNames?|getSaveFileName|getExistingDirectory|setNameFilters?|"
        "QFileDialog(?:\\s+\\w+)?)\\s*\\("));
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    static const QSet<QString> alwaysRunTime = {"ShowInformation", "ShowMessage", "ShowError", "AskQuestion", "AskYesNo",
                                                "notice", "showMessage", "information", "warning", "critical",
                                                "question", "drawText", "getOpenFileName", "getOpenFileNames",
                                                "getSaveFileName", "getExistingDirectory", "setNameFilter",
                                                "setNameFilters"};
    // A function that builds a form or its controls, by its name (BuildX, makeX, createControls).
    const auto buildsAForm = [](const QString& fn) {
        for (const char* verb : {"Build", "Make", "Create", "Attach"})
            if (fn.startsWith(QLatin1String(verb), Qt::CaseInsensitive)) return true;
        return false;
    };
    std::vector<LiteralUse> out;
    for (const char* area : {"browser", "viewer", "exchange", "view", "core", "controls"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / area)) {
            const std::string rel = fs::relative(e.path(), root).string();
            if (e.path().extension() != ".cpp" || rel.find("/tests/") != std::string::npos) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<QString> lines;
            for (std::string l; std::getline(in, l);) lines.push_back(QString::fromLatin1(l.data(), qsizetype(l.size())));
            bool building = false;  // inside a constructor or a function that builds a form
            for (size_t i = 0; i < lines.size(); ++i) {
                const QString& l = lines[i];
                if (!l.isEmpty() && l[0].isLetter()) {
                    if (const auto m = member.match(l); m.hasMatch()) {
                        const QString fn = m.captured(2);
                        building = m.captured(1) == fn || buildsAForm(fn);
                    } else if (l.contains('(') && !l.startsWith("namespace")) {
                        const QString head = l.left(l.indexOf('('));
                        const QString fn = head.section(QRegularExpression("[^\\w]"), -1);
                        building = buildsAForm(fn);
                    }
                }
                for (auto it = sink.globalMatch(l); it.hasNext();) {
                    const auto m = it.next();
                    // A file dialog is made when the person asks for it, wherever its code stands.
                    const bool fileDialog = m.captured(1).startsWith(QLatin1String("QFileDialog"));
                    if (building && !fileDialog && !alwaysRunTime.contains(m.captured(1))) continue;
                    // The call's arguments, up to its closing parenthesis, over at most four lines.
                    QString rest = l.mid(m.capturedEnd());
                    for (size_t k = 1; k < 4 && i + k < lines.size(); ++k) rest += "\n" + lines[i + k];
                    int depth = 1;
                    qsizetype j = 0;
                    for (bool quoted = false; j < rest.size() && depth > 0; ++j) {
                        const QChar c = rest[j];
                        if (quoted) {
                            if (c == '\\') ++j;
                            else if (c == '"') quoted = false;
                        } else if (c == '"') {
                            quoted = true;
                        } else if (c == '(') {
                            ++depth;
                        } else if (c == ')') {
                            --depth;
                        }
                    }
                    for (auto lit = literal.globalMatch(rest.left(j)); lit.hasNext();) {
                        const QString text = lit.next().captured(1);
                        if (kNoLanguage.count({rel, text.toStdString()})) continue;
                        // A word of either language's list, beyond names and acronyms.
                        static const QRegularExpression word(QStringLiteral("[A-Za-z\\x{C0}-\\x{FF}]+"));
                        // A file type's patterns ("*.iso") are no words.
                        static const QRegularExpression pattern(QStringLiteral("\\*\\.\\w+"));
                        // An escape ("\nCreated") is no part of the word after it.
                        static const QRegularExpression escape(QStringLiteral("\\\\[ntr]"));
                        const QString words = QString(text).remove(pattern).replace(escape, QStringLiteral(" "));
                        bool worded = false;
                        for (auto w = word.globalMatch(words); w.hasNext() && !worded;) {
                            const QString wd = w.next().captured();
                            worded = !Skipped(wd) && (English().has(wd) || German().has(wd));
                        }
                        if (!worded) continue;
                        out.push_back({rel + ":" + std::to_string(i + 1), m.captured(1).toStdString(), text.toStdString()});
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace

// Judged by the code's own calls, not by the texts a person was seen to meet: a literal that
// reaches what a person reads never passes through a language file.
TEST(LanguageFiles, NoLiteralReachesWhatAPersonReads) {
    ASSERT_TRUE(fs::exists("/usr/share/dict/american-english") && fs::exists("/usr/share/dict/ngerman"));
    const auto found = LiteralsReachingThePerson(VARKON_SOURCE_DIR);
    for (const LiteralUse& u : found)
        ADD_FAILURE() << u.where << ": " << u.sink << "(\"" << u.literal << "\") is read by a person in every language";
}

// A list whose items a language file words shows texts, not values: the code keeps, sends and
// compares its choice by its place or its item's data, never by the text shown. The lists are
// the forms' own (read from the running forms, with the language file's item keys); an editable
// list is left out, for what a person types there is the value itself. Every source file that
// names the form is read for the list's shown text being taken or set.
TEST(LanguageFiles, NoWordedListIsKeptByItsShownText) {
    Workstation w(kLang / "DE.ini");
    const auto ini = platform::IniFile((kLang / "DE.ini").string());
    std::set<std::pair<std::string, std::string>> worded;
    for (QWidget* form : w.forms)
        for (auto* box : form->findChildren<QComboBox*>()) {
            const std::string f = form->objectName().toStdString(), c = box->objectName().toStdString();
            if (box->isEditable() || c.empty() || ini.readString(f, f + "." + c + ".items[0]").empty()) continue;
            worded.insert({f, c});
        }
    ASSERT_TRUE(worded.count({"DicomSettingsForm", "Magnification"})) << "the printer lists were not found";
    ASSERT_TRUE(worded.count({"DicomSettingsForm", "Density"}));
    std::vector<std::string> found;
    for (const char* area : {"browser", "viewer", "exchange", "view", "core", "controls"})
        for (const auto& e : fs::recursive_directory_iterator(fs::path(VARKON_SOURCE_DIR) / area)) {
            const std::string rel = fs::relative(e.path(), VARKON_SOURCE_DIR).string();
            if (e.path().extension() != ".cpp" || rel.find("/tests/") != std::string::npos) continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            for (const auto& [form, box] : worded) {
                if (text.find("\"" + form + "\"") == std::string::npos) continue;
                const QRegularExpression read(QString::fromStdString("\\b" + box + "->(currentText|itemText|setCurrentText|findText)\\("));
                const QString source = QString::fromLatin1(text.data(), qsizetype(text.size()));
                for (auto it = read.globalMatch(source); it.hasNext();) {
                    const auto m = it.next();
                    found.push_back(rel + ":" + std::to_string(source.left(m.capturedStart()).count('\n') + 1) + " " + form + "." +
                                    box + " " + m.captured(1).toStdString());
                }
            }
        }
    EXPECT_TRUE(found.empty()) << [&] {
        std::string all;
        for (const auto& f : found) all += "\n  " + f;
        return "shown texts of worded lists taken as values:" + all;
    }();
}
