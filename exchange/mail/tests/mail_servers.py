#!/usr/bin/python3
"""Mail servers for the mail tests, on 127.0.0.1 only.

  mail_servers.py MAILDIR CERT KEY [DELAY]

SMTP (aiosmtpd): STARTTLS with the test certificate, AUTH LOGIN (sender/secret) only after
STARTTLS; every message is delivered into MAILDIR/new in arrival order, with LF line ends; a recipient
nobody@... is refused with 550.
POP3 (twisted's POP3 protocol): user reader/secret, a mailbox class of its own that reads
MAILDIR/new as bytes, greeting without an APOP stamp, STLS with the test certificate. A third
POP3 port is the same without STLS. Both write every command they are sent, its name only, to
MAILDIR/../pop.log as "<port> tls|clear <COMMAND>", so a test sees what crossed in clear.
A second POP3 port offers STLS (Python's ssl) for the client's TLS path, same mailbox rules.
A second SMTP port without TLS offers AUTH LOGIN and PLAIN without asking for them, as an old
relay does; every AUTH it is sent is written to MAILDIR/../auth.log as "AUTH <mechanism> <login>".
With DELAY (seconds), that port answers every message's data that much later (once it is
delivered), as a slow relay does.
Prints "PORTS <smtp> <pop3> <pop3-stls> <smtp-plain> <pop3-plain>" once all listen; ends after 15 minutes at
the latest.
"""
import asyncio
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
from twisted.cred.error import UnauthorizedLogin
from twisted.internet import defer, protocol, reactor
from twisted.mail import pop3
from zope.interface import implementer

MAILDIR, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
DELAY = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
NEW = os.path.join(MAILDIR, "new")
for sub in ("new", "cur", "tmp"):
    os.makedirs(os.path.join(MAILDIR, sub), exist_ok=True)
