/*
 * Plays a film printer for tests: a DICOM print server that takes a single association, answers
 * its requests with the statuses set in opt_ and records what was asked. The constructor opens the
 * port and starts a thread; run() on that thread serves the association and closes the network at
 * the end. Each request is stored under mutex_ with a text dump of its data set before the answer
 * goes out. requests() joins the thread before it returns the list, so a test has to end its
 * client's association first, or the call waits.
 */
#include "zondra/tests/server/fake_printer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/oflog/oflog.h>

#include <cstring>
#include <sstream>

#include "platform/testing/dcmtk_peer.h"

namespace varkon::zondra::testing {

namespace {

const char* kFilmBox = "1.2.840.10008.5.1.1.2";
const char* kGrayImageBox = "1.2.840.10008.5.1.1.4";
const char* kPrinter = "1.2.840.10008.5.1.1.16";

// Cuts the UID to the 64 characters that fit in a DIC_UI and ends it by hand, since strncpy writes
// no terminator when the source fills the space. The size is taken from the type because the array
// parameter is really a pointer.
void copyUid(DIC_UI dst, const std::string& s) {
    std::strncpy(dst, s.c_str(), sizeof(DIC_UI) - 1);
    dst[sizeof(DIC_UI) - 1] = 0;
}

// Gives the data set as DCMTK prints it, or an empty string when the request brought none.
std::string dumpOf(DcmDataset* ds) {
    if (!ds) return {};
    std::ostringstream s;
    ds->print(s);
    return s.str();
}

}  // namespace

FakePrinter::FakePrinter(Options o) : opt_(std::move(o)) {
    // Keeps DCMTK's messages below the fatal level out of the test output. The setting holds for
    // the whole process.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // Listening before the constructor returns: the client may connect at once.
    for (int attempt = 0; attempt < 5 && !net_; ++attempt) {
        // Another process can take the port between this choice and the bind, so each of up to
        // five attempts picks a new one.
        port_ = varkon::testing::freePort();
        // net_ is both the loop's condition and the sign of success for run(). If all attempts
        // fail it stays null, the thread ends at once and requests() returns an empty list.
        if (ASC_initializeNetwork(NET_ACCEPTOR, port_, 30, &net_).bad()) net_ = nullptr;
    }
    thread_ = std::thread([this] { run(); });
}

FakePrinter::~FakePrinter() {
    // The thread uses members of this object, so it must end before they are destroyed.
    if (thread_.joinable()) thread_.join();
}

std::vector<FakePrinter::Request> FakePrinter::requests() {
    // Waits for the end of the association, so the list is complete. Later calls find the thread
    // already joined and return the same list.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

void FakePrinter::run() {
    T_ASC_Network* net = net_;
    if (!net) return;
    T_ASC_Association* assoc = nullptr;
    // Waits at most 20 seconds for a client, so a test whose client never connects still gets
    // through the join.
    OFCondition c = ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse,
                                           DUL_NOBLOCK, 20);
    if (c.good()) {
        const char* abstract[] = {UID_BasicGrayscalePrintManagementMetaSOPClass};
        const char* ts[] = {UID_LittleEndianImplicitTransferSyntax};
        // Accepts the grayscale print meta class, and only with Implicit VR Little Endian.
        ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, abstract, 1, ts, 1);
        if (ASC_acknowledgeAssociation(assoc).good()) {
            // The counters live as long as the association and number the instances created in it.
            int filmBoxCount = 0, sessionCount = 0;
            for (;;) {
                T_ASC_PresentationContextID pid = 0;
                T_DIMSE_Message msg;
                std::memset(&msg, 0, sizeof msg);
                DcmDataset* detail = nullptr;
                c = DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &pid, &msg, &detail);
                delete detail;
                // A release is acknowledged so that the client sees an orderly end. Another error
                // simply leaves the loop.
                if (c == DUL_PEERREQUESTEDRELEASE) {
                    ASC_acknowledgeRelease(assoc);
                    break;
                }
                if (c.bad()) break;
                Request r{};
                T_DIMSE_Message rsp;
                // The zeroes matter: a CommandField still 0 after the switch means that there is
                // no answer, and optional fields stay out of a response unless their bit is set in
                // opts.
                std::memset(&rsp, 0, sizeof rsp);
                DcmDataset* in = nullptr;
                DcmDataset out;
                bool withData = false;
                // A data set follows its command on the association, so it has to be read before
                // the next command can be. N-GET and N-DELETE requests bring none, so their cases
                // don't call this.
                auto receiveData = [&](T_DIMSE_DataSetType t) {
                    if (t != DIMSE_DATASET_NULL) {
                        T_ASC_PresentationContextID p2 = 0;
                        DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &p2, &in, nullptr, nullptr);
                    }
                };
                switch (msg.CommandField) {
                case DIMSE_N_GET_RQ: {
                    auto& q = msg.msg.NGetRQ;
                    r = {0x0110, q.RequestedSOPClassUID, q.RequestedSOPInstanceUID, opt_.nGetStatus, {}};
                    rsp.CommandField = DIMSE_N_GET_RSP;
                    auto& s = rsp.msg.NGetRSP;
                    s.MessageIDBeingRespondedTo = q.MessageID;
                    s.DimseStatus = opt_.nGetStatus;
                    copyUid(s.AffectedSOPClassUID, kPrinter);
                    copyUid(s.AffectedSOPInstanceUID, q.RequestedSOPInstanceUID);
                    // DCMTK sends these two UIDs only if their bits are set here; filling in the
                    // fields isn't enough.
                    s.opts = O_NGET_AFFECTEDSOPCLASSUID | O_NGET_AFFECTEDSOPINSTANCEUID;
                    // The printer's state goes along only with status 0; otherwise the response
                    // has no data set.
                    if (opt_.nGetStatus == 0) {
                        out.putAndInsertString(DCM_PrinterStatus, "NORMAL");
                        out.putAndInsertString(DCM_PrinterStatusInfo, "NORMAL");
                        withData = true;
                    }
                    s.DataSetType = withData ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
                    break;
                }
                case DIMSE_N_CREATE_RQ: {
                    auto& q = msg.msg.NCreateRQ;
                    receiveData(q.DataSetType);
                    bool box = std::string(q.AffectedSOPClassUID) == kFilmBox;
                    // The counter goes up before use, so the first film box ends in .5.1 and the
                    // second in .5.2, while the first session ends in .3.1. A class other than the
                    // film box is treated as a session.
                    std::string inst = box ? "1.2.826.0.1.3680043.2.1.5." + std::to_string(++filmBoxCount)
                                           : "1.2.826.0.1.3680043.2.1.3." + std::to_string(++sessionCount);
                    uint16_t st = box ? opt_.filmBoxStatus : opt_.filmSessionStatus;
                    r = {0x0140, q.AffectedSOPClassUID, q.AffectedSOPInstanceUID, st, dumpOf(in)};
                    rsp.CommandField = DIMSE_N_CREATE_RSP;
                    auto& s = rsp.msg.NCreateRSP;
                    s.MessageIDBeingRespondedTo = q.MessageID;
                    s.DimseStatus = st;
                    copyUid(s.AffectedSOPClassUID, q.AffectedSOPClassUID);
                    copyUid(s.AffectedSOPInstanceUID, inst);
                    s.opts = O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID;
                    // Depends on the class alone, so a film box answered with a failing status
                    // still brings its image box reference.
                    if (box) {
                        DcmItem* item = nullptr;
                        out.findOrCreateSequenceItem(DCM_ReferencedImageBoxSequence, item, 0);
                        if (item) {
                            item->putAndInsertString(DCM_ReferencedSOPClassUID, kGrayImageBox);
                            // a UID longer than 64 characters goes in as given
                            auto* el = new DcmUniqueIdentifier(DCM_ReferencedSOPInstanceUID);
                            el->putString(opt_.imageBoxUid.c_str());
                            // The item takes over the element, so it isn't deleted here.
                            item->insert(el, true);
                        }
                        withData = true;
                    }
                    s.DataSetType = withData ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
                    break;
                }
                case DIMSE_N_SET_RQ: {
                    auto& q = msg.msg.NSetRQ;
                    receiveData(q.DataSetType);
                    r = {0x0120, q.RequestedSOPClassUID, q.RequestedSOPInstanceUID, opt_.imageBoxStatus, dumpOf(in)};
                    rsp.CommandField = DIMSE_N_SET_RSP;
                    auto& s = rsp.msg.NSetRSP;
                    s.MessageIDBeingRespondedTo = q.MessageID;
                    s.DimseStatus = opt_.imageBoxStatus;
                    s.DataSetType = DIMSE_DATASET_NULL;
                    break;
                }
                case DIMSE_N_ACTION_RQ: {
                    auto& q = msg.msg.NActionRQ;
                    receiveData(q.DataSetType);
                    r = {0x0130, q.RequestedSOPClassUID, q.RequestedSOPInstanceUID, opt_.actionStatus, dumpOf(in)};
                    rsp.CommandField = DIMSE_N_ACTION_RSP;
                    auto& s = rsp.msg.NActionRSP;
                    s.MessageIDBeingRespondedTo = q.MessageID;
                    s.DimseStatus = opt_.actionStatus;
                    s.ActionTypeID = q.ActionTypeID;
                    s.opts = O_NACTION_ACTIONTYPEID;
                    s.DataSetType = DIMSE_DATASET_NULL;
                    break;
                }
                case DIMSE_N_DELETE_RQ: {
                    auto& q = msg.msg.NDeleteRQ;
                    r = {0x0150, q.RequestedSOPClassUID, q.RequestedSOPInstanceUID, opt_.deleteStatus, {}};
                    rsp.CommandField = DIMSE_N_DELETE_RSP;
                    auto& s = rsp.msg.NDeleteRSP;
                    s.MessageIDBeingRespondedTo = q.MessageID;
                    s.DimseStatus = opt_.deleteStatus;
                    s.DataSetType = DIMSE_DATASET_NULL;
                    break;
                }
                default:
                    // An unexpected command is recorded with status 0xFFFF and gets no answer.
                    // This break leaves only the switch; the test of rsp.CommandField below ends
                    // the loop.
                    r = {static_cast<uint16_t>(msg.CommandField), {}, {}, 0xFFFF, {}};
                    break;
                }
                delete in;
                {
                    // Recorded before sending, so the request is in the list even if the answer
                    // can't be delivered.
                    std::lock_guard<std::mutex> g(mutex_);
                    requests_.push_back(r);
                }
                if (rsp.CommandField == 0) break;
                // DCMTK reads this global when it encodes a data set, so it has to be set before
                // the send. It decides whether the image box sequence goes out with a length or
                // with an end marker.
                g_dimse_send_sequenceType_encoding =
                    opt_.imageBoxUndefinedLength ? EET_UndefinedLength : EET_ExplicitLength;
                if (DIMSE_sendMessageUsingMemoryData(assoc, pid, &rsp, nullptr, withData ? &out : nullptr,
                                                     nullptr, nullptr)
                        .bad())
                    break;
            }
        }
        // Reached after a release, an error and an unexpected command alike. The connection is
        // dropped first, then its structure is freed.
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
    ASC_dropNetwork(&net);
    net_ = nullptr;
}

}  // namespace varkon::zondra::testing
