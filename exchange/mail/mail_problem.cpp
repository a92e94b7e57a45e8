/*
 * Turns a MailProblem into one English sentence. The fault kind picks the wording, and Path and
 * Detail are placed in it unchanged. What those two fields hold depends on the kind: Path may be a
 * file, a host, a mail address or a reply code. The function keeps no state and changes nothing,
 * so it can be called at any point after the problem was filled in.
 */
#include "exchange/mail/mail_problem.h"

namespace varkon::exchange::mail {

// The switch has no default branch, so a compiler that checks enum switches can point out a
// MailFault that was added without a sentence. A new kind needs its case here, and its Path and
// Detail must be filled the way that case reads them.
std::string MailProblemText(const MailProblem& p) {
    switch (p.Fault) {
        case MailFault::None: return {};
        case MailFault::NoPassword:
            return "Encryption is on but its password is empty or holds a line break; nothing was sent. "
                   "Set a password in the encryption settings.";
        case MailFault::ArchiveNotMade: return "The archive " + p.Path + " could not be made: " + p.Detail;
        case MailFault::ObjectNotCopied: return "The object " + p.Path + " could not be copied: " + p.Detail;
        case MailFault::AnonymiseFailed: return "Anonymisation failed for " + p.Path + "; nothing was sent. " + p.Detail;
        case MailFault::NotEncrypted: return "The object " + p.Path + " could not be encrypted; nothing was sent.";
        case MailFault::ArchiveEntry: return "The archive could not take " + p.Path + ": " + p.Detail;
        case MailFault::KeyFile:
            return "The key file could not be made; nothing was sent (the receiver could not open the archive).";
        case MailFault::ArchiveNotWritten: return "The archive " + p.Path + " could not be written: " + p.Detail;
        case MailFault::NotCut: return "The archive could not be cut into parts.";
        case MailFault::MailProgramNotStarted: return "The mail program could not be started.";
        case MailFault::MessageNotWritten: return "The message could not be written.";
        case MailFault::PartNotRead: return "The part " + p.Path + " could not be read.";
        // The reason is passed on without any words around it, so an empty Detail gives the same
        // empty text as None. To learn whether there was a fault, test the MailProblem itself, not
        // this text.
        case MailFault::SmtpFailed: return p.Detail;
        case MailFault::TimeOut: return "time-out while waiting for the server";
        case MailFault::ConnectionClosed: return "the server closed the connection";
        case MailFault::ConnectionLost: return "the connection was lost while sending";
        case MailFault::NotConnected: return "not connected";
        // The reply may be empty; the fixed words then stand in, so that the log line still says
        // something.
        case MailFault::ServerRefused: return p.Detail.empty() ? "the server refused" : p.Detail;
        case MailFault::TlsSetup: return "TLS could not be set up";
        case MailFault::CaFileUnread: return "the certificate authority file " + p.Path + " could not be read";
        case MailFault::NameNotCheckable: return "the server name cannot be checked";
        case MailFault::TlsHandshakeTimeOut: return "time-out during the TLS handshake";
        case MailFault::TlsFailed: return "TLS: " + (p.Detail.empty() ? std::string("handshake failed") : p.Detail);
        case MailFault::ServerNotFound: return "the server " + p.Path + " was not found";
        // Path already holds host and port: "mail.local:110" gives "no connection to
        // mail.local:110".
        case MailFault::NoConnection: return "no connection to " + p.Path;
        case MailFault::NoStls: return "the server offers no STLS; the password is not sent in clear";
        // Detail is the command that was asked, so STAT gives "unreadable STAT answer".
        case MailFault::UnreadableAnswer: return "unreadable " + p.Detail + " answer";
        case MailFault::PartsMissing: return "This is a multi-part DICOM E-mail. There are still parts missing.";
        case MailFault::SmtpNoStartTls:
            return "The mail server offers no STARTTLS: the login would go out unencrypted, so nothing was sent.";
        // The four certificate cases from here on say their cause in the sentence and leave Detail
        // out. SmtpCertUntrusted takes the remaining causes and therefore shows Detail in
        // brackets.
        case MailFault::SmtpCertSelfSigned: return "The mail server's certificate is self-signed and not trusted.";
        case MailFault::SmtpCertUnknownIssuer:
            return "The mail server's certificate comes from an authority this system does not trust.";
        case MailFault::SmtpCertExpired: return "The mail server's certificate has expired or is not valid yet.";
        case MailFault::SmtpCertNameMismatch: return "The mail server's certificate is made out to another name.";
        case MailFault::SmtpCertUntrusted: return "The mail server's certificate is not trusted (" + p.Detail + ").";
        // Path carries the server's reply code here, so 535 ends the sentence with "(535)". The
        // sender and recipient cases below hold the address in Path and the code in Detail.
        case MailFault::SmtpLoginRefused: return "The mail server refused the login (" + p.Path + ").";
        case MailFault::SmtpSenderRefused: return "The mail server refused the sender " + p.Path + " (" + p.Detail + ").";
        case MailFault::SmtpRecipientRefused:
            return "The mail server refused the recipient " + p.Path + " (" + p.Detail + ").";
        case MailFault::SmtpServerNotFound: return "The mail server " + p.Path + " was not found.";
        case MailFault::SmtpNoConnection: return "No connection to the mail server " + p.Path + ".";
        case MailFault::SmtpTimeOut: return "The mail server did not answer in time.";
    }
    // Reached only by a value that matches no case, for example an integer cast to MailFault.
    return {};
}

}  // namespace varkon::exchange::mail
