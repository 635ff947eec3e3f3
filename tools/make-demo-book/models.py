"""The model packages of the demo book Akonglong, one function per actor.

Usage: python3 models.py BOOKDIR   writes BOOKDIR/<actor folder>/<model>.pak3d
and prints one line per package: path, bytes, nodes and clip lengths.

Conventions (docs/content-format.md, "Model packages of the demo book"):
models face glTF +Z; the player turns a placed model by Euler (0, 90, 0), so a
model's +Z points to the right of the page and its -X side faces the reader
(a random actor is turned (0, 180, 0) instead and faces the reader with +Z).
The packages are in page widths: the player's world unit is the
millimetre, a page's target object is scaled by the page's printed width and
a placed model sits at scale 1 under it, so a model 1 unit long spans the
page. Each function draws in drawing units, 400 to a page width
(book_glb.DRAWING_UNITS_PER_PAGE), and BookGlb writes page widths: an actor
is drawn 120 to 320 units long (0.3 to 0.8 page widths) with its base at
y = 0, on the page. A single (ALONE) actor is shown at scale 0.005 and is
written 200 times larger (Stone: about 0.45 page widths once shown). Clips
never move a model's root node (the player places it): each animal moves a
child named "Rig". Nodes that start inactive are put on the "Model" layer,
because the player sets that layer only on the nodes active at load.
"""

import math
import os
import sys

from book_glb import DRAWING_UNITS_PER_PAGE, BookGlb, box, ellipsoid, frustum, wedge

# Colours (linear base colours).
GREEN = (0.30, 0.58, 0.24)
DARK_GREEN = (0.14, 0.36, 0.14)
GRASS = (0.42, 0.70, 0.30)
LEAF = (0.36, 0.74, 0.22)
CREAM = (0.96, 0.92, 0.78)
WHITE = (0.95, 0.95, 0.93)
BLACK = (0.07, 0.07, 0.08)
BROWN = (0.48, 0.31, 0.16)
DARK_BROWN = (0.30, 0.19, 0.10)
GREY = (0.55, 0.56, 0.58)
DARK_GREY = (0.22, 0.22, 0.24)
RED = (0.86, 0.18, 0.14)
ORANGE = (0.96, 0.56, 0.18)
YELLOW = (0.98, 0.84, 0.20)
BLUE = (0.22, 0.46, 0.88)
SKY = (0.62, 0.82, 0.96)
WATER = (0.20, 0.52, 0.86)
PINK = (0.96, 0.52, 0.70)
PURPLE = (0.58, 0.36, 0.80)
CLOUD = (0.80, 0.82, 0.86)

MODEL = {"active": False, "layer": "Model"}  # extras of a node that starts hidden


def spin(period, total, sym, step=None):
    """Times and Euler angles of a spin about one axis: the angle runs from 0
    to `sym` degrees every `period` seconds, then starts at 0 again, which
    looks continuous for a shape that `sym` degrees map onto itself. Keys
    are at most 90 degrees apart so that no segment is ambiguous."""
    step = step or min(90.0, sym)
    n = max(1, int(math.ceil(sym / step)))
    times, angles = [], []
    t = 0.0
    while t < total - 1e-6:
        for i in range(n + 1):
            k = t + period * i / n
            if times and k <= times[-1]:
                k = times[-1] + 1e-3
            times.append(round(k, 4))
            angles.append(sym * i / n if i < n else sym)
        t += period
        if t < total - 1e-6:
            times.append(round(times[-1] + 1e-3, 4))
            angles.append(0.0)
    return times, angles


# ---- Rex: a tap-interaction animal ----------------------------------------

