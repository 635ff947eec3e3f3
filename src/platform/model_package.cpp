/*
 * Decodes a binary glTF file into node templates, meshes and clips, and builds scene objects from
 * them. FromBytes() walks the tree of the main asset first, giving each node a template and a
 * path; meshes and animations are read afterwards because they depend on what that walk found.
 * Accessors checks the binary data against its buffer, and geometry, poses and keys are mirrored
 * into engine axes as they are read. Instantiate() makes a root object and Build() repeats the
 * templates below it, handing every instance the same meshes and clips. Atomic counters follow the
 * memory held by meshes and templates.
 */
#include "platform/model_package.h"

#include <malloc.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "platform/engine.h"
#include "platform/layers.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/request.h"

namespace quandelle {

// The template of one node, already in engine axes. Meshes, clips and children are linked by
// index, which stays valid while nodes_ grows; a mesh of -1 means none.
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
};

namespace {

// Each owner adds its size once and later subtracts the same amount. Atomic, so the totals can be
// read while another thread creates or frees assets.
std::atomic<size_t> liveMeshBytes{0};
std::atomic<size_t> liveTemplateBytes{0};

// A tree deeper than this is taken for a hostile file, not a model.
constexpr int kMaxDepth = 256;

std::runtime_error Error(const std::string& source, const std::string& what) {
  return std::runtime_error(source + ": " + what);
}

// glTF is right-handed with -X to the right; the engine is left-handed with
// +X to the right. Mirroring X maps one onto the other: points and
// directions negate x, rotations keep their x and negate y and z.
Vec3 MirrorPoint(Vec3 v) { return {-v.x, v.y, v.z}; }
// A quarter turn about Y, (0, 0.707, 0, 0.707), becomes (0, -0.707, 0, 0.707), the opposite turn;
// one about X stays as it is.
Quat MirrorRotation(Quat q) { return {q.x, -q.y, -q.z, q.w}; }

// Reads accessors with every offset checked against the buffer, so that a
// hostile file cannot make us read outside it.
class Accessors {
 public:
  // Only references are kept, so the model and the source string must outlive this object.
  Accessors(const tinygltf::Model& model, const std::string& source) : m_(model), source_(source) {}

  // `components` floats per element (normalised integers are scaled to
  // 0..1 or -1..1).
  std::vector<float> Floats(int index, int components, const std::string& what) const {
    const tinygltf::Accessor& a = Get(index, what);
    int have = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    // The loop below steps by the requested count, so a different count in the file would mix up
    // neighbouring elements or run past the last one.
    if (have != components)
      throw Error(source_, what + ": accessor " + std::to_string(index) + " has " + std::to_string(have) +
                               " components, " + std::to_string(components) + " expected");
    std::vector<float> out(a.count * static_cast<size_t>(components), 0.0f);
    const unsigned char* base = nullptr;
    size_t stride = 0;
    size_t size = ComponentSize(a, what);
    Locate(a, index, size * components, what, base, stride);
    if (!base) return out;  // no buffer view: all zeros
    // Elements lie `stride` bytes apart, while the components of one are packed. With float
    // positions and normals interleaved at stride 24, the y of element 2 is at 2 * 24 + 4 = 52
    // from the base.
    for (size_t i = 0; i < a.count; ++i)
      for (int c = 0; c < components; ++c)
        out[i * components + c] = Component(a, base + i * stride + c * size);
    return out;
  }

  // Widens 8, 16 and 32 bit indices to 32 bits, and checks each one read from the buffer against
  // the number of vertices before keeping it.
  std::vector<uint32_t> Indices(int index, size_t vertexCount, const std::string& what) const {
    const tinygltf::Accessor& a = Get(index, what);
    if (a.type != TINYGLTF_TYPE_SCALAR) throw Error(source_, what + ": indices must be scalars");
    size_t size = 0;
    switch (a.componentType) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: size = 1; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: size = 2; break;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: size = 4; break;
      default: throw Error(source_, what + ": indices must be unsigned integers");
    }
    const unsigned char* base = nullptr;
    size_t stride = 0;
    Locate(a, index, size, what, base, stride);
    std::vector<uint32_t> out(a.count, 0);
    if (!base) return out;
    for (size_t i = 0; i < a.count; ++i) {
      const unsigned char* p = base + i * stride;
      uint32_t v = 0;
      if (size == 1) {
        v = *p;
      } else if (size == 2) {
        uint16_t s;
        // Copied bytewise because the address need not be aligned for the type. The bytes are
        // taken in host order, which fits glTF's little-endian data on a little-endian machine.
        std::memcpy(&s, p, 2);
        v = s;
      } else {
        std::memcpy(&v, p, 4);
      }
      if (v >= vertexCount)
        throw Error(source_, what + ": index " + std::to_string(v) + " beyond " + std::to_string(vertexCount) +
                                 " vertices");
      out[i] = v;
    }
    return out;
  }

