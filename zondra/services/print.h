#pragma once
// Basic grayscale print: one picture, one film session, one film box and one image box on a
// DICOM printer through the Basic Grayscale Print Management Meta SOP class.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/net/dimse.h"
#include "zondra/zlist.h"
#include "zondra/zondra_exports_server.h"

class QImage;

namespace varkon::zondra {

class PDU_Service;

inline constexpr const char* kPrinterSOPClass = "1.2.840.10008.5.1.1.16";
inline constexpr const char* kPrinterSOPInstance = "1.2.840.10008.5.1.1.17";
inline constexpr const char* kBasicFilmSessionSOPClass = "1.2.840.10008.5.1.1.1";
inline constexpr const char* kBasicFilmBoxSOPClass = "1.2.840.10008.5.1.1.2";

// An 8-bit grey picture, rows from top to bottom, one byte per pixel.
struct GrayPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
};

// The UIDs a print holds between its steps, each at most 64 characters.
struct PrintState {
    std::string FilmSessionUID;
    std::string FilmBoxUID;
    std::string ImageBoxClassUID;
    std::string ImageBoxInstanceUID;
};

// A UID as the print keeps it: the value bytes up to the first zero byte, cut to 64 characters.
std::string BoundedUid(const uint8_t* value, size_t length);

// Picture to grey: palette pictures through their palette's grey, the others as the mean of
// red, green and blue.
GrayPicture BitmapToGray(const QImage& picture);

// A DICOM image's first frame as a grey picture, windowed (see print.cpp). False when the data
// set has no pixel data or less than one frame of it, or no size.
bool DataSetToPrintBitmap(const TList* dataSet, GrayPicture& out);
bool DicomToPrintBitmap(const std::string& fileName, GrayPicture& out);

// Reads the picture by its file name's extension (".jpg"/".JPG" JPEG, ".bmp"/".BMP" bitmap,
// anything else DICOM). False, with the log line written, when it cannot be read.
bool ReadPrintPicture(const std::string& fileName, GrayPicture& out);

// An empty text is left out; an odd one gets a blank.
void AddPrintAttribute(TList* list, uint16_t group, uint16_t element, const char* vr, const char* text);

// The film session and film box data sets of the N-CREATE requests.
void BuildFilmSessionDataSet(TList* list, const FilmSessioncfg* cfg);
void BuildFilmBoxDataSet(TList* list, const FilmBoxcfg* cfg, const std::string& filmSessionUid);
// The image box N-SET data set.
void BuildGrayImageItem(TList* list, const GrayPicture& picture);
// The image box class and instance from the film box N-CREATE response data set (a value that
// is absent leaves its UID empty). False, both empty, when one is longer than 64 characters.
bool TakeImageBoxUids(const TList* response, PrintState& state);

// What a printer says to a film's settings: it opened the association (Connected) and, where it
// refused the film session or the film box, that step's answer.
struct FilmSettingsAnswer {
    bool Connected = false;
    bool SessionRefused = false;  // else the film box, when Refusal.Answered
    DimseAnswer Refusal;
};
// Creates the film session and the film box with these settings on a new association and deletes
// them again, printing nothing.
FilmSettingsAnswer AskPrinterAboutFilm(const std::string& host, const std::string& port, const std::string& callingAE,
                                       const std::string& calledAE, const FilmSessioncfg* session, const FilmBoxcfg* box);

// The print steps, each on an open association.
bool GetPrinterStatus(PDU_Service* assoc);
bool CreateFilmSession(PDU_Service* assoc, const FilmSessioncfg* cfg, PrintState& state, DimseAnswer* answer = nullptr);
bool CreateFilmBox(PDU_Service* assoc, const FilmBoxcfg* cfg, PrintState& state, DimseAnswer* answer = nullptr);
bool SetImageBox(PDU_Service* assoc, const GrayPicture& picture, const PrintState& state);
bool PrintFilmBox(PDU_Service* assoc, const PrintState& state);
bool DeleteFilmBox(PDU_Service* assoc, const PrintState& state);

// The whole print (behind the export).
bool PrintPicture(const std::string& pictureFile, const std::string& host, const std::string& port,
                  const std::string& callingAE, const std::string& calledAE, const FilmSessioncfg* session,
                  const FilmBoxcfg* box);

}  // namespace varkon::zondra
