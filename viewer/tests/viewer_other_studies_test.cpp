// Other studies of the patient: the query of a real dcmqrscp from the tab's other-studies zone,
// the list and its sorting, and a result opened in a new tab, moved into a real store server.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "core/netjobs/net_job.h"
#include "view/control/tdview.h"
#include "viewer/other_studies.h"
#include "viewer/series_slot.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kRoot = "1.2.826.0.1.3680043.9.7433.34.";

class OtherStudiesTest : public ::testing::Test {
protected:
    TProgramFolder prog{"others"};
    std::unique_ptr<TStandaloneHost> host;

    void TearDown() override {
        if (host && host->CurrentOpenJob()) host->CurrentOpenJob()->WaitFor();
        host.reset();
    }
    // One study of one series; modalities by series.
    std::vector<fs::path> Study(const std::string& n, const std::string& patientId, const std::string& date,
                                const std::string& description, const std::vector<std::string>& modalities) {
        const std::string uid = kRoot + n;
        std::vector<fs::path> files;
        for (size_t i = 0; i < modalities.size(); ++i) {
            auto f = prog.MakeStudy(uid, "ACC" + n, {{uid + "." + std::to_string(i + 1), std::to_string(i + 1), "S", "5", 2}},
                                    "Five^Studies",
                                    {{"(0010,0020)", patientId},
                                     {"(0008,0020)", date},
                                     {"(0008,1030)", description},
                                     {"(0008,0060)", modalities[i]},
                                     {"(0008,0061)", modalities[i]}});
            files.insert(files.end(), f.begin(), f.end());
        }
        return files;
    }
    TViewerForm& Open(const std::string& uid, uint16_t pacsPort) {
        host = std::make_unique<TStandaloneHost>(prog.Root().string() + "/");
        host->Settings().ViewerFormWidth = 1200;
        host->Settings().ViewerFormHeight = 900;
        host->SetNodes({{"PACS", "127.0.0.1", std::to_string(pacsPort), "QRSCP"}, {"Other", "127.0.0.1", "1", "NONE"}});
        EXPECT_EQ(host->OpenLocalStudies({uid}), 1);
        TViewerForm& f = host->Viewer();
        EXPECT_TRUE(WaitUntil([&] { return !f.dView(1)->DCMfilename().isEmpty(); }, 10s));
        return f;
    }
    // A click into the other-studies zone of tab 0 (pixels 15 to 29 from its left edge).
    void ClickOtherStudiesZone(TViewerForm& f) {
        const QRect r = f.TabControl1->TabRect(0);
        f.TabControl1MouseMove(r.left() + 20, r.center().y());
        f.TabControl1MouseDown(Qt::LeftButton, r.left() + 20, r.center().y());
    }
    QAction* Node(const char* name) {
        for (QAction* a : host->TransferPopup()->actions())
            if (a->text() == name) return a;
        return nullptr;
    }
    static int Associations(const std::string& log) {
        const std::regex re("Association Received");
        return int(std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
    }
};

bool SamePicture(const QVariant& cell, const QImage& picture) {
    return !picture.isNull() && cell.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32) ==
                                    picture.convertToFormat(QImage::Format_ARGB32);
}

std::vector<std::string> Column(TOtherStudies& o, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < o.Model->rowCount(); ++r) out.push_back(o.Model->index(r, column).data().toString().toStdString());
    return out;
}

}  // namespace

