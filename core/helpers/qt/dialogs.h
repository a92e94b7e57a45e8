#pragma once
// The Qt side of the core services' small dialogs and window helpers. InstallQtDialogHooks
// makes ShowInformation and PasswordQuery (core/helpers/dialog_hooks.h) show these dialogs.
#include <QDialog>
#include <QSize>

#include <string>

class QLineEdit;
class QWidget;

namespace varkon::core {

// The password dialog: a prompt, a masked edit of at most 255 characters and OK and Cancel,
// laid out in dialog units of its font.
class PasswordQueryDialog : public QDialog {
public:
    PasswordQueryDialog(const std::string& caption, const std::string& prompt, const std::string& value,
                        QWidget* parent = nullptr);
    std::string value() const;
    QLineEdit* edit() const { return edit_; }

private:
    QLineEdit* edit_;
};

void InstallQtDialogHooks();

// Bits per pixel of the primary screen (0 without a screen).
int GetScreenColorDepth();
// The average width of the letters A-Z and a-z and the line height of a font.
QSize GetAverageCharSize(const QFont& font);
// Restores a minimised window and brings it to the front; true when it is the active window
// afterwards.
bool ForceForegroundWindow(QWidget* window);

}  // namespace varkon::core
