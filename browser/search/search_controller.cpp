/*
 * Turns the filter fields into a search of the local index or of the checked nodes, and keeps the
 * study list, its tree model and the counter line in step. A local search the user starts runs
 * through StartSearch, which puts the first rows in at once and leaves a long rest to a timer that
 * calls fillPiece. Remote and appended searches run to their end in suchenClick. A search that ran
 * ends in searchDone. StudyList carries one blank record after its last study, and a pending fill
 * counts on the list's length, so code that works on the whole list calls FinishFill first.
 */
#include "browser/search/search_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "browser/search/study_tree_model.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "index/dates.h"
#include "platform/dicom_text.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {

// A field the window does not have gives an empty key. The result is 8-bit text, which is why
// ReadPanel also takes some fields as typed.
std::string text(const QLineEdit* e) { return e ? platform::utf8ToCp1252(e->text().toStdString()) : std::string(); }

// Formats the date whether or not its check box is ticked; the On flags of the panel carry the
// tick.
std::string dateText(const QDateEdit* d) {
    if (!d) return {};
    std::string out;
    const QDate v = d->date();
    core::FormatShortDate(v.year(), v.month(), v.day(), out);
    return out;
}

// Made without a parent: Qt gives the box one when a layout that belongs to a widget takes it in.
QCheckBox* box(const char* name, const char* caption) {
    auto* b = new QCheckBox(caption);
    b->setObjectName(name);
    return b;
}

}  // namespace

