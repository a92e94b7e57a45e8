#pragma once
// The search panel and the study list at work: the filter fields into a search, the search
// into the study list's model, expansion, sorting by header click, the status filter, the
// counter line and the date buttons. The main window hands over its controls; the boxes the
// panel still lacks (date check boxes, birth date, modality filter) are made here and put under
// the filter fields.
#include <QObject>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/search/study_search.h"
#include "core/records/study_records.h"

class QCheckBox;
class QTimer;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeView;
class QVBoxLayout;
class QWidget;

namespace varkon::core {
class TpacsDatabaseClass;
class TdcmNetClass;
}  // namespace varkon::core

namespace varkon::browser {

class TStudyTreeModel;

// Said beside the counter of a remote search for the nodes that gave no answer ("%s": their
// names); its line in the hidden list of texts, which a language file replaces.
inline constexpr const char* kUnreachableNodes = "%s could not be reached: its studies are missing from the list.";
inline constexpr size_t kUnreachableNodesLine = 31;
// Said instead for the nodes whose association failed for a cause the person can act on, one
// sentence a cause in the order of zondra::AssocFault from NothingListening on ("%s": their
// names); the hidden list NodeFaults, which a language file replaces line by line.
inline constexpr const char* kNodeFaultTexts[] = {
    "Nothing listens on the port of %s: its studies are missing from the list. Check the port and whether its "
    "DICOM service runs.",
    "%s did not answer in time: its studies are missing from the list.",
    "%s refused the association: its studies are missing from the list.",
    "%s does not know the AE title it was called by: its studies are missing from the list. Check the node's AE "
    "title.",
    "%s does not know this workstation's AE title: its studies are missing from the list. Enter it in the node's "
    "list of callers.",
};
// What is said beside the counter of a remote search for the nodes it could not ask: one
// sentence for each cause, in the order of the causes, naming its nodes (in node order); a
// cause without words of its own (no route, no cause) says they could not be reached.
// gridLines and faultLines are the hidden lists (empty or short: the English above).
std::string FailedNodesText(const std::vector<TNodeFailure>& failed, const std::vector<std::string>& gridLines,
                            const std::vector<std::string>& faultLines);
// The patient list's refusal of an ID whose letters the list lost ("%s": the ID as listed), and
// the open's word on objects the store server did not file in time ("%d": how many).
inline constexpr size_t kUnlistableIdLine = 35;
inline constexpr size_t kNotFiledLine = 36;

struct TSearchWidgets {
    QTabWidget* PControl = nullptr;
    QWidget* NetTab = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr,
              *edStudyUID = nullptr;
    QDateEdit *DateTimePicker1 = nullptr, *DateTimePicker2 = nullptr;
    QComboBox* StatusBox = nullptr;
    QListWidget* CheckListBox1 = nullptr;  // node names, checked ones are searched
    QLabel* Label11 = nullptr;             // the counter line
    QPushButton *SearchAllBtn = nullptr, *SearchTodayBtn = nullptr, *SearchYesterdayBtn = nullptr;
    QTreeView* StudyInfoTree = nullptr;
    QVBoxLayout* ExtraFields = nullptr;  // where the boxes made here go
};

class TStudySearchController : public QObject {
    Q_OBJECT

public:
    TStudySearchController(const TSearchWidgets& widgets, QObject* parent = nullptr);
    ~TStudySearchController() override;

    // ---- what the window provides
    std::function<core::TpacsDatabaseClass*()> Database;  // BrowserDatabase, null: none
    std::function<TNodeAddress(const std::string& name)> LookUpNode;
    std::function<std::vector<std::string>()> LocalIndexLines;  // ReloadLocalIndex's lines
    // The warning before an unfiltered remote search: true goes on ("trotzdem").
    std::function<bool()> ConfirmNoFilter;
    // Tells the person why a search was not run (a message box in the window).
    std::function<void(const std::string& text)> ShowMessage;
    // The job-finished handler that writes the "FIND" row.
    std::function<void(core::TdcmNetClass& client)> SearchFinished;
    // Opens what is selected (the viewer button).
    std::function<void()> OpenSelected;
    // Run after every search, with the list filled, sorted and counted (the patient panel).
    std::function<void()> AfterSearch;
    // How a remote search waits for its nodes while the window keeps answering (the wait shown,
    // and left by the person: false); none: the search waits for every node.
    TNodeWait WaitForNodes;
    // Said beside the counter for the nodes whose answer the person did not wait for ("%s":
    // their names).
    std::string NotAnsweringText = "%s is not answering: its studies are missing from the list.";
    // Said beside the counter for a node whose series or images the person did not wait for.
    std::string NodeNotAnsweringText = "%s is not answering.";
    std::string OwnAETitle;
    int MaxStudies = 10000;
    bool LogNetwork = false;
    bool LiteMode = false;
    std::vector<std::string> GridLines;  // the hidden memo StudyGrid
    std::vector<std::string> NodeFaultLines;  // the hidden memo NodeFaults
    bool AppendSearchResults = false;

