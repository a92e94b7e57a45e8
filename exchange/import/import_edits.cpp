// Edits of the import form's current picture: mirror, rotate, the six filters, "Set back to
// origin", and the orientation markers.
#include <QBuffer>
#include <QCheckBox>
#include <QGuiApplication>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/binding/dcm_base.h"
#include "exchange/import/import_form.h"
#include "exchange/import/scanner_dialogs.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

std::string s8(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// The picture kept beside a converted preview file: same name, extension ".bmp".
std::string bitmapBeside(const std::string& file) { return fs::path(file).replace_extension(".bmp").string(); }

// The bits per pixel a BMP file's header gives (0 when it is no BMP).
int bmpBitsPerPixel(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[30] = {};
    // A file shorter than 30 bytes or without the letters "BM" gives 0. Bytes 28 and 29 hold the
    // depth, low byte first: 24 and 0 give 24.
    if (!in.read(reinterpret_cast<char*>(h), 30) || h[0] != 'B' || h[1] != 'M') return 0;
    return h[28] | (h[29] << 8);
}

// Copies a file over another through a file beside it: the target is whole or as it was.
bool copyReplacing(const std::string& from, const std::string& to, std::string& why) {
    std::string bytes;
    if (!platform::readFileBytes(from, bytes)) {
        // errno may still be 0 after the failed read; a general input/output error is named then.
        why = std::strerror(errno ? errno : EIO);
        return false;
    }
    return platform::replaceFile(to, bytes, -1, &why);
}

// The system's reason for refusing `size` bytes beside the file (offered, then taken away);
// empty when they were taken.
std::string refusalBeside(const std::string& file, uintmax_t size) {
    const std::string probe = file + ".probe";
    std::string why;
    // Zero bytes of the wanted size are written, so a full disk or a forbidden folder shows itself
    // with the system's own reason.
    if (!platform::replaceFile(probe, std::string(size_t(size), '\0'), -1, &why)) return why;
    std::error_code ec;
    fs::remove(probe, ec);
    return {};
}

uintmax_t sizeOf(const std::string& file) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(file, ec);
    return ec ? 0 : n;
}

}  // namespace

// Logs the failure, tells the person and returns false, so a caller can pass the result straight
// on. Without a cause the shorter message with the file name alone is used.
bool TImport2DcmForm::cannotWrite(const std::string& file, const std::string& why) const {
    log("ImportDialog", "Cannot write " + file + ": " + why);
    // The cause comes in the program's words (UTF-8); the form's lines are 8-bit.
    inform(why.empty() ? Message(2, file) : MessageLine(Messages, 5, std::vector<std::string>{file, platform::utf8ToCp1252(why)}));
    return false;
}

// The object is made under the name with ".new" and then renamed over the file, so a conversion
// that fails leaves the earlier object as it was. The leftover is removed and the failure told.
bool TImport2DcmForm::convertOver(const std::string& bmp, const std::string& file) {
    const std::string beside = file + ".new";
    if (!pictures_) pictures_ = std::make_unique<core::TdcmImageClass>();
    std::error_code ec;
    if (pictures_->ConvertBitmapToDicom(bmp, beside, core::TStudyInfo{}, "", "", "", "", "Secondary Capture Sequence")) {
        fs::rename(beside, file, ec);
        if (!ec) return true;
    }
    fs::remove(beside, ec);
    // The converter gives no reason: the system's reason for refusing as many bytes is said.
    return cannotWrite(file, refusalBeside(file, std::max(sizeOf(bmp), sizeOf(file))));
}

// Only 24-bit pictures are mirrored; another format returns false with Dest untouched. Mirrored
// rows and columns are read from the far end: in a picture 4 pixels wide, column 0 takes column 3
// and column 1 takes column 2.
bool TImport2DcmForm::FlipBitmap(bool FlipRows, bool FlipColumns, QImage& Dest, const QImage& Source) {
    if (Source.format() != QImage::Format_RGB888 && Source.format() != QImage::Format_BGR888) return false;
    Dest = QImage(Source.size(), Source.format());
    const int h = Source.height(), w = Source.width();
    for (int y = 0; y < h; ++y) {
        const uchar* from = Source.constScanLine(FlipRows ? h - 1 - y : y);
        uchar* to = Dest.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int sx = FlipColumns ? w - 1 - x : x;
            to[3 * x] = from[3 * sx];
            to[3 * x + 1] = from[3 * sx + 1];
            to[3 * x + 2] = from[3 * sx + 2];
        }
    }
    return true;
}

