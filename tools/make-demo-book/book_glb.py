"""Low-poly building blocks for the demo book's model packages.

BookGlb extends the shared GLB writer (tools/make-fixtures/glb.py) with what
picture-book models need and test fixtures do not: coloured materials,
flat-shaded convex shapes with normals, nodes added top-down under a parent,
and clips that key translation, rotation and scale relative to a node's rest
pose. The file format itself stays the shared writer's.

Coordinates are glTF's: +Y up, +Z forward. Rotations are given as Euler
degrees (x, y, z) and applied about z, then x, then y, like the player's.

Units: the packages are written in page widths. The player's world unit is
the millimetre and a page's target object is scaled by the page's printed
width, so a model placed on a page at scale 1 and 1 unit long spans the
page. The model functions draw in smaller units, DRAWING_UNITS_PER_PAGE of
them to a page width (whole numbers are easier to read and edit than
fractions); BookGlb divides every length by that: mesh positions, node
translations, box colliders and the offsets of "move" keys. Angles and scale
factors have no unit and are written as given.
"""

import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make-fixtures"))

from glb import Glb  # noqa: E402  (the shared writer, found through the path above)

# Drawing units to a page width: an actor drawn 120 to 320 units long is 0.3
# to 0.8 page widths.
DRAWING_UNITS_PER_PAGE = 400.0


def quat_axis(axis, degrees):
    h = math.radians(degrees) / 2
    s = math.sin(h)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(h))


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def euler(x=0.0, y=0.0, z=0.0):
    """Quaternion (x, y, z, w) of Euler degrees: about z, then x, then y."""
    q = quat_mul(quat_axis((0, 1, 0), y), quat_mul(quat_axis((1, 0, 0), x), quat_axis((0, 0, 1), z)))
    n = math.sqrt(sum(c * c for c in q))
    q = tuple(c / n for c in q)
    return q if q[3] >= 0 else tuple(-c for c in q)


def _sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _unit(v):
    n = math.sqrt(_dot(v, v))
    return (v[0] / n, v[1] / n, v[2] / n)


# ---- convex shapes: lists of triangles (three points each) ---------------

def _faces_to_tris(points, faces):
    tris = []
    for f in faces:
        for i in range(1, len(f) - 1):
            tris.append((points[f[0]], points[f[i]], points[f[i + 1]]))
    return tris


def box(lo, hi):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    p = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
         (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    return _faces_to_tris(p, [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4),
                              (3, 7, 6, 2), (0, 4, 7, 3), (1, 2, 6, 5)])


def _axis_frame(axis):
    """Two unit vectors perpendicular to `axis` ("x", "y" or "z")."""
    return {"x": ((0, 1, 0), (0, 0, 1)), "y": ((0, 0, 1), (1, 0, 0)), "z": ((1, 0, 0), (0, 1, 0))}[axis]


def _ring(center, axis, radius, sides, phase=0.0):
    u, v = _axis_frame(axis)
    out = []
    for i in range(sides):
        a = 2 * math.pi * i / sides + phase
        c, s = math.cos(a) * radius, math.sin(a) * radius
        out.append((center[0] + u[0] * c + v[0] * s, center[1] + u[1] * c + v[1] * s,
                    center[2] + u[2] * c + v[2] * s))
    return out


def _along(center, axis, d):
    k = "xyz".index(axis)
    p = list(center)
    p[k] += d
    return tuple(p)


def frustum(center, axis, length, r0, r1, sides=8):
    """A prism (r0 == r1), a tapered prism or, with r1 == 0, a cone, from
    `center` along +axis by `length` (negative: along -axis)."""
    a = _ring(center, axis, r0, sides, math.pi / sides)
    end = _along(center, axis, length)
    tris = []
    if r1 > 0:
        b = _ring(end, axis, r1, sides, math.pi / sides)
        for i in range(sides):
            j = (i + 1) % sides
            tris += [(a[i], a[j], b[j]), (a[i], b[j], b[i])]
        tris += [(b[0], b[i], b[i + 1]) for i in range(1, sides - 1)]
    else:
        tris += [(a[i], a[(i + 1) % sides], end) for i in range(sides)]
    tris += [(a[0], a[i + 1], a[i]) for i in range(1, sides - 1)]
    return tris


