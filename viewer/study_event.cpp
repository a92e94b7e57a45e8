/*
 * Packs a study record into one fixed byte buffer and reads single fields back from it.
 * MakeStudyEvent starts from a zeroed buffer, so the first four bytes stay 0, and fills the rest
 * through SetText and SetState.
 */
#include "viewer/study_event.h"

#include <algorithm>
#include <cstring>

namespace varkon::viewer {

void THisRisStudyEvent::SetText(size_t offset, const std::string& text) {
    // The length must fit its one byte: a text of 300 bytes is stored as length 255 and its first
    // 255 bytes.
    const size_t n = std::min<size_t>(text.size(), 255);
    // Clears the whole field so that no tail of a longer earlier text remains.
    std::fill(Bytes.begin() + long(offset), Bytes.begin() + long(offset) + 256, uint8_t(0));
    Bytes[offset] = uint8_t(n);
    std::memcpy(Bytes.data() + offset + 1, text.data(), n);
}

std::string THisRisStudyEvent::Text(size_t offset) const {
    return std::string(reinterpret_cast<const char*>(Bytes.data() + offset + 1), Bytes[offset]);
}

void THisRisStudyEvent::SetState(uint32_t state) {
    for (int i = 0; i < 4; ++i) Bytes[kState + size_t(i)] = uint8_t(state >> (8 * i));
}

uint32_t THisRisStudyEvent::State() const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Bytes[kState + size_t(i)]) << (8 * i);
    return v;
}

THisRisStudyEvent MakeStudyEvent(const core::TStudyInfo& s, const std::string& userName) {
    THisRisStudyEvent e;
    e.SetText(e.kPatientID, s.PatientID);
    e.SetText(e.kPatientName, s.PatientName);
    e.SetText(e.kBirthDate, s.PatientBirthDate);
    e.SetText(e.kSex, s.PatientSex);
    e.SetText(e.kAccession, s.AccessionNumber);
    e.SetText(e.kModalities, s.ModalitiesInStudy);
    e.SetText(e.kStudyDate, s.StudyDate);
    e.SetText(e.kStudyTime, s.StudyTime);
    e.SetText(e.kDescription, s.StudyDescription);
    e.SetText(e.kReferringPhysician, s.ReferringPhysicianName);
    e.SetText(e.kUserName, userName.empty() ? std::string("Default") : userName);
    e.SetText(e.kStudyInstanceUID, s.StudyInstanceUID);
    // A study both read and locked gives 1 | 2 = 3.
    e.SetState((s.Read ? 1u : 0u) | (s.Locked ? 2u : 0u));
    return e;
}

}  // namespace varkon::viewer
