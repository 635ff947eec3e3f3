/*
 * Turns the materials of a parsed model into shared Material objects with their pictures decoded.
 * ReadMaterials runs one Reader over the materials in index order; Read copies the factors and
 * resolves each texture slot through Texture, which checks the texture, sampler and image indices
 * and gets the pixels from Image. The Reader carries two things from call to call: the material's
 * name for error messages, set before any slot is resolved, and the pictures decoded so far.
 * CheckRequiredExtensions is a separate pass over the model that decodes nothing.
 */
#include "platform/media/model_material.h"

#include <stb_image.h>
#include <tiny_gltf.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

namespace quandelle {
namespace {

// What the renderer draws beyond core glTF. Mesh quantization only widens
// the accessor types, which the package reader already reads.
const std::set<std::string>& SupportedExtensions() {
  static const std::set<std::string> supported{"KHR_materials_unlit", "KHR_texture_transform",
                                               "KHR_mesh_quantization", "KHR_materials_emissive_strength"};
  return supported;
}

std::runtime_error Error(const std::string& source, const std::string& what) {
  return std::runtime_error(source + ": " + what);
}

// A key that an extension leaves out comes back from Get as a null value, so it takes the fallback
// just as a value of the wrong type does.
float Number(const tinygltf::Value& v, float fallback) {
  return v.IsNumber() ? static_cast<float>(v.GetNumberAsDouble()) : fallback;
}

class Reader {
 public:
  Reader(const tinygltf::Model& model, const std::string& source)
      : m_(model), source_(source), images_(model.images.size()) {}

  std::shared_ptr<const Material> Read(size_t index) {
    const tinygltf::Material& g = m_.materials[index];
    auto material = std::make_shared<Material>();
    Material& mat = *material;
    mat.name = g.name.empty() ? "material" + std::to_string(index) : g.name;
    // Set before the first Texture call, which puts it in front of its error messages.
    where_ = "material \"" + mat.name + "\"";
    const auto& pbr = g.pbrMetallicRoughness;
    // A list of any other length is passed over and Material's default of 1, 1, 1, 1 stays.
    if (pbr.baseColorFactor.size() == 4)
      for (int i = 0; i < 4; ++i) mat.baseColorFactor[i] = static_cast<float>(pbr.baseColorFactor[i]);
    mat.metallicFactor = static_cast<float>(pbr.metallicFactor);
    mat.roughnessFactor = static_cast<float>(pbr.roughnessFactor);
    mat.baseColorTexture = Texture(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
                                   pbr.baseColorTexture.extensions, "base colour texture");
    mat.metallicRoughnessTexture =
        Texture(pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord,
                pbr.metallicRoughnessTexture.extensions, "metallic-roughness texture");
    mat.normalTexture = Texture(g.normalTexture.index, g.normalTexture.texCoord, g.normalTexture.extensions,
                                "normal texture");
    mat.normalScale = static_cast<float>(g.normalTexture.scale);
    mat.occlusionTexture = Texture(g.occlusionTexture.index, g.occlusionTexture.texCoord,
                                   g.occlusionTexture.extensions, "occlusion texture");
    mat.occlusionStrength = static_cast<float>(g.occlusionTexture.strength);
    mat.emissiveTexture = Texture(g.emissiveTexture.index, g.emissiveTexture.texCoord,
                                  g.emissiveTexture.extensions, "emissive texture");
    if (g.emissiveFactor.size() == 3)
      for (int i = 0; i < 3; ++i) mat.emissiveFactor[i] = static_cast<float>(g.emissiveFactor[i]);
    // Must follow the copy of the factor, which it scales in place. The result may exceed 1: a
    // factor of 0.5 with a strength of 4 gives 2.
    if (auto it = g.extensions.find("KHR_materials_emissive_strength"); it != g.extensions.end()) {
      float strength = Number(it->second.Get("emissiveStrength"), 1.0f);
      for (float& e : mat.emissiveFactor) e *= strength;
    }
    // An empty mode counts as opaque, the value a new Material already has.
    if (g.alphaMode == "MASK") mat.alphaMode = AlphaMode::Mask;
    else if (g.alphaMode == "BLEND") mat.alphaMode = AlphaMode::Blend;
    else if (g.alphaMode != "OPAQUE" && !g.alphaMode.empty())
      throw Error(source_, where_ + ": unknown alpha mode \"" + g.alphaMode + "\"");
    mat.alphaCutoff = static_cast<float>(g.alphaCutoff);
    mat.doubleSided = g.doubleSided;
    mat.unlit = g.extensions.count("KHR_materials_unlit") > 0;
    return material;
  }

