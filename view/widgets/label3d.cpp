#include "view/widgets/label3d.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QHashFunctions>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "view/geometry/label_geometry.h"

namespace varkon::view {
namespace {

// Characters of an e-mail address; anything else (a "?" with header fields such as attach=,
// blanks, line breaks) would let the address add to what the mail program does.
bool plainMailAddress(const QString& a) {
    static const QString extra = QStringLiteral(".!#$'*+/=^_`{|}~@-");
    if (a.isEmpty()) return false;
    for (QChar c : a) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || extra.contains(c);
        if (!ok) return false;
    }
    return true;
}

// The box of a text in a font. Measuring lays the text out (shaping), and the image views make
// many labels of a few fonts whose captions start alike (every view's corner texts start empty),
// so the last boxes of each font are kept.
QRect MeasuredText(const QFont& font, const QRect& limit, int flags, const QString& text) {
    struct Box {
        QRect limit;
        int flags;
        QString text;
        QRect box;
    };
    struct Font {
        QFont font;
        std::vector<Box> boxes;
    };
    // Never destroyed: fonts outlive the application object otherwise.
    static auto& kept = *new std::vector<Font>;
    auto f = std::find_if(kept.begin(), kept.end(), [&](const Font& k) { return k.font == font; });
    if (f == kept.end()) {
        if (kept.size() >= 16) kept.erase(kept.begin());
        kept.push_back({font, {}});
        f = kept.end() - 1;
    }
    for (const Box& b : f->boxes)
        if (b.flags == flags && b.limit == limit && b.text == text) return b.box;
    const QRect r = QFontMetrics(font).boundingRect(limit, flags, text);
    if (f->boxes.size() >= 64) f->boxes.erase(f->boxes.begin());
    f->boxes.push_back({limit, flags, text, r});
    return r;
}

// Drawn captions shared by all labels, the least recently used given up first. Only the
// painting thread uses it.
template <class Key>
class SharedDrawings {
public:
    const QPixmap* find(size_t hash, const Key& key) {
        for (Entry& e : entries_)
            if (e.hash == hash && e.key == key) {
                e.used = ++clock_;
                return &e.pixmap;
            }
        return nullptr;
    }
    void insert(size_t hash, const Key& key, const QPixmap& pixmap) {
        if (entries_.size() >= kMax) {
            auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
            entries_.erase(oldest);
        }
        entries_.push_back({hash, key, pixmap, ++clock_});
    }

private:
    static constexpr size_t kMax = 256;
    struct Entry {
        size_t hash;
        Key key;
        QPixmap pixmap;
        uint64_t used;
    };
    std::vector<Entry> entries_;
    uint64_t clock_ = 0;
};

}  // namespace

TLabel3D::TLabel3D(QWidget* Owner) : QWidget(Owner) {
    QFont f = font();
    f.setFamily("Arial");
    QWidget::setFont(f);
    FColor = palette().color(QPalette::Window);
    resize(65, 17);
    OpenAddress = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
    AdjustBounds();
}

void TLabel3D::setBorderColor(const QColor& C) {
    FBorderColor = C;
    repaint();
}

void TLabel3D::setBorderPenStyle(int S) {
    FBorderPenStyle = S;
    repaint();
}

void TLabel3D::setBorderWidth(int W) {
    FBorderWidth = W;
    repaint();
}

void TLabel3D::setBorder(bool B) {
    FBorder = B;
    repaint();
}

void TLabel3D::setBorderType(int T) {
    if (T == FBorderType) return;
    FBorderType = T;
    repaint();
}

void TLabel3D::setEscapement(int E) {
    if (E == FEscapement) return;
    FEscapement = NormalizeEscapement(E);
    AdjustBounds();
    update();
}

void TLabel3D::setTextStyle(int S) {
    if (S == FTextStyle) return;
    FTextStyle = S;
    update();
}

void TLabel3D::setLabelStyle(int S) { FLabelStyle = S; }

void TLabel3D::setAddress(const QString& A) { FAddress = A; }

void TLabel3D::setEllipsesStyle(int S) {
    if (S == FEllipsesStyle) return;
    if (S != esNone) FAutoSize = false;
    FEllipsesStyle = S;
    update();
}

void TLabel3D::setShift(int S) {
    if (S == FShift) return;
    FShift = S;
    repaint();
}

void TLabel3D::setCaption(const QString& C) {
    // The corner texts are set again for every image shown; measuring an unchanged text again
    // would cost a text layout each time.
    if (C == FCaption) return;
    FCaption = C;
    AdjustBounds();
    update();
}

void TLabel3D::setAlignment(int A) {
    if (A == FAlignment) return;
    FAlignment = A;
    update();
}

void TLabel3D::setLayout(int L) {
    if (L == FLayout) return;
    FLayout = L;
    update();
}

void TLabel3D::setAutoSize(bool A) {
    FAutoSize = A;
    AdjustBounds();
}

void TLabel3D::setWordWrap(bool W) {
    FWordWrap = W;
    AdjustBounds();
    update();
}

