#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <sstream>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>

#include "controls/widgets/node_wait_dialog.h"
#include "core/binding/dcm_base.h"
#include "core/translate/translation.h"
#include "exchange/import/import_dialogs.h"
#include "exchange/import/import_form.h"
#include "exchange/import/tests/import_fixture.h"
#include "exchange/import/small_dialogs.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/full_disc.h"
#include "platform/testing/next_modal.h"
#include "platform/testing/tempdir.h"
#include "platform/text_lines.h"
#include "platform/text1252.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
using varkon::zondra::TagText;
namespace fs = std::filesystem;

namespace {

void onNextDialog(std::function<void(QWidget*)> fn, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    varkon::testing::OnNextModal(std::move(fn), {}, within);
}

// Answers the question after the run with the named button.
void answer(const char* button) {
    onNextDialog([button](QWidget* w) {
        ASSERT_EQ(w->objectName(), "ImportInfoDialog");
        QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
    });
}

QImage picture(int w, int h, QRgb colour, QRgb corner) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    for (int y = 0; y < h / 4; ++y)
        for (int x = 0; x < w / 4; ++x) img.setPixel(x, y, corner);
    return img;
}

// The strongest channel in the lower right part of a thumbnail (the picture's main colour).
char dominant(const QImage& img) {
    const QRgb p = img.pixel(img.width() * 2 / 3, img.height() * 2 / 3);
    if (qRed(p) > qGreen(p) + 20 && qRed(p) > qBlue(p) + 20) return 'r';
    if (qGreen(p) > qRed(p) + 20 && qGreen(p) > qBlue(p) + 20) return 'g';
    if (qBlue(p) > qRed(p) + 20 && qBlue(p) > qGreen(p) + 20) return 'b';
    return '?';
}

void dropOnto(QWidget* target, const QString& thumbName) {
    QMimeData mime;
    mime.setData(kThumbMime, thumbName.toLatin1());
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// A grey TIFF file of four strips with its directory at the front, as scanners write it, so that
// a cut keeps the directory and loses rows: uncompressed (1) or PackBits (32773). stripsListed
// below 4 leaves strips out of the directory's tables (0: a directory without strips).
std::string frontDirectoryTiff(uint32_t w, uint32_t h, uint16_t compression, uint16_t bits = 8,
                               uint32_t stripsListed = 4) {
    const uint32_t rowsPerStrip = h / 4;
    std::vector<std::string> strips(4);
    for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t y = s * rowsPerStrip; y < (s + 1) * rowsPerStrip; ++y) {
            std::string row(w, '\0');
            for (uint32_t x = 0; x < w; ++x) row[x] = char((x * 4 + y) & 255);
            if (compression == 32773)  // literal runs of at most 128 bytes
                for (uint32_t x = 0; x < w; x += 128) {
                    const uint32_t n = std::min<uint32_t>(128, w - x);
                    strips[s] += char(n - 1) + row.substr(x, n);
                }
            else
                strips[s] += row;
        }
    std::string f;
    auto u16 = [&f](uint32_t v) { f += char(v & 255), f += char(v >> 8 & 255); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const uint32_t entries = 9, tables = 8 + 2 + entries * 12 + 4, pixels = tables + 32;
    f = "II*";
    f += '\0';
    u32(8);
    u16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32(count);
        type == 3 ? (u16(value), u16(0)) : u32(value);
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 1, bits);
    entry(259, 3, 1, compression);
    entry(262, 3, 1, 1);
    entry(273, 4, stripsListed, tables);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, stripsListed, tables + 16);
    u32(0);
    for (uint32_t s = 0, at = pixels; s < 4; at += uint32_t(strips[s].size()), ++s) u32(at);
    for (const std::string& strip : strips) u32(uint32_t(strip.size()));
    for (const std::string& strip : strips) f += strip;
    return f;
}

class ImportForm : public varkon::exchange::testing::TImportFixture {
protected:
    ImportForm() : TImportFixture("importform") {}
    std::string pictures;

    void SetUp() override {
        TImportEnvironment env = MakeEnvironment();
        pictures = (t / "pictures").string() + "/";
        fs::create_directories(pictures);
        env.InstitutionName = "Test Clinic";
        form = std::make_unique<TImport2DcmForm>(env);
    }
    std::string bmp(const std::string& name, QRgb colour, QRgb corner = qRgb(255, 255, 255), int w = 64, int h = 48) {
        const std::string f = pictures + name;
        EXPECT_TRUE(picture(w, h, colour, corner).save(QString::fromStdString(f)));
        return f;
    }
    void show(int tag = 0) {
        form->Tag = tag;
        form->show();
        QApplication::processEvents();
    }
    // Where the form keeps the preview objects of added pictures.
    std::string previews() const {
        return form->Previews.Folder().empty() ? program + "Spooler/" : form->Previews.Folder();
    }
    std::vector<int> tags() const {
        std::vector<int> v;
        for (int i = 1; i <= form->ImportImageCount; ++i) v.push_back(form->Thumb(i) ? form->Thumb(i)->Tag : -1);
        return v;
    }
    // storescp as the program's own store server, filing into `store`, and the form shown
    // sending there.
    std::unique_ptr<varkon::testing::DcmtkPeer> showWithStoreServer(const std::string& store) {
        fs::create_directories(store);
        auto scp = std::make_unique<varkon::testing::DcmtkPeer>(
            std::vector<std::string>{"storescp", "-aet", "OLVETSERVER", "-od", store, "{port}"});
        EXPECT_TRUE(scp->running());
        form->Env.UseStoreInImportModule = true;
        form->Env.StorePort = std::to_string(scp->port());
        show();
        return scp;
    }
};

}  // namespace

