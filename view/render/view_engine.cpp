/*
 * Takes one DICOM object, bitmap picture or raw layout and keeps a finished 8- or 24-bit picture
 * of its current frame. A load reads the header into shared members, settles which files form the
 * stack and hands over to DisplayFrame, which chooses the window, reads the pixels into buf_,
 * measures them, burns overlays in and turns them. The last step, render, maps buf_ through
 * window, palette and zoom into picture_ without changing buf_, so window and zoom changes repeat
 * that step alone. Flips and turns alter buf_ itself and need the frame read again. A failure
 * replaces picture_ with an error picture.
 */
#include "view/render/view_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <climits>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>

#include "imageio/dicom_header.h"
#include "platform/numtext.h"
#include "view/render/names.h"

namespace varkon::view::render {

namespace io = varkon::imageio;
namespace fs = std::filesystem;

namespace {

const char* const kReadError = "Error reading image.";

// What an object without pixels is, by its SOP class (None for a class that may hold an
// image): the person learns that nothing is damaged.
Picture::NoImage NoImageKind(const io::DICOMdata& d) {
    const std::string& c = d.SOPClassUID;
    // True only for a match at position 0. The prefixes passed in end with a dot, so a UID with a
    // longer number in that place does not match.
    auto in = [&c](const char* prefix) { return c.rfind(prefix, 0) == 0; };
    using K = Picture::NoImage;
    // Key object selections share the ".88." prefix of the structured reports, so this exact test
    // must come before the prefix test or they would be called reports.
    if (c == "1.2.840.10008.5.1.4.1.1.88.59") return K::KeyObjectSelection;
    if (d.IsStructuredReport || in("1.2.840.10008.5.1.4.1.1.88.")) return K::StructuredReport;
    if (in("1.2.840.10008.5.1.4.1.1.11.")) return K::PresentationState;
    if (c == "1.2.840.10008.5.1.4.1.1.104.1") return K::Pdf;
    if (in("1.2.840.10008.5.1.4.1.1.9.")) return K::Waveform;
    return K::None;
}

std::string NoImageText(Picture::NoImage kind) {
    // Indexed by the numeric value of the kind: the entries must stay in the order of the
    // enumerators, and a new kind needs its text here.
    static const char* const what[] = {"", "a key object selection (a list of images chosen in a study)",
                                       "a structured report", "a presentation state", "a PDF document", "a waveform"};
    return kind == Picture::NoImage::None ? std::string()
                                          : std::string("This object holds no image: it is ") + what[int(kind)] + ".";
}

// Rounds to the nearest integer and stops at the 32-bit limits instead of overflowing. The
// comparisons are negated so that NaN, which fails every comparison, takes the first return and
// gives INT32_MIN. In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and
// 3.5 gives 4.
inline int32_t rnd(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(std::nearbyint(v));
}

// -666 in both fields means that the file gave no window. A single field of -666 still counts as a
// window.
bool hasWindow(const io::DICOMdata& d) { return !(d.WindowCenter == -666 && d.WindowWidth == -666); }

// Palette entries hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Pixels that idx
// is too short to cover stay black.
RawVector<uint8_t> toRgb(const RawVector<uint8_t>& idx, const Palette& p, size_t n) {
    RawVector<uint8_t> rgb(n * 3, uint8_t(0));
    for (size_t i = 0; i < n && i < idx.size(); ++i) {
        const uint32_t c = p[idx[i]];
        rgb[i * 3] = static_cast<uint8_t>(c >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(c);
    }
    return rgb;
}

}  // namespace

ViewEngine::ViewEngine() : header_(std::make_unique<dicom::TdcmHdrObj>()) {
    io::InitDICOMdata(info_);
    lut_ = BuildColorLut(1);
}

ViewEngine::~ViewEngine() = default;

// ---------------------------------------------------------------- loading

std::string ViewEngine::FilenameWithFrameSuffix() const {
    // Frame 3 of a stack opened as "a.dcm" gives "a.dcm#FRM3"; with a single frame the name stays
    // bare. SetFileName compares this text before and after a load to decide whether to call
    // FilenameChanged.
    if (loadedFileName_.empty()) return {};
    if (ZDim() >= 2) return loadedFileName_ + "#FRM" + std::to_string(currentFrame_);
    return loadedFileName_;
}

// Frames come either from inside one file or from a list of files, so the larger count is the
// depth.
int ViewEngine::ZDim() const { return std::max(info_.FrameCount, listedCount_); }

void ViewEngine::SetFileName(const std::string& value) {
    // Must be taken before anything is reset, since the name, the frame and both counts that make
    // up this text change below.
    const std::string before = FilenameWithFrameSuffix();
    io::InitDICOMdata(info_);
    if (value.empty()) {
        // An emptied view keeps no memory of its frames, so that the next view to show one
        // takes pages already in use instead of new ones.
        FreePixelBuffers();
        buf_ = FrameBuffers{};
        // Swapping with an empty temporary hands it the storage, which goes when the temporary is
        // destroyed; clearing the vector would keep its capacity.
        RawVector<int16_t>().swap(spare16_);
        RawVector<uint8_t>().swap(spare_);
        RawVector<uint8_t>().swap(full_);
        pictureSource_ = Picture{};
        widthOffset_ = centerOffset_ = 0;
        lastSeriesUID_.clear();
        loadedFileName_.clear();
        imageLoaded_ = false;
        headerText_.clear();
        header_->Clear();
        picture_ = Picture{};
        // version_ counts on although the picture is new, so anyone comparing version numbers sees
        // that the data changed.
        picture_.DataVersion = ++version_;
        return;
    }
    std::string name;
    // "a*b*c" is an explicit stack of three files, and the first is loaded now. The files are
    // counted as usable without a check, because DisplayFrame reads the header of each one when
    // its turn comes.
    if (value.find('*') != std::string::npos) {
        stackFiles_.clear();
        explicitStack_ = true;
        LoadMultipleFiles = true;
        SplitToList(stackFiles_, value, '*');
        name = stackFiles_.empty() ? std::string() : stackFiles_.front();
        listedCount_ = usableCount_ = static_cast<int>(stackFiles_.size());
    } else {
        // The list had switched LoadMultipleFiles on by itself, so a single name after a list
        // switches it off again. After a plain name the caller's own setting stays in force.
        if (explicitStack_) LoadMultipleFiles = false;
        if (!LoadMultipleFiles) {
            listedCount_ = usableCount_ = 0;
            stackFiles_.clear();
        }
        explicitStack_ = false;
        name = value;
    }
    int frame = 1;
    tables_.VoiLut.Reset();
    CutFrameSuffix(name, frame);
    // Set before the load, because LoadImageFile shows the frame that currentFrame_ names and
    // checks it against the depth.
    currentFrame_ = frame;
    if (name.empty()) {
        // "*b" names an empty first file: nothing to load, nothing stale left on screen.
        loadedFileName_.clear();
        FreePixelBuffers();
        imageLoaded_ = false;
        headerText_.clear();
        header_->Clear();
        picture_ = Picture{};
        picture_.DataVersion = ++version_;
        if (before != FilenameWithFrameSuffix() && FilenameChanged) FilenameChanged();
        return;
    }
    LoadImageFile(name);
    if (before != FilenameWithFrameSuffix() && FilenameChanged) FilenameChanged();
    // Imager Pixel Spacing replaces the spacing when both its values are a size; a value that is
    // none leaves the spacing as it was.
    if (!info_.ImagerPixelSpacing.empty())
        io::ParseSaneSpacing(info_.ImagerPixelSpacing, info_.PixelSpacingY, info_.PixelSpacingX);
    // Neither a picture nor an error came out of the load, so the name is dropped and the view
    // does not claim to show that file.
    if (picture_.Bits == 0 && !picture_.Error) loadedFileName_.clear();
    // Updated only after the frame has been shown: DisplayFrame compares it with the new file's
    // series to decide on resetting flips, rotation and window, and an earlier update would hide
    // every change of series.
    lastSeriesUID_ = info_.SeriesInstanceUID;
}

// Reads a header into info and into the shared tables_, so what an earlier call left there must be
// taken first (see takeFrameTable). The last message is kept in headerNotice_ for failLoad as well
// as passed on to Message. With a null headerText neither the text nor the header tree is asked
// for, as the scans of stack files do. fileName is passed by reference, and LoadImageFile takes
// the name back from it.
bool ViewEngine::readHeader(std::string& fileName, io::DICOMdata& info, std::string* headerText, bool& recognised) {
    bool ok = false;
    recognised = false;
    std::string text;
    headerNotice_.clear();
    headerCause_ = io::ReadCause::None;
    const io::Notifier notify = [this](const std::string& m) {
        headerNotice_ = m;
        if (Message) Message(m);
    };
    io::ReadDicomHeader(true, headerText != nullptr, false, false, false, false, true, info, recognised, ok, text,
                        fileName, tables_, notify, headerText ? header_.get() : nullptr);
    headerCause_ = info.Cause;
    headerCauseArgs_ = info.CauseArgs;
    if (headerText) *headerText = std::move(text);
    return ok;
}

// Moves the fragment offsets and lengths of the header just read out of tables_. It has to run
// after readHeader and before the next one, since readOneFrame finds the frames of the current
// file through frameTable_.
void ViewEngine::takeFrameTable() {
    frameTable_.clear();
    io::HandOverFragmentTable(tables_, frameTable_.Offsets, frameTable_.Lengths, Message);
}

// Frees the pixels and puts an error picture of the view's own size in place. The reason is the
// given text or, when that is empty or the general error text, the last message of the header
// reader. The header's cause goes along only in that second case, as it would not match another
// text.
void ViewEngine::failLoad(const std::string& text, bool unsupported) {
    FreePixelBuffers();
    picture_ = Picture{};
    picture_.Error = true;
    picture_.ErrorText = kReadError;
    const bool told = !text.empty() && text != kReadError;
    picture_.ErrorReason = told ? text : headerNotice_;
    picture_.Cause = told || headerNotice_.empty() ? io::ReadCause::None : headerCause_;
    if (picture_.Cause != io::ReadCause::None) picture_.CauseArgs = headerCauseArgs_;
    picture_.Unsupported = unsupported;
    picture_.Width = std::max(ClientWidth, 1);
    picture_.Height = std::max(ClientHeight, 1);
    picture_.DataVersion = ++version_;
    // Only a specific text is sent on here; a notice from the header reader already went to
    // Message when it was raised.
    if (!text.empty() && text != kReadError && Message) Message(text);
}

void ViewEngine::failFor(io::ReadCause cause, std::vector<std::string> args, bool unsupported) {
    // failLoad starts a new picture_ and leaves its cause at None for a specific text, so cause
    // and arguments are set after it. The arguments are moved last because the text is built from
    // them.
    failLoad(io::ReadCauseText(cause, args), unsupported);
    picture_.Cause = cause;
    picture_.CauseArgs = std::move(args);
}

// Shows a file whose layout the caller supplies instead of a header. Only the layout fields are
// copied, and rescale, tables, header text and palette state are reset, so nothing of the file
// before affects the pixels. The result is false when the size is below 1 x 1 or the frame ends in
// an error picture.
bool ViewEngine::LoadRawFile(const std::string& fileName, const io::DICOMdata& layout) {
    FreePixelBuffers();
    io::InitDICOMdata(info_);
    info_.Columns = layout.Columns;
    info_.Rows = layout.Rows;
    info_.FrameCount = layout.FrameCount;
    info_.Dim4 = layout.Dim4;
    info_.ImageStart = layout.ImageStart;
    info_.LittleEndian = layout.LittleEndian;
    info_.BitsAllocated = layout.BitsAllocated;
    // A layout that does not say how many bits are stored uses all the allocated ones.
    info_.BitsStored = layout.BitsStored > 0 ? layout.BitsStored : layout.BitsAllocated;
    info_.SamplesPerPixel = layout.SamplesPerPixel;
    info_.PlanarConfiguration = layout.PlanarConfiguration;
    info_.RawFlag = layout.RawFlag;
    tables_ = io::ReaderTables{};
    frameTable_.clear();
    headerText_.clear();
    header_->Clear();
    rescale_ = TakeRescale(1, 0);
    loadedFileName_ = fileName;
    isPicture_ = false;
    paletteCount_ = 0;
    colorScheme_ = 1;
    lut_ = BuildColorLut(colorScheme_);
    UseRecommendedContrast = false;
    currentFrame_ = 1;
    WinCenter = WinWidth = 0;
    if (info_.Columns < 1 || info_.Rows < 1) {
        imageLoaded_ = false;
        failLoad(kReadError);
        return false;
    }
    // The size as read is kept apart because a mosaic or a quarter turn overwrites info_ and the
    // display size; DisplayFrame and restoreReadSize go back to these two.
    readCols_ = info_.Columns;
    readRows_ = info_.Rows;
    imageLoaded_ = true;
    DisplayFrame(true, false, 1);
    return !picture_.Error;
}

// Returns false only when the file does not exist. Other failures give true with an error picture,
// so a caller that needs to know whether an image came must look at picture_.Error.
bool ViewEngine::LoadImageFile(const std::string& fileName) {
    // The 16-bit buffer of the frame before is kept aside: the next file of the same size is
    // read straight into it, without clearing half a megabyte first (a cine step loads a new
    // file into every view).
    RawVector<int16_t> keep;
    // Taken out before FreePixelBuffers clears buf_. DisplayFrame swaps it back in just before it
    // reads the pixels.
    keep.swap(buf_.B16);
    FreePixelBuffers();
    spare16_ = std::move(keep);
    rescale_ = TakeRescale(1, 0);
    const auto slash = fileName.find_last_of('/');
    folderPath_ = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    imageLoaded_ = false;
    isPicture_ = false;
    loadedFileName_ = fileName;
    // While this is set DisplayFrame stops before it reads pixels. Each way out of this method
    // below clears it first; one that did not would leave the view unable to show a frame.
    loading_ = true;
    headerText_.clear();
    header_->Clear();
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec)) {
        loading_ = false;
        // A missing file shows the error drawing instead of the previous picture.
        failFor(io::ReadCause::FileMissing, {fileName});
        return false;
    }
    const std::string ext = UpperExtension(fileName);
    if (ext == ".JPG" || ext == ".BMP") {
        Picture p;
        loading_ = false;
        // The callback must deliver a 24-bit picture of at least 1 x 1. A missing callback counts
        // as a picture that could not be read.
        if (!LoadPicture || !LoadPicture(fileName, p) || p.Width < 1 || p.Height < 1 || p.Bits != 24) {
            failFor(io::ReadCause::PictureUnread, {fileName});
            return true;
        }
        info_.Columns = p.Width;
        info_.Rows = p.Height;
        info_.FrameCount = 1;
        readCols_ = displayCols_ = p.Width;
        readRows_ = displayRows_ = p.Height;
        // The decoded picture is kept at its own size, since render starts from it again at each
        // zoom.
        pictureSource_ = std::move(p);
        isPicture_ = true;
        imageLoaded_ = true;
        render();
        return true;
    }
    bool skipHeader = false;
    std::string name = fileName;
    if (ext == ".HDR" || ext == ".IMG") {
        const std::string hdr = fileName.substr(0, fileName.size() - ext.size()) + ".hdr";
        if (fs::is_regular_file(hdr, ec) && fs::file_size(hdr, ec) == 348) {
            loadedFileName_ = name = hdr;
            skipHeader = true;
        }
    }
    bool recognised = false, ok = false;
    headerNotice_.clear();
    headerCause_ = io::ReadCause::None;
    if (!skipHeader) {
        ok = readHeader(name, info_, &headerText_, recognised);
        loadedFileName_ = name;
    }
    rescale_ = TakeRescale(info_.RescaleSlope, info_.RescaleIntercept);
    // This compression is refused. The notice set here, together with ok being false, takes a
    // recognised file to the last failLoad below, which then reports an unsupported form and not
    // damage.
    if (info_.IsElscintCompressed) {
        headerCause_ = io::ReadCause::None;
        headerCause_ = io::ReadCause::Elscint;
        headerCauseArgs_.clear();
        headerNotice_ = io::ReadCauseText(headerCause_);
        if (Message) Message(headerNotice_);
        ok = false;
    }
    if (tables_.FragmentCount > io::kMaxViewFrames) ok = false;
    // Taken now because the folder scan further down reads other headers into the same tables_.
    takeFrameTable();
    paletteCount_ = 0;
    // Photometric value 1 selects scheme -1, others scheme 1. A file with palette tables gets no
    // scheme here; process8 writes its colours into lut_ once the pixels are read.
    if (!tables_.HasPalette()) {
        colorScheme_ = info_.Photometric == 1 ? -1 : 1;
        lut_ = BuildColorLut(colorScheme_);
    }
    WinCenter = 0;
    WinWidth = 0;
    // An object of a class that holds no pixels (a key object selection, a report) is said to be
    // what it is, not called an image that could not be read.
    if (const Picture::NoImage kind = NoImageKind(info_); kind != Picture::NoImage::None && headerNotice_.empty()) {
        const std::string what = NoImageText(kind);
        loading_ = false;
        // failLoad replaces picture_ and sets the general error text, so the object's own text and
        // kind have to be filled in after it.
        failLoad(what, true);
        // Nothing failed to read: what the object is is the whole text.
        picture_.ErrorText = what;
        picture_.ErrorReason.clear();
        picture_.NoImageKind = kind;
        return true;
    }
    if (info_.Rows >= 1 && info_.Columns >= 1 && recognised && ok) {
        loading_ = false;
        imageLoaded_ = true;
        readCols_ = info_.Columns;
        readRows_ = info_.Rows;
        // A folder becomes a stack only for one-sample files without a palette and with fewer than
        // two fragments. An explicit list already is the stack.
        const bool folder = LoadMultipleFiles && info_.SamplesPerPixel == 1 && !tables_.HasPalette() &&
                            frameTable_.count() < 2 && !explicitStack_;
        if (folder) {
            // The opened file is shown before its folder is scanned: the scan reads every header
            // of the folder, and the picture does not depend on it.
            stackFiles_.clear();
            slots_.clear();
            listedCount_ = usableCount_ = 0;
            DisplayFrame(true, false, 1);
            if (picture_.Error) return true;
            // Called between the first picture and the scan, so the caller has a chance to paint
            // before the slow part starts.
            if (FrameShown) FrameShown();
            buildFolderStack();
            return true;
        }
        // Colour and palette images are windowed in the byte range. Without a window in the file,
        // centre 127 and width 255 cover it whole; the custom window takes these values only if
        // none was set before.
        if (info_.PaletteOffsets[0] != 0 || info_.SamplesPerPixel >= 2) {
            if (!hasWindow(info_)) {
                info_.WindowCenter = 127;
                info_.WindowWidth = 255;
                if (CustomWidth == kNoWindow && CustomCenter == kNoWindow) {
                    CustomWidth = 255;
                    CustomCenter = 127;
                }
            }
            rangeMin_ = 0;
            rangeMax_ = 255;
            WinCenter = info_.WindowCenter;
            WinWidth = 0;
            ByteLevel = ByteContrastAngle = 128;
        }
        // A name such as "a.dcm#FRM9" for a file of 4 frames ends here instead of reading past the
        // last frame.
        if (currentFrame_ > ZDim()) {
            failFor(io::ReadCause::FrameMissing, {std::to_string(currentFrame_)});
            imageLoaded_ = true;
            return true;
        }
        DisplayFrame(true, false, currentFrame_);
        return true;
    }
    loading_ = false;
    // A header that was read but whose pixels cannot be decoded (a compression refused with a
    // message) is a form this program does not show, not a damaged file.
    failLoad(kReadError, recognised && !ok && !headerNotice_.empty());
    return true;
}

