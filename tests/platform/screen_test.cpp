// The screen's framebuffer: RGB images, drawing on request in frame step 7,
// reading at the end of the frame, and what the headless renderer draws
// (clear colour, meshes through the cameras, lights, sprites).
#include "platform/view/screen.h"

#include <gtest/gtest.h>

#include <functional>

#include <stdexcept>

#include "engine_fixture.h"
#include "platform/view/camera.h"
#include "platform/core/layers.h"
#include "platform/view/light.h"
#include "platform/view/page_sheet.h"
#include "platform/media/model_package.h"
#include "platform/media/renderer.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

TEST(RgbImageTest, PixelsCountFromTheBottomAndBytesFromTheTopRow) {
  RgbImage image(3, 2);
  EXPECT_EQ(image.Data().size(), 18u);
  EXPECT_EQ(image.GetPixel(2, 1), (Rgb8{0, 0, 0}));
  image.SetPixel(0, 0, {1, 2, 3});  // bottom-left: the first pixel of the last row
  image.SetPixel(2, 1, {7, 8, 9});  // top-right: the last pixel of the first row
  // A pixel's first byte is at ((height - 1 - y) * width + x) * 3. For (0, 0) that is (1 * 3 + 0)
  // * 3 = 9, and for (2, 1) it is (0 * 3 + 2) * 3 = 6.
  EXPECT_EQ(image.Data()[9], 1);
  EXPECT_EQ(image.Data()[11], 3);
  EXPECT_EQ(image.Data()[6], 7);
  EXPECT_EQ(image.Data()[8], 9);
  EXPECT_EQ(image.GetPixel(0, 0), (Rgb8{1, 2, 3}));

  // One step past each side of the 3 x 2 image. Without a check, (3, 0) would fall into a
  // neighbouring row or past the data instead of failing.
  for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, 2}, {0, -1}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_THROW(image.GetPixel(x, y), std::out_of_range);
    EXPECT_THROW(image.SetPixel(x, y, {}), std::out_of_range);
  }
  EXPECT_THROW(RgbImage(-1, 4), std::invalid_argument);
  // 2 x 2 pixels of three bytes need 12 bytes, so 11 is one short.
  EXPECT_THROW(RgbImage::FromData(2, 2, std::vector<uint8_t>(11)), std::invalid_argument);
  // FromData takes the rows in the same order as Data() gives them, top row first, so the picture
  // is not flipped on the way.
  RgbImage round = RgbImage::FromData(3, 2, image.Data());
  EXPECT_EQ(round.GetPixel(2, 1), (Rgb8{7, 8, 9}));
  EXPECT_TRUE(RgbImage().Empty());
}

class FramebufferTest : public testing::EngineTest {
 protected:
  FramebufferTest() {
    TheScreen().SetResolution(64, 48);
    scene = &StartScene("screen");
  }

  // Looked up at every call, because some tests replace the engine; a stored reference would stay
  // with the old one.
  Screen& TheScreen() { return Screen::Of(*engine); }
  ScreenBuffer& Buffer() { return ScreenBuffer::Of(*engine); }

  // Asks for a picture, runs one frame and returns what it drew.
  RgbImage Draw() {
    // The request has to come before the frame, which draws only when asked. The pixels are then
    // read between frames, while the frame just run still counts as the current one.
    Buffer().RequestFrame();
    Frame();
    RgbImage image(TheScreen().Width(), TheScreen().Height());
    image.ReadPixels(Buffer(), {0, 0, TheScreen().Width(), TheScreen().Height()}, 0, 0);
    return image;
  }

  Sprite& AddSprite(const std::string& name, Vec3 position, float width, float height, Color color) {
    SceneObject& object = scene->CreateObject(name);
    // On the UI layer, positions and sizes are in screen pixels and the position is the sprite's
    // centre. The object keeps the sprite, so the returned reference lasts as long as the object
    // does.
    object.SetLayer(Layers::kUI);
    object.SetLocalPosition(position);
    auto& sprite = object.AddComponent<Sprite>();
    sprite.width = width;
    sprite.height = height;
    sprite.color = color;
    return sprite;
  }

