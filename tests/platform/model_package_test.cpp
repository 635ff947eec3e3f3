// Model packages: instances of the main asset with the node conventions,
// corrupt and malformed packages, requests, and unloading with the memory it
// gives back.
#include "platform/model_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine_fixture.h"
#include "platform/layers.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/request.h"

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
  SceneObject& model = package->Instantiate(&target);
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
  SceneObject& model = Rex()->Instantiate(&target);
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
  SceneObject& model = Rex()->Instantiate(&target);
  SceneObject& head = Part(model, "Rex_tr_head");
  // glTF translation (1, 2, 3) and a quarter turn about +Y.
  ExpectNear(head.localPosition, {-1, 2, 3});
  ExpectNear(head.LocalEuler(), {0, 270, 0}, 1e-2f);
  ExpectNear(Part(model, "Rex_tr_body").localScale, {2, 2, 2});
  ExpectNear(model.localPosition, {0, 0, 0});
}

TEST_F(ModelPackageTest, MatrixPoseIsTheSameAsItsTranslationRotationAndScale) {
  auto package = ModelPackage::FromBytes(ReadFixture("matrix.pak3d"), "matrix.pak3d");
  SceneObject& model = package->Instantiate(&target);
  SceneObject& turned = Part(model, "Turned");
  ExpectNear(turned.localPosition, {-1, 2, 3});
  ExpectNear(turned.LocalEuler(), {0, 270, 0}, 1e-2f);
  ExpectNear(turned.localScale, {2, 2, 2});
  SceneObject& head = Part(Rex()->Instantiate(&target), "Rex_tr_head");
  ExpectNear(turned.localRotation * Vec3{1, 0, 0}, head.localRotation * Vec3{1, 0, 0});
}

TEST_F(ModelPackageTest, CollidersComeFromMeshBoundsOrExplicitBoxes) {
  SceneObject& model = Rex()->Instantiate(&target);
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
  ASSERT_TRUE(Physics::Raycast({centre + Vec3{0, 10, 0}, {0, -1, 0}}, hit));
  EXPECT_EQ(hit.object.Get(), &Part(model, "Rex_tr_head"));
  EXPECT_NEAR(hit.point.y, centre.y + 0.5f, 1e-3f);
}

TEST_F(ModelPackageTest, MeshNodesGetRenderersWithTheirMesh) {
  SceneObject& model = Rex()->Instantiate(&target);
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
  SceneObject& model = package->Instantiate(&target);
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
  SceneObject& model = Rex()->Instantiate(&target);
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
  SceneObject& cube = package->Instantiate(nullptr);  // a root of the active scene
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
                 Case{"hostile-external-buffer.pak3d", "refused: a package must be self-contained"}}) {
    SCOPED_TRACE(c.file);
    try {
      ModelPackage::FromBytes(ReadFixture(c.file), c.file);
      ADD_FAILURE() << "parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(ModelPackageTest, DecodesFinishedRequestsAndNamesTheUrlInErrors) {
  auto request = Request::Get("file://" + kModels + "rex.pak3d");
  request->Wait();
  EXPECT_EQ(DecodeModelPackage(*request)->Name(), "Rex");

  for (std::string url : {"file://" + kModels + "missing.pak3d", "file://" + kModels + "bad-two-roots.pak3d",
                          "file://" + std::string(QUANDELLE_SOURCE_DIR) + "/tests/fixtures/sounds/tone-mono-22k.mp3"}) {
    SCOPED_TRACE(url);
    auto r = Request::Get(url);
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
  SceneObject& model = package->Instantiate(&target);
  EXPECT_EQ(ModelPackage::LiveBytes(), loaded);  // instances share, they do not copy

  package->Unload(false);
  EXPECT_FALSE(package->IsLoaded());
  EXPECT_THROW(package->Instantiate(&target), std::logic_error);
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
  ModelPackage::ReclaimMemory();
}

TEST_F(ModelPackageTest, UnloadWithAllAssetsTakesThemFromInstances) {
  // Also after a plain unload, the package still reaches its instances.
  for (bool plainFirst : {false, true}) {
    SCOPED_TRACE(plainFirst ? "after a plain unload" : "at once");
    const size_t before = ModelPackage::LiveBytes();
    auto package = Rex();
    SceneObject& model = package->Instantiate(&target);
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
  SceneObject& model = package->Instantiate(&target);
  package.reset();
  EXPECT_GT(ModelPackage::LiveBytes(), before);
  EXPECT_TRUE(model.GetComponent<Animation>()->Has("EAT"));
  EXPECT_TRUE(Part(model, "Rex_tr_body").GetComponent<ModelMesh>()->IsLoaded());
  SceneObject::Destroy(&model);
  Frame();
  EXPECT_EQ(ModelPackage::LiveBytes(), before);
}

}  // namespace
}  // namespace quandelle