// Makes a stack of the opened file's folder. It needs folderPath_, loadedFileName_ and info_ of
// the opened file, and takes the folder only if all its headers can be read and agree with each
// other and with that file. Otherwise usableCount_ stays 0, and DisplayFrame goes on reading the
// opened file alone.
void ViewEngine::buildFolderStack() {
    listedCount_ = 0;
    usableCount_ = 0;
    stackFiles_.clear();
    slots_.clear();
    if (info_.PatientNameOffset <= 0) return;
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path dir = folderPath_.empty() ? fs::path(".") : fs::path(folderPath_);
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code ec2;
        if (!e.is_regular_file(ec2) || e.file_size(ec2) <= 1024) continue;
        const std::string n = e.path().filename().string();
        std::string up = n;
        for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The directory index is a DICOM file too and would pass the "DICM" test below, but it is
        // no slice.
        if (up == "DICOMDIR") continue;
        const std::string ext = UpperExtension(n);
        bool take = ext == ".DCM" || ext == ".V2";
        if (!take) {
            // Files with another extension are recognised by the mark "DICM" that follows the
            // 128-byte preamble of a DICOM file. A failed read leaves the file out.
            std::ifstream f(e.path(), std::ios::binary);
            char m[4] = {};
            f.seekg(128);
            take = f.read(m, 4) && std::memcmp(m, "DICM", 4) == 0;
        }
        if (take) names.push_back(n);
    }
    // Directory order is unspecified; name order makes the result repeatable and is the fallback
    // when the instance numbers cannot order the files.
    std::sort(names.begin(), names.end());
    const std::string loadedName = fs::path(loadedFileName_).filename().string();
    const auto it = std::find(names.begin(), names.end(), loadedName);
    folderIndex_ = it == names.end() ? -1 : static_cast<int>(it - names.begin());
    listedCount_ = static_cast<int>(names.size());
    // One file is no stack, and more than the limit are not scanned. The count becomes 1 while
    // usableCount_ stays 0.
    if (listedCount_ < 2 || listedCount_ > io::kMaxViewFrames) {
        listedCount_ = 1;
        return;
    }
    std::vector<StackSlot> slots(names.size());
    std::vector<int32_t> instance(names.size());
    bool usable = true;
    io::DICOMdata work;
    io::DICOMdata first;
    for (size_t i = 0; i < names.size() && usable; ++i) {
        std::string n = folderPath_ + names[i];
        bool recognised = false;
        const bool ok = readHeader(n, work, nullptr, recognised);
        if (!ok || !recognised) {
            usable = false;
            break;
        }
        // What DisplayFrame needs to read this file's pixels later without parsing its header
        // again. The remaining layout comes from the opened file's info_, which is why the files
        // must agree on size, samples and bits.
        slots[i] = {work.ImageStart, work.WindowCenter, work.WindowWidth, work.PixelDataLength};
        instance[i] = work.InstanceNumber;
        if (i == 0) first = work;
        // Compressed files rule the stack out as well: a slot holds one offset and one length, and
        // readOneFrame passes an empty fragment table for it.
        usable = work.Columns == first.Columns && work.Rows == first.Rows &&
                 work.SamplesPerPixel == first.SamplesPerPixel && work.BitsAllocated == first.BitsAllocated &&
                 work.BitsStored == first.BitsStored && work.CompressedLength == 0 && !work.IsLosslessJPEG &&
                 !work.IsLossyJPEG && !work.IsRLE;
    }
    // The scan left the last header's fragments and palettes in the shared tables; the opened file
    // has none of its own to lose, as files with a palette do not get here.
    tables_.ClearFragments();
    tables_.ClearPalettes();
    // The stack must also match the file that was opened.
    if (usable)
        usable = first.Columns == info_.Columns && first.Rows == info_.Rows &&
                 first.BitsAllocated == info_.BitsAllocated && first.SamplesPerPixel == info_.SamplesPerPixel;
    if (!usable) {
        listedCount_ = 1;
        return;
    }
    usableCount_ = listedCount_;
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // Instance numbers order the stack only if no two are equal. Files a, b, c numbered 3, 1, 2
    // become b, c, a, and an opened c is then frame 2. Numbered 1, 1, 2 the set has two members
    // for three files, so name order stays.
    if (std::set<int32_t>(instance.begin(), instance.end()).size() == instance.size())
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return instance[a] < instance[b]; });
    for (size_t k = 0; k < order.size(); ++k) {
        // stackFiles_ and slots_ grow together and share the index frame - 1. The names carry no
        // folder here, while an explicit list holds them as given; DisplayFrame adds folderPath_
        // only for folder stacks.
        stackFiles_.push_back(names[order[k]]);
        slots_.push_back(slots[order[k]]);
        if (names[order[k]] == loadedName) currentFrame_ = static_cast<int>(k) + 1;
    }
}

