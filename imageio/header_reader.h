#pragma once
// Internal: the state of one header read, shared by the element loop and the element actions.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/dicomdata.h"
#include "imageio/file_window.h"
#include "platform/dicom_charset.h"
#include "platform/frame_values.h"

namespace varkon::imageio::detail {

struct ReadState {
    ReadState(FileWindow& w, DICOMdata& info, ReaderTables& tables, const Notifier& notify, bool& ok,
              bool& recognised)
        : W(w), Info(info), Tables(tables), Notify(notify), Ok(ok), Recognised(recognised) {}

    FileWindow& W;
    DICOMdata& Info;
    ReaderTables& Tables;
    const Notifier& Notify;
    bool& Ok;
    bool& Recognised;

    bool AllowJPEG = false;
    bool MakeHeaderText = false;
    // The header text or a header tree takes every element's value text; without them only the
    // record's text fields take one (an action's text is then made only for those).
    bool ValueTextsWanted = false;
    // What (0008,0005) declares: texts are turned into the program's 8-bit text before they
    // are filtered or kept, so a character of several bytes is never cut into pieces.
    platform::DicomCharset Charset;
    // Its value as the object gives it, kept with the texts a person may read as the object
    // spells them: put in the record's own text bytes (at DeclarationStart) by the first such
    // text behind it.
    bool CharsetDeclared = false;
    std::string CharsetDeclaration;
    bool DeclarationKept = false;
    uint32_t DeclarationStart = 0;
    bool ReadPaletteTables = false;

    // The record as it stood at the last item met, for an icon whose image elements follow it.
    // Only a record that names a matrix wider than one column can be given back (the icon's is
    // narrower), so the copy is made only then: SnapshotColumns is the record's width at that
    // item either way.
    std::optional<DICOMdata> Snapshot;
    int32_t SnapshotColumns = 1;
    void takeSnapshot() {
        SnapshotColumns = Info.Columns;
        if (Info.Columns > 1) Snapshot = Info;
    }
    // The record names a narrower image than the one it described at the last item.
    bool narrowerThanSnapshot() const { return Info.Columns > 0 && Info.Columns < SnapshotColumns; }
    // The record as it was at the last item; its own text bytes are those of then, so the
    // declaration is put there again by the next text kept.
    void restoreSnapshot() {
        Info = *Snapshot;
        DeclarationKept = false;
    }
    bool ExplicitVR = false;
    bool FirstElement = true;
    bool TransferSyntaxSeen = false;
    bool BigEndianTransferSyntax = false;
    bool GEPrivate = false;
    bool Stop = false;
    bool SkipItem = false;
    bool PixelDataSeen = false;
    bool PixelSpacingValid = false;  // (0028,0030) gave a sane spacing
    int64_t BitsStoredRead = -1;     // (0028,0101) as the file gives it, -1 when absent
    bool FirstItem = true;
    bool IgnoreNextItem = false;
    bool MosaicFlag = false;
    bool SwapFields = false;
    int32_t MosaicMatrix = 0;
    int32_t PhaseEncodingSteps = 0;
    int32_t FragmentIndex = 0;

    // Encapsulated pixel data: the items met since (7FE0,0010). The first is the basic offset
    // table (its entries are kept); the others are the fragments. Once the items end, the
    // frame fragment table is made from them (FinishFrameTable).
    struct PixelFragment {
        int64_t Offset = 0;        // file offset of the fragment's data
        int64_t Length = 0;        // its length, cut to the file
        bool StartsImage = false;  // begins with a JPEG start-of-image marker
    };
    int64_t PixelItemCount = 0;
    std::vector<uint32_t> OffsetTable;
    std::vector<PixelFragment> PixelFragments;
    bool FrameTableDone = false;

    // An action asked for the exit step (a read that ran out of file).
    bool ExitNow = false;

    // Overlay group currently being read was dropped (its size differs from the image's).
    bool OverlayDropped = false;
    uint16_t OverlayGroup = 0;

    // Enhanced objects hold their rescale and window in functional groups: the shared groups'
    // values and each frame's own (up to kMaxFrameGroups frames). Values met while the groups
    // are walked (before FunctionalGroupsEnd) are not the top's.
    using GroupValues = platform::GroupValues;
    static constexpr size_t kMaxFrameGroups = size_t{1} << 16;
    GroupValues SharedGroups;
    std::vector<GroupValues> FrameGroups;
    int64_t FunctionalGroupsEnd = -1;
    bool TopRescale = false, TopWindow = false;

    // Deflated data set: where the meta group ends and whether the rest was inflated.
    bool Deflated = false;
    bool Inflated = false;
    int64_t MetaEnd = -1;

    int64_t fileSize() const { return W.size(); }
    bool le() const { return Info.LittleEndian == 1; }
    void notify(const std::string& m) const {
        if (Notify) Notify(m);
    }
    // A refusal with its cause: kept in the record for the caller's words, told in English.
    void refuse(ReadCause cause, std::vector<std::string> args = {}) {
        Info.Cause = cause;
        Info.CauseArgs = std::move(args);
        notify(ReadCauseText(cause, Info.CauseArgs));
    }
};

// What an element action gives back to the loop.
struct Element {
    uint16_t Group = 0;
    uint16_t Elem = 0;
    int64_t Length = 0;       // after the loop's corrections; an action may change it
    int64_t ValueOffset = 0;  // file offset where the value begins
    bool UndefinedLength = false;  // the file gave 0xFFFFFFFF (Length is then 0)
    // The display name: a fixed text from the name table (followed by the value offset and "]"
    // when NameWithOffset), or, when NameText is null, the text an action composed in Name.
    const char* NameText = nullptr;
    size_t NameLength = 0;
    bool NameWithOffset = false;
    std::string Name;
    std::string ActionText;
    bool Consumed = false;  // the action read or passed over the value itself
    bool HasNumber = false; // the value text is Number in decimal
    int64_t Number = 0;
    // Text fields that the loop fills from the value text after it was made.
    std::string* ValueTextTarget = nullptr;
    std::string* ValueTextTarget2 = nullptr;
    bool SensitivityFromValueText = false;

