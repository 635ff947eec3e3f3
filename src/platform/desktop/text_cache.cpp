/*
 * Renders strings into GL textures with SDL_ttf and keeps them by text, pixel size and wrap width.
 * The constructor settles the font path; Get returns a stored entry, or has Font open that size
 * once, then renders, uploads and stores. tick_ counts calls of Trim: Get stamps entries with it,
 * and Trim deletes those whose stamp is too old. Without calls to Trim, textures stay until the
 * destructor.
 */
#include "platform/desktop/text_cache.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quandelle {
namespace {

const char* const kFontPlaces[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/wqy-microhei/wqy-microhei.ttc",
    "/usr/share/fonts/TTF/wqy-microhei.ttc",
};

}  // namespace

std::string TextCache::FindFont() {
  std::error_code ec;
  // A setting that names no regular file falls through to the fixed places; with ec, a failed
  // lookup counts as absent instead of throwing.
  if (const char* given = std::getenv("QUANDELLE_FONT"); given && *given && std::filesystem::is_regular_file(given, ec))
    return given;
  for (const char* place : kFontPlaces)
    if (std::filesystem::is_regular_file(place, ec)) return place;
  return "";
}

TextCache::TextCache() {
  if (!TTF_WasInit() && TTF_Init() != 0) throw std::runtime_error(std::string("SDL_ttf cannot start: ") + TTF_GetError());
  fontPath_ = FindFont();
  if (fontPath_.empty()) {
    std::string places;
    for (const char* place : kFontPlaces) places += std::string(places.empty() ? "" : ", ") + place;
    throw std::runtime_error("no CJK font: set QUANDELLE_FONT or install fonts-wqy-microhei (looked at " + places +
                             ")");
  }
}

TextCache::~TextCache() {
  // Deleting textures needs the GL context, so the cache must go before it does.
  for (auto& [key, entry] : entries_) glDeleteTextures(1, &entry.text.texture);
  for (auto& [size, font] : fonts_) TTF_CloseFont(font);
}

TTF_Font* TextCache::Font(int pixelSize) {
  auto it = fonts_.find(pixelSize);
  if (it != fonts_.end()) return it->second;
  TTF_Font* font = TTF_OpenFont(fontPath_.c_str(), pixelSize);
  if (!font) throw std::runtime_error("cannot open font " + fontPath_ + ": " + TTF_GetError());
  // Wrapped lines are centred under each other, as labels are centred.
  TTF_SetFontWrappedAlign(font, TTF_WRAPPED_ALIGN_CENTER);
  fonts_[pixelSize] = font;
  return font;
}

const TextCache::Text& TextCache::Get(const std::string& text, int pixelSize, int wrapWidth) {
  static const Text none;
  if (text.empty() || pixelSize <= 0) return none;
  auto key = std::make_tuple(text, pixelSize, wrapWidth);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.lastUsed = tick_;
    return it->second.text;
  }
  TTF_Font* font = Font(pixelSize);
  SDL_Color white{255, 255, 255, 255};
  SDL_Surface* rendered = TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), white,
                                                         static_cast<Uint32>(std::max(wrapWidth, 0)));
  if (!rendered) throw std::runtime_error("cannot render text \"" + text + "\": " + TTF_GetError());
  // R, G, B, A bytes in memory, whatever the byte order of the machine.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(rendered);
  if (!rgba) throw std::runtime_error(std::string("cannot convert rendered text: ") + SDL_GetError());
  Entry entry;
  entry.lastUsed = tick_;
  entry.text.width = rgba->w;
  entry.text.height = rgba->h;
  entry.text.lineWidth = 0;
  // Measures each line unwrapped. For "ab\n" the second round starts at 3, finds an empty piece
  // and moves start to 4, which ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    int w = 0, h = 0;
    if (end > start && TTF_SizeUTF8(font, text.substr(start, end - start).c_str(), &w, &h) == 0)
      entry.text.lineWidth = std::max(entry.text.lineWidth, w);
    start = end + 1;
  }
  // A line that was wrapped measures its full length: 900 pixels in a texture 300 wide becomes
  // 300.
  entry.text.lineWidth = std::min(entry.text.lineWidth, rgba->w);
  glGenTextures(1, &entry.text.texture);
  glBindTexture(GL_TEXTURE_2D, entry.text.texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Pitch is in bytes and may include padding, while GL counts pixels: a pitch of 1040 gives 260,
  // even if the text is 257 wide.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
  // Unpack state belongs to the context, so a leftover row length would skew later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  SDL_FreeSurface(rgba);
  // Map entries do not move, so the reference holds until Trim drops this entry or the cache is
  // destroyed.
  return entries_.emplace(key, entry).first->second.text;
}

void TextCache::Trim(unsigned frames) {
  ++tick_;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // With 120 frames, an entry stamped at tick 10 survives tick 130 and goes at 131.
    if (tick_ - it->second.lastUsed > frames) {
      glDeleteTextures(1, &it->second.text.texture);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quandelle
