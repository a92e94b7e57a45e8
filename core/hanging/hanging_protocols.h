#pragma once
// Hanging protocols: how a study of one modality is laid out in the viewer. The holder carries
// one entry per series of the study on screen under its protocol key; the files
// "Hangings/<Modality>.ini" hold the modality's general defaults, its substring rules and the
// specific protocols, each stored under the comprehensive series description of its study.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varkon::platform {
class IniFile;
}

namespace varkon::core {

struct THPArray {
    int ViewNumber = -1;  // dView<n>: 1..16 on monitor 1, 19..34 on monitor 2
    int Monitor = 1;
    int Zoom = 0;          // percent, for ZoomType 2
    int Rotation = 0;      // degrees; 0 leaves the view alone
    int WindowType = 0;    // 0 default, 1 auto contrast, 2 custom
    int ZoomType = 0;      // 0 best fit, 1 one to one, 2 custom
    int WinWidth = -1;
    int WinCenter = -1;
    std::string SeriesInstanceUID;
    // The series' key by the former rule (accented letters as "."), for finding a protocol
    // stored under it; set where the entry is made from a series description.
    std::string FormerKey;
};

// ASCII comparison without regard to case, as the string lists of the holder compare.
int CompareTextNoCase(const std::string& a, const std::string& b);

// The protocol key of a series description (8-bit text): letters of the 8-bit code page
// (accented ones too), digits and + - / \ stay, every other byte becomes "."; one trailing "."
// is dropped from a key longer than one character.
std::string MakeProtocolKey(const std::string& text);
// The key as files written before accented letters were kept hold it: every byte beyond ASCII
// letters and digits became "." as well. Used to find protocols stored under such keys.
std::string MakeFormerProtocolKey(const std::string& text);

// The class library's comma text: items holding a blank, a control character, a comma or a
// double quote are quoted (inner quotes doubled); a list of one empty item gives "".
std::string CommaText(const std::vector<std::string>& items);
// The reverse, as the class library reads a comma text (quoted items, commas and blanks as
// separators outside quotes).
std::vector<std::string> ParseCommaText(const std::string& text);

class THangingProtocolClass {
public:
    bool RuleMatching = false;
    std::string ComprehensiveDescription;
    int DefaultWindowing = 0;
    int DefaultZoom = 0;

    // Frees every entry, empties the description and resets the defaults; the rules and
    // RuleMatching stay.
    void Clear();
    std::unique_ptr<THPArray> NewEntry() const { return std::make_unique<THPArray>(); }
    // Appends; a second entry under an existing key stays behind the first.
    THPArray* AddProtocol(const std::string& key, std::unique_ptr<THPArray> entry);
    // The first entry whose key equals Key (without regard to case), or null.
    THPArray* FindProtocol(const std::string& key) const;
    int Count() const { return static_cast<int>(entries_.size()); }
    // False (and nothing returned) outside 0..Count-1.
    bool GetEntry(int index, THPArray*& entry, std::string& key) const;

    // Substring rules: kept sorted without regard to case, duplicates ignored.
    void SetSubStrings(const std::vector<std::string>& rules);
    void AddSubString(const std::string& rule);
    const std::vector<std::string>& SubStrings() const { return subStrings_; }

    // Key := the last rule in sorted order that Description begins with (case-sensitive), else
    // Description itself.
    void MatchSubstringRule(const std::string& description, std::string& key) const;
    // With RuleMatching off the description unchanged; else for each rule the piece of the
    // description from the rule's first occurrence to the next "," is replaced, everywhere and
    // without regard to case, by the rule.
    void ApplySubstringRules(std::string& text) const;

