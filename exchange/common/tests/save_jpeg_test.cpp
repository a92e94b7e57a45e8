/*
 * Checks the two JPEG writers by saving generated pictures into a temporary folder and reading
 * them back. The tests compare quality and file size between the writers, confirm that an existing
 * file is replaced and grey stays one channel, and expect false for input that cannot be saved.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "exchange/common/save_jpeg.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange;
namespace fs = std::filesystem;

namespace {

// A picture with fine detail, so that the quality shows in the decoded pixels and in the size.
QImage detailed(int w, int h) {
    // The channels follow different patterns that wrap at 256, giving sharp jumps between
    // neighbours, which JPEG compression at lower quality blurs most.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7 + y * 3) & 0xFF, ((x ^ y) * 13) & 0xFF, (x * y) & 0xFF));
    return img;
}

// Mean absolute difference of the grey values.
double meanDifference(const QImage& a, const QImage& b) {
    // Walks the size of the first picture, so both must be equally large; the test asserts that
    // before calling.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (a.width() * a.height());
}

}  // namespace

TEST(SaveJpeg, BestQualityAgainstDefaultQuality) {
    varkon::testing::TempDir t("jpg");
    const QImage src = detailed(96, 64);
    const std::string best = (t / "best.jpg").string(), usual = (t / "usual.jpg").string();
    ASSERT_TRUE(SaveAsJpeg(src, best));
    ASSERT_TRUE(SaveJPGImage(src, usual));
    QImageReader rb(QString::fromStdString(best)), ru(QString::fromStdString(usual));
    // Asked before read(), so it tells the format found in the file's header.
    EXPECT_EQ(rb.imageFormat(), QImage::Format_RGB32);
    const QImage b = rb.read(), u = ru.read();
    ASSERT_EQ(b.size(), src.size());
    ASSERT_EQ(u.size(), src.size());
    // Quality 100 keeps every channel close; the default quality visibly less so, in fewer bytes.
    const double bestDiff = meanDifference(src, b), usualDiff = meanDifference(src, u);
    EXPECT_LE(bestDiff, 4.0);
    // The default must lose more than twice as much as quality 100, so swapping the two writers
    // would fail here.
    EXPECT_LT(bestDiff * 2, usualDiff) << bestDiff << " " << usualDiff;
    EXPECT_GT(fs::file_size(best), fs::file_size(usual));
}

TEST(SaveJpeg, ReplacesAnExistingFileAndKeepsGreyAsOneChannel) {
    varkon::testing::TempDir t("jpg");
    const std::string f = (t / "Report.jpg").string();
    {
        // The inner block closes the stream, so the old content is on disk before the writers run.
        std::ofstream old(f, std::ios::binary);
        old << std::string(200000, 'x');  // longer than the new file: no stale tail may remain
    }
    QImage grey(40, 30, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) table.append(qRgb(i, i, i));
    // In an indexed picture setPixel takes a palette index, so the table has to be set first;
    // entry i is grey i, making index and grey value equal.
    grey.setColorTable(table);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) grey.setPixel(x, y, (x * 6) & 0xFF);
    // Both writers use the same file: the first replaces the long filler, the second the first
    // one's JPEG.
    for (auto* save : {&SaveAsJpeg, &SaveJPGImage}) {
        ASSERT_TRUE(save(grey, f));
        EXPECT_LT(fs::file_size(f), 200000u);
        QImageReader r(QString::fromStdString(f));
        EXPECT_EQ(r.imageFormat(), QImage::Format_Grayscale8);
        const QImage back = r.read();
        ASSERT_EQ(back.size(), QSize(40, 30));
        // Column 20 was set to 20 * 6 = 120; the margin of 6 allows for compression loss.
        EXPECT_NEAR(qGray(back.pixel(20, 10)), 120, 6);
    }
}

TEST(SaveJpeg, FailuresAreReported) {
    varkon::testing::TempDir t("jpg");
    // The folder "missing" is not created, so the file cannot be opened for writing.
    EXPECT_FALSE(SaveAsJpeg(detailed(8, 8), (t / "missing" / "a.jpg").string()));
    EXPECT_FALSE(SaveJPGImage(detailed(8, 8), (t / "missing" / "a.jpg").string()));
    EXPECT_FALSE(SaveAsJpeg(QImage(), (t / "empty.jpg").string()));
    EXPECT_FALSE(SaveJPGImage(QImage(), (t / "empty.jpg").string()));
    // A refused null picture must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(t / "empty.jpg"));
    EXPECT_FALSE(SaveAsJpeg(detailed(8, 8), ""));
}
