#ifndef ZONDRA_QUERY_RECORDS_H
#define ZONDRA_QUERY_RECORDS_H
/*
 * The records that carry query keys and query results across the library boundary: study,
 * series and image records for the Study Root queries and retrieves, and the modality worklist
 * record. Every field is a zero-terminated 8-bit text allocated with malloc; NULL and "" both
 * mean "no value". Records are allocated with malloc/calloc too, so that the library can free
 * a key record it was handed and the caller can free result records through ClearQuery and
 * ClearWL: both sides share one allocator.
 *
 * A key record is the caller's: it has the key fields of its level and nothing more (a study
 * key the 14 texts up to AccessionNumber, a series key the 10 up to PatientPosition, a worklist
 * key the 23 up to RequestedProcedurePriority). A caller may hand in a larger record whose leading
 * fields have one of these layouts; only the key fields are read, and releasing it frees those
 * texts and the record's memory. Answers carry more fields than key records (below); the library
 * knows the answers it made, and wherever it releases records (WriteFindRQ, WriteMoveRQ,
 * FindSCU, MoveSCU, ClearQuery, ClearWL) it releases an answer whole and any other record as a
 * key record, so a key record left in a list (a refused association) is released by its key
 * fields alone.
 */
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StudyInfo {
    char* PatientName;            /* (0010,0010) */
    char* PatientID;              /* (0010,0020) */
    char* PatientAge;             /* (0010,1010) */
    char* PatientSex;             /* (0010,0040) */
    char* PatientBirthDate;       /* (0010,0030) */
    char* StudyDate;              /* (0008,0020) */
    char* StudyTime;              /* (0008,0030) */
    char* StudyID;                /* (0020,0010) */
    char* StudyDescription;       /* (0008,1030) */
    char* StudyInstanceUID;       /* (0020,000D) */
    char* InstitutionName;        /* (0008,0080) */
    char* ReferringPhysicianName; /* (0008,0090) */
    char* ModalitiesInStudy;      /* (0008,0061) */
    char* AccessionNumber;        /* (0008,0050) */
    /* Answers only: a study answer carries the node's count here; a key record ends before it
     * (the library never reads or releases it in a record it did not make), so a record of the
     * 14 fields above is a whole key record. */
    char* NumberOfStudyRelatedInstances; /* (0020,1208) */
    /* Answers only: each of the 14 key fields above as the answer wrote it, decoded from the set
     * it declares into UTF-8, in the same order. The texts above are 8-bit and lose the letters
     * that code page lacks; what a list shows is taken from these. */
    char* Utf8[14];
} StudyInfo;

typedef struct SeriesInfo {
    char* SeriesDate;        /* (0008,0021) */
    char* SeriesTime;        /* (0008,0031) */
    char* SeriesDescription; /* (0008,103E) */
    char* BodyPartExamined;  /* (0018,0015) */
    char* SeriesInstanceUID; /* (0020,000E) */
    char* SeriesNumber;      /* (0020,0011) */
    char* Modality;          /* (0008,0060) */
    char* StudyInstanceUID;  /* (0020,000D) */
    char* ProtocolName;      /* (0018,1030) */
    char* PatientPosition;   /* (0018,5100) */
    /* Answers only: the 10 fields above decoded into UTF-8, as in a study answer. A key record
     * ends before them. */
    char* Utf8[10];
} SeriesInfo;

typedef struct ImageInfo {
    char* ContentDate;             /* (0008,0023) */
    char* ContentTime;             /* (0008,0033) */
    char* InstanceNumber;          /* (0020,0013) */
    char* AcquisitionDate;         /* (0008,0022) */
    char* AcquisitionTime;         /* (0008,0032) */
    char* AcquisitionNumber;       /* (0020,0012) */
    char* SOPInstanceUID;          /* (0008,0018) */
    char* SOPClassUID;             /* (0008,0016) */
    char* SeriesNumber;            /* (0020,0011) */
    char* SeriesInstanceUID;       /* (0020,000E) */
    char* StudyInstanceUID;        /* (0020,000D) */
    char* SliceLocation;           /* (0020,1041) */
    char* ImageType;               /* (0008,0008) */
    char* NumberOfFrames;          /* (0028,0008) */
    char* ImagePosition;           /* (0020,0030) */
    char* ImageOrientationPatient; /* (0020,0037) */
    char* ImagePositionPatient;    /* (0020,0032) */
    char* FrameOfReferenceUID;     /* (0020,0052) */
} ImageInfo;

