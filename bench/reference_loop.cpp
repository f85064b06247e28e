// The reference loop: fetches a run of live chunks, newest first, the way a
// recorder that takes one connection per chunk must, with nothing else. For
// each chunk it opens a new blocking connection, sends one HTTP/1.0 GET,
// checks the status line, copies what comes after the header to the chunk's
// file with blocking 1 MiB reads and writes and closes both. bench/catchup.py
// measures snemko's past loop against it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reference_io.h"

namespace {

using reference::connect_to;
using reference::HEADER_END;
using reference::HEADER_END_LEN;
using reference::status_ok;
using reference::write_all;

constexpr size_t BLOCK = 1048576;
constexpr char REQUEST_FORMAT[] = "GET /%s%u%s HTTP/1.0\r\nHost: %s:%d\r\nConnection: close\r\n\r\n";
constexpr char FILE_FORMAT[] = "%s/%u%s";
constexpr int ARGUMENTS = 8;

// What the command line gives: where the server is, the chunk path around
// the number, the newest chunk, how many to fetch and where they go.
struct loop_args {
  const char *ip;
  int port;
  const char *prefix;
  const char *suffix;
  uint32_t newest;
  uint32_t count;
  const char *dir;
};

// Reads up to the end of the header, checks the status and writes the body
// bytes that came with the header. 0, or -1.
int skip_header(int s, int out, char *buf) {
  size_t have = 0;
  while (have < BLOCK) {
    const ssize_t n = read(s, buf + have, BLOCK - have);
    if (n <= 0) return -1;
    have += static_cast<size_t>(n);
    const char *end = static_cast<const char *>(memmem(buf, have, HEADER_END, HEADER_END_LEN));
    if (end != nullptr) {
      if (!status_ok(buf, have)) return -1;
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

// Chunk number into its file, over a connection of its own. 0, or -1.
int fetch_chunk(const loop_args *a, uint32_t number, char *buf) {
  int status = -1;
  int s = -1;
  int out = -1;
  char request[4096];
  char path[4096];
  const int request_len =
      snprintf(request, sizeof(request), REQUEST_FORMAT, a->prefix, number, a->suffix, a->ip, a->port);
  const int path_len = snprintf(path, sizeof(path), FILE_FORMAT, a->dir, number, a->suffix);

  if (request_len < 0 || static_cast<size_t>(request_len) >= sizeof(request)) goto fetch_chunk_end;
  if (path_len < 0 || static_cast<size_t>(path_len) >= sizeof(path)) goto fetch_chunk_end;
  out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) goto fetch_chunk_end;
  s = connect_to(a->ip, a->port);
  if (s < 0) goto fetch_chunk_end;
  if (write_all(s, request, static_cast<size_t>(request_len)) != 0) goto fetch_chunk_end;
  if (skip_header(s, out, buf) != 0 || copy_body(s, out, buf) != 0) goto fetch_chunk_end;
  status = 0;

fetch_chunk_end:
  if (status != 0) fprintf(stderr, "reference_loop: chunk %u failed\n", number);
  if (s >= 0) close(s);
  s = -1;
  if (out >= 0 && close(out) != 0) status = -1;
  out = -1;
  return status;
}

// Chunks newest down to newest - count + 1. 0, or 1 at the first failure.
int fetch_all(const loop_args *a, char *buf) {
  for (uint32_t k = 0; k < a->count; k++) {
    if (fetch_chunk(a, a->newest - k, buf) != 0) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != ARGUMENTS) {
    fprintf(stderr, "usage: reference_loop IP PORT PATH_PREFIX PATH_SUFFIX NEWEST COUNT DIR\n");
    return 2;
  }
  const loop_args a = {argv[1],
                       atoi(argv[2]),
                       argv[3],
                       argv[4],
                       static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)),
                       static_cast<uint32_t>(strtoul(argv[6], nullptr, 10)),
                       argv[7]};
  if (a.count > a.newest + 1ULL) {
    fprintf(stderr, "reference_loop: %u chunks do not fit below chunk %u\n", a.count, a.newest);
    return 2;
  }
  char *buf = static_cast<char *>(malloc(BLOCK));
  if (buf == nullptr) {
    perror("reference_loop");
    return 1;
  }
  const int status = fetch_all(&a, buf);
  free(buf);
  buf = nullptr;
  return status;
}