    // ComprehensiveDescription := the comma text of the entries' keys sorted without regard
    // to case.
    void BuildComprehensiveDescription();

private:
    std::vector<std::pair<std::string, std::unique_ptr<THPArray>>> entries_;
    std::vector<std::string> subStrings_;
};

// program folder + "Hangings/" + modality + ".ini"
std::string HangingProtocolFile(const std::string& programFolder, const std::string& modality);

// The GENERAL section, with its defaults for a missing file or key.
struct THangingGeneral {
    bool AutoLayout = true;
    int Monitor1Rows = 1, Monitor1Cols = 1, Monitor2Rows = 1, Monitor2Cols = 1;
    int PresentationMode = 4;
    int DefaultTool = 0;
    bool TextOverlay = true;
    bool BitmapOverlay = true;
    int DefaultWindowing = 0;
    int DefaultZoom = 0;
    int SpecificLookUpTag = -1;
};
// A number that is no number or lies outside the range of int takes the default.
THangingGeneral ReadHangingGeneral(const platform::IniFile& ini);
// The editor's general save writes the eleven layout keys only; SpecificLookUpTag belongs to
// the Setup save.
void WriteHangingGeneral(platform::IniFile& ini, const THangingGeneral& g, bool withLookUpTag = true);
// The sentences that say why something cannot be saved in a protocol file ("%1" the text, "%2"
// the reason, one of the last six), in the order of HangingText.
enum class HangingText { NoModality, ModalityName, Rule, Section, ProtocolName, Series,
                         Empty, EdgeBlank, LineBreak, HoldsEquals, BeginsMark, HoldsBracket };
inline constexpr const char* kHangingProblemTexts[] = {
    "The study names no modality, so it has no protocol file.",
    "The modality \"%1\" cannot name a protocol file.",
    "The rule \"%1\" cannot be saved in a protocol file: %2.",
    "The protocol \"%1\" cannot be saved in a protocol file: %2.",
    "The protocol name \"%1\" cannot be saved in a protocol file: %2.",
    "The series \"%1\" cannot be saved in a protocol file: %2.",
    "it is empty",
    "it begins or ends with a blank or a control character",
    "it holds a line break",
    "it holds \"=\"",
    "it begins with \"[\", \";\" or \"#\"",
    "it holds \"]\""};
// The problems below said in the person's language: texts in the order of HangingText (a line
// missing or empty keeps the English).
void SetHangingProblemTexts(const std::vector<std::string>& texts);
// Why a Modalities in Study text cannot name a protocol file (a "/", a ".." part, a control
// character, or nothing), or empty when it can. A "\" is an ordinary character of the name.
std::string HangingModalityProblem(const std::string& modality);
// The message that says why a rule cannot be a key of the file (empty, a blank or a control
// character at either end, a line break, "=", or "[", ";" or "#" first), or empty when it can.
std::string HangingRuleProblem(const std::string& rule);
// The same for the name of a protocol's section (empty, blanks or controls at either end, a line
// break, "]").
std::string HangingSectionProblem(const std::string& section);
// The section SubStringList: one key per rule with an empty value. A list with a rule the file
// cannot hold is refused whole, the section left as it was, and Message gets one line per such
// rule: nothing is lost unseen.
std::vector<std::string> ReadSubStringList(const platform::IniFile& ini);
bool WriteSubStringList(platform::IniFile& ini, const std::vector<std::string>& rules, std::string* message = nullptr);

// One specific protocol section.
struct THangingSpecific {
    bool AutoLayout = false;  // written for the editor, never read: a specific protocol sets the layout
    int Monitor1Rows = 1, Monitor1Cols = 1, Monitor2Rows = 1, Monitor2Cols = 1;
    int PresentationMode = 4;
    int DefaultTool = 0;
    bool TextOverlay = true;
    bool BitmapOverlay = true;
    int DefaultWindowing = 0;
    std::string ProtocolName;
    // Entry i with the series key it stands for.
    std::vector<std::pair<std::string, THPArray>> Series;
};
// Reads indexes 0 to NumberOfSeries; false when the section does not exist.
bool ReadHangingSpecific(const platform::IniFile& ini, const std::string& section, THangingSpecific& out);
// Writes the keys in the editor's order (AutoLayout, the layout, mode, tool, overlays,
// NumberOfSeries, ProtocolName, then the nine indexed keys per entry), replacing the section.
// Refused, with Message saying why and the file left as it was, when the section name, the
// protocol name or a series description cannot be read back as written. With keepOtherKeys the
// section is not erased first: keys the new values do not overwrite stay (the editor's save).
bool WriteHangingSpecific(platform::IniFile& ini, const std::string& section, const THangingSpecific& p,
                          std::string* message = nullptr, bool keepOtherKeys = false);

}  // namespace varkon::core
