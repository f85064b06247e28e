// The TCP layer: IPv4 connections without blocking, writes and reads within
// time limits, host names looked up once per run.
#include "transport/tcp.h"

#include "transport/diag.h"
#include "transport/sluzba.h"
#include "transport/limits.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The largest read; the receive buffer has one byte more.
constexpr size_t READ_MAX = TCP_BRANJE_NAJVEC;
// The reads of a thread that limits them (tcp_branje_omeji) take a buffer of
// this size.
constexpr size_t READ_SMALL_MAX = TCP_BRANJE_MALO;

// The calling thread's largest read.
thread_local size_t read_size = READ_MAX;

// Why the calling thread's last connection failed (tcp_vzrok).
thread_local int vzrok = 0;

// The most a look at the arrived bytes copies when a terminator is sought:
// what is seen beyond the terminator is copied for nothing, and the body
// behind a header line may already be there in full. A longer line takes
// more looks.
constexpr size_t PEEK_MAX = 512;

// The address that hostname_to_ip gives for a failed lookup.
constexpr char FAILURE_ADDRESS[] = "0.9.9.0";

// The host names whose addresses a run keeps, and their longest (a host
// name has at most 253 bytes); a longer one is never looked up.
constexpr size_t NAMES_KEPT = 8;
constexpr size_t NAME_KEPT_MAX = 255;
// The resolver's room for one entry's names and addresses.
constexpr size_t LOOKUP_BUFFER = 8192;

constexpr int64_t MSEC_PER_SEC = 1000;
constexpr int64_t NSEC_PER_MSEC = 1000000;

// Whole seconds only: the limit has passed when the seconds count has
// advanced by more than timeout since start.
bool limit_passed(const struct timespec &start, const struct timespec &stop, uint32_t timeout) {
  return stop.tv_sec - start.tv_sec > static_cast<int64_t>(timeout);
}

// Waits until conn_fd is ready for events, or until the limit counted from
// start would pass, whichever comes first; poll's result. The caller retries
// its call afterwards and tests the clock itself, so an early or spurious
// wake-up is harmless.
int wait_ready(int conn_fd, short events, const struct timespec &start, uint32_t timeout,
               const struct timespec &now) {
  // The first moment at which limit_passed holds: the start of second
  // start + timeout + 1.
  const int64_t deadline_sec = static_cast<int64_t>(start.tv_sec) + timeout + 1;
  const int64_t left_nsec = (deadline_sec - now.tv_sec) * MSEC_PER_SEC * NSEC_PER_MSEC - now.tv_nsec;
  int64_t left_msec = (left_nsec + NSEC_PER_MSEC - 1) / NSEC_PER_MSEC;
  if (left_msec < 1) left_msec = 1;
  if (left_msec > INT_MAX) left_msec = INT_MAX;
  // Under a watchdog the wait pings it and wakes at least every step of it,
  // so that a server that keeps the main thread waiting does not stop the
  // pings; without one the step is unbounded.
  sluzba_zivim();
  const uint64_t korak_ns = sluzba_korak_ns();
  if (korak_ns != UINT64_MAX) {
    const int64_t korak_msec = static_cast<int64_t>(korak_ns / NSEC_PER_MSEC) + 1;
    if (left_msec > korak_msec) left_msec = korak_msec;
  }
  struct pollfd p = {conn_fd, events, 0};  // the one descriptor waited for
  return poll(&p, 1, static_cast<int>(left_msec));
}

