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
};

// Opens the stream into an empty buffer. 0, or -1 when it could not be had
// (the response is then closed as it was).
int odziv_odpri(odziv *o);

// GET url into the stream from its start and make the body one text that
// the key scanner and the playlist walk can read: *odg the text, *n its
// length. The body has the bounds of one in memory (http_get_text): at
// most 4 MiB, within the time limit as a whole. Returns http_get_text's
// result; the text is handed back whatever it is
// (after a failed request it holds what arrived, if anything). *odg is null
// when the stream could not take the zero byte (no memory). The text stays
// valid until the next request or the close.
int32_t odziv_beri(odziv *o, char *url, char **odg, uint64_t *n);

// Closes the stream and frees its buffer; a closed response stays closed.
void odziv_zapri(odziv *o);