// The window's controls may be null, so they are tested before use. The boxes made here exist from
// the constructor on, which is why the other methods use them untested.
TStudySearchController::TStudySearchController(const TSearchWidgets& widgets, QObject* parent)
    : QObject(parent), w_(widgets) {
    Model = new TStudyTreeModel(StudyList, this);
    // The callbacks name a row by its position in StudyList, so the model need not know whether
    // the index or a node supplies the children.
    Model->LoadSeries = [this](size_t s) { loadSeries(s); };
    Model->LoadImages = [this](size_t s, size_t se) { loadImages(s, se); };

    // The boxes of the panel.
    CheckBox1 = box("CheckBox1", "Vom:");
    CheckBox2 = box("CheckBox2", "Bis:");
    CheckBox3 = box("CheckBox3", "Geburtsdatum");
    CheckBox16 = box("CheckBox16", "Filter Modalit\u00e4ten");
    CheckBox17 = box("CheckBox17", "Alle");
    DateTimePicker3 = new QDateEdit;
    DateTimePicker3->setObjectName("DateTimePicker3");
    DateTimePicker3->setDisplayFormat("dd.MM.yyyy");
    // Matches the unticked box: toggled comes only with a change, so the starting state is set by
    // hand, here and for the other date fields and the modality boxes.
    DateTimePicker3->setEnabled(false);
    if (w_.ExtraFields) {
        auto* dates = new QGridLayout;
        // Each date box with its date field in one row, as the birth date.
        dates->addWidget(CheckBox1, 0, 0);
        if (w_.DateTimePicker1) dates->addWidget(w_.DateTimePicker1, 0, 1);
        dates->addWidget(CheckBox2, 1, 0);
        if (w_.DateTimePicker2) dates->addWidget(w_.DateTimePicker2, 1, 1);
        dates->addWidget(CheckBox3, 2, 0);
        dates->addWidget(DateTimePicker3, 2, 1);
        dates->setVerticalSpacing(2);
        w_.ExtraFields->setSpacing(2);
        w_.ExtraFields->addLayout(dates);
    }
    auto* mods = new QGridLayout;
    // Twelve boxes in rows of four: i = 5 becomes CheckBox9 in row 1, column 1. Rows 0 to 2 are
    // then full, which leaves row 3 for "All" when there is no ExtraFields layout.
    for (size_t i = 0; i < ModalityBoxes.size(); ++i) {
        const std::string name = "CheckBox" + std::to_string(i + 4);
        ModalityBoxes[i] = box(name.c_str(), kModalityCaptions[i]);
        ModalityBoxes[i]->setEnabled(false);
        mods->addWidget(ModalityBoxes[i], int(i / 4), int(i % 4));
    }
    CheckBox17->setEnabled(false);
    mods->setVerticalSpacing(2);
    if (w_.ExtraFields) {
        // "All" beside the filter's own box, above the boxes it sets: a row less on a low screen.
        auto* filter = new QHBoxLayout;
        filter->addWidget(CheckBox16);
        filter->addWidget(CheckBox17);
        filter->addStretch(1);
        w_.ExtraFields->addLayout(filter);
        w_.ExtraFields->addLayout(mods);
    } else {
        mods->addWidget(CheckBox17, 3, 0);
    }
    for (QDateEdit* d : {w_.DateTimePicker1, w_.DateTimePicker2})
        if (d) d->setEnabled(false);
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { if (w_.DateTimePicker1) w_.DateTimePicker1->setEnabled(on); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) { if (w_.DateTimePicker2) w_.DateTimePicker2->setEnabled(on); });
    connect(CheckBox3, &QCheckBox::toggled, DateTimePicker3, &QWidget::setEnabled);
    connect(CheckBox16, &QCheckBox::toggled, this, [this](bool on) {
        for (auto* b : ModalityBoxes) b->setEnabled(on);
        CheckBox17->setEnabled(on);
    });
    // Works in both directions: unticking "All" clears the boxes too. Changing a single box does
    // not reach back to "All".
    connect(CheckBox17, &QCheckBox::toggled, this, [this](bool on) {
        for (auto* b : ModalityBoxes) b->setChecked(on);
    });

    fillTimer_ = new QTimer(this);
    fillTimer_->setSingleShot(true);
    fillTimer_->setInterval(0);
    // One piece for each firing, so the event loop can serve the window in between. The fill may
    // have been dropped since the timer was started, hence the test. A PieceRows below 1 counts as
    // 1, since a piece of no rows would restart the timer without end. Clearing awaitPaint_ keeps
    // a later paint from starting the timer once more.
    connect(fillTimer_, &QTimer::timeout, this, [this] {
        awaitPaint_ = false;
        if (!fill_) return;
        if (fillPiece(size_t(std::max(1, PieceRows)), true))
            searchDone();
        else
            fillTimer_->start(0);
    });
    // Ctrl is read at the moment of the click or Enter, so it extends the list for that search
    // alone. The today and yesterday buttons and the status box do not come through here and ask
    // for a replacing search.
    auto search = [this] {
        StartSearch(AppendSearchResults || (QApplication::keyboardModifiers() & Qt::ControlModifier));
    };
    if (w_.SearchAllBtn) {
        w_.SearchAllBtn->setEnabled(true);
        connect(w_.SearchAllBtn, &QPushButton::clicked, this, search);
    }
    if (w_.SearchTodayBtn) {
        w_.SearchTodayBtn->setEnabled(true);
        connect(w_.SearchTodayBtn, &QPushButton::clicked, this, [this] { heuteClick(); });
    }
    if (w_.SearchYesterdayBtn) {
        w_.SearchYesterdayBtn->setEnabled(true);
        connect(w_.SearchYesterdayBtn, &QPushButton::clicked, this, [this] { gesternClick(); });
    }
    for (QLineEdit* e : {w_.Edit1, w_.Edit2, w_.Edit3, w_.Edit4, w_.Edit5, w_.edStudyUID})
        if (e) connect(e, &QLineEdit::returnPressed, this, search);
    if (w_.StatusBox) {
        // The filter is passed on as the position of the entry, not its text, so the order of
        // these five matters. A box that already has five or more entries keeps its own wording.
        if (w_.StatusBox->count() < 5) {
            w_.StatusBox->clear();
            w_.StatusBox->addItems({"All", "Unread", "Read", "Locked", "Local"});
        }
        // Qt sends activated for the user's choice, even of the entry already current, and not
        // when code sets the index.
        connect(w_.StatusBox, QOverload<int>::of(&QComboBox::activated), this, [this](int) { StartSearch(); });
    }
    if (w_.PControl)
        connect(w_.PControl, &QTabWidget::currentChanged, this, [this](int) {
            // The pending fill belongs to the source just left, so it is dropped and its timer
            // stopped before the list is emptied.
            fill_.reset();
            fillTimer_->stop();
            unreachable_.clear();
            unreadFiles_ = 0;
    unreadFiles_ = 0;
            unanswered_.clear();
            StudyList.assign(1, core::TStudyInfo{});
            Model->SourceColour = NetTabActive() ? QColor(255, 255, 204) : QColor(186, 254, 198);
            Model->ResetRows();
            // Nothing is counted until a search ran: "No study found" would claim one did.
            if (w_.Label11) w_.Label11->clear();
            // The tab at position 1 searches as soon as the user opens it, unless it is the node
            // tab. SelectQueryTab sets quietTabChange_ to hold this back.
            if (!NetTabActive() && w_.PControl->currentIndex() == 1 && !quietTabChange_) StartSearch();
        });
    if (QTreeView* t = w_.StudyInfoTree) {
        t->setModel(Model);
        // Lets the view take one row's height for the others instead of measuring them, which
        // counts with thousands of studies.
        t->setUniformRowHeights(true);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setDragEnabled(true);
        t->header()->setSectionsClickable(true);
        // The paint events of an item view go to its viewport, so a filter on the tree itself
        // would miss them.
        t->viewport()->installEventFilter(this);
        connect(t, &QTreeView::expanded, Model, [this](const QModelIndex& i) { Model->ReloadChildren(i); });
        connect(t->header(), &QHeaderView::sectionClicked, this, [this](int c) { HeaderClick(c); });
        connect(t, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
            const auto a = Model->AddressOf(i);
            // Level 0 is a study and level 1 a series. Deeper rows, invalid ones and a series row
            // without a series position open nothing.
            if (a.level < 0 || a.level > 1 || (a.level == 1 && a.series < 0)) return;
            // Clears the earlier selection first, so that OpenSelected finds just the row that was
            // double-clicked.
            Model->SelectAll(false);
            if (a.level == 0) {
                StudyList[a.study].Selection = core::kSelectStudy;
                core::SetSeriesSelection(StudyList[a.study]);
            } else {
                StudyList[a.study].Selection = core::kSelectSeries;
                StudyList[a.study].Series[size_t(a.series)].Selected = true;
            }
            Model->UpdateCheckState();
            if (OpenSelected) OpenSelected();
        });
    }
}

