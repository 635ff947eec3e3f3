"""Checks a book folder against its actor set file: every model package and
sound file the player will ask for is there, and every package holds the
objects, colliders and clips that the actor's interaction style, tap rules,
step rules and buttons use.

Usage: python3 check.py BOOKDIR   prints one line per actor; exits 1, naming
every problem, when something is missing.

This reads the set file with Python's XML parser and only for the
attributes it checks; `quandelle actors BOOKDIR` remains the reference
reader. The package rules are those of docs/content-format.md.
"""

import json
import os
import struct
import sys
import xml.etree.ElementTree as ET

KIND_SOUND = {"VEHICLE": "Car.mp3", "AIRCRAFT": "Flight.mp3", "WEAPON": "Fire.mp3", "SHIP": "Ship.mp3"}
ZONE_OF_PART = {"HEAD": "tr_head", "TAIL": "\t", "BUTT": "tr_butt", "BODY": "tr_body"}
ZONE_WORDS = ["one", "two", "three", "four", "five"]
STEPS = ["A1", "A2", "A3", "A4", "A5"]
BUTTON_CLIPS = {"ClawButton": "WALK", "HowlButton": "SOUND", "UpButton": "Flight", "DownButton": "Flight",
                "FlightButton": "Flight", "ShipButton": "Ship", "CarDriveButton": "A1", "FireButton": "Fire"}
MOVING_BUTTONS = {"UpButton", "DownButton", "FlightButton", "ShipButton", "CarDriveButton"}


def part_of_body(name):
    """The zone a tapped object's name gives, tested in the player's order."""
    for part in ("HEAD", "TAIL", "BUTT", "BODY"):
        if ZONE_OF_PART[part] in name:
            return part
    return None


def scene_zone(name):
    for i, word in enumerate(ZONE_WORDS):
        if word in name:
            return i + 1
    return 0


class Package:
    """The node tree and clips of one GLB, as the player builds them."""

    def __init__(self, path):
        data = open(path, "rb").read()
        magic, version, _ = struct.unpack_from("<4sII", data, 0)
        if magic != b"glTF" or version != 2:
            raise ValueError("%s: not a glTF 2 binary" % path)
        (length,) = struct.unpack_from("<I", data, 12)
        doc = json.loads(data[20:20 + length])
        self.nodes = doc.get("nodes", [])
        roots = doc["scenes"][doc.get("scene", 0)]["nodes"]
        if len(roots) != 1:
            raise ValueError("%s: %d root nodes, one expected" % (path, len(roots)))
        self.root = roots[0]
        self.name = self.nodes[self.root].get("name", "")
        names = [a.get("name", "") for a in doc.get("animations", [])]
        claimed = {c for n in self.nodes for c in n.get("extras", {}).get("clips", [])}
        self.clips = {}  # node index -> clip names its Animation holds
        for i, n in enumerate(self.nodes):
            own = list(n.get("extras", {}).get("clips", []))
            if i == self.root:
                own += [c for c in names if c not in claimed and c not in own]
            if own:
                self.clips[i] = own

    def children(self, i):
        return self.nodes[i].get("children", [])

    def child(self, i, name):
        """A direct child by name, or a path "a/b" of child names."""
        for part in name.split("/"):
            found = [c for c in self.children(i) if self.nodes[c].get("name") == part]
            if not found:
                return None
            i = found[0]
        return i

    def all(self, i=None):
        i = self.root if i is None else i
        yield i
        for c in self.children(i):
            yield from self.all(c)

    def name_of(self, i):
        return self.nodes[i].get("name", "")

    def has_collider(self, i):
        c = self.nodes[i].get("extras", {}).get("collider")
        return (c is True and "mesh" in self.nodes[i]) or isinstance(c, dict)

    def root_clips(self):
        return self.clips.get(self.root, [])

    def find_holder(self, name, i=None):
        """The effect holder search of the step stories: depth first, but
        only into the first child that has children of its own."""
        i = self.root if i is None else i
        for c in self.children(i):
            if self.name_of(c) == name:
                return c
            if self.children(c):
                return self.find_holder(name, c)
        return None


