// Pictures to DICOM objects: N colour bitmaps of 1024 x 768 (made at bench time) each become a
// secondary-capture object. Ours does what the import does without widgets: all pictures are
// added first (AddImage: the picture library makes each preview object from the picture where it
// lies, MakePreviewObject, in the folder the form keeps previews in: a private RAM-backed folder
// while there is room, else the spool folder; no bitmap is written until an edit asks for one),
// then the run makes each final object from its preview with the typed data and new UIDs
// (CreateDCMFile), which drops the preview. DCMTK's side is img2dcm's code in-process (Image2Dcm
// with the BMP source and the secondary-capture output plug, saved as explicit little endian).
// The final objects of both sides go to the same file system. Rounds alternate the order;
// medians with ranges are reported. Each side starts from empty output folders (the form
// empties its spool folder when shown and its converter folder before each run) with no dirty
// pages left by the other side (sync outside the timed part). Outside the timed part every
// object's pixels are compared with img2dcm's, and every preview and final object with the one
// the general route makes from the same picture given as PNG (decoded by the picture reader and
// copied through memory, as every picture was before the direct route): all elements equal
// except the UIDs and times made anew.
#include <QImage>

#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/common/report.h"
#include "core/binding/dcm_base.h"
#include "exchange/import/import_objects.h"
#include "exchange/import/preview_folder.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/libi2d/i2d.h"
#include "dcmtk/dcmdata/libi2d/i2dbmps.h"
#include "dcmtk/dcmdata/libi2d/i2dplsc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace varkon::exchange;

namespace {

void makePictures(const fs::path& dir, int n) {
    std::mt19937 rng(5);
    for (int i = 0; i < n; ++i) {
        QImage img(1024, 768, QImage::Format_RGB888);
        for (int y = 0; y < 768; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < 1024; ++x) {
                row[3 * x] = uchar((x + i * 7) & 0xFF);
                row[3 * x + 1] = uchar((y * 3 + i) & 0xFF);
                row[3 * x + 2] = uchar(rng() & 0x3F);
            }
        }
        img.save(QString::fromStdString((dir / ("p" + std::to_string(i) + ".bmp")).string()), "BMP");
    }
}

// User and system CPU time of this process so far, in seconds.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Empty output folders and no dirty pages of the other side: the same start for both.
void freshStart(const std::vector<fs::path>& folders) {
    for (const auto& d : folders)
        for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    ::sync();
}

std::string fileSystemOf(const fs::path& p) {
    struct statfs s {};
    if (::statfs(p.c_str(), &s) != 0) return "?";
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(s.f_type));
        return hex;
    }
    }
}

// The adding part of our last run (the rest is the run's object making).
double addingSeconds = 0;

struct Times {
    double wall = 0, cpu = 0, adding = 0;
};

Times since(Clock::time_point t0, double cpu0) {
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpuSeconds() - cpu0, addingSeconds};
}

// Where AddImage keeps the preview objects: a private RAM-backed folder, else the spool folder.
PreviewFolder previewFolder;

Times ours(const fs::path& in, const fs::path& spool, const fs::path& conv, int n, varkon::core::TdcmImageClass& lib,
           bool general = false) {
    ImportContext ctx;
    ctx.ConverterFolder = conv.string() + "/";
    ctx.UIDSeed = "Bench";
    ctx.PictureLibrary = &lib;
    ImportFields f;
    f.PatientName = "Bench^Patient";
    f.PatientID = "B1";
    f.Modality = "SC";
    f.StudyDate = QDate(2024, 3, 5);
    const std::string study = "1.2.826.0.1.3680043.2.1143.7", series = "1.2.826.0.1.3680043.2.1143.8";
    const double cpu0 = cpuSeconds();
    std::vector<std::string> previews(static_cast<size_t>(n));
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string& dcm = previews[size_t(i)];
        if (general) {
            // The PNG straight to the picture library, which decodes it the general way.
            dcm = (spool / ("Image" + std::to_string(i + 1) + ".dcm")).string();
            lib.ConvertBitmapToDicom((in / ("p" + std::to_string(i) + ".png")).string(), dcm, varkon::core::TStudyInfo{},
                                     "", "", "", "", "Secondary Capture Sequence");
            continue;
        }
        // As AddImage: the folder for this picture's preview, then the preview object.
        const std::string picture = (in / ("p" + std::to_string(i) + ".bmp")).string();
        std::error_code ec;
        const uintmax_t bytes = fs::file_size(picture, ec);
        const std::string folder = previewFolder.For(ec ? 0 : bytes, spool.string() + "/");
        if (MakePreviewObject(lib, picture, false, folder, i + 1, dcm) != PreviewOutcome::Made)
            bench::mismatch("no preview object for picture %d", i);
    }
    addingSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (int i = 0; i < n; ++i) {
        const std::string& dcm = previews[size_t(i)];
        // The general route's objects stay: they are what the checks compare with.
        const std::string made = CreateDCMFile(ctx, f, ImportImageState{dcm, 0, 0, !general},
                                               "Image" + ImportNumberText(i + 1), "0001", ImportNumberText(i + 1), study,
                                               series);
        if (made.empty()) bench::mismatch("no object for picture %d", i);
    }
    return since(t0, cpu0);
}

