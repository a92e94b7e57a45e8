// The preview icons of the focused row: series pictures of a local study, image pictures of a
// series, the ".bmp" cache beside the files, and none on the network tab.
#include "browser/tests/workstation_fixture.h"

#include <QListWidget>
#include <QTest>
#include <QTreeView>
#include <set>

#include "browser/filesystem/tests/media_fixtures.h"
#include "core/binding/dcm_base.h"
#include "browser/previews/preview_icons.h"
#include "controls/widgets/foldpanel.h"

TEST(PreviewIcons, FocusedRowsShowTheirPictures) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.141";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid, "PV", viewer::testing::CtThreeSeries(uid), "Preview^Pia"));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    auto& m = *w.C().Model;
    ASSERT_EQ(m.rowCount(), 1);
    w.form->fpPreviews->Expand();
    TPreviewIcons& p = *w.form->Previews;
    w.form->StudyInfoTree->setCurrentIndex(m.StudyIndex(0));
    ASSERT_EQ(p.lvPreviews->count(), 3);
    std::vector<std::string> captions;
    for (const auto& [caption, file] : p.Shown) captions.push_back(caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"5 mm", "2.5 mm", "Scout"}));
    // Each picture is the CT (many grey levels), and its rendering is cached beside the file.
    for (int i = 0; i < 3; ++i) {
        const QImage img = p.lvPreviews->item(i)->icon().pixmap(100, 100).toImage();
        std::set<int> greys;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2) greys.insert(qGray(img.pixel(x, y)));
        EXPECT_GT(greys.size(), 20u) << i;
        const fs::path bmp = fs::path(p.Shown[size_t(i)].second).replace_extension(".bmp");
        EXPECT_TRUE(fs::exists(bmp)) << bmp;
        EXPECT_EQ(QImage(QString::fromStdString(bmp.string())).size(), QSize(100, 100));
    }
    // A series row: one icon per image.
    w.form->StudyInfoTree->expand(m.StudyIndex(0));
    w.form->StudyInfoTree->expand(m.index(2, 0, m.StudyIndex(0)));  // the second series: its images
    w.form->StudyInfoTree->setCurrentIndex(m.index(2, 0, m.StudyIndex(0)));
    ASSERT_EQ(p.lvPreviews->count(), 6);
    EXPECT_EQ(p.Shown.front().first, "Image 1");
    EXPECT_EQ(p.Shown.back().first, "Image 6");
    // The network tab shows none.
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    EXPECT_EQ(p.lvPreviews->count(), 0);
}

// The icons painted in the strip: items whose picture (many grey levels) shows on screen.
static int PaintedIcons(QListWidget* list) {
    QApplication::processEvents();
    if (!list->isVisible()) return 0;
    const QImage shot = list->viewport()->grab().toImage();
    int painted = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i)).intersected(shot.rect());
        std::set<int> greys;
        for (int y = r.top(); y < r.bottom(); y += 2)
            for (int x = r.left(); x < r.right(); x += 2) greys.insert(qGray(shot.pixel(x, y)));
        painted += greys.size() > 20;
    }
    return painted;
}

// As a person opens the strip: a study focused on the Local tab, a click on the closed strip's
// fold arrow opens it with the study's icons, a second click folds it to a bar that keeps its
// arrow, and a third opens it again with the icons.
TEST(PreviewIcons, FoldArrowOpensTheStripWithTheFocusedStudysIcons) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.143";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid, "PV", viewer::testing::CtThreeSeries(uid), "Preview^Paul"));
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    auto& m = *w.C().Model;
    ASSERT_EQ(m.rowCount(), 1);
    controls::TFoldPanel* strip = w.form->fpPreviews;
    ASSERT_TRUE(strip->IsCollapsed());  // closed at first start
    QTreeView* tree = w.form->StudyInfoTree;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(m.index(0, 2)).center());
    ASSERT_EQ(tree->currentIndex().row(), 0);
    QListWidget* icons = w.form->Previews->lvPreviews;
    auto arrow = [&] { QTest::mouseClick(strip, Qt::LeftButton, {}, strip->GlyphRect().center()); };

    arrow();
    ASSERT_TRUE(strip->IsExpanded());
    QApplication::processEvents();
    EXPECT_GE(strip->height(), 100 + 20);  // room for a row of icons and their captions
    EXPECT_EQ(PaintedIcons(icons), 3);
    const QImage open = w.form->grab().toImage();
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) open.save(QString::fromLocal8Bit(dir) + "/browser_previews.png");

    arrow();
    ASSERT_TRUE(strip->IsCollapsed());
    QApplication::processEvents();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_GT(strip->height(), 10);  // a bar to open it again
    EXPECT_LT(strip->height(), 20);
    EXPECT_TRUE(strip->rect().contains(strip->GlyphRect()));
    EXPECT_EQ(PaintedIcons(icons), 0);

    arrow();
    ASSERT_TRUE(strip->IsExpanded());
    EXPECT_EQ(PaintedIcons(icons), 3);
}

