/*
 * Draws a DrawList with OpenGL into an offscreen framebuffer, from which Draw reads the pixels
 * back into an image and Present copies them to the window. Render paints the background, then
 * what the cameras see, then the UI and its overlay, and sets the GL state that each stage relies
 * on. Meshes and pictures are uploaded at first use into maps keyed by address, and Collect frees
 * the entries of vanished owners at the frame's end. Morphed shapes are computed on the CPU and
 * written into the shared vertex buffer for a single draw. The GL calls need the context current
 * on the calling thread; the decoding of page pictures runs on threads of its own.
 */
#include "platform/desktop/gl_renderer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/desktop/gl_shaders.h"
#include "platform/desktop/gl_util.h"
#include "platform/desktop/text_cache.h"
#include "platform/desktop/window.h"
#include "platform/desktop/window_host.h"
#include "platform/view/image_codec.h"
#include "platform/core/log.h"
#include "platform/media/model_package.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

using Stopwatch = std::chrono::steady_clock;
double Ms(Stopwatch::time_point from, Stopwatch::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The fields add up to 22 floats, or 88 bytes a vertex. Vertices writes them in this order and
// Upload's attribute table holds their offsets, so the three must change together.
constexpr int kFloatsPerVertex = 22;  // position 3, normal 3, uv0 2, tangent 4, joints 4, weights 4, uv1 2
// Render passes on the first lights of the list up to this number and leaves out the rest.
constexpr int kMaxLights = 4;
// The constructor gives the joint buffer room for the same number of matrices, so the two must
// change together.
constexpr size_t kMaxJoints = 256;  // the shader's uniform block
constexpr float kSkyAmbient = 0.30f, kGroundAmbient = 0.16f;
// Texture units of the material slots.
enum Unit { kBaseUnit, kMetalRoughUnit, kNormalUnit, kOcclusionUnit, kEmissiveUnit };

// Normals when the file has none: each vertex gets the area-weighted mean of
// its triangles' normals.
std::vector<Vec3> MadeNormals(const MeshAsset::Primitive& p) {
  std::vector<Vec3> n(p.positions.size());
  // One or two indices left over at the end make no triangle and are ignored.
  for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
    uint32_t a = p.indices[i], b = p.indices[i + 1], c = p.indices[i + 2];
    // Triangles are wound clockwise seen from the front in the engine's
    // left-handed axes, so this cross product points out of the front.
    Vec3 face = Vec3::Cross(p.positions[b] - p.positions[a], p.positions[c] - p.positions[a]);
    // The cross product is twice the triangle's area long, so adding it without normalising is
    // what weights the mean: an area of 2 pulls a shared vertex four times as hard as one of 0.5.
    n[a] += face;
    n[b] += face;
    n[c] += face;
  }
  for (Vec3& v : n) v = v.Normalized();
  return n;
}

// Tangents from the texture coordinates (for normal maps), w the handedness
// of the uv frame.
std::vector<std::array<float, 4>> MadeTangents(const MeshAsset::Primitive& p, const std::vector<Vec3>& normals) {
  size_t count = p.positions.size();
  std::vector<Vec3> tan(count), bit(count);
  // Without one uv per vertex there is no uv frame, and the vertices get the arbitrary tangent
  // further down.
  if (p.uvs.size() == count) {
    for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
      uint32_t ia = p.indices[i], ib = p.indices[i + 1], ic = p.indices[i + 2];
      Vec3 e1 = p.positions[ib] - p.positions[ia], e2 = p.positions[ic] - p.positions[ia];
      float du1 = p.uvs[ib][0] - p.uvs[ia][0], dv1 = p.uvs[ib][1] - p.uvs[ia][1];
      float du2 = p.uvs[ic][0] - p.uvs[ia][0], dv2 = p.uvs[ic][1] - p.uvs[ia][1];
      float det = du1 * dv2 - du2 * dv1;
      // det is twice the triangle's signed area in uv space. Near 0 its corners share a uv or lie
      // on a line, and dividing by it would swamp the sums of the vertices it shares with good
      // triangles.
      if (std::fabs(det) < 1e-12f) continue;
      float r = 1.0f / det;
      // Solves e1 = du1 * t + dv1 * b and e2 = du2 * t + dv2 * b. For uv steps of (1, 0) and (0,
      // 1) det is 1, so t is e1 and b is e2.
      Vec3 t = (e1 * dv2 - e2 * dv1) * r;
      Vec3 b = (e2 * du1 - e1 * du2) * r;
      for (uint32_t v : {ia, ib, ic}) {
        tan[v] += t;
        bit[v] += b;
      }
    }
  }
  std::vector<std::array<float, 4>> out(count);
  for (size_t v = 0; v < count; ++v) {
    const Vec3& n = normals[v];
    // Takes away the part along the normal, so that the tangent lies in the surface even where the
    // summed triangles were bent against each other.
    Vec3 t = tan[v] - n * Vec3::Dot(n, tan[v]);
    // The axis crossed with the normal must not be nearly parallel to it, or the result would have
    // almost no length: from 0.9 on in x, the Y axis replaces X.
    if (t.Length() < 1e-9f) {
      // Any direction across the normal will do where there is no uv frame.
      t = std::fabs(n.x) < 0.9f ? Vec3::Cross(n, {1, 0, 0}) : Vec3::Cross(n, {0, 1, 0});
    }
    t = t.Normalized();
    // Mirrored uvs point the bitangent against Cross(n, t) and give -1. Where no triangle had a uv
    // frame the sum is zero, the dot product is 0 and w is 1.
    float w = Vec3::Dot(Vec3::Cross(n, t), bit[v]) < 0 ? -1.0f : 1.0f;
    out[v] = {t.x, t.y, t.z, w};
  }
  return out;
}

// Holds bare GL names without a destructor: copies share the same buffers, and DeletePrimitive
// must be called for just one of them.
struct GpuPrimitive {
  GLuint vao = 0, vbo = 0, ebo = 0;
  GLsizei count = 0;
  const MeshAsset::Primitive* source = nullptr;  // for morphing; valid while the mesh is loaded
  bool skinned = false;                         // has joints and weights
  std::shared_ptr<const Material> material;
  Vec3 centre;  // of its vertices, in mesh space: the point blended parts are sorted by
};

struct GpuMesh {
  // The map's key is a plain address, which a new asset may receive once the old one is freed. The
  // weak pointer tells the two apart without keeping the asset alive.
  std::weak_ptr<const MeshAsset> owner;
  std::vector<GpuPrimitive> primitives;
};

struct GpuTexture {
  std::weak_ptr<const TextureImage> owner;
  GLuint id = 0;
};

void DeletePrimitive(GpuPrimitive& p) {
  // GL ignores the name 0, so a primitive that was never uploaded can be passed too.
  glDeleteVertexArrays(1, &p.vao);
  glDeleteBuffers(1, &p.vbo);
  glDeleteBuffers(1, &p.ebo);
}

