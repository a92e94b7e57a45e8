/*
 * Turns the search fields into worklist query keys, runs the query and shows the answers in a
 * sortable tree from which one entry is taken. The form owns the result vector and the set of
 * taken study UIDs; the model reads both through pointers and leaves the open slot at the vector's
 * end out of its row count. Code that changes the vector has to call Refill afterwards so that the
 * tree follows. Sorting reorders the vector itself, so a row number is also an index into it.
 * Showing the form empties the last selection and searches at once when a field is already filled.
 */
#include "browser/worklist/worklist_browser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <exception>

#include "controls/widgets/columns.h"
#include "index/dates.h"
#include "core/netclient/net_client.h"
#include "platform/dicom_text.h"
#include "platform/text1252.h"

namespace varkon::browser {
namespace {

// Program text is Windows-1252 in std::string and UTF-16 in Qt. Q and S are the two directions of
// that border; text that is already UTF-8 must not pass through Q, or it would be converted twice.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// Returns the widget it was given, so one expression can create it, name it, store it in a member
// and hand it to the layout.
template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

constexpr int kColumns = 10;
const char* const kCaptions[kColumns] = {"Modality",      "Patient ID",     "Patient Name", "Date of Birth",
                                         "Sex",           "Study Date",     "Accession No.", "Study UID",
                                         "Study Description", "Time"};
const int kWidths[kColumns] = {100, 100, 200, 100, -1, 100, 100, 150, 150, 100};
// Display position of each column index.
const int kPositions[kColumns] = {0, 1, 2, 3, 4, 5, 8, 9, 7, 6};

std::string Lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // for which its behaviour is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Dicom(const QDate& d) { return S(d.toString("yyyyMMdd")); }

// The result tree: while it has no row it says so, as every list of the workstation does.
class TWorklistTree : public QTreeView {
public:
    TWorklistTree() {
        // Hidden: the text the empty list paints, where a language file reaches it.
        noData_ = new QLabel(QStringLiteral("No Data"), this);
        noData_->setObjectName(QStringLiteral("NoDataLabel"));
        noData_->hide();
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QTreeView::paintEvent(e);
        // An unset model counts as empty too, but then nothing is drawn over the base class's
        // painting.
        if (!model() || model()->rowCount() > 0) return;
        // Item views draw on their viewport, so the painter must open on that and not on the
        // widget itself. The strip is 34 pixels high, the same height the model gives a row.
        QPainter p(viewport());
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(0, 0, viewport()->width(), 34), Qt::AlignCenter, noData_->text());
    }

private:
    QLabel* noData_ = nullptr;
};

}  // namespace

core::WorklistItem WorklistKeys(const TWorklistFields& f, const std::string& stationName) {
    core::WorklistItem k;
    k.PatientName = f.PatientName;
    k.PatientID = f.PatientID;
    k.AccessionNumber = f.AccessionNumber;
    k.Modality = f.Modality;
    k.ScheduledStationName = stationName;
    // The flags decide, not the date strings: Fields fills both dates even when their boxes are
    // unchecked. With neither flag set the key stays empty and the query is not limited by date.
    if (f.FromOn && f.ToOn) k.SPSStartDate = f.FromDate + "-" + f.ToDate;
    else if (f.FromOn) k.SPSStartDate = f.FromDate + "-";
    else if (f.ToOn) k.SPSStartDate = "-" + f.ToDate;
    return k;
}

// Compares the whole string, so an entry that lists several modalities in one text matches no rule
// and gets -1, for which the model shows no icon.
int WorklistImageIndex(const std::string& m) {
    int i = -1;
    if (m == "CT" || m == "NM") i = 10;
    if (m == "US" || m == "IVUS" || m == "CD" || m == "DD") i = 11;
    if (m == "XA" || m == "RF" || m == "DX" || m == "CR") i = 12;
    if (m == "MR") i = 13;
    if (m.empty()) i = 9;
    if (m == "SR") i = 6;
    return i;
}

std::string WorklistColumnText(const core::TStudyInfo& s, int column) {
    switch (column) {
        case 0: return s.ModalitiesInStudy;
        case 1: return s.PatientID;
        case 2: return s.PatientName;
        case 3: return s.PatientBirthDate;
        case 4: return s.PatientSex;
        case 5: return s.StudyDate;
        case 6: return s.AccessionNumber;
        case 7: return s.StudyInstanceUID;
        case 8: return s.StudyDescription;
        case 9: return s.StudyTime;
        default: return {};
    }
}

