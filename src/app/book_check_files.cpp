// The book checker, files: the actor folders, sounds and model packages the
// player asks for, found in their folders as named and loading.
#include <algorithm>

#include "app/book_checker.h"
#include "content/actor_rules.h"
#include "platform/media/audio.h"

namespace quandelle::book_check {

// Reads a folder once and keeps the sorted names for later calls. Find relies on the sorting for
// its binary search. A folder that cannot be opened gives an empty list, which is kept too.
const std::vector<std::string>& Checker::Listing(const fs::path& folder) {
  auto it = listings_.find(folder);
  if (it != listings_.end()) return it->second;
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms of the constructor and of increment report failure through ec instead of
  // throwing. An error halfway ends the loop with the names read so far.
  for (fs::directory_iterator i(folder, ec), end; !ec && i != end; i.increment(ec))
    names.push_back(i->path().filename().string());
  std::sort(names.begin(), names.end());
  return listings_[folder] = std::move(names);
}

// Looks for an exact name, then one that differs only in case, then a similar one. Comparing with
// the listed names shows a difference in case even where the file system would ignore it. A name
// may include subfolders: "a/b.mp3" is looked up as "b.mp3" in folder/a.
Found Checker::Find(const fs::path& folder, const std::string& name, const std::set<std::string>& taken) {
  const fs::path relative(name);
  const fs::path parent = folder / relative.parent_path();
  const std::string leaf = relative.filename().string();
  const auto& names = Listing(parent);
  Found found;
  if (std::binary_search(names.begin(), names.end(), leaf)) {
    found.kind = Found::Exact;
    return found;
  }
  for (const auto& n : names)
    if (LowerCase(n) == LowerCase(leaf)) {
      found.kind = Found::CaseDiffers;
      found.actualName = n;
      return found;
    }
  // Files in taken are already asked for by name, so they are not offered as misspellings of the
  // missing one.
  std::vector<std::string> free;
  for (const auto& n : names)
    if (!taken.count(n)) free.push_back(n);
  if (auto near = NearMiss(leaf, free)) found.nearName = *near;
  return found;
}

// Turns the result of Find into advice. A difference in case is certain enough to replace the
// general advice, while a similar name is only a guess and is put in front of it.
std::string Checker::FileTodo(const Found& found, const std::string& name, const std::string& otherwise) const {
  if (found.kind == Found::CaseDiffers)
    return "rename " + Quoted(found.actualName) + " to " + Quoted(fs::path(name).filename().string()) +
           ": file names are case-sensitive";
  if (!found.nearName.empty()) return "did you mean " + Quoted(found.nearName) + "? " + otherwise;
  return otherwise;
}

bool Checker::CheckFolder(const ARActor& actor, const std::string& label, size_t at,
                          const std::set<std::string>& taken) {
  // actor.path must begin with dir_ and end in a slash. With dir_ "book/" and the path
  // "book/Cat/", folder is "Cat/" for the message and name is "Cat" for the lookup.
  const std::string folder = actor.path.substr(dir_.size());
  const std::string name = folder.substr(0, folder.size() - 1);
  const Found found = Find(dir_, name, taken);
  // The listing holds files as well as folders, so a plain file with the right name must still be
  // refused here.
  if (found.kind == Found::Exact && fs::is_directory(actor.path)) return true;
  InSet(CheckSeverity::Error, at, label + ": its folder " + Quoted(folder) + " is missing",
        FileTodo(found, name, "make it and put the actor's model package and sounds in it"));
  return false;
}

void Checker::CheckSounds(const ARActor& a, const std::string& label, const ActorPlaces& at) {
  // Places are collected first and files checked afterwards, because RequireSound needs the names
  // of all the sounds.
  std::vector<std::pair<ActorSound, size_t>> sounds;  // with the offset of the markup that names it
  for (ActorSound& sound : ActorSounds(a)) {
    const auto rule = static_cast<size_t>(sound.slot.index);
    size_t offset = at.element;
    if (sound.slot.record == SoundSlot::Record::TapRule) {
      // A rule without a recorded place in the markup is left out, as there is no offset to report
      // it at. Sounds that belong to no rule keep the offset of the actor's element.
      if (rule >= at.fingers.size()) continue;
      offset = at.fingers[rule];
    } else if (sound.slot.record == SoundSlot::Record::StepRule) {
      if (rule >= at.states.size()) continue;
      offset = at.states[rule];
    }
    sounds.emplace_back(std::move(sound), offset);
  }
  // Must be complete before the first RequireSound call; otherwise a missing sound could be
  // matched with a file that a later rule uses.
  std::set<std::string> taken;
  for (const auto& [sound, offset] : sounds) taken.insert(sound.file);
  for (const auto& [sound, offset] : sounds) RequireSound(a, label, sound.file, sound.role, offset, taken);
}

void Checker::RequireSound(const ARActor& actor, const std::string& label, const std::string& file,
                           const std::string& role, size_t at, const std::set<std::string>& taken) {
  const std::string folder = actor.path.substr(dir_.size());
  const Found found = Find(actor.path, file, taken);
  if (found.kind != Found::Exact) {
    InSet(CheckSeverity::Error, at, label + " loads " + folder + file + ", " + role + ", which is missing",
          FileTodo(found, file, "add it (mp3)"));
    return;
  }
  const std::string path = actor.path + file;
  // A file named by several rules is read and decoded once, so its fault is reported once. A
  // missing file returns earlier and is reported at every place that names it.
  if (!decoded_.insert(path).second) return;
  std::string error;
  auto bytes = ReadWhole(path, error);
  if (!bytes) {
    AtFile(CheckSeverity::Error, path, "cannot be read: " + error, "make it readable");
    return;
  }
  try {
    // The clip itself is dropped; what counts is whether decoding throws.
    AudioClip::FromMp3(std::vector<uint8_t>(bytes->begin(), bytes->end()), file);
  } catch (const std::exception& e) {
    AtFile(CheckSeverity::Error, path, std::string("does not decode: ") + e.what(),
           "encode it again as mp3 (MPEG Layer III)");
  }
}

// Returns an instance of the package made in scene_, or nullptr when the file is missing or does
// not load. In both failures an error has been reported, by this call or an earlier one.
SceneObject* Checker::LoadModel(const ARActor& actor, const std::string& label, const std::string& file, size_t at) {
  const std::string folder = actor.path.substr(dir_.size());
  const Found found = Find(actor.path, file);
  if (found.kind != Found::Exact) {
    InSet(CheckSeverity::Error, at, label + ": model package " + folder + file + " is missing",
          FileTodo(found, file, "export the model as glTF binary (.glb) under that name"));
    return nullptr;
  }
  const std::string path = actor.path + file;
  auto known = packages_.find(path);
  // A package that fails to load is stored as a null pointer. Later requests for the same path
  // then return nullptr without reading the file or reporting it again.
  if (known == packages_.end()) {
    std::shared_ptr<ModelPackage> package;
    std::string error;
    if (auto bytes = ReadWhole(path, error)) {
      try {
        package = ModelPackage::FromBytes(std::vector<uint8_t>(bytes->begin(), bytes->end()), path);
      } catch (const std::exception& e) {
        error = e.what();
        // AtFile already gets the path, so a message that begins with it would name the file
        // twice.
        if (error.starts_with(path + ": ")) error = error.substr(path.size() + 2);
      }
    }
    if (!package) {
      AtFile(CheckSeverity::Error, path, "does not load: " + error,
             "export it again as glTF binary following docs/content-format.md, \"Model packages\"");
    }
    known = packages_.emplace(path, package).first;
  }
  if (!known->second) return nullptr;
  return &known->second->Instantiate(*scene_);
}

}  // namespace quandelle::book_check
