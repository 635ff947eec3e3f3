/*
 * Decodes a glTF binary into a package of node templates, meshes, skins and clips, and builds
 * scene objects from it. FromBytes parses the file and walks the node tree first, because the
 * paths, mesh uses and clip claims found there decide what is read next: meshes, then skins, then
 * clips. Positions, rotations and matrices are mirrored into the engine's axes during reading, so
 * that building only replays the templates. A package made by ShareOf has no templates and builds
 * through the decoded package it holds. Process-wide byte counters follow what is alive.
 */
#include "platform/media/model_package.h"

#include <malloc.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/core/engine.h"
#include "platform/core/layers.h"
#include "platform/media/gltf_accessors.h"
#include "platform/media/model_cache.h"
#include "platform/core/physics.h"
#include "platform/core/worker_pool.h"
#include "platform/media/renderer.h"

namespace quandelle {

// The template from which BuildNode makes one scene object, already in the engine's axes. `mesh`
// is the glTF mesh index and also the index into meshes_, which has a slot for every glTF mesh; -1
// means none.
struct ModelPackage::Node {
  std::string name;
  std::string tag;  // empty: the engine's default tag
  int layer = 0;
  bool active = true;
  Vec3 position;
  Quat rotation;
  Vec3 scale{1, 1, 1};
  int mesh = -1;
  bool collider = false;
  bool colliderFromMesh = false;  // "collider": true
  Vec3 colliderCenter;
  Vec3 colliderSize;
  std::vector<size_t> clips;     // indices into clips_
  std::vector<size_t> children;  // indices into nodes_
  std::string path;              // from the root, as animation channels name it
  int skin = -1;                 // index into skins_
  std::vector<float> weights;    // morph weights (the node's own, else its mesh's)
};

namespace {

// Atomic because meshes and packages may be made and destroyed on different threads. Each object
// stores the amount it added and later takes off that same amount, so the counters return to where
// they were.
std::atomic<size_t> liveMeshBytes{0};
std::atomic<size_t> liveTemplateBytes{0};

// A tree deeper than this is taken for a hostile file, not a model.
constexpr int kMaxDepth = 256;

// The parser recurses on JSON nesting (and so runs out of stack on a file
// nested thousands deep); glTF itself needs about 8 levels, extras and
// extensions get the rest.
constexpr int kMaxJsonDepth = 64;

std::runtime_error Error(const std::string& source, const std::string& what) { return PackageError(source, what); }

// glTF is right-handed with -X to the right; the engine is left-handed with
// +X to the right. Mirroring X maps one onto the other: points and
// directions negate x, rotations keep their x and negate y and z.
Vec3 MirrorPoint(Vec3 v) { return {-v.x, v.y, v.z}; }
// A turn of +90 degrees about y, (0, 0.707, 0, 0.707), becomes (0, -0.707, 0, 0.707), a turn of
// -90 degrees.
Quat MirrorRotation(Quat q) { return {q.x, -q.y, -q.z, q.w}; }
// A transform conjugated by the mirror: M * m * M with M = diag(-1, 1, 1, 1).
Mat4 MirrorMatrix(Mat4 m) {
  // The left factor negates row 0 and the right one column 0. Element (0, 0) is negated twice and
  // keeps its sign, while the x translation at (0, 3) changes it.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if ((r == 0) != (c == 0)) m.At(r, c) = -m.At(r, c);
  return m;
}


// tinygltf decodes images by default; packages are drawn without textures
// for now, so embedded images are accepted and skipped.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
               void*) {
  // True lets the parser go on with the picture undecoded. ReadMaterials decodes it later from the
  // image's buffer view.
  return true;
}

// A package is one self-contained file: references to other files are
// refused, so a hostile package cannot make the player read local files.
// Every file "exists" so that the parser goes on to the read, which refuses
// with a message that says why.
bool AnyFileExists(const std::string&, void*) { return true; }
// Nothing is expanded in the path, so the refusal names it as the parser asked for it.
std::string SamePath(const std::string& path, void*) { return path; }
// The message is appended to what the parser has already reported. FromBytes trims the final
// newline before it throws.
bool NoFileRead(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
  if (err) *err += "external file \"" + path + "\" refused: a package must be self-contained\n";
  return false;
}
bool NoFileWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing refused\n";
  return false;
}

// Refuses a GLB whose JSON chunk nests arrays and objects deeper than
// kMaxJsonDepth, before the parser sees it. Bytes that are no GLB are left
// to the parser to refuse.
void CheckJsonDepth(const std::vector<uint8_t>& bytes, const std::string& source) {
  // A GLB starts with a 12-byte file header and the 8-byte header of its first chunk, so the JSON
  // text begins at byte 20. The size test also keeps the subtraction below from wrapping.
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0) return;
  uint32_t length;
  std::memcpy(&length, bytes.data() + 12, 4);
  // The stated length is not relied on: a file of 100 bytes that claims a chunk of 4,000,000,000
  // is scanned up to byte 100.
  size_t end = 20 + std::min<size_t>(length, bytes.size() - 20);
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = 20; i < end; ++i) {
    char c = static_cast<char>(bytes[i]);
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The 64th open bracket still passes and the 65th is refused.
      if (++depth > kMaxJsonDepth)
        throw Error(source, "refused: JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at byte " +
                                std::to_string(i));
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Takes integers as well as fractions. The error has no node or package name; FromBytes adds both
// when it catches it.
Vec3 ReadVec3(const nlohmann::json& j, const std::string& where) {
  if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
    throw std::runtime_error(where + " must be an array of 3 numbers");
  return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}

// Builds the node's transform from its matrix or its TRS, in glTF's axes.
void NodePose(const tinygltf::Node& n, Vec3& t, Quat& r, Vec3& s) {
  // A matrix takes precedence over separate translation, rotation and scale. What the node does
  // not give keeps the value the caller put in, so t, r and s must hold defaults on entry.
  if (n.matrix.size() == 16) {
    const auto& m = n.matrix;  // column-major
    t = {float(m[12]), float(m[13]), float(m[14])};
    Vec3 c0{float(m[0]), float(m[1]), float(m[2])};
    Vec3 c1{float(m[4]), float(m[5]), float(m[6])};
    Vec3 c2{float(m[8]), float(m[9]), float(m[10])};
    // For a matrix made as T * R * S, the length of each column is the scale along that axis. The
    // lengths lose the sign, which the next line restores.
    s = {c0.Length(), c1.Length(), c2.Length()};
    // A negative determinant means the matrix mirrors, which no quaternion can express, so the
    // mirror goes into the x scale. Columns (2,0,0), (0,3,0), (0,0,-1) give the scale (-2, 3, 1),
    // and the divided columns are then a half turn about y, r = (0, 1, 0, 0).
    if (Vec3::Dot(Vec3::Cross(c0, c1), c2) < 0) s.x = -s.x;
    // A zero scale leaves its column at zero; dividing would fill the rotation with NaN.
    auto div = [](Vec3 v, float d) { return d != 0 ? v / d : v; };
    c0 = div(c0, s.x);
    c1 = div(c1, s.y);
    c2 = div(c2, s.z);
    // Rotation matrix (columns c0 c1 c2) to quaternion.
    float m00 = c0.x, m11 = c1.y, m22 = c2.z;
    float trace = m00 + m11 + m22;
    // Each branch first works out a component that is large enough to divide by, with k as four
    // times that component. A single formula would divide by almost zero for some rotations: at a
    // half turn w is 0. The identity has a trace of 3, so k = 4 and w = 1.
    if (trace > 0) {
      float k = std::sqrt(trace + 1.0f) * 2;
      r = {(c1.z - c2.y) / k, (c2.x - c0.z) / k, (c0.y - c1.x) / k, 0.25f * k};
    } else if (m00 > m11 && m00 > m22) {
      float k = std::sqrt(1.0f + m00 - m11 - m22) * 2;
      r = {0.25f * k, (c1.x + c0.y) / k, (c2.x + c0.z) / k, (c1.z - c2.y) / k};
    } else if (m11 > m22) {
      float k = std::sqrt(1.0f + m11 - m00 - m22) * 2;
      r = {(c1.x + c0.y) / k, 0.25f * k, (c2.y + c1.z) / k, (c2.x - c0.z) / k};
    } else {
      float k = std::sqrt(1.0f + m22 - m00 - m11) * 2;
      r = {(c2.x + c0.z) / k, (c2.y + c1.z) / k, 0.25f * k, (c0.y - c1.x) / k};
    }
    // Rounding, or a shear that a quaternion cannot hold, may leave the length off 1.
    r = r.Normalized();
    return;
  }
  if (n.translation.size() == 3) t = {float(n.translation[0]), float(n.translation[1]), float(n.translation[2])};
  if (n.rotation.size() == 4)
    r = Quat{float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]), float(n.rotation[3])}.Normalized();
  if (n.scale.size() == 3) s = {float(n.scale[0]), float(n.scale[1]), float(n.scale[2])};
}