TStudySearchController::~TStudySearchController() = default;

// Only watches: the event is passed on, so the list still paints. Starting the timer with 0
// replaces the 50 ms wait StartSearch set as a fallback.
bool TStudySearchController::eventFilter(QObject* watched, QEvent* event) {
    // The list paints its first rows: the rest of the fill follows right after this paint.
    if (awaitPaint_ && event->type() == QEvent::Paint && w_.StudyInfoTree && watched == w_.StudyInfoTree->viewport()) {
        awaitPaint_ = false;
        fillTimer_->start(0);
    }
    return QObject::eventFilter(watched, event);
}

// Chooses between the nodes and the index for searches and for expanded rows. Without a tab
// control the answer is the index.
bool TStudySearchController::NetTabActive() const {
    return w_.PControl && w_.PControl->currentWidget() == w_.NetTab;
}

// Takes the dates and modality ticks as they stand even when their filter is off; FromOn, ToOn,
// BirthDateOn and ModalityFilterOn say whether they count.
TSearchPanel TStudySearchController::ReadPanel() const {
    TSearchPanel p;
    p.PatientID = text(w_.Edit1);
    p.PatientName = text(w_.Edit2);
    p.ReferringPhysician = text(w_.Edit3);
    p.AccessionNumber = text(w_.Edit4);
    p.StudyDescription = text(w_.Edit5);
    p.StudyUID = text(w_.edStudyUID);
    p.BirthDateOn = CheckBox3->isChecked();
    p.BirthDate = dateText(DateTimePicker3);
    p.FromOn = CheckBox1->isChecked();
    p.FromDate = dateText(w_.DateTimePicker1);
    p.ToOn = CheckBox2->isChecked();
    p.ToDate = dateText(w_.DateTimePicker2);
    p.ModalityFilterOn = CheckBox16->isChecked();
    for (size_t i = 0; i < ModalityBoxes.size(); ++i) p.Modalities[i] = ModalityBoxes[i]->isChecked();
    auto typed = [](const QLineEdit* e) { return e ? e->text().toStdString() : std::string(); };
    // The places are fixed and do not follow the numbers of the edits: name, patient ID, study
    // description, referring physician, accession number. These stay in UTF-8, and the study UID
    // has no place here.
    p.Typed = {typed(w_.Edit2), typed(w_.Edit1), typed(w_.Edit5), typed(w_.Edit3), typed(w_.Edit4)};
    p.PatientIDExact = PatientIDExact;
    return p;
}

