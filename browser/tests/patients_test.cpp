// The patient list beside the study list: sorting, patient-first browsing on the local tab and
// the fold rules of the panels.
#include "browser/tests/workstation_fixture.h"

#include "browser/patients/patient_browser.h"
#include "browser/search/filter_drop.h"
#include <QDateEdit>
#include <QHeaderView>
#include "controls/widgets/foldpanel.h"
#include "platform/process.h"
#include "platform/testing/screen_reader.h"
#include "index/index_files.h"

namespace {

core::TStudyInfo Patient(const std::string& name, const std::string& id, const std::string& birth) {
    core::TStudyInfo p;
    p.PatientName = name;
    p.PatientID = id;
    p.PatientBirthDate = birth;
    p.StudyInstanceUID = "1." + id;
    return p;
}

std::vector<std::string> Ids(const core::TarrStudyInfo& l) {
    std::vector<std::string> v;
    for (size_t i = 0; i + 1 < l.size(); ++i) v.push_back(l[i].PatientID);
    return v;
}

}  // namespace

TEST(PatientList, SortByColumn) {
    // Birth dates in the short date form: the year decides first whatever the day says.
    const core::TarrStudyInfo base = {Patient("meyer, anna", "b7", "31.12.1950"), Patient("Adams, Eva", "A2", "01.01.1960"),
                                      Patient("Zorn, Udo", "c1", "15.06.1949"), core::TStudyInfo{}};
    struct Case {
        int column;
        bool ascending;
        std::vector<std::string> ids;
    } cases[] = {
        {0, true, {"A2", "b7", "c1"}},  {0, false, {"c1", "b7", "A2"}}, {1, true, {"A2", "b7", "c1"}},
        {2, true, {"c1", "b7", "A2"}},  {2, false, {"A2", "b7", "c1"}}, {5, true, {"b7", "A2", "c1"}},
    };
    for (const auto& c : cases) {
        core::TarrStudyInfo l = base;
        SortPatientList(l, c.column, c.ascending);
        EXPECT_EQ(Ids(l), c.ids) << c.column << c.ascending;
        EXPECT_TRUE(l.back().StudyInstanceUID.empty());
    }
}

