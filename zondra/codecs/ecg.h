#pragma once
// ECG sheets: a DICOM waveform data set (electrocardiogram, haemodynamic or audio waveform)
// drawn as paper-like strips with a millimetre-style grid into an image the host sized.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/data_element.h"
#include "zondra/zlist.h"

class QImage;

namespace varkon::zondra {

struct EcgChannel {
    std::string label;  // Code Meaning of the Channel Source Sequence
    double sensitivity = 0;
    std::string units;  // Code Value of the Channel Sensitivity Units Sequence
    // Layout
    std::vector<int16_t> samples;
    uint32_t sampleCount = 0;
    int frequency = 0;
    int x = 0;
    int y = 0;
    double samplesPerPixel = 0;
    double unitsPerPixel = 0;  // 0: no scale known, the trace stays on the baseline
    std::string labelText;
};

struct EcgWaveform {  // one multiplex group
    uint32_t sampleCount = 0;
    int frequency = 0;
    std::vector<uint8_t> data;
    std::vector<EcgChannel> channels;
    int verticalScale = 40;
    void Layout(int width, int verticalScale);
};

struct EcgStudy {
    std::string name, id, birthDate, sex, modality, date, time;
    std::vector<EcgWaveform> waveforms;
    void ReadDataSet(const TList* dataSet);
};

// Grid step in pixels, strip spacing and the sheet's banner.
constexpr int kEcgGridStep = 20;
constexpr int kEcgStripStep = 90;
extern const char* const kEcgBanner;

// Lays out and draws the sheet; false (image untouched) when the modality is not ECG, HD or AU.
bool DrawEcgSheet(QImage& image, const TList* dataSet);

}  // namespace varkon::zondra
