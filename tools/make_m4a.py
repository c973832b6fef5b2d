#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a small, real AAC-LC audio file in an MP4 container (.m4a).

The audio is silence: every frame is the shortest raw AAC block a decoder accepts (one mono
channel element without spectral data). The container is what a music player expects of a
song: ftyp, then moov (movie header, one sound track with its sample table), then mdat. The
sample table names every frame, so a reader can find any frame's bytes through stsc/stsz/stco.

With --size the file is padded to exactly that many bytes by a 'free' box after mdat, so a
test or the sample service can choose sizes without making the audio longer. The output is
the same for the same arguments.

Usage: make_m4a.py OUTPUT [--seconds S] [--size BYTES] [--rate HZ] [--chunk FRAMES] [--seed N]
                   [--movie-last]
"""

import argparse
import random
import struct
import sys

FrameSamples = 1024  # an AAC-LC frame always holds 1024 samples per channel

# The sampling frequency index of the AudioSpecificConfig (ISO/IEC 14496-3, table 1.18).
SampleRateIndex = {96000: 0, 88200: 1, 64000: 2, 48000: 3, 44100: 4, 32000: 5, 24000: 6,
                   22050: 7, 16000: 8, 12000: 9, 11025: 10, 8000: 11}

AacLowComplexity = 2
MonoChannels = 1
MovieTimescale = 1000  # the movie header counts milliseconds
# A 'free' box needs its 8-byte header; a pad shorter than that cannot be written.
FreeBoxHeader = 8
# Frames per chunk: about one second at 44.1 kHz, so a song of several seconds has several
# chunk offsets to keep right when the boxes before mdat grow.
DefaultChunkFrames = 43


def _bits_to_bytes(fields):
    """(value, width) pairs packed most significant bit first, zero-padded to a whole byte."""
    value = 0
    width = 0
    for field, bits in fields:
        value = (value << bits) | (field & ((1 << bits) - 1))
        width += bits
    pad = (-width) % 8
    return (value << pad).to_bytes((width + pad) // 8, "big")


def silent_frame() -> bytes:
    """One raw_data_block: a single channel element with no scale factor bands, then END."""
    return _bits_to_bytes([
        (0, 3),    # id_syn_ele: single channel element
        (0, 4),    # element_instance_tag
        (100, 8),  # global_gain (no spectral data follows, so any value decodes to silence)
        (0, 1),    # ics_reserved_bit
        (0, 2),    # window_sequence: only long
        (0, 1),    # window_shape
        (0, 6),    # max_sfb: no bands
        (0, 1),    # predictor_data_present
        (0, 1),    # pulse_data_present
        (0, 1),    # tns_data_present
        (0, 1),    # gain_control_data_present
        (7, 3),    # id_syn_ele: end
    ])


def audio_specific_config(rate: int) -> bytes:
    return _bits_to_bytes([(AacLowComplexity, 5), (SampleRateIndex[rate], 4),
                           (MonoChannels, 4), (0, 1), (0, 1), (0, 1)])


def box(kind: bytes, *payload: bytes) -> bytes:
    body = b"".join(payload)
    return struct.pack(">I", 8 + len(body)) + kind + body


def full_box(kind: bytes, version: int, flags: int, *payload: bytes) -> bytes:
    return box(kind, struct.pack(">I", (version << 24) | flags), *payload)


def descriptor(tag: int, body: bytes) -> bytes:
    # The four-byte length form that MP4 writers commonly use.
    size = len(body)
    length = bytes([0x80 | (size >> 21) & 0x7F, 0x80 | (size >> 14) & 0x7F,
                    0x80 | (size >> 7) & 0x7F, size & 0x7F])
    return bytes([tag]) + length + body


def esds(rate: int, bitrate: int) -> bytes:
    config = descriptor(5, audio_specific_config(rate))
    decoder = descriptor(4, bytes([0x40, 0x15]) + (1536).to_bytes(3, "big")
                         + struct.pack(">II", bitrate, bitrate) + config)
    sl = descriptor(6, b"\x02")
    return full_box(b"esds", 0, 0, descriptor(3, struct.pack(">HB", 1, 0) + decoder + sl))


Matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def moov(rate: int, frame_sizes, chunk_frames: int, mdat_payload_at: int) -> bytes:
    count = len(frame_sizes)
    media_duration = count * FrameSamples
    movie_duration = media_duration * MovieTimescale // rate
    total_bytes = sum(frame_sizes)
    bitrate = total_bytes * 8 * rate // max(1, media_duration)

    chunks = [frame_sizes[i:i + chunk_frames] for i in range(0, count, chunk_frames)]
    offsets = []
    at = mdat_payload_at
    for chunk in chunks:
        offsets.append(at)
        at += sum(chunk)
    stsc_entries = [(1, len(chunks[0]), 1)] if chunks else []
    if len(chunks) > 1 and len(chunks[-1]) != len(chunks[0]):
        stsc_entries.append((len(chunks), len(chunks[-1]), 1))

    sample_entry = box(b"mp4a", bytes(6), struct.pack(">H", 1), bytes(8),
                       struct.pack(">HHHH", MonoChannels, 16, 0, 0), struct.pack(">I", rate << 16),
                       esds(rate, bitrate))
    stbl = box(b"stbl",
               full_box(b"stsd", 0, 0, struct.pack(">I", 1), sample_entry),
               full_box(b"stts", 0, 0, struct.pack(">III", 1, count, FrameSamples)),
               full_box(b"stsc", 0, 0, struct.pack(">I", len(stsc_entries)),
                        b"".join(struct.pack(">III", *e) for e in stsc_entries)),
               full_box(b"stsz", 0, 0, struct.pack(">II", 0, count),
                        b"".join(struct.pack(">I", s) for s in frame_sizes)),
               full_box(b"stco", 0, 0, struct.pack(">I", len(offsets)),
                        b"".join(struct.pack(">I", o) for o in offsets)))
    minf = box(b"minf",
               full_box(b"smhd", 0, 0, struct.pack(">hH", 0, 0)),
               box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1), full_box(b"url ", 0, 1))),
               stbl)
    mdia = box(b"mdia",
               full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, rate, media_duration, 0x55C4, 0)),
               full_box(b"hdlr", 0, 0, struct.pack(">I", 0), b"soun", bytes(12), b"SoundHandler\0"),
               minf)
    tkhd = full_box(b"tkhd", 0, 7, struct.pack(">IIIII", 0, 0, 1, 0, movie_duration), bytes(8),
                    struct.pack(">hhhH", 0, 0, 0x0100, 0), Matrix, struct.pack(">II", 0, 0))
    mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, MovieTimescale, movie_duration),
                    struct.pack(">IH", 0x10000, 0x0100), bytes(10), Matrix, bytes(24),
                    struct.pack(">I", 2))
    return box(b"moov", mvhd, box(b"trak", tkhd, mdia))


def make_m4a(seconds: float = 2.0, size: int | None = None, rate: int = 44100,
             chunk_frames: int = DefaultChunkFrames, seed: int = 0, movie_last: bool = False) -> bytes:
    """The bytes of an .m4a file of about `seconds` of silence; exactly `size` bytes if given.

    `seed` fills the padding box, so files of equal size can still differ. `movie_last` puts
    moov after mdat, as recorders that write as they go do; by default it comes first, as in
    files made for streaming. Raises ValueError when the audio alone does not fit in `size`."""
    if rate not in SampleRateIndex:
        raise ValueError(f"no AAC sampling frequency index for {rate} Hz")
    count = max(1, round(seconds * rate / FrameSamples))
    frame = silent_frame()
    frame_sizes = [len(frame)] * count
    ftyp = box(b"ftyp", b"M4A ", struct.pack(">I", 0), b"M4A mp42isom")
    # The chunk offsets depend on where mdat starts, which depends on moov's size; moov's size
    # does not depend on the offsets' values, so one trial layout gives it.
    mdat = box(b"mdat", frame * count)
    if movie_last:
        data = ftyp + mdat + moov(rate, frame_sizes, chunk_frames, len(ftyp) + 8)
    else:
        moov_size = len(moov(rate, frame_sizes, chunk_frames, 0))
        payload_at = len(ftyp) + moov_size + 8
        data = ftyp + moov(rate, frame_sizes, chunk_frames, payload_at) + mdat
    if size is not None:
        missing = size - len(data)
        if missing == 0:
            return data
        if missing < FreeBoxHeader:
            raise ValueError(f"{seconds} s of audio takes {len(data)} bytes; "
                             f"{size} leaves no room for a padding box")
        data += box(b"free", random.Random(seed).randbytes(missing - FreeBoxHeader))
    return data


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--size", type=int, default=None, help="pad the file to this many bytes")
    parser.add_argument("--rate", type=int, default=44100, choices=sorted(SampleRateIndex))
    parser.add_argument("--chunk", type=int, default=DefaultChunkFrames, help="frames per chunk")
    parser.add_argument("--seed", type=int, default=0, help="fills the padding box")
    parser.add_argument("--movie-last", action="store_true", help="write moov after mdat")
    args = parser.parse_args(argv)
    try:
        data = make_m4a(args.seconds, args.size, args.rate, args.chunk, args.seed, args.movie_last)
    except ValueError as error:
        print(f"make_m4a: {error}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
