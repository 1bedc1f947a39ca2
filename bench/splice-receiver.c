/* The reference for fetch-bench: the least work a client can do to store a download on Linux.
 * Anonymous login, TYPE I, PASV, RETR; the data socket's bytes go to the file through a pipe with
 * splice(2), never through user space. The output is truncated in place, as curl does; with "sync"
 * it is flushed to the disk before it is closed (the least a durable download costs).
 * Usage: splice-receiver HOST PORT REMOTE-PATH OUTPUT [sync]. No error recovery: a benchmark tool. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static FILE *control; /* replies are read here; commands go straight to the socket */
static int control_fd;

static void fail(const char *what) { perror(what); exit(1); }

/* Reads one reply (the last line of a multi-line one) and returns its code. */
static int reply(char *line, size_t size) {
  do {
    if (!fgets(line, (int)size, control)) fail("control");
  } while (!(strlen(line) > 3 && line[3] == ' '));
  return atoi(line);
}

static int command(const char *text, char *line, size_t size) {
  dprintf(control_fd, "%s\r\n", text);
  return reply(line, size);
}

static int connect_to(const char *host, int port) {
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || inet_pton(AF_INET, host, &a.sin_addr) != 1) fail("socket");
  if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) fail("connect");
  return fd;
}

int main(int argc, char **argv) {
  char line[1024], retr[1100];
  unsigned h[4], p[2];
  if (argc != 5 && !(argc == 6 && strcmp(argv[5], "sync") == 0)) return 2;
  control_fd = connect_to(argv[1], atoi(argv[2]));
  control = fdopen(control_fd, "r");
  if (reply(line, sizeof line) != 220) fail("greeting");
  int code = command("USER anonymous", line, sizeof line);
  if (code == 331) code = command("PASS anonymous@", line, sizeof line);
  if (code != 230 || command("TYPE I", line, sizeof line) != 200 || command("PASV", line, sizeof line) != 227)
    fail("login");
  if (sscanf(strchr(line, '(') + 1, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
    fail("PASV");
  int data = connect_to(argv[1], (int)(p[0] * 256 + p[1]));
  snprintf(retr, sizeof retr, "RETR %s", argv[3]);
  if (command(retr, line, sizeof line) != 150) fail("RETR");
  int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), pipefd[2];
  if (out < 0 || pipe2(pipefd, O_CLOEXEC) != 0) fail("output");
  fcntl(pipefd[1], F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    ssize_t in = splice(data, NULL, pipefd[1], NULL, 1 << 20, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (in < 0) fail("splice from socket");
    if (in == 0) break;
    while (in > 0) {
      ssize_t n = splice(pipefd[0], NULL, out, NULL, (size_t)in, SPLICE_F_MOVE | SPLICE_F_MORE);
      if (n <= 0) fail("splice to file");
      in -= n;
    }
  }
  if ((argc == 6 && fsync(out) != 0) || close(out) != 0) fail("close");
  close(data);
  if (reply(line, sizeof line) != 226) fail("transfer");
  command("QUIT", line, sizeof line);
  return 0;
}