TEST_F(OtherStudiesTest, FiveStudiesOfThePatientListedSortedAndOneOpened) {
    // The local study of the patient, and the node: five other studies of that patient and two of
    // someone else.
    prog.Register(Study("0", "PID5", "20220202", "Local", {"CT"}));
    std::vector<fs::path> remote;
    const struct {
        const char *n, *patient, *date, *description;
        std::vector<std::string> modalities;
    } studies[] = {{"1", "PID5", "20200105", "Chest", {"CT"}},      {"2", "PID5", "20230610", "Knee", {"MR"}},
                   {"3", "PID5", "20210301", "Report", {"SR"}},     {"4", "PID5", "20190707", "Mixed", {"CT", "SR"}},
                   {"5", "PID5", "20240101", "Abdomen", {"US"}},    {"8", "PID9", "20240202", "Stranger", {"CT"}},
                   {"9", "PID9", "20240303", "Stranger 2", {"MR"}}};
    for (const auto& s : studies) {
        auto f = Study(s.n, s.patient, s.date, s.description, s.modalities);
        remote.insert(remote.end(), f.begin(), f.end());
    }
    auto server = prog.StartServer();
    TQrArchive pacs(server->port(), remote);
    ASSERT_TRUE(pacs.ok());
    TViewerForm& f = Open(kRoot + "0", pacs.port());
    TOtherStudies& o = *f.OtherStudiesPart();
    EXPECT_EQ(o.Model->rowCount(), 0);

    // The zone opens the node popup with the request flag set; closing it without a choice
    // clears the flag again.
    ClickOtherStudiesZone(f);
    EXPECT_TRUE(f.OtherStudiesRequest);
    ASSERT_NE(host->TransferPopup(), nullptr);
    EXPECT_TRUE(host->TransferPopup()->isVisible());
    host->TransferPopup()->hide();
    EXPECT_TRUE(WaitUntil([&] { return !f.OtherStudiesRequest; }, 2s));
    // A node chosen without the request is no query of the viewer.
    Node("PACS")->trigger();
    EXPECT_FALSE(f.QueryTreePanel->isVisible());

    ClickOtherStudiesZone(f);
    ASSERT_TRUE(f.OtherStudiesRequest);
    Node("PACS")->trigger();
    host->TransferPopup()->hide();
    EXPECT_FALSE(f.OtherStudiesRequest);
    EXPECT_TRUE(f.QueryTreePanel->isVisible());
    EXPECT_EQ(f.QueryTreePanel->y(), f.SeriesScrollBox->height() + 40);
    ASSERT_EQ(o.Model->rowCount(), 5);
    EXPECT_FALSE(f.findChild<QLabel*>("NoDataLabel")->isVisible());
    ASSERT_FALSE(host->FinishedJobs.empty());
    EXPECT_EQ(host->FinishedJobs.back(), "FIND QRSCP 5 Success");
    // Newest first; headings and widths.
    EXPECT_EQ(Column(o, 4), (std::vector<std::string>{"ACC5", "ACC2", "ACC3", "ACC1", "ACC4"}));
    EXPECT_EQ(Column(o, 1), std::vector<std::string>(5, " "));
    EXPECT_EQ(o.SortColumn, 2);
    EXPECT_TRUE(host->SortDescending());
    QHeaderView* header = f.ViewerQueryTree->header();
    const char* headings[] = {"Modality", "Status", "Study Date", "Description", "Accession No."};
    const int widths[] = {100, 60, 100, 230, 100};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(o.Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headings[c]);
        EXPECT_EQ(header->sectionSize(c), widths[c]);
    }
    EXPECT_EQ(f.ViewerQueryTree->visualRect(o.Model->index(0, 0)).height(), 34);
    EXPECT_EQ(f.ViewerQueryTree->size(), QSize(591, 240));
    // Every result is the node's, and marked local only when the index holds it.
    for (const auto& s : o.OtherStudies)
        if (!s.StudyInstanceUID.empty()) {
            EXPECT_EQ(s.Source, "PACS");
            EXPECT_FALSE(s.Local);
        }

    // dcmqrscp keeps no Modalities in Study: every row shows the picture of an empty text.
    EXPECT_EQ(Column(o, 0), std::vector<std::string>(5, ""));
    EXPECT_TRUE(SamePicture(o.Model->index(0, 0).data(Qt::DecorationRole), host->SmallImages()->GetBitmap(9)));
    EXPECT_FALSE(o.Model->index(0, 3).data(Qt::DecorationRole).isValid());

    // Clicks on "Study Date": ascending, then descending again; another heading starts ascending.
    auto clickHeading = [&](int c) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 10, header->height() / 2));
    };
    clickHeading(2);
    EXPECT_EQ(Column(o, 4), (std::vector<std::string>{"ACC4", "ACC1", "ACC3", "ACC2", "ACC5"}));
    EXPECT_FALSE(host->SortDescending());
    clickHeading(2);
    EXPECT_EQ(Column(o, 4), (std::vector<std::string>{"ACC5", "ACC2", "ACC3", "ACC1", "ACC4"}));
    EXPECT_TRUE(host->SortDescending());
    clickHeading(3);
    EXPECT_EQ(Column(o, 3), (std::vector<std::string>{"Abdomen", "Chest", "Knee", "Mixed", "Report"}));
    o.ViewerQueryTreeHeaderClick(3, Qt::RightButton);  // other buttons do nothing
    EXPECT_EQ(Column(o, 3), (std::vector<std::string>{"Abdomen", "Chest", "Knee", "Mixed", "Report"}));
    clickHeading(2);
    clickHeading(2);

    if (QGuiApplication::platformName() == "xcb") {
        QTest::qWait(300);
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        screen.save(QString::fromStdString(
            (fs::path(VARKON_BINARY_DIR) / "viewer" / "tests" / "other_studies.png").string()));
        // The list lies over the views: its area is not the views' black.
        const QRect r(f.ViewerQueryTree->viewport()->mapToGlobal(QPoint(0, 0)), f.ViewerQueryTree->viewport()->size());
        EXPECT_GT(qGray(screen.pixel(r.left() + 300, r.top() + 200)), 128);
    }

    // A double click opens the MR study in a new tab; the refresh tick moves it from the node.
    const int tabsBefore = int(host->ViewerTabs().size());
    const QRect row = f.ViewerQueryTree->visualRect(o.Model->index(1, 3));
    QTest::mouseClick(f.ViewerQueryTree->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(f.ViewerQueryTree->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(int(host->ViewerTabs().size()), tabsBefore + 1);
    ASSERT_TRUE(WaitUntil([&] { return f.TabControl1->TabCount() == 2; }, 10s));
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& j : host->FinishedJobs)
            if (j == kRoot + "2 finished successfully") return true;
        return false;
    }, 60s));
    // The store server files the objects as they come; the tab then shows them.
    EXPECT_TRUE(WaitUntil([&] {
        f.TabControl1->setTabIndex(1);
        f.TabControl1MouseDown(Qt::LeftButton, f.TabControl1->TabRect(1).left() + 50, 5);
        return f.ViewerSeriesTable().Count(1, 0) == 2;
    }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return f.SeriesSlot(0)->Used(); }, 5s));
    QTest::mouseDClick(f.SeriesSlot(0)->Image, Qt::LeftButton);
    EXPECT_NE(f.dView(1)->DCMfilename().toStdString().find(kRoot + "2"), std::string::npos);

    QTest::mouseClick(f.CloseQueryBtn, Qt::LeftButton);
    EXPECT_FALSE(f.QueryTreePanel->isVisible());
}

