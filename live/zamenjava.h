// Replacing a small file whole, so that a crash or a power cut at any moment
// leaves either the old file or the new one, never a part: the new text goes
// into a file beside it (its name and ZAMENJAVA_PRIPONA), is synced to disk,
// renamed over the old one, and the directory is synced, so that the rename
// itself lasts.
#pragma once

#include <cstddef>

#include <sys/types.h>

// All n bytes at besedilo into fd, a write cut by a signal taken up again.
// 0, or -1 (errno says why).
int zamenjava_vse_zapisi(int fd, const char *besedilo, size_t n);

// Results of zamenjava_zapisi.
enum zamenjava_rezultat : int {
  ZAMENJAVA_OK = 0,          /* 0: the file holds the new text, on disk */
  ZAMENJAVA_NE_USTVARIM = 1, /* 1: the new file could not be created (errno says why) */
  ZAMENJAVA_NE_ZAPISEM = 2,  /* 2: it could not be written, synced or renamed (errno says why) */
};

// Replaces the file at pot with the n bytes at besedilo. On failure the old
// file stays as it was and the new one is gone. A zamenjava_rezultat.
int zamenjava_zapisi(const char *pot, const char *besedilo, size_t n);

// Creates the file at pot afresh for writing (O_CREAT | O_EXCL |
// O_NOFOLLOW): a name that stands already, a link too, makes it fail with
// EEXIST. The descriptor, or -1 (errno says why).
int zamenjava_ustvari(const char *pot, mode_t nacin);

// zamenjava_ustvari of a name that is the program's own in a directory one
// run holds: what stands at it already is removed (a link, not what it
// points at) and the file made afresh.
int zamenjava_ustvari_znova(const char *pot, mode_t nacin);

// The end of a whole replace whose new file at nova (open as fd) holds
// the new text: synced, closed, renamed over pot, and the directory synced
// when direktorij. On a failure before the rename the new file is closed
// and removed, and the old one stays as it was. 0, or -1 (errno says why).
int zamenjava_koncaj(int fd, const char *nova, const char *pot, bool direktorij);

// zamenjava_zapisi with the new file at nova (made afresh: a name that
// stands already fails with ZAMENJAVA_NE_USTVARIM), made with the permissions
// nacin (less the umask), and the directory synced after the rename only
// when direktorij: a file replaced every few seconds, whose rename a power
// cut may undo at no cost but a moment's figures, leaves that out.
int zamenjava_zapisi_v(const char *pot, const char *nova, const char *besedilo, size_t n, mode_t nacin,
                       bool direktorij);

// Syncs the directory that holds the file at pot, so that a file created
// or renamed in it lasts. 0, or -1 (errno says why).
int zamenjava_sinhroniziraj_direktorij(const char *pot);