GpuPrimitive Upload(const std::vector<float>& vertices, const std::vector<uint32_t>& indices) {
  GpuPrimitive g;
  glGenVertexArrays(1, &g.vao);
  glBindVertexArray(g.vao);
  glGenBuffers(1, &g.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  // Dynamic because DrawItemNow rewrites the vertices of morphed primitives; the indices below
  // stay as they are.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_DYNAMIC_DRAW);
  glGenBuffers(1, &g.ebo);
  // The element buffer is part of the vertex array's state, so it must be bound while that array
  // is. The vertex buffer is recorded by glVertexAttribPointer instead.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
               GL_STATIC_DRAW);
  const GLsizei stride = kFloatsPerVertex * sizeof(float);
  struct Attribute {
    GLuint location;
    GLint size;
    int offset;
  };
  // Each entry is a location, a number of floats and the first float's place in the vertex.
  // Joints, location 4, start at float 12, which is byte 48 of the 88.
  for (Attribute a : {Attribute{0, 3, 0}, Attribute{1, 3, 3}, Attribute{2, 2, 6}, Attribute{3, 4, 8},
                      Attribute{4, 4, 12}, Attribute{5, 4, 16}, Attribute{6, 2, 20}}) {
    glEnableVertexAttribArray(a.location);
    glVertexAttribPointer(a.location, a.size, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset) * sizeof(float)));
  }
  // Unbound so that a later element buffer binding cannot replace the one recorded in this vertex
  // array.
  glBindVertexArray(0);
  g.count = static_cast<GLsizei>(indices.size());
  return g;
}