// What a node's extras say, checked.
struct NodeExtras {
  std::string tag;
  int layer = 0;
  bool active = true;
  bool collider = false;
  bool colliderFromMesh = false;  // "collider": true
  Vec3 colliderCenter;            // glTF axes
  Vec3 colliderSize;
  // Names as the file lists them, repeats included. FromBytes turns them into indices and refuses
  // unknown ones.
  std::vector<std::string> clips;
};

// A boolean extra: true or false, or 1 or 0 as exporters write boolean
// custom properties; nothing for any other value.
std::optional<bool> Flag(const nlohmann::json& j) {
  if (j.is_boolean()) return j.get<bool>();
  // Only integers count: 1.0 is a floating-point number to the JSON library and gives nothing,
  // which the callers report as an error.
  if (j.is_number_integer() && (j == 0 || j == 1)) return j == 1;
  return std::nullopt;
}

// Throws std::runtime_error saying what is wrong, without the node's name.
NodeExtras ParseExtras(const std::string& json, bool hasMesh) {
  NodeExtras x;
  // A node without extras gets the defaults: no tag, layer 0, active, no collider and no clips.
  if (json.empty()) return x;
  nlohmann::json extras;
  try {
    extras = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    // FromBytes catches std::runtime_error, from which the JSON library's exceptions do not
    // derive. Without this conversion they would pass it by and lose the node's name.
    throw std::runtime_error(std::string("extras: ") + e.what());
  }
  if (!extras.is_object()) throw std::runtime_error("extras must be an object");
  if (auto it = extras.find("tag"); it != extras.end()) {
    if (!it->is_string()) throw std::runtime_error("\"tag\" must be a string");
    x.tag = it->get<std::string>();
  }
  if (auto it = extras.find("layer"); it != extras.end()) {
    if (it->is_number_integer()) {
      // Read as a wide integer so that the range is checked before narrowing: 4294967296 cast to a
      // 32-bit int first would pass as layer 0.
      auto v = it->get<long long>();
      if (v < 0 || v >= Layers::kCount) throw std::runtime_error("\"layer\" must be 0 to 31");
      x.layer = static_cast<int>(v);
    } else if (it->is_string()) {
      x.layer = Layers::NameToLayer(it->get<std::string>());
      if (x.layer < 0) throw std::runtime_error("no layer named \"" + it->get<std::string>() + "\"");
    } else {
      throw std::runtime_error("\"layer\" must be a layer number or name");
    }
  }
  if (auto it = extras.find("active"); it != extras.end()) {
    auto flag = Flag(*it);
    if (!flag) throw std::runtime_error("\"active\" must be true or false (or 1 or 0)");
    x.active = *flag;
  }
  if (auto it = extras.find("collider"); it != extras.end()) {
    if (auto flag = Flag(*it)) {
      // Only the wish is recorded, since the meshes are not read yet; FromBytes fills in the box
      // afterwards. A false leaves the node without a collider.
      if (*flag) {
        if (!hasMesh) throw std::runtime_error("\"collider\": true needs a mesh for its box");
        x.collider = x.colliderFromMesh = true;
      }
    } else if (it->is_object()) {
      if (!it->contains("size")) throw std::runtime_error("a collider box needs a \"size\"");
      x.colliderSize = ReadVec3(it->at("size"), "collider \"size\"");
      // A size is an extent without direction, so mirroring leaves it alone. The center is a
      // point, and FromBytes mirrors it.
      if (x.colliderSize.x < 0 || x.colliderSize.y < 0 || x.colliderSize.z < 0)
        throw std::runtime_error("collider \"size\" must not be negative");
      if (it->contains("center")) x.colliderCenter = ReadVec3(it->at("center"), "collider \"center\"");
      x.collider = true;
    } else {
      throw std::runtime_error("\"collider\" must be true, false (or 1, 0) or a box {\"center\", \"size\"}");
    }
  }
  if (auto it = extras.find("clips"); it != extras.end()) {
    if (!it->is_array()) throw std::runtime_error("\"clips\" must be an array of animation names");
    for (auto& c : *it) {
      if (!c.is_string()) throw std::runtime_error("\"clips\" must be an array of animation names");
      x.clips.push_back(c.get<std::string>());
    }
  }
  return x;
}

// Callers start with lo at +infinity and hi at -infinity, so the first point sets both corners.
void Expand(Vec3& lo, Vec3& hi, const Vec3& v) {
  lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
  hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
}

