/*
 * Runs a long-lived process that receives connected sockets over a channel and forks one child for
 * each, which serves a single DICOM association. StoreWorkerServes first decides whether a
 * storescp-style option list can be honoured; RunStoreWorker then sets up logging, the data
 * dictionary and child reaping before its first fork, so that the children inherit them. In the
 * child, ServeConnection negotiates and Serve answers echo and store requests until the peer
 * releases, aborts or an error ends the loop. Objects are written to the current directory, so the
 * process has to be started in the folder meant to receive them.
 */
#include "dorrit/server/store_worker.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/oflog/configrt.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/ofstd/ofstd.h"

namespace varkon::zelk {

namespace {

// The transfer syntaxes each preference accepts, best first, as storescp orders them.
struct SyntaxPreference {
    const char* option;
    const char* longOption;
    // The order decides: for each context the first of these that the peer proposed is accepted.
    // With "+xs", a peer offering JPEG lossless and implicit little endian gets JPEG lossless;
    // with "+xi", a context proposed without implicit little endian is refused.
    std::vector<const char*> uids;
};

const std::vector<SyntaxPreference>& Preferences() {
    static const std::vector<SyntaxPreference> list = {
        {"+x=", "--prefer-uncompr",
         {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
          UID_LittleEndianImplicitTransferSyntax}},
        {"+xe", "--prefer-little",
         {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
          UID_LittleEndianImplicitTransferSyntax}},
        {"+xb", "--prefer-big",
         {UID_BigEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax,
          UID_LittleEndianImplicitTransferSyntax}},
        {"+xs", "--prefer-lossless",
         {UID_JPEGProcess14SV1TransferSyntax, UID_LittleEndianExplicitTransferSyntax,
          UID_BigEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}},
        {"+xr", "--prefer-rle",
         {UID_RLELosslessTransferSyntax, UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
          UID_LittleEndianImplicitTransferSyntax}},
        {"+xi", "--implicit", {UID_LittleEndianImplicitTransferSyntax}},
    };
    return list;
}

// Matches the whole argument against both spellings. The pointer leads into the static list and
// stays valid for the life of the process; null tells StoreWorkerServes that the argument is no
// syntax preference.
const SyntaxPreference* FindPreference(const std::string& option) {
    for (const auto& p : Preferences())
        if (option == p.option || option == p.longOption) return &p;
    return nullptr;
}

// Uses storescp's own logger name, so a log configuration written for storescp governs these lines
// as well.
OFLogger Logger() {
    static OFLogger logger = OFLog::getLogger("dcmtk.apps.storescp");
    return logger;
}

// What Store hands to OnStoreProgress through the untyped callback pointer. `file` is borrowed: it
// points at a local of Store, which outlives the callbacks because they are made before
// DIMSE_storeProvider returns.
struct Received {
    std::string fileName;
    DcmFileFormat* file = nullptr;
};

// Writes the object once it is whole, and judges it against the request, as storescp answers.
void OnStoreProgress(void* data, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* req, char*,
                     DcmDataset** dataset, T_DIMSE_C_StoreRSP* rsp, DcmDataset** statusDetail) {
    // The callback also runs while data is still arriving. Only the end call sees the whole
    // dataset, and it comes before the response is sent, so a status set in `rsp` below is what
    // the peer receives.
    if (progress->state != DIMSE_StoreEnd) return;
    *statusDetail = nullptr;
    auto* received = static_cast<Received*>(data);
    if (!dataset || !*dataset) return;
    const std::string& name = received->fileName;
    E_TransferSyntax xfer = (*dataset)->getOriginalXfer();
    OFLOG_INFO(Logger(), "storing DICOM file: " << name);
    if (OFStandard::fileExists(name.c_str())) OFLOG_WARN(Logger(), "DICOM file already exists, overwriting: " << name);
    // Written in the transfer syntax the object arrived in, so the pixel data is not converted.
    const OFCondition cond = received->file->saveFile(name.c_str(), xfer, EET_ExplicitLength, EGL_recalcGL,
                                                      EPD_withoutPadding, 0, 0, EWM_fileformat);
    if (cond.bad()) {
        OFLOG_ERROR(Logger(), "cannot write DICOM file: " << name << ": " << cond.text());
        rsp->DimseStatus = STATUS_STORE_Refused_OutOfResources;
        // A failed write can leave a partial file under a name ending in .dcm, which the server's
        // watch would pick up.
        OFStandard::deleteFile(name.c_str());
    }
    // Keeps an earlier failure, such as the refusal just set, from being replaced by the result of
    // the UID checks.
    if (rsp->DimseStatus != STATUS_Success) return;
    DIC_UI sopClass, sopInstance;
    // The object must carry the SOP class and instance UIDs its request announced. A dataset
    // without them is answered as not understood, one with different UIDs as not matching.
    if (!DU_findSOPClassAndInstanceInDataSet(*dataset, sopClass, sizeof sopClass, sopInstance, sizeof sopInstance)) {
        OFLOG_ERROR(Logger(), "bad DICOM file: " << name);
        rsp->DimseStatus = STATUS_STORE_Error_CannotUnderstand;
    } else if (std::strcmp(sopClass, req->AffectedSOPClassUID) != 0 ||
               std::strcmp(sopInstance, req->AffectedSOPInstanceUID) != 0) {
        rsp->DimseStatus = STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
    }
}

OFCondition Store(T_ASC_Association* assoc, T_DIMSE_Message* msg, T_ASC_PresentationContextID presID) {
    T_DIMSE_C_StoreRQ* req = &msg->msg.CStoreRQ;
    // A name no peer text goes into: the modality code, a UID made here and the ending the
    // server's watch looks for.
    char uid[70];
    // A UID has at most 64 characters, so it fits with its terminating null.
    dcmGenerateUniqueIdentifier(uid);
    Received received;
    // A CT image becomes "./CT.X.<uid>.dcm"; a SOP class the toolkit does not know gives "UNKNOWN"
    // in place of the modality.
    received.fileName = std::string("./") + dcmSOPClassUIDToModality(req->AffectedSOPClassUID, "UNKNOWN") + ".X." +
                        uid + ".dcm";
    OFString text;
    if (Logger().isEnabledFor(OFLogger::DEBUG_LOG_LEVEL)) {
        OFLOG_INFO(Logger(), "Received Store Request");
        OFLOG_DEBUG(Logger(), DIMSE_dumpMessage(text, *req, DIMSE_INCOMING, nullptr, presID));
    } else {
        OFLOG_INFO(Logger(), "Received Store Request (MsgID " << req->MessageID << ", "
                                                              << dcmSOPClassUIDToModality(req->AffectedSOPClassUID, "OT")
                                                              << ")");
    }
    DcmFileFormat file;
    received.file = &file;
    // Put into the meta header before the transfer, so that saveFile writes the sender's title
    // with the object and it can still be read from the file after the association has ended.
    if (assoc->params) file.getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle,
                                                             assoc->params->DULparams.callingAPTitle);
    DcmDataset* dataset = file.getDataset();
    // No file name is given, so the object is collected in memory in `dataset`, which belongs to
    // `file`. The call also sends the response, after OnStoreProgress has had its say on the
    // status.
    const OFCondition cond = DIMSE_storeProvider(assoc, presID, req, nullptr, OFTrue, &dataset, OnStoreProgress,
                                                 &received, DIMSE_BLOCKING, 0);
    // Bad here means that the transfer or the sending of the response failed. A refusal set in
    // OnStoreProgress leaves `cond` good, and the association goes on to its next request.
    if (cond.bad()) {
        OFLOG_ERROR(Logger(), "Store SCP Failed: " << DimseCondition::dump(text, cond));
        OFStandard::deleteFile(received.fileName.c_str());
    }
    return cond;
}

OFCondition Echo(T_ASC_Association* assoc, T_DIMSE_Message* msg, T_ASC_PresentationContextID presID) {
    T_DIMSE_C_EchoRQ* req = &msg->msg.CEchoRQ;
    OFString text;
    if (Logger().isEnabledFor(OFLogger::DEBUG_LOG_LEVEL)) {
        OFLOG_INFO(Logger(), "Received Echo Request");
        OFLOG_DEBUG(Logger(), DIMSE_dumpMessage(text, *req, DIMSE_INCOMING, nullptr, presID));
    } else {
        OFLOG_INFO(Logger(), "Received Echo Request (MsgID " << req->MessageID << ")");
    }
    const OFCondition cond = DIMSE_sendEchoResponse(assoc, presID, req, STATUS_Success, nullptr);
    if (cond.bad()) OFLOG_ERROR(Logger(), "Echo SCP Failed: " << DimseCondition::dump(text, cond));
    return cond;
}

OFCondition Serve(T_ASC_Association* assoc) {
    OFCondition cond = EC_Normal;
    // Missing data and a shortage of resources do not end the association; the next command is
    // awaited. Any other condition leaves the loop, so the caller never gets EC_Normal back.
    while (cond == EC_Normal || cond == DIMSE_NODATAAVAILABLE || cond == DIMSE_OUTOFRESOURCES) {
        T_DIMSE_Message msg;
        T_ASC_PresentationContextID presID = 0;
        DcmDataset* statusDetail = nullptr;
        cond = DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &presID, &msg, &statusDetail);
        if (statusDetail) {
            OFLOG_DEBUG(Logger(), "Status Detail:" << OFendl << DcmObject::PrintHelper(*statusDetail));
            // The status detail is handed over to the caller of DIMSE_receiveCommand, so it is
            // freed here on each round.
            delete statusDetail;
        }
        // Goes back to the loop's test, which decides whether this condition ends the association;
        // `msg` must not be looked at without a received command.
        if (cond != EC_Normal) continue;
        if (msg.CommandField == DIMSE_C_ECHO_RQ) cond = Echo(assoc, &msg, presID);
        else if (msg.CommandField == DIMSE_C_STORE_RQ) cond = Store(assoc, &msg, presID);
        else {
            // Ends the loop, upon which ServeConnection aborts the association.
            cond = DIMSE_BADCOMMANDTYPE;
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", unsigned(msg.CommandField));
            OFLOG_ERROR(Logger(), "Expected C-ECHO or C-STORE request but received DIMSE command 0x" << hex);
        }
    }
    return cond;
}

