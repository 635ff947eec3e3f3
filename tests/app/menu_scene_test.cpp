// The category menu scene: the shelf of the books the content root holds
// and, with the update on, those a content server on 127.0.0.1 offers; the
// categories that answer; a chosen book on its way to the loading scene.
#include "app/menu_scene.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "frame/global_settings.h"
#include "frame/initialize_resource.h"
#include "frame/settings.h"
#include "platform/core/engine.h"
#include "platform/core/log.h"
#include "platform/view/ui.h"
#include "update/content_server.h"
#include "../support/temp_path.h"

namespace quandelle::testing {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path, const std::string& text = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class MenuSceneTest : public ::testing::Test {
 protected:
  MenuSceneTest() {
    fs::remove_all(root);
    Touch(root / "content/Data/Datasets/Akonglong/Akonglongset.xml");
    Touch(root / "content/Data/Datasets/Alpha/Alphaset.xml");
    Touch(root / "content/Data/Datasets/NoSet/readme.txt");  // no set file: no book
    Touch(root / "content/Data/Datasets/loose.xml");
    for (const char* book : {"Akonglong", "Gamma", "feixingqi"}) Touch(root / "server/books" / book / "manifest.json", "[]");
    Log::SetSink([this](bool error, std::string_view line) {
      if (error) errors.emplace_back(line);
    });
    engine.RegisterScene("UIScene", BuildUIScene);
    engine.RegisterScene("LoadingScene", [](Scene&) {});
  }
  ~MenuSceneTest() override {
    Settings::Apply(Settings{});
    InitializeResource::ResetForTests();
    Log::Reset();
    fs::remove_all(root);
  }

  // Opens the menu with the update on or off, asking `server` for its books.
  void Open(bool update, const std::string& server = "http://127.0.0.1:1/pellowa/jsp/") {
    Settings settings;
    settings.update = update;
    settings.server = server;
    Settings::Apply(settings);
    Global::SetContentPaths(ContentPaths::Under((root / "content").string()));
    engine.StartWith("UIScene");
    engine.RunFrame(1.0f / 60);
  }
  // Runs frames until `done` (the server answers on its own threads), at
  // most 10 s.
  bool RunUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      engine.RunFrame(1.0f / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  std::vector<std::string> Shelf() {
    std::vector<std::string> books;
    for (auto& child : engine.Find("Shelf")->Children()) books.push_back(child->GetComponent<Label>()->text);
    return books;
  }
  bool Answers(const char* button) { return engine.Find(button)->GetComponent<Button>()->interactable; }
  void Click(const char* button) {
    engine.Find(button)->GetComponent<Button>()->Click();
    engine.RunFrame(1.0f / 60);
  }

  fs::path root = UniqueTempPath("menu_scene");
  Engine engine;
  std::vector<std::string> errors;
};

TEST_F(MenuSceneTest, TheShelfHoldsTheBooksOfTheContentRootAndTheirCategoriesAnswer) {
  Open(false);
  EXPECT_EQ(Shelf(), (std::vector<std::string>{"Akonglong", "Alpha"}));
  // Side by side under the heading, centred on the screen.
  EXPECT_EQ(engine.Find("Book_Akonglong")->WorldPosition(), (Vec3{495, 200, 0}));
  EXPECT_EQ(engine.Find("Book_Alpha")->WorldPosition(), (Vec3{785, 200, 0}));
  EXPECT_TRUE(Answers("KongLong_btn"));
  for (const char* other : {"Aircraft_btn", "Boat_btn", "DongWu_btn", "JunShi_btn"}) EXPECT_FALSE(Answers(other)) << other;
  EXPECT_TRUE(Answers("Exit_btn"));
  EXPECT_TRUE(errors.empty());

  Click("Book_Alpha");
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Alpha");
  EXPECT_EQ(engine.ActiveScene()->Name(), "LoadingScene");
}

TEST_F(MenuSceneTest, WithTheUpdateOnTheBooksTheServerOffersJoinTheShelf) {
  ContentServer::Options options;
  options.root = (root / "server").string();
  options.port = 0;
  ContentServer server(options);
  server.Start();
  Open(true, server.BaseUrl());
  ASSERT_TRUE(RunUntil([&] { return engine.Find("Book_Gamma") != nullptr; }));
  // A book both held and offered is shown once, as held.
  EXPECT_EQ(Shelf(), (std::vector<std::string>{"Akonglong", "Alpha", "Gamma（下载）", "feixingqi（下载）"}));
  EXPECT_TRUE(Answers("Aircraft_btn")) << "its book is offered";
  EXPECT_FALSE(Answers("Boat_btn"));

  Click("Book_Gamma");
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "Gamma");
  EXPECT_EQ(engine.ActiveScene()->Name(), "LoadingScene");
}

TEST_F(MenuSceneTest, AServerThatDoesNotAnswerLeavesTheBooksHeldAndEveryCategoryOpen) {
  Open(true);
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  EXPECT_NE(errors[0].find("http://127.0.0.1:1/pellowa/jsp/books.json"), std::string::npos) << errors[0];
  EXPECT_EQ(Shelf(), (std::vector<std::string>{"Akonglong", "Alpha"}));
  // What the server offers is unknown, so its manifest check decides: a
  // category of a book not held still opens the loading scene.
  for (const char* category : {"Aircraft_btn", "Boat_btn", "DongWu_btn", "JunShi_btn"})
    EXPECT_TRUE(Answers(category)) << category;
}

TEST_F(MenuSceneTest, AServerWithoutABookListLeavesEveryCategoryOpen) {
  // A server of the manifest alone (a static site, an older server) answers
  // 404 for the list.
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  Open(true, "http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  server.stop();
  serving.join();
  EXPECT_NE(errors[0].find("404"), std::string::npos) << errors[0];
  EXPECT_TRUE(Answers("Aircraft_btn"));
  Click("Aircraft_btn");
  EXPECT_EQ(InitializeResource::LoadingDabaBaseNane, "feixingqi");
  EXPECT_EQ(engine.ActiveScene()->Name(), "LoadingScene");
}

TEST(BookShelfTest, ABookListIsAnArrayOfPlainNames) {
  EXPECT_EQ(BookShelf::ParseBookList(R"(["Akonglong", "7"])"), (std::vector<std::string>{"Akonglong", "7"}));
  EXPECT_TRUE(BookShelf::ParseBookList("[]").empty());
  EXPECT_TRUE(BookShelf::BooksIn("/nonexistent/Datasets/").empty());
  for (const char* wrong : {"", "{\"books\": []}", "[7]", R"(["../x"])", R"(["a/b"])", R"([""])", R"([".."])"}) {
    SCOPED_TRACE(wrong);
    EXPECT_THROW(BookShelf::ParseBookList(wrong), std::runtime_error);
  }
}

}  // namespace
}  // namespace quandelle::testing
