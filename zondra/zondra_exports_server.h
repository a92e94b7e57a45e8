#ifndef ZONDRA_EXPORTS_SERVER_H
#define ZONDRA_EXPORTS_SERVER_H
/*
 * Exported C functions of libzondra.so for the storage server and basic grayscale print.
 * Texts are 8-bit zero-terminated strings the library only reads; Boolean results are one byte
 * (1 true, 0 false); no exception leaves these functions.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Film session settings of a print, the caller's (read only). An empty or NULL text is left
 * out of the request; the others are sent as given (odd lengths padded with a blank). */
typedef struct FilmSessioncfg {
    const char* NumberOfCopies;  /* (2000,0010) IS */
    const char* PrintPriority;   /* (2000,0020) CS */
    const char* MediumType;      /* (2000,0030) CS */
    const char* FilmDestination; /* (2000,0040) CS */
} FilmSessioncfg;

/* Film box settings of a print, the caller's (read only); the same rule as above. */
typedef struct FilmBoxcfg {
    const char* ImageDisplayFormat; /* (2010,0010) CS */
    const char* FilmOrientation;    /* (2010,0040) CS */
    const char* FilmSizeID;         /* (2010,0050) CS */
    const char* MagnificationType;  /* (2010,0060) CS */
    const char* BorderDensity;      /* (2010,0100) CS */
    const char* EmptyImageDensity;  /* (2010,0110) CS */
    const char* MinDensity;         /* (2010,0120) CS */
    const char* MaxDensity;         /* (2010,0130) CS */
} FilmBoxcfg;

/* Starts a storage server (verification and storage) on the port (a decimal number or a
 * service name) that writes received objects below storageFolder and files them into the
 * study index "Database/" of the program folder. Returns once the server's thread runs; the server runs until the
 * process ends. */
void StartStoreSCP(const char* storageFolder, const char* port);

/* Prints one picture (".jpg"/".JPG" JPEG, ".bmp"/".BMP" Windows bitmap, anything else a DICOM
 * image) on a DICOM printer through one film session, film box and image box. True only when
 * every step up to the deletion of the film box succeeded. */
uint8_t PrintSCU(const char* pictureFile, const char* host, const char* port,
                 const char* callingAETitle, const char* calledAETitle,
                 const FilmSessioncfg* filmSession, const FilmBoxcfg* filmBox);

#ifdef __cplusplus
}
#endif
#endif