TEST_F(ImportForm, ThumbnailsReorderWasteBinAndPreview) {
    show();
    EXPECT_EQ(form->objectName(), "Import2DcmForm");
    EXPECT_EQ(form->windowTitle(), "Dicom Bilder erzeugen");
    EXPECT_FALSE(form->Imp2DCMBtn->isVisible());
    const std::string a = bmp("a.bmp", qRgb(200, 0, 0)), b = bmp("b.bmp", qRgb(0, 200, 0));
    QImage jpeg = picture(80, 40, qRgb(0, 0, 200), qRgb(255, 255, 0));
    const std::string c = pictures + "c.jpg";
    ASSERT_TRUE(jpeg.save(QString::fromStdString(c), "JPEG", 95));
    // The dialog's list a, b, c is added as b, c, a.
    form->AddFiles({a, b, c});
    ASSERT_EQ(form->ImportImageCount, 3);
    EXPECT_TRUE(form->Imp2DCMBtn->isVisible());
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 3}));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(form->Thumb(i)->geometry(), QRect(100 * (i - 1), 0, 90, 90));
        // Pictures not edited leave only their objects: no bitmap and no copy of the origin.
        EXPECT_TRUE(fs::exists(previews() + "Image" + std::to_string(i) + ".dcm"));
        EXPECT_FALSE(fs::exists(previews() + "Image" + std::to_string(i) + ".dcm.bak"));
        EXPECT_FALSE(fs::exists(previews() + "Image" + std::to_string(i) + ".bmp"));
    }
    // b was added first: green thumbnail, 90 wide and 68 high (48 / 64 x 90 rounded).
    EXPECT_EQ(form->Thumb(1)->Picture.size(), QSize(90, 68));
    EXPECT_EQ(dominant(form->Thumb(1)->Picture), 'g');
    EXPECT_EQ(dominant(form->Thumb(2)->Picture), 'b');
    EXPECT_EQ(dominant(form->Thumb(3)->Picture), 'r');
    EXPECT_EQ(form->ImportViewStates.size(), 5u);
    EXPECT_EQ(form->ImportViewStates[1].FileName.toStdString(), previews() + "Image1.dcm");

    // The first onto the third: it moves to the end, the others one to the left.
    dropOnto(form->Thumb(3), "Thumb1");
    EXPECT_EQ(tags(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(dominant(form->Thumb(1)->Picture), 'b');
    EXPECT_EQ(dominant(form->Thumb(3)->Picture), 'g');
    // A double click on the third shows the image added first.
    QTest::mouseDClick(form->Thumb(3), Qt::LeftButton);
    EXPECT_EQ(form->PreviewImage->DCMfilename().toStdString(), previews() + "Image1.dcm");
    EXPECT_EQ(form->PreviewImage->property("Tag").toInt(), 1);
    // The second dropped onto the preview shows its image.
    dropOnto(form->PreviewImage, "Thumb2");
    EXPECT_EQ(form->PreviewImage->property("Tag").toInt(), 3);
    // Back to the front: the third onto the first.
    dropOnto(form->Thumb(1), "Thumb3");
    EXPECT_EQ(tags(), (std::vector<int>{1, 2, 3}));
    dropOnto(form->Thumb(3), "Thumb1");
    // Onto the waste bin: two thumbnails with data indices 2 and 3 stay.
    dropOnto(form->DeleteImage, "Thumb3");
    QApplication::processEvents();
    EXPECT_EQ(form->ImportImageCount, 2);
    EXPECT_EQ(tags(), (std::vector<int>{2, 3}));
    EXPECT_EQ(form->Thumb(3), nullptr);
    EXPECT_TRUE(form->Imp2DCMBtn->isVisible());
    dropOnto(form->DeleteImage, "Thumb1");
    dropOnto(form->DeleteImage, "Thumb1");
    QApplication::processEvents();
    EXPECT_EQ(form->ImportImageCount, 0);
    EXPECT_FALSE(form->Imp2DCMBtn->isVisible());
    EXPECT_FALSE(form->PreviewImage->ImageLoaded());
    // Five pictures: the fifth sits at 400; a double click on the strip clears it.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(form->AddImage(a));
    EXPECT_EQ(form->Thumb(5)->geometry().left(), 400);
    EXPECT_EQ(form->Thumb(5)->Tag, 5);
    QTest::mouseDClick(form->Panel2, Qt::LeftButton, {}, QPoint(2, 2));
    QApplication::processEvents();
    EXPECT_EQ(form->ImportImageCount, 0);
    // The user's pictures are untouched: no ".bak" or ".bmp" beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()), 3);
}

TEST_F(ImportForm, TiffAndDicomFilesAndUnreadablePictures) {
    show();
    // II and MM, LZW, by libtiff's tools and by the scanner test back end.
    QImage src = picture(40, 30, qRgb(10, 120, 240), qRgb(250, 5, 5));
    const std::string plain = pictures + "plain.tif";
    ASSERT_TRUE(src.save(QString::fromStdString(plain), "TIFF"));
    struct Make {
        std::string name;
        std::vector<std::string> argv;
    };
    const Make makes[] = {
        {"mm.TIF", {"tiffcp", "-B", plain, pictures + "mm.TIF"}},
        {"lzw.tiff", {"tiffcp", "-c", "lzw", plain, pictures + "lzw.tiff"}},
    };
    for (const Make& m : makes) ASSERT_EQ(zfix::run(m.argv).exitCode, 0) << m.name;
    for (const std::string name : {"plain.tif", "mm.TIF", "lzw.tiff"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(form->AddImage(pictures + name));
        const std::string spooled = program + "Spooler/" + fs::path(name).stem().string() + ".bmp";
        QImage back(QString::fromStdString(spooled));
        ASSERT_EQ(back.size(), QSize(40, 30));
        EXPECT_EQ(back.pixel(2, 2), qRgb(250, 5, 5));
        EXPECT_EQ(back.pixel(30, 20), qRgb(10, 120, 240));
    }
    auto scan = zfix::run({"scanimage", "-d", "test", "--format=tiff", "--mode", "Color", "-x", "20", "-y", "20",
                           "--resolution", "50"});
    ASSERT_EQ(scan.exitCode, 0);
    std::ofstream(pictures + "scan.tif", std::ios::binary) << scan.out;
    ASSERT_TRUE(form->AddImage(pictures + "scan.tif"));
    // A DICOM file added directly is used as a copy.
    zfix::ImageSpec spec;
    const std::string dcm = pictures + "direct.dcm";
    ASSERT_EQ(zfix::makeImage(dcm, spec, zfix::makePixels(spec)), "");
    // (A file others may read: its copy is its owner's alone.)
    fs::permissions(dcm, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(form->AddImage(dcm));
    EXPECT_EQ(form->ImportViewStates[5].FileName.toStdString(), program + "Spooler/direct.dcm");
    EXPECT_EQ(fs::status(program + "Spooler/direct.dcm").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(zfix::readAll(program + "Spooler/direct.dcm"), zfix::readAll(dcm));
    EXPECT_EQ(form->ImportImageCount, 5);
    // An unreadable picture is named; the other files of the choice are still added.
    std::ofstream(pictures + "broken.tif") << "II*\0garbage";
    std::ofstream(pictures + "broken.jpg") << "no jpeg";
    EXPECT_THROW(form->AddImage(pictures + "broken.tif"), ImportError);
    EXPECT_THROW(form->AddImage(pictures + "broken.jpg"), ImportError);
    EXPECT_THROW(form->AddImage(pictures + "missing.bmp"), ImportError);
    informed.clear();
    form->AddFiles({pictures + "plain.tif", pictures + "broken.jpg", dcm});
    EXPECT_EQ(form->ImportImageCount, 7);
    EXPECT_EQ(informed, std::vector<std::string>{"Unable to read image '" + pictures + "broken.jpg': the file holds no JPEG picture."});
    // Under the shipped German language file the refusal reads German.
    varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(VARKON_SOURCE_DIR "/Lang/DE.ini"));
    informed.clear();
    form->AddFiles({pictures + "broken.jpg"});
    EXPECT_EQ(informed, std::vector<std::string>{"Das Bild '" + pictures + "broken.jpg' l\xE4sst sich nicht lesen: Die Datei enth\xE4lt kein Bild der Art JPEG."});
}

// The open dialog of the form's "load from file" button names its picture types in the
// installation's language, each with the patterns of both letter cases.
TEST_F(ImportForm, TheOpenDialogNamesThePictureTypesInTheInstallationsLanguage) {
    show();
    auto* load = form->findChild<QToolButton*>("LoadFromFileBtn");
    ASSERT_NE(load, nullptr);
    const std::string patterns[] = {"*.jpg *.jpeg *.bmp *.tiff *.tif *.png *.JPG *.JPEG *.BMP *.TIFF *.TIF *.PNG",
                                    "*.jpg *.jpeg *.JPG *.JPEG", "*.bmp *.BMP", "*.tiff *.tif *.TIFF *.TIF",
                                    "*.png *.PNG", "*"};
    struct Case {
        const char* languageFile;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {nullptr, {"Supported", "JPEG-Image", "BMP-Image", "TIFF-Image", "PNG-Image", "All Files"}},
        {VARKON_SOURCE_DIR "/Lang/DE.ini", {"Unterst\u00fctzt", "JPEG-Bild", "BMP-Bild", "TIFF-Bild", "PNG-Bild", "Alle Dateien"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languageFile ? c.languageFile : "English");
        if (c.languageFile) varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(c.languageFile));
        QStringList shown;
        varkon::testing::OnNextModal([&](QWidget* w) {
            if (auto* d = qobject_cast<QFileDialog*>(w)) shown = d->nameFilters();
            qobject_cast<QDialog*>(w)->reject();
        });
        QTest::mouseClick(load, Qt::LeftButton);
        QStringList expected;
        for (size_t i = 0; i < std::size(patterns); ++i)
            expected << QString::fromStdString(c.names[i] + " (" + patterns[i] + ")");
        EXPECT_EQ(shown, expected);
    }
}

// A picture cut off or damaged is never imported as the grey its decoder fills in: it is not
// listed, and one message names every file chosen that gave nothing or only part, while the good
// picture chosen with them is listed and imported alone.
TEST_F(ImportForm, DamagedPicturesAreRefusedAndEachIsNamed) {
    show();
    QImage photo(256, 256, QImage::Format_RGB888);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) photo.setPixel(x, y, qRgb(x, y, (x * y) & 255));
    QByteArray jpeg, png;
    {
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&b, "JPEG", 95));
        QBuffer c(&png);
        c.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&c, "PNG"));
    }
    ASSERT_GT(jpeg.size(), 12000);
    ASSERT_GT(png.size(), 12000);
    const std::string cutJpeg = pictures + "cut.jpg", cutPng = pictures + "cut.png", empty = pictures + "empty.jpg",
                      text = pictures + "notes.txt", good = pictures + "good.jpg";
    std::ofstream(cutJpeg, std::ios::binary).write(jpeg.constData(), 3000);
    std::ofstream(cutPng, std::ios::binary).write(png.constData(), png.size() / 2);
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(text) << "Dear colleague,\nthe pictures follow.\n";
    std::ofstream(good, std::ios::binary).write(jpeg.constData(), jpeg.size());
    // Qt itself takes the cut JPEG for a picture: the fault is the grey it would import.
    EXPECT_FALSE(QImage(QString::fromStdString(cutJpeg)).isNull());

    form->AddFiles({good, cutJpeg, cutPng, empty, text});
    EXPECT_EQ(form->ImportImageCount, 1);
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0],
              "Unable to read image '" + cutJpeg +
                  "': only part of the picture could be read (the file is damaged or cut off).\n"
                  "Unable to read image '" + cutPng +
                  "': only part of the picture could be read (the file is damaged or cut off).\n"
                  "Unable to read image '" + empty + "': the file holds no JPEG picture.\n"
                  "Unable to read image '" + text + "'");
    // Only the good picture reaches the index.
    EXPECT_TRUE(registered.empty());
    answer("Button1");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_EQ(registered.size(), 1u);
}

