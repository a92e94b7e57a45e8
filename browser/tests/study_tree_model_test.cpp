// The study list's model: row arithmetic with caption rows, texts and icons per level, check
// marks and their transitions, Shift ranges, and children loaded anew at every expansion, all
// checked through Qt's model tester and a real tree view.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTreeView>

#include "browser/search/study_tree_model.h"

using namespace varkon::browser;
using namespace varkon::core;

namespace {

// Builds a series with its images numbered from 1, so image i has the UID "uid.i" and the instance
// number "i". With 0 images the list stays empty, which the reload test uses for series whose
// images come later from a loader.
TSeriesInfo Series(const std::string& uid, const std::string& number, int images, const std::string& cls = "1.2.3") {
    TSeriesInfo se;
    se.SeriesInstanceUID = uid;
    se.SeriesNumber = number;
    se.Modality = "CT";
    for (int i = 1; i <= images; ++i) {
        TImageInfo im;
        im.SOPInstanceUID = uid + "." + std::to_string(i);
        im.InstanceNumber = std::to_string(i);
        im.SOPClassUID = cls;
        im.FileName = "/x/" + im.SOPInstanceUID;
        se.Images.push_back(im);
    }
    return se;
}

// FillOpenSlot keeps one spare entry at the end of the list, so the list is one longer than the
// number of studies. Needs at least one study, because entry 0 is given its series and made local
// afterwards.
TarrStudyInfo Fixture(size_t studies = 3) {
    TarrStudyInfo l;
    for (size_t i = 0; i < studies; ++i) {
        TStudyInfo s;
        s.StudyInstanceUID = "1." + std::to_string(i);
        s.PatientName = "Name " + std::to_string(i);
        s.ModalitiesInStudy = "CT";
        FillOpenSlot(l, s);
    }
    // Only study 0 has series. The second one holds an object of a structured report class, so
    // that the icon of a report image can be told from that of a plain one.
    l[0].Series = {Series("1.0.1", "1", 3), Series("1.0.2", "2", 1, "1.2.840.10008.5.1.4.1.1.88.22")};
    l[0].Local = true;
    return l;
}

// Each text carries its own index, so a caption cell shows which header line it was taken from:
// column 1 below a study gives H14 and column 8 gives H21, that is 13 plus the column.
std::vector<std::string> Header() {
    std::vector<std::string> h(28);
    for (size_t i = 0; i < h.size(); ++i) h[i] = "H" + std::to_string(i);
    return h;
}

}  // namespace

TEST(StudyTreeModel, RowsTextsAndIcons) {
    TarrStudyInfo list = Fixture();
    // The model reads the caller's list directly: the later changes to list[0] show in its answers
    // without a reset. The list must therefore outlive the model.
    TStudyTreeModel m(list);
    // Checks the model's indexes, parents and row signals as the test goes on, and aborts at the
    // first inconsistency instead of recording a failure.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.HeaderLines = Header();
    ASSERT_EQ(m.rowCount(), 3);  // the open slot is no row
    const QModelIndex study = m.index(0, 0);
    ASSERT_EQ(m.rowCount(study), 3);  // caption + two series
    const QModelIndex caption = m.index(0, 1, study);
    EXPECT_EQ(m.CellText(caption), "H14");
    EXPECT_EQ(m.CellText(m.index(0, 8, study)), "H21");
    EXPECT_EQ(m.CellText(m.index(0, 0, study)), "");
    EXPECT_FALSE(m.flags(caption) & Qt::ItemIsSelectable);
    const QModelIndex series = m.index(1, 0, study);
    EXPECT_EQ(m.CellText(m.index(1, 1, study)), "1");
    EXPECT_EQ(m.CellText(m.index(1, 2, study)), "--");
    EXPECT_EQ(m.CellText(m.index(1, 5, study)), "CT");
    ASSERT_EQ(m.rowCount(series), 4);
    // Below a series the header lines start further on: column 4 gives H27, so 23 plus the column.
    EXPECT_EQ(m.CellText(m.index(0, 4, series)), "H27");
    EXPECT_EQ(m.CellText(m.index(3, 1, series)), "3");
    EXPECT_EQ(m.parent(m.index(3, 1, series)), series);
    EXPECT_EQ(m.parent(series), study);
    // The caption takes row 0, so child rows are one ahead of the list: row 2 below the series is
    // image 1, and the series itself, at row 1, is series 0.
    const auto a = m.AddressOf(m.index(2, 0, series));
    EXPECT_EQ(a.level, 2);
    EXPECT_EQ(a.series, 0);
    EXPECT_EQ(a.image, 1);
    // Icons: modality, series, image, report image; buttons on image rows of local studies only.
    EXPECT_EQ(m.CellImageIndex(study), 10);
    EXPECT_EQ(m.CellImageIndex(m.index(0, 1)), 3);
    EXPECT_EQ(m.CellImageIndex(series), 1);
    EXPECT_EQ(m.CellImageIndex(m.index(1, 0, series)), 2);
    EXPECT_EQ(m.CellImageIndex(m.index(1, 0, m.index(2, 0, study))), 8);
    EXPECT_TRUE(m.data(m.index(1, 0, series), TStudyTreeModel::ButtonRole).toBool());
    EXPECT_FALSE(m.data(m.index(0, 0, series), TStudyTreeModel::ButtonRole).toBool());
    list[0].Local = false;
    EXPECT_FALSE(m.data(m.index(1, 0, series), TStudyTreeModel::ButtonRole).toBool());
    // Files opened from the file system get their buttons too, although the study is not local.
    list[0].Source = "Filesystem";
    EXPECT_TRUE(m.data(m.index(1, 0, series), TStudyTreeModel::ButtonRole).toBool());
    EXPECT_EQ(m.data(study, Qt::SizeHintRole).toSize().height(), 34);

    // The modality text is matched as a whole: "CT" has an icon, but the two values "CT\MR" give
    // -1, no icon. An empty modality still has an icon of its own.
    struct IconCase {
        std::string modality;
        int want;
    } icons[] = {{"CT", 10}, {"NM", 10}, {"IVUS", 11}, {"CR", 12}, {"MR", 13}, {"SR", 6}, {"", 9}, {"CT\\MR", -1}};
    for (const auto& c : icons) EXPECT_EQ(ModalityImageIndex(c.modality), c.want) << c.modality;
    TStudyInfo s;
    // Locked and read each change the icon of a local study, and both together have a fourth one.
    // The source "Filesystem" goes before all of these: the same three flags give 5 instead of 36.
    struct StatusCase {
        bool local, locked, read;
        std::string source;
        int want;
    } status[] = {{false, false, false, "", -1}, {true, false, false, "", 3}, {true, true, false, "", 4},
                  {true, false, true, "", 30}, {true, true, true, "", 36}, {true, true, true, "Filesystem", 5}};
    for (const auto& c : status) {
        s.Local = c.local, s.Locked = c.locked, s.Read = c.read, s.Source = c.source;
        EXPECT_EQ(StatusImageIndex(s), c.want);
    }
}

