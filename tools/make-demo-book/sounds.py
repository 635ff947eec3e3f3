"""The sounds of the demo book Akonglong, written as WAV files (mono,
22050 Hz, 16 bit); make-demo-book encodes them to mp3.

Usage: python3 sounds.py WORKDIR   writes WORKDIR/<actor folder>/<name>.wav
(the name is the mp3's file name, extension included, with ".wav" added) and
prints one line per file.

Spoken sounds are made with espeak-ng (voice "cmn" for Chinese, "en" for
English) and trimmed with sox; every other sound is synthesised here from
tones and seeded noise, so a rerun writes the same samples.
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 22050


# ---- synthesis ------------------------------------------------------------

def silence(seconds):
    return [0.0] * int(RATE * seconds)


def osc(seconds, freq, shape="sine", vibrato=(0.0, 0.0)):
    """A tone whose frequency `freq(t)` may change over time (a number is a
    steady tone); vibrato = (rate Hz, depth as a fraction of the frequency)."""
    f = freq if callable(freq) else (lambda t, v=freq: v)
    out, phase = [], 0.0
    for i in range(int(RATE * seconds)):
        t = i / RATE
        hz = f(t) * (1 + vibrato[1] * math.sin(2 * math.pi * vibrato[0] * t))
        phase = (phase + hz / RATE) % 1.0
        if shape == "sine":
            out.append(math.sin(2 * math.pi * phase))
        elif shape == "saw":
            out.append(2 * phase - 1)
        elif shape == "square":
            out.append(1.0 if phase < 0.5 else -1.0)
        elif shape == "triangle":
            out.append(4 * abs(phase - 0.5) - 1)
        else:
            raise ValueError(shape)
    return out


def noise(seconds, colour="white", seed=1):
    rnd = random.Random(seed)
    out, b, last = [], [0.0] * 3, 0.0
    for _ in range(int(RATE * seconds)):
        w = rnd.uniform(-1, 1)
        if colour == "white":
            out.append(w)
        elif colour == "pink":  # three-pole approximation
            b[0] = 0.997 * b[0] + 0.029591 * w
            b[1] = 0.985 * b[1] + 0.032534 * w
            b[2] = 0.950 * b[2] + 0.048056 * w
            out.append((b[0] + b[1] + b[2] + 0.05 * w) * 3)
        elif colour == "brown":
            last = max(-1.0, min(1.0, last + 0.04 * w))
            out.append(last)
        else:
            raise ValueError(colour)
    return out


def lowpass(x, cutoff):
    """One-pole low-pass; `cutoff` may be a function of time."""
    c = cutoff if callable(cutoff) else (lambda t, v=cutoff: v)
    out, y = [], 0.0
    for i, s in enumerate(x):
        a = 1 - math.exp(-2 * math.pi * c(i / RATE) / RATE)
        y += a * (s - y)
        out.append(y)
    return out


def highpass(x, cutoff):
    low = lowpass(x, cutoff)
    return [s - l for s, l in zip(x, low)]


def env(x, attack=0.01, release=0.05, decay=None):
    """Linear attack and release; `decay` (seconds) adds an exponential fall."""
    n = len(x)
    out = []
    for i, s in enumerate(x):
        t = i / RATE
        g = min(1.0, t / attack) if attack > 0 else 1.0
        g *= min(1.0, (n - i) / (RATE * release)) if release > 0 else 1.0
        if decay:
            g *= math.exp(-t / decay)
        out.append(s * g)
    return out


def amod(x, rate, depth):
    return [s * (1 - depth + depth * (0.5 + 0.5 * math.sin(2 * math.pi * rate * i / RATE))) for i, s in enumerate(x)]


def gain(x, g):
    return [s * g for s in x]


def mix(*parts):
    n = max(len(p) for p in parts)
    return [sum(p[i] for p in parts if i < len(p)) for i in range(n)]


def at(start, x):
    """`x` delayed by `start` seconds."""
    return silence(start) + x


def cat(*parts):
    out = []
    for p in parts:
        out += p
    return out


def normalise(x, peak=0.85):
    m = max(abs(s) for s in x) or 1.0
    return [s * peak / m for s in x]


def note(freq, seconds, bright=0.3):
    """A plucked note: a sine with a little of its octave, decaying."""
    return env(mix(osc(seconds, freq), gain(osc(seconds, 2 * freq), bright)), 0.005, 0.05, seconds / 3)


def write_wav(path, x):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    x = normalise(x)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32000)) for s in x))


# ---- speech -----------------------------------------------------------------

VOICES = {"zh": "cmn", "en": "en"}
MAX_SPEECH = 4.8  # seconds


def speech(path, *lines, gap=0.25):
    """Speaks `lines`, (language, text) pairs, one after another with `gap`
    seconds between them, trimmed of leading and trailing silence."""
    with tempfile.TemporaryDirectory() as tmp:
        parts = []
        for i, (lang, text) in enumerate(lines):
            raw = os.path.join(tmp, "raw%d.wav" % i)
            cut = os.path.join(tmp, "cut%d.wav" % i)
            speed = "170" if lang == "zh" else "165"
            subprocess.run(["espeak-ng", "-v", VOICES[lang], "-s", speed, "-w", raw, text], check=True)
            subprocess.run(["sox", "-D", raw, "-r", str(RATE), "-c", "1", cut,
                            "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02", "0.5%", "reverse"],
                           check=True)
            if parts:
                pad = os.path.join(tmp, "gap%d.wav" % i)
                subprocess.run(["sox", "-D", "-n", "-r", str(RATE), "-c", "1", "-b", "16", pad, "trim", "0", str(gap)],
                               check=True)
                parts.append(pad)
            parts.append(cut)
        joined = os.path.join(tmp, "joined.wav")
        subprocess.run(["sox", "-D", *parts, "-b", "16", joined, "pad", "0.05", "0.1", "gain", "-n", "-1.5"], check=True)
        # A line that runs long is spoken a little faster rather than cut.
        seconds = float(subprocess.run(["soxi", "-D", joined], check=True, capture_output=True, text=True).stdout)
        effects = ["tempo", "-s", "%.3f" % (seconds / MAX_SPEECH)] if seconds > MAX_SPEECH else []
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["sox", "-D", joined, path, *effects], check=True)


# ---- the sounds -------------------------------------------------------------

def roar():
    body = osc(1.6, lambda t: 95 - 30 * t / 1.6, "saw", vibrato=(5, 0.04))
    growl = amod(body, 13, 0.5)
    rumble = gain(noise(1.6, "brown", 11), 0.8)
    return env(lowpass(mix(growl, rumble), lambda t: 1400 - 600 * t), 0.12, 0.4)


def claw():
    scratch = []
    for i in range(3):
        s = env(highpass(noise(0.16, "white", 20 + i), 2500), 0.01, 0.1)
        scratch.append(at(0.24 * i, gain(s, 1 - 0.15 * i)))
    return mix(*scratch, silence(0.9))


def chomp():
    def thump(seed):
        return mix(env(osc(0.25, lambda t: 90 - 140 * t), 0.003, 0.05, 0.08),
                   gain(env(noise(0.03, "white", seed), 0.001, 0.02), 0.4))
    return mix(thump(31), at(0.3, thump(32)), silence(0.8))


def boing():
    return env(osc(0.8, lambda t: 180 + 500 * math.sin(math.pi * min(t / 0.5, 1.0)), "sine", vibrato=(14, 0.05)),
               0.005, 0.15, 0.35)


def toot():
    return env(lowpass(osc(0.6, lambda t: 110 - 40 * t, "square", vibrato=(9, 0.06)), 700), 0.02, 0.15)


def swish():
    return env(lowpass(noise(0.7, "white", 41), lambda t: 300 + 5000 * math.sin(math.pi * t / 0.7)), 0.2, 0.3)


def baa(f0, seed):
    voice = osc(1.0, lambda t: f0 * (1 + 0.08 * t), "saw", vibrato=(7, 0.035))
    breath = gain(highpass(noise(1.0, "white", seed), 3000), 0.08)
    return env(lowpass(amod(mix(voice, breath), 28, 0.35), 1800), 0.08, 0.35)


def song():
    # A little tune in C major, eight notes a bar; it loops.
    c, d, e, f, g, a = 523.25, 587.33, 659.25, 698.46, 783.99, 880.0
    tune = [c, e, g, e, f, a, g, e, d, f, e, d, c, e, c, 0]
    bass = [130.81, 174.61, 196.00, 130.81]
    beat = 0.3
    parts = [silence(beat * len(tune))]
    for i, fq in enumerate(tune):
        if fq:
            parts.append(at(beat * i, note(fq, 0.5)))
    for i, fq in enumerate(bass):
        parts.append(at(beat * 4 * i, gain(note(fq, 1.1, 0.1), 0.6)))
    return mix(*parts)[:int(RATE * beat * len(tune))]


def rustle():
    leaves = highpass(noise(1.2, "pink", 51), 1200)
    wobble = [s * (0.5 + 0.5 * math.sin(2 * math.pi * 3 * i / RATE) ** 2) for i, s in enumerate(leaves)]
    return env(wobble, 0.25, 0.4)


def chime():
    parts = [silence(1.1)]
    for i, fq in enumerate([1046.5, 1318.5, 1568.0, 2093.0]):
        bell = mix(osc(0.8, fq), gain(osc(0.8, fq * 2.76), 0.25))
        parts.append(at(0.1 * i, env(bell, 0.003, 0.1, 0.25)))
    return mix(*parts)


def plop():
    drop = env(osc(0.12, lambda t: 1300 - 9000 * t), 0.002, 0.03)
    bubbles = [at(0.2 + 0.12 * i, env(osc(0.06, lambda t, b=400 + 150 * i: b + 3000 * t), 0.003, 0.02))
               for i in range(4)]
    splash = at(0.02, gain(env(lowpass(noise(0.25, "white", 61), 2500), 0.005, 0.1, 0.08), 0.5))
    return mix(drop, splash, *bubbles, silence(0.8))


def chirp():
    parts = [silence(1.0)]
    for i in range(3):
        parts.append(at(0.12 * i, env(osc(0.08, lambda t: 2400 + 20000 * t), 0.005, 0.02)))
    trill = env(osc(0.4, 3200, "sine", vibrato=(30, 0.12)), 0.02, 0.1)
    parts.append(at(0.5, trill))
    return mix(*parts)


def engine_rumble():
    rev = lambda t: 42 + 14 * math.sin(math.pi * min(t / 1.6, 1.0))  # noqa: E731
    motor = mix(osc(2.0, rev, "saw"), gain(osc(2.0, lambda t: 2 * rev(t), "square"), 0.4))
    motor = amod(motor, 16, 0.4)
    return env(lowpass(mix(motor, gain(noise(2.0, "brown", 71), 0.6)), 900), 0.15, 0.35)


def honk():
    def one():
        return env(lowpass(mix(osc(0.28, 392, "square"), osc(0.28, 494, "square")), 2200), 0.01, 0.04)
    return cat(one(), silence(0.1), one(), silence(0.15))


def propeller():
    buzz = amod(osc(2.0, lambda t: 100 + 20 * t, "saw"), 30, 0.7)
    whoosh = lowpass(noise(2.0, "pink", 81), lambda t: 600 + 1500 * math.sin(math.pi * t / 2.0))
    return env(mix(gain(lowpass(buzz, 1500), 0.7), whoosh), 0.3, 0.5)


# (folder, file name, maker): a maker returns samples, or is a tuple of
# speech lines.
SOUNDS = [
    # Rex: an animal with tap rules; its names, narration, howl and claw.
    ("Rex", "Show.mp3", (("zh", "霸王龙，恐龙之王。"), ("en", "Tyrannosaurus rex, king of the dinosaurs."))),
    ("Rex", "Rex_ch.MP3", (("zh", "霸王龙"),)),
    ("Rex", "Rex_en.MP3", (("en", "Tyrannosaurus rex"),)),
    ("Rex", "sound.mp3", roar),
    ("Rex", "Claw.mp3", claw),
    ("Rex", "head.mp3", chomp),
    ("Rex", "body.mp3", boing),
    ("Rex", "butt.mp3", toot),
    ("Rex", "tail.mp3", swish),
    # Story: names, narration and the voice-overs of a three-stage story.
    ("Story", "Narrate.mp3", (("zh", "小恐龙的一天。"), ("en", "Little Dino's day. Tap the pictures!"))),
    ("Story", "Chinese.mp3", (("zh", "小恐龙"),)),
    ("Story", "English.mp3", (("en", "Little Dino"),)),
    ("Story", "start.mp3", (("en", "Little Dino wakes up. Look, an egg!"),)),
    ("Story", "1step.mp3", (("en", "Tap the egg!"),)),
    ("Story", "2step.mp3", (("en", "Little Dino is hungry. Tap the leaf!"),)),
    ("Story", "3step.mp3", (("en", "Let's play! Tap the ball!"),)),
    ("Story", "end.mp3", (("en", "What a happy day. The end!"),)),
    # Herd (folder Sheep): one sound per variant and the narration.
    ("Sheep", "Sheep1.mp3", lambda: baa(330, 91)),
    ("Sheep", "Sheep2.mp3", lambda: baa(250, 92)),
    ("Sheep", "Sheep3.mp3", lambda: baa(220, 93)),
    ("Sheep", "Sheep4.mp3", lambda: baa(290, 94)),
    ("Sheep", "Sheep5.mp3", lambda: baa(460, 95)),
    ("Sheep", "say.mp3", (("zh", "小绵羊"), ("en", "Sheep! Tap a sheep."))),
    # Garden: the song and the sounds of its step rules.
    ("Garden", "song.mp3", song),
    ("Garden", "tree.mp3", rustle),
    ("Garden", "flower.mp3", chime),
    ("Garden", "pond.mp3", plop),
    ("Garden", "bird.mp3", chirp),
    # Truck: the machine sound of its kind and its horn (a tap rule).
    ("Truck", "Car.mp3", engine_rumble),
    ("Truck", "horn.mp3", honk),
    # Plane: names, narration, the voice-overs of its two-stage story and
    # its machine sound.
    ("Plane", "Narrate.mp3", (("zh", "飞机在天上飞。"), ("en", "The plane flies high in the sky."))),
    ("Plane", "Chinese.mp3", (("zh", "飞机"),)),
    ("Plane", "English.mp3", (("en", "Aeroplane"),)),
    ("Plane", "start.mp3", (("en", "The plane is ready."),)),
    ("Plane", "1step.mp3", (("en", "Tap the green flag to take off!"),)),
    ("Plane", "2step.mp3", (("en", "Now tap the cloud!"),)),
    ("Plane", "end.mp3", (("en", "Up, up and away!"),)),
    ("Plane", "Flight.mp3", propeller),
]


def main(work_dir):
    for folder, name, maker in SOUNDS:
        path = os.path.join(work_dir, folder, name + ".wav")
        if isinstance(maker, tuple):
            speech(path, *maker)
        else:
            write_wav(path, maker())
        print(path)


if __name__ == "__main__":
    main(sys.argv[1])
