/*
 * Reads a DICOM waveform object into an EcgStudy and paints it as an ECG sheet on a QImage.
 * DrawEcgSheet drives the path: ReadDataSet walks the element list with a Reader, Layout splits
 * the first waveform's interleaved data into channels with positions and scales, and drawStudy
 * paints grid, patient text and traces. Layout must run before drawing, since drawChannel works
 * from the samples and per-pixel factors it fills in. The 40 pixels per mV passed to Layout also
 * underlie the calibration pulse and the scroll step, so the three have to change together.
 */
#include "zondra/codecs/ecg.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <optional>

#include "platform/text1252.h"
#include "zondra/files/elements.h"

namespace varkon::zondra {

const char* const kEcgBanner = "www.varkon-imaging.example";

namespace {

// The text keeps its padding; callers that compare or display a value trim it themselves. An
// element without a value gives an empty string.
std::string rawText(const DataElement* e) {
    if (!HasValue(e)) return {};
    return ValueText(e);
}

// Strips NUL padding as well as spaces, because every byte up to the space counts as blank. The
// unsigned cast keeps Windows-1252 letters above 0x7F from comparing as negative and being cut
// off.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Leading integer of a decimal text ("500.0" gives 500); 0 when there is none.
int integerPart(const std::string& text) {
    std::string t = trimmed(text);
    long v = 0;
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        // Stops the accumulation early so that a long run of digits cannot overflow v.
        if (v > 1000000000) break;
    }
    return static_cast<int>(neg ? -v : v);
}

// Decimal text to a real number without the locale; 0 for text that is no number.
double realValue(const std::string& text) {
    std::string t = trimmed(text);
    size_t bs = t.find('\\');  // first value of a multi-valued text
    if (bs != std::string::npos) t.resize(bs);
    // Has to follow the cut at the backslash, which can leave nothing: the parser below reads t[0]
    // unconditionally.
    if (t.empty()) return 0;
    // By hand: strtod would follow the locale's decimal point.
    double sign = 1, v = 0, scale = 1;
    size_t i = 0;
    if (t[i] == '-' || t[i] == '+') sign = t[i++] == '-' ? -1 : 1;
    bool any = false, frac = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (frac) {
                scale /= 10;
                v += (c - '0') * scale;
            } else {
                v = v * 10 + (c - '0');
            }
        } else if (c == '.' && !frac) {
            frac = true;
        } else if (c == 'e' || c == 'E') {
            // The exponent scales what was read so far and ends the number: "1.5e-2" has v = 1.5
            // and ex = 2, giving 0.015. The limit on ex bounds the digits taken, so the int cannot
            // overflow.
            int ex = 0;
            bool eneg = false;
            size_t k = i + 1;
            if (k < t.size() && (t[k] == '-' || t[k] == '+')) eneg = t[k++] == '-';
            for (; k < t.size() && t[k] >= '0' && t[k] <= '9' && ex < 400; ++k) ex = ex * 10 + (t[k] - '0');
            v *= std::pow(10.0, eneg ? -ex : ex);
            break;
        } else {
            break;
        }
    }
    return any ? sign * v : 0;
}

// Guess whether a packed sequence value was encoded with explicit VRs: the content of its
// first item starts with an element whose bytes 4-5 name a VR. A packed sequence taken from an
// explicit-VR data set would otherwise be read as implicit VR, which does not fit it.
bool looksExplicit(const DataElement* e) {
    // 8 bytes of item header plus the 6 bytes of tag and VR that are read below; anything shorter
    // is treated as implicit VR.
    if (!HasValue(e) || e->Length < 8 + 6) return false;
    const uint8_t* p = e->Value;
    // An item header (FFFE,E000) and its length, then the first nested element.
    if (!(p[0] == 0xFE && p[1] == 0xFF && p[2] == 0x00 && p[3] == 0xE0)) return false;
    const uint8_t* q = p + 8;
    const DictEntry* d = FindDictEntry(static_cast<uint16_t>(q[0] | (q[1] << 8)),
                                       static_cast<uint16_t>(q[2] | (q[3] << 8)));
    // In implicit VR these two bytes are the low half of the element's length, so they seldom
    // spell the dictionary VR. A tag that is not in the dictionary counts as implicit too.
    return d && d->VR[0] == static_cast<char>(q[4]) && d->VR[1] == static_cast<char>(q[5]);
}

