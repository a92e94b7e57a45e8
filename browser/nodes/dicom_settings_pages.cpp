/*
 * Fills the DICOM settings dialog with three tabs (nodes, printers, worklist query) and binds it
 * to the study browser window. The constructor builds the widgets around the form's own node grid;
 * AttachDicomSettings then supplies callbacks through which the pages read the window's state and
 * hand back worklist values. BitBtn6Click is the way in: password gate, worklist fields from the
 * settings, FormShow, modal run, refresh of the node lists. Both grids keep a header in row 0, a
 * test cell in column 0 and an empty last row for the next entry. Grid cells and settings hold
 * Windows-1252 text while Qt holds Unicode, so text is converted whenever it crosses between them.
 */
#include "browser/nodes/dicom_settings_pages.h"

#include <algorithm>
#include <filesystem>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "browser/forms/settings_forms.h"
#include "browser/forms/study_browser_form.h"
#include "browser/nodes/admin_password.h"
#include "browser/nodes/node_settings.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/dialog_hooks.h"
#include "core/processlog/form/process_log_form.h"
#include "core/processlog/log_text.h"
#include "exchange/print/print_math.h"
#include "platform/text1252.h"

namespace varkon::browser {

using controls::TPubStrGrid;

namespace {

// From widget text to the 8-bit form that grid cells, settings and the echo work with.
std::string S(const QString& q) { return platform::utf8ToCp1252(q.toStdString()); }
// The way back, also needed for the captions in this file, whose umlauts are written as single
// Windows-1252 bytes.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

// Returns the widget it names, so a widget can be created, named and stored in one expression.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// Adds a row of n fields, each into the first empty cell of its column, with "ECHO" first.
void AddRow(TPubStrGrid& g, const std::vector<std::string>& fields) {
    // The search starts at row 1 because row 0 is the header. The fields of one call share a row
    // only while the columns are filled equally far down.
    auto firstEmpty = [&](int col) {
        int r = 1;
        while (r < g.RowCount() && !g.Cells(col, r).empty()) ++r;
        // A full column makes the grid grow: with 2 rows and row 1 taken, r ends at 2, the grid
        // gets 3 rows and row 2 is used. The columns after it then find that new row.
        if (r >= g.RowCount()) g.setRowCount(r + 1);
        return r;
    };
    g.setCells(0, firstEmpty(0), "ECHO");
    // Shifted by one because column 0 holds the test cell: seven printer fields fill columns 1 to
    // 7.
    for (size_t c = 0; c < fields.size(); ++c) g.setCells(int(c) + 1, firstEmpty(int(c) + 1), fields[c]);
    // Restores the empty last row that the next entry goes into.
    g.setRowCount(g.RowCount() + 1);
}

// Overwrites the grid's current row in place; with the header current, nothing happens.
void ChangeRow(TPubStrGrid& g, const std::vector<std::string>& fields) {
    const int row = g.Row();
    if (row < 1) return;
    g.setCells(0, row, "ECHO");
    for (size_t c = 0; c < fields.size(); ++c) g.setCells(int(c) + 1, row, fields[c]);
    // Writing into the last row uses up the empty one, so a new one is appended. With 3 rows, a
    // change in row 2 gives 4, a change in row 1 leaves 3.
    if (row == g.RowCount() - 1) g.setRowCount(g.RowCount() + 1);
}

// Uses the same IsEchoCell test as MouseDown, so the cells drawn as buttons are the ones that
// react to a press.
void EchoCellColour(TPubStrGrid* g, int row, int col, controls::TGridDrawState, QBrush& brush, controls::TCellFont& font) {
    if (IsEchoCell(*g, col, row)) {
        brush = QBrush(QColor(166, 202, 240));
        font.Font.setBold(true);
    }
}

}  // namespace

// The form becomes the QObject parent and deletes this object with itself, which keeps form_ valid
// for the object's life. The folder is cut from the printer file's path: "/opt/v/Printer.txt"
// gives "/opt/v/".
TDicomSettingsPages::TDicomSettingsPages(TDicomSettingsForm& form, const std::string& printerFile)
    : QObject(&form), form_(form),
      programFolder_(std::filesystem::path(printerFile).parent_path().string() + "/") {
    // BitBtn6Click finds the pages through this name; changing it here alone would open the dialog
    // without its worklist values and without FormShow.
    setObjectName("DicomSettingsPages");
    form.setWindowTitle("Dicom Einstellungen");
    DicomNodeGrid = form.DicomNodeGrid;
    QLayout* old = form.layout();
    // The grid has to leave the form's layout first, since it moves onto the first tab below. A
    // QVBoxLayout already there is kept and takes the tab control instead.
    if (old) old->removeWidget(DicomNodeGrid);
    auto* top = qobject_cast<QVBoxLayout*>(old);
    if (!top) top = new QVBoxLayout(&form);
    PageControl1 = Named(new QTabWidget(&form), "PageControl1");
    top->addWidget(PageControl1);

    // Builds one captioned line edit per pair and appends edit and label to the caller's vectors
    // in list order. That order matters twice: edit i belongs to grid column i + 1, and FormShow
    // turns the labels' texts into column headers. Label numbers start again at 1 on each page.
    auto fieldsBox = [&](QWidget* page, const std::vector<std::pair<const char*, const char*>>& labelsAndEdits,
                         std::vector<QLineEdit*>& edits, std::vector<QLabel*>& headers) {
        auto* f = new QFormLayout;
        int n = 1;
        for (auto [edit, caption] : labelsAndEdits) {
            auto* l = new QLabel(Q(caption), page);
            l->setObjectName(QString("Label%1").arg(n++));
            auto* e = Named(new QLineEdit(page), edit);
            f->addRow(l, e);
            edits.push_back(e);
            headers.push_back(l);
        }
        return f;
    };
    // Returns the buttons in list order; the connects below pick them by position, so reordering a
    // list means reordering its connects.
    auto buttons = [&](QWidget* page, const std::vector<std::pair<const char*, const char*>>& list) {
        auto* h = new QHBoxLayout;
        std::vector<QPushButton*> v;
        for (auto [name, caption] : list) {
            auto* b = Named(new QPushButton(Q(caption), page), name);
            h->addWidget(b);
            v.push_back(b);
        }
        return std::pair{h, v};
    };

    // Nodes.
    {
        auto* page = Named(new QWidget, "TabSheet1");
        auto* v = new QVBoxLayout(page);
        // The grid came with the form, so it is given to the page here instead of being created.
        DicomNodeGrid->setParent(page);
        v->addWidget(DicomNodeGrid);
        std::vector<QLineEdit*> e;
        v->addLayout(fieldsBox(page, {{"Edit1", "Logischer Name"}, {"Edit2", "DICOM AE-Titel"}, {"Edit3", "IP-Adresse"},
                                      {"Edit4", "Port-Nummer"}},
                               e, nodeHeaders_));
        // Fixed order: logical name, AE title, address, port, matching grid columns 1 to 4.
        for (size_t i = 0; i < 4; ++i) NodeEdits[i] = e[i];
        auto [h, b] = buttons(page, {{"Button1", "hinzuf\xFCgen"}, {"Button2", "l\xF6schen"}, {"Button3", "ver\xE4ndern"},
                                     {"Button4", "speichern"}});
        v->addLayout(h);
        connect(b[0], &QPushButton::clicked, this, [this] { Button1Click(); });
        connect(b[1], &QPushButton::clicked, this, [this] { Button2Click(); });
        connect(b[2], &QPushButton::clicked, this, [this] { Button3Click(); });
        connect(b[3], &QPushButton::clicked, this, [this] { Button4Click(); });
        PageControl1->addTab(page, "DICOM Knoten");
    }
    // Printers.
    {
        auto* page = Named(new QWidget, "TabSheet2");
        auto* v = new QVBoxLayout(page);
        PrinterNodeGrid = Named(new TPubStrGrid(page), "PrinterNodeGrid");
        // Test cell, four text fields and three choices make the eight columns.
        PrinterNodeGrid->setColCount(8);
        TakeDeleteQuestion(*PrinterNodeGrid, *form.Messages, 0);
        PrinterNodeGrid->setRowCount(2);
        PrinterNodeGrid->setFixedRows(1);
        PrinterNodeGrid->setAutoSave(false);
        // Set before Load, which takes no name of its own; Save in Button6Click relies on it too.
        PrinterNodeGrid->setFileName(printerFile);
        // A printer list that cannot be loaded is no reason to refuse the dialog; the page then
        // starts with what the grid holds.
        try {
            PrinterNodeGrid->Load();
        } catch (...) {
        }
        // Loading can leave fewer rows than the header and one row to type into.
        if (PrinterNodeGrid->RowCount() < 2) PrinterNodeGrid->setRowCount(2);
        v->addWidget(PrinterNodeGrid);
        std::vector<QLineEdit*> e;
        auto* f = fieldsBox(page, {{"PrintName", "Logischer Name"}, {"PrintAET", "DICOM AE-Titel"},
                                   {"PrintIP", "IP-Adresse"}, {"PrintPort", "Port-Nummer"}},
                            e, printerHeaders_);
        for (size_t i = 0; i < 4; ++i) PrintEdits[i] = e[i];
        // Each item carries the value the printer list keeps and the film is sent with; its
        // shown text is the language's.
        auto choices = [page](exchange::PrinterChoice list) {
            auto* box = Named(new QComboBox(page), exchange::PrinterChoiceComponent(list));
            const auto& items = exchange::PrinterChoiceItems(list);
            const auto& values = exchange::PrinterChoiceValues(list);
            // Items and values are parallel lists walked by one index, so the values must be at
            // least as many as the items.
            for (size_t i = 0; i < items.size(); ++i) box->addItem(Q(items[i]), Q(values[i]));
            return box;
        };
        Resolution = choices(exchange::PrinterChoice::Resolution);
        // Preselects the fourth entry; the two other boxes stay on their first, which Qt selects
        // when an empty box gets its items.
        Resolution->setCurrentIndex(3);
        Magnification = choices(exchange::PrinterChoice::Magnification);
        Density = choices(exchange::PrinterChoice::Density);
        // These labels follow the four field labels in printerHeaders_ and so become the headers
        // of columns 5 to 7. Button9Click, Button7Click and SelectCell go through the boxes in
        // this same order.
        for (auto [box, caption] : {std::pair{Resolution, "Resolution"}, {Magnification, "Magnification"},
                                    {Density, "Border Density"}}) {
            auto* label = new QLabel(caption, page);
            label->setObjectName("lb" + box->objectName());
            f->addRow(label, box);
            printerHeaders_.push_back(label);
        }
        v->addLayout(f);
        auto [h, b] = buttons(page, {{"Button9", "hinzuf\xFCgen"}, {"Button8", "l\xF6schen"}, {"Button7", "ver\xE4ndern"},
                                     {"Button6", "speichern"}});
        v->addLayout(h);
        connect(b[0], &QPushButton::clicked, this, [this] { Button9Click(); });
        connect(b[1], &QPushButton::clicked, this, [this] { Button8Click(); });
        connect(b[2], &QPushButton::clicked, this, [this] { Button7Click(); });
        connect(b[3], &QPushButton::clicked, this, [this] { Button6Click(); });
        PageControl1->addTab(page, "DICOM Drucker");
    }
    // Worklist.
    {
        auto* page = Named(new QWidget, "TabSheet3");
        auto* v = new QVBoxLayout(page);
        auto* server = Named(new QGroupBox("Worklist Server", page), "GroupBox1");
        auto* sf = new QFormLayout(server);
        // These edits are filled by BitBtn6Click before the dialog runs and read back by
        // Button5Click; the page itself loads nothing.
        WLAET = Named(new QLineEdit(server), "WLAET");
        WLIP = Named(new QLineEdit(server), "WLIP");
        WLPort = Named(new QLineEdit(server), "WLPort");
        StationNameEdit = Named(new QLineEdit(server), "StationNameEdit");
        sf->addRow("AE Title", WLAET);
        sf->addRow("IP", WLIP);
        sf->addRow("Port", WLPort);
        sf->addRow("Station Name", StationNameEdit);
        v->addWidget(server);
        auto* fields = Named(new QGroupBox("Abfragefelder", page), "GroupBox2");
        auto* fl = new QGridLayout(fields);
        // Listed in display order, while the number gives the box its name and its place in the
        // stored string: "Patienten ID" is shown second but is CheckBox4, index 3. The literal
        // "\xDC" is closed early because the following "be" would otherwise be read as more hex
        // digits.
        const std::pair<int, const char*> boxes[] = {{1, "Patienten Name"}, {4, "Patienten ID"}, {2, "Geburtsdatum"},
                                                     {3, "Geschlecht"},     {7, "Studien Datum"}, {9, "Beschreibung"},
                                                     {8, "\xDC""berweiser"}, {5, "Aufnahmenummer"}, {10, "Studien UID"},
                                                     {6, "Modalit\xE4t"}};
        int at = 0;
        for (auto [n, caption] : boxes) {
            auto* c = new QCheckBox(Q(caption), fields);
            c->setObjectName(QString("CheckBox%1").arg(n));
            WorklistFields[size_t(n - 1)] = c;
            // Two boxes to a line: the fourth (at = 3) lands in row 1, column 1.
            fl->addWidget(c, at / 2, at % 2);
            ++at;
        }
        v->addWidget(fields);
        auto* b5 = Named(new QPushButton("Save and Exit", page), "Button5");
        v->addWidget(b5);
        connect(b5, &QPushButton::clicked, this, [this] { Button5Click(); });
        PageControl1->addTab(page, "Modality Worklist");
    }

    for (TPubStrGrid* g : {DicomNodeGrid, PrinterNodeGrid}) {
        g->OnGetCellColor = EchoCellColour;
        g->OnSelectCell = [this](TPubStrGrid* s, int col, int row, bool&) { SelectCell(s, col, row); };
        // The test cells are fixed cells, which the view's own press signals never report.
        g->OnMouseDown = [this](TPubStrGrid* s, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
            int col = -1, row = -1;
            s->MouseToCell(x, y, col, row);
            // An empty text means the press did not hit a test cell, and then no notice appears.
            const std::string shown = MouseDown(s, col, row);
            if (!shown.empty()) core::ShowInformation(shown);
        };
    }
    form.resize(700, 500);
}

// Has to run before each showing of the dialog, as BitBtn6Click does: it completes the grids and
// takes the headers from the labels' present texts.
void TDicomSettingsPages::FormShow() {
    // A list file written by hand may lack the empty last row the buttons rely on.
    for (TPubStrGrid* g : {DicomNodeGrid, PrinterNodeGrid}) {
        // A grid with only its header counts as lacking the row, and so does a last row with text
        // in any column: 3 rows with row 2 filled become 4.
        bool lastEmpty = g->RowCount() >= 2;
        for (int c = 0; c < g->ColCount() && lastEmpty; ++c) lastEmpty = g->Cells(c, g->RowCount() - 1).empty();
        if (!lastEmpty) g->setRowCount(g->RowCount() + 1);
    }
    auto captions = [](const std::vector<QLabel*>& labels) {
        std::vector<std::string> texts;
        for (const QLabel* l : labels) texts.push_back(S(l->text()));
        return texts;
    };
    PrepareNodeGrid(*DicomNodeGrid, captions(nodeHeaders_));
    PrepareNodeGrid(*PrinterNodeGrid, captions(printerHeaders_));
    // Widths come last, so that they are measured on the prepared grids.
    for (TPubStrGrid* g : {DicomNodeGrid, PrinterNodeGrid}) FitColumns(*g);
}

// Every column wide enough for its header and its texts, also after a row was added or changed
// (the first node of an empty list brings the first test cell): the test cells are drawn bold,
// and a cut "EC" is no button a person recognises.
void TDicomSettingsPages::FitColumns(TPubStrGrid& g) {
    QFont bold = g.font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    for (int c = 0; c < g.ColCount(); ++c) {
        // Starting from the present width means a column grows but does not shrink, so a width set
        // wider by hand survives. A text 60 pixels wide asks for 72 with the margin; a column of
        // 80 stays as it is.
        int w = g.ColWidths(c);
        for (int r = 0; r < g.RowCount(); ++r) w = std::max(w, fm.horizontalAdvance(Q(g.Cells(c, r))) + 12);
        if (w != g.ColWidths(c)) g.setColWidths(c, w);
    }
}

// Copies the selected row into the edits below the grid. The selected cell itself decides: an
// empty cell or the header clears the edits, even when other cells of that row have text.
void TDicomSettingsPages::SelectCell(TPubStrGrid* g, int col, int row) {
    const bool filled = !g->Cells(col, row).empty() && row >= 1;
    const auto& edits = g == PrinterNodeGrid ? PrintEdits : NodeEdits;
    for (int c = 0; c < 4; ++c) edits[size_t(c)]->setText(filled ? Q(g->Cells(c + 1, row)) : QString());
    if (g == PrinterNodeGrid && filled) {
        // A row names its choices by value, or (written by an earlier release) by a shown text.
        const std::pair<QComboBox*, exchange::PrinterChoice> boxes[] = {
            {Resolution, exchange::PrinterChoice::Resolution},
            {Magnification, exchange::PrinterChoice::Magnification},
            {Density, exchange::PrinterChoice::Density}};
        for (int c = 0; c < 3; ++c) {
            // Columns 5 to 7 hold the choices. A text that matches no entry gives a negative index
            // and leaves the box on its former choice.
            const int at = exchange::PrinterChoiceIndex(boxes[c].second, g->Cells(5 + c, row), programFolder_);
            if (at >= 0) boxes[c].first->setCurrentIndex(at);
        }
    }
}

// On refusal by AddNodeRow the typed texts stay in the edits for correction; they are cleared only
// after the row was added.
void TDicomSettingsPages::Button1Click() {
    TNodeFields f;
    for (size_t i = 0; i < 4; ++i) f[i] = S(NodeEdits[i]->text());
    if (!AddNodeRow(*DicomNodeGrid, f)) {
        core::ShowInformation(Messages[0]);
        return;
    }
    FitColumns(*DicomNodeGrid);
    for (QLineEdit* e : NodeEdits) e->clear();
}

void TDicomSettingsPages::Button2Click() { DeleteNodeRow(*DicomNodeGrid); }

// Unlike Button1Click this leaves the edits filled, so the same row can be corrected again.
void TDicomSettingsPages::Button3Click() {
    TNodeFields f;
    for (size_t i = 0; i < 4; ++i) f[i] = S(NodeEdits[i]->text());
    ChangeNodeRow(*DicomNodeGrid, f);
    FitColumns(*DicomNodeGrid);
}

// Saving comes before closing because closing ends the modal run in BitBtn6Click, which then
// refreshes the node lists.
void TDicomSettingsPages::Button4Click() {
    DicomNodeGrid->Save();
    form_.close();
}

// All four edits are checked before the grid is touched, so a missing field leaves no half-written
// row.
void TDicomSettingsPages::Button9Click() {
    std::vector<std::string> f;
    for (QLineEdit* e : PrintEdits) {
        if (e->text().isEmpty()) {
            core::ShowInformation(Messages[1]);
            return;
        }
        f.push_back(S(e->text()));
    }
    // Takes the item's data, not its shown text, so the stored list does not depend on the
    // dialog's language.
    for (QComboBox* b : {Resolution, Magnification, Density}) f.push_back(S(b->currentData().toString()));
    AddRow(*PrinterNodeGrid, f);
    FitColumns(*PrinterNodeGrid);
    for (QLineEdit* e : PrintEdits) e->clear();
}

void TDicomSettingsPages::Button8Click() { DeleteNodeRow(*PrinterNodeGrid); }

// An empty edit ends this without a notice, whereas Button9Click shows one.
void TDicomSettingsPages::Button7Click() {
    std::vector<std::string> f;
    for (QLineEdit* e : PrintEdits) {
        if (e->text().isEmpty()) return;
        f.push_back(S(e->text()));
    }
    for (QComboBox* b : {Resolution, Magnification, Density}) f.push_back(S(b->currentData().toString()));
    ChangeRow(*PrinterNodeGrid, f);
    FitColumns(*PrinterNodeGrid);
}

void TDicomSettingsPages::Button6Click() {
    PrinterNodeGrid->Save();
    form_.close();
}

// Hands the worklist values to the owner through the two callbacks, either of which may be unset,
// and closes the dialog.
void TDicomSettingsPages::Button5Click() {
    if (TakeWorklist) TakeWorklist(S(WLAET->text()), S(WLIP->text()), S(WLPort->text()), S(StationNameEdit->text()));
    std::string boxes;
    // One character per box in index order: with only CheckBox1 and CheckBox4 ticked the string
    // begins "1001". BitBtn6Click reads it back by the same positions.
    for (QCheckBox* c : WorklistFields) boxes += c->isChecked() ? '1' : '0';
    if (TakeWorklistFields) TakeWorklistFields(boxes);
    form_.close();
}

// Returns the text instead of showing it, which leaves the notice to the caller; empty for a cell
// that is no test cell.
std::string TDicomSettingsPages::MouseDown(TPubStrGrid* g, int col, int row) {
    if (!IsEchoCell(*g, col, row)) return {};
    return EchoRow(g, row);
}

// Runs a DICOM echo to the node in that row and returns the text to show. Used by the test cells
// and by the node list's "Echo" menu entry.
std::string TDicomSettingsPages::EchoRow(TPubStrGrid* g, int row) {
    // The echo runs while the window answers: on the row's cells as they are now, its log lines
    // kept until it has answered.
    const std::string name = g->Cells(1, row), called = g->Cells(2, row), host = g->Cells(3, row),
                      port = g->Cells(4, row), own = OwnAETitle ? OwnAETitle() : std::string();
    const int level = LogLevel ? LogLevel() : 0;
    struct Echo {
        EchoOutcome outcome = EchoOutcome::Failed;
        std::vector<std::string> lines;
    };
    Echo echo;
    // The job captures copies and collects its log lines in its own result, so it touches neither
    // the grid nor the log window while it runs. It also loads a library object of its own for
    // each echo.
    const bool answered = core::AskNode<Echo>(WaitForNode, name, [=] {
        Echo e;
        core::TdcmBaseClass lib;
        lib.LoadDicomLibrary(core::kZondraLibrary);
        e.outcome = EchoNode(lib, called, host, port, own, level, [&e](const std::string& line) { e.lines.push_back(line); });
        return e;
    }, echo);
    // The wording comes from the form's text field, one answer a line; without that field the list
    // stays empty.
    std::vector<std::string> answers;
    if (form_.EchoAnswers)
        for (const QString& l : form_.EchoAnswers->toPlainText().split('\n')) answers.push_back(S(l));
    // Without an answer the echo result was not filled in, so it is not read and no lines are
    // logged.
    if (!answered) return NotAnswering ? NotAnswering(name) : EchoAnswerText(EchoOutcome::NoAnswer, name, called, own, answers);
    if (Log)
        for (const std::string& line : echo.lines) Log(line);
    return EchoAnswerText(echo.outcome, name, called, own, answers);
}

// True lets the caller go on. No password set opens the gate without a question; a cancelled
// question closes it silently, a wrong password with a notice. There is one try per call.
bool AdministratorGate(const std::string& adminPassword, const std::string& caption, const std::string& prompt,
                       const std::string& wrong) {
    if (adminPassword.empty()) return true;
    std::string typed;
    if (!core::PasswordQuery(caption, prompt, typed)) return false;
    if (AdminPasswordMatches(adminPassword, typed)) return true;
    core::ShowInformation(wrong);
    return false;
}

// The gate comes before anything is filled in or shown. The worklist edits are set from the
// settings on each opening, so entries left behind by a dialog closed without Button5 do not
// reappear.
void BitBtn6Click(TStudyBrowserForm& f) {
    if (!f.DicomSettingsForm || !AdministratorGate(f.Settings.AdminPassword)) return;
    if (auto* p = f.DicomSettingsForm->findChild<TDicomSettingsPages*>("DicomSettingsPages")) {
        p->WLAET->setText(Q(f.Settings.WorklistServerAET));
        p->WLIP->setText(Q(f.Settings.WorklistServerIP));
        p->WLPort->setText(Q(f.Settings.WorklistServerPort));
        p->StationNameEdit->setText(Q(f.Settings.WorklistStationName));
        // A string shorter than the list leaves the remaining boxes unticked: "101" ticks the
        // first and third only.
        for (size_t i = 0; i < p->WorklistFields.size(); ++i)
            p->WorklistFields[i]->setChecked(i < f.Settings.WorklistFields.size() && f.Settings.WorklistFields[i] == '1');
        p->FormShow();
    }
    f.DicomSettingsForm->exec();
    // Runs however the dialog was closed.
    f.RefreshNodeLists();
}

// Needs the settings form to exist already; without it nothing is bound. The callbacks hold the
// window by reference and read its fields when called, so later changes count, and the window must
// outlive the pages.
void AttachDicomSettings(TStudyBrowserForm& f) {
    if (!f.DicomSettingsForm) return;
    auto* p = new TDicomSettingsPages(*f.DicomSettingsForm, f.ProgramFolder + "Printer.txt");
    p->OwnAETitle = [&f] { return f.StoreAET; };
    p->LogLevel = [] { return core::LogLevel.load(); };
    p->WaitForNode = [&f](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        return WaitForNodeAnswer(f, answered, awaited);
    };
    // Shown as the echo's other results are, in 8-bit text.
    p->NotAnswering = [&f](const std::string& node) { return platform::utf8ToCp1252(NodeNotAnsweringText(f, node)); };
    // The first word found decides the colour, so a line with both "successful" and "failed" is
    // green. The log window is looked up for each line because there may be none.
    p->Log = [&f](const std::string& line) {
        if (f.ProcessLogForm)
            f.ProcessLogForm->AddLine(line, line.find("successful") != std::string::npos ? core::LineColour::Green
                                            : line.find("failed") != std::string::npos   ? core::LineColour::Red
                                                                                          : core::LineColour::Black);
    };
    p->TakeWorklist = [&f](const std::string& aet, const std::string& host, const std::string& port,
                           const std::string& station) {
        f.Settings.WorklistServerAET = aet;
        f.Settings.WorklistServerIP = host;
        f.Settings.WorklistServerPort = port;
        f.Settings.WorklistStationName = station;
    };
    p->TakeWorklistFields = [&f](const std::string& boxes) { f.Settings.WorklistFields = boxes; };
    // The buttons that open the settings: "Edit nodes" of the node list's menu, and the two
    // settings buttons where the window has them.
    if (f.CheckNodesPopup) {
        // Entries are known by position alone: 0 ticks all nodes, 1 unticks all, 2 edits, 3
        // echoes. A shorter menu gets the entries it has; a reordered one would run the wrong
        // actions. With the pages as context object, the connections end when the pages are
        // deleted.
        const auto acts = f.CheckNodesPopup->actions();
        if (acts.size() > 2) QObject::connect(acts[2], &QAction::triggered, p, [&f] { BitBtn6Click(f); });
        // "Echo": the current node of the list, as its test cell in the dialog does it (a name
        // given twice is the last row of that name, as every lookup takes it).
        if (acts.size() > 3)
            QObject::connect(acts[3], &QAction::triggered, p, [&f, p] {
                const QListWidgetItem* item = f.CheckListBox1->currentItem();
                if (!item) return;
                const std::string name = S(item->text());
                // Row 0 is the header, so -1 or any value below 1 means not found; a listed name
                // missing from the grid then shows nothing.
                int row = -1;
                for (int r = 1; r < p->DicomNodeGrid->RowCount(); ++r)
                    if (p->DicomNodeGrid->Cells(1, r) == name) row = r;
                const std::string shown = row > 0 ? p->EchoRow(p->DicomNodeGrid, row) : std::string();
                if (!shown.empty()) core::ShowInformation(shown);
            });
        if (acts.size() > 1) {
            QObject::connect(acts[0], &QAction::triggered, p, [&f] {
                for (int i = 0; i < f.CheckListBox1->count(); ++i) f.CheckListBox1->item(i)->setCheckState(Qt::Checked);
            });
            QObject::connect(acts[1], &QAction::triggered, p, [&f] {
                for (int i = 0; i < f.CheckListBox1->count(); ++i) f.CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
            });
        }
    }
    // Looked up by object name, as not every window has this button.
    if (auto* b6 = f.findChild<QPushButton*>("BitBtn6"))
        QObject::connect(b6, &QPushButton::clicked, p, [&f] { BitBtn6Click(f); });
    // BitBtn5, the local settings button, is bound with that dialog (forms/local_settings).
}

}  // namespace varkon::browser
