// ftpfetch's start on POSIX systems: the arguments are bytes, UTF-8 on the systems we run on.
#include "Entry.h"

int main(int argc, char** argv) { return ftpfetch::Run(std::vector<std::string>(argv, argv + argc)); }
