// A study's series as a person reads them, each object in its own character set: the expanded
// series rows of the local and the file-system list, the viewer's series strip and the preview
// icons show every letter of the description (Cyrillic, Greek, Thai, Korean and Japanese with code
// extensions, and a letter beyond the Basic Multilingual Plane), while Series.dir keeps its 8-bit
// lines. A description changed by Modify shows at once in its new letters.
#include "browser/tests/workstation_fixture.h"

#include <QKeyEvent>
#include <QTableWidget>

#include "browser/filesystem/import_dialogs.h"
#include "browser/previews/preview_icons.h"
#include "browser/tag_editor/modify_form.h"
#include "controls/widgets/foldpanel.h"
#include "index/index_files.h"
#include "platform/testing/screen_reader.h"
#include "viewer/series_slot.h"

using varkon::testing::ReadColumn;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.2.1143.95.1";

struct SeriesCase {
    const char* charset;  // (0008,0005) of the series' objects
    std::string stored;   // (0008,103E) as the objects hold it
    std::string shown;    // as a person reads it
};
// Series n + 1 of the study is described by kSeries[n].
const SeriesCase kSeries[] = {
    {"ISO_IR 100", "Kn\xE9" "e links", "Knée links"},
    {"ISO_IR 144", "\xB3\xE0\xE3\xD4\xDD\xD0\xEF \xDA\xDB\xD5\xE2\xDA\xD0", "Грудная клетка"},
    {"ISO_IR 126", "\xC8\xFE\xF1\xE1\xEA\xE1\xF2 \xF0\xEB\xDC\xE3\xE9\xE1", "Θώρακας πλάγια"},
    {"ISO_IR 166", "\xB7\xC3\xC7\xA7\xCD\xA1", "ทรวงอก"},
    {"ISO_IR 192", "胸部 𠮷", "胸部 𠮷"},
    {"\\ISO 2022 IR 149", "\x1B$)C\xC8\xE4\xBA\xCE CT", "흉부 CT"},
    {"\\ISO 2022 IR 87", "\x1B$B6;It\x1B(B", "胸部"},
};
// The Cyrillic series also names its body part in its own letters.
const std::string kBodyPartStored = "\xB3\xC0\xC3\xB4\xCC", kBodyPartShown = "ГРУДЬ";

// The objects of the study, one per series, each series in its own set.
std::vector<fs::path> MakeSeries(TProgramFolder& pf) {
    std::vector<fs::path> files;
    for (size_t i = 0; i < std::size(kSeries); ++i) {
        const std::string number = std::to_string(i + 1);
        std::vector<std::pair<std::string, std::string>> extra{{"(0008,0005)", kSeries[i].charset}};
        if (i == 1) extra.emplace_back("(0018,0015)", kBodyPartStored);
        for (const fs::path& f :
             pf.MakeStudy(kStudy, "ACC95", {{kStudy + "." + number, number, kSeries[i].stored, "1", 1}}, "Serien^Test",
                          extra))
            files.push_back(f);
    }
    return files;
}

std::vector<std::string> Shown(size_t changed = SIZE_MAX, const std::string& to = {}) {
    std::vector<std::string> v;
    for (size_t i = 0; i < std::size(kSeries); ++i) v.push_back(i == changed ? to : kSeries[i].shown);
    return v;
}

// Expands the study row by keyboard as a person does (focus on the row, the Right key), and gives
// what a screen reader reads in a column of the series rows below it (the caption row left out).
std::vector<std::string> ExpandAndRead(QTreeView* tree, TStudyTreeModel& model, int column) {
    const QModelIndex study = model.StudyIndex(0);
    tree->setFocus();
    tree->setCurrentIndex(study);
    if (!tree->isExpanded(study)) QTest::keyClick(tree, Qt::Key_Right);
    EXPECT_TRUE(tree->isExpanded(study));
    const std::vector<std::string> all = ReadColumn(tree, column);
    if (all.size() < 2) return {};
    return std::vector<std::string>(all.begin() + 2, all.end());  // the study row and the caption row
}

}  // namespace