  // Set once, in the constructor. After an engine restart it still points into the old engine, so
  // AddSprite must not be called then.
  Scene* scene;
  // Taken from a default renderer, so the tests hold whatever its clear colour is.
  const Rgb8 clear = HeadlessScreenRenderer().clearColor;
};

TEST_F(FramebufferTest, OnlyARequestedFrameIsDrawnAndReadable) {
  RgbImage image(64, 48);
  EXPECT_THROW(image.ReadPixels(Buffer(), {0, 0, 64, 48}, 0, 0), std::logic_error) << "never drawn";
  Frame();
  // Zero stands for no drawn frame at all; a frame that runs without a request leaves it so.
  EXPECT_EQ(Buffer().DrawnFrame(), 0u);

  Buffer().RequestFrame();
  Frame();
  EXPECT_EQ(Buffer().DrawnFrame(), engine->FrameCount());
  EXPECT_TRUE(Buffer().DrawnThisFrame());
  image.ReadPixels(Buffer(), {0, 0, 64, 48}, 0, 0);  // between frames: the frame just run
  EXPECT_EQ(image.GetPixel(10, 10), clear);

  Frame();
  EXPECT_FALSE(Buffer().DrawnThisFrame()) << "one request, one frame";
  // The picture of the frame before is not handed out as if it were the present one.
  EXPECT_THROW(image.ReadPixels(Buffer(), {0, 0, 64, 48}, 0, 0), std::logic_error);
}

TEST_F(FramebufferTest, ReadingChecksTheRectangleAndTheDestination) {
  // One pixel wide around 5.5, the sprite reaches from 5 to 6 and holds the centre of just one
  // pixel.
  AddSprite("mark", {5.5f, 5.5f, 0}, 1, 1, {1, 0, 0, 1});  // pixel (5, 5)
  Buffer().RequestFrame();
  Frame();
  RgbImage part(10, 10);
  // The rectangle is x, y, width and height on the screen, followed by the lower left corner in
  // the image. Screen columns 4..6 go to 2..4, and rows 4..6 go to 1..3.
  part.ReadPixels(Buffer(), {4, 4, 3, 3}, 2, 1);
  EXPECT_EQ(part.GetPixel(3, 2), (Rgb8{255, 0, 0})) << "screen (5, 5) lands at (2 + 1, 1 + 1)";
  EXPECT_EQ(part.GetPixel(2, 1), clear);
  EXPECT_EQ(part.GetPixel(0, 0), (Rgb8{0, 0, 0})) << "outside the copied rectangle";

  // In turn: a negative start, a width one past the screen's 64, a start inside with an end at 60
  // + 5 = 65, and a negative width.
  const PixelRect outside[] = {{-1, 0, 4, 4}, {0, 0, 65, 48}, {60, 40, 5, 5}, {0, 0, -1, 3}};
  for (const PixelRect& r : outside) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width));
    EXPECT_THROW(part.ReadPixels(Buffer(), r, 0, 0), std::out_of_range);
  }
  // The rectangle lies on the screen, but 3 + 8 = 11 columns do not fit into an image 10 wide.
  EXPECT_THROW(part.ReadPixels(Buffer(), {0, 0, 8, 8}, 3, 0), std::out_of_range) << "does not fit";
  EXPECT_THROW(part.ReadPixels(Buffer(), {0, 0, 2, 2}, -1, 0), std::out_of_range);
}

// Reads the screen at the end of the frame it was started in.
class Capture : public Behaviour {
 public:
  RgbImage picture;
  bool done = false;
  // The part up to the first wait runs inside StartSequence, so the request is made at once. It
  // must stay before the wait: at the end of the frame, drawing is over.
  Sequence Take() {
    ScreenBuffer& buffer = ScreenBuffer::Of(GetEngine());
    const Screen& screen = Screen::Of(GetEngine());
    buffer.RequestFrame();
    co_await EndOfFrame();
    picture = RgbImage(screen.Width(), screen.Height());
    picture.ReadPixels(buffer, {0, 0, screen.Width(), screen.Height()}, 0, 0);
    // Set last, so that it stays false when reading the pixels throws.
    done = true;
  }
};