// Drops the pixels and all that was derived from the file's palette. The palette flags must go
// along with the tables, or the next file would be coloured with this one's palette. Window,
// rescale and spare16_ are left alone.
void ViewEngine::FreePixelBuffers() {
    buf_.clear();
    tables_.ClearPalettes();
    paletteCount_ = 0;
    paletteLut_ = io::PaletteLut{};
    hasPaletteLut_ = palette16_ = false;
    frameTable_.clear();
}

// ---------------------------------------------------------------- frames

bool ViewEngine::readOneFrame(const std::string& file, io::DICOMdata& info, int frame, FrameBuffers& out, bool slot,
                              const StackSlot& s, std::string& error) {
    // The slot's offset and length go into a copy, so that info keeps those of the opened file.
    // Only the bit depth, which the read may change, and the cause of a failure are handed back.
    if (slot) {
        io::DICOMdata d = info;
        d.ImageStart = s.ImageStart;
        d.PixelDataLength = s.PixelDataLength;
        const bool r = ReadFramePixels(file, d, frame, FrameTable{}, out, error, Message, DecodeExtendedJpeg);
        info.BitsAllocated = d.BitsAllocated;
        info.Cause = d.Cause;
        info.CauseArgs = d.CauseArgs;
        return r;
    }
    return ReadFramePixels(file, info, frame, frameTable_, out, error, Message, DecodeExtendedJpeg);
}