// The vertex data of a primitive; with `weights`, its morph targets are
// applied first.
std::vector<float> Vertices(const MeshAsset::Primitive& source, const std::vector<float>* weights = nullptr) {
  const MeshAsset::Primitive* pp = &source;
  MeshAsset::Primitive morphed;
  if (weights) {
    // Indices and uvs are copied as well because MadeNormals and MadeTangents work on the morphed
    // copy and need them.
    morphed.positions = source.positions;
    morphed.normals = source.normals;
    morphed.indices = source.indices;
    morphed.uvs = source.uvs;
    // Targets without a weight and weights without a target are ignored, and the offsets add up: a
    // vertex moved by 2 in one target at weight 0.5 and by 1 in another at weight 1 ends up moved
    // by 2.
    for (size_t t = 0; t < source.targets.size() && t < weights->size(); ++t) {
      float w = (*weights)[t];
      if (w == 0) continue;
      const auto& target = source.targets[t];
      for (size_t i = 0; i < target.positions.size() && i < morphed.positions.size(); ++i)
        morphed.positions[i] += target.positions[i] * w;
      for (size_t i = 0; i < target.normals.size() && i < morphed.normals.size(); ++i)
        morphed.normals[i] += target.normals[i] * w;
    }
    // Adding weighted offsets changes a normal's length, so it is brought back to 1.
    for (Vec3& n : morphed.normals) n = n.Normalized();
    pp = &morphed;
  }
  const MeshAsset::Primitive& p = *pp;
  // Normals count when there is one per vertex. Otherwise they are made from the positions at
  // hand, so for a morphed primitive they follow the new shape.
  std::vector<Vec3> normals = p.normals.size() == p.positions.size() ? p.normals : MadeNormals(p);
  std::vector<std::array<float, 4>> tangents = MadeTangents(p, normals);
  // Joints and weights come from `source`, since the morphed copy does not carry them. A primitive
  // with a wrong number of either is written as unskinned.
  const bool skinned = source.joints.size() == p.positions.size() && source.weights.size() == p.positions.size();
  std::vector<float> v;
  v.reserve(p.positions.size() * kFloatsPerVertex);
  for (size_t i = 0; i < p.positions.size(); ++i) {
    const Vec3& pos = p.positions[i];
    const Vec3& n = normals[i];
    std::array<float, 2> uv = i < p.uvs.size() ? p.uvs[i] : std::array<float, 2>{0, 0};
    v.insert(v.end(), {pos.x, pos.y, pos.z, n.x, n.y, n.z, uv[0], uv[1]});
    v.insert(v.end(), tangents[i].begin(), tangents[i].end());
    if (skinned) {
      const auto& j = source.joints[i];
      v.insert(v.end(), {float(j[0]), float(j[1]), float(j[2]), float(j[3])});
      v.insert(v.end(), source.weights[i].begin(), source.weights[i].end());
    } else {
      // Zeros keep the vertex at its fixed size, so that one attribute table serves skinned and
      // unskinned primitives.
      v.insert(v.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    }
    v.insert(v.end(), {uv[0], uv[1]});
  }
  return v;
}

// A unit cube centred on the origin, 24 vertices with face normals, wound
// like the packages' meshes.
GpuPrimitive UnitCube() {
  MeshAsset::Primitive p;
  const Vec3 faces[6][3] = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                            {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
                            {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}};
  for (auto& f : faces) {
    Vec3 n = f[0], u = f[1], w = f[2];
    auto base = static_cast<uint32_t>(p.positions.size());
    // The four corners go round the face. Corner (-1, 1), left and top, gets uv (0, 0), where a
    // picture's first row begins, and corner (1, -1) gets (1, 1).
    for (auto [su, sw] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
      p.positions.push_back(n * 0.5f + u * (0.5f * su) + w * (0.5f * sw));
      p.normals.push_back(n);
      p.uvs.push_back({(su + 1) * 0.5f, (1 - sw) * 0.5f});
    }
    // Seen from outside along -n, u to the right and w up: make the corner
    // order clockwise on screen (the front winding of the packages).
    Vec3 face = Vec3::Cross(p.positions[base + 1] - p.positions[base], p.positions[base + 2] - p.positions[base]);
    if (Vec3::Dot(face, n) > 0)
      p.indices.insert(p.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    else
      p.indices.insert(p.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
  }
  return Upload(Vertices(p), p.indices);
}

// A page lying in the XZ plane, one unit square, facing +Y; its picture's
// top edge at +Z (away from a reader in front of it) and its left edge at -X.
GpuPrimitive PageSheet() {
  MeshAsset::Primitive p;
  for (auto [x, z] : {std::pair{-0.5f, -0.5f}, std::pair{0.5f, -0.5f}, std::pair{0.5f, 0.5f}, std::pair{-0.5f, 0.5f}}) {
    p.positions.push_back({x, 0, z});
    p.normals.push_back({0, 1, 0});
    // The corner at x -0.5, z 0.5 gets uv (0, 0), the picture's top left, and the one at x 0.5, z
    // -0.5 gets (1, 1).
    p.uvs.push_back({x + 0.5f, 0.5f - z});
  }
  // Here the edges are (1, 0, 0) and (1, 0, 1) and their cross product is (0, -1, 0), so the
  // second index order is used. Testing it keeps the sheet facing up if the corners are listed the
  // other way round.
  Vec3 face = Vec3::Cross(p.positions[1] - p.positions[0], p.positions[2] - p.positions[0]);
  if (face.y > 0) p.indices = {0, 1, 2, 0, 2, 3};
  else p.indices = {0, 2, 1, 0, 3, 2};
  return Upload(Vertices(p), p.indices);
}

std::shared_ptr<const Material> PlainMaterial(std::array<float, 4> color, float roughness = 0.9f) {
  auto m = std::make_shared<Material>();
  m->baseColorFactor = color;
  m->metallicFactor = 0;
  m->roughnessFactor = roughness;
  // Render sorts by alphaMode, so a translucent colour has to be marked as Blend to be drawn in
  // the blended pass.
  if (color[3] < 1) m->alphaMode = AlphaMode::Blend;
  return m;
}

// Lives for one camera's pass. Its pointers borrow from Impl's maps and from the DrawList, so an
// entry in use must not be erased before the pass is over; Collect therefore runs at the end of
// Render.
struct DrawItem {
  const GpuPrimitive* primitive;
  const Material* material;
  Mat4 model;
  float distance;  // along the camera's view, for sorting blended parts
  const std::vector<Mat4>* joints = nullptr;  // the node's joint matrices when it is skinned
  const std::vector<float>* weights = nullptr;  // morph-target weights when any is not 0
};

}  // namespace

// The renderer's GL names and caches, kept from frame to frame. The destructor frees the names, so
// the context must still be current when it runs.
struct GlRenderer::Impl {
  GLuint meshProgram = 0, quadProgram = 0;
  // Uniform locations by program and name, looked up once.
  std::map<std::pair<GLuint, std::string>, GLint> locations;
  GLint Location(GLuint program, const std::string& name) {
    auto key = std::make_pair(program, name);
    auto it = locations.find(key);
    // A name the program does not use is cached as -1 like a real location, and glUniform calls
    // ignore -1.
    if (it == locations.end()) it = locations.emplace(key, glGetUniformLocation(program, name.c_str())).first;
    return it->second;
  }
  GLuint quadVao = 0, quadVbo = 0;
  GLuint jointBuffer = 0;
  // Bound where a material has no picture: white leaves a colour it multiplies unchanged, and
  // flatNormal holds an unbent normal.
  GLuint white = 0, flatNormal = 0;
  GLuint framebuffer = 0, colour = 0, depth = 0;
  int width = 0, height = 0;
  GLuint background = 0;
  int backgroundWidth = 0, backgroundHeight = 0;
  std::shared_ptr<const ScreenPicture> backgroundPicture;  // what `background` holds
  GpuPrimitive cube, page;
  std::shared_ptr<const Material> pageMaterial = PlainMaterial({0.84f, 0.81f, 0.74f, 1}, 1.0f);
  std::shared_ptr<const Material> boxMaterial = PlainMaterial({0.35f, 0.35f, 0.35f, 1});
  std::map<const MeshAsset*, GpuMesh> meshes;
  std::map<std::pair<const TextureImage*, bool>, GpuTexture> textures;
  // Page pictures by file, and the sheet material made of each (empty when
  // the file is missing or unreadable: a plain sheet).
  std::map<std::string, std::shared_ptr<const Material>> pageMaterials;
  // Page pictures being decoded, by path.
  std::map<std::string, std::future<std::shared_ptr<TextureImage>>> decodingPages;
  std::set<const MeshAsset*> tooManyJoints;  // said once each
  std::unique_ptr<TextCache> text;
  int drawCalls = 0;

  // This also runs when GlRenderer's constructor throws halfway, because impl_ already owns the
  // object. Names that are still 0 are ignored by GL.
  ~Impl() {
    for (auto& [key, mesh] : meshes)
      for (auto& p : mesh.primitives) DeletePrimitive(p);
    for (auto& [key, t] : textures) glDeleteTextures(1, &t.id);
    DeletePrimitive(cube);
    DeletePrimitive(page);
    GLuint ids[] = {white, flatNormal, colour, background};
    glDeleteTextures(4, ids);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteBuffers(1, &quadVbo);
    glDeleteBuffers(1, &jointBuffer);
    glDeleteVertexArrays(1, &quadVao);
    glDeleteProgram(meshProgram);
    glDeleteProgram(quadProgram);
  }

  static GLuint SolidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    GLuint id;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    uint8_t pixel[4] = {r, g, b, a};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return id;
  }

  void EnsureFramebuffer(int w, int h) {
    // At an unchanged size the attachments are reused; a new size replaces both, since they must
    // match each other and the frame.
    if (framebuffer && w == width && h == height) return;
    if (!framebuffer) glGenFramebuffers(1, &framebuffer);
    if (colour) glDeleteTextures(1, &colour);
    if (depth) glDeleteRenderbuffers(1, &depth);
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, gl::kColourFormat, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      throw std::runtime_error("the renderer's framebuffer of " + std::to_string(w) + " x " + std::to_string(h) +
                               " is not complete");
    width = w;
    height = h;
  }

  const GpuMesh& MeshOf(const std::shared_ptr<const MeshAsset>& mesh) {
    auto it = meshes.find(mesh.get());
    // A live entry at this address belongs to this mesh only if its owner is the same object.
    // Otherwise the address was reused, and the old buffers are freed before the new upload.
    if (it != meshes.end() && it->second.owner.lock() == mesh) return it->second;
    if (it != meshes.end()) {
      for (auto& p : it->second.primitives) DeletePrimitive(p);
      meshes.erase(it);
    }
    GpuMesh gpu;
    gpu.owner = mesh;
    for (const MeshAsset::Primitive& p : mesh->Primitives()) {
      // A primitive without indices has nothing for glDrawElements to draw.
      if (p.indices.empty()) continue;
      GpuPrimitive g = Upload(Vertices(p), p.indices);
      g.material = p.material ? p.material : FallbackMaterial(p);
      // Points into the asset's own primitive list; DrawItemNow reads it to rebuild morphed
      // vertices.
      g.source = &p;
      // The same sizes Vertices checks, so the flag is set just when real joints and weights were
      // written.
      g.skinned = !p.joints.empty() && p.joints.size() == p.positions.size() && p.weights.size() == p.positions.size();
      Vec3 sum;
      for (const Vec3& v : p.positions) sum += v;
      // The mean of the positions; the empty case avoids a division by zero.
      g.centre = p.positions.empty() ? Vec3{} : sum / static_cast<float>(p.positions.size());
      gpu.primitives.push_back(std::move(g));
    }
    // std::map leaves its nodes in place when others are added, so the reference and the pointers
    // Render takes to these primitives hold while more meshes are uploaded in the same frame.
    return meshes[mesh.get()] = std::move(gpu);
  }

  // A page picture as a texture image; any thread. Throws what the decoder
  // throws.
  static std::shared_ptr<TextureImage> DecodePicture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Thrown on the decoding thread, this is kept in the future and comes out again at get() in
    // LoadPages, which logs it.
    if (!in) throw std::runtime_error("cannot be read");
    RgbImage picture = ImageCodec::Decode({std::istreambuf_iterator<char>(in), {}});
    auto image = std::make_shared<TextureImage>();
    image->name = path;
    image->width = picture.Width();
    image->height = picture.Height();
    // Three bytes a pixel become four: 300 bytes of RGB need room for 400 of RGBA.
    image->rgba.reserve(picture.Data().size() / 3 * 4);
    for (size_t i = 0; i < picture.Data().size(); i += 3)
      image->rgba.insert(image->rgba.end(), {picture.Data()[i], picture.Data()[i + 1], picture.Data()[i + 2], 255});
    return image;
  }

  // Makes the sheets of the pictures in `paths` not made yet, decoding them
  // side by side (a page picture is large; several found at once would
  // otherwise hold up the frame one after another).
  void LoadPages(const std::vector<std::string>& paths) {
    // A path is started once, even if several pages share it: it is passed over while it is
    // decoding and after its result, good or bad, is stored.
    for (const std::string& path : paths)
      if (!pageMaterials.count(path) && !decodingPages.count(path))
        decodingPages.emplace(path, std::async(std::launch::async, DecodePicture, path));
    for (auto it = decodingPages.begin(); it != decodingPages.end();) {
      // The browser's main thread may not wait (a decoding thread may need
      // it to start): there a page is drawn as a plain sheet until its
      // picture is decoded, a frame or a few later.
      if (gl::kEs && it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      std::shared_ptr<const Material> made;
      try {
        // Copied from the plain sheet, so a page with a picture keeps the same roughness and lack
        // of metal.
        auto m = std::make_shared<Material>(*pageMaterial);
        // White, so that the sheet's own tint does not colour the picture.
        m->baseColorFactor = {1, 1, 1, 1};
        // On the desktop this waits for the decoder. The pictures were started together above, so
        // the whole wait is about that of the slowest and not the sum.
        m->baseColorTexture.image = it->second.get();
        made = m;
      } catch (const std::exception& e) {
        Log::Error("page picture " + it->first + " is not drawn: " + e.what());
      }
      // After a failure `made` is still null. Storing it anyway keeps the file from being decoded
      // and logged again in each frame, and PageMaterial turns it into the plain sheet.
      pageMaterials.emplace(it->first, made);
      it = decodingPages.erase(it);
    }
  }

  // The sheet of a page whose picture is `path` (loaded by LoadPages), or
  // the plain sheet.
  const Material* PageMaterial(const std::string& path) {
    // The raw pointer stays good for the frame's draw items, as nothing is erased from
    // pageMaterials while the renderer lives.
    auto it = pageMaterials.find(path);
    return it != pageMaterials.end() && it->second ? it->second.get() : pageMaterial.get();
  }

  // A primitive without a glTF material: glTF's default material in its
  // base colour.
  std::shared_ptr<const Material> FallbackMaterial(const MeshAsset::Primitive& p) {
    auto m = std::make_shared<Material>(*Material::Default());
    m->baseColorFactor = p.baseColor;
    return m;
  }

  GLuint TextureOf(const MaterialTexture& slot, bool srgb) {
    // The sRGB flag is part of the key because it decides the texture's internal format: one
    // picture used both as colour and as data gets two textures.
    auto key = std::make_pair(slot.image.get(), srgb);
    auto it = textures.find(key);
    // As in MeshOf, the owner is compared because a freed picture's address may come back with
    // another picture.
    if (it != textures.end() && it->second.owner.lock() == slot.image) return it->second.id;
    if (it != textures.end()) {
      glDeleteTextures(1, &it->second.id);
      textures.erase(it);
    }
    const TextureImage& image = *slot.image;
    GpuTexture t;
    t.owner = slot.image;
    glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Rows go up from the top of the picture, so uv (0, 0), the top-left
    // corner in glTF, samples the first row.
    glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.rgba.data());
    // The sampler may ask for a filter that reads mipmaps, and without them such a texture would
    // be incomplete.
    glGenerateMipmap(GL_TEXTURE_2D);
    const TextureSampler& s = slot.sampler;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.magFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s.wrapS);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, s.wrapT);
    textures[key] = t;
    return t.id;
  }

  // Frees what belongs to meshes and pictures that are gone or unloaded.
  void Collect() {
    for (auto it = meshes.begin(); it != meshes.end();) {
      auto owner = it->second.owner.lock();
      // An asset can be unloaded while others still hold it, so a live owner alone does not keep
      // its buffers. If it is loaded again, MeshOf uploads it afresh.
      if (!owner || !owner->IsLoaded()) {
        for (auto& p : it->second.primitives) DeletePrimitive(p);
        it = meshes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = textures.begin(); it != textures.end();) {
      // For pictures the life of the image alone decides; both its entries, sRGB and linear, go
      // once it is destroyed.
      if (it->second.owner.expired()) {
        glDeleteTextures(1, &it->second.id);
        it = textures.erase(it);
      } else {
        ++it;
      }
    }
  }

  void BindSlot(const char* name, Unit unit, const MaterialTexture& slot, bool srgb, GLuint fallback) {
    std::string n(name);
    // The unit is chosen first because TextureOf binds while it uploads, and would otherwise
    // replace the picture of the slot before.
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, slot ? TextureOf(slot, srgb) : fallback);
    // Set for an empty slot too: uniforms keep their value between draws, and the last material's
    // 1 would remain. The set and uv matrix are skipped then.
    glUniform1i(Location(meshProgram, n + ".present"), slot ? 1 : 0);
    if (!slot) return;
    glUniform1i(Location(meshProgram, n + ".set"), slot.texCoord);
    auto uv = slot.UvMatrix();
    glUniformMatrix3fv(Location(meshProgram, n + ".uv"), 1, GL_FALSE, uv.data());
  }

  void SetMaterial(const Material& m) {
    gl::SetMaterialUniforms(m, [this](const char* name) { return Location(meshProgram, name); });
    // Colour pictures, base and emissive, are read as sRGB so that sampling gives linear light.
    // Metal and roughness, normals and occlusion are plain numbers and must not be converted.
    BindSlot("uBase", kBaseUnit, m.baseColorTexture, true, white);
    BindSlot("uMetalRough", kMetalRoughUnit, m.metallicRoughnessTexture, false, white);
    BindSlot("uNormalMap", kNormalUnit, m.normalTexture, false, flatNormal);
    BindSlot("uOcclusion", kOcclusionUnit, m.occlusionTexture, false, white);
    BindSlot("uEmissive", kEmissiveUnit, m.emissiveTexture, true, white);
    // Both branches are needed, as the setting lasts beyond this draw and the next material may
    // differ.
    if (m.doubleSided) glDisable(GL_CULL_FACE);
    else glEnable(GL_CULL_FACE);
  }

  // Draws one item with the mesh program, which must be in use with its camera and light uniforms
  // set. Material, matrices, skinning and winding are set anew here, so items can come in whatever
  // order the sorting gives.
  void DrawItemNow(const DrawItem& item) {
    SetMaterial(*item.material);
    glUniformMatrix4fv(Location(meshProgram, "uModel"), 1, GL_FALSE, (item.model).m);
    auto normal = gl::NormalMatrix(item.model);
    glUniformMatrix3fv(Location(meshProgram, "uNormalMatrix"), 1, GL_FALSE, normal.data());
    // More joints than the shader holds would read past its block: such a
    // mesh is drawn in its rest pose (said once by Render).
    const bool skinned = item.joints && item.primitive->skinned && !item.joints->empty() &&
                         item.joints->size() <= kMaxJoints;
    // Written for unskinned items as well, or they would be moved by the joints of the item
    // before.
    glUniform1i(Location(meshProgram, "uSkinned"), skinned ? 1 : 0);
    if (skinned) {
      glBindBuffer(GL_UNIFORM_BUFFER, jointBuffer);
      // Replaces the front of the shared joint buffer; with 20 joints the matrices from 20 on keep
      // old values, which this mesh's vertices do not refer to if their joint numbers stay below
      // 20.
      glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(item.joints->size() * sizeof(Mat4)),
                      item.joints->data());
    }
    if (item.weights && item.primitive->source) {
      // Rebuilds the whole primitive with its targets applied. The number of vertices is
      // unchanged, so the data fits the buffer Upload allocated.
      std::vector<float> v = Vertices(*item.primitive->source, item.weights);
      glBindBuffer(GL_ARRAY_BUFFER, item.primitive->vbo);
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data());
    }
    // A mirroring transform turns the winding round.
    const Mat4& m = item.model;
    // The determinant of the upper 3 x 3 part is negative when an odd number of axes is mirrored:
    // a scale of (-1, 1, 1) gives -1 and counter-clockwise fronts, while (-1, -1, 1) gives 1 and
    // leaves them clockwise.
    float det = m.At(0, 0) * (m.At(1, 1) * m.At(2, 2) - m.At(2, 1) * m.At(1, 2)) -
                m.At(0, 1) * (m.At(1, 0) * m.At(2, 2) - m.At(2, 0) * m.At(1, 2)) +
                m.At(0, 2) * (m.At(1, 0) * m.At(2, 1) - m.At(2, 0) * m.At(1, 1));
    glFrontFace(det < 0 ? GL_CCW : GL_CW);
    glBindVertexArray(item.primitive->vao);
    glDrawElements(GL_TRIANGLES, item.primitive->count, GL_UNSIGNED_INT, nullptr);
    ++drawCalls;
    if (item.weights && item.primitive->source) {
      // The buffer is shared by every instance: back to the rest shape.
      std::vector<float> rest = Vertices(*item.primitive->source);
      // This reaches the right buffer because binding a vertex array does not change
      // GL_ARRAY_BUFFER, which still holds the primitive's vbo from above.
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(rest.size() * sizeof(float)), rest.data());
    }
  }

  // Draws a rectangle in screen pixels, with (x, y) its bottom left. Texture 0 means white, which
  // leaves a flat `color`. The quad program has to be in use with its projection set, and texture
  // unit 0 active. In uv the last two numbers are extents, so a negative one runs the picture the
  // other way.
  void Quad(float x, float y, float w, float h, GLuint texture, const Color& color,
            std::array<float, 4> uv = {0, 0, 1, 1}) {
    glBindTexture(GL_TEXTURE_2D, texture ? texture : white);
    glUniform4f(Location(quadProgram, "uRect"), x, y, w, h);
    glUniform4f(Location(quadProgram, "uUvRect"), uv[0], uv[1], uv[2], uv[3]);
    glUniform4f(Location(quadProgram, "uColor"), color.r, color.g, color.b, color.a);
    glBindVertexArray(quadVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++drawCalls;
  }
};