  // A missing reference is -1 in tinygltf and fails here just like an index past the end.
  const tinygltf::Accessor& Get(int index, const std::string& what) const {
    if (index < 0 || static_cast<size_t>(index) >= m_.accessors.size())
      throw Error(source_, what + ": no accessor " + std::to_string(index));
    return m_.accessors[static_cast<size_t>(index)];
  }

 private:
  // Also the gate for Component(): since other types throw here, its default branch has only
  // unsigned int left to handle.
  size_t ComponentSize(const tinygltf::Accessor& a, const std::string& what) const {
    switch (a.componentType) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
      case TINYGLTF_COMPONENT_TYPE_BYTE:
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
      case TINYGLTF_COMPONENT_TYPE_SHORT:
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return 4;
      default: throw Error(source_, what + ": unsupported component type " + std::to_string(a.componentType));
    }
  }

  float Component(const tinygltf::Accessor& a, const unsigned char* p) const {
    switch (a.componentType) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      // Normalised, 255 becomes 1.0 and 51 becomes 0.2; otherwise the integer is converted as it
      // is.
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return a.normalized ? *p / 255.0f : *p;
      case TINYGLTF_COMPONENT_TYPE_BYTE: {
        auto v = static_cast<int8_t>(*p);
        // The signed range has one extra value below zero: -128 / 127 is about -1.008, so it is
        // clamped and gives -1 just as -127 does.
        return a.normalized ? std::max(v / 127.0f, -1.0f) : v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return a.normalized ? v / 65535.0f : v;
      }
      case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return a.normalized ? std::max(v / 32767.0f, -1.0f) : v;
      }
      default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v);
      }
    }
  }

  // Finds the first element and the stride; `base` stays null for an
  // accessor without a buffer view (its elements are zeros).
  void Locate(const tinygltf::Accessor& a, int index, size_t elementSize, const std::string& what,
              const unsigned char*& base, size_t& stride) const {
    std::string where = what + ": accessor " + std::to_string(index);
    if (a.sparse.isSparse) throw Error(source_, where + " is sparse, which packages do not support");
    // The caller's null base and zero stride stay as they are, which is how it recognises this
    // case.
    if (a.bufferView < 0) return;
    if (static_cast<size_t>(a.bufferView) >= m_.bufferViews.size())
      throw Error(source_, where + " names no buffer view");
    const tinygltf::BufferView& v = m_.bufferViews[static_cast<size_t>(a.bufferView)];
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= m_.buffers.size())
      throw Error(source_, where + ": its buffer view names no buffer");
    const auto& data = m_.buffers[static_cast<size_t>(v.buffer)].data;
    // Written with a subtraction because offset plus length could wrap round for huge values; the
    // first test keeps the subtraction from going below zero.
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
      throw Error(source_, where + ": its buffer view lies outside the buffer");
    // A stride of 0 means the elements follow each other without gaps.
    stride = v.byteStride ? v.byteStride : elementSize;
    if (stride < elementSize) throw Error(source_, where + ": stride smaller than an element");
    // For an empty accessor count - 1 below would wrap round. Otherwise the last element needs
    // only its own size after its offset: three 12-byte elements at stride 24 need 2 * 24 + 12 =
    // 60 bytes, not 72.
    if (a.count == 0) {
      base = data.data();
      return;
    }
    // count <= byteLength keeps the products below from overflowing.
    if (a.byteOffset > v.byteLength || a.count > v.byteLength ||
        (a.count - 1) * stride + elementSize > v.byteLength - a.byteOffset)
      throw Error(source_, where + " reads past its buffer view");
    base = data.data() + v.byteOffset + a.byteOffset;
  }

  const tinygltf::Model& m_;
  const std::string& source_;
};

// tinygltf decodes images by default; packages are drawn without textures
// for now, so embedded images are accepted and skipped.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
               void*) {
  return true;
}

// A package is one self-contained file: references to other files are
// refused, so a hostile package cannot make the player read local files.
// Every file "exists" so that the parser goes on to the read, which refuses
// with a message that says why.
bool AnyFileExists(const std::string&, void*) { return true; }
// The path goes on as it came, with no expansion of home directories or variables.
std::string SamePath(const std::string& path, void*) { return path; }
bool NoFileRead(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
  if (err) *err += "external file \"" + path + "\" refused: a package must be self-contained\n";
  return false;
}
bool NoFileWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing refused\n";
  return false;
}

// The parser ends its messages with line breaks, which would otherwise end up inside the exception
// text.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The shape is tested before any conversion, so a bad value is reported by the name in `where`
// instead of by a JSON library exception.
Vec3 ReadVec3(const nlohmann::json& j, const std::string& where) {
  if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
    throw std::runtime_error(where + " must be an array of 3 numbers");
  return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}