TEST(PatientList, PatientFirstBrowsingAndFoldRules) {
    const std::string s1 = "1.2.826.0.1.3680043.2.1143.32.101", s2 = "1.2.826.0.1.3680043.2.1143.32.102",
                      s3 = "1.2.826.0.1.3680043.2.1143.32.103";
    Workstation w({});
    // MakeStudy names every patient's ID after the sample ("1CT1"): two patients need two IDs.
    w.pf.Register(w.pf.MakeStudy(s1, "P1", {{s1 + ".1", "1", "a", "1", 1}}, "Alpha^One"));
    w.pf.Register(w.pf.MakeStudy(s2, "P2", {{s2 + ".1", "1", "a", "1", 1}}, "Alpha^One"));
    ASSERT_TRUE(w.Start());
    // A third study of another patient, filed with its own ID.
    {
        auto files = w.pf.MakeStudy(s3, "P3", {{s3 + ".1", "1", "a", "1", 1}}, "Beta^Two");
        ASSERT_EQ(platform::runProcess({"dcmodify", "-nb", "-m", "(0010,0020)=PID-B", files[0].string()}, 30s).exitCode, 0);
        w.pf.Register(files);
    }
    TPatientBrowser& p = *w.form->Patients;
    auto& studies = *w.C().Model;
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    // Panel closed: the study list shows the search.
    ASSERT_EQ(studies.rowCount(), 3);
    // Open the panel with the focus on Beta's study: the panel takes Beta and lists his study.
    w.form->StudyInfoTree->setCurrentIndex(studies.StudyIndex(size_t(w.Row(s3))));
    w.form->fpPatientList->Expand();
    ASSERT_EQ(p.Model->rowCount(), 2);
    EXPECT_EQ(p.PatientList[size_t(p.PatientBrowser->currentIndex().row())].PatientID, "PID-B");
    ASSERT_EQ(studies.rowCount(), 1);
    EXPECT_EQ(w.C().StudyList[0].StudyInstanceUID, s3);
    EXPECT_EQ(w.form->StudyInfoTree->currentIndex().row(), 0);
    EXPECT_TRUE(w.form->Edit1->text().isEmpty());  // the fields end empty

    // The open panel keeps its width once the window lays out again (it had none left).
    const int opened = w.form->fpPatientList->width();
    EXPECT_GT(opened, 100);
    QApplication::processEvents();
    EXPECT_EQ(w.form->fpPatientList->width(), opened);
    // Wide enough for its three columns, as opening the study panel makes it.
    p.fpStudiesAfterExpand();
    QApplication::processEvents();
    EXPECT_EQ(w.form->fpPatientList->width(), 200 + 150 + 100 + 30);
    // The person pictures: the name column shows ilPerson's picture 0, the ID column picture 1,
    // the birth date none; on screen at full size in the row that is not selected.
    ASSERT_EQ(p.ilPerson->Count(), 2);
    const int other = 1 - p.PatientBrowser->currentIndex().row();
    auto same = [](const QImage& a, const QImage& b) {
        return a.convertToFormat(QImage::Format_ARGB32_Premultiplied) == b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(same(p.Model->data(p.Model->index(other, c), Qt::DecorationRole).value<QPixmap>().toImage(),
                         p.ilPerson->GetBitmap(c)))
            << c;
    EXPECT_FALSE(p.Model->data(p.Model->index(other, 2), Qt::DecorationRole).isValid());
    {
        p.PatientBrowser->viewport()->update();
        QApplication::processEvents();
        const QImage shot = p.PatientBrowser->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (const char* png = std::getenv("VARKON_PATIENT_SHOT")) shot.save(png);
        // Pixels near a colour in the first 40 pixels of a cell (where the picture goes).
        auto count = [&](int column, QColor want) {
            const QRect cell = p.PatientBrowser->visualRect(p.Model->index(other, column));
            int n = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x < cell.left() + 40 && x <= cell.right(); ++x) {
                    const QColor px = shot.pixelColor(x, y);
                    n += std::abs(px.red() - want.red()) + std::abs(px.green() - want.green()) +
                             std::abs(px.blue() - want.blue()) < 40;
                }
            return n;
        };
        const QColor person(40, 90, 160), card(250, 246, 225);
        EXPECT_GT(count(0, person), 150);  // head and shoulders of about 28 x 30 pixels
        EXPECT_GT(count(1, card), 100);
        EXPECT_GT(count(1, person), 40);
        EXPECT_EQ(count(2, person), 0);
        EXPECT_EQ(count(2, card), 0);
    }

    // A search while the panel is open fills the patients only.
    w.form->RunSearch();
    EXPECT_EQ(p.Model->rowCount(), 2);
    EXPECT_EQ(studies.rowCount(), 0);
    // Picking Alpha lists Alpha's two studies; a double click opens them both.
    int alpha = p.PatientList[0].PatientID == "PID-B" ? 1 : 0;
    QTest::mouseClick(p.PatientBrowser->viewport(), Qt::LeftButton, {},
                      p.PatientBrowser->visualRect(p.Model->index(alpha, 0)).center());
    ASSERT_EQ(studies.rowCount(), 2);
    p.PatientBrowserDblClick();
    EXPECT_TRUE(w.form->ViewerForm->isVisible());
    EXPECT_EQ(w.form->ViewerHost()->ViewerTabs().size(), 2u);
    w.form->ViewerForm->hide();

    // Sorting by ID, then the other way.
    p.PatientBrowserHeaderClick(1);
    EXPECT_EQ(Ids(p.PatientList), (std::vector<std::string>{"1CT1", "PID-B"}));
    p.PatientBrowserHeaderClick(1);
    EXPECT_EQ(Ids(p.PatientList), (std::vector<std::string>{"PID-B", "1CT1"}));

    // Fold rules: the patient panel stays as it is on the file-system tab (switching there
    // closes it); the previews do not open on the network tab.
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    EXPECT_TRUE(w.form->fpPatientList->IsCollapsed());
    EXPECT_FALSE(p.PatientPanelMayFold());
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    EXPECT_TRUE(p.PatientPanelMayFold());
    EXPECT_FALSE(p.PreviewPanelMayFold());
    w.form->LiteMode = true;
    EXPECT_TRUE(p.PreviewPanelMayFold());
    w.form->LiteMode = false;
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    EXPECT_TRUE(p.PreviewPanelMayFold());

    // An empty patient list: opening the panel focuses nothing and searches nothing.
    p.PatientList.assign(1, core::TStudyInfo{});
    p.Model->ResetRows();
    w.form->StudyInfoTree->setCurrentIndex({});
    w.form->fpPatientList->Expand();
    EXPECT_FALSE(p.PatientBrowser->currentIndex().isValid());
    EXPECT_EQ(studies.rowCount(), 0);
}