// Shows `target` in its OnFrame (frame step 5) once armed.
class ShowLater : public Behaviour {
 public:
  ObjectRef target;
  bool armed = false;

 protected:
  void OnFrame() override {
    // The handle is tested each frame because it empties when its object is destroyed.
    if (armed && target) target->SetActive(true);
  }
};

TEST_F(FramebufferTest, AnEndOfFrameReadSeesEverythingDrawnInThatFrame) {
  Sprite& late = AddSprite("late", {32, 24, 0}, 10, 10, {0, 1, 0, 1});
  late.Object().SetActive(false);
  SceneObject& driver = scene->CreateObject("driver");
  auto& show = driver.AddComponent<ShowLater>();
  show.target = &late.Object();
  auto& capture = driver.AddComponent<Capture>();

  // Started before the frame (as a click in step 2 would be); the sprite is
  // shown later in the same frame, in step 5, and still makes the picture.
  capture.StartSequence(capture.Take());
  show.armed = true;
  Frame();
  // Fatal, as `picture` is still an empty image if the sequence did not finish.
  ASSERT_TRUE(capture.done);
  EXPECT_EQ(capture.picture.GetPixel(32, 24), (Rgb8{0, 255, 0}));
}

TEST_F(FramebufferTest, ARequestAfterDrawingIsForTheNextFrame) {
  SceneObject& driver = scene->CreateObject("driver");
  auto& capture = driver.AddComponent<Capture>();
  // A sequence resumed in step 8 asks again: that frame is drawn already.
  struct Again {
    // The capture comes in as a parameter, which the coroutine keeps its own copy of across the
    // wait. Captures of a temporary lambda would be gone by then.
    static Sequence Run(Capture* c) {
      co_await EndOfFrame();
      // A second sequence of the same behaviour: Take() makes its request at the end of this frame
      // and then waits for the end of the next.
      c->StartSequence(c->Take());
    }
  };
  capture.StartSequence(Again::Run(&capture));
  Frame();
  // The first frame had no request when it reached drawing. Were Take() resumed in it, ReadPixels
  // would throw, as there is no picture.
  EXPECT_FALSE(capture.done);
  EXPECT_FALSE(Buffer().DrawnThisFrame());
  Frame();
  EXPECT_TRUE(capture.done);
  EXPECT_TRUE(Buffer().DrawnThisFrame());
}

TEST_F(FramebufferTest, SpritesCoverThePixelsWhoseCentresTheyHoldAndBlendByAlpha) {
  // 20 x 10 around (30, 20): columns 20..39, rows 15..24.
  Sprite& box = AddSprite("box", {30, 20, 0}, 20, 10, {1, 0, 0, 1});
  RgbImage p = Draw();
  struct Probe {
    int x, y;
    bool inside;
  };
  // The box spans x from 20 to 40. Column 39 has its centre at 39.5 and is covered; column 40,
  // with its centre at 40.5, is not. The corner probes check both directions together.
  const Probe probes[] = {{20, 15, true}, {39, 24, true}, {30, 20, true}, {19, 20, false},
                          {40, 20, false}, {30, 14, false}, {30, 25, false}};
  for (const Probe& q : probes) {
    SCOPED_TRACE(std::to_string(q.x) + "," + std::to_string(q.y));
    EXPECT_EQ(p.GetPixel(q.x, q.y), q.inside ? (Rgb8{255, 0, 0}) : clear);
  }

  // Half transparent: halfway between the sprite and what is below.
  box.SetAlpha(0.5f);
  p = Draw();
  Rgb8 half = p.GetPixel(30, 20);
  // The sprite is pure red, so red is the mean of 255 and the clear colour, while green and blue
  // are half the clear colour. The tolerance of 1 allows for either way of rounding.
  EXPECT_NEAR(half.r, (255 + clear.r) / 2.0, 1);
  EXPECT_NEAR(half.g, clear.g / 2.0, 1);

  // Hidden ways: disabled, transparent, inactive.
  box.SetAlpha(1);
  // Each way of hiding is undone before the next one is tried, so that no check passes because of
  // an earlier step.
  box.enabled = false;
  EXPECT_EQ(Draw().GetPixel(30, 20), clear);
  box.enabled = true;
  box.SetAlpha(0);
  EXPECT_EQ(Draw().GetPixel(30, 20), clear);
  box.SetAlpha(1);
  box.Object().SetActive(false);
  EXPECT_EQ(Draw().GetPixel(30, 20), clear);
}

