/*
 * Loads the viewer's settings record from an INI file, section by section. Each field is handed to
 * the file reader as its own fallback and then overwritten with the answer, so the record that
 * goes in supplies the defaults. Nothing is written back here.
 */
#include "viewer/viewer_settings.h"

#include <string>

#include "platform/ini.h"

namespace varkon::viewer {

// The record has to hold its defaults before the call, as TViewerSettings does when newly made. A
// second call on a used record would fall back to the current values, not to the defaults of the
// header.
void ReadViewerSettings(const platform::IniFile& ini, TViewerSettings& s) {
    const std::string c = "CustomSettings", a = "AdditionalSettings", l = "LocalVariables";
    // The value read is narrowed to int, the type of the number fields.
    auto i = [&](const std::string& sec, const char* key, int& v) { v = int(ini.readInteger(sec, key, v)); };
    auto b = [&](const std::string& sec, const char* key, bool& v) { v = ini.readBool(sec, key, v); };
    i(c, "ThumbnailsSizeInPxl", s.ThumbnailsSizeInPxl);
    b(c, "ShowNumberOfImagesInPreviewIcon", s.ShowNumberOfImagesInPreviewIcon);
    b(c, "ShowSeriesDescriptionHint", s.ShowSeriesDescriptionHint);
    b(c, "FixedBottomToolBar", s.FixedBottomToolBar);
    b(c, "FixedSideBar", s.FixedSideBar);
    b(c, "ShowBitmapOverlays", s.ShowBitmapOverlays);
    b(c, "AutoLoadSeries", s.AutoLoadSeries);
    s.ImageSortOrder = ini.readString(c, "ImageSortOrder", s.ImageSortOrder);
    b(c, "AdvancedMonitorSpreading", s.AdvancedMonitorSpreading);
    b(c, "AutoTileViews", s.AutoTileViews);
    i(c, "LeftToolBarIndex", s.LeftToolBarIndex);
    b(c, "AutomaticSyncIfSameTablePos", s.AutomaticSyncIfSameTablePos);
    i(c, "ActiveButtonFrameColor", s.ActiveButtonFrameColor);
    b(c, "ApplyEmbeddedVOILut", s.ApplyEmbeddedVOILut);
    b(c, "InverseMouseWindowing", s.InverseMouseWindowing);
    b(c, "ShowRuler", s.ShowRuler);
    i(c, "OverlayMaxTextSize", s.OverlayMaxTextSize);
    i(c, "OverlayMinTextSize", s.OverlayMinTextSize);
    i(c, "OverlayTextScaling", s.OverlayTextScaling);
    // Keys count from 1 and the arrays from 0: k = 0 reads HeaderSummaryGroup1 and
    // HeaderSummaryElement1 into index 0, whose defaults 8 and 4146 are 0x0008 and 0x1032.
    for (int k = 0; k < 6; ++k) {
        i(c, ("HeaderSummaryGroup" + std::to_string(k + 1)).c_str(), s.HeaderSummaryGroup[k]);
        i(c, ("HeaderSummaryElement" + std::to_string(k + 1)).c_str(), s.HeaderSummaryElement[k]);
    }
    // This key is spelt with a space, unlike the field it fills.
    s.InstitutionName = ini.readString(c, "Institution Name", s.InstitutionName);
    b(c, "SC_ShowSeriesDescrDialog", s.SC_ShowSeriesDescrDialog);
    b(a, "ScrollViewUnderMouse", s.ScrollViewUnderMouse);
    b(a, "DualMonitor", s.DualMonitor);
    b(a, "ViewerShowModal", s.ViewerShowModal);
    i(a, "DICOMLogLevel", s.DICOMLogLevel);
    i(a, "MaxPrintBMPPixel", s.MaxPrintBMPPixel);
    i(l, "Monitor1SplitX", s.Monitor1SplitX);
    i(l, "Monitor1SplitY", s.Monitor1SplitY);
    i(l, "Monitor2SplitX", s.Monitor2SplitX);
    i(l, "Monitor2SplitY", s.Monitor2SplitY);
    i(l, "ViewerFormLeft", s.ViewerFormLeft);
    i(l, "ViewerFormTop", s.ViewerFormTop);
    i(l, "ViewerFormWidth", s.ViewerFormWidth);
    i(l, "ViewerFormHeight", s.ViewerFormHeight);
}

}  // namespace varkon::viewer