def rex():
    g = BookGlb()
    root = g.add(None, "Rex")
    # "tx": the patch of grass Rex stands on. The player leaves it on the page
    # when the model is placed, so it stays behind when Rex walks away.
    g.add(root, "tx", g.shape_mesh("grass", GRASS, box((-90, 0, -130), (90, 1.5, 120))))
    rig = g.add(root, "Rig")
    skin = GREEN
    body = g.add(rig, "Rex_tr_body", g.shape_mesh("body", skin, ellipsoid((0, 0, 0), (28, 34, 52), 5, 10)),
                 at=(0, 86, 0), collider=True)
    g.add(body, "Belly", g.shape_mesh("belly", (0.72, 0.80, 0.42), ellipsoid((0, -8, 12), (20, 24, 36), 4, 8)))
    g.add(rig, "Rex_tr_butt", g.shape_mesh("hips", skin, box((-27, -30, -24), (27, 24, 10))),
          at=(0, 88, -46), collider=True)
    # The tail's name carries a tab character: that is how a tap on it is
    # told from the other zones. Its tag lets scripts find it by "#RexTail".
    tail = g.add(rig, "Rex_tr\ttail", g.shape_mesh("tail", skin, frustum((0, 0, 0), "z", -85, 20, 3, 8)),
                 at=(0, 92, -64), rot=(-8, 0, 0), collider=True, tag="RexTail")
    head = g.add(rig, "Rex_tr_head", g.shape_mesh("head", skin, box((-19, -12, -8), (19, 22, 48))),
                 at=(0, 124, 40), collider=True)
    jaw = g.add(head, "Jaw", g.shape_mesh("jaw", (0.26, 0.50, 0.20), box((-17, -11, -4), (17, 0, 44))),
                at=(0, -12, 0))
    g.add(jaw, "Teeth", g.shape_mesh("teeth", WHITE, box((-15, -1, 8), (15, 3, 43))))
    eye = g.shape_mesh("eye", YELLOW, box((-1.5, -5, -5), (1.5, 5, 5)))
    pupil = g.shape_mesh("pupil", BLACK, box((-1, -2.5, -2.5), (1, 2.5, 2.5)))
    for side, x in (("L", 19), ("R", -19)):
        e = g.add(head, "Eye" + side, eye, at=(x, 12, 30))
        g.add(e, "Pupil" + side, pupil, at=(1.2 if x > 0 else -1.2, 0, 1.5))
    arm = g.shape_mesh("arm", skin, box((-4, -22, -4), (4, 0, 10)))
    g.add(rig, "ArmL", arm, at=(22, 100, 38), rot=(-20, 0, 0))
    g.add(rig, "ArmR", arm, at=(-22, 100, 38), rot=(-20, 0, 0))
    leg = g.shape_mesh("leg", skin, box((-11, -54, -14), (11, 0, 16)))
    foot = g.shape_mesh("foot", (0.24, 0.46, 0.18), box((-12, -14, -12), (12, 0, 30)))
    legs = {}
    for side, x in (("L", 20), ("R", -20)):
        legs[side] = g.add(rig, "Leg" + side, leg, at=(x, 68, -10))
        g.add(legs[side], "Foot" + side, foot, at=(0, -54, 0))

    zero = (0, 0, 0)
    g.clip("STANDBY",  # breathing, looped by the player
           (body, "size", [0, 1, 2], [(1, 1, 1), (1.02, 1.05, 1.02), (1, 1, 1)]),
           (head, "turn", [0, 1, 2], [zero, (-6, 0, 0), zero]),
           (tail, "turn", [0, 0.5, 1.5, 2], [zero, (0, 10, 0), (0, -10, 0), zero]))
    g.clip("WALK",  # one step cycle; looped while walking, once per claw
           (legs["L"], "turn", [0, 0.25, 0.5, 0.75, 1], [zero, (25, 0, 0), zero, (-25, 0, 0), zero]),
           (legs["R"], "turn", [0, 0.25, 0.5, 0.75, 1], [zero, (-25, 0, 0), zero, (25, 0, 0), zero]),
           (rig, "move", [0, 0.25, 0.5, 0.75, 1], [zero, (0, 4, 0), zero, (0, 4, 0), zero]),
           (tail, "turn", [0, 0.5, 1], [(0, 6, 0), (0, -6, 0), (0, 6, 0)]))
    g.clip("SOUND",  # the roar: head up, jaw open
           (head, "turn", [0, 0.35, 1.1, 1.5], [zero, (-28, 0, 0), (-28, 0, 0), zero]),
           (jaw, "turn", [0, 0.35, 1.1, 1.5], [zero, (35, 0, 0), (35, 0, 0), zero]))
    g.clip("JUMP",
           (rig, "move", [0, 0.2, 0.55, 0.95, 1.05, 1.2],
            [zero, (0, -10, 0), (0, 70, 0), zero, (0, -6, 0), zero]),
           (legs["L"], "turn", [0, 0.55, 1.2], [zero, (-20, 0, 0), zero]),
           (legs["R"], "turn", [0, 0.55, 1.2], [zero, (-20, 0, 0), zero]))
    g.clip("SEAT",
           (rig, "move", [0, 0.5, 1.1, 1.6], [zero, (0, -22, 0), (0, -22, 0), zero]),
           (rig, "turn", [0, 0.5, 1.1, 1.6], [zero, (-12, 0, 0), (-12, 0, 0), zero]),
           (tail, "turn", [0, 0.5, 1.1, 1.6], [zero, (-6, 0, 0), (-6, 0, 0), zero]))
    g.clip("FIGHT",  # a lunge with a snap of the jaws and a whip of the tail
           (rig, "move", [0, 0.2, 0.45, 0.9, 1.4], [zero, (0, 0, -10), (0, 0, 30), zero, zero]),
           (head, "turn", [0, 0.45, 0.9, 1.4], [zero, (15, 0, 0), zero, zero]),
           (jaw, "turn", [0, 0.3, 0.45, 0.6, 1.4], [zero, (30, 0, 0), zero, (30, 0, 0), zero]),
           (tail, "turn", [0, 0.6, 1.0, 1.4], [zero, (0, 35, 0), (0, -35, 0), zero]))
    return g.finish(root)


