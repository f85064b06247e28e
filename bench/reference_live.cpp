// The reference live loop: records a run of future live chunks the way a
// recorder that asks for each chunk at once after the one before, and again
// a wait after each "not there yet", must, with nothing else. For each try it
// creates a file named for the chunk and the moment of the try, opens a new
// blocking connection, sends one HTTP/1.0 GET and copies the answer's body
// into the file with blocking 64 KiB reads and writes; after any answer but
// a 200 the file is removed and the next try comes after the wait.
// bench/channels.py measures snemko's future loop against it: the processor
// time that the same requests and the same files cost on a machine.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "reference_io.h"

namespace {

using reference::connect_to;
using reference::HEADER_END;
using reference::HEADER_END_LEN;
using reference::status_ok;
using reference::write_all;

constexpr size_t BLOCK = 65536;
constexpr char REQUEST_FORMAT[] = "GET /%s%u%s HTTP/1.0\r\nHost: %s:%d\r\nConnection: close\r\n\r\n";
constexpr char FILE_FORMAT[] = "%s/%u-%lu%s";
constexpr int ARGUMENTS = 9;
// The most tries a chunk gets before the loop gives up on it.
constexpr unsigned TRIES_MAX = 1000;

// What the command line gives: where the server is, the chunk path around
// the number, the first chunk, how many to record, the wait after a "not
// there yet" and where the files go.
struct live_args {
  const char *ip;
  int port;
  const char *prefix;
  const char *suffix;
  uint32_t first;
  uint32_t count;
  unsigned wait;
  const char *dir;
};

// What one try found.
enum try_result { TRY_KEPT, TRY_NOT_YET, TRY_FAILED };

// Copies the rest of the connection to out. 0, or -1.
int copy_body(int s, int out, char *buf) {
  for (;;) {
    const ssize_t n = read(s, buf, BLOCK);
    if (n == 0) return 0;
    if (n < 0 || write_all(out, buf, static_cast<size_t>(n)) != 0) return -1;
  }
}

// Reads up to the end of the header and writes the body bytes that came
// with it to out. TRY_KEPT for a 200, TRY_NOT_YET for any other answer, or
// TRY_FAILED.
try_result read_header(int s, int out, char *buf) {
  size_t have = 0;
  while (have < BLOCK) {
    const ssize_t n = read(s, buf + have, BLOCK - have);
    if (n <= 0) return TRY_FAILED;
    have += static_cast<size_t>(n);
    const char *end = static_cast<const char *>(memmem(buf, have, HEADER_END, HEADER_END_LEN));
    if (end == nullptr) continue;
    const char *body = end + HEADER_END_LEN;
    if (write_all(out, body, static_cast<size_t>(buf + have - body)) != 0) return TRY_FAILED;
    return status_ok(buf, have) ? TRY_KEPT : TRY_NOT_YET;
  }
  return TRY_FAILED;
}

// One try at chunk number over a connection of its own.
try_result try_chunk(const live_args *a, uint32_t number, char *buf) {
  try_result result = TRY_FAILED;
  int s = -1;
  int out = -1;
  char request[4096];
  char path[4096];
  const int request_len =
      snprintf(request, sizeof(request), REQUEST_FORMAT, a->prefix, number, a->suffix, a->ip, a->port);
  const int path_len = snprintf(path, sizeof(path), FILE_FORMAT, a->dir, number,
                                static_cast<unsigned long>(time(nullptr)), a->suffix);

  if (request_len < 0 || static_cast<size_t>(request_len) >= sizeof(request)) goto try_chunk_end;
  if (path_len < 0 || static_cast<size_t>(path_len) >= sizeof(path)) goto try_chunk_end;
  out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) goto try_chunk_end;
  s = connect_to(a->ip, a->port);
  if (s < 0) goto try_chunk_end;
  if (write_all(s, request, static_cast<size_t>(request_len)) != 0) goto try_chunk_end;
  result = read_header(s, out, buf);
  if (result != TRY_FAILED && copy_body(s, out, buf) != 0) result = TRY_FAILED;

try_chunk_end:
  if (s >= 0) close(s);
  s = -1;
  if (out >= 0 && close(out) != 0) result = TRY_FAILED;
  if (out >= 0 && result != TRY_KEPT) unlink(path);
  out = -1;
  return result;
}

// Chunks first to first + count - 1, each tried until it is kept. 0, or 1
// at the first failure.
int record_all(const live_args *a, char *buf) {
  for (uint32_t k = 0; k < a->count; k++) {
    try_result r = TRY_NOT_YET;
    for (unsigned tries = 0; tries < TRIES_MAX && r == TRY_NOT_YET; tries++) {
      r = try_chunk(a, a->first + k, buf);
      if (r == TRY_NOT_YET) sleep(a->wait);
    }
    if (r != TRY_KEPT) {
      fprintf(stderr, "reference_live: chunk %u failed\n", a->first + k);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != ARGUMENTS) {
    fprintf(stderr, "usage: reference_live IP PORT PATH_PREFIX PATH_SUFFIX FIRST COUNT WAIT DIR\n");
    return 2;
  }
  const live_args a = {argv[1],
                       atoi(argv[2]),
                       argv[3],
                       argv[4],
                       static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)),
                       static_cast<uint32_t>(strtoul(argv[6], nullptr, 10)),
                       static_cast<unsigned>(strtoul(argv[7], nullptr, 10)),
                       argv[8]};
  char *buf = static_cast<char *>(malloc(BLOCK));
  if (buf == nullptr) {
    perror("reference_live");
    return 1;
  }
  const int status = record_all(&a, buf);
  free(buf);
  buf = nullptr;
  return status;
}
