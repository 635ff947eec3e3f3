/*
 * Builds a complete new site tree beside the served one and swaps it in at the end. PublishSite
 * hands each book folder to Publisher::Book, which writes the archives, compares them with what is
 * served, and derives versions, manifest and history. Pictures are only gathered there, because
 * books can share them; Rest then writes them, reports what disappeared and carries other content
 * over. Rest therefore has to follow the last Book call, and the swap has to follow Rest. Errors
 * travel as exceptions, so a failed step never reaches the swap.
 */
#include "publish/site_publisher.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "publish/book_archive.h"
#include "publish/site_swap.h"
#include "update/content_names.h"
#include "update/download/content_digest.h"
#include "update/manifest.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace quandelle {
namespace {

// The most introduction pictures a manifest may announce.
constexpr size_t kMaxPictures = 100;

// What the site serves of one book now.
struct ServedBook {
  fs::path files;                              // its files/ folder
  std::map<std::string, int64_t> versions;     // manifest: file name -> version
  std::map<std::string, std::string> digests;  // manifest: file name -> SHA-256, where it gives one
  std::map<std::string, int64_t> history;      // versions.json: the last version of every file published
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still seen
  // by the test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Takes a version written as 3 or as "3", since both become the same text. The whole text must be
// consumed: 3.5 stops at the point and is refused, as are null, negative numbers and values beyond
// 64 bits.
int64_t WholeNumber(const Json& value, const std::string& what) {
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  int64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < 0) {
    throw std::runtime_error(what + " \"" + text + "\" is not a whole number; mend it or remove the site");
  }
  return number;
}

// A missing manifest or history leaves its maps empty, so a book the site has never served passes
// through the same code as a known one and all its files come out new.
ServedBook ReadServedBook(const fs::path& folder) {
  ServedBook served;
  served.files = folder / "files";
  std::error_code ec;
  if (fs::exists(folder / "manifest.json", ec)) {
    const fs::path path = folder / "manifest.json";
    Json manifest;
    try {
      manifest = Json::parse(ReadText(path));
    } catch (const Json::exception& e) {
      throw std::runtime_error("the site's " + path.string() + " is not JSON (" + e.what() +
                               "); mend it or remove the site");
    }
    if (!manifest.is_array()) throw std::runtime_error("the site's " + path.string() + " is not a JSON array");
    for (size_t i = 0; i < manifest.size(); ++i) {
      const Json& entry = manifest[i];
      const std::string what = "the site's " + path.string() + ", entry " + std::to_string(i + 1);
      if (!entry.is_object() || !entry.contains("abbrbook_name") || !entry.contains("filetype") ||
          !entry.contains("versions")) {
        throw std::runtime_error(what + " lacks \"abbrbook_name\", \"filetype\" or \"versions\"");
      }
      DownFileModel model;
      model.tagname = entry["abbrbook_name"].is_string() ? entry["abbrbook_name"].get<std::string>() : "";
      model.filetype = entry["filetype"].is_string() ? entry["filetype"].get<std::string>() : entry["filetype"].dump();
      const std::string name = ManifestFileName(model);
      served.versions[name] = WholeNumber(entry["versions"], what + ": \"versions\"");
      // An entry without a textual digest gets no key here; ServedDigest then hashes the served
      // file instead.
      if (auto digest = entry.find(kManifestDigestKey); digest != entry.end() && digest->is_string()) {
        served.digests[name] = NormalDigest(digest->get<std::string>());
      }
    }
  }
  if (fs::exists(folder / "versions.json", ec)) {
    const fs::path path = folder / "versions.json";
    try {
      const Json history = Json::parse(ReadText(path));
      for (const auto& [name, version] : history.items())
        served.history[name] = WholeNumber(version, "the site's " + path.string() + ": " + name);
    } catch (const Json::exception& e) {
      throw std::runtime_error("the site's " + path.string() + " is not JSON (" + e.what() +
                               "); mend it or remove the site");
    }
  }
  return served;
}

// The digest of what the site serves at `path`, given or read; empty when
// there is no such file.
std::string ServedDigest(const std::map<std::string, std::string>& given, const std::string& name,
                         const fs::path& path) {
  // An empty digest counts as not given. An empty result never equals a computed digest, so a
  // served file that is gone is treated as changed.
  if (auto it = given.find(name); it != given.end() && !it->second.empty()) return it->second;
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? Sha256OfFile(path.string()) : std::string();
}

// An unchanged file is the old file itself in the new tree, so a server's
// ETag of it (made of its inode and time) stays and downloads of it under
// way resume. Where no link can be made, the copy written stays: its bytes
// are the same.
void KeepServedFile(const fs::path& served, const fs::path& fresh) {
  std::error_code ec;
  const fs::path link = fresh.string() + ".link";
  // A hard link cannot be made over an existing file, so it gets a temporary name and is renamed
  // onto the fresh copy. If either step fails, the copy remains and the temporary name is removed.
  fs::create_hard_link(served, link, ec);
  if (!ec) fs::rename(link, fresh, ec);
  if (ec) fs::remove(link, ec);
}

// The state of one publish run. Names and pictures are gathered across books so that clashes
// between two books are caught, not just those within one.
class Publisher {
 public:
  Publisher(SiteFolder& folder, const PublishOptions& options) : folder_(folder), options_(options) {
    // An empty address stays empty, because that is what turns `fileurl` off below.
    if (!options_.baseUrl.empty() && !options_.baseUrl.ends_with("/")) options_.baseUrl += '/';
  }

