#include "transport/http.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "snemko_config.h"
#include "transport/limits.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr char CLOSED[] = "read_until@./tcp:99 read(): server closed connection\n";
constexpr char RESET[] = "read_until@./tcp:95 read(): Connection reset by peer-1\n";
constexpr char BODY_START[] = "[HROSC] http_get@snemko:330 Začetek telesa odgovora. Berem in pišem.\n";
constexpr char NO_LENGTH[] = "[HROSC] http_get@snemko:328 Manjka Content-Length, berem do konca.\n";
constexpr char BODY_DONE[] = "[HROSC] http_get@snemko:339 Prejel in uspešno shranil/prebral HTTP odgovor.\n";
constexpr char HEADER_FAILED[] = "[NAPAKA] http_get@snemko:316 Branje headerja ni uspelo!\n";
constexpr char BODY_FAILED[] = "[NAPAKA] http_get@snemko:336 Branje in pisanje telesa odgovora ni uspelo!\n";
constexpr char OVER_CAP[] = "[NAPAKA] http_get@snemko:333 odgovor je večji od 4 MiB\n";
constexpr char FRAMED[] =
    "[NAPAKA] http_get@snemko:920 odgovor ima Transfer-Encoding: telo v okvirjih ni podprto.\n";

std::string length_line(int64_t n) {
  return "[HROSC] http_get@snemko:322 Pridobil " + std::to_string(n) + " bajtni odgovor.\n";
}

// text with every "WRAPPED" replaced by port plus 2 to the 32nd (what a
// reading that wraps at 32 bits takes for port), and every "PORT" by port.
std::string fill_port(std::string text, uint16_t port) {
  const struct {
    const char *placeholder;
    uint64_t value;
  } fills[] = {{"WRAPPED", (uint64_t{1} << 32) + port}, {"PORT", port}};
  for (const auto &f : fills) {
    for (size_t at; (at = text.find(f.placeholder)) != std::string::npos;)
      text.replace(at, strlen(f.placeholder), std::to_string(f.value));
  }
  return text;
}

// The lines from the trace of the address up to the request sent; "N"
// stands for the request's length.
std::string sending_lines(const std::string &shown_address) {
  return "[HROSC] http_get@snemko:285 " + shown_address +
         "\n"
         "[HROSC] http_get@snemko:292 Povezan na strežnik.\n"
         "[HROSC] http_get@snemko:297 Pošiljam N bajtov ...\n"
         "[HROSC] http_get@snemko:304 Uspešno poslano.\n";
}

std::string request_length_as_n(const std::string &err) {
  return std::regex_replace(err, std::regex("(:297 Pošiljam )[0-9]+ "), "$1N ");
}

// The request for target on host, byte for byte; the build tag and the build
// date and time are checked by their form.
void expect_request(const std::string &request, const std::string &target, const std::string &host) {
  const std::string head = "GET /" + target + " HTTP/1.0\r\nHost: " + host +
                           "\r\nUser-Agent: Mozilla/5.0 equivalent (" SNEMKO_VERSION "; ";
  const std::string tail =
      "; snemko:296)\r\n"
      "Accept: */*\r\n"
      "X-Requested-With: tcp (snemko:296)\r\n"
      "Connection: close\r\n"
      "\r\n";
  ASSERT_TRUE(request.starts_with(head)) << request;
  ASSERT_TRUE(request.ends_with(tail)) << request;
  ASSERT_GE(request.size(), head.size() + tail.size());
  const std::string build = request.substr(head.size(), request.size() - head.size() - tail.size());
  const std::regex form(R"(C\+\+ [0-9]{6}L (g|clang)\+\+ [0-9][^;]*; )"
                        R"([A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9])");
  EXPECT_TRUE(std::regex_match(build, form)) << build;
}

// A writable copy of address, with its terminator.
std::vector<char> writable(const std::string &address) {
  std::vector<char> u(address.begin(), address.end());
  u.push_back('\0');
  return u;
}

// One request to a scripted server on an ephemeral port and what the call
// printed after sending it.
struct exchange_case {
  const char *name;
  const char *path;  // the address is http://127.0.0.1:PORT/ and the path
  std::vector<reply_step> reply;
  server_ending ending;
  int32_t result;
  std::string body;
  std::vector<std::string> after_sending;
};

