#pragma once
// The workstation's settings file (Varkon.INI beside the program) as one record: every key of
// every section, read once at the main window's first show and written back at shutdown. The
// forms take their values from the record after reading and give them back before writing, so
// values of forms that are not there (lite mode, or not built) are written as they were read.
//
// Keys are read (R), read and written (W) or only written (O). Keys that are only read are
// never written, so hand-made values survive; keys and comments this program does not know are
// kept, as the writer writes into the file as it was read.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varkon::platform {
class IniFile;
}

namespace varkon::browser {

struct TBrowserSettings {
    // [LocalVariables]
    std::string InstallPath, StoreAET, ImageboxPath, DatabasePath, StorePort;  // O
    std::string WorklistServerAET, WorklistServerIP, WorklistServerPort;
    std::string WorklistStationName;
    std::string WorklistFields;  // "1" or "0" per worklist field box, CheckBox1 first
    int ViewerFormLeft = 0, ViewerFormTop = 0, ViewerFormWidth = 0, ViewerFormHeight = 0;
    int BrowserFormLeft = 0, BrowserFormTop = 0, BrowserFormWidth = 0, BrowserFormHeight = 0;
    bool BrowserFormMaximized = false;
    int BrowserMaxStudies = 10000;
    int Monitor1SplitX = 1, Monitor1SplitY = 1, Monitor2SplitX = 1, Monitor2SplitY = 1;
    int PatientPanelWidth = 0;
    bool PatientPanelExpanded = false;
    int PreviewPanelHeight = 0;
    bool PreviewPanelExpanded = false;

    // [ExportSettings]
    bool UseJpegCompression = false;
    int CompressionType = 1;  // the checked button 1..6; 0 none checked
    bool UseEncryption = false;
    int J2KMediumCompressionValue = 3, J2KStrongCompressionValue = 6;
    std::string EncryptionPassword;  // plain; stored with "<ENC>"
    bool UseAnonymization = false;
    bool UseNeroCMD = false;
    int BurnLibrary = 1;
    std::string NeroDriveLetter = "D";
    int NeroBurningSpeed = 4;
    std::string NeroCMD_Path;

