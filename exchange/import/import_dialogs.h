#pragma once
// The two small forms of the import run: the progress form with its Cancel button, and the
// question after the run (finish, another study, another series, or send the study).
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace varkon::exchange {

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    explicit TProgressForm(QWidget* parent = nullptr);
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* TntButton1 = nullptr;
    // 1 once Cancel was pressed; callers set it to 0 before they start.
    int Tag = 0;
    void TntButton1Click() { Tag = 1; }
};

class TImportInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit TImportInfoDialog(QWidget* parent = nullptr);
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    // The answer: 1 finish (also when closed otherwise), 2 another study, 3 another series.
    int Tag = 1;
    // The study of the last run; the send button shows only when there is one.
    std::string LastImportStudyUID;
    // Pops up the browser's transfer menu at the mouse (the browser sends the last study).
    std::function<void(QPoint globalPos)> OnSend;

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace varkon::exchange