// Builds the node's transform from its matrix or its TRS, in glTF's axes.
void NodePose(const tinygltf::Node& n, Vec3& t, Quat& r, Vec3& s) {
  // A full matrix takes precedence, and the separate translation, rotation and scale are then not
  // looked at. It is split into its last column, the lengths of its axes and the rotation that
  // remains; shear has no place in that form and is lost.
  if (n.matrix.size() == 16) {
    const auto& m = n.matrix;  // column-major
    t = {float(m[12]), float(m[13]), float(m[14])};
    Vec3 c0{float(m[0]), float(m[1]), float(m[2])};
    Vec3 c1{float(m[4]), float(m[5]), float(m[6])};
    Vec3 c2{float(m[8]), float(m[9]), float(m[10])};
    s = {c0.Length(), c1.Length(), c2.Length()};
    // Lengths cannot show a mirroring, but a negative determinant does. Moving the sign into one
    // scale leaves axes that a quaternion can express: for a diagonal of (-2, 1, 1), s.x becomes
    // -2 and c0 becomes (1, 0, 0).
    if (Vec3::Dot(Vec3::Cross(c0, c1), c2) < 0) s.x = -s.x;
    // An axis scaled to nothing stays a zero vector instead of turning into NaN.
    auto div = [](Vec3 v, float d) { return d != 0 ? v / d : v; };
    c0 = div(c0, s.x);
    c1 = div(c1, s.y);
    c2 = div(c2, s.z);
    // Rotation matrix (columns c0 c1 c2) to quaternion.
    float m00 = c0.x, m11 = c1.y, m22 = c2.z;
    float trace = m00 + m11 + m22;
    // k is four times the component it is taken from, and the others are divided by it, so each
    // branch picks a component that is well away from zero. The identity has trace 3, which gives
    // k = 4 and w = 1.
    if (trace > 0) {
      float k = std::sqrt(trace + 1.0f) * 2;
      r = {(c1.z - c2.y) / k, (c2.x - c0.z) / k, (c0.y - c1.x) / k, 0.25f * k};
    } else if (m00 > m11 && m00 > m22) {
      // A half turn about X has the diagonal (1, -1, -1) and trace -1, so it comes here: k = 4, x
      // = 1 and w = 0. Dividing by w would have failed.
      float k = std::sqrt(1.0f + m00 - m11 - m22) * 2;
      r = {0.25f * k, (c1.x + c0.y) / k, (c2.x + c0.z) / k, (c1.z - c2.y) / k};
    } else if (m11 > m22) {
      float k = std::sqrt(1.0f + m11 - m00 - m22) * 2;
      r = {(c1.x + c0.y) / k, 0.25f * k, (c2.y + c1.z) / k, (c2.x - c0.z) / k};
    } else {
      float k = std::sqrt(1.0f + m22 - m00 - m11) * 2;
      r = {(c2.x + c0.z) / k, (c2.y + c1.z) / k, 0.25f * k, (c0.y - c1.x) / k};
    }
    // Removes rounding errors, and the excess length that axes not quite at right angles leave
    // behind.
    r = r.Normalized();
    return;
  }
  // A part the file leaves out keeps the caller's value, so t, r and s must come in holding their
  // defaults.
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
  // Animation names as written; FromBytes() turns them into indices and refuses unknown ones.
  std::vector<std::string> clips;
};

// Throws std::runtime_error saying what is wrong, without the node's name.
NodeExtras ParseExtras(const std::string& json, bool hasMesh) {
  // Starts from the defaults and overrides what the JSON gives. Keys other than the five looked up
  // below are ignored.
  NodeExtras x;
  if (json.empty()) return x;
  nlohmann::json extras;
  // JSON exceptions do not derive from std::runtime_error, the one type FromBytes() catches around
  // this call to add the node's name, so they are converted.
  try {
    extras = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("extras: ") + e.what());
  }
  if (!extras.is_object()) throw std::runtime_error("extras must be an object");
  if (auto it = extras.find("tag"); it != extras.end()) {
    if (!it->is_string()) throw std::runtime_error("\"tag\" must be a string");
    x.tag = it->get<std::string>();
  }
  if (auto it = extras.find("layer"); it != extras.end()) {
    if (it->is_number_integer()) {
      auto v = it->get<long long>();
      // Compared at full width before narrowing: 4294967296 cast straight to int would typically
      // come out as layer 0.
      if (v < 0 || v >= Layers::kCount) throw std::runtime_error("\"layer\" must be 0 to 31");
      x.layer = static_cast<int>(v);
    } else if (it->is_string()) {
      // A negative result is taken to mean that the name is unknown.
      x.layer = Layers::NameToLayer(it->get<std::string>());
      if (x.layer < 0) throw std::runtime_error("no layer named \"" + it->get<std::string>() + "\"");
    } else {
      throw std::runtime_error("\"layer\" must be a layer number or name");
    }
  }
  if (auto it = extras.find("active"); it != extras.end()) {
    if (!it->is_boolean()) throw std::runtime_error("\"active\" must be true or false");
    x.active = it->get<bool>();
  }
  if (auto it = extras.find("collider"); it != extras.end()) {
    if (it->is_boolean()) {
      // A value of false has the same effect as leaving the key out.
      if (it->get<bool>()) {
        if (!hasMesh) throw std::runtime_error("\"collider\": true needs a mesh for its box");
        // Only a request at this point: the mesh has not been read yet, so FromBytes() fills in
        // the box from its bounds later.
        x.collider = x.colliderFromMesh = true;
      }
    } else if (it->is_object()) {
      if (!it->contains("size")) throw std::runtime_error("a collider box needs a \"size\"");
      x.colliderSize = ReadVec3(it->at("size"), "collider \"size\"");
      if (x.colliderSize.x < 0 || x.colliderSize.y < 0 || x.colliderSize.z < 0)
        throw std::runtime_error("collider \"size\" must not be negative");
      if (it->contains("center")) x.colliderCenter = ReadVec3(it->at("center"), "collider \"center\"");
      x.collider = true;
    } else {
      throw std::runtime_error("\"collider\" must be true, false or a box {\"center\", \"size\"}");
    }
  }
  if (auto it = extras.find("clips"); it != extras.end()) {
    if (!it->is_array()) throw std::runtime_error("\"clips\" must be an array of animation names");
    // Repeated names are kept here and dropped when FromBytes() resolves them.
    for (auto& c : *it) {
      if (!c.is_string()) throw std::runtime_error("\"clips\" must be an array of animation names");
      x.clips.push_back(c.get<std::string>());
    }
  }
  return x;
}

