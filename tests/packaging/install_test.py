#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Installs the build into a scratch DESTDIR under the prefix the Debian package uses and
checks what lands there: every file, each icon's real pixel size, that the desktop entry, the
metainfo and the man page name the files that are really installed, and the freedesktop and
AppStream validators where they are installed. Needs neither the network nor a display."""

import argparse
import configparser
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

APP_ID = "org.example.SongSaver"
PREFIX = "/usr"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

ARGS = None


def expected_files():
    # Debian keeps a package's documents under its own name: songsaver, or songsaver-sample.
    return {
        "bin/songsaver",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        "share/man/man1/songsaver.1.gz",
        "share/bash-completion/completions/songsaver",
        f"share/doc/{ARGS.package}/copyright",
        f"share/doc/{ARGS.package}/changelog.gz",
    } | {f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}


def elf_section_names(path):
    """The section names of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise AssertionError(f"{path} is no 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [data[shoff + i * shentsize:shoff + (i + 1) * shentsize] for i in range(shnum)]
    names_offset, = struct.unpack_from("<Q", headers[shstrndx], 0x18)
    names = set()
    for header in headers:
        start = names_offset + struct.unpack_from("<I", header, 0)[0]
        names.add(data[start:data.index(b"\0", start)].decode("ascii"))
    return names


def png_header(path):
    """(width, height, colour type) from a PNG's IHDR chunk; fails on anything else."""
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG")
    width, height = struct.unpack(">II", head[16:24])
    return width, height, head[25]


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys such as Name[zh_CN] are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="songsaver-install-")
        env = dict(os.environ, DESTDIR=cls.scratch)
        done = subprocess.run(
            [ARGS.cmake, "--install", ARGS.build_dir, "--prefix", PREFIX],
            env=env, capture_output=True, text=True)
        if done.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        cls.root = cls.scratch + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def installed(self):
        found = set()
        for folder, _, names in os.walk(self.scratch):
            for name in names:
                found.add(os.path.relpath(os.path.join(folder, name), self.root))
        return found

    def test_exactly_the_expected_files_are_installed(self):
        found = self.installed()
        self.assertEqual(set(), expected_files() - found, "missing")
        # Anything else would land in /usr through the package too: a library, a header, a
        # test program that some folder's install rule let through.
        self.assertEqual(set(), found - expected_files(), "not meant to be installed")

    def test_program_is_an_executable_elf_file(self):
        program = self.path("bin/songsaver")
        self.assertTrue(os.access(program, os.X_OK))
        with open(program, "rb") as f:
            self.assertEqual(b"\x7fELF", f.read(4))

    def test_installed_program_is_stripped_and_the_build_keeps_its_debug_information(self):
        # A plain `cmake --install` strips, as the package does; the build folder's program
        # keeps what a debugger needs.
        installed = elf_section_names(self.path("bin/songsaver"))
        self.assertEqual(set(), {".symtab", ".debug_info", ".debug_line"} & installed)
        self.assertIn(".note.gnu.build-id", installed)
        if ARGS.build_type in ("Debug", "RelWithDebInfo"):
            self.assertIn(".debug_info", elf_section_names(ARGS.program))

    def test_each_icon_is_an_rgba_png_of_its_folder_size(self):
        for n in ICON_SIZES:
            with self.subTest(size=n):
                width, height, colour = png_header(
                    self.path(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
                self.assertEqual((n, n), (width, height))
                self.assertEqual(6, colour, "RGBA")

    def test_large_icons_are_drawn_at_their_size_not_scaled_up(self):
        # Edges of a drawing at its own size are one or two pixels wide whatever the size, so
        # its count of edge pixels (neither background nor figure nor clear) grows with the
        # outline's length; a picture scaled up from 32 x 32 has edges as wide as the scale.
        at32 = edge_pixels(self.path(f"share/icons/hicolor/32x32/apps/{APP_ID}.png"))
        for n in (s for s in ICON_SIZES if s > 32):
            with self.subTest(size=n):
                found = edge_pixels(self.path(f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
                self.assertLessEqual(found, 2 * at32 * n // 32)

    def test_desktop_entry_names_installed_files(self):
        entry = desktop_entry(self.path(f"share/applications/{APP_ID}.desktop"))
        self.assertEqual("Application", entry["Type"])
        self.assertEqual("SongSaver", entry["Name"])
        self.assertIn("Name[zh_CN]", entry)
        self.assertIn("Comment[zh_CN]", entry)
        self.assertEqual("false", entry["Terminal"])
        self.assertEqual(["AudioVideo", "Audio", "Network"],
                         [c for c in entry["Categories"].split(";") if c])
        # Exec and Icon are looked up by name on PATH and in the icon theme: they must be the
        # names of files this install put there.
        self.assertEqual("songsaver", entry["Exec"].split()[0])
        self.assertTrue(os.path.isfile(self.path("bin/" + entry["Exec"].split()[0])))
        self.assertEqual(APP_ID, entry["Icon"])

    def test_metainfo_launches_the_installed_desktop_entry(self):
        root = ET.parse(self.path(f"share/metainfo/{APP_ID}.metainfo.xml")).getroot()
        self.assertEqual(APP_ID, root.findtext("id"))
        self.assertEqual("MIT", root.findtext("metadata_license"))
        self.assertEqual("MIT", root.findtext("project_license"))
        launchable = root.find("launchable[@type='desktop-id']").text
        self.assertTrue(os.path.isfile(self.path(f"share/applications/{launchable}")))
        self.assertEqual("songsaver", root.findtext("provides/binary"))
        self.assertIn(ARGS.version, [r.get("version") for r in root.iter("release")],
                      "the metainfo lists no release of the project's version")
        langs = {p.get("{http://www.w3.org/XML/1998/namespace}lang")
                 for p in root.find("description").iter("p")}
        self.assertEqual({None, "zh_CN"}, langs)

    def test_man_page_is_compressed_roff_for_the_program(self):
        with gzip.open(self.path("share/man/man1/songsaver.1.gz"), "rt", encoding="utf-8") as f:
            page = f.read()
        self.assertIn('.TH SONGSAVER 1 ', page)
        for option in ("uid", "batch\\-file", "folder", "no\\-subfolders", "jobs", "simulate", "json", "proxy",
                       "limit\\-rate", "quiet", "verbose", "help", "version"):
            with self.subTest(option=option):
                self.assertIn(rf"\-\-{option}", page)
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed")
        # -ww turns every roff warning on; the page must render without one.
        done = subprocess.run(["groff", "-man", "-Tutf8", "-K", "utf8", "-ww", "-z"],
                              input=page, capture_output=True, text=True)
        self.assertEqual((0, ""), (done.returncode, done.stderr))

    def test_bash_completion_is_for_the_program(self):
        # bash-completion finds a command's completion by the command's name in this folder.
        with open(self.path("share/bash-completion/completions/songsaver"), encoding="utf-8") as f:
            self.assertIn("complete -F _songsaver songsaver", f.read())

    def test_changelog_is_compressed_and_names_this_version_first(self):
        with gzip.open(self.path(f"share/doc/{ARGS.package}/changelog.gz"), "rt",
                       encoding="utf-8") as f:
            first = f.readline()
        self.assertRegex(first, r"^songsaver \(([^)]*)\) ")
        self.assertEqual(ARGS.version, first.split("(")[1].split(")")[0],
                         "the changelog's newest entry is not the project's version")

    def test_desktop_file_validate_accepts_the_entry(self):
        tool = shutil.which("desktop-file-validate")
        if tool is None:
            self.skipTest("desktop-file-validate is not installed (desktop-file-utils)")
        done = subprocess.run([tool, self.path(f"share/applications/{APP_ID}.desktop")],
                              capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        # Hints are advice (the entry lists two main categories on purpose); errors and
        # warnings are not.
        for line in (done.stdout + done.stderr).splitlines():
            self.assertNotRegex(line, r": (error|warning): ")

    def test_appstreamcli_accepts_the_metainfo(self):
        tool = shutil.which("appstreamcli")
        if tool is None:
            self.skipTest("appstreamcli is not installed (appstream)")
        done = subprocess.run(
            [tool, "validate", "--no-net", self.path(f"share/metainfo/{APP_ID}.metainfo.xml")],
            capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)


ICON_BLUE = bytes((0x2F, 0x6F, 0xD6, 0xFF))
ICON_WHITE = bytes((0xFF, 0xFF, 0xFF, 0xFF))


def edge_pixels(path):
    """How many pixels of an icon are neither clear, nor the square's blue, nor the note's
    white: the antialiased edges."""
    count = 0
    for row in rgba_rows(path):
        for i in range(0, len(row), 4):
            pixel = row[i:i + 4]
            if pixel[3] != 0 and pixel != ICON_BLUE and pixel != ICON_WHITE:
                count += 1
    return count


def rgba_rows(path):
    """The pixel rows of an 8-bit RGBA PNG without interlacing (what the generator writes)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, _, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise AssertionError(f"{path} is not 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 4 * width
    rows, previous = [], bytes(4 * width)
    for start in range(0, len(raw), stride):
        kind, line = raw[start], bytearray(raw[start + 1:start + stride])
        for i in range(len(line)):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xFF
        previous = bytes(line)
        rows.append(previous)
    return rows


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--package", required=True, help="the Debian package's name")
    parser.add_argument("--program", required=True, help="the program in the build folder")
    parser.add_argument("--build-type", default="", help="CMAKE_BUILD_TYPE of the build")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
