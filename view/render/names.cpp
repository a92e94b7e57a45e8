/*
 * Takes apart the names the view is given: lists of names, frame numbers after "#FRM" and file
 * extensions.
 */
#include "view/render/names.h"

#include <cctype>
#include <charconv>

namespace varkon::view::render {

void SplitToList(std::vector<std::string>& list, const std::string& text, char separator) {
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            list.push_back(piece);
            piece.clear();
        } else {
            piece += text[i];
            // A piece is closed here only if the last character is no separator: "a**b" gives "a",
            // "" and "b".
            if (i + 1 == text.size()) list.push_back(piece);
        }
    }
}

void CutFrameSuffix(std::string& name, int& frame) {
    const auto at = name.find("#FRM");
    if (at == std::string::npos) return;
    const std::string digits = name.substr(at + 4);
    name.erase(at);
    int n = 0;
    const auto* b = digits.data();
    const auto* e = b + digits.size();
    const auto r = std::from_chars(b, e, n);
    // The whole rest must parse, so "12" gives 12 while "", "3x", "0" and "-2" give 1.
    frame = (r.ec == std::errc() && r.ptr == e && n >= 1) ? n : 1;
}

std::string UpperExtension(const std::string& name) {
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory: "/a.b/c" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = name.substr(dot);
    for (auto& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

}  // namespace varkon::view::render
