// The search panel driven as a user drives it: "Datenbank" lists the local index, "Suchen" on
// the network tab lists the checked node's studies from dcmqrscp, the unfiltered warning both
// ways, Ctrl appends, header clicks sort, the status filter and the counter line follow, and an
// expanded local study shows its series.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "core/helpers/dates.h"
#include "core/index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/services/fixtures.h"

using namespace varkon::browser;
using namespace varkon::core;
namespace fs = std::filesystem;

namespace {

struct Window {
    QWidget top;
    QTabWidget* tabs = new QTabWidget(&top);
    QWidget* net = new QWidget;
    QWidget* ib = new QWidget;
    QLineEdit *e1 = new QLineEdit(&top), *e2 = new QLineEdit(&top), *e3 = new QLineEdit(&top), *e4 = new QLineEdit(&top),
              *e5 = new QLineEdit(&top), *uid = new QLineEdit(&top);
    QDateEdit *d1 = new QDateEdit(&top), *d2 = new QDateEdit(&top);
    QComboBox* status = new QComboBox(&top);
    QListWidget* nodes = new QListWidget(&top);
    QLabel* counter = new QLabel(&top);
    QPushButton *all = new QPushButton(&top), *today = new QPushButton(&top), *yesterday = new QPushButton(&top);
    QTreeView* tree = new QTreeView(&top);
    QVBoxLayout* extra = new QVBoxLayout(&top);
    std::unique_ptr<TStudySearchController> c;
    Window() {
        tabs->addTab(net, "Netzwerk");
        tabs->addTab(ib, "Datenbank");
        TSearchWidgets w{tabs, net, e1, e2, e3, e4, e5, uid, d1, d2, status, nodes, counter, all, today, yesterday, tree, extra};
        c = std::make_unique<TStudySearchController>(w);
        c->GridLines.assign(13, "");
        c->GridLines[10] = "Untersuchungen gefunden";
        c->GridLines[11] = "Eine Untersuchung gefunden";
        c->GridLines[12] = "Keine Untersuchung gefunden";
        c->OwnAETitle = zsvc_test::kOurAE;
        top.resize(1000, 600);
        top.show();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (int r = 0; r < c->Model->rowCount(); ++r) v.push_back(c->Model->CellText(c->Model->index(r, 2)));
        return v;
    }
};

void AddStudy(const fs::path& db, const std::string& uid, const std::string& name, const std::string& modality) {
    IndexTexts t;
    Text(t, kTextStudyInstanceUid) = uid;
    Text(t, kTextSeriesInstanceUid) = uid + ".1";
    Text(t, kTextSopInstanceUid) = uid + ".1.1";
    Text(t, kTextInstanceNumber) = "1";
    Text(t, kTextSeriesNumber) = "1";
    Text(t, kTextModality) = modality;
    Text(t, kTextModalitiesInStudy) = modality;
    Text(t, kTextPatientName) = name;
    Text(t, kTextStudyDate) = "20260101";
    WriteIndexOptions opt;
    opt.registrationDate = "01.01.2026";
    ASSERT_EQ(WriteIndexRecordsEx(db, t, opt), WriteIndexResult::Written);
}

}  // namespace

