# An anonymous, read-only pyftpdlib server on 127.0.0.1 for the tests that talk to a real server.
#
#   pyftpdlib_server.py PORT ROOT none
#   pyftpdlib_server.py PORT ROOT explicit CERT KEY
#
# explicit: TLS through "AUTH", required on the control and the data connections (pyOpenSSL underneath).
# Runs under Debian's /usr/bin/python3, which has pyftpdlib.
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

usage = "usage: pyftpdlib_server.py PORT ROOT none | PORT ROOT explicit CERT KEY"
if len(sys.argv) < 4 or sys.argv[3] not in ("none", "explicit"):
    sys.exit(usage)
port, root, tls = int(sys.argv[1]), sys.argv[2], sys.argv[3]
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
if tls == "explicit":
    if len(sys.argv) != 6:
        sys.exit(usage)
    handler = TLS_FTPHandler
    handler.certfile = sys.argv[4]
    handler.keyfile = sys.argv[5]
    handler.tls_control_required = True
    handler.tls_data_required = True
else:
    handler = FTPHandler
handler.authorizer = authorizer
FTPServer(("127.0.0.1", port), handler).serve_forever(handle_exit=True)