// One association on the connection `conn`, as storescp in its inetd mode serves it.
int ServeConnection(int conn, const StoreWorkerOptions& o) {
    // Must be set before the network is initialised: the toolkit then works on this socket instead
    // of opening a listening one.
    dcmExternalSocketHandle.set(conn);
    T_ASC_Network* net = nullptr;
    OFString text;
    // The port is not used: the network takes the connection it is given.
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, 1024, 30, &net);
    if (cond.bad()) {
        OFLOG_ERROR(Logger(), "cannot create network: " << DimseCondition::dump(text, cond));
        return 1;
    }
    T_ASC_Association* assoc = nullptr;
    cond = ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse);
    if (cond.bad()) {
        if (cond != DUL_NOASSOCIATIONREQUEST)
            OFLOG_ERROR(Logger(), "Receiving Association failed: " << DimseCondition::dump(text, cond));
    } else {
        OFLOG_INFO(Logger(), "Association Received");
        OFLOG_DEBUG(Logger(), "Parameters:" << OFendl << ASC_dumpParameters(text, assoc->params, ASC_ASSOC_RQ));
        // Never null: StoreWorkerServes stores only options that FindPreference knows, and fills
        // in "+x=" when there was none.
        const SyntaxPreference* pref = FindPreference(o.Syntax);
        std::vector<const char*> syntaxes = pref->uids;
        const char* verification[] = {UID_VerificationSOPClass};
        // Verification is accepted apart from the storage classes, so a peer can send an echo on
        // the same association.
        cond = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, verification, 1, syntaxes.data(),
                                                               int(syntaxes.size()));
        if (cond.good())
            cond = ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, dcmAllStorageSOPClassUIDs,
                                                                   numberOfDcmAllStorageSOPClassUIDs, syntaxes.data(),
                                                                   int(syntaxes.size()));
        if (cond.bad()) {
            OFLOG_DEBUG(Logger(), DimseCondition::dump(text, cond));
        } else {
            // Only the responding title is set; the null arguments leave the calling and called
            // titles as the peer sent them. Store later reads the calling title from these
            // parameters.
            ASC_setAPTitles(assoc->params, nullptr, nullptr, o.Aet.c_str());
            char context[128] = {};
            cond = ASC_getApplicationContextName(assoc->params, context, sizeof context);
            if (cond.bad() || std::strcmp(context, UID_StandardApplicationContext) != 0) {
                T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                              ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED};
                OFLOG_INFO(Logger(), "Association Rejected: Bad Application Context Name: " << context);
                cond = ASC_rejectAssociation(assoc, &rej);
                if (cond.bad()) OFLOG_DEBUG(Logger(), DimseCondition::dump(text, cond));
            } else if ((cond = ASC_acknowledgeAssociation(assoc)).bad()) {
                OFLOG_ERROR(Logger(), DimseCondition::dump(text, cond));
            } else {
                OFLOG_INFO(Logger(), "Association Acknowledged (Max Send PDV: " << assoc->sendPDVLength << ")");
                // An association without a usable context is still acknowledged; it is then up to
                // the peer to release it.
                if (ASC_countAcceptedPresentationContexts(assoc->params) == 0)
                    OFLOG_INFO(Logger(), "    (but no valid presentation contexts)");
                OFLOG_DEBUG(Logger(), ASC_dumpParameters(text, assoc->params, ASC_ASSOC_AC));
                cond = Serve(assoc);
                // A release has to be confirmed and an abort needs no answer. Everything else, an
                // unexpected command included, is ended by an abort from this side.
                if (cond == DUL_PEERREQUESTEDRELEASE) {
                    OFLOG_INFO(Logger(), "Association Release");
                    ASC_acknowledgeRelease(assoc);
                } else if (cond == DUL_PEERABORTEDASSOCIATION) {
                    OFLOG_INFO(Logger(), "Association Aborted");
                } else {
                    OFLOG_ERROR(Logger(), "DIMSE failure (aborting association): " << DimseCondition::dump(text, cond));
                    ASC_abortAssociation(assoc);
                }
            }
        }
    }
    // Null when no association was built up. Otherwise the transport is dropped before the
    // structure is freed, and the network goes last because the association was received on it.
    if (assoc) {
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
    ASC_dropNetwork(&net);
    // A failed association also gives 0; only a network that could not be created gives 1.
    // ReapEnded discards the exit status in both cases.
    return 0;
}

