// The actor set file reader on any bytes: it reads the file or refuses it
// with an ActorSetError placed inside the text, and whatever it registered
// prints as JSON (every text taken from the file is UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "content/actor_json.h"
#include "content/actor_model.h"
#include "content/actor_set_reader.h"
#include "fuzz_support.h"

using namespace quandelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ActorTable table;
  try {
    ReadActorSet(text, "books/Fuzz/", table, "Fuzzset.xml");
  } catch (const ActorSetError& e) {
    fuzz::Require(e.offset() <= size, "the error's offset lies inside the text");
    fuzz::Require(e.line() >= 1 && e.column() >= 1, "lines and columns count from 1");
  }
  (void)ActorTableToJson(table).dump();
  return 0;
}
