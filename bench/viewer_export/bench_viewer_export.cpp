// The viewer's export of a 512 x 512 16-bit CT series against DCMTK in-process, same files:
//  3D:   ours: ExportTo3D of the active series (positions from the index, the pairwise sort, one
//        raw slice file per image with CT numbers + 1024, info.ini);
//        DCMTK: every file read (DcmFileFormat), positions and orientation taken, the same
//        pairwise sort, each slice's modality values (DicomImage) + 1024 written as the same raw
//        file, and an info.ini of the same keys.
//        Every raw slice must be byte-equal between the sides, else the run stops.
//  JPEG: ours: "ganze Serie" (every image rendered like the active view at window 40/400 into a
//        518 x 518 picture and saved as JPEG quality 75);
//        DCMTK: DicomImage at window 40/400 scaled to 518 x 518 and written by its JPEG plug-in
//        at quality 75. Both sides' pictures must decode to the same size and agree within a
//        mean difference of 6 grey levels.
// Alternating order, median and range over the rounds, the load average.
//   bench_viewer_export [--rounds R] [--count N] [--only 3d|jpeg]
#include <QApplication>
#include <QImage>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/dcmjpeg/dipijpeg.h>
#include <dcmtk/oflog/oflog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "core/localdb/pacs_database.h"
#include "view/control/tdview.h"
#include "viewer/export/export_part.h"
#include "viewer/standalone_host.h"
#include "viewer/viewer_form.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Binary mode keeps the bytes as they are on disk, which the comparison of the raw slices rests
// on. A file that cannot be opened reads as an empty string, not as an error.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Splits a DICOM multi-value string at its backslashes: "1\0\0" gives 1, 0, 0. An empty text still
// passes the loop once and gives a single 0, so callers tell a missing attribute by the number of
// values and not by an empty vector.
std::vector<double> decimals(const OFString& text) {
    std::vector<double> v;
    std::string s = text.c_str();
    size_t from = 0;
    while (from <= s.size()) {
        size_t to = s.find('\\', from);
        if (to == std::string::npos) to = s.size();
        v.push_back(std::atof(s.substr(from, to - from).c_str()));
        from = to + 1;
    }
    return v;
}

