#include "controls/widgets/node_wait_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

#include "platform/text1252.h"

namespace varkon::controls {

QDialog* MakeNodeWaitDialog(QWidget* parent) {
    auto* d = new QDialog(parent);
    d->setObjectName("SearchWaitDialog");
    // One dialog for every wait: a search, a print, a send, a hand-off.
    d->setWindowTitle("Waiting");
    d->setWindowModality(Qt::ApplicationModal);
    auto* v = new QVBoxLayout(d);
    // The texts as the language file words them ("%s": the node); the shown line is made of them.
    auto* waiting = new QLabel("Waiting for the answer of %s ...", d);
    waiting->setObjectName("Label1");
    waiting->hide();
    auto* notAnswering = new QLabel("%s is not answering: its studies are missing from the list.", d);
    notAnswering->setObjectName("Label2");
    notAnswering->hide();
    // Said of a node whose answer the person did not wait for, by every other wait for a node.
    auto* nodeNotAnswering = new QLabel("%s is not answering.", d);
    nodeNotAnswering->setObjectName("Label3");
    nodeNotAnswering->hide();
    auto* shown = new QLabel(d);
    shown->setObjectName("WaitLine");
    shown->setMinimumWidth(360);
    v->addWidget(shown);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel", d);
    cancel->setObjectName("Button1");
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    // Esc leaves the wait as the button does (the dialog's own reject).
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return d;
}

bool WaitForNodeAnswer(QDialog& d, const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
    QElapsedTimer moment;
    moment.start();
    while (!answered() && moment.elapsed() < 400) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (answered()) return true;
    const QString waiting = d.findChild<QLabel*>("Label1")->text();
    auto* line = d.findChild<QLabel*>("WaitLine");
    auto show = [&] {
        QString text = waiting;
        text.replace("%s", QString::fromStdString(platform::cp1252ToUtf8(awaited())));
        line->setText(text);
    };
    show();
    // Over the window the person waits in (the viewer, the worklist, the print manager), not
    // behind it.
    if (QWidget* over = QApplication::activeWindow(); over && over != &d) {
        d.adjustSize();
        d.move(over->frameGeometry().center() - QPoint(d.width() / 2, d.height() / 2));
    }
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, &d, [&] {
        if (answered()) d.accept();
        else show();
    });
    tick.start();
    const bool waited = d.exec() == QDialog::Accepted;
    return waited || answered();
}

std::string NodeNotAnsweringText(const QDialog& d, const std::string& node) {
    QString text = d.findChild<QLabel*>("Label3")->text();
    text.replace("%s", QString::fromStdString(platform::cp1252ToUtf8(node)));
    return text.toStdString();
}

}  // namespace varkon::controls
