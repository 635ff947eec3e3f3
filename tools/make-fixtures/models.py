"""Writes the model packages the engine tests load (tests/fixtures/models).

  rex.pak3d        an actor with every node convention: tags, layers by
                   number and name, inactive nodes, mesh and explicit
                   colliders, clips on the root and on a child
  cube.pak3d       one node with a mesh and nothing else
  matrix.pak3d     a node posed by a matrix instead of translation, rotation
                   and scale
  skinned.pak3d    a two-joint leg that bends: a skinned mesh with a morph
                   target, and clips with LINEAR, CUBICSPLINE and weights
                   channels, one of them starting at 1 s
  lenient-*.pak3d  what exporters write and the validator flags, which the
                   player accepts (not validated)
  bad-*.pak3d      valid glTF that breaks a package convention, one each
  hostile-*.pak3d  files a package must never be: reads outside the buffer,
                   references to local files, JSON nested too deep, counts
                   that ask for more memory than the file could fill (not
                   valid glTF, so not validated)
"""

import math
import os
import struct
import sys

from glb import Glb


def rex():
    g = Glb()
    head_mesh = g.box_mesh("head", (0.5, 1.0, 2.0), (1.5, 2.0, 4.0))
    body_mesh = g.box_mesh("body", (-1.0, 0.0, -2.0), (1.0, 1.0, 2.0))
    s = math.sqrt(0.5)
    head = g.node("Rex_tr_head", mesh=head_mesh, translation=(1, 2, 3), rotation=(0, s, 0, s),
                  extras={"collider": True, "tag": "Head"})
    body = g.node("Rex_tr_body", mesh=body_mesh, scale=(2, 2, 2),
                  extras={"collider": {"center": [0.25, 0.5, 0], "size": [2, 1, 4]}, "layer": "Model"})
    spark = g.node("spark")
    tx = g.node("tx", children=[spark], extras={"active": False, "layer": 9})
    tail = g.node("Rex_tr_tail", mesh=body_mesh, extras={"collider": True, "layer": 8})
    a1 = g.node("A1", children=[tail], extras={"active": False, "clips": ["A1", "A1R"]})
    root = g.node("Rex", children=[head, body, tx, a1], extras={"tag": "Actor"})
    g.translation_clip("STANDBY", head, [0, 1, 2], [(1, 2, 3), (1, 2.5, 3), (1, 2, 3)])
    g.translation_clip("WALK", root, [0, 0.5, 1], [(0, 0, 0), (0, 0, 1), (0, 0, 2)])
    g.translation_clip("EAT", head, [0, 1.5], [(1, 2, 3), (1, 1.5, 3)])
    g.translation_clip("A1", a1, [0, 1, 3], [(0, 0, 0), (0, 1, 0), (0, 0, 0)])
    g.translation_clip("A1R", a1, [0, 0.5], [(0, 0, 0), (0, 0, 0)])
    g.scene([root])
    return g


def cube():
    g = Glb()
    mesh = g.box_mesh("cube", (-0.5, -0.5, -0.5), (0.5, 0.5, 0.5))
    g.scene([g.node("Cube", mesh=mesh)])
    return g


def matrix():
    # translate(1, 2, 3) * quarter turn about +Y * scale 2, column-major.
    g = Glb()
    m = [0, 0, -2, 0,
         0, 2, 0, 0,
         2, 0, 0, 0,
         1, 2, 3, 1]
    g.scene([g.node("Frame", children=[g.node("Turned", matrix=m)])])
    return g


