// The names of the files a live recording keeps in its directory, beside
// its chunk files ("N-T" and the extension: the chunk's number and the time
// it was asked for). Every room that makes, reads or cleans up one of them
// takes its name from here.
#pragma once

// The playlist: a header line and one line a chunk kept, ascending.
constexpr char SEZNAM_IME[] = "seznam_predvajanja.m3u8";

// The saved plan of a recording that can be taken up again (--continue).
constexpr char NACRT_IME[] = "snemko_nacrt.txt";

// The recording's own HLS media playlist (--hls).
constexpr char HLS_IME[] = "posnetek.m3u8";

// With --continue: the chunks a past loop kept that wait to be listed in
// order, one line each (its name, its duration and its program date and
// time from the stream, separated by tabs), until the loop has ended and
// they are in the playlist and the HLS playlist; then it goes.
constexpr char CAKAJOCI_IME[] = "snemko_cakajoci.txt";

// With --keep and --continue: the first chunk that stays after retention's
// last pass, one line; the chunks below it are neither asked for again nor
// counted lost.
constexpr char HRAMBA_IME[] = "snemko_hramba.txt";

// What stands behind the name of a file while its new text is written (a
// whole replace); a file of that name left by a crash is no part of the
// recording.
constexpr char ZAMENJAVA_PRIPONA[] = ".nov";
