// The study list as a person uses its header: a click on a column sorts, the header's menu
// ("Reset sort setting", "Select all studies", "Unselect all studies") resets the order of the
// search and checks or unchecks every study; and the bold column moves to the study date while
// the patient list beside it is open; the chosen order comes back at the next start.
#include "browser/tests/workstation_fixture.h"

#include <QHeaderView>

#include "controls/widgets/foldpanel.h"

namespace {

std::vector<std::string> Names(TStudySearchController& c) {
    std::vector<std::string> v;
    for (size_t i = 0; i + 1 < c.StudyList.size(); ++i) v.push_back(c.StudyList[i].PatientName);
    return v;
}

QPoint SectionCentre(QHeaderView* h, int section) {
    return {h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2};
}

void ClickFoldGlyph(controls::TFoldPanel* panel) {
    panel->repaint();  // the glyph's place is known once the panel has painted
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->GlyphRect().center());
}

}  // namespace

TEST(StudyListHeader, MenuResetsTheSortAndChecksEveryStudy) {
    Workstation w({});
    const std::string base = "1.2.826.0.1.3680043.2.1143.48.7";
    const char* names[] = {"Cyan^Carl", "Able^Anna", "Baker^Ben"};
    for (int i = 0; i < 3; ++i) {
        const std::string uid = base + std::to_string(i);
        w.pf.Register(w.pf.MakeStudy(uid, "H" + std::to_string(i), {{uid + ".1", "1", "a", "1", 1}}, names[i]));
    }
    ASSERT_TRUE(w.Start());
    w.SearchLocal();
    TStudySearchController& c = w.C();
    ASSERT_EQ(c.Model->rowCount(), 3);
    const auto searched = Names(c);
    QHeaderView* header = w.form->StudyInfoTree->header();
    // A click on "Name des Patienten" sorts by name.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionCentre(header, 2));
    EXPECT_EQ(Names(c), (std::vector<std::string>{"Able, Anna", "Baker, Ben", "Cyan, Carl"}));
    ASSERT_NE(searched, Names(c)) << "the search's order must differ from the sorted one";

    auto menu = [&](const char* entry) {
        RightClick(header->viewport(), SectionCentre(header, 4));
        ASSERT_TRUE(ClickMenuEntry(w.form->StudyPopup, entry)) << entry;
    };
    auto states = [&] {
        std::vector<int> v;
        for (int r = 0; r < c.Model->rowCount(); ++r) v.push_back(c.Model->index(r, 0).data(Qt::CheckStateRole).toInt());
        return v;
    };
    menu("Resetsortsettings1");
    EXPECT_EQ(c.SortColumn, -1);
    EXPECT_EQ(Names(c), searched);
    menu("Selectallstudies1");
    EXPECT_EQ(states(), (std::vector<int>{Qt::Checked, Qt::Checked, Qt::Checked}));
    menu("Unselectallstudies1");
    EXPECT_EQ(states(), (std::vector<int>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}));
    EXPECT_EQ(w.form->StudyPopup->findChild<QAction*>("Resetsortsettings1")->text(), "Reset sort setting");

    // The bold column: the name, and the study date while the patient list is open.
    auto bold = [&](int column) { return c.Model->index(0, column).data(Qt::FontRole).value<QFont>().bold(); };
    w.form->fpPatientList->Collapse();
    ASSERT_TRUE(w.form->fpPatientList->IsCollapsed());
    EXPECT_TRUE(bold(2));
    EXPECT_FALSE(bold(5));
    w.form->StudyInfoTree->setCurrentIndex(c.Model->index(0, 2));
    ClickFoldGlyph(w.form->fpPatientList);
    ASSERT_TRUE(w.form->fpPatientList->IsExpanded());
    ASSERT_GT(c.Model->rowCount(), 0);
    EXPECT_TRUE(bold(5));
    EXPECT_FALSE(bold(2));
    ClickFoldGlyph(w.form->fpPatientList);
    ASSERT_TRUE(w.form->fpPatientList->IsCollapsed());
    w.SearchLocal();
    EXPECT_TRUE(bold(2));
    EXPECT_FALSE(bold(5));
}

TEST(StudyListHeader, TheChosenOrderComesBackAtTheNextStart) {
    const std::string base = "1.2.826.0.1.3680043.2.1143.48.8";
    const char* names[] = {"Baker^Ben", "Cyan^Carl", "Able^Anna"};
    auto registerStudies = [&](Workstation& w) {
        for (int i = 0; i < 3; ++i) {
            const std::string uid = base + std::to_string(i);
            w.pf.Register(w.pf.MakeStudy(uid, "S" + std::to_string(i), {{uid + ".1", "1", "a", "1", 1}}, names[i]));
        }
    };
    std::string written;
    {
        // Saved last time: by name, descending.
        Workstation w({}, "BrowserTableSortOrder=2\r\nBrowserTableSortDirection=1\r\n");
        registerStudies(w);
        ASSERT_TRUE(w.Start());
        w.SearchLocal();
        EXPECT_EQ(Names(w.C()), (std::vector<std::string>{"Cyan, Carl", "Baker, Ben", "Able, Anna"}));
        // The person sorts by accession number (column 8), then, a moment later, turns it round.
        QHeaderView* header = w.form->StudyInfoTree->header();
        w.form->StudyInfoTree->scrollTo(w.C().Model->index(0, 8));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionCentre(header, 8));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionCentre(header, 8),
                          QApplication::doubleClickInterval() + 50);
        EXPECT_EQ(Names(w.C()), (std::vector<std::string>{"Able, Anna", "Cyan, Carl", "Baker, Ben"}));
        w.form->close();
        QApplication::processEvents();
        written = Slurp(w.pf.Root() / "Varkon.INI");
    }
    EXPECT_NE(written.find("BrowserTableSortOrder=8\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("BrowserTableSortDirection=1\r\n"), std::string::npos) << written;
}