void ViewEngine::normalise16(RawVector<int16_t>& v, io::DICOMdata& info) {
    valueOffset_ = 0;
    // Unsigned 16-bit values above 32767 look negative in the int16_t buffer. Flipping the top bit
    // keeps their order: 40000 (0x9C40) is held as 7232 (0x1C40) and 100 as -32668, each 32768
    // lower. A non-zero valueOffset_ records this, and render and PixelValueAt add the 32768 back.
    // Without a value above 32767 nothing is flipped.
    if (!info.IsSigned && info.BitsStored == 16) {
        const Range16 r = FindRange(v);
        if (r.Min < 0) {
            valueOffset_ = 32767;
            FlipTopBit(v);
        }
    }
    // Bits above Bits Stored are no part of the value; signed values are sign-extended. An
    // overlay plane kept in one of those bits is still burnt in while overlays are shown, as a
    // separate plane is (bit Bits Stored set).
    const auto& ov = info.Overlays;
    const int pos = ov.BitPosition[0];
    const bool embedded = ShowBitmapOverlay && info.LastOverlayIndex >= 0 && ov.BitsAllocated[0] > 1 &&
                          pos >= info.BitsStored && pos < 16 && info.BitsStored > 0 && info.BitsStored < 16;
    std::vector<uint8_t> marks;
    // The overlay bits must be collected before KeepBitsStored removes them. With 12 bits stored
    // and the overlay in bit 15, the pixel 0x8123 sets its mark and then becomes 0x0123. Pixel i
    // has bit i % 8 of byte i / 8, so pixel 10 is bit 2 of byte 1.
    if (embedded) {
        marks.assign((v.size() + 7) / 8, 0);
        for (size_t i = 0; i < v.size(); ++i)
            if ((static_cast<uint16_t>(v[i]) >> pos) & 1u) marks[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    KeepBitsStored(v, info.BitsStored, info.BitsAllocated == 16 && info.IsSigned);
    if (embedded) BurnOverlay16(v, marks, info.BitsStored);
}

// Brings one frame from file to picture_. W stays negative while no window is chosen, and
// process16 or process8 then takes the frame's own range. With reload the frame is read even if
// nothing changed; with rawOnly the method stops after the pixels are processed, neither turned
// nor drawn, as orientationChange needs them.
void ViewEngine::DisplayFrame(bool reload, bool rawOnly, int frame) {
    if (!imageLoaded_) return;
    if (isPicture_) {
        if (!rawOnly) render();
        return;
    }
    // The frames of an enhanced object may each have their own rescale and window: the frame's
    // take the place of the object's before anything reads them (the window choice below, the
    // values shown, measured and exported).
    if (info_.FrameCount >= 2 && !info_.PerFrameValues.empty()) {
        io::UseFrameValues(info_, std::max(frame, 1));
        rescale_ = TakeRescale(info_.RescaleSlope, info_.RescaleIntercept);
    }
    // Window choice.
    if (UseVoiLut && tables_.VoiLut.BitsPerEntry == 16) {
        info_.WindowWidth = rnd(std::ldexp(1.0, std::clamp(info_.BitsStored, 1, 16)));
        info_.WindowCenter = info_.WindowWidth / 2;
    }
    // Scheme 1 means that the user chose none, so the scheme picked at load time stays.
    if (userColorScheme_ != 1) {
        colorScheme_ = userColorScheme_;
        lut_ = BuildColorLut(colorScheme_);
    }
    double W = -1, C = 0;
    const bool newSeries = lastSeriesUID_ != info_.SeriesInstanceUID;
    // Flips and rotation belong to the series they were set for. lastSeriesUID_ changes only in
    // SetFileName, so steps within one loaded stack are compared with the series loaded before.
    if (newSeries) {
        FlipRight = FlipDown = false;
        RotationAngle = 0;
    }
    if (!Autcontrast) {
        // The file's window applies when it is recommended and nothing overrides it, and also at
        // the start of a new series. It is stored as the custom window too, so the fallback branch
        // below gives the same values for a new series.
        if ((UseRecommendedContrast && !UseLastWindow && !LoadWithCustomWindow && hasWindow(info_)) ||
            (newSeries && !LoadWithCustomWindow)) {
            W = info_.WindowWidth;
            C = info_.WindowCenter;
            widthOffset_ = centerOffset_ = 0;
            CustomWidth = W;
            CustomCenter = C;
        }
        if (UseLastWindow || LoadWithCustomWindow) {
            // Within a series the user's change is carried over as a distance from the file's
            // window, not as fixed values. Widening 400 to 500 leaves an offset of 100, and a next
            // file with width 350 opens at 450. A new series or another number of samples uses the
            // custom window instead.
            if (UseLastWindow && !newSeries && info_.SamplesPerPixel == lastSamples_) {
                W = info_.WindowWidth + widthOffset_;
                C = info_.WindowCenter + centerOffset_;
                if (info_.WindowWidth == -666 || info_.WindowCenter == -666) widthOffset_ = centerOffset_ = 0;
                CustomWidth = W;
                CustomCenter = C;
            } else {
                W = CustomWidth;
                C = CustomCenter;
                widthOffset_ = centerOffset_ = 0;
            }
        }
    }
    if (reload) {
        ByteLevel = ByteContrastAngle = 128;
        if (info_.BitsAllocated > 8) ByteLevel = ByteContrastAngle = 512;
    }
    // Nothing to do for the same frame with the same window. Methods that need a redraw regardless
    // set currentFrame_ to 0 first, which no requested frame equals.
    if (!(reload || frame != currentFrame_ || C != WinCenter || W != WinWidth)) return;
    if (loading_) return;
    if (frame < 1) frame = 1;
    const bool colour = info_.SamplesPerPixel >= 2 || info_.PaletteOffsets[0] != 0;
    currentFrame_ = frame;
    rangeMin_ = 0;
    rangeMax_ = colour ? 255 : 0;
    winLow_ = rangeMin_;
    winHigh_ = rangeMax_;
    if (CustomWidth == kNoWindow && CustomCenter == kNoWindow) {
        CustomWidth = W;
        CustomCenter = C;
    }
    WinCenter = C;
    WinWidth = W;
    lastSamples_ = info_.SamplesPerPixel;
    // A mosaic or a quarter turn of the frame before left these sizes changed; the pixels read
    // next have the size of the file again.
    info_.Rows = readRows_;
    info_.Columns = readCols_;
    displayCols_ = info_.Columns;
    displayRows_ = info_.Rows;

    const bool mosaic = mosaicAcross_ * mosaicDown_ > 1 && !colour;
    std::string error;
    if (mosaic) {
        if (!assembleMosaic(W, C)) return;
    } else {
        std::string file = loadedFileName_;
        int fileFrame = frame;
        bool useSlot = false;
        StackSlot slot;
        // Frames are files of the stack only if the object has no frames of its own. Frame 3 is
        // stackFiles_[2], read as frame 1 of that file.
        if (usableCount_ >= frame && info_.FrameCount < 2 && !stackFiles_.empty()) {
            if (explicitStack_) {
                file = stackFiles_[size_t(frame - 1)];
                io::DICOMdata work;
                bool recognised = false;
                std::string text;
                // The files of an explicit list may differ in size, depth and rescale, so each
                // step reads the header anew and replaces info_, the fragment table and the sizes
                // together.
                const bool ok = readHeader(file, work, nullptr, recognised);
                if (!ok || !recognised || work.Columns < 1 || work.Rows < 1) {
                    failFor(io::ReadCause::StackFileUnread, {file});
                    return;
                }
                takeFrameTable();
                info_ = work;
                rescale_ = TakeRescale(info_.RescaleSlope, info_.RescaleIntercept);
                readCols_ = info_.Columns;
                readRows_ = info_.Rows;
                displayCols_ = info_.Columns;
                displayRows_ = info_.Rows;
                if (W < 0 && UseRecommendedContrast && work.WindowWidth != 0) {
                    W = work.WindowWidth;
                    C = work.WindowCenter;
                }
            } else {
                file = folderPath_ + stackFiles_[size_t(frame - 1)];
                slot = slots_[size_t(frame - 1)];
                useSlot = true;
                // With no window chosen so far, the slice's own is used if its header gave one.
                // Otherwise W stays negative and the range of the pixels decides.
                if (W < 0 && UseRecommendedContrast && slot.WindowWidth != 0 &&
                    !(slot.WindowWidth == -666 && slot.WindowCenter == -666)) {
                    W = slot.WindowWidth;
                    C = slot.WindowCenter;
                }
            }
            WinCenter = C;
            WinWidth = W;
            fileFrame = 1;
        }
        // The read works on a copy, so a failed one leaves info_ as it was; the two fields that
        // the steps below need are copied back on success.
        io::DICOMdata d = info_;
        if (buf_.B16.empty()) buf_.B16.swap(spare16_);
        const bool read = readOneFrame(file, d, fileFrame, buf_, useSlot, slot, error);
        // A colour or 8-bit frame does not use the 16-bit memory, so it goes back to the spare for
        // a later 16-bit frame.
        if (buf_.Type != FrameBuffers::Kind::Grey16 && !buf_.B16.empty()) {
            spare16_.swap(buf_.B16);
            buf_.B16.clear();
        }
        if (!read) {
            // A colour depth or a bit depth this program does not show is the file's form, not damage.
            failFor(d.Cause, d.CauseArgs,
                    d.Cause == io::ReadCause::BitsUnsupported || d.Cause == io::ReadCause::ColourDepth);
            return;
        }
        info_.BitsAllocated = d.BitsAllocated;
        info_.MaxPixelValue = d.MaxPixelValue;
        if (buf_.Type == FrameBuffers::Kind::Grey16) normalise16(buf_.B16, info_);
    }
    // The error state ends only now that pixels have arrived. The process methods measure the
    // range, settle an open window and burn overlays, and must run before orient, because overlay
    // planes lie in the file's own orientation.
    picture_.Error = false;
    switch (buf_.Type) {
    case FrameBuffers::Kind::Grey16: process16(buf_, W); break;
    case FrameBuffers::Kind::Grey8: process8(buf_, W); break;
    case FrameBuffers::Kind::Rgb: processColor(buf_); break;
    case FrameBuffers::Kind::None: return;
    }
    if (!rawOnly) {
        orient();
        render();
    }
}

// Reads the planned frames one by one into a single page that replaces buf_. On failure it has
// already put up the error picture, and the caller just returns.
bool ViewEngine::assembleMosaic(double& W, double& C) {
    const int frames = info_.FrameCount >= 2 ? info_.FrameCount : std::max(usableCount_, 1);
    const int cols = readCols_, rows = readRows_;
    MosaicLayout m = PlanMosaic(mosaicAcross_, mosaicDown_, mosaicFirst_, mosaicLast_, frames, cols, rows);
    // Checked before the page is allocated, and in 64 bits, as the product of two ints can
    // overflow.
    if (int64_t{m.Width} * m.Height > kMaxFramePixels) {
        failFor(io::ReadCause::MosaicTooLarge);
        return false;
    }
    FrameBuffers tile, mos;
    int elem = 0;
    for (size_t t = 0; t < m.Frames.size(); ++t) {
        const int f = m.Frames[t];
        std::string file = loadedFileName_;
        int fileFrame = f;
        bool useSlot = false;
        StackSlot slot;
        io::DICOMdata d = info_;
        if (info_.FrameCount < 2 && !stackFiles_.empty() && f <= static_cast<int>(stackFiles_.size())) {
            fileFrame = 1;
            if (explicitStack_) {
                file = stackFiles_[size_t(f - 1)];
                bool recognised = false;
                if (!readHeader(file, d, nullptr, recognised) || !recognised || d.Columns != cols || d.Rows != rows) {
                    failFor(io::ReadCause::StackFileUnread, {file});
                    return false;
                }
                takeFrameTable();
            } else {
                file = folderPath_ + stackFiles_[size_t(f - 1)];
                slot = slots_[size_t(f - 1)];
                useSlot = true;
            }
        }
        // Frames of one enhanced object may each have their own rescale, which the conversion to
        // display units below needs. A later frame that comes from a stack file is read as frame 1
        // and skips this.
        if (!useSlot && fileFrame == f) io::UseFrameValues(d, f);
        std::string error;
        if (!readOneFrame(file, d, fileFrame, tile, useSlot, slot, error)) {
            failFor(d.Cause, d.CauseArgs);
            return false;
        }
        // The first tile sets the kind of the page; a later tile of another kind cannot share its
        // buffer and ends the mosaic.
        if (t == 0) {
            info_.BitsAllocated = d.BitsAllocated;
            mos.Type = tile.Type;
        } else if (tile.Type != mos.Type) {
            failFor(io::ReadCause::MosaicMixed);
            return false;
        }
        const size_t px = size_t(cols) * size_t(rows);
        if (tile.Type == FrameBuffers::Kind::Grey16) {
            normalise16(tile.B16, d);
            const Rescale r = TakeRescale(d.RescaleSlope, d.RescaleIntercept);
            // Tiles of different files become comparable in display units.
            for (auto& v : tile.B16) v = static_cast<int16_t>(std::clamp(r.value(v), -32768, 32767));
            // The page starts filled with the first tile's highest value, so places that no tile
            // covers show that value.
            if (t == 0) mos.B16.assign(size_t(m.Width) * size_t(m.Height), FindRange(tile.B16).Max);
            elem = 2;
            PlaceTile(std::span<uint8_t>(reinterpret_cast<uint8_t*>(mos.B16.data()), mos.B16.size() * 2), m, int(t),
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tile.B16.data()),
                                               std::min(tile.B16.size(), px) * 2),
                      cols, rows, elem);
        } else if (tile.Type == FrameBuffers::Kind::Grey8) {
            if (t == 0) mos.B8.assign(size_t(m.Width) * size_t(m.Height), FindRange(tile.B8).Max);
            elem = 1;
            PlaceTile(mos.B8, m, int(t), std::span<const uint8_t>(tile.B8.data(), std::min(tile.B8.size(), px)), cols,
                      rows, elem);
        } else {
            failFor(io::ReadCause::ColourMosaic);
            return false;
        }
    }
    buf_ = std::move(mos);
    // The tiles were rescaled as they were placed, so the page must not be rescaled again. With
    // intercept -1024 a stored 1064 is already 40 here, and a second pass would give -984.
    if (buf_.Type == FrameBuffers::Kind::Grey16) {
        rescale_ = TakeRescale(1, 0);
    }
    displayCols_ = m.Width;
    displayRows_ = m.Height;
    info_.Columns = m.Width;
    info_.Rows = m.Height;
    (void)W;
    (void)C;
    return true;
}

