#pragma once
// What a person sees of a view's corner texts: the labels shown, each where it stands.
#include <QString>
#include <QRect>

#include <vector>

#include "view/control/tdview.h"
#include "view/widgets/label3d.h"

namespace varkon::testing {

struct ShownLabel {
    QString Name;
    QRect Box;  // in the view
    int PixelSize = 0;
};

inline std::vector<ShownLabel> ShownLabels(const view::TdView& v) {
    std::vector<ShownLabel> out;
    std::vector<view::TLabel3D*> all = v.SlotLabels;
    all.push_back(v.TopOrientationLabel);
    all.push_back(v.LeftOrientationLabel);
    for (view::TLabel3D* l : all)
        if (l->isVisibleTo(&v) && !l->Caption().isEmpty())
            out.push_back({l->objectName(), QRect(l->mapTo(&v, QPoint(0, 0)), l->size()), l->font().pixelSize()});
    return out;
}

// The first label of the list that leaves the view, or the first two that cover each other
// ("" when none).
inline QString CoveredOrOutside(const view::TdView& v) {
    const auto shown = ShownLabels(v);
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!v.rect().contains(shown[i].Box)) return shown[i].Name + " leaves the view";
        for (size_t k = i + 1; k < shown.size(); ++k)
            if (shown[i].Box.intersects(shown[k].Box)) return shown[i].Name + " covers " + shown[k].Name;
    }
    return {};
}

}  // namespace varkon::testing
