"""The stand-in broadcaster's scenario table: every show ID and live channel
it knows, with what each one does. This is the one place where they are
listed; the server reads its behaviour from here, the tests take their IDs and
channel names from here, and tools/README.md shows the tables that
`python3 tools/standin_scenarios.py` prints.

A show row names only what differs from SHOW_DEFAULTS, a channel row only what
differs from CHANNEL_DEFAULTS; show(key) and channel(name) give the full row.

State. The tests run in parallel against one stand-in, so no scenario keeps
its state globally:
- A live channel with state (an outage, a token, chunks that fail once, a
  hole in the past) starts a session with every getLiveStream answer. The
  session's number travels in the streamer address (/zivo/NAME/sN, and
  /tTOKEN behind it for a token), and every rule of the channel is counted
  from that session: its first chunk request, its token's age, the chunks it
  has asked for, and its newest chunk: the newest that its first chunk
  playlist lists (or the newest at its first chunk request, if that came
  first).
- A channel on the session's clock (clock "session") is a channel with
  state too: its session's newest chunk is the newest at the API answer and
  stands still until the session asks for a newer chunk; from that ask on it
  advances one chunk per period. Its window and horizon hold still while a
  run walks its past, however slow the run.
- A show whose downloads answer 503 once hands out addresses with a session
  (/vod/ID/sN/NAME), a new one with every metadata answer (subtitles,
  thumbnail) and every media answer (recording); each address answers 503 the
  first time it is asked in its session and 200 afterwards.
- A metadata answer that is 503 once keeps its state per show ID in rounds:
  the first request of a round answers 503, the others 200; a round ends
  ONCE_ROUND seconds after its first request, or at once with
  GET /nadzor/znova/ID, which a test sends before it starts.
"""
import sys

DEFAULT_PORT = 8069
# Equals the build's default SNEMKO_CLIENT_ID.
DEFAULT_CLIENT_ID = "5f1c0d2b9a7e4c3f8b6d2e1a0c9f7b3d"

DEFAULT_SHOW = 89614963
DEFAULT_CHANNEL = "slo1"

# File names of the recording, the subtitles and the thumbnail, per kind.
KINDS = ("recording", "subtitles", "thumbnail")

# Faults of the file downloads (recording, subtitles and thumbnail of a show).
# Each is a tuple whose first item names it; numbers are its parameters.
#   ("status", code)       answers code with a small HTML body, with Content-Length
#   ("no_length",)         no Content-Length; the body, then the server closes
#   ("lower_length",)      the header line is written "content-length: N"
#   ("zero_length",)       "Content-Length: 0", no body, then the server closes
#   ("truncated",)         closes after half of the Content-Length
#   ("overlong",)          sends OVERLONG_TAIL after the Content-Length bytes
#   ("drip", s)            the body in 8 pieces a second, spread over s seconds
#   ("stall", k, s)        k bytes, then nothing for s seconds (ends early when
#                          the client closes), then the rest
#   ("header_cut",)        closes in the middle of the header
#   ("reset",)             reads the request, then resets the connection (RST)
#   ("trickle", s)         Content-Length of the whole body, then one byte every s seconds
#   ("endless_line",)      the status line, then a header line "X-Endless: ccc..."
#                          that never ends (ENDLESS_PIECE bytes, ENDLESS_PAUSE apart)
#   ("endless_lines",)     the status line, then "X-N: v" lines for ever, never the empty line
#   ("many_lines", n, k)   n header lines of k bytes each (line end not counted) before the usual ones
#   ("long_line", k)       one header line of k bytes (line end not counted) before the usual ones
#   ("lengths", v, ...)    a line "Content-Length: v" for each v (written as it stands), the body
#   ("status_text", t)     the status line is "HTTP/1.1 t OK"; the usual header and body
#   ("once", code[, s])    answers code (with an HTML body, and "Retry-After: s"
#                          when s is given) the first time each address of a
#                          session is asked, then as usual
# Every endless or slow answer ends when the client closes, and in any case
# after HOSTILE_LIMIT seconds (then the stand-in closes the connection).
# Faults of the two API requests of a show:
#   ("meta_status_nan",)   the metadata answer's status line is "HTTP/1.1 abc Neznano"
#   ("media_header_cut",)  the media answer closes in the middle of the header
#   ("media_status_nan",)  the media answer's status line is "HTTP/1.1 abc Neznano"
#   ("meta_endless",)      the metadata answer: 200 without Content-Length, the
#                          metadata text, then blanks for ever (ENDLESS_PIECE at a time)
#   ("meta_big", n)        the metadata text filled up with blanks to n bytes, with its Content-Length
#   ("meta_trickle", b, n) the metadata text filled up with blanks to n bytes, with its
#                          Content-Length, sent b bytes a second
#   ("meta_lengths", v)    the metadata answer with the line "Content-Length: v"
#   ("meta_once", code[, s]) the metadata answer is code (with "Retry-After: s" when
#                          s is given) the first time in a round, then as usual
OVERLONG_TAIL = b"bajti po koncu Content-Length\n" * 32

