// The HTTP/1.0 GET client: the address taken apart, the fixed request, the
// header line by line, the body streamed into the caller's stream.
#include "transport/http.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snemko_config.h"
#include "transport/diag.h"
#include "transport/limits.h"
#include "transport/tcp.h"

#define HTTP_STRINGIFY_TEXT(x) #x
#define HTTP_STRINGIFY(x) HTTP_STRINGIFY_TEXT(x)
#if defined(__clang__)
#define HTTP_COMPILER                                                                                \
  "clang++ " HTTP_STRINGIFY(__clang_major__) "." HTTP_STRINGIFY(__clang_minor__) "." HTTP_STRINGIFY( \
      __clang_patchlevel__)
#else
#define HTTP_COMPILER "g++ " __VERSION__
#endif

namespace {

// The build tag: the language, its standard version as the compiler
// predefines it (for example 202002L), the compiler and its version.
constexpr char BUILD_TAG[] = "C++ " HTTP_STRINGIFY(__cplusplus) " " HTTP_COMPILER;
// The build date and time as the compiler supplies them.
constexpr char BUILD_TIME[] = __DATE__ " " __TIME__;

// The one request this client makes: path, host part, program name and
// version, build tag, build date and time.
constexpr char REQUEST_FORMAT[] =
    "GET /%s HTTP/1.0\r\n"
    "Host: %s\r\n"
    "User-Agent: Mozilla/5.0 equivalent (%s; %s; %s; snemko:296)\r\n"
    "Accept: */*\r\n"
    "X-Requested-With: tcp (snemko:296)\r\n"
    "Connection: close\r\n"
    "\r\n";

constexpr char SCHEME[] = "http://";
constexpr size_t SCHEME_LEN = sizeof(SCHEME) - 1;
// The header names read, without regard to case, with their colon: what
// follows the colon is the value (optional blanks first).
constexpr char CONTENT_LENGTH[] = "Content-Length:";
constexpr size_t CONTENT_LENGTH_LEN = sizeof(CONTENT_LENGTH) - 1;
constexpr char TRANSFER_ENCODING[] = "Transfer-Encoding:";
constexpr size_t TRANSFER_ENCODING_LEN = sizeof(TRANSFER_ENCODING) - 1;

constexpr char RETRY_AFTER[] = "Retry-After:";
constexpr size_t RETRY_AFTER_LEN = sizeof(RETRY_AFTER) - 1;

// The Retry-After seconds of the calling thread's last answer (the jobs of
// a recording make requests on threads of their own).
thread_local uint32_t retry_after = 0;

constexpr uint32_t DEFAULT_PORT = 80;
constexpr uint32_t PORT_MIN = 1;
constexpr uint32_t PORT_MAX = 65535;
// Bytes of a host part that no IPv4 host or name holds: user info ("@") and
// an IPv6 literal ("[").
constexpr char NOT_IN_HOST[] = "@[";
constexpr int DECIMAL = 10;
// The most of the header's rest taken in one piece; a longer rest is read a
// line at a time.
constexpr size_t HEADER_PEEK = 512;
static_assert(HTTP_TELO_NAPAKE != NO_VALUE, "an error page's body is told from a body without a length");
static_assert(HEADER_PEEK <= HEADER_LINE_MAX, "a line taken in one piece is within the line's bound");

// Where a body goes, which decides its bounds: one written to a file may
// take any time while it makes progress; one read into memory has a size
// cap and a time limit as a whole.
enum body_kind { BODY_TO_FILE, BODY_IN_MEMORY };

// An address cut into its parts. The host part starts after "http://" and
// ends at k, where the byte t stood before the cut.
struct http_address {
  char *host;
  char *k;           // the end of the host part: its ":" or "/", or the terminator
  char t;            // the byte at k before the cut, put back afterwards
  uint32_t p;        // the port
  const char *path;  // the path without its leading "/"
};

size_t control_bytes(const char *url) {
  size_t count = 0;
  for (const char *b = url; *b != '\0'; b++) count += diag_kontrolni(static_cast<unsigned char>(*b));
  return count;
}

// The unsupported address message, with the control bytes of url escaped
// (line feeds and tabs too) so that it stays on one line. Without memory for
// the escaped copy the address is left out.
void print_unsupported(const char *url) {
  const size_t len = strlen(url);
  char *shown = nullptr;
  const char *text = url;
  if (control_bytes(url) > 0) {
    const size_t shown_len = diag_ubezi(url, len, nullptr, 0, true);
    shown = static_cast<char *>(malloc(shown_len + 1));
    if (shown != nullptr) diag_ubezi(url, len, shown, shown_len + 1, true);
    text = shown != nullptr ? shown : "";
  }
  diag(DIAG_NAPAKA, 261, "[NAPAKA] %s@%s:261 URL ni podprt: %s\n", "http_get", SOURCE_NAME, text);
  free(shown);
  shown = nullptr;
}

// The port written from text up to end: decimal digits alone, read whole
// (no sign, no blank, nothing after them), from PORT_MIN to PORT_MAX. false
// for anything else, so a number past 16 or 32 bits never wraps round to
// another port.
bool port_value(const char *text, const char *end, uint32_t *port) {
  uint32_t n = 0;
  if (text == end) return false;
  for (; text < end; text++) {
    if (*text < '0' || *text > '9') return false;
    n = n * DECIMAL + static_cast<uint32_t>(*text - '0');
    if (n > PORT_MAX) return false;
  }
  if (n < PORT_MIN) return false;
  *port = n;
  return true;
}

// Cuts nothing: finds the host part, the port and the path of url, without
// a word. 0, or HTTP_NO_URL, HTTP_UNSUPPORTED or HTTP_BAD_PORT.
int32_t split_address(char *url, http_address *addr) {
  if (url == nullptr) return HTTP_NO_URL;
  if (strncmp(url, SCHEME, SCHEME_LEN) != 0 || control_bytes(url) > 0) return HTTP_UNSUPPORTED;
  addr->host = url + SCHEME_LEN;
  char *slash = strchr(addr->host, '/');
  char *colon = strchr(addr->host, ':');
  char *authority_end = slash != nullptr ? slash : addr->host + strlen(addr->host);
  // User info or an IPv6 literal: a host this client could never reach.
  if (strcspn(addr->host, NOT_IN_HOST) < static_cast<size_t>(authority_end - addr->host))
    return HTTP_UNSUPPORTED;
  addr->p = DEFAULT_PORT;
  // A port counts only between the host and the first "/"; without a "/"
  // the ":" and what follows belong to the host part.
  if (slash != nullptr && colon != nullptr && colon < slash) {
    addr->k = colon;
    if (!port_value(colon + 1, slash, &addr->p)) return HTTP_BAD_PORT;
  } else {
    addr->k = authority_end;
  }
  if (addr->k == addr->host) return HTTP_UNSUPPORTED;  // no host at all
  addr->path = slash != nullptr ? slash + 1 : "";
  addr->t = *addr->k;
  return 0;
}

// split_address, each fault after its message.
int32_t parse_address(char *url, http_address *addr) {
  const int32_t result = split_address(url, addr);
  if (result == HTTP_NO_URL)
    diag(DIAG_NAPAKA, 257, "[NAPAKA] %s@%s:257 URL je null!\n", "http_get", SOURCE_NAME);
  if (result == HTTP_UNSUPPORTED) print_unsupported(url);
  if (result == HTTP_BAD_PORT)
    diag(DIAG_NAPAKA, 270, "[NAPAKA] %s@%s:270 port je neveljaven\n", "http_get", SOURCE_NAME);
  return result;
}

// The request sent ahead on the connection prepared for it, when it was
// made for addr's host and port (the host part cut out) and still stands.
// The descriptor once the answer has begun to arrive (or the time limit
// since *sent has passed, which the header's reading then reports), with the
// lookup's lines written. -1 without a word when there is none, or when it
// failed before the answer's first byte (the server closed or reset it, the
// write was refused): the request then goes on a fresh connection as if
// none had been prepared, so a prepared connection never changes a result.
// The prepared one is used or closed.
int send_ahead(const http_address &addr, http_prepared *prepared, const char *request, size_t len,
               struct timespec *sent) {
  int c = -1;
  prepared_conn used = NO_PREPARED_CONN;
  if (prepared == nullptr) return -1;
  if (request != nullptr && prepared->port == addr.p && strcmp(prepared->host, addr.host) == 0) {
    used = prepared->conn;
    prepared->conn = NO_PREPARED_CONN;
    c = finish_conn_quiet(&used);
  }
  http_prepared_drop(prepared);
  if (c < 0) return -1;
  used.fd = c;
  if (sync_write(c, request, static_cast<int32_t>(len), TIME_LIMIT) == 0) {
    *sent = monotonic_now();
    if (await_answer(c, *sent) == 1) {
      finish_conn_lines(&used, addr.host);
      return c;
    }
  }
  drop_conn(&used);
  return -1;
}

// The request text in one buffer sized from the host part, the path and the
// fixed text, or null without memory. len receives its length.
char *build_request(const char *host, const char *path, size_t *len) {
  const size_t capacity = strlen(host) + strlen(path) + sizeof(REQUEST_FORMAT) + sizeof(SNEMKO_VERSION) +
                          sizeof(BUILD_TAG) + sizeof(BUILD_TIME);
  char *request_buf = static_cast<char *>(malloc(capacity));  // the request text
  if (request_buf == nullptr) return nullptr;
  const int written =
      snprintf(request_buf, capacity, REQUEST_FORMAT, path, host, SNEMKO_VERSION, BUILD_TAG, BUILD_TIME);
  *len = written > 0 ? static_cast<size_t>(written) : 0;
  return request_buf;
}

// The status code in text up to end, read as atoi reads it (blanks, a
// sign, digits, anything after them ignored), but a number past the 32-bit
// range is no code (0). The line may have no zero byte at its end.
int32_t status_code(const char *text, const char *end) {
  while (text < end && isspace(static_cast<unsigned char>(*text))) text++;
  const bool negative = text < end && *text == '-';
  if (text < end && (*text == '-' || *text == '+')) text++;
  int64_t code = 0;
  for (; text < end && *text >= '0' && *text <= '9'; text++) {
    code = code * DECIMAL + (*text - '0');
    if (code > static_cast<int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) code = -code;
  if (code > INT32_MAX || code < INT32_MIN) return 0;
  return static_cast<int32_t>(code);
}

bool is_blank(char b) { return b == ' ' || b == '\t'; }

// The value of a Content-Length line, from after "Content-Length: " to the
// line's end at end: blanks, then a plain decimal number within the 64-bit
// range, then the line end ("\r\n" or "\n"). false for anything else.
bool length_value(const char *value, const char *end, int64_t *length) {
  while (value < end && is_blank(*value)) value++;
  const char *digits = value;
  int64_t n = 0;
  for (; value < end && *value >= '0' && *value <= '9'; value++) {
    const int digit = *value - '0';
    if (n > (INT64_MAX - digit) / DECIMAL) return false;
    n = n * DECIMAL + digit;
  }
  if (value == digits) return false;
  if (value < end && *value == '\r') value++;
  if (end - value != 1 || *value != '\n') return false;
  *length = n;
  return true;
}

// One Content-Length line: its value, which must agree with an earlier
// line's. false for a response that says two things or nothing readable.
bool take_length(const char *line, size_t line_len, int64_t *contentlength) {
  int64_t length = 0;
  if (!length_value(line + CONTENT_LENGTH_LEN, line + line_len, &length)) return false;
  if (*contentlength != NO_VALUE && *contentlength != length) return false;
  *contentlength = length;
  diag(DIAG_HROSC, 322, "[HROSC] %s@%s:322 Pridobil %lld bajtni odgovor.\n", "http_get", SOURCE_NAME,
       static_cast<long long>(*contentlength));
  return true;
}

// A Retry-After line's value, from after the name's colon to the line end
// at end: blanks, decimal digits, blanks, the line end. Its seconds in
// retry_after (saturated), or nothing for any other value.
void take_retry_after(const char *value, const char *end) {
  while (value < end && is_blank(*value)) value++;
  const char *digits = value;
  uint64_t seconds = 0;
  for (; value < end && *value >= '0' && *value <= '9'; value++)
    if (seconds <= UINT32_MAX) seconds = seconds * DECIMAL + static_cast<uint64_t>(*value - '0');
  if (value == digits) return;
  while (value < end && (is_blank(*value) || *value == '\r' || *value == '\n')) value++;
  if (value != end) return;
  retry_after = seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
}

// What a header line tells the reading of the header.
enum line_outcome { LINE_MORE, LINE_LAST, LINE_INVALID };

// One header line of line_len bytes, complete when it was read whole: the
// response code from the first line with a blank, the content length from a
// Content-Length line. LINE_LAST for the empty line that ends the header;
// LINE_INVALID, after message 316, for a line not ended by a line feed (the
// server closed, or the line or the header ran past its bound) or a
// Content-Length line that is no valid one, and after message 920 for a
// Transfer-Encoding line: its body would be framed (chunked, say), and the
// framing is no part of the file.
line_outcome header_line(const char *line, size_t line_len, bool complete, int32_t *response_code,
                         int64_t *contentlength) {
  if (*response_code == NO_VALUE) {
    const char *blank = static_cast<const char *>(memchr(line, ' ', line_len));
    if (blank != nullptr) *response_code = status_code(blank + 1, line + line_len);
  }
  bool valid = complete && line_len > 0 && line[line_len - 1] == '\n';
  // A name is compared only within the line, which need not be terminated.
  if (valid && line_len > TRANSFER_ENCODING_LEN &&
      strncasecmp(line, TRANSFER_ENCODING, TRANSFER_ENCODING_LEN) == 0) {
    diag(DIAG_NAPAKA, 920, "[NAPAKA] %s@%s:920 odgovor ima Transfer-Encoding: telo v okvirjih ni podprto.\n",
         "http_get", SOURCE_NAME);
    return LINE_INVALID;
  }
  if (valid && line_len > CONTENT_LENGTH_LEN && strncasecmp(line, CONTENT_LENGTH, CONTENT_LENGTH_LEN) == 0)
    valid = take_length(line, line_len, contentlength);
  if (valid && line_len > RETRY_AFTER_LEN && strncasecmp(line, RETRY_AFTER, RETRY_AFTER_LEN) == 0)
    take_retry_after(line + RETRY_AFTER_LEN, line + line_len);
  if (!valid) {
    diag(DIAG_NAPAKA, 316, "[NAPAKA] %s@%s:316 Branje headerja ni uspelo!\n", "http_get", SOURCE_NAME);
    return LINE_INVALID;
  }
  return line[0] == '\n' || (line[0] == '\r' && line[1] == '\n') ? LINE_LAST : LINE_MORE;
}

// The length of the lines of buf[0..len) up to and with the empty line that
// ends a header, or 0 when that line is not among them.
size_t header_rest_length(const char *buf, size_t len) {
  for (size_t at = 0; at < len;) {
    const char *feed = static_cast<const char *>(memchr(buf + at, '\n', len - at));
    if (feed == nullptr) return 0;
    const size_t line_end = static_cast<size_t>(feed - buf) + 1;
    if (buf[at] == '\n' || (buf[at] == '\r' && buf[at + 1] == '\n')) return line_end;
    at = line_end;
  }
  return 0;
}

// When the rest of the header has all arrived, within HEADER_PEEK bytes and
// the left bytes the header may still have, it is taken in one piece and its
// lines read from it: the same lines, in the same order, as one at a time, in
// two system calls. LINE_MORE when it is not all there yet (nothing is
// taken), else the outcome of its last line read.
line_outcome header_rest(int c, uint64_t left, int32_t *response_code, int64_t *contentlength) {
  char buf[HEADER_PEEK];
  const ssize_t seen = peek_arrived(c, buf, left < sizeof(buf) ? static_cast<size_t>(left) : sizeof(buf));
  const size_t rest = seen > 0 ? header_rest_length(buf, static_cast<size_t>(seen)) : 0;
  if (rest == 0) return LINE_MORE;
  const ssize_t taken = take_arrived(c, buf, rest);
  // What has arrived stays until it is taken; should less come all the
  // same, the header has not been read whole.
  if (taken != static_cast<ssize_t>(rest)) return header_line(buf, 0, false, response_code, contentlength);
  line_outcome outcome = LINE_MORE;
  // Every line of the rest ends with a line feed, the last one is empty.
  for (size_t at = 0; outcome == LINE_MORE;) {
    const char *line = buf + at;
    const char *feed = static_cast<const char *>(memchr(line, '\n', rest - at));
    const size_t line_len = static_cast<size_t>(feed - line) + 1;
    outcome = header_line(line, line_len, true, response_code, contentlength);
    at += line_len;
  }
  return outcome;
}

// Reads the header into headerstream, up to the empty line, taking the
// response code and the content length from it: one line at a time, or the
// rest in one piece once it has all arrived. The header as a whole has until
// the time limit counted from sent, each line HEADER_LINE_MAX bytes, all
// lines HEADER_MAX. 0, or HTTP_HEADER_FAIL after its message.
int32_t read_header(int c, FILE *headerstream, char **header, size_t *header_sizeof, int32_t *response_code,
                    int64_t *contentlength, const struct timespec &sent) {
  const read_limit limit = {TIME_LIMIT, 0, sent};
  uint64_t header_len = 0;  // the bytes of the lines read so far
  line_outcome outcome = LINE_MORE;
  // The answer is seldom there the moment the request has gone.
  await_readable(c, sent);
  while (outcome == LINE_MORE) {
    // The first line waits for the answer; the rest has mostly come with it.
    const uint64_t left = HEADER_MAX - header_len;
    if (header_len > 0) {
      outcome = header_rest(c, left, response_code, contentlength);
      if (outcome != LINE_MORE) break;
    }
    rewind(headerstream);
    const int ret =
        read_until_limited(c, headerstream, &limit, "\n", left < HEADER_LINE_MAX ? left : HEADER_LINE_MAX,
                           nullptr);  // read_until's result
    // The stream's size follows its position, not its contents: a zero byte
    // after the line makes the buffer hold this line alone, as a text.
    size_t line_len = 0;
    if (fputc('\0', headerstream) != EOF && fflush(headerstream) == 0 && *header_sizeof > 0)
      line_len = *header_sizeof - 1;
    header_len += line_len;
    outcome = header_line(line_len > 0 ? *header : "", line_len, ret == 0, response_code, contentlength);
  }
  return outcome == LINE_LAST ? 0 : HTTP_HEADER_FAIL;
}

// Streams the body into r: up to contentlength bytes, or to the server's
// close when the length is not known. A body in memory has until the time
// limit as a whole and at most MEMORY_BODY_MAX bytes; one to a file has the
// time limit without progress of BODY_PROGRESS_BYTES. 0, or HTTP_BODY_FAIL
// after its message for a read error, the time limit, a body cut short or
// one over the cap.
int32_t read_body(int c, FILE *r, int64_t contentlength, body_kind kind) {
  const bool in_memory = kind == BODY_IN_MEMORY;
  // A length over the cap fails before a byte is read.
  const bool over_cap = in_memory && contentlength > static_cast<int64_t>(MEMORY_BODY_MAX);
  // A negative length (the sentinel among them) is no budget at all, but in
  // memory one byte past the cap shows that the body is over it.
  uint64_t budget = in_memory ? MEMORY_BODY_MAX + 1 : UINT64_MAX;
  if (contentlength >= 0) budget = static_cast<uint64_t>(contentlength);
  const read_limit limit = {TIME_LIMIT, in_memory ? 0 : BODY_PROGRESS_BYTES, monotonic_now()};
  uint64_t received = 0;
  const int ret =
      over_cap ? 0 : read_until_limited(c, r, &limit, nullptr, budget, &received);  // read_until's result
  if (over_cap || (in_memory && received > MEMORY_BODY_MAX)) {
    diag(DIAG_NAPAKA, 333, "[NAPAKA] %s@%s:333 odgovor je večji od 4 MiB\n", "http_get", SOURCE_NAME);
    return HTTP_BODY_FAIL;
  }
  const bool cut_short = contentlength >= 0 && received < static_cast<uint64_t>(contentlength);
  if (ret != 0 || cut_short) {
    diag(DIAG_NAPAKA, 336, "[NAPAKA] %s@%s:336 Branje in pisanje telesa odgovora ni uspelo!\n", "http_get",
         SOURCE_NAME);
    return HTTP_BODY_FAIL;
  }
  diag(DIAG_HROSC, 339, "[HROSC] %s@%s:339 Prejel in uspešno shranil/prebral HTTP odgovor.\n", "http_get",
       SOURCE_NAME);
  return 0;
}

// The request text or the header buffer could not be had.
void no_memory() {
  diag(DIAG_NAPAKA, 921, "[NAPAKA] %s@%s:921 ni dovolj pomnilnika za zahtevo.\n", "http_get", SOURCE_NAME);
}

// One GET of u into r, its body bounded as kind asks.
int32_t http_get_bounded(char *u, FILE *r, int64_t *content_length, body_kind kind,
                         http_prepared *prepared) {
  http_address addr;
  int c = -1;  // the connection's descriptor, -1 while there is none
  char *request_buf = nullptr;
  size_t request_len = 0;
  FILE *headerstream = nullptr;      // memory stream that takes one header line at a time
  char *header = nullptr;            // its buffer: the current header line
  size_t header_sizeof = 0;          // its size
  int64_t contentlength = NO_VALUE;  // the header's Content-Length, NO_VALUE without one
  int32_t response_code = NO_VALUE;  // the status line's number
  int32_t returnstatus = 0;          // 0, or this side's failure (an http_result)
  struct timespec sent;              // when the request had been sent
  bool ahead = false;                // it was sent on the prepared connection

  if (content_length != nullptr) *content_length = NO_VALUE;
  retry_after = 0;
  returnstatus = parse_address(u, &addr);
  if (returnstatus != 0) {
    if (prepared != nullptr) http_prepared_drop(prepared);
    return returnstatus;
  }

  // From here to the restore the text after "http://" is the host part alone.
  *addr.k = '\0';
  diag(DIAG_HROSC, 285, "[HROSC] %s@%s:285 http://%s:%d/%s\n", "http_get", SOURCE_NAME, addr.host,
       static_cast<int>(addr.p), addr.path);

  request_buf = build_request(addr.host, addr.path, &request_len);
  c = send_ahead(addr, prepared, request_buf, request_len, &sent);
  ahead = c >= 0;
  if (!ahead) c = spawn_conn(addr.host, static_cast<int32_t>(addr.p));
  if (c < 0) {
    diag(DIAG_NAPAKA, 288, "[NAPAKA] %s@%s:288 TCP povezava ni uspela!\n", "http_get", SOURCE_NAME);
    returnstatus = HTTP_NO_CONN;
    goto http_get_returncleanly;
  }
  diag(DIAG_HROSC, 292, "[HROSC] %s@%s:292 Povezan na strežnik.\n", "http_get", SOURCE_NAME);

  if (request_buf == nullptr) {
    no_memory();
    returnstatus = HTTP_SEND_FAIL;
    goto http_get_returncleanly;
  }
  diag(DIAG_HROSC, 297, "[HROSC] %s@%s:297 Pošiljam %lu bajtov ...\n", "http_get", SOURCE_NAME,
       static_cast<unsigned long>(request_len));
  if (!ahead && sync_write(c, request_buf, static_cast<int32_t>(request_len), TIME_LIMIT) != 0) {
    diag(DIAG_NAPAKA, 301, "[NAPAKA] %s@%s:301 TCP časovna omejitev pri pošiljanju je potekla\n", "http_get",
         SOURCE_NAME);
    returnstatus = HTTP_SEND_FAIL;
    goto http_get_returncleanly;
  }
  if (!ahead) sent = monotonic_now();
  diag(DIAG_HROSC, 304, "[HROSC] %s@%s:304 Uspešno poslano.\n", "http_get", SOURCE_NAME);

  headerstream = open_memstream(&header, &header_sizeof);
  if (headerstream == nullptr) {
    no_memory();
    returnstatus = HTTP_HEADER_FAIL;
    goto http_get_returncleanly;
  }
  returnstatus = read_header(c, headerstream, &header, &header_sizeof, &response_code, &contentlength, sent);
  if (returnstatus != 0) goto http_get_returncleanly;
  if (contentlength == NO_VALUE)
    diag(DIAG_HROSC, 328, "[HROSC] %s@%s:328 Manjka Content-Length, berem do konca.\n", "http_get",
         SOURCE_NAME);
  else
    diag(DIAG_HROSC, 330, "[HROSC] %s@%s:330 Začetek telesa odgovora. Berem in pišem.\n", "http_get",
         SOURCE_NAME);
  fclose(headerstream);
  headerstream = nullptr;

  // The body of an answer that is no success is no download to show.
  if (content_length != nullptr)
    *content_length = http_uspeh(response_code) ? contentlength : HTTP_TELO_NAPAKE;
  returnstatus = read_body(c, r, contentlength, kind);

http_get_returncleanly:
  free(request_buf);
  request_buf = nullptr;
  if (headerstream != nullptr) {
    fclose(headerstream);
    headerstream = nullptr;
  }
  free(header);
  header = nullptr;
  if (c >= 0 && kill_conn(c) < 0)
    diag(DIAG_OPOZORILO, 346, "[OPOZORILO] %s@%s:346 TCP povezave ni uspelo prekiniti\n", "http_get",
         SOURCE_NAME);
  *addr.k = addr.t;
  return returnstatus != 0 ? returnstatus : response_code;
}

}  // namespace

int32_t http_get_sized(char *u, FILE *r, int64_t *content_length) {
  return http_get_bounded(u, r, content_length, BODY_TO_FILE, nullptr);
}

int32_t http_get(char *u, FILE *r) { return http_get_bounded(u, r, nullptr, BODY_TO_FILE, nullptr); }

int32_t http_get_text(char *u, FILE *r) { return http_get_bounded(u, r, nullptr, BODY_IN_MEMORY, nullptr); }

int32_t http_get_on(char *u, FILE *r, int64_t *content_length, http_prepared *prepared) {
  return http_get_bounded(u, r, content_length, BODY_TO_FILE, prepared);
}

int32_t http_glava_preberi(const char *bytes, size_t n, int32_t *response_code, int64_t *content_length,
                           size_t *header_len) {
  *response_code = NO_VALUE;
  *content_length = NO_VALUE;
  retry_after = 0;
  size_t at = 0;  // the bytes of the lines read so far
  line_outcome outcome = LINE_MORE;
  while (outcome == LINE_MORE) {
    // As a line is read from a connection: up to its line feed, the line's
    // bound, the header's bound or the close, whichever comes first.
    size_t budget = n - at;
    if (budget > HEADER_MAX - at) budget = static_cast<size_t>(HEADER_MAX - at);
    if (budget > HEADER_LINE_MAX) budget = HEADER_LINE_MAX;
    const char *feed = budget > 0 ? static_cast<const char *>(memchr(bytes + at, '\n', budget)) : nullptr;
    const size_t line_len = feed != nullptr ? static_cast<size_t>(feed - (bytes + at)) + 1 : budget;
    outcome = header_line(line_len > 0 ? bytes + at : "", line_len, true, response_code, content_length);
    at += line_len;
  }
  *header_len = at;
  return outcome == LINE_LAST ? 0 : HTTP_HEADER_FAIL;
}

uint32_t http_retry_after() { return retry_after; }

namespace {

// Any cause of the connection: the row of a result whatever it was.
constexpr int VSAK_VZROK = 1 << 30;

// The causes of a failure on this side: the result, the connection's cause
// (tcp_vzrok), and the text. The first row that fits names it.
struct vzrok_vrstica {
  int32_t rezultat;
  int vzrok;
  const char *besedilo;
};

constexpr vzrok_vrstica VZROKI[] = {
    {HTTP_NO_URL, VSAK_VZROK, "ni naslova"},
    {HTTP_UNSUPPORTED, VSAK_VZROK, "naslov ni http:// ali je zunaj dosega"},
    {HTTP_BAD_PORT, VSAK_VZROK, "neveljavna vrata v naslovu"},
    {HTTP_NO_CONN, TCP_VZROK_IME, "imena strežnika ni mogoče razrešiti"},
    {HTTP_NO_CONN, ECONNREFUSED, "povezava zavrnjena"},
    {HTTP_NO_CONN, ETIMEDOUT, "povezave ni bilo v časovni meji"},
    {HTTP_NO_CONN, VSAK_VZROK, "strežnik ni dosegljiv"},
    {HTTP_SEND_FAIL, VSAK_VZROK, "zahteve ni bilo mogoče poslati"},
    {HTTP_HEADER_FAIL, ETIMEDOUT, "odgovora ni bilo v časovni meji"},
    {HTTP_HEADER_FAIL, ECONNRESET, "povezava prekinjena pred odgovorom"},
    {HTTP_HEADER_FAIL, TCP_VZROK_ZAPRTO, "strežnik je zaprl povezavo brez odgovora"},
    {HTTP_HEADER_FAIL, VSAK_VZROK, "neveljavna glava odgovora"},
    {HTTP_BODY_FAIL, ETIMEDOUT, "telo odgovora ni prišlo v časovni meji"},
    {HTTP_BODY_FAIL, ECONNRESET, "povezava prekinjena med telesom odgovora"},
    {HTTP_BODY_FAIL, VSAK_VZROK, "telo odgovora je prekinjeno ali predolgo"},
    {NO_VALUE, VSAK_VZROK, "odgovor brez statusne vrstice"},
};

}  // namespace

const char *http_opisi(int32_t rezultat, http_opis *o) {
  const int vzrok = tcp_vzrok();
  for (const vzrok_vrstica &v : VZROKI)
    if (v.rezultat == rezultat && (v.vzrok == VSAK_VZROK || v.vzrok == vzrok)) {
      snprintf(o->besedilo, sizeof(o->besedilo), "%s", v.besedilo);
      return o->besedilo;
    }
  snprintf(o->besedilo, sizeof(o->besedilo), "HTTP %d", rezultat);
  return o->besedilo;
}

int32_t http_naslov_preveri(const char *u) {
  http_address addr;
  // split_address cuts nothing, so the caller's text stays as it is.
  return split_address(const_cast<char *>(u), &addr);
}

void http_prepared_init(http_prepared *p) {
  p->conn = NO_PREPARED_CONN;
  p->host[0] = '\0';
  p->port = 0;
}

void http_prepared_drop(http_prepared *p) {
  drop_conn(&p->conn);
  http_prepared_init(p);
}

int http_prepare(const char *u, http_prepared *p) {
  http_prepared_init(p);
  http_address addr;
  // split_address cuts nothing, so the caller's text stays as it is.
  if (split_address(const_cast<char *>(u), &addr) != 0) return -1;
  const size_t host_len = static_cast<size_t>(addr.k - addr.host);
  if (host_len >= sizeof(p->host)) return -1;
  memcpy(p->host, addr.host, host_len);
  p->host[host_len] = '\0';
  p->port = addr.p;
  if (start_conn(p->host, static_cast<int32_t>(p->port), &p->conn) == 0) return 0;
  http_prepared_init(p);
  return -1;
}
