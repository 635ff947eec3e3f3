// glTF materials as model packages read them, and as the renderer draws
// them: textures the right way up, texture transforms, alpha modes with
// blended parts sorted back to front, unlit colours in sRGB.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "glb_builder.h"
#include "reference_picture.h"

namespace quandelle::testing {
namespace {

const float kLo[3] = {-0.5f, -0.5f, -0.5f}, kHi[3] = {0.5f, 0.5f, 0.5f};

// 2 x 2: red, green on the top row; blue, white below.
std::vector<uint8_t> Quadrants(uint8_t alpha = 255) {
  return {255, 0, 0, alpha, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, alpha};
}

std::shared_ptr<const Material> FirstMaterial(const std::vector<uint8_t>& glb) {
  auto package = ModelPackage::FromBytes(glb, "test.glb");
  Scene scene("s");
  SceneObject& o = package->Instantiate(scene);
  return o.GetComponent<ModelMesh>()->mesh->Primitives().at(0).material;
}

TEST(ModelMaterialTest, FactorsModesAndTextureSettingsAreRead) {
  GlbBuilder b;
  int image = b.Image(2, 2, Quadrants());
  int texture = b.Texture(image, {{"magFilter", 9728}, {"minFilter", 9728}, {"wrapS", 33071}, {"wrapT", 33648}});
  b.Box(kLo, kHi,
        b.Material({{"name", "Skin"},
                    {"pbrMetallicRoughness",
                     {{"baseColorFactor", {0.5, 0.25, 1, 0.5}},
                      {"metallicFactor", 0.2},
                      {"roughnessFactor", 0.7},
                      {"baseColorTexture",
                       {{"index", texture},
                        {"extensions",
                         {{"KHR_texture_transform",
                           {{"offset", {0.5, 0.25}}, {"scale", {2, 3}}, {"rotation", 0}, {"texCoord", 1}}}}}}}}},
                    {"normalTexture", {{"index", texture}, {"scale", 0.5}}},
                    {"emissiveFactor", {1, 0.5, 0}},
                    {"alphaMode", "MASK"},
                    {"alphaCutoff", 0.3},
                    {"doubleSided", true},
                    {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}}));
  b.doc["extensionsUsed"] = {"KHR_texture_transform", "KHR_materials_unlit"};
  auto m = FirstMaterial(b.Bytes());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "Skin");
  EXPECT_EQ(m->baseColorFactor, (std::array<float, 4>{0.5f, 0.25f, 1, 0.5f}));
  EXPECT_FLOAT_EQ(m->metallicFactor, 0.2f);
  EXPECT_FLOAT_EQ(m->roughnessFactor, 0.7f);
  EXPECT_EQ(m->alphaMode, AlphaMode::Mask);
  EXPECT_FLOAT_EQ(m->alphaCutoff, 0.3f);
  EXPECT_TRUE(m->doubleSided);
  EXPECT_TRUE(m->unlit);
  EXPECT_EQ(m->emissiveFactor, (std::array<float, 3>{1, 0.5f, 0}));
  EXPECT_FLOAT_EQ(m->normalScale, 0.5f);
  const MaterialTexture& base = m->baseColorTexture;
  ASSERT_TRUE(base);
  EXPECT_EQ(base.texCoord, 1);
  EXPECT_EQ(base.offset, (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(base.scale, (std::array<float, 2>{2, 3}));
  EXPECT_EQ(base.sampler.magFilter, TextureSampler::kNearest);
  EXPECT_EQ(base.sampler.wrapS, TextureSampler::kClampToEdge);
  EXPECT_EQ(base.sampler.wrapT, TextureSampler::kMirroredRepeat);
  // The picture decoded top row first; both slots share it.
  EXPECT_EQ(base.image->width, 2);
  EXPECT_EQ(std::vector<uint8_t>(base.image->rgba.begin(), base.image->rgba.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(m->normalTexture.image, base.image);
  EXPECT_FALSE(m->emissiveTexture);
}

TEST(ModelMaterialTest, TheTextureTransformIsTranslationRotationScale) {
  MaterialTexture t;
  t.offset = {0.5f, 0};
  t.scale = {2, 1};
  t.rotation = 3.14159265f / 2;
  auto m = t.UvMatrix();
  auto apply = [&](float u, float v) {
    return std::array<float, 2>{m[0] * u + m[3] * v + m[6], m[1] * u + m[4] * v + m[7]};
  };
  // (1, 0) is scaled to (2, 0), turned a quarter toward -v to (0, -2), moved by the offset.
  auto p = apply(1, 0);
  EXPECT_NEAR(p[0], 0.5f, 1e-5f);
  EXPECT_NEAR(p[1], -2.0f, 1e-5f);
}

TEST(ModelMaterialTest, PackagesThatNeedWhatThePlayerCannotDrawAreRefused) {
  struct Case {
    std::vector<std::string> required;
    std::string error;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{{{"KHR_draco_mesh_compression"}, "KHR_draco_mesh_compression"},
                                         {{"KHR_materials_unlit", "EXT_meshopt_compression"}, "EXT_meshopt_compression"},
                                         {{"KHR_texture_basisu"}, "KHR_texture_basisu"},
                                         {{"KHR_materials_unlit", "KHR_texture_transform"}, ""}}) {
    GlbBuilder b;
    b.Box(kLo, kHi);
    b.doc["extensionsUsed"] = c.required;
    b.doc["extensionsRequired"] = c.required;
    if (c.error.empty()) {
      EXPECT_NO_THROW(ModelPackage::FromBytes(b.Bytes(), "ok.glb"));
      continue;
    }
    try {
      ModelPackage::FromBytes(b.Bytes(), "needs.glb");
      ADD_FAILURE() << "accepted a package that requires " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("needs.glb: the package requires the glTF extension " + c.error),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(ModelMaterialTest, BrokenTexturesAreErrorsThatSayWhere) {
  struct Case {
    std::function<void(GlbBuilder&)> make;
    std::string error;
  };
  std::vector<Case> cases{
      {[](GlbBuilder& b) {
         int image = b.RawImage({1, 2, 3, 4, 5}, "image/png");
         b.Box(kLo, kHi, b.Material({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", b.Texture(image)}}}}}}));
       },
       "image 0 does not decode"},
      {[](GlbBuilder& b) {
         b.Box(kLo, kHi, b.Material({{"name", "M"}, {"emissiveTexture", {{"index", 7}}}}));
       },
       "material \"M\" emissive texture names no texture 7"},
      {[](GlbBuilder& b) {
         b.doc["textures"].push_back({{"source", 3}});
         b.Box(kLo, kHi, b.Material({{"name", "M"}, {"occlusionTexture", {{"index", 0}}}}));
       },
       "material \"M\" occlusion texture: texture 0 names no image"},
  };
  for (const Case& c : cases) {
    GlbBuilder b;
    c.make(b);
    try {
      ModelPackage::FromBytes(b.Bytes(), "bad.glb");
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

class MaterialDrawTest : public DesktopTest {
 protected:
  // A package of one box drawn at the origin, seen from `camera`.
  SceneObject& Show(const std::vector<uint8_t>& glb, Vec3 camera = {0, 0, -2.2f}, Vec3 scale = {1, 1, 1}) {
    packages.push_back(ModelPackage::FromBytes(glb, "test.glb"));
    SceneObject* shown = nullptr;
    Start([&](Scene& s) {
      AddCamera(s, camera, {0, 0, 0}).GetComponent<Camera>()->nearClipPlane = 0.1f;
      AddLight(s, {30, 20, 0});
      shown = &packages.back()->Instantiate(s);
      shown->SetLocalScale(scale);
    });
    return *shown;
  }
  std::vector<std::shared_ptr<ModelPackage>> packages;
};

TEST_F(MaterialDrawTest, ATextureIsTheRightWayUpAndItsTransformApplies) {
  GlbBuilder b;
  int texture = b.Texture(b.Image(2, 2, Quadrants()), {{"magFilter", 9728}, {"minFilter", 9728}});
  b.Box(kLo, kHi, b.Material({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}},
                              {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}}));
  // Seen from +Z, glTF's +X is to the right, as in any glTF viewer.
  Show(b.Bytes(), {0, 0, 2.2f});
  renderer->SetBackgroundColor({0, 0, 0});
  RgbImage image = Draw();
  // The face toward the camera: red top left, green top right, blue bottom
  // left, white bottom right, as the picture is.
  int cx = kWidth / 2, cy = kHeight / 2, d = 20;
  EXPECT_EQ(At(image, cx - d, cy + d), (Rgb8{255, 0, 0}));
  EXPECT_EQ(At(image, cx + d, cy + d), (Rgb8{0, 255, 0}));
  EXPECT_EQ(At(image, cx - d, cy - d), (Rgb8{0, 0, 255}));
  EXPECT_EQ(At(image, cx + d, cy - d), (Rgb8{255, 255, 255}));
}

TEST_F(MaterialDrawTest, ATexturedMaterial) {
  // A 4 x 4 checker of two colours, repeated twice across each face by its
  // texture transform, lit.
  std::vector<uint8_t> checker;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      bool dark = (x + y) % 2;
      checker.insert(checker.end(), {uint8_t(dark ? 40 : 230), uint8_t(dark ? 90 : 200), uint8_t(dark ? 160 : 60), 255});
    }
  GlbBuilder b;
  int texture = b.Texture(b.Image(4, 4, checker), {{"magFilter", 9728}, {"minFilter", 9728}});
  b.Box(kLo, kHi,
        b.Material({{"pbrMetallicRoughness",
                     {{"metallicFactor", 0},
                      {"roughnessFactor", 0.6},
                      {"baseColorTexture",
                       {{"index", texture}, {"extensions", {{"KHR_texture_transform", {{"scale", {2, 2}}}}}}}}}}}));
  SceneObject& box = Show(b.Bytes(), {1.4f, 1.2f, -1.8f});
  box.SetLocalEuler({0, 20, 0});
  EXPECT_TRUE(MatchesReference(Draw(), "textured_material"));
}

TEST_F(MaterialDrawTest, BlendedPartsAreDrawnFromTheFarthestToTheNearest) {
  GlbBuilder b;
  int red = b.Material({{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 0.5}}}},
                        {"alphaMode", "BLEND"},
                        {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}});
  int blue = b.Material({{"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 1, 0.5}}}},
                         {"alphaMode", "BLEND"},
                         {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}});
  int grey = b.Material({{"pbrMetallicRoughness", {{"baseColorFactor", {0.6, 0.6, 0.6, 1}}, {"metallicFactor", 0}}}});
  // The near red pane comes first in the file, the far blue one second,
  // and an opaque grey slab stands behind both, in part.
  const float nearLo[3] = {-0.6f, -0.4f, -0.3f}, nearHi[3] = {0.2f, 0.4f, -0.25f};
  const float farLo[3] = {-0.2f, -0.3f, 0.0f}, farHi[3] = {0.6f, 0.5f, 0.05f};
  const float backLo[3] = {0.0f, -0.8f, 0.4f}, backHi[3] = {1.2f, 0.8f, 0.5f};
  b.Box(nearLo, nearHi, red);
  b.Box(farLo, farHi, blue);
  b.Box(backLo, backHi, grey);
  b.doc["extensionsUsed"] = {"KHR_materials_unlit"};
  Show(b.Bytes(), {0, 0, -2.2f});
  renderer->SetBackgroundColor({0, 0, 0});
  RgbImage image = Draw();
  EXPECT_TRUE(MatchesReference(image, "blended_material"));
  // Where the panes overlap (over black), red is over blue: the red pane
  // nearer the camera (the engine's +Z looks into the screen; glTF's
  // z = -0.3 becomes the nearer one) was blended last.
  Rgb8 overlap = At(image, kWidth / 2, kHeight / 2 + 5);
  EXPECT_GT(overlap.r, overlap.b) << int(overlap.r) << " " << int(overlap.b);
  EXPECT_GT(overlap.b, 60);
}

TEST_F(MaterialDrawTest, MaskedTexelsBelowTheCutoffAreNotDrawn) {
  GlbBuilder b;
  // Red and white texels are transparent (alpha 0), green and blue opaque.
  int texture = b.Texture(b.Image(2, 2, Quadrants(0)), {{"magFilter", 9728}, {"minFilter", 9728}});
  b.Box(kLo, kHi, b.Material({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}},
                              {"alphaMode", "MASK"},
                              {"doubleSided", true},
                              {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}}));
  Show(b.Bytes(), {0, 0, 2.2f});
  renderer->SetBackgroundColor({0, 0, 0});
  RgbImage image = Draw();
  int cx = kWidth / 2, cy = kHeight / 2, d = 20;
  EXPECT_EQ(At(image, cx + d, cy + d), (Rgb8{0, 255, 0}));
  // Through the cut-out texel: the inside of the far face (double-sided),
  // whose texel there is green or blue, never red.
  Rgb8 through = At(image, cx - d, cy + d);
  EXPECT_EQ(through.r, 0);
}

TEST_F(MaterialDrawTest, OutputIsSrgbEncoded) {
  // Unlit base colours are linear: 0.2140 is sRGB 128, 1 is 255, 0 is 0.
  GlbBuilder b;
  b.Box(kLo, kHi, b.Material({{"pbrMetallicRoughness", {{"baseColorFactor", {0.2140, 1, 0, 1}}}},
                              {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}}));
  Show(b.Bytes());
  Rgb8 c = At(Draw(), kWidth / 2, kHeight / 2);
  EXPECT_NEAR(c.r, 128, 1);
  EXPECT_EQ(c.g, 255);
  EXPECT_EQ(c.b, 0);
}

}  // namespace
}  // namespace quandelle::testing