TEST_F(FramebufferTest, LaterSpritesDrawOverEarlierOnesAndFollowTheirParents) {
  SceneObject& panel = scene->CreateObject("panel");
  panel.SetLocalPosition({10, 10, 0});
  panel.SetLocalScale({2, 2, 1});
  SceneObject& button = panel.AddChild("button");
  // The panel's scale applies to the offset as well as to the size: 10 + 2 * 5 = 20.
  button.SetLocalPosition({5, 5, 0});  // world (20, 20), scaled twice
  auto& back = button.AddComponent<Sprite>();
  back.width = 4;
  back.height = 4;  // 8 x 8 on screen: 16..23
  back.color = {0, 0, 1, 1};
  AddSprite("over", {20, 20, 0}, 2, 2, {1, 1, 0, 1});  // created later: on top
  RgbImage p = Draw();
  EXPECT_EQ(p.GetPixel(16, 16), (Rgb8{0, 0, 255}));
  EXPECT_EQ(p.GetPixel(23, 23), (Rgb8{0, 0, 255}));
  EXPECT_EQ(p.GetPixel(24, 20), clear);
  EXPECT_EQ(p.GetPixel(20, 20), (Rgb8{255, 255, 0}));
  // The upper sprite is 2 wide around 20 and covers pixels 19 and 20. Its own root is unscaled, so
  // 18 shows the sprite below.
  EXPECT_EQ(p.GetPixel(19, 19), (Rgb8{255, 255, 0}));
  EXPECT_EQ(p.GetPixel(18, 18), (Rgb8{0, 0, 255}));
}

