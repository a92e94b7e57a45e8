/*
 * Presents the study list to Qt views as a tree of studies, series and images, reading and writing
 * the records in place. A row's place is packed into its index's internal id; AddressOf unpacks
 * it, and the data, flag and check methods work from that address. The list's last slot is kept
 * open and is not a row, so bounds go through studyCount. Check clicks run from setData to
 * CheckStudy or CheckSeries, which write the records and then announce the changed boxes. Code
 * that changes the list itself wraps the change in the matching Begin and End calls, while
 * ReloadChildren sends its own row signals around the loaders.
 */
#include "browser/search/study_tree_model.h"

#include <QFont>
#include <QGuiApplication>
#include <QSize>

#include "platform/text1252.h"
#include "browser/search/study_search.h"

namespace varkon::browser {

using core::TStudyInfo;

namespace {

// The id is laid out as 2 bits of level, 31 of study and 31 of series row, which fills a 64-bit
// quintptr exactly.
constexpr quintptr kLevelShift = 62;
constexpr quintptr kStudyShift = 31;
constexpr quintptr kMask31 = (quintptr(1) << 31) - 1;

// The internal id of a row names its parent: level, study, and the series row of an image.
quintptr makeId(int level, size_t study, int seriesRow) {
    // The masks keep an oversized study or row from spilling into the neighbouring field. Level 0
    // means no parent, so it marks a study row; 1 marks a child of a study, 2 a child of a series.
    return (quintptr(level) << kLevelShift) | (quintptr(study & kMask31) << kStudyShift) | quintptr(seriesRow & kMask31);
}

// The records' 8-bit text is Windows-1252, while fromStdString expects UTF-8, so accented letters
// would break without the conversion.
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

// An empty text shows as two dashes; CellText keeps the single dash for a row or record it can't
// find.
std::string orDashes(const std::string& s) { return s.empty() ? "--" : s; }

}  // namespace

// The whole text is compared, so a study that lists several modalities, such as CT together with
// SR, matches nothing and gets -1. An empty text has an icon of its own.
int ModalityImageIndex(const std::string& m) {
    if (m == "CT" || m == "NM") return 10;
    if (m == "US" || m == "IVUS" || m == "CD" || m == "DD") return 11;
    if (m == "XA" || m == "RF" || m == "DX" || m == "CR") return 12;
    if (m == "MR") return 13;
    if (m == "SR") return 6;
    if (m.empty()) return 9;
    return -1;
}

// Local, locked and read together step through 3, 4 and 30 and end at 36; without the lock the
// result is 30. A Filesystem source overrides them all with 5.
int StatusImageIndex(const TStudyInfo& s) {
    int i = -1;
    if (s.Local) i = 3;
    if (s.Locked) i = 4;
    if (s.Read) i = 30;
    if (s.Read && s.Locked) i = 36;
    if (s.Source == "Filesystem") i = 5;
    return i;
}

// The match is exact, so an object of any other class, including other structured-report classes,
// gets the plain image icon from CellImageIndex.
bool IsReportClass(const std::string& uid) {
    return uid == "1.2.840.10008.5.1.4.1.1.88.11" || uid == "1.2.840.10008.5.1.4.1.1.88.22" ||
           uid == "1.2.840.10008.5.1.4.1.1.88.33";
}

// The list is held by reference and must outlive the model.
TStudyTreeModel::TStudyTreeModel(core::TarrStudyInfo& list, QObject* parent) : QAbstractItemModel(parent), list_(list) {}

// Undoes makeId and turns rows into record indexes. Row 3 under series row 2 of study 5 carries
// level 2, study 5, series row 2, and comes out as series 1, image 2. The result isn't checked
// against the list, so callers compare it with studyCount and the vector sizes before using it.
TStudyTreeModel::Address TStudyTreeModel::AddressOf(const QModelIndex& index) const {
    Address a;
    if (!index.isValid()) return a;
    const quintptr id = index.internalId();
    const int parentLevel = int(id >> kLevelShift);
    if (parentLevel == 0) {
        a.level = 0;
        a.study = size_t(index.row());
        return a;
    }
    a.study = size_t((id >> kStudyShift) & kMask31);
    if (parentLevel == 1) {
        a.level = 1;
        // Row 0 is the caption, so records start at row 1 and the caption itself comes out as -1.
        a.series = index.row() - 1;
        return a;
    }
    a.level = 2;
    a.series = int(id & kMask31) - 1;
    a.image = index.row() - 1;
    return a;
}

QModelIndex TStudyTreeModel::StudyIndex(size_t study, int column) const { return index(int(study), column); }

QModelIndex TStudyTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // rowCount gives 0 for caption rows, image rows and parents outside column 0, so this test
    // also refuses children under them.
    if (row < 0 || column < 0 || column >= kColumns || row >= rowCount(parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, makeId(0, 0, 0));
    const Address p = AddressOf(parent);
    if (p.level == 0) return createIndex(row, column, makeId(1, p.study, 0));
    // The series is stored as its row, one above its record index, which is how AddressOf and
    // parent read it back.
    if (p.level == 1 && p.series >= 0) return createIndex(row, column, makeId(2, p.study, p.series + 1));
    return {};
}

// Must rebuild exactly the index that index() made for the parent, id included, or views lose
// track of the tree. Parents are always in column 0, because rowCount gives children to no other
// column.
QModelIndex TStudyTreeModel::parent(const QModelIndex& child) const {
    const Address a = AddressOf(child);
    if (a.level == 1) return createIndex(int(a.study), 0, makeId(0, 0, 0));
    if (a.level == 2) return createIndex(a.series + 1, 0, makeId(1, a.study, 0));
    return {};
}

int TStudyTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    if (!parent.isValid()) return int(studyCount());
    const Address a = AddressOf(parent);
    if (a.study >= studyCount()) return 0;
    const TStudyInfo& s = list_[a.study];
    // The extra row is the caption, so a study with no series loaded still counts one child.
    if (a.level == 0) return int(s.Series.size()) + 1;
    if (a.level == 1 && a.series >= 0 && size_t(a.series) < s.Series.size())
        return int(s.Series[size_t(a.series)].Images.size()) + 1;
    return 0;
}