 private:
  MaterialTexture Texture(int index, int texCoord, const tinygltf::ExtensionMap& extensions,
                          const std::string& slot) {
    MaterialTexture t;
    // A negative index means the slot is unused. The empty image makes the slot test false, and
    // the sampler and transform keep their defaults.
    if (index < 0) return t;
    std::string where = where_ + " " + slot;
    if (static_cast<size_t>(index) >= m_.textures.size())
      throw Error(source_, where + " names no texture " + std::to_string(index));
    const tinygltf::Texture& gt = m_.textures[static_cast<size_t>(index)];
    if (gt.source < 0 || static_cast<size_t>(gt.source) >= m_.images.size())
      throw Error(source_, where + ": texture " + std::to_string(index) + " names no image");
    t.image = Image(static_cast<size_t>(gt.source));
    if (gt.sampler >= 0) {
      if (static_cast<size_t>(gt.sampler) >= m_.samplers.size())
        throw Error(source_, where + ": texture " + std::to_string(index) + " names no sampler");
      const tinygltf::Sampler& s = m_.samplers[static_cast<size_t>(gt.sampler)];
      // The parser marks a filter the file leaves out with -1, so the defaults of TextureSampler
      // stay. The wrap modes have no such mark and are copied as they are.
      if (s.magFilter >= 0) t.sampler.magFilter = s.magFilter;
      if (s.minFilter >= 0) t.sampler.minFilter = s.minFilter;
      t.sampler.wrapS = s.wrapS;
      t.sampler.wrapT = s.wrapT;
    }
    t.texCoord = texCoord;
    // Read after the slot's own texCoord is stored, because a texCoord inside the transform
    // replaces it. An offset or scale that is not an array of two is passed over.
    if (auto it = extensions.find("KHR_texture_transform"); it != extensions.end()) {
      const tinygltf::Value& x = it->second;
      const tinygltf::Value& offset = x.Get("offset");
      if (offset.IsArray() && offset.ArrayLen() == 2)
        t.offset = {Number(offset.Get(0), 0), Number(offset.Get(1), 0)};
      const tinygltf::Value& scale = x.Get("scale");
      if (scale.IsArray() && scale.ArrayLen() == 2) t.scale = {Number(scale.Get(0), 1), Number(scale.Get(1), 1)};
      t.rotation = Number(x.Get("rotation"), 0);
      const tinygltf::Value& set = x.Get("texCoord");
      if (set.IsInt()) t.texCoord = set.GetNumberAsInt();
    }
    return t;
  }

  // Decodes an image at its first use and returns the same object afterwards, so two materials
  // that name image 3 share one set of pixels. An image that fails throws and leaves its slot in
  // images_ empty.
  std::shared_ptr<const TextureImage> Image(size_t index) {
    if (images_[index]) return images_[index];
    const tinygltf::Image& gi = m_.images[index];
    std::string where = "image " + std::to_string(index) + (gi.name.empty() ? "" : " \"" + gi.name + "\"");
    if (gi.bufferView < 0 || static_cast<size_t>(gi.bufferView) >= m_.bufferViews.size())
      throw Error(source_, where + " is not stored in the package's binary buffer");
    const tinygltf::BufferView& v = m_.bufferViews[static_cast<size_t>(gi.bufferView)];
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= m_.buffers.size())
      throw Error(source_, where + ": its buffer view names no buffer");
    const auto& data = m_.buffers[static_cast<size_t>(v.buffer)].data;
    // The length is compared with what remains after the offset, so the subtraction cannot wrap.
    // With 100 bytes of data, an offset of 90 and a length of 20 are refused, as 20 > 10. The
    // INT_MAX test guards the cast to the int that stb_image takes.
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset || v.byteLength > INT_MAX)
      throw Error(source_, where + ": its buffer view lies outside the buffer");
    int width = 0, height = 0, channels = 0;
    // The 4 asks for RGBA whatever the file stores, and `channels` only receives the file's own
    // count. The copy below relies on 4 bytes per pixel.
    stbi_uc* pixels = stbi_load_from_memory(data.data() + v.byteOffset, static_cast<int>(v.byteLength), &width,
                                            &height, &channels, 4);
    if (!pixels)
      throw Error(source_, where + " does not decode (" + std::string(stbi_failure_reason()) + ")");
    auto image = std::make_shared<TextureImage>();
    image->name = gi.name;
    image->width = width;
    image->height = height;
    image->rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    images_[index] = image;
    return image;
  }

  const tinygltf::Model& m_;
  const std::string& source_;
  std::string where_;
  std::vector<std::shared_ptr<const TextureImage>> images_;
};

}  // namespace

// With rotation pi/2, scale 1, 1 and no offset the first column is (0, -1, 0), so uv (1, 0) goes
// to (0, -1).
std::array<float, 9> MaterialTexture::UvMatrix() const {
  float c = std::cos(rotation), s = std::sin(rotation);
  // T * R * S with glTF's rotation sense (counter-clockwise in uv space,
  // whose v axis points down).
  return {c * scale[0], -s * scale[0], 0, s * scale[1], c * scale[1], 0, offset[0], offset[1], 1};
}

// Every call returns the same object, made at the first call; the language makes that first call
// thread-safe.
std::shared_ptr<const Material> Material::Default() {
  static const auto material = std::make_shared<const Material>();
  return material;
}

void CheckRequiredExtensions(const tinygltf::Model& model, const std::string& source) {
  for (const std::string& extension : model.extensionsRequired)
    if (!SupportedExtensions().count(extension))
      throw Error(source, "the package requires the glTF extension " + extension + ", which the player does not support");
}

std::vector<std::shared_ptr<const Material>> ReadMaterials(const tinygltf::Model& model, const std::string& source) {
  // One Reader for the whole model, so that pictures are shared between materials as well as
  // between the slots of one.
  Reader reader(model, source);
  std::vector<std::shared_ptr<const Material>> materials;
  materials.reserve(model.materials.size());
  // Nothing is skipped, so position i holds glTF material i; the mesh reader indexes the list that
  // way.
  for (size_t i = 0; i < model.materials.size(); ++i) materials.push_back(reader.Read(i));
  return materials;
}

}  // namespace quandelle
