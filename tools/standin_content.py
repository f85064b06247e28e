"""What the stand-in broadcaster serves: the bytes of recordings, chunks,
subtitles and thumbnails, the API's JSON texts and the HLS playlists. All of it
is derived from the scenario rows and a few numbers, so the tests can compute
what a file must hold (recording_bytes, chunk_bytes) instead of keeping
copies.
"""
import base64
import gzip
import hashlib
import hmac
import struct
import time

import standin_scenarios as sc

# A recording repeats a pattern of this many bytes; a prime, so no buffer size
# of a power of two lines up with it and a lost or repeated block shows.
RECORDING_PERIOD = 65521


def recording_pattern(show_id):
    """The RECORDING_PERIOD bytes that a show's recording repeats: the SHA-256
    digests of b"posnetek ID K" for K = 0, 1, 2 ... joined and cut."""
    blocks = [hashlib.sha256(b"posnetek %d %d" % (show_id, k)).digest()
              for k in range((RECORDING_PERIOD + 31) // 32)]
    return b"".join(blocks)[:RECORDING_PERIOD]


def recording_bytes(show_id, offset, length, pattern=None):
    """Bytes offset to offset + length of a show's recording: byte i of the
    recording is pattern[i % RECORDING_PERIOD]."""
    if pattern is None:
        pattern = recording_pattern(show_id)
    start = offset % RECORDING_PERIOD
    repeats = (start + length) // RECORDING_PERIOD + 1
    return (pattern * repeats)[start:start + length]


def chunk_bytes(name, number, size):
    """A live chunk of `size` bytes: the line b"KOS NAME NUMBER\\n", then the
    SHA-256 digest of b"kos NAME NUMBER" repeated, cut to the size."""
    head = b"KOS %s %d\n" % (name.encode(), number)
    digest = hashlib.sha256(b"kos %s %d" % (name.encode(), number)).digest()
    filler = digest * ((size - len(head)) // len(digest) + 1)
    return (head + filler)[:size]


def subtitles_text(show_id):
    """The WebVTT subtitles of a show."""
    return ("WEBVTT\n\n"
            "1\n00:00:00.000 --> 00:00:04.000\nOddaja %d: dober večer.\n\n"
            "2\n00:00:04.000 --> 00:00:08.000\nPodnapisi so iz nadomestnega strežnika.\n"
            % show_id).encode()


# A baseline JPEG needs Huffman tables; these are the smallest that do: the
# usual table of DC categories 0 to 11, and an AC table whose only symbol is
# the end of block (code "0"), since every block here is of one grey.
_DC_COUNTS = (0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0)
_DC_SYMBOLS = tuple(range(12))
_AC_COUNTS = (1,) + (0,) * 15
_AC_SYMBOLS = (0,)


def _huffman_codes(counts, symbols):
    """Canonical Huffman codes: symbol -> (code, length)."""
    codes, code, k = {}, 0, 0
    for length, count in enumerate(counts, start=1):
        for _ in range(count):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def _segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def _entropy(greys):
    """Entropy-coded data of 8x8 blocks each of one grey (0 to 255)."""
    dc = _huffman_codes(_DC_COUNTS, _DC_SYMBOLS)
    eob = _huffman_codes(_AC_COUNTS, _AC_SYMBOLS)[0]
    bits, previous = [], 0
    for grey in greys:
        value = 8 * (grey - 128)  # the DC coefficient of a flat block, quantiser 1
        diff, previous = value - previous, value
        size = abs(diff).bit_length()
        bits.append(dc[size])
        if size:
            bits.append((diff if diff >= 0 else diff + (1 << size) - 1, size))
        bits.append(eob)
    text = "".join(format(code, "0%db" % length) for code, length in bits)
    text += "1" * (-len(text) % 8)
    out = bytearray()
    for i in range(0, len(text), 8):
        byte = int(text[i:i + 8], 2)
        out.append(byte)
        if byte == 0xFF:
            out.append(0)  # byte stuffing
    return bytes(out)


def thumbnail_jpeg(show_id):
    """A 16x16 grey baseline JPEG whose four blocks take their greys from the
    show ID."""
    greys = [(show_id >> (8 * k)) & 0xFF for k in range(4)]
    return b"".join([
        b"\xff\xd8",
        _segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"),
        _segment(0xDB, b"\x00" + b"\x01" * 64),
        _segment(0xC0, struct.pack(">BHHB", 8, 16, 16, 1) + b"\x01\x11\x00"),
        _segment(0xC4, b"\x00" + bytes(_DC_COUNTS) + bytes(_DC_SYMBOLS)),
        _segment(0xC4, b"\x10" + bytes(_AC_COUNTS) + bytes(_AC_SYMBOLS)),
        _segment(0xDA, b"\x01\x01\x00\x00\x3f\x00"),
        _entropy(greys),
        b"\xff\xd9",
    ])


def token(secret, show):
    """The show's jwt for this run of the stand-in: base64url text of its
    length (44 by default, different for every show and every run)."""
    if not show["token"]:
        return ""
    text = base64.urlsafe_b64encode(
        hmac.new(secret, b"jwt %d" % show["id"], hashlib.sha384).digest()).decode()
    return (text * 2)[:show["token"]]


def live_token(secret, name):
    return hmac.new(secret, b"zivo " + name.encode(), hashlib.sha256).hexdigest()[:24]


def json_text(value):
    """Compact JSON as the API writes it: no blanks, every key directly
    followed by ":" and its value. A str is written between quotes as it
    stands (escapes already in it), bytes are written bare (numbers, true)."""
    if isinstance(value, dict):
        return "{" + ",".join('"%s":%s' % (k, json_text(v)) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(json_text(v) for v in value) + "]"
    if isinstance(value, bytes):
        return value.decode()
    return '"%s"' % value


# ---- addresses ---------------------------------------------------------------

def host(ctx, kind="ip"):
    """host:port of the stand-in as an address gives it."""
    if kind == "localhost":
        return "localhost:%d" % ctx["port"]
    if kind == "dead":
        return "127.0.0.1:%d" % ctx["dead_port"]
    return "127.0.0.1:%d" % ctx["port"]


def file_url(ctx, show, kind, scheme="http"):
    """The address of a show's recording, subtitles or thumbnail; with the
    show's session (show["session"], set by the server for the scenarios that
    keep state) as /vod/ID/sN/NAME."""
    name = show["names"][sc.KINDS.index(kind)]
    session = "s%d/" % show["session"] if show.get("session") else ""
    return "%s://%s/vod/%d/%s%s" % (scheme, host(ctx, show["host"]), show["id"], session, name)


def decoy_url(ctx, show, what, scheme="http"):
    """An address that is not the one snemko should take; it answers 404."""
    return "%s://%s/vaba/%d/%s" % (scheme, host(ctx), show["id"], what)


# ---- the show API ------------------------------------------------------------

def _number(show, field):
    return show[field].encode() if show["numbers"] == "bare" else show[field]


def metadata_json(ctx, show):
    """The answer to /ava/getRecordingDrm/ID: every key of the key table, and
    keys around them that end in the same letters (subtitle, subgenre,
    resource, profile) placed before them, and nested objects."""
    if show["meta"] == "none":
        return json_text({"response": {"id": str(show["id"]), "status": "unpublished",
                                       "message": "Posnetek ni objavljen."}})
    scheme = show["scheme"]
    r = {
        "id": str(show["id"]),
        "subtitle": "Podnaslov oddaje",
        "title": show["title"],
        "showId": _number(show, "show_id"),
        "subgenre": ["podzvrst"],
        "genre": show["genre"],
        "description": show["description"],
        "showDescription": show["show_description"],
        "duration": _number(show, "duration"),
        "jwt": token(ctx["secret"], show),
        "showName": show["show_name"],
        "resource": "arhiv",
        "source": show["source"],
        "publishDate": "2024-03-05 19:30:00",
        "mediaType": show["media_type"],
        "images": {"orig": file_url(ctx, show, "thumbnail", scheme),
                   "wide1": decoy_url(ctx, show, "wide1")},
        "broadcastDate": "2024-03-05 19:00:00",
        "profile": "hd",
        "subtitles": [{"language": "slv", "format": "vtt",
                       "file": file_url(ctx, show, "subtitles", scheme)}],
        "clips": [{"title": "Napovednik", "duration": "30"}],
        "canDownload": b"true",
        "stats": {"views": "1234"},
    }
    if "orig" in show["omit"]:
        del r["images"]["orig"]
    if "file" in show["omit"]:
        del r["subtitles"]
    return json_text({"response": r})


def media_json(ctx, show):
    """The answer to /ava/getMedia/ID/: the recording address where the
    show's `media` layout puts it, with decoys before and after."""
    rec = file_url(ctx, show, "recording")
    rec_s = file_url(ctx, show, "recording", "https")
    media_files = {"profile": "hd", "mediaType": "MP4"}
    layout = show["media"]
    if layout == "inside_http":
        r = {"mediaFiles": [dict(media_files, http=decoy_url(ctx, show, "mediaFiles"))],
             "addaptiveMedia": {"hls_sec": decoy_url(ctx, show, "hls_sec"),
                                "https": decoy_url(ctx, show, "addaptiveMedia_https", "https"),
                                "http": rec},
             "addaptiveMedia_hls": {"http": decoy_url(ctx, show, "addaptiveMedia_hls")},
             "podcast": {"https": decoy_url(ctx, show, "podcast", "https")}}
    elif layout == "inside_https":
        r = {"mediaFiles": [dict(media_files, http=decoy_url(ctx, show, "mediaFiles"))],
             "addaptiveMedia": {"hls_sec": decoy_url(ctx, show, "hls_sec"), "https": rec_s},
             "podcast": {"http": decoy_url(ctx, show, "podcast")}}
    elif layout == "outside_http":
        r = {"addaptiveMedia": {"hls_sec": decoy_url(ctx, show, "hls_sec")},
             "mediaFiles": [dict(media_files, http=rec)],
             "podcast": {"https": decoy_url(ctx, show, "podcast", "https")}}
    elif layout == "outside_https":
        r = {"addaptiveMedia": {"hls_sec": decoy_url(ctx, show, "hls_sec")},
             "mediaFiles": [dict(media_files, https=rec_s)]}
    elif layout == "carry":
        r = {"https": rec_s,
             "addaptiveMedia": {"http": "",
                                "https": decoy_url(ctx, show, "addaptiveMedia_https", "https")}}
    elif show["meta"] == "none":
        r = {"status": "unpublished"}
    else:
        r = {"addaptiveMedia": {"drm": "widevine"}, "mediaFiles": [], "httpCode": "200"}
    return json_text({"response": r})


def filled(text, size):
    """The JSON text filled up with blanks behind it to `size` bytes."""
    body = text.encode()
    return body + b" " * (size - len(body))


def error_json(code, message):
    return json_text({"error": {"code": str(code), "message": message}})


def error_html(code, message):
    return ("<html><head><title>%d</title></head><body><h1>%d</h1><p>%s</p></body></html>\n"
            % (code, code, message)).encode()


def archive_page(show):
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1><p>Oddaja %d</p></body></html>\n"
            % (show["title"], show["title"], show["id"])).encode()


# ---- live channels -----------------------------------------------------------

def newest(ch, elapsed):
    """The newest chunk number of a channel `elapsed` seconds after the
    stand-in started."""
    if not ch["advances"]:
        return ch["base"]
    return ch["base"] + int(elapsed // ch["period"])


def first_listed(ch, newest_number):
    """The media sequence number: the first chunk the playlist lists."""
    return newest_number - ch["window"] + 1


def session_token(secret, number):
    """The token of a live session (channels with token_age)."""
    return hmac.new(secret, b"seja %d" % number, hashlib.sha256).hexdigest()[:20]


def streamer_url(ctx, ch, newest_number, session=None):
    """The streamer address; a session adds /sN (and /tTOKEN for a channel
    with a token) and, where it has a port of its own, that port."""
    path = ch["streamer"].replace("{name}", ch["name"]).replace(
        "{prvi}", str(first_listed(ch, newest_number)))
    where = host(ctx)
    if session is not None:
        path += "/s%d" % session["number"]
        if ch["token_age"]:
            path += "/t" + session["token"]
        if session["port"]:
            where = "127.0.0.1:%d" % session["port"]
    return "%s://%s%s" % (ch["scheme"], where, path)


def live_json(ctx, ch, newest_number, session=None):
    """The answer to /ava/getLiveStream/tv.NAME: "streamer" and "file" in an
    object of mediaFiles, after keys that end in the same letters."""
    media = {"streamer": streamer_url(ctx, ch, newest_number, session)}
    if ch["file"]:
        media["file"] = "/playlist.m3u8?token=%s" % live_token(ctx["secret"], ch["name"])
    media["type"] = "hls"
    return json_text({"response": {
        "title": ch["name"].upper(),
        "backupstreamer": "http://%s/vaba/zivo/%s" % (host(ctx), ch["name"]),
        "logofile": "http://%s/vaba/zivo/%s.png" % (host(ctx), ch["name"]),
        "mediaFiles": [media],
    }})


def variant_name(ch, k):
    """The chunk playlist of variant k as the master lists it (relative)."""
    if ch["layout"] == "subdir":
        return "v%d/chunks.m3u8" % k
    return "chunklist_b%d.m3u8" % sc.VARIANTS[k][0]


def master_playlist(ch, streamer):
    lines = ["#EXTM3U", "#EXT-X-VERSION:3"]
    if ch["master"] == "empty_first":
        lines.append("")
    elif ch["master"] == "unhashed_first":
        lines = ["chunklist_prva.m3u8"] + lines
    prefix = streamer + "/" if ch["variant_lines"] == "absolute" else ""
    for k, (bitrate, resolution) in enumerate(sc.VARIANTS):
        lines.append("#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%s" % (bitrate, resolution))
        lines.append(prefix + variant_name(ch, k))
    return (ch["eol"].join(lines) + ch["eol"]).encode()


def chunk_name(ch, number, bitrate):
    return ch["chunk"].replace("{b}", str(bitrate)).replace("{n}", str(number))


def chunk_line_prefix(ch, streamer, bitrate):
    """What stands before a chunk's name in its line: nothing, the whole
    address of its directory, that address from the host's "/" on, or a
    vertical tab."""
    if ch["chunk_lines"] == "name":
        return ""
    if ch["chunk_lines"] == "control":
        return "\x0b"
    folder = streamer + "/"
    if ch["layout"] == "subdir":
        folder += "v%d/" % [b for b, _ in sc.VARIANTS].index(bitrate)
    if ch["chunk_lines"] == "host":
        return "/" + folder.split("/", 3)[3]
    return folder


def date_time(ch, number, zero=0):
    """The program date and time of a chunk of a channel with date_time,
    chunk zero dated DATE_TIME_BASE."""
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z",
                         time.gmtime(sc.DATE_TIME_BASE + ch["date_shift"] + (number - zero) * ch["length"]))


def chunk_playlist(ctx, ch, newest_number, bitrate, streamer=None, hole=None, zero=0):
    """The chunk playlist of one variant: the newest `window` chunks, but
    for the chunk numbered hole; dates count from chunk zero."""
    first = first_listed(ch, newest_number)
    lines = ["#EXTM3U", "#EXT-X-VERSION:3"]
    if ch["target"]:
        lines.append("#EXT-X-TARGETDURATION:%d" % ch["length"])
    if ch["sequence"] == "number":
        lines.append("#EXT-X-MEDIA-SEQUENCE:%d" % first)
    elif ch["sequence"] == "empty":
        lines.append("#EXT-X-MEDIA-SEQUENCE:")
    if streamer is None:
        streamer = streamer_url(ctx, ch, newest_number)
    prefix = chunk_line_prefix(ch, streamer, bitrate)
    for number in range(first, newest_number + 1):
        if number == hole:
            continue
        if ch["date_time"]:
            lines.append("#EXT-X-PROGRAM-DATE-TIME:" + date_time(ch, number, zero))
        if ch["extinf"] is not None:
            lines.append("#EXTINF:%s," % ch["extinf"].replace("{length}", str(ch["length"])))
        lines.append(prefix + chunk_name(ch, number, bitrate))
    if ch["endlist"]:
        lines.append("#EXT-X-ENDLIST")
    text = (ch["eol"].join(lines) + ch["eol"]).encode()
    return gzip.compress(text, mtime=0) if ch["gzip"] else text
