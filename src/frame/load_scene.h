// The category menu: buttons that choose a book and start its content
// update, and the back key that quits the app.
//
// A behaviour of the menu scene's menu object; its eight buttons are set by
// the scene. Main thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/behaviour.h"

namespace quandelle {

class LoadScene : public Behaviour {
 public:
  ObjectRef Aircraft_btn;
  ObjectRef Boat_btn;
  ObjectRef Nonvehicles_btn;
  ObjectRef Vehicles_btn;
  ObjectRef KongLong_btn;
  ObjectRef JunShi_btn;
  ObjectRef DongWu_btn;
  ObjectRef Exit_btn;

  // Each makes its book current and loads "LoadingScene" (the update).
  void LoadAircraftScene(ObjectRef button);
  void LoadBoatScene(ObjectRef button);
  void LoadNonVehiclesScene(ObjectRef button);
  void LoadVehiclesScene(ObjectRef button);
  void LoadDongWuScene(ObjectRef button);
  void LoadJunShiScene(ObjectRef button);
  void LoadKongLongScene(ObjectRef button);
  void ExitMainScene(ObjectRef button);

  // The book that the category button named `button` opens; empty for the
  // exit button and any other name.
  static std::string BookOf(std::string_view button);

 protected:
  void OnStarted() override;
  void OnFrame() override;
};

}  // namespace quandelle
