#ifndef ZONDRA_EXPORTS_ASSOC_H
#define ZONDRA_EXPORTS_ASSOC_H
/*
 * The association family of libzondra.so: an association object made by NewPDU, opened with
 * OpenAssoc, driven by the request and response halves, closed by CloseAssoc and destroyed by
 * DeletePDU; C-ECHO on it; and the library's version text. Texts are zero-terminated 8-bit
 * strings that the library only reads. Boolean results are one byte, 1 or 0.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new association object, not connected; NULL when it cannot be made. */
void* NewPDU(void);
/* Releases a connection that is still open, then destroys the object; NULL does nothing. */
void DeletePDU(void* assoc);
/* Requests an association with one presentation context (identifier 1): the abstract syntax,
 * and the transfer syntax (when given and not empty) followed by implicit VR little endian, or
 * implicit VR little endian alone. An empty calling title stands for the default one. True when
 * the peer accepted the context. AE titles longer than 16 characters are cut to 16. */
uint8_t OpenAssoc(void* assoc, const char* host, const char* port, const char* callingAE,
                  const char* calledAE, const char* abstractSyntax, const char* transferSyntax);
/* Sends a C-ECHO-RQ for the SOP class. */
uint8_t WriteEchoRQ(void* assoc, const char* sopClassUID);
/* True when a C-ECHO-RSP with status 0 was read. */
uint8_t ReadEchoRSP(void* assoc);
/* Releases the association and closes the connection; always true. */
uint8_t CloseAssoc(void* assoc);
/* Copies the version text and its terminating zero (5 bytes) into the buffer. */
void Version(char* buffer);

#ifdef __cplusplus
}
#endif
#endif