// Triangle lists, wound for the mirrored axes (each triangle's last two
// corners swap). Points and lines are not drawn.
std::vector<uint32_t> Triangles(const std::vector<uint32_t>& idx, int mode) {
  std::vector<uint32_t> out;
  if (mode < 0 || mode == TINYGLTF_MODE_TRIANGLES) {
    // Indices left over at the end are dropped: 7 indices give 2 triangles. The test adds to i
    // rather than subtracting from size(), which would wrap for lists shorter than 2.
    for (size_t i = 0; i + 2 < idx.size(); i += 3) out.insert(out.end(), {idx[i], idx[i + 2], idx[i + 1]});
  } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
    // In a strip every second triangle runs the other way round, so there the swap cancels out.
    // Indices 0 1 2 3 give 0 2 1 and then 1 2 3.
    for (size_t i = 0; i + 2 < idx.size(); ++i) {
      if (i % 2 == 0) out.insert(out.end(), {idx[i], idx[i + 2], idx[i + 1]});
      else out.insert(out.end(), {idx[i], idx[i + 1], idx[i + 2]});
    }
  } else if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
    // All triangles share the first corner: 0 1 2 3 gives 0 2 1 and 0 3 2.
    for (size_t i = 1; i + 1 < idx.size(); ++i) out.insert(out.end(), {idx[0], idx[i + 1], idx[i]});
  }
  // Any other mode ends here with an empty list, so the primitive keeps its vertices but has no
  // triangles.
  return out;
}

// JOINTS_0 and WEIGHTS_0: four joints a vertex, their weights normalised to
// add up to 1. Further sets (JOINTS_1, ...) are not read.
void ReadSkinAttributes(const tinygltf::Primitive& gp, GltfAccessors& accessors, const std::string& where,
                        MeshAsset::Primitive& prim) {
  auto joints = gp.attributes.find("JOINTS_0");
  auto weights = gp.attributes.find("WEIGHTS_0");
  // A primitive with neither attribute is not skinned, and its joints and weights stay empty.
  if (joints == gp.attributes.end() && weights == gp.attributes.end()) return;
  if (joints == gp.attributes.end() || weights == gp.attributes.end())
    throw Error(accessors.Source(), where + ": JOINTS_0 and WEIGHTS_0 come together");
  const tinygltf::Accessor& ja = accessors.Get(joints->second, where + " JOINTS_0");
  // Floats would scale normalised integers to 0..1, and joint 3 stored as a byte would become
  // 3/255 and then joint 0. Plain bytes and shorts pass through a float exactly.
  if ((ja.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
       ja.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) ||
      ja.normalized)
    throw Error(accessors.Source(), where + " JOINTS_0: joints must be unsigned bytes or shorts");
  std::vector<float> j = accessors.Floats(joints->second, 4, where + " JOINTS_0");
  std::vector<float> w = accessors.Floats(weights->second, 4, where + " WEIGHTS_0");
  if (j.size() != prim.positions.size() * 4 || w.size() != j.size())
    throw Error(accessors.Source(), where + ": JOINTS_0 and WEIGHTS_0 must have one element per vertex");
  prim.joints.resize(prim.positions.size());
  prim.weights.resize(prim.positions.size());
  for (size_t v = 0; v < prim.positions.size(); ++v) {
    float sum = 0;
    for (int k = 0; k < 4; ++k) {
      // Whether the joint exists cannot be checked here, because the mesh does not know its skin.
      // FromBytes checks it for each node that pairs the two.
      prim.joints[v][k] = static_cast<uint16_t>(j[v * 4 + k]);
      float x = w[v * 4 + k];
      // The finite test is needed beside the sign test, since NaN is not less than 0 and would
      // spread through the sum.
      if (!std::isfinite(x) || x < 0)
        throw Error(accessors.Source(), where + " WEIGHTS_0: weights must be finite and not negative");
      prim.weights[v][k] = x;
      sum += x;
    }
    // Weights 2, 1, 1, 0 become 0.5, 0.25, 0.25, 0. A vertex whose weights are all zero keeps
    // them, as dividing by 0 would give NaN.
    if (sum > 0)
      for (float& x : prim.weights[v]) x /= sum;
  }
}

// Displacements of the positions and normals, per morph target, mirrored
// like the vertices.
void ReadMorphTargets(const tinygltf::Primitive& gp, GltfAccessors& accessors, const std::string& where,
                      MeshAsset::Primitive& prim) {
  // A target with neither attribute is still added, with empty lists, so that target t keeps
  // belonging to weight t.
  for (size_t t = 0; t < gp.targets.size(); ++t) {
    MeshAsset::Primitive::MorphTarget target;
    for (const char* attribute : {"POSITION", "NORMAL"}) {
      auto it = gp.targets[t].find(attribute);
      if (it == gp.targets[t].end()) continue;
      std::string what = where + " morph target " + std::to_string(t) + " " + attribute;
      std::vector<float> v = accessors.Floats(it->second, 3, what);
      if (v.size() != prim.positions.size() * 3)
        throw Error(accessors.Source(), what + ": one element per vertex expected");
      auto& out = attribute[0] == 'P' ? target.positions : target.normals;
      out.reserve(prim.positions.size());
      for (size_t i = 0; i + 2 < v.size(); i += 3) out.push_back(MirrorPoint({v[i], v[i + 1], v[i + 2]}));
    }
    prim.targets.push_back(std::move(target));
  }
}

