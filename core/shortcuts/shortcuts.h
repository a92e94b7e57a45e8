#pragma once
// The user's keyboard shortcuts: a key (optionally with Ctrl or Alt) bound to a named command
// of a form, a menu action or a button. The file "ShortCuts.ini" keeps the Windows virtual-key
// numbers of its first version as its format ("65:1=ViewerForm.Lupe1" is Ctrl+A); Qt keys are
// mapped to them by one table.
#include "platform/ini.h"

#include <string>
#include <vector>

class QObject;

namespace varkon::core {

// The virtual-key number of a Qt key (Qt::Key_*), 0 when the key has none in the table.
int QtKeyToVirtualKey(int qtKey);
// The Qt key of a virtual-key number, 0 when unknown.
int VirtualKeyToQtKey(int virtualKey);
// The additional-key code of a key press: 2 with Alt, else 1 with Ctrl, else 0 (Shift is no
// part of a combination).
int ShiftCodeOf(int qtModifiers);

class TShortCuts {
public:
    // Reads the file; a missing file gives an empty table.
    explicit TShortCuts(const std::string& iniFileName);

    // False when the combination is already bound; otherwise binds it to Target, named by its
    // form (the top-level widget it belongs to) and its own objectName.
    bool AddShortCut(int key, int shift, QObject* target);
    bool DeleteShortCut(int index);
    // The command bound to the combination among the application's top-level widgets, or null.
    QObject* FindShortCut(int key, int shift) const;
    int Count() const;
    QObject* GetShortCut(int index, int& key, int& shift, std::string& caption) const;

    static void KeyCodeToName(int key, std::string& name);
    static int NameToKeyCode(const std::string& name);
    static void GetKeyNames(std::vector<std::string>& list);

    // Writes the table back to the file it was read from (the argument is not used).
    bool Save(const std::string& fileName = {});

    // "Form.Component" of a command; empty when it has no name or no form.
    static std::string QualifiedName(const QObject* target);
    // The command named "Form.Component" (the first "." separates), or null.
    static QObject* FindComponent(const std::string& value);

private:
    static constexpr const char* kSection = "SHORTCUTS";
    std::string fileName_;
    platform::IniFile ini_;
};

}  // namespace varkon::core
