#pragma once
// The rescale and window an enhanced object's functional groups give a frame. A frame takes
// each value from its own per-frame item where that has it, else from the shared item, else
// from the data set's top; both readers of such objects (the image reader and the network
// library's thumbnails) choose through Over, so they cannot disagree.
namespace varkon::platform {

struct GroupValues {
    bool Rescale = false;
    double Intercept = 0, Slope = 1;
    bool Window = false;
    double Center = 0, Width = 0;
};

// Each of the two values (rescale, window) from `upper` where it has it, else from `lower`.
inline GroupValues Over(const GroupValues& upper, const GroupValues& lower) {
    GroupValues v = lower;
    if (upper.Rescale) {
        v.Rescale = true;
        v.Intercept = upper.Intercept;
        v.Slope = upper.Slope;
    }
    if (upper.Window) {
        v.Window = true;
        v.Center = upper.Center;
        v.Width = upper.Width;
    }
    return v;
}

}  // namespace varkon::platform