// The caller has checked `index`, and `materials` must follow the glTF order. Primitives without
// positions are left out, so the result may have fewer than the file, or none. Index lists are
// checked against the vertex count of their own primitive.
std::shared_ptr<MeshAsset> ReadMesh(const tinygltf::Model& model, GltfAccessors& accessors, int index,
                                    const std::vector<std::shared_ptr<const Material>>& materials) {
  const tinygltf::Mesh& gm = model.meshes[static_cast<size_t>(index)];
  std::string name = gm.name.empty() ? "mesh" + std::to_string(index) : gm.name;
  std::string where = "mesh \"" + name + "\"";
  std::vector<MeshAsset::Primitive> prims;
  // Inverted on purpose: if no primitive has a position, lo stays above hi, which the test after
  // the loop recognises.
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const auto& gp : gm.primitives) {
    auto pos = gp.attributes.find("POSITION");
    if (pos == gp.attributes.end()) continue;
    MeshAsset::Primitive prim;
    std::vector<float> xyz = accessors.Floats(pos->second, 3, where + " POSITION");
    prim.positions.reserve(xyz.size() / 3);
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
      prim.positions.push_back(MirrorPoint({xyz[i], xyz[i + 1], xyz[i + 2]}));
    // Bounds from the accessor's min and max (required for POSITION), or
    // from the data when a file leaves them out.
    const tinygltf::Accessor& pa = accessors.Get(pos->second, where);
    if (pa.minValues.size() == 3 && pa.maxValues.size() == 3) {
      // Mirroring turns an x range of 1..3 into -3..-1, so the largest x belongs with the smallest
      // y and z to form the low corner.
      Expand(lo, hi, MirrorPoint({float(pa.maxValues[0]), float(pa.minValues[1]), float(pa.minValues[2])}));
      Expand(lo, hi, MirrorPoint({float(pa.minValues[0]), float(pa.maxValues[1]), float(pa.maxValues[2])}));
    } else {
      for (const Vec3& v : prim.positions) Expand(lo, hi, v);
    }
    if (auto nrm = gp.attributes.find("NORMAL"); nrm != gp.attributes.end()) {
      std::vector<float> v = accessors.Floats(nrm->second, 3, where + " NORMAL");
      // Normals that do not match the vertices in number are dropped, so the list is either empty
      // or has one for each vertex.
      if (v.size() == xyz.size())
        for (size_t i = 0; i + 2 < v.size(); i += 3) prim.normals.push_back(MirrorPoint({v[i], v[i + 1], v[i + 2]}));
    }
    if (auto uv = gp.attributes.find("TEXCOORD_0"); uv != gp.attributes.end()) {
      std::vector<float> v = accessors.Floats(uv->second, 2, where + " TEXCOORD_0");
      // The same rule as for normals. Texture coordinates are not mirrored, since they do not lie
      // in the model's space.
      if (v.size() / 2 == prim.positions.size())
        for (size_t i = 0; i + 1 < v.size(); i += 2) prim.uvs.push_back({v[i], v[i + 1]});
    }
    ReadSkinAttributes(gp, accessors, where, prim);
    ReadMorphTargets(gp, accessors, where, prim);
    // The mesh has one list of weights for all its primitives, so the number of targets must
    // agree. Comparing each with the first is enough.
    if (!prims.empty() && prims[0].targets.size() != prim.targets.size())
      throw Error(accessors.Source(), where + ": its primitives have different numbers of morph targets");
    std::vector<uint32_t> idx;
    if (gp.indices >= 0) {
      idx = accessors.Indices(gp.indices, prim.positions.size(), where + " indices");
    } else {
      // Without an index list the vertices are used in order: 0, 1, 2 and so on.
      idx.resize(prim.positions.size());
      for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint32_t>(i);
    }
    prim.indices = Triangles(idx, gp.mode);
    // A primitive that names no material, or one past the end, keeps the colour and material that
    // MeshAsset::Primitive starts with.
    if (gp.material >= 0 && static_cast<size_t>(gp.material) < model.materials.size()) {
      const auto& f = model.materials[static_cast<size_t>(gp.material)].pbrMetallicRoughness.baseColorFactor;
      if (f.size() == 4) prim.baseColor = {float(f[0]), float(f[1]), float(f[2]), float(f[3])};
      prim.material = materials[static_cast<size_t>(gp.material)];
    }
    prims.push_back(std::move(prim));
  }
  if (lo.x > hi.x) lo = hi = Vec3{};  // no positions at all
  // The weights the mesh's morph targets have when no clip moves them.
  size_t targets = prims.empty() ? 0 : prims[0].targets.size();
  // One weight per morph target, zero unless the file gives exactly that many. FromBytes takes the
  // size of this list as the mesh's number of targets.
  std::vector<float> weights(targets, 0.0f);
  if (gm.weights.size() == targets)
    for (size_t i = 0; i < targets; ++i) weights[i] = static_cast<float>(gm.weights[i]);
  return std::make_shared<MeshAsset>(name, std::move(prims), lo, hi, std::move(weights));
}

// Joints are kept as paths from the root rather than node numbers, because every instance looks
// them up in its own tree. `pathOf` must therefore cover the whole tree before a skin is read.
std::shared_ptr<SkinAsset> ReadSkin(const tinygltf::Model& model, GltfAccessors& accessors, int index,
                                    const std::map<int, std::string>& pathOf, const std::string& source) {
  const tinygltf::Skin& gs = model.skins[static_cast<size_t>(index)];
  std::string name = gs.name.empty() ? "skin" + std::to_string(index) : gs.name;
  std::string where = "skin \"" + name + "\"";
  if (gs.joints.empty()) throw Error(source, where + " has no joints");
  auto pathOfNode = [&](int node) {
    auto it = pathOf.find(node);
    if (it == pathOf.end())
      throw Error(source, where + ": node " + std::to_string(node) + " is not part of the main asset");
    return it->second;
  };
  std::vector<std::string> joints;
  for (int j : gs.joints) {
    joints.push_back(pathOfNode(j));
    // Every joint gets its own copy of the path. Counting the string object too means that even
    // the root, whose path is empty, costs something.
    accessors.Charge(joints.back().size() + sizeof(std::string), 1, where + " joints");
  }
  std::vector<Mat4> inverseBind(joints.size());  // identities when the file gives none
  if (gs.inverseBindMatrices >= 0) {
    std::vector<float> m = accessors.Floats(gs.inverseBindMatrices, 16, where + " inverse bind matrices");
    // Extra matrices are tolerated and ignored; only too few are refused. Three joints need 48
    // floats.
    if (m.size() < 16 * joints.size()) throw Error(source, where + ": fewer inverse bind matrices than joints");
    for (size_t i = 0; i < joints.size(); ++i) inverseBind[i] = MirrorMatrix(Mat4::FromColumnMajor(&m[16 * i]));
  }
  // Optional rather than an empty string, because an empty path is a real answer: it names the
  // root.
  std::optional<std::string> skeleton;
  if (gs.skeleton >= 0) skeleton = pathOfNode(gs.skeleton);
  return std::make_shared<SkinAsset>(name, std::move(joints), std::move(inverseBind), std::move(skeleton));
}