HOSTILE_LIMIT = 200      # seconds after which every endless or slow answer gives up
ENDLESS_PIECE = 65536    # bytes an endless answer sends at a time
ENDLESS_PAUSE = 0.01     # seconds between the pieces of an endless answer
ONCE_ROUND = 10          # seconds a round of a "once" fault without a session lasts
SESSION_LIFE = 300       # seconds a live session's own port (outage channels) stays open
DATE_TIME_BASE = 1766692800  # the program date and time of chunk 0, in seconds since the epoch

SHOW_DEFAULTS = {
    "what": "",
    "media_type": "video",
    "title": "Dnevnik",
    "genre": ["informativni", "novice"],
    "description": "Pregled dogodkov dneva doma in po svetu.",
    "show_description": "Osrednja informativna oddaja.",
    "duration": "1800",
    "show_id": "173250",
    "show_name": "Dnevnik",
    "source": "SLO1",
    "omit": (),              # metadata keys left out ("orig", "file", ...)
    "meta": "full",          # "full", or "none": no key of the key table at all
    "numbers": "quoted",     # "bare": showId and duration without quotes
    "token": 44,             # length of the jwt, 0 for none
    "media": "inside_http",  # where the recording address stands (media_json)
    "scheme": "http",        # scheme of the thumbnail and subtitles addresses
    "host": "ip",            # "ip" 127.0.0.1, "localhost", "dead" (nothing listens)
    "names": ("posnetek.mp4", "podnapisi.vtt", "slicica.jpg"),
    "size": 262147,          # recording size in bytes
    "fault": None,
    "api_fault": None,
}

# Size of the recordings of the hostile servers: the 1024 bytes their header lines
# announce.
HOSTILE_SIZE = 1024

