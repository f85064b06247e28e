// What the reference programs share: the blocking connection, the whole
// write and the status line of success. Each program around them does
// nothing but its own loop, so that it stays the floor it measures.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace reference {

constexpr char HEADER_END[] = "\r\n\r\n";
constexpr size_t HEADER_END_LEN = sizeof(HEADER_END) - 1;
// A status line of success: "HTTP/1.", one digit, " 200".
constexpr char STATUS_PREFIX[] = "HTTP/1.";
constexpr size_t STATUS_PREFIX_LEN = sizeof(STATUS_PREFIX) - 1;
constexpr char STATUS_OK[] = " 200";
constexpr size_t STATUS_OK_LEN = sizeof(STATUS_OK) - 1;
constexpr size_t STATUS_OK_AT = STATUS_PREFIX_LEN + sizeof("1") - 1;

// Writes all n bytes of b to fd. 0, or -1.
inline int write_all(int fd, const char *b, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, b, n);
    if (w < 0) return -1;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// A blocking connection to ip:port, or -1.
inline int connect_to(const char *ip, int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) return -1;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  if (connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Whether the have bytes of buf begin with a status line of success.
inline bool status_ok(const char *buf, size_t have) {
  return have >= STATUS_OK_AT + STATUS_OK_LEN && memcmp(buf, STATUS_PREFIX, STATUS_PREFIX_LEN) == 0 &&
         memcmp(buf + STATUS_OK_AT, STATUS_OK, STATUS_OK_LEN) == 0;
}

}  // namespace reference
