/*
 * Moves the browser's settings between an INI file and one record, and looks after the small login
 * file beside it. Reading and writing share a single template, Walk, which names each key with its
 * default and its direction; a Reader or a Writer passed in decides whether the value flows into
 * the record or out of it. The order inside Walk matters, since some values correct or supply the
 * default for later ones. Stored passwords pass through the scrambler, whose process-wide
 * constants must therefore be loaded before the settings are read or written.
 */
#include "core/settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/scrambler/scrambler.h"
#include "dorrit/common/zelk_config.h"
#include "platform/ini.h"
#include "platform/numtext.h"
#include "platform/text1252.h"

namespace varkon::browser {

namespace {

// The direction of a key: W is read and written, R is only read, so a save leaves the file's entry
// alone, and O is only written, so a read leaves the field as the record held it.
enum Mode { W, R, O };

constexpr const char* kLocal = "LocalVariables";
constexpr const char* kExport = "ExportSettings";
constexpr const char* kCustom = "CustomSettings";
constexpr const char* kPrint = "PrintSettings";
constexpr const char* kTwain = "TwainSettings";
constexpr const char* kMail = "MailSettings";
constexpr const char* kBurn = "CDBurnSettings";
constexpr const char* kAdd = "AdditionalSettings";

// Reads the keys into the record.
struct Reader {
    const platform::IniFile& ini;
    bool B(const char* sec, const char* key, bool& v, bool def, Mode m) {
        if (m != O) v = ini.readBool(sec, key, def);
        return m != O;
    }
    bool I(const char* sec, const char* key, int& v, int def, Mode m) {
        if (m != O) v = int(ini.readInteger(sec, key, def));
        return m != O;
    }
    bool S(const char* sec, const char* key, std::string& v, const std::string& def, Mode m) {
        if (m != O) v = ini.readString(sec, key, def);
        return m != O;
    }
    void P(const char* sec, const char* key, std::string& v, const std::string& def, uint16_t code) {
        // Tests for the key itself and not for an empty text: a missing key gives def, while a key
        // stored empty is an empty password and stays one.
        if (!ini.valueExists(sec, key)) v = def;
        else v = core::DecodeStoredPassword(ini.readString(sec, key), code);
    }
    static constexpr bool reading = true;
};

// Writes the W and O keys of the record.
struct Writer {
    platform::IniFile& ini;
    bool B(const char* sec, const char* key, bool& v, bool, Mode m) {
        if (m != R) ini.writeBool(sec, key, v);
        return false;
    }
    bool I(const char* sec, const char* key, int& v, int, Mode m) {
        if (m != R) ini.writeInteger(sec, key, v);
        return false;
    }
    bool S(const char* sec, const char* key, std::string& v, const std::string&, Mode m) {
        if (m != R) ini.writeString(sec, key, v);
        return false;
    }
    void P(const char* sec, const char* key, std::string& v, const std::string&, uint16_t code) {
        // Passwords have no mode and are written at each save. An empty one is stored as the bare
        // marker, which decodes to an empty text again.
        ini.writeString(sec, key, core::EncodeStoredPassword(v, code));
    }
    static constexpr bool reading = false;
};

// A radio-group value: the number of the checked button. Reading: `valid` numbers check their
// button, any other text checks `fallback` (0: none). Writing: nothing when none is checked.
template <class IO>
void Radio(IO& io, const char* sec, const char* key, int& v, int first, int last, int fallback, int def) {
    if constexpr (IO::reading) {
        const std::string text = io.ini.readString(sec, key, std::to_string(def));
        v = fallback;
        const auto n = platform::parseInt(text);
        // The number must be spelled just as it would be written, so "02" counts as other text.
        // With the range 1 to 6 and fallback 1, "4" gives 4 and "7" gives 1; a missing key goes
        // through def and not through fallback.
        if (n && *n >= first && *n <= last && std::to_string(*n) == text) v = int(*n);
    } else {
        // A value out of range, such as 0 for no button, writes nothing, so an entry the INI
        // object already holds for this key stays.
        if (v >= first && v <= last) io.ini.writeString(sec, key, std::to_string(v));
    }
}

template <class IO>
void Walk(IO& io, TBrowserSettings& s, const TSettingsContext& ctx) {
    // Walk calls this in both directions, but messages go out only during a read and only if the
    // context supplies a Log.
    auto log = [&](const char* src, const char* text) {
        if (IO::reading && ctx.Log) ctx.Log(src, text);
    };
    // [LocalVariables]
    io.S(kLocal, "InstallPath", s.InstallPath, "", O);
    // Like InstallPath above, these are written but not read back: the values come from the
    // running program through the record, and the file's text never replaces them.
    io.S(kLocal, "StoreAET", s.StoreAET, "", O);
    io.S(kLocal, "ImageboxPath", s.ImageboxPath, "", O);
    io.S(kLocal, "DatabasePath", s.DatabasePath, "", O);
    io.S(kLocal, "StorePort", s.StorePort, "", O);
    // The worklist server is kept across runs (read back too), with the station name and the
    // chosen worklist fields.
    io.S(kLocal, "WorklistServerAET", s.WorklistServerAET, "", W);
    io.S(kLocal, "WorklistServerIP", s.WorklistServerIP, "", W);
    io.S(kLocal, "WorklistServerPort", s.WorklistServerPort, "", W);
    io.S(kLocal, "WorklistStationName", s.WorklistStationName, "", W);
    io.S(kLocal, "WorklistFields", s.WorklistFields, "", W);
    io.I(kLocal, "ViewerFormLeft", s.ViewerFormLeft, 0, W);
    io.I(kLocal, "ViewerFormTop", s.ViewerFormTop, 0, W);
    // The size defaults come from the caller's context, as do the panel sizes below, because they
    // depend on the screen and cannot be fixed numbers here.
    io.I(kLocal, "ViewerFormWidth", s.ViewerFormWidth, ctx.ScreenWidth, W);
    io.I(kLocal, "ViewerFormHeight", s.ViewerFormHeight, ctx.ScreenHeight, W);
    io.I(kLocal, "BrowserFormLeft", s.BrowserFormLeft, 0, W);
    io.I(kLocal, "BrowserFormTop", s.BrowserFormTop, 0, W);
    // The size as the person left it: the window takes no less than its own smallest size, and a
    // floor above that would bring a window left smaller back at another size.
    io.I(kLocal, "BrowserFormWidth", s.BrowserFormWidth, ctx.ScreenWidth, W);
    io.I(kLocal, "BrowserFormHeight", s.BrowserFormHeight, ctx.ScreenHeight, W);
    // Left maximised: it comes back so, over the place it had before.
    io.B(kLocal, "BrowserFormMaximized", s.BrowserFormMaximized, false, W);
    io.I(kLocal, "BrowserMaxStudies", s.BrowserMaxStudies, 10000, W);
    io.I(kLocal, "Monitor1SplitX", s.Monitor1SplitX, 1, W);
    io.I(kLocal, "Monitor1SplitY", s.Monitor1SplitY, 1, W);
    io.I(kLocal, "Monitor2SplitX", s.Monitor2SplitX, 1, W);
    io.I(kLocal, "Monitor2SplitY", s.Monitor2SplitY, 1, W);
    io.I(kLocal, "PatientPanelWidth", s.PatientPanelWidth, ctx.PatientPanelWidthDefault, W);
    io.B(kLocal, "PatientPanelExpanded", s.PatientPanelExpanded, false, W);
    io.I(kLocal, "PreviewPanelHeight", s.PreviewPanelHeight, ctx.PreviewPanelHeightDefault, W);
    io.B(kLocal, "PreviewPanelExpanded", s.PreviewPanelExpanded, false, W);

    // [ExportSettings]: the first seven belong to the export dialogs, which lite mode lacks.
    if (!IO::reading || ctx.DialogsExist) {
        // When ctx.DialogsExist is false, a read skips this block and the fields keep what the
        // record came in with. A write does not consult the context and enters the block either
        // way.
        io.B(kExport, "UseJpegCompression", s.UseJpegCompression, false, W);
        Radio(io, kExport, "CompressionType", s.CompressionType, 1, 6, 1, 1);
        io.B(kExport, "UseEncryption", s.UseEncryption, false, W);
        io.I(kExport, "J2KMediumCompressionValue", s.J2KMediumCompressionValue, 3, W);
        io.I(kExport, "J2KStrongCompressionValue", s.J2KStrongCompressionValue, 6, W);
        // A value in the file without the marker is taken as a plain password; the next save
        // stores it scrambled.
        io.P(kExport, "EncryptionPassword", s.EncryptionPassword, "", 0xC2A9);
        io.B(kExport, "UseAnonymization", s.UseAnonymization, false, W);
    }
    io.B(kExport, "UseNeroCMD", s.UseNeroCMD, false, W);
    io.I(kExport, "BurnLibrary", s.BurnLibrary, 1, W);
    io.S(kExport, "NeroDriveLetter", s.NeroDriveLetter, "D", W);
    io.I(kExport, "NeroBurningSpeed", s.NeroBurningSpeed, 4, W);
    io.S(kExport, "NeroCMD_Path", s.NeroCMD_Path, "", W);
    if constexpr (IO::reading) {
        // Has to follow the reading of both the switch and the path. The context's own check is
        // used if there is one; otherwise the folder is searched for either program name. If
        // nothing is found the switch goes off in the record, and a later save of that record
        // stores it as off.
        if (s.UseNeroCMD) {
            const bool there = ctx.NeroCmdExists
                                   ? ctx.NeroCmdExists(s.NeroCMD_Path)
                                   : !zelk::FindInFolder(s.NeroCMD_Path, "NeroCMD.exe").empty() ||
                                         !zelk::FindInFolder(s.NeroCMD_Path, "NeroCMD").empty();
            if (!there) s.UseNeroCMD = false;
        }
    }
    log("INI Process", "Export settings read successfully ");

    // [CustomSettings]
    if constexpr (IO::reading) {
        s.ArchiveIndexes = ParseArchiveIndexes(io.ini.readString(kCustom, "ArchiveIndexes"));
    } else {
        io.ini.writeString(kCustom, "ArchiveIndexes", FormatArchiveIndexes(s.ArchiveIndexes));
    }
    io.I(kCustom, "LastQueryTab", s.LastQueryTab, 0, W);
    // An index of 0 or more from the first run wins over the file during a read; a negative one
    // means there is none. Writing takes the else branch in both cases, so the chosen language is
    // saved.
    if (IO::reading && ctx.LanguageIndexFromFirstRun >= 0) s.LanguageIndex = ctx.LanguageIndexFromFirstRun;
    else io.I(kCustom, "LanguageIndex", s.LanguageIndex, 0, W);
    Radio(io, kCustom, "ImageRetrieveType", s.ImageRetrieveType, 1, 3, 1, 1);
    io.I(kCustom, "ThumbnailsSizeInPxl", s.ThumbnailsSizeInPxl, 70, W);
    io.B(kCustom, "AlwaysReload", s.AlwaysReload, false, W);
    io.B(kCustom, "ShowNumberOfImagesInPreviewIcon", s.ShowNumberOfImagesInPreviewIcon, true, W);
    io.B(kCustom, "FixedBottomToolBar", s.FixedBottomToolBar, false, W);
    io.B(kCustom, "FixedSideBar", s.FixedSideBar, false, W);
    io.I(kCustom, "BrowserTableSortOrder", s.BrowserTableSortOrder, -1, W);
    // Any number but 0 becomes 1, so 5 and -1 both read as 1. The correction runs only after a
    // read; a save writes the field as it stands.
    if (io.I(kCustom, "BrowserTableSortDirection", s.BrowserTableSortDirection, 0, W))
        s.BrowserTableSortDirection = s.BrowserTableSortDirection != 0 ? 1 : 0;
    io.I(kCustom, "StatusFilterIndex", s.StatusFilterIndex, 0, W);
    io.B(kCustom, "AutoSaveLogFiles", s.AutoSaveLogFiles, false, W);
    // Both entries are read only: a value put into the file by hand survives each save, and a
    // change made in the record does not reach the file.
    io.S(kCustom, "OlvetNucPath", s.OlvetNucPath, "", R);
    io.S(kCustom, "OlvetNucExe", s.OlvetNucExe, "", R);
    io.B(kCustom, "ShowPostProcBtnInBrowser", s.ShowPostProcBtnInBrowser, false, R);
    io.B(kCustom, "AdvancedMonitorSpreading", s.AdvancedMonitorSpreading, false, W);
    io.B(kCustom, "ShowSeriesDescriptionHint", s.ShowSeriesDescriptionHint, true, W);
    io.B(kCustom, "AutomaticSyncIfSameTablePos", s.AutomaticSyncIfSameTablePos, true, W);
    io.B(kCustom, "LiteViewerCacheOnHarddisc", s.LiteViewerCacheOnHarddisc, false, R);
    io.B(kCustom, "LiteViewerNoDICOMDIRSort", s.LiteViewerNoDICOMDIRSort, false, R);
    io.B(kCustom, "ShowBitmapOverlays", s.ShowBitmapOverlays, true, W);
    io.B(kCustom, "AutoLoadSeries", s.AutoLoadSeries, true, W);
    // Written but not read back, unlike its neighbours: after a read the field still holds what
    // the record had before.
    io.B(kCustom, "AutoTileViews", s.AutoTileViews, false, O);
    // The blank belongs to the key name; without it, values already stored would no longer be
    // found. This must be read before InstitutionInformation, which uses it as its default.
    io.S(kCustom, "Institution Name", s.InstitutionName, "", W);
    // Keys count from 1 and the array from 0: TableColumn1Width belongs to element 0 and
    // TableColumn11Width to element 10. The default comes from a newly made record, as s may
    // already carry widths from an earlier read.
    for (int i = 0; i < 11; ++i) {
        const std::string n = std::to_string(i + 1);
        io.I(kCustom, ("TableColumn" + n + "Width").c_str(), s.TableColumnWidth[size_t(i)],
             TBrowserSettings{}.TableColumnWidth[size_t(i)], W);
    }
    for (int i = 0; i < 11; ++i) {
        const std::string n = std::to_string(i + 1);
        // The default position is the column's own index from 0, so without stored values the
        // columns stand in their natural order: TableColumn1Position is 0, TableColumn11Position
        // is 10.
        io.I(kCustom, ("TableColumn" + n + "Position").c_str(), s.TableColumnPosition[size_t(i)], i, W);
    }
    io.S(kCustom, "ImageSortOrder", s.ImageSortOrder, "stInstanceNo", W);
    io.B(kCustom, "InverseMouseWindowing", s.InverseMouseWindowing, false, W);
    io.B(kCustom, "ApplyEmbeddedVOILut", s.ApplyEmbeddedVOILut, true, W);
    io.I(kCustom, "ActiveButtonFrameColor", s.ActiveButtonFrameColor, 255, W);
    io.I(kCustom, "OverlayTextScaling", s.OverlayTextScaling, 65, W);
    io.I(kCustom, "OverlayMaxTextSize", s.OverlayMaxTextSize, 14, W);
    io.I(kCustom, "OverlayMinTextSize", s.OverlayMinTextSize, 4, W);
    io.B(kCustom, "ShowRuler", s.ShowRuler, true, W);
    io.I(kCustom, "LeftToolBarIndex", s.LeftToolBarIndex, 3, W);
    io.B(kCustom, "UseStoreInImportModule", s.UseStoreInImportModule, false, W);
    io.B(kCustom, "NoColorDepthCheck", s.NoColorDepthCheck, false, R);
    io.B(kCustom, "NoWindowsVersionCheck", s.NoWindowsVersionCheck, false, R);
    // Supplies the defaults for the header summary pairs; taking them from s would turn the values
    // of an earlier read into defaults.
    const TBrowserSettings fresh;
    for (size_t i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        io.I(kCustom, ("HeaderSummaryGroup" + n).c_str(), s.HeaderSummaryGroup[i], fresh.HeaderSummaryGroup[i], W);
        io.I(kCustom, ("HeaderSummaryElement" + n).c_str(), s.HeaderSummaryElement[i], fresh.HeaderSummaryElement[i],
             W);
    }
    io.B(kCustom, "SC_ShowSeriesDescrDialog", s.SC_ShowSeriesDescrDialog, false, W);
    io.S(kCustom, "AdminPassword", s.AdminPassword, "", R);
    log("INI Process", "Custom settings read successfully ");

    // [PrintSettings]
    io.S(kPrint, "PageTitle", s.PageTitle, "", W);
    io.S(kPrint, "SelectedPrinter", s.SelectedPrinter, "", W);
    io.I(kPrint, "PrintLayoutIndex", s.PrintLayoutIndex, 0, W);
    io.I(kPrint, "SelectedFilmFormat", s.SelectedFilmFormat, -1, W);
    io.B(kPrint, "ShowOverlay", s.ShowOverlay, true, W);
    io.B(kPrint, "ShowPageHeader", s.ShowPageHeader, true, W);
    io.I(kPrint, "OrientationIndex", s.OrientationIndex, 0, W);
    io.I(kPrint, "WindowsPrintMode", s.WindowsPrintMode, 1, W);
    io.B(kPrint, "WindowsPrintUseExtendedModi", s.WindowsPrintUseExtendedModi, false, W);
    io.I(kPrint, "PaperPrintMarginSize", s.PaperPrintMarginSize, 5, W);
    // The overlay and ruler keys have the same names as those in [CustomSettings]. Only the
    // section keeps them apart, so the section and the Print field must be changed together.
    io.I(kPrint, "OverlayTextScaling", s.PrintOverlayTextScaling, 65, W);
    io.I(kPrint, "OverlayMaxTextSize", s.PrintOverlayMaxTextSize, 14, W);
    io.I(kPrint, "OverlayMinTextSize", s.PrintOverlayMinTextSize, 4, W);
    io.B(kPrint, "ShowRuler", s.PrintShowRuler, true, W);
    io.I(kPrint, "PaperPrintContrastAdjust", s.PaperPrintContrastAdjust, 0, W);
    io.I(kPrint, "PaperPrintBrightnessAdjust", s.PaperPrintBrightnessAdjust, 0, W);
    io.B(kPrint, "WindowsPrintBlackPaper", s.WindowsPrintBlackPaper, false, W);
    // Stored in [CDBurnSettings] although it is handled among the print settings; moving it to the
    // section around it would lose stored values.
    io.B(kBurn, "ShowMediaContent", s.ShowMediaContent, false, W);
    log("INI Process", "Print settings read successfully ");

    // [TwainSettings]
    io.I(kTwain, "TransferMode", s.TransferMode, 1, W);
    io.S(kTwain, "ImageFolder2Scan", s.ImageFolder2Scan, "", W);
    log("INI Process", "Twain settings read successfully ");

    // [MailSettings]
    const TBrowserSettings d;
    // Defaults for the mail texts come from the new record d, so reading into a used record gives
    // a missing key its built-in value and not the previous one.
    io.S(kMail, "PopServerName", s.PopServerName, d.PopServerName, W);
    io.S(kMail, "PopServerPort", s.PopServerPort, d.PopServerPort, W);
    io.S(kMail, "PopServerAccount", s.PopServerAccount, d.PopServerAccount, W);
    io.P(kMail, "PopServerPassword", s.PopServerPassword, d.PopServerPassword, 0xB47E);
    io.S(kMail, "PopMailAddress", s.PopMailAddress, d.PopMailAddress, W);
    io.S(kMail, "SMTPServerName", s.SMTPServerName, d.SMTPServerName, W);
    io.S(kMail, "SMTPServerPort", s.SMTPServerPort, d.SMTPServerPort, W);
    io.S(kMail, "SMTPType", s.SMTPType, d.SMTPType, W);
    io.S(kMail, "SMTPAccount", s.SMTPAccount, d.SMTPAccount, W);
    io.P(kMail, "SMTPPassword", s.SMTPPassword, d.SMTPPassword, 0xB47E);
    io.B(kMail, "UseInternalEmailClient", s.UseInternalEmailClient, false, W);
    io.I(kMail, "MailSizeLimit", s.MailSizeLimit, 10, W);
    io.B(kMail, "DeleteImportedStudiesFromServer", s.DeleteImportedStudiesFromServer, true, W);
    io.S(kMail, "MailCommand", s.MailCommand, "", R);
    log("INI Process", "Mail settings read successfully ");

    // [AdditionalSettings], [CDBurnSettings], in the writer's order
    io.B(kAdd, "LogDICOMCommunication", s.LogDICOMCommunication, false, W);
    io.I(kAdd, "DICOMLogLevel", s.DICOMLogLevel, 2, W);
    io.B(kAdd, "DeleteSpooledPrintBitmaps", s.DeleteSpooledPrintBitmaps, true, W);
    io.I(kAdd, "MaxPrintBMPPixel", s.MaxPrintBMPPixel, 2500, W);
    io.B(kAdd, "UseDCMTKMove", s.UseDCMTKMove, false, W);
    io.B(kAdd, "UseDCMTKStore", s.UseDCMTKStore, false, W);
    io.B(kAdd, "SendMultipleFilesInOneAssociation", s.SendMultipleFilesInOneAssociation, true, W);
    // Sending several files in one association rules out the other store method, so if the file
    // switches both on, UseDCMTKStore ends up off. The first switch defaults to true, so a file
    // without that key has the same effect. Both lines above must have been read by now.
    if (IO::reading && s.SendMultipleFilesInOneAssociation) s.UseDCMTKStore = false;
    io.B(kAdd, "ConvertTransferSyntax", s.ConvertTransferSyntax, true, W);
    io.S(kAdd, "SecondProposedTransferSyntax", s.SecondProposedTransferSyntax, d.SecondProposedTransferSyntax, W);
    io.B(kAdd, "DicomMoveOnSeriesLevel", s.DicomMoveOnSeriesLevel, true, W);
    io.B(kAdd, "NoFindBeforeMove", s.NoFindBeforeMove, false, W);
    io.B(kAdd, "AutoRefreshTreeView", s.AutoRefreshTreeView, true, W);
    io.B(kAdd, "DualMonitor", s.DualMonitor, false, W);
    io.B(kAdd, "ViewerShowModal", s.ViewerShowModal, false, W);
    io.B(kAdd, "ScrollViewUnderMouse", s.ScrollViewUnderMouse, false, W);
    io.I(kAdd, "CRScanner", s.CRScanner, 0, W);
    // A missing key selects button 3, but an unusable text such as "9" checks none and leaves 0,
    // which a save then does not write.
    Radio(io, kAdd, "ImageSplitMode", s.ImageSplitMode, 1, 3, 0, 3);
    io.B(kBurn, "IncludeViewer", s.IncludeViewer, true, W);
    io.B(kBurn, "IncludeHTML", s.IncludeHTML, true, W);
    io.B(kBurn, "CheckCD", s.CheckCD, false, W);
    io.B(kBurn, "FinalizeDisc", s.FinalizeDisc, true, W);
    io.I(kBurn, "ActiveBurner", s.ActiveBurner, -1, W);
    io.B(kBurn, "EnableCDAutostart", s.EnableCDAutostart, true, W);
    // The default is the institution name read further up, so a disc carries that name until a
    // text of its own is stored.
    io.S(kBurn, "InstitutionInformation", s.InstitutionInformation, s.InstitutionName, W);
    io.S(kAdd, "AccessionNumberPrefix", s.AccessionNumberPrefix, "", W);
    io.S(kAdd, "PatientIDPrefix", s.PatientIDPrefix, "", W);
    io.S(kAdd, "StudyIDPrefix", s.StudyIDPrefix, "", W);
    io.S(kAdd, "CD_Project_Path", s.CD_Project_Path, "", W);
    io.S(kAdd, "Last_Import_Path", s.Last_Import_Path, "", W);
    io.B(kAdd, "ExportAlwaysLittleEndianExplicit", s.ExportAlwaysLittleEndianExplicit, false, W);
    io.S(kAdd, "OrthoViewLauncherPath", s.OrthoViewLauncherPath, "", R);
    io.B(kAdd, "DebugInfo", s.DebugInfo, false, R);
    log("INI Process", "Additional settings read successfully ");

    // The scanner interfaces: read only.
    io.S("OrexScannerInterface", "InterfacePathAndName", s.OrexInterfacePathAndName, "", R);
    io.S("OrexScannerInterface", "ImagePath", s.OrexImagePath, "", R);
    // The dot is part of the key name; this is an entry in the scanner's section and not a file
    // opened here.
    io.S("OrexScannerInterface", "Digident.ini", s.OrexDigidentIni, d.OrexDigidentIni, R);
    io.S("XCANScannerInterface", "InterfacePathAndName", s.XcanInterfacePathAndName, "", R);
    log("INI Process", "Orex settings read successfully ");
}

}  // namespace

// Reads numbers that each end in a backslash, keeping their order and any duplicates: "0\2\5\"
// gives 0, 2 and 5. Text behind the last backslash is not taken, so "1\2" gives only 1.
std::vector<int> ParseArchiveIndexes(const std::string& text) {
    std::vector<int> out;
    size_t from = 0;
    for (size_t bs = text.find('\\'); bs != std::string::npos; bs = text.find('\\', from)) {
        const auto n = platform::parseInt(platform::trimBlanks(text.substr(from, bs - from)));
        // Pieces that are no number, are negative or would not fit an int are skipped without
        // ending the list.
        if (n && *n >= 0 && *n <= 0x7fffffff) out.push_back(int(*n));
        from = bs + 1;
    }
    return out;
}

std::string FormatArchiveIndexes(const std::vector<int>& items) {
    std::string out;
    // The backslash follows the last number as well, because ParseArchiveIndexes takes only
    // numbers that have one behind them. An empty list gives an empty text.
    for (int i : items) out += std::to_string(i) + "\\";
    return out;
}

// Fields that Walk does not read keep their values, so the caller can fill in paths and addresses
// beforehand.
void ReadBrowserSettings(const platform::IniFile& ini, TBrowserSettings& s, const TSettingsContext& ctx) {
    Reader r{ini};
    Walk(r, s, ctx);
}

// A missing file is no failure: the record gets the defaults and the result is true. False means
// that something exists at the path but cannot be read or is no regular file, and then s is
// untouched.
bool ReadBrowserSettings(const std::string& path, TBrowserSettings& s, const TSettingsContext& ctx) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::ifstream probe(path, std::ios::binary);
        char c;
        // Reading one byte shows whether the content can be had at all. An empty file fails that
        // read too, but with end of file set, and is accepted as a file without entries.
        if (!probe || (!probe.get(c) && !probe.eof()) || !std::filesystem::is_regular_file(path, ec)) return false;
    }
    const platform::IniFile ini(path);
    ReadBrowserSettings(ini, s, ctx);
    return true;
}