// The UI part of the draw list: each object's sprites, bar and text, in
// the order of the scene (a child after its parent, a root made later
// after the ones before), with what a renderer needs to draw them.
TEST_F(FramebufferTest, TheDrawListHoldsTheUiOfEachObjectInSceneOrder) {
  Sprite& track = AddSprite("bar", {100, 50, 0}, 200, 20, {0.2f, 0.2f, 0.2f, 1});
  SceneObject& bar = track.Object();
  // Slider and label share the object with the sprite. The bar uses the sprite's rectangle as its
  // track, and the label wraps to the sprite's width.
  bar.AddComponent<Slider>().SetValue(0.25f);
  auto& caption = bar.AddComponent<Label>();
  caption.text = "loading";
  caption.color = {1, 1, 1, 1};
  bar.SetLocalScale({1, 2, 1});
  SceneObject& held = bar.AddChild("held");
  held.AddComponent<Sprite>().color = {1, 0, 0, 1};
  held.AddComponent<Button>().Press();
  SceneObject& loose = scene->CreateObject("loose");  // a bar and a label without a sprite
  loose.SetLocalPosition({300, 40, 0});
  loose.AddComponent<Slider>();
  loose.AddComponent<Label>().text = "unwrapped";
  loose.GetComponent<Label>()->color = {0, 0, 0, 1};
  AddSprite("hidden", {0, 0, 0}, 5, 5, {1, 1, 1, 0});
  AddSprite("off", {0, 0, 0}, 5, 5, {1, 1, 1, 1}).Object().SetActive(false);
  SceneObject& silent = scene->CreateObject("silent");
  silent.AddComponent<Label>().color = {1, 1, 1, 1};  // no text: nothing

  // Collecting needs neither a request nor a frame, so the list can be checked without drawing.
  const DrawList& list = Buffer().CollectDrawList();
  using Kind = DrawList::Ui::Kind;
  std::vector<Kind> kinds;
  for (const DrawList::Ui& item : list.ui) kinds.push_back(item.kind);
  // The first three come from the bar, the fourth from its child and the last two from the loose
  // object. The transparent sprite, the inactive object and the label without text add nothing.
  ASSERT_EQ(kinds, (std::vector<Kind>{Kind::Sprite, Kind::Bar, Kind::Text, Kind::Sprite, Kind::Bar, Kind::Text}));
  const DrawList::Ui& sprite = list.ui[0];
  EXPECT_EQ(sprite.xMin, 0);
  // The centre is at y = 50 and the scaled height is 40, so the top is 50 + 20 = 70. The width is
  // unscaled: 100 - 100 = 0 on the left and 200 on the right.
  EXPECT_EQ(sprite.yMax, 70);  // 20 high, twice: 40
  EXPECT_FALSE(sprite.held);
  const DrawList::Ui& fill = list.ui[1];
  EXPECT_FLOAT_EQ(fill.fill, 0.25f);
  EXPECT_FALSE(fill.bare) << "its sprite is the track";
  EXPECT_EQ(fill.xMax, 200);
  const DrawList::Ui& text = list.ui[2];
  EXPECT_EQ(text.text, "loading");
  EXPECT_EQ(text.size, 48);
  // 200 less 8. The object's vertical scale has no part in it.
  EXPECT_EQ(text.wrap, 192) << "the sprite's width less a margin";
  EXPECT_TRUE(list.ui[3].held) << "the held button's sprite";
  EXPECT_TRUE(list.ui[4].bare);
  // Without a sprite the bar brings its own width: 300 - 480 / 2 = 60.
  EXPECT_EQ(list.ui[4].xMin, 60) << "a bar of its own, 480 wide";
  EXPECT_EQ(list.ui[5].wrap, 0) << "wrapped at the picture's width";
}

// The scene part: lit lights, cameras by depth with their masks, and the
// visible meshes off the UI layer with what they draw.
TEST_F(FramebufferTest, TheDrawListHoldsLightsCamerasByDepthAndVisibleMeshes) {
  SceneObject& top = scene->CreateObject("top");
  auto& late = top.AddComponent<Camera>();
  // The camera with the higher depth is created first, so the expected order can only come from
  // sorting.
  late.depth = 1;
  late.cullingMask = Layers::Bit(Layers::kLock);
  scene->CreateObject("first").AddComponent<Camera>();
  scene->CreateObject("off").AddComponent<Camera>().enabled = false;
  scene->CreateObject("sun").AddComponent<Light>().intensity = 0.5f;
  scene->CreateObject("dark").AddComponent<Light>().enabled = false;
  SceneObject& box = scene->CreateObject("box");
  box.SetLocalPosition({1, 2, 3});
  box.AddComponent<Renderer>().localBounds = {{0, 0, 0}, {2, 2, 2}};
  SceneObject& unloaded = scene->CreateObject("unloaded");
  unloaded.AddComponent<Renderer>();
  // A mesh component without a model marks the entry as unloaded, unlike a renderer with no mesh
  // component, which is drawn as its bounds.
  unloaded.AddComponent<ModelMesh>(nullptr);
  SceneObject& widget = scene->CreateObject("widget");
  widget.SetLayer(Layers::kUI);
  widget.AddComponent<Renderer>();
  scene->CreateObject("disabled").AddComponent<Renderer>().enabled = false;

  const DrawList& list = Buffer().CollectDrawList();
  ASSERT_EQ(list.lights.size(), 1u);
  EXPECT_FLOAT_EQ(list.lights[0].intensity, 0.5f);
  ASSERT_EQ(list.cameras.size(), 2u);
  EXPECT_EQ(list.cameras[0].cullingMask, Layers::kEverything) << "the lower depth first";
  EXPECT_TRUE(list.cameras[1].Draws(Layers::kLock));
  EXPECT_FALSE(list.cameras[1].Draws(Layers::kModel));
  // Of four renderers two remain: the one on the UI layer and the disabled one are left out.
  ASSERT_EQ(list.meshes.size(), 2u);
  // The bounds are in world space: the local centre (0, 0, 0) has moved with the object.
  EXPECT_EQ(list.meshes[0].bounds.center, (Vec3{1, 2, 3}));
  EXPECT_EQ(list.meshes[0].mesh, nullptr);
  EXPECT_FALSE(list.meshes[0].unloaded) << "no mesh: drawn as its bounds";
  EXPECT_TRUE(list.meshes[1].unloaded);
  EXPECT_EQ(list.background, nullptr);

  // The three numbers multiply to the number of bytes: 2 * 1 * 1 = 2. The picture refused below
  // would need 2 * 2 * 3 = 12 bytes and has 3.
  ScreenPicture grey{2, 1, 1, {10, 20}};
  Buffer().SetBackground(grey);
  EXPECT_EQ(Buffer().CollectDrawList().background->pixels, grey.pixels);
  EXPECT_THROW(Buffer().SetBackground({2, 2, 3, {1, 2, 3}}), std::invalid_argument);
  // An empty picture takes the background away; it is not refused for its size.
  Buffer().SetBackground({});
  EXPECT_EQ(Buffer().CollectDrawList().background, nullptr);
}