TEST(SearchPanel, LocalListSortFilterAndExpansion) {
    SetShortDateFormat("dd.MM.yyyy");
    varkon::testing::TempDir dir("b32panel");
    AddStudy(dir / "db", "4.1", "Mayer^Hans", "CT");
    AddStudy(dir / "db", "4.2", "Adams^Eva", "MR");
    AddStudy(dir / "db", "4.3", "Zorn^Udo", "CT");
    TpacsDatabaseClass db((dir / "db").string(), (dir / "img").string());
    ASSERT_TRUE(LockStudy(db, "4.3", true));
    ASSERT_TRUE(MarkStudyRead(db, "4.3", true));
    Window w;
    w.c->Database = [&] { return &db; };
    w.tabs->setCurrentIndex(1);  // "Datenbank" searches at once
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Mayer, Hans", "Adams, Eva", "Zorn, Udo"}));
    EXPECT_EQ(w.counter->text(), "3 Untersuchungen gefunden");
    // Header clicks: ascending, then the exact reverse.
    w.c->HeaderClick(2);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Adams, Eva", "Mayer, Hans", "Zorn, Udo"}));
    w.c->HeaderClick(2);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Zorn, Udo", "Mayer, Hans", "Adams, Eva"}));
    // A locked-and-read study is shown read; the "Read" filter keeps only it.
    EXPECT_EQ(w.c->Model->CellImageIndex(w.c->Model->index(0, 1)), 36);
    w.status->setCurrentIndex(2);
    emit w.status->activated(2);
    EXPECT_EQ(w.names(), std::vector<std::string>{"Zorn, Udo"});
    EXPECT_EQ(w.counter->text(), "Eine Untersuchung gefunden");
    w.status->setCurrentIndex(0);
    // The name filter with Enter, then Ctrl (append) adds fresh entries below.
    w.e2->setText("mayer");
    QTest::keyClick(w.e2, Qt::Key_Return);
    EXPECT_EQ(w.names(), std::vector<std::string>{"Mayer, Hans"});
    w.e2->setText("adams");
    w.c->suchenClick(true);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Mayer, Hans", "Adams, Eva"}));
    // The modality filter reaches the index.
    w.e2->clear();
    w.c->CheckBox16->setChecked(true);
    w.c->ModalityBoxes[3]->setChecked(true);  // CT
    w.all->click();
    EXPECT_EQ(w.names().size(), 2u);
    // Expanding a local study shows its series from the index under the caption row.
    const QModelIndex first = w.c->Model->index(0, 0);
    w.tree->expand(first);
    ASSERT_EQ(w.c->Model->rowCount(first), 2);
    EXPECT_EQ(w.c->StudyList[0].Series[0].SeriesInstanceUID, w.c->StudyList[0].StudyInstanceUID + ".1");
    EXPECT_EQ(w.c->Model->CellText(w.c->Model->index(1, 5, first)), "CT");
}

TEST(SearchPanel, RemoteSearchOnTheNetworkTab) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    zsvc_test::QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    Window w;
    auto* node = new QListWidgetItem("NODE A", w.nodes);
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    node->setCheckState(Qt::Checked);
    w.c->LookUpNode = [&](const std::string& name) {
        return name == "NODE A" ? TNodeAddress{name, "127.0.0.1", std::to_string(archive.port()), zsvc_test::kArchiveAE}
                                : TNodeAddress{};
    };
    int asked = 0, finished = 0;
    bool goOn = false;
    w.c->ConfirmNoFilter = [&] { ++asked; return goOn; };
    w.c->SearchFinished = [&](TdcmNetClass& client) { ++finished; EXPECT_TRUE(client.Success); };
    w.tabs->setCurrentIndex(0);
    w.all->click();  // no filter, "abbrechen"
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(w.c->Model->rowCount(), 0);
    goOn = true;  // "trotzdem"
    w.all->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(w.c->Model->rowCount(), 2);
    w.e2->setText("Roe");
    w.all->click();
    EXPECT_EQ(asked, 2);  // a filter: no warning
    EXPECT_EQ(w.names(), std::vector<std::string>{"Roe, Jane"});
    // Expanding the remote study sends a series query each time.
    const QModelIndex study = w.c->Model->index(0, 0);
    w.tree->expand(study);
    EXPECT_EQ(w.c->Model->rowCount(study), 2);
    const QModelIndex series = w.c->Model->index(1, 0, study);
    w.tree->expand(series);
    EXPECT_EQ(w.c->Model->rowCount(series), 3);
    EXPECT_FALSE(w.c->Model->data(w.c->Model->index(1, 0, series), TStudyTreeModel::ButtonRole).toBool());
}
