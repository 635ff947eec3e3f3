"""Writes the model packages the engine tests load (tests/fixtures/models).

  rex.pak3d        an actor with every node convention: tags, layers by
                   number and name, inactive nodes, mesh and explicit
                   colliders, clips on the root and on a child
  cube.pak3d       one node with a mesh and nothing else
  matrix.pak3d     a node posed by a matrix instead of translation, rotation
                   and scale
  bad-*.pak3d      valid glTF that breaks a package convention, one each
  hostile-*.pak3d  files a package must never be: reads outside the buffer,
                   references to local files (not valid glTF, so not
                   validated)
"""

import math
import os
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


def hostile_accessor():
    g = Glb()
    mesh = g.box_mesh("cube", (0, 0, 0), (1, 1, 1))
    g.doc["accessors"][0]["count"] = 1000  # 8 vertices in the buffer
    g.scene([g.node("Cube", mesh=mesh)])
    return g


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
    "hostile-accessor.pak3d": hostile_accessor,
    "hostile-external-buffer.pak3d": ExternalBuffer,
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, make in PACKAGES.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(make().to_bytes())
        print(os.path.join(out_dir, name))


if __name__ == "__main__":
    main(sys.argv[1])
