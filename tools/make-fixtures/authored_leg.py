"""Makes tests/fixtures/models/authored-leg.pak3d the way an author makes a
model: in Blender, exported by its own glTF exporter. Run by
make-authored-fixture as `blender -b --factory-startup --python authored_leg.py -- OUT`.

The model: an armature "Leg" with the bones Hip and Knee, a skinned mesh
"Shin" (a square column weighted to both bones, with a shape key "Bulge" and
a small texture), an empty "tx" that starts inactive, and two actions that
start at frame 1, as Blender's do: WALK bends the knee and STANDBY sways the
hip. Booleans go in as custom properties, which the exporter writes as 1 or
0.
"""

import math
import sys

import bmesh
import bpy

out = sys.argv[sys.argv.index("--") + 1]

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
scene.render.fps = 24
scene.frame_start, scene.frame_end = 1, 25

# ---- armature: Hip (z 1 -> 0.5) > Knee (z 0.5 -> 0), Blender's Z up ----------
arm_data = bpy.data.armatures.new("Leg")
rig = bpy.data.objects.new("Leg", arm_data)
scene.collection.objects.link(rig)
bpy.context.view_layer.objects.active = rig
bpy.ops.object.mode_set(mode="EDIT")
hip = arm_data.edit_bones.new("Hip")
hip.head, hip.tail = (0, 0, 1), (0, 0, 0.5)
knee = arm_data.edit_bones.new("Knee")
knee.head, knee.tail = (0, 0, 0.5), (0, 0, 0)
knee.parent = hip
knee.use_connect = True
bpy.ops.object.mode_set(mode="OBJECT")
rig["tag"] = "Actor"

# ---- the shin: a square column, 0.1 wide, rows at z = 1, 0.5, 0 -------------
mesh = bpy.data.meshes.new("Shin")
bm = bmesh.new()
rows = []
for z in (1.0, 0.5, 0.0):
    rows.append([bm.verts.new((x, y, z)) for x, y in ((-0.05, -0.05), (0.05, -0.05), (0.05, 0.05), (-0.05, 0.05))])
for upper, lower in zip(rows, rows[1:]):
    for i in range(4):
        j = (i + 1) % 4
        bm.faces.new((upper[i], lower[i], lower[j], upper[j]))
bm.faces.new(list(reversed(rows[0])))
bm.faces.new(rows[-1])
uv = bm.loops.layers.uv.new("UVMap")
for face in bm.faces:
    for loop in face.loops:
        co = loop.vert.co
        loop[uv].uv = ((co.x + co.y + 0.1) * 5, co.z)
bm.to_mesh(mesh)
bm.free()
shin = bpy.data.objects.new("Shin", mesh)
scene.collection.objects.link(shin)
shin.parent = rig
shin["collider"] = True   # stored as 1: a boolean custom property
shin["tag"] = "Body"

# Every vertex on the hip above the knee, on the knee below, shared at it.
groups = {name: shin.vertex_groups.new(name=name) for name in ("Hip", "Knee")}
for v in mesh.vertices:
    if v.co.z > 0.75:
        groups["Hip"].add([v.index], 1.0, "REPLACE")
    elif v.co.z > 0.25:
        groups["Hip"].add([v.index], 0.5, "REPLACE")
        groups["Knee"].add([v.index], 0.5, "REPLACE")
    else:
        groups["Knee"].add([v.index], 1.0, "REPLACE")
modifier = shin.modifiers.new("Armature", "ARMATURE")
modifier.object = rig

# A shape key that pushes the middle row out.
shin.shape_key_add(name="Basis")
bulge = shin.shape_key_add(name="Bulge")
for i, v in enumerate(mesh.vertices):
    if 0.25 < v.co.z < 0.75:
        bulge.data[i].co = (v.co.x * 2, v.co.y * 2, v.co.z)

# ---- a small texture: 4 x 4 checks of red and white ---------------------------
image = bpy.data.images.new("checks", 4, 4)
pixels = []
for y in range(4):
    for x in range(4):
        pixels += (1, 0.1, 0.1, 1) if (x + y) % 2 else (1, 1, 1, 1)
image.pixels = pixels
image.pack()
material = bpy.data.materials.new("Skin")
material.use_nodes = True
bsdf = material.node_tree.nodes["Principled BSDF"]
texture = material.node_tree.nodes.new("ShaderNodeTexImage")
texture.image = image
material.node_tree.links.new(texture.outputs["Color"], bsdf.inputs["Base Color"])
mesh.materials.append(material)

# ---- an effect that starts hidden ---------------------------------------------
tx = bpy.data.objects.new("tx", None)
scene.collection.objects.link(tx)
tx.parent = rig
tx.location = (0, 0, 1.2)
tx["active"] = False  # stored as 0

# ---- actions, from frame 1 ------------------------------------------------------
rig.animation_data_create()
pose_knee = rig.pose.bones["Knee"]
pose_hip = rig.pose.bones["Hip"]
for b in (pose_knee, pose_hip):
    b.rotation_mode = "QUATERNION"


def action(name, keys):
    act = bpy.data.actions.new(name)
    rig.animation_data.action = act
    for frame, knee_degrees, hip_sway in keys:
        pose_knee.rotation_quaternion = (math.cos(math.radians(knee_degrees) / 2),
                                         math.sin(math.radians(knee_degrees) / 2), 0, 0)
        pose_knee.keyframe_insert("rotation_quaternion", frame=frame)
        pose_hip.location = (hip_sway, 0, 0)
        pose_hip.keyframe_insert("location", frame=frame)
    track = rig.animation_data.nla_tracks.new()
    track.name = name
    track.strips.new(name, keys[0][0], act)
    rig.animation_data.action = None


action("WALK", [(1, 0, 0), (13, 90, 0), (25, 0, 0)])
action("STANDBY", [(1, 0, 0), (25, 0, 0.1), (49, 0, 0)])

bpy.ops.export_scene.gltf(filepath=out, export_format="GLB", export_extras=True, export_yup=True,
                          export_animations=True, export_skins=True, export_morph=True,
                          export_nla_strips=True, export_force_sampling=False, export_apply=False)
