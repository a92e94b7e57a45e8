#pragma once
// A list of pictures of one size, shared by several controls (tool buttons, tab strips). Controls
// that show its pictures follow its changes through the Change signal.
#include <QImage>
#include <QObject>
#include <algorithm>
#include <vector>

namespace varkon::controls {

class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(int Width = 16, int Height = 16, QObject* Owner = nullptr)
        : QObject(Owner), FWidth(Width), FHeight(Height) {}
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    // Pictures of another size are scaled to the list's size.
    int Add(const QImage& Image) {
        FImages.push_back(Image.size() == QSize(FWidth, FHeight)
                              ? Image.convertToFormat(QImage::Format_ARGB32)
                              : Image.scaled(FWidth, FHeight).convertToFormat(QImage::Format_ARGB32));
        emit Change();
        return Count() - 1;
    }
    void Clear() {
        FImages.clear();
        emit Change();
    }
    // Moves picture CurIndex to position NewIndex, the pictures between shifting by one; moving
    // to a neighbour swaps the two. Nothing for an index outside the list.
    void Move(int CurIndex, int NewIndex) {
        if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count() || CurIndex == NewIndex) return;
        const auto at = [this](int i) { return FImages.begin() + i; };
        if (CurIndex < NewIndex) {
            std::rotate(at(CurIndex), at(CurIndex + 1), at(NewIndex + 1));
        } else {
            std::rotate(at(NewIndex), at(CurIndex), at(CurIndex + 1));
        }
        emit Change();
    }
    // A null image for an index outside the list.
    QImage GetBitmap(int Index) const {
        return Index >= 0 && Index < Count() ? FImages[size_t(Index)] : QImage();
    }

signals:
    void Change();

private:
    int FWidth, FHeight;
    std::vector<QImage> FImages;
};

}  // namespace varkon::controls
