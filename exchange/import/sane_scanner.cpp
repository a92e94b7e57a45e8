/*
 * Wraps the SANE C library for one scanner at a time: list devices, open one, read or set its
 * options by name, and acquire a page as a QImage. The constructor starts the library and the
 * destructor closes the device before ending it; handle_ is the open device, or null. Options are
 * looked up by name on each call, and failures come back as a SaneProblem holding the fault and
 * its details, from which texts are made separately.
 */
#include "exchange/import/sane_scanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>

#include "platform/numtext.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace varkon::exchange {

namespace {

// The backends keep (and on unloading lose) buffers of their own; the leak checker of the
// sanitizer builds is told to look away while the library works. Our own buffers here are
// vectors and pictures, freed by their owners.
struct LibraryCall {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer counts these calls, so nested guards, such as Close called from Open, keep the
    // checker off until the outermost one ends.
    LibraryCall() { __lsan_disable(); }
    ~LibraryCall() { __lsan_enable(); }
#endif
};

SANE_Handle h(void* p) { return static_cast<SANE_Handle>(p); }

// A picture whose pixels would need more memory than this is refused before it is made.
constexpr uint64_t kMaxPageBytes = 1ull << 30;

}  // namespace

std::string SaneDeviceInfo::Caption() const { return Vendor + " " + Model + " (" + Name + ")"; }

// A failed start is only remembered: Devices then returns an empty list and Open reports
// NoLibrary.
SaneScanner::SaneScanner() {
    [[maybe_unused]] LibraryCall call;
    SANE_Int version = 0;
    initialised_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
}

// The device must be closed before sane_exit, which in turn is called only after a successful
// sane_init.
SaneScanner::~SaneScanner() {
    [[maybe_unused]] LibraryCall call;
    Close();
    if (initialised_) sane_exit();
}

std::vector<SaneDeviceInfo> SaneScanner::Devices() {
    [[maybe_unused]] LibraryCall call;
    std::vector<SaneDeviceInfo> out;
    if (!initialised_) return out;
    const SANE_Device** list = nullptr;
    // SANE_TRUE asks for devices attached to this machine only. The list belongs to the library
    // and ends with a null pointer, so its strings are copied out.
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return out;
    for (int i = 0; list[i]; ++i) {
        auto t = [](const char* s) { return s ? std::string(s) : std::string(); };
        out.push_back({t(list[i]->name), t(list[i]->vendor), t(list[i]->model), t(list[i]->type)});
    }
    return out;
}

std::string SaneProblemText(const SaneProblem& p) {
    switch (p.Fault) {
        case SaneFault::None: return {};
        case SaneFault::NoLibrary: return "No scanner library";
        case SaneFault::NoOption: return "No option " + p.Option;
        case SaneFault::OptionFixed: return "Option " + p.Option + " cannot be set";
        case SaneFault::ValueTooLong: return "Value too long for " + p.Option;
        case SaneFault::NotANumber: return "Not a number for " + p.Option + ": " + p.Value;
        case SaneFault::Refused: return p.Status + " (" + p.Option + ")";
        case SaneFault::NotOpen: return "No scanner open";
        case SaneFault::Status: return p.Status;
        case SaneFault::UnsupportedFormat: return "Unsupported scan format";
        case SaneFault::PageTooLarge: return "Page too large";
        case SaneFault::NoImage: return "The scanner delivered no image";
    }
    return {};
}

// Gives the variable parts of a problem for filling into a message, in the order SaneProblemText
// uses them; faults without such parts give an empty list.
std::vector<std::string> SaneProblemFacts(const SaneProblem& p) {
    switch (p.Fault) {
        case SaneFault::NoOption:
        case SaneFault::OptionFixed:
        case SaneFault::ValueTooLong: return {p.Option};
        case SaneFault::NotANumber: return {p.Option, p.Value};
        case SaneFault::Refused: return {p.Status, p.Option};
        case SaneFault::Status: return {p.Status};
        default: return {};
    }
}

// Closes the previous device first, so a failed opening leaves no device open.
bool SaneScanner::Open(const std::string& deviceName, SaneProblem& error) {
    [[maybe_unused]] LibraryCall call;
    Close();
    if (!initialised_) {
        error = {SaneFault::NoLibrary};
        return false;
    }
    SANE_Handle handle = nullptr;
    const SANE_Status s = sane_open(deviceName.c_str(), &handle);
    if (s != SANE_STATUS_GOOD) {
        error = {SaneFault::Status, sane_strstatus(s)};
        return false;
    }
    handle_ = handle;
    return true;
}

// Clearing the handle makes repeated calls harmless; Open and the destructor rely on that.
void SaneScanner::Close() {
    [[maybe_unused]] LibraryCall call;
    if (handle_) sane_close(h(handle_));
    handle_ = nullptr;
}

