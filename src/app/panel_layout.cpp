#include "app/panel_layout.h"

#include <string>

#include "platform/core/layers.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

const Color kText{1, 1, 1, 1};

}  // namespace

void FaceControl(SceneObject* o, Vec3 at, float width, float height, const std::string& text, Color color) {
  if (!o) return;
  o->SetLocalPosition(at);
  auto* sprite = o->GetComponent<Sprite>();
  if (!sprite) sprite = &o->AddComponent<Sprite>();
  sprite->width = width;
  sprite->height = height;
  sprite->color = color;
  auto* label = o->GetComponent<Label>();
  if (!label) label = &o->AddComponent<Label>();
  label->text = text;
  label->color = kText;
}

void ButtonColumn::Arrange() {
  if (follow) Object().SetWorldPosition(follow->WorldPosition());
  float y = kTop;
  for (auto& child : Object().Children()) {
    if (!child->ActiveSelf()) continue;
    child->SetLocalPosition({0, y, 0});
    y -= kSpacing;
  }
}

void ControlsToggle::Follow() {
  const bool shown = !(showUI && showUI->ActiveSelf());
  if (controls && controls->ActiveSelf() != shown) controls->SetActive(shown);
}

void LayOutPanel(SceneObject& canvas) {
  auto find = [&](const char* name) { return canvas.FindDescendant(name); };
  if (SceneObject* controls = find("Controls")) {
    auto& toggle = canvas.AddComponent<ControlsToggle>();
    toggle.showUI = find("ShowUI");
    toggle.controls = controls;
  }

  // Left: what the actor says.
  FaceControl(find("ChineseButton"), {80, 520, 0}, 120, 60, "中文名");
  FaceControl(find("EnglishButton"), {80, 440, 0}, 120, 60, "English");
  FaceControl(find("DescriptionButton"), {80, 360, 0}, 120, 60, "介绍");

  // Right: the actor's actions, on the menu that can slide away. The
  // buttons come before the menu in drawing order, so the column itself
  // wears the menu's look and follows it; the menu's own sprite, which
  // gives its slide its height, is not drawn.
  SceneObject* menu = find("RemovableMenu");
  SceneObject* right = find("RightButtons");
  if (menu && right) {
    if (auto* sprite = menu->GetComponent<Sprite>()) {
      auto& look = right->AddComponent<Sprite>();
      look.width = sprite->width;
      look.height = sprite->height;
      look.color = Color{0.08f, 0.1f, 0.13f, 0.5f};
      sprite->color.a = 0;
    }
    right->AddComponent<ButtonColumn>().follow = menu;
  }
  const std::pair<const char*, const char*> actions[] = {
      {"ClawButton", "抓"},     {"HowlButton", "吼叫"},   {"FlyButton", "飞"},      {"UpButton", "上升"},
      {"DownButton", "下降"},   {"LeftButton", "左转"},   {"RightButton", "右转"},  {"FlightButton", "飞行"},
      {"ShipButton", "航行"},   {"CarDriveButton", "开车"}, {"FireButton", "开火"}};
  for (auto [name, text] : actions) FaceControl(find(name), {0, 0, 0}, 100, 60, text);

  // Along the top: back, screenshot, lock, and the toggle.
  FaceControl(find("Return_Main"), {70, 670, 0}, 110, 56, "返回", kQuietColor);
  FaceControl(find("Btn_ShotScreen"), {900, 670, 0}, 110, 56, "拍照", kQuietColor);
  FaceControl(find("OnLock"), {1030, 670, 0}, 110, 56, "锁定", kQuietColor);
  FaceControl(find("OffLock"), {1030, 670, 0}, 110, 56, "解锁", kWarmColor);
  FaceControl(find("HideUI"), {1200, 670, 0}, 110, 56, "隐藏", kQuietColor);
  FaceControl(find("ShowUI"), {1200, 670, 0}, 110, 56, "显示", kQuietColor);
  FaceControl(find("Reset"), {640, 80, 0}, 160, 60, "再讲一遍", kWarmColor);

  // The manual: three pages in the middle, each with its button.
  const char* const pages[] = {"把摄像头对准书页，书里的动物就会出现。", "点一点它的头、身体和尾巴，看看会发生什么。",
                               "用两根手指缩放，拖动可以转动它。"};
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(i + 1);
    SceneObject* page = find(("Tex_Manual_0" + n).c_str());
    if (!page) continue;
    FaceControl(page, {640, 360, 0}, 640, 340, "", Color{0.97f, 0.96f, 0.92f, 0.96f});
    SceneObject& text = page->FindChild("Text") ? *page->FindChild("Text") : page->AddChild("Text");
    text.SetLayer(Layers::kUI);
    text.SetLocalPosition({0, 50, 0});
    auto* label = text.GetComponent<Label>() ? text.GetComponent<Label>() : &text.AddComponent<Label>();
    label->text = "使用说明 " + n + "/3\n" + pages[i];
    label->color = Color{0.15f, 0.15f, 0.18f, 1};
    if (SceneObject* button = page->FindChild("Btn_Manual_0" + n))
      FaceControl(button, {0, -110, 0}, 160, 56, i < 2 ? "下一页" : "开始");
  }
  // Under the first page's text, where the browser asks for the touch
  // that starts its sound.
  if (SceneObject* prompt = find("Lbl_TouchToStart")) {
    prompt->SetLocalPosition({0, -40, 0});
    if (auto* label = prompt->GetComponent<Label>()) {
      label->text = kTouchToStart;
      label->color = Color{0.75f, 0.3f, 0.1f, 1};
    }
  }

  // The hint after a screenshot, under the top row, clear of the toasts
  // that the host stacks from the bottom.
  if (SceneObject* hint = find("Lbl_ShowStoreInfo")) {
    hint->SetLocalPosition({640, 610, 0});
    if (auto* label = hint->GetComponent<Label>()) label->color = kText;
  }
}

}  // namespace quandelle
