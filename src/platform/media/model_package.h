// Model packages: ".pak3d" files, glTF 2.0 binaries (GLB), and the scene
// object trees made from them.
//
// FromBytes parses a package into node templates and shared assets (meshes,
// animation clips) and keeps none of the file's bytes. Instantiate builds a
// SceneObject tree of the package's main asset: the single root node of its
// default scene, named "<root name>(Clone)", with its nodes' names, poses and
// the conventions carried in node extras (tag, layer, starting inactive,
// colliders, which node's Animation holds which clips; docs/content-format.md).
// Instances share the assets with the package; Unload(false) drops the
// package's own references, so only what instances use stays in memory;
// Unload(true) also takes the assets away from every instance made from it.
//
// A package is owned through std::shared_ptr by whoever loaded it (usually a
// presenter). FromBytes may run on any thread; Instantiate and Unload on the
// main thread. Positions and rotations are converted from glTF's
// right-handed axes to the engine's left-handed ones (X mirrored) here and
// nowhere else.
//
// Shared packages. A package request (Request::GetModelPackage) decodes in
// its worker through the package cache (model_cache.h): requests for the
// same unchanged file get packages of their own that share one decoded
// package (the templates and the assets) while any of them or any instance
// made from them lives. Unload(false) of a shared package drops its own hold
// only; Unload(true) of one that made instances releases the shared assets
// (every instance of that file reads as unloaded, as they hold the same
// assets) and the cache forgets them, so they are never handed out again.
//
// Memory ceiling. A package comes from outside, so FromBytes bounds what it
// allocates by the file's size, and refuses a file that would need more
// before allocating for it:
//  - its JSON may nest at most 64 levels deep (checked before parsing);
//  - every accessor's count, offset and stride are checked against the bytes
//    of its buffer view, and its sparse indices and values against theirs;
//  - the accessor data decoded in all (vertices, indices, key times and
//    values, inverse bind matrices; also zeros of accessors without a
//    buffer view, and the same bytes read twice), with the node paths of the
//    tree, the channels and the joints, is at most DecodeBudget(): 16 bytes
//    per byte of the file plus 16 MiB;
//  - what is built from that data (meshes, triangle lists, clips, skins)
//    is at most three times the decoded data.
// On top of that come the parser's own copy of the binary chunk and its
// JSON tree, both bounded by the file's size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/animation.h"
#include "platform/core/math.h"
#include "platform/media/model_material.h"
#include "platform/media/pose_sampler.h"
#include "platform/core/scene_object.h"
#include "platform/media/skin.h"

namespace quandelle {

class Engine;
class ModelPackage;
class Scene;

// Triangle geometry of one glTF mesh, in the node's local engine coordinates
// (winding made clockwise-front by the handedness change).
class MeshAsset {
 public:
  struct Primitive {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;                 // empty when the file has none
    std::vector<std::array<float, 2>> uvs;     // TEXCOORD_0, empty when absent
    std::vector<uint32_t> indices;             // triangles; made 0..n-1 when unindexed
    std::array<float, 4> baseColor{1, 1, 1, 1};  // material's base colour factor
    std::shared_ptr<const Material> material;   // the glTF material; empty when the primitive names none
    // Skinning (JOINTS_0, WEIGHTS_0), one entry per vertex or empty: four
    // joints, indices into the skin of the node that draws the mesh, and
    // their weights, which add up to 1.
    std::vector<std::array<uint16_t, 4>> joints;
    std::vector<std::array<float, 4>> weights;
    // Morph targets: per target, the displacement of each vertex's position
    // and normal (each empty when the target does not move it).
    struct MorphTarget {
      std::vector<Vec3> positions;
      std::vector<Vec3> normals;
    };
    std::vector<MorphTarget> targets;
  };

  // `defaultWeights`: the weights of the morph targets when nothing else
  // sets them (one per target; every primitive has the same targets).
  MeshAsset(std::string name, std::vector<Primitive> primitives, Vec3 boundsMin, Vec3 boundsMax,
            std::vector<float> defaultWeights = {});
  ~MeshAsset();
  MeshAsset(const MeshAsset&) = delete;
  MeshAsset& operator=(const MeshAsset&) = delete;

  const std::string& Name() const { return name_; }
  const std::vector<Primitive>& Primitives() const { return primitives_; }
  // Axis-aligned bounds over all primitives (from the POSITION accessors'
  // min and max).
  Vec3 BoundsMin() const { return boundsMin_; }
  Vec3 BoundsMax() const { return boundsMax_; }
  const std::vector<float>& DefaultWeights() const { return defaultWeights_; }

  bool IsLoaded() const { return loaded_; }
  // Frees the geometry and marks the mesh unloaded.
  void Release();
  size_t Bytes() const { return bytes_; }

