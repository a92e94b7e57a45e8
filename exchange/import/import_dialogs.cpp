/*
 * Builds the two forms around an import run. Apart from sending, a click just leaves a number in
 * Tag, which the caller reads: during the run for the progress form, after exec for the question
 * form. The send button calls OnSend instead and leaves its form open.
 */
#include "exchange/import/import_dialogs.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace varkon::exchange {

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ProgressForm");
    setWindowTitle("Converting");
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* l = new QVBoxLayout(this);
    Label1 = new QLabel("Progress", this);
    Label1->setObjectName("Label1");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    TntButton1 = new QPushButton("Cancel", this);
    TntButton1->setObjectName("TntButton1");
    l->addWidget(Label1);
    l->addWidget(ProgressBar1);
    l->addWidget(TntButton1, 0, Qt::AlignHCenter);
    // Cancel closes nothing; the running loop has to look at Tag and stop by itself.
    connect(TntButton1, &QPushButton::clicked, this, [this] { TntButton1Click(); });
    resize(320, 110);
}

TImportInfoDialog::TImportInfoDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ImportInfoDialog");
    setWindowTitle("ImportInfoDialog");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    auto* l = new QVBoxLayout(this);
    Label1 = new QLabel("DICOM Bilder wurden erzeugt und in die lokale Datenbank aufgenommen.", this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    l->addWidget(Label1);
    auto* row = new QHBoxLayout;
    auto button = [&](QPushButton*& b, const char* name, const char* text, int tag) {
        b = new QPushButton(text, this);
        b->setObjectName(name);
        row->addWidget(b);
        // A button with tag 0 gets no closing handler, which is how "Senden" keeps the form open;
        // the others store their number before accept ends exec.
        if (tag) connect(b, &QPushButton::clicked, this, [this, tag] {
            Tag = tag;
            accept();
        });
    };
    button(Button1, "Button1", "Beenden", 1);
    button(Button2, "Button2", "Weitere Studie", 2);
    button(Button3, "Button3", "Weitere Serie", 3);
    button(BitBtn2, "BitBtn2", "Senden", 0);
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        if (OnSend) OnSend(QCursor::pos());
    });
    l->addLayout(row);
}

void TImportInfoDialog::showEvent(QShowEvent* e) {
    // Settled anew at each showing, so LastImportStudyUID must be set before the form is shown.
    // Tag starts at 1, so closing by the window frame counts as finishing even after an earlier
    // answer of 3.
    BitBtn2->setVisible(!LastImportStudyUID.empty());
    Tag = 1;
    QDialog::showEvent(e);
}

}  // namespace varkon::exchange
