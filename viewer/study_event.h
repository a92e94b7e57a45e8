#pragma once
// The record that tells outside clients which study the viewer shows (event code 1 of the
// inter-process window): 3080 bytes, a zero 32-bit word, twelve length-prefixed texts of at most
// 255 bytes in 256-byte fields, and a 32-bit little-endian state at 3076.
#include <array>
#include <cstdint>
#include <string>

#include "core/records/study_records.h"

namespace varkon::viewer {

struct THisRisStudyEvent {
    static constexpr size_t kSize = 3080;
    // Field offsets.
    enum : size_t {
        kPatientID = 4, kPatientName = 260, kBirthDate = 516, kSex = 772, kAccession = 1028,
        kModalities = 1284, kStudyDate = 1540, kStudyTime = 1796, kDescription = 2052,
        kReferringPhysician = 2308, kUserName = 2564, kStudyInstanceUID = 2820, kState = 3076
    };
    // State values.
    enum : uint32_t { kStateNone = 0, kStateRead = 1, kStateLocked = 2, kStateLockedRead = 3 };

    std::array<uint8_t, kSize> Bytes{};

    // Writes a text field: its length (cut to 255) and the bytes; the rest of the field stays 0.
    void SetText(size_t offset, const std::string& text);
    std::string Text(size_t offset) const;
    void SetState(uint32_t state);
    uint32_t State() const;
};

// The record of a study; userName empty gives "Default".
THisRisStudyEvent MakeStudyEvent(const core::TStudyInfo& study, const std::string& userName);

}  // namespace varkon::viewer