GlRenderer::GlRenderer(Window& window) : GlRenderer(window, Options{}) {}

GlRenderer::GlRenderer(Window& window, Options options)
    : window_(window), options_(options), impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.meshProgram = gl::Program("mesh", gl::kMeshVertex, gl::kMeshFragment);
  d.quadProgram = gl::Program("quad", gl::kQuadVertex, gl::kQuadFragment);
  glUseProgram(d.meshProgram);
  // Sampler uniforms belong to the program and keep their value, so naming the units once is
  // enough; BindSlot then just changes what is bound to them.
  glUniform1i(d.Location(d.meshProgram, "uBaseTexture"), kBaseUnit);
  glUniform1i(d.Location(d.meshProgram, "uMetalRoughTexture"), kMetalRoughUnit);
  glUniform1i(d.Location(d.meshProgram, "uNormalTexture"), kNormalUnit);
  glUniform1i(d.Location(d.meshProgram, "uOcclusionTexture"), kOcclusionUnit);
  glUniform1i(d.Location(d.meshProgram, "uEmissiveTexture"), kEmissiveUnit);
  // The shader's block and the joint buffer meet at binding point 0, which glBindBufferBase below
  // fills.
  glUniformBlockBinding(d.meshProgram, glGetUniformBlockIndex(d.meshProgram, "Joints"), 0);
  glGenBuffers(1, &d.jointBuffer);
  glBindBuffer(GL_UNIFORM_BUFFER, d.jointBuffer);
  // Room for kMaxJoints matrices, allocated once and empty; DrawItemNow fills the part a mesh
  // needs.
  glBufferData(GL_UNIFORM_BUFFER, 256 * sizeof(Mat4), nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, d.jointBuffer);
  glUseProgram(d.quadProgram);
  glUniform1i(d.Location(d.quadProgram, "uTexture"), 0);

  // The unit square as a strip of two triangles: bottom left, bottom right, top left, top right.
  // Quad scales it by its rectangle.
  const float corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
  glGenVertexArrays(1, &d.quadVao);
  glBindVertexArray(d.quadVao);
  glGenBuffers(1, &d.quadVbo);
  glBindBuffer(GL_ARRAY_BUFFER, d.quadVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindVertexArray(0);

  d.white = Impl::SolidTexture(255, 255, 255, 255);
  // In the usual coding of normal maps a byte b means b / 255 * 2 - 1, so 128 is about 0 and 255
  // is 1: a normal straight out of the surface.
  d.flatNormal = Impl::SolidTexture(128, 128, 255, 255);
  d.cube = UnitCube();
  d.page = PageSheet();
  d.text = std::make_unique<TextCache>();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
GlRenderer::~GlRenderer() = default;

size_t GlRenderer::CachedMeshes() const { return impl_->meshes.size(); }

void GlRenderer::ShowBackground(const std::shared_ptr<const ScreenPicture>& picture) {
  Impl& d = *impl_;
  // Comparing pointers is enough because backgroundPicture keeps the shown picture alive, so its
  // address cannot pass to a new one. New pixels therefore need a new ScreenPicture object to be
  // uploaded.
  if (picture == d.backgroundPicture) return;
  d.backgroundPicture = picture;
  if (!picture) {
    if (d.background) glDeleteTextures(1, &d.background);
    // Render takes 0 to mean that there is no camera picture, and then draws the tracked pages as
    // sheets.
    d.background = 0;
    return;
  }
  if (!d.background) glGenTextures(1, &d.background);
  glBindTexture(GL_TEXTURE_2D, d.background);
  // Rows of one or three bytes a pixel need not end on a multiple of 4: 101 RGB pixels take 303
  // bytes, where GL's default alignment would expect 304.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if constexpr (gl::kEs) {
    // No swizzle on ES: a grey picture goes up as RGB.
    std::vector<uint8_t> rgb;
    if (picture->channels == 1) {
      rgb.reserve(picture->pixels.size() * 3);
      for (uint8_t v : picture->pixels) rgb.insert(rgb.end(), {v, v, v});
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, picture->width, picture->height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 picture->channels == 1 ? rgb.data() : picture->pixels.data());
  } else {
    GLenum format = picture->channels == 1 ? GL_RED : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, picture->channels == 1 ? GL_R8 : GL_RGB8, picture->width, picture->height, 0,
                 format, GL_UNSIGNED_BYTE, picture->pixels.data());
#ifndef __EMSCRIPTEN__
    if (picture->channels == 1) {
      GLint swizzle[] = {GL_RED, GL_RED, GL_RED, GL_ONE};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
#endif
  }
  // GL's default minifying filter reads mipmaps, which this texture does not have; left at that it
  // would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  d.backgroundWidth = picture->width;
  d.backgroundHeight = picture->height;
}