// A seen page with a facing page is drawn as a spread: the facing sheet one
// page width to its side, of the same size.
TEST_F(FramebufferTest, ASeenPageWithAFacingPageIsDrawnAsASpread) {
  SceneObject& target = scene->CreateObject("Rex_1");
  // The sheet is a unit square, so this scale is the page's width in world units.
  target.SetLocalScale({210, 210, 210});
  auto& sheet = target.AddComponent<PageSheet>("Rex_1.png", 297.0f / 210);
  sheet.facing = "Rex_1-right.png";
  sheet.facingSide = 1;
  // A facing page alone does not put the sheet on the list; `seen` decides for both.
  EXPECT_TRUE(Buffer().CollectDrawList().pages.empty()) << "not seen";
  sheet.seen = true;
  const DrawList& list = Buffer().CollectDrawList();
  ASSERT_EQ(list.pages.size(), 2u);
  EXPECT_EQ(list.pages[0].picture, "Rex_1.png");
  EXPECT_EQ(list.pages[1].picture, "Rex_1-right.png");
  // The unit square's centre, and its width, on the table.
  auto centre = [](const Mat4& m) { return m.MultiplyPoint({0, 0, 0}); };
  // With centres 210 apart and half a width of 105 each, the two sheets meet at the edge without a
  // gap or an overlap.
  EXPECT_NEAR(centre(list.pages[1].world).x - centre(list.pages[0].world).x, 210, 1e-3);
  EXPECT_NEAR(list.pages[1].world.MultiplyPoint({0.5f, 0, 0}).x - centre(list.pages[1].world).x, 105, 1e-3);
}

// A list's fingerprint stays while nothing drawn changes, the frame's time
// included, and moves with each thing that is drawn differently.
TEST_F(FramebufferTest, TheFingerprintChangesWithWhatIsDrawnAndOnlyWithIt) {
  Sprite& sprite = AddSprite("button", {10, 10, 0}, 20, 10, {1, 0, 0, 1});
  Label& label = sprite.Object().AddComponent<Label>();
  label.text = "Go";
  SceneObject& box = scene->CreateObject("box");
  box.AddComponent<Renderer>().localBounds = {{0, 0, 0}, {1, 1, 1}};
  scene->CreateObject("camera").AddComponent<Camera>();
  auto print = [&] { return Buffer().CollectDrawList().Fingerprint(); };
  const uint64_t first = print();
  Frame();
  EXPECT_EQ(print(), first) << "a later frame of the same scene";

  // The changes are applied one after another and are not undone. Hiding the object comes last,
  // since it takes the sprite, label and button out of the list and would mask later changes to
  // them.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a label's text", [&] { label.text = "Stop"; }},
      {"a sprite's colour", [&] { sprite.color.g = 0.5f; }},
      {"a held button", [&] { sprite.Object().AddComponent<Button>().Press(); }},
      {"a moved model", [&] { box.SetLocalPosition({0, 0, 1}); }},
      {"a camera's lens", [&] { engine->Find("camera")->GetComponent<Camera>()->fieldOfView = 40; }},
      {"a new camera picture", [&] { Buffer().SetBackground({1, 1, 1, {7}}); }},
      {"the same pixels again", [&] { Buffer().SetBackground({1, 1, 1, {7}}); }},
      {"a hidden object", [&] { sprite.Object().SetActive(false); }},
  };
  uint64_t before = print();
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    const uint64_t after = print();
    EXPECT_NE(after, before);
    // Each change is measured against the state just before it, so every one must move the
    // fingerprint by itself. Setting the same background pixels a second time counts as a change
    // too.
    before = after;
  }
}

