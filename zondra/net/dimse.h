#ifndef ZONDRA_DIMSE_H
#define ZONDRA_DIMSE_H
// DIMSE command sets: the requests the client services send, the responses they read, the
// checks and answers of the storage server, and the normalized messages of print. Command sets
// are lists of group 0000 elements and always travel in implicit VR little endian.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/net/pdu_service.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

// Command field values.
enum : uint16_t {
    kCStoreRQ = 0x0001, kCStoreRSP = 0x8001,
    kCFindRQ = 0x0020, kCFindRSP = 0x8020,
    kCMoveRQ = 0x0021, kCMoveRSP = 0x8021,
    kCEchoRQ = 0x0030, kCEchoRSP = 0x8030,
    kNGetRQ = 0x0110, kNGetRSP = 0x8110,
    kNSetRQ = 0x0120, kNSetRSP = 0x8120,
    kNActionRQ = 0x0130, kNActionRSP = 0x8130,
    kNCreateRQ = 0x0140, kNCreateRSP = 0x8140,
    kNDeleteRQ = 0x0150, kNDeleteRSP = 0x8150,
};
inline constexpr uint16_t kNoDataSet = 0x0101;
inline constexpr uint16_t kDataSetFollows = 0x0102;

// ---- client requests (true only when every send succeeded) ----
bool SendEchoRequest(PDU_Service* assoc, const std::string& sopClassUID);
// The identifier follows only when it holds at least one element (the command announces it
// all the same).
bool SendFindRequest(PDU_Service* assoc, TList* identifier, const std::string& sopClassUID);
bool SendMoveRequest(PDU_Service* assoc, TList* identifier, const std::string& sopClassUID,
                     const std::string& moveDestination);
// The command and the data set travel on `contextID` when it is not 0, else on the context
// FindContextID gives for the class.
bool SendStoreRequest(PDU_Service* assoc, TList* dataSet, const std::string& sopClassUID,
                      uint8_t contextID = 0);

// ---- client responses ----
// True only for a C-ECHO-RSP with status 0.
bool ReceiveEchoResponse(PDU_Service* assoc);
// The status, or -1 when nothing (or not a C-FIND-RSP, or not the announced identifier) came.
int ReceiveFindResponse(PDU_Service* assoc, TList* identifier);
// As ReceiveFindResponse; *remaining := Number of Remaining Sub-operations (0 when absent), -1
// when the answer was no C-MOVE-RSP or its identifier did not come, unchanged when nothing came.
int ReceiveMoveResponse(PDU_Service* assoc, TList* identifier, int* remaining);
// The status; -1 when nothing came, -2 when another command arrived.
int ReceiveStoreResponse(PDU_Service* assoc);

// ---- storage server ----
bool IsEchoRequest(const TList* command);
bool ReceiveStoreRequest(PDU_Service* assoc, const TList* command, TList* dataSet);
bool SendEchoResponse(PDU_Service* assoc, const TList* request);
bool SendStoreResponse(PDU_Service* assoc, const TList* request, uint16_t status);

// ---- normalized messages (print) ----
struct NMessageHeader {
    uint16_t CommandField = 0;
    uint16_t MessageID = 0;
    uint16_t DataSetType = kNoDataSet;
    uint16_t ActionTypeID = 0;
};
bool SendNRequest(PDU_Service* assoc, const NMessageHeader& header, TList* dataSet,
                  const std::string& requestedInstanceUID, const std::string& requestedClassUID);
bool SendNGetRequest(PDU_Service* assoc, const std::string& instanceUID,
                     const std::string& classUID);
bool SendNSetRequest(PDU_Service* assoc, TList* dataSet, const std::string& instanceUID,
                     const std::string& classUID);
bool SendNActionRequest(PDU_Service* assoc, TList* actionInformation, uint16_t actionTypeID,
                        const std::string& instanceUID, const std::string& classUID);
bool SendNDeleteRequest(PDU_Service* assoc, const std::string& instanceUID,
                        const std::string& classUID);
// An empty instance UID goes out as a zero-length Affected SOP Instance UID.
bool SendNCreateRequest(PDU_Service* assoc, TList* dataSet, const std::string& instanceUID,
                        const std::string& classUID);

// Succeeds only for the expected command field with status exactly 0. The affected SOP instance
// UID (text before its padding; at most 64 characters, a longer one fails) goes to
// *affectedInstance when given; an announced data set is read into dataSet when given.
// What a peer answered to a request: the response's status (0000,0900), the attributes its
// Attribute Identifier List (0000,1005) names (group << 16 | element) and its Error Comment
// (0000,0902). Answered stays false when no response of the expected command came.
struct DimseAnswer {
    bool Answered = false;
    uint16_t Status = 0;
    std::vector<uint32_t> Attributes;
    std::string Comment;
};
bool ReceiveNResponse(PDU_Service* assoc, uint16_t expectedCommand, TList* dataSet,
                      std::string* affectedInstance, DimseAnswer* answer = nullptr);
bool ReceiveNGetResponse(PDU_Service* assoc, TList* dataSet);
bool ReceiveNCreateResponse(PDU_Service* assoc, TList* dataSet, std::string* affectedInstance,
                            DimseAnswer* answer = nullptr);
bool ReceiveNSetResponse(PDU_Service* assoc, TList* dataSet);
bool ReceiveNActionResponse(PDU_Service* assoc, TList* dataSet);
bool ReceiveNDeleteResponse(PDU_Service* assoc);

// ---- helpers ----
// The command set's value bytes for a text: the characters, one zero byte more when odd.
std::string PaddedCommandText(const std::string& text);
// Frees every element of a list and empties it (the list object stays).
void FreeElements(TList* list);

}  // namespace varkon::zondra
#endif
