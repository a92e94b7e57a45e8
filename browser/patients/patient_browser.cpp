/*
 * Lists the patients found by a study search and narrows the study list to the one picked. A
 * finished search reaches AfterSearch, which groups its studies into PatientList, sorts it and
 * resets the model. A change of the current row goes the other way: it enters that patient's ID
 * and starts a new search, marked by fromPatientList_ so that its result does not rebuild the list
 * it came from. PatientList ends in a spare record that is not shown, a rule shared by the model,
 * the sort and the row checks. AttachPatientBrowser skips whatever is still null, so controller
 * and panels must exist before it runs.
 */
#include "browser/patients/patient_browser.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "browser/forms/study_browser_form.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "controls/widgets/foldpanel.h"
#include "controls/widgets/imagelist.h"
#include "index/dates.h"
#include "core/helpers/record_sorts.h"
#include "core/records/study_info_class.h"
#include "imageio/object_texts.h"
#include "index/index_files.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {

// Head and shoulders in the rectangle, filled with the colour.
void DrawPerson(QPainter& p, const QRectF& r, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double w = r.width(), h = r.height();
    // All measures are shares of the rectangle. For QRectF(2, 1, 28, 30) the head is centred at
    // (16, 10) with radii 5.6 and 6, so it ends at y = 16.
    p.drawEllipse(QPointF(r.center().x(), r.top() + h * 0.3), w * 0.2, h * 0.2);
    QPainterPath body;
    body.moveTo(r.left() + w * 0.1, r.bottom());
    // Both control points lie at 55 % of the height, but the curve rises only three quarters of
    // the way to them: in the same rectangle they are at y = 17.5 and the shoulders peak near y =
    // 20.9, clear of the head.
    body.cubicTo(r.left() + w * 0.1, r.top() + h * 0.55, r.right() - w * 0.1, r.top() + h * 0.55, r.right() - w * 0.1,
                 r.bottom());
    body.closeSubpath();
    p.drawPath(body);
}

QImage PersonIcon(bool card) {
    QImage img(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is cleared before anything is painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor person(40, 90, 160);
    if (!card) {
        DrawPerson(p, QRectF(2, 1, 28, 30), person);
        return img;
    }
    // A card with the person on its left and two text lines on its right.
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(QColor(250, 246, 225));
    p.drawRoundedRect(QRectF(1.5, 6.5, 29, 20), 3, 3);
    DrawPerson(p, QRectF(3, 9, 13, 16), person);
    // DrawPerson leaves the painter without a pen, so one must be set again or the two lines would
    // not show.
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.drawLine(QPointF(18, 13), QPointF(27, 13));
    p.drawLine(QPointF(18, 19), QPointF(27, 19));
    return img;
}
}  // namespace

// ---- the model -------------------------------------------------------------------------------

TPatientModel::TPatientModel(core::TarrStudyInfo& patients, QObject* parent)
    : QAbstractItemModel(parent), patients_(patients) {}

// Callers change the list first and then call this, so nothing stands between the two calls. The
// reset makes the view read all rows anew and drops its current row without a currentRowChanged
// signal, so no patient search starts from it.
void TPatientModel::ResetRows() {
    beginResetModel();
    endResetModel();
}

QModelIndex TPatientModel::index(int row, int column, const QModelIndex& parent) const {
    // Only top-level cells exist. The index carries no pointer, since the row alone finds the
    // patient in the list.
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= kColumns) return {};
    return createIndex(row, column);
}

int TPatientModel::rowCount(const QModelIndex& parent) const {
    // The last record is the open slot: four records give three rows, and a list holding just the
    // slot gives none. The test for an empty list keeps the result from becoming -1.
    return parent.isValid() || patients_.empty() ? 0 : int(patients_.size()) - 1;
}

QVariant TPatientModel::data(const QModelIndex& i, int role) const {
    // Adding 1 to the row, rather than taking 1 from the size, keeps the unsigned sum from
    // wrapping when the list is empty. It also shuts out the open slot.
    if (!i.isValid() || size_t(i.row()) + 1 >= patients_.size()) return {};
    const core::TStudyInfo& p = patients_[size_t(i.row())];
    switch (role) {
        case Qt::DisplayRole:
            // The name and ID as the patient's objects spell them, every letter.
            if (i.column() < 2) return QString::fromStdString(ShownStudyText(p, i.column() + 2));
            return QString::fromStdString(platform::cp1252ToUtf8(p.PatientBirthDate));
        case Qt::FontRole:
            if (i.column() < 2) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::DecorationRole:
            // The picture number is the column number, so the order in which ilPerson is filled
            // decides which column shows which picture.
            if (Images && i.column() < 2 && i.column() < Images->Count())
                return QPixmap::fromImage(Images->GetBitmap(i.column()));
            return {};
        case Qt::BackgroundRole: return QBrush(QColor(219, 219, 219));
        case Qt::SizeHintRole: return QSize(-1, 34);
        default: return {};
    }
}