namespace {
constexpr size_t kUnsendableKeysLine = 26;  // the refusal's line in the list's memo
}  // namespace

std::string TStudySearchController::UnsendableKeys() const {
    // The local search matches every key by the studies' own texts, a node gets the name, ID,
    // referring physician and accession number in UTF-8 and its answers are kept by their own
    // description; only a UID, which is no text, cannot carry such letters.
    if (!NetTabActive() || !w_.edStudyUID) return {};
    // Looks at the field's own UTF-8 text, because the key ReadPanel makes has already been
    // through the 8-bit conversion.
    const std::string chars = platform::CharactersBeyond1252(w_.edStudyUID->text().toStdString());
    if (chars.empty()) return {};
    // The text comes from the list's memo ("%s" for the characters), in UTF-8 here as the
    // characters cannot be written in the 8-bit text.
    std::string text = GridLines.size() > kUnsendableKeysLine && !GridLines[kUnsendableKeysLine].empty()
                           ? platform::cp1252ToUtf8(GridLines[kUnsendableKeysLine])
                           : "The search keys cannot carry these characters: %s. Type the key without them "
                             "(\"*\" stands for any characters).";
    // A line from the memo may lack the "%s"; the characters then go at its end, so the person
    // still sees which ones are meant.
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, chars);
    else
        text += " " + chars;
    return text;
}

// True when the search may go on; otherwise the list is emptied (what it held answered another
// search) and the person is told why nothing was searched.
bool TStudySearchController::keysSendable() {
    const std::string refusal = UnsendableKeys();
    if (refusal.empty()) return true;
    EmptyList();
    if (ShowMessage) ShowMessage(refusal);
    return false;
}

// Neither AfterSearch nor SearchFilled follows, as no search ran. The notes on nodes and files are
// cleared before UpdateCounter, which builds its line from them.
void TStudySearchController::EmptyList() {
    fill_.reset();
    fillTimer_->stop();
    awaitPaint_ = false;
    unreachable_.clear();
    unreadFiles_ = 0;
    unanswered_.clear();
    rowsLeft_.clear();
    Model->BeginListChange();
    // An empty list has size 1, not 0: the blank closing record stays.
    StudyList.assign(1, core::TStudyInfo{});
    Model->EndListChange();
    UpdateCounter();
}