 private:
  std::string name_;
  std::vector<Primitive> primitives_;
  Vec3 boundsMin_, boundsMax_;
  std::vector<float> defaultWeights_;
  bool loaded_ = true;
  size_t bytes_ = 0;
};

// The mesh a node of an instance draws (its Renderer says whether it is
// drawn). Shares the mesh with the package.
class ModelMesh : public Component {
 public:
  explicit ModelMesh(std::shared_ptr<MeshAsset> mesh) : mesh(std::move(mesh)) {}
  std::shared_ptr<MeshAsset> mesh;
  // The morph-target weights this node draws its mesh with (one per target):
  // the node's own weights from the package, else the mesh's defaults;
  // clips move them (pose_sampler.h).
  std::vector<float> weights;
  bool IsLoaded() const { return mesh && mesh->IsLoaded(); }
};

// Marks the root of a model instance; animation channels name their nodes by
// path from this object.
class ModelInstance : public Component {
 public:
  explicit ModelInstance(std::string packageName) : packageName(std::move(packageName)) {}
  std::string packageName;  // the main asset's name
  // The package's rest poses of the nodes its clips move (shared by every
  // instance of the package).
  std::shared_ptr<const RestPoses> restPoses;
  // The decoded package of a shared package (see above), kept while the
  // instance lives so that another page of the same actor is placed without
  // decoding its file again; empty for a package of its own.
  std::shared_ptr<const ModelPackage> sharedPackage;
};

class ModelPackage {
 public:
  // Parses GLB bytes. Throws std::runtime_error starting with
  // `nameForErrors` when the parser rejects the file (with its message) or
  // the content breaks the package conventions (no single root node, a
  // malformed extra, a clip claimed that does not exist, ...).
  static std::shared_ptr<ModelPackage> FromBytes(const std::vector<uint8_t>& bytes,
                                                 const std::string& nameForErrors);
  ~ModelPackage();
  ModelPackage(const ModelPackage&) = delete;
  ModelPackage& operator=(const ModelPackage&) = delete;

  // The main asset's name: the root node's name.
  const std::string& Name() const { return name_; }
  // Names of every animation in the package, in file order.
  const std::vector<std::string>& ClipNames() const { return clipNames_; }

  // Builds an instance of the main asset under `parent` or as a root of
  // `scene`, at the root node's local pose. Throws std::logic_error once the
  // package is unloaded.
  SceneObject& Instantiate(SceneObject& parent);
  SceneObject& Instantiate(Scene& scene);

  // Drops the package's data. Instances keep the meshes and clips they use,
  // unless `unloadAllLoadedAssets`: then those are released as well and the
  // instances' meshes and clips read as unloaded (nothing to draw or play).
  // A second call only does what the first did not. A shared package that
  // made no instance has loaded no assets: either call only drops its hold.
  void Unload(bool unloadAllLoadedAssets);
  // False once unloaded, also when the assets of a shared package were
  // released through another package of the same file.
  bool IsLoaded() const { return loaded_ && (!shared_ || shared_->loaded_); }

  // The most accessor data, in bytes, that FromBytes decodes from a file of
  // `fileSize` bytes (see the memory ceiling above).
  static size_t DecodeBudget(size_t fileSize);

  // Bytes of package data (node templates, meshes, clip keyframes) alive in
  // the process, in packages and in the instances that still share them.
  static size_t LiveBytes();
  // Returns freed heap memory to the system, on a worker of `engine`: at
  // most once a frame (later calls in the frame of one, and calls while one
  // is still queued, are covered by it), never on the calling thread, which
  // goes on at once. Main thread.
  static void ReclaimMemory(Engine& engine);

 private:
  friend class ModelCache;
  struct Node;
  ModelPackage() = default;
  // A package of its own that shares `decoded` (a package from FromBytes
  // that only the cache and its sharers reach). Any thread.
  static std::shared_ptr<ModelPackage> ShareOf(const std::shared_ptr<ModelPackage>& decoded);
  // Builds the main asset's tree into `root` from this package's data or,
  // for a shared package, from the decoded package it shares.
  void BuildInstance(SceneObject& root);
  // Builds the main asset's tree into `root`: the nodes, then the skins.
  void Build(SceneObject& root) const;
  void BuildNode(SceneObject& object, size_t nodeIndex,
                 std::vector<std::pair<SceneObject*, const Node*>>& skinned) const;

  std::string name_;
  std::string source_;  // nameForErrors, for messages
  std::vector<Node> nodes_;
  size_t root_ = 0;
  std::vector<std::shared_ptr<MeshAsset>> meshes_;       // by glTF mesh index
  std::vector<std::shared_ptr<AnimationClip>> clips_;   // by glTF animation index
  std::vector<std::shared_ptr<SkinAsset>> skins_;       // by glTF skin index (those the main asset uses)
  std::shared_ptr<const RestPoses> restPoses_;
  std::vector<size_t> rootClips_;
  std::vector<std::string> clipNames_;  // the animations no node of the main asset claims
  // Every asset made, so that Unload(true) still reaches those that
  // instances hold after the package dropped its own references.
  std::vector<std::weak_ptr<MeshAsset>> allMeshes_;
  std::vector<std::weak_ptr<AnimationClip>> allClips_;
  std::vector<std::weak_ptr<SkinAsset>> allSkins_;
  size_t templateBytes_ = 0;
  bool loaded_ = true;
  // A shared package: the decoded package it holds until unloaded, the same
  // one weakly after that, and whether it made an instance.
  std::shared_ptr<ModelPackage> shared_;
  std::weak_ptr<ModelPackage> sharedAfterUnload_;
  bool isShared_ = false;
  bool instantiated_ = false;
};

}  // namespace quandelle