// Waits, up to the time limit, until the connection being set up on
// conn_fd is set up or has failed. 0 when it stands, else the reason it
// failed (an errno value; ETIMEDOUT when the limit passed first).
// The limit counts from start, when connect was called.
int connect_outcome(int conn_fd, const struct timespec &start) {
  for (struct timespec now = monotonic_now(); !limit_passed(start, now, TIME_LIMIT); now = monotonic_now()) {
    if (wait_ready(conn_fd, POLLOUT, start, TIME_LIMIT, now) <= 0) continue;
    int failure = 0;
    socklen_t len = sizeof(failure);
    if (getsockopt(conn_fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0) return errno;
    return failure;
  }
  return ETIMEDOUT;
}

// Runs the terminator match over len bytes of buf from the state *match, the
// way the bytes would be matched one at a time: a byte that breaks a partial
// match starts over without being tried as the terminator's first byte. The
// count of bytes up to and with the terminator's end, or len without it.
size_t match_terminator(const char *buf, size_t len, const char *ma, size_t ma_len, uint32_t *match) {
  for (size_t i = 0; i < len; i++) {
    if (buf[i] != ma[*match]) {
      *match = 0;
      continue;
    }
    if (++*match == ma_len) return i + 1;
  }
  return len;
}

// Takes at most want bytes, and none past the terminator's end, off the
// socket: it looks at what has arrived (MSG_PEEK), finds where the
// terminator ends, and takes exactly that much, so every byte behind it stays
// on the socket for the next reader. recv's result: the bytes taken into c,
// 0 at the close, -1 with errno.
ssize_t take_through_terminator(int conn_fd, char *c, size_t want, const char *ma, size_t ma_len,
                                uint32_t *match) {
  const ssize_t seen = recv(conn_fd, c, want, MSG_PEEK);
  if (seen <= 0) return seen;
  const uint32_t before = *match;
  const size_t take = match_terminator(c, static_cast<size_t>(seen), ma, ma_len, match);
  const ssize_t n = recv(conn_fd, c, take, 0);
  // The bytes seen are queued and this is the only reader, so all of them
  // come; should fewer come, the match is taken over those alone.
  if (n >= 0 && static_cast<size_t>(n) != take) {
    *match = before;
    match_terminator(c, static_cast<size_t>(n), ma, ma_len, match);
  }
  return n;
}

// The system's resolver (tcp_resolver): gethostbyname_r, which keeps its
// answer in the caller's buffer, so lookups on several threads need no lock.
int system_resolver(const char *hostname, struct in_addr *in, int *reason) {
  char buf[LOOKUP_BUFFER];  // the entry's names and addresses
  struct hostent entry;
  struct hostent *host = nullptr;
  int failure = 0;
  const int r = gethostbyname_r(hostname, &entry, buf, sizeof(buf), &host, &failure);
  if (r != 0 || host == nullptr) {
    *reason = r == ERANGE ? NO_RECOVERY : failure;
    return -1;
  }
  if (host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr) return 1;
  memcpy(in, host->h_addr_list[0], sizeof(*in));
  return 0;
}

// One lookup on a helper thread of its own, shared by it and the thread that
// waits for it; the last of the two to let go frees it, so a waiter that gives
// up leaves the helper to finish alone.
struct lookup_job {
  std::mutex m;
  std::condition_variable done_cv;
  tcp_resolver resolve;
  char *name = nullptr;  // a copy of the name, freed with the job
  bool done = false;
  int result = -1;
  struct in_addr in = {};
  int reason = TRY_AGAIN;
  bool abandoned = false;  // the waiter gave up on it
  int holders = 2;         // the waiter and the helper
};

void lookup_free(lookup_job *job) {
  free(job->name);
  delete job;
}

// The helpers given up on that have not yet ended: a resolver that hangs
// keeps at most LOOKUPS_PENDING_MAX of them, and no new lookup starts while
// that many hang.
std::atomic<unsigned> lookups_pending{0};

// Lets go of job; the last holder frees it.
void lookup_release(lookup_job *job, std::unique_lock<std::mutex> *held) {
  const bool last = --job->holders == 0;
  held->unlock();
  if (last) lookup_free(job);
}

void *lookup_helper(void *arg) {
  lookup_job *job = static_cast<lookup_job *>(arg);
  struct in_addr in = {};
  int reason = 0;
  const int result = job->resolve(job->name, &in, &reason);
  std::unique_lock<std::mutex> held(job->m);
  job->result = result;
  job->in = in;
  job->reason = reason;
  job->done = true;
  job->done_cv.notify_one();
  const bool abandoned = job->abandoned;
  lookup_release(job, &held);
  if (abandoned) lookups_pending--;
  return nullptr;
}

// A job for hostname with its helper thread started, or null without memory
// or a thread for it.
lookup_job *lookup_start(tcp_resolver resolve, const char *hostname) {
  pthread_attr_t attr;
  pthread_t helper;
  bool started = false;
  lookup_job *job = new (std::nothrow) lookup_job;
  if (job == nullptr) goto lookup_start_end;
  job->resolve = resolve;
  job->name = strdup(hostname);
  if (job->name == nullptr) goto lookup_start_end;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  started = pthread_create(&helper, &attr, lookup_helper, job) == 0;
  pthread_attr_destroy(&attr);

lookup_start_end:
  if (!started && job != nullptr) {
    lookup_free(job);
    job = nullptr;
  }
  return job;
}

// hostname looked up by resolve on a helper thread, waited for at most
// LOOKUP_LIMIT seconds: resolve's result, or -1 with TRY_AGAIN when the
// lookup took longer, while LOOKUPS_PENDING_MAX others hang, or when no
// helper could be had.
int lookup_bounded(tcp_resolver resolve, const char *hostname, struct in_addr *in, int *reason) {
  *reason = TRY_AGAIN;
  lookup_job *job = lookups_pending < LOOKUPS_PENDING_MAX ? lookup_start(resolve, hostname) : nullptr;
  if (job == nullptr) return -1;
  std::unique_lock<std::mutex> held(job->m);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LOOKUP_LIMIT);
  job->done_cv.wait_until(held, deadline, [job] { return job->done; });
  const int result = job->done ? job->result : -1;
  if (job->done) {
    *in = job->in;
    *reason = job->reason;
  } else {
    job->abandoned = true;
    lookups_pending++;
  }
  lookup_release(job, &held);
  return result;
}