const exchange_case exchange_cases[] = {
    {"path and query",
     "a/b.mp4?x=1&y=%2F",
     {{0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
     END_CLOSE,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"not found, with its body",
     "missing",
     {{0, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!"}},
     END_CLOSE,
     404,
     "not here!",
     {length_line(9), BODY_START, BODY_DONE}},
    {"redirect is not followed",
     "old",
     {{0, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/new\r\nContent-Length: 3\r\n\r\nold"}},
     END_CLOSE,
     302,
     "old",
     {length_line(3), BODY_START, BODY_DONE}},
    {"header lines split across packets",
     "x",
     {{0, "HTTP/1.0 20"}, {50, "0 OK\r\nContent-Le"}, {50, "ngth: 5\r\n\r\nhel"}, {50, "lo"}},
     END_HOLD,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"the header's end split across packets",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r"}, {50, "\n"}, {50, "helloEXTRA"}},
     END_HOLD,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"header and body in one packet, the body read by its length",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nServer: s\r\nContent-Length: 12\r\n\r\nbody\r\n\r\nmoreEXTRA"}},
     END_HOLD,
     200,
     "body\r\n\r\nmore",
     {length_line(12), BODY_START, BODY_DONE}},
    {"header and body in one packet, the body read to the close",
     "x",
     {{0, "HTTP/1.0 200 OK\nX: y\n\nline one\nline two\n"}},
     END_CLOSE,
     200,
     "line one\nline two\n",
     {NO_LENGTH, CLOSED, BODY_DONE}},
    {"no content length: body to the close",
     "",
     {{0, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil "}, {50, "close"}},
     END_CLOSE,
     200,
     "until close",
     {NO_LENGTH, CLOSED, BODY_DONE}},
    {"content length in lower case",
     "x",
     {{0, "HTTP/1.0 200 OK\r\ncontent-length: 5\r\n\r\nhelloEXTRA"}},
     END_HOLD,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"content length without the blank",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length:5\r\n\r\nhelloEXTRA"}},
     END_CLOSE,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"content length without the blank, the body cut short by the close",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length:10\r\n\r\nhello"}},
     END_CLOSE,
     HTTP_BODY_FAIL,
     "hello",
     {length_line(10), BODY_START, CLOSED, BODY_FAILED}},
    {"content length in upper case with a tab",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nCONTENT-LENGTH:\t5\r\n\r\nhelloEXTRA"}},
     END_HOLD,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"a name that only begins like Content-Length is another header",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length-X: 5\r\n\r\nhelloEXTRA"}},
     END_CLOSE,
     200,
     "helloEXTRA",
     {NO_LENGTH, CLOSED, BODY_DONE}},
    // A framed body is no file: nothing of it is written.
    {"chunked transfer encoding",
     "x",
     {{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
     END_CLOSE,
     HTTP_HEADER_FAIL,
     "",
     {FRAMED}},
    {"transfer encoding in lower case without the blank, after a length",
     "x",
     {{0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ntransfer-encoding:gzip\r\n\r\nhello"}},
     END_CLOSE,
     HTTP_HEADER_FAIL,
     "",
     {length_line(5), FRAMED}},
    {"transfer encoding of an error page",
     "x",
     {{0, "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nno!\r\n0\r\n\r\n"}},
     END_CLOSE,
     HTTP_HEADER_FAIL,
     "",
     {FRAMED}},
    {"a header that merely names transfer encoding",
     "x",
     {{0, "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\nhi"}},
     END_HOLD,
     200,
     "hi",
     {length_line(2), BODY_START, BODY_DONE}},
    {"two content lengths that disagree make the response invalid",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhelloX"}},
     END_HOLD,
     HTTP_HEADER_FAIL,
     "",
     {length_line(3), HEADER_FAILED}},
    {"content lengths that agree, in two cases and spellings",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\ncontent-length: 05\r\n\r\nhelloX"}},
     END_HOLD,
     200,
     "hello",
     {length_line(5), length_line(5), BODY_START, BODY_DONE}},
    {"header ends with a bare line feed",
     "x",
     {{0, "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi"}},
     END_HOLD,
     200,
     "hi",
     {length_line(2), BODY_START, BODY_DONE}},
    {"status line without a blank: the next line with one",
     "x",
     {{0, "HTTP/1.0\r\nX-Code: 42abc\r\nContent-Length: 2\r\n\r\nhi"}},
     END_HOLD,
     42,
     "hi",
     {length_line(2), BODY_START, BODY_DONE}},
    {"status from a blank at a line's end: no number, whatever the next line holds",
     "x",
     {{0, "HTTP/1.0\r\nX-Code: \r\n42: x\r\n\r\nbody"}},
     END_CLOSE,
     0,
     "body",
     {NO_LENGTH, CLOSED, BODY_DONE}},
    {"status from a line that holds no number",
     "x",
     {{0, "HTTP/1.0\r\nX-Code: none\r\n\r\nbody"}},
     END_CLOSE,
     0,
     "body",
     {NO_LENGTH, CLOSED, BODY_DONE}},
    {"no line with a blank",
     "x",
     {{0, "HTTP/1.0\r\n\r\nbody"}},
     END_CLOSE,
     NO_VALUE,
     "body",
     {NO_LENGTH, CLOSED, BODY_DONE}},
    {"close before the header ends",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Le"}},
     END_CLOSE,
     HTTP_HEADER_FAIL,
     "",
     {CLOSED, HEADER_FAILED}},
    {"close before any reply", "x", {}, END_CLOSE, HTTP_HEADER_FAIL, "", {CLOSED, HEADER_FAILED}},
    {"body cut short",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello"}},
     END_CLOSE,
     HTTP_BODY_FAIL,
     "hello",
     {length_line(10), BODY_START, CLOSED, BODY_FAILED}},
    {"body longer than its length",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"}},
     END_CLOSE,
     200,
     "hello",
     {length_line(5), BODY_START, BODY_DONE}},
    {"content length of 0",
     "x",
     {{0, "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\nEXTRA"}},
     END_HOLD,
     204,
     "",
     {length_line(0), BODY_START, BODY_DONE}},
    {"reset during the header",
     "x",
     {{0, "HTTP/1.0 200"}, {200, ""}},
     END_RESET,
     HTTP_HEADER_FAIL,
     "",
     {RESET, HEADER_FAILED}},
    {"reset during the body",
     "x",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhel"}, {200, ""}},
     END_RESET,
     HTTP_BODY_FAIL,
     "hel",
     {length_line(10), BODY_START, RESET, BODY_FAILED}},
};

TEST(HttpGet, Exchanges) {
  for (const exchange_case &c : exchange_cases) {
    SCOPED_TRACE(c.name);
    scripted_server s;
    ASSERT_TRUE(scripted_server_start(&s, {READ_REQUEST, c.reply, c.ending}));
    const std::string address = "http://127.0.0.1:" + std::to_string(s.port) + "/" + c.path;
    std::vector<char> u = writable(address);
    memory_stream r;
    memory_stream_open(&r);
    CaptureStderr();
    EXPECT_EQ(http_get(u.data(), r.f), c.result);
    const std::string err = GetCapturedStderr();
    scripted_server_stop(&s);

    EXPECT_EQ(u, writable(address));
    EXPECT_EQ(memory_stream_text(&r), c.body);
    EXPECT_EQ(s.connections, 1);
    expect_request(s.request, c.path, "127.0.0.1");
    std::string expected = sending_lines(address);
    for (const std::string &line : c.after_sending) expected += line;
    EXPECT_EQ(request_length_as_n(err), expected);
    EXPECT_NE(err.find(":297 Pošiljam " + std::to_string(s.request.size()) + " bajtov"), std::string::npos);
    memory_stream_close(&r);
  }
}

constexpr char BAD_PORT[] = "[NAPAKA] http_get@snemko:270 port je neveljaven\n";

// Addresses that are turned down before anything is sent: a server listens
// on PORT and must see no connection.
struct refusal_case {
  const char *name;
  const char *address;
  int32_t result;
  const char *message;
};

const refusal_case refusal_cases[] = {
    {"no address", nullptr, HTTP_NO_URL, "[NAPAKA] http_get@snemko:257 URL je null!\n"},
    {"https", "https://127.0.0.1:PORT/x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: https://127.0.0.1:PORT/x\n"},
    {"scheme in upper case", "HTTP://127.0.0.1:PORT/x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: HTTP://127.0.0.1:PORT/x\n"},
    {"line break in the path", "http://127.0.0.1:PORT/a\r\nX-Injected: 1", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://127.0.0.1:PORT/a\\x0d\\x0aX-Injected: 1\n"},
    {"tab and delete", "http://127.0.0.1:PORT/a\tb\x7f", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://127.0.0.1:PORT/a\\x09b\\x7f\n"},
    {"port 65536", "http://127.0.0.1:65536/x", HTTP_BAD_PORT, BAD_PORT},
    {"port minus one", "http://127.0.0.1:-1/x", HTTP_BAD_PORT, BAD_PORT},
    // A port is read whole: a decimal from 1 to 65535 and nothing else, so
    // that no number wraps round to the port the server listens on.
    {"the server's port plus 2 to the 32nd", "http://127.0.0.1:WRAPPED/x", HTTP_BAD_PORT, BAD_PORT},
    {"2 to the 32nd plus 1", "http://127.0.0.1:4294967297/x", HTTP_BAD_PORT, BAD_PORT},
    {"a number past 64 bits", "http://127.0.0.1:99999999999999999999999/x", HTTP_BAD_PORT, BAD_PORT},
    {"port 0", "http://127.0.0.1:0/x", HTTP_BAD_PORT, BAD_PORT},
    {"no digits before the slash", "http://127.0.0.1:/x", HTTP_BAD_PORT, BAD_PORT},
    {"a sign", "http://127.0.0.1:+PORT/x", HTTP_BAD_PORT, BAD_PORT},
    {"a blank", "http://127.0.0.1: PORT/x", HTTP_BAD_PORT, BAD_PORT},
    {"text after the digits", "http://127.0.0.1:PORTx/x", HTTP_BAD_PORT, BAD_PORT},
    // Hosts that no IPv4 request can reach.
    {"user info", "http://u@127.0.0.1:PORT/x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://u@127.0.0.1:PORT/x\n"},
    {"user info with a password", "http://u:p@127.0.0.1:PORT/x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://u:p@127.0.0.1:PORT/x\n"},
    {"an IPv6 literal", "http://[::1]:PORT/x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://[::1]:PORT/x\n"},
    {"an empty host with a port", "http://:PORT/x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://:PORT/x\n"},
    {"an empty host", "http:///x", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http:///x\n"},
    {"nothing after the scheme", "http://", HTTP_UNSUPPORTED,
     "[NAPAKA] http_get@snemko:261 URL ni podprt: http://\n"},
};

TEST(HttpGet, RefusedAddressesSendNothing) {
  for (const refusal_case &c : refusal_cases) {
    SCOPED_TRACE(c.name);
    scripted_server s;
    ASSERT_TRUE(scripted_server_start(&s, {READ_REQUEST, {}, END_CLOSE}));
    const std::string address = c.address != nullptr ? fill_port(c.address, s.port) : "";
    std::vector<char> u = writable(address);
    memory_stream r;
    memory_stream_open(&r);
    CaptureStderr();
    EXPECT_EQ(http_get(c.address != nullptr ? u.data() : nullptr, r.f), c.result);
    EXPECT_EQ(GetCapturedStderr(), fill_port(c.message, s.port));
    scripted_server_stop(&s);
    EXPECT_EQ(s.connections, 0);
    EXPECT_EQ(u, writable(address));
    EXPECT_EQ(memory_stream_text(&r), "");
    memory_stream_close(&r);
  }
}

// Connections that fail: nothing listens on PORT, or can't.
struct failure_case {
  const char *name;
  const char *address;
  int32_t result;
  std::string messages;  // the whole of standard error
};

const failure_case failure_cases[] = {
    {"refused", "http://127.0.0.1:PORT/x", HTTP_NO_CONN,
     "[HROSC] http_get@snemko:285 http://127.0.0.1:PORT/x\n"
     "connect: Connection refused\n"
     "[NAPAKA] http_get@snemko:288 TCP povezava ni uspela!\n"},
    {"port without a slash stays in the host part", "http://127.0.0.1:PORT", HTTP_NO_CONN,
     "[HROSC] http_get@snemko:285 http://127.0.0.1:PORT:80/\n"
     "127.0.0.1:PORT is not an IPv4, trying to resolve ...\n"
     "gethostbyname: Unknown host\n"
     "failed to resolve.\n"
     "[NAPAKA] http_get@snemko:288 TCP povezava ni uspela!\n"},
    {"connect fails at once", "http://127.255.255.255:PORT/x", HTTP_NO_CONN,
     "[HROSC] http_get@snemko:285 http://127.255.255.255:PORT/x\n"
     "connect: Network is unreachable\n"
     "[NAPAKA] http_get@snemko:288 TCP povezava ni uspela!\n"},
};

TEST(HttpGet, FailedConnections) {
  for (const failure_case &c : failure_cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = unused_port();
    const std::string address = fill_port(c.address, port);
    std::vector<char> u = writable(address);
    memory_stream r;
    memory_stream_open(&r);
    CaptureStderr();
    EXPECT_EQ(http_get(u.data(), r.f), c.result);
    EXPECT_EQ(request_length_as_n(GetCapturedStderr()), fill_port(c.messages, port));
    EXPECT_EQ(u, writable(address));
    EXPECT_EQ(memory_stream_text(&r), "");
    memory_stream_close(&r);
  }
}

// Ports written in the address, or left out: the server has to listen on
// that very port of 127.0.0.1, so a case is skipped when the port can't be
// had (taken, or 80 without the privilege).
struct port_case {
  const char *address;
  uint16_t port;
  const char *shown;   // as trace 285 shows the address
  const char *target;  // after "GET /"
};

const port_case port_cases[] = {
    {"http://127.0.0.1:8080/x", 8080, "http://127.0.0.1:8080/x", "x"},
    {"http://127.0.0.1:65535/", 65535, "http://127.0.0.1:65535/", ""},
    {"http://127.0.0.1:08080/y", 8080, "http://127.0.0.1:8080/y", "y"},  // leading zeros are decimal too
    {"http://127.0.0.1", 80, "http://127.0.0.1:80/", ""},
};

TEST(HttpGet, PortsInTheAddress) {
  for (const port_case &c : port_cases) {
    SCOPED_TRACE(c.address);
    scripted_server s;
    if (!scripted_server_start(&s, {READ_REQUEST, {{0, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}}},
                               c.port)) {
      fprintf(stderr, "port %u can't be had here, skipping %s\n", c.port, c.address);
      continue;
    }
    std::vector<char> u = writable(c.address);
    memory_stream r;
    memory_stream_open(&r);
    CaptureStderr();
    EXPECT_EQ(http_get(u.data(), r.f), 200);
    const std::string err = GetCapturedStderr();
    scripted_server_stop(&s);
    EXPECT_TRUE(err.starts_with(std::string("[HROSC] http_get@snemko:285 ") + c.shown + "\n")) << err;
    expect_request(s.request, c.target, "127.0.0.1");
    EXPECT_EQ(u, writable(c.address));
    EXPECT_EQ(memory_stream_text(&r), "ok");
    memory_stream_close(&r);
  }
}

// text with every occurrence of port's number written as "PORT".
std::string port_as_word(std::string text, uint16_t port) {
  const std::string number = std::to_string(port);
  for (size_t at; (at = text.find(number)) != std::string::npos;) text.replace(at, number.size(), "PORT");
  return text;
}

constexpr char OK_REPLY[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// What http_get_sized writes for http://HOST:PORT/x against a server that
// answers OK_REPLY, or that nothing listens on (the port's number written
// as "PORT").
std::string fresh_lines(const char *host, bool listening) {
  scripted_server s;
  const uint16_t port =
      listening && scripted_server_start(&s, {READ_REQUEST, {{0, OK_REPLY}}}) ? s.port : unused_port();
  std::vector<char> u = writable(std::string("http://") + host + ":" + std::to_string(port) + "/x");
  memory_stream r;
  memory_stream_open(&r);
  CaptureStderr();
  http_get_sized(u.data(), r.f, nullptr);
  const std::string err = GetCapturedStderr();
  scripted_server_stop(&s);
  memory_stream_close(&r);
  return request_length_as_n(port_as_word(err, port));
}

// What a call gave and wrote on standard error.
struct fresh_outcome {
  int32_t result;
  std::string err;
};

// http_get_on of address on *p into r.
fresh_outcome get_on(const std::string &address, http_prepared *p, memory_stream *r) {
  std::vector<char> u = writable(address);
  memory_stream_open(r);
  CaptureStderr();
  const int32_t result = http_get_on(u.data(), r->f, nullptr, p);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(u, writable(address));
  EXPECT_EQ(p->conn.fd, -1);
  return {result, err};
}

// Where a prepared connection was made before its request.
enum prepared_kind {
  PREPARED_READY,      // to the server that answers the request
  PREPARED_REFUSED,    // to its port before it listened: refused
  PREPARED_ELSEWHERE,  // to another server: not the request's host and port
  PREPARED_NOWHERE,    // to a port that nothing ever listens on
};

struct prepared_case {
  const char *name;
  const char *host;
  prepared_kind kind;
};

const prepared_case prepared_cases[] = {
    {"used", "127.0.0.1", PREPARED_READY},
    {"used, the host name's lookup lines at use time", "localhost", PREPARED_READY},
    {"refused at the start: a fresh connection", "127.0.0.1", PREPARED_REFUSED},
    {"refused at the start, host name: a fresh lookup", "localhost", PREPARED_REFUSED},
    {"made for another port: closed unused, a fresh connection", "127.0.0.1", PREPARED_ELSEWHERE},
    {"refused, and so is the fresh connection", "127.0.0.1", PREPARED_NOWHERE},
    {"refused, and so is the fresh connection, host name", "localhost", PREPARED_NOWHERE},
};

// http_get_on on a prepared connection writes what http_get_sized writes for
// the same request, and sends the same request, whether the prepared
// connection is used or falls back to a fresh one.
TEST(HttpGetOn, SameAsAFreshConnection) {
  for (const prepared_case &c : prepared_cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = fresh_lines(c.host, c.kind != PREPARED_NOWHERE);
    const size_t open_before = open_descriptors();
    scripted_server s, other;
    const server_script answer = {READ_REQUEST, {{0, OK_REPLY}}};
    uint16_t port = 0;
    if (c.kind == PREPARED_READY) {
      ASSERT_TRUE(scripted_server_start(&s, answer));
      port = s.port;
    } else if (c.kind == PREPARED_ELSEWHERE) {
      ASSERT_TRUE(scripted_server_start(&s, answer));
      ASSERT_TRUE(scripted_server_start(&other, {READ_TO_END, {}, END_CLOSE}));
      port = other.port;
    } else {
      port = unused_port();
    }
    const std::string prepared_for = std::string("http://") + c.host + ":" + std::to_string(port) + "/x";
    http_prepared p;
    CaptureStderr();
    http_prepare(prepared_for.c_str(), &p);
    EXPECT_EQ(GetCapturedStderr(), "");
    if (c.kind == PREPARED_REFUSED && !scripted_server_start(&s, answer, port)) {
      fprintf(stderr, "port %u can't be had again, skipping %s\n", port, c.name);
      http_prepared_drop(&p);
      continue;
    }
    const uint16_t used_port = c.kind == PREPARED_NOWHERE ? port : s.port;
    const std::string address = std::string("http://") + c.host + ":" + std::to_string(used_port) + "/x";
    memory_stream r;
    const auto [result, err] = get_on(address, &p, &r);
    scripted_server_stop(&s);
    scripted_server_stop(&other);
    EXPECT_EQ(request_length_as_n(port_as_word(err, used_port)), expected);
    EXPECT_EQ(open_descriptors(), open_before);
    if (c.kind == PREPARED_NOWHERE) {
      EXPECT_EQ(result, HTTP_NO_CONN);
    } else {
      EXPECT_EQ(result, 200);
      EXPECT_EQ(memory_stream_text(&r), "ok");
      EXPECT_EQ(s.connections, 1);  // the prepared connection, or the fresh one alone
      expect_request(s.request, "x", c.host);
    }
    if (c.kind == PREPARED_ELSEWHERE) {
      EXPECT_EQ(other.connections, 1);
      EXPECT_EQ(other.request, "");
    }
    memory_stream_close(&r);
  }
}

// Addresses that can't be prepared: nothing is written and nothing is left
// open; their request reports them as ever.
TEST(HttpGetOn, AddressesThatCannotBePrepared) {
  const std::string long_host(HTTP_PREPARED_HOST, 'h');
  const std::string addresses[] = {
      "https://127.0.0.1:1/x", "http://127.0.0.1:65536/x",   "http://127.0.0.1:1/a\r\nb",
      "http://127.0.0.1:8080", "http://" + long_host + "/x",
  };
  const size_t open_before = open_descriptors();
  for (const std::string &address : addresses) {
    SCOPED_TRACE(address);
    http_prepared p;
    CaptureStderr();
    EXPECT_EQ(http_prepare(address.c_str(), &p), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(p.conn.fd, -1);
  }
  http_prepared p;
  http_prepared_init(&p);
  std::vector<char> u = writable("https://127.0.0.1:1/x");
  CaptureStderr();
  EXPECT_EQ(http_get_on(u.data(), nullptr, nullptr, &p), HTTP_UNSUPPORTED);
  EXPECT_EQ(GetCapturedStderr(), "[NAPAKA] http_get@snemko:261 URL ni podprt: https://127.0.0.1:1/x\n");
  EXPECT_EQ(open_descriptors(), open_before);
}

// One that is never used is closed without a word and with nothing sent.
TEST(HttpGetOn, UnusedPreparedConnectionSendsNothing) {
  const size_t open_before = open_descriptors();
  scripted_server s;
  ASSERT_TRUE(scripted_server_start(&s, {READ_TO_END, {}, END_CLOSE}));
  http_prepared p;
  CaptureStderr();
  EXPECT_EQ(http_prepare(("http://127.0.0.1:" + std::to_string(s.port) + "/x").c_str(), &p), 0);
  EXPECT_GE(p.conn.fd, 0);
  http_prepared_drop(&p);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(p.conn.fd, -1);
  scripted_server_stop(&s);
  EXPECT_EQ(open_descriptors(), open_before);
  EXPECT_EQ(s.connections, 1);
  EXPECT_EQ(s.request, "");
}

// What http_get_sized gives and writes for http://127.0.0.1:PORT/x against
// a server that plays script (the port's number written as "PORT").
fresh_outcome fresh_exchange(const server_script &script) {
  scripted_server s;
  fresh_outcome o = {0, ""};
  if (!scripted_server_start(&s, script)) {
    ADD_FAILURE() << "no loopback port";
    return o;
  }
  std::vector<char> u = writable("http://127.0.0.1:" + std::to_string(s.port) + "/x");
  memory_stream r;
  memory_stream_open(&r);
  CaptureStderr();
  o.result = http_get_sized(u.data(), r.f, nullptr);
  o.err = request_length_as_n(port_as_word(GetCapturedStderr(), s.port));
  scripted_server_stop(&s);
  memory_stream_close(&r);
  return o;
}

// A prepared connection that fails before the first byte of its answer
// (the server closed it idle, or read the request and closed or reset it
// unanswered) has its request sent once more on a fresh connection: the
// call gives and writes exactly what a fresh connection to the same
// answer gives and writes, without a line of its own. Once the answer has
// begun, it is what it is.
struct resend_case {
  const char *name;
  std::vector<dropped_connection> dropped;  // the prepared connection's fate, if dropped
  std::vector<reply_step> reply;            // then the answer of the next connection
  server_ending ending;
};

const std::vector<reply_step> OK_STEPS = {{0, OK_REPLY}};

const resend_case resend_cases[] = {
    {"closed idle before the request", {{READ_NOTHING, END_CLOSE}}, OK_STEPS, END_CLOSE},
    {"closed after the request, unanswered", {{READ_REQUEST, END_CLOSE}}, OK_STEPS, END_CLOSE},
    {"reset after the request, unanswered", {{READ_REQUEST, END_RESET}}, OK_STEPS, END_CLOSE},
    {"dropped, and the fresh one closes unanswered too", {{READ_REQUEST, END_CLOSE}}, {}, END_CLOSE},
    {"the answer had begun when it was reset: no second request",
     {},
     {{0, "HTTP/1.0 200"}, {200, ""}},
     END_RESET},
};

TEST(HttpGetOn, DroppedBeforeTheAnswerIsSentAgain) {
  for (const resend_case &c : resend_cases) {
    SCOPED_TRACE(c.name);
    const fresh_outcome fresh = fresh_exchange({READ_REQUEST, c.reply, c.ending});
    const size_t open_before = open_descriptors();
    scripted_server s;
    ASSERT_TRUE(scripted_server_start(&s, {READ_REQUEST, c.reply, c.ending, 0, 0, c.dropped}));
    const std::string address = "http://127.0.0.1:" + std::to_string(s.port) + "/x";
    http_prepared p;
    ASSERT_EQ(http_prepare(address.c_str(), &p), 0);
    memory_stream r;
    const auto [result, err] = get_on(address, &p, &r);
    scripted_server_stop(&s);
    EXPECT_EQ(result, fresh.result);
    EXPECT_EQ(request_length_as_n(port_as_word(err, s.port)), fresh.err);
    EXPECT_EQ(s.connections, static_cast<int>(c.dropped.size()) + 1);
    EXPECT_EQ(open_descriptors(), open_before);
    if (result == 200) expect_request(s.request, "x", "127.0.0.1");
    memory_stream_close(&r);
  }
}

// A stream that notes the content length the caller sees when the first
// body byte is written.
struct watched_stream {
  const int64_t *content_length;
  int64_t at_first_write;
  size_t writes;
};

ssize_t watched_write(void *cookie, const char *, size_t size) {
  watched_stream *w = static_cast<watched_stream *>(cookie);
  if (w->writes++ == 0) w->at_first_write = *w->content_length;
  return static_cast<ssize_t>(size);
}

struct sized_case {
  const char *name;
  const char *reply;
  int32_t result;
  int64_t content_length;
  bool body_written;
};

const sized_case sized_cases[] = {
    {"with a length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, 5, true},
    {"without a length", "HTTP/1.0 200 OK\r\n\r\nhello", 200, NO_VALUE, true},
    {"header cut short", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", HTTP_HEADER_FAIL, NO_VALUE, false},
    // The body of an answer that is not 2xx is no download to show.
    {"an error page", "HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!", 404, HTTP_TELO_NAPAKE,
     true},
    {"an error page without a length", "HTTP/1.0 500 Error\r\n\r\nnope!", 500, HTTP_TELO_NAPAKE, true},
    {"a redirect", "HTTP/1.0 302 Found\r\nContent-Length: 3\r\n\r\nold", 302, HTTP_TELO_NAPAKE, true},
    {"no status code", "HTTP/1.0\r\n\r\nbody", NO_VALUE, HTTP_TELO_NAPAKE, true},
    {"the last code of success", "HTTP/1.0 299 Odd\r\nContent-Length: 2\r\n\r\nok", 299, 2, true},
};

TEST(HttpGetSized, LengthIsKnownBeforeTheFirstBodyByte) {
  for (const sized_case &c : sized_cases) {
    SCOPED_TRACE(c.name);
    scripted_server s;
    ASSERT_TRUE(scripted_server_start(&s, {READ_REQUEST, {{0, c.reply}}, END_CLOSE}));
    std::vector<char> u = writable("http://127.0.0.1:" + std::to_string(s.port) + "/x");
    int64_t content_length = 12345;
    watched_stream w = {&content_length, 12345, 0};
    FILE *r = fopencookie(&w, "w", {nullptr, watched_write, nullptr, nullptr});
    ASSERT_NE(r, nullptr);
    setvbuf(r, nullptr, _IONBF, 0);  // every write reaches watched_write at once
    CaptureStderr();
    EXPECT_EQ(http_get_sized(u.data(), r, &content_length), c.result);
    GetCapturedStderr();
    scripted_server_stop(&s);
    EXPECT_EQ(content_length, c.content_length);
    EXPECT_EQ(w.writes > 0, c.body_written);
    if (c.body_written) {
      EXPECT_EQ(w.at_first_write, c.content_length);
    }
    fclose(r);
  }
}

// One request of a case to a scripted server: what the call gave, wrote and
// printed after the request was sent, and how long it took.
struct outcome {
  int32_t result;
  std::string body;
  std::string after_sending;  // standard error after trace 304
  double seconds;
};

using getter = int32_t (*)(char *, FILE *);

outcome exchange(const std::vector<reply_step> &reply, server_ending ending, getter get) {
  scripted_server s;
  outcome o = {};
  if (!scripted_server_start(&s, {READ_REQUEST, reply, ending})) {
    ADD_FAILURE() << "no loopback port";
    return o;
  }
  std::vector<char> u = writable("http://127.0.0.1:" + std::to_string(s.port) + "/x");
  memory_stream r;
  memory_stream_open(&r);
  const double wall = wall_seconds();
  CaptureStderr();
  o.result = get(u.data(), r.f);
  const std::string err = GetCapturedStderr();
  o.seconds = wall_seconds() - wall;
  scripted_server_stop(&s);
  o.body = memory_stream_text(&r);
  memory_stream_close(&r);
  constexpr char SENT[] = ":304 Uspešno poslano.\n";
  const size_t at = err.find(SENT);
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) o.after_sending = err.substr(at + sizeof(SENT) - 1);
  return o;
}

// text as a regular expression that matches it alone.
std::string literally(const std::string &text) {
  return std::regex_replace(text, std::regex(R"([\^$.|?*+()\[\]{}\\])"), R"(\$&)");
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line;
  return text;
}

// Retry-After: the seconds of its one decimal number, whatever the case of
// its name and the blanks around the number; 0 for a date, anything else
// or no line at all, so that one answer's value never outlives it.
struct retry_after_case {
  const char *lines;  // the header lines after the status line
  uint32_t seconds;
};

const retry_after_case retry_after_cases[] = {
    {"Retry-After: 120\r\n", 120},
    {"retry-after:7\r\n", 7},
    {"RETRY-AFTER: \t 30 \r\n", 30},
    {"Retry-After: 0\r\n", 0},
    {"Retry-After: 99999999999999999999\r\n", UINT32_MAX},
    {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", 0},
    {"Retry-After: 5x\r\n", 0},
    {"Retry-After: -5\r\n", 0},
    {"Retry-After:\r\n", 0},
    {"X-Retry-After: 9\r\n", 0},
    {"", 0},
};

TEST(HttpGet, RetryAfterSeconds) {
  for (const retry_after_case &c : retry_after_cases) {
    SCOPED_TRACE(c.lines);
    // The answer before it asked for a wait, which this one must not inherit.
    exchange({{0, "HTTP/1.0 503 Busy\r\nRetry-After: 77\r\nContent-Length: 0\r\n\r\n"}}, END_CLOSE,
             http_get);
    ASSERT_EQ(http_retry_after(), 77u);
    const outcome o =
        exchange({{0, std::string("HTTP/1.0 503 Busy\r\n") + c.lines + "Content-Length: 2\r\n\r\nno"}},
                 END_CLOSE, http_get_text);
    EXPECT_EQ(o.result, 503);
    EXPECT_EQ(o.body, "no");
    EXPECT_EQ(http_retry_after(), c.seconds);
  }
}

// Content-Length values: a plain decimal number after optional blanks, in
// the 64-bit range; anything else makes the response invalid.
struct length_case {
  const char *value;  // after "Content-Length:"
  int64_t length;     // NO_VALUE: invalid
};

const length_case length_cases[] = {
    {" 5", 5},
    {"    5", 5},
    {" \t5", 5},
    {" 005", 5},
    {" 9223372036854775807", INT64_MAX},
    {" 9223372036854775808", NO_VALUE},
    {" 99999999999999999999999", NO_VALUE},
    {" -5", NO_VALUE},
    {" +5", NO_VALUE},
    {" 5x", NO_VALUE},
    {" 5 ", NO_VALUE},
    {" 5 5", NO_VALUE},
    {" 0x10", NO_VALUE},
    {" ", NO_VALUE},
    {" 5\r\r", NO_VALUE},
};

TEST(HttpGet, ContentLengthValues) {
  for (const length_case &c : length_cases) {
    SCOPED_TRACE(std::string("Content-Length:") + c.value);
    const outcome o =
        exchange({{0, std::string("HTTP/1.0 200 OK\r\nContent-Length:") + c.value + "\r\n\r\nhelloEXTRA"}},
                 END_CLOSE, http_get);
    if (c.length == NO_VALUE) {
      EXPECT_EQ(o.result, HTTP_HEADER_FAIL);
      EXPECT_EQ(o.body, "");
      EXPECT_EQ(o.after_sending, HEADER_FAILED);
    } else if (c.length == INT64_MAX) {
      // Accepted, and so the body that ends at the close is cut short.
      EXPECT_EQ(o.result, HTTP_BODY_FAIL);
      EXPECT_EQ(o.after_sending, joined({length_line(c.length), BODY_START, CLOSED, BODY_FAILED}));
    } else {
      EXPECT_EQ(o.result, 200);
      EXPECT_EQ(o.body, "hello");
      EXPECT_EQ(o.after_sending, joined({length_line(c.length), BODY_START, BODY_DONE}));
    }
  }
}

// The status code as atoi would read it, but a number past the 32-bit range
// is no code (0), read without overflowing.
struct code_case {
  const char *status_line;
  int32_t code;
};

const code_case code_cases[] = {
    {"HTTP/1.0 2147483647 Big", INT32_MAX},
    {"HTTP/1.0 2147483648 Past", 0},
    {"HTTP/1.0 99999999999 Past", 0},
    {"HTTP/1.0 99999999999999999999999 Past 64 bits too", 0},
    {"HTTP/1.0 -2147483648 Low", INT32_MIN},
    {"HTTP/1.0 -2147483649 Below", 0},
    {"HTTP/1.0  301abc", 301},
};

TEST(HttpGet, StatusCodesPastTheRange) {
  for (const code_case &c : code_cases) {
    SCOPED_TRACE(c.status_line);
    const outcome o =
        exchange({{0, std::string(c.status_line) + "\r\nContent-Length: 2\r\n\r\nhi"}}, END_CLOSE, http_get);
    EXPECT_EQ(o.result, c.code);
    EXPECT_EQ(o.body, "hi");
    EXPECT_EQ(o.after_sending, joined({length_line(2), BODY_START, BODY_DONE}));
  }
}

// A header line (with its line feed) of at most HEADER_LINE_MAX bytes, a
// header of at most HEADER_MAX; a longer one fails however it comes.
std::string filler_line(size_t size) {
  constexpr char NAME[] = "X-Fill: ";
  constexpr char END[] = "\r\n";
  return NAME + std::string(size - (sizeof(NAME) - 1) - (sizeof(END) - 1), 'a') + END;
}

// A header of exactly size bytes from the status line to the empty line.
std::string header_of(size_t size) {
  const std::string status = "HTTP/1.0 200 OK\r\n", end = "Content-Length: 2\r\n\r\n";
  std::string header = status;
  size_t left = size - status.size() - end.size();
  for (; left > HEADER_LINE_MAX; left -= HEADER_LINE_MAX / 2) header += filler_line(HEADER_LINE_MAX / 2);
  return header + filler_line(left) + end;
}

struct header_size_case {
  const char *name;
  std::vector<reply_step> reply;
  bool valid;
  bool length_seen;  // the Content-Length line came before the bound was passed
};

const header_size_case header_size_cases[] = {
    {"a line of the longest length",
     {{0, "HTTP/1.0 200 OK\r\n" + filler_line(HEADER_LINE_MAX) + "Content-Length: 2\r\n\r\nhi"}},
     true,
     true},
    {"a line a byte longer",
     {{0, "HTTP/1.0 200 OK\r\n" + filler_line(HEADER_LINE_MAX + 1) + "Content-Length: 2\r\n\r\nhi"}},
     false,
     false},
    {"a status line a byte longer",
     {{0, "HTTP/1.0 200 " + std::string(HEADER_LINE_MAX + 1 - sizeof("HTTP/1.0 200 \n") + 1, 'K') +
              "\n\r\nhi"}},
     false,
     false},
    {"the lines after the status line as long as one look",
     {{0, "HTTP/1.0 200 OK\r\n" + filler_line(512 - 21) + "Content-Length: 2\r\n\r\nhi"}},
     true,
     true},
    {"the lines after the status line a byte longer than one look",
     {{0, "HTTP/1.0 200 OK\r\n" + filler_line(513 - 21) + "Content-Length: 2\r\n\r\nhi"}},
     true,
     true},
    {"a header of the longest length", {{0, header_of(HEADER_MAX) + "hi"}}, true, true},
    {"a header a byte longer: its empty line is past the bound",
     {{0, header_of(HEADER_MAX + 1) + "hi"}},
     false,
     true},
    {"an endless line",
     {{0, "HTTP/1.0 200 OK\r\nX-Endless: "}, {0, std::string(1 << 20, 'a'), 64}},
     false,
     false},
    {"endless lines", {{0, "HTTP/1.0 200 OK\r\n"}, {0, "X-Again: 1\r\n", 1 << 20}}, false, false},
};

TEST(HttpGet, HeaderSizeBounds) {
  ASSERT_EQ(header_of(HEADER_MAX).size(), HEADER_MAX);
  for (const header_size_case &c : header_size_cases) {
    SCOPED_TRACE(c.name);
    const outcome o = exchange(c.reply, END_CLOSE, http_get);
    EXPECT_EQ(o.result, c.valid ? 200 : HTTP_HEADER_FAIL);
    EXPECT_EQ(o.body, c.valid ? "hi" : "");
    const std::string length = c.length_seen ? length_line(2) : "";
    EXPECT_EQ(o.after_sending, length + (c.valid ? joined({BODY_START, BODY_DONE}) : HEADER_FAILED));
    EXPECT_LT(o.seconds, TIME_LIMIT);
  }
}

// A body read into memory is at most MEMORY_BODY_MAX bytes, whether the
// server says so beforehand or not; a body for a file has no such cap.
struct cap_case {
  const char *name;
  std::vector<reply_step> reply;
  server_ending ending;
  getter get;
  int32_t result;
  uint64_t body_size;
  std::vector<std::string> after_sending;
};

const std::string MIB_OF_X(1 << 20, 'x');
constexpr int MIBS_IN_CAP = static_cast<int>(MEMORY_BODY_MAX >> 20);

const cap_case cap_cases[] = {
    {"length of the cap",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 4194304\r\n\r\n"}, {0, MIB_OF_X, MIBS_IN_CAP}},
     END_HOLD,
     http_get_text,
     200,
     MEMORY_BODY_MAX,
     {length_line(MEMORY_BODY_MAX), BODY_START, BODY_DONE}},
    {"length a byte over the cap: nothing is read",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 4194305\r\n\r\n"}, {0, MIB_OF_X, MIBS_IN_CAP}},
     END_HOLD,
     http_get_text,
     HTTP_BODY_FAIL,
     0,
     {length_line(MEMORY_BODY_MAX + 1), BODY_START, OVER_CAP}},
    {"no length, the cap's bytes and the close",
     {{0, "HTTP/1.0 200 OK\r\n\r\n"}, {0, MIB_OF_X, MIBS_IN_CAP}},
     END_CLOSE,
     http_get_text,
     200,
     MEMORY_BODY_MAX,
     {NO_LENGTH, CLOSED, BODY_DONE}},
    {"no length, a byte more than the cap",
     {{0, "HTTP/1.0 200 OK\r\n\r\n"}, {0, MIB_OF_X, MIBS_IN_CAP}, {0, "x"}},
     END_CLOSE,
     http_get_text,
     HTTP_BODY_FAIL,
     MEMORY_BODY_MAX + 1,
     {NO_LENGTH, OVER_CAP}},
    {"no length, an endless answer",
     {{0, "HTTP/1.0 200 OK\r\n\r\n"}, {0, MIB_OF_X, 256}},
     END_HOLD,
     http_get_text,
     HTTP_BODY_FAIL,
     MEMORY_BODY_MAX + 1,
     {NO_LENGTH, OVER_CAP}},
    {"a file takes more than the cap",
     {{0, "HTTP/1.0 200 OK\r\nContent-Length: 6291456\r\n\r\n"}, {0, MIB_OF_X, 6}},
     END_HOLD,
     http_get,
     200,
     6 << 20,
     {length_line(6 << 20), BODY_START, BODY_DONE}},
};

TEST(HttpGetText, BodyOverTheCapFails) {
  for (const cap_case &c : cap_cases) {
    SCOPED_TRACE(c.name);
    const outcome o = exchange(c.reply, c.ending, c.get);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.body.size(), c.body_size);
    EXPECT_EQ(o.body.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(o.after_sending, joined(c.after_sending));
    EXPECT_LT(o.seconds, TIME_LIMIT);
  }
}

// The peak resident memory of this process, in bytes (0 when unknown).
uint64_t peak_resident() {
  FILE *status = fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long kib = 0;
  while (fgets(line, sizeof(line), status) != nullptr && sscanf(line, "VmHWM: %lu kB", &kib) != 1) {
  }
  fclose(status);
  return static_cast<uint64_t>(kib) << 10;
}

// Whatever a server sends, an answer read into memory holds no more than
// the cap: a 256 MiB flood raises this process's peak resident memory by a
// small multiple of the cap (the stream doubles its buffer as it grows, and
// this test process's allocator may copy it), not by the flood. The
// program's own peak is checked end to end.
TEST(HttpGetText, EndlessAnswerKeepsMemoryBounded) {
  if (SNEMKO_SANITIZER[0] != '\0') GTEST_SKIP() << "a sanitizer keeps memory of its own";
  FILE *clear = fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr || fputs("5", clear) < 0 || fclose(clear) != 0)
    GTEST_SKIP() << "peak memory cannot be reset";
  const uint64_t before = peak_resident();
  const outcome o = exchange({{0, "HTTP/1.0 200 OK\r\n\r\n"}, {0, MIB_OF_X, 256}}, END_HOLD, http_get_text);
  const uint64_t grown = peak_resident() - before;
  EXPECT_EQ(o.result, HTTP_BODY_FAIL);
  EXPECT_GT(grown, 0u);
  EXPECT_LT(grown, 4 * MEMORY_BODY_MAX);
}

// No server holds a request for ever: the header as a whole and a body in
// memory as a whole have the time limit; a body for a file has it without
// progress, and progress is a further KiB.
struct time_case {
  const char *name;
  std::vector<reply_step> reply;
  getter get;
  int32_t result;
  size_t body_size;
  std::vector<std::string> before_limit;  // the lines before the time-limit line; none: no limit passes
  const char *after_limit;
};

// count steps of bytes, one every ms milliseconds.
std::vector<reply_step> steps(const std::string &first, const std::string &bytes, int ms, int count) {
  std::vector<reply_step> reply = {{0, first}};
  for (int i = 0; i < count; i++) reply.push_back({ms, bytes});
  return reply;
}

const std::string KIB_OF_X(BODY_PROGRESS_BYTES, 'x');

const time_case time_cases[] = {
    {"a header that never comes", {}, http_get, HTTP_HEADER_FAIL, 0, {""}, HEADER_FAILED},
    {"header lines that keep coming",
     steps("HTTP/1.0 200 OK\r\n", "X-Drip: 1\r\n", 400, 16),
     http_get,
     HTTP_HEADER_FAIL,
     0,
     {""},
     HEADER_FAILED},
    {"a status line a byte at a time",
     steps("H", "T", 250, 24),
     http_get,
     HTTP_HEADER_FAIL,
     0,
     {""},
     HEADER_FAILED},
    {"a file body a byte at a time",
     steps("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", "x", 250, 24),
     http_get,
     HTTP_BODY_FAIL,
     0,
     {length_line(100), BODY_START},
     BODY_FAILED},
    {"a file body 200 bytes a second",
     steps("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n", std::string(100, 'x'), 500, 20),
     http_get,
     HTTP_BODY_FAIL,
     0,
     {length_line(2000), BODY_START},
     BODY_FAILED},
    {"a file body a KiB at a time outlasts the limit",
     steps("HTTP/1.0 200 OK\r\nContent-Length: 6144\r\n\r\n", KIB_OF_X, 700, 6),
     http_get,
     200,
     6144,
     {},
     nullptr},
    {"the same body into memory does not",
     steps("HTTP/1.0 200 OK\r\nContent-Length: 6144\r\n\r\n", KIB_OF_X, 700, 6),
     http_get_text,
     HTTP_BODY_FAIL,
     0,
     {length_line(6144), BODY_START},
     BODY_FAILED},
    {"a body into memory without a length",
     steps("HTTP/1.0 200 OK\r\n\r\n", KIB_OF_X, 700, 6),
     http_get_text,
     HTTP_BODY_FAIL,
     0,
     {NO_LENGTH},
     BODY_FAILED},
};

TEST(HttpGet, TimeLimits) {
  for (const time_case &c : time_cases) {
    SCOPED_TRACE(c.name);
    const outcome o = exchange(c.reply, END_HOLD, c.get);
    EXPECT_EQ(o.result, c.result);
    if (c.after_limit == nullptr) {
      EXPECT_EQ(o.body.size(), c.body_size);
      EXPECT_EQ(o.after_sending,
                joined({length_line(static_cast<int64_t>(c.body_size)), BODY_START, BODY_DONE}));
      EXPECT_GT(o.seconds, TIME_LIMIT + 1.0);
      continue;
    }
    // The limit passes when the seconds count has advanced by more than it:
    // after TIME_LIMIT to TIME_LIMIT + 1 seconds.
    const std::string form = literally(joined(c.before_limit)) +
                             "read_until@\\./tcp:121 E_TIMEOUT ([0-9]+)-([0-9]+)>" +
                             std::to_string(TIME_LIMIT) + "\n" + literally(c.after_limit);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(o.after_sending, m, std::regex(form))) << o.after_sending;
    if (m.size() == 3) {
      EXPECT_EQ(std::stol(m[1]) - std::stol(m[2]), TIME_LIMIT + 1);
    }
    EXPECT_GE(o.seconds, TIME_LIMIT);
    EXPECT_LT(o.seconds, at_most(TIME_LIMIT + 1));
  }
}

// The virtual memory this process has mapped, in bytes (0 when unknown).
uint64_t mapped_bytes() {
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  const int read = fscanf(statm, "%lu", &pages);
  fclose(statm);
  return read == 1 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A request text that cannot be had is no silent failure: a child process
// whose memory is capped below a request for a long path connects, says it
// has no memory for the request (921) and gives HTTP_SEND_FAIL; nothing is
// sent.
TEST(HttpGet, NoMemoryForTheRequestIsReported) {
  if (SNEMKO_SANITIZER[0] != '\0') GTEST_SKIP() << "a sanitizer maps memory of its own";
  scripted_server s;
  ASSERT_TRUE(scripted_server_start(&s, {READ_TO_END, {}, END_CLOSE}));
  constexpr size_t PATH = 64 << 20;
  std::vector<char> u =
      writable("http://127.0.0.1:" + std::to_string(s.port) + "/" + std::string(PATH, 'a'));
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    // Room for the call's small needs, not for a copy of the path.
    const uint64_t cap = mapped_bytes() + PATH / 2;
    const struct rlimit limit = {cap, cap};
    if (mapped_bytes() == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    _exit(http_get(u.data(), stdout) == HTTP_SEND_FAIL ? 0 : 1);
  }
  close(err[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof(buf))) > 0;) said.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  scripted_server_stop(&s);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "the memory cannot be capped here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_TRUE(
      said.ends_with("[HROSC] http_get@snemko:292 Povezan na strežnik.\n"
                     "[NAPAKA] http_get@snemko:921 ni dovolj pomnilnika za zahtevo.\n"))
      << said.substr(said.size() > 300 ? said.size() - 300 : 0);
  EXPECT_EQ(s.request, "");
}

// The header read from bytes (http_glava_preberi) as it is read from a
// connection: for the same answer the same result, status, Retry-After and
// messages, and the header ends where the body begins. Each answer's body
// is "hi", so that a header read whole gives the status line's number.
struct bytes_case {
  const char *name;
  std::string answer;  // header and body, as the server sends them before it closes
  bool valid;
};

const bytes_case bytes_cases[] = {
    {"status and length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", true},
    {"bare line feeds", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nhi", true},
    {"no length", "HTTP/1.0 200 OK\r\n\r\nhi", true},
    {"a code past 32 bits", "HTTP/1.0 2147483648 Past\r\n\r\nhi", true},
    {"a code with text behind it", "HTTP/1.0  301abc\r\nContent-Length: 2\r\n\r\nhi", true},
    {"the code from the first line with a blank", "NOBLANK\r\nX: y 7\r\n\r\nhi", true},
    {"two lengths that disagree", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\nhi",
     false},
    {"two lengths that agree", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nCONTENT-LENGTH:2\r\n\r\nhi", true},
    {"a length with text behind it", "HTTP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\nhi", false},
    {"a framed body", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nhi", false},
    {"Retry-After", "HTTP/1.0 503 Busy\r\nRetry-After: 120\r\n\r\nhi", true},
    {"Retry-After past 32 bits", "HTTP/1.0 503 Busy\r\nretry-after: 99999999999999999999\r\n\r\nhi", true},
    {"Retry-After that is no number", "HTTP/1.0 503 Busy\r\nRetry-After: 5x\r\n\r\nhi", true},
    {"a zero byte in a line", std::string("HTTP/1.0 200 OK\r\nX\0Content-Length: 9\r\n\r\nhi", 42), true},
    {"a carriage return alone is no empty line", "HTTP/1.0 200 OK\r\n\r\r\nhi", false},
    {"cut inside a line", "HTTP/1.0 200 OK\r\nContent-Len", false},
    {"cut after a line", "HTTP/1.0 200 OK\r\n", false},
    {"nothing at all", "", false},
    {"a line of the longest length", "HTTP/1.0 200 OK\r\n" + filler_line(HEADER_LINE_MAX) + "\r\nhi", true},
    {"a line a byte longer", "HTTP/1.0 200 OK\r\n" + filler_line(HEADER_LINE_MAX + 1) + "\r\nhi", false},
    {"a header of the longest length", header_of(HEADER_MAX) + "hi", true},
    {"a header a byte longer", header_of(HEADER_MAX + 1) + "hi", false},
};

// The header's messages among what a request printed after it was sent:
// without the connection's own remarks, up to the body's first message.
std::string header_messages(const std::string &after_sending) {
  std::string kept;
  for (size_t at = 0; at < after_sending.size();) {
    size_t end = after_sending.find('\n', at);
    end = end == std::string::npos ? after_sending.size() : end + 1;
    const std::string line = after_sending.substr(at, end - at);
    at = end;
    if (line.find(":328 ") != std::string::npos || line.find(":330 ") != std::string::npos) break;
    if (!line.starts_with("read_until@")) kept += line;
  }
  return kept;
}

TEST(HttpGlavaPreberi, SameAsFromAConnection) {
  for (const bytes_case &c : bytes_cases) {
    SCOPED_TRACE(c.name);
    const outcome o = exchange({{0, c.answer}}, END_CLOSE, http_get);
    const uint32_t retry_from_connection = http_retry_after();
    int32_t code = 0;
    int64_t length = 0;
    size_t header_len = 0;
    CaptureStderr();
    const int32_t result = http_glava_preberi(c.answer.data(), c.answer.size(), &code, &length, &header_len);
    const std::string said = GetCapturedStderr();
    EXPECT_EQ(result, c.valid ? 0 : HTTP_HEADER_FAIL);
    EXPECT_EQ(o.result, c.valid ? code : HTTP_HEADER_FAIL);
    EXPECT_EQ(said, header_messages(o.after_sending));
    EXPECT_EQ(http_retry_after(), retry_from_connection);
    if (c.valid) {
      EXPECT_EQ(header_len, c.answer.size() - 2);
      EXPECT_EQ(o.body, "hi");
    }
  }
}

}  // namespace