// TIFF and BMP files are held to the same: a directory without strips, strips cut off (plain,
// PackBits, LZW), a bitmap cut off, a picture too large and one of a kind the reader does not take
// are each refused with their cause, in one message for the batch; the good TIFF chosen with them
// is listed alone.
TEST_F(ImportForm, DamagedTiffAndBitmapPicturesAreRefusedWithTheirCause) {
    show();
    const std::string plain = frontDirectoryTiff(256, 256, 1), packed = frontDirectoryTiff(256, 256, 32773);
    // The good one's directory declaring 20000 x 20000 pixels (width and height are the values
    // of its first two entries).
    std::string huge = plain;
    for (const size_t at : {size_t(18), size_t(30)}) huge.replace(at, 4, std::string("\x20\x4e\0\0", 4));
    struct Case {
        std::string name, bytes, cause;
    };
    const std::string part = "only part of the picture could be read (the file is damaged or cut off).";
    std::vector<Case> cases = {
        {"good.tif", plain, ""},
        {"no strips.tif", frontDirectoryTiff(256, 256, 1, 8, 0), part},
        {"cut.tif", plain.substr(0, plain.size() / 2), part},
        {"packbits cut.tif", packed.substr(0, packed.size() / 2), part},
        {"too large.tif", huge, "the picture is too large to import (20000 x 20000 pixels)."},
        {"five bits.tif", frontDirectoryTiff(64, 64, 1, 5),
         "it is not a kind of picture the import reads (Sorry, can not handle images with 5-bit samples)."},
    };
    // LZW by the TIFF library's own tool, its directory behind the strips: the cut loses it too.
    const std::string source = pictures + "source.tif", lzw = pictures + "lzw.tif";
    ASSERT_TRUE(picture(256, 256, qRgb(10, 120, 240), qRgb(250, 5, 5)).save(QString::fromStdString(source), "TIFF"));
    ASSERT_EQ(zfix::run({"tiffcp", "-c", "lzw", source, lzw}).exitCode, 0);
    const std::string lzwBytes = zfix::readAll(lzw);
    cases.push_back({"lzw cut.tif", lzwBytes.substr(0, lzwBytes.size() / 2), part});
    QByteArray bmp;
    {
        QBuffer b(&bmp);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture(256, 256, qRgb(10, 120, 240), qRgb(250, 5, 5)).save(&b, "BMP"));
    }
    cases.push_back({"cut.bmp", bmp.left(bmp.size() / 2).toStdString(), part});
    std::vector<std::string> names;
    std::string expected;
    for (const Case& c : cases) {
        names.push_back(pictures + c.name);
        std::ofstream(names.back(), std::ios::binary) << c.bytes;
        if (!c.cause.empty())
            expected += (expected.empty() ? "" : "\n") + ("Unable to read image '" + names.back() + "': " + c.cause);
    }
    // (The dialog's first name, the good one, is added last.)
    form->AddFiles(names);
    ASSERT_EQ(form->ImportImageCount, 1);
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], expected);
    // The good picture is the one listed, every row of it.
    QImage back(QString::fromStdString(program + "Spooler/good.bmp"));
    ASSERT_EQ(back.size(), QSize(256, 256));
    EXPECT_EQ(qRed(back.pixel(100, 250)), (100 * 4 + 250) & 255);
    EXPECT_EQ(qRed(back.pixel(7, 3)), (7 * 4 + 3) & 255);
    answer("Button1");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_EQ(registered.size(), 1u);
}

// A run-length bitmap (RLE8 with 8 bits, RLE4 with 4) of width x height whose pixel (x, y) is
// colour (x / 4 + y) % 8 of a palette of eight greys, written bottom row first with an end-of-line
// code after each row and an end-of-bitmap code after the last.
std::string RunLengthBitmap(int width, int height, bool four) {
    std::string data;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width;) {
            const int colour = (x / 4 + y) % 8, run = std::min(4 - x % 4, width - x);
            data += char(run);
            data += char(four ? colour << 4 | colour : colour);
            x += run;
        }
        data += y == 0 ? std::string("\0\1", 2) : std::string("\0\0", 2);
    }
    const int colours = four ? 16 : 256;
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b += char(v >> (8 * i) & 0xFF);
        return b;
    };
    const uint32_t offset = 14 + 40 + 4 * colours;
    std::string bmp = "BM" + le(offset + uint32_t(data.size()), 4) + le(0, 4) + le(offset, 4);
    bmp += le(40, 4) + le(uint32_t(width), 4) + le(uint32_t(height), 4) + le(1, 2) + le(four ? 4 : 8, 2) +
           le(four ? 2 : 1, 4) + le(uint32_t(data.size()), 4) + le(2835, 4) + le(2835, 4) + le(uint32_t(colours), 4) +
           le(0, 4);
    for (int i = 0; i < colours; ++i) bmp += le(uint32_t(i * 30 % 256) * 0x010101u, 4);
    return bmp + data;
}

// Every compression the import reads is judged whole: run-length bitmaps cut at 55 % are refused
// as damaged (their reader would fill the missing top with its background), whole ones are added
// with every row; a GIF, still or animated, is refused with its kind named.
TEST_F(ImportForm, RunLengthBitmapsCutAndGifPicturesAreRefusedWithTheirCause) {
    show();
    const std::string rle8 = RunLengthBitmap(64, 48, false), rle4 = RunLengthBitmap(64, 48, true);
    const std::string whole8 = pictures + "whole8.bmp", whole4 = pictures + "whole4.bmp";
    std::ofstream(whole8, std::ios::binary) << rle8;
    std::ofstream(whole4, std::ios::binary) << rle4;
    // Qt reads both whole, pixel for pixel.
    for (const std::string& file : {whole8, whole4}) {
        const QImage back(QString::fromStdString(file));
        ASSERT_EQ(back.size(), QSize(64, 48)) << file;
        EXPECT_EQ(qRed(back.pixel(13, 5)), (13 / 4 + 5) % 8 * 30) << file;
        EXPECT_EQ(qRed(back.pixel(63, 0)), (63 / 4 + 0) % 8 * 30) << file;
    }
    form->AddFiles({whole8, whole4});
    EXPECT_EQ(form->ImportImageCount, 2);
    EXPECT_TRUE(informed.empty()) << informed[0];

    const std::string stillGif = pictures + "still.gif", movingGif = pictures + "moving.gif";
    ASSERT_EQ(zfix::run({"convert", "-size", "16x16", "xc:red", stillGif}).exitCode, 0);
    ASSERT_EQ(zfix::run({"convert", "-delay", "20", "-size", "16x16", "xc:red", "xc:blue", movingGif}).exitCode, 0);
    // An animation under a picture's name is judged by what it is.
    const std::string namedJpeg = pictures + "moving.jpg";
    fs::copy_file(movingGif, namedJpeg);
    const std::string part = "only part of the picture could be read (the file is damaged or cut off).";
    const struct {
        std::string name, bytes, cause;
    } cases[] = {
        {"cut8.bmp", rle8.substr(0, rle8.size() * 55 / 100), part},
        {"cut4.bmp", rle4.substr(0, rle4.size() * 55 / 100), part},
        {"no end.bmp", rle8.substr(0, rle8.size() - 20), part},
        {"still.gif", zfix::readAll(stillGif), "it is not a kind of picture the import reads (GIF)."},
        {"moving.gif", zfix::readAll(movingGif), "it is not a kind of picture the import reads (animated GIF)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        informed.clear();
        const std::string file = pictures + "case " + c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        form->AddFiles({file});
        EXPECT_EQ(form->ImportImageCount, 2);
        ASSERT_EQ(informed.size(), 1u);
        EXPECT_EQ(informed[0], "Unable to read image '" + file + "': " + c.cause);
    }
    informed.clear();
    form->AddFiles({namedJpeg});
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_NE(informed[0].find("animated GIF"), std::string::npos) << informed[0];
    // The two whole bitmaps are what the run imports.
    answer("Button1");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_EQ(registered.size(), 2u);
}

// Every page of a multi-page TIFF file is an image of the list, in page order; a file whose second
// page cannot be read keeps its first and says why.
TEST_F(ImportForm, MultiPageTiffGivesAnImagePerPage) {
    show();
    const QRgb colours[] = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200)};
    std::vector<std::string> argv = {"tiffcp"};
    for (int i = 0; i < 3; ++i) {
        const std::string page = pictures + "page" + std::to_string(i) + ".tif";
        ASSERT_TRUE(picture(40 + 8 * i, 30, colours[i], qRgb(0, 0, 0)).save(QString::fromStdString(page), "TIFF"));
        argv.push_back(page);
    }
    const std::string pages = pictures + "three pages.tif";
    argv.push_back(pages);
    ASSERT_EQ(zfix::run(argv).exitCode, 0);
    form->AddFiles({pages});
    EXPECT_TRUE(informed.empty()) << informed.back();
    ASSERT_EQ(form->ImportImageCount, 3);
    const char want[] = {'r', 'g', 'b'};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(dominant(form->Thumb(i)->Picture), want[i - 1]) << i;
        zfix::DataSet ds(form->ImportViewStates[i].FileName.toStdString());
        ASSERT_TRUE(ds.ok) << i;
        EXPECT_EQ(varkon::zondra::TagUInt16(ds.ds, 0x0028, 0x0011), 40 + 8 * (i - 1));
    }
    // The import makes one object per page.
    answer("Button1");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_EQ(registered.size(), 3u);

    // A second page too wide for a picture: the first page is listed, and the file is named.
    show();
    const std::string wide = pictures + "wide.tif", two = pictures + "two.tif";
    ASSERT_TRUE(picture(70000, 1, colours[1], colours[1]).save(QString::fromStdString(wide), "TIFF"));
    ASSERT_EQ(zfix::run({"tiffcp", pictures + "page0.tif", wide, two}).exitCode, 0);
    informed.clear();
    form->AddFiles({two});
    ASSERT_EQ(form->ImportImageCount, 1);
    EXPECT_EQ(dominant(form->Thumb(1)->Picture), 'r');
    EXPECT_TRUE(form->Imp2DCMBtn->isVisible());
    EXPECT_EQ(informed, std::vector<std::string>{"Unable to read image '" + two +
                                                 "': the picture is too large to import (70000 x 1 pixels)."});
}

