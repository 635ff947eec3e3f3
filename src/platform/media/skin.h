// Skins: the joints that deform a skinned mesh, and the joint matrices a
// renderer needs for linear-blend skinning.
//
// A SkinAsset is read from a model package (a glTF skin) and shared by the
// package and its instances, like meshes and clips. Each instance of a node
// that has a mesh and a skin gets a SkinnedMesh component with weak handles
// to its joints' objects. Every frame, after the clips have posed the nodes,
// UpdateJointMatrices() computes each SkinnedMesh's joint matrices. The
// mesh's vertices carry up to four joints and weights each
// (MeshAsset::Primitive). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/scene_object.h"

namespace quandelle {

class SkinAsset {
 public:
  // `jointPaths`: each joint's node by path from the instance root (see
  // AnimationClip::Channel::target); `inverseBindMatrices` one per joint, in
  // engine coordinates; `skeletonPath` the path of the skeleton's root
  // node, when the file names one.
  SkinAsset(std::string name, std::vector<std::string> jointPaths, std::vector<Mat4> inverseBindMatrices,
            std::optional<std::string> skeletonPath);
  ~SkinAsset();
  SkinAsset(const SkinAsset&) = delete;
  SkinAsset& operator=(const SkinAsset&) = delete;

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& JointPaths() const { return jointPaths_; }
  const std::vector<Mat4>& InverseBindMatrices() const { return inverseBindMatrices_; }
  const std::optional<std::string>& SkeletonPath() const { return skeletonPath_; }

  bool IsLoaded() const { return loaded_; }
  // Frees the matrices and marks the skin unloaded (its meshes deform no
  // more).
  void Release();
  size_t Bytes() const { return bytes_; }
  // Bytes held by all skins alive in the process (any thread).
  static size_t LiveBytes();

 private:
  std::string name_;
  std::vector<std::string> jointPaths_;
  std::vector<Mat4> inverseBindMatrices_;
  std::optional<std::string> skeletonPath_;
  bool loaded_ = true;
  size_t bytes_ = 0;
};

// On a node of a model instance that draws a skinned mesh.
class SkinnedMesh : public Component {
 public:
  SkinnedMesh(std::shared_ptr<SkinAsset> skin, std::vector<ObjectRef> joints);

  const std::shared_ptr<SkinAsset>& Skin() const { return skin_; }
  // The joints' objects, by joint index (a joint reads as empty once its
  // object is gone).
  const std::vector<ObjectRef>& Joints() const { return joints_; }

  // By joint index: (world matrix of this node)^-1 x (world matrix of the
  // joint) x (the joint's inverse bind matrix). It takes a vertex of the
  // mesh, in this node's space, to where the joint puts it, in the same
  // space: a renderer draws sum(weight x jointMatrix x vertex) with this
  // node's world matrix. The identity for a joint whose object is gone, and
  // all identities before the first update. Empty once the skin is unloaded.
  const std::vector<Mat4>& JointMatrices() const { return jointMatrices_; }

 private:
  friend class JointMatrixUpdater;
  std::shared_ptr<SkinAsset> skin_;
  std::vector<ObjectRef> joints_;
  std::vector<Mat4> jointMatrices_;
  ComponentListing listing_;
};

// Computes the joint matrices of skinned meshes from the nodes' current
// world matrices (SceneObject::LocalToWorld). Holds no state; an object so
// that whoever runs the frame step owns it.
class JointMatrixUpdater {
 public:
  // Updates every mesh of `meshes` on an object active in the hierarchy.
  void Update(const std::vector<SkinnedMesh*>& meshes);
};

}  // namespace quandelle