void GlRenderer::Render(const DrawList& list, int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("cannot draw a frame of " + std::to_string(width) + " x " + std::to_string(height));
  Impl& d = *impl_;
  auto start = Stopwatch::now();
  d.drawCalls = 0;
  d.EnsureFramebuffer(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, d.framebuffer);
  glViewport(0, 0, width, height);
  // glClear respects the scissor box and the depth mask, so both are reset before the frame is
  // cleared.
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);

  // 1. Background, copied as it is (its bytes are already sRGB).
  gl::SrgbWrites(false);
  const Rgb8 bg = options_.backgroundColor;
  glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Mat4 pixels = gl::PixelProjection(width, height);
  glUseProgram(d.quadProgram);
  glUniformMatrix4fv(d.Location(d.quadProgram, "uProjection"), 1, GL_FALSE, (pixels).m);
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  // Comes after unit 0 is made active, since an upload binds its texture to the active unit.
  ShowBackground(list.background);
  if (d.background) {
    // Cover the screen, keeping the picture's shape; rows go from the top,
    // so v runs downwards.
    float screenAspect = static_cast<float>(width) / height;
    // The side that sticks out is cropped evenly. A 4:3 picture on a 16:9 screen gives vh = 1.333
    // / 1.778 = 0.75: v starts at 0.875 at the bottom of the screen and runs up to 0.125 at its
    // top, leaving out an eighth of the picture at either end.
    float pictureAspect = static_cast<float>(d.backgroundWidth) / d.backgroundHeight;
    float uw = 1, vh = 1;
    if (pictureAspect > screenAspect) uw = screenAspect / pictureAspect;
    else vh = pictureAspect / screenAspect;
    d.Quad(0, 0, static_cast<float>(width), static_cast<float>(height), d.background, Color{},
           {(1 - uw) / 2, (1 + vh) / 2, uw, -vh});
  }

  // 2. Cameras.
  gl::SrgbWrites(true);
  glUseProgram(d.meshProgram);
  int lightCount = std::min<int>(static_cast<int>(list.lights.size()), kMaxLights);
  for (int i = 0; i < lightCount; ++i) {
    const DrawList::Light& l = list.lights[static_cast<size_t>(i)];
    std::string n = "[" + std::to_string(i) + "]";
    glUniform3f(d.Location(d.meshProgram, "uLightDirection" + n), l.direction.x, l.direction.y, l.direction.z);
    // A negative intensity counts as no light; it would otherwise take light away.
    float k = std::max(l.intensity, 0.0f);
    glUniform3f(d.Location(d.meshProgram, "uLightColor" + n), l.color.r * k, l.color.g * k,
                l.color.b * k);
  }
  glUniform1i(d.Location(d.meshProgram, "uLightCount"), lightCount);
  glUniform3f(d.Location(d.meshProgram, "uSkyAmbient"), kSkyAmbient, kSkyAmbient, kSkyAmbient);
  glUniform3f(d.Location(d.meshProgram, "uGroundAmbient"), kGroundAmbient, kGroundAmbient, kGroundAmbient);

  // With no camera picture behind them, the pages the tracker sees are
  // sheets, with their pictures where they have one.
  struct Page {
    int layer;
    Mat4 world;
    const Material* material;
  };
  std::vector<Page> pages;
  if (!d.background) {
    std::vector<std::string> pictures;
    for (const DrawList::Page& p : list.pages)
      if (!p.picture.empty()) pictures.push_back(p.picture);
    // Has to come before the loop below, because PageMaterial just looks up what LoadPages has
    // stored.
    d.LoadPages(pictures);
    for (const DrawList::Page& p : list.pages)
      pages.push_back({p.layer, p.world, p.picture.empty() ? d.pageMaterial.get() : d.PageMaterial(p.picture)});
  }

  bool firstCamera = true;
  glEnable(GL_DEPTH_TEST);
  // Nearest first with a strict test: what is hidden (a page drawn twice in
  // the same place, the far side of a model) is not shaded at all.
  glDepthFunc(GL_LESS);
  glCullFace(GL_BACK);
  for (const DrawList::View& camera : list.cameras) {
    // A later camera draws over the colours of those before it, but its depths cannot be compared
    // with theirs. The first finds the depth cleared along with the background.
    if (!firstCamera) glClear(GL_DEPTH_BUFFER_BIT);
    firstCamera = false;
    const CameraView& lens = camera.lens;
    Vec3 eyePosition = lens.position;
    // A camera looks along its own +Z, in keeping with the left-handed axes.
    Vec3 forward = lens.rotation * Vec3{0, 0, 1};
    Mat4 view = gl::ViewMatrix(eyePosition, lens.rotation);
    Mat4 projection = gl::Perspective(lens.fieldOfView, static_cast<float>(width) / height, lens.nearClipPlane,
                                      lens.farClipPlane, lens.lensShift.x, lens.lensShift.y);
    glUniformMatrix4fv(d.Location(d.meshProgram, "uViewProjection"), 1, GL_FALSE, (projection * view).m);
    glUniform3f(d.Location(d.meshProgram, "uCameraPosition"), eyePosition.x, eyePosition.y,
                eyePosition.z);

    std::vector<DrawItem> opaque, blended;
    auto add = [&](const GpuPrimitive& p, const Material* m, const Mat4& model) {
      // The depth of the part's centre along the view and not its straight distance, so two parts
      // side by side at one depth compare as equal.
      float distance = Vec3::Dot(model.MultiplyPoint(p.centre) - eyePosition, forward);
      (m->alphaMode == AlphaMode::Blend ? blended : opaque).push_back({&p, m, model, distance});
    };
    for (const DrawList::Mesh& mesh : list.meshes) {
      if (!camera.Draws(mesh.layer) || mesh.unloaded) continue;
      if (mesh.mesh) {
        for (const GpuPrimitive& p : d.MeshOf(mesh.mesh).primitives) {
          add(p, p.material.get(), mesh.world);
          // Fetches the item `add` has just pushed, so this test of alphaMode must stay the same
          // as the one inside `add`.
          DrawItem& item = (p.material->alphaMode == AlphaMode::Blend ? blended : opaque).back();
          item.joints = mesh.joints;
          // insert reports true the first time a mesh is put in the set, which limits the message
          // to one for each mesh address.
          if (mesh.joints && mesh.joints->size() > kMaxJoints && d.tooManyJoints.insert(mesh.mesh.get()).second)
            Log::Error("mesh " + mesh.mesh->Name() + " has " + std::to_string(mesh.joints->size()) +
                       " joints, more than the " + std::to_string(kMaxJoints) + " the renderer skins; drawn unskinned");
          // A primitive without targets has nothing to morph and is spared the two rebuilds of its
          // vertices.
          if (mesh.weights && !p.source->targets.empty()) item.weights = mesh.weights;
        }
      } else {
        // Geometry without a mesh (a target's preview) is its bounds.
        const Bounds& b = mesh.localBounds;
        // Flat bounds would give a scale of 0 and a model matrix without an inverse, so each side
        // is at least a thousandth of a unit.
        Vec3 size{std::max(b.size.x, 1e-3f), std::max(b.size.y, 1e-3f), std::max(b.size.z, 1e-3f)};
        add(d.cube, mesh.preview ? d.pageMaterial.get() : d.boxMaterial.get(),
            mesh.world * Mat4::TRS(b.center, Quat::Identity(), size));
      }
    }
    for (const Page& p : pages)
      if (camera.Draws(p.layer)) add(d.page, p.material, p.world);

    glDisable(GL_BLEND);
    // Near parts first, so that the depth test rejects what they hide. The sort is stable, which
    // keeps parts at equal distance in list order from frame to frame.
    std::stable_sort(opaque.begin(), opaque.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.distance < b.distance; });
    for (const DrawItem& item : opaque) d.DrawItemNow(item);
    // Blended parts: farthest first, without writing depth, so that what is
    // behind them shows through.
    std::stable_sort(blended.begin(), blended.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });
    glEnable(GL_BLEND);
    // Alpha has its own factors so that the opaque frame stays opaque: alpha 0.5 over 1 gives 0.5
    // + 1 * 0.5 = 1, while the colour's factors would give 0.25 + 0.5 = 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (const DrawItem& item : blended) d.DrawItemNow(item);
    // Must be on again before the next camera, whose depth clear would otherwise do nothing.
    glDepthMask(GL_TRUE);
  }
  auto sceneEnd = Stopwatch::now();

  // 3. UI, blended in sRGB as its colours are given.
  gl::SrgbWrites(false);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(d.quadProgram);
  glUniformMatrix4fv(d.Location(d.quadProgram, "uProjection"), 1, GL_FALSE, (pixels).m);
  glActiveTexture(GL_TEXTURE0);
  // Relies on the state set just above: quad program, pixel projection, unit 0, blending on and
  // depth test off.
  DrawUi(list, width, height);
  d.text->Trim();
  // Runs after the last draw, when no draw item points into the caches any more.
  d.Collect();
  glBindVertexArray(0);
  // GL may return before the work is done. With the glFinish the UI time also takes in the wait
  // for the GPU; without it the figures mainly show the time spent issuing commands.
  if (finishEachFrame_) glFinish();
  auto end = Stopwatch::now();
  stats_.sceneMs = Ms(start, sceneEnd);
  stats_.uiMs = Ms(sceneEnd, end);
  stats_.drawCalls = d.drawCalls;
  freshFrame_ = true;
}

