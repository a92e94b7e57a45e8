#pragma once
// Every setting the viewer window reads, in one record. The workstation's settings reader fills
// it at start from the main INI file (sections as noted per field, defaults as initialised here)
// and its settings writer saves the fields the viewer changes back at shutdown. The viewer
// keeps a reference to the one record and changes only the fields noted as written.
//
// Names are the INI keys. Texts are 8-bit.
#include <string>

namespace varkon::platform {
class IniFile;
}

namespace varkon::viewer {

struct TViewerSettings {
    // ---- [CustomSettings]
    int ThumbnailsSizeInPxl = 70;              // written by the thumbnail-size menu
    bool ShowNumberOfImagesInPreviewIcon = true;
    bool ShowSeriesDescriptionHint = true;
    bool FixedBottomToolBar = false;           // written by "Fixed Bottombar"
    bool FixedSideBar = false;                 // written by "Fixed Sidebar"
    bool ShowBitmapOverlays = true;            // written by "Bitmap Overlay"
    bool AutoLoadSeries = true;                // written by "Auto Loading"
    std::string ImageSortOrder = "stInstanceNo";  // "stInstanceNo", "stInstanceTime", "stSlicePos", "stNone"
    bool AdvancedMonitorSpreading = false;
    // The automatic-tiling switch. The viewer turns it off when it is created (it is off at every
    // program start whatever the file says); "Automatic tiling" turns it on, an outside open
    // request off again. The writer saves it.
    bool AutoTileViews = false;
    int LeftToolBarIndex = 3;                  // presentation mode 0 Sync .. 4 Off; written by the mode bar
    bool AutomaticSyncIfSameTablePos = true;   // written by the mode bar
    int ActiveButtonFrameColor = 255;          // a colour as 0x00BBGGRR
    bool ApplyEmbeddedVOILut = true;
    bool InverseMouseWindowing = false;
    bool ShowRuler = true;
    int OverlayMaxTextSize = 14;
    int OverlayMinTextSize = 4;
    int OverlayTextScaling = 65;
    // Group and element numbers (decimal) of the header dump's summary, 1..6 at 0..5.
    int HeaderSummaryGroup[6] = {8, 50, 8, 8, 8, 24};
    int HeaderSummaryElement[6] = {4146, 16384, 144, 128, 4158, 21};
    std::string InstitutionName;               // key "Institution Name"
    bool SC_ShowSeriesDescrDialog = false;

    // ---- [AdditionalSettings]
    bool ScrollViewUnderMouse = false;
    bool DualMonitor = false;                  // written by the "Monitor" menu
    bool ViewerShowModal = false;
    int DICOMLogLevel = 2;                     // the process log's level
    int MaxPrintBMPPixel = 2500;               // the largest picture side of printing and screenshots

    // ---- [LocalVariables]
    // Current layout of each monitor (columns, rows); the viewer writes the current layouts back.
    int Monitor1SplitX = 1, Monitor1SplitY = 1;
    int Monitor2SplitX = 1, Monitor2SplitY = 1;
    // Window placement; 0/0/0/0 means "the primary screen's available area". Written on resize
    // and on close.
    int ViewerFormLeft = 0, ViewerFormTop = 0, ViewerFormWidth = 0, ViewerFormHeight = 0;
};

// Reads every key above from the main settings file, keeping the default of a missing key.
void ReadViewerSettings(const platform::IniFile& ini, TViewerSettings& settings);

}  // namespace varkon::viewer