// A study without a patient ID asks nothing: a query would list every patient's studies.
TEST_F(OtherStudiesTest, NoPatientIdSendsNoQuery) {
    prog.Register(Study("0", "", "20220202", "Local", {"CT"}));
    auto remote = Study("1", "", "20200105", "Chest", {"CT"});
    auto stranger = Study("8", "PID9", "20240202", "Stranger", {"CT"});
    remote.insert(remote.end(), stranger.begin(), stranger.end());
    auto server = prog.StartServer();
    TQrArchive pacs(server->port(), remote, true);
    ASSERT_TRUE(pacs.ok());
    TViewerForm& f = Open(kRoot + "0", pacs.port());
    QTest::qWait(300);
    const int before = Associations(pacs.output());
    ASSERT_GE(before, 1) << pacs.output();  // the archive logs associations: storescu's at least
    ClickOtherStudiesZone(f);
    Node("PACS")->trigger();
    EXPECT_TRUE(f.QueryTreePanel->isVisible());
    EXPECT_EQ(f.OtherStudiesPart()->Model->rowCount(), 0);
    EXPECT_TRUE(f.findChild<QLabel*>("NoDataLabel")->isVisible());
    QTest::qWait(500);
    EXPECT_EQ(Associations(pacs.output()), before);
    EXPECT_TRUE(host->FinishedJobs.empty());
}

// The key is the Patient ID as the tab's objects hold it, never the list's 8-bit text: a Greek ID
// ("??1234" there, and "?" is a wildcard) goes in UTF-8, so look-alike IDs of strangers are not
// listed as the patient's; a Latin-1 ID and one with Windows-1252's own letters go out whole, and
// only the patient's own study on the node is listed. dcmqrscp's log shows the keys it got.
TEST_F(OtherStudiesTest, TheKeyIsThePatientIdAsTheObjectHoldsIt) {
    struct Patient {
        const char* label;
        std::string charset, id, local, own;
        std::vector<std::pair<std::string, std::string>> lookalikes;  // n, ID (ASCII)
        std::string keyLogged;  // the key as dcmqrscp prints it (UTF-8)
    };
    const Patient patients[] = {
        {"greek", "ISO_IR 126", "\xC4\xC9" "1234", "10", "11", {{"12", "XY1234"}, {"13", "QZ1234"}},
         "\xCE\x94\xCE\x99" "1234"},
        {"latin1", "ISO_IR 100", "M\xDC" "5678", "20", "21", {{"22", "MX5678"}}, "M\xDC" "5678"},
        {"cp1252", "ISO_IR 192", "\xC5\xA0\xC5\xBD" "9012", "30", "31", {{"32", "SZ9012"}, {"33", "AB9012"}},
         "\xC5\xA0\xC5\xBD" "9012"},
    };
    auto study = [&](const std::string& n, const std::string& charset, const std::string& id, const std::string& name) {
        const std::string uid = kRoot + n;
        return prog.MakeStudy(uid, "ACC" + n, {{uid + ".1", "1", "S", "5", 1}}, name,
                              {{"(0008,0005)", charset}, {"(0010,0020)", id}, {"(0008,0020)", "20200115"}});
    };
    std::vector<fs::path> remote;
    for (const Patient& p : patients) {
        prog.Register(study(p.local, p.charset, p.id, "Local^Patient"));
        auto own = study(p.own, p.charset, p.id, "Local^Patient");
        remote.insert(remote.end(), own.begin(), own.end());
        for (const auto& [n, id] : p.lookalikes) {
            auto other = study(n, "ISO_IR 100", id, n == "13" ? "Stranger^Sam" : "Other^Person");
            remote.insert(remote.end(), other.begin(), other.end());
        }
    }
    auto server = prog.StartServer();
    TQrArchive pacs(server->port(), remote, true);
    ASSERT_TRUE(pacs.ok());
    for (const Patient& p : patients) {
        SCOPED_TRACE(p.label);
        TViewerForm& f = Open(kRoot + p.local, pacs.port());
        QTest::qWait(200);
        const size_t logged = pacs.output().size();
        ClickOtherStudiesZone(f);
        ASSERT_TRUE(f.OtherStudiesRequest);
        const std::string shown = ShownMessage([&] { Node("PACS")->trigger(); });
        host->TransferPopup()->hide();
        TOtherStudies& o = *f.OtherStudiesPart();
        QTest::qWait(500);
        const std::string peerLog = pacs.output().substr(logged);
        EXPECT_EQ(shown, "");
        ASSERT_EQ(Column(o, 4), std::vector<std::string>{"ACC" + p.own}) << peerLog;
        EXPECT_EQ(Associations(peerLog), 1) << peerLog;
        EXPECT_NE(peerLog.find(p.keyLogged), std::string::npos) << peerLog;
        EXPECT_EQ(peerLog.find("?"), std::string::npos) << peerLog;
    }
}

