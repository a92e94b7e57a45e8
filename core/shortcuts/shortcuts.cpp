/*
 * Keeps keyboard shortcuts as text entries in one ini section, each linking a "key:shift" name to
 * a "form.component" value. Qt key codes and modifiers are first turned into Windows numbers,
 * which form the entry name. Objects are stored by name, not by pointer, so a lookup searches the
 * widgets that exist at that moment and gives null when the target's form is absent. The remaining
 * functions turn key codes into display names and back.
 */
#include "core/shortcuts/shortcuts.h"

#include "platform/text1252.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QWidget>

namespace varkon::core {

namespace {

// Both converters scan this table, one by each column, so a number may appear only once per
// column.
struct KeyPair {
    int vk;
    int qt;
};

// Windows virtual-key numbers of the keys a shortcut can use.
const KeyPair kKeys[] = {
    {8, Qt::Key_Backspace}, {9, Qt::Key_Tab},     {13, Qt::Key_Return}, {19, Qt::Key_Pause},
    {27, Qt::Key_Escape},   {32, Qt::Key_Space},  {33, Qt::Key_PageUp}, {34, Qt::Key_PageDown},
    {35, Qt::Key_End},      {36, Qt::Key_Home},   {37, Qt::Key_Left},   {38, Qt::Key_Up},
    {39, Qt::Key_Right},    {40, Qt::Key_Down},   {45, Qt::Key_Insert}, {46, Qt::Key_Delete},
};

// Ctrl+A gives "65:1", the exact entry name that adding and finding must share.
std::string keyName(int key, int shift) { return std::to_string(key) + ":" + std::to_string(shift); }

// Skips characters that are not digits and gives 0 when there are none. Once the value reaches
// 100000000 further digits are dropped, so the result has at most nine digits and cannot overflow
// an int.
int digitsOf(const std::string& s) {
    int v = 0;
    bool any = false;
    for (char c : s)
        if (c >= '0' && c <= '9' && v < 100000000) {
            v = v * 10 + (c - '0');
            any = true;
        }
    return any ? v : 0;
}

// Case is ignored and the first match wins, so duplicate names resolve to the earliest object in
// the list.
QObject* findNamed(const QList<QObject*>& list, const std::string& name) {
    if (name.empty()) return nullptr;  // unnamed children (layouts, inner widgets) are no commands
    const QString n = QString::fromStdString(platform::cp1252ToUtf8(name));
    for (QObject* o : list)
        if (o->objectName().compare(n, Qt::CaseInsensitive) == 0) return o;
    return nullptr;
}

}  // namespace

int QtKeyToVirtualKey(int qtKey) {
    // The keypad's Enter shares 13 with Return; the way back from 13 gives Key_Return.
    if (qtKey == Qt::Key_Enter) return 13;
    for (const auto& k : kKeys)
        if (k.qt == qtKey) return k.vk;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 48 + (qtKey - Qt::Key_0);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 65 + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
    // 0 means the key has no mapping. F5 passes the ranges above as 112 + 4 = 116.
    return 0;
}

int VirtualKeyToQtKey(int vk) {
    for (const auto& k : kKeys)
        if (k.vk == vk) return k.qt;
    if (vk >= 48 && vk <= 57) return Qt::Key_0 + (vk - 48);
    if (vk >= 65 && vk <= 90) return Qt::Key_A + (vk - 65);
    if (vk >= 112 && vk <= 123) return Qt::Key_F1 + (vk - 112);
    return 0;
}

// Alt is tested first, so Ctrl+Alt gives 2; Shift alone gives 0.
int ShiftCodeOf(int mods) {
    if (mods & Qt::AltModifier) return 2;
    if (mods & Qt::ControlModifier) return 1;
    return 0;
}

TShortCuts::TShortCuts(const std::string& iniFileName) : fileName_(iniFileName), ini_(iniFileName) {}

std::string TShortCuts::QualifiedName(const QObject* target) {
    if (!target || target->objectName().isEmpty()) return {};
    // The form is the outermost widget of the parent chain (a menu's actions live in a menu that
    // belongs to the form).
    const QObject* form = nullptr;
    // The loop runs to the end of the chain without stopping at the first widget, so the last one
    // kept is the outermost.
    for (const QObject* o = target->parent(); o; o = o->parent())
        if (o->isWidgetType()) form = o;
    if (!form && target->isWidgetType()) form = target;
    if (!form || form->objectName().isEmpty()) return {};
    return platform::utf8ToCp1252(form->objectName().toStdString()) + "." +
           platform::utf8ToCp1252(target->objectName().toStdString());
}

QObject* TShortCuts::FindComponent(const std::string& value) {
    const size_t dot = value.find('.');
    if (dot == std::string::npos || !qApp) return nullptr;
    QList<QObject*> forms;
    for (QWidget* w : QApplication::topLevelWidgets()) forms.append(w);
    QObject* form = findNamed(forms, value.substr(0, dot));
    if (!form) return nullptr;
    // The search covers all descendants, since the stored value names only the form and not the
    // containers between.
    return findNamed(form->findChildren<QObject*>(), value.substr(dot + 1));
}

// An occupied combination is refused, not replaced; its entry must be deleted before it can be
// given to another target.
bool TShortCuts::AddShortCut(int key, int shift, QObject* target) {
    const std::string k = keyName(key, shift);
    if (ini_.valueExists(kSection, k)) return false;
    const std::string value = QualifiedName(target);
    if (value.empty()) return false;
    ini_.writeString(kSection, k, value);
    return true;
}

// The index is a position in the section's current key list, so entries after a deleted one move
// down by one.
bool TShortCuts::DeleteShortCut(int index) {
    const auto keys = ini_.keys(kSection);
    if (index < 0 || static_cast<size_t>(index) >= keys.size()) return false;
    ini_.deleteKey(kSection, keys[static_cast<size_t>(index)]);
    return !ini_.valueExists(kSection, keys[static_cast<size_t>(index)]);
}

QObject* TShortCuts::FindShortCut(int key, int shift) const {
    const std::string value = ini_.readString(kSection, keyName(key, shift));
    if (value.empty()) return nullptr;
    return FindComponent(value);
}

int TShortCuts::Count() const { return static_cast<int>(ini_.keys(kSection).size()); }

// A bad index leaves the three outputs untouched. Otherwise key and shift are filled even when the
// target is not found, so null alone does not mean there is no entry.
QObject* TShortCuts::GetShortCut(int index, int& key, int& shift, std::string& caption) const {
    const auto keys = ini_.keys(kSection);
    if (index < 0 || static_cast<size_t>(index) >= keys.size()) return nullptr;
    const std::string& k = keys[static_cast<size_t>(index)];
    const size_t colon = k.find(':');
    key = digitsOf(k.substr(0, colon));
    shift = colon == std::string::npos ? 0 : digitsOf(k.substr(colon + 1));
    QObject* c = FindComponent(ini_.readString(kSection, k));
    caption.clear();
    if (auto* a = qobject_cast<QAction*>(c)) caption = platform::utf8ToCp1252(a->text().toStdString());
    else if (auto* b = qobject_cast<QAbstractButton*>(c)) caption = platform::utf8ToCp1252(b->text().toStdString());
    return c;
}

void TShortCuts::KeyCodeToName(int key, std::string& name) {
    switch (key) {
        case 13: name = "Return Key"; return;
        case 19: name = "Pause Key"; return;
        case 27: name = "Escape Key"; return;
        case 33: name = "Page UP Key "; return;
        case 34: name = "Page Down Key"; return;
        case 35: name = "End Key"; return;
        case 36: name = "Home Key"; return;
        case 37: name = "Arrow Left Key"; return;
        case 38: name = "Arrow Up Key"; return;
        case 39: name = "Arrow Right Key"; return;
        case 40: name = "Arrow Down Key"; return;
        case 45: name = "Insert Key"; return;
        case 46: name = "Delete Key"; return;
        default: break;
    }
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) name = std::string(1, static_cast<char>(key));
    else if (key >= 112 && key <= 123) name = "F" + std::to_string(key - 111);
    else name.clear();
}

int TShortCuts::NameToKeyCode(const std::string& name) {
    for (int k = 0; k < 256; ++k) {
        std::string n;
        KeyCodeToName(k, n);
        if (!n.empty() && n == name) return k;
    }
    // Text that equals no known name is judged by its first character: "A Key" gives 65.
    if (!name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
        return static_cast<unsigned char>(name[0]);
    return 0;
}

void TShortCuts::GetKeyNames(std::vector<std::string>& list) {
    list.clear();
    // Starting at 19 leaves out Return (13); codes without a name are skipped, and the list
    // follows code order.
    for (int k = 19; k <= 123; ++k) {
        std::string n;
        KeyCodeToName(k, n);
        if (!n.empty()) list.push_back(n);
    }
}

bool TShortCuts::Save(const std::string&) { return ini_.save(); }

}  // namespace varkon::core
