#pragma once
// Why a mail could not be packed, sent or received: a kind with its facts. The forms word it
// from their language lines; MailProblemText gives the English sentence for the log.
#include <cstdint>
#include <string>

namespace varkon::exchange::mail {

enum class MailFault : int8_t {
    None,
    // packing a send
    NoPassword,         // encryption on, the password empty or holding a line break
    ArchiveNotMade,     // Path: the archive, Detail: the archive tool's message
    ObjectNotCopied,    // Path: the object, Detail: the system's message
    AnonymiseFailed,    // Path: the object's name, Detail: dcmodify's output
    NotEncrypted,       // Path: the object's name
    ArchiveEntry,       // Path: the entry's name, Detail: the archive tool's message
    KeyFile,            // the key file could not be made
    ArchiveNotWritten,  // Path: the archive, Detail: the archive tool's message
    NotCut,             // the archive could not be cut into parts
    // sending
    MailProgramNotStarted,
    MessageNotWritten,
    PartNotRead,        // Path: the part
    SmtpFailed,         // Detail: the mail server's or the mail library's own reason
    // receiving
    TimeOut,
    ConnectionClosed,
    ConnectionLost,     // while sending a command
    NotConnected,
    ServerRefused,      // Detail: the server's reply (may be empty)
    TlsSetup,
    CaFileUnread,       // Path: the certificate authority file
    NameNotCheckable,
    TlsHandshakeTimeOut,
    TlsFailed,          // Detail: the certificate check's reason (empty: the handshake failed)
    ServerNotFound,     // Path: the host
    NoConnection,       // Path: host:port
    NoStls,
    UnreadableAnswer,   // Detail: the command (STAT, LIST)
    PartsMissing,       // a split DICOM e-mail whose parts are not all on the server
    // sending over SMTP, each worded from its cause (Detail: the mail library's own text, for the log)
    SmtpNoStartTls,         // a login was chosen and the server offers no STARTTLS: nothing was sent
    SmtpCertSelfSigned,     // the server's certificate is signed by itself
    SmtpCertUnknownIssuer,  // its issuer is no authority this system trusts
    SmtpCertExpired,        // it has expired or is not valid yet
    SmtpCertNameMismatch,   // it is made out to another name than the server's
    SmtpCertUntrusted,      // it was refused for another reason
    SmtpLoginRefused,       // Path: the server's reply code
    SmtpSenderRefused,      // Path: the sender, Detail: the reply code
    SmtpRecipientRefused,   // Path: the recipient, Detail: the reply code
    SmtpServerNotFound,     // Path: the host
    SmtpNoConnection,       // Path: host:port
    SmtpTimeOut,
};

struct MailProblem {
    MailFault Fault = MailFault::None;
    std::string Path = {};
    std::string Detail = {};
    explicit operator bool() const { return Fault != MailFault::None; }
};

// The English sentence of a problem (for the log, and the English forms' own wording).
std::string MailProblemText(const MailProblem& problem);

}  // namespace varkon::exchange::mail
