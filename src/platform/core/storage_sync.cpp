/*
 * Holds one replaceable callback, which Save runs before it returns.
 */
#include "platform/core/storage_sync.h"

#include <utility>

namespace quandelle {
namespace {

// Constructed on first use, so even static initialisers can set it.
std::function<void()>& Saver() {
  static std::function<void()> saver;
  return saver;
}

}  // namespace

void StorageSync::SetSaver(std::function<void()> saver) { Saver() = std::move(saver); }

void StorageSync::Save() {
  if (Saver()) Saver()();
}

}  // namespace quandelle