// Series checks move their study to 0, 2 or 1; study checks copy into the series (mixed leaves
// them); the check marks the view reads follow.
// The study time reads as a time in every language; a value that is no DICOM time stays as it is.
TEST(StudyTreeModel, StudyTimeReadsAsATime) {
    // Six digits give hours, minutes and seconds, four give hours and minutes, and a fraction is
    // dropped. Five digits or a letter among them leave the text unchanged, rather than showing a
    // wrongly split time.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"101010", "10:10:10"}, {"0930", "09:30"}, {"235959.123456", "23:59:59"}, {"", ""},
                 {"10:10:10", "10:10:10"}, {"10101", "10101"}, {"1010x0", "1010x0"}};
    for (const auto& c : cases) {
        TarrStudyInfo list = Fixture(1);
        list[0].StudyTime = c.stored;
        TStudyTreeModel m(list);
        EXPECT_EQ(m.CellText(m.index(0, 9)), c.shown) << c.stored;
    }
}

TEST(StudyTreeModel, CheckTransitions) {
    TarrStudyInfo list = Fixture();
    TStudyTreeModel m(list);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex study = m.index(0, 0);
    // Rows count from the caption, so row 1 is series 0. An ASSERT inside a lambda leaves only the
    // lambda; the test itself goes on.
    auto check = [&](int row, Qt::CheckState st) { ASSERT_TRUE(m.setData(m.index(row, 0, study), st, Qt::CheckStateRole)); };
    auto state = [&](const QModelIndex& i) { return Qt::CheckState(m.data(i, Qt::CheckStateRole).toInt()); };
    check(1, Qt::Checked);
    EXPECT_EQ(list[0].Selection, kSelectSeries);
    EXPECT_EQ(state(study), Qt::PartiallyChecked);
    check(2, Qt::Checked);
    EXPECT_EQ(list[0].Selection, kSelectStudy);
    EXPECT_EQ(state(study), Qt::Checked);
    check(1, Qt::Unchecked);
    EXPECT_EQ(list[0].Selection, kSelectSeries);
    check(2, Qt::Unchecked);
    EXPECT_EQ(list[0].Selection, kSelectNone);
    EXPECT_EQ(state(study), Qt::Unchecked);

    ASSERT_TRUE(m.setData(study, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(list[0].Series[0].Selected && list[0].Series[1].Selected);
    EXPECT_EQ(state(m.index(2, 0, study)), Qt::Checked);
    // Cleared directly in the list, so the two series differ before the study is set to mixed. Had
    // mixed been copied down as checked or unchecked, one of the two flags would change and the
    // check below would fail.
    list[0].Series[1].Selected = false;
    ASSERT_TRUE(m.setData(study, Qt::PartiallyChecked, Qt::CheckStateRole));
    EXPECT_EQ(list[0].Selection, kSelectSeries);
    EXPECT_TRUE(list[0].Series[0].Selected && !list[0].Series[1].Selected);
    ASSERT_TRUE(m.setData(study, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(list[0].Series[0].Selected || list[0].Series[1].Selected);
    EXPECT_FALSE(m.flags(m.index(0, 0, study)) & Qt::ItemIsUserCheckable);  // caption row

    m.SelectAll(true);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i].Selection, kSelectStudy);
    EXPECT_TRUE(list[0].Series[1].Selected);
    m.SelectAll(false);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i].Selection, kSelectNone);
}

