#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A stand-in karaoke service on loopback, so that SongSaver can be tried end to end
without a network.

It answers over HTTPS with a certificate for 127.0.0.1 from the sample authority
(tools/sample_authority, or --ca; see README.md), which a program built for loopback trusts:
  /cgi/fcgi-bin/kg_ugc_get_homepage  one page of a user's homepage data
  /play?s=SHAREID                    a song's play page with the stream address in a script
  /avatar/UID.jpg, /avatar/UID.png   avatar pictures
  /audio/SHAREID.m4a                 deterministic songs: small real AAC-in-MP4 files

The sample users are listed in README.md next to this file. Python's standard library
only (and tools/make_m4a.py, which writes the songs), plus the openssl and ImageMagick
command-line tools at start-up.
"""

import argparse
import gzip
import hashlib
import html
import json
import os
import random
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote_to_bytes

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from make_m4a import make_m4a  # noqa: E402  (tools/, next to this folder)
import sample_ca  # noqa: E402

# The committed sample authority, the one every build for loopback trusts.
DefaultAuthority = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "sample_authority")

SongsPerPage = 10

# The client drops 18 bytes before the JSON and one after it by position, so the
# wrapper must decode to exactly these sizes.
WrapperPrefix = b"jsonp_homepage_cb("
WrapperSuffix = b")"
assert len(WrapperPrefix) == 18 and len(WrapperSuffix) == 1

HomepagePath = "/cgi/fcgi-bin/kg_ugc_get_homepage"

# The marker the client cuts the stream address out of.
PlayMarker = 'playurl":"'

# Audio sizes span a few KiB to about 1 MiB, enough to see progress without
# filling a disk when a whole sample user is downloaded.
MinAudioSize = 4 * 1024
MaxAudioSize = 1024 * 1024
# The songs of the download benchmark's user: large enough that a capped connection, not the
# answer time, decides how long a song takes.
LargeAudioSize = 4 * 1024 * 1024
# The songs of the many-songs user: small, so that what a saved song costs besides its bytes
# (its flush, its rename, its row) decides how long 5,000 of them take, and they fit on a disk.
SmallMaxAudioSize = 64 * 1024
ManySongs = 5000
# The resetting user's audio connections carry at most this many body bytes before the reset:
# less than most of its songs, so a client that cannot continue a broken transfer never
# finishes one.
ResetAfterBytes = 128 * 1024

# With --rate, audio leaves in slices of this length of time, each after a pause that keeps
# the connection at the rate: short enough to look like a steady stream to the client.
RateSliceSeconds = 0.02

# A connection that sends nothing for this long is dropped, so an abandoned
# keep-alive connection does not hold a thread for ever.
IdleConnectionSeconds = 120

# Where the meta tag sits in a play page; the client only looks at the first 1024 bytes.
MetaCharset = "charset"          # <meta charset="utf-8">
MetaHttpEquiv = "http-equiv"     # <meta http-equiv="Content-Type" content="...; charset=utf-8">
MetaGbk = "gbk"                  # <meta charset="gbk">, page encoded in GBK
MetaForms = (MetaCharset, MetaHttpEquiv, MetaGbk)

# How a song's play page and audio behave; anything but "normal" is a deliberate oddity.
PageNormal = "normal"
PageNoMarker = "no-marker"        # the song was taken down: no playurl at all
PageMarkerTwice = "marker-twice"  # a second, later playurl must not be taken
PageMarkerUpper = "marker-upper"  # PLAYURL in capitals; the client's match ignores case
PageBusy = "busy"                 # the play page answers 503, every time
DripSeconds = 0.5                 # a dripping answer's pause between two bytes
PageHang = "hang"                 # the play page never answers: nothing is sent, the connection stays open
AudioNormal = "normal"
AudioMissing = "missing"          # the play page names an address that answers 404
AudioCut = "cut"                  # the connection is reset half-way through the body
AudioNotMp4 = "not-mp4"           # a whole answer whose bytes are no MP4 file: nothing to tag
AudioHtml = "html"                # 200 with an HTML error page instead of the song
AudioJson = "json"                # 200 with a JSON error answer instead of the song
AudioShort = "short"              # a whole answer, but Content-Length and body stop half-way through the song
AudioGzip = "gzip"                # the song gzip-compressed, with Content-Encoding: gzip
AudioToHttp = "to-http"           # 302 to the same address over plain http
AudioReset = "reset"              # every connection is reset after ResetAfterBytes body bytes


@dataclass
class Song:
    title: str | None  # None: the member is left out of the answer
    shareid: str | None
    page: str = PageNormal
    audio: str = AudioNormal
    meta: str | None = None  # None: chosen by the song's position
    audio_size: int | None = None  # None: chosen by the share id, MinAudioSize to audio_max
    audio_max: int = MaxAudioSize


@dataclass
class User:
    uid: str
    nickname: str
    avatar: str  # "jpg" or "png"
    songs: list[Song]
    # What the answer claims; the real song count when None.
    claimed_total: float | int | None = None
    # 1-based pages whose answer is deliberately not valid JSON.
    broken_pages: set[int] = field(default_factory=set)
    # 1-based pages that answer the service's error answer BusyAnswer on the first, third,
    # fifth ... request for them, and the real page on the others.
    busy_pages: set[int] = field(default_factory=set)
    # Pages after this one answer 404; None: every page answers.
    last_page: int | None = None
    # Every song on page 1, whatever page size was asked for; later pages are empty.
    all_on_first_page: bool = False
    # Homepage answers are sent a byte every DripSeconds: alive, but never done in time.
    drip_homepage: bool = False

    @property
    def total(self):
        return len(self.songs) if self.claimed_total is None else self.claimed_total


def _songs(prefix, titles):
    return [Song(title, f"{prefix}{n:02d}") for n, title in enumerate(titles, start=1)]


def build_users():
    """The sample users, keyed by UID. Every detail here is documented in README.md."""
    demo25 = _songs("d25s", [
        "A:B？", "晚风里的灯", "Rock+Roll Night", "Left/Right", "雨后的小巷",
        "问：为什么？", "雨后的小巷", "Why?", "Up\\Down", "小誠的運動鞋",
        "100%纯音乐", "Bread & Jam Waltz", 'Say "Hi"', "海边的小路", "a:b",
        "a?b", "消失的旋律", "a/b", "雨后的小巷1", "第七个夏天",
        "Mixed 中英 Title", "星期天 Sunday", "风：起：时", "长长的路 (Live)", "最后一首",
    ])
    demo25[16].page = PageNoMarker
    demo25[13].page = PageMarkerTwice
    demo25[19].page = PageMarkerUpper

    demo10 = _songs("d10s", [
        "清晨的咖啡", "Morning Train", "夏夜的第三颗星", "Paper Boats", "远方的信",
        "Blue Window", "萤火虫的灯笼", "Slow River", "月台上的纸飞机", "Goodbye Tuesday",
    ])

    demo500 = [Song(f"测试曲 {n:03d}", f"d500s{n:03d}") for n in range(1, 501)]

    busy = _songs("busy", [f"忙碌的歌 {n}" for n in range(1, 26)])
    down = _songs("down", [f"Down Song {n}" for n in range(1, 13)])
    for song in down:
        song.page = PageBusy
    hang = _songs("hang", [f"Hang Song {n}" for n in range(1, 13)])
    for song in hang:
        song.page = PageHang
    huge = _songs("huge", [f"Huge {n}" for n in range(1, 11)])
    many = [Song(f"千首 {n:04d}", f"d1000s{n:04d}") for n in range(1, 1001)]
    large = [Song(f"大文件 {n:02d}", f"big{n:02d}", audio_size=LargeAudioSize) for n in range(1, 41)]
    many_small = [Song(f"五千首 {n:04d}", f"d5000s{n:04d}", audio_max=SmallMaxAudioSize)
                  for n in range(1, ManySongs + 1)]
    # Sizes chosen so that every song needs several connections: 300 KiB to 1 MiB.
    resets = [Song(f"断线 {n}", f"reset{n:02d}", audio=AudioReset,
                   audio_size=300 * 1024 + n * 120 * 1024) for n in range(1, 7)]

    odd = [
        Song("Ampersand Share", "odd&01"),
        Song("Hash Share", "odd#02"),
        Song(None, "odd03"),
        Song("No Share Id", None),
        Song("Gone Audio", "oddgone", audio=AudioMissing),
        Song("Cut Audio", "oddcut", audio=AudioCut),
        Song("", "odd07"),
        Song("Odd Eight", "odd08"),
        Song("Not MP4 Audio", "oddnotmp4", audio=AudioNotMp4),
        Song("Odd Ten", "odd10"),
    ]
    odd += _songs("oddb", [f"Odd Page Two {n}" for n in range(1, 11)])
    odd += _songs("oddc", [f"Odd Page Three {n}" for n in range(1, 6)])

    junk = [
        Song("Junk Html", "junk01", audio=AudioHtml),
        Song("Junk Json", "junk02", audio=AudioJson),
        Song("Junk Short", "junk03", audio=AudioShort),
        Song("Junk Gzip", "junk04", audio=AudioGzip),
        Song("Junk To Http", "junk05", audio=AudioToHttp),
        Song("Junk Good", "junk06"),
    ]

    users = [
        User("demo25", "示例歌手小满", "jpg", demo25),
        User("demo10", "十首先生", "png", demo10),
        User("demo0", "安静的听众", "jpg", []),
        User("demo500", "压测五百", "jpg", demo500),
        User("demoodd", "怪异数据", "png", odd, claimed_total=25.9, broken_pages={2}),
        User("demolie", "虚报总数", "jpg",
             _songs("lie", [f"Lie {n}" for n in range(1, 13)]),
             claimed_total=4294967296000),
        User("demobusy", "偶尔繁忙", "png", busy, busy_pages={2}),
        User("demodown", "服务故障", "jpg", down),
        User("demohang", "服务挂起", "png", hang),
        User("demohuge", "二十亿首", "jpg", huge, claimed_total=2147483647, last_page=1),
        User("demo1000", "一页千首", "png", many, all_on_first_page=True),
        User("demodrip", "细水长流", "jpg", _songs("drip", ["Drip Song 1", "Drip Song 2"]),
             drip_homepage=True),
        User("demobig", "四兆四十首", "jpg", large),
        User("demojunk", "答非所问", "png", junk),
        User("demo5000", "五千首歌", "jpg", many_small),
        User("demoreset", "断线重连", "png", resets),
    ]
    return {user.uid: user for user in users}


# Bytes that a form encoder leaves alone; everything else but blank and "+" is escaped.
_FormSafe = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")
_FormTable = []
for _byte in range(256):
    if _byte in _FormSafe:
        _FormTable.append(chr(_byte))
    elif _byte in (0x20, 0x2B):
        # The blank is encoded as "+", and a literal "+" is sent unescaped as the
        # service in the field does, so it reaches the client as a blank.
        _FormTable.append("+")
    else:
        _FormTable.append(f"%{_byte:02X}")


# What the service answers when it is overloaded: no song list at all.
BusyAnswer = {"code": -1, "msg": "system busy", "data": {}}


def form_encode(data: bytes) -> bytes:
    return "".join(_FormTable[b] for b in data).encode("ascii")


class Service:
    def __init__(self, base_url, users, avatars, delay=0.0, rate=0):
        self.base_url = base_url
        self.users = users
        self.avatars = avatars  # "jpg"/"png" -> file bytes
        self.delay = delay
        self.rate = rate  # bytes per second per connection for audio; 0: as fast as it goes
        self.page_asks = {}  # (uid, page) -> how often that page was asked for
        self.page_asks_lock = threading.Lock()
        self.songs = {}  # share id -> (user, song, 0-based position in the user's list)
        for user in users.values():
            for position, song in enumerate(user.songs):
                if song.shareid:
                    self.songs[song.shareid] = (user, song, position)

    def avatar_url(self, user):
        return f"{self.base_url}/avatar/{quote(user.uid, safe='')}.{user.avatar}"

    def audio_url(self, shareid):
        return f"{self.base_url}/audio/{quote(shareid, safe='')}.m4a"

    def plain_audio_url(self, shareid):
        """The song's address over plain http: this port speaks only TLS, so no song comes
        from there either; the point is whether a client goes there at all."""
        return "http://" + self.audio_url(shareid)[len("https://"):]

    def page_missing(self, uid, page):
        """Whether the page answers 404."""
        user = self.users.get(uid)
        return user is not None and user.last_page is not None and page > user.last_page

    def _asked(self, uid, page):
        """Counts one more request for the page and gives the count."""
        with self.page_asks_lock:
            count = self.page_asks.get((uid, page), 0) + 1
            self.page_asks[(uid, page)] = count
            return count

    def homepage(self, uid, page, per_page):
        """The form-encoded, wrapped GBK answer for one page."""
        user = self.users.get(uid)
        if user is not None and page in user.busy_pages and self._asked(uid, page) % 2 == 1:
            text = json.dumps(BusyAnswer, ensure_ascii=False, separators=(",", ":"))
            return form_encode(WrapperPrefix + text.encode("gbk") + WrapperSuffix)
        if user is None:
            data = {"head_img_url": "", "nickname": "", "ugc_total_count": 0,
                    "has_more": 0, "ugclist": []}
            document = {"code": -1, "msg": "no such user", "data": data}
        else:
            if user.all_on_first_page:
                per_page = len(user.songs)
            first = (page - 1) * per_page
            songs = user.songs[first:first + per_page]
            items = []
            for index, song in enumerate(songs, start=first):
                item = {}
                if song.shareid is not None:
                    item["shareid"] = song.shareid
                if song.title is not None:
                    item["title"] = song.title
                item["time"] = 1700000000 + index * 86400
                items.append(item)
            data = {
                "nickname": user.nickname,
                "head_img_url": self.avatar_url(user),
                "ugc_total_count": user.total,
                "has_more": 1 if first + per_page < len(user.songs) else 0,
                "ugclist": items,
            }
            document = {"code": 0, "msg": "ok", "data": data}
        text = json.dumps(document, ensure_ascii=False, separators=(",", ":"))
        if user is not None and page in user.broken_pages:
            # Cut mid-member: the wrapper keeps its size but the JSON does not parse.
            text = text[:len(text) // 2]
        return form_encode(WrapperPrefix + text.encode("gbk") + WrapperSuffix)

    def play_page(self, shareid):
        """(status, content type, body) of a song's play page."""
        found = self.songs.get(shareid)
        if found is None:
            body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>没有这首歌</title></head>" \
                   "<body><p>没有这首歌</p></body></html>"
            return 404, "text/html; charset=utf-8", body.encode("utf-8")
        user, song, position = found
        if song.page == PageBusy:
            return 503, "text/html; charset=utf-8", "<html><body>服务繁忙</body></html>".encode("utf-8")
        if song.page == PageHang:
            return None, None, None
        meta = song.meta or MetaForms[position % len(MetaForms)]
        if meta == MetaCharset:
            meta_tag = '<meta charset="utf-8">'
        elif meta == MetaHttpEquiv:
            meta_tag = '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">'
        else:
            meta_tag = '<meta charset="gbk">'
        title = song.title or ""
        details = {"shareid": shareid, "title": title, "nick": user.nickname,
                   "cover": self.avatar_url(user)}
        script = "window.__SONG__ = " + json.dumps({"detail": details}, ensure_ascii=False)
        address = self.audio_url(shareid)
        if song.page == PageNoMarker:
            notice = "<p class=\"notice\">该作品已下架</p>"
            player = ""
        else:
            notice = ""
            marker = PlayMarker.upper() if song.page == PageMarkerUpper else PlayMarker
            # The address sits inside a script, JSON-ish, slashes unescaped.
            player = f'window.__PLAYER__ = {{"kind":"audio","{marker}{address}","volume":80}};\n'
            if song.page == PageMarkerTwice:
                player += f'window.__NEXT__ = {{"{PlayMarker}{self.base_url}/audio/next-song.m4a"}};\n'
        # Real play pages are large; some body after the meta tag keeps the
        # client's 1024-byte charset window honest.
        lyrics = "\n".join(f"<p class=\"lyric\">第{n}句 啦啦啦 la la la</p>" for n in range(1, 61))
        page = (
            "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n"
            f"{meta_tag}\n"
            f"<title>{html.escape(title)} - {html.escape(user.nickname)} - 示例歌房</title>\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "</head>\n<body>\n"
            f"<h1>{html.escape(title)}</h1>\n<p class=\"singer\">{html.escape(user.nickname)}</p>\n"
            f"{notice}\n<div class=\"lyrics\">\n{lyrics}\n</div>\n"
            f"<script>\n{script};\n{player}</script>\n"
            "</body>\n</html>\n"
        )
        if meta == MetaGbk:
            return 200, "text/html; charset=gbk", page.encode("gbk")
        return 200, "text/html; charset=utf-8", page.encode("utf-8")