// One animation: its first key and its length from every sampler, keyframes
// for the channels that move nodes of the main asset (`pathOf`: glTF node ->
// path from the root). `morphTargets(node)`: how many morph targets the
// node's mesh has.
std::shared_ptr<AnimationClip> ReadClip(const tinygltf::Animation& ga, const std::string& name,
                                        GltfAccessors& accessors, const std::map<int, std::string>& pathOf,
                                        const std::function<size_t(int)>& morphTargets, const std::string& source) {
  using Channel = AnimationClip::Channel;
  std::string where = "animation \"" + name + "\"";
  float first = INFINITY, last = 0;
  // Each sampler's key times are read once, also for samplers that no channel uses, since they
  // count towards the clip's start and length. Channels copy their times from here.
  std::vector<std::vector<float>> inputs(ga.samplers.size());
  for (size_t si = 0; si < ga.samplers.size(); ++si) {
    inputs[si] = accessors.Floats(ga.samplers[si].input, 1, where + " sampler " + std::to_string(si));
    for (size_t k = 0; k < inputs[si].size(); ++k) {
      float t = inputs[si][k];
      if (!std::isfinite(t) || t < 0) throw Error(source, where + ": key times must be finite and not negative");
      // Equal neighbouring times are allowed; only a step backwards is refused.
      if (k > 0 && t < inputs[si][k - 1]) throw Error(source, where + ": key times must not decrease");
      first = std::min(first, t);
      last = std::max(last, t);
    }
  }
  // Times are not negative, so first can lie above last only while it is still infinite.
  if (first > last) first = last = 0;  // no keys at all
  std::vector<Channel> channels;
  for (const auto& gc : ga.channels) {
    if (gc.sampler < 0 || static_cast<size_t>(gc.sampler) >= ga.samplers.size())
      throw Error(source, where + ": a channel names no sampler");
    auto path = pathOf.find(gc.target_node);
    if (path == pathOf.end()) continue;  // a node outside the main asset
    Channel c;
    // The number of floats in one value: 3 for a translation or scale, 4 for a rotation, and one
    // per morph target for weights.
    size_t width = 3;
    if (gc.target_path == "translation") {
      c.property = Channel::Property::Translation;
    } else if (gc.target_path == "rotation") {
      c.property = Channel::Property::Rotation;
      width = 4;
    } else if (gc.target_path == "scale") {
      c.property = Channel::Property::Scale;
    } else if (gc.target_path == "weights") {
      c.property = Channel::Property::Weights;
      width = morphTargets(gc.target_node);
      if (width == 0) throw Error(source, where + ": a weights channel moves a node without morph targets");
    } else {
      continue;  // a path of an extension
    }
    const auto& sampler = ga.samplers[static_cast<size_t>(gc.sampler)];
    // Any other name, linear included, leaves the interpolation a new Channel starts with.
    if (sampler.interpolation == "STEP") c.interpolation = Channel::Interpolation::Step;
    if (sampler.interpolation == "CUBICSPLINE") c.interpolation = Channel::Interpolation::CubicSpline;
    c.target = path->second;
    c.times = inputs[static_cast<size_t>(gc.sampler)];
    // Charged apart from the sampler's own reading, because many channels may name one sampler and
    // each holds a copy of its times and of the target path.
    accessors.Charge(c.times.size() * sizeof(float) + c.target.size(), 1, where + " channel");
    // A cubic-spline key stores an incoming tangent, the value and an outgoing tangent. A rotation
    // with 2 such keys needs 2 * 4 * 3 = 24 floats, a linear one 8.
    size_t perKey = width * (c.interpolation == Channel::Interpolation::CubicSpline ? 3 : 1);
    // Weights are scalars, one per morph target and key.
    c.values = c.property == Channel::Property::Weights
                   ? accessors.Floats(sampler.output, 1, where + " output")
                   : accessors.Floats(sampler.output, static_cast<int>(width), where + " output");
    if (c.values.size() != c.times.size() * perKey)
      throw Error(source, where + ": a sampler's output does not match its key times");
    // Mirrored like the poses (cubic-spline tangents too: the map is linear).
    for (size_t i = 0; i < c.values.size(); i += width) {
      // Each step of the loop covers one value or one tangent. Scales and weights pass unchanged,
      // since mirroring does not affect them.
      if (c.property == Channel::Property::Translation) {
        c.values[i] = -c.values[i];
      } else if (c.property == Channel::Property::Rotation) {
        c.values[i + 1] = -c.values[i + 1];
        c.values[i + 2] = -c.values[i + 2];
      }
    }
    channels.push_back(std::move(c));
  }
  // The length runs from the first key, not from zero: keys from 2 s to 5 s give a length of 3
  // with a first key of 2.
  return std::make_shared<AnimationClip>(name, last - first, std::move(channels), first);
}

}  // namespace

// ---- MeshAsset ------------------------------------------------------------------

MeshAsset::MeshAsset(std::string name, std::vector<Primitive> primitives, Vec3 boundsMin, Vec3 boundsMax,
                     std::vector<float> defaultWeights)
    : name_(std::move(name)),
      primitives_(std::move(primitives)),
      boundsMin_(boundsMin),
      boundsMax_(boundsMax),
      defaultWeights_(std::move(defaultWeights)) {
  // Counts capacity rather than size, as that is what the vectors hold on the heap. The sum is
  // kept in bytes_ so that the destructor or Release takes off the same amount.
  bytes_ = sizeof(MeshAsset) + name_.capacity() + defaultWeights_.capacity() * sizeof(float);
  for (auto& p : primitives_) {
    bytes_ += sizeof(Primitive) + p.positions.capacity() * sizeof(Vec3) + p.normals.capacity() * sizeof(Vec3) +
              p.uvs.capacity() * sizeof(p.uvs[0]) + p.indices.capacity() * sizeof(uint32_t) +
              p.joints.capacity() * sizeof(p.joints[0]) + p.weights.capacity() * sizeof(p.weights[0]);
    for (auto& t : p.targets) bytes_ += sizeof(t) + (t.positions.capacity() + t.normals.capacity()) * sizeof(Vec3);
  }
  liveMeshBytes += bytes_;
}

// After Release bytes_ is 0, so nothing is taken off twice.
MeshAsset::~MeshAsset() { liveMeshBytes -= bytes_; }

void MeshAsset::Release() {
  loaded_ = false;
  // Swapping with an empty vector gives the storage back, where clear() would keep it. The object
  // stays valid, without primitives, for the instances that still hold it.
  std::vector<Primitive>().swap(primitives_);
  liveMeshBytes -= bytes_;
  bytes_ = 0;
}

// ---- ModelPackage -----------------------------------------------------------------

