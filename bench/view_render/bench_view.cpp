// The image view's render against DCMTK's dcmimgle, in-process, same files, same run:
//  1. window change to the 8-bit picture on a 512 x 512 16-bit CT and a 2048 x 2500 16-bit CR
//     (ours: SetWinWidth after the centre; DCMTK: DicomImage::setWindow + getOutputData(8));
//  2. frame stepping through a 300-frame 512 x 512 file, uncompressed and JPEG lossless: read and
//     render per frame (DCMTK: partial access, processNextFrames, setWindow, getOutputData(8));
//  3. opening a folder stack of 1000 files: time to the whole stack ordered with its first image
//     shown (DCMTK: every header loaded and sorted by Instance Number, the first image rendered).
// Outputs are compared outside the timing: the pictures must agree with dcmimgle's to a grey
// level, the stack must be in the same order on both sides, else the run stops. Alternating
// order, at least 5 rounds, medians and the range of the ratio reported with the load average.
//   bench_view_render [rounds] [work folder]
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "platform/process.h"
#include "view/render/view_engine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varkon::view::render::ViewEngine;

namespace {

// Writes one monochrome image of 12-bit values in 16-bit words; pixels must hold rows x cols x
// frames entries. The instance number also becomes the z position, so sorting a folder by Instance
// Number or by position gives the same order. The default series UID puts files written without
// one into a single series.
void writeImage(const fs::path& file, int rows, int cols, int frames, int instance, const char* modality,
                const std::vector<Uint16>& pixels, const std::string& series = "1.2.826.0.1.3680043.9.7433.2.77") {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    const std::string n = std::to_string(instance);
    // The CT storage class is chosen by the first two letters "CT"; another modality is filed as
    // computed radiography.
    ds->putAndInsertString(DCM_SOPClassUID, modality[0] == 'C' && modality[1] == 'T' ? UID_CTImageStorage
                                                                                     : UID_ComputedRadiographyImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.9.7433.3." + n).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7433.1.77");
    ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    ds->putAndInsertString(DCM_Modality, modality);
    ds->putAndInsertString(DCM_PatientName, "Bench^Patient");
    ds->putAndInsertString(DCM_PatientID, "B1");
    ds->putAndInsertString(DCM_StudyDate, "20240131");
    ds->putAndInsertString(DCM_SeriesDescription, "bench");
    ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
    ds->putAndInsertString(DCM_ImagePositionPatient, ("-125\\-125\\" + n).c_str());
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    ds->putAndInsertString(DCM_SliceThickness, "1");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
    ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(cols));
    if (frames > 1) ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The DCMTK side of the frame and folder runs passes this same 40/400 to setWindow, while the
    // engine side there sets no window at all. Changing the values here means changing those calls
    // too.
    ds->putAndInsertString(DCM_WindowCenter, "40");
    ds->putAndInsertString(DCM_WindowWidth, "400");
    // Stored values are shifted down by 1024: the disc's middle in frame 0, 1064 plus up to 31 of
    // noise, becomes 40 to 71, and the background, 24 plus noise, becomes -1000 to -969.
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    ff.saveFile(file.c_str(), EXS_LittleEndianExplicit);
}

// The pixels depend on nothing but the arguments, so the same call gives the same picture again.
// Frames lie one after another, each row by row.
std::vector<Uint16> picture(int rows, int cols, int frames, uint32_t seed) {
    std::vector<Uint16> p(size_t(rows) * size_t(cols) * size_t(frames));
    for (size_t i = 0; i < p.size(); ++i) {
        // Splits the running index into frame and place within it: for 512 x 512, i = 262657 is
        // frame 1, k = 513, which gives y = 1 and x = 1.
        const size_t f = i / (size_t(rows) * size_t(cols)), k = i % (size_t(rows) * size_t(cols));
        const size_t y = k / size_t(cols), x = k % size_t(cols);
        // Both axes are scaled by half the width, so the disc stays round in a picture that is not
        // square: at 2048 columns its edge, r = 0.9, lies about 922 pixels from the centre.
        const double r = std::hypot(double(x) - cols / 2.0, double(y) - rows / 2.0) / (cols / 2.0);
        // The product is cut to 32 bits and its top five bits are kept, which gives noise from 0
        // to 31.
        uint32_t noise = static_cast<uint32_t>((i + seed) * 2654435761u) >> 27;
        // The disc brightens by one per frame and starts over after 50, so neighbouring frames
        // differ. The largest sum stays below 1415; the clamp holds the 12-bit range declared in
        // writeImage should the formula change.
        p[i] = static_cast<Uint16>(std::clamp<int>(int(r < 0.9 ? 1024 + 40 + (r * 300) + f % 50 : 24) + int(noise), 0, 4095));
    }
    return p;
}

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Sorts its own copy, so the caller's round order, which report pairs by index, is kept. The list
// must not be empty; an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounding of the window's edges may differ by one grey level; anything more is a fault.
constexpr int kTolerance = 1;