    // ---- state
    core::TarrStudyInfo StudyList{core::TStudyInfo{}};
    TStudyTreeModel* Model = nullptr;
    int SortColumn = -1;
    bool SortAscending = true;

    // ---- the boxes made here
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr, *CheckBox16 = nullptr,
              *CheckBox17 = nullptr;
    std::array<QCheckBox*, 12> ModalityBoxes{};  // CheckBox4 .. CheckBox15
    QDateEdit* DateTimePicker3 = nullptr;

    // Set while the patient list searches its patient's studies: the ID is asked exactly.
    bool PatientIDExact = false;
    TSearchPanel ReadPanel() const;
    bool NetTabActive() const;
    // The search; append: keep the list (Ctrl held, or AppendSearchResults). Returns with the
    // list filled, sorted and counted.
    void suchenClick(bool append = false);
    // The refusal of a remote search whose UID holds characters the 8-bit code page cannot carry
    // ("" when every key can travel): no UID holds letters.
    std::string UnsendableKeys() const;
    // The same search as the user starts it: a local search that finds more than FillAtOnceRows
    // studies shows its first FirstPieceRows at once and fills in the rest from the event loop,
    // PieceRows at a time; the counter and AfterSearch follow when the list is complete
    // (SearchFilled). Anything else is done as suchenClick does it.
    void StartSearch(bool append = false);
    // Empties the list (a search that was not made leaves no other search's studies in it).
    void EmptyList();
    // Completes a fill still going on (everything that works on the whole list calls it first).
    void FinishFill();
    bool Filling() const { return fill_ != nullptr; }
    int FillAtOnceRows = 5000;  // about as long to fill as the list takes to paint
    int FirstPieceRows = 100;
    int PieceRows = 50000;
    // Makes a query source current as code does it: the switch itself happens (the list emptied,
    // its colours), but no search runs; the caller searches when it means to.
    void SelectQueryTab(int tab);
    void heuteClick();
    void gesternClick();
    void HeaderClick(int column);
    void ClearFields();
    void UpdateCounter();
    // The files the last listing of a folder could not read: counted on the line below the list
    // until the next search or listing.
    void SetUnreadFiles(size_t count);

signals:
    // The list of the last search is complete.
    void SearchFilled();

private:
    struct TPendingFill {
        TLocalMatches Found;          // the studies found, by index line
        std::vector<uint32_t> Order;  // positions into Found in list order
        size_t Next = 0;                 // the next position of Order to fill in
        // The studies whose retrieve was cut, with their node (the index holds only part)
        std::map<std::string, std::string> CutRetrieves;
    };
    // A study of the index whose retrieve was cut loses its local mark and, where its node is
    // known, gets the node, so that opening it fetches the rest.
    void markCutRetrieve(core::TStudyInfo& s, const std::map<std::string, std::string>& cut) const;
    // Appends up to count studies of the pending fill (notify: as rows inserted into the model,
    // else inside a reset); true when the fill is complete.
    bool fillPiece(size_t count, bool notify);
    void searchDone();
    std::unique_ptr<TPendingFill> fill_;
    QTimer* fillTimer_ = nullptr;
    bool awaitPaint_ = false;  // the fill goes on once the list has painted its first rows
    bool quietTabChange_ = false;  // a switch of the query source made by code
    std::vector<TNodeFailure> unreachable_;  // the nodes the last search could not ask
    size_t unreadFiles_ = 0;                 // files the last folder listing could not read
    std::vector<std::string> unanswered_;    // those it stopped waiting for
    std::vector<std::string> rowsLeft_;      // nodes whose rows of an expanded row were not waited for
    // A row's children asked of a node while the window answers: false when the person left the
    // wait (the node then named beside the counter).
    bool askRows(const std::string& node, const std::function<core::TStudyInfo()>& request, core::TStudyInfo& out);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keysSendable();
    void loadSeries(size_t study);
    void loadImages(size_t study, size_t series);
    TSearchWidgets w_;
};

}  // namespace varkon::browser