std::shared_ptr<ModelPackage> ModelPackage::FromBytes(const std::vector<uint8_t>& bytes,
                                                      const std::string& nameForErrors) {
  const std::string& source = nameForErrors;
  // The parser takes the length as an unsigned int; a larger file would be cut short by the cast
  // below.
  if (bytes.size() > UINT_MAX) throw Error(source, "file too large for a package");

  // Has to come before the parser, whose recursion it bounds.
  CheckJsonDepth(bytes, source);
  tinygltf::Model model;
  {
    tinygltf::TinyGLTF parser;
    parser.SetImageLoader(SkipImage, nullptr);
    parser.SetFsCallbacks({AnyFileExists, SamePath, NoFileRead, NoFileWrite, nullptr});
    // Makes the parser keep each node's extras as JSON text, which ParseExtras reads. Without it
    // every node would seem to have none.
    parser.SetStoreOriginalJSONForExtrasAndExtensions(true);
    std::string err, warn;
    bool ok = parser.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                          static_cast<unsigned int>(bytes.size()));
    if (!ok) {
      err = Trimmed(err);
      throw Error(source, "not a valid glTF binary: " + (err.empty() ? std::string("parse failed") : err));
    }
  }
  // The parser keeps the address of an image it did not read, an outside
  // file, in `uri`; the images of a package are in its binary buffer.
  for (size_t i = 0; i < model.images.size(); ++i)
    if (!model.images[i].uri.empty())
      throw Error(source, "image " + std::to_string(i) + " is the outside file \"" + model.images[i].uri +
                              "\", which the player never reads: embed the image in the package (a glTF Binary "
                              "export does)");
  // One reader serves all meshes, skins and clips, so their costs add up against a single budget
  // set by the file's size.
  GltfAccessors accessors(model, source, bytes.size());
  // Checked before the materials, so that a file relying on an unsupported extension is refused
  // with the extension's name and not with a later decoding error.
  CheckRequiredExtensions(model, source);
  const auto materials = ReadMaterials(model, source);

  // The main asset: the single root node of the default scene.
  if (model.scenes.empty()) throw Error(source, "the package has no scene");
  // A file without a default scene uses its first one.
  int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
  if (static_cast<size_t>(sceneIndex) >= model.scenes.size())
    throw Error(source, "the default scene " + std::to_string(sceneIndex) + " does not exist");
  const auto& roots = model.scenes[static_cast<size_t>(sceneIndex)].nodes;
  if (roots.size() != 1)
    throw Error(source, "the default scene has " + std::to_string(roots.size()) + " root nodes; one is expected");

  std::shared_ptr<ModelPackage> package(new ModelPackage());
  ModelPackage& p = *package;
  p.source_ = source;

  std::vector<std::string> clipNames;
  std::map<std::string, size_t> clipByName;
  for (size_t i = 0; i < model.animations.size(); ++i) {
    const std::string& given = model.animations[i].name;
    // Names made up here take part in the duplicate test too, so an unnamed animation 2 clashes
    // with one actually named "animation2". Names must be unique because extras claim clips by
    // name.
    clipNames.push_back(given.empty() ? "animation" + std::to_string(i) : given);
    if (!clipByName.emplace(clipNames.back(), i).second)
      throw Error(source, "two animations are named \"" + clipNames.back() + "\"");
  }
  auto nodeName = [&](int index) {
    const std::string& given = model.nodes[static_cast<size_t>(index)].name;
    return given.empty() ? "node" + std::to_string(index) : given;
  };

  // Templates of the main asset's tree in depth-first order, with the path
  // of every glTF node in it and the clips its nodes claim.
  std::map<int, std::string> pathOf;
  // Clips that at least one node claims. Those left over go to the root.
  std::set<size_t> claimed;
  std::vector<int> meshesUsed;
  struct Pending {
    int gltfNode;
    int depth;
    size_t parent;  // template index, SIZE_MAX for the root
    std::string path;
  };
  // An explicit stack, so a deep file cannot exhaust the call stack before the depth is checked.
  // The root's path is empty, and the paths below it leave out the root's name.
  std::vector<Pending> stack{{roots[0], 0, SIZE_MAX, ""}};
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    if (at.gltfNode < 0 || static_cast<size_t>(at.gltfNode) >= model.nodes.size())
      throw Error(source, "node " + std::to_string(at.gltfNode) + " does not exist");
    // pathOf also serves as the list of visited nodes. A repeat means a cycle, which would keep
    // the walk going, or a node with two parents, which would need two paths.
    if (pathOf.count(at.gltfNode))
      throw Error(source, "node " + std::to_string(at.gltfNode) + " appears twice in the tree");
    // The limit also bounds BuildNode, which recurses once per level. The root is at depth 0.
    if (at.depth > kMaxDepth) throw Error(source, "the node tree is deeper than " + std::to_string(kMaxDepth));
    const tinygltf::Node& g = model.nodes[static_cast<size_t>(at.gltfNode)];
    // Paths grow with depth times name length: a deep chain of long names
    // would take far more than the file.
    accessors.Charge(at.path.size(), 1, "the node tree");
    pathOf[at.gltfNode] = at.path;

    Node n;
    n.name = nodeName(at.gltfNode);
    n.path = at.path;
    if (g.mesh >= 0) {
      if (static_cast<size_t>(g.mesh) >= model.meshes.size())
        throw Error(source, "node \"" + n.name + "\" names no mesh");
      n.mesh = g.mesh;
      // May list a mesh several times; the reading loop below skips those already read.
      meshesUsed.push_back(g.mesh);
    }
    if (g.skin >= 0) {
      if (static_cast<size_t>(g.skin) >= model.skins.size() || g.mesh < 0)
        throw Error(source, "node \"" + n.name + "\" names no skin, or a skin without a mesh");
      n.skin = g.skin;
    }
    for (double w : g.weights) n.weights.push_back(static_cast<float>(w));
    Vec3 t;
    Quat r;
    NodePose(g, t, r, n.scale);
    n.position = MirrorPoint(t);
    n.rotation = MirrorRotation(r);
    // ParseExtras and the clip lookup report only what is wrong; the handler adds the package and
    // the node.
    try {
      NodeExtras x = ParseExtras(g.extras_json_string, n.mesh >= 0);
      n.tag = x.tag;
      n.layer = x.layer;
      n.active = x.active;
      n.collider = x.collider;
      n.colliderFromMesh = x.colliderFromMesh;
      // Holds for a box given in the extras. For a collider made from the mesh, center and size
      // are overwritten once the meshes are read.
      n.colliderCenter = MirrorPoint(x.colliderCenter);
      n.colliderSize = x.colliderSize;
      for (const std::string& clip : x.clips) {
        auto found = clipByName.find(clip);
        if (found == clipByName.end())
          throw std::runtime_error("claims clip \"" + clip + "\", which the package does not have");
        // A name listed twice on one node is added once. Two different nodes may claim the same
        // clip.
        if (std::find(n.clips.begin(), n.clips.end(), found->second) == n.clips.end())
          n.clips.push_back(found->second);
        claimed.insert(found->second);
      }
    } catch (const std::runtime_error& e) {
      throw Error(source, "node \"" + n.name + "\": " + e.what());
    }

    // The parent is remembered by index, since references into nodes_ would dangle when the vector
    // grows. A parent always comes before its children.
    size_t index = p.nodes_.size();
    p.nodes_.push_back(std::move(n));
    if (at.parent != SIZE_MAX) p.nodes_[at.parent].children.push_back(index);
    // Children go on the stack in reverse so that they come off in file order.
    for (auto it = g.children.rbegin(); it != g.children.rend(); ++it) {
      // An index that is out of range goes on the stack with an empty name and is refused when it
      // comes off; the test here only keeps nodeName inside the list.
      bool valid = *it >= 0 && static_cast<size_t>(*it) < model.nodes.size();
      std::string child = valid ? nodeName(*it) : "";
      // A child "arm" of the root has the path "arm", and its child "hand" the path "arm/hand".
      stack.push_back({*it, at.depth + 1, index, at.path.empty() ? child : at.path + "/" + child});
    }
  }
  p.root_ = 0;
  p.name_ = p.nodes_[0].name;

  // One slot for each glTF mesh, so that glTF indices work directly. Meshes that no node in the
  // tree uses stay null and are neither decoded nor charged.
  p.meshes_.resize(model.meshes.size());
  for (int m : meshesUsed) {
    auto& mesh = p.meshes_[static_cast<size_t>(m)];
    if (mesh) continue;
    mesh = ReadMesh(model, accessors, m, materials);
    p.allMeshes_.push_back(mesh);
  }
  p.skins_.resize(model.skins.size());
  for (auto& n : p.nodes_) {
    if (n.mesh < 0) continue;
    const MeshAsset& mesh = *p.meshes_[static_cast<size_t>(n.mesh)];
    if (n.colliderFromMesh) {
      // Bounds from -1 to 3 along an axis give a center of 1 and a size of 4. The mesh bounds are
      // already mirrored, so the center is not mirrored again.
      n.colliderCenter = (mesh.BoundsMin() + mesh.BoundsMax()) * 0.5f;
      n.colliderSize = mesh.BoundsMax() - mesh.BoundsMin();
    }
    // A node's own weights count when they match its mesh's morph targets.
    if (n.weights.size() != mesh.DefaultWeights().size()) n.weights = mesh.DefaultWeights();
    if (n.skin >= 0) {
      auto& skin = p.skins_[static_cast<size_t>(n.skin)];
      // Read when the first node uses it; later nodes share it. By now the walk is over and pathOf
      // is complete.
      if (!skin) {
        skin = ReadSkin(model, accessors, n.skin, pathOf, source);
        p.allSkins_.push_back(skin);
      }
      // Checked for each node and not once per mesh, as two nodes may pair the same mesh with
      // skins of different sizes.
      for (const auto& prim : mesh.Primitives())
        for (const auto& joints : prim.joints)
          for (uint16_t j : joints)
            if (j >= skin->JointPaths().size())
              throw Error(source, "node \"" + n.name + "\": its mesh names joint " + std::to_string(j) + " of skin \"" +
                                      skin->Name() + "\", which has " + std::to_string(skin->JointPaths().size()));
    }
  }

  // Called by ReadClip only for nodes found in pathOf, so the index is valid and the node's mesh,
  // if it has one, has been read.
  auto morphTargets = [&](int gltfNode) -> size_t {
    int mesh = model.nodes[static_cast<size_t>(gltfNode)].mesh;
    return mesh >= 0 && p.meshes_[static_cast<size_t>(mesh)] ? p.meshes_[static_cast<size_t>(mesh)]->DefaultWeights().size()
                                                            : 0;
  };
  for (size_t i = 0; i < model.animations.size(); ++i) {
    auto clip = ReadClip(model.animations[i], clipNames[i], accessors, pathOf, morphTargets, source);
    // No animation is skipped, so clips_[i] is animation i. The indices stored in the nodes and in
    // rootClips_ depend on this.
    p.clips_.push_back(clip);
    p.allClips_.push_back(clip);
    if (!claimed.count(i)) p.rootClips_.push_back(i);
  }
  p.clipNames_ = std::move(clipNames);

  // The rest pose of every node a clip moves, for blending toward it.
  std::map<std::string, const Node*> nodeAt;
  // Siblings of the same name share a path, and emplace keeps the first in tree order. The
  // pointers stay valid because nodes_ no longer grows.
  for (const auto& n : p.nodes_) nodeAt.emplace(n.path, &n);
  auto rests = std::make_shared<RestPoses>();
  for (const auto& clip : p.clips_)
    for (const auto& c : clip->Channels()) {
      // The lookup cannot fail: channel targets come from pathOf, which the same walk filled along
      // with the nodes.
      const Node& n = *nodeAt.at(c.target);
      rests->try_emplace(c.target, RestPose{n.position, n.rotation, n.scale, n.weights});
    }
  p.restPoses_ = std::move(rests);

  for (auto& n : p.nodes_)
    p.templateBytes_ += sizeof(Node) + n.name.capacity() + n.tag.capacity() + n.clips.capacity() * sizeof(size_t) +
                        n.children.capacity() * sizeof(size_t) + n.path.capacity() +
                        n.weights.capacity() * sizeof(float);
  // The shared counter rises at the end, after all the checks that can refuse the file.
  liveTemplateBytes += p.templateBytes_;
  return package;
}