# ---- Story: a three-stage story ("Little Dino's day") ---------------------

def little_dino(g, parent, name, colour, at, clips):
    """The baby dinosaur of the story: about 70 units tall, facing +Z."""
    dino = g.add(parent, name, at=at, clips=clips)
    g.add(dino, "Body", g.shape_mesh("dino-body", colour, ellipsoid((0, 30, 0), (15, 17, 22), 4, 8)))
    g.add(dino, "Head", g.shape_mesh("dino-head", colour, box((-11, -9, -4), (11, 11, 22))), at=(0, 50, 14))
    g.add(dino, "Tail", g.shape_mesh("dino-tail", colour, frustum((0, 0, 0), "z", -34, 10, 2, 6)), at=(0, 30, -16))
    eye = g.shape_mesh("dino-eye", BLACK, box((-1, -2.5, -2.5), (1, 2.5, 2.5)))
    leg = g.shape_mesh("dino-leg", colour, box((-5, -16, -5), (5, 0, 8)))
    for side, x in (("L", 9), ("R", -9)):
        g.add(dino, "Eye" + side, eye, at=(x * 1.25, 55, 26))
        g.add(dino, "Leg" + side, leg, at=(x, 16, 0))
    return dino


def story():
    g = BookGlb()
    root = g.add(None, "Story")
    # The effect holder comes first: the stage looks for it depth first and
    # only in the first branch that has children.
    sparkles = g.add(root, "Sparkles")
    texiao = g.add(sparkles, "texiao", **MODEL)
    star = g.shape_mesh("star", YELLOW, frustum((0, -6, 0), "y", 6, 6, 0, 4), frustum((0, 0, 0), "y", -6, 6, 0, 4))
    for i, at in enumerate([(0, 110, -90), (0, 95, -20), (-20, 130, -50), (10, 80, -120), (-10, 120, 0)], 1):
        g.add(texiao, "Star%d" % i, star, at=at)
    g.add(root, "Ground", g.shape_mesh("ground", GRASS, box((-80, 0, -145), (80, 1.5, 145))))
    g.add(root, "Nest", g.shape_mesh("nest", BROWN, frustum((0, 0, 0), "y", 12, 40, 48, 10)), at=(0, 0, -60))
    # The child named after the actor carries stage 1's clip "A1".
    dino = little_dino(g, root, "Story", ORANGE, (0, 12, -60), ["A1"])

    # The stage objects, shown one after another; a tap on the one shown
    # plays its stage.
    egg = g.add(root, "A1", g.shape_mesh("egg", CREAM, ellipsoid((0, 22, 0), (15, 22, 15), 5, 8)),
                at=(0, 0, 20), collider=True, **MODEL)
    g.add(egg, "Spot", g.shape_mesh("egg-spot", ORANGE, box((-16, 24, -5), (-13, 32, 5))))
    leaf = g.add(root, "A2", g.shape_mesh("leaf", LEAF, ellipsoid((0, 0, 0), (4, 28, 16), 4, 8)),
                 at=(0, 42, 100), rot=(0, 0, 0), collider=True, **MODEL)
    g.add(leaf, "Stem", g.shape_mesh("stem", DARK_GREEN, frustum((0, 0, 0), "y", -28, 2.5, 2.5, 6)), at=(0, -14, 0))
    ball = g.add(root, "A3", g.shape_mesh("ball", RED, ellipsoid((0, 16, 0), (16, 16, 16), 5, 8)),
                 at=(-30, 0, 70), collider=True, **MODEL)
    g.add(ball, "Stripe", g.shape_mesh("ball-stripe", WHITE, box((-17, 13, -3), (17, 19, 3))))
    sun = g.add(root, "A4", g.shape_mesh("sun", YELLOW, ellipsoid((0, 0, 0), (18, 18, 18), 5, 10)),
                at=(20, 160, 90), collider=True, **MODEL)
    ray = g.shape_mesh("sun-ray", YELLOW, box((-2, 20, -3), (2, 32, 3)))
    for i in range(6):
        g.add(sun, "Ray%d" % (i + 1), ray, rot=(60 * i, 0, 0))
    # "four": the rain cloud, in the sky from the start; the tap on stage 4
    # (the sun) hides it.
    cloud = g.add(root, "four", g.shape_mesh("cloud", CLOUD, ellipsoid((0, 0, 0), (20, 18, 34), 4, 8)),
                  at=(30, 150, 10))
    g.add(cloud, "Puff", g.shape_mesh("cloud-puff", CLOUD, ellipsoid((0, 0, 0), (18, 14, 22), 4, 8)), at=(0, -4, 32))
    g.add(root, "A5", g.shape_mesh("moon", (0.95, 0.93, 0.70), ellipsoid((0, 0, 0), (8, 16, 16), 4, 8)),
          at=(20, 160, -110), collider=True, **MODEL)

    zero = (0, 0, 0)
    g.clip("A1",  # Little Dino jumps for joy (the stage plays it at half speed)
           (dino, "move", [0, 0.5, 1, 1.5, 2], [zero, (0, 30, 0), zero, (0, 20, 0), zero]),
           (dino, "size", [0, 0.9, 1, 1.1, 2], [(1, 1, 1), (1, 1, 1), (1.1, 0.85, 1.1), (1, 1, 1), (1, 1, 1)]))
    g.clip("A2",  # he hops to the leaf, nibbles, and hops back
           (dino, "move", [0, 0.5, 1.0, 1.7, 2.1, 2.5],
            [zero, (0, 15, 50), (0, 0, 100), (0, 0, 100), (0, 15, 50), zero]),
           (dino, "turn", [0, 1.0, 1.2, 1.4, 1.6, 1.7, 2.5], [zero, zero, (15, 0, 0), zero, (15, 0, 0), zero, zero]))
    g.clip("A3",  # he plays with the ball: two jumps and a wiggle
           (dino, "move", [0, 0.6, 1.2, 1.8, 2.5], [zero, (0, 40, 20), zero, (0, 40, 20), zero]),
           (dino, "turn", [0, 0.6, 1.2, 1.8, 2.5], [zero, (0, 30, 0), zero, (0, -30, 0), zero]))
    g.clip("A4",  # he looks up at the sun and dances
           (dino, "turn", [0, 0.5, 1.0, 1.5, 2.0, 2.5], [zero, (-20, 0, 12), (-20, 0, -12), (-20, 0, 12), zero, zero]),
           (dino, "move", [0, 0.5, 1.0, 1.5, 2.5], [zero, (0, 8, 0), zero, (0, 8, 0), zero]))
    g.clip("A5",  # he yawns, curls up and sleeps
           (dino, "size", [0, 0.8, 2.2, 3], [(1, 1, 1), (1.1, 0.7, 1.1), (1.1, 0.7, 1.1), (1, 1, 1)]),
           (dino, "turn", [0, 0.8, 2.2, 3], [zero, (0, 0, 20), (0, 0, 20), zero]))
    g.clip("A1R",  # reset of stage 1: a shake before the egg comes back
           (dino, "size", [0, 0.3, 0.6, 1], [(1, 1, 1), (0.9, 1.1, 0.9), (1.05, 0.95, 1.05), (1, 1, 1)]))
    return g.finish(root)