// Runs the whole search within this call, also for a long local result. When append meets a
// pending fill, FinishFill completes and announces that one first, so AfterSearch can run twice in
// one call.
void TStudySearchController::suchenClick(bool append) {
    if (!keysSendable()) return;
    // A fill still going on belongs to the list this search replaces or extends.
    if (append)
        FinishFill();
    else
        fill_.reset();
    unreachable_.clear();
    unreadFiles_ = 0;
    unanswered_.clear();
    rowsLeft_.clear();
    // Qt keeps override cursors on a stack, so each way out of here has to restore the one set.
    // The early return below does so itself.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        if (!append) {
            StudyList.assign(1, core::TStudyInfo{});
            Model->ResetRows();
        }
        const TSearchPanel panel = ReadPanel();
        if (NetTabActive()) {
            // Without a ConfirmNoFilter handler the search goes on unasked. When the person
            // declines, a list that was not being appended to is already empty, and AfterSearch is
            // not called.
            if (PanelHasNoFilter(panel) && ConfirmNoFilter && !ConfirmNoFilter()) {
                QApplication::restoreOverrideCursor();
                UpdateCounter();
                return;
            }
            core::TdcmNetClass client;
            client.LogNetwork = LogNetwork;
            const core::TextList flags = BuildLocalFlagList(LocalIndexLines ? LocalIndexLines() : std::vector<std::string>{});
            std::vector<TNodeAddress> nodes;
            if (w_.CheckListBox1)
                for (int i = 0; i < w_.CheckListBox1->count(); ++i) {
                    const QListWidgetItem* it = w_.CheckListBox1->item(i);
                    if (it->checkState() != Qt::Checked) continue;
                    const std::string name = platform::utf8ToCp1252(it->text().toStdString());
                    TNodeAddress n = LookUpNode ? LookUpNode(name) : TNodeAddress{};
                    // Set after the lookup, so the node carries the name shown in the list
                    // whatever LookUpNode returned, even when there is no lookup at all.
                    n.Name = name;
                    nodes.push_back(n);
                }
            Model->BeginListChange();
            // The wait shows the node awaited; the hourglass would say nothing can be done.
            if (WaitForNodes) QApplication::restoreOverrideCursor();
            SearchRemoteNodes(client, nodes, panel, OwnAETitle, flags, StudyList, &unreachable_, WaitForNodes,
                              &unanswered_);
            if (WaitForNodes) QApplication::setOverrideCursor(Qt::WaitCursor);
            // A study the index holds only in part is no local study.
            if (core::TpacsDatabaseClass* db = Database ? Database() : nullptr) core::UnmarkPartialStudies(*db, StudyList);
            Model->EndListChange();
            // Called once the list is complete, while client still exists. It is local to this
            // block, so a handler must not keep the reference.
            if (SearchFinished) SearchFinished(client);
        } else if (core::TpacsDatabaseClass* db = Database ? Database() : nullptr) {
            Model->BeginListChange();
            // With append the earlier rows stay in front and only the new ones are checked for a
            // cut retrieve: 40 rows kept and 3 found means positions 40 to 42.
            const size_t before = StudyRowCount(StudyList);
            SearchLocalIndex(*db, panel, MaxStudies, StudyList);
            const auto cut = core::UnfinishedRetrieveNodes(db->DatabaseRoot);
            for (size_t i = before; i < StudyRowCount(StudyList); ++i) markCutRetrieve(StudyList[i], cut);
            Model->EndListChange();
        }
        Model->BeginListChange();
        // Sorts the list as a whole, so appended studies are mixed in among the earlier ones
        // rather than left at the end.
        SortStudyList(StudyList, SortColumn, SortAscending, w_.StatusBox ? w_.StatusBox->currentIndex() : 0);
        Model->EndListChange();
    } catch (...) {
        // The list keeps what was filled before the failure.
    }
    QApplication::restoreOverrideCursor();
    searchDone();
}

// Only a replacing search of an existing index is filled in pieces. With append, on the node tab
// or without a database, suchenClick does the work and has the list complete on return; here the
// list may still be growing when the call returns.
void TStudySearchController::StartSearch(bool append) {
    core::TpacsDatabaseClass* db = Database ? Database() : nullptr;
    if (append || NetTabActive() || !db) return suchenClick(append);
    if (!keysSendable()) return;
    fill_.reset();
    unreachable_.clear();
    unreadFiles_ = 0;
    unanswered_.clear();
    rowsLeft_.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // The index gives the lines of the studies found; their order comes from the lines' keys
        // and flags, the same the records would give. Records are made only as they go in.
        auto fill = std::make_unique<TPendingFill>();
        fill->Found = FindLocalMatches(*db, ReadPanel(), MaxStudies);
        fill->CutRetrieves = core::UnfinishedRetrieveNodes(db->DatabaseRoot);
        const int column = SortColumn;
        const TLocalMatches& found = fill->Found;
        // Gives positions into Found, not records. From here on the fill goes by the length of
        // Order.
        fill->Order = StudyListOrder(
            found.Size(), column, SortAscending, w_.StatusBox ? w_.StatusBox->currentIndex() : 0,
            [&](size_t i) { return StudyLineSortKey(found.Line(i), column, found.OwnViews(i)); },
            [&](size_t i) { return StudyLineFlags(found.Line(i)); });
        Model->BeginListChange();
        StudyList.assign(1, core::TStudyInfo{});
        // Room for the studies and the blank closing record, so 7000 studies reserve 7001 and the
        // later pieces need not move the records already there.
        StudyList.reserve(fill->Order.size() + 1);
        // Handed over only after the list was emptied, because fillPiece gives up unless the
        // list's row count equals Next, which is 0 here.
        fill_ = std::move(fill);
        const size_t rows = fill_->Order.size();
        // With the default limits 5000 studies go in whole, while 5001 give 100 now and the other
        // 4901 in one timer piece. No rows at all counts as complete. notify is false because the
        // list change begun above already covers these rows.
        const bool complete =
            fillPiece(rows <= size_t(std::max(0, FillAtOnceRows)) ? rows : size_t(std::max(1, FirstPieceRows)), false);
        Model->EndListChange();
        QApplication::restoreOverrideCursor();
        if (complete) {
            searchDone();
        } else if (w_.StudyInfoTree && w_.StudyInfoTree->isVisible()) {
            // The rest goes in once the first rows have painted (or after a moment, should the
            // list not paint).
            awaitPaint_ = true;
            fillTimer_->start(50);
        } else {
            // A hidden list does not paint, so there is no paint to wait for.
            fillTimer_->start(0);
        }
    } catch (...) {
        // The list keeps what was filled before the failure.
        fill_.reset();
        QApplication::restoreOverrideCursor();
        searchDone();
    }
}

