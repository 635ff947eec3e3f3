// The block list and its record as text, on any bytes: the input is the
// block list (N.cfg) and, after its first NUL byte, the record of which
// file it is (N.vfg), whose length (when it gives a small one) is the
// file's. What must hold:
//   - the list is kept trimmed with one line feed at its end, and is exact
//     only when it was so on disk;
//   - marking blocks finished changes flags only, from 0 to 1, each once,
//     and keeps the length; unmarking gives the text back;
//   - the blocks read from it lie inside the file;
//   - a list the resume check accepts is the file's layout, each of its
//     pending blocks can be marked in place, and once they are it reads as
//     complete;
//   - a record that reads is written back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/core/text.h"
#include "update/download/block_list.h"
#include "update/download/download_error.h"

using namespace quandelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string raw = input.substr(0, nul);
  const bool hasRecord = nul != std::string::npos;
  const std::string record = hasRecord ? input.substr(nul + 1) : std::string();

  Validators recorded;
  const bool recordReads = ParseValidators(record, recorded);
  if (recordReads) {
    Validators again;
    fuzz::Require(ParseValidators(ValidatorsText(recorded), again) && again == recorded,
                  "a record that reads is written back to the same record");
  }
  // Lengths beyond 64 blocks only make the layout long.
  Validators now;
  now.length = recordReads && recorded.length <= 64 * int64_t{kBlockSize} ? recorded.length : 600000;

  BlockListText list(raw);
  const std::string& text = list.Text();
  fuzz::Require(text == Trim(raw) + "\n", "the list is kept trimmed, with one line feed at its end");
  fuzz::Require(list.Exact() == (raw == text), "the list is exact only when it was so");
  {
    BlockListText marked = list;
    std::vector<size_t> changed = marked.MarkAll();
    fuzz::Require(marked.Text().size() == text.size(), "marking keeps the length");
    size_t differing = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (marked.Text()[i] == text[i]) continue;
      ++differing;
      fuzz::Require(text[i] == '0' && marked.Text()[i] == '1' && i > 0 && text[i - 1] == ',',
                    "marking changes flags only, from 0 to 1");
    }
    fuzz::Require(differing == changed.size(), "marking names every flag it changed, once");
    fuzz::Require(marked.MarkAll().empty(), "a flag is changed once");
    marked.Unmark(changed);
    fuzz::Require(marked.Text() == text, "unmarking gives the text back");
  }

  BlockListState state;
  try {
    state = ReadBlockList(text, now.length, "fuzz");
  } catch (const DownloadError&) {
    return 0;
  }
  fuzz::Require(state.finished >= 0, "finished bytes are counted up");
  for (const PendingBlock& block : state.pending) {
    fuzz::Require(block.start >= 0 && block.start <= block.end && block.end < now.length,
                  "a pending block lies inside the file");
    fuzz::Require(block.left == block.end - block.start + 1, "a pending block waits for all its bytes");
  }

  if (!ResumeMismatch(text, now.length, hasRecord, record, "fuzz.vfg", now).empty()) return 0;
  BlockListText resumed(raw);
  for (const PendingBlock& block : state.pending) {
    fuzz::Require(!resumed.MarkFinished(block.start, block.end).empty(),
                  "each pending block of a resumed list can be marked in place");
  }
  BlockListState after = ReadBlockList(resumed.Text(), now.length, "fuzz");
  fuzz::Require(after.pending.empty(), "a resumed list with every block marked is complete");
  BlockListState fresh = ReadBlockList(BlockListLayout(now.length), now.length, "fuzz");
  int64_t laidOut = 0;
  for (const PendingBlock& block : fresh.pending) laidOut += block.left;
  fuzz::Require(after.finished == laidOut, "the marked list counts the bytes of the layout");
  return 0;
}
