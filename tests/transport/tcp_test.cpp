#include "transport/tcp.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "scripted_server.h"
#include "transport/limits.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr char CLOSED_MESSAGE[] = "read_until@./tcp:99 read(): server closed connection\n";

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Everything that still comes on conn_fd until the server closes.
std::string rest_of_connection(int conn_fd) {
  memory_stream rest;
  memory_stream_open(&rest);
  CaptureStderr();
  read_until(conn_fd, rest.f, 2, nullptr, UINT64_MAX);
  GetCapturedStderr();
  std::string text = memory_stream_text(&rest);
  memory_stream_close(&rest);
  return text;
}

// A connection to a scripted server and a stream for what arrives on it.
struct scripted_exchange {
  scripted_server s;
  int fd = -1;
  memory_stream out;
};

bool exchange_open(scripted_exchange *x, const server_script &script) {
  memory_stream_open(&x->out);
  if (!scripted_server_start(&x->s, script)) return false;
  x->fd = spawn_conn("127.0.0.1", x->s.port);
  return x->fd >= 0;
}

// The client's side goes first, so that a holding server sees it leave.
void exchange_close(scripted_exchange *x) {
  if (x->fd >= 0) close(x->fd);
  x->fd = -1;
  scripted_server_stop(&x->s);
  memory_stream_close(&x->out);
}

// After the client's descriptor was closed: that it is. The server's thread
// is over first, so that no descriptor it opens while it ends (a sanitizer's
// runtime opens a pipe, say) can take the number meanwhile.
void closed_by_now(scripted_exchange *x) {
  const int fd = x->fd;
  x->fd = -1;
  exchange_close(x);
  EXPECT_FALSE(descriptor_open(fd));
}

// The seconds of a time-limit message, stop minus start, or -1 when text is
// not that message.
long timeout_span(const std::string &text, const std::string &prefix, uint32_t limit) {
  std::smatch m;
  const std::regex form(prefix + "E_TIMEOUT ([0-9]+)-([0-9]+)>" + std::to_string(limit) + "\n");
  if (!std::regex_match(text, m, form)) return -1;
  return std::stol(m[1]) - std::stol(m[2]);
}

TEST(SpawnConn, DottedQuadIsUsedWithoutLookup) {
  scripted_server s;
  ASSERT_TRUE(scripted_server_start(&s, {READ_TO_END, {{0, "ok"}}, END_CLOSE}));
  CaptureStderr();
  const int fd = spawn_conn("127.0.0.1", s.port);
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sync_write(fd, "hi", 2, 2), 0);
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(rest_of_connection(fd), "ok");
  scripted_server_stop(&s);
  EXPECT_EQ(s.request, "hi");
  EXPECT_EQ(s.connections, 1);
  close(fd);
}

TEST(SpawnConn, HostNameIsResolvedOnEveryCall) {
  scripted_server s;
  ASSERT_TRUE(scripted_server_start(&s, {READ_NOTHING, {{0, "ok"}}, END_CLOSE}));
  CaptureStderr();
  const int fd = spawn_conn("localhost", s.port);
  EXPECT_EQ(GetCapturedStderr(),
            "localhost is not an IPv4, trying to resolve ...\nresolved to  127.0.0.1.\n");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(rest_of_connection(fd), "ok");
  scripted_server_stop(&s);
  EXPECT_EQ(kill_conn(fd), 0);
}

TEST(SpawnConn, FailedLookupGivesNoDescriptor) {
  // A name that begins like a dotted quad is refused by the resolver
  // without asking any name server.
  const size_t open_before = open_descriptors();
  CaptureStderr();
  EXPECT_EQ(spawn_conn("127.0.0.1:8080", 80), -1);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("127.0.0.1:8080 is not an IPv4, trying to resolve ...\ngethostbyname: ", 0), 0u)
      << err;
  EXPECT_TRUE(err.ends_with("\nfailed to resolve.\n")) << err;
  EXPECT_EQ(open_descriptors(), open_before);
}

TEST(SpawnConn, NameThatResolvesToTheFailureAddressCountsAsUnresolved) {
  // "0.9.2304" is no dotted quad for inet_pton, but the resolver reads it as
  // the numeric address 0.9.9.0 without asking any name server.
  CaptureStderr();
  EXPECT_EQ(spawn_conn("0.9.2304", 80), -1);
  EXPECT_EQ(GetCapturedStderr(), "0.9.2304 is not an IPv4, trying to resolve ...\nfailed to resolve.\n");
}

