/*
 * Fills the two lists of the shortcut editor from the key codes and the viewer's live menus, and
 * shows the host's shortcut table in a grid. Every showing rebuilds the lists in FormShow, which
 * ends with RefreshGrid. Adding combines the code of the selected key, the index of the radio
 * group and the action behind the selected function line. Both buttons change the table directly
 * and redraw the grid only when the table reports success.
 */
#include "viewer/keyboard_form.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "controls/widgets/columns.h"
#include "core/shortcuts/shortcuts.h"
#include "platform/text1252.h"
#include "viewer/radio_group.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {

QString caption(const QAction* a) { return a->text().remove('&'); }

// The keys with a name of their own, in the order of the hidden lines that word them.
constexpr int kNamedKeys[] = {13, 19, 27, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46};
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

}  // namespace

TKeyboardForm::TKeyboardForm(TViewerForm& viewer) : QDialog(&viewer), viewer_(viewer) {
    setObjectName("KeyboardForm");
    setWindowTitle("Keyboard Shortcuts");
    auto* g = new QGridLayout(this);
    auto* keyLabel = new QLabel("Key", this);
    keyLabel->setObjectName("Label1");
    auto* functionLabel = new QLabel("Function", this);
    functionLabel->setObjectName("Label2");
    auto* shortcutLabel = new QLabel("Shortcut", this);
    shortcutLabel->setObjectName("Label3");
    lbShortCuts = new QListWidget(this);
    lbShortCuts->setObjectName("lbShortCuts");
    lbFunctions = new QListWidget(this);
    lbFunctions->setObjectName("lbFunctions");
    rgAddKeys = new TRadioGroup("Additional Key", {"None", "STRG", "ALT"}, this);
    rgAddKeys->setObjectName("rgAddKeys");
    rgAddKeys->setItemIndex(0);
    btnAdd = new QPushButton("+", this);
    btnAdd->setObjectName("btnAdd");
    btnDelete = new QPushButton("-", this);
    btnDelete->setObjectName("btnDelete");
    // Push buttons in a dialog are otherwise auto-default, and Return pressed in a list could
    // trigger one.
    for (auto* b : {btnAdd, btnDelete}) b->setAutoDefault(false);
    sgShortCuts = new QTableWidget(0, 3, this);
    sgShortCuts->setObjectName("sgShortCuts");
    sgShortCuts->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgShortCuts->setSelectionMode(QAbstractItemView::SingleSelection);
    sgShortCuts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgShortCuts->verticalHeader()->hide();
    KeyNames = new QPlainTextEdit(this);
    KeyNames->setObjectName("KeyNames");
    // Line i of KeyNames words kNamedKeys[i], and keyName looks it up by that position, so the two
    // must keep the same order. Key 27, for example, is the third line.
    for (int key : kNamedKeys) {
        std::string name;
        core::TShortCuts::KeyCodeToName(key, name);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        KeyNames->appendPlainText(q(name));
    }
    KeyNames->hide();
    g->addWidget(keyLabel, 0, 0);
    g->addWidget(functionLabel, 0, 1);
    g->addWidget(lbShortCuts, 1, 0);
    g->addWidget(lbFunctions, 1, 1);
    g->addWidget(rgAddKeys, 1, 2);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnDelete);
    buttons->addStretch();
    g->addLayout(buttons, 1, 3);
    g->addWidget(shortcutLabel, 2, 0);
    g->addWidget(sgShortCuts, 3, 0, 1, 4);
    g->setColumnStretch(1, 1);
    resize(640, 520);
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
}

void TKeyboardForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // An exception must not leave an event handler and pass through Qt's event loop, so it is
    // logged here and the dialog stays open.
    try {
        FormShow();
    } catch (const std::exception& ex) {
        viewer_.LogDebugLines("KeyboardForm.FormShow", ex);
    }
}