// A picture that cannot be opened or holds nothing to import says why, in English and under the
// shipped German file: a bitmap of 0 x 0 pixels and one of 64 x 0, a file gone before it was
// added, a folder named like a picture, and a JPEG that is none. Nothing is listed for them; the
// good picture chosen with them is.
TEST_F(ImportForm, APictureThatCannotBeOpenedOrHasNoPixelsSaysWhy) {
    show();
    auto bitmapHeader = [](int32_t w, int32_t h) {
        std::string b(54, '\0');
        auto put = [&](int at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[size_t(at + i)] = char(v >> (8 * i));
        };
        b[0] = 'B';
        b[1] = 'M';
        put(2, 54, 4);
        put(10, 54, 4);
        put(14, 40, 4);
        put(18, uint32_t(w), 4);
        put(22, uint32_t(h), 4);
        put(26, 1, 2);
        put(28, 24, 2);
        return b;
    };
    std::ofstream(pictures + "empty.bmp", std::ios::binary) << bitmapHeader(0, 0);
    std::ofstream(pictures + "flat.bmp", std::ios::binary) << bitmapHeader(64, 0);
    std::ofstream(pictures + "words.jpg") << "no jpeg";
    fs::create_directories(pictures + "folder.png");
    const std::string good = pictures + "good.png";
    ASSERT_TRUE(picture(40, 30, qRgb(10, 120, 240), qRgb(250, 5, 5)).save(QString::fromStdString(good), "PNG"));
    const std::vector<std::string> chosen = {pictures + "empty.bmp", pictures + "flat.bmp", pictures + "gone.bmp",
                                             pictures + "folder.png", pictures + "words.jpg", good};
    const struct {
        const char* ini;
        std::vector<std::string> said;
    } languages[] = {
        {nullptr,
         {"Unable to read image '" + chosen[0] + "': the picture has no pixels (0 x 0).",
          "Unable to read image '" + chosen[1] + "': the picture has no pixels (64 x 0).",
          "Unable to open file '" + chosen[2] + "': No such file or directory",
          "Unable to open file '" + chosen[3] + "': A folder of that name is in the way",
          "Unable to read image '" + chosen[4] + "': the file holds no JPEG picture."}},
        {"/Lang/DE.ini",
         {"Das Bild '" + chosen[0] + "' l\xE4sst sich nicht lesen: Das Bild hat keine Bildpunkte (0 x 0).",
          "Das Bild '" + chosen[1] + "' l\xE4sst sich nicht lesen: Das Bild hat keine Bildpunkte (64 x 0).",
          "Die Datei '" + chosen[2] + "' l\xE4sst sich nicht \xF6" "ffnen: Der Ordner oder die Datei existiert nicht",
          "Die Datei '" + chosen[3] + "' l\xE4sst sich nicht \xF6" "ffnen: Ein Ordner dieses Namens ist im Weg",
          "Das Bild '" + chosen[4] + "' l\xE4sst sich nicht lesen: Die Datei enth\xE4lt kein Bild der Art JPEG."}},
    };
    int listed = 0;
    for (const auto& language : languages) {
        SCOPED_TRACE(language.ini ? language.ini : "English");
        if (language.ini)
            varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + language.ini));
        informed.clear();
        form->AddFiles(chosen);
        ASSERT_EQ(informed.size(), 1u);
        // One line for each file refused, in the order the form takes the files in.
        std::vector<std::string> lines, said = language.said;
        std::stringstream shown(informed[0]);
        for (std::string line; std::getline(shown, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        std::sort(said.begin(), said.end());
        EXPECT_EQ(lines, said);
        EXPECT_EQ(form->ImportImageCount, ++listed);
    }
}

// A file that cannot be read lists nothing and leaves the import button off; a run whose images
// all fail makes no claim of success: the person is told that nothing was created, the
// information dialog does not show, and nothing reaches the index.
TEST_F(ImportForm, NothingMadeIsNeverReportedAsSuccess) {
    show();
    std::ofstream(pictures + "broken.jpg") << "no jpeg";
    form->AddFiles({pictures + "broken.jpg"});
    EXPECT_EQ(form->ImportImageCount, 0);
    EXPECT_FALSE(form->Imp2DCMBtn->isVisible());
    EXPECT_TRUE(form->BitBtn13->isVisible());
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], "Unable to read image '" + pictures + "broken.jpg': the file holds no JPEG picture.");

    // A JPEG-compressed object: its pixels are shorter than the frames it announces.
    zfix::ImageSpec spec;
    const std::string plain = pictures + "plain.dcm", packed = pictures + "packed.dcm";
    ASSERT_EQ(zfix::makeImage(plain, spec, zfix::makePixels(spec)), "");
    ASSERT_EQ(zfix::run({"dcmcjpeg", plain, packed}).exitCode, 0);
    ASSERT_TRUE(form->AddImage(packed));
    ASSERT_TRUE(form->Imp2DCMBtn->isVisible());
    informed.clear();
    bool dialogShown = false;
    onNextDialog([&](QWidget* w) {
        dialogShown = w->objectName() == "ImportInfoDialog";
        w->close();
    }, std::chrono::milliseconds(300));
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    QTest::qWait(400);
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(informed, (std::vector<std::string>{"The input file is too small. Unable to convert data.",
                                                  "No DICOM image was created; nothing was added to the local database."}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ImportImageCount, 1);  // still listed, for another try
    for (const auto& e : fs::directory_iterator(program + "Converter")) ADD_FAILURE() << e.path();

    // Under the shipped German language file the person reads it in German.
    varkon::platform::IniFile german(VARKON_SOURCE_DIR "/Lang/DE.ini");
    varkon::core::TranslateComponents({form.get()}, german);
    informed.clear();
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(informed.size(), 2u);
    EXPECT_EQ(informed[1], "Es wurde kein DICOM-Bild erzeugt; der lokalen Datenbank wurde nichts hinzugef\xFCgt.");
    EXPECT_TRUE(registered.empty());
}

// A PNG picture is added like the other pictures; a report chosen among the files is refused
// with a message and the pictures chosen with it stay.
TEST_F(ImportForm, PngPicturesAreAddedAndReportsRefused) {
    show();
    const std::string png = pictures + "photo.png";
    ASSERT_TRUE(picture(40, 30, qRgb(10, 120, 240), qRgb(250, 5, 5)).save(QString::fromStdString(png), "PNG"));
    form->AddFiles({png});
    ASSERT_EQ(form->ImportImageCount, 1) << (informed.empty() ? "" : informed.back());
    EXPECT_TRUE(informed.empty()) << informed.back();
    EXPECT_EQ(dominant(form->Thumb(1)->Picture), 'b');
    EXPECT_TRUE(form->PreviewImage->ImageLoaded());
    const std::string report = "/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm";
    form->AddFiles({report});
    EXPECT_EQ(form->ImportImageCount, 1);
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], "'" + report + "' holds no image (a report) and cannot be imported as a picture.");
}