TEST(SpawnConn, ConnectFailingAtOnceClosesTheSocket) {
  // The loopback network's broadcast address: connect fails before anything
  // is sent.
  const size_t open_before = open_descriptors();
  CaptureStderr();
  EXPECT_EQ(spawn_conn("127.255.255.255", 80), -1);
  EXPECT_EQ(GetCapturedStderr(), std::string("connect: ") + strerror(ENETUNREACH) + "\n");
  EXPECT_EQ(open_descriptors(), open_before);
}

TEST(KillConn, ClosesAfterAnOrderlyExchange) {
  scripted_exchange x;
  ASSERT_TRUE(exchange_open(&x, {READ_NOTHING, {{0, "x"}}, END_HOLD}));
  EXPECT_EQ(read_until(x.fd, x.out.f, 2, nullptr, 1), 0);
  CaptureStderr();
  EXPECT_EQ(kill_conn(x.fd), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  closed_by_now(&x);
}

// A socket that is not connected (never, or no longer: the peer reset it)
// has ended already: nothing to shut down and nothing to report. Any other
// failure of the shutdown is reported; the descriptor is closed either way.
TEST(KillConn, EndedConnectionsAreQuietOtherFailuresReported) {
  enum descriptor_kind { NEVER_CONNECTED, RESET_BY_PEER, NO_SOCKET };
  const struct {
    descriptor_kind kind;
    int result;
    std::string message;
  } cases[] = {
      {NEVER_CONNECTED, 0, ""},
      {RESET_BY_PEER, 0, ""},
      {NO_SOCKET, -1, std::string("shutdown: ") + strerror(ENOTSOCK) + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    scripted_exchange x;
    int fd = -1;
    int ends[2] = {-1, -1};  // the pipe of NO_SOCKET
    if (c.kind == NEVER_CONNECTED) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
    } else if (c.kind == RESET_BY_PEER) {
      // The server resets once it has the request, when the connection stands.
      ASSERT_TRUE(exchange_open(&x, {READ_REQUEST, {}, END_RESET}));
      CaptureStderr();
      EXPECT_EQ(sync_write(x.fd, REQUEST_END, sizeof(REQUEST_END) - 1, 1), 0);
      EXPECT_EQ(read_until(x.fd, x.out.f, 2, nullptr, UINT64_MAX), 1);
      GetCapturedStderr();
      fd = x.fd;
      x.fd = -1;
    } else {
      ASSERT_EQ(pipe(ends), 0);
      fd = ends[0];
    }
    ASSERT_GE(fd, 0);
    CaptureStderr();
    EXPECT_EQ(kill_conn(fd), c.result);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    if (ends[1] >= 0) close(ends[1]);
    // The server's thread is over before the descriptor is looked at.
    exchange_close(&x);
    EXPECT_FALSE(descriptor_open(fd));
  }
}

TEST(SpawnConn, RefusedConnectionGivesNoDescriptor) {
  const size_t open_before = open_descriptors();
  CaptureStderr();
  EXPECT_EQ(spawn_conn("127.0.0.1", unused_port()), -1);
  EXPECT_EQ(GetCapturedStderr(), std::string("connect: ") + strerror(ECONNREFUSED) + "\n");
  EXPECT_EQ(open_descriptors(), open_before);
}

// Fills the queue of listener on port with connections until one is not
// set up within a moment: the listener then drops further connection
// requests. Whether it filled; the connections are in *queued.
bool fill_queue(int listener, uint16_t port, std::vector<int> *queued) {
  if (listen(listener, 0) != 0) return false;
  bool full = false;
  for (int i = 0; i < 16 && !full; i++) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a));
    struct pollfd p = {fd, POLLOUT, 0};
    full = poll(&p, 1, 200) == 0;
    queued->push_back(fd);
  }
  return full;
}

// A listener whose queue of connections is full drops further connection
// requests, so a connection to it is never set up: spawn_conn gives up after
// the time limit without spending the processor.
TEST(SpawnConn, ConnectionNotSetUpInTimeGivesNoDescriptor) {
  uint16_t port = 0;
  const int listener = scripted_listen("127.0.0.1", 0, 0, &port);
  ASSERT_GE(listener, 0);
  std::vector<int> queued;
  ASSERT_TRUE(fill_queue(listener, port, &queued)) << "the listener's queue did not fill";
  const size_t open_before = open_descriptors();
  const double wall = wall_seconds(), cpu = thread_cpu_seconds();
  CaptureStderr();
  EXPECT_EQ(spawn_conn("127.0.0.1", port), -1);
  EXPECT_EQ(GetCapturedStderr(), std::string("connect: ") + strerror(ETIMEDOUT) + "\n");
  const double waited = wall_seconds() - wall, spent = thread_cpu_seconds() - cpu;
  // The limit passes after TIME_LIMIT to TIME_LIMIT + 1 seconds.
  EXPECT_GE(waited, TIME_LIMIT);
  EXPECT_LT(waited, at_most(TIME_LIMIT + 1));
  EXPECT_LT(spent, 0.2);
  EXPECT_EQ(open_descriptors(), open_before);
  for (int fd : queued) close(fd);
  close(listener);
}

