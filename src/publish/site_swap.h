// Putting a content site in place in one step.
//
// A new site is written into a fresh folder beside the old one
// (`SITE.new-XXXXXX`, on the same file system), made durable, and then
// exchanged with the old folder in one rename (the kernel's atomic exchange
// of two names): a server that opens files by their path under SITE finds
// either the old tree whole or the new tree whole, never a mix of the two
// nor no tree. An answer under way keeps reading the old file it opened
// after the old tree is deleted. Where the file system cannot exchange two
// names, the old folder is renamed away and the new one renamed in: then,
// for the moment between the two renames, SITE is missing.
//
// One publish at a time per site: a lock file `SITE.lock` beside it.
//
// Failures throw std::runtime_error with the path and the reason.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/unique_fd.h"

namespace quandelle {

class SiteFolder {
 public:
  // Takes the publish lock of `site` (throws when another publish holds it)
  // and makes the fresh folder beside it; folders an earlier publish left
  // there, cut short, are deleted.
  explicit SiteFolder(const std::filesystem::path& site);
  // Deletes the fresh folder unless it was put in place.
  ~SiteFolder();
  SiteFolder(const SiteFolder&) = delete;
  SiteFolder& operator=(const SiteFolder&) = delete;

  // The site's folder (where a link given for it leads) and the fresh one.
  const std::filesystem::path& Site() const { return site_; }
  const std::filesystem::path& Fresh() const { return fresh_; }
  // Makes every file and folder of the fresh tree durable, puts it in place
  // of the site and deletes the old tree. Returns false when the two could
  // not be exchanged at once (SITE was missing for a moment).
  bool PutInPlace();

 private:
  std::filesystem::path site_;
  std::filesystem::path fresh_;
  UniqueFd lock_;
  bool placed_ = false;
};

}  // namespace quandelle