// The box must start inverted, lo at +infinity and hi at -infinity, or at a real point; from an
// inverted start the first point sets both corners.
void Expand(Vec3& lo, Vec3& hi, const Vec3& v) {
  lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
  hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
}

// Triangle lists, wound for the mirrored axes (each triangle's last two
// corners swap). Points and lines are not drawn.
std::vector<uint32_t> Triangles(const std::vector<uint32_t>& idx, int mode) {
  std::vector<uint32_t> out;
  // A negative mode means the file gives none, for which glTF's default is triangles. Indices 0 1
  // 2 3 4 5 give 0 2 1 and 3 5 4; one or two left over at the end are dropped.
  if (mode < 0 || mode == TINYGLTF_MODE_TRIANGLES) {
    for (size_t i = 0; i + 2 < idx.size(); i += 3) out.insert(out.end(), {idx[i], idx[i + 2], idx[i + 1]});
  } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
    for (size_t i = 0; i + 2 < idx.size(); ++i) {
      // Every other triangle of a strip is wound the opposite way in the file, so mirroring leaves
      // the odd ones in plain index order: the strip 0 1 2 3 gives 0 2 1 and 1 2 3.
      if (i % 2 == 0) out.insert(out.end(), {idx[i], idx[i + 2], idx[i + 1]});
      else out.insert(out.end(), {idx[i], idx[i + 1], idx[i + 2]});
    }
  } else if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
    // All triangles of a fan share its first index: 0 1 2 3 gives 0 2 1 and 0 3 2.
    for (size_t i = 1; i + 1 < idx.size(); ++i) out.insert(out.end(), {idx[0], idx[i + 1], idx[i]});
  }
  // Empty for the other modes, so such a primitive keeps its vertices but has no triangles.
  return out;
}

// The caller must have checked `index`, and `materials` must run parallel to model.materials,
// since one bounds check serves for both. Primitives without positions are skipped.
std::shared_ptr<MeshAsset> ReadMesh(const tinygltf::Model& model, const Accessors& accessors, int index,
                                    const std::vector<std::shared_ptr<const Material>>& materials) {
  const tinygltf::Mesh& gm = model.meshes[static_cast<size_t>(index)];
  std::string name = gm.name.empty() ? "mesh" + std::to_string(index) : gm.name;
  std::string where = "mesh \"" + name + "\"";
  std::vector<MeshAsset::Primitive> prims;
  // An inverted box, so that the first point sets both corners and a box still inverted at the end
  // shows that there was none.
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
      // Mirroring swaps the ends of the X range, so the low corner is built from the file's
      // maximum x: a range of 1 to 3 becomes -3 to -1, with -3 from this line and -1 from the
      // next.
      Expand(lo, hi, MirrorPoint({float(pa.maxValues[0]), float(pa.minValues[1]), float(pa.minValues[2])}));
      Expand(lo, hi, MirrorPoint({float(pa.minValues[0]), float(pa.maxValues[1]), float(pa.maxValues[2])}));
    } else {
      for (const Vec3& v : prim.positions) Expand(lo, hi, v);
    }
    if (auto nrm = gp.attributes.find("NORMAL"); nrm != gp.attributes.end()) {
      std::vector<float> v = accessors.Floats(nrm->second, 3, where + " NORMAL");
      // Normals are taken only when there is one per position; otherwise the list stays empty
      // instead of misaligned with the vertices.
      if (v.size() == xyz.size())
        for (size_t i = 0; i + 2 < v.size(); i += 3) prim.normals.push_back(MirrorPoint({v[i], v[i + 1], v[i + 2]}));
    }
    if (auto uv = gp.attributes.find("TEXCOORD_0"); uv != gp.attributes.end()) {
      std::vector<float> v = accessors.Floats(uv->second, 2, where + " TEXCOORD_0");
      // The same rule as for normals: one pair per position or none at all.
      if (v.size() / 2 == prim.positions.size())
        for (size_t i = 0; i + 1 < v.size(); i += 2) prim.uvs.push_back({v[i], v[i + 1]});
    }
    std::vector<uint32_t> idx;
    if (gp.indices >= 0) {
      idx = accessors.Indices(gp.indices, prim.positions.size(), where + " indices");
    } else {
      // Without indices the vertices are used in file order, so Triangles() can treat both cases
      // alike.
      idx.resize(prim.positions.size());
      for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint32_t>(i);
    }
    prim.indices = Triangles(idx, gp.mode);
    if (gp.material >= 0 && static_cast<size_t>(gp.material) < model.materials.size()) {
      const auto& f = model.materials[static_cast<size_t>(gp.material)].pbrMetallicRoughness.baseColorFactor;
      if (f.size() == 4) prim.baseColor = {float(f[0]), float(f[1]), float(f[2]), float(f[3])};
      prim.material = materials[static_cast<size_t>(gp.material)];
    }
    prims.push_back(std::move(prim));
  }
  if (lo.x > hi.x) lo = hi = Vec3{};  // no positions at all
  return std::make_shared<MeshAsset>(name, std::move(prims), lo, hi);
}

