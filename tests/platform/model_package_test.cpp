// Model packages: instances of the main asset with the node conventions,
// corrupt and malformed packages, requests, and unloading with the memory it
// gives back.
#include "platform/media/model_package.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../support/temp_path.h"
#include "engine_fixture.h"
#include "platform/media/background.h"
#include "platform/core/layers.h"
#include "platform/core/physics.h"
#include "platform/media/renderer.h"
#include "platform/net/request.h"

namespace quandelle {
namespace {

using testing::EngineTest;

const std::string kModels = std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/models/";

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(kModels + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExpectNear(const Vec3& got, const Vec3& want, float tolerance = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

std::vector<std::string> ChildNames(const SceneObject& o) {
  std::vector<std::string> names;
  for (auto& c : o.Children()) names.push_back(c->Name());
  return names;
}

class ModelPackageTest : public EngineTest {
 protected:
  ModelPackageTest() : scene(StartScene("ARTarget")), target(scene.CreateObject("Rex_0")) {}

  std::shared_ptr<ModelPackage> Rex() { return ModelPackage::FromBytes(ReadFixture("rex.pak3d"), "rex.pak3d"); }
  SceneObject& Part(SceneObject& model, const char* path) {
    SceneObject* found = *path ? model.FindPath(path) : &model;
    EXPECT_NE(found, nullptr) << path;
    return *found;
  }

  Scene& scene;
  SceneObject& target;
};

TEST_F(ModelPackageTest, InstanceIsNamedAfterTheMainAssetWithItsNodes) {
  auto package = Rex();
  EXPECT_EQ(package->Name(), "Rex");
  SceneObject& model = package->Instantiate(target);
  EXPECT_EQ(model.Name(), "Rex(Clone)");
  EXPECT_EQ(model.Parent(), &target);
  ASSERT_NE(model.GetComponent<ModelInstance>(), nullptr);
  EXPECT_EQ(model.GetComponent<ModelInstance>()->packageName, "Rex");
  EXPECT_EQ(ChildNames(model), (std::vector<std::string>{"Rex_tr_head", "Rex_tr_body", "tx", "A1"}));
  EXPECT_EQ(ChildNames(Part(model, "tx")), (std::vector<std::string>{"spark"}));
  EXPECT_EQ(ChildNames(Part(model, "A1")), (std::vector<std::string>{"Rex_tr_tail"}));

  // Another instance is a tree of its own.
  SceneObject& second = package->Instantiate(scene);
  EXPECT_EQ(second.Name(), "Rex(Clone)");
  EXPECT_EQ(second.Parent(), nullptr);
  EXPECT_NE(second.FindChild("tx"), model.FindChild("tx"));
}

TEST_F(ModelPackageTest, NodeExtrasGiveTagsLayersAndStartingState) {
  SceneObject& model = Rex()->Instantiate(target);
  struct Case {
    const char* path;
    const char* tag;
    int layer;
    bool activeSelf;
    bool activeInHierarchy;
  };
  for (Case c : {Case{"", "Actor", Layers::kDefault, true, true},
                 Case{"Rex_tr_head", "Head", Layers::kDefault, true, true},
                 Case{"Rex_tr_body", "Untagged", Layers::kModel, true, true},  // by name
                 Case{"tx", "Untagged", Layers::kLock, false, false},          // by number
                 Case{"tx/spark", "Untagged", Layers::kDefault, true, false},
                 Case{"A1", "Untagged", Layers::kDefault, false, false},
                 Case{"A1/Rex_tr_tail", "Untagged", Layers::kModel, true, false}}) {
    SCOPED_TRACE(c.path);
    SceneObject& o = Part(model, c.path);
    EXPECT_EQ(o.Tag(), c.tag);
    EXPECT_EQ(o.Layer(), c.layer);
    EXPECT_EQ(o.ActiveSelf(), c.activeSelf);
    EXPECT_EQ(o.ActiveInHierarchy(), c.activeInHierarchy);
  }
  EXPECT_EQ(engine->Find("tx"), nullptr);
  EXPECT_NE(engine->Find("Rex_tr_head"), nullptr);
}

TEST_F(ModelPackageTest, PosesAreMirroredIntoTheEnginesAxes) {
  SceneObject& model = Rex()->Instantiate(target);
  SceneObject& head = Part(model, "Rex_tr_head");
  // glTF translation (1, 2, 3) and a quarter turn about +Y.
  ExpectNear(head.LocalPosition(), {-1, 2, 3});
  ExpectNear(head.LocalEuler(), {0, 270, 0}, 1e-2f);
  ExpectNear(Part(model, "Rex_tr_body").LocalScale(), {2, 2, 2});
  ExpectNear(model.LocalPosition(), {0, 0, 0});
}

TEST_F(ModelPackageTest, MatrixPoseIsTheSameAsItsTranslationRotationAndScale) {
  auto package = ModelPackage::FromBytes(ReadFixture("matrix.pak3d"), "matrix.pak3d");
  SceneObject& model = package->Instantiate(target);
  SceneObject& turned = Part(model, "Turned");
  ExpectNear(turned.LocalPosition(), {-1, 2, 3});
  ExpectNear(turned.LocalEuler(), {0, 270, 0}, 1e-2f);
  ExpectNear(turned.LocalScale(), {2, 2, 2});
  SceneObject& head = Part(Rex()->Instantiate(target), "Rex_tr_head");
  ExpectNear(turned.LocalRotation() * Vec3{1, 0, 0}, head.LocalRotation() * Vec3{1, 0, 0});
}

TEST_F(ModelPackageTest, CollidersComeFromMeshBoundsOrExplicitBoxes) {
  SceneObject& model = Rex()->Instantiate(target);
  struct Case {
    const char* path;
    Vec3 center;
    Vec3 size;
  };
  // head mesh: glTF box (0.5, 1, 2)..(1.5, 2, 4); body mesh (-1, 0, -2)..(1, 1, 2).
  for (Case c : {Case{"Rex_tr_head", {-1, 1.5f, 3}, {1, 1, 2}},
                 Case{"Rex_tr_body", {-0.25f, 0.5f, 0}, {2, 1, 4}},  // explicit box
                 Case{"A1/Rex_tr_tail", {0, 0.5f, 0}, {2, 1, 4}}}) {
    SCOPED_TRACE(c.path);
    auto* collider = Part(model, c.path).GetComponent<BoxCollider>();
    ASSERT_NE(collider, nullptr);
    EXPECT_TRUE(collider->enabled);
    ExpectNear(collider->center, c.center);
    ExpectNear(collider->size, c.size);
  }
  for (const char* path : {"", "tx", "tx/spark", "A1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Part(model, path).GetComponent<BoxCollider>(), nullptr);
  }

  // The head's box is where the ray cast finds it: 2 up, its centre 1 to
  // the side along the node's turned X.
  RaycastHit hit;
  Vec3 centre = Part(model, "Rex_tr_head").TransformPoint({-1, 1.5f, 3});
  ASSERT_TRUE(Physics::Raycast(*engine, {centre + Vec3{0, 10, 0}, {0, -1, 0}}, hit));
  EXPECT_EQ(hit.object.Get(), &Part(model, "Rex_tr_head"));
  EXPECT_NEAR(hit.point.y, centre.y + 0.5f, 1e-3f);
}

TEST_F(ModelPackageTest, MeshNodesGetRenderersWithTheirMesh) {
  SceneObject& model = Rex()->Instantiate(target);
  SceneObject& head = Part(model, "Rex_tr_head");
  auto* renderer = head.GetComponent<Renderer>();
  auto* mesh = head.GetComponent<ModelMesh>();
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(renderer->enabled);
  EXPECT_EQ(renderer->meshName, "head");
  ExpectNear(renderer->localBounds.center, {-1, 1.5f, 3});
  ExpectNear(renderer->localBounds.size, {1, 1, 2});
  ASSERT_TRUE(mesh->IsLoaded());
  ASSERT_EQ(mesh->mesh->Primitives().size(), 1u);
  const auto& prim = mesh->mesh->Primitives()[0];
  EXPECT_EQ(prim.positions.size(), 8u);
  EXPECT_EQ(prim.indices.size(), 36u);
  for (const Vec3& p : prim.positions) {
    EXPECT_TRUE(p.x == -0.5f || p.x == -1.5f) << p.x;  // mirrored X
  }
  // Nodes that share a glTF mesh share its data.
  EXPECT_EQ(Part(model, "Rex_tr_body").GetComponent<ModelMesh>()->mesh,
            Part(model, "A1/Rex_tr_tail").GetComponent<ModelMesh>()->mesh);
  for (const char* path : {"", "tx", "A1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Part(model, path).GetComponent<Renderer>(), nullptr);
  }
}

TEST_F(ModelPackageTest, ClipsGoToTheNodesThatClaimThemAndTheRestToTheRoot) {
  auto package = Rex();
  EXPECT_EQ(package->ClipNames(), (std::vector<std::string>{"STANDBY", "WALK", "EAT", "A1", "A1R"}));
  SceneObject& model = package->Instantiate(target);
  struct Case {
    const char* path;
    std::vector<std::string> clips;
    std::vector<float> lengths;
  };
  for (const Case& c : {Case{"", {"STANDBY", "WALK", "EAT"}, {2, 1, 1.5f}}, Case{"A1", {"A1", "A1R"}, {3, 0.5f}}}) {
    SCOPED_TRACE(c.path);
    auto* anim = Part(model, c.path).GetComponent<Animation>();
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->ClipNames(), c.clips);
    for (size_t i = 0; i < c.clips.size(); ++i) EXPECT_FLOAT_EQ(anim->Length(c.clips[i]), c.lengths[i]) << c.clips[i];
  }
  for (const char* path : {"Rex_tr_head", "tx"}) EXPECT_EQ(Part(model, path).GetComponent<Animation>(), nullptr);

  // The channels name their node from the instance root; translations are
  // mirrored like the poses.
  const auto& standby = model.GetComponent<Animation>()->Find("STANDBY")->clip->Channels();
  ASSERT_EQ(standby.size(), 1u);
  EXPECT_EQ(standby[0].target, "Rex_tr_head");
  EXPECT_EQ(standby[0].times, (std::vector<float>{0, 1, 2}));
  EXPECT_FLOAT_EQ(standby[0].values[0], -1.0f);
}

TEST_F(ModelPackageTest, ClipsOnAnInactiveNodePlayOnceItIsActivated) {
  SceneObject& model = Rex()->Instantiate(target);
  auto* a1 = Part(model, "A1").GetComponent<Animation>();
  EXPECT_TRUE(a1->Has("A1"));
  EXPECT_FALSE(a1->Play("A1"));
  Part(model, "A1").SetActive(true);
  EXPECT_TRUE(a1->Play("A1"));
  Frames(30);
  EXPECT_TRUE(a1->IsPlaying("A1"));
  Frames(200);
  EXPECT_FALSE(a1->IsPlaying("A1"));
}

TEST_F(ModelPackageTest, PackageWithoutExtrasIsJustItsNodes) {
  auto package = ModelPackage::FromBytes(ReadFixture("cube.pak3d"), "cube.pak3d");
  SceneObject& cube = package->Instantiate(*engine->ActiveScene());
  EXPECT_EQ(cube.Name(), "Cube(Clone)");
  EXPECT_EQ(cube.OwnerScene(), &scene);
  EXPECT_EQ(cube.Parent(), nullptr);
  EXPECT_EQ(cube.Tag(), "Untagged");
  EXPECT_NE(cube.GetComponent<Renderer>(), nullptr);
  EXPECT_EQ(cube.GetComponent<BoxCollider>(), nullptr);
  EXPECT_EQ(cube.GetComponent<Animation>(), nullptr);
  EXPECT_TRUE(package->ClipNames().empty());
}

TEST(ModelPackageParseTest, CorruptFilesThrowWithTheParsersMessage) {
  auto good = ReadFixture("cube.pak3d");
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'x';
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> badLength = good;
  badLength[12] = 0xff;  // the JSON chunk claims more bytes than the file has
  std::string text = "{\"asset\":{\"version\":\"2.0\"}";
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"bad magic", badMagic},
      {"truncated", truncated},
      {"bad chunk length", badLength},
      {"text", {text.begin(), text.end()}},
  };
  for (auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    try {
      ModelPackage::FromBytes(bytes, "Rex.pak3d");
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind("Rex.pak3d: not a valid glTF binary: ", 0), 0u) << message;
      EXPECT_GT(message.size(), std::string("Rex.pak3d: not a valid glTF binary: ").size()) << message;
    }
  }
}

TEST(ModelPackageParseTest, PackagesThatBreakTheConventionsThrowNamingTheProblem) {
  struct Case {
    const char* file;
    const char* message;
  };
  for (Case c : {Case{"bad-two-roots.pak3d", "the default scene has 2 root nodes; one is expected"},
                 Case{"bad-unknown-clip.pak3d", "node \"Rex\": claims clip \"ROAR\", which the package does not have"},
                 Case{"bad-layer-name.pak3d", "node \"Rex\": no layer named \"NoSuchLayer\""},
                 Case{"bad-collider-without-mesh.pak3d", "node \"Rex\": \"collider\": true needs a mesh"},
                 Case{"bad-extras-type.pak3d", "node \"Rex\": \"active\" must be true or false"}}) {
    SCOPED_TRACE(c.file);
    try {
      ModelPackage::FromBytes(ReadFixture(c.file), c.file);
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind(std::string(c.file) + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

TEST(ModelPackageParseTest, HostileFilesAreRefusedWithoutReadingOutsideThem) {
  struct Case {
    const char* file;
    const char* message;
  };
  for (Case c : {Case{"hostile-accessor.pak3d", "reads past its buffer view"},
                 Case{"hostile-external-buffer.pak3d", "refused: a package must be self-contained"},
                 // 30,000 nested arrays in a node's extras: refused before the
                 // parser recurses into them.
                 Case{"hostile-deep-extras.pak3d", "JSON nested deeper than 64 levels"},
                 // 200 million zero vertices (no buffer view), and as many key
                 // times: refused before anything is allocated for them.
                 Case{"hostile-huge-count.pak3d", "accessor 0: 200000000 elements"},
                 Case{"hostile-huge-count.pak3d", "more than the reader allows for a package of 312 bytes"},
                 Case{"hostile-huge-sampler.pak3d", "accessor 0: 200000000 elements"},
                 // 300 channels naming a node 200 levels deep by a path of 200 KB.
                 Case{"hostile-long-paths.pak3d", "animation \"WALK\" channel: "},
                 Case{"hostile-sparse-index.pak3d", "sparse index 1000 is out of order or beyond the accessor's count"},
                 Case{"hostile-joint-index.pak3d", "node \"Body\": its mesh names joint 5 of skin \"leg\", which has 2"},
                 Case{"hostile-short-inverse-bind.pak3d", "skin \"leg\": fewer inverse bind matrices than joints"}}) {
    SCOPED_TRACE(c.file);
    try {
      ModelPackage::FromBytes(ReadFixture(c.file), c.file);
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A package's images are in its binary buffer: one that names an outside
// file is refused, whether or not a material uses it, since the player
// would draw it without its texture.
TEST(ModelPackageParseTest, AnImageInAnOutsideFileIsRefusedSayingToEmbedIt) {
  const std::vector<uint8_t> cube = ReadFixture("cube.pak3d");
  uint32_t length = 0;
  std::memcpy(&length, cube.data() + 12, 4);
  for (const bool used : {true, false}) {
    SCOPED_TRACE(used ? "used by a material" : "used by nothing");
    std::string json(cube.begin() + 20, cube.begin() + 20 + length);
    while (json.back() == ' ') json.pop_back();
    json.pop_back();  // the closing brace
    json += R"(,"images":[{"uri":"shell.png"}],"textures":[{"source":0}])";
    if (used) json += R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}])";
    json += "}";
    while (json.size() % 4) json += ' ';
    std::vector<uint8_t> bytes(cube.begin(), cube.begin() + 12);
    const auto u32 = [&](uint32_t v) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    u32(static_cast<uint32_t>(json.size()));
    u32(0x4E4F534A);  // "JSON"
    bytes.insert(bytes.end(), json.begin(), json.end());
    bytes.insert(bytes.end(), cube.begin() + 20 + length, cube.end());
    const auto total = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 8, &total, 4);
    try {
      ModelPackage::FromBytes(bytes, "shell.pak3d");
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "shell.pak3d: image 0 is the outside file \"shell.png\", which the player never "
                                       "reads: embed the image in the package (a glTF Binary export does)");
    }
  }
}

// ---- Skins and poses ---------------------------------------------------------
//
// skinned.pak3d (glTF axes): Rig > Body (the skinned strip from y = 1 down to
// y = 0), Hip at (0, 1, 0) > Knee 0.5 below it. WALK turns the knee a quarter
// turn about +X and moves the hip 0.5 along +X over 1 s, and fades the morph
// target in; IDLE holds the hip at y = 2; SWAY is a cubic spline; LATE has
// its keys from 1 s to 2 s.

class SkinnedTest : public ModelPackageTest {
 protected:
  SkinnedTest()
      : model(ModelPackage::FromBytes(ReadFixture("skinned.pak3d"), "skinned.pak3d")->Instantiate(target)),
        hip(Part(model, "Hip")),
        knee(Part(model, "Hip/Knee")),
        body(Part(model, "Body")),
        anim(*model.GetComponent<Animation>()) {}
  // Steps of 1/4 s, exact in binary.
  void Step(int n = 1) { Frames(n, 0.25f); }

  SceneObject& model;
  SceneObject& hip;
  SceneObject& knee;
  SceneObject& body;
  Animation& anim;
};

TEST_F(SkinnedTest, SkinsBindTheJointsAndMeshesCarryWeightsAndMorphTargets) {
  auto* skinned = body.GetComponent<SkinnedMesh>();
  ASSERT_NE(skinned, nullptr);
  EXPECT_EQ(skinned->Skin()->Name(), "leg");
  EXPECT_EQ(skinned->Skin()->JointPaths(), (std::vector<std::string>{"Hip", "Hip/Knee"}));
  EXPECT_EQ(skinned->Skin()->SkeletonPath(), std::optional<std::string>("Hip"));
  ASSERT_EQ(skinned->Joints().size(), 2u);
  EXPECT_EQ(skinned->Joints()[0].Get(), &hip);
  EXPECT_EQ(skinned->Joints()[1].Get(), &knee);
  ExpectNear(skinned->Skin()->InverseBindMatrices()[1].Translation(), {0, -0.5f, 0});
  EXPECT_EQ(hip.GetComponent<SkinnedMesh>(), nullptr);

  const auto& prim = body.GetComponent<ModelMesh>()->mesh->Primitives().at(0);
  ASSERT_EQ(prim.joints.size(), 6u);
  ASSERT_EQ(prim.weights.size(), 6u);
  EXPECT_EQ(prim.joints[2], (std::array<uint16_t, 4>{0, 1, 0, 0}));
  EXPECT_EQ(prim.weights[2], (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
  EXPECT_EQ(prim.joints[4], (std::array<uint16_t, 4>{1, 0, 0, 0}));
  ASSERT_EQ(prim.targets.size(), 1u);
  ASSERT_EQ(prim.targets[0].positions.size(), 6u);
  ExpectNear(prim.targets[0].positions[0], {0, 0.2f, 0});
  EXPECT_TRUE(prim.targets[0].normals.empty());
  EXPECT_EQ(body.GetComponent<ModelMesh>()->weights, std::vector<float>{0});
  EXPECT_EQ(body.GetComponent<ModelMesh>()->mesh->DefaultWeights(), std::vector<float>{0});

  // Before any clip: the bind pose, so every joint matrix leaves the mesh
  // where it is.
  Step();
  for (const Mat4& m : skinned->JointMatrices()) ExpectNear(m.MultiplyPoint({0, 0.5f, 0}), {0, 0.5f, 0});
}

TEST_F(SkinnedTest, WeightsThatDoNotAddUpToOneAreNormalised) {
  auto package = ModelPackage::FromBytes(ReadFixture("lenient-unnormalised-weights.pak3d"), "lenient");
  const auto& weights = package->Instantiate(target).FindChild("Body")->GetComponent<ModelMesh>()->mesh->Primitives()[0].weights;
  EXPECT_EQ(weights[0], (std::array<float, 4>{1, 0, 0, 0}));        // 2, 0, 0, 0
  EXPECT_EQ(weights[1], (std::array<float, 4>{0.5f, 0.5f, 0, 0}));  // 1, 1, 0, 0
  EXPECT_EQ(weights[2], (std::array<float, 4>{0.5f, 0.5f, 0, 0}));  // 0.25, 0.25, 0, 0
}

TEST_F(SkinnedTest, PlayingAClipPosesTheNodesAndTheJointMatrices) {
  auto& skinned = *body.GetComponent<SkinnedMesh>();
  ASSERT_TRUE(anim.Play("WALK"));
  struct Case {
    int steps;         // of 1/4 s
    float turn;        // of the knee about +X, degrees
    Vec3 hip;          // engine axes: x mirrored
    Vec3 kneeVertex;   // the bottom vertex, which the knee carries
    Vec3 middleVertex; // half on the hip, half on the knee
  };
  // The knee sits 0.5 below the hip; the bottom vertex 0.5 below the knee,
  // turned with it: (0, -0.5 cos a, -0.5 sin a) from the knee.
  const float c = std::cos(22.5f * kDegToRad) * 0.5f, s = std::sin(22.5f * kDegToRad) * 0.5f;
  const float r = std::sqrt(0.125f);
  for (Case k : {Case{1, 22.5f, {-0.125f, 1, 0}, {-0.125f, 0.5f - c, -s}, {-0.125f, 0.5f, 0}},
                 Case{2, 45, {-0.25f, 1, 0}, {-0.25f, 0.5f - r, -r}, {-0.25f, 0.5f, 0}}}) {
    Step();
    SCOPED_TRACE(k.steps);
    ExpectNear(hip.LocalPosition(), k.hip);
    ExpectNear(knee.LocalPosition(), {0, -0.5f, 0});  // not animated: as it was
    EXPECT_NEAR(knee.LocalRotation().EulerAngles().x, k.turn, 1e-3f);
    EXPECT_NEAR(body.GetComponent<ModelMesh>()->weights[0], k.steps * 0.25f, 1e-6f);
    const Mat4& onKnee = skinned.JointMatrices()[1];
    const Mat4& onHip = skinned.JointMatrices()[0];
    ExpectNear(onKnee.MultiplyPoint({0, 0, 0}), k.kneeVertex);
    ExpectNear(onHip.MultiplyPoint({0, 1, 0}), k.hip);
    // The middle row is where both joints put it: on the knee.
    ExpectNear(onHip.MultiplyPoint({0, 0.5f, 0}), k.middleVertex);
    ExpectNear(onKnee.MultiplyPoint({0, 0.5f, 0}), k.middleVertex);
  }
}

TEST_F(SkinnedTest, JointMatricesAreRelativeToTheMeshNode) {
  // Moving the model, or the mesh node with its joints' parent, changes no
  // joint matrix: they take the mesh's own space to itself.
  ASSERT_TRUE(anim.Play("WALK"));
  Step();
  std::vector<Mat4> before = body.GetComponent<SkinnedMesh>()->JointMatrices();
  anim.Stop();
  target.SetLocalPose({100, 0, 0}, Quat::Euler(0, 90, 0), {210, 210, 210});
  Step();
  const auto& after = body.GetComponent<SkinnedMesh>()->JointMatrices();
  for (size_t i = 0; i < after.size(); ++i)
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(after[i].m[e], before[i].m[e], 1e-4f) << i << " " << e;
  // A turn of the mesh node alone does change them.
  body.SetLocalRotation(Quat::Euler(0, 0, 90));
  Step();
  EXPECT_GT(std::fabs(body.GetComponent<SkinnedMesh>()->JointMatrices()[0].m[0] - before[0].m[0]), 0.5f);
}

TEST_F(SkinnedTest, CrossFadeOfPackageClipsBlendsAtItsMidpoint) {
  anim.SetWrapMode("WALK", WrapMode::Loop);
  ASSERT_TRUE(anim.Play("WALK"));
  Step();
  ASSERT_TRUE(anim.CrossFade("IDLE", 0.5f));
  Step();  // WALK at 0.5 s, both weights 0.5
  ASSERT_FLOAT_EQ(anim.Find("IDLE")->weight, 0.5f);
  // Hip: half of WALK's (-0.25, 1, 0) and half of IDLE's (0, 2, 0).
  ExpectNear(hip.LocalPosition(), {-0.125f, 1.5f, 0});
  // The knee and the morph weight only WALK moves: half way to their rest.
  EXPECT_NEAR(knee.LocalRotation().EulerAngles().x, 22.5f, 1e-3f);
  EXPECT_NEAR(body.GetComponent<ModelMesh>()->weights[0], 0.25f, 1e-6f);
  Step();
  ExpectNear(hip.LocalPosition(), {0, 2, 0});
  EXPECT_FALSE(anim.IsPlaying("WALK"));
}

TEST_F(SkinnedTest, CubicSplineClipOfThePackageIsMirroredWithItsTangents) {
  ASSERT_TRUE(anim.Play("SWAY"));
  Step(4);  // 1 s of 2: 0.5 of the value, 0.125 x 2 s of the outgoing tangent 1
  ExpectNear(hip.LocalPosition(), {-0.75f, 1, 0});
}

TEST_F(SkinnedTest, AClipIsMeasuredFromItsFirstKey) {
  EXPECT_FLOAT_EQ(anim.Length("LATE"), 1);  // keys at 1 s and 2 s
  ASSERT_TRUE(anim.Play("LATE"));
  Step(2);
  ExpectNear(hip.LocalPosition(), {0, 2, 0});  // half way: the key time 1.5 s
  Step(2);
  EXPECT_FALSE(anim.IsPlaying("LATE"));
  ExpectNear(hip.LocalPosition(), {0, 3, 0});
}

// authored-leg.pak3d comes from Blender's own exporter (tools/make-fixtures/
// authored_leg.py): booleans as 1 and 0, actions from frame 1 as cubic
// splines, a skin, a shape key and a texture.
TEST_F(ModelPackageTest, AModelAsAnAuthorExportsItWorksAsItComes) {
  auto package = ModelPackage::FromBytes(ReadFixture("authored-leg.pak3d"), "authored-leg.pak3d");
  SceneObject& model = package->Instantiate(target);
  EXPECT_EQ(model.Name(), "Leg(Clone)");
  EXPECT_EQ(model.Tag(), "Actor");
  SceneObject& shin = Part(model, "Shin");
  SceneObject& knee = Part(model, "Hip/Knee");
  EXPECT_FALSE(Part(model, "tx").ActiveSelf());            // "active": 0
  ASSERT_NE(shin.GetComponent<BoxCollider>(), nullptr);    // "collider": 1
  EXPECT_NEAR(shin.GetComponent<BoxCollider>()->size.y, 1, 1e-4f);

  auto* skinned = shin.GetComponent<SkinnedMesh>();
  ASSERT_NE(skinned, nullptr);
  ASSERT_EQ(skinned->Joints().size(), 2u);
  EXPECT_EQ(skinned->Joints()[0].Get(), &Part(model, "Hip"));
  EXPECT_EQ(skinned->Joints()[1].Get(), &knee);
  const auto& prim = shin.GetComponent<ModelMesh>()->mesh->Primitives().at(0);
  EXPECT_EQ(prim.weights.size(), prim.positions.size());
  ASSERT_EQ(prim.targets.size(), 1u);  // the shape key
  EXPECT_EQ(prim.targets[0].normals.size(), prim.positions.size());
  EXPECT_EQ(prim.uvs.size(), prim.positions.size());
  ASSERT_NE(prim.material, nullptr);
  ASSERT_TRUE(prim.material->baseColorTexture);
  EXPECT_EQ(prim.material->baseColorTexture.image->width, 4);

  // The actions start at frame 1 (1/24 s): their lengths count from there.
  auto* anim = model.GetComponent<Animation>();
  ASSERT_NE(anim, nullptr);
  EXPECT_NEAR(anim->Length("WALK"), 1, 1e-5f);
  EXPECT_NEAR(anim->Length("STANDBY"), 2, 1e-5f);

  // WALK bends the knee a quarter turn by its middle key, half a second in,
  // and straightens it again.
  auto angleBetween = [](const Quat& a, const Quat& b) {
    float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2 * std::acos(std::min(d, 1.0f)) * kRadToDeg;
  };
  const Quat rest = knee.LocalRotation();
  const Vec3 foot{0, 0, 0};  // the bottom of the shin, 0.5 below the knee
  ASSERT_TRUE(anim->Play("WALK"));
  Frames(2, 0.25f);
  EXPECT_NEAR(angleBetween(knee.LocalRotation(), rest), 90, 0.5f);
  EXPECT_GT(Vec3::Distance(skinned->JointMatrices()[1].MultiplyPoint(foot), foot), 0.3f);
  Frames(2, 0.25f);
  EXPECT_FALSE(anim->IsPlaying("WALK"));
  EXPECT_NEAR(angleBetween(knee.LocalRotation(), rest), 0, 0.5f);
}

TEST_F(ModelPackageTest, DecodesFinishedRequestsAndNamesTheUrlInErrors) {
  auto request = Request::Get("file://" + kModels + "rex.pak3d", Request::On(*engine));
  request->Wait();
  EXPECT_EQ(DecodeModelPackage(*request)->Name(), "Rex");

  for (std::string url : {"file://" + kModels + "missing.pak3d", "file://" + kModels + "bad-two-roots.pak3d",
                          "file://" + std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/sounds/tone-mono-22k.mp3"}) {
    SCOPED_TRACE(url);
    auto r = Request::Get(url, Request::On(*engine));
    r->Wait();
    try {
      DecodeModelPackage(*r);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(url), std::string::npos) << e.what();
    }
  }
}

TEST_F(ModelPackageTest, UnloadKeepsWhatInstancesUseAndGivesBackTheRest) {
  const size_t before = ModelPackage::LiveBytes();
  auto package = Rex();
  const size_t loaded = ModelPackage::LiveBytes();
  EXPECT_GT(loaded, before);
  SceneObject& model = package->Instantiate(target);
  EXPECT_EQ(ModelPackage::LiveBytes(), loaded);  // instances share, they do not copy

  package->Unload(false);
  EXPECT_FALSE(package->IsLoaded());
  EXPECT_THROW(package->Instantiate(target), std::logic_error);
  const size_t kept = ModelPackage::LiveBytes();
  EXPECT_LT(kept, loaded);  // the node templates are gone
  EXPECT_GT(kept, before);  // the meshes and clips the instance uses are not
  EXPECT_TRUE(Part(model, "Rex_tr_head").GetComponent<ModelMesh>()->IsLoaded());
  auto* anim = model.GetComponent<Animation>();
  EXPECT_TRUE(anim->Has("WALK"));
  EXPECT_TRUE(anim->Play("WALK"));

  // Destroying the instance frees the rest.
  SceneObject::Destroy(&model);
  Frame();
  EXPECT_EQ(ModelPackage::LiveBytes(), before);
  package.reset();
  EXPECT_EQ(ModelPackage::LiveBytes(), before);
  ModelPackage::ReclaimMemory(*engine);
}

TEST_F(ModelPackageTest, UnloadWithAllAssetsTakesThemFromInstances) {
  // Also after a plain unload, the package still reaches its instances.
  for (bool plainFirst : {false, true}) {
    SCOPED_TRACE(plainFirst ? "after a plain unload" : "at once");
    const size_t before = ModelPackage::LiveBytes();
    auto package = Rex();
    SceneObject& model = package->Instantiate(target);
    auto* anim = model.GetComponent<Animation>();
    ASSERT_TRUE(anim->Play("STANDBY"));
    if (plainFirst) package->Unload(false);
    package->Unload(true);

    EXPECT_EQ(ModelPackage::LiveBytes(), before);  // while the instance still exists
    EXPECT_FALSE(Part(model, "Rex_tr_head").GetComponent<ModelMesh>()->IsLoaded());
    EXPECT_TRUE(Part(model, "Rex_tr_head").GetComponent<ModelMesh>()->mesh->Primitives().empty());
    EXPECT_FALSE(anim->Has("STANDBY"));
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_FALSE(anim->Play("WALK"));
    EXPECT_FALSE(Part(model, "A1").GetComponent<Animation>()->Has("A1"));
    // The objects themselves stay until their owner destroys them.
    EXPECT_NE(model.FindChild("Rex_tr_head"), nullptr);
    SceneObject::Destroy(&model);
    Frame();
  }
}

TEST_F(ModelPackageTest, DroppingThePackageLeavesInstancesWhole) {
  const size_t before = ModelPackage::LiveBytes();
  auto package = Rex();
  SceneObject& model = package->Instantiate(target);
  package.reset();
  EXPECT_GT(ModelPackage::LiveBytes(), before);
  EXPECT_TRUE(model.GetComponent<Animation>()->Has("EAT"));
  EXPECT_TRUE(Part(model, "Rex_tr_body").GetComponent<ModelMesh>()->IsLoaded());
  SceneObject::Destroy(&model);
  Frame();
  EXPECT_EQ(ModelPackage::LiveBytes(), before);
}

// ---- package requests and the packages they share --------------------------

// Package requests for files in a folder of the test's own, so that what
// another test decoded is never shared.
class PackageRequestTest : public ModelPackageTest {
 protected:
  PackageRequestTest() : dir(quandelle::testing::UniqueTempPath("quandelle_package_request")) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~PackageRequestTest() override { std::filesystem::remove_all(dir); }

  // Copies a fixture to `file` in the folder and returns its URL.
  std::string Place(const std::string& fixture, const std::string& file = "rex.pak3d") {
    std::filesystem::copy_file(kModels + fixture, dir / file, std::filesystem::copy_options::overwrite_existing);
    return "file://" + (dir / file).string();
  }
  std::shared_ptr<ModelPackage> Load(const std::string& url) {
    auto request = Request::GetModelPackage(url, Request::On(*engine));
    request->Wait();
    EXPECT_FALSE(request->Failed()) << request->Error();
    return request->TakePackage();
  }
  static const MeshAsset* HeadMesh(SceneObject& model) {
    SceneObject* head = model.FindPath("Rex_tr_head");
    return head ? head->GetComponent<ModelMesh>()->mesh.get() : nullptr;
  }

  std::filesystem::path dir;
};

TEST_F(PackageRequestTest, DecodesInItsWorkerAndIsHandedOverFromTheNextFrame) {
  auto request = Request::GetModelPackage(Place("rex.pak3d"), Request::On(*engine));
  BackgroundWork::WaitIdle();  // read and decoded
  EXPECT_FALSE(request->IsDone());
  EXPECT_EQ(request->TakePackage(), nullptr);
  Frame();
  ASSERT_TRUE(request->IsDone());
  EXPECT_FALSE(request->Failed()) << request->Error();
  EXPECT_EQ(request->StatusCode(), 200);
  EXPECT_TRUE(request->Bytes().empty());  // decoded, not kept
  auto package = request->TakePackage();
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->Name(), "Rex");
  EXPECT_EQ(request->TakePackage(), nullptr) << "handed over twice";
  EXPECT_TRUE(package->Instantiate(target).GetComponent<Animation>()->Has("WALK"));
}

TEST_F(PackageRequestTest, FailuresNameTheUrlAndHandOverNothing) {
  for (std::string url : {"file://" + (dir / "missing.pak3d").string(), Place("bad-two-roots.pak3d", "two.pak3d"),
                          "file://" + std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/sounds/tone-mono-22k.mp3",
                          "file://" + dir.string()}) {
    SCOPED_TRACE(url);
    auto request = Request::GetModelPackage(url, Request::On(*engine));
    request->Wait();
    ASSERT_TRUE(request->Failed());
    EXPECT_NE(request->Error().find(url.substr(7)), std::string::npos) << request->Error();
    EXPECT_EQ(request->TakePackage(), nullptr);
  }
}

TEST_F(PackageRequestTest, RequestsForTheSameFileShareOneDecodedPackage) {
  const std::string url = Place("rex.pak3d");
  const size_t before = ModelPackage::LiveBytes();
  // In flight at once: one worker decodes, the others wait for it.
  std::vector<std::shared_ptr<Request>> requests;
  for (int i = 0; i < 8; ++i) requests.push_back(Request::GetModelPackage(url, Request::On(*engine)));
  std::vector<SceneObject*> models;
  std::vector<std::shared_ptr<ModelPackage>> packages;
  for (auto& r : requests) {
    r->Wait();
    ASSERT_FALSE(r->Failed()) << r->Error();
    packages.push_back(r->TakePackage());
    models.push_back(&packages.back()->Instantiate(target));
  }
  const size_t shared = ModelPackage::LiveBytes();
  for (SceneObject* model : models) EXPECT_EQ(HeadMesh(*model), HeadMesh(*models[0]));

  // A later request while an instance lives shares it too.
  auto later = Load(url);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(HeadMesh(later->Instantiate(target)), HeadMesh(*models[0]));
  EXPECT_EQ(ModelPackage::LiveBytes(), shared) << "instances and shared packages copy nothing";

  // A plain unload of one leaves the others loaded.
  packages[0]->Unload(false);
  EXPECT_FALSE(packages[0]->IsLoaded());
  EXPECT_THROW(packages[0]->Instantiate(target), std::logic_error);
  EXPECT_TRUE(packages[1]->IsLoaded());
  packages[1]->Instantiate(target);

  // When every package and instance is gone, so is the memory.
  for (auto& p : packages) p->Unload(false);
  later->Unload(false);
  for (auto& child : target.Children()) SceneObject::Destroy(child.get());
  Frame();
  EXPECT_EQ(ModelPackage::LiveBytes(), before);
  packages.clear();
  later.reset();
  EXPECT_EQ(ModelPackage::LiveBytes(), before);
}

TEST_F(PackageRequestTest, AChangedFileIsDecodedAnew) {
  const std::string url = Place("rex.pak3d");
  auto first = Load(url);
  SceneObject& model = first->Instantiate(target);

  // The same bytes with another modification time.
  auto path = dir / "rex.pak3d";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  auto touched = Load(url);
  EXPECT_NE(HeadMesh(touched->Instantiate(target)), HeadMesh(model));

  // Other bytes under the same name.
  Place("cube.pak3d");
  auto other = Load(url);
  EXPECT_NE(other->Name(), "Rex");
}

TEST_F(PackageRequestTest, UnloadWithAssetsOfASharedPackageReleasesThemForGood) {
  const std::string url = Place("rex.pak3d");
  // A package that made no instance has loaded no assets: unloading it
  // with them takes nothing from the others.
  auto placed = Load(url);
  auto unused = Load(url);
  SceneObject& model = placed->Instantiate(target);
  unused->Unload(true);
  EXPECT_TRUE(model.FindPath("Rex_tr_head")->GetComponent<ModelMesh>()->IsLoaded());
  EXPECT_TRUE(placed->IsLoaded());

  // One that made an instance releases the assets it shares: every instance
  // and share of them reads as unloaded, and they are never handed out again.
  auto waiting = Load(url);
  placed->Unload(true);
  EXPECT_FALSE(model.FindPath("Rex_tr_head")->GetComponent<ModelMesh>()->IsLoaded());
  EXPECT_FALSE(model.GetComponent<Animation>()->Has("WALK"));
  EXPECT_FALSE(waiting->IsLoaded());
  EXPECT_THROW(waiting->Instantiate(target), std::logic_error);

  auto fresh = Load(url);
  ASSERT_TRUE(fresh->IsLoaded());
  SceneObject& again = fresh->Instantiate(target);
  EXPECT_TRUE(again.FindPath("Rex_tr_head")->GetComponent<ModelMesh>()->IsLoaded());
  EXPECT_TRUE(again.GetComponent<Animation>()->Has("WALK"));
}

}  // namespace
}  // namespace quandelle
