#pragma once
// The model behind the study list: a three-level tree (studies, series, images) that holds no
// data of its own. Every row is addressed by its level and indexes into the study list; series
// and image levels start with a caption row. Check marks are the records' Selection and
// Selected fields; series and images are (re)loaded through the loaders at every expansion.
#include <QAbstractItemModel>
#include <QColor>

#include <functional>
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::browser {

class TStudyTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // Extra roles: the index into the picture list (SmallImages) of the row's icon in a column,
    // -1 for none; whether an image row carries the open button.
    enum Roles { ImageIndexRole = Qt::UserRole + 1, ButtonRole, LevelRole };
    static constexpr int kColumns = 11;
    static constexpr int kRowHeight = 34;

    explicit TStudyTreeModel(core::TarrStudyInfo& list, QObject* parent = nullptr);

    // The hidden header memo (line 0..10 captions, 14..21 series captions, 24..27 image captions).
    std::vector<std::string> HeaderLines;
    // Loaders of an expansion: fill list[study].Series, or that study's series' Images.
    std::function<void(size_t study)> LoadSeries;
    std::function<void(size_t study, size_t series)> LoadImages;
    // Column 0 and 1 background (depends on the query source); the bold column of study rows.
    QColor SourceColour = QColor(186, 254, 198);
    bool PatientListExpanded = false;
    // The picture of an image-list index (the window's SmallImages); unset: no icons.
    std::function<QVariant(int index)> Picture;
    // Anchor of Shift ranges: the study row last checked; -1 none. Survives searches.
    int LastCheckedStudyIndex = -1;

    // Rebuilds every row from the list (the tree's row count set to 0 and back).
    void ResetRows();
    // Around code that rewrites the list itself (searches, sorts): every row is built anew.
    void BeginListChange();
    void EndListChange();
    // Around appending count studies to the list (before its open slot): rows added at the end.
    void BeginAppendStudies(size_t count);
    void EndAppendStudies();
    // Reloads a study's or series' children through the loaders.
    void ReloadChildren(const QModelIndex& index);
    // Checks a study row: 1 checked, 2 mixed, 0 unchecked; shift extends from the anchor.
    void CheckStudy(size_t study, uint8_t state, bool shift);
    void CheckSeries(size_t study, size_t series, bool selected);
    // Every study selected (with its series) or none.
    void SelectAll(bool select);
    // Repaints the check marks after code changed the records.
    void UpdateCheckState();
    // Level 0 study, 1 series, 2 image; record indexes (series/image -1 on caption rows).
    struct Address {
        int level = -1;
        size_t study = 0;
        int series = -1;
        int image = -1;
    };
    Address AddressOf(const QModelIndex& index) const;
    QModelIndex StudyIndex(size_t study, int column = 0) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text of a cell as the list shows it (8-bit).
    std::string CellText(const QModelIndex& index) const;
    // The text of a caption row's cell: level 1 above a study's series, 2 above a series' images.
    std::string CaptionText(int level, int column) const;
    int CellImageIndex(const QModelIndex& index) const;

private:
    std::string headerLine(size_t i) const { return i < HeaderLines.size() ? HeaderLines[i] : std::string(); }
    size_t studyCount() const { return list_.empty() ? 0 : list_.size() - 1; }
    void refreshStudyRow(size_t study);
    core::TarrStudyInfo& list_;
};

// Icon of a study row's modality column: index into SmallImages, -1 for none.
int ModalityImageIndex(const std::string& modalities);
// Icon of a study row's status column (later rules win).
int StatusImageIndex(const core::TStudyInfo& study);
// True for the structured-report classes shown with the report icon.
bool IsReportClass(const std::string& sopClassUID);

}  // namespace varkon::browser
