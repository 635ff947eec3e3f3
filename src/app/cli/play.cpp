// `quandelle play`: runs the app on a content root.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/backend_modules.h"
#include "app/cli/command.h"
#include "app/cli/install_paths.h"
#include "app/driver.h"
#include "app/scenario.h"
#include "app/scenario_words.h"
#include "app/scenes.h"
#include "frame/settings.h"
#include "platform/media/background.h"
#include "platform/core/engine.h"
#include "platform/view/host.h"
#include "platform/core/log.h"
#include "platform/core/platform_info.h"
#include "platform/core/preferences.h"
#include "platform/core/random.h"

namespace quandelle::cli {
namespace {

// Turns the command line of one run into a running engine. CLI11 fills the options, the returned
// closure supplies the demo content root, and Play checks the paths before it sets the
// process-wide settings, platform, log and preferences. Then the backends are put together: the
// desktop opens first, the vision module may add a camera, and Fill completes the set before the
// engine takes it over. With a window the desktop's loop drives the engine; without one a headless
// driver runs the script, then counted frames.
struct PlayOptions {
  bool headless = false;
  std::string content;  // empty: the installed demo
  std::string book;
  std::string script;
  // Negative means not given. 0 is a real count: it still makes the run headless and asks for no
  // frames.
  long frames = -1;
  std::string data;
  std::string server;
  std::string storage;
  bool update = false;
  bool menu = false;
  std::string platform = "editor";
  std::string package;
  std::string logFile;
  uint32_t seed = 1;
  bool fullscreen = false;
  std::string background;
  std::string record;
  long recordEvery = 1;
  bool strict = false;
  std::string camera;
  std::string calibration;
  double cameraFps = 30;
  std::string caFile;
};

// Tries XDG_DATA_HOME, then HOME, then a folder relative to the working folder, which Play makes
// absolute. A variable that is set but empty counts as unset. XDG_DATA_HOME=/srv/data gives
// /srv/data/quandelle.
std::string DefaultDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/quandelle";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/quandelle";
  return ".quandelle";
}

std::string DefaultStorage() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/Pictures";
  return ".";
}

