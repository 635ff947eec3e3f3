// The printed page a tracker target stands for, as a renderer shows it when
// there is no camera picture behind the scene: a sheet of the page's shape
// in the target's XZ plane, with the page's picture when there is one.
//
// The tracker puts a PageSheet on each target's object when it makes the
// object (its data set is activated), with the picture found then, and
// tells it whether the camera sees the page; the screen's draw list
// (draw_list.h) takes the sheets that are seen. Owned by its object; main
// thread only.
#pragma once

#include <string>

#include "platform/core/scene_object.h"

namespace quandelle {

class Screen;

class PageSheet : public Component {
 public:
  PageSheet(std::string picture, float aspect);

  // The file of the page's picture; empty: a plain sheet.
  std::string picture;
  // The page that faces it in a spread, where its actor stands (the set
  // file shifts the actor about a page to that side): its picture file
  // (empty: none) and its side, -1 left of the page, 1 right of it. It is
  // shown beside the page, of the same size, while the page is seen.
  std::string facing;
  float facingSide = 0;
  // The page's height over its width.
  float aspect = 1;
  // The camera sees the page (its target is detected or tracked).
  bool seen = false;

  // The picture of target `name` of the data set listed at `dataSetPath`:
  // NAME.png in the "Pages" folder beside the list, else in the first of
  // `screen`'s page picture folders that has one; empty when none has.
  static std::string FindPicture(const Screen& screen, const std::string& dataSetPath, const std::string& name);
  // Sets `facing` and `facingSide` from the picture NAME-left.png or
  // NAME-right.png found in the same places; none: no facing page.
  void FindFacing(const Screen& screen, const std::string& dataSetPath, const std::string& name);

 private:
  ComponentListing listing_;
};

}  // namespace quandelle