bool TStudySearchController::fillPiece(size_t count, bool notify) {
    if (!fill_) return true;
    // f refers into fill_ and is gone after a reset, so the resets below are followed directly by
    // a return.
    TPendingFill& f = *fill_;
    // Someone else rewrote the list meanwhile: its rows are no longer ours to add to.
    if (StudyRowCount(StudyList) != f.Next) {
        fill_.reset();
        return true;
    }
    // The last piece is cut to what is left: with 250 studies, 100 of them in, a count of 50000
    // gives 150.
    const size_t n = std::min(count, f.Order.size() - f.Next);
    if (n > 0) {
        // The model has to hear of new rows before the data changes, so this comes ahead of the
        // first change to StudyList.
        if (notify) Model->BeginAppendStudies(n);
        // The blank closing record makes way for the new studies and is put back after them: 100
        // studies and the blank are 101 records, and 150 more make 251.
        StudyList.pop_back();
        for (size_t k = 0; k < n; ++k) {
            core::TStudyInfo& s = StudyList.emplace_back();
            FillStudyRecord(s, f.Found.Line(f.Order[f.Next + k]), f.Found.OwnViews(f.Order[f.Next + k]));
            markCutRetrieve(s, f.CutRetrieves);
        }
        StudyList.emplace_back();
        // Moved on before the model reports the rows as inserted, so whatever that sets off finds
        // Next and the list's length in agreement.
        f.Next += n;
        if (notify) Model->EndAppendStudies();
    }
    if (f.Next < f.Order.size()) return false;
    fill_.reset();
    return true;
}

// cut maps a study's UID to the name of its node. The local mark goes in any case; the source
// changes only when the name is not empty and the lookup gives both host and port. Otherwise the
// study keeps the source it had.
void TStudySearchController::markCutRetrieve(core::TStudyInfo& s, const std::map<std::string, std::string>& cut) const {
    const auto it = cut.find(s.StudyInstanceUID);
    if (it == cut.end()) return;
    s.Local = false;
    if (it->second.empty() || !LookUpNode) return;
    const TNodeAddress n = LookUpNode(it->second);
    if (n.Host.empty() || n.Port.empty()) return;
    s.Source = it->second;
    s.RemoteAET = n.AETitle;
    s.RemoteHost = n.Host;
    s.RemotePort = n.Port;
}

// Does nothing when no fill is pending, so callers need not ask first. The full length of Order is
// enough as the count, since fillPiece cuts it to the rest. It ends like a finished search, with
// AfterSearch and SearchFilled.
void TStudySearchController::FinishFill() {
    if (!fill_) return;
    fillTimer_->stop();
    awaitPaint_ = false;
    fillPiece(fill_->Order.size(), true);
    searchDone();
}

// The counter comes first, so AfterSearch and the receivers of SearchFilled find the line up to
// date.
void TStudySearchController::searchDone() {
    UpdateCounter();
    if (AfterSearch) AfterSearch();
    emit SearchFilled();
}

// Qt runs the tab handler inside setCurrentIndex, so the flag covers exactly this switch. If the
// tab is already current no signal comes, and the list stays as it is.
void TStudySearchController::SelectQueryTab(int tab) {
    if (!w_.PControl) return;
    quietTabChange_ = true;
    w_.PControl->setCurrentIndex(tab);
    quietTabChange_ = false;
}

// Both ends on the same day make a range of one day. Ticking the boxes also enables their date
// fields, and the dates must be set before StartSearch, which reads them.
void TStudySearchController::heuteClick() {
    CheckBox1->setChecked(true);
    CheckBox2->setChecked(true);
    if (w_.DateTimePicker1) w_.DateTimePicker1->setDate(QDate::currentDate());
    if (w_.DateTimePicker2) w_.DateTimePicker2->setDate(QDate::currentDate());
    StartSearch();
}

