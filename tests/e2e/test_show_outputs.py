"""The four show modes against the stand-in broadcaster: the metadata file,
the recording, the subtitles and the thumbnail, their file names, statuses and
messages."""
import os
import re
import subprocess
import sys
import unittest

from harness import (AGENT, API_HOST, CLIENT_ID, DOWNLOADS, METADATA, SNEMKO, STANDIN_LOG, STANDIN_PORT,
                     TRACE_ID, WEB_HOST, download_failed, file_size_limit, main_lines, run, saved,
                     served, workdir)

sys.path.insert(0, os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "tools"))
import standin_content as content  # noqa: E402
import standin_log  # noqa: E402
import standin_scenarios as sc  # noqa: E402

DEFAULT = sc.DEFAULT_SHOW


def snemko_requests(target):
    """The logged requests for target that snemko made: the stand-in's own
    tests ask for some of the same paths with another client."""
    return [r for r in standin_log.find_requests(STANDIN_LOG, target)
            if AGENT + b" " in r]


def no_metadata(line):
    return ("[NAPAKA] main@snemko:%d Ni uspelo pridobiti metapodatkov oddaje.\n" % line).encode()


def no_file(line):
    return ("[NAPAKA] main@snemko:%d Ni uspelo odpreti datoteke za pisanje vanjo.\n" % line).encode()


def requests_made(err):
    """The addresses http_get was asked for, as its trace 285 shows them."""
    return re.findall(rb"\[HROSC\] http_get@snemko:285 (.*)\n", err)