    // [CustomSettings]
    std::vector<int> ArchiveIndexes;  // checked items of the node list
    int LastQueryTab = 0;
    int LanguageIndex = 0;
    int ImageRetrieveType = 1;  // 1 RetrieveThenShow, 2 RetrieveAndShow, 3 JustRetrieve
    int ThumbnailsSizeInPxl = 70;
    bool AlwaysReload = false;
    bool ShowNumberOfImagesInPreviewIcon = true;
    bool FixedBottomToolBar = false, FixedSideBar = false;
    int BrowserTableSortOrder = -1;
    int BrowserTableSortDirection = 0;  // 0 ascending, 1 descending
    int StatusFilterIndex = 0;
    bool AutoSaveLogFiles = false;
    std::string OlvetNucPath, OlvetNucExe;  // R
    bool ShowPostProcBtnInBrowser = false;  // R
    bool AdvancedMonitorSpreading = false;
    bool ShowSeriesDescriptionHint = true;
    bool AutomaticSyncIfSameTablePos = true;
    bool LiteViewerCacheOnHarddisc = false;  // R
    bool LiteViewerNoDICOMDIRSort = false;   // R
    bool ShowBitmapOverlays = true;
    bool AutoLoadSeries = true;
    bool AutoTileViews = false;  // O
    std::string InstitutionName;  // "Institution Name"
    std::array<int, 11> TableColumnWidth{100, 60, 200, 100, 100, 100, 100, 230, 100, 100, 50};
    std::array<int, 11> TableColumnPosition{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::string ImageSortOrder = "stInstanceNo";
    bool InverseMouseWindowing = false;
    bool ApplyEmbeddedVOILut = true;
    int ActiveButtonFrameColor = 255;
    int OverlayTextScaling = 65, OverlayMaxTextSize = 14, OverlayMinTextSize = 4;
    bool ShowRuler = true;
    int LeftToolBarIndex = 3;
    bool UseStoreInImportModule = false;
    bool NoColorDepthCheck = false, NoWindowsVersionCheck = false;  // R
    std::array<int, 6> HeaderSummaryGroup{8, 50, 8, 8, 8, 24};
    std::array<int, 6> HeaderSummaryElement{4146, 16384, 144, 128, 4158, 21};
    bool SC_ShowSeriesDescrDialog = false;
    std::string AdminPassword;  // R, plain

    // [PrintSettings]
    std::string PageTitle, SelectedPrinter;
    int PrintLayoutIndex = 0, SelectedFilmFormat = -1;
    bool ShowOverlay = true, ShowPageHeader = true;
    int OrientationIndex = 0, WindowsPrintMode = 1;
    bool WindowsPrintUseExtendedModi = false;
    int PaperPrintMarginSize = 5;
    int PrintOverlayTextScaling = 65, PrintOverlayMaxTextSize = 14, PrintOverlayMinTextSize = 4;
    bool PrintShowRuler = true;
    int PaperPrintContrastAdjust = 0, PaperPrintBrightnessAdjust = 0;
    bool WindowsPrintBlackPaper = false;

    // [TwainSettings]
    int TransferMode = 1;
    std::string ImageFolder2Scan;

    // [MailSettings]
    std::string PopServerName = "pop.example.org", PopServerPort = "110", PopServerAccount = "YourAccount";
    std::string PopServerPassword = "MintyLantern", PopMailAddress = "YourEMailAddress";
    std::string SMTPServerName = "smtp.example.org", SMTPServerPort = "25", SMTPType = "login";
    std::string SMTPAccount = "YourAccount", SMTPPassword = "MintyLantern";
    bool UseInternalEmailClient = false;
    int MailSizeLimit = 10;
    bool DeleteImportedStudiesFromServer = true;
    // The program that gets the .eml of a mail started through the desktop (not in the file
    // unless set by hand; default xdg-email).
    std::string MailCommand;  // R

    // [CDBurnSettings]
    bool ShowMediaContent = false;
    bool IncludeViewer = true, IncludeHTML = true, CheckCD = false, FinalizeDisc = true;
    int ActiveBurner = -1;
    bool EnableCDAutostart = true;
    std::string InstitutionInformation;

    // [AdditionalSettings]
    bool LogDICOMCommunication = false;
    bool DeleteSpooledPrintBitmaps = true;
    int MaxPrintBMPPixel = 2500;
    bool UseDCMTKMove = false, UseDCMTKStore = false, SendMultipleFilesInOneAssociation = true;
    bool ConvertTransferSyntax = true;
    std::string SecondProposedTransferSyntax = "1.2.840.10008.1.2.4.70";
    bool DicomMoveOnSeriesLevel = true, NoFindBeforeMove = false;
    int DICOMLogLevel = 2;
    bool AutoRefreshTreeView = true, ViewerShowModal = false, ScrollViewUnderMouse = false;
    std::string AccessionNumberPrefix, PatientIDPrefix, StudyIDPrefix;
    std::string CD_Project_Path, Last_Import_Path;
    std::string OrthoViewLauncherPath;  // R
    bool DualMonitor = false;
    int CRScanner = 0;
    int ImageSplitMode = 3;  // 1..3; 0 none checked
    bool DebugInfo = false;  // R
    bool ExportAlwaysLittleEndianExplicit = false;

    // [OrexScannerInterface], [XCANScannerInterface]: read only
    std::string OrexInterfacePathAndName, OrexImagePath, OrexDigidentIni = "C:\\windows\\digident.ini";
    std::string XcanInterfacePathAndName;
};

// Defaults that depend on the screen and the forms.
struct TSettingsContext {
    int ScreenWidth = 1024, ScreenHeight = 768;
    int PatientPanelWidthDefault = 0;   // the patient list's first three columns + 30
    int PreviewPanelHeightDefault = 0;  // Panel2's height div 3
    bool DialogsExist = true;           // the export dialogs (not in lite mode)
    int LanguageIndexFromFirstRun = -1; // set by the first-run dialog in this run
    // Whether NeroCMD's program is in a folder (the default looks for the file).
    std::function<bool(const std::string& folder)> NeroCmdExists;
    // Called between the sections with the log line's source and text.
    std::function<void(const std::string& source, const std::string& text)> Log;
};

// Reads every key. False when the file exists but cannot be read: nothing is then applied and
// the caller must not write it back.
bool ReadBrowserSettings(const std::string& path, TBrowserSettings& s, const TSettingsContext& ctx);
// The same on a store already loaded (tests; the reader above loads first).
void ReadBrowserSettings(const platform::IniFile& ini, TBrowserSettings& s, const TSettingsContext& ctx);
// Writes every W and O key into the store, in the writer's order.
void WriteBrowserSettings(platform::IniFile& ini, const TBrowserSettings& s);
// Loads the file (keeping what it holds), writes the keys and saves it with mode 0600.
bool SaveBrowserSettings(const std::string& path, const TBrowserSettings& s);

// "0\2\" -> {0, 2}; a trailing number without a backslash is left out.
std::vector<int> ParseArchiveIndexes(const std::string& text);
std::string FormatArchiveIndexes(const std::vector<int>& items);

// The settings file: the program's name + ".INI" in the program folder, found without regard
// to case; "Varkon.INI" for the workstation when none exists yet.
std::string SettingsFilePath(const std::string& programFolder, const std::string& executablePath);

// Login.INI [SETTINGS].
struct TLoginSettings {
    bool LoginRequired = false;
    std::string UserPath;  // default ProgramFolder + "Users/"
    std::string LastUserLoggedIn = "Default";
};
// Reads Login.INI in the program folder; writes the three values at once when it is missing.
TLoginSettings ReadLoginSettings(const std::string& programFolder);
bool WriteLastUserLoggedIn(const std::string& programFolder, const std::string& user);

}  // namespace varkon::browser
