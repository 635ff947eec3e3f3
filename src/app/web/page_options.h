// What the page's address chooses, as `quandelle play` takes it on its
// command line (docs/web.md has the table):
//   server=URL    --server: the content server's base address; default this
//                 page's origin with the server's base path, /pellowa/jsp/
//                 (an address without a path gets that path too)
//   book=NAME     --book: the book to open instead of Akonglong
//   menu=1        --menu: the category menu after start-up
//   update=0      the content update off (it is on in the browser, where the
//                 books come from the content server: --update)
//   seed=N        --seed: the random numbers' seed
//   pictures=URL  QUANDELLE_PICTURE_SERVER: the introduction pictures' server
//   privacy=URL   QUANDELLE_PRIVACY_SERVER: the privacy policy's server
// Main thread.
#pragma once

#include <cstdint>

#include "app/scenes.h"
#include "frame/settings.h"

namespace quandelle {

struct PageOptions {
  Settings settings;
  SceneOptions scenes;
  uint32_t seed = 1;
};

// The options of the page's address over the settings' defaults.
PageOptions ReadPageOptions();

}  // namespace quandelle