SHOWS = [
    # Metadata and media contents.
    dict(key="default", id=DEFAULT_SHOW, size=2621447,
         what="video show with every key; recording, subtitles and thumbnail download"),
    dict(key="audio", id=17420001, media_type="audio", title="Jutranja kronika",
         genre=["kronika"], show_name="Jutranja kronika", source="RA1",
         names=("posnetek.mp3", "podnapisi.vtt", "slicica.jpg"), duration="900",
         what="audio show (mediaType audio), one-item genre list, .mp3 recording"),
    dict(key="empty_description", id=17420002, description="", genre=[],
         what="empty description beside a showDescription; empty genre list"),
    dict(key="no_orig", id=17420003, omit=("orig",),
         what="no \"orig\": the media type text stays the thumbnail"),
    dict(key="no_file", id=17420004, omit=("file",),
         what="no \"file\": no subtitles address"),
    dict(key="https", id=17420005, scheme="https", media="inside_https",
         what="https addresses: thumbnail, subtitles, recording (only \"https\" "
              "inside addaptiveMedia, an \"http\" decoy after it)"),
    dict(key="unknown_type", id=17420006, media_type="Video",
         what="media type \"Video\" with a capital letter (unknown type)"),
    dict(key="token43", id=17420007, token=43, what="token of 43 characters"),
    dict(key="token45", id=17420008, token=45, what="token of 45 characters"),
    dict(key="token_long", id=17420012, token=100,
         what="token of 100 characters: the media request's address is cut inside it"),
    dict(key="no_keys", id=17420009, meta="none", token=0, media="none",
         what="neither answer holds any key snemko reads (no token: the media "
              "request is accepted with an empty jwt)"),
    dict(key="escapes", id=17420010,
         title="Rekel je \\\"dober dan\\\"",
         description="Oddaja o \\u010d\\u0161\\u017e in \\\\ poti",
         what="escapes in the JSON text: an escaped quote in the title, "
              "backslash-u escapes in the description"),
    dict(key="bare_numbers", id=17420011, numbers="bare", duration="3600",
         what="showId and duration written as bare numbers (\"duration\":3600)"),
    # Where the recording address stands.
    dict(key="outside_http", id=17420101, media="outside_http",
         what="recording address only outside addaptiveMedia (\"http\")"),
    dict(key="outside_https", id=17420102, media="outside_https",
         what="recording address only outside addaptiveMedia (\"https\")"),
    dict(key="no_recording", id=17420103, media="none",
         what="no recording address at all"),
    dict(key="depth_carry", id=17420104, media="carry",
         what="empty \"http\" inside addaptiveMedia; the \"https\" before the "
              "object is the one the depth carried into the next search accepts"),
    # Address forms and extensions.
    dict(key="no_dot", id=17420201, host="localhost",
         names=("posnetek", "podnapisi", "slicica"),
         what="addresses without any \".\" (host localhost, no extension)"),
    dict(key="dot_in_host", id=17420202, names=("posnetek", "podnapisi", "slicica"),
         what="the only \".\" of each address is in the host 127.0.0.1"),
    dict(key="long_extension", id=17420203,
         names=("posnetek.m3u8", "podnapisi.webvtt", "slicica.jpeg"),
         what="extensions longer than four characters (.m3u8, .webvtt, .jpeg)"),
    dict(key="host_name", id=17420204, host="localhost",
         what="addresses with the host name localhost, not a dotted quad"),
    dict(key="dot_in_query", id=17420205,
         names=("posnetek.mp4?v=1.5", "podnapisi.vtt?v=1.5", "slicica.jpg?v=1.5"),
         what="the last \".\" of each address is in its query (?v=1.5)"),
    # Transport faults of the downloads (recording, subtitles and thumbnail alike).
    dict(key="not_found", id=17420301, fault=("status", 404),
         what="downloads answer 404 with an HTML body"),
    dict(key="no_length", id=17420302, fault=("no_length",),
         what="downloads without Content-Length, ended by the close"),
    dict(key="lower_length", id=17420303, fault=("lower_length",),
         what="header line written \"content-length\" in lower case"),
    dict(key="truncated", id=17420304, fault=("truncated",),
         what="closes after half of the Content-Length"),
    dict(key="overlong", id=17420305, fault=("overlong",),
         what="sends more bytes than its Content-Length (OVERLONG_TAIL)"),
    dict(key="slow", id=17420306, size=49157, fault=("drip", 3),
         what="slow body: dripped over 3 seconds"),
    dict(key="drip_bench", id=17420307, size=655360, fault=("drip", 10),
         what="640 KiB at 64 KiB a second (10 seconds), for the benchmark"),
    dict(key="stall", id=17420308, size=131072, fault=("stall", 65536, 10),
         what="64 KiB, 10 seconds of silence, then the rest"),
    dict(key="stall_long", id=17420309, size=131072, fault=("stall", 65536, 120),
         what="64 KiB, then silence for 120 seconds (past the client's limit)"),
    dict(key="header_cut", id=17420310, fault=("header_cut",),
         what="connection closed before the header ends"),
    dict(key="reset", id=17420311, fault=("reset",),
         what="connection reset at once (after the request is read)"),
    dict(key="dead_port", id=17420312, host="dead",
         what="addresses on a loopback port where nothing listens"),
    dict(key="zero_length", id=17420313, fault=("zero_length",),
         what="Content-Length: 0 and no body"),
    # Faults of the API requests.
    dict(key="meta_status_nan", id=17420401, api_fault=("meta_status_nan",),
         what="metadata answer whose status code is no number (\"HTTP/1.1 abc\")"),
    dict(key="media_header_cut", id=17420402, api_fault=("media_header_cut",),
         what="media answer closed before its header ends"),
    dict(key="media_status_nan", id=17420403, api_fault=("media_status_nan",),
         what="media answer whose status code is no number (\"HTTP/1.1 abc\")"),
    # Hostile servers: headers and bodies without end, or with values that are
    # no plain number. Their recordings are HOSTILE_SIZE bytes.
    dict(key="trickle", id=17420501, size=HOSTILE_SIZE, fault=("trickle", 1),
         what="Content-Length: 1024, then one body byte a second"),
    dict(key="endless_line", id=17420502, size=HOSTILE_SIZE, fault=("endless_line",),
         what="the status line, then a header line \"X-Endless: ccc...\" that never ends "
              "(64 KiB pieces 0.01 s apart)"),
    dict(key="endless_lines", id=17420503, size=HOSTILE_SIZE, fault=("endless_lines",),
         what="the status line, then short header lines \"X-N: v\" for ever, never the empty line"),
    dict(key="many_lines", id=17420504, size=HOSTILE_SIZE, fault=("many_lines", 80, 1000),
         what="80 header lines of 1000 bytes (80000 bytes in all, each under 8 KiB), "
              "then the usual header and body"),
    dict(key="long_line", id=17420505, size=HOSTILE_SIZE, fault=("long_line", 9216),
         what="one header line of 9216 bytes (9 KiB, line end not counted), "
              "then the usual header and body"),
    dict(key="length_abc", id=17420511, size=HOSTILE_SIZE, fault=("lengths", "abc"),
         what="\"Content-Length: abc\", 1024 body bytes"),
    dict(key="length_empty", id=17420512, size=HOSTILE_SIZE, fault=("lengths", ""),
         what="\"Content-Length: \" with nothing after the blank, 1024 body bytes"),
    dict(key="length_hex", id=17420513, size=HOSTILE_SIZE, fault=("lengths", "0x400"),
         what="\"Content-Length: 0x400\", 1024 body bytes"),
    dict(key="length_negative", id=17420514, size=HOSTILE_SIZE, fault=("lengths", "-5"),
         what="\"Content-Length: -5\", 1024 body bytes"),
    dict(key="length_huge", id=17420515, size=HOSTILE_SIZE,
         fault=("lengths", "99999999999999999999"),
         what="\"Content-Length: 99999999999999999999\" (past 64 bits), 1024 body bytes"),
    dict(key="length_blanks", id=17420516, size=HOSTILE_SIZE, fault=("lengths", "   1024"),
         what="\"Content-Length:    1024\" (four blanks before the number: valid), 1024 body bytes"),
    dict(key="lengths_differ", id=17420517, size=HOSTILE_SIZE, fault=("lengths", "1024", "5"),
         what="two lines, \"Content-Length: 1024\" then \"Content-Length: 5\", 1024 body bytes"),
    dict(key="lengths_same", id=17420518, size=HOSTILE_SIZE, fault=("lengths", "1024", "1024"),
         what="two lines \"Content-Length: 1024\", 1024 body bytes"),
    dict(key="status_huge", id=17420519, size=HOSTILE_SIZE, fault=("status_text", "99999999999"),
         what="status line \"HTTP/1.1 99999999999 OK\" (past 32 bits), the usual header and body"),
    dict(key="thumb_esc", id=17420521, names=("posnetek.mp4", "podnapisi.vtt", "slicica.j\x1bpg"),
         what="thumbnail address ending in \"slicica.j<ESC>pg\": the raw byte 0x1b in the "
              "JSON text and in the extension"),
    dict(key="thumb_control", id=17420522, names=("posnetek.mp4", "podnapisi.vtt", "slicica.j\x07pg"),
         what="thumbnail address ending in \"slicica.j<BEL>pg\": the raw byte 0x07 in the "
              "JSON text and in the extension"),
    dict(key="once_503", id=17420531, fault=("once", 503),
         what="addresses /vod/ID/sN/NAME, a new session N with every API answer; each "
              "answers 503 the first time in its session, then 200"),
    dict(key="meta_endless", id=17420541, api_fault=("meta_endless",),
         what="metadata answer 200 without Content-Length: the metadata text, then "
              "blanks that never end"),
    dict(key="meta_big", id=17420542, api_fault=("meta_big", 5 << 20),
         what="metadata answer of 5 MiB (the text filled up with blanks), with its Content-Length"),
    dict(key="meta_trickle", id=17420543, api_fault=("meta_trickle", 50, 3072),
         what="metadata answer of 3072 bytes (the text filled up with blanks), with its "
              "Content-Length, 50 bytes a second (about 61 s)"),
    dict(key="meta_length_abc", id=17420544, api_fault=("meta_lengths", "abc"),
         what="metadata answer with \"Content-Length: abc\""),
    dict(key="meta_once", id=17420545, api_fault=("meta_once", 503),
         what="metadata answer 503 the first time in a round, then 200 (GET /nadzor/znova/ID "
              "starts a new round; one ends by itself 10 s after its first request)"),
    # Sizes for the benchmark.
    dict(key="big", id=17420901, size=1 << 30, what="1 GiB recording"),
    dict(key="medium", id=17420902, size=64 << 20, what="64 MiB recording"),
    dict(key="meta_once_retry", id=17420546, api_fault=("meta_once", 503),
         what="like meta_once, with rounds of its own for the tests of --retry"),
    dict(key="once_429_after", id=17420532, fault=("once", 429, 2),
         what="like once_503, answering 429 with \"Retry-After: 2\" the first time"),
    dict(key="meta_once_after", id=17420547, api_fault=("meta_once", 503, 2),
         what="like meta_once, its 503 with \"Retry-After: 2\""),
]

