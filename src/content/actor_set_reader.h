// Reader of a book's actor set file (book folder + book + "set.xml"): turns
// the XML text into ARActor records and registers them in an actor table.
//
// Stateless; any thread may call ReadActorSet. In the app it runs on the
// loader worker thread (SetLoader), which has fetched the text on the main
// thread beforehand; the table it writes is safe for that one writer and the
// main thread's concurrent lookups. The reader does not log: the caller logs
// the failure it catches.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "content/actor_model.h"

namespace quandelle {

// A failure of reading an actor set file. what() is one line for a content
// author: "FILE:LINE:COLUMN: CONTEXT: REASON", for example
//   Akonglongset.xml:12:5: actor "Rex": finger: attribute "parts": empty item 2 in list "HEAD,"
// LINE and COLUMN (1-based; the column counts characters) and offset()
// (0-based, in bytes) locate the node where reading stopped, in the text as
// given (before trimming). For an XML syntax error REASON carries the XML
// parser's own message; text that is not well-formed UTF-8 is such an error,
// placed at its first bad byte.
class ActorSetError : public std::runtime_error {
 public:
  ActorSetError(std::string file, size_t line, size_t column, size_t offset, std::string context,
                std::string reason);

  const std::string& file() const { return file_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  size_t offset() const { return offset_; }
  // Where in the document: "actor \"Rex\": finger", "<actors>", "document".
  const std::string& context() const { return context_; }
  // What is wrong, without place.
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  size_t line_;
  size_t column_;
  size_t offset_;
  std::string context_;
  std::string reason_;
};

// Reads the actor set file `text` and registers one record per actor element
// in `table`, in document order. `bookFolder` is the book's folder ending in
// "/" (an actor's `path` is `bookFolder` + (otherPath or name) + "/");
// `sourceName` names the file in messages.
//
// On failure throws ActorSetError: the records registered before the failing
// actor element stay in `table`, the record being built is dropped, and
// nothing after it is read. A document that does not parse registers
// nothing. A name already in `table` (from this file or an earlier book) is a
// failure.
void ReadActorSet(std::string_view text, const std::string& bookFolder, ActorTable& table,
                  const std::string& sourceName);

}  // namespace quandelle