# ---- Herd: a random actor, five sheep -------------------------------------

SHEEP = [  # wool, face, size (a sheep of size 1 is about 100 units long)
    (WHITE, BLACK, 1.3),
    ((0.16, 0.15, 0.15), (0.42, 0.40, 0.40), 1.3),
    ((0.62, 0.46, 0.30), DARK_BROWN, 1.35),
    ((0.70, 0.70, 0.73), (0.25, 0.25, 0.27), 1.25),
    (CREAM, PINK, 1.0),  # the lamb
]


def sheep(n):
    wool, face, size = SHEEP[n - 1]
    g = BookGlb()
    root = g.add(None, "Sheep%d" % n)
    rig = g.add(root, "Rig", scale=(size, size, size))
    g.add(rig, "Wool", g.shape_mesh("wool", wool, ellipsoid((0, 0, 0), (30, 26, 40), 5, 10)), at=(0, 58, 0))
    g.add(rig, "Tuft", g.shape_mesh("tuft", wool, ellipsoid((0, 0, 0), (12, 9, 12), 4, 8)), at=(0, 84, 32))
    head = g.add(rig, "Head", g.shape_mesh("head", face, box((-11, -14, -4), (11, 11, 24))), at=(0, 72, 36))
    ear = g.shape_mesh("ear", face, box((-10, -3, -4), (0, 3, 4)))
    g.add(head, "EarL", ear, at=(-10, 6, 4), rot=(0, 0, 20))
    g.add(head, "EarR", ear, at=(10, 6, 4), rot=(0, 180, 20))
    eye = g.shape_mesh("eye", WHITE, box((-2, -2.5, -1), (2, 2.5, 1)))
    for side, x in (("L", 6), ("R", -6)):
        g.add(head, "Eye" + side, eye, at=(x, 4, 24.5))
    leg = g.shape_mesh("leg", face, box((-5, -38, -5), (5, 0, 5)))
    legs = []
    for name, x, z in (("LegFL", 15, 22), ("LegFR", -15, 22), ("LegBL", 15, -22), ("LegBR", -15, -22)):
        legs.append(g.add(rig, name, leg, at=(x, 38, z)))
    if n == 3:  # a bell on the brown sheep
        g.add(rig, "Bell", g.shape_mesh("bell", YELLOW, frustum((0, 0, 0), "y", -10, 3, 6, 8)), at=(0, 58, 42))
    # "box": the tap area, an invisible box around the whole sheep.
    h = 100 * size
    g.add(root, "box", collider={"center": [0, h / 2, 0], "size": [70 * size, h, 110 * size]})

    zero = (0, 0, 0)
    g.clip("Action",  # a happy hop and a shake of the head
           (rig, "move", [0, 0.35, 0.7, 1.0, 1.5], [zero, (0, 25, 0), zero, (0, 15, 0), zero]),
           (head, "turn", [0, 0.3, 0.6, 0.9, 1.2, 1.5], [zero, (0, 20, 0), (0, -20, 0), (0, 20, 0), (0, -20, 0), zero]),
           (legs[0], "turn", [0, 0.35, 0.7], [zero, (-25, 0, 0), zero]),
           (legs[1], "turn", [0, 0.35, 0.7], [zero, (-25, 0, 0), zero]))
    return g.finish(root)