void ReapEnded(int) {
    // The handler can interrupt code that is about to read errno, such as the report of a failed
    // fork, and waitpid changes it.
    const int saved = errno;
    // Several children ending close together may raise a single signal, so all that have ended are
    // collected. WNOHANG stops the loop while others still run.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// The next connection the server hands over; -1 when it closed its end (or it failed).
int ReceiveConnection(int channel) {
    for (;;) {
        char byte = 0;
        iovec io{&byte, 1};
        // Room for exactly one descriptor; the alignment is what the control message headers are
        // read with.
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = space;
        m.msg_controllen = sizeof space;
        const ssize_t n = ::recvmsg(channel, &m, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes mean the other end is closed, so each hand-over has to carry at least one
        // byte of data beside its descriptor.
        if (n <= 0) return -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                int fd = -1;
                // Copied bytewise because the control data need not be aligned for an int. From
                // here on the caller owns the descriptor and must close it.
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                return fd;
            }
        }
        // A message without a descriptor: nothing to serve, the next one is waited for.
    }
}

}  // namespace

// Accepts a list only if this worker would behave as it asks; one unknown option or unsupported
// value gives nullopt. The folder ".", unique names and the ending ".dcm" are required because
// Store builds its names in just that way. Of repeated titles or syntax preferences the last one
// counts.
std::optional<StoreWorkerOptions> StoreWorkerServes(const std::vector<std::string>& args) {
    StoreWorkerOptions o;
    bool box = false, unique = false, ending = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (FindPreference(a)) {
            o.Syntax = a;
        } else if (a == "-B" || a == "--normal") {
        } else if (a == "-dhl" || a == "--disable-host-lookup") {
            o.NoHostLookup = true;
        } else if (a == "+uf" || a == "--unique-filenames") {
            unique = true;
        } else if ((a == "-od" || a == "--output-directory") && hasValue && args[i + 1] == ".") {
            box = true;
            ++i;
        } else if ((a == "-fe" || a == "--filename-extension") && hasValue && args[i + 1] == ".dcm") {
            ending = true;
            ++i;
        } else if ((a == "-aet" || a == "--aetitle") && hasValue) {
            o.Aet = args[++i];
        } else if ((a == "-lc" || a == "--log-config") && hasValue && o.LogConfig.empty()) {
            // A second log configuration does not match this branch any more and so makes the
            // whole list unserved.
            o.LogConfig = args[++i];
        } else {
            return std::nullopt;
        }
    }
    // An empty title or log configuration counts as missing.
    if (!box || !unique || !ending || o.Aet.empty() || o.LogConfig.empty()) return std::nullopt;
    if (o.Syntax.empty()) o.Syntax = "+x=";
    return o;
}