ModelPackage::~ModelPackage() { liveTemplateBytes -= templateBytes_; }

// Copies only the names and takes hold of the decoded package; the share's own nodes, meshes and
// clips stay empty. isShared_ remains set after Unload has let go of shared_, so that the two
// kinds are still told apart.
std::shared_ptr<ModelPackage> ModelPackage::ShareOf(const std::shared_ptr<ModelPackage>& decoded) {
  std::shared_ptr<ModelPackage> package(new ModelPackage());
  package->name_ = decoded->name_;
  package->source_ = decoded->source_;
  package->clipNames_ = decoded->clipNames_;
  package->shared_ = decoded;
  package->isShared_ = true;
  return package;
}

SceneObject& ModelPackage::Instantiate(SceneObject& parent) {
  // Tested before an object is added, so that a refused call leaves nothing behind in the scene.
  if (!IsLoaded()) throw std::logic_error("package " + source_ + " is unloaded");
  SceneObject& object = parent.AddChild(name_ + "(Clone)");
  BuildInstance(object);
  return object;
}

SceneObject& ModelPackage::Instantiate(Scene& scene) {
  if (!IsLoaded()) throw std::logic_error("package " + source_ + " is unloaded");
  SceneObject& object = scene.CreateObject(name_ + "(Clone)");
  BuildInstance(object);
  return object;
}