# ---- Garden: a song actor with five scene zones ----------------------------

def garden():
    g = BookGlb()
    root = g.add(None, "Garden")
    g.add(root, "Lawn", g.shape_mesh("lawn", GRASS, box((-90, 0, -145), (90, 1.5, 145))))
    # Each zone is a tappable child whose name holds its number word; its
    # parent (named by the set file's objName) holds the stage clip.
    tree = g.add(root, "Tree", at=(20, 0, -100), clips=["A1"])
    g.add(tree, "Trunk", g.shape_mesh("trunk", BROWN, frustum((0, 0, 0), "y", 70, 9, 7, 8)))
    crown = g.add(tree, "Tree_one", g.shape_mesh("crown", DARK_GREEN, ellipsoid((0, 0, 0), (38, 44, 38), 5, 10)),
                  at=(0, 104, 0), collider=True)
    apple = g.shape_mesh("apple", RED, ellipsoid((0, 0, 0), (5, 5, 5), 3, 6))
    for i, at in enumerate([(-36, 0, 10), (-30, 18, -16), (-28, -16, -12)], 1):
        g.add(crown, "Apple%d" % i, apple, at=at)

    flower = g.add(root, "Flower", at=(-40, 0, -40), clips=["A2", "A2R"])
    g.add(flower, "Stem", g.shape_mesh("stem", LEAF, frustum((0, 0, 0), "y", 44, 2.5, 2.5, 6)))
    bloom = g.add(flower, "Flower_two", g.shape_mesh("bloom", PINK, ellipsoid((0, 0, 0), (8, 16, 16), 4, 10)),
                  at=(0, 48, 0), collider=True)
    g.add(bloom, "Middle", g.shape_mesh("middle", YELLOW, ellipsoid((0, 0, 0), (5, 7, 7), 3, 8)), at=(-6, 0, 0))

    pond = g.add(root, "Pond", at=(-20, 0, 50), clips=["A3"])
    water = g.add(pond, "Pond_three", g.shape_mesh("water", WATER, frustum((0, 0, 0), "y", 3, 46, 46, 12)),
                  collider=True)
    g.add(pond, "Rim", g.shape_mesh("rim", GREY, frustum((0, 0, 0), "y", 2, 52, 52, 12)))
    g.add(pond, "LilyPad", g.shape_mesh("lily", LEAF, frustum((0, 0, 0), "y", 1, 10, 10, 8)), at=(-10, 3.5, 14))

    g.add(root, "Post", g.shape_mesh("post", BROWN, frustum((0, 0, 0), "y", 80, 5, 5, 6)), at=(20, 0, 110))
    bird = g.add(root, "Bird", at=(20, 88, 110), clips=["A4", "A4R"])
    g.add(bird, "Bird_four", g.shape_mesh("bird", BLUE, ellipsoid((0, 0, 0), (10, 9, 15), 4, 8)), collider=True)
    g.add(bird, "Beak", g.shape_mesh("beak", ORANGE, frustum((0, 0, 0), "z", 9, 3, 0, 6)), at=(0, 3, 14))
    wing = g.shape_mesh("wing", (0.16, 0.34, 0.70), box((0, -1.5, -8), (16, 1.5, 8)))
    wing_l = g.add(bird, "WingL", wing, at=(8, 3, 0))
    wing_r = g.add(bird, "WingR", wing, at=(-8, 3, 0), rot=(0, 180, 0))

    sun = g.add(root, "Sun", at=(60, 175, 40), clips=["A5"])
    g.add(sun, "Sun_five", g.shape_mesh("sun", YELLOW, ellipsoid((0, 0, 0), (20, 20, 20), 5, 10)), collider=True)
    ray = g.shape_mesh("ray", ORANGE, box((-2, 23, -3), (2, 34, 3)))
    for i in range(8):
        g.add(sun, "Ray%d" % (i + 1), ray, rot=(45 * i, 0, 0))

    zero = (0, 0, 0)
    g.clip("A1",  # the tree sways in the wind
           (tree, "turn", [0, 0.5, 1.0, 1.5, 2], [zero, (0, 0, 8), (0, 0, -6), (0, 0, 4), zero]),
           (crown, "size", [0, 1, 2], [(1, 1, 1), (1.08, 1.08, 1.08), (1, 1, 1)]))
    g.clip("A2",  # the flower opens and stays open ...
           (bloom, "size", [0, 1.5, 2], [(1, 1, 1), (1.7, 1.7, 1.7), (1.6, 1.6, 1.6)]))
    g.clip("A2R",  # ... until its reset closes it again
           (bloom, "size", [0, 1], [(1.6, 1.6, 1.6), (1, 1, 1)]))
    g.clip("A3",  # ripples on the pond
           (water, "size", [0, 0.5, 1.0, 1.5, 2], [(1, 1, 1), (1.12, 1, 1.12), (0.94, 1, 0.94), (1.05, 1, 1.05),
                                                   (1, 1, 1)]))
    flap_t = [0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 2.5]
    flap = [zero] + [(0, 0, 40) if i % 2 == 0 else (0, 0, -20) for i in range(10)] + [zero]
    g.clip("A4",  # the bird flies up off its post and hovers
           (bird, "move", [0, 0.8, 1.6, 2.5], [zero, (-10, 50, -20), (-20, 80, -60), (-20, 80, -60)]),
           (wing_l, "turn", flap_t, flap),
           (wing_r, "turn", flap_t, flap))
    g.clip("A4R",  # the bird comes back to its post
           (bird, "move", [0, 1.5, 2], [(-20, 80, -60), (0, 10, 0), zero]),
           (wing_l, "turn", [0, 0.3, 0.6, 0.9, 1.2, 1.5, 2], [zero, (0, 0, 30), zero, (0, 0, 30), zero, (0, 0, 30), zero]),
           (wing_r, "turn", [0, 0.3, 0.6, 0.9, 1.2, 1.5, 2], [zero, (0, 0, 30), zero, (0, 0, 30), zero, (0, 0, 30), zero]))
    spin_t, spin_a = spin(1.0, 2.0, 45)
    g.clip("A5",  # the sun shines: it turns and glows
           (sun, "turn", spin_t, [(a, 0, 0) for a in spin_a]),
           (sun, "size", [0, 1, 2], [(1, 1, 1), (1.25, 1.25, 1.25), (1, 1, 1)]))
    return g.finish(root)