// Choosing a patient searches for the ID as the patient's objects hold it, not the list's 8-bit
// text: a Greek ID lists as "??1234", and that key ("?" is a wildcard) would list the stranger
// "XY1234" as the patient's. Her own ID finds her study alone; a Latin-1 ID finds the patient's
// study and not "MX5678".
TEST(PatientList, ChoosingAPatientSearchesTheIdItsObjectsHold) {
    const std::string root = "1.2.826.0.1.3680043.2.1143.32.";
    const struct {
        std::string uid, charset, id, name;
    } studies[] = {{root + "111", "ISO_IR 126", "\xC4\xC9" "1234", "Greek^Patient"},
                   {root + "112", "ISO_IR 100", "XY1234", "Other^Person"},
                   {root + "113", "ISO_IR 100", "M\xDC" "5678", "Latin^Patient"},
                   {root + "114", "ISO_IR 100", "MX5678", "Stranger^Sam"}};
    Workstation w({});
    for (const auto& st : studies) {
        auto files = w.pf.MakeStudy(st.uid, "A" + st.uid.substr(root.size()), {{st.uid + ".1", "1", "a", "1", 1}}, st.name);
        ASSERT_EQ(platform::runProcess({"dcmodify", "-nb", "-m", "(0008,0005)=" + st.charset, "-m",
                                        "(0010,0020)=" + st.id, files[0].string()},
                                       30s)
                      .exitCode,
                  0);
        w.pf.Register(files);
    }
    ASSERT_TRUE(w.Start());
    auto& list = *w.C().Model;
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    ASSERT_EQ(list.rowCount(), 4);
    auto listed = [&] {
        std::vector<std::string> uids;
        for (size_t i = 0; i + 1 < w.C().StudyList.size(); ++i) uids.push_back(w.C().StudyList[i].StudyInstanceUID);
        return uids;
    };
    for (const auto& [chosen, stranger, refusal] :
         {std::tuple{0, 1, std::string()}, std::tuple{2, 3, std::string()}}) {
        SCOPED_TRACE(studies[chosen].id);
        // The panel opens on the patient of the focused study and searches for him.
        w.form->fpPatientList->Collapse();
        w.form->RunSearch();
        w.form->StudyInfoTree->setCurrentIndex(list.StudyIndex(size_t(w.Row(studies[chosen].uid))));
        QString shown;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        w.form->fpPatientList->Expand();
        QTest::qWait(100);
        const auto uids = listed();
        EXPECT_EQ(std::count(uids.begin(), uids.end(), studies[stranger].uid), 0);
        if (refusal.empty()) {
            EXPECT_EQ(shown, QString());
            EXPECT_EQ(uids, std::vector<std::string>{studies[chosen].uid});
        } else {
            EXPECT_NE(shown.toStdString().find(refusal), std::string::npos) << shown.toStdString();
        }
    }
}

