#pragma once
// Compares element lists read by the library with what DCMTK's dcmdump shows of the same file:
// the sequence of elements (packed sequences and items count as one element, flat ones with
// their content and delimiters), their tags, VRs (where the list has one), lengths and values.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/files/elements.h"

namespace ztest {

struct DumpEntry {
    int indent = 0;
    uint16_t group = 0, element = 0;
    std::string vr;
    std::string value;
    uint32_t length = 0;
    bool meta = false;
};

// Runs dcmdump on the file; false when it failed.
bool runDcmdump(const std::string& path, std::vector<DumpEntry>& out, std::string& raw,
                const std::vector<std::string>& extraArgs = {});

// Compares; an empty text means they agree, otherwise it names the first difference.
std::string compareWithDump(const std::vector<const DataElement*>& ours,
                            const std::vector<DumpEntry>& dump, bool bigEndian);

std::vector<const DataElement*> elementsOf(const TList* a, const TList* b = nullptr);

// Whole files as bytes, for fixtures.
std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& bytes);

}  // namespace ztest