/* Fields 10 to 20 travel inside the Scheduled Procedure Step Sequence (0040,0100). */
typedef struct TWorklistItem {
    char* PatientName;                      /* (0010,0010) */
    char* PatientID;                        /* (0010,0020) */
    char* PatientBirthDate;                 /* (0010,0030) */
    char* PatientSex;                       /* (0010,0040) */
    char* AccessionNumber;                  /* (0008,0050) */
    char* RequestingPhysician;              /* (0032,1032) */
    char* Reserved;                         /* never read or written */
    char* Allergies;                        /* (0010,2110) */
    char* StudyInstanceUID;                 /* (0020,000D) */
    char* RequestedProcedureDescription;    /* (0032,1060) */
    char* SPSStartTime;                     /* (0040,0003) */
    char* SPSStartDate;                     /* (0040,0002) */
    char* Modality;                         /* (0008,0060) */
    char* ScheduledStationAETitle;          /* (0040,0001) */
    char* ScheduledPerformingPhysicianName; /* (0040,0006) */
    char* RequestedContrastAgent;           /* (0032,1070) */
    char* SPSID;                            /* (0040,0009) */
    char* SPSDescription;                   /* (0040,0007) */
    char* ScheduledStationName;             /* (0040,0010) */
    char* SPSLocation;                      /* (0040,0011) */
    char* PreMedication;                    /* (0040,0012) */
    char* RequestedProcedureID;             /* (0040,1001) */
    char* RequestedProcedurePriority;       /* (0040,1003) */
    /* Answers only: each of the fields above as the answer wrote it, decoded from the set it
     * declares into UTF-8, in the same order. The texts above are 8-bit and lose the letters
     * that code page lacks; what is written into an object is taken from these. A key record
     * ends before them; ClearWL releases them in the answers. */
    char* Utf8[23];
} TWorklistItem;

/* A key text of a study, series, image or worklist key record that begins with these three
 * bytes (the UTF-8 byte order mark) is UTF-8 text after them, not 8-bit text: a key with letters
 * the 8-bit code page lacks. The request then declares ISO_IR 192 and sends every key in UTF-8. */
#define ZONDRA_UTF8_KEY "\xEF\xBB\xBF"

#define ZONDRA_STUDYINFO_FIELDS 14        /* a study key record */
#define ZONDRA_STUDYINFO_ANSWER_FIELDS 29 /* a study answer: the key fields, the count, the UTF-8 texts */
#define ZONDRA_SERIESINFO_FIELDS 10
#define ZONDRA_SERIESINFO_ANSWER_FIELDS 20 /* a series answer: the key fields and the UTF-8 texts */
#define ZONDRA_IMAGEINFO_FIELDS 18
#define ZONDRA_WORKLISTITEM_FIELDS 23        /* a worklist key record */
#define ZONDRA_WORKLISTITEM_ANSWER_FIELDS 46 /* an answer: the 8-bit texts and the UTF-8 ones */

/*
 * Caller-side helpers (header-only, so that they use the same malloc/free as the library). The
 * _New helpers make records of the whole type, answer fields included; a key record may be
 * smaller (above).
 * ZRecord_SetText replaces one field with a copy of the text (NULL clears it); it gives 0 when
 * memory ran out.
 */
static inline int ZRecord_SetText(char** field, const char* text) {
    char* copy = NULL;
    if (text) {
        size_t n = strlen(text);
        copy = (char*)malloc(n + 1);
        if (!copy) return 0;
        memcpy(copy, text, n + 1);
    }
    free(*field);
    *field = copy;
    return 1;
}

static inline StudyInfo* StudyInfo_New(void) { return (StudyInfo*)calloc(1, sizeof(StudyInfo)); }
static inline SeriesInfo* SeriesInfo_New(void) { return (SeriesInfo*)calloc(1, sizeof(SeriesInfo)); }
static inline ImageInfo* ImageInfo_New(void) { return (ImageInfo*)calloc(1, sizeof(ImageInfo)); }
static inline TWorklistItem* TWorklistItem_New(void) {
    return (TWorklistItem*)calloc(1, sizeof(TWorklistItem));
}

/* Frees the first `fields` texts of a record made of text pointers, then the record. */
static inline void ZRecord_Free(void* record, int fields) {
    if (!record) return;
    char** f = (char**)record;
    for (int i = 0; i < fields; ++i) free(f[i]);
    free(record);
}

#ifdef __cplusplus
}
#endif
#endif