int TStudyTreeModel::columnCount(const QModelIndex&) const { return kColumns; }

// Answers true before anything is loaded, since the caption row is always there. That keeps the
// row expandable, and expansion is when the children are loaded.
bool TStudyTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return studyCount() > 0;
    const Address a = AddressOf(parent);
    return parent.column() == 0 && (a.level == 0 || (a.level == 1 && a.series >= 0));
}

namespace {
// A DICOM time (HHMMSS.FFFFFF, or its shorter forms) as a person reads it, "10:10:10"; any
// other text as it is.
std::string TimeText(const std::string& t) {
    // Counts the leading digits: "101010.25" has six and gives "10:10:10", "1010" gives "10:10".
    // "10" has too few, and "10:10:10" stops at two, so both come back unchanged.
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits != 4 && digits != 6) return t;
    // After the digits a fraction may follow and is dropped; any other character means this isn't
    // a plain time.
    if (digits < t.size() && t[digits] != '.') return t;
    // Appended piece by piece: GCC 12 takes "x" + a temporary for a copy of unbounded size.
    std::string out;
    out.reserve(8);
    out.append(t, 0, 2).append(1, ':').append(t, 2, 2);
    if (digits == 6) out.append(1, ':').append(t, 4, 2);
    return out;
}
}  // namespace

// Gives the 8-bit text, which data() converts for display. The meaning of a column depends on the
// level: column 3 is the patient ID on a study, the body part on a series and the slice location
// on an image.
std::string TStudyTreeModel::CellText(const QModelIndex& index) const {
    const Address a = AddressOf(index);
    const int c = index.column();
    if (a.level < 0 || a.study >= studyCount()) return "-";
    const TStudyInfo& s = list_[a.study];
    if (a.level == 0) {
        switch (c) {
            case 0: return s.ModalitiesInStudy;
            case 1: return " ";
            case 2: return s.PatientName;
            case 3: return s.PatientID;
            case 4: return s.PatientBirthDate;
            case 5: return s.StudyDate;
            case 6: return s.ReferringPhysicianName;
            case 7: return s.StudyDescription;
            case 8: return s.AccessionNumber;
            case 9: return TimeText(s.StudyTime);
            case 10: return s.PatientSex;
        }
        return "-";
    }
    if (a.level == 1) {
        // A caption row has no record behind it, so this must come before the series index is
        // used.
        if (a.series < 0) return CaptionText(1, c);
        if (size_t(a.series) >= s.Series.size()) return "-";
        const core::TSeriesInfo& se = s.Series[size_t(a.series)];
        switch (c) {
            case 0: return {};
            case 1: return se.SeriesNumber;
            case 2: return orDashes(se.SeriesDescription);
            case 3: return se.BodyPartExamined;
            case 4: return se.PatientPosition;
            case 5: return se.Modality;
            case 6: return se.SeriesDate;
            case 7: return se.SeriesTime;
            case 8: return se.ProtocolName;
            default: return " ";
        }
    }
    if (a.image < 0) return CaptionText(2, c);
    if (a.series < 0 || size_t(a.series) >= s.Series.size()) return "-";
    const auto& images = s.Series[size_t(a.series)].Images;
    if (size_t(a.image) >= images.size()) return "-";
    const core::TImageInfo& im = images[size_t(a.image)];
    switch (c) {
        case 1: return im.InstanceNumber;
        case 2: return orDashes(im.ImageType);
        case 3: return im.SliceLocation;
        case 4: return im.NumberOfFrames;
        default: return {};
    }
}

