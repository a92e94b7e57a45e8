// The selection's actions in the main window: sending from the local tab to storescp (per
// file, by series, through storescu), moving from one dcmqrscp node to another, deleting from
// the local index (questions answered by the test), lock and read marks in the index lines, the
// file manager, and the drop on the Import button.
#include "browser/tests/workstation_fixture.h"

#include <QAction>
#include <QMenu>

#include "browser/transfer/study_actions.h"
#include "core/helpers/dialog_hooks.h"
#include "index/index_files.h"
#include "platform/process.h"

namespace {

std::vector<fs::path> FilesBelow(const fs::path& dir) {
    std::vector<fs::path> v;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return v;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && n.rfind("CT", 0) == 0) v.push_back(e.path());  // storescp's names
    }
    return v;
}

std::string StudyLine(const fs::path& db, const std::string& uid) {
    std::ifstream f(db / "ZelkStudy.dir", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), {});
    size_t at = all.find(uid + ",");
    if (at == std::string::npos) return {};
    size_t end = all.find_first_of("\r\n", at);
    return all.substr(at, end - at);
}

// Questions answered by the test, with what was asked.
struct Answers {
    std::vector<std::string> asked;
    bool yes = true;
    Answers() {
        core::SetQuestionHook([this](const std::string&, const std::string& text) {
            asked.push_back(text);
            return yes;
        });
    }
    ~Answers() { core::SetQuestionHook(nullptr); }
};

}  // namespace

// Send from the local tab: the three means of a send job, each into its own storescp.
TEST(StudyActions, SendFromTheLocalTabToStorescp) {
    Workstation w({});
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.51";
    w.pf.Register(w.pf.MakeStudy(uid, "SEND", {{uid + ".1", "1", "a", "1", 2}, {uid + ".2", "2", "b", "1", 3}}, "Send^Me"));
    varkon::testing::TempDir out("b32scp");
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "SCP", "-od", out.str(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    w.WriteNodes({{"ARCHIVE", "SCP", scp.port()}});
    ASSERT_TRUE(w.Start());
    struct Case {
        const char* name;
        bool bySeries, storeTool;
    } cases[] = {{"per file", false, false}, {"by series", true, false}, {"storescu", false, true}};
    for (const auto& c : cases) {
        fs::remove_all(out.path());
        fs::create_directories(out.path());
        w.form->Settings.SendMultipleFilesInOneAssociation = c.bySeries;
        w.form->Settings.UseDCMTKStore = c.storeTool;
        w.SearchLocal();
        ASSERT_EQ(w.C().Model->rowCount(), 1);
        w.C().Model->CheckStudy(0, core::kSelectStudy, false);
        // The node menu's entry of the node, as the Transfer button pops it up.
        w.form->Actions->BindTransferPopup();
        QAction* entry = w.form->TransferPopup->findChild<QAction*>("ARCHIVE");
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_EQ(w.Status(), "Sending Files to ARCHIVE in progress");
        EXPECT_TRUE(w.form->BtnTransDisabled->isVisible());
        ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 60s)) << c.name;
        EXPECT_FALSE(w.form->BtnTransDisabled->isVisible());
        EXPECT_EQ(FilesBelow(out.path()).size(), 5u) << c.name;
        EXPECT_TRUE(StatusIs(w.Status(), ": Send job to AET SCP finished successfully")) << c.name << " " << w.Status();
        const auto row = w.LastHistoryRow();
        EXPECT_EQ(row[1], "SEND") << c.name;
        EXPECT_EQ(row[5], "Success") << c.name;
    }
}