void ViewEngine::process16(FrameBuffers& b, double W) {
    auto& v = b.B16;
    const size_t px = size_t(displayCols_) * size_t(displayRows_);
    if (v.size() > px) v.resize(px);
    // Measured before overlays are burnt in, so that their marks do not stretch the automatic
    // window.
    const Range16 r = FindRange(v);
    const bool mosaic = mosaicAcross_ * mosaicDown_ > 1;
    // 16-bit indices are too many for the 256-entry table: render maps each through the palette.
    palette16_ = !mosaic && info_.Photometric == 3 && info_.SamplesPerPixel == 1 && takePalette();
    if (!mosaic && info_.LastOverlayIndex >= 0) {
        if (ShowBitmapOverlay && info_.Overlays.BitsAllocated[0] == 1 && !b.Overlay.empty())
            BurnOverlay16(v, b.Overlay, info_.BitsStored);
        else if (!ShowBitmapOverlay && info_.Overlays.BitPosition[0] > 0)
            // An overlay kept in the pixels' own unused bits is cleared out of them.
            MaskOverlayBits(v, info_.Overlays.BitPosition[0], info_.BitsStored, info_.BitsAllocated);
    }
    if (!mosaic && UseVoiLut && tables_.VoiLut.BitsPerEntry == 16 && !tables_.VoiLut.Entries.empty())
        ApplyVoiLut(v, tables_.VoiLut.Entries, tables_.VoiLut.OutputBits, info_.BitsStored);
    // A hostile Rescale Slope or Intercept takes the range far past 32 bits: it is kept in 64
    // bits (the rescale itself stops at 2^53), so that the window still spans the stored values.
    rangeMin_ = rescale_.value64(r.Min) + valueOffset_;
    // One past the highest value, so that the width counts both ends: values 0 to 4095 give a
    // width of 4096 and a middle of 2048.
    rangeMax_ = rescale_.value64(r.Max) + valueOffset_ + 1;
    rangeWidth_ = rangeMax_ - rangeMin_;
    rangeMiddle_ = rangeMin_ + rangeWidth_ / 2;
    info_.MinPixelValue = r.Min;
    info_.MaxPixelValue = r.Max;
    if (W < 0) {
        winLow_ = rangeMin_;
        winHigh_ = rangeMax_;
        WinCenter = rangeMiddle_;
        WinWidth = rangeWidth_;
        ByteLevel = static_cast<int>(std::clamp<int64_t>(rangeMiddle_, INT_MIN, INT_MAX));
    }
}