class FramebufferMeshTest : public FramebufferTest {
 protected:
  FramebufferMeshTest() {
    // Left at its default pose, the camera is at the origin and looks along +Z, so a positive `z`
    // in AddMesh is in front of it.
    camera = &scene->CreateObject("camera");
    camera->SetTag("MainCamera");
    camera->AddComponent<Camera>();
  }

  // A box of `size` on the camera's axis at distance `z`.
  Renderer& AddMesh(const std::string& name, float z, float size, int layer) {
    SceneObject& object = scene->CreateObject(name);
    object.SetLayer(layer);
    object.SetLocalPosition({0, 0, z});
    auto& r = object.AddComponent<Renderer>();
    // The bounds are a cube around the object's position. No mesh is attached, so the renderer
    // draws the box itself.
    r.localBounds = {{0, 0, 0}, {size, size, size}};
    return r;
  }

  static Rgb8 Shade(Rgb8 c, float light) {
    // Rounds to the nearest value, as the expected pixels are compared exactly. `light` must stay
    // within 0 to 1: above that, a channel could pass 255 and no longer fit the byte.
    auto s = [light](uint8_t v) { return static_cast<uint8_t>(std::lround(v * light)); };
    return {s(c.r), s(c.g), s(c.b)};
  }

  SceneObject* camera;
};

TEST_F(FramebufferMeshTest, MeshesShowThroughTheCamerasThatDrawTheirLayer) {
  Renderer& model = AddMesh("model", 10, 2, Layers::kModel);
  Rgb8 unlit = HeadlessScreenRenderer::LayerColor(Layers::kModel);
  RgbImage p = Draw();
  EXPECT_EQ(p.GetPixel(32, 24), Shade(unlit, HeadlessScreenRenderer().ambient)) << "no light: ambient only";
  EXPECT_EQ(p.GetPixel(1, 1), clear) << "a small box in the middle";

  // Switching lights changes the picture.
  SceneObject& lamp = scene->CreateObject("ArLight");
  auto& light = lamp.AddComponent<Light>();
  light.intensity = 0.5f;
  // The ambient 0.25 and the light's 0.5 add up to 0.75.
  EXPECT_EQ(Draw().GetPixel(32, 24), Shade(unlit, 0.75f));
  light.intensity = 2;
  // 0.25 + 2 is capped at 1, so the layer's colour appears unchanged.
  EXPECT_EQ(Draw().GetPixel(32, 24), unlit) << "at most full colour";
  // Switching off the object is enough to take its light out, which leaves the ambient part alone.
  lamp.SetActive(false);
  EXPECT_EQ(Draw().GetPixel(32, 24), Shade(unlit, 0.25f));
  lamp.SetActive(true);

  // A camera that does not draw the layer, a renderer switched off, a box
  // behind the camera.
  camera->GetComponent<Camera>()->cullingMask = ~Layers::Bit(Layers::kModel);
  // Only the model's bit is missing from the mask; the camera itself still draws.
  EXPECT_EQ(Draw().GetPixel(32, 24), clear);
  camera->GetComponent<Camera>()->cullingMask = Layers::kEverything;
  model.enabled = false;
  EXPECT_EQ(Draw().GetPixel(32, 24), clear);
  model.enabled = true;
  // As far behind the camera as it was in front. A projection that ignored the sign of the depth
  // would still show it.
  model.Object().SetLocalPosition({0, 0, -10});
  EXPECT_EQ(Draw().GetPixel(32, 24), clear);
}