// Two patients whose IDs differ only in letters the 8-bit text lacks ("\xD0\x98\xD0\x921234" and
// "\xD0\x9F\xD0\x951234", both "??1234" in 8-bit text) are two rows of the patient list, each
// shown and told apart by the ID her objects hold; opening the panel on a study focuses that
// study's own patient.
TEST(PatientList, IdsThatDifferOnlyInLettersTheListLacksAreTwoPatients) {
    const std::string root = "1.2.826.0.1.3680043.2.1143.33.";
    const struct {
        std::string uid, id, name, ownId;
    } studies[] = {{root + "1", "\xB8\xB2" "1234", "\xB8\xD2\xD0\xDD\xDE\xD2^\xB8\xD2\xD0\xDD", "\xD0\x98\xD0\x92" "1234"},
                   {root + "2", "\xBF\xB5" "1234", "\xBF\xD5\xE2\xE0\xDE\xD2^\xBF\xF1\xE2\xE0", "\xD0\x9F\xD0\x95" "1234"},
                   {root + "3", "LAT1234", "Latin^Patient", ""}};
    Workstation w({});
    for (const auto& st : studies) {
        auto files = w.pf.MakeStudy(st.uid, "A" + st.uid.substr(root.size()), {{st.uid + ".1", "1", "a", "1", 1}}, "X^Y");
        ASSERT_EQ(platform::runProcess({"dcmodify", "-nb", "-m", "(0008,0005)=ISO_IR 144", "-m", "(0010,0020)=" + st.id,
                                        "-m", "(0010,0010)=" + st.name, files[0].string()},
                                       30s)
                      .exitCode,
                  0);
        w.pf.Register(files);
    }
    ASSERT_TRUE(w.Start());
    TPatientBrowser& p = *w.form->Patients;
    auto& list = *w.C().Model;
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    ASSERT_EQ(list.rowCount(), 3);
    for (int chosen : {1, 0}) {
        SCOPED_TRACE(chosen);
        w.form->fpPatientList->Collapse();
        w.form->RunSearch();
        w.form->StudyInfoTree->setCurrentIndex(list.StudyIndex(size_t(w.Row(studies[chosen].uid))));
        // Nothing is refused (a box would be closed here).
        QTimer::singleShot(50, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        w.form->fpPatientList->Expand();
        QTest::qWait(100);
        ASSERT_EQ(p.Model->rowCount(), 3);
        std::vector<std::string> shownIds;
        for (int r = 0; r < p.Model->rowCount(); ++r) shownIds.push_back(p.Model->index(r, 1).data().toString().toStdString());
        std::sort(shownIds.begin(), shownIds.end());
        EXPECT_EQ(shownIds, (std::vector<std::string>{"LAT1234", "ИВ1234", "ПЕ1234"}));
        ASSERT_TRUE(p.PatientBrowser->currentIndex().isValid());
        EXPECT_EQ(p.PatientList[size_t(p.PatientBrowser->currentIndex().row())].Own.PatientID, studies[chosen].ownId);
    }
}

// The panels' widths as a person opens and closes them by their fold arrows: the patient
// panel opens wide enough for its three columns, folds to a thin strip, takes the table area
// when the study list folds and gives it back when the study list opens; the widths are what
// the next start opens with.
TEST(PatientList, PanelWidthsFollowTheFoldArrows) {
    const std::string s1 = "1.2.826.0.1.3680043.2.1143.32.111";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(s1, "P1", {{s1 + ".1", "1", "a", "1", 1}}, "Wide^Enough"));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    controls::TFoldPanel* patients = w.form->fpPatientList;
    controls::TFoldPanel* studies = w.form->fpStudies;
    QTreeView* list = w.form->Patients->PatientBrowser;
    auto width = [](QWidget* panel) {
        QApplication::processEvents();
        return panel->width();
    };
    auto arrow = [](controls::TFoldPanel* panel) {
        QTest::mouseClick(panel, Qt::LeftButton, {}, panel->GlyphRect().center());
    };
    ASSERT_TRUE(patients->IsCollapsed());  // closed at first start: a strip beside the studies
    EXPECT_LT(width(patients), 20);
    EXPECT_GT(width(studies), 900);

    arrow(patients);
    ASSERT_TRUE(patients->IsExpanded());
    EXPECT_EQ(width(patients), 200 + 150 + 100 + 30);
    // Every column shows whole.
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(list->header()->sectionViewportPosition(c) + list->header()->sectionSize(c), list->viewport()->width()) << c;
    const QImage shot = w.form->grab().toImage();
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) shot.save(QString::fromLocal8Bit(dir) + "/browser_patients.png");

    arrow(studies);
    ASSERT_TRUE(studies->IsCollapsed());
    EXPECT_EQ(width(patients), w.form->TablePanel->width() - 20);
    EXPECT_LT(width(studies), 20);
    arrow(studies);
    ASSERT_TRUE(studies->IsExpanded());
    EXPECT_EQ(width(patients), 200 + 150 + 100 + 30);

    arrow(patients);
    ASSERT_TRUE(patients->IsCollapsed());
    EXPECT_LT(width(patients), 20);
    EXPECT_GT(width(studies), 900);

    // Closing writes the last open width.
    w.form->close();
    QApplication::processEvents();
    std::ifstream ini(w.pf.Root() / "Varkon.INI", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("PatientPanelWidth=480"), std::string::npos) << text;
}