# Live channels. A channel's newest chunk is
#   base + floor((now - start of the stand-in) / period)
# (always base when it does not advance); its chunk playlist lists the newest
# `window` chunks, and the chunks from newest - horizon + 1 to newest answer
# 200; older ones answer 404, newer ones the `future` code.
CHANNEL_DEFAULTS = {
    "what": "",
    "period": 1,           # seconds per chunk; the advance of the newest chunk
    "length": None,        # chunk length the playlist declares; None: period
    "advances": True,
    "base": 271828,
    "window": 5,
    "horizon": 30,
    "size": 9400,          # chunk size in bytes (50 transport stream packets)
    "eol": "\n",
    "target": True,        # #EXT-X-TARGETDURATION present
    "extinf": "{length}.000",  # duration in #EXTINF lines; None: no #EXTINF
    "sequence": "number",  # "number", "none" (no tag) or "empty" (tag without a number)
    "gzip": False,         # chunk playlist sent gzip-compressed
    "chunk": "media_b{b}_{n}.ts",  # chunk name: {b} bitrate, {n} chunk number
    "chunk_lines": "name",   # "name", "absolute" (whole addresses), "host" (from the host's "/"),
                             # "control" (a vertical tab, 0x0b, before the name)
    "layout": "flat",      # "flat": all beside the master; "subdir": vK/chunks.m3u8, vK/CHUNK
    "variant_lines": "relative",  # "relative" or "absolute": the master's variant lines
    "endlist": False,      # the chunk playlist ends with #EXT-X-ENDLIST
    "streamer": "/zivo/{name}",  # streamer path; {prvi} the first listed number
    "scheme": "http",      # scheme of the streamer address
    "file": True,          # the API answer has a "file" value
    "master": "normal",    # "normal", "empty_first", "unhashed_first"
    "chunklist_status": 200,
    "future": 404,         # status of chunks newer than the newest
    "reset_after_404": False,
    "drip": 0,             # seconds over which each chunk body is dripped
    "chunk_delay": 0,      # seconds each chunk waits between its header and its body
    "date_time": False,    # #EXT-X-PROGRAM-DATE-TIME before every chunk (DATE_TIME_BASE + N * length)
    "date_shift": 0,       # seconds added to every chunk's program date and time
    "date_from": None,     # with date_time, counted per session: the offset from the session's
                           # newest chunk of the chunk dated DATE_TIME_BASE (an hour's start);
                           # None: chunk 0 is
    # Rules counted per session (see the module's docstring):
    "outage": None,        # (d, s): the session's port closes d seconds after its first
                           # chunk request, for s seconds
    "token_age": None,     # (s, code): chunks asked with a token older than s seconds answer code
    "fail_once": None,     # chunks that answer 500 the first time the session asks:
                           # "all", or the offset from the session's newest chunk (the
                           # newest its first chunk playlist lists)
    "missing": None,       # offset from the session's newest chunk of a chunk that answers 404
    "beyond_missing": None,  # status of the chunks older than the `missing` one; None: as the others
    "cut": None,           # offset from the session's newest chunk of a chunk cut in half
    "once_status": 500,    # what a chunk of fail_once answers the first time
    "once_retry_after": None,  # seconds of the Retry-After line of that answer, None: none
    "hole": None,          # offset from the session's newest chunk of a chunk that is never
                           # published: it answers 404 and no chunk playlist lists it
    "hole_for": None,      # seconds after the session's first chunk request from which the
                           # hole is published after all (listed and served); None: never
    "ends_after": None,    # seconds after the session's API answer at which the stream ends:
                           # its newest chunk stands still from then on and its chunk playlist
                           # carries #EXT-X-ENDLIST
    "outage_shared": False,  # an API answer before the end of the outage of the channel's
                           # newest session gives that session again: a new resolution
                           # meets the same server, away as well
    "api_outage": None,    # status of the channel's API answers during the outage of its
                           # newest session: the API host is away too
    "api_once": None,      # status of the channel's first API answer in a round (ONCE_ROUND
                           # seconds, or until GET /nadzor/znova/tv.NAME), then as usual
    "idle_close": None,    # (lo, hi): the channel's own port closes a connection on which no
                           # request byte has arrived within a time drawn from lo to hi seconds,
                           # unanswered, also when its request arrives a moment later
    "renumber": None,      # (d, k): d seconds after the session's first chunk request the
                           # session's numbers fall back by k chunks (and advance from there)
    "clock": None,         # "session": the session's newest chunk stands still from its API
                           # answer until the session asks for a newer chunk, and advances
                           # from that ask on
}

