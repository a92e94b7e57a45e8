#pragma once
// The shortcut editor ("Keyboard Shortcuts"): binds keys, alone or with Ctrl or Alt, to the
// viewer's menu commands in the program's shortcut table. Changes go into the table at once; its
// owner writes "ShortCuts.ini" at shutdown.
#include <QDialog>
#include <QPointer>
#include <vector>

class QAction;
class QListWidget;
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

    void FormShow();
    void RefreshGrid();
    void btnAddClick();
    void btnDeleteClick();
    // The menu item that line i of lbFunctions names (null when it is gone).
    QAction* FunctionAction(int line) const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    TViewerForm& viewer_;
    std::vector<QPointer<QAction>> functions_;
};

}  // namespace varkon::viewer