int SaneScanner::optionIndex(const std::string& name) {
    if (!handle_) return -1;
    // Option 0 holds the number of options, so the search starts at 1. The library returns null
    // past the last option, and some options, such as group headings, may have no usable name.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h(handle_), i);
        if (!d) return -1;
        if (d->name && name == d->name) return i;
    }
}

std::vector<std::string> SaneScanner::Choices(const std::string& option) {
    [[maybe_unused]] LibraryCall call;
    std::vector<std::string> out;
    const int i = optionIndex(option);
    if (i < 0) return out;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h(handle_), i);
    // Only text options with a fixed list have choices; any other kind, or an unknown name, gives
    // an empty result. The list ends with a null pointer.
    if (d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s) out.emplace_back(*s);
    return out;
}

std::vector<int> SaneScanner::Resolutions() {
    [[maybe_unused]] LibraryCall call;
    std::vector<int> out;
    const int i = optionIndex(SANE_NAME_SCAN_RESOLUTION);
    if (i < 0) return out;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h(handle_), i);
    // Fixed-point words carry 16 fraction bits: 19660800 becomes 300, and any fraction is cut off.
    auto value = [d](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? int(SANE_UNFIX(w)) : int(w); };
    // The first word is the count of those that follow: {3, 100, 200, 300} gives 100, 200 and 300.
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k) out.push_back(value(d->constraint.word_list[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        // A range of 75 to 600 gives 75, 100, 150, 200, 300, 400, 600; equal ends give a single
        // entry.
        const int lo = value(d->constraint.range->min), hi = value(d->constraint.range->max);
        // Common steps of a flatbed inside the range, with its ends.
        out.push_back(lo);
        for (int r : {50, 75, 100, 150, 200, 300, 400, 600, 1200})
            if (r > lo && r < hi) out.push_back(r);
        if (hi > lo) out.push_back(hi);
    }
    return out;
}

std::string SaneScanner::Value(const std::string& option) {
    [[maybe_unused]] LibraryCall call;
    const int i = optionIndex(option);
    if (i < 0) return {};
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h(handle_), i);
    // Options without a value, such as buttons, have size 0; very large ones are not read either.
    if (d->size <= 0 || d->size > 4096) return {};
    // The extra zero byte ends the text even if the backend fills the whole buffer.
    std::vector<char> buf(size_t(d->size) + 1, 0);
    if (sane_control_option(h(handle_), i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) return {};
    SANE_Word w = 0;
    std::memcpy(&w, buf.data(), sizeof w);
    switch (d->type) {
    case SANE_TYPE_STRING: return std::string(buf.data());
    case SANE_TYPE_INT: return std::to_string(w);
    case SANE_TYPE_BOOL: return w ? "yes" : "no";
    case SANE_TYPE_FIXED: return platform::floatToStr(SANE_UNFIX(w));
    default: return {};
    }
}

// Converts the text to the option's own type and sets it. Without an open device no option is
// found, so the fault is NoOption.
bool SaneScanner::SetValue(const std::string& option, const std::string& value, SaneProblem& error) {
    [[maybe_unused]] LibraryCall call;
    const int i = optionIndex(option);
    if (i < 0) {
        error = {SaneFault::NoOption, {}, option};
        return false;
    }
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h(handle_), i);
    // Whether an option is active can depend on the values of others, so the order in which
    // options are set matters.
    if (!SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap)) {
        error = {SaneFault::OptionFixed, {}, option};
        return false;
    }
    // Stays as it is for types without a branch below, such as buttons, which are thus reported as
    // Refused.
    SANE_Status s = SANE_STATUS_INVAL;
    SANE_Int info = 0;
    if (d->type == SANE_TYPE_STRING) {
        // The option's size includes the closing zero: size 8 takes at most 7 bytes of text.
        if (d->size <= 0 || value.size() >= size_t(d->size)) {
            error = {SaneFault::ValueTooLong, {}, option};
            return false;
        }
        std::vector<char> buf(size_t(d->size), 0);
        std::memcpy(buf.data(), value.data(), value.size());
        s = sane_control_option(h(handle_), i, SANE_ACTION_SET_VALUE, buf.data(), &info);
    } else if (d->type == SANE_TYPE_BOOL) {
        // Any text other than "yes" or "1" switches the option off.
        SANE_Bool b = (value == "yes" || value == "1") ? SANE_TRUE : SANE_FALSE;
        s = sane_control_option(h(handle_), i, SANE_ACTION_SET_VALUE, &b, &info);
    } else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED) {
        const auto v = platform::parseFloat(value);
        // Options holding several numbers are larger than one word and are turned away here with
        // the same fault as unreadable text.
        if (!v || d->size != sizeof(SANE_Word)) {
            error = {SaneFault::NotANumber, {}, option, value};
            return false;
        }
        // A fixed-point option keeps its fraction: 2.5 is sent as 163840.
        SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(*v) : SANE_Word(platform::delphiRound(*v));
        s = sane_control_option(h(handle_), i, SANE_ACTION_SET_VALUE, &w, &info);
    }
    if (s != SANE_STATUS_GOOD) {
        error = {SaneFault::Refused, sane_strstatus(s), option};
        return false;
    }
    return true;
}

