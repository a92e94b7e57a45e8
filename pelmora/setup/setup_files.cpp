/*
 * Reads the texts out of live forms into language file text, lays one language file over another,
 * and writes the window presets through a grid. For each named form, the walk asks CaptionOf for a
 * component's caption, then adds its hint and its lines, items or column titles to an in-memory
 * ini, which is returned as text. Texts from Qt pass through B to Windows-1252 on the way in; grid
 * titles and preset names are plain byte strings and go in unconverted.
 */
#include "pelmora/setup/setup_files.h"

#include "core/translate/translation.h"

#include <QAbstractButton>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QAbstractItemModel>
#include <QLabel>

#include <algorithm>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QWidget>

#include "controls/widgets/pubstrgrid.h"
#include "platform/ini.h"
#include "platform/text1252.h"

namespace varkon::pelmora {

namespace {

std::string B(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// The caption a translation would replace, as SetStringPropByName sets it.
bool CaptionOf(QObject* c, QString& text) {
    // As the translation sets them: a popup menu's title, a tab page's tab text.
    // Our own controls publish their caption as a property.
    if (c->metaObject()->indexOfProperty("Caption") >= 0) return text = c->property("Caption").toString(), true;
    // Must come before the isWindow() test: a QMenu is a popup, which counts as a window, and
    // would give its windowTitle instead.
    if (auto* m = qobject_cast<QMenu*>(c)) return text = m->title(), true;
    if (auto* w = qobject_cast<QWidget*>(c)) {
        // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
        // grandparent. A page of a plain stack leaves tabs null and goes on to the tests below.
        auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(w) >= 0) return text = tabs->tabText(tabs->indexOf(w)), true;
    }
    if (auto* w = qobject_cast<QWidget*>(c); w && w->isWindow()) return text = w->windowTitle(), true;
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return text = b->text(), true;
    if (auto* l = qobject_cast<QLabel*>(c)) return text = l->text(), true;
    if (auto* g = qobject_cast<QGroupBox*>(c)) return text = g->title(), true;
    if (auto* a = qobject_cast<QAction*>(c)) return text = a->text(), true;
    return false;
}

}  // namespace

std::string LanguageFileText(const std::vector<QWidget*>& forms, std::vector<std::string>* filledAtRunTime) {
    platform::IniFile ini;
    for (QWidget* form : forms) {
        // The object name becomes the section and the start of each key, so a form without one is
        // left out with all its components.
        if (!form || form->objectName().isEmpty()) continue;
        const std::string section = B(form->objectName());
        ini.writeString(section, section + ".Caption", B(form->windowTitle()));
        for (QObject* c : core::OwnedComponents(form, forms)) {
            const std::string base = section + "." + B(c->objectName());
            QString text;
            if (CaptionOf(c, text) && !text.isEmpty()) ini.writeString(section, base + ".Caption", B(text));
            QString hint;
            if (auto* w = qobject_cast<QWidget*>(c)) hint = w->toolTip();
            else if (auto* a = qobject_cast<QAction*>(c)) hint = a->toolTip();
            // An action without a tooltip of its own reports its text as the tooltip; a hint equal
            // to the caption therefore gets no key.
            if (!hint.isEmpty() && hint != text) ini.writeString(section, base + ".Hint", B(hint));
            auto items = [&](const char* what, const QStringList& list) {
                // Empty entries are written too, so that each index stays the entry's position in
                // the control.
                for (int i = 0; i < list.size(); ++i)
                    ini.writeString(section, base + "." + what + "[" + std::to_string(i) + "]", B(list[i]));
            };
            if (core::ItemsFilledAtRunTime(c)) {
                if (filledAtRunTime) filledAtRunTime->push_back(base);
            } else if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
                // Splitting an empty text gives one empty string, which would write a needless
                // lines[0].
                if (!m->toPlainText().isEmpty()) items("lines", m->toPlainText().split('\n'));
            } else if (auto* t = qobject_cast<QTextEdit*>(c)) {
                if (!t->toPlainText().isEmpty()) items("lines", t->toPlainText().split('\n'));
            } else if (auto* l = qobject_cast<QListWidget*>(c)) {
                QStringList s;
                for (int i = 0; i < l->count(); ++i) s << l->item(i)->text();
                items("items", s);
            } else if (auto* cb = qobject_cast<QComboBox*>(c)) {
                QStringList s;
                for (int i = 0; i < cb->count(); ++i) s << cb->itemText(i);
                items("items", s);
            } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
                QStringList s;
                // Direct children only: the radio buttons of a nested group box must not shift
                // this group's numbering.
                for (auto* r : g->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly)) s << r->text();
                items("items", s);
            } else if (auto* grid = qobject_cast<controls::TPubStrGrid*>(c); grid && !grid->HCol().empty()) {
                const std::vector<std::string>& titles = grid->HCol();
                for (size_t i = 0; i < titles.size(); ++i)
                    if (!titles[i].empty()) ini.writeString(section, base + ".columns[" + std::to_string(i) + "]", titles[i]);
            } else if (QAbstractItemModel* model = core::ColumnCaptionsModel(c)) {
                QStringList s;
                // Titles of our own; a grid without them shows its column numbers.
                for (int i = 0; i < model->columnCount(); ++i) {
                    const QVariant h = model->headerData(i, Qt::Horizontal);
                    // Without a title, Qt's default header value is the column number as an
                    // integer; a string that merely spells that number, such as "3" at index 2, is
                    // no title either.
                    const bool own = h.typeId() == QMetaType::QString && h.toString() != QString::number(i + 1);
                    s << (own ? h.toString() : QString());
                }
                while (!s.isEmpty() && s.back().isEmpty()) s.removeLast();
                // Headers "", "Name" and the number 3 become "", "Name", "" and, once trimmed,
                // give columns[0] empty and columns[1]=Name.
                if (std::any_of(s.begin(), s.end(), [](const QString& x) { return !x.isEmpty(); })) items("columns", s);
            }
        }
    }
    return ini.toText();
}

