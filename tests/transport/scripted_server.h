// A scripted server on loopback for the transport tests. It listens on
// 127.0.0.1, accepts one connection, reads the request (or nothing, or all
// until the client's close), sends its canned reply in timed steps and ends
// the connection the way the case asks. Every wait is bounded, so a client
// that misbehaves makes a test fail, not hang.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// How many descriptors this process has open: it grows when one leaks.
inline size_t open_descriptors() {
  size_t n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

// Bytes to send after a pause, times over (a flood without holding it all).
struct reply_step {
  int delay_ms;
  std::string bytes;
  int times = 1;
};

enum server_reading {
  READ_REQUEST,  // up to the blank line that ends a request
  READ_NOTHING,
  READ_TO_END,  // everything until the client shuts its side down
};

enum server_ending {
  END_CLOSE,  // an orderly close
  END_RESET,  // an abortive close: the client sees a reset
  END_HOLD,   // keep the connection open until the client closes it
};

// A connection accepted before the scripted one and ended without a byte
// of reply: after reading its request (or nothing), closed or reset.
struct dropped_connection {
  server_reading reading;
  server_ending ending;  // END_CLOSE or END_RESET
};

struct server_script {
  server_reading reading = READ_REQUEST;
  std::vector<reply_step> steps;
  server_ending ending = END_CLOSE;
  int read_delay_ms = 0;                         // pause before reading
  int rcvbuf = 0;                                // receive buffer size, 0: the system's
  std::vector<dropped_connection> dropped = {};  // the connections before the scripted one
};

struct scripted_server {
  int listen_fd = -1;
  uint16_t port = 0;
  server_script script;
  std::string request;  // the bytes that arrived
  int connections = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

// No wait of the server lasts longer than this.
constexpr int SERVER_WAIT_MS = 5000;
constexpr int SERVER_SLICE_MS = 50;
constexpr char REQUEST_END[] = "\r\n\r\n";

// Waits for events on fd in short slices until they come, SERVER_WAIT_MS
// pass or, when interruptible, the server is being stopped. The events that
// came, or 0. Reading is not interruptible, so that stopping the server
// right after a write still lets every byte in.
inline short scripted_wait(scripted_server *s, int fd, short events, bool interruptible) {
  for (int waited = 0; waited < SERVER_WAIT_MS && !(interruptible && s->stopping);
       waited += SERVER_SLICE_MS) {
    struct pollfd p = {fd, events, 0};
    if (poll(&p, 1, SERVER_SLICE_MS) > 0) return p.revents;
  }
  return 0;
}

inline void scripted_read(scripted_server *s, int fd) {
  if (s->script.read_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(s->script.read_delay_ms));
  char buf[65536];
  while (s->script.reading == READ_TO_END || s->request.find(REQUEST_END) == std::string::npos) {
    if (scripted_wait(s, fd, POLLIN, false) == 0) return;
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return;
    s->request.append(buf, static_cast<size_t>(n));
  }
}

// Sends all of bytes unless the client has gone or stays away (it takes
// nothing for SERVER_WAIT_MS, or the server is being stopped). Whether all
// went.
inline bool scripted_send(scripted_server *s, int fd, const std::string &bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    if ((scripted_wait(s, fd, POLLOUT, true) & POLLOUT) == 0) return false;
  }
  return true;
}

inline void scripted_end(scripted_server *s, int fd) {
  if (s->script.ending == END_RESET) {
    const struct linger abortive = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
  } else if (s->script.ending == END_HOLD) {
    scripted_wait(s, fd, POLLRDHUP, true);
  }
  close(fd);
}

// The dropped connections, in turn; request keeps none of their bytes.
// Whether the scripted one may follow.
inline bool scripted_drop(scripted_server *s) {
  for (const dropped_connection &d : s->script.dropped) {
    if (scripted_wait(s, s->listen_fd, POLLIN, true) == 0) return false;
    const int fd = accept(s->listen_fd, nullptr, nullptr);
    if (fd < 0) return false;
    s->connections++;
    if (d.reading != READ_NOTHING) scripted_read(s, fd);
    s->request.clear();
    if (d.ending == END_RESET) {
      const struct linger abortive = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    }
    close(fd);
  }
  return true;
}

inline void scripted_serve(scripted_server *s) {
  if (!scripted_drop(s) || scripted_wait(s, s->listen_fd, POLLIN, true) == 0) return;
  const int fd = accept(s->listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  s->connections++;
  if (s->script.reading != READ_NOTHING) scripted_read(s, fd);
  bool gone = false;  // the client has closed: nothing more can be sent
  for (const reply_step &step : s->script.steps) {
    if (gone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
    for (int t = 0; t < step.times && !gone; t++) gone = !scripted_send(s, fd, step.bytes);
  }
  scripted_end(s, fd);
}

// A listening socket on ip:port (port 0: an ephemeral one), or -1.
inline int scripted_listen(const char *ip, uint16_t port, int rcvbuf, uint16_t *bound_port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *bound_port = ntohs(a.sin_port);
  return fd;
}

// Starts serving script on 127.0.0.1:port. false when the port can't be had.
inline bool scripted_server_start(scripted_server *s, const server_script &script, uint16_t port = 0) {
  s->script = script;
  s->listen_fd = scripted_listen("127.0.0.1", port, script.rcvbuf, &s->port);
  if (s->listen_fd < 0) return false;
  s->thread = std::thread(scripted_serve, s);
  return true;
}

// Ends the server's waits, joins it and counts connections that came after
// the first one (a client that followed a redirect, say).
inline void scripted_server_stop(scripted_server *s) {
  s->stopping = true;
  if (s->thread.joinable()) s->thread.join();
  if (s->listen_fd < 0) return;
  fcntl(s->listen_fd, F_SETFL, O_NONBLOCK);
  for (int fd; (fd = accept(s->listen_fd, nullptr, nullptr)) >= 0;) {
    s->connections++;
    close(fd);
  }
  close(s->listen_fd);
  s->listen_fd = -1;
}

// A loopback port on which nothing listens (it was free a moment ago).
inline uint16_t unused_port() {
  uint16_t port = 0;
  const int fd = scripted_listen("127.0.0.1", 0, 0, &port);
  if (fd >= 0) close(fd);
  return port;
}

// An in-memory stream and its bytes.
struct memory_stream {
  FILE *f = nullptr;
  char *data = nullptr;
  size_t size = 0;
};

inline void memory_stream_open(memory_stream *m) { m->f = open_memstream(&m->data, &m->size); }

inline std::string memory_stream_text(memory_stream *m) {
  fflush(m->f);
  return std::string(m->data, m->size);
}

inline void memory_stream_close(memory_stream *m) {
  if (m->f != nullptr) fclose(m->f);
  m->f = nullptr;
  free(m->data);
  m->data = nullptr;
}

// Processor time (user plus system) of the calling thread, in seconds.
inline double thread_cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The upper bound a test sets for a wait that must end and takes at most
// `needed` seconds on an idle machine: several times that, so that a loaded
// machine or a sanitizer build stays within it. What ended the wait is told
// by its lower bound, its result and its messages.
constexpr double LOADED_MACHINE_FACTOR = 4;
constexpr double at_most(double needed) { return LOADED_MACHINE_FACTOR * needed; }

inline double wall_seconds() {
  struct timeval t;
  gettimeofday(&t, nullptr);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