// Fills the INI object only; saving it is up to the caller. Walk needs a record it could change,
// hence the copy, and the empty context will do because nothing from it is used when writing.
void WriteBrowserSettings(platform::IniFile& ini, const TBrowserSettings& s) {
    Writer w{ini};
    TBrowserSettings copy = s;
    Walk(w, copy, TSettingsContext{});
}

bool SaveBrowserSettings(const std::string& path, const TBrowserSettings& s) {
    // Starts from the file as it is, so entries that Walk does not write, such as the read-only
    // keys, are still there after the save.
    platform::IniFile ini(path);
    ini.setPrivate(true);
    WriteBrowserSettings(ini, s);
    return ini.save();
}

// The settings file is named after the program: an executable "viewer.exe" leads to "viewer.INI"
// in the program folder. Only a path is returned, and no file is made, so the result may name one
// that does not exist yet.
std::string SettingsFilePath(const std::string& programFolder, const std::string& executablePath) {
    std::string base = std::filesystem::path(executablePath).stem().string();
    if (base.empty()) base = "Varkon";
    const std::string found = zelk::FindInFolder(programFolder, base + ".INI");
    if (!found.empty()) return found;
    // Reached only if no file was found. It settles the spelling for a new one: "varkon" becomes
    // "Varkon.INI", while another program name is used as it stands.
    if (platform::sameTextAscii(base, "varkon")) base = "Varkon";
    return zelk::WithTrailingSlash(programFolder) + base + ".INI";
}

