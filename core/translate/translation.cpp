#include "core/translate/translation.h"

#include "controls/widgets/columns.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/helpers/files.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QMenu>
#include <QMetaProperty>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QApplication>
#include <QVariant>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>
#include <QFontMetrics>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace varkon::core {

namespace {

const char* const kLanguageFiles[] = {"English.ini", "Spanish.ini", "French.ini", "Custom.ini"};
const char* const kKeep = "fsdef";
// The language file's words for the system's causes of a failed write, one line per cause.
const std::string kCauseSection = "WriteCauses";

QString qs(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string name8(const QObject* o) { return platform::utf8ToCp1252(o->objectName().toStdString()); }

std::string indexed(const std::string& base, const char* what, int i) {
    return base + "." + what + "[" + std::to_string(i) + "]";
}

// Replaces entries of a list-like control: with a default "fsdef" keeps what the key does not
// change; without a default (radio groups) only non-empty values replace.
template <typename Get, typename Set>
void replaceItems(const platform::IniFile& ini, const std::string& section, const std::string& base, const char* what,
                  int count, bool withKeep, Get, Set set) {
    for (int i = 0; i < count; ++i) {
        const std::string key = indexed(base, what, i);
        if (withKeep) {
            const std::string v = ini.readString(section, key, kKeep);
            if (v != kKeep) set(i, qs(v));
        } else {
            const std::string v = ini.readString(section, key);
            if (!v.empty()) set(i, qs(v));
        }
    }
}

// The tab control that shows w as one of its pages, or null.
QTabWidget* tabOfPage(QWidget* w) {
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(w) >= 0 ? tabs : nullptr;
}

QList<QRadioButton*> radioItems(QGroupBox* box) {
    return box->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
}

void collectOwned(QObject* parent, const std::vector<QWidget*>& forms, std::vector<QObject*>& out) {
    for (QObject* c : parent->children()) {
        if (auto* w = qobject_cast<QWidget*>(c)) {
            if (std::find(forms.begin(), forms.end(), w) != forms.end()) continue;
            if (w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
        }
        // A label that names a field (a form layout's row label) is named after its field, so
        // that a language file reaches its text.
        if (auto* l = qobject_cast<QLabel*>(c); l && l->objectName().isEmpty() && l->buddy() &&
                                                !l->buddy()->objectName().isEmpty())
            l->setObjectName(QStringLiteral("lb") + l->buddy()->objectName());
        // Qt's own parts of a control ("qt_scrollarea_viewport", ...) are no components of ours.
        if (!c->objectName().isEmpty() && !c->objectName().startsWith(QLatin1String("qt_"))) out.push_back(c);
        collectOwned(c, forms, out);
    }
}

}  // namespace

void WidenGridColumnsToTitles(controls::TPubStrGrid* grid) {
    const QFontMetrics fm(grid->font());
    const std::vector<std::string>& titles = grid->HCol();
    for (int c = 0; c < grid->ColCount() && size_t(c) < titles.size(); ++c) {
        if (grid->ColWidths(c) <= 0) continue;  // a column kept out of sight stays so
        const int need = fm.horizontalAdvance(qs(titles[size_t(c)])) + 2 * 2 + 6;  // the text's inset, and some air
        if (need > grid->ColWidths(c)) grid->setColWidths(c, need);
    }
}

std::vector<QObject*> OwnedComponents(QWidget* form, const std::vector<QWidget*>& forms) {
    std::vector<QObject*> out;
    if (form) collectOwned(form, forms, out);
    return out;
}

std::vector<QWidget*> FormsBelow(const std::vector<QWidget*>& roots) {
    std::vector<QWidget*> out;
    auto add = [&](QWidget* w) {
        if (w && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    };
    for (QWidget* r : roots) add(r);
    for (QWidget* r : roots) {
        if (!r) continue;
        for (QWidget* w : r->findChildren<QWidget*>())
            if (w->isWindow() && !qobject_cast<QMenu*>(w) && !w->objectName().isEmpty()) add(w);
    }
    return out;
}

std::unique_ptr<platform::IniFile> OpenIniInFolder(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path found;
    if (fs::is_regular_file(fs::path(folder) / name, ec)) {
        found = fs::path(folder) / name;
    } else {
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            if (platform::sameTextAscii(e.path().filename().string(), name) && e.is_regular_file(ec)) {
                found = e.path();
                break;
            }
        }
    }
    if (found.empty()) return nullptr;
    return std::make_unique<platform::IniFile>(found.string());
}

std::unique_ptr<platform::IniFile> OpenIniInExeDir(const std::string& name) {
    return OpenIniInFolder(ProgramFolder(), name);
}

const char* LanguageFileName(int index) {
    if (index < 0 || index > 3) return nullptr;
    return kLanguageFiles[index];
}

std::unique_ptr<platform::IniFile> OpenLanguageFile(int index) {
    const char* name = LanguageFileName(index);
    return name ? OpenIniInExeDir(name) : nullptr;
}

int StoredChoiceIndex(const std::string& programFolder, const std::string& form, const std::string& component,
                      const std::vector<std::string>& values, const std::string& stored) {
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == stored) return static_cast<int>(i);
    if (stored.empty() || programFolder.empty()) return -1;
    const std::string base = form + "." + component;
    // The installed language (custom.ini) and the others the installer lays beside it.
    for (const char* name : {"custom.ini", "english.ini", "german.ini", "spanish.ini", "french.ini"}) {
        const auto ini = OpenIniInFolder(programFolder, name);
        if (!ini) continue;
        for (size_t i = 0; i < values.size(); ++i)
            if (ini->readString(form, indexed(base, "items", static_cast<int>(i))) == stored) return static_cast<int>(i);
    }
    return -1;
}

std::string StoredChoiceValue(const std::string& programFolder, const std::string& form, const std::string& component,
                              const std::vector<std::string>& values, const std::string& stored) {
    const int at = StoredChoiceIndex(programFolder, form, component, values, stored);
    return at < 0 ? stored : values[static_cast<size_t>(at)];
}

bool SetStringPropByName(QObject* c, const std::string& propName, const std::string& value) {
    if (!c || value.empty()) return false;
    const QString v = qs(value);
    if (propName == "Caption") {
        // Our own controls publish Caption themselves; the standard widgets call it otherwise.
        if (c->metaObject()->indexOfProperty("Caption") >= 0) return c->setProperty("Caption", v);
        // A popup menu is a window of its own, but its caption is the title its item shows.
        if (auto* m = qobject_cast<QMenu*>(c)) { m->setTitle(v); return true; }
        if (auto* w = qobject_cast<QWidget*>(c)) {
            if (QTabWidget* tabs = tabOfPage(w)) { tabs->setTabText(tabs->indexOf(w), v); return true; }
        }
        if (auto* w = qobject_cast<QWidget*>(c); w && w->isWindow()) {
            w->setWindowTitle(v);
            return true;
        }
        if (auto* b = qobject_cast<QAbstractButton*>(c)) { b->setText(v); return true; }
        if (auto* l = qobject_cast<QLabel*>(c)) { l->setText(v); return true; }
        if (auto* g = qobject_cast<QGroupBox*>(c)) { g->setTitle(v); return true; }
        if (auto* a = qobject_cast<QAction*>(c)) { a->setText(v); return true; }
        return false;
    }
    if (propName == "Hint") {
        if (auto* w = qobject_cast<QWidget*>(c)) { w->setToolTip(v); return true; }
        if (auto* a = qobject_cast<QAction*>(c)) { a->setToolTip(v); return true; }
        return false;
    }
    const QByteArray prop = QByteArray::fromStdString(propName);
    const int idx = c->metaObject()->indexOfProperty(prop.constData());
    if (idx < 0 || c->metaObject()->property(idx).metaType().id() != QMetaType::QString) return false;
    return c->setProperty(prop.constData(), v);
}

bool UseQtTranslation(const std::string& name) {
    static QPointer<QTranslator> loaded;
    if (loaded) {
        QCoreApplication::removeTranslator(loaded);
        delete loaded;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // The name comes from a file: a bare file stem only, never a path.
    if (!app || name.empty() || name.size() > 64 ||
        !std::all_of(name.begin(), name.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }))
        return false;
    auto* t = new QTranslator(app);
    if (!t->load(QString::fromStdString(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    loaded = t;
    // A tab bar names its scroll buttons when it is made, in the language of that moment: the
    // bars made before this translation get the names again.
    if (qobject_cast<QApplication*>(app))
        for (QWidget* w : QApplication::allWidgets())
            if (auto* bar = qobject_cast<QTabBar*>(w))
                for (auto* b : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
                    if (b->objectName() == QLatin1String("ScrollLeftButton")) b->setAccessibleName(QTabBar::tr("Scroll Left"));
                    else if (b->objectName() == QLatin1String("ScrollRightButton")) b->setAccessibleName(QTabBar::tr("Scroll Right"));
                }
    return true;
}

QAbstractItemModel* ColumnCaptionsModel(QObject* c) {
    auto* view = qobject_cast<QAbstractItemView*>(c);
    if (!view || !view->model() || view->model()->columnCount() == 0) return nullptr;
    if (auto* tree = qobject_cast<QTreeView*>(view); tree && tree->isHeaderHidden()) return nullptr;
    if (auto* table = qobject_cast<QTableView*>(view); table && table->horizontalHeader()->isHidden()) return nullptr;
    if (!qobject_cast<QTreeView*>(view) && !qobject_cast<QTableView*>(view)) return nullptr;
    return view->model();
}

bool ItemsFilledAtRunTime(const QObject* component) {
    return component && component->property("ItemsFilledAtRunTime").toBool();
}

void KeepTitleWhole(QWidget* form) {
    auto* dialog = qobject_cast<QDialog*>(form);
    if (!dialog || qobject_cast<QMessageBox*>(dialog) || dialog->windowTitle().isEmpty()) return;
    QString bar = dialog->windowTitle();
    // The window system's title: the program's name follows the window's own (Qt adds it).
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && program != bar) bar += QString::fromUtf8(" \xE2\x80\x94 ") + program;
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics fm(font);
    // The icon and the three buttons of the bar, each about a line high with its padding, and
    // the bar's borders.
    const int room = 4 * (fm.height() + 8) + 16;
    const int need = fm.horizontalAdvance(bar) + room;
    if (dialog->minimumWidth() >= need) return;
    // An explicit minimum replaces the layout's: its height is kept.
    const QSize least = dialog->minimumSizeHint().expandedTo(dialog->minimumSize());
    if (dialog->maximumWidth() < need) dialog->setMaximumWidth(need);
    dialog->setMinimumSize(std::max(need, least.width()), least.height());
    if (dialog->width() < need) dialog->resize(need, dialog->height());
}

void TranslateComponents(const std::vector<QWidget*>& forms, const platform::IniFile& ini) {
    // The system's causes of a failed write are said in the language the forms speak.
    if (ini.sectionExists(kCauseSection)) {
        std::vector<std::string> causes;
        for (int i = 0; i <= int(platform::WriteCause::IsFolder); ++i)
            causes.push_back(platform::cp1252ToUtf8(ini.readString(kCauseSection, indexed(kCauseSection, "lines", i))));
        platform::UseCauseWords(causes);
    }
    for (QWidget* form : forms) {
        if (!form || form->objectName().isEmpty()) continue;
        const std::string section = name8(form);
        if (!ini.sectionExists(section)) continue;
        const std::string caption = ini.readString(section, section + ".Caption");
        if (!caption.empty()) form->setWindowTitle(qs(caption));
        KeepTitleWhole(form);
        // Setting a text can delete objects inside the control (a memo's text replaces its
        // document's frames), so the walk holds guarded pointers and skips what has gone.
        std::vector<QPointer<QObject>> children;
        for (QObject* c : OwnedComponents(form, forms)) children.emplace_back(c);
        for (const QPointer<QObject>& guarded : children) {
            QObject* c = guarded.data();
            if (!c) continue;
            const std::string base = section + "." + name8(c);
            SetStringPropByName(c, "Caption", ini.readString(section, base + ".Caption"));
            SetStringPropByName(c, "Hint", ini.readString(section, base + ".Hint"));
            if (ItemsFilledAtRunTime(c)) {
                // Names of this machine (its fonts): a language file made elsewhere lists others.
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(c)) {
                QStringList lines = memo->toPlainText().split('\n');
                bool changed = false;
                replaceItems(ini, section, base, "lines", static_cast<int>(lines.size()), true, 0,
                             [&](int i, const QString& v) { lines[i] = v; changed = true; });
                if (changed) memo->setPlainText(lines.join('\n'));
            } else if (auto* rich = qobject_cast<QTextEdit*>(c)) {
                QStringList lines = rich->toPlainText().split('\n');
                bool changed = false;
                replaceItems(ini, section, base, "lines", static_cast<int>(lines.size()), true, 0,
                             [&](int i, const QString& v) { lines[i] = v; changed = true; });
                if (changed) rich->setPlainText(lines.join('\n'));
            } else if (auto* list = qobject_cast<QListWidget*>(c)) {
                replaceItems(ini, section, base, "items", list->count(), true, 0,
                             [&](int i, const QString& v) { list->item(i)->setText(v); });
            } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
                replaceItems(ini, section, base, "items", combo->count(), true, 0,
                             [&](int i, const QString& v) { combo->setItemText(i, v); });
            } else if (auto* group = qobject_cast<QGroupBox*>(c)) {
                // A group of radio buttons is the radio group: its items are its buttons.
                const auto items = radioItems(group);
                replaceItems(ini, section, base, "items", static_cast<int>(items.size()), false, 0,
                             [&](int i, const QString& v) { items[i]->setText(v); });
            } else if (auto* grid = qobject_cast<controls::TPubStrGrid*>(c); grid && !grid->HCol().empty()) {
                // A string grid's column titles (its fixed top row), as a list view's.
                std::vector<std::string> titles = grid->HCol();
                bool changed = false;
                replaceItems(ini, section, base, "columns", static_cast<int>(titles.size()), false, 0,
                             [&](int i, const QString& v) {
                                 titles[size_t(i)] = platform::utf8ToCp1252(v.toStdString());
                                 changed = true;
                             });
                if (changed) {
                    grid->setHCol(titles);
                    WidenGridColumnsToTitles(grid);
                }
            } else if (QAbstractItemModel* model = ColumnCaptionsModel(c)) {
                // A list view's column titles, as a combo box's items: only non-empty values.
                replaceItems(ini, section, base, "columns", model->columnCount(), false, 0,
                             [&](int i, const QString& v) { model->setHeaderData(i, Qt::Horizontal, v); });
                controls::WidenColumnsToFit(qobject_cast<QAbstractItemView*>(c));
            }
        }
    }
}

}  // namespace varkon::core