// The flat form of a packed sequence or item, each element with its dictionary VR.
struct FlatList {
    // Owned by this struct and released with its elements at the end of the scope, so callers copy
    // texts out instead of keeping element pointers. Pass it by reference: a copied FlatList would
    // release the same list twice.
    TList* list = TList_New();
    ~FlatList() {
        ClearTags(list);
        TList_Free(list);
    }
};

bool expandPacked(const DataElement* e, FlatList& out) {
    ReaderState st;
    st.ExplicitVR = looksExplicit(e) ? 1 : 0;
    st.BigEndian = 0;
    st.InMetaGroup = 0;
    if (!out.list) return false;
    ExpandSequence(st, e, out.list);
    for (int i = 0; i < TList_Count(out.list); ++i) {
        auto* x = static_cast<DataElement*>(TList_Get(out.list, i));
        // Fills in a VR only where the expansion left none, so a VR read from explicit data is
        // kept. Group FFFE holds item and delimiter tags, which have no VR.
        if (x->Group != 0xFFFE && x->VR[0] == 0 && x->VR[1] == 0) LookupVR(x);
    }
    return true;
}

// Code Value and Code Meaning of a packed code sequence, as stored.
void readCodeItem(const DataElement* e, std::string* value, std::string* meaning) {
    // Either target may be null when the caller wants just the other text. The first non-empty
    // occurrence wins, so codes further into the sequence do not replace it.
    FlatList flat;
    expandPacked(e, flat);
    for (int i = 0; i < TList_Count(flat.list); ++i) {
        auto* x = static_cast<const DataElement*>(TList_Get(flat.list, i));
        if (x->Group == 0x0008 && x->Element == 0x0100 && value && value->empty())
            *value = rawText(x).substr(0, 16);
        if (x->Group == 0x0008 && x->Element == 0x0104 && meaning && meaning->empty())
            *meaning = rawText(x).substr(0, 64);
    }
}

// The walk over a data set or an expanded sequence: both sequence forms lead to the same
// actions, so one state machine serves the top-level list and every packed sequence.
struct Reader {
    // One waveform is built in wave from (003A,0004) until (5400,1010) moves it into the study;
    // one channel is built in channel from (003A,0208) until (003A,0213) copies it into wave. This
    // relies on elements arriving in ascending tag order within an item. A sequence with a value
    // is walked recursively, while one without a value sets a mode or expect flag that applies to
    // the elements following it in the same list.
    explicit Reader(EcgStudy& s) : study(s) {}
    EcgStudy& study;
    bool waveformMode = false;  // inside the Waveform Sequence
    bool channelMode = false;   // inside a Channel Definition Sequence
    std::optional<EcgWaveform> wave;
    std::optional<EcgChannel> channel;
    bool expectLabel = false;
    bool expectUnits = false;
    int depth = 0;

    void walk(const TList* list) {
        for (int i = 0; i < TList_Count(list); ++i)
            element(static_cast<const DataElement*>(TList_Get(list, i)));
    }

    void walkPacked(const DataElement* e) {
        if (depth > 16) return;  // nesting that deep is no waveform object
        FlatList flat;
        expandPacked(e, flat);
        // Depth is above 0 while nested elements are visited, which keeps a date or name inside a
        // packed sequence from replacing the study's own.
        ++depth;
        walk(flat.list);
        --depth;
    }