Times theirs(const fs::path& in, const fs::path& out, int n) {
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        Image2Dcm i2d;
        i2d.setValidityChecking(true, true, true);
        I2DBmpSource* src = new I2DBmpSource();
        src->setImageFile((in / ("p" + std::to_string(i) + ".bmp")).string().c_str());
        I2DOutputPlugSC* plug = new I2DOutputPlugSC();
        DcmDataset* ds = nullptr;
        E_TransferSyntax ts = EXS_Unknown;
        OFCondition c = i2d.convertFirstFrame(src, plug, 1, ds, ts);
        if (c.good()) c = i2d.updateLossyCompressionInfo(src, 1, ds);
        if (c.bad()) bench::mismatch("img2dcm: %s", c.text());
        DcmFileFormat ff(ds);
        c = ff.saveFile((out / ("d" + std::to_string(i) + ".dcm")).string().c_str(), EXS_LittleEndianExplicit);
        if (c.bad()) bench::mismatch("save: %s", c.text());
        delete ds;
        delete src;
        delete plug;
    }
    return since(t0, cpu0);
}

// Every element of both files equal, except the values made anew for each object.
void sameObject(const std::string& a, const std::string& b) {
    static const std::set<DcmTagKey> fresh = {DcmTagKey(0x0002, 0x0003), DcmTagKey(0x0008, 0x0018), DcmTagKey(0x0008, 0x0012),
                                              DcmTagKey(0x0008, 0x0013), DcmTagKey(0x0008, 0x0030), DcmTagKey(0x0008, 0x0031),
                                              DcmTagKey(0x0008, 0x0032), DcmTagKey(0x0008, 0x0033), DcmTagKey(0x0020, 0x000D),
                                              DcmTagKey(0x0020, 0x000E)};
    DcmFileFormat fa, fb;
    if (fa.loadFile(a.c_str()).bad() || fb.loadFile(b.c_str()).bad()) bench::mismatch("cannot read %s or %s", a.c_str(), b.c_str());
    const std::array<std::array<DcmItem*, 2>, 2> items{{{fa.getMetaInfo(), fb.getMetaInfo()}, {fa.getDataset(), fb.getDataset()}}};
    for (const auto& it : items) {
        if (it[0]->card() != it[1]->card()) bench::mismatch("%s and %s differ in their number of elements", a.c_str(), b.c_str());
        for (unsigned long k = 0; k < it[0]->card(); ++k) {
            DcmElement* x = it[0]->getElement(k);
            DcmElement* y = it[1]->getElement(k);
            if (x->getTag() != y->getTag()) bench::mismatch("%s: element %lu differs in its tag", a.c_str(), k);
            if (fresh.count(x->getTag())) continue;
            const Uint32 lx = x->getLength(), ly = y->getLength();
            bool same = lx == ly;
            if (same && x->isaString()) {
                OFString sx, sy;
                same = x->getOFStringArray(sx).good() && y->getOFStringArray(sy).good() && sx == sy;
            } else if (same) {
                // Binary values (numbers, pixel data) byte for byte.
                Uint8* vx = nullptr;
                Uint8* vy = nullptr;
                const bool bytes = x->getUint8Array(vx).good() && y->getUint8Array(vy).good();
                Uint16* wx = nullptr;
                Uint16* wy = nullptr;
                if (bytes) same = std::memcmp(vx, vy, lx) == 0;
                else if (x->getUint16Array(wx).good() && y->getUint16Array(wy).good()) same = std::memcmp(wx, wy, lx) == 0;
                else {
                    OFString sx, sy;
                    same = x->getOFStringArray(sx).good() && y->getOFStringArray(sy).good() && sx == sy;
                }
            }
            if (!same)
                bench::mismatch("%s and %s differ in %s", a.c_str(), b.c_str(), x->getTag().toString().c_str());
        }
    }
}