TEST_F(ImportForm, ListFilesAndWorklistTakeOver) {
    ASSERT_TRUE(varkon::platform::writeTextLines(program + "PerfPhys.cfg", {"Dr. A", "Dr. B", "1"}));
    ASSERT_TRUE(varkon::platform::writeTextLines(program + "Institutions.cfg", {"Clinic X", "x"}));
    show();
    EXPECT_EQ(form->PerfPhysBox->count(), 2);
    EXPECT_EQ(form->PerfPhysBox->currentText(), "Dr. B");
    EXPECT_EQ(form->InstNameBox->currentIndex(), -1);
    EXPECT_EQ(form->PerfRadBox->count(), 0);
    form->PerfPhysBox->setCurrentIndex(0);
    // Plus adds a new text once; minus removes the selected item.
    form->PerfRadBox->setEditText("MTRA Z");
    QTest::mouseClick(form->PlusBtn2, Qt::LeftButton);
    QTest::mouseClick(form->PlusBtn2, Qt::LeftButton);
    EXPECT_EQ(form->PerfRadBox->count(), 1);
    form->InstNameBox->setCurrentIndex(0);
    QTest::mouseClick(form->MinusBtn3, Qt::LeftButton);
    EXPECT_EQ(form->InstNameBox->count(), 0);

    // The worklist entry: every ticked switch with a value is taken over.
    varkon::core::TStudyInfo entry;
    entry.PatientName = "Muster^Hans";
    entry.PatientID = "WL-1";
    entry.PatientSex = "M";
    entry.PatientBirthDate = "03.07.1961";
    entry.StudyDate = "not a date";
    entry.AccessionNumber = "ACC-WL";
    entry.ModalitiesInStudy = "US";
    entry.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.900";
    form->Env.PickWorklistEntry = [&](varkon::core::TStudyInfo& s) {
        s = entry;
        return true;
    };
    form->Env.WorklistSwitches[9] = false;  // the study UID is not taken
    form->RefPhysEdit->setText("kept");
    const QDate studyDate = form->DateTimePicker2->date();
    QTest::mouseClick(form->WlBtn, Qt::LeftButton);
    EXPECT_EQ(form->NameEdit->text(), "Muster^Hans");
    EXPECT_EQ(form->PatIDEdit->text(), "WL-1");
    EXPECT_EQ(form->ComboBox2->currentText(), "M");
    EXPECT_EQ(form->DateTimePicker1->date(), QDate(1961, 7, 3));
    EXPECT_EQ(form->DateTimePicker2->date(), studyDate);
    EXPECT_EQ(form->AccessionEdit->text(), "ACC-WL");
    EXPECT_EQ(form->ComboBox1->currentText(), "US");
    EXPECT_EQ(form->RefPhysEdit->text(), "kept");
    EXPECT_TRUE(form->Run.ImportStudyUID.empty());
    form->Env.WorklistSwitches[9] = true;
    QTest::mouseClick(form->WlBtn, Qt::LeftButton);
    EXPECT_EQ(form->Run.ImportStudyUID, entry.StudyInstanceUID);
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(form->NameEdit->text().isEmpty());
    EXPECT_TRUE(form->AccessionEdit->text().isEmpty());

    form->reject();
    std::vector<std::string> lines;
    ASSERT_TRUE(varkon::platform::readTextLines(program + "PerfPhys.cfg", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Dr. A", "Dr. B", "0"}));
    ASSERT_TRUE(varkon::platform::readTextLines(program + "PerfRad.cfg", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"MTRA Z", "0"}));
    // A box without items keeps its old file.
    ASSERT_TRUE(varkon::platform::readTextLines(program + "Institutions.cfg", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Clinic X", "x"}));
    EXPECT_TRUE(form->Run.ImportStudyUID.empty());
}

TEST_F(ImportForm, RunsBySplitModeWithAnswers) {
    // Three pictures in one series, then "another series", then "another study".
    show();
    form->NameEdit->setText("Doe, John");
    form->PatIDEdit->setText("P-1");
    form->DateTimePicker1->setDate(QDate(1961, 7, 3));
    form->DateTimePicker2->setDate(QDate(2024, 3, 5));
    form->Edit1->setText("Pictures");
    const std::string red = bmp("red.bmp", qRgb(200, 0, 0)), green = bmp("green.bmp", qRgb(0, 200, 0));
    form->AddFiles({red, green, red});
    // The previews are held in a private folder in RAM while the form is open.
    const std::string held = previews();
    EXPECT_TRUE(IsRamFileSystem(held)) << held;
    QTest::mouseClick(form->RadioButton3, Qt::LeftButton);
    answer("Button3");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(form->LastInfoAnswer, 3);
    EXPECT_FALSE(form->GroupBox2->isEnabled());
    EXPECT_EQ(form->ImportImageCount, 0);
    EXPECT_FALSE(form->Imp2DCMBtn->isVisible());
    std::set<std::string> sops;
    std::string study, series;
    for (size_t i = 0; i < registered.size(); ++i) {
        zfix::DataSet ds(registered[i]);
        ASSERT_TRUE(ds.ok);
        EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Doe^ John");
        EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0030), "19610703");
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0020), "20240305");
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0060), "SC");
        EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0080), "Test Clinic");
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0011), "0001");
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0013), "000" + std::to_string(i + 1));
        if (i == 0) study = TagText(ds.ds, 0x0020, 0x000D), series = TagText(ds.ds, 0x0020, 0x000E);
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), study);
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000E), series);
        sops.insert(TagText(ds.ds, 0x0008, 0x0018));
        EXPECT_TRUE(zfix::dciodvfyErrors(registered[i]).empty()) << registered[i];
    }
    EXPECT_EQ(sops.size(), 3u);
    const auto second = zfix::DataSet(registered[0]).pixels();  // green first (b, c, then a): its last pixel
    EXPECT_EQ((std::vector<uint8_t>(second.end() - 3, second.end())), (std::vector<uint8_t>{0, 200, 0}));
    EXPECT_EQ(form->Run.ImportStudyUID, study);

    // Another series of the same study: the next series number, the fields locked.
    form->AddFiles({green});
    answer("Button2");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 4u);
    {
        zfix::DataSet ds(registered[3]);
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), study);
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0011), "0002");
        EXPECT_NE(TagText(ds.ds, 0x0020, 0x000E), series);
    }
    EXPECT_TRUE(form->GroupBox2->isEnabled());
    EXPECT_TRUE(form->Run.ImportStudyUID.empty());

    // Another study, one series per picture.
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    form->AddFiles({red, green, red});
    answer("Button2");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 7u);
    std::set<std::string> seriesUids;
    const std::string secondStudy = TagText(zfix::DataSet(registered[4]).ds, 0x0020, 0x000D);
    EXPECT_NE(secondStudy, study);
    for (size_t i = 4; i < 7; ++i) {
        zfix::DataSet ds(registered[i]);
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x000D), secondStudy);
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0011), "000" + std::to_string(i - 3));
        EXPECT_EQ(TagText(ds.ds, 0x0020, 0x0013), "0001");
        seriesUids.insert(TagText(ds.ds, 0x0020, 0x000E));
    }
    EXPECT_EQ(seriesUids.size(), 3u);

    // A study per picture: no send button, then "Beenden" closes the form.
    QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
    form->AddFiles({red, green});
    const int counter = form->Run.SeriesCounter;
    bool sendShown = true;
    onNextDialog([&](QWidget* w) {
        sendShown = w->findChild<QPushButton*>("BitBtn2")->isVisible();
        QTest::mouseClick(w->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_FALSE(sendShown);
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(registered.size(), 9u);
    zfix::DataSet s1(registered[7]), s2(registered[8]);
    EXPECT_NE(TagText(s1.ds, 0x0020, 0x000D), TagText(s2.ds, 0x0020, 0x000D));
    EXPECT_EQ(TagText(s1.ds, 0x0020, 0x0011), ImportNumberText(counter + 1));
    EXPECT_EQ(TagText(s2.ds, 0x0020, 0x0011), ImportNumberText(counter + 1));
    // Closing emptied the working objects and the study, and freed the previews' folder.
    EXPECT_FALSE(fs::exists(program + "Converter/Image0001.dcm"));
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(form->Run.ImportStudyUID.empty());
    EXPECT_TRUE(form->NameEdit->text().isEmpty());
}

TEST_F(ImportForm, DroppedStudyNumbersCancelAndPixelsAsImg2dcm) {
    show(1);
    const std::string red = bmp("red.bmp", qRgb(200, 30, 0), qRgb(1, 2, 3), 61, 33);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(form->AddImage(red));
    // Cancel pressed while the second object is handed on: the run stops after it.
    form->Env.ReimportModifiedFile = [this](const std::string& f) {
        const std::string keep = (t / ("registered" + std::to_string(registered.size()) + ".dcm")).string();
        fs::copy_file(f, keep);
        registered.push_back(keep);
        if (registered.size() == 2) QTest::mouseClick(form->ProgressForm->TntButton1, Qt::LeftButton);
        return true;
    };
    answer("Button3");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(TagText(zfix::DataSet(registered[0]).ds, 0x0020, 0x0011), "00091");
    // The two pictures made went with their preview objects; the eight not made keep theirs.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(fs::exists(previews() + "Image" + std::to_string(i) + ".dcm"), i > 2) << i;
    // Ten pictures in one series: Image0001 .. Image00010.
    form->ProgressForm->Tag = 0;
    form->Env.ReimportModifiedFile = [this](const std::string& f) {
        registered.push_back(f);
        return true;
    };
    registered.clear();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(form->AddImage(red));
    answer("Button3");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 10u);
    EXPECT_EQ(fs::path(registered[8]).filename(), "Image0009.dcm");
    EXPECT_EQ(fs::path(registered[9]).filename(), "Image00010.dcm");
    zfix::DataSet tenth(registered[9]);
    EXPECT_EQ(TagText(tenth.ds, 0x0020, 0x0011), "00092");
    EXPECT_EQ(TagText(tenth.ds, 0x0020, 0x0013), "00010");
    // The pixels are those img2dcm makes from the same bitmap.
    const std::string ref = (t / "ref.dcm").string();
    auto r = zfix::run({"img2dcm", "-i", "BMP", red, ref});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto ours = tenth.pixels(), theirs = zfix::DataSet(ref).pixels();
    ASSERT_EQ(ours.size(), theirs.size());
    size_t firstDiff = 0;
    while (firstDiff < ours.size() && ours[firstDiff] == theirs[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, ours.size()) << int(ours[firstDiff]) << " vs " << int(theirs[firstDiff]);
    EXPECT_EQ(TagText(tenth.ds, 0x0028, 0x0010), "33");
}

TEST_F(ImportForm, SendsToTheStoreServer) {
    const std::string store = (t / "store").string();
    const auto scp = showWithStoreServer(store);
    ASSERT_TRUE(scp->running());
    form->NameEdit->setText("Sent^Patient");
    form->AddFiles({bmp("a.bmp", qRgb(9, 9, 9)), bmp("b.bmp", qRgb(90, 90, 90))});
    answer("Button3");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_TRUE(registered.empty());
    std::vector<std::string> received;
    for (const auto& e : fs::directory_iterator(store)) received.push_back(e.path().string());
    ASSERT_EQ(received.size(), 2u);
    for (const std::string& f : received) EXPECT_EQ(TagText(zfix::DataSet(f).ds, 0x0010, 0x0010), "Sent^Patient");
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "ImportModule: Image " + program + "Converter/Image0001.dcm successfully imported."),
              log.end());
    // A server that is gone: the failure is logged, the run goes on.
    scp->stop();
    form->AddFiles({bmp("c.bmp", qRgb(1, 1, 1))});
    // Nothing reaches the store, so no question follows the run (an answer waiting for one would
    // take the next test's window).
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "ImportModule: Error while trying to send image " + program +
                            "Converter/Image0001.dcm to OLVETSERVER."),
              log.end());
}

