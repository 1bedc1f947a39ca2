// ftp-consumer: fetches one file with the installed FTP client library, the way a program of another
// project would use it.
//
//   ftp-consumer HOST PORT USER REMOTE LOCAL     (the password in the environment variable FTP_PASSWORD)
//
// Prints the login reply and the bytes received; exit status 0 when the file was retrieved, 1 on a
// failure (its message on stderr), 2 for a usage error.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "ftp/IdFTP.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: ftp-consumer HOST PORT USER REMOTE LOCAL (password in FTP_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("FTP_PASSWORD");
  try {
    TIdFTP ftp;
    ftp.SetHost(argv[1]);
    ftp.SetPort(rtl::StrToInt(argv[2]));
    ftp.SetUsername(argv[3]);
    ftp.SetPassword(password ? password : "");
    ftp.SetPassive(true);
    ftp.OpenSession();
    std::cout << "login: " << ftp.LoginReply().Code() << "\n";
    ftp.RetrieveToFile(argv[4], argv[5], true);
    ftp.CloseSession();
    std::cout << "received: " << std::filesystem::file_size(argv[5]) << " bytes\n";
    return 0;
  } catch (const rtl::Exception& e) {
    std::cerr << "ftp-consumer: " << e.Message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ftp-consumer: " << e.what() << "\n";
  }
  return 1;
}