// The disc viewer takes its pictures from the disc's web folder: "DICOM" in the name becomes
// "IHE_PDI", found whatever the case of the extension; an object without a web picture shows
// itself, and nothing is written onto the disc.
TEST(PreviewIcons, DiscViewerShowsTheWebFolderPictures) {
    core::SetLibraryFolder((varkon::testing::binaryDir() / "dist").string() + "/");  // the disc is read through the library
    varkon::testing::TempDir disc("litepv"), temp("litepvtemp");
    qputenv("VARKON_IPC_DIR", QByteArray::fromStdString(temp.str() + "/ipc"));
    const std::string oldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", temp.str().c_str(), 1);
    varkon::testing::TObjectRecipe r;
    r.StudyUID = "1.2.826.0.1.3680043.2.1143.32.142";
    r.SeriesUID = r.StudyUID + ".1";
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        r.SOPUID = r.SeriesUID + "." + std::to_string(i);
        r.InstanceNumber = std::to_string(i);
        files.push_back("DICOM/S00001/SER00001/I0000" + std::to_string(i));
        varkon::testing::MakeObject(disc.path() / files.back(), r);
    }
    varkon::testing::MakeDicomDir(disc.path(), files);
    fs::create_directories(disc.path() / "IHE_PDI/S00001/SER00001");
    const QColor colours[2] = {QColor(230, 20, 20), QColor(20, 20, 230)};
    for (int i = 0; i < 2; ++i) {
        QImage web(64, 64, QImage::Format_RGB32);
        web.fill(colours[i]);
        ASSERT_TRUE(web.save(QString::fromStdString((disc.path() / "IHE_PDI/S00001/SER00001").string() + "/I0000" +
                                                    std::to_string(i + 1) + ".JPG"),
                             "JPG"));
    }
    const std::string before = varkon::testing::FolderDigest(disc.path());
    {
        TStartInfo start;
        start.ProgramFolder = disc.str() + "/";
        start.ExecutablePath = start.ProgramFolder + "varkon-lite";
        start.LiteMode = true;
        TStudyBrowserForm form(start);
        std::vector<std::string> messages;
        form.ShowMessage = [&](const std::string& m) { messages.push_back(m); };
        ASSERT_TRUE(form.FormCreate());
        core::TProcessLogForm log(nullptr, temp.str() + "/Logs/");
        form.CreateDialogs(&log);
        if (form.VarkonLogoForm) form.VarkonLogoForm->Timer1->setInterval(20);
        form.show();
        WaitUntil([&] { return !form.VarkonLogoForm || !form.isVisible(); }, 5000ms);
        QApplication::processEvents();
        auto& m = *form.SearchController->Model;
        WaitUntil([&] { return m.rowCount() == 1; }, 10000ms);  // the disc is listed at the first activation
        ASSERT_EQ(m.rowCount(), 1) << (messages.empty() ? "" : messages.front());
        form.fpPreviews->Expand();
        TPreviewIcons& p = *form.Previews;
        auto centre = [&](int i) {
            const QImage img = p.lvPreviews->item(i)->icon().pixmap(100, 100).toImage();
            return img.isNull() ? QColor() : QColor(img.pixel(img.width() / 2, img.height() / 2));
        };
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
                   std::abs(a.blue() - b.blue()) < 40;
        };
        form.StudyInfoTree->setCurrentIndex(m.StudyIndex(0));
        ASSERT_EQ(p.lvPreviews->count(), 1);
        EXPECT_NE(p.Shown[0].second.find("/IHE_PDI/S00001/SER00001/I00001"), std::string::npos) << p.Shown[0].second;
        EXPECT_TRUE(near(centre(0), colours[0])) << centre(0).name().toStdString();

        form.StudyInfoTree->expand(m.StudyIndex(0));
        form.StudyInfoTree->setCurrentIndex(m.index(1, 0, m.StudyIndex(0)));  // row 0 is the caption row
        ASSERT_EQ(p.lvPreviews->count(), 3);
        EXPECT_TRUE(near(centre(0), colours[0])) << centre(0).name().toStdString();
        EXPECT_TRUE(near(centre(1), colours[1])) << centre(1).name().toStdString();
        // The third has no web picture: the object itself is rendered.
        EXPECT_FALSE(p.lvPreviews->item(2)->icon().isNull());
        EXPECT_FALSE(near(centre(2), colours[0]) || near(centre(2), colours[1]));
        form.close();
        QApplication::processEvents();
    }
    EXPECT_EQ(varkon::testing::FolderDigest(disc.path()), before);
    if (oldTemp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTemp.c_str(), 1);
}

TEST(PreviewIcons, WebFolderNames) {
    const struct {
        const char* file;
        bool study;
        const char* web;
    } cases[] = {
        {"/media/cd/DICOM/S00001/SER00001/I00001", true, "/media/cd/IHE_PDI/S00001/SER00001/I00001"},
        {"/media/cd/dicom/s00001/ser00001/i00001", true, "/media/cd/ihe_pdi/s00001/ser00001/i00001"},
        {"/media/cd/DICOMX/DICOM/I1", true, "/media/cd/DICOMX/IHE_PDI/I1"},  // a whole folder for a study row
        {"/media/cd/DICOMX/DICOM/I1", false, "/media/cd/IHE_PDIX/DICOM/I1"},  // the first "DICOM" otherwise
        {"/media/cd/Dicom/I1", false, "/media/cd/IHE_PDI/I1"},
        {"/media/cd/IMAGES/I1", true, "/media/cd/IMAGES/I1"},
    };
    for (const auto& c : cases) EXPECT_EQ(LiteWebFile(c.file, c.study), c.web) << c.file << " " << c.study;
}
