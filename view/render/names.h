#pragma once
// Names that the view accepts: stacks joined by "*" and frames addressed by "#FRM" and a number.
#include <string>
#include <vector>

namespace varkon::view::render {

// Appends to list every piece of text between separators; empty pieces are kept, a last piece
// without a trailing separator is added, a text ending with the separator adds no empty last
// piece and an empty text adds nothing.
void SplitToList(std::vector<std::string>& list, const std::string& text, char separator);

// Cuts "#FRM<n>" off name and gives n. No "#FRM": frame stays as given. "#FRM" followed by no
// number, or by text that is not a whole positive number, addresses frame 1.
void CutFrameSuffix(std::string& name, int& frame);

// Upper-case extension with its dot ("" when there is none).
std::string UpperExtension(const std::string& name);

}  // namespace varkon::view::render