void TKeyboardForm::FormShow() {
    sgShortCuts->setRowCount(1);
    sgShortCuts->setColumnWidth(0, 84);
    sgShortCuts->setColumnWidth(1, 84);
    sgShortCuts->setColumnWidth(2, 210);
    // The headings are read from the visible labels at each showing, so they follow a text changed
    // since construction.
    sgShortCuts->setHorizontalHeaderLabels({rgAddKeys->title(), findChild<QLabel*>("Label1")->text(),
                                            findChild<QLabel*>("Label2")->text()});
    controls::WidenColumnsToFit(sgShortCuts);
    lbShortCuts->clear();
    lbFunctions->clear();
    functions_.clear();
    // Each key's item carries its code: the shown name is the language's.
    for (int key = 19; key <= 123; ++key) {
        std::string name;
        core::TShortCuts::KeyCodeToName(key, name);
        if (name.empty()) continue;
        auto* item = new QListWidgetItem(keyName(key), lbShortCuts);
        item->setData(Qt::UserRole, key);
    }
    // Runs before the menus are walked, so that the preset lines below hold the actions present
    // after the build.
    viewer_.BuildWindowPresetsMenu();

    // Adds to lbFunctions and functions_ together, so that a row number in the list finds its
    // action. The parts "A" and "B" read "A: B".
    auto line = [this](const QStringList& parts, QAction* a) {
        lbFunctions->addItem(parts.join(": "));
        functions_.emplace_back(a);
    };
    auto items = [](const QMenu* m) {
        std::vector<QAction*> out;
        if (m)
            for (QAction* a : m->actions())
                if (!a->isSeparator() && a->text() != "-") out.push_back(a);
        return out;
    };
    for (QAction* topAction : viewer_.menuBar()->actions()) {
        QMenu* top = topAction->menu();
        if (!top) continue;
        const QString t = caption(topAction);
        for (QAction* s : top->actions()) {
            if (s->isSeparator() || s->text() == "-") continue;
            const QString sc = caption(s);
            // This entry and the next are listed themselves and then take their choices from a
            // separate popup. An ordinary submenu, further down, lists only its children, one
            // level deep.
            if (s->objectName().compare("Aufteilung1", Qt::CaseInsensitive) == 0) {
                line({t, sc}, s);
                for (QAction* p : items(viewer_.SplitViewMenue)) line({t, sc, caption(p)}, p);
            } else if (s->objectName().compare("WindowPresets1", Qt::CaseInsensitive) == 0) {
                line({t, sc}, s);
                for (QAction* p : items(viewer_.Popup("Windows"))) line({t, sc, caption(p)}, p);
            } else if (s->menu()) {
                for (QAction* c : items(s->menu())) line({t, sc, caption(c)}, c);
            } else {
                line({t, sc}, s);
            }
        }
    }
    RefreshGrid();
}

// Prefers the wording in KeyNames and falls back to KeyCodeToName when the key has no line there
// or the line is blank.
QString TKeyboardForm::keyName(int key) const {
    const QStringList worded = KeyNames->toPlainText().split('\n');
    for (size_t i = 0; i < std::size(kNamedKeys); ++i)
        if (kNamedKeys[i] == key && !worded.value(int(i)).trimmed().isEmpty()) return worded.value(int(i));
    std::string name;
    core::TShortCuts::KeyCodeToName(key, name);
    return q(name);
}

// Gives null for row -1 (nothing selected) and for an action deleted since the list was filled,
// because its QPointer clears itself.
QAction* TKeyboardForm::FunctionAction(int line) const {
    return line >= 0 && size_t(line) < functions_.size() ? functions_[size_t(line)].data() : nullptr;
}

// Row i of the grid is binding i of the table, and btnDeleteClick relies on that, so no binding
// may be skipped or sorted here. Without a table the grid is empty.
void TKeyboardForm::RefreshGrid() {
    core::TShortCuts* table = viewer_.Host().ShortCuts();
    const int n = table ? table->Count() : 0;
    sgShortCuts->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        int key = 0, shift = 0;
        std::string text;
        QObject* c = table->GetShortCut(i, key, shift, text);
        for (int col = 0; col < 3; ++col)
            if (!sgShortCuts->item(i, col)) sgShortCuts->setItem(i, col, new QTableWidgetItem);
        if (!c) continue;  // a binding of a command that is not there keeps its row, without text
        // The stored shift is an index into the radio group: 0 is "None", 1 "STRG", 2 "ALT". A
        // value outside the group leaves the cell blank.
        sgShortCuts->item(i, 0)->setText(shift >= 0 && shift < rgAddKeys->Count() ? rgAddKeys->Item(shift)->text()
                                                                                  : QString());
        sgShortCuts->item(i, 1)->setText(keyName(key));
        sgShortCuts->item(i, 2)->setText(q(text).remove('&'));
    }
}

void TKeyboardForm::btnAddClick() {
    core::TShortCuts* table = viewer_.Host().ShortCuts();
    QListWidgetItem* key = lbShortCuts->currentItem();
    QAction* target = FunctionAction(lbFunctions->currentRow());
    if (!table || !key || !target) return;
    // A negative index from the group counts as 0, no additional key.
    const int shift = std::max(0, rgAddKeys->ItemIndex());
    if (table->AddShortCut(key->data(Qt::UserRole).toInt(), shift, target)) RefreshGrid();
}

void TKeyboardForm::btnDeleteClick() {
    core::TShortCuts* table = viewer_.Host().ShortCuts();
    // This is -1 without a current row, and then nothing is deleted.
    const int row = sgShortCuts->currentRow();
    if (!table || row < 0) return;
    if (table->DeleteShortCut(row)) RefreshGrid();
}

}  // namespace varkon::viewer