// The palette tables the header read kept, made into colours once per file; a file whose tables
// are unusable shows its indices as grey values.
bool ViewEngine::takePalette() {
    if (!hasPaletteLut_ && tables_.HasPalette()) {
        std::string why;
        hasPaletteLut_ = io::HandOverPaletteTables(tables_, info_.IsSigned, paletteLut_, why);
    }
    return hasPaletteLut_;
}

void ViewEngine::process8(FrameBuffers& b, double W) {
    const size_t px = size_t(displayCols_) * size_t(displayRows_);
    if (b.B8.size() > px) b.B8.resize(px);
    palette16_ = false;
    // Done once per file. paletteCount_ then serves as the flag that lut_ holds a palette, by
    // which render picks the matching way to window it; FreePixelBuffers resets it.
    if (paletteCount_ == 0 && takePalette()) {
        // Every 8-bit index has its colour in the 256-entry table, so the table shows the
        // palette exactly and a window change only swaps the table.
        for (int i = 0; i < 256; ++i) {
            lut_.R[size_t(i)] = paletteLut_.Colour(0, i);
            lut_.G[size_t(i)] = paletteLut_.Colour(1, i);
            lut_.B[size_t(i)] = paletteLut_.Colour(2, i);
        }
        paletteCount_ = 255;
    }
    // Here the width is the plain difference: values 10 to 210 give width 200 and middle 110.
    const Range16 r = FindRange(b.B8);
    rangeMin_ = winLow_ = r.Min;
    rangeMax_ = winHigh_ = r.Max;
    rangeWidth_ = r.Max - r.Min;
    rangeMiddle_ = r.Min + rangeWidth_ / 2;
    if (W < 0) {
        // Palette indices start at the full byte range, which leaves their colours as the
        // palette gives them; a window over the frame's own range would shift them.
        WinWidth = paletteCount_ != 0 ? 255 : rangeWidth_;
        WinCenter = paletteCount_ != 0 ? 127 : rangeMiddle_;
    }
    if (info_.LastOverlayIndex >= 0 && !b.Overlay.empty() && ShowBitmapOverlay && info_.Overlays.BitsAllocated[0] == 1 &&
        mosaicAcross_ * mosaicDown_ <= 1)
        BurnOverlay8(b.B8, b.Overlay);
}

void ViewEngine::processColor(FrameBuffers& b) {
    // The JPEG library already gives RGB for baseline colour JPEG, whatever the header calls it.
    if (info_.Photometric == 4 && !info_.IsLossyJPEG) YbrToRgb(b.Rgb);
    if (info_.LastOverlayIndex >= 0 && !b.Overlay.empty() && ShowBitmapOverlay) BurnOverlayRgb(b.Rgb, b.Overlay);
}

// Mirrors first and rotates afterwards, in the buffer itself, so a second call on the same pixels
// would turn them twice. Only a quarter turn swaps the sizes: 512 x 400 becomes 400 x 512. Other
// angles are drawn by render.
void ViewEngine::orient() {
    const int angle = rnd(RotationAngle);
    auto apply = [&](auto& vec, int perPixel) {
        if (vec.empty()) return;
        if (FlipDown) MirrorPixelsT(vec, displayCols_, displayRows_, perPixel, false);
        if (FlipRight) MirrorPixelsT(vec, displayCols_, displayRows_, perPixel, true);
        RotatePixelsT(vec, displayCols_, displayRows_, perPixel, angle);
    };
    switch (buf_.Type) {
    case FrameBuffers::Kind::Grey16: apply(buf_.B16, 1); break;
    case FrameBuffers::Kind::Grey8: apply(buf_.B8, 1); break;
    case FrameBuffers::Kind::Rgb: apply(buf_.Rgb, 3); break;
    case FrameBuffers::Kind::None: return;
    }
    if (angle == 90 || angle == 270) {
        std::swap(displayCols_, displayRows_);
        info_.Columns = displayCols_;
        info_.Rows = displayRows_;
    }
}

void ViewEngine::Rerender() {
    // An error picture stays until a frame is read successfully; a window or zoom change must not
    // draw over it.
    if (!imageLoaded_ || picture_.Error) return;
    render();
}