# The longest song the service makes; its sample table and frames take about 12 KiB.
MaxAudioSeconds = 30
# Roughly what a second of the service's silent audio costs (frames and their table entries),
# plus the boxes around it, so that the duration chosen always leaves room for the padding.
AudioBytesPerSecond = 400
AudioHeaderBytes = 1024
# The start of the song that is no MP4 file, so that it is easy to recognise in a folder.
NotMp4Head = b"NOT AN MP4 FILE: the service sent something else.\n"


def audio_bytes(shareid: str, size: int | None = None, mp4: bool = True,
                largest: int = MaxAudioSize) -> bytes:
    """The same bytes for a share id on every run: a real AAC-in-MP4 file of silence, its
    length chosen by the share id, padded with seeded noise (a 'free' box after the audio) to
    the song's size (chosen by the share id up to largest unless given). With mp4=False, the
    same size of bytes that are no MP4 file at all."""
    seed = int.from_bytes(hashlib.sha256(shareid.encode("utf-8")).digest()[:8], "big")
    generator = random.Random(seed)
    drawn = generator.randint(MinAudioSize, largest)
    size = drawn if size is None else size
    if not mp4:
        return (NotMp4Head + generator.randbytes(size))[:size]
    longest = max(1, (size - AudioHeaderBytes) // AudioBytesPerSecond)
    seconds = generator.randint(1, max(1, min(MaxAudioSeconds, longest)))
    return make_m4a(seconds, size, seed=seed)


# What the junk answers send in place of a song.
JunkHtml = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>出错了</title></head>"
            "<body><p>歌曲暂时无法播放</p></body></html>\n").encode("utf-8")