// DCMTK's side of the volume export.
void dcmtk3D(const std::vector<std::string>& files, const fs::path& out) {
    fs::create_directories(out);
    // The folder is used again in each round. Emptying it first keeps slices of an earlier round
    // from standing in for ones this round did not write.
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    std::vector<double> depth;
    for (const auto& f : files) {
        DcmFileFormat ff;
        // Reading stops at the pixel data, since this pass needs the geometry alone. The pixels
        // are read in the second loop, once the order of the slices is known.
        if (ff.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect, DCM_PixelData).bad())
            bench::mismatch("DCMTK could not read %s", f.c_str());
        OFString ipp, iop;
        ff.getDataset()->findAndGetOFStringArray(DCM_ImagePositionPatient, ipp);
        ff.getDataset()->findAndGetOFStringArray(DCM_ImageOrientationPatient, iop);
        const auto p = decimals(ipp), o = decimals(iop);
        // A position has three values and an orientation exactly six, row direction then column
        // direction. Anything shorter would be indexed past its end below.
        if (p.size() < 3 || o.size() != 6) bench::mismatch("no geometry in %s", f.c_str());
        // The slice normal is the cross product of the row and column directions. For an axial
        // slice with orientation 1, 0, 0, 0, 1, 0 it is (0, 0, 1), so the depth is simply the z of
        // the position.
        const double nx = o[1] * o[5] - o[2] * o[4], ny = o[2] * o[3] - o[0] * o[5], nz = o[0] * o[4] - o[1] * o[3];
        depth.push_back(nx * p[0] + ny * p[1] + nz * p[2]);
    }
    double spacing = 0;
    bool reverse = false;
    // Each neighbouring pair overwrites the result of the one before, so the last pair decides
    // both spacing and direction. Depths 0, 2.5, 5 give spacing 25 and reverse = true, since they
    // rise. With a single file the loop does not run, and spacing 0 and the given order stay.
    for (size_t j = 0; j + 1 < depth.size(); ++j) {
        spacing = std::fabs(depth[j + 1] - depth[j]) * 10;
        reverse = !(depth[j] > depth[j + 1]);
    }
    const size_t n = files.size();
    std::vector<char> buf;
    for (size_t k = 0; k < n; ++k) {
        // Slice 0 is the deepest one along the normal: with 300 files in rising order, k = 0 takes
        // files[299]. The viewer numbers its raw files the same way, and the byte comparison pairs
        // them by that number.
        const std::string& f = files[reverse ? n - 1 - k : k];
        DicomImage img(f.c_str());
        // The intermediate data are the values after the modality transformation and before any
        // window, so CT numbers and not grey levels. DCMTK picks the integer type that holds them,
        // hence the switch on the representation below.
        const DiPixel* px = img.getInterData();
        if (!px) bench::mismatch("DCMTK could not render %s", f.c_str());
        buf.resize(px->getCount() * 2);
        for (unsigned long i = 0; i < px->getCount(); ++i) {
            double v = 0;
            switch (px->getRepresentation()) {
                case EPR_Sint16: v = static_cast<const Sint16*>(px->getData())[i]; break;
                case EPR_Uint16: v = static_cast<const Uint16*>(px->getData())[i]; break;
                case EPR_Sint32: v = static_cast<const Sint32*>(px->getData())[i]; break;
                default: v = static_cast<const Uint8*>(px->getData())[i]; break;
            }
            // The offset makes the CT numbers non-negative, and what still lies below -1024
            // becomes 0. The low byte goes first whatever the machine: CT number 40 gives 1064,
            // which is 0x0428, stored as 28 04.
            const int w = std::max(0, int(v) + 1024);
            buf[i * 2] = char(w & 0xFF);
            buf[i * 2 + 1] = char((w >> 8) & 0xFF);
        }
        // The temporary stream is closed at the end of the statement, so the cost of writing each
        // slice falls inside the measured time.
        std::ofstream(out / ("Slices." + std::to_string(k)), std::ios::binary).write(buf.data(), std::streamsize(buf.size()));
    }
    std::ofstream ini(out / "info.ini", std::ios::binary);
    ini << "[SERIES DEFINITIONS]\r\nZSpacing=" << spacing << "\r\nZDim=" << n << "\r\n";
}

