# A small FTPS server for what the ready-made servers do not do on request: a TLS data connection that
# ends without close_notify (files whose names start with "cut"), a "SIZE" twice the file's (names
# starting with "half": the transfer then ends cleanly after half of what was announced), a data
# connection under another certificate (names starting with "wrongcert": wrong.pem beside CERT, whose
# name does not match; a refused handshake is answered with 426), and "CCC" (the control connection back
# in clear). Explicit TLS through "AUTH"; passive data connections only; one session at a time.
#
#   mini_ftps.py PORT ROOT CERT KEY
import os, socket, ssl, sys
port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
other = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
certs = os.path.dirname(cert)
other.load_cert_chain(os.path.join(certs, "wrong.pem"), os.path.join(certs, "wrong.key"))
listener = socket.create_server(("127.0.0.1", port))
def serve(conn):
    buf = b""
    pasv = None
    def send(line):
        conn.sendall(line.encode() + b"\r\n")
    send("220 ready")
    while True:
        while b"\n" not in buf:
            more = conn.recv(4096)
            if not more:
                return
            buf += more
        line, buf = buf.split(b"\n", 1)
        words = line.decode().strip().split(" ", 1)
        cmd, arg = words[0].upper(), (words[1] if len(words) > 1 else "")
        if cmd == "AUTH":
            send("234 go")
            conn = ctx.wrap_socket(conn, server_side=True)
        elif cmd == "USER":
            send("331 password")
        elif cmd == "PASS":
            send("230 in")
        elif cmd in ("TYPE", "PBSZ", "PROT"):
            send("200 ok")
        elif cmd == "PASV":
            pasv = socket.create_server(("127.0.0.1", 0))
            p = pasv.getsockname()[1]
            send("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (p // 256, p % 256))
        elif cmd == "SIZE":
            size = os.path.getsize(os.path.join(root, arg))
            send("213 %d" % (size * 2 if arg.startswith("half") else size))
        elif cmd == "RETR":
            data = open(os.path.join(root, arg), "rb").read()
            send("150 here it comes")
            d, _ = pasv.accept()
            try:
                d = (other if arg.startswith("wrongcert") else ctx).wrap_socket(d, server_side=True)
            except (ssl.SSLError, OSError):
                d.close()
                pasv.close()
                send("426 Connection closed; transfer aborted.")
                continue
            d.sendall(data)
            if arg.startswith("cut"):
                # The end without close_notify: the TLS layer is dropped, then the socket closed.
                socket.socket(fileno=d.detach()).close()
            else:
                d.unwrap().close()
            pasv.close()
            send("226 done")
        elif cmd == "CCC":
            send("200 clear from here")
            conn = conn.unwrap()
        elif cmd == "QUIT":
            send("221 bye")
            return
        else:
            send("502 no")
while True:
    c, _ = listener.accept()
    try:
        serve(c)
    except Exception as e:
        print("session failed:", e, flush=True)
    finally:
        c.close()