// A study row dropped on the filter fields fills them; other rows and other fields take nothing.
TEST(FilterDrop, StudyRowIntoTheFilterFields) {
    const std::string s1 = "1.2.826.0.1.3680043.2.1143.32.131";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(s1, "ACC-D", {{s1 + ".1", "1", "a", "1", 1}}, "Drop^Dora"));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    auto& m = *w.C().Model;
    ASSERT_EQ(m.rowCount(), 1);
    w.form->StudyInfoTree->expand(m.StudyIndex(0));
    w.form->StudyInfoTree->setCurrentIndex(m.index(1, 0, m.StudyIndex(0)));  // a series row
    EXPECT_FALSE(DropStudyOnFilter(*w.form, w.form->Edit1));
    EXPECT_TRUE(w.form->Edit1->text().isEmpty());
    w.form->StudyInfoTree->setCurrentIndex(m.StudyIndex(0));
    EXPECT_TRUE(DropStudyOnFilter(*w.form, w.form->Edit1));
    EXPECT_TRUE(DropStudyOnFilter(*w.form, w.form->Edit2));
    EXPECT_TRUE(DropStudyOnFilter(*w.form, w.form->Edit4));
    EXPECT_FALSE(DropStudyOnFilter(*w.form, w.form->Edit3));
    EXPECT_EQ(w.form->Edit1->text(), "1CT1");
    EXPECT_EQ(w.form->Edit2->text(), "Drop^Dora");
    EXPECT_EQ(w.form->Edit4->text(), "ACC-D");
    EXPECT_TRUE(w.form->Edit3->text().isEmpty());
    EXPECT_TRUE(DropStudyOnFilter(*w.form, w.form->DateTimePicker1));
    EXPECT_EQ(w.form->DateTimePicker1->date(), QDate(2024, 3, 12));
    EXPECT_EQ(w.form->DateTimePicker2->date(), QDate(2024, 3, 12));
    EXPECT_EQ(w.C().DateTimePicker3->date(), QDate(1960, 1, 1));
}

using varkon::testing::ReadColumn;

