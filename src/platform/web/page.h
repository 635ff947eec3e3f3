// The page the player runs in: its address's parameters, its history and the
// picture downloads it offers. Main thread.
#pragma once

#include <string>

namespace quandelle {

class Page {
 public:
  // The value of `name` in the address's query ("index.html?book=NAME"),
  // decoded; empty when it is not there.
  static std::string Parameter(const std::string& name);
  // `address` made absolute against the page's own ("calib.yml" ->
  // "https://host/player/calib.yml"); empty stays empty.
  static std::string Absolute(const std::string& address);

  // Keeps the browser's back button in the page: the page puts an entry of
  // its own on the history, and going back from it is counted as a press of
  // the back key (the entry is put back) instead of leaving the page. A
  // reload finds its entry there and adds none.
  static void KeepBackInPage();
  // The back presses since the last call.
  static int TakeBackPresses();
  // Offers the JPEG picture at `path` (in the program's files) to the
  // user: the browser's share sheet where it has one for files, a download
  // otherwise (or when sharing is refused), named as the file is. The file
  // is removed then: the browser has it. Throws std::runtime_error when the
  // file cannot be read.
  static void OfferPicture(const std::string& path);
  // Whether the page's sound waits for its first touch: the browser keeps
  // the audio context SDL made suspended until then. False once it runs, and
  // without one.
  static bool SoundWaiting();
  // Shows `line` over the canvas, in the page's status line, until another
  // takes its place.
  static void ShowLine(const std::string& line);
  // The player has ended: the page says so and the browser goes back to
  // the page before it, when there is one.
  static void Leave();
  // The page's origin, "https://host:port".
  static std::string Origin();
};

}  // namespace quandelle