// On the first run no login file is found, so one is made with the default values, and those are
// returned whether or not the save worked. UserPath is set before that, because it serves both as
// the value written and as the default for a file that lacks the key.
TLoginSettings ReadLoginSettings(const std::string& programFolder) {
    TLoginSettings l;
    l.UserPath = zelk::WithTrailingSlash(programFolder) + "Users/";
    std::string path = zelk::FindInFolder(programFolder, "Login.INI");
    if (path.empty()) {
        platform::IniFile ini(zelk::WithTrailingSlash(programFolder) + "Login.INI");
        ini.setPrivate(true);
        ini.writeBool("SETTINGS", "LoginRequired", l.LoginRequired);
        ini.writeString("SETTINGS", "UserPath", l.UserPath);
        ini.writeString("SETTINGS", "LastUserLoggedIn", l.LastUserLoggedIn);
        ini.save();
        return l;
    }
    const platform::IniFile ini(path);
    l.LoginRequired = ini.readBool("SETTINGS", "LoginRequired", false);
    l.UserPath = ini.readString("SETTINGS", "UserPath", l.UserPath);
    l.LastUserLoggedIn = ini.readString("SETTINGS", "LastUserLoggedIn", l.LastUserLoggedIn);
    return l;
}

bool WriteLastUserLoggedIn(const std::string& programFolder, const std::string& user) {
    std::string path = zelk::FindInFolder(programFolder, "Login.INI");
    if (path.empty()) path = zelk::WithTrailingSlash(programFolder) + "Login.INI";
    // Loads the existing entries first, so changing the last user leaves LoginRequired and
    // UserPath in the file as they were.
    platform::IniFile ini(path);
    ini.setPrivate(true);
    ini.writeString("SETTINGS", "LastUserLoggedIn", user);
    return ini.save();
}

}  // namespace varkon::browser
