/*
 * Shows the core services' messages, questions and password prompt as modal Qt dialogs.
 * InstallQtDialogHooks registers one callback for each, and the core reaches the dialogs through
 * them. Text crosses this border as Windows-1252 bytes: it becomes a QString on the way in, and
 * the password is turned back on the way out. The password dialog places its children from top to
 * bottom, each from the measured edge of the one above, so the order of the constructor's steps
 * matters.
 */
#include "core/helpers/qt/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "core/helpers/dialog_hooks.h"
#include "platform/text1252.h"

namespace varkon::core {
namespace {

QString fromText(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

}  // namespace

QSize GetAverageCharSize(const QFont& font) {
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The sample holds 52 letters. The division truncates, so 400 pixels give a width of 7.
    return QSize(w / 52, fm.height());
}

PasswordQueryDialog::PasswordQueryDialog(const std::string& caption, const std::string& prompt,
                                         const std::string& value, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("PasswordQuery"));
    setWindowTitle(fromText(caption));
    const QSize unit = GetAverageCharSize(font());
    // Four horizontal units make one average character and eight vertical units one line. At a
    // width of 7, dx(180) is 180 * 7 / 4 = 315; dividing first would lose the fraction and give
    // 180.
    auto dx = [&](int du) { return du * unit.width() / 4; };
    auto dy = [&](int du) { return du * unit.height() / 8; };

    auto* label = new QLabel(fromText(prompt), this);
    label->setObjectName(QStringLiteral("Prompt"));
    label->setWordWrap(true);
    label->setMaximumWidth(dx(164));
    label->move(dx(8), dy(8));
    // The label must take its wrapped height before its bottom edge is read for the edit's
    // position.
    label->adjustSize();

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("Edit"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(255);
    edit_->setText(fromText(value));
    edit_->selectAll();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap.
    edit_->setGeometry(dx(8), label->geometry().bottom() + 1 + 5, dx(164), edit_->sizeHint().height());

    const int buttonTop = edit_->geometry().bottom() + 1 + 15;
    // A temporary button box supplies Qt's own caption for the standard button. The text is copied
    // into the new button before the box is destroyed at the end of the statement.
    auto* ok = new QPushButton(QDialogButtonBox(QDialogButtonBox::Ok).button(QDialogButtonBox::Ok)->text(), this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    ok->setGeometry(dx(38), buttonTop, dx(50), dy(14));
    auto* cancel =
        new QPushButton(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setGeometry(dx(92), buttonTop, dx(50), dy(14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(dx(180), cancel->geometry().bottom() + 1 + 13);
    edit_->setFocus();
}

std::string PasswordQueryDialog::value() const {
    return platform::utf8ToCp1252(edit_->text().toStdString());
}

void InstallQtDialogHooks() {
    SetInformationHook([](const std::string& text) {
        QCoreApplication::processEvents();
        QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), fromText(text), QMessageBox::Ok);
        box.setObjectName(QStringLiteral("Information"));
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    });
    SetPasswordHook([](const std::string& caption, const std::string& prompt, std::string& value) {
        PasswordQueryDialog d(caption, prompt, value, QApplication::activeWindow());
        // On Cancel the caller's value keeps its earlier text, since it is assigned only after OK.
        if (d.exec() != QDialog::Accepted) return false;
        value = d.value();
        return true;
    });
    SetQuestionHook([](const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::Question, fromText(caption), fromText(text), QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("Question"));
        return box.exec() == QMessageBox::Yes;
    });
}

int GetScreenColorDepth() {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->depth() : 0;
}

bool ForceForegroundWindow(QWidget* window) {
    if (!window) return false;
    if (window->isMinimized()) window->showNormal();
    if (window->isActiveWindow()) return true;
    window->raise();
    window->activateWindow();
    // Activation is a request to the window system, so this can be false for a window that becomes
    // active a moment later.
    return window->isActiveWindow();
}

}  // namespace varkon::core