// A prepared connection to a scripted server: started without a word,
// finished when it is to be used, with the lookup's lines of a host name
// written then, as spawn_conn writes them.
struct prepared_case {
  const char *name;
  const char *address;
  server_script script;
  bool stands;           // finish_conn gives the descriptor
  std::string messages;  // what finish_conn writes
};

const prepared_case prepared_cases[] = {
    {"dotted quad", "127.0.0.1", {READ_TO_END, {{0, "ok"}}, END_CLOSE}, true, ""},
    {"host name, looked up at the start",
     "localhost",
     {READ_TO_END, {{0, "ok"}}, END_CLOSE},
     true,
     "localhost is not an IPv4, trying to resolve ...\nresolved to  127.0.0.1.\n"},
    {"closed by the server before its use", "127.0.0.1", {READ_NOTHING, {}, END_CLOSE}, false, ""},
    {"reset by the server before its use", "127.0.0.1", {READ_NOTHING, {}, END_RESET}, false, ""},
    {"the server spoke before any request", "localhost", {READ_NOTHING, {{0, "hello"}}, END_HOLD}, false, ""},
};

// Waits up to a bound for what the server does to a connection that is
// still unused: bytes, its close or a reset.
void await_peer(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  poll(&p, 1, SERVER_WAIT_MS);
}