# ---- Stone: a single model, shown at 1/200 scale ---------------------------

ALONE_ENLARGEMENT = 200  # the player shows ALONE actors at scale 0.005


def stone():
    # Drawn in the same units as the other actors (about 180 long: 0.45 page
    # widths once shown) and written 200 times larger.
    g = BookGlb(units_per_page=DRAWING_UNITS_PER_PAGE / ALONE_ENLARGEMENT)
    root = g.add(None, "Stone")
    # The tilted rock's lowest point is 7.75 below its centre.
    g.add(root, "Rock", g.shape_mesh("rock", GREY, ellipsoid((0, 0, 0), (60, 48, 75), 4, 7)),
          at=(0, 47.75, 0), rot=(0, 20, 6))
    g.add(root, "Moss", g.shape_mesh("moss", DARK_GREEN, ellipsoid((0, 0, 0), (34, 10, 40), 3, 7)),
          at=(-8, 89.7, 6))
    pebble = g.shape_mesh("pebble", (0.66, 0.64, 0.60), ellipsoid((0, 0, 0), (14, 10, 16), 3, 6))
    for i, at in enumerate([(-40, 10, 70), (30, 10, -85), (-50, 10, -60)], 1):
        g.add(root, "Pebble%d" % i, pebble, at=at)
    return g.finish(root)


# ---- Truck: a tap-interaction vehicle -------------------------------------

