// The whole-book checker behind `quandelle check`: says whether a book folder
// will play, and what to fix, before anyone points a camera at it.
//
// It reads the set file with the player's own reader (its errors as they
// are), then looks at what the reader accepts but the player will not use:
// markup the reader skips (unknown or mis-cased elements, attributes, class
// and item names, button names the panel has no control for), the files the
// player will ask for (model packages, the sounds of each style and kind, the
// data sets of every name the app loads) and whether they load, and whether
// each model holds the clips, objects and tap zones that the actor's style,
// rules and buttons ask for. It changes nothing and shows nothing.
//
// Severity: an error is something the player will fail at (a file it loads
// is missing, differs in letter case or does not load; the set file does not
// read; an actor no page shows; a tap zone, stage object or box no tap can
// reach). A warning is something the player does less with than the file
// says, or ignores: a missing clip or effect, skipped markup, a name that is
// probably a slip, an implausible printed size.
//
// Not thread-safe: one check at a time, on one thread. It builds model
// instances, so it needs an Engine; it makes a headless one for the check
// when none exists.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/track/tracker.h"

namespace quandelle {

enum class CheckSeverity { Error, Warning };

struct CheckProblem {
  CheckSeverity severity = CheckSeverity::Error;
  // The file concerned, as the book folder was given plus the file's place
  // in it ("demo/Data/Datasets/Akonglong/Rex/Show.mp3").
  std::string file;
  size_t line = 0;    // 1-based; 0 when the problem has no place in the file
  size_t column = 0;  // 1-based, in characters; 0 when none
  std::string what;   // what is wrong
  std::string todo;   // what to do about it
};

// "FILE[:LINE[:COLUMN]]: error|warning: WHAT; TODO".
std::string FormatProblem(const CheckProblem& problem);

// Checks a data set's binary NAME.dat against the pages its NAME.xml lists.
// Returns what is wrong with it, or nothing. It is asked only when the file
// exists and the list reads. The default reads it with the feature
// tracker's reader and asks that it holds exactly the listed pages.
using DataSetBinaryCheck =
    std::function<std::optional<std::string>(const std::string& datPath,
                                             const std::vector<TargetDefinition>& pages)>;

struct BookCheckOptions {
  // The data sets every book must carry, in the app's load order; empty: the
  // names the app loads (InitializeResource::dataName).
  std::vector<std::string> dataSetNames;
  DataSetBinaryCheck checkDataSetBinary;
};

struct BookCheckReport {
  size_t books = 0;
  // Errors first, then warnings; each group in the order found (book by
  // book, file order within a book).
  std::vector<CheckProblem> problems;

  size_t Errors() const;
  size_t Warnings() const;
  // "1 book checked: 2 errors, 1 warning" or "2 books checked: no problems".
  std::string Summary() const;
};

// Checks each folder as a book folder (its book is the folder's base name),
// in order, with one actor table across them as the player has: an actor
// name used by two books is an error at the second.
BookCheckReport CheckBooks(const std::vector<std::string>& bookDirs, const BookCheckOptions& options = {});

// A near-miss of `given` among `candidates`, for "did you mean": the one that
// equals it but for letter case, else the one at the smallest edit distance
// (1 or 2, letter case ignored; names of three letters or more), else the
// one it abbreviates (same first letter, its letters in order, at least half
// as long). Nothing when none is that close.
std::optional<std::string> NearMiss(const std::string& given, const std::vector<std::string>& candidates);

// The names of the buttons the control panel offers an actor (`<button>`).
const std::vector<std::string>& PanelButtonNames();

}  // namespace quandelle
