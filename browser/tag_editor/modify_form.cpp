/*
 * Runs the dialog that edits ten DICOM values of a study or a series, and the button that opens
 * it. Click lets ChooseModifyTarget settle on one study or series, reads the rows from its first
 * file and hands them to the form together with Loaded, Level and path, which have to be set
 * before Exec. Button2Click compares the table with Loaded, checks the values and passes a job to
 * ApplyModification, which rewrites the files path finds. The other buttons change only the table,
 * so nothing reaches a file before Button2Click.
 */
#include "browser/tag_editor/modify_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/header/header_class.h"
#include "core/helpers/files.h"
#include "imageio/dicom_header.h"
#include "platform/text1252.h"

namespace varkon::browser {
namespace {

// For texts held as Windows-1252 bytes, such as the "\xE4" in a label below.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
// Row keys and values are UTF-8.
QString QU(const std::string& s) { return QString::fromStdString(s); }

// An index past the last line gives an empty string, not an error; SetRows relies on this to fall
// back to the program's own key.
QString Line(const QPlainTextEdit* memo, int i) { return memo->toPlainText().split('\n').value(i); }

// Hands the same pointer back, so a widget can be created, named, stored in its member and put
// into a layout in one expression.
template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

}  // namespace

TModifyDcmForm::TModifyDcmForm(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName("ModifyDcmForm");
    setWindowTitle("Daten modifizieren");
    resize(520, 430);
    auto* v = new QVBoxLayout(this);
    // Ten rows, the count SetRows and Rows loop over.
    v->addWidget(ValueListEditor1 = Named(new QTableWidget(10, 2), "ValueListEditor1"), 1);
    ValueListEditor1->setHorizontalHeaderLabels({"DICOM Tag", "Value"});
    ValueListEditor1->setColumnWidth(0, 200);
    ValueListEditor1->setColumnWidth(1, 275);
    ValueListEditor1->verticalHeader()->hide();
    Panel1 = Named(new QWidget, "Panel1");
    auto* p = new QVBoxLayout(Panel1);
    p->addWidget(Label1 = Named(new QLabel, "Label1"));
    p->addWidget(Label3 = Named(new QLabel("modifiziere Daten..."), "Label3"));
    p->addWidget(Label2 = Named(new QLabel(Q("registriere ge\xE4nderte Bilder..")), "Label2"));
    p->addWidget(pbModify = Named(new QProgressBar, "pbModify"));
    // Label2 and Label3 stay hidden for good: they only hold the two phase texts, which
    // Button2Click copies into Label1.
    Label2->hide();
    Label3->hide();
    Panel1->hide();
    v->addWidget(Panel1);
    QStringList keys;
    for (int level : {kStudyLevel, kSeriesLevel})
        for (const char* k : browser::RowKeys(level)) keys << QU(k);
    RowKeys = Named(new QPlainTextEdit(this), "RowKeys");
    RowKeys->setPlainText(keys.join('\n'));
    RowKeys->hide();
    Messages = Named(new QPlainTextEdit(this), "Messages");
    // Joined directly to a row's key, hence the leading colon: "Study Date (0008,0020): wrong
    // format!". Only the first line is used.
    Messages->setPlainText(": wrong format!");
    Messages->hide();
    Refusals = Named(new QPlainTextEdit(this), "Refusals");
    {
        QStringList l;
        // The line number is the notice number TagEditorNotice looks up, so a notice must stay on
        // one line. A line left empty falls back to the built-in text.
        for (size_t i = 0; i < kTagEditorNoticeCount; ++i) l << QString::fromLatin1(kTagEditorNotices[i]);
        Refusals->setPlainText(l.join('\n'));
    }
    Refusals->hide();
    auto* h = new QHBoxLayout;
    h->addWidget(TntButton1 = Named(new QPushButton("Anonymize"), "TntButton1"));
    h->addWidget(WlBtn = Named(new QPushButton("Worklist"), "WlBtn"));
    WlBtn->setToolTip("DICOM Worklist");
    h->addWidget(WLBtn2 = Named(new QPushButton("Worklist"), "WLBtn2"));
    WLBtn2->hide();  // a second worklist button without an action
    h->addStretch();
    // The literal is split because "b" and "e" are hex digits and would otherwise be read as part
    // of the \xDC escape.
    h->addWidget(Button2 = Named(new QPushButton(Q("\xDC" "bernehmen")), "Button2"));
    h->addWidget(Button1 = Named(new QPushButton("Abbrechen"), "Button1"));
    v->addLayout(h);
    // Return ends the editing of a value; it must not apply the dialog half-typed.
    for (QPushButton* b : {TntButton1, WlBtn, WLBtn2, Button2, Button1}) b->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, &TModifyDcmForm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(TntButton1, &QPushButton::clicked, this, &TModifyDcmForm::TntButton1Click);
    connect(WlBtn, &QPushButton::clicked, this, &TModifyDcmForm::WlBtnClick);
}

// Refills the whole table; setItem deletes the item it replaces. Loaded is not touched, so values
// set here by the anonymize or worklist button still count as changes when the dialog is applied.
void TModifyDcmForm::SetRows(const TModifyRows& rows) {
    for (int r = 0; r < 10; ++r) {
        const std::string& design = rows[static_cast<size_t>(r)].Key;
        // Shown as the language names it; the program's own key stays with the row.
        QString shown = QU(design);
        int line = 0;
        for (int level : {kStudyLevel, kSeriesLevel})
            for (const char* k : browser::RowKeys(level)) {
                if (design == k && !Line(RowKeys, line).isEmpty()) shown = Line(RowKeys, line);
                ++line;
            }
        auto* key = new QTableWidgetItem(shown);
        key->setData(Qt::UserRole, QU(design));
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        ValueListEditor1->setItem(r, 0, key);
        ValueListEditor1->setItem(r, 1, new QTableWidgetItem(QU(rows[static_cast<size_t>(r)].Value)));
    }
    // A name that wraps onto two lines (German ones do) gets the height of both, so that no line
    // and no accent above a capital is cut off.
    // Lines are spaced for the letters' body: the rows keep a little room above them (the dots
    // of a capital umlaut).
    ValueListEditor1->resizeRowsToContents();
    // resizeRowsToContents has just reset the heights, so the extra room does not add up over
    // repeated calls. With a line spacing of 16, a row of 30 becomes 38.
    const int room = ValueListEditor1->fontMetrics().lineSpacing() / 2;
    for (int r = 0; r < ValueListEditor1->rowCount(); ++r)
        ValueListEditor1->setRowHeight(r, std::max(ValueListEditor1->rowHeight(r) + room,
                                                   ValueListEditor1->verticalHeader()->defaultSectionSize()));
}

TModifyRows TModifyDcmForm::Rows() const {
    TModifyRows rows;
    for (int r = 0; r < 10; ++r) {
        // A cell that was never filled has no item; it is read as an empty string.
        const QTableWidgetItem* k = ValueListEditor1->item(r, 0);
        const QTableWidgetItem* v = ValueListEditor1->item(r, 1);
        rows[static_cast<size_t>(r)] = {k ? k->data(Qt::UserRole).toString().toStdString() : std::string(),
                                        v ? v->text().toStdString() : std::string()};
    }
    return rows;
}

void TModifyDcmForm::TntButton1Click() {
    TModifyRows rows = Rows();
    // Replaces name, patient ID and accession number with made-up values; the other seven rows
    // keep what they hold, birth date and study UID included.
    AnonymizeRows(rows, random_);
    SetRows(rows);
}

void TModifyDcmForm::WlBtnClick() {
    try {
        if (!PickFromWorklist) return;
        const core::TStudyInfo picked = PickFromWorklist();
        TModifyRows rows = Rows();
        // Only values that are switched on and not empty are taken over, so an empty record leaves
        // the table as it was.
        TakeOverWorklist(rows, picked, WorklistTakeOver ? WorklistTakeOver() : TWorklistTakeOver{});
        SetRows(rows);
    } catch (const std::exception&) {
    }
}

void TModifyDcmForm::Button2Click() {
    try {
        TModifyRows rows = Rows();
        // What the person changed, before the cleaning touches rows they left alone.
        TRowMask write = ChangedRows(Loaded, rows);
        if (Level == kStudyLevel) {
            CleanStudyRows(rows, NewStudyUid);
            write[9] = write[9] || rows[9].Value != Loaded[9].Value;  // a new UID for an empty row
            SetRows(rows);
            // Unless the Modify button filled the rows, a study's values are cleaned and shown,
            // but nothing is written.
            if (Tag != 1) return;
        }
        // A wrong value is named by its row as the person reads it.
        TModifyRows shown = rows;
        // Only the keys change, to Windows-1252 like the message text joined to them. The values
        // stay UTF-8, which CheckRowsFitFiles encodes for each file's declared character set.
        for (int r = 0; r < 10; ++r)
            if (const QTableWidgetItem* k = ValueListEditor1->item(r, 0))
                shown[static_cast<size_t>(r)].Key = platform::utf8ToCp1252(k->text().toStdString());
        // Looks at dates and UID whether or not they were changed, so a bad value that came from
        // the file also stops the apply.
        if (const std::string wrong = CheckRows(Level, shown, platform::utf8ToCp1252(Line(Messages, 0).toStdString()));
            !wrong.empty()) {
            if (Inform) Inform(wrong);
            return;
        }
        // The dialog stays open with what the person typed when a value cannot be written.
        // Read as used: the language file has replaced them by then.
        std::vector<std::string> notices;
        for (const QString& l : Refusals->toPlainText().split('\n')) notices.push_back(platform::utf8ToCp1252(l.toStdString()));
        // Has to come before ApplyModification, which starts by moving the files: a refusal here
        // leaves them where they are.
        if (const std::string refused = CheckRowsFitFiles(Level, path, shown, write, notices); !refused.empty()) {
            if (Inform) Inform(refused);
            return;
        }
        TModifyJob job;
        job.Level = Level;
        job.Path = path;
        // Holds all ten rows; the mask in Write decides which of them go into the files.
        job.Rows = rows;
        job.Write = write;
        job.WorkFolder = WorkFolder;
        job.DcmodifyProgram = DcmodifyProgram;
        job.RemoveFromIndex = RemoveFromIndex;
        job.Register = Register;
        if (StagingFolder) job.StagingFolder = StagingFolder();
        job.Log = Log;
        job.Inform = Inform;
        job.Notices = notices;
        Panel1->show();
        Label1->setText(Label3->text());
        pbModify->setValue(0);
        // Capturing this is enough, as the job is local and ApplyModification calls back only
        // while it runs.
        job.Phase = [this](int phase) {
            Label1->setText(phase == 1 ? Label3->text() : Label2->text());
            if (phase == 1) {
                // Phase 1 is announced before the first file is moved, so the mask still finds
                // them. Each file steps once when moved and once when registered: 3 files give a
                // maximum of 6.
                const auto files = core::FindFilesRecursive(path);
                pbModify->setMaximum(2 * static_cast<int>(files ? files->size() : 0));
            }
        };
        job.Step = [this] {
            if (Level == kStudyLevel) pbModify->setValue(pbModify->value() + 1);
        };
        // Returns after the files are rewritten and registered. The dialog then closes whatever
        // the counts in LastResult say; files that could not be registered are reported through
        // Inform.
        LastResult = ApplyModification(job);
        Panel1->hide();
        accept();
    } catch (const std::exception&) {
        Panel1->hide();
    }
}

// Tests in a fixed order: nothing selected, more than one study, not local, whole study, series.
// The marks it sets on the focused row stay in the list.
TModifyChoice ChooseModifyTarget(core::TarrStudyInfo& list, int focusedStudy, int focusedSeries) {
    TModifyChoice c;
    const bool seriesRow = focusedStudy >= 0 && focusedSeries >= 0;
    // A focused study row counts as selected. With another study already marked that makes two,
    // and the answer is TooMany. A focused series row does not select its study.
    if (focusedStudy >= 0 && focusedSeries < 0 && static_cast<size_t>(focusedStudy) < list.size())
        list[static_cast<size_t>(focusedStudy)].Selection = core::kSelectStudy;
    std::vector<size_t> selected;
    for (size_t i = 0; i < list.size(); ++i)
        if (!core::IsEmptyRecord(list[i]) && list[i].Selection != core::kSelectNone) selected.push_back(i);
    if (selected.empty()) return c;
    if (selected.size() > 1) {
        c.Kind = TModifyTarget::TooMany;
        return c;
    }
    c.Study = selected[0];
    core::TStudyInfo& s = list[c.Study];
    if (!s.Local) {
        c.Kind = TModifyTarget::NotLocal;
        return c;
    }
    // With the focus on a series row, a fully selected study is treated as a choice of series
    // instead.
    if (s.Selection == core::kSelectStudy && !seriesRow) {
        c.Kind = TModifyTarget::Study;
        return c;
    }
    if (s.Selection == core::kSelectSeries || seriesRow) {
        // The focused series joins those already marked, provided it belongs to the chosen study;
        // if a different one was marked, the count is 2 and the answer is SeriesTooMany.
        if (seriesRow && static_cast<size_t>(focusedStudy) == c.Study && static_cast<size_t>(focusedSeries) < s.Series.size())
            s.Series[static_cast<size_t>(focusedSeries)].Selected = true;
        size_t count = 0;
        for (size_t i = 0; i < s.Series.size(); ++i)
            if (s.Series[i].Selected && !core::IsEmptyRecord(s.Series[i])) {
                ++count;
                c.Series = i;
            }
        c.Kind = count > 1 ? TModifyTarget::SeriesTooMany : (count == 1 ? TModifyTarget::Series : TModifyTarget::Nothing);
        return c;
    }
    // Left for a selection that is neither study nor series, with no series row focused; Click
    // answers it by running the search again.
    c.Kind = TModifyTarget::Refresh;
    return c;
}

void TModifyButton::Click(core::TarrStudyInfo& list, int focusedStudy, int focusedSeries,
                         [[maybe_unused]] core::THeaderClass& header) {
    try {
        const TModifyChoice c = ChooseModifyTarget(list, focusedStudy, focusedSeries);
        switch (c.Kind) {
            case TModifyTarget::Nothing: return;
            case TModifyTarget::TooMany: if (Inform) Inform(TextOnlyOne); return;
            case TModifyTarget::SeriesTooMany: if (Inform) Inform(TextOnlyOneSeries); return;
            case TModifyTarget::NotLocal: if (Inform) Inform(TextLocalOnly); return;
            case TModifyTarget::Refresh: if (RunSearch) RunSearch(); return;
            // Only Study and Series get past the switch, so c.Study is a valid index from here on.
            default: break;
        }
        const core::TStudyInfo& s = list[c.Study];
        if (c.Kind == TModifyTarget::Study) {
            // The same form serves both levels, and a series edit leaves this button disabled.
            Form->TntButton1->setEnabled(true);
            Form->WlBtn->setEnabled(true);
            const std::string p = ImageBoxFolder + s.StudyInstanceUID + "/*.dcm";
            const auto files = core::FindFilesRecursive(p);
            std::optional<TModifyRows> rows;
            if (files && !files->empty()) rows = RowsOfFile(kStudyLevel, files->front());
            if (!rows) {
                // Without a readable file the rows come from the list's record; sex and
                // institution are taken from this blank one.
                core::TStudyInfo first;
                rows = StudyLevelRows(s, first);
            }
            Form->Tag = 0;
            // Must be the same rows as those shown, or ChangedRows would mark values nobody
            // edited.
            Form->Loaded = *rows;
            Form->SetRows(*rows);
            Form->Tag = 1;
            Form->Level = kStudyLevel;
            Form->path = p;
            Exec(*Form);
            // Runs after a cancelled dialog too, since the result of Exec is not looked at.
            if (RunSearch) RunSearch();
            return;
        }
        const core::TSeriesInfo& se = s.Series[c.Series];
        const std::string p = ImageBoxFolder + s.StudyInstanceUID + "/" + se.SeriesInstanceUID + "/*.dcm";
        const auto files = core::FindFilesRecursive(p);
        if (!files || files->empty()) return;
        imageio::DICOMdata d;
        imageio::ReaderTables tables;
        bool recognised = false, ok = false;
        std::string text, name = files->front();
        // Only recognised is used from this read, to decide whether the dialog opens; the values
        // come from RowsOfFile.
        imageio::ReadDicomHeader(false, true, false, false, false, false, false, d, recognised, ok, text, name, tables);
        if (!recognised) return;
        const std::optional<TModifyRows> rows = RowsOfFile(kSeriesLevel, files->front());
        if (!rows) return;
        // Anonymizing fills rows 0, 1 and 7, which at this level are modality, series number and
        // series description; the worklist likewise fills study rows.
        Form->TntButton1->setEnabled(false);
        Form->WlBtn->hide();
        Form->Tag = 0;
        Form->Loaded = *rows;
        Form->SetRows(*rows);
        Form->Tag = 1;
        Form->path = p;
        Form->Level = kSeriesLevel;
        Exec(*Form);
        // The study branch only enables this button, so it has to be made visible again here.
        Form->WlBtn->show();
        if (RunSearch) RunSearch();
    } catch (const std::exception&) {
    }
}

}  // namespace varkon::browser