// A store server that takes the connection and answers nothing (held): the wait names it, Esc
// leaves it, the person is told and the run ends there; let go, the server gets the object that
// was on its way and no further one.
TEST_F(ImportForm, AStoreServerThatDoesNotAnswerCanBeLeft) {
    const std::string store = (t / "store").string();
    const auto scp = showWithStoreServer(store);
    ASSERT_TRUE(scp->running());
    form->NameEdit->setText("Held^Patient");
    std::unique_ptr<QDialog> wait(varkon::controls::MakeNodeWaitDialog(nullptr));
    form->Env.NodeWait = [&](const std::function<bool()>& answered, const std::function<std::string()>& awaited) {
        return varkon::controls::WaitForNodeAnswer(*wait, answered, awaited);
    };
    form->Env.NodeNotAnswering = [&](const std::string& aet) {
        return varkon::platform::utf8ToCp1252(varkon::controls::NodeNotAnsweringText(*wait, aet));
    };
    ASSERT_EQ(::kill(scp->pid(), SIGSTOP), 0);
    std::string waitShown;
    varkon::testing::OnNextModal(
        [&](QWidget* d) {
            waitShown = d->findChild<QLabel*>("WaitLine")->text().toStdString();
            QTest::keyClick(d, Qt::Key_Escape);
        },
        "SearchWaitDialog");
    informed.clear();
    form->AddFiles({bmp("h1.bmp", qRgb(5, 5, 5)), bmp("h2.bmp", qRgb(50, 50, 50))});
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ::kill(scp->pid(), SIGCONT);
    EXPECT_EQ(waitShown, "Waiting for the answer of OLVETSERVER ...");
    ASSERT_FALSE(informed.empty());
    EXPECT_EQ(informed[0], "OLVETSERVER is not answering.");
    auto receivedCount = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(store)) n += e.is_regular_file();
        return n;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return receivedCount() == 1; }, 10000));
    QTest::qWait(1500);
    EXPECT_EQ(receivedCount(), 1u);
    // The person tries again once the server answers: both pictures are made anew and reach it
    // (the first one's preview object was gone after the left run, and it was lost).
    log.clear();
    std::string said;
    varkon::testing::OnNextModal([&](QWidget* d) {
        said = d->objectName().toStdString();
        d->close();
    });
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    EXPECT_EQ(said, "ImportInfoDialog");
    EXPECT_TRUE(QTest::qWaitFor([&] { return receivedCount() == 3; }, 10000)) << receivedCount();
    for (const std::string& line : log) EXPECT_EQ(line.find("Caught crash"), std::string::npos) << line;
}

// Names typed with a letter beyond the Basic Multilingual Plane ("𠮷", a family name's letter, two
// units of the form's text) are written whole into the object: the patient, the referring
// physician and an ID beyond the 8-bit code page; dcmconv's UTF-8 form of the object is the judge.
TEST_F(ImportForm, LettersBeyondTheBmpAreWrittenWhole) {
    show();
    auto type = [](QLineEdit* e, const char* text) {
        e->setFocus();
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(text));
        QApplication::sendEvent(e, &key);
    };
    type(form->NameEdit, "Yoshida^Taro=𠮷田^太郎");
    type(form->RefPhysEdit, "𠮷田, 一郎");
    type(form->PatIDEdit, "Ж123");
    form->AddFiles({bmp("y1.bmp", qRgb(30, 60, 90)), bmp("y2.bmp", qRgb(90, 60, 30))});
    answer("Button3");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 2u);
    const std::string utf8 = (t / "utf8.dcm").string();
    const auto r = varkon::platform::runProcess({"dcmconv", "+U8", registered[0], utf8}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const zfix::DataSet ds(utf8);
    ASSERT_TRUE(ds.ok);
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0010), "Yoshida^Taro=𠮷田^太郎");
    EXPECT_EQ(TagText(ds.ds, 0x0008, 0x0090), "𠮷田^ 一郎");
    EXPECT_EQ(TagText(ds.ds, 0x0010, 0x0020), "Ж123");
    EXPECT_TRUE(zfix::dciodvfyErrors(registered[0]).empty()) << registered[0];
}

TEST_F(ImportForm, WatchedFolderTakesOnlyFilesThatStoodStill) {
    const std::string watched = (t / "watched").string() + "/";
    fs::create_directories(watched);
    form->Env.ImageFolder2Scan = watched;
    show();
    EXPECT_TRUE(form->ScanFolder->isActive());
    EXPECT_EQ(form->ScanFolder->interval(), 2000);
    ASSERT_TRUE(picture(32, 24, qRgb(10, 200, 10), qRgb(0, 0, 0)).save(QString::fromStdString(watched + "a.JPEG"), "JPEG"));
    ASSERT_TRUE(picture(32, 24, qRgb(10, 10, 200), qRgb(0, 0, 0)).save(QString::fromStdString(watched + "b.gif"), "GIF") ||
                fs::copy_file(watched + "a.JPEG", watched + "b.gif"));
    // A bitmap still being written: its first half now, the rest after the first tick.
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        picture(32, 24, qRgb(200, 10, 10), qRgb(0, 0, 0)).save(&buffer, "BMP");
    }
    std::ofstream(watched + "c.bmp", std::ios::binary).write(whole.constData(), whole.size() / 2);
    form->ScanFolderTimer();  // first sight: nothing is taken
    EXPECT_EQ(form->ImportImageCount, 0);
    {
        std::ofstream rest(watched + "c.bmp", std::ios::binary | std::ios::app);
        rest.write(whole.constData() + whole.size() / 2, whole.size() - whole.size() / 2);
    }
    form->ScanFolderTimer();  // a.JPEG stood still: taken and deleted; c.bmp grew: waits
    EXPECT_EQ(form->ImportImageCount, 1);
    EXPECT_FALSE(fs::exists(watched + "a.JPEG"));
    EXPECT_TRUE(fs::exists(watched + "c.bmp"));
    form->ScanFolderTimer();  // now c.bmp is complete and unchanged
    EXPECT_EQ(form->ImportImageCount, 2);
    EXPECT_FALSE(fs::exists(watched + "c.bmp"));
    EXPECT_TRUE(fs::exists(watched + "b.gif"));  // other kinds are left alone
    EXPECT_EQ(dominant(form->Thumb(2)->Picture), 'r');
    // A broken picture stays, is told once, and holds up none of the pictures after it; written
    // anew as a picture, it is taken.
    std::ofstream(watched + "d.bmp") << "BM broken";
    bmp("e.bmp", qRgb(10, 10, 200));
    fs::copy_file(pictures + "e.bmp", watched + "e.bmp");
    informed.clear();
    for (int tick = 0; tick < 4; ++tick) form->ScanFolderTimer();
    EXPECT_TRUE(fs::exists(watched + "d.bmp"));
    EXPECT_FALSE(fs::exists(watched + "e.bmp"));
    EXPECT_EQ(form->ImportImageCount, 3);
    EXPECT_EQ(dominant(form->Thumb(3)->Picture), 'b');
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_NE(informed[0].find(watched + "d.bmp"), std::string::npos) << informed[0];
    fs::remove(watched + "d.bmp");
    fs::copy_file(bmp("d.bmp", qRgb(200, 10, 10)), watched + "d.bmp");
    for (int tick = 0; tick < 2; ++tick) form->ScanFolderTimer();
    EXPECT_FALSE(fs::exists(watched + "d.bmp"));
    EXPECT_EQ(form->ImportImageCount, 4);
    EXPECT_EQ(informed.size(), 1u);
    form->reject();
    EXPECT_FALSE(form->ScanFolder->isActive());
}

// A PNG dropped into the watched folder becomes an object as a PNG added through the form does:
// the folder's own timer takes it once it stood still, and the file leaves the folder.
TEST_F(ImportForm, WatchedFolderTakesPngPictures) {
    const std::string watched = (t / "watched").string() + "/";
    fs::create_directories(watched);
    form->Env.ImageFolder2Scan = watched;
    show();
    ASSERT_TRUE(form->ScanFolder->isActive());
    ASSERT_TRUE(picture(40, 30, qRgb(10, 120, 240), qRgb(250, 5, 5)).save(QString::fromStdString(watched + "scan.png"), "PNG"));
    // The file is taken on the tick after the one that first saw it (two ticks of 2 s).
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ImportImageCount == 1; }, 15000)) << "the PNG was not taken";
    EXPECT_TRUE(informed.empty()) << informed.back();
    EXPECT_FALSE(fs::exists(watched + "scan.png"));
    EXPECT_EQ(dominant(form->Thumb(1)->Picture), 'b');
    ASSERT_TRUE(form->PreviewImage->ImageLoaded());
    const std::string object = form->PreviewImage->DCMfilename().toStdString();
    EXPECT_EQ(object, previews() + "Image1.dcm");
    zfix::DataSet ds(object);
    ASSERT_TRUE(ds.ok);
    EXPECT_EQ(TagText(ds.ds, 0x0028, 0x0004), "RGB");
    EXPECT_EQ(varkon::zondra::TagUInt16(ds.ds, 0x0028, 0x0010), 30);
    EXPECT_EQ(varkon::zondra::TagUInt16(ds.ds, 0x0028, 0x0011), 40);
    form->reject();
}