// Patients of many scripts, each object in its own character set: the study list and the patient
// list show every letter (Greek, Cyrillic, Thai, Polish, Japanese and Chinese); the local search
// finds a patient by the letters of her name or ID as typed; and each patient row, clicked in turn,
// lists that patient's studies alone, also for two IDs that differ only in letters beyond the
// 8-bit code page ("Ж123" and "Щ123", both "?123" in 8-bit text). The index keeps its 8-bit lines.
TEST(PatientList, EveryPatientListedFoundAndPickedByHerOwnText) {
    const std::string root = "1.2.826.0.1.3680043.2.1143.34.";
    const struct {
        std::string uid, charset, name, id, referring;  // as the object holds them
        std::string shownName, shownId, shownReferring;  // as a person reads them
    } pats[] = {
        {root + "1", "ISO_IR 100", "M\xFCller^Hans", "MU1", "", "Müller, Hans", "MU1", ""},
        {root + "2", "ISO_IR 144", "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0", "\xB6" "123",
         "\xB8\xD2\xD0\xDD\xDE\xD2^\xBF\xF1\xE2\xE0", "Кузнецова, Анна", "Ж123", "Иванов^Пётр"},
        {root + "3", "ISO_IR 144", "\xC9\xE3\xDA\xD8\xDD^\xB8\xD2\xD0\xDD", "\xC9" "123", "", "Щукин, Иван", "Щ123", ""},
        {root + "4", "ISO_IR 126", "\xD0\xE1\xF0\xE1\xE4\xEF\xF0\xEF\xFD\xEB\xEF\xF5^\xC5\xEB\xDD\xED\xE7", "GR1", "",
         "Παπαδοπούλου, Ελένη", "GR1", ""},
        {root + "5", "ISO_IR 166", "\xCA\xC1\xAA\xD2\xC2", "TH1", "", "สมชาย", "TH1", ""},
        {root + "6", "ISO_IR 192", "Yamada^Hanako=山田^花子", "JP1", "", "Yamada, Hanako=山田, 花子", "JP1", ""},
        {root + "7", "ISO_IR 192", "Li^Na=李^娜", "CN1", "", "Li, Na=李, 娜", "CN1", ""},
        {root + "8", "ISO_IR 192", "Dvořák^Łukasz", "PL1", "", "Dvořák, Łukasz", "PL1", ""},
    };
    Workstation w({});
    for (const auto& pt : pats) {
        auto files = w.pf.MakeStudy(pt.uid, "A" + pt.uid.substr(root.size()), {{pt.uid + ".1", "1", "a", "1", 1}}, "X^Y");
        std::vector<std::string> argv{"dcmodify", "-nb", "-m", "(0008,0005)=" + pt.charset, "-m", "(0010,0010)=" + pt.name,
                                      "-m", "(0010,0020)=" + pt.id};
        if (!pt.referring.empty()) argv.insert(argv.end(), {"-m", "(0008,0090)=" + pt.referring});
        argv.push_back(files[0].string());
        ASSERT_EQ(platform::runProcess(argv, 30s).exitCode, 0);
        w.pf.Register(files);
    }
    ASSERT_TRUE(w.Start());
    auto& list = *w.C().Model;
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    ASSERT_EQ(list.rowCount(), int(std::size(pats)));

    // The study list as the person reads it.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> names, ids, referring;
    for (const auto& pt : pats) {
        names.push_back(pt.shownName);
        ids.push_back(pt.shownId);
        referring.push_back(pt.shownReferring);
    }
    EXPECT_EQ(sorted(ReadColumn(w.form->StudyInfoTree, 2)), sorted(names));
    EXPECT_EQ(sorted(ReadColumn(w.form->StudyInfoTree, 3)), sorted(ids));
    EXPECT_EQ(sorted(ReadColumn(w.form->StudyInfoTree, 6)), sorted(referring));
    if (const char* shots = std::getenv("VARKON_SHOT_DIR"))  // for a look at the painted rows
        w.form->StudyInfoTree->grab().save(QString::fromLocal8Bit(shots) + "/own_texts_study_list.png");

    // The index keeps its 8-bit line: a letter the code page lacks is "?" there.
    {
        std::string content;
        ASSERT_EQ(core::ReadIndexContent(core::StudyIndexPath(w.pf.Root() / "Varkon-Server/Database"), content),
                  core::ReadResult::Ok);
        EXPECT_NE(content.find(root + "2,20"), std::string::npos);
        EXPECT_NE(content.find(",?123,"), std::string::npos) << content;
        EXPECT_NE(content.find(",?????????^????,??????^????,"), std::string::npos) << content;
        EXPECT_NE(content.find(",M\xFCller^Hans,"), std::string::npos) << content;
    }

    // The local search by the patient's own letters, typed as a person types them.
    auto type = [](QLineEdit* e, const QString& text) {
        e->clear();
        e->setFocus();
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(e, &key);
        ASSERT_EQ(e->text(), text);
        QTest::keyClick(e, Qt::Key_Return);
    };
    auto listed = [&] {
        std::vector<std::string> uids;
        for (size_t i = 0; i + 1 < w.C().StudyList.size(); ++i) uids.push_back(w.C().StudyList[i].StudyInstanceUID);
        return uids;
    };
    const struct {
        QLineEdit* edit;
        const char* key;
        std::string uid;
    } searches[] = {{w.form->Edit2, "παπαδοπούλου", pats[3].uid},
                    {w.form->Edit2, "Кузнецова", pats[1].uid},
                    {w.form->Edit2, "山田", pats[5].uid},
                    {w.form->Edit2, "dvořák", pats[7].uid},
                    {w.form->Edit1, "Ж123", pats[1].uid},
                    {w.form->Edit1, "Щ123", pats[2].uid}};
    for (const auto& s : searches) {
        SCOPED_TRACE(s.key);
        w.form->ClearFieldsBtn->click();
        type(s.edit, QString::fromUtf8(s.key));
        EXPECT_EQ(listed(), std::vector<std::string>{s.uid});
        EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    }
    w.form->ClearFieldsBtn->click();

    // The patient list: every patient once, by her own name and ID; each row clicked in turn
    // lists her study alone.
    w.form->fpPatientList->Expand();
    w.form->RunSearch();
    TPatientBrowser& p = *w.form->Patients;
    ASSERT_EQ(p.Model->rowCount(), int(std::size(pats)));
    EXPECT_EQ(sorted(ReadColumn(p.PatientBrowser, 0)), sorted(names));
    EXPECT_EQ(sorted(ReadColumn(p.PatientBrowser, 1)), sorted(ids));
    if (const char* shots = std::getenv("VARKON_SHOT_DIR"))
        p.PatientBrowser->grab().save(QString::fromLocal8Bit(shots) + "/own_texts_patient_list.png");
    for (int chosen : {0, 1, 2, 6, 5, 4, 3, 7, 1}) {
        SCOPED_TRACE(pats[chosen].shownName);
        int row = -1;
        for (int r = 0; r < p.Model->rowCount(); ++r)
            if (p.Model->index(r, 0).data().toString().toStdString() == pats[chosen].shownName) row = r;
        ASSERT_GE(row, 0);
        const QRect cell = p.PatientBrowser->visualRect(p.Model->index(row, 0));
        QTest::mouseClick(p.PatientBrowser->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_EQ(listed(), std::vector<std::string>{pats[chosen].uid});
        EXPECT_EQ(ReadColumn(w.form->StudyInfoTree, 3), std::vector<std::string>{pats[chosen].shownId});
    }
    EXPECT_TRUE(w.messages.empty());
}
