#pragma once
// The patient list beside the study list: while its panel is open a search fills only the
// patient list, and picking a patient searches that patient's studies. Also the fold rules of
// the three panels of the table area.
#include <QAbstractItemModel>
#include <QObject>

#include <map>
#include <string>
#include <vector>
#include <QStringList>

#include "core/records/study_records.h"

class QTreeView;

namespace varkon::controls {
class TImageList;
}

namespace varkon::browser {

class TStudyBrowserForm;

class TPatientModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 3;
    explicit TPatientModel(core::TarrStudyInfo& patients, QObject* parent = nullptr);
    void ResetRows();
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return kColumns; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The column titles come from the language file like any caption.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
    // The name and ID columns show pictures 0 and 1 of this list (ilPerson).
    const controls::TImageList* Images = nullptr;

private:
    core::TarrStudyInfo& patients_;
    QStringList captions_{"Patient Name", "Patient ID", "Date of Birth"};
};

// Sorts the patients (the open slot stays last): column 0 name, 1 ID (both upper-cased), 2 birth
// date as YYYYMMDD; descending is the exact reverse of ascending; another column leaves the order.
void SortPatientList(core::TarrStudyInfo& patients, int column, bool ascending);

class TPatientBrowser : public QObject {
    Q_OBJECT
public:
    explicit TPatientBrowser(TStudyBrowserForm& form);

    core::TarrStudyInfo PatientList{core::TStudyInfo{}};
    TPatientModel* Model = nullptr;
    // 32 x 32: 0 a person (the name column), 1 a person on an identity card (the ID column).
    controls::TImageList* ilPerson = nullptr;
    QTreeView* PatientBrowser = nullptr;
    int SortColumn = -1;
    bool SortAscending = true;

    // After each search: the patient list is rebuilt (unless the search came from it) while its
    // panel is visible; the study list keeps its rows only when the search came from the patient
    // list or the panel is closed or hidden.
    void AfterSearch();
    void PatientBrowserFocusChanged(int row);
    void PatientBrowserDblClick();
    void PatientBrowserHeaderClick(int column);
    // The fold rules.
    bool PatientPanelMayFold() const;
    bool PreviewPanelMayFold() const;
    void fpPatientListAfterExpand();
    void fpPatientListAfterCollaps();
    void fpStudiesAfterExpand();
    void fpStudiesAfterCollaps();

private:
    TStudyBrowserForm& f_;
    bool fromPatientList_ = false;
    std::map<std::string, std::vector<std::string>> studiesOfPatient_;  // listed ID: its study UIDs
    std::map<std::string, std::string> ownIdOfStudy_;  // study UID: the ID its objects hold, where read
};

void AttachPatientBrowser(TStudyBrowserForm& form);

}  // namespace varkon::browser
