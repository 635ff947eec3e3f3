#include "app/web/found_pages.h"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/core/preferences.h"
#include "platform/track/tracker.h"
#include "platform/web/page.h"

namespace quandelle {
namespace {

// Frames between two pages, so that each actor has begun to load before the
// next page comes (the native bench waits as long).
constexpr int kFramesBetweenPages = 60;
// Frames a page may stay unknown to the tracker before it is given up.
constexpr int kFramesToWait = 600;

struct PagesToFind {
  std::vector<std::string> names;
  size_t next = 0;
  int wait = 0;     // frames until the next page is tried
  int waited = 0;   // frames the next page has been tried
  std::string why;  // why it was not taken the last time
};

}  // namespace

void FindPagesOfAddress(Engine& engine) {
  if (Page::Parameter("manual") == "no") Preferences::SetString("show_manual", "no");
  auto pages = std::make_shared<PagesToFind>();
  std::stringstream list(Page::Parameter("found"));
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) pages->names.push_back(name);
  if (pages->names.empty()) return;
  engine.AddPhaseHandler(FramePhase::Input, [&engine, pages] {
    PagesToFind& p = *pages;
    if (p.next == p.names.size() || --p.wait > 0) return;
    try {
      // Throws until the AR scene has started the tracker and loaded the
      // data set that holds the page.
      Tracker::Of(engine).QueueStatus(p.names[p.next], TargetStatus::TRACKED);
      Log::Info("web: the address finds page " + p.names[p.next]);
      ++p.next;
      p.wait = kFramesBetweenPages;
      p.waited = 0;
    } catch (const std::logic_error& e) {  // std::invalid_argument too
      p.why = e.what();
      if (++p.waited < kFramesToWait) return;
      Log::Error("web: page " + p.names[p.next] + " of ?found= was not found: " + p.why);
      p.next = p.names.size();
    }
  });
}

}  // namespace quandelle