  void Book(const fs::path& dir) {
    const std::string book = dir.filename().string();
    CheckPlainFileName(book, "book name");
    if (!books_.insert(book).second) throw std::runtime_error("book " + book + " is given twice");
    // Both listings come before any folder is made for the book, so a malformed book fails before
    // it has written anything.
    const std::vector<ArchivePart> parts = BookArchiveParts(dir);
    const std::vector<fs::path> pictures = IntroductionPictures(dir);
    if (pictures.size() > kMaxPictures) {
      throw std::runtime_error(dir.string() + ": " + std::to_string(pictures.size()) +
                               " introduction pictures, more than the " + std::to_string(kMaxPictures) +
                               " a manifest may announce");
    }
    const ServedBook served = ReadServedBook(folder_.Site() / "books" / book);
    const fs::path files = folder_.Fresh() / "books" / book / "files";
    fs::create_directories(files);
    std::map<std::string, int64_t> history = served.history;
    Json manifest = Json::array();
    std::set<std::string> names;
    for (const ArchivePart& part : parts) {
      const std::string name = part.name + ".zip";
      CheckPlainFileName(name, "archive name");
      // Names can clash across books: book `A` with folder `B-C` and book `A-B` with folder `C`
      // both give A-B-C.zip.
      if (auto [it, fresh] = fileNames_.emplace(name, book); !fresh) {
        throw std::runtime_error("books " + it->second + " and " + book + " would both publish " + name +
                                 " (a reader keeps one file of a name); rename a folder");
      }
      names.insert(name);
      const std::string where = "books/" + book + "/files/" + name;
      // The archive has to exist before it can be compared. Entry names begin with the book's
      // name, hence the parent folder as their root.
      WriteArchive(files / name, dir.parent_path(), part);
      const std::string digest = Sha256OfFile((files / name).string());
      SiteChange change{where};
      auto before = served.versions.find(name);
      // The higher of manifest and history counts, so a number once used is not given to other
      // content. With 3 in the manifest and 5 in the history, a changed file becomes 6. An unknown
      // name reads as 0 and starts at 1.
      const int64_t last = std::max(before != served.versions.end() ? before->second : 0, history[name]);
      if (before != served.versions.end() &&
          ServedDigest(served.digests, name, served.files / name) == digest) {
        change = {where, SiteChange::Kind::Unchanged, before->second, before->second};
        KeepServedFile(served.files / name, files / name);
      } else {
        // A file that was removed and returns is absent from the manifest but not from the
        // history: last seen at 4, it is New, from 0 to 5.
        change.kind = before != served.versions.end() ? SiteChange::Kind::Changed : SiteChange::Kind::New;
        change.from = before != served.versions.end() ? before->second : 0;
        change.to = last + 1;
      }
      // An unchanged file may keep a version below the recorded one, so the maximum stops the
      // history from going back.
      history[name] = std::max(history[name], change.to);
      report_.changes.push_back(change);
      Written(where);

      Json entry;
      entry["versions"] = change.to;
      entry["filetype"] = "1";
      entry["abbrbook_name"] = part.name;
      entry["ar_name"] = book;
      // Only the book's first entry, its top-level archive, carries the picture count; the array
      // is still empty at that point.
      if (manifest.empty()) entry["num"] = std::to_string(pictures.size());
      entry[kManifestSizeKey] = fs::file_size(files / name);
      entry[kManifestDigestKey] = digest;
      if (!options_.baseUrl.empty()) {
        // Book and file name are encoded separately so that the slashes between them stay
        // separators. With base `b/`, version 3 of A-Rex.zip in book A becomes
        // b/files/A/A-Rex.zip?v=3.
        entry["fileurl"] = options_.baseUrl + "files/" + PercentEncoded(book) + "/" + PercentEncoded(name) + "?v=" +
                           std::to_string(change.to);
      }
      manifest.push_back(std::move(entry));
    }
    // Versions known only from the old manifest enter the history here, including those of files
    // now removed, so numbering can continue if they return.
    for (const auto& [name, version] : served.versions) {
      if (!names.contains(name))
        report_.changes.push_back({"books/" + book + "/files/" + name, SiteChange::Kind::Removed, version, 0});
      history[name] = std::max(history[name], version);
    }
    WriteText(folder_.Fresh() / "books" / book / "manifest.json", manifest.dump(1) + "\n");
    Written("books/" + book + "/manifest.json");
    WriteText(folder_.Fresh() / "books" / book / "versions.json", Json(history).dump(1) + "\n");
    Written("books/" + book + "/versions.json");

    // Every book but "7" shows the site's pictures/tuse/ (the app's rule).
    const std::string prefix = book == "7" ? "pictures/saoqian/saoqian" : "pictures/tuse/tuse";
    for (size_t i = 0; i < pictures.size(); ++i) {
      const std::string where = prefix + std::to_string(i + 1) + ".png";
      // Only the first book's picture is kept for a place in the site. A second book may name the
      // same place if its bytes are equal; otherwise one would silently replace the other.
      auto [it, fresh] = pictures_.emplace(where, pictures[i]);
      if (!fresh && Sha256OfFile(it->second.string()) != Sha256OfFile(pictures[i].string())) {
        throw std::runtime_error(it->second.string() + " and " + pictures[i].string() + " would both be " + where +
                                 ": every book but \"7\" shares the introduction pictures of pictures/tuse/");
      }
    }
  }