// Move from node A to node B: the job asks A, and B's own query then finds the study.
TEST(StudyActions, MoveFromOneNodeToAnother) {
    TProgramFolder maker("b32mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.52";
    const auto files = maker.MakeStudy(uid, "MOVE", {{uid + ".1", "1", "a", "1", 2}}, "Move^Me");
    // B: an empty archive; A: knows B as a move destination.
    varkon::testing::TempDir dirs("b32qr");
    auto config = [&](const std::string& name, const std::string& aet, int destPort) {
        fs::create_directories(dirs.path() / name);
        std::ofstream f(dirs.path() / (name + ".cfg"));
        f << "NetworkTCPPort = 104\nMaxPDUSize = 16384\nMaxAssociations = 16\n\nHostTable BEGIN\n";
        if (destPort) f << "qrb = (QRB, 127.0.0.1, " << destPort << ")\n";
        f << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n"
          << aet << "  " << (dirs.path() / name).string() << "  RW  (200, 1024mb)  ANY\nAETable END\n";
        return (dirs.path() / (name + ".cfg")).string();
    };
    varkon::testing::DcmtkPeer b({"dcmqrscp", "-c", config("b", "QRB", 0), "{port}"}, dirs.str());
    ASSERT_TRUE(b.running()) << b.output();
    varkon::testing::DcmtkPeer a({"dcmqrscp", "-c", config("a", "QRA", b.port()), "{port}"}, dirs.str());
    ASSERT_TRUE(a.running()) << a.output();
    std::vector<std::string> fill{"storescu", "-aet", "FILLER", "-aec", "QRA", "127.0.0.1", std::to_string(a.port())};
    for (const auto& f : files) fill.push_back(f.string());
    ASSERT_EQ(platform::runProcess(fill, 60s, {}, {"TCP_NODELAY=1"}).exitCode, 0);

    Workstation w({});
    w.WriteNodes({{"NODEA", "QRA", a.port()}, {"NODEB", "QRB", b.port()}});
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    w.form->CheckListBox1->item(0)->setCheckState(Qt::Checked);
    w.form->CheckListBox1->item(1)->setCheckState(Qt::Unchecked);
    w.form->Edit2->setText("Move*");
    w.form->RunSearch();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.C().Model->CheckStudy(0, core::kSelectStudy, false);
    auto job = w.form->Actions->TransferpopupClick("NODEB");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->JobKind, core::kJobMove);
    EXPECT_EQ(job->MoveDestinationAET, "QRB");
    EXPECT_EQ(w.Status(), "Move Images from NODEA to NODEB in progress");
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 60s));
    EXPECT_TRUE(StatusIs(w.Status(), ": Move job from QRA to QRB finished successfully")) << w.Status();
    EXPECT_EQ(w.LastHistoryRow()[1], "MOVE");
    auto find = platform::runProcess({"findscu", "-S", "-aet", "LOOK", "-aec", "QRB", "-k", "QueryRetrieveLevel=STUDY",
                                      "-k", "StudyInstanceUID=" + uid, "127.0.0.1", std::to_string(b.port())},
                                     30s, {}, {"TCP_NODELAY=1"});
    EXPECT_NE((find.out + find.err).find(uid), std::string::npos) << find.out << find.err;
    // The node menu used for the viewer's query starts no job, whatever is selected.
    w.C().Model->CheckStudy(0, core::kSelectStudy, false);
    std::string asked;
    w.form->Actions->QueryForOtherStudies = [&](const std::string& n) { asked = n; };
    w.form->Actions->ViewerQueryRequest = true;
    EXPECT_FALSE(w.form->Actions->TransferpopupClick("NODEB"));
    EXPECT_EQ(asked, "NODEB");
    EXPECT_FALSE(w.form->Actions->ViewerQueryRequest);
    EXPECT_EQ(core::JobList().Count(), 0u);
}