// Shift extends from the anchor in either direction while the anchor is still selected;
// otherwise only the clicked study is taken.
TEST(StudyTreeModel, ShiftRanges) {
    TarrStudyInfo list = Fixture(6);
    TStudyTreeModel m(list);
    // Writes one digit per study, 0 for none, 1 for the whole study and 2 for some series, and
    // leaves out the open slot at the end.
    auto sel = [&] {
        std::string s;
        for (size_t i = 0; i + 1 < list.size(); ++i) s += char('0' + list[i].Selection);
        return s;
    };
    // The plain click makes study 4 the anchor, and the Shift click on 1 takes 1 to 4 and becomes
    // the new anchor. Study 0 lies outside the range, so its series stay unselected.
    m.CheckStudy(4, kSelectStudy, false);
    m.CheckStudy(1, kSelectStudy, true);
    EXPECT_EQ(sel(), "011110");
    EXPECT_EQ(m.LastCheckedStudyIndex, 1);
    EXPECT_TRUE(list[0].Series.empty() || !list[0].Series[0].Selected);
    m.SelectAll(false);
    m.CheckStudy(0, kSelectStudy, false);
    m.CheckStudy(2, kSelectStudy, true);
    EXPECT_EQ(sel(), "111000");
    EXPECT_TRUE(list[0].Series[0].Selected);
    m.CheckStudy(2, kSelectNone, false);  // the anchor is no longer selected
    // Study 2 was just unselected, so no range is drawn from it: 5 is taken alone, and 3 and 4
    // stay 0.
    m.CheckStudy(5, kSelectStudy, true);
    EXPECT_EQ(sel(), "110001");
    // The anchor is 5, still selected: 3 to 5 are taken as whole studies, then 3 alone becomes
    // mixed, giving "211" at the end. Unlike a full check, this leaves the anchor at 5.
    m.CheckStudy(3, kSelectSeries, true);  // mixed from a selected anchor: range, then mixed
    EXPECT_EQ(sel(), "110211");
    EXPECT_EQ(m.LastCheckedStudyIndex, 5);
}

// Every expansion asks the loader again; the rows follow what it loaded, also in a view.
TEST(StudyTreeModel, ExpansionReloads) {
    TarrStudyInfo list = Fixture();
    list[1].Series.clear();
    TStudyTreeModel m(list);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int seriesQueries = 0, imageQueries = 0;
    // The n-th query leaves n series, so the row count, n plus the caption, shows both that the
    // loader ran again and that the old rows were replaced.
    m.LoadSeries = [&](size_t study) {
        ++seriesQueries;
        list[study].Series.clear();
        for (int i = 0; i < seriesQueries; ++i) list[study].Series.push_back(Series("9." + std::to_string(i), std::to_string(i), 0));
    };
    m.LoadImages = [&](size_t study, size_t series) {
        ++imageQueries;
        list[study].Series[series].Images = Series("8", "1", 2).Images;
    };
    QTreeView view;
    view.setModel(&m);
    // The view only reports the expansion; this connection turns it into a reload. A study not
    // loaded yet can still be expanded, since its caption row counts as a child.
    QObject::connect(&view, &QTreeView::expanded, &m, [&](const QModelIndex& i) { m.ReloadChildren(i); });
    view.show();
    const QModelIndex study = m.index(1, 0);
    view.expand(study);
    EXPECT_EQ(seriesQueries, 1);
    EXPECT_EQ(m.rowCount(study), 2);
    view.collapse(study);
    view.expand(study);
    EXPECT_EQ(seriesQueries, 2);
    EXPECT_EQ(m.rowCount(study), 3);
    // Taken only after the second reload, because a reload replaces the series rows and an index
    // from before it could not be relied on. The study's own index stays usable, as the top rows
    // do not move.
    const QModelIndex series = m.index(2, 0, study);
    view.expand(series);
    EXPECT_EQ(imageQueries, 1);
    EXPECT_EQ(m.rowCount(series), 3);
    EXPECT_EQ(m.CellText(m.index(2, 1, series)), "2");
    // A failing query leaves only the caption row.
    m.LoadSeries = [&](size_t study) { list[study].Series.clear(); };
    // The two series of the last load must go when the query brings nothing, otherwise the view
    // would keep rows with no entry in the list behind them.
    view.collapse(study);
    view.expand(study);
    EXPECT_EQ(m.rowCount(study), 1);
    m.ResetRows();
    EXPECT_EQ(m.rowCount(), 3);
}