// Renders at the size of `target` and replaces its contents with the frame. Reading back makes the
// CPU wait for the GPU, and that wait falls into readbackMs.
void GlRenderer::Draw(const DrawList& list, RgbImage& target) {
  Render(list, target.Width(), target.Height());
  auto start = Stopwatch::now();
  Impl& d = *impl_;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, d.framebuffer);
  // Packs rows without padding, as the buffer's size and the stride below assume.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<uint8_t> rows(static_cast<size_t>(target.Width()) * target.Height() * 3);
  if constexpr (gl::kEs) {
    // ES reads RGBA only.
    std::vector<uint8_t> rgba(rows.size() / 3 * 4);
    glReadPixels(0, 0, target.Width(), target.Height(), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0, n = rows.size() / 3; i < n; ++i) std::memcpy(&rows[i * 3], &rgba[i * 4], 3);
  } else {
    glReadPixels(0, 0, target.Width(), target.Height(), GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  }
  // GL's rows go up from the bottom; the image's go down from the top.
  size_t stride = static_cast<size_t>(target.Width()) * 3;
  std::vector<uint8_t> flipped(rows.size());
  // Row 0, the lowest, goes to row Height() - 1; in an image 480 high, GL's row 479 becomes row 0.
  for (int y = 0; y < target.Height(); ++y)
    std::memcpy(&flipped[static_cast<size_t>(target.Height() - 1 - y) * stride], &rows[static_cast<size_t>(y) * stride],
                stride);
  target = RgbImage::FromData(target.Width(), target.Height(), std::move(flipped));
  stats_.readbackMs = Ms(start, Stopwatch::now());
}