// Deleting from the local tab: what is asked and what goes, case by case.
TEST(StudyActions, DeleteTable) {
    const std::string s1 = "1.2.826.0.1.3680043.2.1143.32.61", s2 = "1.2.826.0.1.3680043.2.1143.32.62";
    struct Case {
        const char* name;
        bool yes;
        // What is chosen: a study whole (Selection 1), some series of a study (Selection 2), or
        // the focused image row (study, series, image).
        std::vector<std::string> wholeStudies;
        std::vector<std::pair<std::string, std::string>> series;
        std::tuple<std::string, int, int> image{"", -1, -1};
        int askedLine;  // 16, 17, 18
        std::vector<std::string> studiesLeft;
        std::vector<std::string> seriesGone;
        bool imageGone = false;
    } cases[] = {
        {"one study", true, {s1}, {}, {}, 16, {s2}, {}},
        {"No deletes nothing", false, {s1, s2}, {}, {}, 16, {s1, s2}, {}},
        {"mixed selection asks about series", true, {s1}, {{s2, s2 + ".2"}}, {}, 17, {s2}, {s2 + ".2"}},
        // Checking every series of a study checks the study: the question is about studies.
        {"only series checked", true, {}, {{s1, s1 + ".1"}}, {}, 16, {s2}, {}},
        {"one image of two", true, {}, {}, {s2, 0, 0}, 18, {s1, s2}, {}, true},
        {"last image of a series", true, {}, {}, {s2, 1, 0}, 18, {s1, s2}, {s2 + ".2"}, true},
        {"image, answered No", false, {}, {}, {s2, 0, 0}, 18, {s1, s2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workstation w({});
        w.pf.Register(w.pf.MakeStudy(s1, "D1", {{s1 + ".1", "1", "a", "1", 2}}, "Del^One"));
        w.pf.Register(w.pf.MakeStudy(s2, "D2", {{s2 + ".1", "1", "a", "1", 2}, {s2 + ".2", "2", "b", "1", 1}}, "Del^Two"));
        ASSERT_TRUE(w.Start());
        Answers answers;
        answers.yes = c.yes;
        w.SearchLocal();
        ASSERT_EQ(w.C().Model->rowCount(), 2);
        auto& model = *w.C().Model;
        for (const auto& uid : c.wholeStudies) model.CheckStudy(size_t(w.Row(uid)), core::kSelectStudy, false);
        for (const auto& [study, series] : c.series) {
            const size_t i = size_t(w.Row(study));
            w.form->StudyInfoTree->expand(model.StudyIndex(i));
            auto& se = w.C().StudyList[i].Series;
            for (size_t k = 0; k < se.size(); ++k)
                if (se[k].SeriesInstanceUID == series) model.CheckSeries(i, k, true);
        }
        std::string imageFile;
        if (const auto& [study, series, image] = c.image; !study.empty()) {
            const size_t i = size_t(w.Row(study));
            const QModelIndex st = model.StudyIndex(i);
            w.form->StudyInfoTree->expand(st);
            // Row 0 of the children is the caption row: series k is row k + 1.
            const QModelIndex se = model.index(series + 1, 0, st);
            w.form->StudyInfoTree->expand(se);
            const QModelIndex im = model.index(image + 1, 0, se);
            ASSERT_TRUE(im.isValid());
            w.form->StudyInfoTree->setCurrentIndex(im);
            imageFile = w.C().StudyList[i].Series[size_t(series)].Images[size_t(image)].FileName;
            ASSERT_TRUE(fs::exists(imageFile)) << imageFile;
        }
        w.form->Actions->Auswahllschen1Click();
        ASSERT_EQ(answers.asked.size(), 1u);
        EXPECT_EQ(answers.asked[0], w.C().GridLines[size_t(c.askedLine)]);
        for (const std::string& uid : {s1, s2}) {
            const bool left = std::count(c.studiesLeft.begin(), c.studiesLeft.end(), uid) > 0;
            EXPECT_EQ(w.InIndex(uid), left) << uid;
            EXPECT_EQ(fs::exists(w.pf.Box() / uid), left) << uid;
        }
        for (const auto& se : c.seriesGone) {
            const std::string study = se.substr(0, se.rfind('.'));
            EXPECT_FALSE(fs::exists(w.pf.Box() / study / se)) << se;
        }
        if (!imageFile.empty()) EXPECT_EQ(fs::exists(imageFile), !c.imageGone);
        EXPECT_FALSE(w.form->Actions->DeleteInProgress);
    }
}

// Lock and read marks go into the study's index line; a UID that is no UID is refused before
// it becomes a path (delete, file manager) with a message, and nothing happens.
TEST(StudyActions, LockReadAndHostileUids) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.71";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid, "L1", {{uid + ".1", "1", "a", "1", 1}}, "Lock^Me"));
    ASSERT_TRUE(w.Start());
    std::vector<std::string> infos;
    core::SetInformationHook([&](const std::string& t) { infos.push_back(t); });
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    const std::string before = StudyLine(w.pf.Database(), uid);
    ASSERT_NE(before.find(",\xA7"), std::string::npos) << before;
    auto select = [&] { w.C().Model->CheckStudy(0, core::kSelectStudy, false); };

    select();
    w.form->Actions->Auswahlmarkieren1Click(true);
    std::string line = StudyLine(w.pf.Database(), uid);
    EXPECT_EQ(line.substr(line.size() - 15), ",markedbyvarkon") << line;
    EXPECT_NE(line.find(",$"), std::string::npos);
    EXPECT_TRUE(w.C().StudyList[0].Locked);
    select();
    w.form->Actions->SetStatusRead1Click(true);
    line = StudyLine(w.pf.Database(), uid);
    EXPECT_EQ(line.substr(line.size() - 35), ",markedbyvarkon,%StudyMarkedAsRead%") << line;
    EXPECT_TRUE(w.C().StudyList[0].Read);
    select();
    w.form->Actions->Auswahlmarkieren1Click(false);
    select();
    w.form->Actions->SetStatusRead1Click(false);
    line = StudyLine(w.pf.Database(), uid);
    EXPECT_EQ(line.find("markedbyvarkon"), std::string::npos) << line;
    EXPECT_EQ(line.find("StudyMarkedAsRead"), std::string::npos) << line;
    // Everything before the date part is as it was.
    EXPECT_EQ(line.substr(0, line.find(",$")), before.substr(0, before.find(",\xA7")));

    // The file manager: the folder of a study row, the file of an image row.
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    std::vector<std::vector<std::string>> started;
    bool busAnswers = false;
    w.form->Actions->FileManagerCall = [&](const std::string& m, const std::vector<std::string>& uris) {
        calls.push_back({m, uris});
        return busAnswers;
    };
    w.form->Actions->StartProgram = [&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return true;
    };
    auto& model = *w.C().Model;
    w.form->StudyInfoTree->setCurrentIndex(model.StudyIndex(0));
    w.form->Actions->aufFestplatte1Click();
    const std::string folder = w.pf.Box().string() + "/" + uid + "/";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "ShowFolders");
    EXPECT_EQ(calls[0].second, std::vector<std::string>{"file://" + folder});
    ASSERT_EQ(started.size(), 1u);  // nobody on the bus: the folder goes to xdg-open
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", folder}));
    busAnswers = true;
    w.form->StudyInfoTree->expand(model.StudyIndex(0));
    const QModelIndex se = model.index(1, 0, model.StudyIndex(0));
    w.form->StudyInfoTree->expand(se);
    w.form->StudyInfoTree->setCurrentIndex(model.index(1, 0, se));
    w.form->Actions->aufFestplatte1Click();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, "ShowItems");
    EXPECT_EQ(calls[1].second,
              std::vector<std::string>{"file://" + folder + uid + ".1/" + uid + ".1.1.dcm"});
    EXPECT_EQ(started.size(), 1u);

    // A listed study whose UID would climb out of the image box.
    w.C().Model->BeginListChange();
    w.C().StudyList[0].StudyInstanceUID = "../../etc";
    w.C().Model->EndListChange();
    Answers answers;
    w.form->StudyInfoTree->setCurrentIndex(model.StudyIndex(0));
    w.form->Actions->aufFestplatte1Click();
    select();
    w.form->Actions->Auswahllschen1Click();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(answers.asked.empty());  // refused before the question
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_NE(infos[0].find("\"../../etc\" is not a valid UID"), std::string::npos) << infos[0];
    EXPECT_TRUE(w.InIndex(uid));
    core::SetInformationHook(nullptr);
}

