#pragma once
// Numbers as text without the locale: "." is always the decimal point. Rounding follows the
// original program: Round is half-to-even, Trunc cuts toward zero. Parsing reports failure
// explicitly instead of raising.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varkon::platform {

int64_t delphiRound(double v);  // half to even: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2
int64_t delphiTrunc(double v);  // toward zero

std::string intToStr(int64_t v);
// Fixed notation with `decimals` digits after the point ("%.*f" without the locale).
std::string formatFixed(double v, int decimals);
// The shortest general form with up to 15 significant digits, as FloatToStr writes it:
// no trailing zeros, "E" exponent without "+" and leading zeros (1E20, 1.5E-5).
std::string floatToStr(double v);

// Blanks around the number are allowed; nothing else is. Integers take a sign, decimal digits,
// or "$"/"0x" followed by hexadecimal digits.
std::optional<int64_t> parseInt(std::string_view text);
std::optional<double> parseFloat(std::string_view text);
int64_t strToIntDef(std::string_view text, int64_t def);
double strToFloatDef(std::string_view text, double def);

}  // namespace varkon::platform