  // The books of the old site that are not published again, and what it
  // holds beside books/.
  void Rest() {
    const fs::path site = folder_.Site();
    std::error_code ec;
    // On a first publish there is nothing to compare or carry over, only the gathered pictures to
    // write.
    if (!fs::exists(site, ec)) {
      Pictures();
      return;
    }
    // A book left out of this run is reported file by file and not copied. If the old site has no
    // `books` folder the loop does not run, and the next listing sets `ec` anew.
    for (fs::directory_iterator it(site / "books", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string book = it->path().filename().string();
      if (books_.contains(book) || !it->is_directory()) continue;
      for (const auto& [name, version] : ReadServedBook(it->path()).versions)
        report_.changes.push_back({"books/" + book + "/files/" + name, SiteChange::Kind::Removed, version, 0});
    }
    Pictures();
    for (fs::directory_iterator it(site, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name == "books" || name == "pictures") continue;
      // Files are linked rather than copied, which costs no space and keeps their identity;
      // symbolic links are carried over as links.
      fs::copy(it->path(), folder_.Fresh() / name,
               fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
    }
    // An incomplete listing must stop the publish, or the swap would drop whatever was not
    // reached.
    if (ec) throw std::runtime_error("cannot list " + site.string() + ": " + ec.message());
  }

  PublishReport& Report() { return report_; }

 private:
  void Pictures() {
    const fs::path served = folder_.Site();
    for (const auto& [where, source] : pictures_) {
      const fs::path out = folder_.Fresh() / where;
      fs::create_directories(out.parent_path());
      fs::copy_file(source, out, fs::copy_options::overwrite_existing);
      // Pictures have no manifest digest, so the served file itself is hashed; an empty result
      // means there was none and the picture is new.
      const std::string before = ServedDigest({}, where, served / where);
      SiteChange change{where, before.empty() ? SiteChange::Kind::New : SiteChange::Kind::Changed};
      if (before == Sha256OfFile(out.string())) {
        change.kind = SiteChange::Kind::Unchanged;
        KeepServedFile(served / where, out);
      }
      report_.changes.push_back(change);
      Written(where);
    }
    std::error_code ec;
    // Paths are taken relative to the site so that they match the keys of `pictures_`; a served
    // picture without a key was not published again.
    for (fs::recursive_directory_iterator it(served / "pictures", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string where = fs::relative(it->path(), served).string();
      if (it->is_regular_file() && !pictures_.contains(where))
        report_.changes.push_back({where, SiteChange::Kind::Removed});
    }
  }

  // A file of the new tree is written: readable by all, whatever the
  // permissions of the book's file it came from.
  void Written(const std::string& path) {
    fs::permissions(folder_.Fresh() / path, fs::perms(0644));
    if (options_.written) options_.written(path);
  }

  // Held by reference, so the folder must outlive the publisher; the options are a copy because
  // the constructor may extend the address.
  SiteFolder& folder_;
  PublishOptions options_;
  PublishReport report_;
  std::set<std::string> books_;
  std::map<std::string, std::string> fileNames_;  // archive name -> its book
  std::map<std::string, fs::path> pictures_;      // where in the site -> the book's picture
};

}  // namespace

std::string FormatChange(const SiteChange& change) {
  std::string text = change.path + ": ";
  // Pictures keep both versions at 0 and are printed without a number.
  const bool versioned = change.from > 0 || change.to > 0;
  switch (change.kind) {
    case SiteChange::Kind::New:
      return text + "new" + (versioned ? " v" + std::to_string(change.to) : "");
    case SiteChange::Kind::Changed:
      return text + "changed" + (versioned ? " v" + std::to_string(change.from) + "->v" + std::to_string(change.to) : "");
    case SiteChange::Kind::Unchanged:
      return text + "unchanged" + (versioned ? " v" + std::to_string(change.to) : "");
    case SiteChange::Kind::Removed:
      return text + "removed" + (versioned ? " (was v" + std::to_string(change.from) + ")" : "");
  }
  return text;
}

size_t PublishReport::Count(SiteChange::Kind kind) const {
  return static_cast<size_t>(
      std::count_if(changes.begin(), changes.end(), [kind](const SiteChange& c) { return c.kind == kind; }));
}

PublishReport PublishSite(const std::vector<std::string>& bookDirs, const std::string& site,
                          const PublishOptions& options) {
  SiteFolder folder(site);
  Publisher publisher(folder, options);
  for (const std::string& given : bookDirs) {
    fs::path dir = fs::absolute(given).lexically_normal();
    // A path given with a trailing slash, such as `books/A/`, has an empty last component; its
    // parent is `books/A`, whose last component is the book's name.
    if (dir.filename().empty()) dir = dir.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw std::runtime_error(given + " is not a book folder");
    publisher.Book(dir);
  }
  publisher.Rest();
  // The swap comes last, once every file of the new tree is written.
  publisher.Report().atOnce = folder.PutInPlace();
  return std::move(publisher.Report());
}

}  // namespace quandelle