def ellipsoid(center, radii, rings=5, segments=8):
    """A low-poly ellipsoid: `rings` bands of `segments` facets."""
    cx, cy, cz = center
    rx, ry, rz = radii
    top, bottom = (cx, cy + ry, cz), (cx, cy - ry, cz)
    bands = []
    for r in range(1, rings):
        t = math.pi * r / rings
        y, s = math.cos(t), math.sin(t)
        bands.append([(cx + rx * s * math.cos(2 * math.pi * k / segments), cy + ry * y,
                       cz + rz * s * math.sin(2 * math.pi * k / segments)) for k in range(segments)])
    tris = []
    for k in range(segments):
        j = (k + 1) % segments
        tris.append((top, bands[0][k], bands[0][j]))
        tris.append((bottom, bands[-1][j], bands[-1][k]))
        for b in range(len(bands) - 1):
            tris += [(bands[b][k], bands[b + 1][k], bands[b + 1][j]), (bands[b][k], bands[b + 1][j], bands[b][j])]
    return tris


def wedge(lo, hi):
    """A box whose top face slopes down from -z to +z (a ramp, a roof, a
    wing's profile): the +z edge of the top lies at the bottom."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    p = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0), (x0, y0, z1), (x1, y0, z1)]
    return _faces_to_tris(p, [(0, 3, 2, 1), (0, 1, 5, 4), (3, 4, 5, 2), (0, 4, 3), (1, 2, 5)])


class BookGlb(Glb):
    """A Glb with materials, shaded shapes, top-down nodes and rest-relative
    clips. Nodes are referred to by index, as in the base class."""

    def __init__(self, units_per_page=DRAWING_UNITS_PER_PAGE):
        """`units_per_page`: drawing units to one written unit (a page width
        for a model placed on a page at scale 1)."""
        super().__init__(generator="quandelle make-demo-book")
        self._unit = 1.0 / units_per_page
        self.doc["materials"] = []
        self._materials = {}
        self._rest = {}

    def length(self, v):
        """A length or a point in drawing units, in written units. Rounded to
        1e-7 so that node translations read cleanly in the JSON (a float32
        vertex is coarser than that anyway)."""
        if isinstance(v, (int, float)):
            return round(v * self._unit, 7)
        return tuple(round(c * self._unit, 7) for c in v)

    def material(self, rgb):
        """The material of a base colour (r, g, b) in 0..1; one per colour."""
        key = tuple(round(c, 4) for c in rgb)
        if key not in self._materials:
            self.doc["materials"].append({
                "name": "c%02x%02x%02x" % tuple(int(c * 255 + 0.5) for c in key),
                "pbrMetallicRoughness": {"baseColorFactor": list(key) + [1.0],
                                         "metallicFactor": 0.0, "roughnessFactor": 0.9}})
            self._materials[key] = len(self.doc["materials"]) - 1
        return self._materials[key]

    def shape_mesh(self, name, rgb, *shapes):
        """One flat-shaded mesh of convex shapes (triangle lists), all in
        one colour. Each triangle is turned to face away from its shape's
        centre, so the winding of the shape functions does not matter."""
        positions, normals = [], []
        for tris in shapes:
            pts = [p for t in tris for p in t]
            centre = tuple(sum(p[i] for p in pts) / len(pts) for i in range(3))
            for a, b, c in tris:
                n = _cross(_sub(b, a), _sub(c, a))
                if _dot(n, n) < 1e-12:
                    continue  # a degenerate facet
                mid = tuple((a[i] + b[i] + c[i]) / 3 for i in range(3))
                if _dot(n, _sub(mid, centre)) < 0:
                    b, c = c, b
                    n = (-n[0], -n[1], -n[2])
                n = _unit(n)
                positions += [self.length(a), self.length(b), self.length(c)]
                normals += [n, n, n]
        pos = self.floats(positions, "VEC3", target=34962)
        nrm = self.floats(normals, "VEC3", target=34962, bounds=False)
        idx = self.indices(list(range(len(positions))))
        self.doc["meshes"].append({"name": name, "primitives": [
            {"attributes": {"POSITION": pos, "NORMAL": nrm}, "indices": idx, "mode": 4,
             "material": self.material(rgb)}]})
        return len(self.doc["meshes"]) - 1

    def add(self, parent, name, mesh=None, at=None, rot=None, scale=None, **extras):
        """A node under `parent` (None: a root) at translation `at`, Euler
        rotation `rot` and `scale`; keyword arguments become node extras
        (`active`, `collider`, `clips`, `tag`, `layer`). Lengths (`at`, and a
        box collider's `center` and `size`) are in drawing units."""
        at = self.length(at) if at is not None else None
        collider = extras.get("collider")
        if isinstance(collider, dict):
            extras["collider"] = {k: (list(self.length(v)) if k in ("center", "size") else v)
                                  for k, v in collider.items()}
        rotation = euler(*rot) if rot else None
        index = self.node(name, mesh=mesh, translation=at, rotation=rotation, scale=scale,
                          extras=extras or None)
        if parent is not None:
            self.doc["nodes"][parent].setdefault("children", []).append(index)
        self._rest[index] = (tuple(at or (0, 0, 0)), tuple(rot or (0, 0, 0)), tuple(scale or (1, 1, 1)))
        return index

    def clip(self, name, *channels):
        """An animation. Each channel is (node, property, times, keys) with
        property "move" (offsets in drawing units added to the rest
        translation), "turn"
        (Euler degrees added to the rest rotation) or "size" (factors of the
        rest scale). The clip's length is its last key time."""
        samplers, targets = [], []
        for node, prop, times, keys in channels:
            if len(times) != len(keys):
                raise ValueError("%s: %d times, %d keys" % (name, len(times), len(keys)))
            at, rot, scale = self._rest[node]
            if prop == "move":
                values = [tuple(at[i] + self.length(k)[i] for i in range(3)) for k in keys]
                path, type_ = "translation", "VEC3"
            elif prop == "turn":
                values = [euler(*(rot[i] + k[i] for i in range(3))) for k in keys]
                path, type_ = "rotation", "VEC4"
            elif prop == "size":
                values = [tuple(scale[i] * k[i] for i in range(3)) for k in keys]
                path, type_ = "scale", "VEC3"
            else:
                raise ValueError("%s: unknown property %r" % (name, prop))
            t = self.floats([(x,) for x in times], "SCALAR")
            v = self.floats(values, type_, bounds=False)
            samplers.append({"input": t, "output": v, "interpolation": "LINEAR"})
            targets.append({"node": node, "path": path})
        self.doc["animations"].append({
            "name": name, "samplers": samplers,
            "channels": [{"sampler": i, "target": t} for i, t in enumerate(targets)]})
        return name

    def finish(self, root):
        self.scene([root])
        return self.to_bytes()


def clip_lengths(glb_bytes):
    """Clip name -> length (last key time), read back from a package; used to
    print the summary and to check the lengths the book promises."""
    import json
    (json_len,) = struct.unpack_from("<I", glb_bytes, 12)
    doc = json.loads(glb_bytes[20:20 + json_len])
    (bin_len,) = struct.unpack_from("<I", glb_bytes, 20 + json_len)
    bin_ = glb_bytes[28 + json_len:28 + json_len + bin_len]
    out = {}
    for a in doc.get("animations", []):
        last = 0.0
        for s in a["samplers"]:
            acc = doc["accessors"][s["input"]]
            view = doc["bufferViews"][acc["bufferView"]]
            off = view["byteOffset"] + acc.get("byteOffset", 0)
            times = struct.unpack_from("<%df" % acc["count"], bin_, off)
            last = max(last, max(times))
        out[a["name"]] = round(last, 3)
    return doc, out
