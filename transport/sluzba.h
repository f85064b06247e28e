// The service manager's notifications: readiness, the watchdog's pings, a
// status text and the stop, as datagrams on the socket that the manager
// names in NOTIFY_SOCKET (a path, or an abstract name when it begins with
// "@"). WATCHDOG_USEC gives the watchdog's interval, for this process when
// WATCHDOG_PID names it or is not set. Both variables are the manager's
// protocol, set only when it started the process and listens: without
// NOTIFY_SOCKET every procedure here does nothing, and each sleep is the one
// sleep it always was.
//
// Its own few lines rather than the manager's library: the program links
// nothing beyond the C and C++ libraries (it is linked statically), and the
// protocol is one datagram of "NAME=VALUE" lines on a Unix socket.
//
// The state is the process's: opened once by the main thread, which alone
// pings the watchdog, so that a main loop that stops stops the pings.
#pragma once

#include <cstdint>

// Reads the manager's variables and opens the datagram socket. Whether the
// manager listens. Called again, it keeps what it has.
bool sluzba_odpri();

// Whether the manager listens (the socket is open).
bool sluzba_poslusa();

// Closes the socket (the variables are read again by the next open).
void sluzba_zapri();

// The longest a wait may go without a ping, in nanoseconds: a quarter of
// the watchdog's interval; UINT64_MAX without a watchdog.
uint64_t sluzba_korak_ns();

// READY=1 with the status text.
void sluzba_pripravljen(const char *stanje);

// STATUS= the text (a line; a line feed ends it).
void sluzba_stanje(const char *stanje);

// WATCHDOG=1, on the main thread alone and at most once every
// sluzba_korak_ns; before READY=1 with EXTEND_TIMEOUT_USEC= the interval, so
// that a start that goes on (a resolution that is tried again) is not cut
// short while it pings, and one that stops is.
void sluzba_zivim();

// STOPPING=1.
void sluzba_ustavljam();

// Sleeps until the monotonic time ob_ns (a signal that breaks the sleep
// leaves less of it), pinging at least every sluzba_korak_ns.
void sluzba_spi_do(uint64_t ob_ns);

// Sleeps sekund seconds, as sluzba_spi_do.
void sluzba_spi(uint32_t sekund);
