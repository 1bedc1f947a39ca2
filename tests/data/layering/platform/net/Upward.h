// A header of the socket layer that reaches up into the FTP client: the layering check must refuse it.
#pragma once

#include "ftp/IdFTP.h"
#include "platform/net/Socket.h"