def _leg(weights=None):
    """Rig > Body (the skinned mesh), Hip > Knee. The mesh is a strip from
    y = 1 (on the hip) down to y = 0 (on the knee), its middle row shared."""
    g = Glb()
    positions = [(0, 1, 0), (0.1, 1, 0), (0, 0.5, 0), (0.1, 0.5, 0), (0, 0, 0), (0.1, 0, 0)]
    joints = g.ints([(0, 0, 0, 0), (0, 0, 0, 0), (0, 1, 0, 0), (0, 1, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0)], "VEC4",
                    target=34962)
    weights = g.floats(weights or [(1, 0, 0, 0), (1, 0, 0, 0), (0.5, 0.5, 0, 0), (0.5, 0.5, 0, 0),
                                   (1, 0, 0, 0), (1, 0, 0, 0)], "VEC4", target=34962, bounds=False)
    # Morph target 0 lifts the top left corner by 0.2.
    lift = [(0, 0.2, 0)] + [(0, 0, 0)] * 5
    mesh = g.mesh("leg", positions, [0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5],
                  attributes={"JOINTS_0": joints, "WEIGHTS_0": weights}, targets=[lift], weights=[0])
    knee = g.node("Knee", translation=(0, -0.5, 0))
    hip = g.node("Hip", children=[knee], translation=(0, 1, 0))
    body = g.node("Body", mesh=mesh)
    g.doc["nodes"][body]["skin"] = g.skin("leg", [hip, knee],
                                          [(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1),
                                           (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5, 0, 1)], skeleton=hip)
    root = g.node("Rig", children=[body, hip])
    s = math.sqrt(0.5)
    g.animation("WALK", [
        (knee, "rotation", "LINEAR", [0, 1], [(0, 0, 0, 1), (s, 0, 0, s)]),  # a quarter turn about +X
        (hip, "translation", "LINEAR", [0, 1], [(0, 1, 0), (0.5, 1, 0)]),
        (body, "weights", "LINEAR", [0, 1], [(0,), (1,)]),
    ])
    g.animation("IDLE", [(hip, "translation", "LINEAR", [0, 1], [(0, 2, 0), (0, 2, 0)])])
    # In-tangent, value, out-tangent per key; tangents per second.
    g.animation("SWAY", [(hip, "translation", "CUBICSPLINE", [0, 2],
                          [(0, 0, 0), (0, 1, 0), (1, 0, 0), (0, 0, 0), (1, 1, 0), (0, 0, 0)])])
    # Keys from 1 s to 2 s, as an action starting at frame 1 comes out.
    g.animation("LATE", [(hip, "translation", "LINEAR", [1, 2], [(0, 1, 0), (0, 3, 0)])])
    g.scene([root])
    return g


def skinned():
    return _leg()


def lenient_unnormalised_weights():
    # Weights that add up to 2 and to 0.5: normalised when read.
    return _leg([(2, 0, 0, 0), (1, 1, 0, 0), (0.25, 0.25, 0, 0), (0.25, 0.25, 0, 0), (1, 0, 0, 0), (1, 0, 0, 0)])


def hostile_joint_index():
    g = _leg()
    # The first vertex names joint 5 of a skin of 2.
    joints = g.doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"]
    view = g.doc["bufferViews"][g.doc["accessors"][joints]["bufferView"]]
    g.bin[view["byteOffset"]] = 5
    return g


def hostile_short_inverse_bind():
    g = _leg()
    g.doc["accessors"][g.doc["skins"][0]["inverseBindMatrices"]]["count"] = 1
    return g


def hostile_sparse_index():
    """A POSITION accessor whose sparse substitution names vertex 1000 of 8."""
    g = cube()
    index_view = g._view(struct.pack("<H", 1000) + b"\0\0")
    value_view = g._view(struct.pack("<3f", 0, 0, 0))
    g.doc["accessors"][0]["sparse"] = {"count": 1,
                                       "indices": {"bufferView": index_view, "componentType": 5123},
                                       "values": {"bufferView": value_view}}
    return g


def hostile_accessor():
    g = Glb()
    mesh = g.box_mesh("cube", (0, 0, 0), (1, 1, 1))
    g.doc["accessors"][0]["count"] = 1000  # 8 vertices in the buffer
    g.scene([g.node("Cube", mesh=mesh)])
    return g


class DeepExtras:
    """A node whose extras nest 30,000 arrays: a parser that recurses on
    nesting runs out of stack on it."""
    def to_bytes(self):
        g = Glb()
        g.scene([g.node("Deep", extras={"x": "DEEP"})])
        depth = 30000
        return _replace_json(g.to_bytes(), b'"DEEP"', b"[" * depth + b"]" * depth)