std::vector<uint8_t> pixels(const std::string& file) {
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str()).bad()) bench::mismatch("cannot read %s", file.c_str());
    const Uint8* p = nullptr;
    unsigned long len = 0;
    if (ff.getDataset()->findAndGetUint8Array(DCM_PixelData, p, &len).bad()) bench::mismatch("no pixels in %s", file.c_str());
    return std::vector<uint8_t>(p, p + len);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    const fs::path root = fs::temp_directory_path() / ("bench-import-" + std::to_string(::getpid()));
    const fs::path in = root / "in", spool = root / "Spooler", conv = root / "Converter", out = root / "dcmtk";
    for (const auto& d : {in, spool, conv, out}) fs::create_directories(d);
    const std::string previews = previewFolder.For(0, spool.string() + "/");
    std::printf("final objects: ours to %s, DCMTK to %s (%s); our preview objects to %s (%s)\n", conv.c_str(),
                out.c_str(), fileSystemOf(root).c_str(), previews.c_str(), fileSystemOf(previews).c_str());
    makePictures(in, n);
    varkon::core::TdcmImageClass lib;
    // "ours" or "theirs" as the third argument: that side alone, round after round, unchecked
    // (for profiling one side).
    if (argc > 3) {
        const std::string side = argv[3];
        for (int r = 0; r < rounds; ++r) {
            freshStart(side == "ours" ? std::vector<fs::path>{spool, conv, previews} : std::vector<fs::path>{out});
            const Times t = side == "ours" ? ours(in, spool, conv, n, lib) : theirs(in, out, n);
            std::printf("%s round %d: %.3f s, CPU %.3f s", side.c_str(), r, t.wall, t.cpu);
            if (side == "ours") std::printf(", adding %.3f s", addingSeconds);
            std::printf("\n");
        }
        fs::remove_all(root);
        return 0;
    }
    // The same pictures as PNG, which the picture library reads the general way.
    const fs::path ref = root / "reference", refSpool = root / "refSpool", refConv = root / "refConverter";
    for (const auto& d : {ref, refSpool, refConv}) fs::create_directories(d);
    for (int i = 0; i < n; ++i) {
        const QImage p(QString::fromStdString((in / ("p" + std::to_string(i) + ".bmp")).string()));
        p.save(QString::fromStdString((ref / ("p" + std::to_string(i) + ".png")).string()), "PNG");
    }
    ours(ref, refSpool, refConv, n, lib, true);
    // The preview objects, which the timed runs remove once their final objects are made, are
    // checked here: made the same way, kept.
    for (int i = 0; i < n; ++i) {
        std::string dcm;
        if (MakePreviewObject(lib, (in / ("p" + std::to_string(i) + ".bmp")).string(), false, previews, i + 1, dcm) !=
            PreviewOutcome::Made)
            bench::mismatch("no preview object for picture %d", i);
        sameObject(dcm, (refSpool / ("Image" + std::to_string(i + 1) + ".dcm")).string());
        fs::remove(dcm);
    }
    fs::remove_all(refSpool);
    std::vector<Times> a, b;
    auto runOurs = [&] {
        freshStart({spool, conv, previews});
        a.push_back(ours(in, spool, conv, n, lib));
    };
    auto runTheirs = [&] {
        freshStart({out});
        b.push_back(theirs(in, out, n));
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        for (int i = 0; i < n; ++i) {
            const std::string fin = "Image" + ImportNumberText(i + 1) + ".dcm";
            const auto mine = pixels((conv / fin).string());
            const auto other = pixels((out / ("d" + std::to_string(i) + ".dcm")).string());
            if (mine != other) bench::mismatch("pixels of picture %d differ (%zu vs %zu bytes)", i, mine.size(), other.size());
            sameObject((conv / fin).string(), (refConv / fin).string());
            if (fs::exists(previews + "Image" + std::to_string(i + 1) + ".dcm") ||
                fs::exists(spool / ("Image" + std::to_string(i + 1) + ".dcm")))
                bench::mismatch("the preview object of picture %d is left after its final object was made", i);
        }
    }
    auto walls = [](const std::vector<Times>& t) {
        std::vector<double> v;
        for (const Times& x : t) v.push_back(x.wall);
        return bench::spread(v);
    };
    auto cpus = [](const std::vector<Times>& t) {
        std::vector<double> v;
        for (const Times& x : t) v.push_back(x.cpu);
        return bench::spread(v);
    };
    const bench::Spread ourS = walls(a), theirS = walls(b), ourC = cpus(a), theirC = cpus(b);
    std::vector<double> adding;
    for (const Times& x : a) adding.push_back(x.adding);
    const bench::Spread ourA = bench::spread(adding);
    std::printf("pictures to DICOM: %d x 1024x768 RGB BMP, %d rounds, load %s\n", n, rounds, bench::loadAverage().c_str());
    std::printf("  ours  (preview object + final object): median %.3f s (%.3f .. %.3f), CPU %.3f s (%.3f .. %.3f)\n",
                ourS.median, ourS.lo, ourS.hi, ourC.median, ourC.lo, ourC.hi);
    std::printf("        of which adding (preview objects): median %.3f s\n", ourA.median);
    std::printf("  DCMTK (Image2Dcm BMP -> SC):           median %.3f s (%.3f .. %.3f), CPU %.3f s (%.3f .. %.3f)\n",
                theirS.median, theirS.lo, theirS.hi, theirC.median, theirC.lo, theirC.hi);
    std::printf("  ratio DCMTK/ours: wall %.2f, CPU %.2f\n", theirS.median / ourS.median, theirC.median / ourC.median);
    fs::remove_all(root);
    return 0;
}
