"""Writes the PCM sources of the test sounds as WAV files; make-fixtures
encodes them to mp3.

  tone-mono-22k   0.5 s of 440 Hz, mono, 22050 Hz
  tone-stereo-44k 0.5 s of 660 Hz left and 440 Hz right, 44100 Hz
"""

import math
import os
import struct
import sys
import wave

SOUNDS = {
    "tone-mono-22k": (22050, 0.5, (440,)),
    "tone-stereo-44k": (44100, 0.5, (660, 440)),
}


def write(path, rate, seconds, freqs):
    frames = int(rate * seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(len(freqs))
        w.setsampwidth(2)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            for f in freqs:
                data += struct.pack("<h", int(12000 * math.sin(2 * math.pi * f * i / rate)))
        w.writeframes(bytes(data))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, (rate, seconds, freqs) in SOUNDS.items():
        path = os.path.join(out_dir, name + ".wav")
        write(path, rate, seconds, freqs)
        print(path)


if __name__ == "__main__":
    main(sys.argv[1])
