// What one book folder becomes on a content site, and its archives.
//
// A book folder `<book>/` (its set file, data sets, page pictures and one
// folder per actor) is cut into archives that the app unpacks into its data
// set folder: `<book>.zip` holds the files at the book's top level, and each
// folder in it that holds files is an archive of its own, `<book>-<folder>.zip`
// (an actor's model packages and sounds, the page pictures), so that a
// change in one actor makes the readers fetch that actor's archive only.
// Every archive's entries are named `<book>/...`, with each folder's entry
// before what is in it. The folder `Introduce/` is not archived: its
// pictures `1.png` to `N.png` are the book's introduction pictures.
//
// An archive is deterministic: the same files give the same bytes (entries
// in byte order of their names, one fixed time stamp, fixed permissions,
// deflate at level 9), on one build of the compression library.
//
// Hidden names (starting with ".") are left out. A symbolic link, or
// anything but a file or a folder, is refused. Failures throw
// std::runtime_error naming the file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quandelle {

// One archive of a book: its file name's base ("Akonglong-Rex") and its
// entries, relative to the folder that holds the book ("Akonglong/",
// "Akonglong/Rex/", "Akonglong/Rex/Rex.pak3d"), folders ending in "/".
struct ArchivePart {
  std::string name;
  std::vector<std::string> entries;
};

// The folder of a book's introduction pictures.
inline constexpr const char* kIntroductionFolder = "Introduce";

// The archives of the book in `bookDir` (its base name is the book's), the
// top-level one first, then one per folder in byte order of their names.
std::vector<ArchivePart> BookArchiveParts(const std::filesystem::path& bookDir);
// The book's introduction pictures, `Introduce/1.png` to `N.png` in order;
// none when it has no such folder. Throws when the folder holds anything
// else or the numbers have a gap.
std::vector<std::filesystem::path> IntroductionPictures(const std::filesystem::path& bookDir);
// Writes the archive `part` of the files under `booksFolder` (the folder
// that holds the book) to `out`.
void WriteArchive(const std::filesystem::path& out, const std::filesystem::path& booksFolder,
                  const ArchivePart& part);

}  // namespace quandelle