// Returns the exit code: 1 when set-up fails, 0 after the window loop, otherwise the script's
// result. Content folder and script are tested first, so a mistyped path ends the run before a
// folder is made or a setting applied.
int Play(const PlayOptions& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(o.content, ec)) {
    std::cerr << "quandelle play: content root " << o.content << " is not a folder\n";
    return 1;
  }
  std::ifstream script;
  if (!o.script.empty()) {
    script.open(o.script);
    if (!script) {
      std::cerr << "quandelle play: cannot read script " << o.script << '\n';
      return 1;
    }
  }

  if (!TrustCaFile("play", o.caFile)) return 1;
  // Options win over the environment, and an empty option leaves the environment's value. --update
  // can turn updating on but not off. The storage default comes last, so it applies when neither
  // source named a folder.
  Settings settings = Settings::FromEnvironment();
  if (!o.server.empty()) settings.server = o.server;
  if (!o.storage.empty()) settings.externalStorage = o.storage;
  if (o.update) settings.update = true;
  if (settings.externalStorage.empty()) settings.externalStorage = DefaultStorage();
  Settings::Apply(settings);

  PlatformConfig platform;
  // There is no branch for editor, which keeps the kind PlatformConfig starts with; the option's
  // IsMember check lets no other word get this far.
  if (o.platform == "android") platform.kind = PlatformKind::Android;
  else if (o.platform == "iphone") platform.kind = PlatformKind::IPhone;
  else if (o.platform == "other") platform.kind = PlatformKind::Other;
  platform.appDataFolder = fs::absolute(o.data.empty() ? DefaultDataFolder() : o.data).string();
  platform.streamingContentPath = fs::absolute(o.content).lexically_normal().string();
  // Normalising keeps a final slash: demo/ in /work becomes /work/demo/ and loses the slash here,
  // so both spellings give one path. The size test leaves the root folder / whole.
  if (platform.streamingContentPath.size() > 1 && platform.streamingContentPath.back() == '/')
    platform.streamingContentPath.pop_back();
  platform.applicationPath = o.package;
  fs::create_directories(platform.appDataFolder, ec);
  if (ec) {
    std::cerr << "quandelle play: cannot create data folder " << platform.appDataFolder << ": "
              << ec.message() << '\n';
    return 1;
  }
  // Preferences belong to the data folder, so the platform has to know that folder before Load
  // runs.
  Platform::Configure(platform);
  if (!o.logFile.empty()) Log::SetFile(o.logFile);
  Preferences::Load();

  // --strict: the run fails when any error line was logged (a sound that is
  // missing, a package that did not load), for a book's own CI. The lines
  // still go to stdout as the log writes them.
  static std::atomic<size_t> errorLines{0};
  // The sink captures nothing and reaches the counter because that is static; being atomic, it can
  // be raised from several threads.
  if (o.strict)
    Log::SetSink([](bool error, std::string_view line) {
      if (error) ++errorLines;
      std::string text = error ? "ERROR: " : "";
      text.append(line).push_back('\n');
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    });

  // Headless runs repeat exactly: random variants are drawn from a fixed seed.
  Random::Seed(o.seed);
  Backends backends;
  backends.host = std::make_shared<DesktopHost>(settings.externalStorage);
  // A script or a frame count runs headless on the virtual clock; so does a
  // machine without a display.
  bool scripted = !o.script.empty() || o.frames >= 0;
  std::unique_ptr<DesktopPlay> desktop;
  try {
    desktop = LoadDesktopModule().openDesktop(DesktopOptions{o.headless || scripted, o.fullscreen, o.background,
                                                             o.record, o.recordEvery, settings.externalStorage,
                                                             o.content});
  } catch (const std::exception& e) {
    std::cerr << "quandelle play: " << e.what() << '\n';
    return 1;
  }
  // A camera: the pages are found in its pictures, not by a script. A window
  // opened without one takes the first camera device there is, else the
  // synthetic camera over the book's pages, so that a page is found and its
  // actor shown; a headless run without one is driven by its script.
  const std::string camera = o.camera.empty() && desktop->HasWindow() ? kAutoCamera : o.camera;
  std::string cameraNotice;
  if (!camera.empty()) {
    try {
      // The desktop's renderer draws each frame the tracker processed behind
      // the scene.
      DesktopPlay* shown = desktop.get();
      // The callback holds a plain pointer. desktop is declared before the engine and so destroyed
      // after it, which keeps the pointer valid for as long as the engine runs.
      CameraPlayOptions options{camera, o.calibration, o.content, o.book, desktop->HasWindow(), o.seed,
                                [shown](const CameraFrame& frame) { shown->ShowCameraFrame(frame); }};
      options.fps = o.cameraFps;
      cameraNotice = LoadVisionModule().applyCameraOption(options, backends);
    } catch (const std::exception& e) {
      std::cerr << "quandelle play: --camera " << camera << ": " << e.what() << '\n';
      return 1;
    }
  }
  // Must come before the engine, which takes the backends by move; from then on they are reached
  // through GetBackends. Fill replaces the host set above, and adds a clock, renderer or sound
  // device only where the desktop has one.
  desktop->Fill(backends);
  Engine engine(std::move(backends));
  // On screen and in the log ("toast: ...").
  if (!cameraNotice.empty()) engine.GetBackends().host->Call("toastMessage", {cameraNotice});
  desktop->Attach(engine);
  SceneOptions scenes;
  scenes.book = o.book;
  scenes.menu = o.menu;
  RegisterScenes(engine, scenes);
  engine.StartWith(kStartScene);
  if (desktop->HasWindow()) {
    desktop->Run(engine);
    // Waits while the engine and the desktop still exist, since leaving the function destroys
    // both.
    BackgroundWork::WaitIdle();
    return 0;
  }

  HeadlessDriver driver(engine);
  ScenarioRunner runner(driver);
  AddARSceneWords(runner);
  int rc = 0;
  if (!o.script.empty()) rc = runner.Run(script, o.script);
  // A failed script runs no further frames. With neither --script nor --frames, 150 are run;
  // --script alone adds none, and --script with --frames 20 adds 20.
  if (rc == 0 && (o.frames >= 0 || o.script.empty())) runner.RunFrames(o.frames >= 0 ? o.frames : 150);
  // Comes before the error count is read, so that lines logged by background work are included.
  BackgroundWork::WaitIdle();
  // A script that failed keeps its own exit code.
  if (o.strict && rc == 0 && errorLines > 0) {
    std::cerr << "quandelle play: " << errorLines << " error line" << (errorLines == 1 ? "" : "s")
              << " logged (--strict)\n";
    rc = 1;
  }
  return rc;
}

