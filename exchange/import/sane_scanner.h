#pragma once
// Scanners through SANE: the list of devices, one open device with its scan mode and
// resolution (and any other option by name), and one page acquired into a picture.
#include <QImage>

#include <string>
#include <vector>

namespace varkon::exchange {

// Why the scanner did not do what was asked. The dialogs word it in the installed language;
// Status is the library's own message, Option and Value what was being set.
enum class SaneFault : int8_t {
    None,
    NoLibrary,
    NoOption,           // Option
    OptionFixed,        // Option
    ValueTooLong,       // Option
    NotANumber,         // Option, Value
    Refused,            // Status, Option
    NotOpen,
    Status,             // Status
    UnsupportedFormat,
    PageTooLarge,
    NoImage,
};

struct SaneProblem {
    SaneFault Fault = SaneFault::None;
    std::string Status = {}, Option = {}, Value = {};
    explicit operator bool() const { return Fault != SaneFault::None; }
};

// The English text of the cause, for the log.
std::string SaneProblemText(const SaneProblem& problem);
// The facts of the cause in the order its text names them (each a "%s" of its line).
std::vector<std::string> SaneProblemFacts(const SaneProblem& problem);

struct SaneDeviceInfo {
    std::string Name, Vendor, Model, Type;
    // "Vendor Model (name)" as a source list shows it.
    std::string Caption() const;
};

class SaneScanner {
public:
    // Initialises the library; Available() tells whether that worked.
    SaneScanner();
    ~SaneScanner();
    SaneScanner(const SaneScanner&) = delete;
    SaneScanner& operator=(const SaneScanner&) = delete;

    bool Available() const { return initialised_; }
    // The devices the library finds on this machine (no network search).
    std::vector<SaneDeviceInfo> Devices();

    bool Open(const std::string& deviceName, SaneProblem& error);
    bool IsOpen() const { return handle_ != nullptr; }
    void Close();

    // The values a text option may take ("mode": "Gray", "Color", ...); empty when the option is
    // missing or free.
    std::vector<std::string> Choices(const std::string& option);
    // The resolutions offered: a list, or the range's ends and step (at most 64 values).
    std::vector<int> Resolutions();
    // The current value of an option as text (integers and fixed-point values as numbers).
    std::string Value(const std::string& option);
    // Sets an option from text: a word list for strings, a number for integer and fixed-point
    // options, "yes"/"no" for switches. False when the device refuses it.
    bool SetValue(const std::string& option, const std::string& value, SaneProblem& error);

    // Scans one page into picture: grey (1, 8 or 16 bits) as 8-bit grey, colour as 24-bit RGB.
    // Pages of unknown height (hand scanners) are taken as far as they go.
    bool Acquire(QImage& picture, SaneProblem& error);

private:
    int optionIndex(const std::string& name);
    bool initialised_ = false;
    void* handle_ = nullptr;
};

}  // namespace varkon::exchange