// Copies the last rendered frame to the window's own framebuffer and swaps. Both count rows from
// the bottom, so nothing is flipped here.
void GlRenderer::Present() {
  Impl& d = *impl_;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, d.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The frame's bytes are already sRGB, and converting them again on writing would brighten the
  // picture.
  gl::SrgbWrites(false);
  // Scales when the window and the frame differ in size. Linear filtering is allowed because
  // colour alone is copied; GL rejects it for depth.
  glBlitFramebuffer(0, 0, d.width, d.height, 0, 0, window_.Width(), window_.Height(), GL_COLOR_BUFFER_BIT,
                    GL_LINEAR);
  window_.Swap();
  freshFrame_ = false;
}

namespace {

// Text textures hold their top row first; a quad's first corner is its
// bottom left.
constexpr std::array<float, 4> kTextUv{0, 1, 1, -1};

// Scales the colour and keeps alpha, so a held button gets darker without becoming more
// transparent.
Color Darker(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

}  // namespace

// Draws the items in list order with no depth test, so a later one covers an earlier one, and then
// the overlay on top of them.
void GlRenderer::DrawUi(const DrawList& list, int width, int height) {
  Impl& d = *impl_;
  for (const DrawList::Ui& item : list.ui) {
    const float w = item.xMax - item.xMin, h = item.yMax - item.yMin;
    switch (item.kind) {
      case DrawList::Ui::Kind::Sprite: {
        Color c = item.color;
        if (item.held) c = Darker(c, 0.7f);
        if (item.unusable) c.a *= 0.5f;
        d.Quad(item.xMin, item.yMin, w, h, 0, c);
        break;
      }
      case DrawList::Ui::Kind::Bar: {
        if (item.bare) d.Quad(item.xMin, item.yMin, w, h, 0, Color{0.12f, 0.14f, 0.17f, 0.85f});
        // The margin shrinks with thin bars so that something is left to fill: a bar 20 high keeps
        // 2 on each side and fills 16, one 4 high keeps 1 and fills 2.
        float inset = std::min(2.0f, h / 4);
        // The fill grows from the left within the margins: at 0.5, a bar 104 wide with a margin of
        // 2 is filled for 50.
        d.Quad(item.xMin + inset, item.yMin + inset, (w - 2 * inset) * item.fill, h - 2 * inset, 0,
               Color{0.36f, 0.72f, 0.95f, 1});
        break;
      }
      case DrawList::Ui::Kind::Text: {
        // Without a wrap width of its own a text breaks at four fifths of the screen, 800 of 1000
        // pixels, and at no less than 16.
        int wrap = item.wrap > 0 ? item.wrap : std::max(width * 4 / 5, 16);
        const TextCache::Text& t = d.text->Get(item.text, item.size, wrap);
        if (!t.texture) break;
        // Centred on the item's point and rounded to whole pixels, so that the texture's pixels
        // fall on the screen's and the letters stay sharp.
        d.Quad(std::round(item.x - t.width / 2.0f), std::round(item.y - t.height / 2.0f), static_cast<float>(t.width),
               static_cast<float>(t.height), t.texture, item.color, kTextUv);
        break;
      }
    }
  }
  DrawOverlay(width, height, list.time);
}

void GlRenderer::DrawOverlay(int width, int height, double now) {
  Impl& d = *impl_;
  // Draws a text with its bottom at y; returns the height its backdrop
  // takes, which fits its lines (centred in the texture) with a margin.
  auto line = [&](const std::string& s, float x, float y, int size, const Color& color, const Color& backdrop,
                  bool centred) -> float {
    const TextCache::Text& t = d.text->Get(s, size, width * 9 / 10);
    if (!t.texture) return 0;
    float left = centred ? std::round(x - t.width / 2.0f) : x;
    float pad = size * 0.4f;
    float inkLeft = left + (t.width - t.lineWidth) / 2.0f;
    if (backdrop.a > 0) d.Quad(inkLeft - pad, y - pad / 2, t.lineWidth + 2 * pad, t.height + pad, 0, backdrop);
    d.Quad(left, y, static_cast<float>(t.width), static_cast<float>(t.height), t.texture, color, kTextUv);
    // The toasts add this to their y to stack; a text without a texture returned 0 above and takes
    // up just the gap.
    return t.height + pad;
  };
  if (options_.drawScreenLog) {
    const auto& lines = ScreenLog::Lines();
    // Takes the last lines of the log: with 10 lines and a limit of 3, those at 7, 8 and 9. A
    // negative limit counts as 0.
    size_t shown = std::min(lines.size(), static_cast<size_t>(std::max(options_.screenLogLines, 0)));
    float y = static_cast<float>(height) - 10;
    for (size_t i = lines.size() - shown; i < lines.size(); ++i) {
      // Lines go down in steps of 22 from 10 below the top, the newest lowest. On a screen 600
      // high their bottoms are at 568, 546 and so on.
      y -= 22;
      line(lines[i], 10, y, 16, Color{0.95f, 0.95f, 0.9f, 1}, Color{0, 0, 0, 0.45f}, false);
    }
  }
  if (!host_) return;
  // The newest toast lowest, the older ones stacked above it, each as
  // high as its lines, a gap between them.
  float y = height * 0.12f;
  auto toasts = host_->Toasts(now);
  for (auto it = toasts.rbegin(); it != toasts.rend(); ++it)
    y += line(it->text, width / 2.0f, y, 22, Color{1, 1, 1, 1}, Color{0.1f, 0.1f, 0.1f, 0.8f}, true) + 8;
  if (host_->DialogOpen()) {
    // EventTranslator::Release tests clicks against the same WindowHost::Layout, so the boxes must
    // be drawn from it unchanged to be where the clicks count.
    auto l = WindowHost::Layout(width, height);
    // Dims the whole screen first, so that the panel stands out from the scene, the log and the
    // toasts.
    d.Quad(0, 0, static_cast<float>(width), static_cast<float>(height), 0, Color{0, 0, 0, 0.45f});
    d.Quad(l.panel.x, l.panel.y, l.panel.width, l.panel.height, 0, Color{0.97f, 0.97f, 0.95f, 1});
    Color ink{0.15f, 0.15f, 0.17f, 1};
    line(host_->DialogTitle(), l.panel.x + l.panel.width / 2, l.panel.y + l.panel.height * 0.72f, 28, ink,
         Color{0, 0, 0, 0}, true);
    line(WindowHost::kDialogQuestion, l.panel.x + l.panel.width / 2, l.panel.y + l.panel.height * 0.5f, 22, ink,
         Color{0, 0, 0, 0}, true);
    for (auto [box, label, color] : {std::tuple{l.confirm, WindowHost::kConfirmText, Color{0.83f, 0.3f, 0.25f, 1}},
                                     std::tuple{l.cancel, WindowHost::kCancelText, Color{0.55f, 0.57f, 0.6f, 1}}}) {
      d.Quad(box.x, box.y, box.width, box.height, 0, color);
      const TextCache::Text& t = d.text->Get(label, 22);
      d.Quad(std::round(box.x + (box.width - t.width) / 2), std::round(box.y + (box.height - t.height) / 2),
             static_cast<float>(t.width), static_cast<float>(t.height), t.texture, Color{1, 1, 1, 1}, kTextUv);
    }
  }
}

}  // namespace quandelle
