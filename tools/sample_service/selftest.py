#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Starts the sample service on a free loopback port and checks every kind of answer the
way SongSaver reads it, over HTTPS checked against the sample authority.
    selftest.py [--ca DIR]      (default: the sample service's own default authority)
Exits 0 when all checks pass; the last line reads "N passed, M failed"."""

import gzip
import html
import http.client
import json
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

Here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, Here)
sys.dont_write_bytecode = True  # keep the source tree clean when run by ctest
import sample_service  # noqa: E402  (the data the answers are checked against)

Service = None  # the running process and its address, set by setUpModule
Base = ""
TempRoot = ""

Authority = sample_service.DefaultAuthority
Verified = None  # an ssl context that trusts the authority only, set by setUpModule


def setUpModule():
    global Service, Base, TempRoot, Verified
    Verified = ssl.create_default_context(cafile=os.path.join(Authority, "ca.pem"))
    # A private TMPDIR shows whether the service cleans up its certificate folder.
    TempRoot = tempfile.mkdtemp(prefix="sample_selftest-")
    env = dict(os.environ, TMPDIR=TempRoot)
    Service = subprocess.Popen(
        [sys.executable, os.path.join(Here, "sample_service.py"), "--port", "0", "--quiet", "--ca", Authority],
        stdout=subprocess.PIPE, text=True, env=env)
    line = Service.stdout.readline().strip()
    match = re.fullmatch(r"listening on (https://127\.0\.0\.1:\d+)", line)
    if not match:
        Service.kill()
        Service.wait()
        raise RuntimeError(f"the service did not start; it printed {line!r}")
    Base = match.group(1)


def tearDownModule():
    if Service is not None and Service.poll() is None:
        Service.terminate()
        Service.wait()
    shutil.rmtree(TempRoot, ignore_errors=True)


def fetch(path_or_url, method="GET", headers=None):
    """(status, headers, body) whatever the status."""
    url = path_or_url if path_or_url.startswith("https://") else Base + path_or_url
    request = urllib.request.Request(url, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, context=Verified) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def decode_url_form(data: bytes) -> bytes:
    """The client's decoding: %XX read as sscanf("%x") would, "+" to blank, up to a zero byte."""
    out = bytearray()
    i = 0
    while i < len(data):
        byte = data[i]
        if byte == 0x25:
            digits = re.match(rb"\s*[+-]?([0-9A-Fa-f]+)", data[i + 1:i + 3])
            if digits:
                out.append(int(digits.group(1), 16) & 0xFF)
                i += 3
            else:
                out.append(byte)
                i += 1
        elif byte == 0x2B:
            out.append(0x20)
            i += 1
        else:
            out.append(byte)
            i += 1
    return bytes(out).split(b"\0", 1)[0]


def homepage_raw(uid, page, uid_in_url=None):
    query = (f"type=get_uinfo&start={page}&num=10&share_uid="
             f"{uid if uid_in_url is None else uid_in_url}")
    status, _, body = fetch(f"/cgi/fcgi-bin/kg_ugc_get_homepage?{query}")
    return status, body


def homepage(uid, page, uid_in_url=None):
    """The homepage JSON of one page, unwrapped as the client does it."""
    status, body = homepage_raw(uid, page, uid_in_url)
    assert status == 200, status
    decoded = decode_url_form(body)
    return json.loads(decoded[18:-1].decode("gbk"))


def expected_titles(uid):
    """Titles as they arrive at the client: a "+" becomes a blank on the way."""
    users = sample_service.build_users()
    return [None if s.title is None else s.title.replace("+", " ") for s in users[uid].songs]


class HomepageAnswer(unittest.TestCase):
    def test_every_answer_is_form_encoded_gbk_json_in_an_18_plus_1_byte_wrapper(self):
        for uid, page in [("demo25", 1), ("demo25", 3), ("demo10", 1), ("demo0", 1),
                          ("nobody-here", 1), ("demo500", 50), ("demolie", 3)]:
            with self.subTest(uid=uid, page=page):
                status, body = homepage_raw(uid, page)
                self.assertEqual(status, 200)
                # Only what a form encoder emits: no raw blank, no byte above ASCII.
                self.assertRegex(body, rb"\A(?:[A-Za-z0-9._~+-]|%[0-9A-F]{2})*\Z")
                decoded = decode_url_form(body)
                self.assertEqual(decoded[:18], sample_service.WrapperPrefix)
                self.assertEqual(decoded[-1:], sample_service.WrapperSuffix)
                self.assertEqual(decoded[18:19], b"{")
                data = json.loads(decoded[18:-1].decode("gbk"))["data"]
                self.assertIsInstance(data["head_img_url"], str)
                self.assertIsInstance(data["nickname"], str)
                self.assertIsInstance(data["ugc_total_count"], (int, float))
                self.assertIsInstance(data["ugclist"], list)

    def test_25_song_user_spans_three_pages_with_the_titles_that_exercise_cleaning(self):
        pages = [homepage("demo25", page)["data"] for page in (1, 2, 3, 4)]
        self.assertEqual([len(p["ugclist"]) for p in pages], [10, 10, 5, 0])
        for data in pages:
            self.assertEqual(data["ugc_total_count"], 25)
            self.assertEqual(data["nickname"], "示例歌手小满")
        songs = [song for data in pages for song in data["ugclist"]]
        titles = [song["title"] for song in songs]
        self.assertEqual(titles, expected_titles("demo25"))
        self.assertIn("A:B？", titles)
        self.assertIn("Rock Roll Night", titles)  # sent with "+", arrives with a blank
        self.assertIn("Left/Right", titles)
        self.assertIn("Up\\Down", titles)
        self.assertIn("小誠的運動鞋", titles)  # GBK trail bytes equal to "\"
        self.assertEqual(titles.count("雨后的小巷"), 2)
        self.assertEqual(len({song["shareid"] for song in songs}), 25)

    def test_users_and_their_totals(self):
        # uid, nickname, total, songs per page from page 1 until the first empty one,
        # avatar kind ("" for none).
        cases = [
            ("demo10", "十首先生", 10, [10], "png"),
            ("demo0", "安静的听众", 0, [], "jpg"),
            ("nobody-here", "", 0, [], ""),
            ("demo500", "压测五百", 500, [10] * 50, "jpg"),
            ("demolie", "虚报总数", 4294967296000, [10, 2], "jpg"),
            ("demobig", "四兆四十首", 40, [10] * 4, "jpg"),
            ("demojunk", "答非所问", 6, [6], "png"),
        ]
        for uid, nickname, total, per_page, avatar in cases:
            with self.subTest(uid=uid):
                counts = []
                shareids = set()
                for page in range(1, len(per_page) + 2):
                    data = homepage(uid, page)["data"]
                    self.assertEqual(data["nickname"], nickname)
                    self.assertEqual(data["ugc_total_count"], total)
                    if avatar:
                        self.assertEqual(data["head_img_url"],
                                         f"{Base}/avatar/{uid}.{avatar}")
                    else:
                        self.assertEqual(data["head_img_url"], "")
                    counts.append(len(data["ugclist"]))
                    shareids |= {song["shareid"] for song in data["ugclist"]}
                self.assertEqual(counts, per_page + [0])
                self.assertEqual(len(shareids), sum(per_page))

    def test_query_is_read_leniently(self):
        plain = homepage("demo25", 1)
        self.assertEqual(homepage("demo25", 1, uid_in_url="demo%32%35"), plain)
        self.assertEqual(homepage("demo25", 1, uid_in_url="demo25&extra=1"), plain)
        _, _, body = fetch("/cgi/fcgi-bin/kg_ugc_get_homepage?share_uid=demo25")
        self.assertEqual(json.loads(decode_url_form(body)[18:-1].decode("gbk")), plain)
        # A page number the service cannot read is taken as the first page.
        self.assertEqual(homepage("demo25", "x"), plain)

    def test_odd_user_has_a_fractional_total_missing_members_and_a_broken_page(self):
        first = homepage("demoodd", 1)["data"]
        self.assertEqual(first["ugc_total_count"], 25.9)
        songs = first["ugclist"]
        self.assertEqual(len(songs), 10)
        self.assertEqual(songs[0]["shareid"], "odd&01")
        self.assertEqual(songs[1]["shareid"], "odd#02")
        self.assertNotIn("title", songs[2])
        self.assertNotIn("shareid", songs[3])
        self.assertEqual(songs[6]["title"], "")
        status, body = homepage_raw("demoodd", 2)
        decoded = decode_url_form(body)
        self.assertEqual(decoded[:18], sample_service.WrapperPrefix)
        with self.assertRaises(json.JSONDecodeError):
            json.loads(decoded[18:-1].decode("gbk"))
        self.assertEqual(len(homepage("demoodd", 3)["data"]["ugclist"]), 5)


class BadDayUsers(unittest.TestCase):
    def test_busy_user_answers_its_second_page_with_an_error_every_other_time(self):
        first = homepage("demobusy", 1)["data"]
        self.assertEqual((first["ugc_total_count"], len(first["ugclist"])), (25, 10))
        answers = [homepage("demobusy", 2) for _ in range(4)]
        self.assertEqual(answers[0], sample_service.BusyAnswer)
        self.assertEqual(answers[2], sample_service.BusyAnswer)
        for answer in (answers[1], answers[3]):
            self.assertEqual([song["title"] for song in answer["data"]["ugclist"]],
                             [f"忙碌的歌 {n}" for n in range(11, 21)])
        self.assertEqual(len(homepage("demobusy", 3)["data"]["ugclist"]), 5)

    def test_down_user_answers_503_to_every_play_page(self):
        songs = homepage("demodown", 1)["data"]["ugclist"] + homepage("demodown", 2)["data"]["ugclist"]
        self.assertEqual(len(songs), 12)
        for song in songs:
            with self.subTest(shareid=song["shareid"]):
                self.assertEqual(fetch(f"/play?s={song['shareid']}")[0], 503)

    def test_hanging_user_never_answers_a_play_page(self):
        songs = homepage("demohang", 1)["data"]["ugclist"]
        self.assertEqual(len(songs), 10)
        request = urllib.request.Request(f"{Base}/play?s={songs[0]['shareid']}")
        with self.assertRaises((TimeoutError, urllib.error.URLError)):
            urllib.request.urlopen(request, context=Verified, timeout=1)
        # The hung connection holds one thread, not the service.
        self.assertEqual(fetch("/audio/d25s01.m4a")[0], 200)

    def test_huge_total_user_has_one_page_and_404_after_it(self):
        data = homepage("demohuge", 1)["data"]
        self.assertEqual((data["ugc_total_count"], len(data["ugclist"])), (2147483647, 10))
        for page in (2, 3, 214748365):
            with self.subTest(page=page):
                self.assertEqual(homepage_raw("demohuge", page)[0], 404)

    def test_dripping_user_sends_its_homepage_a_byte_at_a_time(self):
        request = urllib.request.Request(
            f"{Base}/cgi/fcgi-bin/kg_ugc_get_homepage?type=get_uinfo&start=1&num=10&share_uid=demodrip")
        with urllib.request.urlopen(request, context=Verified, timeout=5) as answer:
            started = time.monotonic()
            first = answer.read(2)
            self.assertEqual(len(first), 2)
            self.assertGreaterEqual(time.monotonic() - started, sample_service.DripSeconds * 0.9)

    def test_thousand_song_user_lists_every_song_on_its_first_page(self):
        first = homepage("demo1000", 1)["data"]
        self.assertEqual((first["ugc_total_count"], len(first["ugclist"])), (1000, 1000))
        self.assertEqual(len({song["shareid"] for song in first["ugclist"]}), 1000)
        self.assertEqual(homepage("demo1000", 2)["data"]["ugclist"], [])
        status, _, body = fetch(f"/play?s={first['ugclist'][999]['shareid']}")
        self.assertEqual(status, 200)
        self.assertEqual(stream_address(body.decode(declared_charset(body))), f"{Base}/audio/d1000s1000.m4a")


def declared_charset(page: bytes) -> str:
    """The client's charset rule: the first meta ... charset= in the first 1024 bytes."""
    found = re.search(rb"<meta.+?charset=[^\w]?([-\w]+)", page[:1024], re.IGNORECASE)
    return found.group(1).decode("ascii") if found else ""


def stream_address(text: str) -> str:
    found = re.search(r'playurl":"(.*?)"', text, re.IGNORECASE)
    return found.group(0)[10:-1] if found else ""


class PlayPage(unittest.TestCase):
    def test_every_song_of_the_25_song_user(self):
        songs = [s for p in (1, 2, 3) for s in homepage("demo25", p)["data"]["ugclist"]]
        titles = {s.shareid: s.title for s in sample_service.build_users()["demo25"].songs}
        forms = set()
        for song in songs:
            with self.subTest(title=song["title"]):
                status, headers, body = fetch(f"/play?s={song['shareid']}")
                self.assertEqual(status, 200)
                charset = declared_charset(body)
                self.assertIn(charset, ("utf-8", "gbk"))
                self.assertIn(f"charset={charset}", headers["Content-Type"])
                forms.add(re.search(rb"<meta[^>]*charset[^>]*>", body).group(0))
                text = body.decode(charset)
                self.assertIn(f"<h1>{html.escape(titles[song['shareid']])}</h1>", text)
                if song["title"] == "消失的旋律":
                    self.assertNotRegex(text.lower(), 'playurl"')
                    self.assertEqual(stream_address(text), "")
                else:
                    self.assertEqual(stream_address(text),
                                     f"{Base}/audio/{song['shareid']}.m4a")
        self.assertEqual(forms, {
            b'<meta charset="utf-8">',
            b'<meta http-equiv="Content-Type" content="text/html; charset=utf-8">',
            b'<meta charset="gbk">'})

    def test_share_ids_that_need_escaping_and_unknown_ones(self):
        status, _, body = fetch("/play?s=odd%2601")
        self.assertEqual(status, 200)
        self.assertEqual(stream_address(body.decode(declared_charset(body))),
                         f"{Base}/audio/odd%2601.m4a")
        for query in ("s=odd&01", "s=no-such-song", "s=", ""):
            with self.subTest(query=query):
                status, _, body = fetch(f"/play?{query}")
                self.assertEqual(status, 404)
                self.assertEqual(stream_address(body.decode("utf-8")), "")


def jpeg_size(data: bytes):
    """(width, height) from the first start-of-frame segment."""
    i = 2
    while i + 9 < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


class AvatarAndAudio(unittest.TestCase):
    def test_avatars_are_a_square_jpeg_and_a_wide_png(self):
        status, headers, jpg = fetch(homepage("demo25", 1)["data"]["head_img_url"])
        self.assertEqual((status, headers["Content-Type"]), (200, "image/jpeg"))
        self.assertEqual(jpg[:3], b"\xff\xd8\xff")
        self.assertEqual(jpeg_size(jpg), (640, 640))
        status, headers, png = fetch(homepage("demo10", 1)["data"]["head_img_url"])
        self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (200, 100))
        self.assertEqual(fetch("/avatar/nobody-here.jpg")[0], 404)

    def test_audio_is_deterministic_and_sized_per_song(self):
        sizes = []
        for n in range(1, 26):
            shareid = f"d25s{n:02d}"
            status, headers, body = fetch(f"/audio/{shareid}.m4a")
            self.assertEqual(status, 200)
            self.assertEqual(int(headers["Content-Length"]), len(body))
            self.assertEqual(body[4:8], b"ftyp")
            self.assertEqual(body, sample_service.audio_bytes(shareid))
            sizes.append(len(body))
        self.assertGreaterEqual(min(sizes), sample_service.MinAudioSize)
        self.assertLessEqual(max(sizes), sample_service.MaxAudioSize)
        self.assertGreater(len(set(sizes)), 20)
        self.assertEqual(fetch("/audio/d25s01.m4a")[2], sample_service.audio_bytes("d25s01"))
        status, headers, body = fetch("/audio/d25s02.m4a", method="HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(int(headers["Content-Length"]), len(sample_service.audio_bytes("d25s02")))

    def test_songs_are_mp4_files_with_a_sound_track(self):
        for shareid in ("d25s01", "d10s03", "d500s123", "big07"):
            body = fetch(f"/audio/{shareid}.m4a")[2]
            boxes = []
            at = 0
            while at < len(body):
                size, kind = struct.unpack(">I4s", body[at:at + 8])
                self.assertGreaterEqual(size, 8, shareid)
                boxes.append(kind)
                at += size
            # The boxes fill the body exactly: nothing cut, nothing after the last one.
            self.assertEqual(at, len(body), shareid)
            self.assertEqual(boxes[:3], [b"ftyp", b"moov", b"mdat"], shareid)
            self.assertIn(boxes[3:], ([], [b"free"]), shareid)
            moov = body[body.index(b"moov") - 4:]
            for inner in (b"trak", b"soun", b"mp4a", b"esds", b"stco"):
                self.assertIn(inner, moov[:struct.unpack(">I", moov[:4])[0]], shareid)

    def test_the_song_that_is_no_mp4_file(self):
        status, headers, body = fetch("/audio/oddnotmp4.m4a")
        self.assertEqual((status, headers["Content-Type"]), (200, "audio/mp4"))
        self.assertTrue(body.startswith(sample_service.NotMp4Head))
        self.assertNotIn(b"ftyp", body[:16])
        self.assertGreaterEqual(len(body), sample_service.MinAudioSize)
        self.assertLessEqual(len(body), sample_service.MaxAudioSize)
        self.assertEqual(fetch("/audio/oddnotmp4.m4a")[2], body)

    def test_large_songs_are_four_mib_each(self):
        for n in (1, 40):
            status, headers, body = fetch(f"/audio/big{n:02d}.m4a", method="HEAD")
            self.assertEqual((status, body), (200, b""))
            self.assertEqual(int(headers["Content-Length"]), sample_service.LargeAudioSize)
        body = fetch("/audio/big07.m4a")[2]
        self.assertEqual(body, sample_service.audio_bytes("big07", sample_service.LargeAudioSize))

    def test_a_rate_cap_slows_audio_down_and_keeps_its_bytes(self):
        rate = 1024 * 1024
        process = subprocess.Popen(
            [sys.executable, os.path.join(Here, "sample_service.py"), "--port", "0", "--quiet",
             "--rate", str(rate), "--ca", Authority], stdout=subprocess.PIPE, text=True)
        try:
            match = re.fullmatch(r"listening on (https://127\.0\.0\.1:\d+)", process.stdout.readline().strip())
            self.assertIsNotNone(match)
            shareid = "d25s05"  # 931609 bytes: close to a second at the rate
            expected = sample_service.audio_bytes(shareid)
            started = time.monotonic()
            status, _, body = fetch(f"{match.group(1)}/audio/{shareid}.m4a")
            elapsed = time.monotonic() - started
            self.assertEqual((status, body), (200, expected))
            # The last slice leaves at (size - slice) / rate at the earliest.
            earliest = (len(expected) - rate * sample_service.RateSliceSeconds) / rate
            self.assertGreaterEqual(elapsed, earliest)
            # Pages are not capped.
            self.assertEqual(fetch(f"{match.group(1)}/play?s={shareid}")[0], 200)
        finally:
            process.terminate()
            process.wait()

    def test_junk_user_answers_its_songs_with_everything_but_a_song(self):
        songs = homepage("demojunk", 1)["data"]["ugclist"]
        self.assertEqual([song["shareid"] for song in songs], [f"junk{n:02d}" for n in range(1, 7)])
        whole = {n: sample_service.audio_bytes(f"junk{n:02d}") for n in (3, 4, 6)}

        status, headers, body = fetch("/audio/junk01.m4a")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        self.assertTrue(body.startswith(b"<!DOCTYPE html>"))

        status, headers, body = fetch("/audio/junk02.m4a")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        self.assertEqual(json.loads(body)["code"], -1)

        # A whole answer by HTTP's measure, half a song by the song's.
        status, headers, body = fetch("/audio/junk03.m4a")
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertEqual(body, whole[3][:len(whole[3]) // 2])
        self.assertEqual(body[4:8], b"ftyp")

        status, headers, body = fetch("/audio/junk04.m4a")
        self.assertEqual((status, headers["Content-Encoding"]), (200, "gzip"))
        self.assertEqual(gzip.decompress(body), whole[4])

        # Not followed here: the point is where it points.
        connection = http.client.HTTPSConnection("127.0.0.1", int(Base.rsplit(":", 1)[1]), context=Verified)
        try:
            connection.request("GET", "/audio/junk05.m4a")
            answer = connection.getresponse()
            answer.read()
            self.assertEqual(answer.status, 302)
            self.assertEqual(answer.getheader("Location"), "http://" + Base[len("https://"):] + "/audio/junk05.m4a")
        finally:
            connection.close()

        status, headers, body = fetch("/audio/junk06.m4a")
        self.assertEqual((status, headers["Content-Type"], body), (200, "audio/mp4", whole[6]))

    def test_songs_are_served_from_a_byte_on_when_their_version_matches(self):
        whole = sample_service.audio_bytes("d25s03")
        status, headers, body = fetch("/audio/d25s03.m4a")
        etag = headers["ETag"]
        self.assertEqual((status, body, headers["Accept-Ranges"]), (200, whole, "bytes"))
        self.assertRegex(etag, r'^"[0-9a-f]{20}"$')
        cases = [
            ({"Range": "bytes=1000-"}, 206, whole[1000:], f"bytes 1000-{len(whole) - 1}/{len(whole)}"),
            ({"Range": "bytes=1000-", "If-Range": etag}, 206, whole[1000:], f"bytes 1000-{len(whole) - 1}/{len(whole)}"),
            ({"Range": "bytes=1000-", "If-Range": '"another"'}, 200, whole, None),
            ({"Range": "bytes=-500"}, 200, whole, None),
            ({"Range": "bytes=0-10,20-30"}, 200, whole, None),
            ({"Range": f"bytes={len(whole)}-"}, 416, b"", f"bytes */{len(whole)}"),
        ]
        for request_headers, expected_status, expected_body, content_range in cases:
            with self.subTest(request_headers):
                status, headers, body = fetch("/audio/d25s03.m4a", headers=request_headers)
                self.assertEqual((status, body), (expected_status, expected_body))
                self.assertEqual(headers["Content-Range"], content_range)

    def test_resetting_user_breaks_every_connection_and_its_songs_can_be_continued(self):
        songs = homepage("demoreset", 1)["data"]["ugclist"]
        self.assertEqual([song["shareid"] for song in songs], [f"reset{n:02d}" for n in range(1, 7)])
        whole = sample_service.audio_bytes("reset01", 300 * 1024 + 120 * 1024)
        with self.assertRaises((http.client.IncompleteRead, OSError)):
            fetch("/audio/reset01.m4a")
        # Piece by piece, each connection broken after ResetAfterBytes, the song comes whole.
        joined = b""
        etag = fetch("/audio/reset01.m4a", method="HEAD")[1]["ETag"]
        requests = 0
        while len(joined) < len(whole):
            requests += 1
            connection = http.client.HTTPSConnection("127.0.0.1", int(Base.rsplit(":", 1)[1]), context=Verified)
            try:
                connection.request("GET", "/audio/reset01.m4a",
                                   headers={"Range": f"bytes={len(joined)}-", "If-Range": etag})
                answer = connection.getresponse()
                self.assertEqual(answer.status, 206)
                try:
                    while piece := answer.read1(65536):
                        joined += piece
                except (http.client.IncompleteRead, OSError):
                    pass
            finally:
                connection.close()
        self.assertEqual(joined, whole)
        self.assertGreaterEqual(requests, len(whole) // sample_service.ResetAfterBytes)

    def test_many_songs_user_lists_five_thousand_small_songs(self):
        first = homepage("demo5000", 1)["data"]
        self.assertEqual(first["ugc_total_count"], 5000)
        self.assertEqual(first["ugclist"][0]["shareid"], "d5000s0001")
        last = homepage("demo5000", 500)["data"]["ugclist"]
        self.assertEqual([song["title"] for song in last][-1], "五千首 5000")
        sizes = [len(fetch(f"/audio/d5000s{n:04d}.m4a")[2]) for n in (1, 2500, 5000)]
        for size in sizes:
            self.assertLessEqual(size, sample_service.SmallMaxAudioSize)
            self.assertGreaterEqual(size, sample_service.MinAudioSize)

    def test_audio_failures(self):
        self.assertEqual(fetch("/audio/oddgone.m4a")[0], 404)
        self.assertEqual(fetch("/audio/no-such-song.m4a")[0], 404)
        self.assertEqual(fetch("/nothing/here")[0], 404)
        with self.assertRaises((http.client.IncompleteRead, OSError)):
            fetch("/audio/oddcut.m4a")
        # The reset ends one connection, not the service.
        self.assertEqual(fetch("/audio/d25s01.m4a")[0], 200)


class Certificate(unittest.TestCase):
    def test_name_checked_against_the_authority(self):
        # The host name is checked too: the certificate names 127.0.0.1 and localhost.
        self.assertEqual(fetch(Base.replace("127.0.0.1", "localhost") + "/nothing/here")[0], 404)

    def test_refused_without_the_authority(self):
        with self.assertRaises(urllib.error.URLError) as refused:
            urllib.request.urlopen(Base + "/nothing/here", context=ssl.create_default_context(), timeout=5)
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)


class Shutdown(unittest.TestCase):
    def test_terminating_the_service_removes_its_temporary_folder(self):
        self.assertTrue(os.listdir(TempRoot))
        Service.terminate()
        self.assertEqual(Service.wait(), 0)
        self.assertEqual(os.listdir(TempRoot), [])


def main():
    global Authority
    if len(sys.argv) == 3 and sys.argv[1] == "--ca":
        Authority = sys.argv[2]
    elif len(sys.argv) != 1:
        sys.exit("usage: selftest.py [--ca DIR]")
    loader = unittest.defaultTestLoader
    # Shutdown goes last: it stops the service that the other checks use.
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in
                               (HomepageAnswer, BadDayUsers, PlayPage, AvatarAndAudio, Certificate, Shutdown))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(0 if failed == 0 and result.testsRun > 0 else 1)


if __name__ == "__main__":
    main()
