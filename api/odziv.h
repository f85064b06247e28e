// A response read into memory: the one way the fill procedures fetch a text
// from a server. One stream serves every request of a procedure; each body
// is written over the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The memory stream a body is written into, with the buffer and the size
// that the stream keeps up to date at every flush.
struct odziv {
  FILE *odgstream;  // the memory stream, null while closed
  char *odg;        // the stream's buffer: the last body and a zero byte
  size_t sizeloc;   // the stream's size; it follows the position, not the contents
  uint32_t ponovi;  // a request that fails for a passing reason is tried up to this
                    // many more times (--retry N); 0 after odziv_odpri: never
};

// The longest wait between two tries of a request to the API or of a show's
// download, and of a live chunk after its tries (when its length is not
// longer): the waits go 1, 2, 4 ... seconds up to this. A build setting, so
// that the test build can wait seconds where the program waits half a
// minute.
#ifndef SNEMKO_WAIT_CAP
#define SNEMKO_WAIT_CAP 30
#endif
constexpr uint32_t ODZIV_CAKAJ_NAJVEC = SNEMKO_WAIT_CAP;
static_assert(ODZIV_CAKAJ_NAJVEC > 0, "SNEMKO_WAIT_CAP must be at least one second");

// Whether an HTTP result is a failure that may pass by itself: no
// connection, a failed send, a header or body cut or timed out, a server
// error (5xx) or too many requests (429). Tried again, such a request may
// succeed; any other result would come again.
constexpr bool odziv_minljiv(int32_t rezultat) {
  return (rezultat >= 4 && rezultat <= 7) || rezultat / 100 == 5 || rezultat == 429;
}

// The wait after the wait cakaj: twice as long, up to najvec (at least 1).
constexpr uint32_t odziv_naslednje_cakanje(uint32_t cakaj, uint32_t najvec) {
  const uint32_t meja = najvec > 0 ? najvec : 1;
  return cakaj >= meja - cakaj ? meja : 2 * cakaj;  // cakaj lies from 1 to meja
}

// The longest wait that a server's Retry-After is followed for: 5 minutes.
constexpr uint32_t ODZIV_PO_ZELJI_NAJVEC = 300;

// The wait before the next try of a request that gave rezultat, when the
// doubling wait would be cakaj: a 429 or 503 whose answer carried
// Retry-After (http_retry_after, on this thread) waits what it asked for, at
// most ODZIV_PO_ZELJI_NAJVEC; any other waits cakaj.
uint32_t odziv_cakanje(int32_t rezultat, uint32_t cakaj);

// Opens the stream into an empty buffer. 0, or -1 when it could not be had
// (the response is then closed as it was).
int odziv_odpri(odziv *o);

// GET url into the stream from its start and make the body one text that
// the key scanner and the playlist walk can read: *odg the text, *n its
// length. The body has the bounds of one in memory (http_get_text): at
// most 4 MiB, within the time limit as a whole. A failure for a passing
// reason is tried again o->ponovi times at most, each after a warning and a
// wait of 1, 2, 4 ... seconds (up to ODZIV_CAKAJ_NAJVEC; what the server
// asked for, as odziv_cakanje has it), the body of every
// try written over the one before. Returns http_get_text's result of the
// last try; the text is handed back whatever it is
// (after a failed request it holds what arrived, if anything). *odg is null
// when the stream could not take the zero byte (no memory). The text stays
// valid until the next request or the close.
int32_t odziv_beri(odziv *o, char *url, char **odg, uint64_t *n);

// Closes the stream and frees its buffer; a closed response stays closed.
void odziv_zapri(odziv *o);
