#pragma once
// The dialogs of the import's scanner sources: the OREX set-up, the list of SANE devices and
// a SANE device's own scan dialog (mode, resolution, one page per Scan).
#include <QDialog>
#include <QImage>

#include <functional>
#include <string>
#include <vector>

#include "exchange/import/sane_scanner.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace varkon::exchange {

// Line `line` of a hidden list of a window's messages (Windows-1252), with `value` in place of
// its "%s".
std::string MessageLine(const QPlainTextEdit* messages, int line, const std::string& value = {});
// Line `line` with the values in place of its "%s", one after the other.
std::string MessageLine(const QPlainTextEdit* messages, int line, const std::vector<std::string>& values);
// The scanner's cause in the words of lines, whose line first + k words the fault k + 1 (from
// SaneFault::NoLibrary on).
std::string SaneProblemLine(const QPlainTextEdit* lines, int first, const SaneProblem& problem);

class TOrexScannerSetup : public QDialog {
    Q_OBJECT
public:
    explicit TOrexScannerSetup(QWidget* parent = nullptr);
    QLineEdit* Edit1 = nullptr;  // the folder of Digident.ini
    QLineEdit* Edit2 = nullptr;  // the interface program
    QLineEdit* Edit3 = nullptr;  // the image folder
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr, *Button5 = nullptr;
    // Messages of Accept go here (the form shows them).
    std::function<void(const std::string&)> Inform;
    // The texts of those messages, one a line ("%s" for the path), so that a language file
    // can give them.
    QPlainTextEdit* Messages = nullptr;
    // Accepted values.
    std::string IniFile, Program, ImageFolder;
    void Button2Click();
};

// The source selection: the devices SANE lists. Its result is the picked row or -1.
class TSaneSourceDialog : public QDialog {
    Q_OBJECT
public:
    TSaneSourceDialog(const std::vector<SaneDeviceInfo>& devices, int current, QWidget* parent = nullptr);
    QListWidget* SourceList = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;
    int Picked() const;
};

// A device's dialog: its modes and resolutions; Scan acquires one page and closes the dialog.
class TSaneDeviceDialog : public QDialog {
    Q_OBJECT
public:
    TSaneDeviceDialog(SaneScanner& scanner, const std::string& title, QWidget* parent = nullptr);
    QComboBox* ModeBox = nullptr;
    QComboBox* ResolutionBox = nullptr;
    QPushButton *ScanBtn = nullptr, *CancelBtn = nullptr;
    QLabel* StatusLabel = nullptr;
    // The status texts it shows while it works (line 0 while a page is scanned, 1 a resolution
    // that is no number, "%s" for what was typed).
    QPlainTextEdit* Messages = nullptr;
    QImage Picture;
    void ScanBtnClick();
    // The resolution the dialog shows for the device's current value: whole dpi, and within
    // what the device offers (the nearest offered value otherwise).
    static int ShownResolution(const std::string& current, const std::vector<int>& offered);

private:
    SaneScanner& scanner_;
};

}  // namespace varkon::exchange
