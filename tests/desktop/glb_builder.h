// Builds small glTF binaries (GLB) in memory for tests: one mesh of boxes
// with materials, pictures encoded as PNG, textures and samplers, and any
// extra JSON a test wants to add (extensions, broken references).
#pragma once

#include <stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quandelle::testing {

// Collects a glTF document in two halves: doc holds the JSON and bin_ the raw bytes its buffer
// views point into. The methods that add pictures, textures and materials return the new entry's
// index, which the caller hands on: a picture to its texture, a texture to a material's JSON, a
// material to Box. Indices are not checked on the way, so a test can write broken references.
// Bytes joins both halves into one GLB from copies, so building can go on after it.
class GlbBuilder {
 public:
  GlbBuilder() {
    doc["asset"] = {{"version", "2.0"}};
    // The outermost braces make an array with one object in it; with one pair fewer the JSON
    // library would read the same list as a plain object.
    doc["scenes"] = {{{"nodes", {0}}}};
    doc["scene"] = 0;
    doc["nodes"] = {{{"name", "Root"}, {"mesh", 0}}};
    doc["meshes"] = {{{"name", "Boxes"}, {"primitives", nlohmann::json::array()}}};
  }

  // A picture as a PNG in the binary buffer; rows from the top, RGBA.
  int Image(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> bytes;
    // Rows are read without gaps, so rgba must hold width * height * 4 bytes.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
          auto* out = static_cast<std::vector<uint8_t>*>(context);
          out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &bytes, width, height, 4, rgba.data(), width * 4);
    return RawImage(bytes, "image/png");
  }
  // Any bytes claimed to be a picture.
  int RawImage(const std::vector<uint8_t>& bytes, const std::string& mime) {
    int view = View(bytes);
    doc["images"].push_back({{"bufferView", view}, {"mimeType", mime}});
    // Counting from the array's size also covers entries a test has pushed into doc itself.
    return static_cast<int>(doc["images"].size()) - 1;
  }
  int Texture(int image, nlohmann::json sampler = nullptr) {
    nlohmann::json t = {{"source", image}};
    // Without a sampler the key is left out altogether, since a null there would not be valid
    // glTF.
    if (!sampler.is_null()) {
      doc["samplers"].push_back(sampler);
      t["sampler"] = doc["samplers"].size() - 1;
    }
    doc["textures"].push_back(t);
    return static_cast<int>(doc["textures"].size()) - 1;
  }
  int Material(nlohmann::json material) {
    doc["materials"].push_back(std::move(material));
    return static_cast<int>(doc["materials"].size()) - 1;
  }

  // A box from lo to hi in glTF's axes with uvs 0..1 on each face.
  void Box(const float lo[3], const float hi[3], int material = -1) {
    // Each face has its own four corners because normals and uvs differ between faces: 24 vertices
    // and 36 indices a box.
    std::vector<float> pos, nrm, uv;
    std::vector<uint16_t> idx;
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        // The cyclic order keeps u x w on +axis: axis 1 gives u = 2 and w = 0, and Z x X is Y.
        int u = (axis + 1) % 3, w = (axis + 2) % 3;
        // Taken before this face's corners are added: 0 for the first face, 4 for the second, 20
        // for the last.
        auto base = static_cast<uint16_t>(pos.size() / 3);
        const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (auto& c : corners) {
          float p[3];
          p[axis] = side ? hi[axis] : lo[axis];
          p[u] = c[0] ? hi[u] : lo[u];
          p[w] = c[1] ? hi[w] : lo[w];
          pos.insert(pos.end(), p, p + 3);
          float n[3] = {0, 0, 0};
          n[axis] = side ? 1.0f : -1.0f;
          nrm.insert(nrm.end(), n, n + 3);
          // In glTF v counts from the picture's top, so the corners at hi[w] get v = 0. On the +Z
          // face, where w is Y, the picture stands upright.
          uv.insert(uv.end(), {float(c[0]), float(1 - c[1])});
        }
        // Counter-clockwise seen from outside (glTF's front faces): u x w
        // points along +axis, so the order flips on the negative side.
        if (side) idx.insert(idx.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2), uint16_t(base + 3)});
        else idx.insert(idx.end(), {base, uint16_t(base + 2), uint16_t(base + 1), base, uint16_t(base + 3), uint16_t(base + 2)});
      }
    nlohmann::json prim = {{"attributes",
                            {{"POSITION", Accessor(pos, "VEC3", true)},
                             {"NORMAL", Accessor(nrm, "VEC3", false)},
                             {"TEXCOORD_0", Accessor(uv, "VEC2", false)}}},
                           {"indices", IndexAccessor(idx)}};
    if (material >= 0) prim["material"] = material;
    doc["meshes"][0]["primitives"].push_back(prim);
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bin = bin_;
    while (bin.size() % 4) bin.push_back(0);
    nlohmann::json withBuffer = doc;
    // Replaces any buffers entry a test put into doc; the length includes the padding.
    withBuffer["buffers"] = {{{"byteLength", bin.size()}}};
    std::string json = withBuffer.dump();
    while (json.size() % 4) json += ' ';
    std::vector<uint8_t> out;
    auto u32 = [&out](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(0x46546C67);
    u32(2);
    // Both sizes must be the padded ones: 400 bytes of JSON and 80 of data give 12 + 8 + 400 + 8 +
    // 80 = 508.
    u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    u32(static_cast<uint32_t>(json.size()));
    u32(0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    u32(static_cast<uint32_t>(bin.size()));
    u32(0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
  }

  nlohmann::json doc;

 private:
  // Pads before noting the offset, so every view starts on a multiple of 4: after a 5-byte picture
  // at 0 the next view starts at 8, while the picture's byteLength stays 5.
  int View(const std::vector<uint8_t>& bytes) {
    while (bin_.size() % 4) bin_.push_back(0);
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}});
    bin_.insert(bin_.end(), bytes.begin(), bytes.end());
    return static_cast<int>(doc["bufferViews"].size()) - 1;
  }
  int Accessor(const std::vector<float>& values, const std::string& type, bool bounds) {
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    int components = type == "VEC3" ? 3 : 2;
    nlohmann::json a = {{"bufferView", View(bytes)}, {"componentType", 5126},
                        {"count", values.size() / components}, {"type", type}};
    if (bounds) {
      // The starting values lie beyond any coordinate expected here, so the first vertex replaces
      // them. Index 4 of a VEC3 list is component 1, the second vertex's y.
      std::vector<float> lo(components, 1e30f), hi(components, -1e30f);
      for (size_t i = 0; i < values.size(); ++i) {
        lo[i % components] = std::min(lo[i % components], values[i]);
        hi[i % components] = std::max(hi[i % components], values[i]);
      }
      a["min"] = lo;
      a["max"] = hi;
    }
    doc["accessors"].push_back(a);
    return static_cast<int>(doc["accessors"].size()) - 1;
  }
  // Indices of 16 bits suffice because each box is its own primitive and counts its vertices from
  // 0.
  int IndexAccessor(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    doc["accessors"].push_back(
        {{"bufferView", View(bytes)}, {"componentType", 5123}, {"count", values.size()}, {"type", "SCALAR"}});
    return static_cast<int>(doc["accessors"].size()) - 1;
  }
  std::vector<uint8_t> bin_;
};

}  // namespace quandelle::testing
