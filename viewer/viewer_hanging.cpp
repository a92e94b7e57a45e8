// Hanging protocols in the viewer: the layout of a study from its modality's protocol file, the
// placement of the protocol's series into their views, the modality defaults of a view filled
// without a specific protocol, and the menu command that takes the screen as a new protocol.
#include <QAction>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "controls/widgets/toolbutton.h"
#include "core/hanging/hanging_protocols.h"
#include "core/localdb/pacs_database.h"
#include "core/processlog/form/process_log_form.h"
#include "core/processlog/log_text.h"
#include "platform/ini.h"
#include "view/control/tdview.h"
#include "viewer/hanging_form.h"
#include "viewer/keyboard_form.h"
#include "viewer/other_studies.h"
#include "viewer/viewer_form.h"

namespace varkon::viewer {

namespace {
constexpr const char* kSource = "Hanging Protocols";

// A view's window and zoom without best fit: the protocol's zoom is the one shown.
void setZoomPercent(view::TdView* v, int pct) {
    v->setDCMbestFitZoom(false);
    v->setDCMzoomPct(pct);
}
}  // namespace

void TViewerForm::LogLine(const std::string& source, const std::string& text, int level) {
    if (core::LogLevel.load() < level) return;
    if (auto* log = host_.ProcessLog()) log->LogMessage(source, text);
    if (OnLogLine) OnLogLine(source, text);
}

void TViewerForm::bindProtocolMenus() {
    AskYesNo = [this](const QString& q) {
        QMessageBox box(QMessageBox::Question, QString(), q, QMessageBox::Yes | QMessageBox::No, this);
        box.setWindowModality(Qt::ApplicationModal);
        return box.exec() == QMessageBox::Yes;
    };
    ShowMessage = [this](const QString& text) { QMessageBox::information(this, QString(), text); };
    ShowModal = [](QDialog& d) { d.exec(); };
    auto on = [this](const char* name, auto fn) {
        if (QAction* a = Action(name)) connect(a, &QAction::triggered, this, [this, fn] {
            try {
                fn();
            } catch (const std::exception& e) {
                LogDebugLines("OnMenu", e);
            }
        });
    };
    on("HangingProtocolls1", [this] { HangingProtocolls1Click(); });
    on("ShortCuts1", [this] { ShortCuts1Click(); });
    // The editors live as long as the window.
    hangingForm_ = new THangingProtocolForm(*this);
    keyboardForm_ = new TKeyboardForm(*this);
    otherStudies_ = new TOtherStudies(*this);
}

THangingProtocolForm* TViewerForm::HangingProtocolForm() { return hangingForm_; }
TKeyboardForm* TViewerForm::KeyboardForm() { return keyboardForm_; }
TOtherStudies* TViewerForm::OtherStudiesPart() { return otherStudies_; }

void TViewerForm::ShortCuts1Click() { ShowModal(*keyboardForm_); }

void TViewerForm::SelectStartTool(int tool) {
    // A checked command is unchecked first, so that running it leaves it checked.
    auto command = [this](const char* name) {
        if (QAction* a = Action(name)) {
            if (a->isCheckable() && a->isChecked()) a->setChecked(false);
            a->trigger();
        }
    };
    auto glyph = [this](int g) {
        ToolButton->setGlyphIndex(g);
        ToolButtonClick();
    };
    switch (tool) {
    case 0: command("CineModus1"); break;
    case 1: command("Fenstern1"); break;
    case 2: glyph(0); break;
    case 3: glyph(1); break;
    case 4: glyph(2); break;
    case 5: glyph(4); break;
    case 6: glyph(3); break;
    case 7: command("Lupe1"); break;
    case 8: command("ZoomPan1"); break;
    default: break;
    }
}

// The layout, mode, tool, overlays and windowing that the general section and a specific
// protocol share.
namespace {
struct TLookSettings {
    int Monitor1Rows, Monitor1Cols, Monitor2Rows, Monitor2Cols, PresentationMode, DefaultTool;
    bool TextOverlay, BitmapOverlay;
    int DefaultWindowing;
};
}  // namespace

static void applyLook(TViewerForm& f, const TLookSettings& s, bool tile) {
    auto& st = f.Settings();
    if (tile) {
        f.dViewTileScreen(s.Monitor1Cols, s.Monitor1Rows, 1);
        if (st.DualMonitor) f.dViewTileScreen(s.Monitor2Cols, s.Monitor2Rows, 2);
    }
    if (s.PresentationMode >= 0 && s.PresentationMode <= 4) {
        f.LeftBar->setItemIndex(s.PresentationMode);
        st.LeftToolBarIndex = s.PresentationMode;
    }
    f.SelectStartTool(s.DefaultTool);
    // The menu commands run as a click on their item would: a checkable item changes its check
    // first, so it is set to the other state before.
    auto run = [](QAction* a, bool checked) {
        a->setChecked(!checked);
        a->trigger();
    };
    // Text overlay: when the protocol turns it off, the command inverts every view's corner texts
    // and takes the check from the active view. It inverts, so it runs only while the active view
    // shows its texts: a protocol that asks for them off must not turn them on.
    QAction* text = f.Action("Overlay1");
    text->setChecked(s.TextOverlay);
    auto* act = f.getActViewer();
    if (!text->isChecked() && act && act->DCMoverlayOn()) run(text, false);
    run(f.Action("BitmapOverlay1"), s.BitmapOverlay);
    QAction* voi = f.Action("VOILUT1");
    bool voiOn = voi->isChecked();
    if (s.DefaultWindowing == 0) voiOn = true;
    else if (s.DefaultWindowing == 1) voiOn = false;
    run(voi, voiOn);
}

bool TViewerForm::ApplyHangingProtocol(const std::string& fileName) {
    core::THangingProtocolClass& hp = *HangingProtocol;
    hp.ComprehensiveDescription.clear();
    platform::IniFile ini(fileName);
    hp.SetSubStrings(core::ReadSubStringList(ini));
    hp.Clear();

    const int tab = SelectedTab() < 0 ? 0 : SelectedTab();
    core::TStudyInfo study;
    if (TabStudy(tab, study)) {
        if (study.Series.size() < 2 && host_.DatabaseFolder() != "direct") {
            core::TarrStudyInfo one{study};
            // The protocols are keyed by the 8-bit descriptions: no object is read for own texts.
            core::ReadStudySeriesFromIndex({}, host_.DatabaseFolder(), {}, one, 0);
            study = one[0];
        }
    }
    // The study's description under a key rule: the entries, the comprehensive description and,
    // when no section bears it, the same after the substring rules. True when a section is found.
    std::string name;
    const bool ruleMatching = hp.RuleMatching;
    auto describe = [&](std::string (*keyOf)(const std::string&)) {
        hp.Clear();
        hp.RuleMatching = ruleMatching;
        for (const auto& se : study.Series) {
            if (se.SeriesDescription.empty()) continue;
            try {
                auto e = hp.NewEntry();
                std::string key;
                hp.MatchSubstringRule(keyOf(se.SeriesDescription), key);
                e->SeriesInstanceUID = se.SeriesInstanceUID;
                hp.AddProtocol(key, std::move(e));
            } catch (const std::exception&) {
                // that series only is left out
            }
        }
        hp.BuildComprehensiveDescription();
        name = hp.ComprehensiveDescription;
        if (!name.empty() && name[0] == ',') name.erase(0, 1);
        LogLine(kSource, "Comprehensive series description is:" + name, 3);
        if (!ini.sectionExists(name)) {
            hp.RuleMatching = true;
            hp.ApplySubstringRules(name);
            LogLine(kSource, "Modified series descriptions after substring match: " + name, 3);
        }
        return !name.empty() && ini.sectionExists(name);
    };
    // A protocol saved before accented letters were kept in keys stands under the former key
    // ("." for each); it is still found, and the present key is described again otherwise.
    auto formerDiffers = [&] {
        for (const auto& se : study.Series)
            if (core::MakeFormerProtocolKey(se.SeriesDescription) != core::MakeProtocolKey(se.SeriesDescription))
                return true;
        return false;
    };
    if (!describe(core::MakeProtocolKey) && formerDiffers() && !describe(core::MakeFormerProtocolKey))
        describe(core::MakeProtocolKey);

    core::THangingSpecific p;
    if (!name.empty() && core::ReadHangingSpecific(ini, name, p)) {
        LogLine(kSource, "specific protocol found with name: " + ini.readString(name, "ProtocolName", "none"), 3);
        applyLook(*this,
                  {p.Monitor1Rows, p.Monitor1Cols, p.Monitor2Rows, p.Monitor2Cols, p.PresentationMode, p.DefaultTool,
                   p.TextOverlay, p.BitmapOverlay, p.DefaultWindowing},
                  true);
        for (const auto& [description, values] : p.Series) {
            std::string key;
            hp.MatchSubstringRule(description, key);
            core::THPArray* e = hp.FindProtocol(key);
            if (!e) continue;  // a series the study does not have
            const std::string uid = e->SeriesInstanceUID;
            *e = values;
            e->SeriesInstanceUID = uid;
        }
        return true;
    }

    LogLine(kSource, "no specific protocol found, applying modality specific hanging", 3);
    hp.Clear();
    hp.ComprehensiveDescription.clear();
    const core::THangingGeneral g = core::ReadHangingGeneral(ini);
    applyLook(*this,
              {g.Monitor1Rows, g.Monitor1Cols, g.Monitor2Rows, g.Monitor2Cols, g.PresentationMode, g.DefaultTool,
               g.TextOverlay, g.BitmapOverlay, g.DefaultWindowing},
              !g.AutoLayout);
    hp.DefaultWindowing = g.DefaultWindowing;
    hp.DefaultZoom = g.DefaultZoom;
    return !g.AutoLayout;
}

void TViewerForm::hangingLayoutStep(const core::TStudyInfo& study) {
    if (LayoutApplied || !HangingProtocol) return;
    // The modalities text comes from received headers: one that would leave the protocol folder
    // or cannot be a file name gives no protocol.
    if (!core::HangingModalityProblem(study.ModalitiesInStudy).empty()) return;
    const std::string file = core::HangingProtocolFile(host_.ProgramFolder(), study.ModalitiesInStudy);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    if (ApplyHangingProtocol(file)) LayoutApplied = true;
}

void TViewerForm::PlaceHangingSeries(int tab) {
    core::THangingProtocolClass& hp = *HangingProtocol;
    std::string text;
    hp.ApplySubstringRules(text);
    if (text.empty() || hp.Count() < 1) return;
    const auto& table = ViewerSeriesTable();
    for (int i = 0; i < hp.Count(); ++i) {
        core::THPArray* e = nullptr;
        std::string key;
        if (!hp.GetEntry(i, e, key) || !e) continue;
        auto* v = e->ViewNumber >= 1 && e->ViewNumber <= kViewCount ? dView(e->ViewNumber) : nullptr;
        if (!v || !v->DCMfilename().isEmpty() || e->SeriesInstanceUID.empty()) continue;
        const std::string folder = "/" + e->SeriesInstanceUID + "/";
        bool loaded = false;
        for (int s = 0; s <= table.HighestSeries(tab) && !loaded; ++s) {
            const auto& files = table.Files(tab, s);
            if (files.empty() || files[0].find(folder) == std::string::npos) continue;
            LoadSeriesIntoView(e->ViewNumber, tab, s, 0);
            loaded = true;
        }
        if (!loaded) continue;
        if (e->Rotation != 0) v->setDCMimageRotationAngle(e->Rotation);
        if (e->WindowType == 2) {
            v->setDCMwinCenter(e->WinCenter);
            v->setDCMwinWidth(e->WinWidth);
        } else if (e->WindowType == 1) {
            v->setDCMuseRecommendedContrast(false);
        }
        if (e->ZoomType == 1) setZoomPercent(v, 100);
        else if (e->ZoomType == 2) setZoomPercent(v, e->Zoom);
    }
}

void TViewerForm::ApplyModalityDefaults(view::TdView* v) {
    if (!v || !HangingProtocol) return;
    if (HangingProtocol->DefaultWindowing == 2) v->setDCMuseRecommendedContrast(false);
    if (HangingProtocol->DefaultZoom == 1) setZoomPercent(v, 100);
}

void TViewerForm::HangingProtocolls1Click() {
    core::THangingProtocolClass& hp = *HangingProtocol;
    const int tab = SelectedTab() < 0 ? 0 : SelectedTab();
    core::TStudyInfo study;
    std::vector<std::string> uids;
    auto& db = host_.ViewerDatabase();
    if (TabStudy(tab, study) && db.SetStudyInstanceUID(study.StudyInstanceUID))
        db.GetAllSerInstUIDs(study.StudyInstanceUID, uids);
    hp.Clear();
    for (const auto& uid : uids) {
        auto e = hp.NewEntry();
        std::string description;
        if (db.SetSeriesInstanceUID(uid, false)) description = db.CurrentSeries.SeriesDescription;
        e->FormerKey = core::MakeFormerProtocolKey(description);
        const std::string key = core::MakeProtocolKey(description);
        hp.AddProtocol(key, std::move(e));
    }
    hp.BuildComprehensiveDescription();
    hp.RuleMatching = true;

    int c1 = 1, r1 = 1, c2 = 1, r2 = 1;
    getActSplitViewMode(1, c1, r1);
    getActSplitViewMode(2, c2, r2);
    const int last = Settings().DualMonitor ? kViewCount : kViewsPerMonitor;
    for (int r = 1; r <= last; ++r) {
        auto* v = dView(r);
        if (!v || v->DCMfilename().isEmpty() || !PNdView(r)->isVisibleTo(this)) continue;
        core::THPArray* e = hp.FindProtocol(core::MakeProtocolKey(v->DicomInfo().SeriesDescription));
        if (!e) continue;
        if (r < 18 && c1 == 1 && r1 == 1) e->ViewNumber = 1;
        else if (r > 18 && c2 == 1 && r2 == 1) e->ViewNumber = 19;
        else e->ViewNumber = r;
        e->Monitor = r <= 18 ? 1 : 2;
        e->Zoom = v->DCMzoomPct();
        e->Rotation = int(std::nearbyint(v->DCMimageRotationAngle()));
        // A window of a hostile rescale may lie beyond the protocol's whole numbers.
        auto whole = [](double x) { return int(std::clamp(std::nearbyint(x), -2147483648.0, 2147483647.0)); };
        e->WinWidth = whole(v->DCMwinWidth());
        e->WinCenter = whole(v->DCMwinCenter());
        e->WindowType = 0;
        e->ZoomType = 0;
    }
    ShowModal(*hangingForm_);
}

}  // namespace varkon::viewer