QVariant TPatientModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section >= 0 && section < kColumns ? QVariant(captions_[section]) : QVariant();
}

bool TPatientModel::setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role) {
    // Titles are stored once and read back under DisplayRole, so either role may set them.
    if (o != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 || section >= kColumns)
        return false;
    captions_[section] = value.toString();
    emit headerDataChanged(o, section, section);
    return true;
}

void SortPatientList(core::TarrStudyInfo& patients, int column, bool ascending) {
    // A SortColumn of -1, the state before the first header click, ends here and leaves the
    // patients in the order they came. Fewer than two records means there is no patient to sort.
    if (column < 0 || column > 2 || patients.size() < 2) return;
    std::vector<core::TSISortRecord> records;
    records.reserve(patients.size() - 1);
    for (size_t i = 0; i + 1 < patients.size(); ++i) {
        const core::TStudyInfo& p = patients[i];
        // Columns 0 and 1 are fields 2 and 3 for ShownStudyText, as in data(), so the sort follows
        // the text on screen. The date is turned into YYYYMMDD because only then does text order
        // equal date order.
        std::string key = column < 2 ? UpperText(ShownStudyText(p, column + 2)) : core::ConvertDate(p.PatientBirthDate, 1);
        records.push_back({key, p});
    }
    // The second argument is the index of the last record, not the count.
    core::SortStudyInfoRecords(records, int(records.size()) - 1);
    // Reversing the finished ascending order also turns round patients with equal keys, which a
    // sort with the opposite comparison need not do.
    if (!ascending) std::reverse(records.begin(), records.end());
    // The records go back into the first places only, so the open slot keeps its place at the end.
    for (size_t i = 0; i < records.size(); ++i) patients[i] = std::move(records[i].Study);
}

// ---- the panel -------------------------------------------------------------------------------

TPatientBrowser::TPatientBrowser(TStudyBrowserForm& form) : QObject(&form), f_(form) {
    // The model keeps a reference to PatientList, so the list may be refilled but the model must
    // not outlive this object. Being its child, it does not.
    Model = new TPatientModel(PatientList, this);
    ilPerson = new controls::TImageList(32, 32, this);
    ilPerson->setObjectName("ilPerson");
    // Picture 0 goes to the name column and picture 1 to the ID column, so these two calls must
    // stay in this order.
    ilPerson->Add(PersonIcon(false));
    ilPerson->Add(PersonIcon(true));
    Model->Images = ilPerson;
    // Without the panel there is a model but no view: PatientBrowser stays null, and the methods
    // that use the view test for that.
    if (!f_.fpPatientList) return;
    QWidget* client = f_.fpPatientList->Client();
    PatientBrowser = new QTreeView(client);
    PatientBrowser->setObjectName("PatientBrowser");
    PatientBrowser->setModel(Model);
    PatientBrowser->setRootIsDecorated(false);
    // This lets the view measure one row for all of them, which holds because data() gives each
    // cell the same height of 34.
    PatientBrowser->setUniformRowHeights(true);
    PatientBrowser->setIconSize(QSize(32, 32));
    PatientBrowser->setSelectionBehavior(QAbstractItemView::SelectRows);
    PatientBrowser->setStyleSheet("QTreeView, QHeaderView::section { background: rgb(219, 219, 219); }");
    PatientBrowser->header()->setSectionsClickable(true);
    // The columns keep their widths: the panel's width is reckoned from them, so a last column
    // stretched to the panel would make the panel only ever grow.
    PatientBrowser->header()->setStretchLastSection(false);
    PatientBrowser->setColumnWidth(0, 200);
    PatientBrowser->setColumnWidth(1, 150);
    PatientBrowser->setColumnWidth(2, 100);
    auto* box = qobject_cast<QVBoxLayout*>(client->layout());
    // The margin is set just for a layout made here; one the panel already has keeps its own.
    if (!box) {
        box = new QVBoxLayout(client);
        box->setContentsMargins(0, 20, 0, 0);
    }
    box->addWidget(PatientBrowser);
    connect(PatientBrowser->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                // The current row also becomes invalid, for instance when rows go away, and that
                // must not start a search.
                if (now.isValid()) PatientBrowserFocusChanged(now.row());
            });
    connect(PatientBrowser, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { PatientBrowserDblClick(); });
    connect(PatientBrowser->header(), &QHeaderView::sectionClicked, this,
            [this](int c) { PatientBrowserHeaderClick(c); });
}

