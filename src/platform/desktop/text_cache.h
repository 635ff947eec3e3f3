// Text into textures: lines of UTF-8 (Chinese included) rendered with
// SDL2_ttf in the WenQuanYi Micro Hei font, cached by text and size.
//
// The font file is looked for at run time: $QUANDELLE_FONT, then the
// places where the fonts-wqy-microhei package puts it. A texture is white
// with the glyph coverage in alpha; the UI shader tints it. Textures not used
// for a while are dropped (Trim). Needs a current GL context; main thread.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <tuple>
#include <map>
#include <string>
#include <utility>

typedef struct _TTF_Font TTF_Font;

namespace quandelle {

class TextCache {
 public:
  struct Text {
    GLuint texture = 0;
    int width = 0, height = 0;  // pixels
    // The width of its widest line (at most width): wrapped text fills a
    // texture as wide as its wrap width, with its lines centred in it.
    int lineWidth = 0;
  };

  // Throws std::runtime_error when SDL_ttf cannot start or no font file is
  // found (naming the places looked at).
  TextCache();
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // The texture of `text` at `pixelSize`, wrapped at `wrapWidth` pixels (0:
  // one line per "\n"). Empty text gives a texture of 0.
  const Text& Get(const std::string& text, int pixelSize, int wrapWidth = 0);
  // Drops textures not asked for in the last `frames` calls of Trim.
  void Trim(unsigned frames = 120);

  // The font file this machine has, or "" when there is none.
  static std::string FindFont();

 private:
  TTF_Font* Font(int pixelSize);
  struct Entry {
    Text text;
    unsigned long lastUsed = 0;
  };
  std::string fontPath_;
  std::map<int, TTF_Font*> fonts_;
  std::map<std::tuple<std::string, int, int>, Entry> entries_;
  unsigned long tick_ = 0;
};

}  // namespace quandelle
