#pragma once
// The worklist browser: queries the modality worklist server for scheduled procedures and lets
// the user pick one, whose values the tag editor and the image import take over.
#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/netclient/node_wait.h"
#include "core/records/study_records.h"
#include "core/records/zondra_records.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace varkon::core {
class TdcmNetClass;
}

namespace varkon::browser {

// Where the worklist query goes: the DICOM settings' worklist tab and the own AE title.
struct TWorklistServer {
    std::string Host, Port, CalledAET, CallingAET, StationName;
    bool LogNetwork = false;
};

// What the search fields hold; dates as YYYYMMDD.
struct TWorklistFields {
    std::string PatientName, PatientID, AccessionNumber, Modality;
    bool FromOn = false, ToOn = false;
    std::string FromDate, ToDate;
};

// The keys of the query: the fields as typed, the station name, and the start date range
// ("from-", "-to", "from-to" or empty). Every other key is empty.
core::WorklistItem WorklistKeys(const TWorklistFields& fields, const std::string& stationName);

// The picture of a row by its modality (later rules win); -1 for none.
int WorklistImageIndex(const std::string& modality);

// Column values by column index (0 Modality .. 9 Time).
std::string WorklistColumnText(const core::TStudyInfo& s, int column);
// The text a row shows in a column (UTF-8): the answer's own text for the ID, name, accession
// number and description, the 8-bit text otherwise.
std::string WorklistShownText(const core::TStudyInfo& s, int column);
// The order of two entries by a column: <0, 0, >0. Texts without regard to case (0, 1, 2, 4,
// 6), local dates as dates with texts that are no date after every date (3, 5), and columns
// 7 to 9 keep the order (0).
int CompareWorklistEntries(const core::TStudyInfo& a, const core::TStudyInfo& b, int column);
// Orders the entries (the open slot stays last) by the column, descending when asked; equal
// entries keep their order.
void SortWorklist(core::TarrStudyInfo& results, int column, bool descending);

class TWorklistModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TWorklistModel(QObject* parent = nullptr);
    const core::TarrStudyInfo* Results = nullptr;
    const std::set<std::string>* Taken = nullptr;
    std::vector<std::string> Captions;
    std::function<QIcon(int index)> Icon;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    bool setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role = Qt::EditRole) override;
    void Refill();
};

class TWorklistBrowserForm : public QDialog {
    Q_OBJECT
public:
    explicit TWorklistBrowserForm(QWidget* parent = nullptr);
    ~TWorklistBrowserForm() override;

    QLineEdit *PatNameEdit = nullptr, *PatIDEdit = nullptr, *AccessNumberEdit = nullptr;
    QComboBox* ModalityBox = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr;
    QDateEdit *FromDatePicker = nullptr, *ToDatePicker = nullptr;
    QPushButton *SearchBtn = nullptr, *TodayBtn = nullptr, *ClearFieldsBtn = nullptr, *Button1 = nullptr,
                *Button2 = nullptr;
    QTreeView* WorklistTree = nullptr;
    TWorklistModel* Model = nullptr;
    // Hidden: the form's notices, one a line, that a language file replaces ("%s" stands for
    // what each names). 0: search keys with characters the query cannot carry.

    core::TarrStudyInfo WorklistResults{core::TStudyInfo{}};
    core::TStudyInfo WorklistSelection;
    std::set<std::string> TakenStudyUIDs;
    bool WorklistSortDescending = false;
    int SortColumn = -1;

    // ---- what the browser provides
    std::function<TWorklistServer()> Server;
    // The finished query (the browser's completion handler writes the "FIND" row).
    std::function<void(core::TdcmNetClass& client)> SearchFinished;
    // Shows a message (UTF-8); a warning box when unset.
    std::function<void(const QString& text)> ShowMessage;
    // How the query waits for the server while the window answers (none: it holds the window),
    // and what is said of a server whose answer the person did not wait for.
    core::TNodeWait WaitForNode;
    std::function<QString(const std::string& node)> NotAnswering;
    // The hidden column-caption memo of the browser (lines 0, 3, 2, 4, 10, 5 and 8 are used).
    std::function<std::vector<std::string>()> StudyTableHeaders;
    std::function<QIcon(int index)> SmallImage;

    TWorklistFields Fields() const;
    void SearchBtnClick();
    void TodayBtnClick();
    void ClearFieldsBtnClick();
    void Button2Click();
    void WorklistTreeHeaderClick(int column);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void FormShow();
};

}  // namespace varkon::browser