void TPatientBrowser::AfterSearch() {
    TStudySearchController* c = f_.SearchController;
    if (!c || !f_.fpPatientList) return;
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // a window around it is not shown.
    const bool panelShown = !f_.fpPatientList->isHidden();
    if (!fromPatientList_ && panelShown) {
        // Patients are told apart by the ID their objects hold: a listed ID with "?" may stand for
        // letters the 8-bit text lacks ("ИВ1234" and "ПЕ1234" both list as "??1234"), so such a
        // study's own ID is read from its objects.
        core::TarrStudyInfo studies = c->StudyList;
        // The loop works on a copy, so the IDs read here do not reach the controller's StudyList.
        for (core::TStudyInfo& s : studies) {
            // Reading objects is slow, so it is done just for studies whose listed ID has a "?"
            // and whose own ID is unknown. The open slot has no UID and is skipped, and the UID is
            // checked before it becomes part of a path.
            if (s.StudyInstanceUID.empty() || !s.Own.PatientID.empty() || s.PatientID.find('?') == std::string::npos ||
                !core::IsIndexUid(s.StudyInstanceUID))
                continue;
            std::vector<imageio::ObjectText> texts;
            // A study whose objects cannot be read keeps an empty own ID and goes on under its
            // listed one.
            if (!imageio::ReadSourceTextsBelow(f_.ImageBoxFolder + s.StudyInstanceUID, texts)) continue;
            // Tags (0010,0020) and (0010,0010) are the DICOM Patient ID and Patient's Name.
            s.Own.PatientID = imageio::ObjectTextValue(texts, 0x0010, 0x0020);
            s.Own.PatientName = imageio::ObjectTextValue(texts, 0x0010, 0x0010);
        }
        // The list starts again as the open slot alone, the state GetPatients is given to fill.
        PatientList.assign(1, core::TStudyInfo{});
        core::TstudyInfoClass().GetPatients(studies, PatientList);
        // Each listed patient's studies, whose objects hold the ID a search by patient asks for.
        studiesOfPatient_.clear();
        ownIdOfStudy_.clear();
        for (const core::TStudyInfo& s : studies) {
            if (s.StudyInstanceUID.empty()) continue;
            studiesOfPatient_[s.PatientID].push_back(s.StudyInstanceUID);
            if (!s.Own.PatientID.empty()) ownIdOfStudy_[s.StudyInstanceUID] = s.Own.PatientID;
        }
        // Sorting comes before the reset, so the view reads the rows once and in their final
        // order.
        SortPatientList(PatientList, SortColumn, SortAscending);
        Model->ResetRows();
    }
    // With the panel open, a search from the form fills the patients and empties the studies. The
    // search that follows a picked patient has fromPatientList_ set and keeps its studies.
    const bool studiesShown = fromPatientList_ || f_.fpPatientList->IsCollapsed() || !panelShown;
    if (!studiesShown) {
        c->Model->BeginListChange();
        c->StudyList.assign(1, core::TStudyInfo{});
        c->Model->EndListChange();
    }
}