    void element(const DataElement* e) {
        const uint16_t g = e->Group, el = e->Element;
        if (depth == 0) {
            if (g == 0x0008 && el == 0x0020) {
                std::string d = rawText(e);
                // YYYYMMDD becomes DD/MM/YYYY; a shorter value is shown as stored, without
                // padding.
                study.date = d.size() >= 8 ? d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4) : trimmed(d);
                return;
            }
            if (g == 0x0008 && el == 0x0030) {
                std::string t = rawText(e);
                // "142530.25" becomes "14:25:30"; the fraction is dropped.
                study.time = t.size() >= 6 ? t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2) : trimmed(t);
                return;
            }
            if (g == 0x0008 && el == 0x0060) { study.modality = trimmed(rawText(e)); return; }
            if (g == 0x0010 && el == 0x0010) { study.name = trimmed(rawText(e)); return; }
            if (g == 0x0010 && el == 0x0020) { study.id = trimmed(rawText(e)); return; }
            if (g == 0x0010 && el == 0x0030) { study.birthDate = trimmed(rawText(e)); return; }
            if (g == 0x0010 && el == 0x0040) { study.sex = trimmed(rawText(e)); return; }
        }
        if (g == 0x5400 && el == 0x0100) {
            if (HasValue(e)) {
                // The packed form ends with its value, so the earlier mode is restored. In the
                // other form the mode stays on for the rest of the walk.
                bool saved = waveformMode;
                waveformMode = true;
                walkPacked(e);
                waveformMode = saved;
            } else {
                waveformMode = true;
            }
            return;
        }
        if (!waveformMode) return;
        if (g == 0x003A && el == 0x0004) {
            // Starts a new waveform and drops one that never reached its data. Channel mode is
            // cleared because it may still be on from that one.
            wave.emplace();
            channelMode = false;
            return;
        }
        if (g == 0x003A && el == 0x0010) {
            // Assembled byte by byte from little-endian order, so the result does not depend on
            // the host. A value under 4 bytes leaves the count unchanged.
            if (wave && e->Length >= 4 && e->Value)
                wave->sampleCount = static_cast<uint32_t>(e->Value[0]) | (static_cast<uint32_t>(e->Value[1]) << 8) |
                                    (static_cast<uint32_t>(e->Value[2]) << 16) | (static_cast<uint32_t>(e->Value[3]) << 24);
            return;
        }
        if (g == 0x003A && el == 0x001A) {
            if (wave) wave->frequency = integerPart(rawText(e));
            return;
        }
        if (g == 0x003A && el == 0x0200) {
            if (!wave) return;
            wave->channels.clear();
            if (HasValue(e)) {
                bool saved = channelMode;
                channelMode = true;
                walkPacked(e);
                channelMode = saved;
            } else {
                channelMode = true;
            }
            return;
        }
        if (g == 0x5400 && el == 0x1010) {
            if (wave) {
                // Without a value the waveform is still added, with empty data; Layout then gives
                // its channels zero samples.
                if (HasValue(e)) wave->data.assign(e->Value, e->Value + e->Length);
                study.waveforms.push_back(std::move(*wave));
                // A moved-from optional still counts as engaged, so it is reset explicitly;
                // otherwise a second data element would add a hollow waveform.
                wave.reset();
            }
            channelMode = false;
            return;
        }
        if (!channelMode) return;
        if (g == 0x003A && el == 0x0208) {
            channel.emplace();
            expectLabel = false;
            if (HasValue(e)) readCodeItem(e, nullptr, &channel->label);
            else expectLabel = true;
            return;
        }
        if (g == 0x0008 && el == 0x0104 && expectLabel) {
            if (channel) channel->label = trimmed(rawText(e));
            // Cleared after one use so that a Code Meaning from a later code sequence does not
            // overwrite the label. The units flag works the same way.
            expectLabel = false;
            return;
        }
        if (g == 0x003A && el == 0x0210) {
            if (channel) channel->sensitivity = realValue(rawText(e));
            return;
        }
        if (g == 0x003A && el == 0x0211) {
            expectUnits = false;
            if (!channel) return;
            if (HasValue(e)) readCodeItem(e, &channel->units, nullptr);
            else expectUnits = true;
            return;
        }
        if (g == 0x0008 && el == 0x0100 && expectUnits) {
            if (channel) channel->units = trimmed(rawText(e));
            expectUnits = false;
            return;
        }
        if (g == 0x003A && el == 0x0213) {
            // This tag sorts after label, sensitivity and units, so the channel is complete when
            // it is copied. A channel without this element is not added.
            if (channel && wave) wave->channels.push_back(*channel);
            return;
        }
    }
};

}  // namespace

// Waveforms are appended, so reading into a study that already holds some keeps them. A waveform
// still unfinished when the list ends is discarded with the Reader.
void EcgStudy::ReadDataSet(const TList* dataSet) {
    Reader r(*this);
    r.walk(dataSet);
}