// Largest difference between our 8-bit picture (grey through its colour table) and DCMTK's.
int compare(const ViewEngine& e, const Uint8* dcmtk, size_t n) {
    const auto& p = e.Shown();
    // 999 lies far above kTolerance, so a missing picture, another depth or another size stops the
    // run as a mismatch instead of being compared.
    if (!dcmtk || p.Bits != 8 || p.Data.size() != n) return 999;
    int worst = 0;
    // Data holds indices into the colour table, so the grey level is the low byte of the looked-up
    // entry, not the index itself.
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(p.Colors[p.Data[i]] & 0xFF) - int(dcmtk[i])));
    return worst;
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs, double units,
            const char* unit) {
    const double a = median(ours), b = median(theirs);
    std::vector<double> ratios;
    // Times of the same round are divided, DCMTK's by ours, so a value above 1 means ours was
    // faster. The ratio printed before the range is taken from the two medians instead.
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(theirs[i] / ours[i]);
    const bench::Spread q = bench::spread(ratios);
    std::printf("%-44s ours %9.3f ms  dcmimgle %9.3f ms  ratio %5.2f (per round %.2f-%.2f)", what, a, b, b / a, q.lo,
                q.hi);
    // Units are the work done in one measured time: 300 frames in 1500 ms print as 200 frames/s.
    // Zero leaves the rate out.
    if (units > 0) std::printf("  (%.0f vs %.0f %s)", units * 1000.0 / a, units * 1000.0 / b, unit);
    std::printf("\n");
}

void windowBench(const fs::path& file, const char* what, int rounds, int changes) {
    ViewEngine e;
    // Fitting is off and the zoom is 100 percent so that the shown picture has one entry per image
    // pixel; compare refuses a picture of another size.
    e.BestFitZoom = false;
    e.ZoomPct = 100;
    e.SetFileName(file.string());
    // Both sides open the file once, here, so reading and decoding stay out of the timed window
    // changes.
    DicomImage img(file.c_str());
    if (img.getStatus() != EIS_Normal) {
        bench::mismatch("dcmimgle cannot read %s", file.c_str());
    }
    const size_t n = size_t(img.getWidth()) * size_t(img.getHeight());
    // Same output first.
    e.WinCenter = 100;
    // The centre is a plain field and the render happens in this call, so the centre has to be
    // assigned first; the other way round the picture would be drawn with the previous one.
    e.SetWinWidth(700);
    img.setWindow(100, 700);
    const int worst = compare(e, static_cast<const Uint8*>(img.getOutputData(8)), n);
    std::printf("%s: largest difference to dcmimgle %d grey levels\n", what, worst);
    if (worst > kTolerance) bench::mismatch("%s: the picture differs from dcmimgle's by %d grey levels", what, worst);
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        auto runOurs = [&] {
            const auto t0 = Clock::now();
            for (int i = 0; i < changes; ++i) {
                // Each step asks for a different window, so a picture cannot simply be reused: 200
                // changes run the centre from 40 to 239 and the width from 400 to 798. DCMTK gets
                // the same sequence.
                e.WinCenter = 40 + i;
                e.SetWinWidth(400 + 2 * i);
            }
            ours.push_back(ms(t0, Clock::now()) / changes);
        };
        auto runTheirs = [&] {
            const auto t0 = Clock::now();
            for (int i = 0; i < changes; ++i) {
                img.setWindow(40 + i, 400 + 2 * i);
                // setWindow only stores the values; the 8-bit picture is made by getOutputData, so
                // this call belongs inside the timing.
                if (!img.getOutputData(8)) std::abort();
            }
            theirs.push_back(ms(t0, Clock::now()) / changes);
        };
        // Even rounds start with ours and odd ones with DCMTK, so neither side always runs on
        // caches the other has warmed.
        if (r % 2) {
            runTheirs();
            runOurs();
        } else {
            runOurs();
            runTheirs();
        }
    }
    report(what, ours, theirs, 1, "changes/s");
}

