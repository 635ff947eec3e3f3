// The category menu, the scene "UIScene": the menu's category buttons with
// their labels, the exit button, and the shelf, one button for every book
// that the content root holds and, with the content update on, for every
// book that the content server offers (GET <base>books.json). A book button,
// like a category button, makes its book current and opens it through the
// loading scene, which updates it first when the update is on. A category
// whose book is neither held nor offered is shown dimmed and does not answer.
//
// Built by the engine on the main thread when the scene is loaded.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/core/behaviour.h"
#include "platform/core/sequence.h"

namespace quandelle {

class BookShelf : public Behaviour {
 public:
  static constexpr int kPerRow = 4;
  static constexpr int kRows = 2;

  ObjectRef menu;         // the object with the menu (LoadScene) and its category buttons
  ObjectRef shelf;        // the parent of the book buttons
  std::string dataSets;   // the content root's book folders (Global::DataSetsPath)
  std::string bookList;   // the server's book list; empty: the server is not asked

  // The books in the folder `dataSets`: the names of its folders NAME that
  // hold NAME + "set.xml", sorted. None when it is no folder.
  static std::vector<std::string> BooksIn(const std::string& dataSets);
  // The book ids of a book list: a JSON array of plain names. Throws
  // std::runtime_error naming what is wrong.
  static std::vector<std::string> ParseBookList(const std::string& json);

 protected:
  void OnStarted() override;

 private:
  Sequence AskServer(std::string url);
  // A button for `book` on the shelf, in the next free place (a full shelf
  // takes no more and logs the book left off).
  void AddBook(const std::string& book, bool offered);
  // Category buttons answer when their book is held or offered, and all of
  // them while what the server offers is unknown.
  void EnableCategories();

  std::set<std::string> books_;  // held or offered
  // The server is asked for its list and has not given it (not yet, or it
  // has none, or it was not reached): no category is closed for a book it
  // may offer; the loading scene's manifest check says what there is.
  bool offersUnknown_ = false;
  int shown_ = 0;                // book buttons on the shelf
};

void BuildUIScene(Scene& scene);

}  // namespace quandelle
