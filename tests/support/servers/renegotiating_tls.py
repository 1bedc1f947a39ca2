# A TLS 1.2 server that asks for a renegotiation in the middle of an answer, presenting another
# certificate in it: what a client must refuse (or check again). Like openssl s_server -WWW it answers
# "GET /NAME HTTP/1.0" with "HTTP/1.0 200 ok", a blank line and the file ROOT/NAME, but only after the
# renegotiation it asks for before the body has completed; then close_notify. One connection at a time;
# each wait is bounded (10 s), so a client that ignores the request only meets the end of the connection.
# Prints "ACCEPT 127.0.0.1:PORT" once it listens (as s_server does). Runs under Debian's Python
# (python3-openssl).
#
#   renegotiating_tls.py ROOT CERT KEY OTHER_CERT OTHER_KEY
import os, select, socket, struct, sys, time
from OpenSSL import SSL

root, cert, key, other_cert, other_key = sys.argv[1:6]


def context(cert_file, key_file):
    ctx = SSL.Context(SSL.TLS_SERVER_METHOD)
    ctx.set_max_proto_version(SSL.TLS1_2_VERSION)
    ctx.use_certificate_file(cert_file)
    ctx.use_privatekey_file(key_file)
    return ctx


first, second = context(cert, key), context(other_cert, other_key)
listener = socket.create_server(("127.0.0.1", 0))
print("ACCEPT 127.0.0.1:%d" % listener.getsockname()[1], flush=True)


def serve(sock):
    # Blocking (the TLS library reads the descriptor itself), each wait bounded by the system.
    limit = struct.pack("ll", 10, 0)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, limit)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, limit)
    conn = SSL.Connection(first, sock)
    conn.set_accept_state()
    conn.do_handshake()
    request = b""
    while b"\r\n\r\n" not in request:
        request += conn.recv(4096)
    name = request.split(b" ")[1].decode().lstrip("/")
    body = open(os.path.join(root, name), "rb").read()
    conn.sendall(b"HTTP/1.0 200 ok\r\n\r\n" + body[: len(body) // 2])
    # The rest only after a renegotiation under the other certificate.
    conn.set_context(second)
    conn.renegotiate()
    conn.do_handshake()
    # The client's part of the handshake comes through reads; it sends no data meanwhile, so the reads
    # must not block.
    sock.setblocking(False)
    deadline = time.monotonic() + 10
    while conn.renegotiate_pending() and time.monotonic() < deadline:
        try:
            conn.recv(4096)
        except SSL.WantReadError:
            select.select([sock], [], [], 0.1)
    sock.setblocking(True)
    if conn.renegotiate_pending():
        raise RuntimeError("the client did not renegotiate")
    conn.sendall(body[len(body) // 2 :])
    conn.shutdown()


while True:
    s, _ = listener.accept()
    try:
        serve(s)
    except Exception as e:
        print("session failed:", repr(e), flush=True)
    finally:
        s.close()