void ModelPackage::BuildInstance(SceneObject& root) {
  if (!shared_) {
    Build(root);
    return;
  }
  shared_->Build(root);
  // The instance keeps the decoded package alive after the share is gone, which lets the weakly
  // holding cache find it again. Build has just added this component, so it is there.
  root.GetComponent<ModelInstance>()->sharedPackage = shared_;
  // Remembered for Unload, which releases the common assets only for a share that has built an
  // instance.
  instantiated_ = true;
}

void ModelPackage::Build(SceneObject& root) const {
  root.AddComponent<ModelInstance>(name_).restPoses = restPoses_;
  std::vector<std::pair<SceneObject*, const Node*>> skinned;
  BuildNode(root, root_, skinned);
  // Joints may be anywhere in the tree, so skins are bound once it is whole.
  for (auto [object, n] : skinned) {
    const auto& skin = skins_[static_cast<size_t>(n->skin)];
    std::vector<ObjectRef> joints;
    // Looked up below this instance's root, so each instance is moved by its own joints. The order
    // must stay that of the skin, because the vertices name their joints by position in the list.
    for (const auto& path : skin->JointPaths()) joints.emplace_back(root.FindPath(path));
    object->AddComponent<SkinnedMesh>(skin, std::move(joints));
  }
}

// Fills in an object that already exists and then adds and builds its children in file order.
// Skinned nodes are only noted in `skinned`, for Build to finish.
void ModelPackage::BuildNode(SceneObject& object, size_t nodeIndex,
                             std::vector<std::pair<SceneObject*, const Node*>>& skinned) const {
  const Node& n = nodes_[nodeIndex];
  if (!n.tag.empty()) object.SetTag(n.tag);
  object.SetLayer(n.layer);
  object.SetLocalPose(n.position, n.rotation, n.scale);
  // Before any behaviour is added, so that an inactive node's behaviours
  // wait for its activation.
  if (!n.active) object.SetActive(false);
  if (n.mesh >= 0) {
    const auto& mesh = meshes_[static_cast<size_t>(n.mesh)];
    object.AddComponent<ModelMesh>(mesh).weights = n.weights;
    if (n.skin >= 0) skinned.emplace_back(&object, &n);
    auto& renderer = object.AddComponent<Renderer>();
    renderer.localBounds = Bounds::FromMinMax(mesh->BoundsMin(), mesh->BoundsMax());
    renderer.meshName = mesh->Name();
  }
  if (n.collider) {
    auto& collider = object.AddComponent<BoxCollider>();
    collider.center = n.colliderCenter;
    collider.size = n.colliderSize;
  }
  // The root gets its own clips followed by those no node claimed. A node left with none gets no
  // Animation component.
  std::vector<size_t> clips = n.clips;
  if (nodeIndex == root_)
    for (size_t i : rootClips_)
      if (std::find(clips.begin(), clips.end(), i) == clips.end()) clips.push_back(i);
  if (!clips.empty()) {
    auto& animation = object.AddComponent<Animation>();
    for (size_t i : clips) animation.AddClip(clips_[i]);
  }
  for (size_t child : n.children) BuildNode(object.AddChild(nodes_[child].name), child, skinned);
}

void ModelPackage::Unload(bool unloadAllLoadedAssets) {
  if (isShared_) {
    loaded_ = false;
    // The share keeps only a weak reference. If it was the last owner, the decoded package is
    // destroyed in this statement and the lock below finds nothing to release.
    if (shared_) sharedAfterUnload_ = std::exchange(shared_, nullptr);
    // A share that never built an instance leaves the assets to the others, even when asked to
    // unload them all. The weak reference lets Unload(true) still work after an earlier
    // Unload(false).
    if (unloadAllLoadedAssets && instantiated_)
      if (auto decoded = sharedAfterUnload_.lock()) {
        // Forgotten first, so that no load is handed the package while it is being emptied.
        ModelCache::Forget(*decoded);
        decoded->Unload(true);
      }
    return;
  }
  // The templates are dropped once, and a repeated call does not lower the counter again. The
  // assets below are handled apart, so Unload(true) still reaches them after Unload(false).
  if (loaded_) {
    loaded_ = false;
    std::vector<Node>().swap(nodes_);
    std::vector<std::shared_ptr<MeshAsset>>().swap(meshes_);
    std::vector<std::shared_ptr<AnimationClip>>().swap(clips_);
    std::vector<std::shared_ptr<SkinAsset>>().swap(skins_);
    std::vector<size_t>().swap(rootClips_);
    restPoses_.reset();
    liveTemplateBytes -= templateBytes_;
    templateBytes_ = 0;
  }
  if (unloadAllLoadedAssets) {
    // The package's own references are gone by now, so the weak ones find just the meshes that
    // something else, such as an instance, still holds. Release empties those in place.
    for (auto& weak : allMeshes_)
      if (auto mesh = weak.lock()) mesh->Release();
    for (auto& weak : allClips_)
      if (auto clip = weak.lock()) clip->Release();
    for (auto& weak : allSkins_)
      if (auto skin = weak.lock()) skin->Release();
    allMeshes_.clear();
    allClips_.clear();
    allSkins_.clear();
  }
}

size_t ModelPackage::DecodeBudget(size_t fileSize) {
  constexpr size_t kPerFileByte = 16, kSlack = size_t{16} << 20;
  // Dividing the limit avoids the overflow that multiplying first could cause; a file too large
  // for the sum gets SIZE_MAX. A file of 1 MiB gets 16 + 16 = 32 MiB.
  return fileSize > (SIZE_MAX - kSlack) / kPerFileByte ? SIZE_MAX : fileSize * kPerFileByte + kSlack;
}

// The parts are read one after another, so while other threads load or free, the sum need not
// match any single moment.
size_t ModelPackage::LiveBytes() {
  return liveMeshBytes.load() + liveTemplateBytes.load() + AnimationClip::LiveKeyframeBytes() +
         SkinAsset::LiveBytes();
}

void ModelPackage::ReclaimMemory(Engine& engine) {
  // Trimming walks the whole heap: 50 pages lost in one frame would
  // otherwise make most of that frame's time.
  static unsigned long lastFrame = ~0UL;
  static std::atomic<bool> queued{false};
  // The frame is compared first: if it matches, `queued` stays untouched. Setting it on a path
  // that submits no job would leave it set and block later trims.
  if (engine.FrameCount() == lastFrame || queued.exchange(true)) return;
  lastFrame = engine.FrameCount();
  engine.Workers().Submit(WorkerPool::Lane::Local, [](StopSignal&) {
    // Cleared before the trim, so that a request arriving while it runs can queue another for
    // memory freed in the meantime.
    queued = false;
    // Hands free heap pages back to the system, which free() alone may keep in the process. It
    // runs on a worker, so the frame does not wait for it.
    malloc_trim(0);
  });
}

}  // namespace quandelle