void TLabel3D::setShowAccelChar(bool S) {
    FShowAccelChar = S;
    AdjustBounds();
    update();
}

void TLabel3D::setTransparent(bool T) {
    if (T == FTransparent) return;
    FTransparent = T;
    update();
}

void TLabel3D::setColor(const QColor& C) {
    if (C == FColor) return;
    FColor = C;
    update();
}

void TLabel3D::setFontColor(const QColor& C) {
    // The view sets its corner texts' colour at every image: an unchanged colour asks for no
    // repaint.
    if (C == FFontColor) return;
    FFontColor = C;
    update();
}

int TLabel3D::TextFlags() const {
    int f = Qt::TextExpandTabs;
    if (FWordWrap) f |= Qt::TextWordWrap;
    f |= FAlignment == taRightJustify ? Qt::AlignRight : (FAlignment == taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
    if (FShowAccelChar) f |= Qt::TextShowMnemonic;
    if (FEscapement == 0) {
        if (FLayout == tlCenter)
            f |= Qt::TextSingleLine | Qt::AlignVCenter;
        else if (FLayout == tlBottom)
            f |= Qt::TextSingleLine | Qt::AlignBottom;
        else
            f |= Qt::AlignTop;
    }
    return f;
}

QString TLabel3D::ShownText(int availableWidth) const {
    if (FEllipsesStyle == esNone) return FCaption;
    const QFontMetrics fm(font());
    if (fm.horizontalAdvance(FCaption) <= availableWidth) return FCaption;
    if (FEllipsesStyle == esEnd) return fm.elidedText(FCaption, Qt::ElideRight, availableWidth);
    // A path keeps its last part whole and gives up characters before it.
    const qsizetype cut = std::max(FCaption.lastIndexOf('\\'), FCaption.lastIndexOf('/'));
    if (cut < 0) return fm.elidedText(FCaption, Qt::ElideMiddle, availableWidth);
    const QString last = FCaption.mid(cut);
    const int room = availableWidth - fm.horizontalAdvance(last);
    if (room <= fm.horizontalAdvance(QStringLiteral("..."))) return QStringLiteral("...") + last;
    return fm.elidedText(FCaption.left(cut), Qt::ElideRight, room) + last;
}

// The unrotated caption's size on one line, as a turned caption is measured.
QSize TLabel3D::TextExtent() const {
    const QFontMetrics fm(font());
    return {MeasuredText(font(), QRect(0, 0, 100000, 100000), Qt::TextSingleLine, FCaption).width(), fm.height()};
}

void TLabel3D::AdjustBounds() {
    if (!FAutoSize) return;
    QString text = FCaption;
    if (text.isEmpty()) text = QStringLiteral(" ");
    if (FEscapement != 0) {
        const QSize e = TextExtent();
        const TextBox b = RotatedTextBox(FEscapement, e.width(), e.height());
        resize(b.W, b.H);
        return;
    }
    int flags = TextFlags() & ~(Qt::AlignVCenter | Qt::AlignBottom);
    const QRect limit(0, 0, FWordWrap ? width() : 100000, 100000);
    const QRect r = MeasuredText(font(), limit, flags, text);
    const int w = FWordWrap ? width() : r.width();
    // A right-aligned label grows and shrinks to the left: its right edge stays where the
    // layout put it.
    if (FAlignment == taRightJustify) move(x() + width() - w, y());
    resize(w, r.height());
}

void TLabel3D::DrawCopy(QPainter& p, const QRect& r, const QColor& c) const {
    p.setPen(c);
    if (FEscapement == 0) {
        p.drawText(r, TextFlags(), ShownText(r.width()));
        return;
    }
    const QFontMetrics fm(font());
    const QSize e = TextExtent();
    const int w = e.width(), h = e.height();
    const TextOffset o = RotatedTextOffset(FEscapement, w, h);
    QRect box = r.translated(o.Dx, o.Dy);
    if (!FAutoSize) {
        const TextBox b = RotatedTextBox(FEscapement, w, h);
        if (FAlignment == taCenter) box.translate((width() - b.W) / 2, 0);
        if (FAlignment == taRightJustify) box.translate(width() - b.W, 0);
    }
    p.save();
    p.translate(box.topLeft());
    p.rotate(-FEscapement);  // counter-clockwise on screen
    p.drawText(QPoint(0, fm.ascent()), FCaption);
    p.restore();
}

void TLabel3D::paintEvent(QPaintEvent*) {
    const bool border = FBorder && FBorderWidth > 0;
    // A transparent label without text or border draws nothing: no painter for it (a view has
    // many such corner slots over a picture that changes at every cine step).
    if (FTransparent && !border && FCaption.isEmpty()) return;
    QPainter p(this);
    const QRect client = rect();
    if (!FTransparent) p.fillRect(client, FColor);
    p.setBrush(Qt::NoBrush);

    if (border) {
        if (FBorderType == btDefault) {
            QPen pen(FBorderColor, FBorderWidth, static_cast<Qt::PenStyle>(FBorderPenStyle));
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            const double half = FBorderWidth / 2.0;
            p.drawRect(QRectF(half, half, width() - FBorderWidth, height() - FBorderWidth));
        } else {
            const QColor gray(0x80, 0x80, 0x80), white(Qt::white);
            const QColor topLeft = FBorderType == btRecessed ? gray : white;
            const QColor bottomRight = FBorderType == btRecessed ? white : gray;
            const int r = width() - 1, b = height() - 1;
            p.setPen(topLeft);
            p.drawLine(0, 0, r, 0);
            p.drawLine(0, 0, 0, b);
            p.setPen(bottomRight);
            p.drawLine(r, 0, r, b);
            p.drawLine(0, b, r, b);
        }
    }

    if (!FTransparent) {
        DrawText(p, client);
        return;
    }
    const QColor fc = isEnabled() ? FFontColor : palette().color(QPalette::Disabled, QPalette::WindowText);
    const TextCacheKey key{FCaption,   font(),     size(),     devicePixelRatioF(), fc.rgba(),      FTextStyle,
                           FEscapement, FAlignment, FShift,     FLayout,             FEllipsesStyle, FWordWrap,
                           FShowAccelChar, FAutoSize};
    if (!(key == FTextCacheKey) || FTextCache.isNull()) {
        // Never destroyed: pixmaps must not outlive the application object.
        static auto& shared = *new SharedDrawings<TextCacheKey>;
        const size_t hash = qHashMulti(0, key.Caption, key.Font, key.Size.width(), key.Size.height(), key.Color,
                                       key.Style, key.Escapement, key.Alignment, key.Layout);
        if (const QPixmap* drawn = shared.find(hash, key)) {
            FTextCache = *drawn;
        } else {
            const qreal dpr = key.Dpr;
            FTextCache = QPixmap(QSize(std::max(1, width()), std::max(1, height())) * dpr);
            FTextCache.setDevicePixelRatio(dpr);
            FTextCache.fill(Qt::transparent);
            QPainter c(&FTextCache);
            DrawText(c, client);
            c.end();
            shared.insert(hash, key, FTextCache);
        }
        FTextCacheKey = key;
    }
    p.drawPixmap(0, 0, FTextCache);
}

void TLabel3D::DrawText(QPainter& p, const QRect& client) {
    p.setFont(font());
    const QColor copy = Qt::black;  // the highlight and the shadow of the copies are both black
    switch (FTextStyle) {
    case tsRaised:
    case tsRecessed:
        DrawCopy(p, client.translated(1, 1), copy);
        break;
    case tsLightRaised:
    case tsHeavyRecessed:
        DrawCopy(p, client.translated(1, 1), copy);
        DrawCopy(p, client.translated(-1, -1), copy);
        if (FEscapement == 0) DrawCopy(p, client.translated(1, 1), copy);
        break;
    case tsShadow:
        DrawCopy(p, client.translated(FShift, FShift), copy);
        break;
    default:
        break;
    }
    DrawCopy(p, client, isEnabled() ? FFontColor : palette().color(QPalette::Disabled, QPalette::WindowText));
}

void TLabel3D::Click() {
    const bool link = FLabelStyle == lsWWWAddress || FLabelStyle == lsEMailAddress;
    if (link && !FAddress.isEmpty()) {
        try {
            setCursor(Qt::BusyCursor);
            QString url;
            if (FLabelStyle == lsEMailAddress) {
                if (plainMailAddress(FAddress)) url = QStringLiteral("mailto:") + FAddress;
            } else {
                // Only web pages: a bare name becomes http://; a path or any other scheme would
                // have the desktop open a file or start a program.
                QUrl u = QUrl::fromUserInput(FAddress);
                if (u.isValid() && (u.scheme() == "http" || u.scheme() == "https")) url = u.toString();
            }
            if (!url.isEmpty() && OpenAddress) OpenAddress(url);
        } catch (...) {
        }
        setCursor(Qt::PointingHandCursor);
    }
    if (OnClick) OnClick(this);
}

void TLabel3D::enterEvent(QEnterEvent*) {
    if (FLabelStyle == lsWWWAddress || FLabelStyle == lsEMailAddress) {
        FSavedFontColor = FFontColor;
        QFont f = font();
        f.setUnderline(true);
        QWidget::setFont(f);
        setCursor(Qt::PointingHandCursor);
        FFontColor = Qt::red;
        FHover = true;
        update();
    }
    if (OnMouseEnter) OnMouseEnter(this);
}

void TLabel3D::leaveEvent(QEvent*) {
    if (FLabelStyle == lsWWWAddress || FLabelStyle == lsEMailAddress) {
        setCursor(Qt::ArrowCursor);
        QFont f = font();
        f.setUnderline(false);
        QWidget::setFont(f);
        if (FHover) FFontColor = FSavedFontColor;
        FHover = false;
        update();
    }
    if (OnMouseExit) OnMouseExit(this);
}

void TLabel3D::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Click();
}

void TLabel3D::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) AdjustBounds();
    if (e->type() == QEvent::EnabledChange) update();
}

}  // namespace varkon::view