// Studies have icons in columns 0 and 1, series and images in column 0 alone; caption rows have
// none.
int TStudyTreeModel::CellImageIndex(const QModelIndex& index) const {
    const Address a = AddressOf(index);
    if (a.level < 0 || a.study >= studyCount()) return -1;
    const TStudyInfo& s = list_[a.study];
    if (a.level == 0) {
        if (index.column() == 0) return ModalityImageIndex(s.ModalitiesInStudy);
        if (index.column() == 1) return StatusImageIndex(s);
        return -1;
    }
    if (index.column() != 0) return -1;
    if (a.level == 1) return a.series >= 0 ? 1 : -1;
    if (a.image < 0 || a.series < 0 || size_t(a.series) >= s.Series.size()) return -1;
    const auto& images = s.Series[size_t(a.series)].Images;
    if (size_t(a.image) >= images.size()) return -1;
    return IsReportClass(images[size_t(a.image)].SOPClassUID) ? 8 : 2;
}

QVariant TStudyTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Address a = AddressOf(index);
    if (a.study >= studyCount()) return {};
    const TStudyInfo& s = list_[a.study];
    const bool caption = (a.level == 1 && a.series < 0) || (a.level == 2 && a.image < 0);
    switch (role) {
        // Study columns 2, 3, 6, 7 and 8 come from ShownStudyText and are read as UTF-8, so they
        // bypass q(). The other cells take the Windows-1252 path through CellText.
        case Qt::DisplayRole:
            // A study's texts as its objects spell them, every letter.
            if (a.level == 0 && (index.column() == 2 || index.column() == 3 || index.column() >= 6) &&
                index.column() <= 8)
                return QString::fromStdString(ShownStudyText(s, index.column()));
            // A series' texts as a node's answer or its objects spelled them.
            if (a.level == 1 && a.series >= 0 && size_t(a.series) < s.Series.size() &&
                (index.column() == 2 || index.column() == 3 || index.column() == 8)) {
                const core::TSeriesOwnTexts& own = s.Series[size_t(a.series)].Own;
                const std::string& t = index.column() == 2   ? own.SeriesDescription
                                       : index.column() == 3 ? own.BodyPartExamined
                                                             : own.ProtocolName;
                // An empty own text falls through to CellText, which shows "--" if the description
                // is empty there too.
                if (!t.empty()) return QString::fromStdString(t);
            }
            return q(CellText(index));
        case ImageIndexRole: return CellImageIndex(index);
        case Qt::DecorationRole: {
            // With no Picture set the index stays -1, so the empty function is never called.
            const int i = Picture ? CellImageIndex(index) : -1;
            return i >= 0 ? Picture(i) : QVariant();
        }
        case LevelRole: return a.level;
        case Qt::SizeHintRole: return QSize(-1, kRowHeight);
        case Qt::CheckStateRole:
            // An empty variant means no box at all, unlike Unchecked, which draws an empty one.
            // Image rows get none either.
            if (index.column() != 0 || caption) return {};
            if (a.level == 0)
                return s.Selection == core::kSelectStudy    ? Qt::Checked
                       : s.Selection == core::kSelectSeries ? Qt::PartiallyChecked
                                                            : Qt::Unchecked;
            if (a.level == 1 && size_t(a.series) < s.Series.size())
                return s.Series[size_t(a.series)].Selected ? Qt::Checked : Qt::Unchecked;
            return {};
        case ButtonRole:
            return a.level == 2 && !caption && (s.Source == "Filesystem" || s.Local);
        case Qt::BackgroundRole:
            // Tested before the source colour, so column 1 of a caption row is grey while its
            // column 0 keeps the source colour.
            if (caption && index.column() >= 1) return QColor(241, 240, 237);
            if (index.column() <= 1) return SourceColour;
            return {};
        case Qt::FontRole:
            if (a.level == 0 && index.column() == (PatientListExpanded ? 5 : 2)) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        default: return {};
    }
}

