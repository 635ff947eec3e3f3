// Bounded reading of a glTF model's accessors, for the model package
// decoder (model_package.cpp): the only reader of a package's binary data.
// Main or worker thread; one reader per decoding.
#pragma once

#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quandelle {

// The error of a package that `source` names.
std::runtime_error PackageError(const std::string& source, const std::string& what);

// Reads accessors with every offset and count checked against the bytes the
// file holds before anything is allocated, so that a hostile file can
// neither make us read outside it nor allocate more than its budget (the
// memory ceiling in model_package.h). Every element decoded is charged to
// the budget, also when several accessors or primitives read the same bytes.
class GltfAccessors {
 public:
  // `source` names the package in errors; both outlive the reader.
  GltfAccessors(const tinygltf::Model& model, const std::string& source, size_t fileSize);

  // `components` floats per element (normalised integers are scaled to
  // 0..1 or -1..1). An accessor without a buffer view reads as zeros, with
  // its sparse substitutions applied.
  std::vector<float> Floats(int index, int components, const std::string& what);
  // An index list whose every index is below `vertexCount`.
  std::vector<uint32_t> Indices(int index, size_t vertexCount, const std::string& what);

  const std::string& Source() const { return source_; }

  // Charges `count` elements of `elementBytes` to the budget, or throws.
  // Also for copies of decoded data and of paths (a sampler or a deep node
  // named by thousands of channels or joints).
  void Charge(size_t count, size_t elementBytes, const std::string& where);

  const tinygltf::Accessor& Get(int index, const std::string& what) const;

 private:
  struct View {
    const unsigned char* base = nullptr;  // the first element; null without a buffer view
    size_t stride = 0;
  };

  size_t ComponentSize(int componentType, const std::string& where) const;
  size_t IndexSize(int componentType, const std::string& where) const;
  static uint32_t ReadIndex(const unsigned char* p, size_t size);
  static float Component(int componentType, bool normalized, const unsigned char* p);

  // Checks that `count` elements of `elementSize` bytes at `byteOffset` lie
  // inside buffer view `bufferView` and inside its buffer. A view of -1 gives
  // an empty View (no bytes: the caller decides what that means). `strided`:
  // the view's byteStride applies (not for sparse indices and values, which
  // are packed).
  View Locate(int bufferView, size_t byteOffset, size_t count, size_t elementSize, bool strided,
              const std::string& where) const;

  // A sparse accessor replaces the elements at its (strictly increasing)
  // indices by its values.
  void ApplySparse(const tinygltf::Accessor& a, int components, size_t size, const std::string& where,
                   std::vector<float>& out) const;

  const tinygltf::Model& m_;
  const std::string& source_;
  size_t fileSize_;
  size_t budget_;
  size_t spent_ = 0;
};

}  // namespace quandelle