// Starts the scan, checks the announced format, reads until the end of the frame and converts the
// rows to 8-bit samples. Each failure after sane_start cancels the scan, and picture is assigned
// only on success.
bool SaneScanner::Acquire(QImage& picture, SaneProblem& error) {
    [[maybe_unused]] LibraryCall call;
    if (!handle_) {
        error = {SaneFault::NotOpen};
        return false;
    }
    SANE_Status s = sane_start(h(handle_));
    if (s != SANE_STATUS_GOOD) {
        error = {SaneFault::Status, sane_strstatus(s)};
        sane_cancel(h(handle_));
        return false;
    }
    SANE_Parameters p{};
    s = sane_get_parameters(h(handle_), &p);
    // Only a single grey or RGB frame is accepted: scanners that send red, green and blue as
    // separate frames fail this test, as does colour with 1 bit per sample.
    const bool grey = p.format == SANE_FRAME_GRAY, rgb = p.format == SANE_FRAME_RGB;
    if (s != SANE_STATUS_GOOD || (!grey && !rgb) || !p.last_frame || p.pixels_per_line <= 0 ||
        p.pixels_per_line > 65535 || p.bytes_per_line <= 0 || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
        (rgb && p.depth == 1)) {
        error = s != SANE_STATUS_GOOD ? SaneProblem{SaneFault::Status, sane_strstatus(s)} : SaneProblem{SaneFault::UnsupportedFormat};
        sane_cancel(h(handle_));
        return false;
    }
    const size_t line = size_t(p.bytes_per_line);
    std::vector<uint8_t> data;
    // The line count is -1 when the height is not known beforehand; the size is then limited only
    // while reading.
    if (p.lines > 0) {
        // Multiplying in 64 bits keeps a huge announced page from wrapping around below the limit.
        if (uint64_t(line) * uint64_t(p.lines) > kMaxPageBytes) {
            error = {SaneFault::PageTooLarge};
            sane_cancel(h(handle_));
            return false;
        }
        data.reserve(line * size_t(p.lines));
    }
    std::vector<uint8_t> chunk(256 * 1024);
    for (;;) {
        SANE_Int got = 0;
        s = sane_read(h(handle_), chunk.data(), SANE_Int(chunk.size()), &got);
        // End of file is the normal end of the frame; any other status but good is a failure.
        if (s == SANE_STATUS_EOF) break;
        if (s != SANE_STATUS_GOOD) {
            error = {SaneFault::Status, sane_strstatus(s)};
            sane_cancel(h(handle_));
            return false;
        }
        // A read may deliver less than the buffer holds, so only the bytes reported in got are
        // appended.
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
        if (data.size() > kMaxPageBytes) {
            error = {SaneFault::PageTooLarge};
            sane_cancel(h(handle_));
            return false;
        }
    }
    // SANE requires this after a complete scan as well, before the device can start another.
    sane_cancel(h(handle_));
    // Rows are counted from the bytes received, not from the announced height; an incomplete last
    // line is dropped: 2500 bytes at 1000 per line give 2 rows.
    const int rows = int(data.size() / line);
    if (rows <= 0) {
        error = {SaneFault::NoImage};
        return false;
    }
    const int w = p.pixels_per_line;
    QImage img(w, rows, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (img.isNull()) {
        error = {SaneFault::PageTooLarge};
        return false;
    }
    const int samples = grey ? 1 : 3;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* src = data.data() + size_t(y) * line;
        // QImage pads its rows to 4 bytes and the scanner may pad its own differently, so each row
        // is located separately on both sides.
        uchar* dst = img.scanLine(y);
        if (p.depth == 8) {
            // The smaller length leaves out padding at the end of the scanner's line and keeps the
            // copy within the picture's row.
            std::memcpy(dst, src, std::min(line, size_t(w) * samples));
        } else if (p.depth == 16) {
            // Samples in the machine's order; the high byte is the 8-bit value.
            for (int k = 0; k < w * samples; ++k) {
                uint16_t v;
                std::memcpy(&v, src + 2 * k, 2);
                dst[k] = uchar(v >> 8);
            }
        } else {
            // Line art: a set bit is black.
            for (int x = 0; x < w; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        }
    }
    picture = img;
    return true;
}

}  // namespace varkon::exchange
