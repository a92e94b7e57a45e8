/*
 * Declares, with C linkage, the function that takes one received object as 36 C strings.
 */
#pragma once
// The export of libdorrit.so.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives 1 or 0. An exception thrown while filing is caught inside and gives 0 too, so none crosses
// the C boundary.
uint8_t regimage(const char* a1, const char* a2, const char* a3, const char* a4, const char* a5,
                 const char* a6, const char* a7, const char* a8, const char* a9, const char* a10,
                 const char* a11, const char* a12, const char* a13, const char* a14, const char* a15,
                 const char* a16, const char* a17, const char* a18, const char* a19, const char* a20,
                 const char* a21, const char* a22, const char* a23, const char* a24, const char* a25,
                 const char* a26, const char* a27, const char* a28, const char* a29, const char* a30,
                 const char* a31, const char* a32, const char* a33, const char* a34, const char* a35,
                 const char* a36);

#ifdef __cplusplus
}
#endif