# The fields of a channel that need a session.
SESSION_FIELDS = ("outage", "token_age", "fail_once", "missing", "cut", "hole", "idle_close", "ends_after",
                  "renumber")
# A clock of the session's own needs a session too.
SESSION_FIELDS += ("clock",)

CHANNELS = [
    dict(name=DEFAULT_CHANNEL, period=6, horizon=600, base=184467,
         what="plain channel with 6-second chunks, an hour of past"),
    dict(name="hitri", what="plain channel with 1-second chunks"),
    dict(name="crlf", eol="\r\n", what="carriage return and line feed at every line end"),
    dict(name="extinf", period=10, target=False, extinf="9.600",
         what="#EXTINF:9.600 only, no #EXT-X-TARGETDURATION (10-second chunks)"),
    dict(name="brezdolzine", period=10, target=False, extinf=None,
         what="neither #EXT-X-TARGETDURATION nor #EXTINF (10-second chunks)"),
    dict(name="brezsekv", sequence="none", what="no #EXT-X-MEDIA-SEQUENCE"),
    dict(name="praznasekv", sequence="empty",
         what="#EXT-X-MEDIA-SEQUENCE: without a number"),
    dict(name="gzip", gzip=True,
         what="chunk playlist sent gzip-compressed (Content-Encoding: gzip)"),
    dict(name="bitrate", advances=False, base=15004,
         what="does not advance; sequence 15000 stands inside the bitrate "
              "1500000 of every chunk name"),
    dict(name="seg", chunk="seg_{n}_1080p.ts",
         what="chunk names seg_N_1080p.ts (digits after the number)"),
    dict(name="naslovi", chunk_lines="absolute", what="chunk lines are whole addresses"),
    dict(name="okno", advances=False, base=502122, streamer="/zivo/okno/od{prvi}",
         what="does not advance; the streamer address holds the sequence number 502118"),
    dict(name="primer", advances=False, base=814, window=3, period=10,
         chunk="media_w5_{n}.ts",
         what="does not advance; media_w5_812.ts to media_w5_814.ts, 10-second chunks"),
    dict(name="brezdatoteke", advances=False, base=1234571, file=False,
         what="does not advance; no \"file\" value (the master playlist is the "
              "streamer address), seven-digit sequence 1234567"),
    dict(name="praznavrst", master="empty_first",
         what="master playlist with an empty line before the first variant"),
    dict(name="prvavrst", master="unhashed_first",
         what="master playlist whose first line is a variant name (never a line)"),
    dict(name="kazalo404", chunklist_status=404, what="chunk playlist answers 404"),
    dict(name="varni", scheme="https", what="https streamer address"),
    dict(name="napaka500", future=500, what="chunks newer than the newest answer 500"),
    dict(name="obzorje", horizon=3, window=3, what="horizon of 3 chunks"),
    dict(name="ponastavi", reset_after_404=True,
         what="every 404 is followed by a connection reset"),
    dict(name="zamrznjen", advances=False, reset_after_404=True,
         what="does not advance: future chunks answer 404 for ever, each "
              "followed by a reset (descriptor-leak test)"),
    dict(name="odstotek", chunk="media_%s%n%%_{n}.ts",
         what="chunk names with \"%\" in them (media_%s%n%%_N.ts)"),
    dict(name="nic", length=0, what="declares a chunk length of 0 (advances every second)"),
    dict(name="dva", period=2, what="2-second chunks"),
    dict(name="pocasni", period=2, drip=3,
         what="each chunk body dripped over 3 seconds (2-second chunks)"),
    dict(name="dvanajstznak", what="plain, a name of exactly 12 characters"),
    dict(name="zacetek", advances=False, base=2, window=3,
         what="does not advance; chunks 0 to 2, the newest 2 (media sequence 0): "
              "nothing lies below chunk 0"),
    dict(name="dolgi", advances=False, length=2147483648, window=3, horizon=6,
         what="does not advance; declares chunks of 2147483648 seconds "
              "(#EXT-X-TARGETDURATION and #EXTINF), 6 chunks of past"),
    dict(name="brezpike", advances=False, chunk="media_b{b}_{n}",
         what="does not advance; chunk names without extension (media_bBITRATE_N), "
              "so the only \".\" of a chunk address is in the host 127.0.0.1"),
    # Addresses in the playlists.
    dict(name="podmapa", layout="subdir", chunk="seg_{n}.ts",
         what="variants in subdirectories: the master lists v0/chunks.m3u8, v1/..., v2/...; "
              "their chunks seg_N.ts are served at .../vK/seg_N.ts only (beside the master: 404)"),
    dict(name="absvar", variant_lines="absolute",
         what="the master's variant lines are whole addresses "
              "(http://127.0.0.1:PORT/zivo/absvar/chunklist_bBITRATE.m3u8)"),
    dict(name="abskos", chunk_lines="absolute", chunk="seg_{n}.ts",
         what="chunk lines are whole addresses http://127.0.0.1:PORT/zivo/abskos/seg_N.ts"),
    dict(name="gostkos", chunk_lines="host", chunk="seg_{n}.ts",
         what="chunk lines start at the host's \"/\": /zivo/gostkos/seg_N.ts"),
    dict(name="konec", advances=False, endlist=True,
         what="the stream has ended: does not advance, the chunk playlist lists its last "
              "chunks 271824 to 271828 and #EXT-X-ENDLIST; newer chunks answer 404 for ever"),
    # Sessions: the streamer address is /zivo/NAME/sN (see the module's docstring).
    dict(name="odsoten", outage=(3, 4),
         what="the streamer address is on a loopback port of its own for each session "
              "(http://127.0.0.1:SESSIONPORT/zivo/odsoten/sN); nothing listens there from 3 s "
              "after the session's first chunk request for 4 s; the port closes for good "
              "300 s after the API answer"),
    dict(name="poteka", outage=(3, 8), window=3, horizon=3,
         what="like odsoten, away for 8 s; lists and serves only its 3 newest chunks, so "
              "after the outage the chunk awaited is older than the oldest listed"),
    dict(name="zeton", token_age=(5, 403),
         what="streamer address /zivo/zeton/sN/tTOKEN, a new token with every API answer; "
              "chunks asked with a token older than 5 s (or an unknown one) answer 403; "
              "playlists answer whatever the token"),
    dict(name="zeton410", token_age=(5, 410), what="like zeton, answering 410"),
    dict(name="petsto", fail_once="all",
         what="every chunk answers 500 the first time the session asks for it, 200 afterwards"),
    dict(name="petsto3", fail_once=-3,
         what="the chunk 3 below the newest of the session's first chunk playlist answers 500 the "
              "first time, 200 afterwards; the others 200"),
    dict(name="luknja", missing=-5,
         what="the chunk 5 below the newest of the session's first chunk playlist answers 404"),
    dict(name="luknja2", missing=-2,
         what="the chunk 2 below the newest of the session's first chunk playlist answers 404 (a "
              "hole inside a continued run's back-fill)"),
    dict(name="zid", advances=False, period=6, missing=-1, beyond_missing=503,
         what="does not advance (6-second chunks); the chunk 1 below the newest of the session's "
              "first chunk playlist answers 404, every older one 503"),
    dict(name="rezan", cut=-5,
         what="the chunk 5 below the newest of the session's first chunk playlist announces its "
              "Content-Length, sends half of it and closes"),
    dict(name="vzporedni", chunk_delay=0.2,
         what="each chunk waits 0.2 s between its header and its body, so parallel "
              "requests overlap"),
    dict(name="nadaljuj", horizon=900, chunk_delay=0.1, extinf="0.960", date_time=True,
         what="1-second chunks that stay for 15 minutes, each waiting 0.1 s before its body; "
              "#EXTINF:0.960 and a #EXT-X-PROGRAM-DATE-TIME before every chunk (for a recording "
              "stopped and taken up again, and its HLS playlist)"),
    dict(name="zaledje", horizon=900, chunk_delay=0.3, outage=(1, 4),
         what="1-second chunks that stay for 15 minutes, each waiting 0.3 s before its body, away for "
              "4 s from 1 s after the session's first chunk request (a continued recording's "
              "back-fill meets the outage)"),
    dict(name="nazaj", renumber=(2, 1000),
         what="2 s after the session's first chunk request its numbers fall back by 1000 chunks: "
              "the chunk awaited never comes"),
    # Recordings in pieces by the clock: chunks that come far faster than a
    # recorder takes them, each dated 10 minutes after the one before, so a
    # day of the stream's clock passes in a fraction of a second; none expires.
    dict(name="kosi", period=0.0005, length=600, horizon=10**8, date_time=True,
         what="a chunk every 0.5 ms on the wall clock, each 10 minutes long on the stream's "
              "(#EXT-X-PROGRAM-DATE-TIME before every chunk): a simulated day takes 144 chunks"),
    dict(name="kosistoj", advances=False, period=6, date_time=True,
         what="does not advance (6-second chunks), #EXT-X-PROGRAM-DATE-TIME before every chunk"),
    dict(name="kosinazaj", advances=False, period=6, date_time=True, base=271828 - 500,
         date_shift=500 * 6,
         what="like kosistoj, renumbered backwards: its chunks are 500 numbers below kosistoj's "
              "of the same program date and time"),
    dict(name="zaprt", advances=False, period=2, future=503,
         what="does not advance (2-second chunks); chunks newer than the newest answer 503 "
              "for ever"),
    # Outages that outlast a chunk's tries, and answers that ask for a wait.
    dict(name="izpad", outage=(2, 6), outage_shared=True, window=3, horizon=3,
         what="like poteka, away for 6 s from 2 s after the session's first chunk request, and a new "
              "resolution meanwhile gets the same session, so its playlists are away too"),
    dict(name="izpadapi", outage=(2, 6), api_outage=503, window=3, horizon=3,
         what="like poteka, away for 6 s; meanwhile the API answers 503 to the channel as well"),
    dict(name="api503", api_once=503,
         what="the channel's first API answer in a round is 503 (GET /nadzor/znova/tv.api503 "
              "starts a new round; one ends by itself 10 s after its first request)"),
    dict(name="vrzel", hole=3,
         what="the chunk 3 above the newest of the session's first chunk playlist is never "
              "published: it answers 404 and no chunk playlist lists it"),
    dict(name="izpadhrani", outage=(2, 6), outage_shared=True, window=3, horizon=30,
         what="like izpad, away for 6 s and listing its 3 newest chunks, but serving its 30 newest: "
              "a server that keeps its older chunks, so after the outage every chunk is there"),
    dict(name="pozna", hole=3, hole_for=6, window=5,
         what="the chunk 3 above the newest of the session's first chunk playlist is published "
              "6 s after the session's first chunk request, while newer chunks are listed: until "
              "then it answers 404 and no chunk playlist lists it"),
    dict(name="poznaura", hole=3, hole_for=6, window=5, date_time=True, date_from=-100,
         what="like pozna, #EXT-X-PROGRAM-DATE-TIME before every chunk: the chunk 100 below the "
              "session's newest begins an hour of the stream's clock, so the chunks around the hole "
              "lie in that hour"),
    dict(name="poznameja", hole=3, hole_for=6, window=5, date_time=True, date_from=5,
         what="like poznaura, but the chunk 5 above the session's newest begins an hour: the hole "
              "(3 above) lies in the hour before, whose last chunk is 4 above"),
    dict(name="konca", period=2, ends_after=6,
         what="2-second chunks; the stream ends 6 s after the session's API answer: the newest "
              "chunk stands still and the chunk playlist carries #EXT-X-ENDLIST"),
    dict(name="pocakaj", fail_once=2, once_status=429, once_retry_after=2,
         what="the chunk 2 above the newest of the session's first chunk playlist answers 429 with "
              "\"Retry-After: 2\" the first time, 200 afterwards"),
    dict(name="dolgo", fail_once=1, once_status=503, once_retry_after=3600,
         what="the chunk after the newest of the session's first chunk playlist answers 503 with "
              "\"Retry-After: 3600\" the first time"),
    dict(name="zavrnjen", advances=False, future=403,
         what="does not advance; chunks newer than the newest answer 403 for ever, also after a "
              "new resolution"),
    dict(name="nestrpen", idle_close=(0.02, 0.05), chunk_delay=0.1,
         what="the streamer address is on a loopback port of its own for each session, which "
              "closes a connection that has sent no request byte 20 to 50 ms after it was accepted; "
              "a request sent after that meets the close (a reset, unanswered); each chunk waits "
              "0.1 s between its header and its body"),
    # On the session's clock: the session's newest chunk (the newest at its API
    # answer) stands still until the session asks for a newer one, and from that
    # ask on advances one chunk per period. A slow run and a fast one meet the
    # same window and horizon, and the first future chunk is not there yet.
    dict(name="mirni", clock="session",
         what="like hitri, on the session's clock: the newest chunk of the API answer stands "
              "still until the session asks for a newer one, then advances every second from "
              "that ask"),
    dict(name="mirnoobzorje", clock="session", horizon=3, window=3,
         what="like obzorje (horizon of 3 chunks), on the session's clock"),
    dict(name="mirniponast", clock="session", reset_after_404=True,
         what="like ponastavi (every 404 followed by a reset), on the session's clock"),
    # An outage after which the oldest chunk listed stays for seconds, not for
    # less than one, while a slow run asks for it.
    dict(name="poteka6", outage=(3, 8), window=3, horizon=6,
         what="like poteka, serving its 6 newest chunks: after the outage the chunk awaited "
              "is gone, and the oldest listed stays for 3 s more"),
    # Chunk lines whose addresses cannot be asked for as they stand.
    dict(name="dolgavrst", chunk="k" * 390 + "_{n}.ts",
         what="chunk lines of 400 characters (390 times k, _N.ts): with the streamer address "
              "in front, a chunk address passes 419 characters"),
    dict(name="nicle", chunk="media_0{n}.ts",
         what="zero-padded chunk numbers: media_0N.ts, seven digits for the six-digit numbers "
              "(as a %07d segment name gives them)"),
    dict(name="poizvedba", chunk="media_{n}.ts?v=1.5",
         what="chunk lines with a query: media_N.ts?v=1.5 (the chunks are served at media_N.ts)"),
    dict(name="kontrolni", chunk_lines="control",
         what="a vertical tab (0x0b) before every chunk name in its line; the chunks are "
              "served at their names alone"),
    dict(name="vljudno", what="1-second chunks, recorded with --polite by its test alone"),
    dict(name="nevljudno", what="1-second chunks, recorded without --polite beside vljudno"),
]

