#!/usr/bin/env python3
"""Writes the four notification tones of a fresh device (8-bit mono PCM,
11025 Hz, about a quarter second each). Run again only to change them."""
import math
import os
import struct

RATE = 11025
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "files", "WINDOWS")


def tone(segments):
    """segments: list of (start Hz, end Hz, seconds); silence where Hz is 0."""
    out = bytearray()
    for start, end, seconds in segments:
        n = int(RATE * seconds)
        phase = 0.0
        for i in range(n):
            f = start + (end - start) * i / n
            phase += 2 * math.pi * f / RATE
            fade = min(1.0, i / 80, (n - i) / 80)  # no clicks at the edges
            value = 0.45 * fade * math.sin(phase) if f else 0.0
            out.append(int(128 + 127 * value))
    return bytes(out)


def wave(path, samples):
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE"
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8)
    data = b"data" + struct.pack("<I", len(samples)) + samples
    with open(path, "wb") as f:
        f.write(header + fmt + data)


os.makedirs(HERE, exist_ok=True)
wave(os.path.join(HERE, "alarm1.wav"), tone([(660, 990, 0.22)]))                    # someone arrives
wave(os.path.join(HERE, "alarm2.wav"), tone([(990, 660, 0.22)]))                    # someone leaves
wave(os.path.join(HERE, "alarm3.wav"), tone([(880, 880, 0.08), (0, 0, 0.05), (880, 880, 0.08)]))  # message
wave(os.path.join(HERE, "alarm4.wav"), tone([(784, 784, 0.1), (1047, 1047, 0.15)]))  # new chat