JunkJson = json.dumps({"code": -1, "msg": "song unavailable", "data": {}}).encode("ascii")


def junk_answer(shareid: str, song, plain_url: str):
    """(status, header lines, body) of a song whose audio answer is deliberately no song, or
    None for a song that answers normally. plain_url: the song's address over plain http."""
    if song.audio == AudioHtml:
        return 200, [("Content-Type", "text/html; charset=utf-8")], JunkHtml
    if song.audio == AudioJson:
        return 200, [("Content-Type", "application/json")], JunkJson
    if song.audio == AudioShort:
        whole = song_audio(shareid, song)
        return 200, [("Content-Type", "audio/mp4")], whole[:len(whole) // 2]
    if song.audio == AudioGzip:
        # mtime 0: the same bytes on every run.
        return 200, [("Content-Type", "audio/mp4"), ("Content-Encoding", "gzip")], \
            gzip.compress(song_audio(shareid, song), mtime=0)
    if song.audio == AudioToHttp:
        return 302, [("Location", plain_url), ("Content-Type", "text/plain; charset=utf-8")], b"moved\n"
    return None


def song_audio(shareid: str, song) -> bytes:
    """The audio a song's address answers with."""
    return audio_bytes(shareid, song.audio_size, mp4=song.audio != AudioNotMp4, largest=song.audio_max)


def entity_tag(body: bytes) -> str:
    """The strong validator of a song's bytes, sent as ETag and compared with If-Range."""
    return '"' + hashlib.sha256(body).hexdigest()[:20] + '"'


def range_start(range_value: str | None, if_range: str | None, etag: str, size: int):
    """Where a ranged answer starts: None for the whole song (no Range, one this service does
    not serve, or an If-Range that names other bytes), -1 for a start past the end (416)."""
    if range_value is None or (if_range is not None and if_range.strip() != etag):
        return None
    unit, _, spec = range_value.strip().partition("=")
    first, dash, last = spec.partition("-")
    # One range from a byte on: what a client continuing a broken transfer asks for.
    if unit.strip().lower() != "bytes" or not dash or "," in spec or not first.strip().isdigit():
        return None
    if last.strip() and (not last.strip().isdigit() or int(last) < int(first)):
        return None
    start = int(first)
    return -1 if start >= size else start


def _query(query: str) -> dict[str, bytes]:
    """Lenient: the first value of each key, %XX undone, anything unparsable kept as is."""
    values = {}
    for part in query.split("&"):
        key, _, value = part.partition("=")
        values.setdefault(key, unquote_to_bytes(value))
    return values


def _int(value: bytes | None, default: int) -> int:
    try:
        return int(value.decode("ascii"))
    except (AttributeError, UnicodeDecodeError, ValueError):
        return default


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SampleService/1.0"
    sys_version = ""
    timeout = IdleConnectionSeconds

    def log_message(self, format, *args):  # noqa: A002 - the base class names it so
        if not self.server.quiet:
            super().log_message(format, *args)

    def do_GET(self):
        self._answer(with_body=True)

    def do_HEAD(self):
        self._answer(with_body=False)

    def _answer(self, with_body):
        service = self.server.service
        self.server.log_request_line(self.command, self.path)
        if service.delay > 0:
            time.sleep(service.delay)
        path, _, query = self.path.partition("?")
        params = _query(query)
        if path == HomepagePath:
            uid = params.get("share_uid", b"").decode("utf-8", errors="replace")
            page = max(1, _int(params.get("start"), 1))
            per_page = min(SongsPerPage, max(1, _int(params.get("num"), SongsPerPage)))
            if service.page_missing(uid, page):
                self._not_found(with_body)
                return
            body = service.homepage(uid, page, per_page)
            user = service.users.get(uid)
            if user is not None and user.drip_homepage and with_body:
                self._send_drip(body)
                return
            self._send(200, "application/x-www-form-urlencoded", body, with_body)
        elif path == "/play":
            shareid = params.get("s", b"").decode("utf-8", errors="replace")
            status, content_type, body = service.play_page(shareid)
            if status is None:
                self._hang()
                return
            self._send(status, content_type, body, with_body)
        elif path.startswith("/avatar/"):
            name = unquote_to_bytes(path[len("/avatar/"):]).decode("utf-8", errors="replace")
            uid, _, kind = name.rpartition(".")
            if uid in service.users and kind in service.avatars:
                content_type = "image/jpeg" if kind == "jpg" else "image/png"
                self._send(200, content_type, service.avatars[kind], with_body)
            else:
                self._not_found(with_body)
        elif path.startswith("/audio/") and path.endswith(".m4a"):
            shareid = unquote_to_bytes(path[len("/audio/"):-len(".m4a")]).decode(
                "utf-8", errors="replace")
            found = service.songs.get(shareid)
            if found is None or found[1].audio == AudioMissing:
                self._not_found(with_body)
            elif found[1].audio == AudioCut and with_body:
                self._send_cut(song_audio(shareid, found[1]))
            elif (junk := junk_answer(shareid, found[1], service.plain_audio_url(shareid))) is not None:
                self._send_lines(*junk, with_body)
            else:
                self._send_audio(song_audio(shareid, found[1]), with_body, service.rate,
                                 reset=found[1].audio == AudioReset)
        else:
            self._not_found(with_body)

    def _hang(self):
        """Sends nothing until the client gives up (or the idle limit passes), then closes."""
        self.connection.settimeout(IdleConnectionSeconds)
        try:
            while self.connection.recv(1024):
                pass
        except (OSError, TimeoutError):
            pass
        self.close_connection = True

    def _not_found(self, with_body):
        self._send(404, "text/plain; charset=utf-8", b"not found\n", with_body)

    def _send(self, status, content_type, body, with_body, rate=0, header_lines=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in header_lines:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not with_body:
            return
        if rate <= 0:
            self.wfile.write(body)
            return
        # One answer at a time goes over a connection, so pacing the answer caps the
        # connection. Each slice waits until the bytes sent so far are due at the rate.
        self.wfile.flush()
        start = time.monotonic()
        slice_bytes = max(1, int(rate * RateSliceSeconds))
        for offset in range(0, len(body), slice_bytes):
            due = start + offset / rate
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            self.wfile.write(body[offset:offset + slice_bytes])
            self.wfile.flush()

    def _send_audio(self, whole, with_body, rate, reset):
        """A song with its ETag, from the byte a Range line asks for (206) or whole (200); with
        reset, the connection is reset after ResetAfterBytes body bytes of each answer."""
        etag = entity_tag(whole)
        start = range_start(self.headers.get("Range"), self.headers.get("If-Range"), etag, len(whole))
        if start == -1:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{len(whole)}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        lines = [("ETag", etag), ("Accept-Ranges", "bytes")]
        status, body = 200, whole
        if start is not None:
            status, body = 206, whole[start:]
            lines.append(("Content-Range", f"bytes {start}-{len(whole) - 1}/{len(whole)}"))
        if not reset or not with_body or len(body) <= ResetAfterBytes:
            self._send(status, "audio/mp4", body, with_body, rate=rate, header_lines=lines)
            return
        self.send_response(status)
        self.send_header("Content-Type", "audio/mp4")
        for name, value in lines:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:ResetAfterBytes])
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def _send_lines(self, status, header_lines, body, with_body):
        self.send_response(status)
        for name, value in header_lines:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def _send_drip(self, body):
        """Sends the body a byte at a time, DripSeconds apart, until it ends or the client leaves."""
        self.send_response(200)
        self.send_header("Content-Type", "application/x-www-form-urlencoded")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for index in range(len(body)):
                self.wfile.write(body[index:index + 1])
                self.wfile.flush()
                time.sleep(DripSeconds)
        except OSError:
            self.close_connection = True

    def _send_cut(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "audio/mp4")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        # A zero linger turns the close into a reset, as a dropped connection looks.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # socketserver listens with a backlog of 5: a client opening 16 connections at once would
    # see some of its handshakes dropped and tried again a second later.
    request_queue_size = 128

    def __init__(self, address, quiet, request_log=None):
        super().__init__(address, Handler)
        self.quiet = quiet
        self.request_log = request_log
        self.request_log_lock = threading.Lock()
        self.tls_context = None  # both set by main before serve_forever
        self.service = None

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake is left to the first read, on the connection's own thread, so a
        # client that connects and stays silent cannot stall the accepting loop.
        sock.settimeout(IdleConnectionSeconds)
        # Headers and body leave in separate writes; with Nagle's algorithm the body
        # would wait for the client's delayed ACK, some 40 ms on every request.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.tls_context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False), address

    def log_request_line(self, method, path):
        """One line per request to --request-log, so that a benchmark or a test can count what
        a run asked for."""
        if self.request_log is None:
            return
        with self.request_log_lock:
            self.request_log.write(f"{method} {path}\n")
            self.request_log.flush()

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError)):
            return  # a client that hung up or refused the certificate; nothing to fix here
        super().handle_error(request, client_address)


