/*
 * Turns a book folder into lists of entry names, and such a list into a zip file. BookArchiveParts
 * walks the folder and only plans: it reads no file contents. WriteArchive later resolves each
 * planned name against the folder that holds the book and writes the entries in the order given.
 * Nothing is shared between calls, so the part list is all that passes from one to the other.
 */
#include "publish/book_archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quandelle {
namespace {

// 1980-01-01 00:00, the earliest time a zip entry can hold.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
// Unix modes, type bits included; WriteArchive shifts them into the upper 16 bits of an entry's
// external attributes.
constexpr zip_uint32_t kFileMode = 0100644;
constexpr zip_uint32_t kFolderMode = 040755;

bool Hidden(const fs::path& p) { return p.filename().string().starts_with("."); }

// What is at `p`, refusing anything but a file or a folder.
fs::file_type KindOf(const fs::path& p) {
  std::error_code ec;
  // Looks at the link itself; fs::status would follow it and the symlink test below could not
  // match.
  const fs::file_status status = fs::symlink_status(p, ec);
  if (ec) throw std::runtime_error("cannot read " + p.string() + ": " + ec.message());
  if (status.type() == fs::file_type::symlink) {
    throw std::runtime_error(p.string() + " is a symbolic link; put the file itself in the book");
  }
  if (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory) {
    throw std::runtime_error(p.string() + " is neither a file nor a folder");
  }
  return status.type();
}

// The entries of `dir`, sorted, hidden ones left out.
std::vector<fs::path> Listing(const fs::path& dir) {
  std::vector<fs::path> names;
  std::error_code ec;
  // A failed open or step ends the loop with `ec` set, so a partial listing throws below instead
  // of passing as complete.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!Hidden(it->path())) names.push_back(it->path());
  }
  if (ec) throw std::runtime_error("cannot list " + dir.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// Adds the entries under `dir` (named `prefix`...) to `entries`; returns
// whether a file was among them.
bool Collect(const fs::path& dir, const std::string& prefix, std::vector<std::string>& entries) {
  bool file = false;
  for (const fs::path& p : Listing(dir)) {
    const std::string name = prefix + p.filename().string();
    if (KindOf(p) == fs::file_type::directory) {
      entries.push_back(name + "/");
      // The recursive call stands left of `||` so that it runs even when `file` is already true;
      // the other way round, later subfolders would lose their entries.
      file = Collect(p, name + "/", entries) || file;
    } else {
      entries.push_back(name);
      file = true;
    }
  }
  return file;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string ZipError(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

std::vector<ArchivePart> BookArchiveParts(const fs::path& bookDir) {
  const std::string book = bookDir.filename().string();
  ArchivePart top{book, {book + "/"}};
  std::vector<ArchivePart> folders;
  for (const fs::path& p : Listing(bookDir)) {
    const std::string name = p.filename().string();
    if (KindOf(p) == fs::file_type::regular) {
      top.entries.push_back(book + "/" + name);
    } else if (name != kIntroductionFolder) {
      // Both parent folders are entered up front. A folder tree without a file makes Collect
      // return false, and the whole part is dropped.
      ArchivePart part{book + "-" + name, {book + "/", book + "/" + name + "/"}};
      if (Collect(p, book + "/" + name + "/", part.entries)) folders.push_back(std::move(part));
    }
  }
  std::vector<ArchivePart> parts{std::move(top)};
  for (ArchivePart& part : folders) {
    // Collect's depth-first order is not byte order: it gives `a/`, `a/x`, `a.txt`, but "." sorts
    // before "/", so `a.txt` must come first. A folder still precedes its contents, being their
    // prefix.
    std::sort(part.entries.begin(), part.entries.end());
    parts.push_back(std::move(part));
  }
  return parts;
}

std::vector<fs::path> IntroductionPictures(const fs::path& bookDir) {
  const fs::path folder = bookDir / kIntroductionFolder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  const std::vector<fs::path> listing = Listing(folder);
  std::vector<fs::path> pictures;
  // With N entries listed, finding all of 1.png to N.png leaves no room for another. For 1.png and
  // 3.png, N is 2 and 2.png is missing, so it throws. Counting also puts 10.png after 9.png, which
  // the sorted listing does not.
  for (size_t i = 1; i <= listing.size(); ++i) {
    const fs::path picture = folder / (std::to_string(i) + ".png");
    if (std::find(listing.begin(), listing.end(), picture) == listing.end() ||
        KindOf(picture) != fs::file_type::regular) {
      throw std::runtime_error(folder.string() + " must hold the introduction pictures 1.png to " +
                               std::to_string(listing.size()) + ".png and nothing else; " + picture.string() +
                               " is missing");
    }
    pictures.push_back(picture);
  }
  return pictures;
}

void WriteArchive(const fs::path& out, const fs::path& booksFolder, const ArchivePart& part) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!archive) {
    // There is no handle to ask when opening fails, so the message is built from the code alone.
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    const std::string what = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw std::runtime_error("cannot create " + out.string() + ": " + what);
  }
  zip_t* za = archive.get();
  for (const std::string& entry : part.entries) {
    zip_int64_t index = -1;
    const bool folder = entry.ends_with("/");
    if (folder) {
      index = zip_dir_add(za, entry.substr(0, entry.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      const fs::path source = booksFolder / entry;
      zip_source_t* data = zip_source_file(za, source.c_str(), 0, -1);
      if (!data) throw std::runtime_error("cannot read " + source.string() + ": " + ZipError(za));
      index = zip_file_add(za, entry.c_str(), data, ZIP_FL_ENC_UTF_8);
      // The archive owns the source only once the add succeeds; after a failure it must be freed
      // here.
      if (index < 0) zip_source_free(data);
    }
    // Pins the time and mode that would otherwise vary with the source file, so equal contents
    // compare equal later.
    if (index < 0 ||
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 folder ? 0 : 9) != 0 ||
        zip_file_set_dostime(za, static_cast<zip_uint64_t>(index), kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (folder ? kFolderMode : kFileMode) << 16) != 0) {
      throw std::runtime_error("cannot add " + entry + " to " + out.string() + ": " + ZipError(za));
    }
  }
  // Writes the archive (the files are read now); on success the handle is
  // gone.
  if (zip_close(za) != 0) throw std::runtime_error("cannot write " + out.string() + ": " + ZipError(za));
  // zip_close has freed the handle, so the pointer must let go of it. After a failed close the
  // handle still exists: its error can be read and ZipCloser discards it.
  archive.release();
}

}  // namespace quandelle