void frameBench(const fs::path& file, const char* what, int rounds, int frames) {
    std::vector<double> ours, theirs;
    // Same output first: frame 7 of both.
    {
        ViewEngine e;
        e.BestFitZoom = false;
        e.ZoomPct = 100;
        // The suffix counts frames from 1 while DicomImage's start frame counts from 0, so #FRM7
        // is compared with frame 6 there.
        e.SetFileName(file.string() + "#FRM7");
        DicomImage img(file.c_str(), CIF_UsePartialAccessToPixelData, 6, 1);
        img.setWindow(40, 400);
        const int worst = compare(e, static_cast<const Uint8*>(img.getOutputData(8)), 512 * 512);
        std::printf("%s: frame 7 largest difference to dcmimgle %d grey levels\n", what, worst);
        if (worst > kTolerance)
            bench::mismatch("%s: frame 7 differs from dcmimgle's by %d grey levels", what, worst);
    }
    for (int r = 0; r < rounds; ++r) {
        auto runOurs = [&] {
            const auto t0 = Clock::now();
            // A new engine per round puts opening the file inside the time, as the DicomImage
            // built in runTheirs does for DCMTK.
            ViewEngine e;
            e.BestFitZoom = false;
            e.ZoomPct = 100;
            e.SetFileName(file.string());
            // SetFileName has already shown frame 1, so 300 frames are one opening and 299 steps.
            for (int f = 2; f <= frames; ++f) e.SetSlice(f);
            if (e.Slice() != frames || e.Failed()) std::abort();
            ours.push_back(ms(t0, Clock::now()));
        };
        auto runTheirs = [&] {
            const auto t0 = Clock::now();
            // Partial access with a count of 1 holds one frame at a time, starting at the first.
            DicomImage img(file.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
            for (int f = 1; f <= frames; ++f) {
                img.setWindow(40, 400);
                if (!img.getOutputData(8)) std::abort();
                // No advance after the last frame, since none follows it.
                if (f < frames) img.processNextFrames(1);
            }
            theirs.push_back(ms(t0, Clock::now()));
        };
        if (r % 2) {
            runTheirs();
            runOurs();
        } else {
            runOurs();
            runTheirs();
        }
    }
    report(what, ours, theirs, frames, "frames/s");
}

void folderBench(const fs::path& dir, int rounds, int count) {
    std::vector<double> ours, theirs, oursFirst, theirsFirst;
    std::vector<std::string> orderOurs, orderTheirs;
    for (int r = 0; r < rounds; ++r) {
        auto runOurs = [&] {
            const auto t0 = Clock::now();
            ViewEngine e;
            e.BestFitZoom = false;
            e.ZoomPct = 100;
            e.SetLoadMultipleFiles(true);
            // Has to be set before SetFileName, which does the loading and would otherwise show
            // the first image unrecorded. The handler refers to t0, which is declared before the
            // engine and so outlives it.
            e.FrameShown = [&] { oursFirst.push_back(ms(t0, Clock::now())); };
            e.SetFileName((dir / "img00001.dcm").string());
            ours.push_back(ms(t0, Clock::now()));
            if (e.UsableCount() != count || e.Failed())
                bench::mismatch("round %d: our stack holds %d usable files", r + 1, e.UsableCount());
            // The names are collected after the time is taken; the last path component is enough,
            // as both sides read the same folder.
            orderOurs.clear();
            for (const auto& f : e.StackFiles()) orderOurs.push_back(fs::path(f).filename().string());
        };
        auto runTheirs = [&] {
            const auto t0 = Clock::now();
            {
                // The opened file shown first, as a viewer would.
                DicomImage first((dir / "img00001.dcm").c_str());
                first.setWindow(40, 400);
                if (!first.getOutputData(8)) std::abort();
                theirsFirst.push_back(ms(t0, Clock::now()));
            }
            std::vector<std::pair<long, std::string>> order;
            for (const auto& ent : fs::directory_iterator(dir)) {
                DcmFileFormat ff;
                // Values above 1 KB (the pixel data) stay in the file.
                if (ff.loadFile(ent.path().c_str(), EXS_Unknown, EGL_noChange, 1024, ERM_autoDetect).bad())
                    continue;
                // A file without an Instance Number keeps 0 and sorts to the front.
                long inst = 0;
                ff.getDataset()->findAndGetLongInt(DCM_InstanceNumber, inst);
                order.emplace_back(inst, ent.path().string());
            }
            // Directory iteration has no defined order, so the sort is what builds the stack;
            // equal numbers fall back to the path.
            std::sort(order.begin(), order.end());
            // This is a different file from the one shown above: the names run backwards, so
            // img00001.dcm carries number 1000 and the front of the sorted list is img01000.dcm
            // with number 1.
            DicomImage img(order.front().second.c_str());
            img.setWindow(40, 400);
            if (!img.getOutputData(8) || order.size() != size_t(count)) std::abort();
            theirs.push_back(ms(t0, Clock::now()));
            orderTheirs.clear();
            for (const auto& o : order) orderTheirs.push_back(fs::path(o.second).filename().string());
        };
        if (r % 2) {
            runTheirs();
            runOurs();
        } else {
            runOurs();
            runTheirs();
        }
        if (orderOurs != orderTheirs) bench::mismatch("round %d: the stacks are in different orders", r + 1);
    }
    report("folder stack of 1000 files: first image shown", oursFirst, theirsFirst, 0, "");
    report("folder stack of 1000 files: whole stack ordered", ours, theirs, 0, "");
}

}  // namespace

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // Must come before the JPEG lossless file is opened; without the registered decoders dcmimgle
    // cannot unpack its frames.
    DJDecoderRegistration::registerCodecs();
    // Fewer than five rounds, or an argument that is not a number (atoi gives 0), becomes five.
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "varkon_bench_view";
    fs::create_directories(work);
    const fs::path ct = work / "ct512.dcm", cr = work / "cr2048.dcm", mf = work / "mf300.dcm", mfj = work / "mf300_jll.dcm";
    // Files already in the work folder are used again, so after a change to writeImage or picture
    // the folder must be emptied or the old images are measured.
    if (!fs::exists(ct)) writeImage(ct, 512, 512, 1, 1, "CT", picture(512, 512, 1, 1));
    // Rows come before columns here: 2500 rows of 2048 pixels.
    if (!fs::exists(cr)) writeImage(cr, 2500, 2048, 1, 1, "CR", picture(2500, 2048, 1, 2));
    if (!fs::exists(mf)) writeImage(mf, 512, 512, 300, 1, "CT", picture(512, 512, 300, 3));
    if (!fs::exists(mfj)) {
        // dcmcjpeg is started as a separate program and must be installed; its lossless mode
        // leaves the pixels of both multi-frame files equal.
        auto r = varkon::platform::runProcess({"dcmcjpeg", "+e1", mf.string(), mfj.string()}, std::chrono::minutes(10));
        if (r.exitCode != 0) bench::mismatch("dcmcjpeg failed: %s", r.err.c_str());
    }
    const fs::path folder = work / "folder1000";
    // img01000.dcm is written last, so its presence stands for a complete folder; a run broken off
    // earlier writes the files again.
    if (!fs::exists(folder / "img01000.dcm")) {
        fs::create_directories(folder);
        // The files share one picture, so they differ in their headers alone.
        const auto px = picture(256, 256, 1, 4);
        for (int i = 1; i <= 1000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img%05d.dcm", i);
            // Names run against the Instance Numbers, so ordering has work to do.
            writeImage(folder / name, 256, 256, 1, 1001 - i, "CT", px);
        }
    }
    std::printf("rounds: %d, load average %s\n", rounds, bench::loadAverage().c_str());
    windowBench(ct, "window change, 512 x 512 CT", rounds, 200);
    // This picture has about 20 times the pixels of the CT, 5,120,000 against 262,144, so a tenth
    // of the changes still gives a long enough round.
    windowBench(cr, "window change, 2048 x 2500 CR", rounds, 20);
    frameBench(mf, "300 frames 512 x 512, uncompressed", rounds, 300);
    frameBench(mfj, "300 frames 512 x 512, JPEG lossless", rounds, 300);
    // The count must equal the number of readable files in the folder; a stray DICOM file there
    // stops the run.
    folderBench(folder, rounds, 1000);
    std::printf("load average at the end %s\n", bench::loadAverage().c_str());
    return 0;
}
