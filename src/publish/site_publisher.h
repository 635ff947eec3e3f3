// `quandelle publish`: the served tree of a content site (docs/content-
// server.md's layout) made from book folders, docs/publishing.md.
//
// Each book becomes its archives (book_archive.h), its manifest and its
// introduction pictures. A file's version comes from its content: compared
// with what the site already serves (the digest its manifest gives, or else
// the file itself), an unchanged file keeps its version, a changed one gets
// the next, a new one the next after any it had before it was removed
// (`books/<book>/versions.json` remembers the last version of every file the
// site has published). Every manifest entry carries the file's length and
// SHA-256; with a base address, also its `fileurl`, which names the version
// so that a cache in front of the site never answers an older one.
//
// The new site is written beside the old one and put in place in one step
// (site_swap.h); a failure at any point leaves the old site as it was. What
// else the old site holds beside books/ and pictures/ is carried over.
//
// Main thread; one publish of a site at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quandelle {

struct PublishOptions {
  // The address under which the site's files are found
  // (`<base>files/<book>/<name>`): the content server's base, or a CDN's
  // in front of it. Empty: no `fileurl`, the server fills it in.
  std::string baseUrl;
  // Called after each file of the new site is written, with its path in the
  // site; what it throws ends the publish like any failure would.
  std::function<void(const std::string& path)> written;
};

struct SiteChange {
  enum class Kind { New, Changed, Unchanged, Removed };
  std::string path;  // in the site: "books/Akonglong/files/Akonglong.zip"
  Kind kind = Kind::New;
  // The versions of a book's file before and after (0: none); pictures
  // have none.
  int64_t from = 0, to = 0;
};

// "books/A/files/A.zip: changed v1->v2", "pictures/tuse/tuse1.png: new".
std::string FormatChange(const SiteChange& change);

struct PublishReport {
  std::vector<SiteChange> changes;  // books in the order given, then pictures
  // False when the file system could not exchange the two folders at once
  // and the site was missing for a moment.
  bool atOnce = true;

  size_t Count(SiteChange::Kind kind) const;
};

// Publishes the book folders `bookDirs` to the site folder `site` (made
// when missing). Throws std::runtime_error with the reason; the old site is
// then untouched.
PublishReport PublishSite(const std::vector<std::string>& bookDirs, const std::string& site,
                          const PublishOptions& options = {});

}  // namespace quandelle