    // Makes this the next element of a read: every field as a new element's (keep it in step
    // with the fields above), the two texts emptied with their buffers kept, so a header of a
    // hundred elements does not allocate them a hundred times.
    void startNext(uint16_t group, uint16_t elem, int64_t length, int64_t valueOffset, bool undefinedLength) {
        Group = group;
        Elem = elem;
        Length = length;
        ValueOffset = valueOffset;
        UndefinedLength = undefinedLength;
        NameText = nullptr;
        NameLength = 0;
        NameWithOffset = false;
        Name.clear();
        ActionText.clear();
        Consumed = false;
        HasNumber = false;
        Number = 0;
        ValueTextTarget = nullptr;
        ValueTextTarget2 = nullptr;
        SensitivityFromValueText = false;
    }
};

// The most bytes of one value that are taken as text; the rest of a longer value is passed
// over, so a file cannot make the reader hold gigabytes for one element.
constexpr int64_t kValueTextLimit = 65536;

// Fragments past this many are not recorded: no real object comes near it, and a hostile file
// of tiny items cannot make the reader hold more than a few megabytes for them.
constexpr size_t kMaxPixelFragments = size_t{1} << 20;

// Makes the frame fragment table from the items of the encapsulated pixel data, once: the basic
// offset table where it is filled and names the start of a fragment for every frame; without
// it, one fragment per frame when there are as many fragments as frames, a single frame made of
// all fragments, and otherwise a new frame at each fragment that begins a JPEG image (each
// fragment for RLE). A frame of several fragments is recorded from its first fragment's data to
// the end of its last one. When no fragment exceeded 1024 bytes, CompressedOffset and
// CompressedLength take the first frame.
void FinishFrameTable(ReadState& st);
// The rescale and window of the functional groups: the shared groups' over the top's, the
// first frame's where neither has them; and, where frames have their own that differ, every
// frame's (DICOMdata::PerFrameValues), the record's fields holding the first frame's.
void TakeFunctionalGroups(ReadState& st);

// Runs the name lookup and the action of one element (the position is at its value).
void RunElementAction(ReadState& st, Element& el);

// Sets the element's display name as a fixed text (NameText, NameLength, NameWithOffset).
void SetElementName(Element& el, bool pixelDataSeen);
// Appends the element's display name to `out`.
void AppendElementName(std::string& out, const Element& el);

// Builds the header text in a buffer of the thread's own, kept from read to read, with plain
// copies, and appends it to the output string when it goes: a header of a hundred elements
// makes a hundred lines, and the appends of a string cost more than the lines' bytes.
class HeaderTextBuilder {
public:
    explicit HeaderTextBuilder(std::string& out) : out_(out) {
        Scratch& t = threadScratch();
        s_ = t.busy ? &own_ : &t;  // a read inside a read (from a callback) gets a buffer of its own
        s_->busy = true;
    }
    ~HeaderTextBuilder() {
        out_.append(s_->data, used_);
        s_->busy = false;
    }
    HeaderTextBuilder(const HeaderTextBuilder&) = delete;
    HeaderTextBuilder& operator=(const HeaderTextBuilder&) = delete;

    // Length of the output string with the text built so far.
    size_t size() const { return out_.size() + used_; }
    // Room for n more characters, at the end of the text.
    char* room(size_t n) {
        if (used_ + n > s_->capacity) s_->grow(used_, used_ + n);
        return s_->data + used_;
    }
    // The text now ends at `end` (inside the room given).
    void commit(const char* end) { used_ = static_cast<size_t>(end - s_->data); }
    void append(std::string_view t) {
        char* p = room(t.size());
        std::memcpy(p, t.data(), t.size());
        commit(p + t.size());
    }

private:
    struct Scratch {
        std::unique_ptr<char[]> buffer;
        char* data = nullptr;
        size_t capacity = 0;
        bool busy = false;
        void grow(size_t keep, size_t need) {
            const size_t cap = std::max(need, 2 * capacity + 8192);
            std::unique_ptr<char[]> b(new char[cap]);
            if (keep) std::memcpy(b.get(), data, keep);
            buffer = std::move(b);
            data = buffer.get();
            capacity = cap;
        }
    };
    static Scratch& threadScratch() {
        thread_local Scratch s;
        return s;
    }
    std::string& out_;
    Scratch own_;
    Scratch* s_ = nullptr;
    size_t used_ = 0;
};

// Appends the element's line of the header text: "GGGG,EEEE,Name=value\r".
void AppendHeaderLine(HeaderTextBuilder& out, const Element& el, std::string_view value);

// Helpers shared with the loop.
int32_t RoundHalfEven(double v);
// The notice of a file whose pixel data holds fewer frames than Number of Frames names.
std::string FewerFramesMessage(int32_t named, int32_t held);
// Four upper-case hexadecimal digits.
std::string Hex4(uint16_t v);
// The two low bytes exchanged, the upper bits cleared.
inline int64_t SwapLow16(int64_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
bool ParseDecimal(std::string_view s, double& out);
// Explicit value representations by their two characters: those with a 32-bit length after two
// reserved bytes, and those with a 16-bit length.
bool IsLongVR(unsigned a, unsigned b);
bool IsShortVR(unsigned a, unsigned b);

}  // namespace varkon::imageio::detail
