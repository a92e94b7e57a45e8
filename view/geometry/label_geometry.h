#pragma once
// Arithmetic of rotated label text: the escapement's range, where the text origin sits inside
// the label, and the box the rotated text covers.

namespace varkon::view {

// Raised by 360 while negative, lowered by 360 while above 360: -90 -> 270, 450 -> 90, 360 stays.
int NormalizeEscapement(int Escapement);

struct TextOffset {
    int Dx = 0;
    int Dy = 0;
};
// Offset of the text origin inside the label's rectangle for text of unrotated size w x h
// turned Escapement degrees counter-clockwise (1..360).
TextOffset RotatedTextOffset(int Escapement, int w, int h);

struct TextBox {
    int W = 0;
    int H = 0;
};
// Size of the box the turned text covers.
TextBox RotatedTextBox(int Escapement, int w, int h);

}  // namespace varkon::view