TEST(PreparedConn, FinishedWhenUsed) {
  for (const prepared_case &c : prepared_cases) {
    SCOPED_TRACE(c.name);
    const size_t open_before = open_descriptors();
    scripted_server s;
    ASSERT_TRUE(scripted_server_start(&s, c.script));
    prepared_conn p;
    CaptureStderr();
    ASSERT_EQ(start_conn(c.address, s.port, &p), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    if (!c.stands) await_peer(p.fd);
    CaptureStderr();
    const int fd = finish_conn(&p, c.address);
    EXPECT_EQ(GetCapturedStderr(), c.messages);
    EXPECT_EQ(p.fd, -1);
    EXPECT_EQ(fd >= 0, c.stands);
    if (fd >= 0) {
      EXPECT_EQ(sync_write(fd, "hi", 2, 2), 0);
      shutdown(fd, SHUT_WR);
      EXPECT_EQ(rest_of_connection(fd), "ok");
      close(fd);
    }
    scripted_server_stop(&s);
    EXPECT_EQ(s.connections, 1);
    EXPECT_EQ(s.request, c.stands ? "hi" : "");
    EXPECT_EQ(open_descriptors(), open_before);
  }
}

// Starts that fail say nothing and leave nothing open; a connection refused
// after its start is found out, silently, when it is finished.
TEST(PreparedConn, FailuresAreSilent) {
  const size_t open_before = open_descriptors();
  const char *unresolved[] = {"127.0.0.1:8080", "0.9.2304"};
  prepared_conn p;
  CaptureStderr();
  for (const char *address : unresolved) EXPECT_EQ(start_conn(address, 80, &p), -1) << address;
  EXPECT_EQ(p.fd, -1);
  EXPECT_EQ(start_conn("127.255.255.255", 80, &p), -1);
  EXPECT_EQ(p.fd, -1);
  EXPECT_EQ(finish_conn(&p, "127.255.255.255"), -1);
  if (start_conn("127.0.0.1", unused_port(), &p) == 0) {
    EXPECT_EQ(finish_conn(&p, "127.0.0.1"), -1);
  }
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(p.fd, -1);
  EXPECT_EQ(open_descriptors(), open_before);
}

// One never set up waits until the time limit counted from its start, not
// from its use, and is closed without a word. Used before the limit has
// passed, it waits for the rest of it; used once it has passed for sure, it
// ends at once, where counted from the use it would wait the whole limit.
TEST(PreparedConn, NotSetUpInTimeIsClosedSilently) {
  for (const unsigned before_use : {2u, TIME_LIMIT + 2}) {
    SCOPED_TRACE("used after " + std::to_string(before_use) + " s");
    uint16_t port = 0;
    const int listener = scripted_listen("127.0.0.1", 0, 0, &port);
    ASSERT_GE(listener, 0);
    std::vector<int> queued;
    ASSERT_TRUE(fill_queue(listener, port, &queued)) << "the listener's queue did not fill";
    const size_t open_before = open_descriptors();
    const double wall = wall_seconds();
    prepared_conn p;
    CaptureStderr();
    ASSERT_EQ(start_conn("127.0.0.1", port, &p), 0);
    sleep(before_use);
    const double used = wall_seconds();
    EXPECT_EQ(finish_conn(&p, "127.0.0.1"), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    const double waited = wall_seconds() - wall, after_use = wall_seconds() - used;
    EXPECT_GE(waited, TIME_LIMIT);
    if (before_use > TIME_LIMIT + 1) {
      EXPECT_LT(after_use, TIME_LIMIT);
    } else {
      EXPECT_LT(waited, at_most(TIME_LIMIT + 1));
    }
    EXPECT_EQ(open_descriptors(), open_before);
    for (int fd : queued) close(fd);
    close(listener);
  }
}

// One that is never used is closed with nothing sent on it.
TEST(PreparedConn, DroppedUnusedSendsNothing) {
  const size_t open_before = open_descriptors();
  scripted_server s;
  ASSERT_TRUE(scripted_server_start(&s, {READ_TO_END, {}, END_CLOSE}));
  prepared_conn p;
  CaptureStderr();
  ASSERT_EQ(start_conn("127.0.0.1", s.port, &p), 0);
  drop_conn(&p);
  drop_conn(&p);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(p.fd, -1);
  scripted_server_stop(&s);
  EXPECT_EQ(open_descriptors(), open_before);
  EXPECT_EQ(s.connections, 1);
  EXPECT_EQ(s.request, "");
}

// One read_until call against a server that sends the steps and closes:
// what it wrote and counted, and what it left on the connection.
struct read_case {
  const char *name;
  std::vector<reply_step> steps;
  const char *ma;
  uint64_t max_bytes;
  std::string out;
  std::string rest;
  bool saw_close;  // the call ended on the server's close
};

const read_case read_cases[] = {
    {"terminator ends the call", {{0, "abrest"}}, "ab", UINT64_MAX, "ab", "rest", false},
    {"aab does not end on ab", {{0, "aabab!"}}, "ab", UINT64_MAX, "aabab", "!", false},
    {"budget before terminator", {{0, "abcdef\n"}}, "\n", 3, "abc", "def\n", false},
    {"close before terminator", {{0, "abc"}}, "\n", UINT64_MAX, "abc", "", true},
    {"line over three arrivals",
     {{0, "HTTP/1."}, {50, "0 200"}, {50, " OK\nX-A: 1\n"}},
     "\n",
     UINT64_MAX,
     "HTTP/1.0 200 OK\n",
     "X-A: 1\n",
     false},
    {"terminator split between arrivals",
     {{0, "ab\r"}, {100, "\nrest"}},
     "\r\n",
     UINT64_MAX,
     "ab\r\n",
     "rest",
     false},
    {"partial match carried into the next arrival",
     {{0, "xa"}, {100, "b tail"}},
     "ab",
     UINT64_MAX,
     "xab",
     " tail",
     false},
    {"broken match carried into the next arrival",
     {{0, "aa"}, {100, "bab!"}},
     "ab",
     UINT64_MAX,
     "aabab",
     "!",
     false},
    {"budget inside a later arrival", {{0, "abc"}, {100, "def\n"}}, "\n", 5, "abcde", "f\n", false},
    {"terminator and what follows in one arrival",
     {{0, "line\nnext line\nbody"}},
     "\n",
     UINT64_MAX,
     "line\n",
     "next line\nbody",
     false},
    {"block budget within one arrival", {{0, "0123456789ABCDEF"}}, nullptr, 10, "0123456789", "ABCDEF", false},
    {"block budget over two arrivals",
     {{0, "0123"}, {100, "456789AB"}},
     nullptr,
     10,
     "0123456789",
     "AB",
     false},
    {"block until close", {{0, "hel"}, {50, "lo"}}, nullptr, UINT64_MAX, "hello", "", true},
    {"close at once", {}, nullptr, UINT64_MAX, "", "", true},
    {"budget of zero reads nothing", {{0, "xyz"}}, nullptr, 0, "", "xyz", false},
};

TEST(ReadUntil, EndsOnTerminatorBudgetOrClose) {
  for (const read_case &c : read_cases) {
    SCOPED_TRACE(c.name);
    scripted_exchange x;
    ASSERT_TRUE(exchange_open(&x, {READ_NOTHING, c.steps, END_CLOSE}));
    uint64_t received = UINT64_MAX;
    CaptureStderr();
    EXPECT_EQ(read_until_counted(x.fd, x.out.f, 2, c.ma, c.max_bytes, &received), 0);
    EXPECT_EQ(GetCapturedStderr(), c.saw_close ? CLOSED_MESSAGE : "");
    EXPECT_EQ(memory_stream_text(&x.out), c.out);
    EXPECT_EQ(received, c.out.size());
    EXPECT_EQ(rest_of_connection(x.fd), c.rest);
    exchange_close(&x);
  }
}

TEST(ReadUntil, ResetIsAReadError) {
  // The reset comes a second after the bytes, so that they are read first
  // even on a loaded machine (a reset may take unread bytes with it).
  scripted_exchange x;
  ASSERT_TRUE(exchange_open(&x, {READ_NOTHING, {{0, "par"}, {1000, ""}}, END_RESET}));
  CaptureStderr();
  EXPECT_EQ(read_until(x.fd, x.out.f, 2, nullptr, UINT64_MAX), 1);
  EXPECT_EQ(GetCapturedStderr(),
            std::string("read_until@./tcp:95 read(): ") + strerror(ECONNRESET) + "-1\n");
  EXPECT_EQ(memory_stream_text(&x.out), "par");
  exchange_close(&x);
}

// A server that sends a little and then nothing: the call gives up after
// 1 to 2 seconds without progress, keeps what came, and waits without
// spending the processor.
TEST(ReadUntil, StallEndsWithTimeLimitWithoutBusyWaiting) {
  for (const char *ma : {static_cast<const char *>(nullptr), "\n"}) {
    SCOPED_TRACE(ma == nullptr ? "block reading" : "terminator reading");
    scripted_exchange x;
    ASSERT_TRUE(exchange_open(&x, {READ_NOTHING, {{0, "par"}}, END_HOLD}));
    const double wall = wall_seconds(), cpu = thread_cpu_seconds();
    CaptureStderr();
    EXPECT_EQ(read_until(x.fd, x.out.f, 1, ma, UINT64_MAX), 2);
    const std::string err = GetCapturedStderr();
    const double waited = wall_seconds() - wall, spent = thread_cpu_seconds() - cpu;
    EXPECT_EQ(timeout_span(err, "read_until@./tcp:121 ", 1), 2) << err;
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, at_most(2.0));
    EXPECT_LT(spent, 0.2);
    EXPECT_EQ(memory_stream_text(&x.out), "par");
    exchange_close(&x);
  }
}

// Bytes that keep coming for longer than the limit, never pausing as long
// as the limit: the call completes.
TEST(ReadUntil, SteadyArrivalOutlastsTheLimit) {
  std::vector<reply_step> drip;
  const std::string text = "drip-drop\n";
  for (char b : text) drip.push_back({250, std::string(1, b)});
  for (const char *ma : {static_cast<const char *>(nullptr), "\n"}) {
    SCOPED_TRACE(ma == nullptr ? "block reading" : "terminator reading");
    scripted_exchange x;
    ASSERT_TRUE(exchange_open(&x, {READ_NOTHING, drip, END_CLOSE}));
    const double wall = wall_seconds();
    CaptureStderr();
    EXPECT_EQ(read_until(x.fd, x.out.f, 1, ma, UINT64_MAX), 0);
    EXPECT_EQ(GetCapturedStderr(), ma == nullptr ? CLOSED_MESSAGE : "");
    EXPECT_GT(wall_seconds() - wall, 2.0);
    EXPECT_EQ(memory_stream_text(&x.out), text);
    exchange_close(&x);
  }
}

// read_until_limited: progress is a number of bytes, and the count may have
// begun before the call (the header's limit runs from the request's sending).
struct limit_case {
  const char *name;
  std::vector<reply_step> steps;
  uint64_t progress;
  int started_ago;  // seconds before the call that the count began
  int result;
  size_t out_size;
  // At least, and at most on an idle machine (a test allows several times
  // that: at_most).
  double min_seconds, needed_seconds;
};

const limit_case limit_cases[] = {
    {"a KiB at a time restarts the limit",
     {{0, std::string(1024, 'k')},
      {700, std::string(1024, 'k')},
      {700, std::string(1024, 'k')},
      {700, std::string(1024, 'k')}},
     1024,
     0,
     0,
     4096,
     2.0,
     2.2},
    {"bytes short of a KiB do not",
     {{0, std::string(100, 'b')},
      {300, std::string(100, 'b')},
      {300, std::string(100, 'b')},
      {300, std::string(100, 'b')},
      {300, std::string(100, 'b')},
      {300, std::string(100, 'b')},
      {300, std::string(100, 'b')},
      {300, std::string(100, 'b')}},
     1024,
     0,
     2,
     700,
     1.0,
     2.0},
    {"without progress the limit holds for the whole read",
     {{0, "a"},
      {250, "b"},
      {250, "c"},
      {250, "d"},
      {250, "e"},
      {250, "f"},
      {250, "g"},
      {250, "h"},
      {250, "i"},
      {250, "j"}},
     0,
     0,
     2,
     8,
     1.0,
     2.0},
    // at once: at_most(0.1) stays short of the 0.5 s before the late bytes
    {"a count that began earlier has passed at once", {{500, "late"}}, 0, 5, 2, 0, 0.0, 0.1},
};

TEST(ReadUntilLimited, ProgressAndStart) {
  for (const limit_case &c : limit_cases) {
    SCOPED_TRACE(c.name);
    scripted_exchange x;
    ASSERT_TRUE(exchange_open(&x, {READ_NOTHING, c.steps, END_HOLD}));
    read_limit limit = {1, c.progress, monotonic_now()};
    limit.start.tv_sec -= c.started_ago;
    const double wall = wall_seconds();
    CaptureStderr();
    EXPECT_EQ(read_until_limited(x.fd, x.out.f, &limit, nullptr, 4096, nullptr), c.result);
    const std::string err = GetCapturedStderr();
    const double waited = wall_seconds() - wall;
    EXPECT_GE(waited, c.min_seconds);
    EXPECT_LT(waited, at_most(c.needed_seconds));
    // What came before the limit passed depends on when in its second the
    // count began: out_size is then the most that can have come.
    if (c.result == 2) {
      EXPECT_LE(memory_stream_text(&x.out).size(), c.out_size);
      EXPECT_GE(timeout_span(err, "read_until@./tcp:121 ", 1), 2) << err;
      // The line shows the monotonic clock's seconds (the wall clock's would
      // be decades away; a loaded machine may pass a few seconds meanwhile).
      std::smatch m;
      ASSERT_TRUE(std::regex_search(err, m, std::regex("E_TIMEOUT ([0-9]+)-")));
      EXPECT_LE(std::abs(std::stol(m[1]) - static_cast<long>(monotonic_now().tv_sec)), at_most(1));
    } else {
      EXPECT_EQ(memory_stream_text(&x.out).size(), c.out_size);
      EXPECT_EQ(err, "");
    }
    exchange_close(&x);
  }
}

TEST(SyncWrite, SendsEveryBytePastShortWrites) {
  // More than the socket buffers hold, to a server that starts reading
  // late: the first writes are short and the rest must follow.
  std::string big(8 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 23);
  server_script script = {READ_TO_END, {}, END_CLOSE};
  script.read_delay_ms = 300;
  script.rcvbuf = 65536;
  scripted_exchange x;
  ASSERT_TRUE(exchange_open(&x, script));
  CaptureStderr();
  EXPECT_EQ(sync_write(x.fd, big.data(), static_cast<int32_t>(big.size()), 2), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(kill_conn(x.fd), 0);
  x.fd = -1;
  exchange_close(&x);
  EXPECT_EQ(x.s.request.size(), big.size());
  EXPECT_TRUE(x.s.request == big);
}

TEST(SyncWrite, ServerThatTakesNothingRunsIntoTheLimit) {
  std::string big(4 << 20, 'x');
  server_script script = {READ_NOTHING, {}, END_HOLD};
  script.rcvbuf = 65536;
  scripted_exchange x;
  ASSERT_TRUE(exchange_open(&x, script));
  const int sndbuf = 65536;
  setsockopt(x.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  const double wall = wall_seconds(), cpu = thread_cpu_seconds();
  CaptureStderr();
  EXPECT_EQ(sync_write(x.fd, big.data(), static_cast<int32_t>(big.size()), 1), -2);
  const std::string err = GetCapturedStderr();
  const double waited = wall_seconds() - wall, spent = thread_cpu_seconds() - cpu;
  EXPECT_EQ(timeout_span(err, "tcp: sync_write: ", 1), 2) << err;
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, at_most(2.0));
  EXPECT_LT(spent, 0.2);
  exchange_close(&x);
}

TEST(SyncWrite, BadDescriptor) {
  CaptureStderr();
  EXPECT_EQ(sync_write(-1, "x", 1, 1), -1);
  EXPECT_EQ(GetCapturedStderr(), std::string("tcp: sync_write: write EBADF: ") + strerror(EBADF) + "\n");
}

// Writing to a connection the peer has reset must not raise SIGPIPE (which
// would end this test binary); the writes report nothing.
TEST(SyncWrite, ResetPeerRaisesNoSignal) {
  // The server resets once it has the request: before that, its reset could
  // come while the connection is still being set up, however briefly.
  scripted_exchange x;
  ASSERT_TRUE(exchange_open(&x, {READ_REQUEST, {}, END_RESET}));
  CaptureStderr();
  EXPECT_EQ(sync_write(x.fd, REQUEST_END, sizeof(REQUEST_END) - 1, 1), 0);
  EXPECT_EQ(read_until(x.fd, x.out.f, 2, nullptr, UINT64_MAX), 1);
  GetCapturedStderr();
  CaptureStderr();
  for (int i = 0; i < 3; i++) EXPECT_EQ(sync_write(x.fd, "more", 4, 1), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_EQ(kill_conn(x.fd), 0);
  EXPECT_EQ(GetCapturedStderr(), "");
  closed_by_now(&x);
}

// A resolver for the host-name tests: it counts its lookups, answers the
// address it is given (none: the name is unknown) and, while held, waits
// (bounded) before it answers, as a name server that does not answer.
struct fake_resolver_state {
  std::mutex m;
  std::condition_variable released;
  std::string answer = "127.0.0.1";
  bool hold = false;
  int lookups = 0;
} fake;

constexpr auto FAKE_HOLD_MAX = std::chrono::seconds(10);

int fake_resolver(const char *, struct in_addr *in, int *reason) {
  std::unique_lock<std::mutex> held(fake.m);
  fake.lookups++;
  fake.released.wait_for(held, FAKE_HOLD_MAX, [] { return !fake.hold; });
  if (fake.answer.empty()) {
    *reason = HOST_NOT_FOUND;
    return -1;
  }
  inet_pton(AF_INET, fake.answer.c_str(), in);
  return 0;
}

void fake_answer(const std::string &answer) {
  const std::lock_guard<std::mutex> held(fake.m);
  fake.answer = answer;
}

int fake_lookups() {
  const std::lock_guard<std::mutex> held(fake.m);
  return fake.lookups;
}

void fake_release() {
  {
    const std::lock_guard<std::mutex> held(fake.m);
    fake.hold = false;
  }
  fake.released.notify_all();
}

std::string resolved_lines(const char *name, const char *address) {
  return std::string(name) + " is not an IPv4, trying to resolve ...\nresolved to  " + address + ".\n";
}

// Every case starts with no name kept and the fake resolver, and leaves the
// system's resolver and no helper thread behind.
class HostNames : public testing::Test {
 protected:
  void SetUp() override {
    {
      const std::lock_guard<std::mutex> held(fake.m);
      fake.answer = "127.0.0.1";
      fake.hold = false;
      fake.lookups = 0;
    }
    tcp_resolver_set(fake_resolver);
  }
  void TearDown() override {
    fake_release();
    for (int i = 0; i < 100 && tcp_lookups_pending() > 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tcp_lookups_pending(), 0u);
    tcp_resolver_set(nullptr);
  }
};

// One lookup serves every connection while they succeed; the lines of the
// lookup are written on every call all the same, fresh or prepared.
TEST_F(HostNames, LookedUpOncePerRun) {
  scripted_server s;
  ASSERT_TRUE(scripted_server_start(&s, {READ_NOTHING, {}, END_CLOSE}));
  for (int call = 0; call < 3; call++) {
    CaptureStderr();
    const int fd = spawn_conn("kanal.test", s.port);
    EXPECT_EQ(GetCapturedStderr(), resolved_lines("kanal.test", "127.0.0.1"));
    ASSERT_GE(fd, 0);
    close(fd);
  }
  prepared_conn p;
  ASSERT_EQ(start_conn("kanal.test", s.port, &p), 0);
  CaptureStderr();
  const int fd = finish_conn(&p, "kanal.test");
  EXPECT_EQ(GetCapturedStderr(), resolved_lines("kanal.test", "127.0.0.1"));
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  scripted_server_stop(&s);
  EXPECT_EQ(fake_lookups(), 1);
}

// A lookup that finds no usable address is not kept: the next call looks
// the name up again.
struct failed_lookup_case {
  const char *name;
  const char *answer;  // empty: the name is unknown
  std::string messages;
};

const failed_lookup_case failed_lookup_cases[] = {
    {"unknown name", "",
     "kanal.test is not an IPv4, trying to resolve ...\ngethostbyname: Unknown host\nfailed to resolve.\n"},
    {"the failure address", "0.9.9.0",
     "kanal.test is not an IPv4, trying to resolve ...\nfailed to resolve.\n"},
};

TEST_F(HostNames, FailedLookupIsNotKept) {
  for (const failed_lookup_case &c : failed_lookup_cases) {
    SCOPED_TRACE(c.name);
    tcp_resolver_set(fake_resolver);
    const int before = fake_lookups();
    fake_answer(c.answer);
    for (int call = 1; call <= 2; call++) {
      CaptureStderr();
      EXPECT_EQ(spawn_conn("kanal.test", 80), -1);
      EXPECT_EQ(GetCapturedStderr(), c.messages);
      EXPECT_EQ(fake_lookups(), before + call);
    }
    prepared_conn p;
    EXPECT_EQ(start_conn("kanal.test", 80, &p), -1);
    EXPECT_EQ(fake_lookups(), before + 3);
  }
}

// The kept address stops answering (its server is gone) and the name now
// has another: the failed connection makes the next one look it up again,
// whether the failure came to a fresh connection or to a prepared one.
TEST_F(HostNames, LookedUpAgainAfterAFailureToConnect) {
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared connection" : "fresh connection");
    tcp_resolver_set(fake_resolver);
    fake_answer("127.0.0.1");
    const int before = fake_lookups();
    scripted_server first;
    ASSERT_TRUE(scripted_server_start(&first, {READ_NOTHING, {}, END_CLOSE}));
    const uint16_t port = first.port;
    CaptureStderr();
    const int fd = spawn_conn("kanal.test", port);
    GetCapturedStderr();
    ASSERT_GE(fd, 0);
    close(fd);
    scripted_server_stop(&first);

    // The name has moved to 127.0.0.2, where the same port answers.
    fake_answer("127.0.0.2");
    uint16_t moved_port = 0;
    const int moved = scripted_listen("127.0.0.2", port, 0, &moved_port);
    ASSERT_GE(moved, 0);
    CaptureStderr();
    if (prepared) {
      prepared_conn p;
      // Refused at once or found out when finished: either way, silently.
      if (start_conn("kanal.test", port, &p) == 0) {
        EXPECT_EQ(finish_conn(&p, "kanal.test"), -1);
      }
      EXPECT_EQ(GetCapturedStderr(), "");
    } else {
      EXPECT_EQ(spawn_conn("kanal.test", port), -1);
      EXPECT_EQ(GetCapturedStderr(),
                resolved_lines("kanal.test", "127.0.0.1") + "connect: " + strerror(ECONNREFUSED) + "\n");
    }
    EXPECT_EQ(fake_lookups(), before + 1);

    CaptureStderr();
    const int again = spawn_conn("kanal.test", port);
    EXPECT_EQ(GetCapturedStderr(), resolved_lines("kanal.test", "127.0.0.2"));
    EXPECT_GE(again, 0);
    if (again >= 0) close(again);
    close(moved);
    EXPECT_EQ(fake_lookups(), before + 2);
  }
}

// A resolver that does not answer is given up on after the lookup's limit,
// as a lookup that failed for the time being; while LOOKUPS_PENDING_MAX of
// them hang, a further lookup fails at once, without a new thread.
TEST_F(HostNames, LookupThatHangsIsBounded) {
  {
    const std::lock_guard<std::mutex> held(fake.m);
    fake.hold = true;
  }
  const std::string given_up =
      "kanal.test is not an IPv4, trying to resolve ...\ngethostbyname: Host name lookup failure\nfailed to resolve.\n";
  std::vector<int> results(LOOKUPS_PENDING_MAX, 0);
  std::vector<double> spans(LOOKUPS_PENDING_MAX, 0);
  std::vector<std::thread> waiters;
  CaptureStderr();
  for (unsigned k = 0; k < LOOKUPS_PENDING_MAX; k++)
    waiters.emplace_back([k, &results, &spans] {
      const double start = wall_seconds();
      results[k] = spawn_conn("kanal.test", 80);
      spans[k] = wall_seconds() - start;
    });
  for (std::thread &t : waiters) t.join();
  std::string err = GetCapturedStderr();
  for (unsigned k = 0; k < LOOKUPS_PENDING_MAX; k++) {
    EXPECT_EQ(results[k], -1);
    EXPECT_GE(spans[k], LOOKUP_LIMIT - 0.1);
    EXPECT_LT(spans[k], LOOKUP_LIMIT + 2.0);
  }
  std::string all_given_up;
  for (unsigned k = 0; k < LOOKUPS_PENDING_MAX; k++) all_given_up += given_up;
  std::sort(err.begin(), err.end());
  std::sort(all_given_up.begin(), all_given_up.end());
  EXPECT_EQ(err, all_given_up);  // the same lines, however the threads mixed them
  EXPECT_EQ(tcp_lookups_pending(), LOOKUPS_PENDING_MAX);

  const int lookups = fake_lookups();
  const double start = wall_seconds();
  CaptureStderr();
  EXPECT_EQ(spawn_conn("kanal.test", 80), -1);
  EXPECT_EQ(GetCapturedStderr(), given_up);
  EXPECT_LT(wall_seconds() - start, 1.0);
  EXPECT_EQ(fake_lookups(), lookups);
}

}  // namespace
