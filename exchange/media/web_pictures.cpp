/*
 * Turns a picture source into a JPEG without a window and reports success as a bool. One path
 * renders a DICOM frame through a local ViewEngine and copies its pixels into a QImage, one paints
 * an icon, and one converts an existing picture. All three end in SaveAsJpeg and reach a disc
 * project as the hooks set at the end.
 */
#include "exchange/media/web_pictures.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstring>

#include "exchange/common/save_jpeg.h"
#include "view/render/view_engine.h"

namespace varkon::exchange {

namespace {
QString local(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

bool MakeWebPicture(const std::string& file, const std::string& jpeg, PictureInfo& info) {
    try {
        view::render::ViewEngine e;
        e.BestFitZoom = false;
        e.ZoomPct = 100;
        e.UseRecommendedContrast = true;
        e.SetFileName(file);
        // Set before any drawing check, so info holds the modality and study date even when a
        // later step returns false.
        info.Modality = e.DicomInfo().Modality;
        info.StudyDate = e.DicomInfo().StudyDate;
        if (jpeg.empty()) return e.ImageLoaded();
        const auto& p = e.Shown();
        if (p.Error || p.Bits == 0 || p.Width < 1 || p.Height < 1) return false;
        QImage img;
        if (p.Bits == 8) {
            img = QImage(p.Width, p.Height, QImage::Format_Indexed8);
            QList<QRgb> colors(256);
            for (int i = 0; i < 256; ++i) colors[i] = p.Colors[size_t(i)];
            // Rows are copied singly because QImage pads each scan line to a multiple of four
            // bytes, while p.Data is packed: 301 pixels take 301 bytes there and 304 here.
            for (int y = 0; y < p.Height; ++y)
                std::memcpy(img.scanLine(y), p.Data.data() + size_t(y) * size_t(p.Width), size_t(p.Width));
            img.setColorTable(colors);
        } else {
            img = QImage(p.Width, p.Height, QImage::Format_RGB888);
            // Same padding rule with three bytes a pixel: 301 pixels are 903 bytes in p.Data and
            // 904 in the scan line.
            for (int y = 0; y < p.Height; ++y)
                std::memcpy(img.scanLine(y), p.Data.data() + size_t(y) * size_t(p.Width) * 3, size_t(p.Width) * 3);
        }
        if (!SaveAsJpeg(img, jpeg)) return false;
        info.Width = p.Width;
        info.Height = p.Height;
        return true;
    } catch (...) {
        return false;
    }
}

bool MakeReportIcon(const std::string& jpeg, int& width, int& height) {
    QImage img(96, 96, QImage::Format_RGB888);
    img.fill(Qt::white);
    {
        // The enclosing block ends the painter before img is saved.
        QPainter p(&img);
        p.setPen(QPen(QColor(0, 0, 128), 2));
        p.drawRect(18, 8, 60, 80);
        for (int y = 24; y < 80; y += 10) p.drawLine(26, y, 70, y);
        QFont f("DejaVu Sans", 9, QFont::Bold);
        p.setFont(f);
        p.drawText(QRect(18, 8, 60, 16), Qt::AlignCenter, "SR");
    }
    if (!SaveAsJpeg(img, jpeg)) return false;
    width = img.width();
    height = img.height();
    return true;
}

bool SavePictureAsJpeg(const std::string& picture, const std::string& jpeg) {
    QImage img(local(picture));
    if (img.isNull()) return false;
    return SaveAsJpeg(img, jpeg);
}

void UseWebPictureHooks(DiscProjectHooks& hooks) {
    hooks.MakePicture = MakeWebPicture;
    hooks.MakeReportIcon = MakeReportIcon;
    hooks.SaveBanner = SavePictureAsJpeg;
}

}  // namespace varkon::exchange