// The addresses of the host names looked up in this run, kept while
// connections to them succeed: a name is looked up once, and again only
// after a failure to connect to its address.
struct kept_name {
  char name[NAME_KEPT_MAX + 1];  // empty: a free row
  struct in_addr in;
};
struct {
  std::mutex m;
  kept_name rows[NAMES_KEPT];
  size_t next;           // the row the next new name takes when all are used
  tcp_resolver resolve;  // null: the system's
} names;

// The kept row of hostname, or null; names.m is held.
kept_name *kept_row(const char *hostname) {
  for (kept_name &row : names.rows)
    if (row.name[0] != '\0' && strcmp(row.name, hostname) == 0) return &row;
  return nullptr;
}

// Keeps the address of hostname, in a free row, or in place of the oldest.
void name_keep(const char *hostname, const struct in_addr &in) {
  const size_t len = strlen(hostname);
  if (len == 0 || len > NAME_KEPT_MAX) return;
  const std::lock_guard<std::mutex> held(names.m);
  kept_name *row = kept_row(hostname);
  for (size_t k = 0; row == nullptr && k < NAMES_KEPT; k++)
    if (names.rows[k].name[0] == '\0') row = &names.rows[k];
  if (row == nullptr) {
    row = &names.rows[names.next];
    names.next = (names.next + 1) % NAMES_KEPT;
  }
  memcpy(row->name, hostname, len + 1);
  row->in = in;
}

// A connection to the address in failed: every name kept with it is looked
// up again.
void address_forget(const struct in_addr &in) {
  const std::lock_guard<std::mutex> held(names.m);
  for (kept_name &row : names.rows)
    if (row.name[0] != '\0' && row.in.s_addr == in.s_addr) row.name[0] = '\0';
}

// Whether in is the failure address that a failed lookup gives.
bool failure_address(const struct in_addr &in) {
  ip_conv resolved, failure;
  resolved.in = in;
  inet_aton(FAILURE_ADDRESS, &failure.in);
  return memcmp(resolved.c, failure.c, sizeof(resolved.c)) == 0;
}

// The host's first IPv4 address into *in, without a word: the kept one, or
// one looked up (within LOOKUP_LIMIT) and kept. 0; 1 when the name has none
// (an entry of another family, or no address), with *in the failure address;
// -1 when the lookup failed or took too long, with its reason in *reason.
int lookup_ipv4(const char *hostname, struct in_addr *in, int *reason) {
  tcp_resolver resolve = system_resolver;
  {
    const std::lock_guard<std::mutex> held(names.m);
    const kept_name *row = kept_row(hostname);
    if (row != nullptr) {
      *in = row->in;
      return 0;
    }
    if (names.resolve != nullptr) resolve = names.resolve;
  }
  const int result = lookup_bounded(resolve, hostname, in, reason);
  if (result != 0) {
    inet_aton(FAILURE_ADDRESS, in);
    return result;
  }
  if (!failure_address(*in)) name_keep(hostname, *in);
  return 0;
}