Qt::ItemFlags TStudyTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Address a = AddressOf(index);
    if ((a.level == 1 && a.series < 0) || (a.level == 2 && a.image < 0)) return Qt::ItemIsEnabled;  // caption rows
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // The study box shows the mixed state of its series, but a click on it only checks or
    // unchecks the whole study: a user tri-state box would step to mixed first, which is a study
    // selected with none of its series.
    if (index.column() == 0 && (a.level == 0 || a.level == 1)) f |= Qt::ItemIsUserCheckable;
    return f;
}

// Emits nothing itself, because CheckStudy and CheckSeries announce the changes they make. Caption
// and image rows are refused.
bool TStudyTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0) return false;
    const Address a = AddressOf(index);
    if (a.study >= studyCount()) return false;
    const auto state = Qt::CheckState(value.toInt());
    if (a.level == 0) {
        // setData gets no mouse event, so Shift is read from the keyboard state at the time of the
        // call.
        const bool shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
        CheckStudy(a.study, state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0, shift);
        return true;
    }
    if (a.level == 1 && a.series >= 0 && size_t(a.series) < list_[a.study].Series.size()) {
        CheckSeries(a.study, size_t(a.series), state == Qt::Checked);
        return true;
    }
    return false;
}

std::string TStudyTreeModel::CaptionText(int level, int c) const {
    if (level == 1) return c >= 1 && c <= 8 ? headerLine(size_t(13 + c)) : std::string();
    if (level == 2) return c >= 1 && c <= 4 ? headerLine(size_t(23 + c)) : std::string();
    return {};
}

QVariant TStudyTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return q(headerLine(size_t(section)));
    return {};
}

void TStudyTreeModel::BeginListChange() { beginResetModel(); }
void TStudyTreeModel::EndListChange() { endResetModel(); }

// Call it before the list grows, since the first new row is taken from the present count: with 4
// studies, appending 3 announces rows 4 to 6. The count must be at least 1, as Qt doesn't accept
// an empty range.
void TStudyTreeModel::BeginAppendStudies(size_t count) {
    const int first = int(studyCount());
    beginInsertRows({}, first, first + int(count) - 1);
}
void TStudyTreeModel::EndAppendStudies() { endInsertRows(); }

// For a list that already has its new content: nothing changes between the two calls, and views
// drop their expansion and selection.
void TStudyTreeModel::ResetRows() {
    beginResetModel();
    endResetModel();
}

// Qt wants rowCount to change between a begin call and its end call. The records are therefore
// emptied inside the removal, handed back for the loader to replace or keep, then taken out again
// and put back inside the insertion.
void TStudyTreeModel::ReloadChildren(const QModelIndex& idx) {
    const Address a = AddressOf(idx);
    if (a.study >= studyCount() || a.level > 1 || (a.level == 1 && a.series < 0)) return;
    // Children hang on column 0, so a click in any other column is first moved there.
    const QModelIndex at = idx.sibling(idx.row(), 0);
    // The caption row stays; the rows below it go, and the loader's records come in anew. A
    // loader that loads nothing for the row (media, lite mode) leaves the records as they were.
    const int before = rowCount(at);
    auto& seriesList = list_[a.study].Series;
    if (a.level == 0) {
        if (before > 1) beginRemoveRows(at, 1, before - 1);
        auto old = std::move(seriesList);
        seriesList.clear();
        if (before > 1) endRemoveRows();
        seriesList = std::move(old);
        if (LoadSeries) LoadSeries(a.study);
        if (a.study >= studyCount()) return;  // the list changed while a node was awaited
        // Looked up through list_ again, because the loader may have changed the list and left
        // seriesList dangling.
        auto fresh = std::move(list_[a.study].Series);
        list_[a.study].Series.clear();
        // Nothing loaded: the caption row stays as the only child, and no insertion is announced.
        if (fresh.empty()) return;
        beginInsertRows(at, 1, int(fresh.size()));
        list_[a.study].Series = std::move(fresh);
        endInsertRows();
    } else {
        auto& images = seriesList[size_t(a.series)].Images;
        if (before > 1) beginRemoveRows(at, 1, before - 1);
        auto old = std::move(images);
        images.clear();
        if (before > 1) endRemoveRows();
        images = std::move(old);
        if (LoadImages) LoadImages(a.study, size_t(a.series));
        // The wait can shorten the study list or this study's series, so both indexes are checked
        // again before use.
        if (a.study >= studyCount() || size_t(a.series) >= list_[a.study].Series.size()) return;
        auto& series = list_[a.study].Series[size_t(a.series)];
        auto fresh = std::move(series.Images);
        series.Images.clear();
        if (fresh.empty()) return;
        beginInsertRows(at, 1, int(fresh.size()));
        series.Images = std::move(fresh);
        endInsertRows();
    }
}