TEST_F(ImportForm, TheFormAsItShows) {
    form->resize(1000, 700);
    show();
    form->NameEdit->setText("Doe, John");
    form->AddFiles({bmp("r.bmp", qRgb(220, 0, 0)), bmp("g.bmp", qRgb(0, 220, 0)), bmp("b.bmp", qRgb(0, 0, 220))});
    QApplication::processEvents();
    const QImage shot = form->grab().toImage();
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
        shot.save(QString::fromLocal8Bit(dir) + "/import_form.png");
    // The strip: thumbnails g, b, r at 0, 100 and 200 of the strip's content.
    const char expected[3] = {'g', 'b', 'r'};
    for (int i = 1; i <= 3; ++i) {
        TImportThumb* th = form->Thumb(i);
        const QPoint centre = th->mapTo(form.get(), th->rect().center() + QPoint(10, 10));
        const QImage cell = shot.copy(QRect(centre - QPoint(2, 2), QSize(4, 4)));
        EXPECT_EQ(dominant(cell.scaled(8, 8)), expected[i - 1]) << i;
    }
    // The preview shows the last added picture (red) in its middle.
    const QPoint mid = form->PreviewImage->mapTo(form.get(), form->PreviewImage->rect().center());
    EXPECT_EQ(dominant(shot.copy(QRect(mid - QPoint(4, 4), QSize(8, 8)))), 'r');
    EXPECT_TRUE(form->Imp2DCMBtn->isVisible());
}

// The orientation marker boxes sit on the side of the preview they stand for, and the mirror
// and rotate buttons show pictures, not a character the font may lack.
TEST_F(ImportForm, MarkerBoxesAroundThePreviewAndEditPictures) {
    form->resize(1000, 700);
    show();
    QApplication::processEvents();
    auto at = [&](QWidget* w) { return QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()); };
    const QRect preview = at(form->PreviewImage);
    const QRect l = at(form->LBox), r = at(form->RBox), h = at(form->HBox), f = at(form->FBox);
    // "L" right of the picture, its partner left; "H" above, its partner below; each beside the
    // picture's middle.
    EXPECT_GE(l.left(), preview.right());
    EXPECT_LE(r.right(), preview.left());
    EXPECT_LE(h.bottom(), preview.top());
    EXPECT_GE(f.top(), preview.bottom());
    for (const QRect& side : {l, r}) EXPECT_NEAR(side.center().y(), preview.center().y(), 3);
    for (const QRect& side : {h, f}) EXPECT_NEAR(side.center().x(), preview.center().x(), 3);
    EXPECT_EQ(form->LBox->text(), "L");
    EXPECT_EQ(form->RBox->text(), "L");
    EXPECT_EQ(form->HBox->text(), "H");
    EXPECT_EQ(form->FBox->text(), "H");

    const QImage shot = form->grab().toImage();
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR"))
        shot.save(QString::fromLocal8Bit(dir) + "/import_markers.png");
    // Each edit button paints its own picture: dark lines filling part of the button, different
    // from the others' (a font without the arrow characters paints the same box or "?" in each).
    std::vector<QImage> faces;
    for (QToolButton* b : {form->MirrorHorBtn, form->MirrorVertBtn, form->RotateRight, form->RotateLeftBtn}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->text().isEmpty());
        const QImage face = shot.copy(at(b)).convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> counts;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x) ++counts[face.pixel(x, y)];
        const QRgb ground =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        int ink = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x) ink += qGray(face.pixel(x, y)) < qGray(ground) - 80;
        EXPECT_GT(ink, 25);
        for (const QImage& other : faces) EXPECT_NE(face, other);
        faces.push_back(face);
    }
}

TEST(ImportDialogs, HistogramAndPreview) {
    THistoDialog dialog;
    varkon::view::filters::Histogram4097 h{};
    h[500] = 100;  // one isolated bin: no peak, only the frame
    dialog.ActiveHistogram = [&](varkon::view::filters::Histogram4097& out) {
        out = h;
        return true;
    };
    dialog.show();
    QApplication::processEvents();
    const QImage& frameOnly = dialog.Picture;
    const int w = frameOnly.width(), ht = frameOnly.height();
    EXPECT_EQ(frameOnly.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(frameOnly.pixel(w / 2, ht / 2), qRgb(255, 255, 255));
    EXPECT_EQ(dialog.Label1->text(), "S-Value:");
    dialog.hide();
    h = {};
    for (int i = 100; i <= 399; ++i) h[i] = 50;
    h[400] = 1;
    for (int i = 1000; i <= 1099; ++i) h[i] = 40;
    h[1100] = 2;
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.Label1->text(), "S-Value: 2.39794000867204");
    const QImage& pic = dialog.Picture;
    const double sx = pic.width() / 4095.0;
    EXPECT_EQ(pic.pixel(int(std::nearbyint(100 * sx)), 2), qRgb(255, 0, 0));
    EXPECT_EQ(pic.pixel(int(std::nearbyint(250 * sx)), 2), qRgb(255, 255, 0));
    EXPECT_EQ(pic.pixel(int(std::nearbyint(250 * sx)), pic.height() - 3), qRgb(255, 255, 0));
    EXPECT_EQ(pic.pixel(int(std::nearbyint(2000 * sx)), pic.height() - 3), qRgb(255, 255, 255));

    TPreviewImageForm preview;
    EXPECT_EQ(preview.windowTitle(), "Preview");
    EXPECT_EQ(preview.dView1->DCMtool(), 1);
    EXPECT_EQ(preview.dView1->DCMzoomPct(), 50);
    preview.show();
    preview.resize(300, 300);
    QApplication::processEvents();
    EXPECT_TRUE(preview.dView1->DCMbestFitZoom());
}

// An edit that cannot be written onto a full disc says which file and why, in English and in
// German, and leaves the preview object, its bitmap and its kept state as they were; with room
// again the edit is made.
TEST_F(ImportForm, EditsOntoAFullDiscSayWhyAndKeepTheObject) {
    varkon::testing::FullDisc disc(fs::path(program + "Spooler"), "size=4m");
    ASSERT_TRUE(disc.ok()) << disc.why();
    // The previews go to the spool folder on the small disc (there is no private folder).
    form->Previews.~PreviewFolder();
    new (&form->Previews) PreviewFolder({(t / "no-private-folder").string()});
    show();
    ASSERT_TRUE(form->AddImage(bmp("wide.bmp", qRgb(0, 0, 200), qRgb(250, 250, 0), 300, 200)));
    const std::string spool = program + "Spooler/";
    const std::string preview = spool + "Image1.dcm", bitmap = spool + "Image1.bmp";
    ASSERT_EQ(previews() + "Image1.dcm", preview);
    QTest::mouseClick(form->RotateRight, Qt::LeftButton);
    ASSERT_TRUE(fs::exists(bitmap));
    auto files = [&] {
        std::map<std::string, std::string> held;
        for (const auto& e : fs::directory_iterator(spool)) held[e.path().filename().string()] = zfix::readAll(e.path().string());
        return held;
    };
    disc.Fill();
    const auto before = files();
    struct Language {
        const char* ini;
        std::string cannotWrite;  // 8-bit, with the cause in the installation's language
    };
    for (const Language& l : {Language{nullptr, " cannot be written: No space left on device"},
                              Language{"/Lang/DE.ini", " kann nicht geschrieben werden: Kein Speicherplatz mehr auf dem Datentr\xe4ger"}}) {
        SCOPED_TRACE(l.ini ? l.ini : "English");
        if (l.ini) varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + l.ini));
        informed.clear();
        QTest::mouseClick(form->RotateRight, Qt::LeftButton);
        EXPECT_EQ(informed, std::vector<std::string>{bitmap + l.cannotWrite});
        informed.clear();
        form->Setbacktoorigin1Click();
        EXPECT_EQ(informed, std::vector<std::string>{preview + l.cannotWrite});
        EXPECT_EQ(files(), before);  // nothing changed, nothing half-written left beside
    }
    disc.Free();
    informed.clear();
    QTest::mouseClick(form->RotateRight, Qt::LeftButton);
    EXPECT_TRUE(informed.empty());
    EXPECT_NE(zfix::readAll(preview), before.at("Image1.dcm"));
    form->Setbacktoorigin1Click();
    EXPECT_EQ(zfix::readAll(preview), zfix::readAll(preview + ".bak"));
}