bool TImport2DcmForm::RotateBitmap(const QImage& Source, QImage& Dest, bool Clockwise) {
    const int depth = Source.depth();
    // Checked before the wait cursor is set, so the exception leaves no cursor override behind.
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) throw ImportError("Pixelformat nicht unterstützt");
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const int bpp = depth / 8, w = Source.width(), h = Source.height();
    Dest = QImage(h, w, Source.format());
    if (Source.format() == QImage::Format_Indexed8) Dest.setColorTable(Source.colorTable());
    for (int y = 0; y < h; ++y) {
        const uchar* from = Source.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Width and height change places. In a source 3 wide and 2 high, the top left pixel
            // lands clockwise in row 0, column 1, the top right corner, and anticlockwise in row
            // 2, column 0, the bottom left.
            const int row = Clockwise ? x : w - 1 - x, col = Clockwise ? h - 1 - y : y;
            std::memcpy(Dest.scanLine(row) + size_t(col) * bpp, from + size_t(x) * bpp, size_t(bpp));
        }
    }
    QGuiApplication::restoreOverrideCursor();
    return true;
}

// The ".bak" is made once, at the first change; later edits find it and leave it, so it stays the
// state that "Set back to origin" returns to. A false result means the person was told and the
// edit must not go on.
bool TImport2DcmForm::keepOrigin(const std::string& file) {
    std::error_code ec;
    std::string why;
    if (fs::exists(file + ".bak", ec) || copyReplacing(file, file + ".bak", why)) return true;
    return cannotWrite(file + ".bak", why);
}

// Gives the bitmap an edit starts from, making it from the object when there is none yet. Empty
// means no edit: silently for a file that was not converted from a picture, with a message when
// the bitmap could not be written.
std::string TImport2DcmForm::bitmapForEdit(const std::string& file) {
    const std::string bmp = bitmapBeside(file);
    std::error_code ec;
    if (fs::exists(bmp, ec)) return bmp;
    if (!convertedPictures_.count(file)) return {};
    if (WriteBitmapOfObject(file, bmp)) return bmp;
    fs::remove(bmp, ec);
    cannotWrite(bmp, refusalBeside(bmp, sizeOf(file)));
    return {};
}

void TImport2DcmForm::StoreFilteredPreview() {
    const std::string file = s8(PreviewImage->DCMfilename());
    const std::string bmp = bitmapBeside(file);
    if (!keepOrigin(file)) return;
    PreviewImage->setDCMsaveToFile(QString::fromStdString(bmp));
    convertOver(bmp, file);
}