def _run(command, what):
    try:
        done = subprocess.run(command, capture_output=True, text=True)
    except FileNotFoundError:
        sys.exit(f"sample_service: '{command[0]}' is missing; scripts/install-deps installs it")
    if done.returncode != 0:
        sys.exit(f"sample_service: {what} failed:\n{done.stderr}")


def make_certificate(ca_dir, folder):
    try:
        return sample_ca.issue(ca_dir, folder, "server")
    except sample_ca.CertificateError as error:
        sys.exit(f"sample_service: {error}")


def make_avatars(folder):
    """A square JPEG and a wide PNG, the two shapes the avatar thumbnail must handle."""
    jpg = os.path.join(folder, "avatar.jpg")
    png = os.path.join(folder, "avatar.png")
    _run(["convert", "-size", "640x640", "gradient:#2b5fb3-#f2a93b",
          "-fill", "white", "-draw", "circle 320 260 320 140",
          "-fill", "#ffffffc0", "-draw", "ellipse 320 600 220 200 180 360",
          "-quality", "85", jpg], "making the JPEG avatar")
    _run(["convert", "-size", "200x100", "xc:#3c9d5d",
          "-fill", "#f6e05e", "-draw", "rectangle 20 20 80 80",
          "-fill", "#c53030", "-draw", "circle 150 50 150 20",
          png], "making the PNG avatar")
    avatars = {}
    for kind, path in (("jpg", jpg), ("png", png)):
        with open(path, "rb") as f:
            avatars[kind] = f.read()
    return avatars