VARIANTS = ((1500000, "1280x720"), (800000, "854x480"), (400000, "640x360"))


def show(key):
    """The full row of the show with this key."""
    for row in SHOWS:
        if row["key"] == key:
            return dict(SHOW_DEFAULTS, **row)
    raise KeyError(key)


def show_id(key):
    return show(key)["id"]


def show_by_id(number):
    """The full row of the show with this ID, or None."""
    for row in SHOWS:
        if row["id"] == number:
            return dict(SHOW_DEFAULTS, **row)
    return None


def channel(name):
    """The full row of the channel with this name, or None. A name
    NAME-TAG is the channel NAME under a name of its own (its chunks, paths
    and everything the stand-in keeps about it go by that name), so that
    tests that run at the same time keep a channel's API rounds and newest
    session apart."""
    base = name.split("-", 1)[0]
    for row in CHANNELS:
        if row["name"] in (name, base):
            full = dict(CHANNEL_DEFAULTS, **row)
            full["name"] = name
            if full["length"] is None:
                full["length"] = full["period"]
            return full
    return None


def needs_session(ch):
    """Whether the channel starts a session with every API answer."""
    return any(ch[field] is not None for field in SESSION_FIELDS)


def _fault_text(row):
    fault = row["fault"] or row["api_fault"]
    if not fault:
        return ""
    items = [fault[0]] + ['"%s"' % item if isinstance(item, str) else str(item)
                          for item in fault[1:]]
    return " ".join(items)


def markdown_tables():
    """The two scenario tables as tools/README.md shows them."""
    lines = ["| show ID | key | fault | what it does |", "|---|---|---|---|"]
    for row in SHOWS:
        full = show(row["key"])
        lines.append("| %d | %s | %s | %s |" % (full["id"], full["key"], _fault_text(full),
                                                full["what"].replace("|", "\\|")))
    lines += ["", "| channel | chunk length s | newest advances every s | newest at start "
                  "| window | horizon | what it does |", "|---|---|---|---|---|---|---|"]
    for row in CHANNELS:
        full = channel(row["name"])
        advance = str(full["period"]) if full["advances"] else "never"
        lines.append("| %s | %d | %s | %d | %d | %d | %s |" % (
            full["name"], full["length"], advance, full["base"], full["window"],
            full["horizon"], full["what"]))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.stdout.write(markdown_tables())