// Kinds 0 and 1 mirror, 2 turns clockwise and 3 anticlockwise, the numbers the form's buttons
// pass. A scanner's image is edited by the view itself; a converted picture goes through its
// bitmap, which is changed and then converted over the object.
void TImport2DcmForm::EditPreview(int kind) {
    const std::string file = s8(PreviewImage->DCMfilename());
    if (file.empty() || !PreviewImage->ImageLoaded()) return;
    try {
        if (IsScannerImageName(file)) {
            // The view makes the edit and writes its image back over the file.
            if (!keepOrigin(file)) return;
            switch (kind) {
            case 0: PreviewImage->setDCMflipImageDown(true); break;
            case 1: PreviewImage->setDCMflipImageRight(true); break;
            default: PreviewImage->setDCMimageRotationAngle(kind == 2 ? 90.0 : 270.0);
            }
            if (!PreviewImage->SaveDicomFile(QString::fromStdString(file)))
                cannotWrite(file, refusalBeside(file, sizeOf(file)));
            // After a save the edit sits in the file's pixels, so the view's flips and angle go
            // back to neutral before the file is set again.
            PreviewImage->setDCMflipImageDown(false);
            PreviewImage->setDCMflipImageRight(false);
            PreviewImage->setDCMimageRotationAngle(0);
            PreviewImage->setDCMfilename(QString::fromStdString(file));
            return;
        }
        const std::string bmp = bitmapForEdit(file);
        if (bmp.empty()) return;
        QImage source(QString::fromStdString(bmp), "BMP"), edited;
        // The file's own depth decides (the picture in memory is 32-bit for a 24-bit file).
        if (bmpBitsPerPixel(bmp) == 24) source = source.convertToFormat(QImage::Format_RGB888);
        const bool ok = kind <= 1 ? FlipBitmap(kind == 0, kind == 1, edited, source) : RotateBitmap(source, edited, kind == 2);
        if (!ok) return;
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        std::string why;
        if (!edited.save(&buffer, "BMP") ||
            !platform::replaceFile(bmp, std::string_view(encoded.constData(), size_t(encoded.size())), -1, &why)) {
            cannotWrite(bmp, why);
            return;
        }
        if (!keepOrigin(file) || !convertOver(bmp, file)) return;
        PreviewImage->setDCMfilename(QString::fromStdString(file));
    } catch (const std::exception& e) {
        log("ImportDialog", e.what());
        inform(e.what());
    }
}

// The number is the position in the form's filter menu, from 0 for sharpen to 5 for Laplace. The
// filter works on the picture in the view; the result reaches the file only through the saves
// below.
void TImport2DcmForm::FilterPreview(int filter) {
    if (!PreviewImage->ImageLoaded()) return;
    switch (filter) {
    case 0: PreviewImage->DCMSharpenImage(1, false); break;
    case 1: PreviewImage->DCMEdgeEnhance(1, false); break;
    case 2: PreviewImage->DCMSoftenImage(1, false); break;
    case 3: PreviewImage->DCMSlightlySoftenImage(1, false); break;
    case 4: PreviewImage->DCMBlurImage(1, false); break;
    default: PreviewImage->DCMLaplaceFilter(1, false); break;
    }
    const std::string file = s8(PreviewImage->DCMfilename());
    if (IsScannerImageName(file)) {
        if (!keepOrigin(file)) return;
        if (!PreviewImage->SaveDicomFile(QString::fromStdString(file))) {
            cannotWrite(file, refusalBeside(file, sizeOf(file)));
            return;
        }
    }
    // A converted picture keeps the filtered picture whether or not its bitmap was made yet.
    std::error_code ec;
    if (fs::exists(bitmapBeside(file), ec) || convertedPictures_.count(file)) StoreFilteredPreview();
}

void TImport2DcmForm::Setbacktoorigin1Click() {
    const std::string file = s8(PreviewImage->DCMfilename());
    std::error_code ec;
    if (file.empty() || !fs::exists(file, ec)) return;
    // Without a ".bak" the file never changed since it was added.
    std::string why;
    if (fs::exists(file + ".bak", ec) && !copyReplacing(file + ".bak", file, why)) {
        cannotWrite(file, why);
        return;
    }
    // The view takes the restored file and the bitmap beside it is written again from that;
    // otherwise the next mirror or turn of a converted picture would start from the bitmap with
    // the old edits.
    PreviewImage->setDCMfilename(QString::fromStdString(file));
    PreviewImage->setDCMsaveToFile(QString::fromStdString(bitmapBeside(file)));
}

void TImport2DcmForm::MarkerButtonClick() {
    MarkerTag = MarkerTag == 1 ? 0 : 1;
    for (QCheckBox* b : {LBox, RBox, HBox, FBox}) b->setEnabled(MarkerTag == 1);
}

// Tells where the rows and the columns run to. The L box stands right of the picture and the H box
// above it, so with both ticked the rows run to the left side and the columns to the feet: "L\F".
// RBox and FBox need no look, as each is kept opposite to its partner.
std::string TImport2DcmForm::PatientOrientationText() const {
    return std::string(LBox->isChecked() ? "L\\" : "R\\") + (HBox->isChecked() ? "F" : "H");
}

}  // namespace varkon::exchange