// One animation: its length from every sampler, keyframes for the channels
// that move nodes of the main asset (`pathOf`: glTF node -> path from the
// root).
std::shared_ptr<AnimationClip> ReadClip(const tinygltf::Animation& ga, const std::string& name,
                                        const Accessors& accessors, const std::map<int, std::string>& pathOf,
                                        const std::string& source) {
  using Channel = AnimationClip::Channel;
  std::string where = "animation \"" + name + "\"";
  float length = 0;
  // Key times are read once per sampler, because several channels may share one, and each channel
  // then takes its own copy.
  std::vector<std::vector<float>> inputs(ga.samplers.size());
  for (size_t si = 0; si < ga.samplers.size(); ++si) {
    inputs[si] = accessors.Floats(ga.samplers[si].input, 1, where + " sampler " + std::to_string(si));
    for (float t : inputs[si]) {
      // A NaN would slip through the maximum below unnoticed, and later comparisons against it
      // would all be false.
      if (!std::isfinite(t) || t < 0) throw Error(source, where + ": key times must be finite and not negative");
      length = std::max(length, t);
    }
  }
  std::vector<Channel> channels;
  for (const auto& gc : ga.channels) {
    if (gc.sampler < 0 || static_cast<size_t>(gc.sampler) >= ga.samplers.size())
      throw Error(source, where + ": a channel names no sampler");
    auto path = pathOf.find(gc.target_node);
    if (path == pathOf.end()) continue;  // a node outside the main asset
    Channel c;
    // Three for translation and scale; only rotation, a quaternion, raises it to 4.
    int components = 3;
    if (gc.target_path == "translation") {
      c.property = Channel::Property::Translation;
    } else if (gc.target_path == "rotation") {
      c.property = Channel::Property::Rotation;
      components = 4;
    } else if (gc.target_path == "scale") {
      c.property = Channel::Property::Scale;
    } else {
      continue;  // morph weights are not animated
    }
    const auto& sampler = ga.samplers[static_cast<size_t>(gc.sampler)];
    // Any other interpolation name leaves the channel at its default.
    if (sampler.interpolation == "STEP") c.interpolation = Channel::Interpolation::Step;
    if (sampler.interpolation == "CUBICSPLINE") c.interpolation = Channel::Interpolation::CubicSpline;
    c.target = path->second;
    c.times = inputs[static_cast<size_t>(gc.sampler)];
    c.values = accessors.Floats(sampler.output, components, where + " output");
    // Cubic keys carry two tangents beside the value: 5 rotation keys need 5 * 4 * 3 = 60 floats,
    // against 20 for linear ones.
    size_t perKey = static_cast<size_t>(components) * (c.interpolation == Channel::Interpolation::CubicSpline ? 3 : 1);
    // With the sizes matched, a reader of the clip can find the values of any key by its index
    // without running off the end.
    if (c.values.size() != c.times.size() * perKey)
      throw Error(source, where + ": a sampler's output does not match its key times");
    // Mirrored like the poses (cubic-spline tangents too: the map is linear).
    for (size_t i = 0; i < c.values.size(); i += static_cast<size_t>(components)) {
      // Follows MirrorPoint() and MirrorRotation() on raw floats. Scale factors have no side and
      // stay unchanged.
      if (c.property == Channel::Property::Translation) {
        c.values[i] = -c.values[i];
      } else if (c.property == Channel::Property::Rotation) {
        c.values[i + 1] = -c.values[i + 1];
        c.values[i + 2] = -c.values[i + 2];
      }
    }
    channels.push_back(std::move(c));
  }
  // An animation whose channels all lead outside the tree still becomes a clip, with its length
  // but no channels.
  return std::make_shared<AnimationClip>(name, length, std::move(channels));
}

}  // namespace

// ---- MeshAsset ------------------------------------------------------------------