// Repaints the boxes of the study and its series. Row 0 below the study is the caption, so with 3
// series n is 4 and rows 1 to 3 are announced.
void TStudyTreeModel::refreshStudyRow(size_t study) {
    const QModelIndex s = StudyIndex(study);
    emit dataChanged(s, s, {Qt::CheckStateRole});
    const int n = rowCount(s);
    if (n > 1) emit dataChanged(index(1, 0, s), index(n - 1, 0, s), {Qt::CheckStateRole});
}

// With the anchor on study 3, a Shift check on study 6 selects 3 to 6 and moves the anchor to 6.
// Unchecking ignores Shift and leaves the anchor where it is.
void TStudyTreeModel::CheckStudy(size_t study, uint8_t state, bool shift) {
    if (study >= studyCount()) return;
    if (state != core::kSelectNone) {
        const int anchor = LastCheckedStudyIndex;
        // The anchor outlives searches, so it may point past the end of a shorter list or at a
        // study no longer selected; then just the clicked study changes.
        if (shift && anchor >= 0 && size_t(anchor) < studyCount() && list_[size_t(anchor)].Selection == core::kSelectStudy) {
            const size_t lo = std::min(size_t(anchor), study), hi = std::max(size_t(anchor), study);
            for (size_t i = lo; i <= hi; ++i) {
                list_[i].Selection = core::kSelectStudy;
                core::SetSeriesSelection(list_[i]);
                refreshStudyRow(i);
            }
        }
        // Written again after the range, because the clicked study may be asked for the mixed
        // state while the range set it to fully selected.
        list_[study].Selection = state;
        if (state == core::kSelectStudy) LastCheckedStudyIndex = int(study);
    } else {
        list_[study].Selection = core::kSelectNone;
    }
    core::SetSeriesSelection(list_[study]);
    refreshStudyRow(study);
}

void TStudyTreeModel::CheckSeries(size_t study, size_t series, bool selected) {
    if (study >= studyCount() || series >= list_[study].Series.size()) return;
    TStudyInfo& s = list_[study];
    s.Series[series].Selected = selected;
    // The study follows its series as a tri-state box follows its children.
    size_t on = 0;
    for (const auto& se : s.Series) on += se.Selected ? 1 : 0;
    // With 3 series, none marked gives none, 1 or 2 give the mixed state and 3 select the study.
    // The Shift anchor isn't moved.
    s.Selection = on == 0 ? core::kSelectNone : on == s.Series.size() ? core::kSelectStudy : core::kSelectSeries;
    refreshStudyRow(study);
}

// Writes every record first and repaints afterwards; the Shift anchor is left alone.
void TStudyTreeModel::SelectAll(bool select) {
    for (size_t i = 0; i < studyCount(); ++i) {
        list_[i].Selection = select ? core::kSelectStudy : core::kSelectNone;
        core::SetSeriesSelection(list_[i]);
    }
    UpdateCheckState();
}

// Announces changed check marks without resetting the model, so expanded rows stay open.
void TStudyTreeModel::UpdateCheckState() {
    for (size_t i = 0; i < studyCount(); ++i) refreshStudyRow(i);
}

}  // namespace varkon::browser
