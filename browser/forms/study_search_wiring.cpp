// Binds the search panel's controller to the main window: its controls, the index, the node
// list, the local index lines, the job history row of a search, and the window's search hooks.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "browser/forms/study_browser_form.h"
#include "controls/widgets/columns.h"
#include "controls/widgets/imagelist.h"
#include "controls/widgets/node_wait_dialog.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {

// Splits a memo into its lines, recoded from UTF-8 to the 8-bit code page. Empty lines keep their
// place, since the lists are read by position: "A\n\nB" gives three entries, the middle one empty.
// A missing memo gives no entries, whereas an empty memo gives one empty entry.
std::vector<std::string> memoLines(QPlainTextEdit* memo) {
    std::vector<std::string> v;
    if (!memo) return v;
    for (const QString& l : memo->toPlainText().split('\n')) v.push_back(platform::utf8ToCp1252(l.toStdString()));
    return v;
}

}  // namespace

// Builds the dialog hidden, as a child of the window, which owns it. The object names must stay as
// they are: AttachStudySearch finds the dialog by "QueryAlertDialog".
QWidget* MakeQueryAlertDialog(TStudyBrowserForm& f) {
    auto* d = new QDialog(&f);
    d->setObjectName("QueryAlertDialog");
    d->setWindowTitle("Information");
    auto* v = new QVBoxLayout(d);
    auto* attention = new QLabel("Achtung!", d);
    attention->setObjectName("Label1");
    attention->setStyleSheet("color: red; font-weight: bold");
    auto* text = new QLabel("Ohne Filter kann die Abfrage sehr lange dauern!!", d);
    text->setObjectName("Label2");
    v->addWidget(attention);
    v->addWidget(text);
    auto* buttons = new QHBoxLayout;
    auto* go = new QPushButton("trotzdem", d);
    go->setObjectName("Button1");
    auto* cancel = new QPushButton("abbrechen", d);
    cancel->setObjectName("Button2");
    buttons->addWidget(go);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    // The two buttons only set the result of exec(): "trotzdem" gives Accepted. Esc or closing the
    // window rejects just as "abbrechen" does, so the search goes on only after an explicit yes.
    QObject::connect(go, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return d;
}

QWidget* MakeSearchWaitDialog(TStudyBrowserForm& f) { return controls::MakeNodeWaitDialog(&f); }

namespace {
// Looks for the dialog among the window's direct children at each use and makes one if none is
// found. The cast relies on MakeSearchWaitDialog returning a QDialog behind its QWidget pointer.
QDialog* searchWaitDialog(TStudyBrowserForm& f) {
    auto* d = f.findChild<QDialog*>("SearchWaitDialog", Qt::FindDirectChildrenOnly);
    return d ? d : static_cast<QDialog*>(MakeSearchWaitDialog(f));
}
}  // namespace

// Used by the search and, through TBrowserViewerHost::NodeWait, by the viewer as well, so both
// wait in the window's one dialog.
bool WaitForNodeAnswer(TStudyBrowserForm& f, const std::function<bool()>& answered,
                       const std::function<std::string()>& awaited) {
    return controls::WaitForNodeAnswer(*searchWaitDialog(f), answered, awaited);
}

std::string NodeNotAnsweringText(TStudyBrowserForm& f, const std::string& node) {
    return controls::NodeNotAnsweringText(*searchWaitDialog(f), node);
}

// Meant to run once per window: a second call would make another controller, another layout for
// extra fields and a second set of menu entries. The hooks hold the window by reference and read
// its members when they are called, so later changes to the window are seen. The window must
// therefore outlive the controller.
void AttachStudySearch(TStudyBrowserForm& f) {
    TSearchWidgets w;
    w.PControl = f.PControl;
    w.NetTab = f.NetTab;
    w.Edit1 = f.Edit1, w.Edit2 = f.Edit2, w.Edit3 = f.Edit3, w.Edit4 = f.Edit4, w.Edit5 = f.Edit5;
    w.edStudyUID = f.edStudyUID;
    w.DateTimePicker1 = f.DateTimePicker1, w.DateTimePicker2 = f.DateTimePicker2;
    w.StatusBox = f.StatusBox;
    w.CheckListBox1 = f.CheckListBox1;
    w.Label11 = f.Label11;
    w.SearchAllBtn = f.SearchAllBtn, w.SearchTodayBtn = f.SearchTodayBtn, w.SearchYesterdayBtn = f.SearchYesterdayBtn;
    w.StudyInfoTree = f.StudyInfoTree;
    // Room for extra fields is made only if the group box has a vertical layout; otherwise
    // ExtraFields keeps its default. This has to come before the controller is made, because the
    // controller receives the widget set in its constructor. The box's layout takes ownership of
    // the new one.
    if (f.GroupBox1)
        if (auto* box = qobject_cast<QVBoxLayout*>(f.GroupBox1->layout())) {
            w.ExtraFields = new QVBoxLayout;
            box->addLayout(w.ExtraFields);
        }
    auto* c = new TStudySearchController(w, &f);
    f.SearchController = c;
    // Without an image list, or with an index at or past its count (5 in a list of 5), the model
    // gets an empty QVariant and so no picture.
    c->Model->Picture = [&f](int i) -> QVariant {
        if (!f.SmallImages || i >= f.SmallImages->Count()) return {};
        return QPixmap::fromImage(f.SmallImages->GetBitmap(i));
    };
    c->Database = [&f] { return f.BrowserDatabase(); };
    c->LookUpNode = [&f](const std::string& name) {
        TNodeAddress n;
        n.Name = name;
        f.GetDicomNodeHost(name, n.Host);
        f.GetDicomNodePort(name, n.Port);
        f.GetDicomNodeAETitle(name, n.AETitle);
        return n;
    };
    // The lines of the last load are dropped before the reload, and the lambda returns a copy, so
    // later changes to the window's list don't reach the result.
    c->LocalIndexLines = [&f] {
        f.LocalIndexLines.clear();
        f.ReloadLocalIndex();
        return f.LocalIndexLines;
    };
    // The warning before a search without any filter ("trotzdem" goes on): the dialog made at
    // start, so that the language file has translated its texts.
    c->ConfirmNoFilter = [&f] {
        // The fallback builds the dialog on the spot if the window has none yet. exec() blocks
        // until the person has chosen.
        auto* box = f.findChild<QDialog*>("QueryAlertDialog", Qt::FindDirectChildrenOnly);
        if (!box) box = static_cast<QDialog*>(MakeQueryAlertDialog(f));
        return box->exec() == QDialog::Accepted;
    };
    // A remote search waits with the window answering: a node that has not answered within a
    // moment is named in the wait dialog, whose Cancel (or Esc) leaves the wait; the nodes not
    // waited for are then named as not answering beside the counter.
    c->WaitForNodes = [&f, c](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        // The two texts are read from the dialog's labels before each wait, so they follow the
        // language in use. They are recoded to the 8-bit code page, like the memo lines handed to
        // the controller.
        QDialog* d = searchWaitDialog(f);
        c->NotAnsweringText = platform::utf8ToCp1252(d->findChild<QLabel*>("Label2")->text().toStdString());
        c->NodeNotAnsweringText = platform::utf8ToCp1252(d->findChild<QLabel*>("Label3")->text().toStdString());
        return WaitForNodeAnswer(f, answered, awaited);
    };
    // The refusal names characters beyond the 8-bit code page: it is shown from UTF-8.
    c->ShowMessage = [&f](const std::string& text) {
        QMessageBox::warning(&f, "Varkon", QString::fromStdString(text));
    };
    // The hook is tested when it is called, not here, so the window may set OpenSelectedStudies
    // after this function has run.
    c->OpenSelected = [&f] {
        if (f.OpenSelectedStudies) f.OpenSelectedStudies();
    };
    // The settings are copied to the controller before every search, so a change made since the
    // last one takes effect. StudyCount is taken from the list as it stands once suchenClick has
    // returned.
    f.RunSearch = [&f, c] {
        c->OwnAETitle = f.StoreAET;
        c->MaxStudies = f.Settings.BrowserMaxStudies;
        c->LogNetwork = f.Settings.LogDICOMCommunication;
        c->LiteMode = f.LiteMode;
        c->suchenClick(f.AddToList);
        f.StudyCount = StudyRowCount(c->StudyList);
    };
    // FinishFill has to come before SelectAll, so that the selection is made on the completed
    // list. "Unselect all studies" below keeps the same order.
    f.SelectAllStudies = [c] {
        c->FinishFill();
        c->Model->SelectAll(true);
    };
    // Qt emits pressed before clicked, so the controller has the current settings before any
    // handler of the click runs. A click() made from code emits pressed too, which covers the
    // header menu's reset.
    if (f.SearchAllBtn) QObject::connect(f.SearchAllBtn, &QPushButton::pressed, c, [&f, c] {
        c->OwnAETitle = f.StoreAET;
        c->MaxStudies = f.Settings.BrowserMaxStudies;
        c->LogNetwork = f.Settings.LogDICOMCommunication;
    });
    if (f.ClearFieldsBtn) QObject::connect(f.ClearFieldsBtn, &QPushButton::clicked, c, [c] { c->ClearFields(); });
    // A local search over a damaged study index lists only the whole lines, and passes over the
    // damaged lines of the studies' own texts; the person is told once what was left out (again
    // only when that changes), and how to mend it.
    auto told = std::make_shared<std::string>();
    // The last text is held through a shared pointer because the lambda's own captures are
    // constant. It starts empty, so an undamaged index is silent from the first search on. If
    // fault A is found twice, it is told once; if it goes away and comes back, the empty text
    // stored in between makes it be told again.
    QObject::connect(c, &TStudySearchController::SearchFilled, c, [&f, c, told] {
        core::TpacsDatabaseClass* db = f.BrowserDatabase();
        // Leaving here keeps the remembered text, so a network search between two local ones
        // doesn't cause the same message to be repeated.
        if (c->NetTabActive() || !db) return;
        std::string text;
        std::vector<std::string> listed;
        for (const core::TStudyInfo& s : c->StudyList)
            if (!s.StudyInstanceUID.empty()) listed.push_back(s.StudyInstanceUID);
        // A problem with the study index itself takes precedence; only without one are the single
        // damaged lines and the series indexes of the listed studies gathered.
        if (const core::StudyIndexFault fault = db->StudyIndexProblem(); fault.Kind != core::StudyIndexFaultKind::None)
            text = StudyIndexProblemText(fault, c->GridLines);
        else
            text = DamagedIndexText(db->DamagedStudyLines(), db->DamagedSeriesIndexes(listed), c->GridLines,
                                    DamagedStudyTextLines(*db));
        if (text == *told) return;
        *told = text;
        if (text.empty()) return;
        // The log gets the text even when the window has no ShowMessage hook.
        f.LogMessage("DATABASE MANAGER", text);
        if (f.ShowMessage) f.ShowMessage(text);
    });
    // The study list's header menu.
    if (f.StudyPopup && f.StudyInfoTree) {
        QMenu* m = f.StudyPopup;
        auto named = [m](const char* caption, const char* name) {
            QAction* a = m->addAction(caption);
            a->setObjectName(name);
            return a;
        };
        QAction* reset = named("Reset sort setting", "Resetsortsettings1");
        m->addSeparator();
        QAction* all = named("Select all studies", "Selectallstudies1");
        QAction* none = named("Unselect all studies", "Unselectallstudies1");
        // The sort fields are reset before the click, so that the search it starts already runs
        // without a sort column. On a disabled button click() does nothing, and only the fields
        // are reset.
        QObject::connect(reset, &QAction::triggered, c, [&f, c] {
            c->SortColumn = -1;
            c->SortAscending = true;
            if (f.SearchAllBtn) f.SearchAllBtn->click();
        });
        QObject::connect(all, &QAction::triggered, c, [&f] {
            if (f.SelectAllStudies) f.SelectAllStudies();
        });
        QObject::connect(none, &QAction::triggered, c, [c] {
            c->FinishFill();
            c->Model->SelectAll(false);
        });
        QHeaderView* header = f.StudyInfoTree->header();
        // Without this policy Qt would not emit customContextMenuRequested. The header is a scroll
        // area, so the point it reports is relative to its viewport and must be mapped from there.
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(header, &QWidget::customContextMenuRequested, m, [header, m](const QPoint& p) {
            m->popup(header->viewport()->mapToGlobal(p));
        });
    }
    // Comes last because it needs SearchController to be set.
    AttachStudySearchTexts(f);
}

// Can be called again whenever the memos' texts or the settings change; before the controller
// exists it does nothing.
void AttachStudySearchTexts(TStudyBrowserForm& f) {
    if (!f.SearchController) return;
    f.SearchController->Model->HeaderLines = memoLines(f.StudyTableHeaders);
    f.SearchController->GridLines = memoLines(f.StudyGrid);
    f.SearchController->NodeFaultLines = memoLines(f.NodeFaults);
    f.SearchController->OwnAETitle = f.StoreAET;
    f.SearchController->MaxStudies = f.Settings.BrowserMaxStudies;
    // The header lines were assigned directly to the model, so the view has to be told that all
    // captions changed, from column 0 to the last. The columns are fitted afterwards, as their
    // widths depend on the new captions.
    emit f.SearchController->Model->headerDataChanged(Qt::Horizontal, 0, TStudyTreeModel::kColumns - 1);
    FitStudyListColumns(f);
}

// Widens columns but never narrows them in the loop below, so a larger width set by the person is
// kept. Column 0 is left to WidenColumnsToFit.
void FitStudyListColumns(TStudyBrowserForm& f) {
    QTreeView* tree = f.StudyInfoTree;
    controls::WidenColumnsToFit(tree);
    if (!f.SearchController || !tree) return;
    const TStudyTreeModel& model = *f.SearchController->Model;
    // A cell's text lies between the item delegate's margins.
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    QHeaderView* header = tree->header();
    for (int c = 1; c < header->count(); ++c) {
        int need = 0;
        // The wider caption of levels 1 and 2 decides. With margins of 6, captions of 60.2 and
        // 80.3 pixels need 67 and 87, so a section of 70 grows to 87 and one of 100 stays. The
        // text is turned into UTF-8 first, so that umlauts are measured as the characters shown.
        for (int level : {1, 2}) {
            const std::string text = model.CaptionText(level, c);
            if (!text.empty()) {
                const QString shown = QString::fromStdString(platform::cp1252ToUtf8(text));
                need = std::max(need, int(std::ceil(QFontMetricsF(tree->font()).horizontalAdvance(shown))) + margins);
            }
        }
        if (header->sectionSize(c) < need) header->resizeSection(c, need);
    }
}

}  // namespace varkon::browser