def truck():
    g = BookGlb()
    root = g.add(None, "Truck")
    # The movement effect: the set file's ParticleName names this child, and
    # the drive controls switch on its child "particle".
    exhaust = g.add(root, "Exhaust", at=(-22, 24, -84))
    particle = g.add(exhaust, "particle", **MODEL)
    puff = g.shape_mesh("puff", (0.72, 0.72, 0.74), ellipsoid((0, 0, 0), (8, 8, 8), 3, 6))
    for i, at in enumerate([(0, 4, -10), (-4, 12, -24), (2, 22, -38)], 1):
        g.add(particle, "Puff%d" % i, puff, at=at, scale=(0.8 + 0.3 * i,) * 3)
    rig = g.add(root, "Rig")
    g.add(rig, "Chassis", g.shape_mesh("chassis", DARK_GREY, box((-30, 16, -82), (30, 30, 84))))
    g.add(rig, "Truck_tr_body", g.shape_mesh("cargo", RED, box((-36, 30, -80), (36, 100, 28))), collider=True)
    cab = g.add(rig, "Truck_tr_head", g.shape_mesh("cab", BLUE, box((-34, 30, 32), (34, 88, 82))), collider=True)
    g.add(cab, "Windscreen", g.shape_mesh("windscreen", SKY, box((-28, 60, 80), (28, 82, 83))))
    side = g.shape_mesh("side-window", SKY, box((-1, 60, 40), (1, 80, 72)))
    g.add(cab, "WindowL", side, at=(34.5, 0, 0))
    g.add(cab, "WindowR", side, at=(-34.5, 0, 0))
    lamp = g.shape_mesh("lamp", YELLOW, box((-6, -4, 0), (6, 4, 3)))
    g.add(cab, "LampL", lamp, at=(24, 40, 82))
    g.add(cab, "LampR", lamp, at=(-24, 40, 82))
    wheel_l = g.shape_mesh("wheel-left", BLACK, frustum((0, 0, 0), "x", 10, 18, 18, 8))
    wheel_r = g.shape_mesh("wheel-right", BLACK, frustum((0, 0, 0), "x", -10, 18, 18, 8))
    wheels = []
    axle = 18 * math.cos(math.pi / 8)  # an octagon of radius 18 standing on a side
    for name, x, z in (("WheelFL", 30, 56), ("WheelFR", -30, 56), ("WheelBL", 30, -52), ("WheelBR", -30, -52)):
        wheels.append(g.add(rig, name, wheel_l if x > 0 else wheel_r, at=(x, axle, z)))

    zero = (0, 0, 0)
    spin_t, spin_a = spin(0.25, 1.5, 45)  # an octagonal wheel looks the same every 45 degrees
    g.clip("A1",  # driving: the wheels turn and the truck rumbles
           *[(w, "turn", spin_t, [(a, 0, 0) for a in spin_a]) for w in wheels],
           (rig, "move", [0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5], [zero, (0, 2, 0), zero, (0, 2, 0), zero, (0, 2, 0), zero]))
    g.clip("SOUND",  # the horn: a bounce
           (rig, "size", [0, 0.25, 0.5, 0.75, 1.0],
            [(1, 1, 1), (1.05, 0.9, 1.05), (0.97, 1.06, 0.97), (1.02, 0.98, 1.02), (1, 1, 1)]))
    return g.finish(root)


# ---- Plane: a two-stage story with flight controls ------------------------

