#pragma once
// The shortcut editor ("Keyboard Shortcuts"): binds keys, alone or with Ctrl or Alt, to the
// viewer's menu commands in the program's shortcut table. Changes go into the table at once; its
// owner writes "ShortCuts.ini" at shutdown.
#include <QDialog>
#include <QPointer>
#include <vector>

class QAction;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace varkon::viewer {

class TViewerForm;
class TRadioGroup;

class TKeyboardForm : public QDialog {
    Q_OBJECT
public:
    explicit TKeyboardForm(TViewerForm& viewer);

    QListWidget* lbShortCuts = nullptr;
    QListWidget* lbFunctions = nullptr;
    TRadioGroup* rgAddKeys = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDelete = nullptr;
    QTableWidget* sgShortCuts = nullptr;
    // The names of the keys that have one (Return, Escape, the arrows, ...), in the language in
    // use; the list and the table show them, the table stores the key's code.
    QPlainTextEdit* KeyNames = nullptr;

    void FormShow();
    void RefreshGrid();
    void btnAddClick();
    void btnDeleteClick();
    // The menu item that line i of lbFunctions names (null when it is gone).
    QAction* FunctionAction(int line) const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString keyName(int key) const;
    TViewerForm& viewer_;
    std::vector<QPointer<QAction>> functions_;
};

}  // namespace varkon::viewer