class HugeCount:
    """A POSITION accessor of 200 million vertices with no buffer view (so
    "all zeros"): 268 bytes that ask for gigabytes."""
    def __init__(self, where):
        self.where = where

    def to_bytes(self):
        g = Glb()
        if self.where == "mesh":
            g.doc["accessors"].append({"componentType": 5126, "count": 200000000, "type": "VEC3",
                                       "min": [0, 0, 0], "max": [0, 0, 0]})
            g.doc["meshes"].append({"primitives": [{"attributes": {"POSITION": 0}}]})
            g.scene([g.node("Huge", mesh=0)])
        else:  # an animation sampler's key times
            root = g.node("Huge")
            g.doc["accessors"].append({"componentType": 5126, "count": 200000000, "type": "SCALAR",
                                       "min": [0], "max": [1]})
            g.doc["accessors"].append({"componentType": 5126, "count": 200000000, "type": "VEC3"})
            g.doc["animations"].append({"name": "WALK",
                                        "samplers": [{"input": 0, "output": 1}],
                                        "channels": [{"sampler": 0, "target": {"node": root, "path": "translation"}}]})
            g.scene([root])
        return g.to_bytes()


def hostile_long_paths():
    """A chain of 20 nodes with 10,000-letter names, its deepest node moved
    by 300 channels: each channel names it by a path of 200 KB."""
    g = Glb()
    child = None
    for i in reversed(range(20)):
        child = g.node(("n%03d" % i) * 2500, children=[child] if child is not None else ())
    deepest = 0  # the first node made
    t = g.floats([(0,)], "SCALAR")
    v = g.floats([(0, 0, 0)], "VEC3", bounds=False)
    g.doc["animations"].append({"name": "WALK",
                                "samplers": [{"input": t, "output": v}],
                                "channels": [{"sampler": 0, "target": {"node": deepest, "path": "translation"}}] * 300})
    g.scene([child])
    return g


def _replace_json(glb, old, new):
    """The GLB with `old` replaced by `new` in its JSON chunk (lengths mended)."""
    (json_len,) = struct.unpack_from("<I", glb, 12)
    text = glb[20:20 + json_len].replace(old, new)
    text += b" " * (-len(text) % 4)
    rest = glb[20 + json_len:]
    out = bytearray(glb[:12]) + struct.pack("<I4s", len(text), b"JSON") + text + rest
    struct.pack_into("<I", out, 8, len(out))
    return bytes(out)


class ExternalBuffer:
    def to_bytes(self):
        g = cube()
        return g.to_bytes(buffer_uri="/etc/hostname")


def bad_two_roots():
    g = Glb()
    g.scene([g.node("One"), g.node("Two")])
    return g


def bad_unknown_clip():
    g = Glb()
    root = g.node("Rex", extras={"clips": ["ROAR"]})
    g.translation_clip("WALK", root, [0, 1], [(0, 0, 0), (0, 0, 1)])
    g.scene([root])
    return g


def bad_layer_name():
    g = Glb()
    g.scene([g.node("Rex", extras={"layer": "NoSuchLayer"})])
    return g


def bad_collider_without_mesh():
    g = Glb()
    g.scene([g.node("Rex", extras={"collider": True})])
    return g


def bad_extras_type():
    g = Glb()
    g.scene([g.node("Rex", extras={"active": "no"})])
    return g


PACKAGES = {
    "rex.pak3d": rex,
    "cube.pak3d": cube,
    "matrix.pak3d": matrix,
    "bad-two-roots.pak3d": bad_two_roots,
    "bad-unknown-clip.pak3d": bad_unknown_clip,
    "bad-layer-name.pak3d": bad_layer_name,
    "bad-collider-without-mesh.pak3d": bad_collider_without_mesh,
    "bad-extras-type.pak3d": bad_extras_type,
    "skinned.pak3d": skinned,
    "lenient-unnormalised-weights.pak3d": lenient_unnormalised_weights,
    "hostile-accessor.pak3d": hostile_accessor,
    "hostile-joint-index.pak3d": hostile_joint_index,
    "hostile-short-inverse-bind.pak3d": hostile_short_inverse_bind,
    "hostile-sparse-index.pak3d": hostile_sparse_index,
    "hostile-external-buffer.pak3d": ExternalBuffer,
    "hostile-deep-extras.pak3d": DeepExtras,
    "hostile-long-paths.pak3d": hostile_long_paths,
    "hostile-huge-count.pak3d": lambda: HugeCount("mesh"),
    "hostile-huge-sampler.pak3d": lambda: HugeCount("animation"),
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, make in PACKAGES.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(make().to_bytes())
        print(os.path.join(out_dir, name))


if __name__ == "__main__":
    main(sys.argv[1])