TEST_F(FramebufferMeshTest, NearerMeshesCoverFartherOnesAndTheUiCoversAll) {
  // With this light the boxes reach their full layer colour, so the checks can compare without
  // shading.
  scene->CreateObject("lamp").AddComponent<Light>();
  AddMesh("page", 40, 60, Layers::kTarget);  // far and large
  AddMesh("model", 10, 2, Layers::kModel);   // near and small
  RgbImage p = Draw();
  EXPECT_EQ(p.GetPixel(32, 24), HeadlessScreenRenderer::LayerColor(Layers::kModel));
  // Twelve pixels left of the middle, the ray misses the small near box and meets the large one
  // behind it.
  EXPECT_EQ(p.GetPixel(20, 24), HeadlessScreenRenderer::LayerColor(Layers::kTarget));

  AddSprite("button", {32, 24, 0}, 4, 4, {1, 1, 1, 1});
  EXPECT_EQ(Draw().GetPixel(32, 24), (Rgb8{255, 255, 255}));
}

TEST_F(FramebufferTest, TheBufferFollowsTheScreenSizeAndTheRendererComesFromTheBackends) {
  TheScreen().SetResolution(20, 10);
  RgbImage p = Draw();
  // The buffer takes the new size when the next frame is drawn; the 64 x 48 from the constructor
  // leaves no trace.
  EXPECT_EQ(Buffer().Pixels().Width(), 20);
  EXPECT_EQ(Buffer().Pixels().Height(), 10);

  struct Flat : ScreenRenderer {
    void Draw(const DrawList&, RgbImage& target) override { target.Fill({9, 8, 7}); }
  };
  RestartEngine(Backends{.renderer = std::make_shared<Flat>()});
  // The restarted engine needs a scene of its own, and its screen needs the resolution set again.
  StartScene("flat");
  EXPECT_EQ(TheScreen().Width(), Screen::kDefaultWidth) << "a new engine, a new screen";
  TheScreen().SetResolution(20, 10);
  EXPECT_EQ(Draw().GetPixel(19, 9), (Rgb8{9, 8, 7}));

  struct Broken : ScreenRenderer {
    void Draw(const DrawList&, RgbImage&) override { throw std::runtime_error("no context"); }
  };
  RestartEngine(Backends{.renderer = std::make_shared<Broken>()});
  StartScene("broken");
  TheScreen().SetResolution(20, 10);
  // Draw() is not used here, because its ReadPixels would throw for a frame that has no picture.
  Buffer().RequestFrame();
  Frame();
  // The renderer's exception does not leave Frame(); it becomes one line in the error log, and the
  // frame counts as not drawn.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "drawing the screen failed: no context");
  RgbImage image(20, 10);
  EXPECT_THROW(image.ReadPixels(Buffer(), {0, 0, 20, 10}, 0, 0), std::logic_error) << "a frame without a picture";
}

TEST_F(FramebufferTest, ALaterEngineDrawsToo) {
  Draw();
  // Reset first, so that the old engine is gone before the new one is built. Assigning straight
  // away would build the new one while the old one still lives.
  engine.reset();
  engine = std::make_unique<Engine>();
  StartScene("again");
  Frame();
  // The old engine's picture went with it.
  EXPECT_EQ(Buffer().DrawnFrame(), 0u);
  EXPECT_TRUE(Buffer().Pixels().Empty());
  EXPECT_FALSE(Buffer().DrawnThisFrame());
  Buffer().RequestFrame();
  Frame();
  EXPECT_TRUE(Buffer().DrawnThisFrame());
}

}  // namespace
}  // namespace quandelle