TEST(SeriesTexts, LocalSeriesRowsViewerStripAndPreviewsShowTheSeriesOwnLetters) {
    Workstation w({});
    w.pf.Register(MakeSeries(w.pf));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    TStudyTreeModel& model = *w.C().Model;
    ASSERT_EQ(model.rowCount(), 1);
    QTreeView* tree = w.form->StudyInfoTree;

    // The expanded study's series rows.
    EXPECT_EQ(ExpandAndRead(tree, model, 2), Shown());
    const std::vector<std::string> bodyParts = ReadColumn(tree, 3);
    ASSERT_EQ(bodyParts.size(), std::size(kSeries) + 2);
    EXPECT_EQ(bodyParts[3], kBodyPartShown);
    if (const char* shots = std::getenv("VARKON_SHOT_DIR"))  // for a look at the painted rows
        tree->grab().save(QString::fromLocal8Bit(shots) + "/series_own_texts_local.png");

    // Series.dir keeps its 8-bit lines: what Windows-1252 lacks is "?" there.
    const std::string seriesIndex = Slurp(core::SeriesIndexPath(w.pf.Database(), kStudy));
    EXPECT_NE(seriesIndex.find(",Kn\xE9" "e links,"), std::string::npos) << seriesIndex;
    EXPECT_NE(seriesIndex.find(",??????? ??????,"), std::string::npos) << seriesIndex;
    EXPECT_EQ(seriesIndex.find("\xD0"), std::string::npos) << "a byte of another set in the 8-bit index";

    // The preview icons of the study row: one per series, captioned by its description.
    w.form->fpPreviews->Expand();
    tree->setCurrentIndex(model.StudyIndex(0, 2));
    QListWidget* icons = w.form->Previews->lvPreviews;
    std::vector<std::string> captions;
    for (int i = 0; i < icons->count(); ++i) captions.push_back(icons->item(i)->text().toStdString());
    EXPECT_EQ(captions, Shown());

    // The viewer's series strip: each slot's hint and the series list of its menu.
    w.form->StudyInfoTree->collapse(model.StudyIndex(0));
    w.DoubleClick(0);
    ASSERT_TRUE(w.form->ViewerForm && w.form->ViewerForm->isVisible());
    viewer::TViewerForm& v = *w.form->ViewerForm;
    std::vector<std::string> hints, expected;
    for (size_t i = 0; i < std::size(kSeries); ++i) expected.push_back(": " + kSeries[i].shown + " " + std::to_string(i + 1));
    ASSERT_TRUE(WaitUntil([&] { return v.SeriesSlotCount() >= int(std::size(kSeries)) && !v.SeriesSlot(0)->toolTip().isEmpty(); },
                          20s));
    for (size_t i = 0; i < std::size(kSeries); ++i) hints.push_back(v.SeriesSlot(int(i))->toolTip().toStdString());
    EXPECT_EQ(hints, expected);
    v.SeriesListPopup();
    std::vector<std::string> entries;
    for (QAction* a : v.SeriesList->actions())
        if (!a->isSeparator() && a->objectName().isEmpty()) entries.push_back(a->text().toStdString());
    EXPECT_EQ(entries, expected);
    v.hide();
    QApplication::processEvents();
}

// Modify changes the description of the Cyrillic series in Greek letters: the series row shows the
// new text, every letter, once the list is expanded again.
TEST(SeriesTexts, ADescriptionChangedByModifyShowsInItsNewLetters) {
    Workstation w({});
    w.pf.Register(MakeSeries(w.pf));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    TStudyTreeModel& model = *w.C().Model;
    QTreeView* tree = w.form->StudyInfoTree;
    ASSERT_EQ(ExpandAndRead(tree, model, 2), Shown());

    std::vector<std::string> told;  // the message boxes the program would show
    core::SetInformationHook([&told](const std::string& t) { told.push_back(t); });
    const std::string typed = "Πλάγια ακτινογραφία";
    bool typedIn = false;
    OnModal("ModifyDcmForm", [&](QWidget* shown) {
        auto* form = static_cast<TModifyDcmForm*>(shown);
        QTableWidget* t = form->ValueListEditor1;
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        t->setFocus();
        t->setCurrentCell(7, 1);
        t->editItem(t->item(7, 1));
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!editor) {
            ADD_FAILURE() << "no editor in the description's cell";
            form->reject();
            return;
        }
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromStdString(typed));
        QApplication::sendEvent(editor, &key);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        typedIn = t->item(7, 1)->text().toStdString() == typed;
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        if (form->isVisible()) {  // refused: what it said, and the dialog left
            ADD_FAILURE() << "the dialog stayed open: " << (told.empty() ? std::string() : told.back());
            form->reject();
        }
    });
    // The Cyrillic series' box checked, its row clicked, then the Modify button.
    const QModelIndex series = model.index(2, 0, model.StudyIndex(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CheckIndicatorRect(tree, series).center());
    ASSERT_EQ(model.data(series, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(series.siblingAtColumn(2)).center());
    ASSERT_EQ(tree->currentIndex().row(), series.row());
    ASSERT_EQ(tree->currentIndex().parent(), model.StudyIndex(0));
    QTest::mouseClick(w.form->BitBtn10, Qt::LeftButton);
    EXPECT_TRUE(typedIn);
    core::SetInformationHook(nullptr);
    EXPECT_TRUE(told.empty()) << told.front();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(ExpandAndRead(tree, model, 2), Shown(1, typed));
}

// A folder listed on the file-system tab: the study's series rows read from the files.
TEST(SeriesTexts, FileSystemSeriesRowsShowTheSeriesOwnLetters) {
    TProgramFolder maker("b95fs");
    const std::vector<fs::path> files = MakeSeries(maker);
    Workstation w({});
    ASSERT_TRUE(w.Start());
    w.folderDialogCloser.stop();
    const std::string folder = maker.Objects().string();
    OnModal("ImportSelectDirDialog", [&](QWidget* shown) {
        auto* d = static_cast<TImportSelectDirDialog*>(shown);
        d->SelectFolder(folder);
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    TStudyTreeModel& model = *w.C().Model;
    ASSERT_TRUE(WaitUntil([&] { return model.rowCount() == 1; }, 30s)) << model.rowCount();
    // The series stand in the order the files were found: compared as sets.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(ExpandAndRead(w.form->StudyInfoTree, model, 2)), sorted(Shown()));
    const std::vector<std::string> bodyParts = ReadColumn(w.form->StudyInfoTree, 3);
    EXPECT_EQ(std::count(bodyParts.begin(), bodyParts.end(), kBodyPartShown), 1);
}