def vod(show_id, name, host="127.0.0.1"):
    return "http://%s:%d/vod/%d/%s" % (host, STANDIN_PORT, show_id, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Downloads(unittest.TestCase):
    def test_default_names_hold_what_was_served(self):
        for mode, name in [("o", "89614963.mp4"), ("p", "89614963.vtt"), ("s", "89614963.jpg")]:
            with self.subTest(mode=mode):
                d = workdir()
                status, out, err = run([mode, str(DEFAULT)], cwd=d)
                m = DOWNLOADS[mode]
                self.assertEqual((status, out), (0, b""), err)
                self.assertEqual(main_lines(err), [TRACE_ID, saved(m["ok"])])
                self.assertEqual(os.listdir(d), [name])
                self.assertEqual(read(os.path.join(d, name)), served("default", m["kind"]))

    def test_given_path_is_used_unchanged_and_truncated(self):
        for mode in DOWNLOADS:
            with self.subTest(mode=mode):
                d = workdir()
                path = os.path.join(d, "izhod.bin")
                with open(path, "wb") as f:
                    f.write(b"staro" * 1000000)
                status, _, err = run([mode, str(DEFAULT), path], cwd=d)
                self.assertEqual(status, 0, err)
                self.assertEqual(os.listdir(d), ["izhod.bin"])
                self.assertEqual(read(path), served("default", DOWNLOADS[mode]["kind"]))

    def test_default_names_from_the_extension(self):
        # The recording and thumbnail modes keep at most four bytes of the
        # extension, the subtitles mode all of it; an extension that would
        # hold a "/" (the last "." stands in the host) is none.
        cases = [
            ("audio", "o", ".mp3"),
            ("long_extension", "o", ".m3u"),
            ("long_extension", "s", ".jpe"),
            ("long_extension", "p", ".webvtt"),
            ("dot_in_query", "o", ".5"),
            ("dot_in_query", "p", ".5"),
        ] + [(key, mode, "") for key in ("no_dot", "dot_in_host") for mode in DOWNLOADS]
        for key, mode, extension in cases:
            with self.subTest(show=key, mode=mode):
                d = workdir()
                show_id = sc.show_id(key)
                status, _, err = run([mode, str(show_id)], cwd=d)
                self.assertEqual(status, 0, err)
                name = "%d%s" % (show_id, extension)
                self.assertEqual(os.listdir(d), [name])
                self.assertEqual(read(os.path.join(d, name)), served(key, DOWNLOADS[mode]["kind"]))

    def test_error_answer_stays_in_the_file(self):
        body = content.error_html(404, "Posnetek ni na voljo.")
        show_id = sc.show_id("not_found")
        for mode, extension in [("o", ".mp4"), ("p", ".vtt"), ("s", ".jpg")]:
            with self.subTest(mode=mode):
                d = workdir()
                status, _, err = run([mode, str(show_id)], cwd=d)
                self.assertEqual(status, 6)
                self.assertEqual(main_lines(err), [TRACE_ID, download_failed(DOWNLOADS[mode]["fail"])])
                self.assertEqual(read(os.path.join(d, "%d%s" % (show_id, extension))), body)

    def test_no_http_address_leaves_an_empty_file(self):
        # Resolution succeeds, but the mode's field holds no http address:
        # empty (no recording, no subtitles) or the media type text (no
        # thumbnail). http_get refuses it after the file is made.
        for key, mode, text in [("no_recording", "o", b""), ("no_file", "p", b""),
                                ("no_orig", "s", b"video")]:
            with self.subTest(show=key, mode=mode):
                d = workdir()
                show_id = sc.show_id(key)
                status, _, err = run([mode, str(show_id)], cwd=d)
                self.assertEqual(status, 6)
                self.assertEqual(main_lines(err), [TRACE_ID, download_failed(DOWNLOADS[mode]["fail"])])
                self.assertIn(b"[NAPAKA] http_get@snemko:261 URL ni podprt: " + text + b"\n", err)
                self.assertEqual(len(requests_made(err)), 2)
                self.assertEqual(os.listdir(d), [str(show_id)])
                self.assertEqual(read(os.path.join(d, str(show_id))), b"")


class Failures(unittest.TestCase):
    MODES = [("m", METADATA)] + list(DOWNLOADS.items())

    def test_unresolved_show_touches_no_file(self):
        for key, show_id, code in [("unknown show", 17429999, b"404"),
                                   ("status code no number", sc.show_id("meta_status_nan"), b"0")]:
            for mode, m in self.MODES:
                with self.subTest(show=key, mode=mode):
                    d = workdir()
                    status, out, err = run([mode, str(show_id)], cwd=d)
                    self.assertEqual((status, out), (4, b""))
                    self.assertTrue(err.endswith(
                        b"[NAPAKA] rtv_meta_izpolni@snemko:367 API zahteva je spodletela s kodo "
                        + code + b"\n" + no_metadata(m["meta"])), err)
                    self.assertEqual(os.listdir(d), [])

    def test_failed_media_request(self):
        d = workdir()
        status, _, err = run(["o", str(sc.show_id("media_header_cut"))], cwd=d)
        self.assertEqual(status, 4)
        self.assertTrue(err.endswith(
            "[NAPAKA] rtv_meta_izpolni@snemko:412 Zahteva za ključ videa iz API strežnika je "
            "spodletela\n".encode() + no_metadata(DOWNLOADS["o"]["meta"])), err)
        self.assertEqual(os.listdir(d), [])

    def test_directory_as_path_makes_no_download(self):
        for mode, m in self.MODES:
            with self.subTest(mode=mode):
                d = workdir()
                status, _, err = run([mode, str(DEFAULT), d], cwd=d)
                self.assertEqual(status, 5)
                # The file and the system's reason follow the mode's message.
                self.assertEqual(main_lines(err), [TRACE_ID, no_file(m["open"]),
                                                   b"[NAPAKA] main@snemko:681 datoteka %s: Is a directory\n"
                                                   % d.encode()])
                self.assertEqual(len(requests_made(err)), 2, "only the two API requests")
                self.assertEqual(os.listdir(d), [])


def metadata_text(show_id, values, jwt):
    """The 18 lines of a metadata file; values names the filled fields."""
    api = "http://%s" % API_HOST
    fields = [
        ("id", str(show_id)), ("naslov", ""), ("tip_oddaje_id", "0"), ("zanri", ""),
        ("opis", ""), ("dolzina", "0"), ("jwt", jwt), ("tip_oddaje_ime", ""), ("program", ""),
        ("objavljeno", ""), ("tip_posnetka", "RTV_NEPOZNAN_TIP"), ("slicica", ""),
        ("predvajano", ""),
        ("get_meta_url", "%s/ava/getRecordingDrm/%d?client_id=%s" % (api, show_id, CLIENT_ID)),
        ("get_media_url", "%s/ava/getMedia/%d/?client_id=%s&jwt=%s" % (api, show_id, CLIENT_ID, jwt)),
        ("predvajalnik_url", "http://%s/arhiv/v/%d" % (WEB_HOST, show_id)),
        ("posnetek_url", ""), ("podnapisi_url", ""),
    ]
    return "".join("%s: %s\n" % (name, values.get(name, value)) for name, value in fields).encode()


def token_of(text):
    """The jwt line of a metadata file (the stand-in makes a new one per run)."""
    return re.search(rb"^jwt: (.*)$", text, re.M).group(1).decode()


class FullDisk(unittest.TestCase):
    def test_download_that_does_not_reach_the_disk_fails(self):
        # The recording arrives whole, but only its first 64 KiB can be written.
        d = workdir()
        status, _, err = run(["o", str(DEFAULT), "posnetek"], cwd=d, limit=file_size_limit(65536))
        self.assertEqual(status, 6, err)
        self.assertTrue(err.endswith(
            b"[NAPAKA] main@snemko:680 ne morem zapisati datoteke posnetek: File too large\n"), err)
        self.assertNotIn(saved(DOWNLOADS["o"]["ok"]), err)

    def test_metadata_file_that_does_not_reach_the_disk_fails(self):
        # A file cut by its size limit, and a device that takes nothing.
        d = workdir()
        cases = [
            (["m", str(DEFAULT)], file_size_limit(100), "%d.txt" % DEFAULT, "File too large"),
            (["m", str(DEFAULT), "/dev/full"], None, "/dev/full", "No space left on device"),
        ]
        for args, limit, path, reason in cases:
            with self.subTest(path=path):
                status, _, err = run(args, cwd=d, limit=limit)
                self.assertEqual(status, 6, err)
                self.assertTrue(err.endswith(
                    ("[NAPAKA] main@snemko:680 ne morem zapisati datoteke %s: %s\n"
                     % (path, reason)).encode()), err)


class MetadataFile(unittest.TestCase):
    def test_show_with_every_key(self):
        d = workdir()
        status, out, err = run(["m", str(DEFAULT)], cwd=d)
        self.assertEqual((status, out), (0, b""), err)
        # No message follows a written file.
        self.assertEqual(main_lines(err), [TRACE_ID])
        self.assertEqual(os.listdir(d), ["89614963.txt"])
        text = read(os.path.join(d, "89614963.txt"))
        jwt = token_of(text)
        self.assertEqual(len(jwt), 44)
        self.assertEqual(text, metadata_text(DEFAULT, {
            "naslov": "Dnevnik", "tip_oddaje_id": "173250", "zanri": 'informativni","novice"',
            "opis": "Pregled dogodkov dneva doma in po svetu.", "dolzina": "1800",
            "tip_oddaje_ime": "Dnevnik", "program": "SLO1", "objavljeno": "2024-03-05 19:30:00",
            "tip_posnetka": "RTV_VIDEO_TIP", "slicica": vod(DEFAULT, "slicica.jpg"),
            "predvajano": "2024-03-05 19:00:00", "posnetek_url": vod(DEFAULT, "posnetek.mp4"),
            "podnapisi_url": vod(DEFAULT, "podnapisi.vtt")}, jwt))

        # The media request carried the token as stored, on the request the
        # stand-in logged.
        target = "/ava/getMedia/%d/?client_id=%s&jwt=%s" % (DEFAULT, CLIENT_ID, jwt)
        logged = snemko_requests(target)
        self.assertTrue(logged)
        self.assertTrue(logged[0].startswith(
            ("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n" % target).encode()), logged[0])

    def test_show_whose_responses_hold_no_key(self):
        d = workdir()
        show_id = sc.show_id("no_keys")
        status, _, err = run(["m", str(show_id)], cwd=d)
        self.assertEqual(status, 0, err)
        self.assertEqual(read(os.path.join(d, "%d.txt" % show_id)), metadata_text(show_id, {}, ""))

    def test_recording_type_names(self):
        for key, name in [("audio", "RTV_AUDIO_TIP"), ("unknown_type", "RTV_NEPOZNAN_TIP")]:
            with self.subTest(show=key):
                d = workdir()
                show_id = sc.show_id(key)
                path = os.path.join(d, "meta")
                status, _, err = run(["m", str(show_id), path], cwd=d)
                self.assertEqual(status, 0, err)
                text = read(path)
                self.assertEqual(len(text.split(b"\n")), 19)
                self.assertIn(("\ntip_posnetka: %s\n" % name).encode(), text)
                self.assertIn(("\nslicica: %s\n" % vod(show_id, "slicica.jpg")).encode(), text)

    def test_given_path_truncated(self):
        d = workdir()
        path = os.path.join(d, "zapis.txt")
        with open(path, "wb") as f:
            f.write(b"x" * 100000)
        status, _, err = run(["m", str(DEFAULT), path], cwd=d)
        self.assertEqual(status, 0, err)
        self.assertEqual(os.listdir(d), ["zapis.txt"])
        self.assertTrue(read(path).startswith(b"id: 89614963\nnaslov: Dnevnik\n"))
        self.assertEqual(read(path).count(b"\n"), 18)

    def test_negative_id_asks_for_its_unsigned_value(self):
        d = workdir()
        status, _, err = run(["m", "-5"], cwd=d)
        self.assertEqual(status, 4)
        host, _, port = API_HOST.partition(":")
        path = "ava/getRecordingDrm/4294967291?client_id=%s" % CLIENT_ID
        self.assertEqual(requests_made(err), [("http://%s:%s/%s" % (host, port or 80, path)).encode()])
        logged = snemko_requests("/" + path)
        self.assertTrue(logged)
        self.assertTrue(logged[0].startswith(
            ("GET /%s HTTP/1.0\r\nHost: %s\r\n" % (path, host)).encode()), logged[0])
        self.assertEqual(os.listdir(d), [])


class ReadmeCommand(unittest.TestCase):
    def test_the_first_show_commands_work_as_written(self):
        # The README's commands of its first show, run as written with the
        # build's snemko in the place of build/snemko.
        readme = read(os.path.join(os.environ["SNEMKO_SOURCE_DIR"], "README.md")).decode()
        section = re.search(r"^## A first show\n(.*?)^## ", readme, re.M | re.S)
        self.assertIsNotNone(section, "the README has its first show")
        commands = re.findall(r"^    build/snemko (.*?)(?:\s+#.*)?$", section.group(1), re.M)
        self.assertTrue(commands, "the README shows the commands")
        d = workdir()
        for command in commands:
            with self.subTest(command=command):
                p = subprocess.run(["sh", "-c", '"$0" ' + command, SNEMKO], cwd=d,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(d)), ["89614963.mp4", "89614963.txt", "posnetek.mp4"])
        self.assertEqual(read(os.path.join(d, "89614963.mp4")), served("default", "recording"))
        self.assertEqual(read(os.path.join(d, "posnetek.mp4")), served("default", "recording"))
        self.assertTrue(read(os.path.join(d, "89614963.txt")).startswith(b"id: 89614963\n"))


if __name__ == "__main__":
    unittest.main()
