"""A small glTF 2.0 binary (GLB) writer for test and demo packages.

Builds the JSON document and one binary buffer by plain struct packing; the
files it writes are checked with the Khronos validator by the tools that call
it (see make-fixtures). Coordinates are glTF's own (right-handed, +Y up, +Z
forward, -X right); the player mirrors X when it loads a package.
"""

import json
import struct


class Glb:
    def __init__(self, generator="quandelle make-fixtures"):
        self.doc = {"asset": {"version": "2.0", "generator": generator},
                    "buffers": [], "bufferViews": [], "accessors": [],
                    "meshes": [], "nodes": [], "animations": [], "scenes": []}
        self.bin = bytearray()

    # ---- raw data -------------------------------------------------------

    def _view(self, data, target=None):
        while len(self.bin) % 4:
            self.bin.append(0)
        view = {"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)}
        if target:
            view["target"] = target
        self.bin.extend(data)
        self.doc["bufferViews"].append(view)
        return len(self.doc["bufferViews"]) - 1

    def _accessor(self, view, component_type, count, type_, min_=None, max_=None):
        acc = {"bufferView": view, "componentType": component_type, "count": count, "type": type_}
        if min_ is not None:
            acc["min"] = min_
            acc["max"] = max_
        self.doc["accessors"].append(acc)
        return len(self.doc["accessors"]) - 1

    def floats(self, rows, type_, target=None, bounds=True):
        """An accessor of float rows (tuples of 1, 2, 3 or 4 numbers)."""
        width = len(rows[0])
        data = b"".join(struct.pack("<%df" % width, *r) for r in rows)
        view = self._view(data, target)
        mins = [min(r[i] for r in rows) for i in range(width)] if bounds else None
        maxs = [max(r[i] for r in rows) for i in range(width)] if bounds else None
        return self._accessor(view, 5126, len(rows), type_, mins, maxs)

    def ints(self, rows, type_, component_type=5121, target=None):
        """An accessor of unsigned integer rows (JOINTS_0: bytes 5121 or
        shorts 5123)."""
        fmt = {5121: "B", 5123: "H"}[component_type]
        width = len(rows[0])
        data = b"".join(struct.pack("<%d%s" % (width, fmt), *r) for r in rows)
        while len(data) % 4:
            data += b"\0"
        return self._accessor(self._view(data, target), component_type, len(rows), type_)

    def indices(self, values):
        data = struct.pack("<%dH" % len(values), *values)
        view = self._view(data, 34963)  # ELEMENT_ARRAY_BUFFER
        return self._accessor(view, 5123, len(values), "SCALAR")

    # ---- content --------------------------------------------------------

    def box_mesh(self, name, lo, hi):
        """A closed box from corner `lo` to corner `hi`, counter-clockwise
        front faces seen from outside (glTF's winding)."""
        (x0, y0, z0), (x1, y1, z1) = lo, hi
        corners = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
                   (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
        faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4),
                 (3, 7, 6, 2), (0, 4, 7, 3), (1, 2, 6, 5)]
        tris = []
        for a, b, c, d in faces:
            tris += [a, b, c, a, c, d]
        pos = self.floats(corners, "VEC3", target=34962)  # ARRAY_BUFFER
        idx = self.indices(tris)
        self.doc["meshes"].append({"name": name, "primitives": [
            {"attributes": {"POSITION": pos}, "indices": idx, "mode": 4}]})
        return len(self.doc["meshes"]) - 1

    def node(self, name, children=(), mesh=None, translation=None, rotation=None,
             scale=None, matrix=None, extras=None):
        n = {"name": name}
        if matrix:
            n["matrix"] = list(matrix)
        if children:
            n["children"] = list(children)
        if mesh is not None:
            n["mesh"] = mesh
        if translation:
            n["translation"] = list(translation)
        if rotation:
            n["rotation"] = list(rotation)
        if scale:
            n["scale"] = list(scale)
        if extras:
            n["extras"] = extras
        self.doc["nodes"].append(n)
        return len(self.doc["nodes"]) - 1

    def translation_clip(self, name, node, times, points):
        """An animation that moves `node` through `points` at `times`; its
        length is the last time."""
        t = self.floats([(x,) for x in times], "SCALAR")
        v = self.floats(points, "VEC3", bounds=False)
        self.doc["animations"].append({
            "name": name,
            "samplers": [{"input": t, "output": v, "interpolation": "LINEAR"}],
            "channels": [{"sampler": 0, "target": {"node": node, "path": "translation"}}]})

    def mesh(self, name, positions, indices, attributes=None, targets=None, weights=None):
        """A triangle mesh from glTF-axes positions; `attributes` adds
        accessors by name (JOINTS_0, WEIGHTS_0, ...), `targets` morph targets
        as lists of position displacements, `weights` their defaults."""
        attrs = {"POSITION": self.floats(positions, "VEC3", target=34962)}
        attrs.update(attributes or {})
        prim = {"attributes": attrs, "indices": self.indices(indices), "mode": 4}
        if targets:
            prim["targets"] = [{"POSITION": self.floats(t, "VEC3", target=34962)} for t in targets]
        mesh = {"name": name, "primitives": [prim]}
        if weights is not None:
            mesh["weights"] = list(weights)
        self.doc["meshes"].append(mesh)
        return len(self.doc["meshes"]) - 1

    def skin(self, name, joints, inverse_bind, skeleton=None):
        """A skin over the nodes `joints`; `inverse_bind` one column-major
        4x4 matrix (16 numbers) per joint."""
        skin = {"name": name, "joints": list(joints),
                "inverseBindMatrices": self.floats([tuple(m) for m in inverse_bind], "MAT4", bounds=False)}
        if skeleton is not None:
            skin["skeleton"] = skeleton
        self.doc.setdefault("skins", []).append(skin)
        return len(self.doc["skins"]) - 1

    def animation(self, name, channels):
        """An animation of (node, path, interpolation, times, rows) channels:
        rows are tuples (one per key; three per key, in-tangent, value and
        out-tangent, for CUBICSPLINE; one number per morph target and key for
        "weights")."""
        samplers, targets = [], []
        for node, path, interpolation, times, rows in channels:
            t = self.floats([(x,) for x in times], "SCALAR")
            type_ = {1: "SCALAR", 3: "VEC3", 4: "VEC4"}[len(rows[0])]
            v = self.floats(rows, type_, bounds=False)
            samplers.append({"input": t, "output": v, "interpolation": interpolation})
            targets.append({"node": node, "path": path})
        self.doc["animations"].append({
            "name": name, "samplers": samplers,
            "channels": [{"sampler": i, "target": t} for i, t in enumerate(targets)]})

    def scene(self, roots):
        self.doc["scenes"].append({"nodes": list(roots)})
        self.doc["scene"] = len(self.doc["scenes"]) - 1

    # ---- output ---------------------------------------------------------

    def to_bytes(self, buffer_uri=None):
        """The GLB file; `buffer_uri` makes the buffer an external file (for
        hostile test packages only)."""
        doc = {k: v for k, v in self.doc.items() if v != []}
        while len(self.bin) % 4:
            self.bin.append(0)
        if self.bin:
            doc["buffers"] = [{"byteLength": len(self.bin)}]
            if buffer_uri:
                doc["buffers"][0]["uri"] = buffer_uri
        text = json.dumps(doc, separators=(",", ":"), sort_keys=True).encode()
        text += b" " * (-len(text) % 4)
        out = bytearray()
        out += struct.pack("<4sII", b"glTF", 2, 0)
        out += struct.pack("<I4s", len(text), b"JSON") + text
        if self.bin:
            out += struct.pack("<I4s", len(self.bin), b"BIN\0") + self.bin
        struct.pack_into("<I", out, 8, len(out))
        return bytes(out)