lock = threading.Lock()
counter = [len(os.listdir(NEW))]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Deliver:
    def __init__(self, delay=0.0):
        self.delay = delay

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # A box the server does not have, as a provider answers it.
        if address.lower().startswith("nobody@"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        # Stored with LF line ends, as a delivery agent stores mail in a Maildir.
        data = (envelope.original_content or envelope.content).replace(b"\r\n", b"\n")
        with lock:
            counter[0] += 1
            name = "%06d.eml" % counter[0]
            tmp = os.path.join(MAILDIR, "tmp", name)
            with open(tmp, "wb") as f:
                f.write(data)
            os.rename(tmp, os.path.join(NEW, name))
        # Delivered, then answered late: a message in the box may still wait for its answer.
        if self.delay:
            await asyncio.sleep(self.delay)
        return "250 Message accepted for delivery"


AUTH_LOG = os.path.join(os.path.dirname(os.path.abspath(MAILDIR)), "auth.log")


def logging_authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode("latin-1") if isinstance(auth_data, LoginPassword) else "?"
    with lock:
        with open(AUTH_LOG, "a") as f:
            f.write("AUTH %s %s\n" % (mechanism, login))
    return authenticator(server, session, envelope, mechanism, auth_data)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"sender" and auth_data.password == b"secret"
    return AuthResult(success=ok)


@implementer(pop3.IMailbox)
class Box:
    """The messages of MAILDIR/new at login, in name order."""

    def __init__(self):
        self.files = sorted(os.path.join(NEW, n) for n in os.listdir(NEW))
        self.deleted = set()

    def listMessages(self, i=None):
        if i is None:
            return [0 if k in self.deleted else os.path.getsize(f) for k, f in enumerate(self.files)]
        if i in self.deleted or i >= len(self.files):
            raise ValueError(i)
        return os.path.getsize(self.files[i])

    def getMessage(self, i):
        if i in self.deleted:
            raise ValueError(i)
        return open(self.files[i], "rb")

    def getUidl(self, i):
        return os.path.basename(self.files[i]).encode()

    def deleteMessage(self, i):
        self.deleted.add(i)

    def undeleteMessages(self):
        self.deleted.clear()

    def sync(self):
        for i in sorted(self.deleted):
            try:
                os.remove(self.files[i])
            except OSError:
                pass
        self.deleted.clear()



POP_LOG = os.path.join(os.path.dirname(os.path.abspath(MAILDIR)), "pop.log")


class Pop3(pop3.POP3):
    magic = b""
    tls = False

    def lineReceived(self, line):
        name = line.split(b" ")[0].upper().decode("ascii", "replace")
        port = self.transport.getHost().port
        with lock, open(POP_LOG, "a") as f:
            f.write("%d %s %s\n" % (port, "tls" if self.tls else "clear", name))
        return super().lineReceived(line)

    def authenticateUserPASS(self, user, password):
        if user == b"reader" and password == b"secret":
            return defer.succeed((pop3.IMailbox, Box(), lambda: None))
        return defer.fail(UnauthorizedLogin())


class Pop3Stls(Pop3):
    """The POP3 server above with STLS, as a mail provider's server offers it."""
    AUTH_CMDS = Pop3.AUTH_CMDS + [b"STLS"]
    context = None

    def listCapabilities(self):
        caps = super().listCapabilities()
        return caps if self.tls else caps + [b"STLS"]

    def do_STLS(self):
        if self.tls:
            self.failResponse(b"TLS already")
            return
        self.successResponse(b"begin TLS")
        self.transport.startTLS(self.context)
        self.tls = True


def stls_server(sock):
    """A small POP3 server whose CAPA offers STLS; enough for login, STAT and QUIT."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=stls_session, args=(conn, ctx), daemon=True).start()


def stls_session(conn, ctx):
    f = conn.makefile("rwb")
    tls = False
    try:
        f.write(b"+OK ready\r\n")
        f.flush()
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.strip().split(b" ")[0].upper()
            if cmd == b"CAPA":
                f.write(b"+OK\r\nUSER\r\n" + (b"" if tls else b"STLS\r\n") + b".\r\n")
            elif cmd == b"STLS" and not tls:
                f.write(b"+OK begin TLS\r\n")
                f.flush()
                conn = ctx.wrap_socket(conn, server_side=True)
                f = conn.makefile("rwb")
                tls = True
                continue
            elif cmd in (b"USER", b"PASS"):
                f.write(b"+OK\r\n" if tls else b"-ERR TLS first\r\n")
            elif cmd == b"STAT":
                f.write(b"+OK 0 0\r\n")
            elif cmd == b"QUIT":
                f.write(b"+OK bye\r\n")
                f.flush()
                return
            else:
                f.write(b"-ERR unknown\r\n")
            f.flush()
    except (OSError, ssl.SSLError):
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(CERT, KEY)
    smtp_port = free_port()
    controller = Controller(Deliver(), hostname="127.0.0.1", port=smtp_port, tls_context=tls,
                            authenticator=authenticator, auth_require_tls=True, server_hostname="127.0.0.1",
                            data_size_limit=200 * 1024 * 1024)
    controller.start()
    plain_port = free_port()
    plain = Controller(Deliver(DELAY), hostname="127.0.0.1", port=plain_port, authenticator=logging_authenticator,
                       auth_require_tls=False, auth_required=False, server_hostname="127.0.0.1")
    plain.start()

    from twisted.internet import ssl as twisted_ssl
    Pop3Stls.context = twisted_ssl.DefaultOpenSSLContextFactory(KEY, CERT)
    factory = protocol.ServerFactory()
    factory.protocol = Pop3Stls
    listening = reactor.listenTCP(0, factory, interface="127.0.0.1")
    pop_port = listening.getHost().port
    plain_factory = protocol.ServerFactory()
    plain_factory.protocol = Pop3
    plain_pop_port = reactor.listenTCP(0, plain_factory, interface="127.0.0.1").getHost().port

    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(5)
    threading.Thread(target=stls_server, args=(s,), daemon=True).start()

    print("PORTS %d %d %d %d %d" % (smtp_port, pop_port, s.getsockname()[1], plain_port, plain_pop_port), flush=True)
    reactor.callLater(900, reactor.stop)
    reactor.run()
    controller.stop()
    plain.stop()


main()
