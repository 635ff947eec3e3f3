// `quandelle publish BOOKDIR... --out SITE [--base-url URL]`: checks the
// books (as `quandelle check` does) and, when none has an error, makes the
// content site SITE from them and puts it in place in one step
// (docs/publishing.md). Prints the checker's lines, then one line per file
// of the site (new, changed vX->vY, unchanged, removed) and a summary.
// Exit 0 when published, 1 when a book has an error (nothing is published)
// or the publish failed (the old site stays as it was).
#include <iostream>
#include <memory>

#include "app/book_check.h"
#include "app/cli/command.h"
#include "publish/site_publisher.h"

namespace quandelle::cli {
namespace {

struct PublishCommandOptions {
  std::vector<std::string> dirs;
  std::string out;
  std::string baseUrl;
};

int Publish(const PublishCommandOptions& o) {
  const BookCheckReport check = CheckBooks(o.dirs);
  for (const CheckProblem& p : check.problems) std::cout << FormatProblem(p) << '\n';
  if (check.Errors() > 0) {
    std::cout << check.Summary() << '\n';
    std::cerr << "quandelle publish: not published: the books have " << check.Errors()
              << (check.Errors() == 1 ? " error" : " errors") << "; " << o.out << " is as it was\n";
    return 1;
  }
  PublishReport report;
  try {
    PublishOptions options;
    options.baseUrl = o.baseUrl;
    report = PublishSite(o.dirs, o.out, options);
  } catch (const std::exception& e) {
    std::cerr << "quandelle publish: " << e.what() << "; " << o.out << " is as it was\n";
    return 1;
  }
  for (const SiteChange& change : report.changes) std::cout << FormatChange(change) << '\n';
  std::cout << "published " << o.dirs.size() << (o.dirs.size() == 1 ? " book" : " books") << " to " << o.out
            << ": " << report.Count(SiteChange::Kind::New) << " new, " << report.Count(SiteChange::Kind::Changed)
            << " changed, " << report.Count(SiteChange::Kind::Unchanged) << " unchanged, "
            << report.Count(SiteChange::Kind::Removed) << " removed\n";
  if (!report.atOnce) {
    std::cerr << "quandelle publish: the file system could not exchange the old site with the new one at once; "
                 "it was missing for a moment\n";
  }
  return 0;
}

const CommandRegistration registration{{
    "publish",
    "Make a content site from book folders, checked, versioned and put in place in one step",
    [](CLI::App& sub) -> std::function<int()> {
      auto o = std::make_shared<PublishCommandOptions>();
      sub.add_option("BOOKDIR", o->dirs, "Book folders (Data/Datasets/<book>), the whole site")->required();
      sub.add_option("--out", o->out, "The site folder that quandelle serve --root serves")->required();
      sub.add_option("--base-url", o->baseUrl,
                     "Address of the site's files for each manifest entry's fileurl, e.g. "
                     "https://cdn.example.com/pellowa/jsp/ (default: none; the server fills it in)");
      return [o] { return Publish(*o); };
    }}};

}  // namespace
}  // namespace quandelle::cli
