// One HTTP/1.0 GET request per call, its body streamed into the caller's
// stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transport/tcp.h"

// HTTP results of http_get for a failure on this side. Every other result is
// the server's response code (NO_VALUE when no header line held a blank).
enum http_result : int32_t {
  HTTP_NO_URL = 1,      /* 1: the address is null */
  HTTP_UNSUPPORTED = 2, /* 2: no "http://" address, a control byte in it, or no host this client can reach */
  HTTP_BAD_PORT = 3,    /* 3: a port that is no decimal from 1 to 65535 */
  HTTP_NO_CONN = 4,     /* 4: name lookup, socket or connect failed, or the connection was refused */
  HTTP_SEND_FAIL = 5,   /* 5: sending the request failed, or no memory for it */
  HTTP_HEADER_FAIL = 6, /* 6: reading the header failed, it was too long, its Content-Length invalid, it
                            had a Transfer-Encoding, or no memory for it */
  HTTP_BODY_FAIL = 7,   /* 7: reading the body failed, it was cut short, or it was too long for memory */
};

// An HTTP result named by its cause, for a message: the server's status
// ("HTTP 503"), or what failed on this side, with the connection's cause
// (tcp_vzrok) where it tells more: no answer, refused, a time-out, a reset.
struct http_opis {
  char besedilo[80];
};

// The text for rezultat, in o (and returned), on the thread of the request.
const char *http_opisi(int32_t rezultat, http_opis *o);

// A request succeeded when its result lies from 200 to 299.
constexpr bool http_uspeh(int32_t result) { return result / 100 == 2; }

// GET u ("http://host[:port]/path") and write the body into r at its
// current position. u is cut in place during the call and restored before
// it returns. The header must arrive within the time limit (TIME_LIMIT,
// limits.h) of the request's sending, in lines of at most HEADER_LINE_MAX
// and HEADER_MAX bytes in all; the body, meant for a file, may take any time
// while each further BODY_PROGRESS_BYTES come within the time limit.
int32_t http_get(char *u, FILE *r);

// http_get for a body read into memory (an API answer, a playlist): the
// body must arrive within the time limit as a whole and be at most
// MEMORY_BODY_MAX bytes, else the result is HTTP_BODY_FAIL.
int32_t http_get_text(char *u, FILE *r);

// What http_get_sized hands out in place of a length for the body of an
// answer that is not 2xx (an error page): no download to show.
constexpr int64_t HTTP_TELO_NAPAKE = -2;

// http_get that also hands out the header's Content-Length through
// content_length (when not null): NO_VALUE until the header has been read
// and when it had none, HTTP_TELO_NAPAKE when the answer is not 2xx, set
// before the first body byte is written to r, so that a progress display
// can read it while the body streams.
int32_t http_get_sized(char *u, FILE *r, int64_t *content_length);

// The seconds that the calling thread's last answer asked a client to wait
// before it asks again, by a header line "Retry-After: N" (N decimal, any
// case in the name; a larger N than 32 bits hold is the largest): 0 when it
// had no such line or its value was no number of seconds (an HTTP date is
// not read). Every request of http_get's family sets it anew.
uint32_t http_retry_after();

// Reads an answer's header from the n bytes at bytes as http_get reads it
// from its connection, with the same messages: one line at a time, each
// ended by a line feed within HEADER_LINE_MAX bytes and all of them within
// HEADER_MAX, up to the empty line that ends the header; bytes that end
// before it are an answer the server closed there. The status line's
// number into *response_code (NO_VALUE when no line held a blank), the
// Content-Length into *content_length (NO_VALUE without one), the
// header's length into *header_len (where a body would begin), and the
// Retry-After seconds as http_retry_after gives them afterwards. 0, or
// HTTP_HEADER_FAIL after its message.
int32_t http_glava_preberi(const char *bytes, size_t n, int32_t *response_code, int64_t *content_length,
                           size_t *header_len);

// Whether http_get could ask for u at all: 0, or the result it gives
// without a connection (HTTP_NO_URL, HTTP_UNSUPPORTED, HTTP_BAD_PORT). Says
// nothing and changes nothing.
int32_t http_naslov_preveri(const char *u);

// The longest host part a prepared connection keeps (a host name has at
// most 253 bytes).
constexpr size_t HTTP_PREPARED_HOST = 256;

// A connection made ahead for a request to host:port that is still to come
// (tcp.h's prepared_conn): no byte is sent on it before its request.
struct http_prepared {
  prepared_conn conn;
  char host[HTTP_PREPARED_HOST];  // the host part it was made for, terminated
  uint32_t port;
};

// An empty one.
void http_prepared_init(http_prepared *p);

// Starts a connection for a later request of u, silently (the address's
// faults are reported by that request). 0, or -1 with *p empty: an address
// that is no valid one, a host part that is too long or a failed start.
int http_prepare(const char *u, http_prepared *p);

// Closes a prepared connection that is not going to be used, silently.
void http_prepared_drop(http_prepared *p);

// http_get_sized on the connection prepared in *prepared when it was made
// for u's host and port and still stands, else on a fresh one: the same
// request and the same messages, in the same order, as http_get_sized. The
// prepared connection is used or closed: *prepared is empty afterwards.
// prepared may be null.
int32_t http_get_on(char *u, FILE *r, int64_t *content_length, http_prepared *prepared);