void EcgWaveform::Layout(int width, int scale) {
    verticalScale = scale;
    const size_t c = channels.size();
    // An odd trailing byte is ignored. With no channels the loop does not run, so the division by
    // c below is never reached with zero.
    const size_t words = data.size() / 2;
    for (size_t k = 0; k < c; ++k) {
        EcgChannel& ch = channels[k];
        // Interleaved signed 16-bit samples; data shorter than samples x channels ends the
        // channel where its data ends.
        uint32_t n = sampleCount;
        // Counts the words at k, k + c, k + 2c and so on. With 25 words and 12 channels, channel 0
        // gets (25 + 11) / 12 = 3 samples (words 0, 12, 24) and channel 1 gets (24 + 11) / 12 = 2.
        size_t available = words > k ? (words - k + c - 1) / c : 0;
        if (available < n) n = static_cast<uint32_t>(available);
        ch.samples.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            size_t pos = (static_cast<size_t>(i) * c + k) * 2;
            // Low byte first; the cast restores the sign, so bytes 9C FF become 0xFF9C, which is
            // -100.
            ch.samples[i] = static_cast<int16_t>(data[pos] | (data[pos + 1] << 8));
        }
        ch.sampleCount = n;
        ch.frequency = frequency;
        // SetScale
        ch.x = k < 6 ? 0 : width / 2;
        // The first six channels fill the left column; the seventh starts again at the top of the
        // right one.
        ch.y = k < 6 ? 190 + kEcgStripStep * static_cast<int>(k) : 190 + kEcgStripStep * static_cast<int>(k - 6);
        // 400 ms take scale pixels. At 500 Hz and scale 40 this is 500 * 400 / 40000 = 5 samples
        // per pixel, so 200 ms span 20 pixels.
        ch.samplesPerPixel = frequency * 400.0 / (scale * 1000.0);
        ch.unitsPerPixel = 0;
        ch.labelText = ch.label;
        // Sample units per pixel, chosen so that 1 mV or 100 mm Hg is scale pixels high. With 5 uV
        // per unit and scale 40, 1000 / 200 = 5 units per pixel, so 1 mV (200 units) rises 40
        // pixels. A zero sensitivity or another unit leaves 0, which is drawn as a flat line.
        const double denom = ch.sensitivity * scale;
        if (ch.units == "uV") {
            if (denom != 0) ch.unitsPerPixel = 1000.0 / denom;
            ch.labelText += " 0.5 mV/div";
        } else if (ch.units == "mV") {
            if (denom != 0) ch.unitsPerPixel = 1.0 / denom;
            ch.labelText += " 0.5 mV/div";
        } else if (ch.units.find("mm") != std::string::npos) {
            if (denom != 0) ch.unitsPerPixel = 100.0 / denom;
            ch.labelText += " 50 mm Hg/div";
        }
    }
}