// A node that does not answer: the query fails, the list says "No Data", nothing stalls.
TEST_F(OtherStudiesTest, RefusingNodeLeavesNoData) {
    prog.Register(Study("0", "PID5", "20220202", "Local", {"CT"}));
    auto server = prog.StartServer();
    TQrArchive pacs(server->port(), Study("1", "PID5", "20200105", "Chest", {"CT"}));
    ASSERT_TRUE(pacs.ok());
    TViewerForm& f = Open(kRoot + "0", pacs.port());
    ClickOtherStudiesZone(f);
    Node("Other")->trigger();
    EXPECT_EQ(f.OtherStudiesPart()->Model->rowCount(), 0);
    EXPECT_TRUE(f.findChild<QLabel*>("NoDataLabel")->isVisible());
    ASSERT_FALSE(host->FinishedJobs.empty());
    EXPECT_EQ(host->FinishedJobs.back().substr(0, 10), "FIND NONE ");
    EXPECT_NE(host->FinishedJobs.back().find("Errors"), std::string::npos);
}

// The row pictures by the whole modalities text, and the cells of records as the query gives them.
TEST(OtherStudiesModel, RowPicturesByTheWholeModalitiesText) {
    const std::pair<const char*, int> cases[] = {{"CT", 10}, {"NM", 10}, {"US", 11}, {"IVUS", 11}, {"CD", 11},
                                                 {"DD", 11}, {"XA", 12}, {"RF", 12}, {"DX", 12},  {"CR", 12},
                                                 {"MR", 13}, {"", 9},    {"SR", 6},  {"CT\\SR", -1}, {"ct", -1}};
    for (const auto& [text, picture] : cases) EXPECT_EQ(TOtherStudiesModel::ModalityIcon(text), picture) << text;

    TProgramFolder prog{"others-model"};
    TStandaloneHost host(prog.Root().string() + "/");
    TOtherStudies& o = *host.Viewer().OtherStudiesPart();
    o.OtherStudies.assign(3, {});
    o.OtherStudies[0].ModalitiesInStudy = "CT\\SR";
    o.OtherStudies[0].StudyDescription = "Mixed";
    o.OtherStudies[1].ModalitiesInStudy = "SR";
    o.Model->Reset(2);
    EXPECT_EQ(o.Model->rowCount(), 2);
    EXPECT_FALSE(o.Model->index(0, 0).data(Qt::DecorationRole).isValid());
    EXPECT_TRUE(SamePicture(o.Model->index(1, 0).data(Qt::DecorationRole), host.SmallImages()->GetBitmap(6)));
    EXPECT_FALSE(SamePicture(o.Model->index(1, 0).data(Qt::DecorationRole), host.SmallImages()->GetBitmap(9)));
    EXPECT_EQ(o.Model->index(0, 3).data().toString(), "Mixed");
    EXPECT_EQ(o.Model->index(0, 1).data().toString(), " ");
    EXPECT_FALSE(o.Model->index(2, 0).isValid());  // the open slot is no row
}
