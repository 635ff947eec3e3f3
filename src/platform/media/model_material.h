// Materials of model packages: the glTF metallic-roughness materials with
// their textures decoded, ready for a renderer.
//
// ReadMaterials turns every material of a parsed glTF model into a Material
// (factors, textures with their samplers and texture transforms, alpha mode,
// double-sided, unlit). Images are decoded once per package to 8-bit RGBA and
// shared by every texture that uses them. A package that requires an
// extension the player does not support (mesh compression, other texture
// formats, ...) is refused by CheckRequiredExtensions with an error naming
// the extension; extensions that are only used, not required, are ignored.
//
// Materials are immutable once read and shared (std::shared_ptr) between the
// package, its meshes and every instance; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace quandelle {

// A decoded picture: rows from the top down, 4 bytes per pixel (RGBA), as
// glTF's texture coordinates expect (0, 0 is the top-left corner).
struct TextureImage {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Sampler values are glTF's, which are OpenGL's enumerants.
struct TextureSampler {
  static constexpr int kNearest = 9728, kLinear = 9729, kLinearMipmapLinear = 9987;
  static constexpr int kRepeat = 10497, kClampToEdge = 33071, kMirroredRepeat = 33648;
  int magFilter = kLinear;
  int minFilter = kLinearMipmapLinear;
  int wrapS = kRepeat;
  int wrapT = kRepeat;
};

// One texture slot of a material.
struct MaterialTexture {
  std::shared_ptr<const TextureImage> image;  // empty: the slot has no texture
  TextureSampler sampler;
  int texCoord = 0;  // which TEXCOORD_n set
  // KHR_texture_transform: uv' = T(offset) * R(rotation) * S(scale) * uv.
  std::array<float, 2> offset{0, 0};
  float rotation = 0;  // radians
  std::array<float, 2> scale{1, 1};

  explicit operator bool() const { return image != nullptr; }
  // The 3x3 texture-coordinate matrix, column-major.
  std::array<float, 9> UvMatrix() const;
};

enum class AlphaMode { Opaque, Mask, Blend };

struct Material {
  std::string name;
  std::array<float, 4> baseColorFactor{1, 1, 1, 1};  // linear
  MaterialTexture baseColorTexture;                  // sRGB
  float metallicFactor = 1;
  float roughnessFactor = 1;
  MaterialTexture metallicRoughnessTexture;  // roughness in G, metallic in B
  MaterialTexture normalTexture;
  float normalScale = 1;
  MaterialTexture occlusionTexture;  // R
  float occlusionStrength = 1;
  MaterialTexture emissiveTexture;  // sRGB
  std::array<float, 3> emissiveFactor{0, 0, 0};
  AlphaMode alphaMode = AlphaMode::Opaque;
  float alphaCutoff = 0.5f;
  bool doubleSided = false;
  bool unlit = false;  // KHR_materials_unlit

  // glTF's default material: white, fully metallic and rough, opaque.
  static std::shared_ptr<const Material> Default();
};

// Throws std::runtime_error starting with `source` and naming the first
// extension of extensionsRequired that the player cannot draw.
void CheckRequiredExtensions(const tinygltf::Model& model, const std::string& source);

// Every material of `model`, by glTF index. Throws std::runtime_error
// starting with `source` when a texture names no texture, image or sampler,
// an image is not stored in the package's binary buffer, or its bytes do not
// decode as a picture.
std::vector<std::shared_ptr<const Material>> ReadMaterials(const tinygltf::Model& model, const std::string& source);

}  // namespace quandelle