// The socket address of port with the IPv4 address in.
struct sockaddr_in socket_address(const struct in_addr &in, int32_t port) {
  struct sockaddr_in server_addr;  // the address connected to
  memset(&server_addr, 0, sizeof(server_addr));
  server_addr.sin_family = AF_INET;
  server_addr.sin_port = htons(static_cast<uint16_t>(port));
  server_addr.sin_addr = in;
  return server_addr;
}

// Whether the peer of a connection that stands has closed it or sent
// anything before any request: such a one is no use for a request.
bool peer_has_spoken(int conn_fd) {
  char b;
  const ssize_t n = recv(conn_fd, &b, sizeof(b), MSG_PEEK | MSG_DONTWAIT);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

struct in_addr hostname_to_ip(const char *hostname) {
  struct in_addr result;
  int reason = 0;
  if (lookup_ipv4(hostname, &result, &reason) < 0)
    diag(DIAG_TCP_NAPAKA, 0, "gethostbyname: %s\n", hstrerror(reason));
  return result;
}

int spawn_conn(const char *address, int32_t port) {
  struct in_addr in;  // the address connected to
  const bool named = inet_pton(AF_INET, address, &in) != 1;
  vzrok = 0;
  if (named) {
    diag(DIAG_TCP, 0, "%s is not an IPv4, trying to resolve ...\n", address);
    in = hostname_to_ip(address);
    if (failure_address(in)) {
      vzrok = TCP_VZROK_IME;
      diag(DIAG_TCP_NAPAKA, 0, "failed to resolve.\n");
      return -1;
    }
    diag(DIAG_TCP, 0, "resolved to  %s.\n", inet_ntoa(in));
  }
  const struct sockaddr_in server_addr = socket_address(in, port);

  const int conn_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (conn_fd < 0) {
    diag(DIAG_TCP_NAPAKA, 0, "socket: %s\n", strerror(errno));
    return -1;
  }
  // On a non-blocking socket the connection is normally still being set up
  // when connect returns; its outcome comes later.
  int failure = 0;  // why the connection failed, an errno value
  if (connect(conn_fd, reinterpret_cast<const struct sockaddr *>(&server_addr), sizeof(server_addr)) != 0)
    failure = errno == EINPROGRESS ? connect_outcome(conn_fd, monotonic_now()) : errno;
  if (failure != 0) {
    vzrok = failure;
    diag(DIAG_TCP_NAPAKA, 0, "connect: %s\n", strerror(failure));
    close(conn_fd);
    if (named) address_forget(in);
    return -1;
  }
  return conn_fd;
}

int start_conn(const char *address, int32_t port, prepared_conn *p) {
  *p = NO_PREPARED_CONN;
  vzrok = 0;
  struct in_addr in;  // the address connected to
  if (inet_pton(AF_INET, address, &in) != 1) {
    int reason = 0;
    if (lookup_ipv4(address, &in, &reason) != 0 || failure_address(in)) return -1;
    p->named = true;
    p->resolved = in;
  }
  const struct sockaddr_in server_addr = socket_address(in, port);
  const int conn_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (conn_fd < 0) return -1;
  p->start = monotonic_now();
  if (connect(conn_fd, reinterpret_cast<const struct sockaddr *>(&server_addr), sizeof(server_addr)) != 0 &&
      errno != EINPROGRESS) {
    close(conn_fd);
    if (p->named) address_forget(in);
    return -1;
  }
  p->fd = conn_fd;
  return 0;
}

int finish_conn_quiet(prepared_conn *p) {
  vzrok = 0;
  const int fd = p->fd;
  p->fd = -1;
  if (fd < 0) return -1;
  const bool connected = connect_outcome(fd, p->start) == 0;
  if (!connected || peer_has_spoken(fd)) {
    close(fd);
    if (!connected && p->named) address_forget(p->resolved);
    return -1;
  }
  return fd;
}

void finish_conn_lines(const prepared_conn *p, const char *address) {
  // The lines of the lookup that was made at the start, at the point where
  // a fresh connection writes them.
  if (p->named) {
    diag(DIAG_TCP, 0, "%s is not an IPv4, trying to resolve ...\n", address);
    diag(DIAG_TCP, 0, "resolved to  %s.\n", inet_ntoa(p->resolved));
  }
}

int finish_conn(prepared_conn *p, const char *address) {
  const int fd = finish_conn_quiet(p);
  if (fd >= 0) finish_conn_lines(p, address);
  *p = NO_PREPARED_CONN;
  return fd;
}

int await_answer(int conn_fd, const struct timespec &sent) {
  for (struct timespec now = monotonic_now(); !limit_passed(sent, now, TIME_LIMIT); now = monotonic_now()) {
    char b;
    const ssize_t n = recv(conn_fd, &b, sizeof(b), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return 1;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 0;
    wait_ready(conn_fd, POLLIN, sent, TIME_LIMIT, now);
  }
  return 1;
}

void drop_conn(prepared_conn *p) {
  if (p->fd >= 0) close(p->fd);
  *p = NO_PREPARED_CONN;
}

void tcp_resolver_set(tcp_resolver resolve) {
  const std::lock_guard<std::mutex> held(names.m);
  names.resolve = resolve;
  for (kept_name &row : names.rows) row.name[0] = '\0';
  names.next = 0;
}

unsigned tcp_lookups_pending() { return lookups_pending; }

void await_readable(int conn_fd, const struct timespec &sent) {
  const struct timespec now = monotonic_now();
  if (!limit_passed(sent, now, TIME_LIMIT)) wait_ready(conn_fd, POLLIN, sent, TIME_LIMIT, now);
}

int kill_conn(int conn_fd) {
  int result = 0;
  // A connection that the peer reset (or refused) is no longer connected:
  // it has ended already, and there is nothing to shut down (ENOTCONN). Any
  // other failure is reported; the descriptor is closed all the same.
  if (shutdown(conn_fd, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    diag(DIAG_TCP_NAPAKA, 0, "shutdown: %s\n", strerror(errno));
    result = -1;
  }
  if (close(conn_fd) != 0) {
    diag(DIAG_TCP_NAPAKA, 0, "close: %s\n", strerror(errno));
    result = -1;
  }
  return result;
}

namespace {

// read_until_limited with the receive buffer c of size + 1 bytes.
int read_into(int conn_fd, FILE *out, const read_limit *limit, const char *ma, uint64_t max_bytes,
              uint64_t *received, char *c, size_t size) {
  const size_t ma_len = ma != nullptr ? strlen(ma) : 0;
  const size_t read_max = ma != nullptr ? PEEK_MAX : size;
  uint32_t match = 0;  // how many bytes of the terminator have arrived in a row
  uint64_t got = 0;
  uint64_t since_start = 0;  // bytes that arrived since the count began
  int result = 0;
  struct timespec start = limit->start, stop;  // when the count began, and now

  // A budget of 0 is reached before anything is read.
  if (max_bytes == 0) goto read_until_end;

  for (;;) {
    // Never more than is still owed, nor past a terminator: bytes beyond
    // either stay on the socket.
    const uint64_t owed = max_bytes - got;
    const size_t want = owed < read_max ? static_cast<size_t>(owed) : read_max;
    const ssize_t n = ma != nullptr ? take_through_terminator(conn_fd, c, want, ma, ma_len, &match)
                                    : read(conn_fd, c, want);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      vzrok = errno;
      diag(DIAG_TCP_NAPAKA, 95, "%s@./tcp:%d read(): %s%d\n", "read_until", 95, strerror(errno),
           static_cast<int>(n));
      result = 1;
      goto read_until_end;
    }
    if (n == 0) {
      vzrok = TCP_VZROK_ZAPRTO;
      diag(DIAG_TCP, 99, "%s@./tcp:%d read(): server closed connection\n", "read_until", 99);
      goto read_until_end;
    }
    stop = monotonic_now();
    if (n > 0) {
      fwrite(c, 1, static_cast<size_t>(n), out);
      got += static_cast<uint64_t>(n);
      if (got >= max_bytes) goto read_until_end;
      if (ma != nullptr && match == ma_len) goto read_until_end;
      since_start += static_cast<uint64_t>(n);
      if (limit->progress > 0 && since_start >= limit->progress) {
        // Progress: the count begins anew.
        start = stop;
        since_start = 0;
        continue;
      }
      // Bytes that are no progress do not hold the limit off, however
      // steadily they come.
      if (!limit_passed(start, stop, limit->timeout)) continue;
    }
    if (limit_passed(start, stop, limit->timeout)) {
      vzrok = ETIMEDOUT;
      diag(DIAG_TCP_NAPAKA, 121, "%s@./tcp:%d E_TIMEOUT %ld-%ld>%u\n", "read_until", 121,
           static_cast<long>(stop.tv_sec), static_cast<long>(start.tv_sec), limit->timeout);
      result = 2;
      goto read_until_end;
    }
    wait_ready(conn_fd, POLLIN, start, limit->timeout, stop);
  }

read_until_end:
  if (received != nullptr) *received = got;
  return result;
}

// Each buffer in a frame of its own, so a thread with small reads never has
// the large one on its stack.
__attribute__((noinline)) int read_large(int conn_fd, FILE *out, const read_limit *limit, const char *ma,
                                         uint64_t max_bytes, uint64_t *received) {
  char c[READ_MAX + 1];  // the receive buffer
  return read_into(conn_fd, out, limit, ma, max_bytes, received, c, READ_MAX);
}

__attribute__((noinline)) int read_small(int conn_fd, FILE *out, const read_limit *limit, const char *ma,
                                         uint64_t max_bytes, uint64_t *received) {
  char c[READ_SMALL_MAX + 1];  // the receive buffer
  return read_into(conn_fd, out, limit, ma, max_bytes, received, c, read_size);
}

}  // namespace

void tcp_branje_omeji(size_t bajtov) {
  if (bajtov == 0) read_size = READ_MAX;
  else read_size = bajtov < READ_SMALL_MAX ? bajtov : READ_SMALL_MAX;
}

int read_until_limited(int conn_fd, FILE *out, const read_limit *limit, const char *ma, uint64_t max_bytes,
                       uint64_t *received) {
  if (read_size < READ_MAX) return read_small(conn_fd, out, limit, ma, max_bytes, received);
  return read_large(conn_fd, out, limit, ma, max_bytes, received);
}

int read_until_counted(int conn_fd, FILE *out, uint32_t timeout, const char *ma, uint64_t max_bytes,
                       uint64_t *received) {
  // Every byte is progress: the limit counts time without any arriving.
  const read_limit limit = {timeout, 1, monotonic_now()};
  return read_until_limited(conn_fd, out, &limit, ma, max_bytes, received);
}

int read_until(int conn_fd, FILE *out, uint32_t timeout, const char *ma, uint64_t max_bytes) {
  return read_until_counted(conn_fd, out, timeout, ma, max_bytes, nullptr);
}

ssize_t peek_arrived(int conn_fd, char *buf, size_t size) {
  return recv(conn_fd, buf, size, MSG_PEEK | MSG_DONTWAIT);
}

ssize_t take_arrived(int conn_fd, char *buf, size_t n) { return recv(conn_fd, buf, n, MSG_DONTWAIT); }

int tcp_vzrok() { return vzrok; }

int sync_write(int conn_fd, const char *req, int32_t len, uint32_t timeout) {
  const size_t total = len > 0 ? static_cast<size_t>(len) : 0;
  size_t sent = 0;
  const struct timespec start = monotonic_now();  // the first attempt

  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone away gives an error, not SIGPIPE.
    const ssize_t n = send(conn_fd, req + sent, total - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      // A short write leaves the rest for the next round.
      sent += static_cast<size_t>(n);
      if (sent >= total) return 0;
      continue;
    }
    if (errno == EBADF) {
      diag(DIAG_TCP_NAPAKA, 0, "tcp: sync_write: write EBADF: %s\n", strerror(errno));
      return -1;
    }
    // Refused or reset: the read that follows sees it.
    if (errno != EAGAIN && errno != EINTR) return 0;
    const struct timespec stop = monotonic_now();
    if (limit_passed(start, stop, timeout)) {
      diag(DIAG_TCP_NAPAKA, 0, "tcp: sync_write: E_TIMEOUT %ld-%ld>%u\n", static_cast<long>(stop.tv_sec),
           static_cast<long>(start.tv_sec), timeout);
      return -2;
    }
    wait_ready(conn_fd, POLLOUT, start, timeout, stop);
  }
}
