// The preview icons of the focused row: series pictures of a local study, image pictures of a
// series, the ".bmp" cache beside the files, and none on the network tab.
#include "browser/tests/workstation_fixture.h"

#include <QListWidget>
#include <set>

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
