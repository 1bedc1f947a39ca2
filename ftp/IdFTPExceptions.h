// The FTP client's own exceptions and those of its TLS base, with their fixed messages.
#pragma once

#include "platform/net/IdException.h"

RTL_DECLARE_EXCEPTION(EIdFTPException, EIdException);
RTL_DECLARE_EXCEPTION(EIdTLSClientException, EIdException);

ID_FIXED_MESSAGE_EXCEPTION(EIdFTPPassiveMustBeTrueWithNATFT, EIdFTPException,
                           "Can not use active transfers with NAT fastracking.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPMustUseExtWithIPv6, EIdFTPException,
                           "UseExtensionDataPort must be true for IPv6 connections.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPMustUseExtWithNATFastTrack, EIdFTPException,
                           "UseExtensionDataPort must be true for NAT fasttracking.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPWrongIOHandler, EIdFTPException, "IOHandler is of wrong type.");
RTL_DECLARE_EXCEPTION(EIdFTPDataPortProtection, EIdFTPException);
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPNoDataPortProtectionWOEncryption, EIdFTPDataPortProtection,
                           "Can not set DataPortProtection with unencrypted connections.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPNoDataPortProtectionAfterCCC, EIdFTPDataPortProtection,
                           "Can not set DataPortProtection after CCC issued.");
RTL_DECLARE_EXCEPTION(EIdFTPAUTHException, EIdFTPException);
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPNoAUTHWOSSL, EIdFTPAUTHException, "Can not set AUTH without SSL.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPCanNotSetAUTHCon, EIdFTPAUTHException, "Can not set AUTH while connected.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPNoCCCWOEncryption, EIdFTPException, "Can not set CCC without encyption.");
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPFileAlreadyExists, EIdFTPException, "Destination file already exists.");
// RetrieveToFile after AbortTransfer: the local file was left as it was.
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPTransferAborted, EIdFTPException, "Transfer aborted");
// A binary retrieval whose bytes do not add up to the announced size: "<remote name>: received N of M bytes".
RTL_DECLARE_EXCEPTION(EIdFTPTransferSizeMismatch, EIdFTPException);
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPUnknownOTPMethodException, EIdFTPException, "Unknown OTP method");
// "OTP sequence number %d exceeds the limit of %d"
RTL_DECLARE_EXCEPTION(EIdFTPOTPSequenceNumberTooLarge, EIdFTPException);
ID_FIXED_MESSAGE_EXCEPTION(EIdFTPOnCustomFTPProxyRequired, EIdFTPException,
                           "OnCustomFTPProxy required but not assigned");
RTL_DECLARE_EXCEPTION(EIdFTPServerSentInvalidPort,
                      EIdFTPException);  // "Server sent invalid port number (%s)"
ID_FIXED_MESSAGE_EXCEPTION(EIdSocksServerCommandError, EIdException, "Command not supported.");

ID_FIXED_MESSAGE_EXCEPTION(EIdTLSClientCanNotSetWhileConnected, EIdTLSClientException,
                           "This value can not be set while the client is connected.");
ID_FIXED_MESSAGE_EXCEPTION(EIdTLSClientSSLIOHandlerRequred, EIdTLSClientException,
                           "SSL IOHandler is required for this setting");
RTL_DECLARE_EXCEPTION(EIdTLSClientTLSNotAvailable, EIdTLSClientException);
RTL_DECLARE_EXCEPTION(EIdTLSClientTLSHandShakeFailed, EIdTLSClientException);