void ViewEngine::render() {
    const int cols = displayCols_, rows = displayRows_;
    if (cols < 1 || rows < 1) return;
    // Worked out at each drawing, so the zoom follows the view's size for as long as best fit is
    // on.
    if (BestFitZoom) ZoomPct = render::BestFitZoom(ClientWidth, ClientHeight, cols, rows, MaxZoomPct);
    const double z = std::clamp(ZoomPct, 1, std::max(5, MaxZoomPct)) / 100.0;
    // Switching smoothing off holds for one drawing only: the flag is read here and goes back to
    // true at once.
    const bool smooth = SmoothOn;
    SmoothOn = true;
    if (!isPicture_) {
        // The window in use is remembered together with its distance from the file's, which is
        // what DisplayFrame applies to the next file under UseLastWindow.
        CustomWidth = WinWidth;
        CustomCenter = WinCenter;
        widthOffset_ = WinWidth - info_.WindowWidth;
        centerOffset_ = WinCenter - info_.WindowCenter;
    }
    const size_t n = size_t(cols) * size_t(rows);
    // Pixel Aspect Ratio is vertical, horizontal; a quarter turn lays the rows across.
    int av = info_.PixelAspectRatio[0], ah = info_.PixelAspectRatio[1];
    if (const int turn = rnd(RotationAngle); turn == 90 || turn == 270) std::swap(av, ah);
    const bool aspect = !isPicture_ && av > 0 && ah > 0 && av != ah;
    // Non-square pixels are corrected at every zoom, 100 % included, so that what is drawn keeps
    // its shape whatever the zoom.
    const bool resample = z != 1.0 || aspect;
    // The frame at its own size goes to a work buffer when it is resampled; the memory of the
    // picture before last takes the result. Neither is allocated again while the sizes stay.
    Picture p;
    p.Data.swap(resample ? full_ : spare_);
    p.Width = cols;
    p.Height = rows;
    // A 16-bit frame that is smoothly resampled is mapped row by row as the resampling reads it:
    // no 8-bit copy of the whole frame is made (on a view's first picture, new pages each).
    bool mapWhileResampling = false;
    Window16 window;
    if (isPicture_) {
        p.Bits = 24;
        p.Data = pictureSource_.Data;
    } else if (buf_.Type == FrameBuffers::Kind::Grey16 && palette16_) {
        // The file's own index (unsigned values above 32767 are held with the top bit flipped)
        // through the palette; the colours are shown as they are.
        p.Bits = 24;
        p.Data.resize(n * 3);
        // Undoes the flip of normalise16: index 40000 is held as 7232, and 7232 + 32768 finds its
        // colour again.
        const int32_t offset = valueOffset_ != 0 ? 32768 : 0;
        const size_t have = std::min(n, buf_.B16.size());
        for (size_t i = 0; i < have; ++i) {
            const int32_t index = int32_t(buf_.B16[i]) + offset;
            for (int c = 0; c < 3; ++c) p.Data[3 * i + size_t(c)] = paletteLut_.Colour(c, index);
        }
        std::fill(p.Data.begin() + std::ptrdiff_t(have * 3), p.Data.end(), uint8_t(0));
    } else if (buf_.Type == FrameBuffers::Kind::Grey16) {
        p.Bits = 8;
        const size_t have = std::min(n, buf_.B16.size());
        window = MakeWindow16(WinWidth, WinCenter, rescale_, valueOffset_);
        // The shortcut reads all n pixels straight from buf_, so a short frame cannot use it. Nor
        // can non-square pixels, which are turned into RGB below before they are resampled.
        mapWhileResampling = resample && smooth && !aspect && paletteCount_ == 0 && have == n;
        if (!mapWhileResampling) {
            p.Data.resize(n);
            MapWindow16(std::span<const int16_t>(buf_.B16.data(), have), p.Data, window);
            std::fill(p.Data.begin() + std::ptrdiff_t(have), p.Data.end(), uint8_t(0));
        }
        p.Colors = PlainPalette(lut_);
    } else if (buf_.Type == FrameBuffers::Kind::Grey8) {
        p.Bits = 8;
        p.Data.assign(buf_.B8.begin(), buf_.B8.begin() + static_cast<std::ptrdiff_t>(std::min(n, buf_.B8.size())));
        p.Data.resize(n, uint8_t(0));
        // The window goes into the colour table and the indices stay untouched, which lets the
        // version test at the end recognise unchanged data. A width of 0 or less shows the table
        // without a window.
        if (paletteCount_ != 0)
            p.Colors = WinWidth > 0 ? WindowedLookupPalette(lut_, WinCenter, WinWidth) : PlainPalette(lut_);
        else
            p.Colors = WinWidth > 0 ? WindowedPalette(lut_, WinCenter, WinWidth) : PlainPalette(lut_);
    } else if (buf_.Type == FrameBuffers::Kind::Rgb) {
        p.Bits = 24;
        p.Data.assign(buf_.Rgb.begin(), buf_.Rgb.begin() + static_cast<std::ptrdiff_t>(std::min(n * 3, buf_.Rgb.size())));
        p.Data.resize(n * 3, uint8_t(0));
        WindowColorBytes(p.Data, WinCenter, WinWidth);
    } else {
        return;
    }
    p.Placed = Rect{0, 0, 0, 0};
    if (resample) {
        const int dw = std::max(1, rnd(cols * z)), dh = std::max(1, rnd(rows * z));
        // Palette indices must become colours before they are interpolated: halfway between
        // indices 10 and 20 lies 15, whose colour may resemble neither. Non-square pixels need 24
        // bits as well, since the canvas below has three bytes a pixel.
        if ((p.Bits == 8 && (paletteCount_ != 0 || aspect))) {
            p.Data = toRgb(p.Data, p.Colors, n);
            p.Bits = 24;
        }
        const int ch = p.Bits == 24 ? 3 : 1;
        const Rect r = aspect ? AspectRect(dw, dh, av, ah) : Rect{0, 0, dw, dh};
        // Filled whole by the resampling (or cleared below): sized without clearing.
        RawVector<uint8_t> out;
        out.swap(spare_);
        out.resize(size_t(r.W > 0 ? r.W : 1) * size_t(r.H > 0 ? r.H : 1) * size_t(ch));
        if (mapWhileResampling) {
            ResampleWindowed16(std::span<const int16_t>(buf_.B16.data(), n), cols, rows, window, out, r.W, r.H);
        } else if (r.W > 0 && r.H > 0 && p.Data.size() >= n * size_t(ch)) {
            if (smooth) ResampleBilinear(p.Data, cols, rows, ch, out, r.W, r.H);
            else ResampleNearest(p.Data, cols, rows, ch, out, r.W, r.H);
        } else {
            std::fill(out.begin(), out.end(), uint8_t(0));
        }
        if (aspect) {
            p.Placed = r;
            // The corrected image fills only the rectangle r of the zoomed area. It is copied row
            // by row onto a black canvas of the full size, and Placed records where it lies.
            RawVector<uint8_t> canvas(size_t(dw) * size_t(dh) * 3, uint8_t(0));
            for (int y = 0; y < r.H; ++y)
                std::memcpy(canvas.data() + (size_t(r.Y + y) * size_t(dw) + size_t(r.X)) * 3,
                            out.data() + size_t(y) * size_t(r.W) * 3, size_t(r.W) * 3);
            out = std::move(canvas);
        }
        // The work buffer goes back to full_, so the next drawing finds its memory again.
        full_.swap(p.Data);
        p.Data = std::move(out);
        p.Width = dw;
        p.Height = dh;
    }
    const double angle = RotationAngle;
    const int q = rnd(angle);
    // Quarter and half turns are already in buf_. Other angles are turned here, after the zoom,
    // within the same picture size; what the turn leaves uncovered stays zero. Indices become
    // colours first, so that black exists whatever the palette.
    if (!isPicture_ && angle > 0 && !(q == 90 || q == 180 || q == 270)) {
        if (p.Bits == 8) {
            p.Data = toRgb(p.Data, p.Colors, size_t(p.Width) * size_t(p.Height));
            p.Bits = 24;
        }
        RawVector<uint8_t> turned(p.Data.size(), uint8_t(0));
        RotateBitmap(p.Data, p.Width, p.Height, angle, turned);
        p.Data = std::move(turned);
    }
    // Only an 8-bit frame can keep its indices through a window change (the colour table
    // carries the window); a mapped 16-bit frame is new data every time.
    const bool same = buf_.Type == FrameBuffers::Kind::Grey8 && picture_.Bits == p.Bits &&
                      picture_.Width == p.Width && picture_.Height == p.Height && !picture_.Error &&
                      picture_.Data == p.Data;
    // Keeping the number tells a holder of the old pixels that only the colour table may differ.
    p.DataVersion = same ? picture_.DataVersion : ++version_;
    // The old picture's memory becomes the spare for the next drawing. This must follow the
    // comparison above, which still reads it, and precede the move, which replaces it.
    spare_.swap(picture_.Data);
    picture_ = std::move(p);
}

// Column and row count in the turned or mosaic frame before zoom. Positions outside it or past the
// end of a short buffer give 0. Grey 16-bit pixels give the rescaled value, 8-bit ones the byte or
// index, and colour pixels their green byte.
int ViewEngine::PixelValueAt(int column, int row) const {
    if (column < 0 || row < 0 || column >= displayCols_ || row >= displayRows_) return 0;
    const size_t i = size_t(column) + size_t(row) * size_t(displayCols_);
    switch (buf_.Type) {
    case FrameBuffers::Kind::Grey16:
        if (i >= buf_.B16.size()) return 0;
        // The unsigned shift is undone so that the readout gives the value as stored.
        return rescale_.value(buf_.B16[i] + (valueOffset_ ? 32768 : 0));
    case FrameBuffers::Kind::Grey8: return i < buf_.B8.size() ? buf_.B8[i] : 0;
    case FrameBuffers::Kind::Rgb: return i * 3 + 1 < buf_.Rgb.size() ? buf_.Rgb[i * 3 + 1] : 0;
    case FrameBuffers::Kind::None: break;
    }
    return 0;
}

// ---------------------------------------------------------------- setters