std::string WorklistShownText(const core::TStudyInfo& s, int column) {
    // The answer's own text, decoded from the set it declared: every letter.
    const std::string* own = column == 1 ? &s.Own.PatientID
                             : column == 2 ? &s.Own.PatientName
                             : column == 6 ? &s.Own.AccessionNumber
                             : column == 8 ? &s.Own.StudyDescription
                                           : nullptr;
    // The name is put through FormatPersonName only when it comes from the answer's own text. An
    // empty own text falls back to the 8-bit field, converted to UTF-8, so a column is not blank
    // while either source has a value.
    if (own && !own->empty()) return column == 2 ? core::FormatPersonName(*own) : *own;
    return platform::cp1252ToUtf8(WorklistColumnText(s, column));
}

int CompareWorklistEntries(const core::TStudyInfo& a, const core::TStudyInfo& b, int column) {
    switch (column) {
        case 0: case 1: case 2: case 4: case 6: {
            // Compares the text as shown, not the raw field, so the order agrees with what the
            // user reads in the column.
            const std::string x = Lower(WorklistShownText(a, column)), y = Lower(WorklistShownText(b, column));
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        case 3: case 5: {
            int ya, ma, da, yb, mb, db;
            const bool va = core::ParseShortDate(WorklistColumnText(a, column), ya, ma, da);
            const bool vb = core::ParseShortDate(WorklistColumnText(b, column), yb, mb, db);
            // Two texts that are no dates count as equal, which keeps the ordering consistent as
            // the sort needs. If one alone is a date, it comes first.
            if (!va || !vb) return va == vb ? 0 : (va ? -1 : 1);
            // Month times 100 plus day is at most 1231, below the 10000 that one year adds, so
            // comparing the two numbers compares year, then month, then day.
            const long ka = ya * 10000L + ma * 100 + da, kb = yb * 10000L + mb * 100 + db;
            return ka < kb ? -1 : (kb < ka ? 1 : 0);
        }
        default: return 0;
    }
}

void SortWorklist(core::TarrStudyInfo& results, int column, bool descending) {
    auto end = results.end();
    // The open slot is recognised by being wholly equal to a default record. A last entry with any
    // value in it is sorted like the rest.
    if (!results.empty() && core::IsEmptyRecord(results.back()) && results.back() == core::TStudyInfo{}) --end;
    std::stable_sort(results.begin(), end, [&](const core::TStudyInfo& a, const core::TStudyInfo& b) {
        const int c = CompareWorklistEntries(a, b, column);
        // Descending swaps the test instead of reversing the result, so equal entries keep their
        // order both ways. It also puts texts that are no dates ahead of the dates.
        return descending ? c > 0 : c < 0;
    });
}

// ---- model ---------------------------------------------------------------------------------

TWorklistModel::TWorklistModel(QObject* parent) : QAbstractTableModel(parent) {
    // Copied into strings because the captions can be replaced later, by setHeaderData or when the
    // form is shown.
    for (const char* c : kCaptions) Captions.emplace_back(c);
}

int TWorklistModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would ask for the children of a cell, and a table has none. The empty check
    // must come before the subtraction below: a vector of size 0 would otherwise give -1 rows,
    // while one of size 1 holds just the open slot and gives 0.
    if (parent.isValid() || !Results || Results->empty()) return 0;
    return static_cast<int>(Results->size()) - 1;  // the open slot is no row
}

int TWorklistModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TWorklistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !Results || index.row() >= rowCount()) return {};
    const core::TStudyInfo& s = (*Results)[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(WorklistShownText(s, index.column()));
        case Qt::FontRole:
            if (index.column() == 2) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::ForegroundRole: {
            // Rows whose study UID was taken earlier are drawn in the disabled text colour. They
            // can still be selected and taken again.
            const bool taken = Taken && Taken->count(s.StudyInstanceUID);
            return QBrush(taken ? QPalette().color(QPalette::Disabled, QPalette::Text) : QColor(Qt::black));
        }
        case Qt::DecorationRole:
            if (index.column() == 0 && Icon) {
                const int i = WorklistImageIndex(s.ModalitiesInStudy);
                if (i >= 0) return Icon(i);
            }
            return {};
        case Qt::SizeHintRole: return QSize(-1, 34);
        default: return {};
    }
}

QVariant TWorklistModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
    return Q(Captions[static_cast<size_t>(section)]);
}

bool TWorklistModel::setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role) {
    if (o != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 || section >= kColumns)
        return false;
    // Captions are kept in Windows-1252 and headerData converts them back, so letters outside that
    // set do not survive the round trip.
    Captions[static_cast<size_t>(section)] = S(value.toString());
    emit headerDataChanged(o, section, section);
    return true;
}