void TStudySearchController::gesternClick() {
    CheckBox1->setChecked(true);
    CheckBox2->setChecked(true);
    // Taken once for both fields. addDays crosses months and years: from 1 January it gives 31
    // December.
    const QDate d = QDate::currentDate().addDays(-1);
    if (w_.DateTimePicker1) w_.DateTimePicker1->setDate(d);
    if (w_.DateTimePicker2) w_.DateTimePicker2->setDate(d);
    StartSearch();
}

// The pending fill is completed first, as its remaining rows would otherwise come in by the old
// order. A new column starts ascending and the same one again turns round: column 3, 3, 5 gives
// up, down, up. The choice stays for later searches.
void TStudySearchController::HeaderClick(int column) {
    FinishFill();
    if (w_.StudyInfoTree) w_.StudyInfoTree->collapseAll();
    if (SortColumn != column) {
        SortColumn = column;
        SortAscending = true;
    } else {
        SortAscending = !SortAscending;
    }
    Model->BeginListChange();
    SortStudyList(StudyList, SortColumn, SortAscending, w_.StatusBox ? w_.StatusBox->currentIndex() : 0);
    Model->EndListChange();
    UpdateCounter();
}

// Starts no search. The dates keep their values and the modality boxes their ticks; unticking the
// four boxes only takes them out of the filter. The status box is left alone.
void TStudySearchController::ClearFields() {
    for (QLineEdit* e : {w_.Edit1, w_.Edit2, w_.Edit3, w_.Edit4, w_.Edit5, w_.edStudyUID})
        if (e) e->clear();
    for (QCheckBox* b : {CheckBox3, CheckBox1, CheckBox2, CheckBox16}) b->setChecked(false);
}

std::string FailedNodesText(const std::vector<TNodeFailure>& failed, const std::vector<std::string>& gridLines,
                            const std::vector<std::string>& faultLines) {
    using zondra::AssocFault;
    constexpr int kFirstWorded = int(AssocFault::NothingListening);
    constexpr int kWorded = int(std::size(kNodeFaultTexts));
    // -1: could not be reached; else the cause's place in the worded list.
    auto place = [](AssocFault f) {
        const int k = int(f) - kFirstWorded;
        return k >= 0 && k < kWorded ? k : -1;
    };
    std::string out;
    // Goes by cause rather than by node, so nodes that share one share a sentence: if A and C
    // could not be reached and B refused, the first names "A, C" and the second "B". Causes
    // without a node add nothing.
    for (int k = -1; k < kWorded; ++k) {
        std::string names;
        for (const TNodeFailure& n : failed)
            if (place(n.Fault) == k) names += (names.empty() ? "" : ", ") + n.Name;
        if (names.empty()) continue;
        std::string note;
        if (k < 0)
            note = gridLines.size() > kUnreachableNodesLine && !gridLines[kUnreachableNodesLine].empty()
                       ? gridLines[kUnreachableNodesLine]
                       : std::string(kUnreachableNodes);
        else
            note = size_t(k) < faultLines.size() && !faultLines[size_t(k)].empty() ? faultLines[size_t(k)]
                                                                                   : std::string(kNodeFaultTexts[k]);
        // Replaces the first "%s" alone. A replaced line without one is shown as it stands,
        // without the names.
        if (const size_t at = note.find("%s"); at != std::string::npos) note.replace(at, 2, names);
        out += (out.empty() ? "" : " ") + note;
    }
    return out;
}

// Builds the line afresh from the stored state on each call, so it may be called at any time. The
// parts are joined as 8-bit text and converted once at the end, so a text added here has to be in
// that form too.
void TStudySearchController::UpdateCounter() {
    if (!w_.Label11) return;
    std::string text = CounterText(StudyRowCount(StudyList), MaxStudies, GridLines);
    // Beside what the other nodes found: the nodes that gave no answer (else a node that is down
    // reads as one without studies).
    if (!unreachable_.empty()) text += ". " + FailedNodesText(unreachable_, GridLines, NodeFaultLines);
    // And the nodes the person stopped waiting for: in the search, then for an expanded row.
    auto sayLeft = [&text](const std::vector<std::string>& nodes, std::string note) {
        if (nodes.empty()) return;
        std::string names;
        for (const auto& n : nodes) names += (names.empty() ? "" : ", ") + n;
        if (const size_t at = note.find("%s"); at != std::string::npos) note.replace(at, 2, names);
        text += ". " + note;
    };
    sayLeft(unanswered_, NotAnsweringText);
    sayLeft(rowsLeft_, NodeNotAnsweringText);
    if (unreadFiles_ > 0) text += ". " + UnreadFilesText(unreadFiles_, GridLines);
    w_.Label11->setText(QString::fromStdString(platform::cp1252ToUtf8(text)));
}