void ViewEngine::SetSlice(int value) {
    if (!imageLoaded_) return;
    // Refused only when the value lies past both the file's own frames and the listed files.
    if (value > info_.FrameCount && value > listedCount_) return;
    if (mosaicAcross_ > 1 || mosaicDown_ > 1) {
        // SetMosaic starts its page at currentFrame_, so setting that first moves the page to the
        // requested frame.
        currentFrame_ = value;
        SetMosaic(mosaicDown_, mosaicAcross_);
    } else {
        DisplayFrame(false, false, value);
    }
}

// Also updates the custom window and the offset, since Rerender does nothing without an image or
// on an error picture and render would then not record them.
void ViewEngine::SetWinCenter(double c) {
    WinCenter = c;
    CustomCenter = c;
    centerOffset_ = c - info_.WindowCenter;
    Rerender();
}

void ViewEngine::SetWinWidth(double w) {
    WinWidth = w;
    CustomWidth = w;
    widthOffset_ = w - info_.WindowWidth;
    Rerender();
}

// Does not redraw: the value takes effect at the next DisplayFrame, where LoadWithCustomWindow
// puts it ahead of the file's window.
void ViewEngine::SetCustomCenter(double c) {
    CustomCenter = c;
    LoadWithCustomWindow = true;
}

void ViewEngine::SetCustomWidth(double w) {
    CustomWidth = w;
    LoadWithCustomWindow = true;
    UseRecommendedContrast = true;
}

void ViewEngine::SetUseLastWindow(bool v) {
    UseLastWindow = v;
    // With v false this makes DisplayFrame go back to the file's own window. Nothing is redrawn
    // until the next frame is shown.
    UseRecommendedContrast = true;
}

void ViewEngine::SetUseRecommendedContrast(bool v) {
    UseRecommendedContrast = v;
    RedisplayFrame();
}

void ViewEngine::RedisplayFrame() {
    const int saved = currentFrame_;
    // Frame 0 never matches, so DisplayFrame cannot skip the work as unchanged; it sets the number
    // again itself. Without an image it does not run, and the number is put back by hand.
    currentFrame_ = 0;
    if (imageLoaded_) DisplayFrame(false, false, saved);
    else currentFrame_ = saved;
}

void ViewEngine::SetColorScheme(int scheme) {
    colorScheme_ = scheme;
    // Keeping the choice apart from colorScheme_ lets it outlast the file: DisplayFrame applies it
    // after each load until Unload resets it.
    userColorScheme_ = scheme;
    lut_ = BuildColorLut(scheme);
    const int saved = currentFrame_;
    currentFrame_ = 0;
    if (imageLoaded_) DisplayFrame(true, false, saved);
}

void ViewEngine::SetZoomPct(int pct) {
    // A zoom of 0 or below has no picture size; the view's zooms run from 5 to 500 % (further on
    // a page for paper, see MaxZoomPct).
    ZoomPct = std::clamp(pct, 5, std::max(5, MaxZoomPct));
    // With best fit left on, render would replace the zoom just set.
    BestFitZoom = false;
    Rerender();
}

void ViewEngine::SetBestFitZoom(bool v) {
    BestFitZoom = v;
    Rerender();
}

void ViewEngine::SetSmoothOn(bool v) {
    SmoothOn = v;
    Rerender();
    // Rerender may have run render, which sets the flag back to true, so the caller's choice is
    // stored again.
    SmoothOn = v;
}

// Resets the sizes only. The pixels in buf_ may still be turned, so the frame has to be read again
// straight after.
void ViewEngine::restoreReadSize() {
    info_.Rows = readRows_;
    info_.Columns = readCols_;
    displayCols_ = readCols_;
    displayRows_ = readRows_;
}

// which is 0 for FlipRight, 1 for FlipDown and 2 for the rotation; for the flips a non-zero angle
// means on. buf_ already contains the present orientation, and mirroring and turning do not
// commute, so the frame is read again unturned and all three settings are applied afresh in
// orient's fixed order.
void ViewEngine::orientationChange(int which, double angle) {
    if (!imageLoaded_ || isPicture_) {
        if (which == 0) FlipRight = angle != 0;
        else if (which == 1) FlipDown = angle != 0;
        else RotationAngle = imageLoaded_ ? angle : 0;
        if (isPicture_) render();
        return;
    }
    const bool fr = FlipRight, fd = FlipDown;
    const double ra = RotationAngle;
    // Without a rotation the normal path is enough, as DisplayFrame applies the remaining flips
    // through orient.
    if (which == 2 && angle == 0) {
        RotationAngle = 0;
        restoreReadSize();
        DisplayFrame(true, false, currentFrame_);
        return;
    }
    FlipRight = FlipDown = false;
    RotationAngle = 0;
    restoreReadSize();
    DisplayFrame(true, true, currentFrame_);
    FlipRight = which == 0 ? angle != 0 : fr;
    FlipDown = which == 1 ? angle != 0 : fd;
    RotationAngle = which == 2 ? angle : ra;
    orient();
    render();
}

void ViewEngine::SetFlipRight(bool v) { orientationChange(0, v ? 1 : 0); }
void ViewEngine::SetFlipDown(bool v) { orientationChange(1, v ? 1 : 0); }
// NaN or infinity would pass through rnd as a meaningless angle, so they count as no rotation.
void ViewEngine::SetRotationAngle(double a) { orientationChange(2, std::isfinite(a) ? a : 0); }

void ViewEngine::SetLoadMultipleFiles(bool v) {
    LoadMultipleFiles = v;
    explicitStack_ = false;
}

void ViewEngine::SetMosaic(int tilesDown, int tilesAcross) {
    mosaicDown_ = std::max(tilesDown, 1);
    mosaicAcross_ = std::max(tilesAcross, 1);
    mosaicFirst_ = std::max(currentFrame_, 1);
    // The page shows tiles frames from the first one on.
    mosaicLast_ = mosaicFirst_ + mosaicDown_ * mosaicAcross_ - 1;
    if (listedCount_ > 0) mosaicLast_ = std::min(mosaicLast_, listedCount_);
    currentFrame_ = 0;
    if (imageLoaded_) DisplayFrame(false, false, mosaicFirst_);
}

// Turns the byte level and contrast into a window. Width 0 takes the contrast from
// ByteContrastAngle; another width sets the angle to match, so the two stay in step. Images of
// more than 8 bits that are not colour keep their window.
void ViewEngine::ApplyByteWindow(bool rerender, int width) {
    const bool byteImage = info_.BitsAllocated <= 8 || buf_.Type == FrameBuffers::Kind::Rgb;
    if (!byteImage) {
        if (rerender) Rerender();
        return;
    }
    ByteWindow bw = width == 0 ? ByteWindowFromAngle(ByteContrastAngle, ByteLevel) : ByteWindowFromWidth(width, ByteLevel);
    if (width != 0) ByteContrastAngle = bw.Angle;
    if (info_.BitsAllocated <= 8 || info_.PaletteOffsets[0] != 0) {
        WinCenter = ByteLevel;
        // The difference of two ints can overflow, so it is taken in 64 bits. Limits of 28 and 228
        // give width 200; a difference beyond 32 bits, or both limits at 0, gives the largest
        // width.
        const int64_t d = int64_t{bw.High} - bw.Low;
        WinWidth = (d > INT32_MAX || d < INT32_MIN || (bw.High == 0 && bw.Low == 0)) ? 2147483647.0 : double(d);
    }
    if (rerender) Rerender();
}

void ViewEngine::Unload(int value) {
    FreePixelBuffers();
    rescale_ = TakeRescale(1, 0);
    // A value of 1 keeps the list of files and slots, so only the image is dropped; others forget
    // the stack as well.
    if (value != 1) {
        stackFiles_.clear();
        slots_.clear();
        listedCount_ = usableCount_ = 0;
    }
    folderPath_.clear();
    colorScheme_ = userColorScheme_ = 1;
    currentFrame_ = 1;
    imageLoaded_ = false;
    isPicture_ = false;
    loadedFileName_.clear();
    // Holds DisplayFrame back until LoadImageFile clears it once a file's header has been dealt
    // with.
    loading_ = true;
    lut_ = BuildColorLut(1);
    picture_ = Picture{};
    picture_.DataVersion = ++version_;
}

}  // namespace varkon::view::render