MeshAsset::MeshAsset(std::string name, std::vector<Primitive> primitives, Vec3 boundsMin, Vec3 boundsMax)
    : name_(std::move(name)), primitives_(std::move(primitives)), boundsMin_(boundsMin), boundsMax_(boundsMax) {
  // Counts capacities, which are what the vectors really hold, and remembers the sum so that
  // exactly this amount comes off again.
  bytes_ = sizeof(MeshAsset) + name_.capacity();
  for (auto& p : primitives_)
    bytes_ += sizeof(Primitive) + p.positions.capacity() * sizeof(Vec3) + p.normals.capacity() * sizeof(Vec3) +
              p.uvs.capacity() * sizeof(p.uvs[0]) + p.indices.capacity() * sizeof(uint32_t);
  liveMeshBytes += bytes_;
}

MeshAsset::~MeshAsset() { liveMeshBytes -= bytes_; }

// Everything that shares this mesh loses its geometry at once; the object itself, its name and its
// bounds remain.
void MeshAsset::Release() {
  loaded_ = false;
  std::vector<Primitive>().swap(primitives_);
  liveMeshBytes -= bytes_;
  // The destructor subtracts bytes_ as well, so it must find nothing left.
  bytes_ = 0;
}

// ---- ModelPackage -----------------------------------------------------------------