namespace {

// Text whose top-left corner is at (x, y), on an opaque background as the sheet's brush.
// Texts of the data set are Windows-1252 bytes.
QString sheetText(const std::string& text) { return QString::fromStdString(varkon::platform::cp1252ToUtf8(text)); }

void textOut(QPainter& p, int x, int y, const std::string& text) {
    QFontMetrics fm(p.font());
    // drawText places the baseline at y, so the ascent is added to make y the top edge. The
    // painter's current font decides the offset and must be set beforehand.
    p.drawText(x, y + fm.ascent(), sheetText(text));
}

int textWidth(QPainter& p, const std::string& text) { return QFontMetrics(p.font()).horizontalAdvance(sheetText(text)); }

QFont sheetFont(int points, bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // A pixel size keeps the layout independent of the image's own resolution: 18 points become 24
    // pixels, 10 points become 13.
    f.setPixelSize(points * 96 / 72);  // sizes are points on a 96 dpi canvas
    f.setBold(bold);
    return f;
}

void drawChannel(QPainter& p, const EcgChannel& ch, int width, int timeOffsetMs) {
    p.setPen(QPen(Qt::black, 0));
    textOut(p, ch.x + 5, ch.y - 70, ch.labelText);
    const int x = ch.x, y = ch.y;
    // Calibration pulse: 1 mV (100 mm Hg) high, 15 pixels wide.
    const QPoint pulse[] = {{x, y}, {x + 7, y}, {x + 7, y - 40}, {x + 22, y - 40}, {x + 22, y}, {x + 30, y}};
    p.drawPolyline(pulse, 6);
    const double s = ch.samplesPerPixel;
    // A frequency of 0 leaves only the label and the pulse, and protects the division by s below.
    if (s <= 0) return;
    // The trace gets (width - 50) / 2 pixels, so it stays within its column after the 30-pixel
    // pulse. A width of 850 at 5 samples per pixel allows 2000 samples over 400 pixels.
    double nReal = (width - 50) * s * 0.5;
    long long n = nReal > 0 ? static_cast<long long>(nReal) : 0;
    if (n > static_cast<long long>(ch.sampleCount)) n = ch.sampleCount;
    const long long j0 = static_cast<long long>(timeOffsetMs * ch.frequency * 0.001);
    QPoint prev(x + 30, y);
    for (long long i = 0; i < n; ++i) {
        int xi = static_cast<int>(x + 30 + i / s);
        long long j = j0 + i;
        // Positions outside the stored samples, reached when the time offset moves the window past
        // the end, are drawn on the baseline.
        double v = (j >= 0 && j < static_cast<long long>(ch.samples.size())) ? ch.samples[static_cast<size_t>(j)] : 0;
        double dy = ch.unitsPerPixel != 0 ? v / ch.unitsPerPixel : 0;
        double yr = y - dy;
        // Limits the value before the cast, since converting a double that does not fit an int is
        // undefined.
        if (yr > 1e6) yr = 1e6;
        if (yr < -1e6) yr = -1e6;
        QPoint pt(xi, static_cast<int>(yr));
        p.drawLine(prev, pt);
        prev = pt;
    }
}

void drawStudy(QPainter& p, const EcgStudy& st, int w, int h, int g, int scroll) {
    p.setPen(QPen(Qt::black, 0));
    p.setBrush(Qt::white);
    p.drawRect(0, 0, w - 1, h - 1);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 0));
    // The step g must be positive or these loops never end. The darker lines are drawn afterwards
    // so that they cover the light ones at every second row and fifth column.
    for (int y = 0; y < h; y += g) p.drawLine(0, y, w - 1, y);
    for (int x = 0; x < w; x += g) p.drawLine(x, 0, x, h - 1);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
    for (int y = 0; y < h; y += 2 * g) p.drawLine(0, y, w - 1, y);
    for (int x = 0; x < w; x += 5 * g) p.drawLine(x, 0, x, h - 1);

    p.setPen(QPen(Qt::black, 0));
    // Opaque text backgrounds keep the grid from running through the letters.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    p.setFont(sheetFont(18, true));
    textOut(p, (w - textWidth(p, kEcgBanner)) / 2, 5, kEcgBanner);
    p.setFont(sheetFont(10, true));
    textOut(p, 10, 10, st.date + " " + st.time);
    textOut(p, 30, 30, "Name: " + st.name);
    textOut(p, 30, 50, "ID: " + st.id);
    textOut(p, 30, 70, "DOB: " + st.birthDate);
    textOut(p, 30, 90, "Sex: " + st.sex);
    textOut(p, 150, 80, "200 mS/div");
    p.setFont(sheetFont(10, false));
    if (st.waveforms.empty()) return;
    // 400 ms over 40 pixels makes 10 ms per pixel, so a scroll of 25 pixels starts the traces 250
    // ms later.
    const int t = scroll * (400 / 40);
    for (const EcgChannel& ch : st.waveforms.front().channels) drawChannel(p, ch, w, t);
}

}  // namespace

bool DrawEcgSheet(QImage& image, const TList* dataSet) {
    if (image.isNull() || !dataSet) return false;
    EcgStudy study;
    study.ReadDataSet(dataSet);
    // Other modalities are refused before anything is painted, so the image is unchanged on this
    // path.
    if (study.modality != "ECG" && study.modality != "HD" && study.modality != "AU") return false;
    const int w = image.width(), h = image.height();
    if (!study.waveforms.empty()) study.waveforms.front().Layout(w, 40);
    // Paletted and one-bit images cannot be painted on: draw on a copy and convert back.
    const bool direct = image.format() != QImage::Format_Indexed8 && image.format() != QImage::Format_Mono &&
                        image.format() != QImage::Format_MonoLSB;
    QImage work = direct ? QImage() : image.convertToFormat(QImage::Format_RGB32);
    QImage& target = direct ? image : work;
    {
        // The inner block ends the painter before the working copy is converted or the image goes
        // back to the caller.
        QPainter p(&target);
        if (!p.isActive()) return false;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        drawStudy(p, study, w, h, kEcgGridStep, 0);
    }
    // Passing the old colour table maps the painted sheet onto the image's existing palette, so
    // its format and colours stay as the caller had them.
    if (!direct) image = work.convertToFormat(image.format(), image.colorTable());
    return true;
}

}  // namespace varkon::zondra