std::string OverlaidLanguageText(const std::string& text, const std::string& path) {
    platform::IniFile base;
    base.loadFromText(text);
    const platform::IniFile over(path);
    // For a key in both files the one at path wins: x=Offen under x=Open ends as x=Open. Keys
    // found only in text keep their values.
    for (const std::string& section : over.sections())
        for (const std::string& key : over.keys(section)) base.writeString(section, key, over.readString(section, key));
    return base.toText();
}

// The skull's German name is split into two literals because \xE4 would otherwise take the
// following "de" as more hex digits.
void WriteWindowPresets(const std::string& path, bool german) {
    struct Preset {
        const char *en, *de, *centre, *width;
    } presets[] = {
        {"Brain", "Gehirn", "50", "80"},           {"Skull", "Sch\xE4" "del", "1000", "3500"},
        {"Lung", "Lunge", "-400", "1400"},         {"Mediastinum", "Mediastinum", "50", "300"},
        {"Abdomen", "Abdomen", "50", "350"},       {"Bones", "Knochen", "800", "1800"},
    };
    controls::TPubStrGrid grid;
    grid.setColCount(4);
    // One title row, six presets and a last row left blank. Another preset needs this count and
    // the loop's bound raised together.
    grid.setRowCount(8);
    grid.setColWidths(0, 12);
    grid.setColWidths(1, 198);
    grid.setColWidths(2, 204);
    grid.setColWidths(3, 204);
    grid.setCells(1, 0, german ? "Fenstername" : "Window name");
    grid.setCells(2, 0, "WinCenter");
    grid.setCells(3, 0, "WinWidth");
    for (int i = 0; i < 6; ++i) {
        grid.setCells(1, i + 1, german ? presets[i].de : presets[i].en);
        grid.setCells(2, i + 1, presets[i].centre);
        grid.setCells(3, i + 1, presets[i].width);
    }
    grid.SaveToFile(path);
}

}  // namespace varkon::pelmora