// Replaces the earlier number rather than adding to it; 0 takes the note off the line.
void TStudySearchController::SetUnreadFiles(size_t count) {
    unreadFiles_ = count;
    UpdateCounter();
}

bool TStudySearchController::askRows(const std::string& node, const std::function<core::TStudyInfo()>& request,
                                     core::TStudyInfo& out) {
    if (core::AskNode(WaitForNodes, node, request, out)) return true;
    // Several rows of one silent node may be expanded, but its name is to appear once. The next
    // search clears the list of names.
    if (std::find(rowsLeft_.begin(), rowsLeft_.end(), node) == rowsLeft_.end()) rowsLeft_.push_back(node);
    UpdateCounter();
    return false;
}

// A node's series and images are asked on a copy of the study: the list may have changed by the
// time the person is back from a wait.
void TStudySearchController::loadSeries(size_t study) {
    // s is good only up to the wait: a search made meanwhile may have replaced the records, so
    // after askRows the study is looked up again by position.
    core::TStudyInfo& s = StudyList[study];
    if (LiteMode || s.Source == "Filesystem") return;
    if (NetTabActive()) {
        TNodeAddress node = LookUpNode ? LookUpNode(s.Source) : TNodeAddress{};
        node.Name = s.Source;
        core::TStudyInfo loaded;
        const bool log = LogNetwork;
        const std::string own = OwnAETitle;
        // The request holds copies and not this, so nothing that changes in the window during the
        // wait reaches it. mutable lets it fill its own copy of the study, which it returns.
        if (!askRows(node.Name, [asked = s, node, log, own]() mutable {
                core::TdcmNetClass client;
                client.LogNetwork = log;
                LoadSeriesFromNode(client, node, own, asked);
                return asked;
            }, loaded))
            return;
        // The position alone proves nothing after a wait: if another study now stands there, the
        // UIDs differ and the answer is dropped. Only the series are taken over, so a selection
        // changed meanwhile is kept.
        if (study < StudyList.size() && StudyList[study].StudyInstanceUID == loaded.StudyInstanceUID)
            StudyList[study].Series = std::move(loaded.Series);
    } else if (core::TpacsDatabaseClass* db = Database ? Database() : nullptr) {
        LoadSeriesFromIndex(*db, s);
    }
}

// Goes the way of loadSeries, one level down: a node is asked on a copy, the index fills the
// record in place.
void TStudySearchController::loadImages(size_t study, size_t series) {
    core::TStudyInfo& s = StudyList[study];
    if (LiteMode || s.Source == "Filesystem") return;
    if (NetTabActive()) {
        TNodeAddress node = LookUpNode ? LookUpNode(s.Source) : TNodeAddress{};
        node.Name = s.Source;
        core::TStudyInfo loaded;
        const bool log = LogNetwork;
        const std::string own = OwnAETitle;
        if (!askRows(node.Name, [asked = s, node, log, own, series]() mutable {
                core::TdcmNetClass client;
                client.LogNetwork = log;
                LoadImagesFromNode(client, node, own, asked, series);
                return asked;
            }, loaded))
            return;
        // The series position is checked on both sides, since the list's study and the answer may
        // each hold fewer series than when the row was expanded. Only the images of that one
        // series are taken over.
        if (study < StudyList.size() && StudyList[study].StudyInstanceUID == loaded.StudyInstanceUID &&
            series < StudyList[study].Series.size() && series < loaded.Series.size())
            StudyList[study].Series[series].Images = std::move(loaded.Series[series].Images);
    } else if (core::TpacsDatabaseClass* db = Database ? Database() : nullptr) {
        LoadImagesFromIndex(*db, s, series);
    }
}

}  // namespace varkon::browser