// The results change outside the model, so a full reset tells the views to read everything again.
// It also drops the current index: after a search or a sort the user has to pick a row anew before
// Button2Click does anything.
void TWorklistModel::Refill() {
    beginResetModel();
    endResetModel();
}

// ---- form ----------------------------------------------------------------------------------

TWorklistBrowserForm::TWorklistBrowserForm(QWidget* parent) : QDialog(parent) {
    setObjectName("WorklistBrowserForm");
    setWindowTitle("Worklist");
    // Room for the columns, within the smallest screen the program accepts.
    resize(960, 600);
    auto* v = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    auto label = [&](const char* text, int row, int col) {
        auto* l = new QLabel(Q(text));
        // The name comes from the grid place, "lbRow3Col0" for the modality label, so moving a
        // label to another cell changes the name a language file has to use.
        l->setObjectName(QStringLiteral("lbRow%1Col%2").arg(row).arg(col));  // reached by a language file
        g->addWidget(l, row, col);
    };
    label("Name", 0, 0);
    g->addWidget(PatNameEdit = Named(new QLineEdit, "PatNameEdit"), 0, 1);
    label("Patienten Nummer", 1, 0);
    g->addWidget(PatIDEdit = Named(new QLineEdit, "PatIDEdit"), 1, 1);
    label("Aufnahmenummer", 2, 0);
    g->addWidget(AccessNumberEdit = Named(new QLineEdit, "AccessNumberEdit"), 2, 1);
    label("Modalit\xE4t", 3, 0);
    g->addWidget(ModalityBox = Named(new QComboBox, "ModalityBox"), 3, 1);
    ModalityBox->setEditable(true);
    for (const char* m : {"CR", "CT", "MG", "MR", "OT", "SC", "US", "WSD", "XA"}) ModalityBox->addItem(m);
    // Adding the first item to an empty combo box selects it. Without this reset the form would
    // open with "CR" as a search key, and FormShow would start a search for it.
    ModalityBox->setCurrentIndex(-1);
    ModalityBox->setEditText("");
    g->addWidget(CheckBox1 = Named(new QCheckBox("Vom:"), "CheckBox1"), 0, 2);
    g->addWidget(FromDatePicker = Named(new QDateEdit(QDate::currentDate()), "FromDatePicker"), 0, 3);
    g->addWidget(CheckBox2 = Named(new QCheckBox("Bis:"), "CheckBox2"), 1, 2);
    g->addWidget(ToDatePicker = Named(new QDateEdit(QDate::currentDate()), "ToDatePicker"), 1, 3);
    // Dates as the rest of the workstation shows them.
    for (QDateEdit* d : {FromDatePicker, ToDatePicker}) {
        d->setDisplayFormat(Q(core::ShortDateFormat()));
        d->setCalendarPopup(true);
    }
    // The toggled signals connected below fire only on a change, so the state for unchecked boxes
    // has to be set by hand here.
    FromDatePicker->setEnabled(false);
    ToDatePicker->setEnabled(false);
    g->addWidget(SearchBtn = Named(new QPushButton("Suchen"), "SearchBtn"), 0, 4);
    g->addWidget(TodayBtn = Named(new QPushButton("Heute"), "TodayBtn"), 1, 4);
    g->addWidget(ClearFieldsBtn = Named(new QPushButton("Felder leeren"), "ClearFieldsBtn"), 2, 4);
    v->addLayout(g);
    Model = new TWorklistModel(this);
    // The model keeps the addresses of the form's own members. Replace their contents, as the
    // search does, but not the objects themselves.
    Model->Results = &WorklistResults;
    Model->Taken = &TakenStudyUIDs;
    // Looks up SmallImage at each call, so it may be assigned after the form is built. Until then
    // rows get an empty icon.
    Model->Icon = [this](int i) { return SmallImage ? SmallImage(i) : QIcon(); };
    v->addWidget(WorklistTree = Named(new TWorklistTree, "WorklistTree"), 1);
    WorklistTree->setModel(Model);
    WorklistTree->setRootIsDecorated(false);
    WorklistTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    WorklistTree->setAllColumnsShowFocus(true);
    WorklistTree->setUniformRowHeights(true);
    QHeaderView* h = WorklistTree->header();
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(true);
    for (int c = 0; c < kColumns; ++c)
        if (kWidths[c] > 0) WorklistTree->setColumnWidth(c, kWidths[c]);
    controls::WidenColumnsToFit(WorklistTree);
    // Display positions: Time, Study Description, Accession and Study UID after Study Date.
    for (int pos = 0; pos < kColumns; ++pos) {
        // Finds the column that belongs at this position: for position 6 the search stops at index
        // 9, Time. Filling positions from left to right leaves those already placed where they
        // are, since each later move takes a section from further right.
        const int logical = static_cast<int>(std::find(kPositions, kPositions + kColumns, pos) - kPositions);
        h->moveSection(h->visualIndex(logical), pos);
    }
    auto* b = new QHBoxLayout;
    b->addStretch();
    // The literal is split because a hex escape takes in every hex digit that follows; the "be"
    // would otherwise become part of the character code.
    b->addWidget(Button2 = Named(new QPushButton(Q("\xDC" "bernehmen")), "Button2"));
    b->addWidget(Button1 = Named(new QPushButton("Abbrechen"), "Button1"));
    v->addLayout(b);

    connect(CheckBox1, &QCheckBox::toggled, FromDatePicker, &QWidget::setEnabled);
    connect(CheckBox2, &QCheckBox::toggled, ToDatePicker, &QWidget::setEnabled);
    connect(SearchBtn, &QPushButton::clicked, this, &TWorklistBrowserForm::SearchBtnClick);
    connect(TodayBtn, &QPushButton::clicked, this, &TWorklistBrowserForm::TodayBtnClick);
    connect(ClearFieldsBtn, &QPushButton::clicked, this, &TWorklistBrowserForm::ClearFieldsBtnClick);
    connect(Button2, &QPushButton::clicked, this, &TWorklistBrowserForm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(WorklistTree, &QTreeView::doubleClicked, this, [this] { Button2Click(); });
    // The signal passes the column index and not the display position, so the handler is
    // unaffected by the moved sections.
    connect(h, &QHeaderView::sectionClicked, this, &TWorklistBrowserForm::WorklistTreeHeaderClick);
}

TWorklistBrowserForm::~TWorklistBrowserForm() = default;

TWorklistFields TWorklistBrowserForm::Fields() const {
    TWorklistFields f;
    // A key with letters the 8-bit text lacks would go out with "?" for each, a wildcard that
    // matches other patients: it goes in UTF-8, and the request declares ISO_IR 192.
    auto key = [](const QLineEdit* e) {
        const std::string typed = e->text().toStdString();
        return platform::CharactersBeyond1252(typed).empty() ? S(e->text()) : core::Utf8Key(typed);
    };
    f.PatientName = key(PatNameEdit);
    f.PatientID = key(PatIDEdit);
    f.AccessionNumber = key(AccessNumberEdit);
    // Read through the line edit, because a typed modality need not be in the list. This relies on
    // the box staying editable, since lineEdit() is null otherwise.
    f.Modality = key(ModalityBox->lineEdit());
    f.FromOn = CheckBox1->isChecked();
    f.ToOn = CheckBox2->isChecked();
    f.FromDate = Dicom(FromDatePicker->date());
    f.ToDate = Dicom(ToDatePicker->date());
    return f;
}

void TWorklistBrowserForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TWorklistBrowserForm::FormShow() {
    // Every value the tag editor or the import may take over is emptied: a cancelled browser
    // leaves nothing of an earlier pick behind.
    WorklistSelection.PatientName.clear();
    WorklistSelection.PatientID.clear();
    WorklistSelection.PatientSex.clear();
    WorklistSelection.PatientBirthDate.clear();
    WorklistSelection.AccessionNumber.clear();
    WorklistSelection.StudyInstanceUID.clear();
    WorklistSelection.StudyDate.clear();
    WorklistSelection.StudyDescription.clear();
    WorklistSelection.ReferringPhysicianName.clear();
    WorklistSelection.Own = {};
    // Activation: the first seven captions from the browser's translatable header memo.
    if (StudyTableHeaders) {
        const std::vector<std::string> lines = StudyTableHeaders();
        const int from[7] = {0, 3, 2, 4, 10, 5, 8};
        for (int c = 0; c < 7; ++c)
            if (static_cast<size_t>(from[c]) < lines.size() && !lines[static_cast<size_t>(from[c])].empty())
                Model->Captions[static_cast<size_t>(c)] = lines[static_cast<size_t>(from[c])];
        // The captions were written straight into the vector, past setHeaderData, so the header
        // has to be told here.
        emit Model->headerDataChanged(Qt::Horizontal, 0, 6);
        controls::WidenColumnsToFit(WorklistTree);
    }
    Model->Refill();
    const TWorklistFields f = Fields();
    // Fields filled before the form is shown start the search by themselves. With none filled, the
    // results of the last search stay in the list.
    if (!f.PatientName.empty() || !f.AccessionNumber.empty() || !f.Modality.empty() || !f.PatientID.empty() ||
        f.FromOn || f.ToOn)
        SearchBtnClick();
}

void TWorklistBrowserForm::SearchBtnClick() {
    try {
        // Back to the lone open slot before anything can fail, so rows of an earlier search cannot
        // pass for the answer to this one.
        WorklistResults.assign(1, core::TStudyInfo{});
        const TWorklistServer server = Server ? Server() : TWorklistServer{};
        const core::WorklistItem keys = WorklistKeys(Fields(), server.StationName);
        struct Answer {
            core::TdcmNetClass client;
            core::TarrStudyInfo results{core::TStudyInfo{}};
        };
        // The query runs while the window answers; the person may leave the wait.
        Answer answer;
        // The lambda captures the server and keys by value and fills an Answer of its own. It
        // touches neither the form nor its widgets, which the user may go on using during the
        // wait.
        const bool answered = core::AskNode<Answer>(WaitForNode, server.CalledAET, [server, keys] {
            Answer a;
            a.client.LogNetwork = server.LogNetwork;
            a.client.Host = server.Host;
            a.client.Port = server.Port;
            a.client.SetCallingAET(server.CallingAET);
            a.client.SetCalledAET(server.CalledAET);
            a.client.SourceName = server.CalledAET;
            // A refused or broken query has no answers: whatever came before the refusal is no
            // list of scheduled procedures.
            if (!a.client.FindWorklist(keys, a.results)) a.results.assign(1, core::TStudyInfo{});
            return a;
        }, answer);
        if (answered) {
            WorklistResults = std::move(answer.results);
            if (SearchFinished) SearchFinished(answer.client);
        } else if (NotAnswering) {
            // The results were emptied above, but the tree still has its old rows. It is refilled
            // before the message, because a message box runs an event loop in which the tree may
            // repaint.
            SortColumn = -1;
            Model->Refill();
            const QString text = NotAnswering(server.CalledAET);
            if (ShowMessage) ShowMessage(text);
            else QMessageBox::warning(this, "Varkon", text);
        }
    } catch (const std::exception&) {
    }
    // Reached after an answer, an abandoned wait and an exception alike. New results come in the
    // server's order, so forgetting the sort column makes the next header click sort ascending.
    SortColumn = -1;
    Model->Refill();
}

void TWorklistBrowserForm::TodayBtnClick() {
    // Checking the boxes also enables the pickers through their toggled signals. Other fields keep
    // their values, so the search covers today within whatever else was typed.
    CheckBox1->setChecked(true);
    CheckBox2->setChecked(true);
    FromDatePicker->setDate(QDate::currentDate());
    ToDatePicker->setDate(QDate::currentDate());
    SearchBtnClick();
}

// Clears the search fields alone: the result list stays, and so do the dates in the pickers, which
// no longer count once their boxes are unchecked.
void TWorklistBrowserForm::ClearFieldsBtnClick() {
    PatNameEdit->clear();
    PatIDEdit->clear();
    AccessNumberEdit->clear();
    ModalityBox->setCurrentIndex(-1);
    ModalityBox->setEditText("");
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
    FromDatePicker->setEnabled(false);
    ToDatePicker->setEnabled(false);
}

void TWorklistBrowserForm::Button2Click() {
    const QModelIndex i = WorklistTree->currentIndex();
    // After a reset there is no current row, so the button then does nothing and the form stays
    // open.
    if (!i.isValid() || i.row() >= Model->rowCount()) return;
    WorklistSelection = WorklistResults[static_cast<size_t>(i.row())];
    // Remembered for the life of the form, so the entry appears greyed when the browser is shown
    // again.
    TakenStudyUIDs.insert(WorklistSelection.StudyInstanceUID);
    accept();
}

void TWorklistBrowserForm::WorklistTreeHeaderClick(int column) {
    if (column == SortColumn) WorklistSortDescending = !WorklistSortDescending;
    else {
        SortColumn = column;
        WorklistSortDescending = false;
    }
    // The sort is stable and works on the present order, so sorting by name and then by study date
    // leaves the names in order within each date. Columns 7 to 9 compare as equal: the indicator
    // moves there, but the rows stay.
    SortWorklist(WorklistResults, column, WorklistSortDescending);
    WorklistTree->header()->setSortIndicator(column, WorklistSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    Model->Refill();
}

}  // namespace varkon::browser
