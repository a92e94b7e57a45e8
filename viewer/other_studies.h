#pragma once
// Other studies of the patient: the study-level query of one DICOM node for the patient of the
// selected tab, the list over the views (ViewerQueryTree in QueryTreePanel) with its sorting by
// heading, and the double click that opens a result in a new tab, retrieved by the refresh tick.
#include <QAbstractTableModel>
#include <QObject>
#include <QStringList>
#include <string>

#include "core/records/study_records.h"

class QLabel;
class QMenu;

namespace varkon::viewer {

class TViewerForm;

// The list's own model: one row per result (the trailing open slot is no row), five columns.
class TOtherStudiesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TOtherStudiesModel(TViewerForm& viewer, const core::TarrStudyInfo& studies, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // The column titles come from the language file like any caption.
    bool setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role = Qt::EditRole) override;
    void Reset(int rows);
    // The picture of the browser's list that stands for a modalities text, -1 for none.
    static int ModalityIcon(const std::string& modalities);
    // The Status column: the picture the browser's list shows for a study in the local index
    // (local 3, locked 4, read 30, read and locked 36; -1 for a study not held here), and the
    // same state in words for its tool tip.
    static int StatusIcon(const core::TStudyInfo& study);
    static QString StatusText(const core::TStudyInfo& study);

private:
    TViewerForm& viewer_;
    const core::TarrStudyInfo& studies_;
    int rows_ = 0;
    QStringList headings_;
};

class TOtherStudies : public QObject {
    Q_OBJECT
public:
    explicit TOtherStudies(TViewerForm& viewer);

    // The results, in the order shown, with the open slot at the end.
    core::TarrStudyInfo OtherStudies = core::TarrStudyInfo(1);
    TOtherStudiesModel* Model = nullptr;
    int SortColumn = -1;
    bool Ascending = true;

    void QueryForOtherStudies(const std::string& nodeText);
    void ViewerQueryTreeHeaderClick(int column, Qt::MouseButton button = Qt::LeftButton);
    void ViewerQueryTreeDblClick();
    void CloseQueryBtnClick();
    // Shows the host's node popup for the other-studies zone; closing it without a choice clears
    // the request flag, so that the popup's next use is the browser's own again.
    void OpenNodePopup(QMenu* popup, const QPoint& at);

    // The Patient ID key of tab `tab`'s study (UTF-8), as its objects hold it (`listed`: the
    // record's 8-bit text, used when no object can be read). A refusal (UTF-8) instead when only
    // the record's text is there and it holds a wildcard the ID may not have had.
    void PatientIdKey(int tab, const std::string& listed, std::string& key, std::string& refusal) const;

private:
    void sortBy(int column, bool ascending);
    // Line i of the viewer's hidden Messages, as the installed language has it.
    QString messageLine(int i) const;
    TViewerForm& viewer_;
    QLabel* noData_ = nullptr;
    QString noDataText_;
    QMenu* watched_ = nullptr;
};

// The browser's part of choosing a node while the viewer asked for other studies: places and
// shows QueryTreePanel below the series strip, runs the query with the node's text and clears
// the request flag. False (nothing done) when the flag is not set.
bool OtherStudiesPopupClick(TViewerForm& viewer, const std::string& nodeText);

}  // namespace varkon::viewer