// Finds the ID to search for in three steps: the own ID already in the list, else the one in the
// first readable object among the patient's studies, else the listed text if it has no wildcard.
// Then it runs the search through the form's ID field.
void TPatientBrowser::PatientBrowserFocusChanged(int row) {
    TStudySearchController* c = f_.SearchController;
    if (!c || row < 0 || size_t(row) + 1 >= PatientList.size()) return;
    const std::string listed = PatientList[size_t(row)].PatientID;
    // The key is the ID as the patient's objects hold it: the list's text has "?" for a letter
    // it lacks, and "?" is a wildcard that would list strangers' studies as this patient's.
    const std::string& own = PatientList[size_t(row)].Own.PatientID;
    std::string id = own.empty() ? platform::cp1252ToUtf8(listed) : own;
    bool fromObject = !own.empty();
    const auto studies = studiesOfPatient_.find(listed);
    // A known own ID, or a patient without noted studies, gives an empty vector and the loop does
    // nothing.
    for (const std::string& uid : fromObject || studies == studiesOfPatient_.end() ? std::vector<std::string>{} : studies->second) {
        std::vector<imageio::ObjectText> texts;
        // An unreadable study is passed over and the next one tried; the first that can be read
        // settles the ID.
        if (!core::IsIndexUid(uid) || !imageio::ReadSourceTextsBelow(f_.ImageBoxFolder + uid, texts)) continue;
        id = imageio::ObjectTextValue(texts, 0x0010, 0x0020);
        fromObject = true;
        break;
    }
    if (!fromObject && listed.find_first_of("?*") != std::string::npos) {
        // No object here to tell a lost letter from a wildcard the ID has: nothing is asked.
        std::string text = c->GridLines.size() > kUnlistableIdLine ? c->GridLines[kUnlistableIdLine] : "";
        if (text.empty()) text = "The studies of the patient %s cannot be searched for by the ID: it holds letters "
                                 "the list cannot show.";
        // The message is converted before the ID is put in, and the ID is converted on its own.
        // Converting the joined text would convert the ID twice.
        text = platform::cp1252ToUtf8(text);
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, platform::cp1252ToUtf8(listed));
        // What the list holds belongs to the patient picked before.
        c->EmptyList();
        if (c->ShowMessage) c->ShowMessage(text);
        return;
    }
    // The click comes before the ID is entered, so that what it clears cannot include the new ID.
    if (f_.ClearFieldsBtn) f_.ClearFieldsBtn->click();
    if (f_.Edit1) f_.Edit1->setText(QString::fromStdString(id));
    // While this is set, AfterSearch leaves PatientList and the new study rows alone. Otherwise
    // the list would shrink to this one patient and the studies would be emptied at once.
    fromPatientList_ = true;
    // The patient's studies are those of her own ID, every letter as it is (no wildcard).
    c->PatientIDExact = true;
    c->suchenClick(false);
    // Both flags must be back to false before the next search from the form, which may use
    // wildcards and has to rebuild the patient list.
    c->PatientIDExact = false;
    fromPatientList_ = false;
    if (f_.ClearFieldsBtn) f_.ClearFieldsBtn->click();
}

void TPatientBrowser::PatientBrowserDblClick() {
    // The click that made the row current has already listed this patient's studies, so selecting
    // all of them selects the patient. Selection must come before opening.
    if (f_.SelectAllStudies) f_.SelectAllStudies();
    if (f_.OpenSelectedStudies) f_.OpenSelectedStudies();
}

void TPatientBrowser::PatientBrowserHeaderClick(int column) {
    // From the start value -1, a click on column 0 sorts ascending, a second click descending, and
    // a click on column 2 then ascending again. Both fields are kept because AfterSearch sorts the
    // next result by them.
    if (column == SortColumn) SortAscending = !SortAscending;
    else {
        SortColumn = column;
        SortAscending = true;
    }
    SortPatientList(PatientList, SortColumn, SortAscending);
    Model->ResetRows();
}

// The first two tabs allow folding, and so does a form without tabs.
bool TPatientBrowser::PatientPanelMayFold() const { return !f_.PControl || f_.PControl->currentIndex() <= 1; }

bool TPatientBrowser::PreviewPanelMayFold() const {
    return f_.LiteMode || !f_.PControl || f_.PControl->currentWidget() != f_.NetTab;
}