// Only a study row dropped on the Import button starts an import into that study.
TEST(StudyActions, DropOnImportTakesStudyRowsOnly) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.81";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid, "I1", {{uid + ".1", "1", "a", "1", 1}}, "Import^Me"));
    ASSERT_TRUE(w.Start());
    std::vector<std::pair<int, std::string>> runs;
    w.form->Actions->RunImportForm = [&](int tag, const core::TStudyInfo* s) {
        runs.push_back({tag, s ? s->PatientName : std::string()});
    };
    w.SearchLocal();
    auto& model = *w.C().Model;
    w.form->StudyInfoTree->expand(model.StudyIndex(0));
    w.form->StudyInfoTree->setCurrentIndex(model.index(1, 0, model.StudyIndex(0)));  // a series row
    EXPECT_FALSE(w.form->Actions->BitBtn4DragDrop());
    EXPECT_TRUE(runs.empty());
    w.form->StudyInfoTree->setCurrentIndex(model.StudyIndex(0));
    EXPECT_TRUE(w.form->Actions->BitBtn4DragDrop());
    EXPECT_EQ(w.form->Actions->LastImportStudyUID, uid);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 1);
    EXPECT_EQ(runs[0].second, "Import, Me");
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);  // the button itself: a new study
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].first, 0);
    w.form->PControl->setCurrentWidget(w.form->FSTab);  // Tag 1: nothing
    w.form->Actions->BitBtn4Click(true);
    EXPECT_EQ(runs.size(), 2u);
}