std::shared_ptr<ModelPackage> ModelPackage::FromBytes(const std::vector<uint8_t>& bytes,
                                                      const std::string& nameForErrors) {
  const std::string& source = nameForErrors;
  // The parser takes the length as an unsigned int, and a longer file would be cut short by the
  // cast below.
  if (bytes.size() > UINT_MAX) throw Error(source, "file too large for a package");

  tinygltf::Model model;
  {
    tinygltf::TinyGLTF parser;
    parser.SetImageLoader(SkipImage, nullptr);
    parser.SetFsCallbacks({AnyFileExists, SamePath, NoFileRead, NoFileWrite, nullptr});
    // Makes the parser keep each node's extras as text in extras_json_string. Without it
    // ParseExtras() would get empty strings, and tags, layers, colliders and clip claims would
    // silently vanish.
    parser.SetStoreOriginalJSONForExtrasAndExtensions(true);
    std::string err, warn;
    bool ok = parser.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                          static_cast<unsigned int>(bytes.size()));
    if (!ok) {
      err = Trimmed(err);
      throw Error(source, "not a valid glTF binary: " + (err.empty() ? std::string("parse failed") : err));
    }
  }
  Accessors accessors(model, source);
  CheckRequiredExtensions(model, source);
  const auto materials = ReadMaterials(model, source);

  // The main asset: the single root node of the default scene.
  if (model.scenes.empty()) throw Error(source, "the package has no scene");
  // The parser reports -1 when the file names no default scene; the first one is used then.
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
    clipNames.push_back(given.empty() ? "animation" + std::to_string(i) : given);
    // Nodes claim clips by name, so a name must lead to one animation. A made-up name counts too:
    // an unnamed second animation clashes with one that is really called "animation1".
    if (!clipByName.emplace(clipNames.back(), i).second)
      throw Error(source, "two animations are named \"" + clipNames.back() + "\"");
  }
  // Templates and paths both get their names from here, so the path of a clip channel matches the
  // names Build() gives the objects.
  auto nodeName = [&](int index) {
    const std::string& given = model.nodes[static_cast<size_t>(index)].name;
    return given.empty() ? "node" + std::to_string(index) : given;
  };

  // Templates of the main asset's tree in depth-first order, with the path
  // of every glTF node in it and the clips its nodes claim.
  std::map<int, std::string> pathOf;
  // Animations named by at least one node; the others fall to the root.
  std::set<size_t> claimed;
  std::vector<int> meshesUsed;
  struct Pending {
    int gltfNode;
    int depth;
    size_t parent;  // template index, SIZE_MAX for the root
    std::string path;
  };
  // An explicit stack keeps the walk of an unchecked tree off the call stack. Node indices are
  // pushed unchecked and tested when they come off.
  std::vector<Pending> stack{{roots[0], 0, SIZE_MAX, ""}};
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    if (at.gltfNode < 0 || static_cast<size_t>(at.gltfNode) >= model.nodes.size())
      throw Error(source, "node " + std::to_string(at.gltfNode) + " does not exist");
    // Catches cycles as well as nodes with two parents, so the walk is sure to end.
    if (pathOf.count(at.gltfNode))
      throw Error(source, "node " + std::to_string(at.gltfNode) + " appears twice in the tree");
    // Build() recurses over the finished tree, so this limit also bounds the depth of its calls.
    if (at.depth > kMaxDepth) throw Error(source, "the node tree is deeper than " + std::to_string(kMaxDepth));
    const tinygltf::Node& g = model.nodes[static_cast<size_t>(at.gltfNode)];
    pathOf[at.gltfNode] = at.path;

    Node n;
    n.name = nodeName(at.gltfNode);
    if (g.mesh >= 0) {
      if (static_cast<size_t>(g.mesh) >= model.meshes.size())
        throw Error(source, "node \"" + n.name + "\" names no mesh");
      n.mesh = g.mesh;
      meshesUsed.push_back(g.mesh);
    }
    Vec3 t;
    Quat r;
    NodePose(g, t, r, n.scale);
    // Position and rotation are mirrored; the scale was written straight into the template and
    // needs no change.
    n.position = MirrorPoint(t);
    n.rotation = MirrorRotation(r);
    try {
      NodeExtras x = ParseExtras(g.extras_json_string, n.mesh >= 0);
      n.tag = x.tag;
      n.layer = x.layer;
      n.active = x.active;
      n.collider = x.collider;
      n.colliderFromMesh = x.colliderFromMesh;
      // The centre is a point and is mirrored like one, while the size has no direction and is
      // copied.
      n.colliderCenter = MirrorPoint(x.colliderCenter);
      n.colliderSize = x.colliderSize;
      for (const std::string& clip : x.clips) {
        auto found = clipByName.find(clip);
        if (found == clipByName.end())
          throw std::runtime_error("claims clip \"" + clip + "\", which the package does not have");
        // A clip listed twice on one node is kept once. Two different nodes may claim the same
        // clip, and each then gets it.
        if (std::find(n.clips.begin(), n.clips.end(), found->second) == n.clips.end())
          n.clips.push_back(found->second);
        claimed.insert(found->second);
      }
    } catch (const std::runtime_error& e) {
      // ParseExtras() and the claim check above do not know the file or leave out the node, so
      // both are added here.
      throw Error(source, "node \"" + n.name + "\": " + e.what());
    }

    size_t index = p.nodes_.size();
    p.nodes_.push_back(std::move(n));
    // A parent is stored before its children are pushed, so its template exists by now. It is
    // reached by index because push_back may have moved the vector.
    if (at.parent != SIZE_MAX) p.nodes_[at.parent].children.push_back(index);
    // Children go on the stack in reverse so that they come off in file order.
    for (auto it = g.children.rbegin(); it != g.children.rend(); ++it) {
      // An invalid child goes on the stack too, with an empty name, so that the range check at the
      // top of the loop reports it.
      bool valid = *it >= 0 && static_cast<size_t>(*it) < model.nodes.size();
      std::string child = valid ? nodeName(*it) : "";
      // Paths leave out the root and have no leading slash: a child of the root is "arm", and its
      // own child "arm/hand".
      stack.push_back({*it, at.depth + 1, index, at.path.empty() ? child : at.path + "/" + child});
    }
  }
  // The walk starts at the root, so its template is the first one stored.
  p.root_ = 0;
  p.name_ = p.nodes_[0].name;

  // Sized like the file's list so that a template's mesh index can be used directly; meshes no
  // node in the tree uses stay null and are never decoded.
  p.meshes_.resize(model.meshes.size());
  for (int m : meshesUsed) {
    auto& mesh = p.meshes_[static_cast<size_t>(m)];
    // Several nodes may use one mesh; it is read for the first and shared by the rest.
    if (mesh) continue;
    mesh = ReadMesh(model, accessors, m, materials);
    // Lets Unload() find the mesh again after the package has dropped its own reference.
    p.allMeshes_.push_back(mesh);
  }
  for (auto& n : p.nodes_) {
    if (!n.colliderFromMesh) continue;
    // Never null here: ParseExtras() allows this flag only on a node with a mesh, and the walk
    // listed that mesh for reading.
    const MeshAsset& mesh = *p.meshes_[static_cast<size_t>(n.mesh)];
    n.colliderCenter = (mesh.BoundsMin() + mesh.BoundsMax()) * 0.5f;
    n.colliderSize = mesh.BoundsMax() - mesh.BoundsMin();
  }

  for (size_t i = 0; i < model.animations.size(); ++i) {
    // Needs the finished pathOf, since a channel may target any node of the tree.
    auto clip = ReadClip(model.animations[i], clipNames[i], accessors, pathOf, source);
    p.clips_.push_back(clip);
    p.allClips_.push_back(clip);
    // Unclaimed clips are remembered for the root, where Build() adds them.
    if (!claimed.count(i)) p.rootClips_.push_back(i);
  }
  p.clipNames_ = std::move(clipNames);

  for (auto& n : p.nodes_)
    p.templateBytes_ += sizeof(Node) + n.name.capacity() + n.tag.capacity() + n.clips.capacity() * sizeof(size_t) +
                        n.children.capacity() * sizeof(size_t);
  // Counted last, when the template vectors have stopped growing; the destructor or Unload() takes
  // the same amount off.
  liveTemplateBytes += p.templateBytes_;
  return package;
}

ModelPackage::~ModelPackage() { liveTemplateBytes -= templateBytes_; }

