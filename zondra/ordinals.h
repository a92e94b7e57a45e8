#ifndef ZONDRA_ORDINALS_H
#define ZONDRA_ORDINALS_H
// The library's exported names by ordinal. The shared object exports them by name (zondra.map);
// the numbers are kept for reference and for tools that still speak of them.
#include <array>
#include <cstdint>
#include <string_view>

namespace varkon::zondra {

struct ExportOrdinal {
    uint16_t Ordinal;
    std::string_view Name;
};

inline constexpr std::array<ExportOrdinal, 35> kExportOrdinals{{
    {1, "NewPDU"},           {2, "DeletePDU"},        {3, "OpenAssoc"},
    {4, "WriteEchoRQ"},      {5, "ReadEchoRSP"},      {6, "CloseAssoc"},
    {7, "EchoSCU"},          {8, "WriteFindRQ"},      {9, "ReadFindRSP"},
    {10, "FindSCU"},         {11, "WriteMoveRQ"},     {12, "ReadMoveRSP"},
    {13, "MoveSCU"},         {14, "WriteStoreRQ"},    {15, "ReadStoreRSP"},
    {16, "StoreSCU"},        {17, "StartStoreSCP"},   {18, "DICOMHeader"},
    {19, "DICOMFile"},       {20, "PrintSCU"},        {21, "GenerateTag"},
    {22, "ClearTags"},       {23, "SetLOG"},          {24, "ReadDCMDIR"},
    {25, "Version"},         {26, "SendSeries"},      {27, "ConvertTS"},
    {28, "WriteWLFindRQ"},   {29, "ReadWLFindRSP"},   {30, "ClearWL"},
    {31, "AppendMetaHeader"}, {32, "ConvertFileTS"},  {33, "ClearQuery"},
    {34, "ECG2Bitmap"},      {35, "CreateThumbnail"},
}};

// The name of an ordinal, or an empty view.
constexpr std::string_view ExportName(uint16_t ordinal) {
    for (const auto& e : kExportOrdinals)
        if (e.Ordinal == ordinal) return e.Name;
    return {};
}

// The names that the workstation and its helpers look up at run time (all but four).
constexpr bool IsBoundAtRunTime(std::string_view name) {
    return name != "ConvertTS" && name != "Version" && name != "ECG2Bitmap" &&
           name != "CreateThumbnail";
}

}  // namespace varkon::zondra
#endif
