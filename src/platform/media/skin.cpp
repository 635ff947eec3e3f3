/*
 * Accounts for the memory of skins and computes the joint matrices of skinned meshes. A skin adds
 * its size to a process-wide counter when made and takes it off when released or destroyed. The
 * updater reads world matrices as they stand, so the nodes must be posed before it runs.
 */
#include "platform/media/skin.h"

#include <atomic>

namespace quandelle {
namespace {

std::atomic<size_t> liveSkinBytes{0};

}  // namespace

SkinAsset::SkinAsset(std::string name, std::vector<std::string> jointPaths, std::vector<Mat4> inverseBindMatrices,
                     std::optional<std::string> skeletonPath)
    : name_(std::move(name)),
      jointPaths_(std::move(jointPaths)),
      inverseBindMatrices_(std::move(inverseBindMatrices)),
      skeletonPath_(std::move(skeletonPath)) {
  bytes_ = sizeof(SkinAsset) + name_.capacity() + (skeletonPath_ ? skeletonPath_->capacity() : 0) +
           inverseBindMatrices_.capacity() * sizeof(Mat4);
  for (const auto& p : jointPaths_) bytes_ += sizeof(p) + p.capacity();
  liveSkinBytes += bytes_;
}

SkinAsset::~SkinAsset() { liveSkinBytes -= bytes_; }

void SkinAsset::Release() {
  loaded_ = false;
  // Swapping with an empty vector gives the storage back, where clear() would keep the capacity.
  std::vector<std::string>().swap(jointPaths_);
  std::vector<Mat4>().swap(inverseBindMatrices_);
  liveSkinBytes -= bytes_;
  // Zero here keeps the destructor from subtracting the same bytes again.
  bytes_ = 0;
}

size_t SkinAsset::LiveBytes() { return liveSkinBytes.load(); }

SkinnedMesh::SkinnedMesh(std::shared_ptr<SkinAsset> skin, std::vector<ObjectRef> joints)
    : skin_(std::move(skin)),
      joints_(std::move(joints)),
      jointMatrices_(joints_.size()),
      listing_(this, typeid(SkinnedMesh)) {}

void JointMatrixUpdater::Update(const std::vector<SkinnedMesh*>& meshes) {
  for (SkinnedMesh* mesh : meshes) {
    const SceneObject& node = mesh->Object();
    if (!node.ActiveInHierarchy()) continue;
    const SkinAsset& skin = *mesh->skin_;
    if (!skin.IsLoaded()) {
      // A released skin never becomes loaded again, so the loop below does not meet the emptied
      // vector.
      std::vector<Mat4>().swap(mesh->jointMatrices_);
      continue;
    }
    // Inverted once per mesh, since all its joints share this node's space.
    const Mat4 toNode = node.LocalToWorld().Inverse();
    const auto& inverseBind = skin.InverseBindMatrices();
    for (size_t i = 0; i < mesh->joints_.size(); ++i) {
      const SceneObject* joint = mesh->joints_[i].Get();
      mesh->jointMatrices_[i] =
          joint && i < inverseBind.size() ? toNode * joint->LocalToWorld() * inverseBind[i] : Mat4::Identity();
    }
  }
}

}  // namespace quandelle
