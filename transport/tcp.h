// IPv4 TCP connections with time limits, over non-blocking sockets. A
// connection is a plain descriptor that the caller owns. Between calls only
// the addresses of host names are kept: a name is looked up once per run,
// and again after a failure to connect to its address. Diagnostics go
// through diag, in this layer's own forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <netinet/in.h>
#include <sys/types.h>

// Every time limit runs on the monotonic clock (monotonic_now).
#include "transport/clock.h"

// An IPv4 address seen two ways, to compare addresses byte for byte.
union ip_conv {
  struct in_addr in;  // as the socket calls take it
  uint8_t c[4];       // its four bytes in network order
};

// The host's first IPv4 address, or the failure address 0.9.9.0: the one
// kept from an earlier lookup, else one looked up on a helper thread and
// waited for at most LOOKUP_LIMIT seconds (limits.h); a lookup that takes
// longer fails as one the resolver could not answer at the time.
struct in_addr hostname_to_ip(const char *hostname);

// A resolver: hostname's first IPv4 address into *in. 0; 1 when the name
// has no IPv4 address; -1 when the lookup failed, with its h_errno reason in
// *reason. It may be called on any thread, several at once.
typedef int (*tcp_resolver)(const char *hostname, struct in_addr *in, int *reason);

// From now on names are looked up with resolve (null: the system's,
// gethostbyname_r), and every kept address is forgotten. For tests, which
// give names whose lookups they count, fail or hold.
void tcp_resolver_set(tcp_resolver resolve);

// Lookups that took too long and whose helper threads have not yet ended;
// while LOOKUPS_PENDING_MAX of them hang, a new lookup fails at once.
unsigned tcp_lookups_pending();
constexpr unsigned LOOKUPS_PENDING_MAX = 4;

// A time limit on a read, on the monotonic clock: it passes when the
// seconds count has advanced by more than timeout since start. Every
// progress bytes that arrive start it anew; with progress 0 nothing does,
// and the limit holds for the read as a whole.
struct read_limit {
  uint32_t timeout;       // seconds
  uint64_t progress;      // bytes that count as progress, 0: none does
  struct timespec start;  // when the count began
};

// A new non-blocking connection that stands, or -1. It waits up to the time
// limit (TIME_LIMIT) for the connection to be set up; a refused, unreachable
// or timed-out one is reported with the system's reason.
int spawn_conn(const char *address, int32_t port);

// A connection set up ahead of its request: started without a word, its
// outcome waited for only when the request is due, so that its handshake
// overlaps other work. fd is -1 when there is none.
struct prepared_conn {
  int fd;                   // the connection being set up, or -1
  bool named;               // the address was a host name, looked up at the start
  struct in_addr resolved;  // what the name resolved to
  struct timespec start;    // when the connecting began
};

// An empty prepared connection.
constexpr prepared_conn NO_PREPARED_CONN = {-1, false, {}, {}};

// The first half of spawn_conn, silent: the lookup, the socket and the
// non-blocking connect to address:port. 0 with the connection in *p, or -1
// with p->fd -1 when a step failed (the caller connects afresh, with the
// messages that that brings).
int start_conn(const char *address, int32_t port, prepared_conn *p);

// The second half: waits for the outcome of *p until the time limit
// (TIME_LIMIT) since its start, and checks that it stands and that the peer
// has neither closed nor sent anything. The descriptor, after the lookup's
// lines that spawn_conn would have written for address, or -1 with nothing
// written (the descriptor is closed: refused, reset or timed out). *p is
// empty afterwards in either case.
int finish_conn(prepared_conn *p, const char *address);

// finish_conn in two halves: the wait and the check without a word (the
// descriptor or -1; *p keeps what the lookup found, its fd -1), and the
// lookup's lines, written once the connection is put to use.
int finish_conn_quiet(prepared_conn *p);
void finish_conn_lines(const prepared_conn *p, const char *address);

// Waits, without a word, for the first byte of the answer to a request
// sent on conn_fd at sent, up to the time limit (TIME_LIMIT) since then. 1
// when a byte has arrived or the limit passed (the reading that follows
// tells which), 0 when the peer closed or reset the connection first.
int await_answer(int conn_fd, const struct timespec &sent);

// Waits once, without a word, until something can be read on conn_fd (or
// it has failed), up to the time limit (TIME_LIMIT) since sent: the answer
// to a request just sent is then read without a first try that finds
// nothing. The reading that follows tells what came.
void await_readable(int conn_fd, const struct timespec &sent);

// Closes a prepared connection that is not used, silently; nothing for an
// empty one. *p is empty afterwards.
void drop_conn(prepared_conn *p);

// Shut down and close. 0, or -1 when either failed; the descriptor is
// closed in any case. A connection that is no longer connected (reset by
// the peer) counts as shut down already.
int kill_conn(int conn_fd);

// Copy what arrives into out until the terminator ma (null: none), the byte
// budget, the server's close (all three: 0), a read error (1) or timeout
// seconds without progress (2).
int read_until(int conn_fd, FILE *out, uint32_t timeout, const char *ma, uint64_t max_bytes);

// read_until that also tells how many bytes it received (received may be
// null): the way to tell a body cut short by the server's close from one
// that reached its budget.
int read_until_counted(int conn_fd, FILE *out, uint32_t timeout, const char *ma, uint64_t max_bytes,
                       uint64_t *received);

// read_until_counted under the time limit *limit (2 when it passes) in
// place of timeout seconds without any byte arriving.
int read_until_limited(int conn_fd, FILE *out, const read_limit *limit, const char *ma, uint64_t max_bytes,
                       uint64_t *received);

// Copies up to size of the bytes that have arrived on conn_fd into buf
// without taking them off the socket, and without waiting. recv's result:
// the bytes copied, 0 at the close, -1 with errno (EAGAIN: none yet).
ssize_t peek_arrived(int conn_fd, char *buf, size_t size);

// Takes n bytes that peek_arrived has seen off the socket into buf. recv's
// result.
ssize_t take_arrived(int conn_fd, char *buf, size_t n);

// The largest single read of read_until, and the largest of a thread that
// limits its reads.
constexpr size_t TCP_BRANJE_NAJVEC = 1048576;
constexpr size_t TCP_BRANJE_MALO = 65536;

// From now on read_until on the calling thread reads at most bajtov bytes at
// a time (at most TCP_BRANJE_MALO), into a receive buffer of that bound
// rather than of TCP_BRANJE_NAJVEC: a thread of its own with a small stack
// footprint (a job of the live past loop) sets it. 0: the largest again.
// Every other thread keeps the largest.
void tcp_branje_omeji(size_t bajtov);

// Send all len bytes, waiting while the socket can't take more. 0 (also when
// the peer refused or reset the connection: the next read shows it), -1 for
// a bad descriptor, -2 when timeout seconds have passed since the first
// attempt.
int sync_write(int conn_fd, const char *req, int32_t len, uint32_t timeout);

// Why the calling thread's last connection failed, for messages that name a
// failure by its cause: an errno value (ECONNREFUSED, ETIMEDOUT,
// ECONNRESET ...), TCP_VZROK_IME when the host's name could not be
// resolved, TCP_VZROK_ZAPRTO when the server closed the connection, or 0
// when nothing failed on the connection. Each new connection starts at 0.
constexpr int TCP_VZROK_IME = -1;
constexpr int TCP_VZROK_ZAPRTO = -2;
int tcp_vzrok();