void dcmtkJpeg(const std::vector<std::string>& files, const fs::path& out) {
    fs::create_directories(out);
    DiJPEGPlugin plugin;
    plugin.setQuality(75);
    for (size_t i = 0; i < files.size(); ++i) {
        DicomImage img(files[i].c_str());
        if (img.getStatus() != EIS_Normal) bench::mismatch("DCMTK could not render %s", files[i].c_str());
        // The window is set on the source image before scaling, and the scaled copy is written
        // without one being set again. Centre 40 and width 400 span about -160 to 240, and must
        // stay equal to the values given to the active view in main.
        img.setWindow(40, 400);
        // The UL arguments choose the overload that takes a size in pixels; doubles would be taken
        // as scale factors. The call returns a new image that the caller owns, or null on failure,
        // so it is held in a unique_ptr and tested before use.
        std::unique_ptr<DicomImage> scaled(img.createScaledImage(518UL, 518UL, 1 /* interpolate */, 0));
        if (!scaled || !scaled->writePluginFormat(&plugin, (out / ("d" + std::to_string(i) + ".jpg")).c_str()))
            bench::mismatch("DCMTK could not write the JPEG of %s", files[i].c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this variable when the QApplication is made, so it has to be set before that. The
    // offscreen platform lets the viewer run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const auto opt = bench::seriesOptions(argc, argv, 300);
    QApplication app(argc, argv);
    // The process id in the name keeps two runs at the same time out of each other's folders.
    const fs::path work = fs::temp_directory_path() / ("bench_viewer_export_" + std::to_string(::getpid()));
    const fs::path prog = work / "prog", made = work / "made";
    fs::create_directories(prog / "Varkon-Server" / "Database");
    fs::create_directories(prog / "box");
    std::ofstream(prog / "Varkon-Server" / "ZelkServer.txt") << "-aet = ZELK\r\nPort = 104\r\n-od = " << (prog / "box").string()
                                                              << "/\r\n";
    bench::CtSeriesIds ids;
    const auto madeFiles = bench::makeCtSeries(made, opt.count, 512, 7, EXS_LittleEndianExplicit, &ids);
    if (madeFiles.empty()) bench::mismatch("could not make the series");
    {
        // The index object lives only in this block, so it is gone before the viewer's host is
        // started on the same program folder.
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
        db.SetImageRoot((prog / "box").string() + "/");
        db.Decompress = false;
        for (const auto& f : madeFiles) {
            db.FileToRegister = f;
            if (!db.RegisterImage()) bench::mismatch("could not register %s", f.c_str());
        }
    }
    auto host = std::make_unique<varkon::viewer::TStandaloneHost>(prog.string() + "/");
    host->Settings().ViewerFormWidth = 1280;
    host->Settings().ViewerFormHeight = 1024;
    // DCMTK's pictures carry neither ruler nor overlay text. Both are turned off on our side, here
    // and on the active view below, as they would count as grey level differences.
    host->Settings().ShowRuler = false;
    auto& v = host->Viewer();
    host->OpenLocalStudies({ids.study});
    // No event loop runs here, so the timer's tick is called by hand. It is what puts the first
    // image into dView1, which the next check needs.
    v.UpdateTimerTimer();
    if (v.dView(1)->DCMfilename().isEmpty()) bench::mismatch("dView1 shows nothing");
    v.ActivateViewer(v.dView(1));
    auto* act = v.getActViewer();
    act->setDCMoverlayOn(false);
    act->setDCMwinCenter(40);
    act->setDCMwinWidth(400);
    auto* part = v.ExportPart;
    // The export's external program is replaced by a stub that starts nothing and returns 0, so
    // the time covers the export alone.
    part->RunProgram = [](const std::string&, const std::vector<std::string>&, const std::string&, bool) { return 0; };
    // DCMTK is given the viewer's own file list in the viewer's order. That makes picture i the
    // same image on both sides and gives the two pairwise sorts the same input.
    const std::vector<std::string> files = v.ViewerSeriesTable().Files(0, act->ZelkactSrNb());
    if (int(files.size()) != opt.count) bench::mismatch("%zu files in the series", files.size());
    const fs::path raw = prog / "3D" / "data" / "raw", theirRaw = work / "dcmtk3d";
    const fs::path jpegOurs = work / "jpeg_ours", jpegTheirs = work / "jpeg_dcmtk";
    fs::create_directories(jpegOurs);
    // Answers the save question with a fixed name instead of a dialog. The export adds series and
    // image number to it, as in "series S0 I12.jpg", and the comparison below builds its names
    // from that pattern.
    part->AskSaveName = [&](const std::string&, const std::string&, const std::string&) {
        return (jpegOurs / "series.jpg").string();
    };
    // The export says at its end what it wrote; the bench answers that box itself.
    part->ShowInformation = [](const std::string&) {};

    auto ours3D = [&] {
        // A part left out by --only returns 1.0 instead of 0, so that its medians stay valid
        // divisors and its ratio prints as 1.00.
        if (opt.only == "jpeg") return 1.0;
        const auto t0 = Clock::now();
        if (!part->ExportTo3D()) bench::mismatch("ExportTo3D failed");
        return ms(t0, Clock::now());
    };
    auto theirs3D = [&] {
        if (opt.only == "jpeg") return 1.0;
        const auto t0 = Clock::now();
        dcmtk3D(files, theirRaw);
        return ms(t0, Clock::now());
    };
    auto oursJpeg = [&] {
        if (opt.only == "3d") return 1.0;
        const auto t0 = Clock::now();
        part->aktuelleSerie1Click();
        return ms(t0, Clock::now());
    };
    auto theirsJpeg = [&] {
        if (opt.only == "3d") return 1.0;
        const auto t0 = Clock::now();
        dcmtkJpeg(files, jpegTheirs);
        return ms(t0, Clock::now());
    };
    std::vector<double> a3, b3, aj, bj;
    for (int r = 0; r < opt.rounds; ++r) {
        // Even rounds start with our side and odd rounds with DCMTK, so that neither always gains
        // from files the other has just brought into the system's cache.
        if (r % 2 == 0) {
            a3.push_back(ours3D());
            b3.push_back(theirs3D());
            aj.push_back(oursJpeg());
            bj.push_back(theirsJpeg());
        } else {
            b3.push_back(theirs3D());
            a3.push_back(ours3D());
            bj.push_back(theirsJpeg());
            aj.push_back(oursJpeg());
        }
    }
    // Outputs agree.
    for (int k = 0; k < opt.count && opt.only != "jpeg"; ++k) {
        const std::string name = "Slices." + std::to_string(k);
        if (readAll(raw / name) != readAll(theirRaw / name)) bench::mismatch("%s differs", name.c_str());
    }
    // The loop above looks at the expected names only. Slices count from 0, so with 300 images a
    // file Slices.300 would be one too many.
    if (opt.only != "jpeg" && fs::exists(raw / ("Slices." + std::to_string(opt.count)))) bench::mismatch("too many slices");
    const int series = act->ZelkactSrNb();
    double worst = 0;
    for (int i = 0; i < opt.count && opt.only != "3d"; ++i) {
        const QImage o(QString::fromStdString((jpegOurs / ("series S" + std::to_string(series) + " I" + std::to_string(i) + ".jpg")).string()));
        const QImage t(QString::fromStdString((jpegTheirs / ("d" + std::to_string(i) + ".jpg")).string()));
        // A null image stands for a file that is missing or does not decode. The sizes must match
        // before the pixel loop, which uses our width and height for both pictures.
        if (o.isNull() || t.isNull() || o.size() != t.size()) bench::mismatch("picture %d: sizes differ", i);
        double sum = 0;
        for (int y = 0; y < o.height(); ++y)
            for (int x = 0; x < o.width(); ++x) sum += std::abs(qGray(o.pixel(x, y)) - qGray(t.pixel(x, y)));
        // The mean is taken per picture and the largest one kept, so a single bad picture is not
        // averaged away over the series. At 518 x 518, which is 268324 pixels, a sum of 536648 is
        // a mean of 2.
        worst = std::max(worst, sum / (o.width() * o.height()));
    }
    // Two scalers and two lossy encoders do not give equal pixels, so a tolerance is used here
    // where the raw slices must match exactly. With --only 3d the value stays 0 and passes.
    if (worst > 6) bench::mismatch("pictures differ by %.2f grey levels on average", worst);
    const auto s3a = bench::spread(a3), s3b = bench::spread(b3), sja = bench::spread(aj), sjb = bench::spread(bj);
    std::printf("load %s\n", bench::loadAverage().c_str());
    std::printf("3D export, %d slices 512x512: ours %.1f ms [%.1f-%.1f], DCMTK %.1f ms [%.1f-%.1f], DCMTK/ours %.2f\n", opt.count,
                s3a.median, s3a.lo, s3a.hi, s3b.median, s3b.lo, s3b.hi, s3b.median / s3a.median);
    std::printf("series as JPEG, %d pictures 518x518: ours %.1f ms [%.1f-%.1f], DCMTK %.1f ms [%.1f-%.1f], DCMTK/ours %.2f "
                "(largest mean difference %.2f grey levels)\n",
                opt.count, sja.median, sja.lo, sja.hi, sjb.median, sjb.lo, sjb.hi, sjb.median / sja.median, worst);
    // v is a reference to the host's viewer, so it is closed while the host still exists. The
    // folder is removed last, when the host no longer uses it.
    v.close();
    host.reset();
    if (!opt.keep) fs::remove_all(work);
    return 0;
}