// A PNG picture added while the work folder's disc is full, in English and in German: the person
// is told which file and why, nothing is listed, and no empty bitmap is left to show later as a
// black preview; with room again the same picture is added.
TEST_F(ImportForm, APictureAddedOntoAFullDiscSaysWhyAndLeavesNothing) {
    varkon::testing::FullDisc disc(fs::path(program + "Spooler"), "size=1m");
    ASSERT_TRUE(disc.ok()) << disc.why();
    form->Previews.~PreviewFolder();
    new (&form->Previews) PreviewFolder({(t / "no-private-folder").string()});
    show();
    const std::string png = pictures + "photo.png";
    ASSERT_TRUE(picture(40, 30, qRgb(10, 120, 240), qRgb(250, 5, 5)).save(QString::fromStdString(png), "PNG"));
    const std::string bitmap = program + "Spooler/photo.bmp";
    auto spooled = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program + "Spooler"))
            if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
        return names;
    };
    disc.Fill();
    for (const auto& [ini, said] : {std::pair<const char*, std::string>{nullptr, " cannot be written: No space left on device"},
                                    {"/Lang/DE.ini", " kann nicht geschrieben werden: Kein Speicherplatz mehr auf dem Datentr\xe4ger"}}) {
        SCOPED_TRACE(ini ? ini : "English");
        if (ini) varkon::core::TranslateComponents({form.get()}, varkon::platform::IniFile(std::string(VARKON_SOURCE_DIR) + ini));
        informed.clear();
        form->AddFiles({png});
        EXPECT_EQ(informed, std::vector<std::string>{bitmap + said});
        EXPECT_EQ(form->ImportImageCount, 0);
        EXPECT_FALSE(form->Imp2DCMBtn->isVisible());
        EXPECT_EQ(spooled(), std::vector<std::string>{});
    }
    disc.Free();
    informed.clear();
    form->AddFiles({png});
    EXPECT_TRUE(informed.empty()) << informed.front();
    ASSERT_EQ(form->ImportImageCount, 1);
    EXPECT_TRUE(form->PreviewImage->ImageLoaded());
    EXPECT_EQ(dominant(form->Thumb(1)->Picture), 'b');
    // Edits work again.
    QTest::mouseClick(form->RotateRight, Qt::LeftButton);
    EXPECT_TRUE(informed.empty()) << informed.front();
}

TEST_F(ImportForm, EditsOfThePictureAndMarkers) {
    show();
    const std::string src = bmp("wide.bmp", qRgb(0, 0, 200), qRgb(250, 250, 0), 300, 200);
    const std::string before = zfix::readAll(src);
    ASSERT_TRUE(form->AddImage(src));
    const std::string preview = previews() + "Image1.dcm";
    auto size = [&] {
        zfix::DataSet ds(preview);
        return std::make_pair(TagText(ds.ds, 0x0028, 0x0011), TagText(ds.ds, 0x0028, 0x0010));
    };
    EXPECT_EQ(size(), std::make_pair(std::string("300"), std::string("200")));
    const auto original = zfix::DataSet(preview).pixels();
    EXPECT_FALSE(fs::exists(previews() + "Image1.bmp"));
    QTest::mouseClick(form->RotateRight, Qt::LeftButton);
    // The first edit made the bitmap it works on and kept the state at adding.
    EXPECT_TRUE(fs::exists(previews() + "Image1.bmp"));
    EXPECT_TRUE(fs::exists(preview + ".bak"));
    EXPECT_EQ(size(), std::make_pair(std::string("200"), std::string("300")));
    // Clockwise: the yellow top-left corner goes to the top right.
    {
        const auto px = zfix::DataSet(preview).pixels();
        EXPECT_EQ(px[(0 * 200 + 199) * 3], 250);
        EXPECT_EQ(px[(0 * 200 + 0) * 3 + 2], 200);
    }
    QTest::mouseClick(form->RotateLeftBtn, Qt::LeftButton);
    EXPECT_EQ(zfix::DataSet(preview).pixels(), original);
    // Mirroring twice gives the picture back.
    QTest::mouseClick(form->MirrorHorBtn, Qt::LeftButton);
    EXPECT_NE(zfix::DataSet(preview).pixels(), original);
    QTest::mouseClick(form->MirrorHorBtn, Qt::LeftButton);
    QTest::mouseClick(form->MirrorVertBtn, Qt::LeftButton);
    QTest::mouseClick(form->MirrorVertBtn, Qt::LeftButton);
    EXPECT_EQ(zfix::DataSet(preview).pixels(), original);
    // "Set back to origin" restores the picture as it was added.
    QTest::mouseClick(form->MirrorVertBtn, Qt::LeftButton);
    EXPECT_NE(zfix::DataSet(preview).pixels(), original);
    form->Setbacktoorigin1Click();
    EXPECT_EQ(zfix::DataSet(preview).pixels(), original);
    EXPECT_EQ(zfix::readAll(src), before);  // the user's picture is untouched
    // Markers: off writes nothing; on with R and H ticked writes "R\H".
    EXPECT_FALSE(form->LBox->isEnabled());
    QTest::mouseClick(form->MarkerBtn, Qt::LeftButton);
    EXPECT_TRUE(form->LBox->isEnabled());
    EXPECT_EQ(form->PatientOrientationText(), "L\\F");
    form->RBox->click();
    form->FBox->click();
    EXPECT_FALSE(form->LBox->isChecked());
    EXPECT_FALSE(form->HBox->isChecked());
    EXPECT_EQ(form->PatientOrientationText(), "R\\H");
    answer("Button3");
    QTest::mouseClick(form->Imp2DCMBtn, Qt::LeftButton);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(TagText(zfix::DataSet(registered[0]).ds, 0x0020, 0x0020), "R\\H");
    // The edited picture's object was made from its preview, which went with its bitmap and origin.
    EXPECT_EQ(TagText(zfix::DataSet(registered[0]).ds, 0x0028, 0x0011), "300");
    for (const char* gone : {"Image1.dcm", "Image1.bmp", "Image1.dcm.bak"}) EXPECT_FALSE(fs::exists(previews() + gone)) << gone;
    // Files of that name left behind (as by a picture whose object was not made) must not pass
    // for the next pictures' bitmap and origin.
    for (const char* stale : {"Image1.bmp", "Image1.dcm.bak", "Image2.bmp", "Image2.dcm.bak"})
        fs::copy_file(src, previews() + stale);

    // The next series starts at Image1 again. Its pictures' edits start from their own pixels,
    // never from the bitmap or origin the edited picture of that name left: a JPEG mirrored,
    // and a grey picture turned and set back.
    QImage jpegPicture = picture(40, 20, qRgb(0, 160, 0), qRgb(250, 0, 250));
    const std::string jpg = pictures + "next.jpg";
    ASSERT_TRUE(jpegPicture.save(QString::fromStdString(jpg), "JPEG", 100));
    const std::string greyFile = bmp("grey.bmp", qRgb(90, 90, 90), qRgb(200, 200, 200), 30, 10);
    ASSERT_EQ(form->ImportImageCount, 0);
    ASSERT_TRUE(form->AddImage(jpg));
    ASSERT_TRUE(form->AddImage(greyFile));
    for (const char* left : {"Image1.bmp", "Image1.dcm.bak", "Image2.bmp", "Image2.dcm.bak"})
        EXPECT_FALSE(fs::exists(previews() + left)) << left;
    QTest::mouseDClick(form->Thumb(1), Qt::LeftButton);
    const auto jpegPixels = zfix::DataSet(preview).pixels();
    ASSERT_EQ(jpegPixels.size(), 40u * 20 * 3);
    QTest::mouseClick(form->MirrorVertBtn, Qt::LeftButton);
    const auto mirrored = zfix::DataSet(preview).pixels();
    ASSERT_EQ(mirrored.size(), jpegPixels.size());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(mirrored[size_t((y * 40 + x) * 3 + c)], jpegPixels[size_t((y * 40 + 39 - x) * 3 + c)]) << x << "," << y;
    const std::string second = previews() + "Image2.dcm";
    QTest::mouseDClick(form->Thumb(2), Qt::LeftButton);
    const auto greyPixels = zfix::DataSet(second).pixels();
    ASSERT_EQ(greyPixels.size(), 30u * 10);  // a grey picture is a one-sample object
    QTest::mouseClick(form->RotateLeftBtn, Qt::LeftButton);
    {
        zfix::DataSet turned(second);
        EXPECT_EQ(TagText(turned.ds, 0x0028, 0x0011), "10");
        EXPECT_EQ(TagText(turned.ds, 0x0028, 0x0010), "30");
        // Anticlockwise: the light top-left corner goes to the bottom left.
        EXPECT_EQ(turned.pixels()[29 * 10], 200);
        EXPECT_EQ(turned.pixels()[0], 90);
    }
    form->Setbacktoorigin1Click();
    EXPECT_EQ(zfix::DataSet(second).pixels(), greyPixels);
    form->FilterPreview(4);  // a filter keeps the filtered picture in the object
    EXPECT_NE(zfix::DataSet(second).pixels(), greyPixels);
    form->Setbacktoorigin1Click();
    EXPECT_EQ(zfix::DataSet(second).pixels(), greyPixels);
    // Formats the edits refuse.
    QImage grey(4, 2, QImage::Format_Grayscale8), out;
    EXPECT_FALSE(TImport2DcmForm::FlipBitmap(true, false, out, grey));
    EXPECT_THROW(TImport2DcmForm::RotateBitmap(QImage(4, 2, QImage::Format_Mono), out, true), ImportError);
}