def check_actor(book, actor, problems):
    name = actor.get("name") or ""
    interact = actor.get("interact") or "AND"
    kind = actor.get("kind") or "OTHEROBJECT"
    folder = os.path.join(book, actor.get("otherPath") or name)
    main_model = actor.get("mainModel") or name
    other = actor.get("otherPath") or ""
    items = {}
    for cls in actor.findall("class"):
        for item in cls:
            items[item.get("name")] = (item.text or "").strip()
    particle = items.get("ParticleName") if any(c.get("name") == "Mechanics" for c in actor.findall("class")) else None
    claw = items.get("ClawAudio", "false").lower() == "true"
    buttons = [(b.text or "").strip() for b in actor.findall("button")]
    fingers = actor.findall("finger")
    states = actor.findall("state")

    def need(what, ok):
        if not ok:
            problems.append("%s: %s" % (name, what))

    def sound(file_name):
        need("sound %s missing" % file_name, os.path.isfile(os.path.join(folder, file_name)))

    kind_sounds = (["sound.mp3"] + (["Claw.mp3"] if claw else [])) if kind == "ANIMAL" else \
        [KIND_SOUND[kind]] if kind in KIND_SOUND else []
    if interact == "AND" and kind == "ANIMAL":
        for f in ["Show.mp3", main_model + "_ch.MP3", main_model + "_en.MP3"] + kind_sounds:
            sound(f)
    if interact == "STRING":
        steps = int(actor.get("stateNum") or 0)
        for f in ["Narrate.mp3", "Chinese.mp3", "English.mp3", "start.mp3", "end.mp3"] + kind_sounds + \
                ["%dstep.mp3" % i for i in range(1, steps + 1)]:
            sound(f)
    if interact == "RADOM":
        sound("say.mp3")
        for n in range(1, 6):
            sound("%s%d.mp3" % (other, n))
    if interact == "OTHER":
        sound("song.mp3")
    for rule in fingers + states:
        file_name = rule.get("sound") or rule.get("stepsound")
        if file_name:
            sound(file_name)

    packages = ["%s%d.pak3d" % (other, n) for n in range(1, 6)] if interact == "RADOM" else [main_model + ".pak3d"]
    for file_name in packages:
        path = os.path.join(folder, file_name)
        if not os.path.isfile(path):
            problems.append("%s: package %s missing" % (name, file_name))
            continue
        p = Package(path)
        where = "%s: %s" % (name, file_name)
        clips = p.root_clips()

        def clip(c, why):
            if c not in clips:
                problems.append("%s: no clip %s on the model (%s)" % (where, c, why))

        if interact == "AND":
            for rule in fingers:
                clip(rule.get("action"), "tap rule")
                for part in (rule.get("parts") or "").split(","):
                    zones = [i for i in p.all() if part_of_body(p.name_of(i)) == part and p.has_collider(i)]
                    if not zones:
                        problems.append("%s: no tappable %s zone" % (where, part))
            if kind == "ANIMAL":
                clip("STANDBY", "idle")
                clip("WALK", "walk")
        if interact == "STRING":
            steps = int(actor.get("stateNum") or 0)
            steps = steps if 1 <= steps <= 5 else 5
            for n in range(1, steps + 1):
                obj = p.child(p.root, "A%d" % n)
                if obj is None or not p.has_collider(obj):
                    problems.append("%s: no tappable direct child A%d" % (where, n))
                if n > 1:
                    clip("A%d" % n, "stage %d" % n)
            if steps >= 4 and p.child(p.root, "four") is None:
                problems.append("%s: no direct child four (hidden after stage 4)" % where)
            holder = p.child(p.root, name)
            if holder is None or "A1" not in p.clips.get(holder, []):
                problems.append("%s: no direct child %s holding clip A1" % (where, name))
            if particle:
                h = p.find_holder(particle)
                if h is None or p.child(h, "texiao") is None:
                    problems.append("%s: effect holder %s with child texiao not found" % (where, particle))
        if interact == "RADOM":
            boxes = [i for i in p.all() if p.name_of(i) == "box" and p.has_collider(i)]
            if not boxes:
                problems.append("%s: no tappable object box" % where)
            clip("Action", "tap on box")
        if interact == "OTHER":
            for rule in states:
                obj = p.child(p.root, rule.get("objName") or "")
                step = rule.get("step")
                if obj is None:
                    problems.append("%s: no object %s" % (where, rule.get("objName")))
                    continue
                held = p.clips.get(obj, [])
                if step not in held:
                    problems.append("%s: %s holds no clip %s" % (where, rule.get("objName"), step))
                if (rule.get("resetAni") or "").lower() == "true" and step + "R" not in held:
                    problems.append("%s: %s holds no reset clip %sR" % (where, rule.get("objName"), step))
                for pos in (rule.get("Position") or "").split(","):
                    z = ZONE_WORDS.index(pos.lower()) + 1
                    if not [i for i in p.all() if scene_zone(p.name_of(i)) == z and p.has_collider(i)]:
                        problems.append("%s: no tappable zone %s" % (where, pos))
        for b in buttons:
            if b in BUTTON_CLIPS:
                clip(BUTTON_CLIPS[b], b)
            if b == "FireButton" and p.child(p.root, "fireParticle") is None:
                problems.append("%s: no direct child fireParticle (FireButton)" % where)
        if particle and MOVING_BUTTONS & set(buttons):
            h = p.child(p.root, particle)
            if h is None or p.child(h, "particle") is None:
                problems.append("%s: no child %s with child particle" % (where, particle))
    return "%s (%s %s): %s" % (name, interact, kind, ", ".join(packages))


def main(book):
    book_name = os.path.basename(os.path.normpath(book))
    root = ET.parse(os.path.join(book, book_name + "set.xml")).getroot()
    problems = []
    for actor in root:
        print("check " + check_actor(book, actor, problems))
    for p in problems:
        print("check: " + p.replace("\t", "\\t"), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