// With nothing checked, a person's Transfer to a node, e-mail and disc each say so and start
// nothing: no job, no history row, and the node never sees an association. The same Transfer
// with the study checked by one click on its box reaches the node.
TEST(StudyActions, NothingCheckedIsSaidAndStartsNoJob) {
    Workstation w({});
    const std::string uid = "1.2.826.0.1.3680043.2.1143.48.51";
    w.pf.Register(w.pf.MakeStudy(uid, "NONE48", {{uid + ".1", "1", "a", "1", 2}}, "Empty^Job"));
    varkon::testing::TempDir out("b48scp");
    varkon::testing::DcmtkPeer scp({"storescp", "-v", "-aet", "SCP", "-od", out.str(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    w.WriteNodes({{"ARCHIVE", "SCP", scp.port()}});
    ASSERT_TRUE(w.Start());
    QtDialogs dialogs;
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    const int rows = w.History()->RowCount();
    const std::string status = w.Status();
    auto* exportPopup = w.form->findChild<QMenu*>("Exportpopup");
    ASSERT_NE(exportPopup, nullptr);

    struct Case {
        QPushButton* button;
        QMenu* menu;
        const char* entry;
    } cases[] = {{w.form->BitBtn2, w.form->TransferPopup, "ARCHIVE"},
                 {w.form->BitBtn3, exportPopup, "Email"},
                 {w.form->BitBtn3, exportPopup, "aufCDBrennen1"}};
    for (const auto& c : cases) {
        ModalScript script;
        script.ThenInformation();
        QTest::mouseClick(c.button, Qt::LeftButton);
        ASSERT_TRUE(ClickMenuEntry(c.menu, c.entry)) << c.entry;
        EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 10s)) << c.entry;
        EXPECT_EQ(script.Shown, std::vector<std::string>{kNothingSelected}) << c.entry;
        EXPECT_EQ(core::JobList().Count(), 0u) << c.entry;
        EXPECT_FALSE(w.form->BtnTransDisabled->isVisible()) << c.entry;
        EXPECT_EQ(w.History()->RowCount(), rows) << c.entry;
        EXPECT_EQ(w.Status(), status) << c.entry;
    }
    QTest::qWait(300);
    // (A bare connection, as the peer's start-up check makes, is received but never acknowledged.)
    EXPECT_EQ(scp.output().find("Association Acknowledged"), std::string::npos) << scp.output();

    // Checked by one click on its box, the same Transfer sends the study.
    QTreeView* t = w.form->StudyInfoTree;
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, CheckIndicatorRect(t, w.C().Model->index(0, 0)).center());
    ModalScript none;
    QTest::mouseClick(w.form->BitBtn2, Qt::LeftButton);
    ASSERT_TRUE(ClickMenuEntry(w.form->TransferPopup, "ARCHIVE"));
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0 && w.History()->RowCount() == rows + 1; }, 60s));
    EXPECT_TRUE(none.Shown.empty());
    EXPECT_EQ(FilesBelow(out.path()).size(), 2u);
    EXPECT_NE(scp.output().find("Association Acknowledged"), std::string::npos) << scp.output();
    EXPECT_EQ(w.LastHistoryRow()[5], "Success");
}
