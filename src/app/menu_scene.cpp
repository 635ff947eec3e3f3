/*
 * Builds the menu scene in code and fills its bookshelf. BuildUIScene lays out the titles,
 * category buttons and exit button, then activates a BookShelf that has been given the menu, the
 * shelf and the data folder. Once started, the shelf adds the books found on disk and, if a list
 * address is set, those a server offers. The set of known books also decides which categories can
 * be pressed, so that is worked out again after the server's answer.
 */
#include "app/menu_scene.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/panel_layout.h"
#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "frame/load_scene.h"
#include "frame/settings.h"
#include "platform/core/engine.h"
#include "platform/core/layers.h"
#include "platform/core/log.h"
#include "platform/net/request.h"
#include "platform/view/ui.h"

namespace quandelle {
namespace {

// The categories as the menu shows them, in two rows from the top left.
struct Category {
  // The object's name in the scene, by which EnableCategories finds it again, and the key BookOf
  // turns into a book.
  const char* button;
  const char* label;
  // The LoadScene member that receives the built button.
  ObjectRef LoadScene::*slot;
};
constexpr Category kCategories[] = {
    {"KongLong_btn", "恐龙", &LoadScene::KongLong_btn},  {"DongWu_btn", "动物", &LoadScene::DongWu_btn},
    {"JunShi_btn", "军事", &LoadScene::JunShi_btn},      {"Aircraft_btn", "飞行器", &LoadScene::Aircraft_btn},
    {"Boat_btn", "船艇", &LoadScene::Boat_btn},          {"Vehicles_btn", "机动车", &LoadScene::Vehicles_btn},
    {"Nonvehicles_btn", "非机动车", &LoadScene::Nonvehicles_btn}};
constexpr int kCategoriesPerRow = 4;
// Y grows upward, so rows go down by subtracting the step: the categories stand at 470 and 360.
constexpr float kCategoryTop = 470, kCategoryRowStep = 110, kCategoryColumnStep = 270;
constexpr float kShelfTop = 200, kShelfRowStep = 80, kShelfColumnStep = 290;
constexpr Color kOfferedColor{0.18f, 0.55f, 0.33f, 0.9f};
constexpr std::chrono::milliseconds kBookListTimeout{5000};

// The x of place `i` of a centred row of `count` places `step` apart.
float RowX(int i, int count, float step) { return 640 + (static_cast<float>(i) - (count - 1) / 2.0f) * step; }

SceneObject& AddLabel(Scene& scene, const char* name, Vec3 at, const std::string& text, float size) {
  SceneObject& o = scene.CreateObject(name);
  o.SetLayer(Layers::kUI);
  o.SetLocalPosition(at);
  o.SetLocalScale({size, size, 1});
  o.AddComponent<Label>().text = text;
  return o;
}

// A button inside a cell of its own at `at`: the menu's buttons keep their
// own position (0, 0, 0) under the cell.
SceneObject& AddCell(SceneObject& parent, const std::string& button, Vec3 at) {
  SceneObject& cell = parent.AddChild(button + "_cell");
  cell.SetLayer(Layers::kUI);
  cell.SetLocalPosition(at);
  SceneObject& b = cell.AddChild(button);
  b.SetLayer(Layers::kUI);
  b.AddComponent<Button>();
  return b;
}

}  // namespace

// A folder counts as a book when it holds a file named after itself: Cats needs Cats/Catsset.xml.
// A data folder that cannot be opened gives an empty list. Sorted because directory order is
// unspecified.
std::vector<std::string> BookShelf::BooksIn(const std::string& dataSets) {
  namespace fs = std::filesystem;
  std::vector<std::string> books;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(dataSets), ec)) {
    std::string name = entry.path().filename().string();
    if (fs::is_regular_file(entry.path() / (name + "set.xml"), ec)) books.push_back(name);
  }
  std::sort(books.begin(), books.end());
  return books;
}

// All or nothing: one bad entry throws, so ["Cats", "a/b"] yields no books, not just Cats. Names
// must be single folder names, as in BooksIn, hence no separators or dot entries.
std::vector<std::string> BookShelf::ParseBookList(const std::string& json) {
  nlohmann::json list;
  try {
    list = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("not JSON: ") + e.what());
  }
  if (!list.is_array()) throw std::runtime_error("not a JSON array");
  std::vector<std::string> ids;
  for (const auto& id : list) {
    if (!id.is_string()) throw std::runtime_error("an entry is not a string: " + id.dump());
    std::string name = id.get<std::string>();
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
      throw std::runtime_error("an entry is not a plain book name: " + id.dump());
    ids.push_back(std::move(name));
  }
  return ids;
}

void BookShelf::OnStarted() {
  for (const std::string& book : BooksIn(dataSets)) AddBook(book, false);
  // Set before the first EnableCategories, so while the answer is awaited every category is open
  // instead of greyed for books the server may offer.
  offersUnknown_ = !bookList.empty();
  EnableCategories();
  if (!bookList.empty()) StartSequence(AskServer(bookList));
}