def main(argv=None):
    parser = argparse.ArgumentParser(description="Sample karaoke service on loopback (HTTPS).")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8443, help="port; 0 picks a free one (default 8443)")
    parser.add_argument("--delay", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long before every answer, to watch a slow service")
    parser.add_argument("--rate", type=int, default=0, metavar="BYTES_PER_SECOND",
                        help="send audio at most this fast on each connection (0: no cap)")
    parser.add_argument("--quiet", action="store_true", help="do not log requests")
    parser.add_argument("--ca", default=DefaultAuthority, metavar="DIR",
                        help="the sample authority that issues the certificate "
                             "(default: tools/sample_authority of this checkout)")
    parser.add_argument("--request-log", metavar="FILE",
                        help="append one line per request (method and address) to this file")
    args = parser.parse_args(argv)
    if args.rate < 0:
        parser.error("--rate must be 0 or more")

    folder = tempfile.mkdtemp(prefix="sample_service-")

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    server = None
    try:
        # Listen first, so that a busy port is reported before the slower set-up.
        try:
            request_log = open(args.request_log, "a", encoding="utf-8") if args.request_log else None
            server = Server((args.host, args.port), args.quiet, request_log)
        except OSError as error:
            sys.exit(f"sample_service: cannot listen on {args.host}:{args.port}: {error.strerror}")
        cert, key = make_certificate(args.ca, folder)
        server.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls_context.load_cert_chain(cert, key)
        base_url = f"https://{args.host}:{server.server_address[1]}"
        server.service = Service(base_url, build_users(), make_avatars(folder), args.delay,
                                 args.rate)
        print(f"listening on {base_url}", flush=True)
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        if server is not None:
            server.server_close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
