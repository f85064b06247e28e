// The reference reader: connects, sends one GET and copies what comes after
// the header to a file with blocking 1 MiB reads and writes, and nothing
// else. It is the limit that a client of this design can reach; bench/run.py
// measures the others against it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reference_io.h"

namespace {

using reference::connect_to;
using reference::HEADER_END;
using reference::HEADER_END_LEN;
using reference::write_all;

constexpr size_t BLOCK = 1048576;
constexpr char REQUEST_FORMAT[] = "GET /%s HTTP/1.0\r\nHost: %s\r\nConnection: close\r\n\r\n";

// Reads up to the end of the header and writes the body bytes that came
// with it. 0, or -1.
int skip_header(int s, int out, char *buf) {
  size_t have = 0;
  while (have < BLOCK) {
    const ssize_t n = read(s, buf + have, BLOCK - have);
    if (n <= 0) return -1;
    have += static_cast<size_t>(n);
    const char *end = static_cast<const char *>(memmem(buf, have, HEADER_END, HEADER_END_LEN));
    if (end != nullptr) {
      const char *body = end + HEADER_END_LEN;
      return write_all(out, body, static_cast<size_t>(buf + have - body));
    }
  }
  return -1;
}

// Copies the rest of the connection to out. 0, or -1.
int copy_body(int s, int out, char *buf) {
  for (;;) {
    const ssize_t n = read(s, buf, BLOCK);
    if (n == 0) return 0;
    if (n < 0 || write_all(out, buf, static_cast<size_t>(n)) != 0) return -1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  int status = 1;
  int s = -1;
  int out = -1;
  char *buf = nullptr;
  char request[4096];
  int request_len = 0;

  if (argc != 5) {
    fprintf(stderr, "usage: reference_reader IP PORT PATH FILE\n");
    return 2;
  }
  request_len = snprintf(request, sizeof(request), REQUEST_FORMAT, argv[3], argv[1]);
  if (request_len < 0 || static_cast<size_t>(request_len) >= sizeof(request)) goto reference_reader_end;
  buf = static_cast<char *>(malloc(BLOCK));
  if (buf == nullptr) goto reference_reader_end;
  out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) goto reference_reader_end;
  s = connect_to(argv[1], atoi(argv[2]));
  if (s < 0) goto reference_reader_end;
  if (write_all(s, request, static_cast<size_t>(request_len)) != 0) goto reference_reader_end;
  if (skip_header(s, out, buf) != 0 || copy_body(s, out, buf) != 0) goto reference_reader_end;
  status = 0;

reference_reader_end:
  if (status != 0) perror("reference_reader");
  if (s >= 0) close(s);
  s = -1;
  if (out >= 0 && close(out) != 0) status = 1;
  out = -1;
  free(buf);
  buf = nullptr;
  return status;
}