// Moves from the study list to the patient list. The focused study's patient must be found before
// step 2 empties StudyList, and step 3 then fills it again with that patient's studies.
void TPatientBrowser::fpPatientListAfterExpand() {
    TStudySearchController* c = f_.SearchController;
    if (!c || !PatientBrowser) return;
    // Beside the patient list the name stands there already: the study date is the bold column.
    c->Model->PatientListExpanded = true;
    // 1: the patient of the focused study row.
    const auto at = c->Model->AddressOf(f_.StudyInfoTree ? f_.StudyInfoTree->currentIndex() : QModelIndex());
    if (at.level >= 0 && at.study + 1 < c->StudyList.size()) {
        const std::string id = c->StudyList[at.study].PatientID;
        // The listed ID may fit several patients, so the own ID must match too. Where none was
        // read, both sides are empty and the listed ID decides.
        const auto own = ownIdOfStudy_.find(c->StudyList[at.study].StudyInstanceUID);
        const std::string ownId = own == ownIdOfStudy_.end() ? std::string() : own->second;
        for (size_t i = 0; i + 1 < PatientList.size(); ++i)
            if (PatientList[i].PatientID == id && PatientList[i].Own.PatientID == ownId) {
                // Without the blocker this would start the patient's search here, and step 2 would
                // then throw its result away.
                QSignalBlocker quiet(PatientBrowser->selectionModel());
                PatientBrowser->setCurrentIndex(Model->index(int(i), 0));
                break;
            }
    }
    // 2
    c->Model->BeginListChange();
    c->StudyList.assign(1, core::TStudyInfo{});
    c->Model->EndListChange();
    // 3
    const QModelIndex focused = PatientBrowser->currentIndex();
    // Called directly because the signal was blocked, and because a row that was current already
    // would send none.
    if (focused.isValid()) PatientBrowserFocusChanged(focused.row());
    // 4
    if (c->Model->rowCount() > 0 && f_.StudyInfoTree) f_.StudyInfoTree->setCurrentIndex(c->Model->index(0, 0));
}

void TPatientBrowser::fpPatientListAfterCollaps() {
    if (TStudySearchController* c = f_.SearchController) {
        c->Model->PatientListExpanded = false;
        // The flag alone tells the view nothing, so it is repainted to show the other bold column.
        if (f_.StudyInfoTree) f_.StudyInfoTree->viewport()->update();
    }
    if (f_.ClearFieldsBtn) f_.ClearFieldsBtn->click();
}

void TPatientBrowser::fpStudiesAfterCollaps() {
    // Leaves 20 pixels of the table beside the patient list: a width of 600 gives 580, and one
    // below 20 gives 0 instead of a negative size.
    if (f_.fpPatientList && f_.TablePanel) f_.fpPatientList->setLastDim(std::max(f_.TablePanel->width() - 20, 0));
}

void TPatientBrowser::fpStudiesAfterExpand() {
    if (!f_.fpPatientList || !PatientBrowser) return;
    // The widths set in the constructor give 30 + 200 + 150 + 100 = 480; columns the user has
    // dragged count with their present width.
    int w = 30;
    for (int c = 0; c < TPatientModel::kColumns; ++c) w += PatientBrowser->columnWidth(c);
    f_.fpPatientList->setLastDim(w);
}

void AttachPatientBrowser(TStudyBrowserForm& f) {
    // The form is the parent and deletes the object, so the callbacks below may hold the plain
    // pointer.
    auto* p = new TPatientBrowser(f);
    f.Patients = p;
    if (f.SearchController) f.SearchController->AfterSearch = [p] { p->AfterSearch(); };
    if (f.fpPatientList) {
        f.fpPatientList->setLastDim(440);
        f.fpPatientList->setToolTip("Patient Level Table");
        f.fpPatientList->OnFoldClick = [p](controls::TFoldPanel*, controls::TFoldStatus, bool& go) {
            // The answer goes back through the reference: false refuses the click.
            go = p->PatientPanelMayFold();
        };
        f.fpPatientList->AfterExpand = [p](controls::TFoldPanel*) { p->fpPatientListAfterExpand(); };
        f.fpPatientList->AfterCollaps = [p](controls::TFoldPanel*) { p->fpPatientListAfterCollaps(); };
    }
    if (f.fpStudies) {
        f.fpStudies->AfterExpand = [p](controls::TFoldPanel*) { p->fpStudiesAfterExpand(); };
        f.fpStudies->AfterCollaps = [p](controls::TFoldPanel*) { p->fpStudiesAfterCollaps(); };
    }
    if (f.fpPreviews)
        f.fpPreviews->OnFoldClick = [p](controls::TFoldPanel*, controls::TFoldStatus, bool& go) {
            go = p->PreviewPanelMayFold();
        };
    // The query source folds panels: the network collapses the previews, the file system the
    // patient list.
    if (f.PControl)
        QObject::connect(f.PControl, &QTabWidget::currentChanged, p, [&f](int) {
            // Runs after the tab has changed, so currentWidget() is already the new tab.
            if (f.PControl->currentWidget() == f.NetTab && f.fpPreviews) f.fpPreviews->Collapse();
            if (f.PControl->currentWidget() == f.FSTab && f.fpPatientList) f.fpPatientList->Collapse();
        });
}

}  // namespace varkon::browser