const CommandRegistration registration{{
    "play",
    "Run the app: the start scene, the AR scene and the book",
    [](CLI::App& sub) -> std::function<int()> {
      // CLI11 writes into these fields after this function has returned, so they live in a shared
      // object that the returned closure keeps alive.
      auto o = std::make_shared<PlayOptions>();
      sub.add_flag("--headless", o->headless, "No window: run frames on the virtual clock");
      sub.add_flag("--fullscreen", o->fullscreen, "Open the window full screen");
      sub.add_option("--background", o->background, "Picture shown behind the scene (PNG or JPEG) instead of a plain colour");
      sub.add_option("--record", o->record, "Write drawn frames as PNG files into this folder");
      sub.add_option("--record-every", o->recordEvery, "Record every Nth frame (default 1)")->check(CLI::PositiveNumber);
      sub.add_option("--content", o->content, "Content root holding Data/ (default: the demo installed with the program)");
      sub.add_option("--book", o->book, "Book to open instead of Akonglong");
      sub.add_option("--script", o->script, "Scenario script to run (docs/scenario.md)");
      sub.add_option("--frames", o->frames, "Frames to run (after the script; default 150 without one)");
      sub.add_option("--data", o->data, "Persistent data folder (default: ~/.local/share/quandelle)");
      sub.add_option("--server", o->server, "Content server base address");
      AddCaFileOption(sub, o->caFile);
      sub.add_flag("--menu", o->menu, "Open the category menu after start-up instead of the AR scene");
      sub.add_flag("--update", o->update, "Turn the content update on: a book chosen in the menu is brought up to date first");
      sub.add_option("--storage", o->storage, "Folder reported as external storage (default: ~/Pictures)");
      sub.add_option("--platform", o->platform, "Platform to run as: editor, android, iphone, other")
          ->check(CLI::IsMember({"editor", "android", "iphone", "other"}));
      sub.add_option("--package", o->package, "Android: the package file whose !/assets is the content");
      sub.add_option("--log", o->logFile, "Also append the log to this file");
      sub.add_option("--seed", o->seed, "Seed of the random numbers (default 1)");
      sub.add_flag("--strict", o->strict, "Exit with 1 when any error line was logged");
      sub.add_option("--camera", o->camera,
                     "Find the pages in a camera's pictures: a device (/dev/video0), a video file, a folder of "
                     "pictures, synthetic (the book's pages on a virtual table) or auto (the first camera "
                     "device, else synthetic: what a window uses without --camera)");
      sub.add_option("--calibration", o->calibration, "The camera's calibration (OpenCV FileStorage with camera_matrix)");
      sub.add_option("--camera-fps", o->cameraFps,
                     "Pictures a second of a folder, video file or synthetic camera (default 30; a device keeps its own)")
          ->check(CLI::PositiveNumber);
      return [o] {
        // Looked up at run time and only when needed: InstalledDemoRoot throws when there is no
        // demo, which must not stop a run that names its own --content.
        if (o->content.empty()) o->content = InstalledDemoRoot();
        return Play(*o);
      };
    }}};

}  // namespace
}  // namespace quandelle::cli
