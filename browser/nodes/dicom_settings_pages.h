#pragma once
// The pages of the DICOM node settings dialog: the node list and the printer list, each with
// its edit fields, buttons and echo cells, and the worklist server with the worklist fields.
// Built into the dialog once; the browser opens the dialog behind the administrator password.
#include <QObject>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/netclient/node_wait.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QPushButton;
class QTabWidget;

class QLabel;

namespace varkon::controls {
class TPubStrGrid;
}

namespace varkon::browser {

class TDicomSettingsForm;
class TStudyBrowserForm;

class TDicomSettingsPages : public QObject {
    Q_OBJECT
public:
    // Builds the pages around the dialog's node grid; the printer list is read from printerFile.
    TDicomSettingsPages(TDicomSettingsForm& form, const std::string& printerFile);

    // What the dialog needs of the program.
    std::function<std::string()> OwnAETitle;
    std::function<int()> LogLevel;
    std::function<void(const std::string& line)> Log;
    // How an echo waits for its node while the window answers (none: it holds the window), and
    // what is shown of a node whose answer the person did not wait for.
    core::TNodeWait WaitForNode;
    std::function<std::string(const std::string& node)> NotAnswering;
    // "Save and Exit" of the worklist tab: the server's AE title, host, port and station name.
    std::function<void(const std::string& aet, const std::string& host, const std::string& port,
                       const std::string& station)> TakeWorklist;
    // ... and the ten field boxes as "1"/"0", CheckBox1 first.
    std::function<void(const std::string& boxes)> TakeWorklistFields;

    controls::TPubStrGrid* DicomNodeGrid = nullptr;
    controls::TPubStrGrid* PrinterNodeGrid = nullptr;
    QTabWidget* PageControl1 = nullptr;
    std::array<QLineEdit*, 4> NodeEdits{};   // Edit1..Edit4
    std::array<QLineEdit*, 4> PrintEdits{};  // PrintName, PrintAET, PrintIP, PrintPort
    QComboBox *Resolution = nullptr, *Magnification = nullptr, *Density = nullptr;
    QLineEdit *WLAET = nullptr, *WLIP = nullptr, *WLPort = nullptr, *StationNameEdit = nullptr;
    std::array<QCheckBox*, 10> WorklistFields{};  // CheckBox1..CheckBox10
    std::vector<std::string> Messages{"No empty fields allowed!", "No emtpy fields allowed!"};

    // The dialog's show: "ECHO" cells and the header rows from the labels.
    void FormShow();
    // The buttons.
    void Button1Click();  // add node
    void Button2Click();  // delete node
    void Button3Click();  // change node
    void Button4Click();  // save nodes and close
    void Button9Click();  // add printer
    void Button8Click();  // delete printer
    void Button7Click();  // change printer
    void Button6Click();  // save printers and close
    void Button5Click();  // worklist: take the values and close
    // A cell picked in either grid fills the edit fields; a press on an echo cell sends the echo.
    void SelectCell(controls::TPubStrGrid* grid, int col, int row);
    // Gives the text shown ("Success!", "Failed!"), empty when the cell is no echo cell.
    std::string MouseDown(controls::TPubStrGrid* grid, int col, int row);
    // The echo of a row of a grid, whatever its test cell holds: its answer worded from its
    // outcome, in the form's language.
    std::string EchoRow(controls::TPubStrGrid* grid, int row);

private:
    void FitColumns(controls::TPubStrGrid& grid);

    TDicomSettingsForm& form_;
    std::string programFolder_;  // where earlier releases' language files lie beside the printer list
    // The labels beside the edit fields: the grids' header rows show their captions as the
    // language file has made them.
    std::vector<QLabel*> nodeHeaders_, printerHeaders_;
};

// The gate of the two settings buttons: true when the dialog may open (no administrator
// password set, or the typed one matches). Asks through the password hook and tells "Wrong
// password!" through the information hook.
bool AdministratorGate(const std::string& adminPassword, const std::string& caption = "Administration Login",
                       const std::string& prompt = "Enter password:", const std::string& wrong = "Wrong password!");

// The DICOM settings button: the gate, the dialog, then the node lists of the browser anew.
void BitBtn6Click(TStudyBrowserForm& form);
// Builds the dialog's pages and binds the browser's settings buttons (by name) to the gate.
void AttachDicomSettings(TStudyBrowserForm& form);

}  // namespace varkon::browser
