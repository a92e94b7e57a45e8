// The web pictures of a disc project: every object of a CT series (1000 slices of 512x512 by
// default, --count to change) drawn at full size in its recommended window and written as a
// JPEG of quality 100, against DCMTK in-process doing the same (DicomImage in the object's
// first window, DiJPEGPlugin at quality 100, one grey channel). Sides alternate over the rounds;
// every round writes into empty folders; outside the timing every 25th picture of both sides is
// decoded and compared (same size, grey levels within a small difference), else the run stops.
// Ratio = DCMTK's time / ours.
#include <QGuiApplication>
#include <QImage>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/dipijpeg.h>
#include <dcmtk/oflog/oflog.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "exchange/media/web_pictures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void ours(const std::vector<std::string>& files, const fs::path& out) {
    for (size_t i = 0; i < files.size(); ++i) {
        varkon::exchange::PictureInfo info;
        if (!varkon::exchange::MakeWebPicture(files[i], (out / (std::to_string(i) + ".jpg")).string(), info))
            bench::mismatch("ours: no picture of %s", files[i].c_str());
    }
}

void dcmtkPictures(const std::vector<std::string>& files, const fs::path& out) {
    DiJPEGPlugin plugin;
    plugin.setQuality(100);
    for (size_t i = 0; i < files.size(); ++i) {
        DicomImage img(files[i].c_str());
        if (img.getStatus() != EIS_Normal || !img.setWindow(0))
            bench::mismatch("DCMTK could not render %s", files[i].c_str());
        if (!img.writePluginFormat(&plugin, (out / (std::to_string(i) + ".jpg")).c_str()))
            bench::mismatch("DCMTK could not write the JPEG of %s", files[i].c_str());
    }
}

// Mean absolute grey difference of two pictures of one size; mismatch otherwise.
double compare(const fs::path& a, const fs::path& b) {
    const QImage x = QImage(QString::fromStdString(a.string())).convertToFormat(QImage::Format_Grayscale8);
    const QImage y = QImage(QString::fromStdString(b.string())).convertToFormat(QImage::Format_Grayscale8);
    if (x.isNull() || y.isNull() || x.size() != y.size() || x.width() != 512)
        bench::mismatch("pictures differ in size: %s %s", a.c_str(), b.c_str());
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) sum += std::abs(int(x.constScanLine(r)[c]) - int(y.constScanLine(r)[c]));
    return sum / (double(x.width()) * x.height());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    QGuiApplication app(argc, argv);
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 1000);
    const fs::path root = fs::temp_directory_path() / ("varkon-bench-webpics-" + std::to_string(::getpid()));
    std::printf("making %d CT slices of 512 x 512 in %s ...\n", opt.count, root.c_str());
    const std::vector<std::string> files = bench::makeCtSeries(root / "series", opt.count, 512, 7);
    if (files.empty()) bench::mismatch("could not make the series");
    std::vector<double> tOurs, tTheirs, ratio;
    const std::string loadStart = bench::loadAverage();
    double worst = 0;
    for (int r = 0; r < opt.rounds; ++r) {
        const fs::path a = root / "ours", b = root / "dcmtk";
        fs::remove_all(a);
        fs::remove_all(b);
        fs::create_directories(a);
        fs::create_directories(b);
        double to = 0, tt = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k + r) % 2 == 0) {
                if (opt.only != "dcmtk") to = seconds([&] { ours(files, a); });
            } else {
                if (opt.only != "ours") tt = seconds([&] { dcmtkPictures(files, b); });
            }
        }
        if (!opt.only.empty()) {
            std::printf("round %d: %s %.3f s\n", r + 1, opt.only.c_str(), opt.only == "ours" ? to : tt);
            continue;
        }
        for (size_t i = 0; i < files.size(); i += 25) {
            const double d = compare(a / (std::to_string(i) + ".jpg"), b / (std::to_string(i) + ".jpg"));
            worst = std::max(worst, d);
            if (d > 2.0) bench::mismatch("picture %zu differs by %.2f grey levels on average", i, d);
        }
        tOurs.push_back(to);
        tTheirs.push_back(tt);
        ratio.push_back(tt / to);
        std::printf("round %d: ours %.3f s, DCMTK %.3f s, ratio %.2f\n", r + 1, to, tt, tt / to);
    }
    if (!opt.keep) fs::remove_all(root);
    if (!opt.only.empty()) return 0;
    const bench::Spread so = bench::spread(tOurs), st = bench::spread(tTheirs), sr = bench::spread(ratio);
    std::printf("web pictures: %zu CT slices of 512 x 512, quality 100, %d rounds, load %s -> %s\n", files.size(),
                opt.rounds, loadStart.c_str(), bench::loadAverage().c_str());
    std::printf("ours  : median %.3f s  range %.3f-%.3f\n", so.median, so.lo, so.hi);
    std::printf("DCMTK : median %.3f s  range %.3f-%.3f\n", st.median, st.lo, st.hi);
    std::printf("ratio DCMTK/ours: median %.2f  range %.2f-%.2f (largest mean grey difference %.2f)\n", sr.median, sr.lo,
                sr.hi, worst);
    return 0;
}
