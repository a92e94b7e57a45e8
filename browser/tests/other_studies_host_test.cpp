// The browser as the viewer's host for other studies of the patient: the viewer's other-studies
// zone pops up the browser's own node menu; a node chosen there queries a real dcmqrscp and
// lists the patient's studies with their local state, while the same menu without the viewer's
// request sends the selected study, as the browser's Transfer button does.
#include "browser/tests/workstation_fixture.h"

#include <QMenu>

#include "browser/transfer/study_actions.h"
#include "controls/widgets/imagelist.h"
#include "core/localdb/local_search.h"
#include "viewer/other_studies.h"

namespace {

const std::string kRoot = "1.2.826.0.1.3680043.2.1143.33.";

std::vector<fs::path> OneStudy(TProgramFolder& maker, const std::string& n, const std::string& patientId,
                               const std::string& date) {
    const std::string uid = kRoot + n;
    return maker.MakeStudy(uid, "ACC" + n, {{uid + ".1", "1", "S", "5", 1}}, "Other^Studies",
                           {{"(0010,0020)", patientId}, {"(0008,0020)", date}, {"(0008,1030)", "Study " + n}});
}

bool SamePicture(const QVariant& cell, const QImage& picture) {
    return !picture.isNull() && cell.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32) ==
                                    picture.convertToFormat(QImage::Format_ARGB32);
}

QAction* MenuEntry(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(BrowserViewerHost, OtherStudiesThroughTheBrowsersNodeMenuWithTheirLocalState) {
    // Patient P33: study 1 is open in the viewer; 2 is here and locked, 3 here and read, 4 only on
    // the node. Study 9 belongs to someone else.
    TProgramFolder maker("b33mk");
    std::map<std::string, std::vector<fs::path>> files;
    for (const auto& [n, patient, date] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"1", "P33", "20240105"}, {"2", "P33", "20230105"}, {"3", "P33", "20220105"}, {"4", "P33", "20210105"},
             {"9", "P99", "20240301"}})
        files[n] = OneStudy(maker, n, patient, date);
    Workstation w({files["1"], files["2"], files["3"], files["4"], files["9"]});
    for (const char* n : {"1", "2", "3"}) w.pf.Register(files[n]);
    {
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(w.pf.Database().string() + "/");
        ASSERT_TRUE(core::LockStudy(db, kRoot + "2", true));
        ASSERT_TRUE(core::MarkStudyRead(db, kRoot + "3", true));
    }
    ASSERT_TRUE(w.Start());

    // The local study opens in the browser's viewer.
    w.SearchLocal();
    const int row = w.Row(kRoot + "1");
    ASSERT_GE(row, 0);
    w.DoubleClick(row);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(WaitUntil([&] { return v.isVisible() && !v.dView(1)->DCMfilename().isEmpty(); }, 15s));

    // The host offers the browser's own node menu.
    viewer::TViewerHost& host = *w.form->ViewerHost();
    ASSERT_EQ(host.TransferPopup(), w.form->TransferPopup);
    QAction* nodeA = MenuEntry(w.form->TransferPopup, "NODEA");
    ASSERT_NE(nodeA, nullptr);
    const QRect tab = v.TabControl1->TabRect(0);
    auto clickZone = [&] {
        v.TabControl1MouseMove(tab.left() + 20, tab.center().y());
        v.TabControl1MouseDown(Qt::LeftButton, tab.left() + 20, tab.center().y());
    };

    // The zone pops the menu up; closed without a choice, the request ends, and the menu's next
    // use is the browser's: the selected study is sent to the node, no query runs.
    clickZone();
    EXPECT_TRUE(v.OtherStudiesRequest);
    EXPECT_TRUE(w.form->TransferPopup->isVisible());
    w.form->TransferPopup->hide();
    ASSERT_TRUE(WaitUntil([&] { return !v.OtherStudiesRequest; }, 2s));
    w.SearchLocal();
    ASSERT_GE(w.Row(kRoot + "1"), 0);
    w.C().StudyList[size_t(w.Row(kRoot + "1"))].Selection = core::kSelectStudy;
    core::SetSeriesSelection(w.C().StudyList[size_t(w.Row(kRoot + "1"))]);
    auto send = w.form->Actions->TransferpopupClick("NODEA");
    EXPECT_NE(send, nullptr) << "the browser's send did not start";
    EXPECT_FALSE(v.QueryTreePanel->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 30s));
    auto last = w.LastHistoryRow();
    EXPECT_EQ(last[1], "SEND");
    EXPECT_EQ(last[5], "Success");

    // With the request, the chosen node runs the viewer's query of the tab's patient.
    clickZone();
    ASSERT_TRUE(v.OtherStudiesRequest);
    nodeA->trigger();
    w.form->TransferPopup->hide();
    QApplication::processEvents();
    EXPECT_FALSE(v.OtherStudiesRequest);
    EXPECT_FALSE(w.form->Actions->ViewerQueryRequest);
    EXPECT_TRUE(v.QueryTreePanel->isVisible());
    viewer::TOtherStudies& o = *v.OtherStudiesPart();
    ASSERT_EQ(o.Model->rowCount(), 4);
    // The query's row in the browser's job history.
    last = w.LastHistoryRow();
    EXPECT_EQ(std::vector<std::string>(last.begin() + 1, last.begin() + 3), (std::vector<std::string>{"FIND", "QRSCP"}));
    EXPECT_EQ(last[5], "Success");

    // Newest first, and the Status column shows the local state as the browser's list does.
    const struct {
        const char* accession;
        int picture;
        const char* tip;
    } want[] = {{"ACC1", 3, "local"}, {"ACC2", 4, "locked"}, {"ACC3", 30, "read"}, {"ACC4", -1, ""}};
    controls::TImageList* pictures = host.SmallImages();
    ASSERT_NE(pictures, nullptr);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(want[r].accession);
        EXPECT_EQ(o.Model->index(r, 4).data().toString().toStdString(), want[r].accession);
        EXPECT_EQ(o.Model->index(r, 1).data().toString(), " ");
        const QVariant icon = o.Model->index(r, 1).data(Qt::DecorationRole);
        if (want[r].picture < 0) EXPECT_FALSE(icon.isValid());
        else EXPECT_TRUE(SamePicture(icon, pictures->GetBitmap(want[r].picture)));
        EXPECT_EQ(o.Model->index(r, 1).data(Qt::ToolTipRole).toString().toStdString(), want[r].tip);
    }
    v.hide();
}

// The Status column's rule over the flags alone, later rules winning (read and locked together
// is a state of its own).
TEST(BrowserViewerHost, StatusPictureOfAResult) {
    const struct {
        bool local, locked, read;
        int picture;
        const char* text;
    } cases[] = {{false, false, false, -1, ""},      {true, false, false, 3, "local"},
                 {true, true, false, 4, "locked"},   {true, false, true, 30, "read"},
                 {true, true, true, 36, "read, locked"}};
    for (const auto& c : cases) {
        core::TStudyInfo s;
        s.Local = c.local;
        s.Locked = c.locked;
        s.Read = c.read;
        EXPECT_EQ(viewer::TOtherStudiesModel::StatusIcon(s), c.picture) << c.text;
        EXPECT_EQ(viewer::TOtherStudiesModel::StatusText(s).toStdString(), c.text);
    }
}
