/*
 * Turns clicks on the category menu into a change of book. A category handler passes its button's
 * name to Open, which finds the book through BookOf and hands it to
 * InitializeResource::LoadingArBook. The exit button and the Escape key both quit the engine.
 */
#include "frame/load_scene.h"

#include "frame/initialize_resource.h"
#include "platform/core/engine.h"
#include "platform/view/input.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

struct Category {
  std::string_view button, book;
};
// Button names must be spelled as the handlers below pass them: an unknown name gives an empty
// book, not an error.
constexpr Category kCategories[] = {
    {"Aircraft_btn", "feixingqi"}, {"Boat_btn", "chuanting"}, {"Nonvehicles_btn", "feijidongche"},
    {"Vehicles_btn", "jidongche"}, {"DongWu_btn", "AnimalLast"}, {"JunShi_btn", "Ajunshi"},
    {"KongLong_btn", "Akonglong"}};

void Open(Engine& engine, std::string_view button) {
  InitializeResource::LoadingArBook(engine, "", LoadScene::BookOf(button));
}

}  // namespace

// Compares whole names, case included: "Boat_btn" gives "chuanting", while "Exit_btn" matches no
// entry and gives "".
std::string LoadScene::BookOf(std::string_view button) {
  for (const Category& c : kCategories)
    if (c.button == button) return std::string(c.book);
  return "";
}

void LoadScene::OnStarted() {
  auto attach = Button::AttachClick;
  attach(Aircraft_btn, [this](ObjectRef b) { LoadAircraftScene(b); });
  attach(Boat_btn, [this](ObjectRef b) { LoadBoatScene(b); });
  attach(Nonvehicles_btn, [this](ObjectRef b) { LoadNonVehiclesScene(b); });
  attach(Vehicles_btn, [this](ObjectRef b) { LoadVehiclesScene(b); });
  attach(Exit_btn, [this](ObjectRef b) { ExitMainScene(b); });
}

void LoadScene::OnFrame() {
  if (Input::Of(GetEngine()).GetKeyUp(Key::Escape)) GetEngine().Quit();
}

// The clicked object is ignored in these handlers; the name is a literal, so renaming an object in
// the scene does not change its book.
void LoadScene::LoadAircraftScene(ObjectRef) { Open(GetEngine(), "Aircraft_btn"); }
void LoadScene::LoadBoatScene(ObjectRef) { Open(GetEngine(), "Boat_btn"); }
void LoadScene::LoadNonVehiclesScene(ObjectRef) { Open(GetEngine(), "Nonvehicles_btn"); }
void LoadScene::LoadVehiclesScene(ObjectRef) { Open(GetEngine(), "Vehicles_btn"); }
void LoadScene::LoadDongWuScene(ObjectRef) { Open(GetEngine(), "DongWu_btn"); }
void LoadScene::LoadJunShiScene(ObjectRef) { Open(GetEngine(), "JunShi_btn"); }
void LoadScene::LoadKongLongScene(ObjectRef) { Open(GetEngine(), "KongLong_btn"); }
void LoadScene::ExitMainScene(ObjectRef) { GetEngine().Quit(); }

}  // namespace quandelle