SceneObject& ModelPackage::Instantiate(SceneObject* parent) {
  // Unloading empties nodes_, so Build() would have no template to start from. This is a caller's
  // mistake, hence logic_error where bad files give runtime_error.
  if (!loaded_) throw std::logic_error("package " + source_ + " is unloaded");
  SceneObject* object = nullptr;
  if (parent) {
    object = &parent->AddChild(name_ + "(Clone)");
  } else {
    // With no engine or no active scene this is null, and the call fails before any object has
    // been made.
    Scene* scene = Engine::Exists() ? Engine::Current().ActiveScene() : nullptr;
    if (!scene) throw std::logic_error("no active scene to instantiate " + source_ + " in");
    object = &scene->CreateObject(name_ + "(Clone)");
  }
  object->AddComponent<ModelInstance>(name_);
  Build(*object, root_);
  return *object;
}

SceneObject& ModelPackage::Instantiate(Scene& scene) {
  if (!loaded_) throw std::logic_error("package " + source_ + " is unloaded");
  SceneObject& object = scene.CreateObject(name_ + "(Clone)");
  object.AddComponent<ModelInstance>(name_);
  Build(object, root_);
  return object;
}

// Fills one object from its template and then recurses into the children, so parents are complete,
// with mesh, collider and clips, before anything is added below them.
void ModelPackage::Build(SceneObject& object, size_t nodeIndex) {
  const Node& n = nodes_[nodeIndex];
  if (!n.tag.empty()) object.SetTag(n.tag);
  object.SetLayer(n.layer);
  // This holds for the root as well: its template pose overwrites the object's own, so a caller
  // must place an instance after Instantiate() returns.
  object.localPosition = n.position;
  object.localRotation = n.rotation;
  object.localScale = n.scale;
  // Before any behaviour is added, so that an inactive node's behaviours
  // wait for its activation.
  if (!n.active) object.SetActive(false);
  if (n.mesh >= 0) {
    // All instances are given this same mesh object, so releasing it affects every one of them.
    const auto& mesh = meshes_[static_cast<size_t>(n.mesh)];
    object.AddComponent<ModelMesh>(mesh);
    auto& renderer = object.AddComponent<Renderer>();
    renderer.localBounds = Bounds::FromMinMax(mesh->BoundsMin(), mesh->BoundsMax());
    renderer.meshName = mesh->Name();
  }
  if (n.collider) {
    auto& collider = object.AddComponent<BoxCollider>();
    collider.center = n.colliderCenter;
    collider.size = n.colliderSize;
  }
  // A copy, because the root's list is extended below and the template must stay unchanged for the
  // next instance.
  std::vector<size_t> clips = n.clips;
  if (nodeIndex == root_)
    for (size_t i : rootClips_)
      if (std::find(clips.begin(), clips.end(), i) == clips.end()) clips.push_back(i);
  // A node without clips gets no Animation component at all.
  if (!clips.empty()) {
    auto& animation = object.AddComponent<Animation>();
    for (size_t i : clips) animation.AddClip(clips_[i]);
  }
  // Children take their template names unchanged, which is what makes clip paths resolve inside
  // the instance.
  for (size_t child : n.children) Build(object.AddChild(nodes_[child].name), child);
}

// May be called again: Unload(false) followed by Unload(true) first drops the package's own
// references and then releases what instances still hold.
void ModelPackage::Unload(bool unloadAllLoadedAssets) {
  if (loaded_) {
    loaded_ = false;
    // Swapped with empty vectors so that the memory is freed now and not when the package is
    // destroyed.
    std::vector<Node>().swap(nodes_);
    std::vector<std::shared_ptr<MeshAsset>>().swap(meshes_);
    std::vector<std::shared_ptr<AnimationClip>>().swap(clips_);
    std::vector<size_t>().swap(rootClips_);
    liveTemplateBytes -= templateBytes_;
    // Keeps the destructor from taking the template bytes off a second time.
    templateBytes_ = 0;
  }
  // Stands outside the loaded_ test so that it still works on a package unloaded earlier. Assets
  // that have already died are skipped, because their weak references no longer lock.
  if (unloadAllLoadedAssets) {
    for (auto& weak : allMeshes_)
      if (auto mesh = weak.lock()) mesh->Release();
    for (auto& weak : allClips_)
      if (auto clip = weak.lock()) clip->Release();
    allMeshes_.clear();
    allClips_.clear();
  }
}

// The counters are read one after another, so the sum is not an exact snapshot while other threads
// load or free assets.
size_t ModelPackage::LiveBytes() {
  return liveMeshBytes.load() + liveTemplateBytes.load() + AnimationClip::LiveKeyframeBytes();
}

// Asks glibc to return free heap pages to the system; memory freed by Unload() may otherwise stay
// with the process.
void ModelPackage::ReclaimMemory() { malloc_trim(0); }

// Completion is tested before failure, so a request still running is reported as not done. The URL
// then serves as the package's name in later errors.
std::shared_ptr<ModelPackage> DecodeModelPackage(const Request& request) {
  const std::string& url = request.Url();
  if (!request.IsDone()) throw std::runtime_error("request for " + url + " is not done");
  if (request.Failed()) throw std::runtime_error("request for " + url + " failed: " + request.Error());
  return ModelPackage::FromBytes(request.Bytes(), url);
}

}  // namespace quandelle