def plane():
    g = BookGlb()
    root = g.add(None, "Plane")
    # The effect holder (ParticleName) comes first: "particle" is the
    # movement effect of the flight controls, "texiao" the story's effect.
    contrail = g.add(root, "Contrail", at=(0, 0, -40))
    particle = g.add(contrail, "particle", **MODEL)
    puff = g.shape_mesh("puff", WHITE, ellipsoid((0, 0, 0), (7, 7, 10), 3, 6))
    for i in range(4):
        g.add(particle, "Puff%d" % (i + 1), puff, at=(0, 46, -70 - 16 * i), scale=(1 + 0.25 * i,) * 3)
    texiao = g.add(contrail, "texiao", **MODEL)
    confetti = [g.shape_mesh("confetti-%d" % i, c, box((-3, -3, -1), (3, 3, 1)))
                for i, c in enumerate((RED, YELLOW, BLUE, PINK, LEAF, PURPLE))]
    for i in range(6):
        a = 2 * math.pi * i / 6
        g.add(texiao, "Confetti%d" % (i + 1), confetti[i],
              at=(20 * math.cos(a), 90 + 25 * math.sin(a), 50 * math.cos(a + 1)), rot=(30 * i, 15 * i, 0))
    g.add(root, "Runway", g.shape_mesh("runway", DARK_GREY, box((-42, 0, -145), (42, 1.5, 145))))
    stripe = g.shape_mesh("stripe", WHITE, box((-3, 0, -12), (3, 0.6, 12)))
    for i in range(5):
        g.add(root, "Stripe%d" % (i + 1), stripe, at=(0, 1.5, -120 + 60 * i))

    # The child named after the actor: the aeroplane, with stage 1's clip.
    craft = g.add(root, "Plane", at=(0, 0, -40), clips=["A1"])
    g.add(craft, "Fuselage", g.shape_mesh("fuselage", WHITE, frustum((0, 0, 0), "z", 110, 10, 14, 10)),
          at=(0, 45, -55))
    g.add(craft, "Nose", g.shape_mesh("nose", RED, frustum((0, 0, 0), "z", 16, 14, 4, 10)), at=(0, 45, 55))
    g.add(craft, "Wings", g.shape_mesh("wings", RED, box((-75, -3, -12), (75, 3, 18))), at=(0, 42, 5))
    g.add(craft, "Fin", g.shape_mesh("fin", BLUE, wedge((-2, 0, -16), (2, 34, 4))), at=(0, 50, -52))
    g.add(craft, "Tailplane", g.shape_mesh("tailplane", BLUE, box((-28, -2, -10), (28, 2, 4))), at=(0, 47, -50))
    prop = g.add(craft, "Propeller", g.shape_mesh("propeller", DARK_GREY, box((-26, -3, -1.5), (26, 3, 1.5))),
                 at=(0, 45, 72))
    strut = g.shape_mesh("strut", DARK_GREY, box((-1.5, -22, -1.5), (1.5, 0, 1.5)))
    wheel = g.shape_mesh("wheel", BLACK, frustum((0, 0, 0), "x", 5, 8, 8, 8))
    for side, x in (("L", 18), ("R", -18)):
        g.add(craft, "Strut" + side, strut, at=(x, 34, 20))
        g.add(craft, "Wheel" + side, wheel, at=(x - 2.5, 9, 20))

    # Stage 1's object: the green start flag beside the runway.
    flag = g.add(root, "A1", g.shape_mesh("flag", LEAF, box((0, 42, 0), (2, 60, 26))),
                 at=(-52, 0, 90), collider=True, **MODEL)
    g.add(flag, "Pole", g.shape_mesh("pole", GREY, frustum((0, 0, 0), "y", 62, 2, 2, 6)))
    # Stage 2's object: a cloud in the sky to fly round.
    cloud = g.add(root, "A2", g.shape_mesh("cloud", CLOUD, ellipsoid((0, 0, 0), (18, 16, 30), 4, 8)),
                  at=(20, 150, 60), collider=True, **MODEL)
    g.add(cloud, "Puff", g.shape_mesh("cloud-puff", CLOUD, ellipsoid((0, 0, 0), (16, 12, 20), 4, 8)), at=(0, -4, -28))
    # The fire effect of the fire control: a burst of fireworks ahead.
    fire = g.add(root, "fireParticle", at=(0, 60, 110), **MODEL)
    spark = [g.shape_mesh("spark-%d" % i, c, frustum((0, -5, 0), "y", 5, 5, 0, 4), frustum((0, 0, 0), "y", -5, 5, 0, 4))
             for i, c in enumerate((YELLOW, ORANGE, RED, PINK))]
    for i in range(8):
        a = 2 * math.pi * i / 8
        g.add(fire, "Spark%d" % (i + 1), spark[i % 4], at=(0, 26 * math.sin(a), 26 * math.cos(a)))

    zero = (0, 0, 0)
    g.clip("A1",  # take-off: a run along the runway, a climb, a landing (played at half speed)
           (craft, "move", [0, 0.8, 1.3, 1.7, 2], [zero, (0, 0, 60), (0, 35, 110), (0, 10, 40), zero]),
           (craft, "turn", [0, 0.8, 1.3, 1.7, 2], [zero, zero, (-12, 0, 0), (4, 0, 0), zero]))
    g.clip("A2",  # a round of the sky: up past the cloud, across, and back down to the runway
           (craft, "move", [0, 0.8, 1.6, 2.4, 3], [zero, (0, 70, 60), (0, 120, 140), (0, 60, 60), zero]),
           (craft, "turn", [0, 0.8, 1.6, 2.4, 3], [zero, (-15, 0, 10), (0, 0, 20), (10, 0, 10), zero]))
    spin_t, spin_a = spin(0.2, 2.0, 180)  # a two-bladed propeller repeats every half turn
    g.clip("Flight",  # flying: the propeller spins, the plane bobs and banks
           (prop, "turn", spin_t, [(0, 0, a) for a in spin_a]),
           (craft, "move", [0, 0.5, 1.0, 1.5, 2], [zero, (0, 6, 0), zero, (0, -4, 0), zero]),
           (craft, "turn", [0, 0.5, 1.0, 1.5, 2], [zero, (0, 0, 8), zero, (0, 0, -8), zero]))
    g.clip("Fire",  # fireworks: a recoil of the plane, the burst grows
           (craft, "move", [0, 0.15, 0.5, 1], [zero, (0, 0, -10), zero, zero]),
           (fire, "size", [0, 0.3, 1], [(0.2, 0.2, 0.2), (1.2, 1.2, 1.2), (1.6, 1.6, 1.6)]))
    return g.finish(root)


# Actor folder, package file, maker.
PACKAGES = [
    ("Rex", "Rex.pak3d", rex),
    ("Story", "Story.pak3d", story),
    *[("Sheep", "Sheep%d.pak3d" % n, (lambda n=n: sheep(n))) for n in range(1, 6)],
    ("Garden", "Garden.pak3d", garden),
    ("Stone", "Stone.pak3d", stone),
    ("Truck", "Truck.pak3d", truck),
    ("Plane", "Plane.pak3d", plane),
]


def main(book_dir):
    from book_glb import clip_lengths
    for folder, file_name, make in PACKAGES:
        data = make()
        path = os.path.join(book_dir, folder, file_name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        doc, clips = clip_lengths(data)
        summary = " ".join("%s=%gs" % kv for kv in clips.items())
        print("%s: %d bytes, %d nodes, clips: %s" % (os.path.relpath(path, book_dir), len(data), len(doc["nodes"]),
                                                      summary or "none"))


if __name__ == "__main__":
    main(sys.argv[1])
