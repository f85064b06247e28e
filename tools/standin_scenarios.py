"""The stand-in broadcaster's scenario table: every show ID and live channel
it knows, with what each one does. This is the one place where they are
listed; the server reads its behaviour from here, the tests take their IDs and
channel names from here, and tools/README.md shows the tables that
`python3 tools/standin_scenarios.py` prints.

A show row names only what differs from SHOW_DEFAULTS, a channel row only what
differs from CHANNEL_DEFAULTS; show(key) and channel(name) give the full row.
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
# Faults of the two API requests of a show:
#   "meta_status_nan"      the metadata answer's status line is "HTTP/1.1 abc Neznano"
#   "media_header_cut"     the media answer closes in the middle of the header
#   "media_status_nan"     the media answer's status line is "HTTP/1.1 abc Neznano"
OVERLONG_TAIL = b"bajti po koncu Content-Length\n" * 32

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
    dict(key="meta_status_nan", id=17420401, api_fault="meta_status_nan",
         what="metadata answer whose status code is no number (\"HTTP/1.1 abc\")"),
    dict(key="media_header_cut", id=17420402, api_fault="media_header_cut",
         what="media answer closed before its header ends"),
    dict(key="media_status_nan", id=17420403, api_fault="media_status_nan",
         what="media answer whose status code is no number (\"HTTP/1.1 abc\")"),
    # Sizes for the benchmark.
    dict(key="big", id=17420901, size=1 << 30, what="1 GiB recording"),
    dict(key="medium", id=17420902, size=64 << 20, what="64 MiB recording"),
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
    "whole_address": False,  # chunk lines are whole addresses
    "streamer": "/zivo/{name}",  # streamer path; {prvi} the first listed number
    "scheme": "http",      # scheme of the streamer address
    "file": True,          # the API answer has a "file" value
    "master": "normal",    # "normal", "empty_first", "unhashed_first"
    "chunklist_status": 200,
    "future": 404,         # status of chunks newer than the newest
    "reset_after_404": False,
    "drip": 0,             # seconds over which each chunk body is dripped
}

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
    dict(name="naslovi", whole_address=True, what="chunk lines are whole addresses"),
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
    """The full row of the channel with this name, or None."""
    for row in CHANNELS:
        if row["name"] == name:
            full = dict(CHANNEL_DEFAULTS, **row)
            if full["length"] is None:
                full["length"] = full["period"]
            return full
    return None


def _fault_text(row):
    if row["fault"]:
        return " ".join(str(item) for item in row["fault"])
    return row["api_fault"] or ""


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
