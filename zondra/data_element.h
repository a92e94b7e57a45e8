#ifndef ZONDRA_DATA_ELEMENT_H
#define ZONDRA_DATA_ELEMENT_H
/*
 * One DICOM data element as it crosses the library boundary. Allocated with malloc, the value
 * too (exactly Length bytes; NULL when Length is 0 or 0xFFFFFFFF); freed by ClearTags.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZONDRA_UNDEFINED_LENGTH 0xFFFFFFFFu

typedef struct DataElement {
    uint16_t Group;
    uint16_t Element;
    char VR[2];       /* not terminated; two zero bytes when the element has no VR */
    uint32_t Length;  /* 0xFFFFFFFF: undefined length */
    uint8_t* Value;   /* owned; bytes in the byte order of the encoding they came from */
} DataElement;

#ifdef __cplusplus
}
#endif
#endif