// Takes the address by value because the coroutine still uses it after suspending, when a caller's
// string could be gone.
Sequence BookShelf::AskServer(std::string url) {
  Request::Options options = Request::On(GetEngine());
  options.timeout = kBookListTimeout;
  auto answer = Request::Get(url, options);
  co_await Done(*answer);
  try {
    if (answer->Failed()) throw std::runtime_error(answer->Error());
    // The whole list is parsed before the first book is added, and a book already held keeps its
    // plain button.
    for (const std::string& book : ParseBookList(answer->Text()))
      if (!books_.count(book)) AddBook(book, true);
    // Not reached after a failure: the flag then stays true and the call below leaves the
    // categories open.
    offersUnknown_ = false;
  } catch (const std::exception& e) {
    Log::Error("the content server's book list " + url + ": " + e.what() +
               "; the shelf shows the books held, and every category stays open");
  }
  EnableCategories();
}

void BookShelf::AddBook(const std::string& book, bool offered) {
  // Entered before the checks below, so a book with no place on the shelf still opens its
  // category.
  books_.insert(book);
  if (!shelf) return;
  if (shown_ >= kPerRow * kRows) {
    Log::Info("the shelf is full: book " + book + " is not shown (its category button or --book opens it)");
    return;
  }
  SceneObject& button = shelf->AddChild("Book_" + book);
  button.SetLayer(Layers::kUI);
  // The handler keeps its own copy of the name, as it runs long after this call's reference has
  // ended.
  button.AddComponent<Button>().SetClickHandler([this, book] { InitializeResource::LoadingArBook(GetEngine(), "", book); });
  FaceControl(&button, {}, 260, 64, offered ? book + "（下载）" : book, offered ? kOfferedColor : kButtonColor);
  // Counted before the loop, which needs the new total to centre the last row.
  ++shown_;
  // Each row centred under the heading, filled from the top.
  int i = 0;
  // Places every button again, since a new one shifts its row: when a row grows from one book to
  // two, the first moves from x 640 to 495 and the second lands at 785. Children are taken by
  // index, so the shelf must hold nothing but book buttons.
  for (auto& child : shelf->Children()) {
    int row = i / kPerRow, inRow = std::min(kPerRow, shown_ - row * kPerRow);
    child->SetLocalPosition({RowX(i % kPerRow, inRow, kShelfColumnStep), kShelfTop - row * kShelfRowStep, 0});
    ++i;
  }
}

// Works both ways: a category opened while the offers were unknown is closed and its text dimmed
// to half once the list turns out not to have its book.
void BookShelf::EnableCategories() {
  if (!menu) return;
  for (const Category& c : kCategories) {
    SceneObject* button = menu->FindDescendant(c.button);
    if (!button) continue;
    const bool open = offersUnknown_ || books_.count(LoadScene::BookOf(c.button)) > 0;
    if (auto* b = button->GetComponent<Button>()) b->interactable = open;
    if (auto* label = button->GetComponent<Label>()) label->color.a = open ? 1.0f : 0.5f;
  }
}

void BuildUIScene(Scene& scene) {
  AddLabel(scene, "Title", {640, 650, 0}, "Quandelle", 1.8f);
  AddLabel(scene, "Prompt", {640, 575, 0}, "选一本书", 1.0f);

  SceneObject& menu = scene.CreateObject("LoadScene");
  menu.SetLayer(Layers::kUI);
  auto& categories = menu.AddComponent<LoadScene>();
  constexpr int count = static_cast<int>(std::size(kCategories));
  for (int i = 0; i < count; ++i) {
    // Seven categories give a row of four and a centred row of three.
    const int row = i / kCategoriesPerRow, inRow = std::min(kCategoriesPerRow, count - row * kCategoriesPerRow);
    Vec3 at{RowX(i % kCategoriesPerRow, inRow, kCategoryColumnStep), kCategoryTop - row * kCategoryRowStep, 0};
    SceneObject& button = AddCell(menu, kCategories[i].button, at);
    FaceControl(&button, {}, 240, 90, kCategories[i].label);
    // Stores the button in the LoadScene member the table names; the AttachClick calls below read
    // those members, so they must come after this loop.
    categories.*kCategories[i].slot = &button;
  }
  SceneObject& exit = AddCell(menu, "Exit_btn", {70, 670, 0});
  FaceControl(&exit, {}, 110, 56, "退出", kQuietColor);
  categories.Exit_btn = &exit;
  // The menu attaches five of its buttons itself; this scene offers the
  // other three categories, the demo's dinosaurs among them.
  Button::AttachClick(categories.KongLong_btn, [&categories](ObjectRef b) { categories.LoadKongLongScene(b); });
  Button::AttachClick(categories.JunShi_btn, [&categories](ObjectRef b) { categories.LoadJunShiScene(b); });
  Button::AttachClick(categories.DongWu_btn, [&categories](ObjectRef b) { categories.LoadDongWuScene(b); });

  AddLabel(scene, "ShelfTitle", {640, 270, 0}, "书架", 1.0f);
  SceneObject& shelf = scene.CreateObject("Shelf");
  shelf.SetLayer(Layers::kUI);
  SceneObject& holder = scene.CreateObject("BookShelf");
  holder.SetActive(false);  // started once its members are set
  auto& books = holder.AddComponent<BookShelf>();
  books.menu = &menu;
  books.shelf = &shelf;
  books.dataSets = Global::DataSetsPath;
  // Without the update setting no list is asked for, and the categories follow the books on disk
  // alone.
  if (Settings::Current().update) books.bookList = ServerUrl::base_url + "books.json";
  // Comes last: OnStarted reads the members set above.
  holder.SetActive(true);
}

}  // namespace quandelle