// Gives 2 when the options are not served and 0 when the channel ends; until then it does not
// return. The channel must already be open as descriptor kStoreWorkerChannelFd.
int RunStoreWorker(const std::vector<std::string>& args) {
    const auto options = StoreWorkerServes(args);
    if (!options) {
        std::fprintf(stderr, "ZelkServer: the store worker does not serve these options\n");
        return 2;
    }
    dcmtk::log4cplus::PropertyConfigurator::doConfigure(options->LogConfig.c_str());
    // Loaded here, once: every association's process has it from the fork on.
    if (!dcmDataDict.isDictionaryLoaded())
        OFLOG_WARN(Logger(), "no data dictionary loaded, check environment variable: " << DCM_DICT_ENVIRONMENT_VARIABLE);
    if (options->NoHostLookup) dcmDisableGethostbyaddr.set(OFTrue);
    // Each association process is waited for as it ends (its processor time counts as this
    // process's children's, as the server's own children's does).
    struct sigaction sa {};
    sa.sa_handler = ReapEnded;
    // Interrupted system calls are resumed where the system allows it, and children that are
    // merely stopped raise no signal.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    for (;;) {
        const int conn = ReceiveConnection(kStoreWorkerChannelFd);
        if (conn < 0) return 0;  // the server is gone or stopped
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(kStoreWorkerChannelFd);
            // The reaping handler is inherited through the fork, but belongs to the parent's loop.
            signal(SIGCHLD, SIG_DFL);
            // Leaves without running the exit handlers and static destructors copied from the
            // parent, and never falls back into the loop.
            _exit(ServeConnection(conn, *options));
        }
        // The parent gives up its copy of the socket in either case. Held open, it would keep the
        // connection alive after the child has ended, and descriptors would pile up; after a
        // failed fork, closing it ends the peer's connection.
        if (pid < 0) OFLOG_ERROR(Logger(), "cannot fork: " << std::strerror(errno));
        ::close(conn);
    }
}

}  // namespace varkon::zelk
