#include "platform/vision/target_list.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <set>
#include <sstream>

namespace quandelle::vision {

std::vector<TargetDefinition> ReadTargetListFile(const std::string& path) {
  auto fail = [&](const std::string& cause) { return TrackerError(path + ": " + cause); };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw fail("no such file");
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed) throw fail(std::string("not well-formed XML (") + parsed.description() + ")");
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "targets") throw fail("the root element is not <targets>");
  std::vector<TargetDefinition> targets;
  std::set<std::string> names;
  for (pugi::xml_node node : root.children("target")) {
    TargetDefinition t;
    t.name = node.attribute("name").value();
    if (t.name.empty()) throw fail("a target has no name");
    if (!names.insert(t.name).second) throw fail("target \"" + t.name + "\" is listed twice");
    for (auto [attribute, field] : {std::pair{"width", &t.width}, std::pair{"height", &t.height}}) {
      const char* text = node.attribute(attribute).value();
      char* end = nullptr;
      errno = 0;
      float v = std::strtof(text, &end);
      if (!*text || *end || errno || !std::isfinite(v) || v <= 0)
        throw fail("target \"" + t.name + "\": " + attribute + " \"" + text + "\" is not a positive number");
      *field = v;
    }
    targets.push_back(std::move(t));
  }
  if (targets.empty()) throw fail("lists no targets");
  return targets;
}

void WriteTargetListFile(const std::string& path, const std::vector<TargetDefinition>& targets) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  doc.append_child(pugi::node_comment).set_value(" Made by quandelle dataset build; sizes in metres. ");
  pugi::xml_node root = doc.append_child("targets");
  for (const TargetDefinition& t : targets) {
    pugi::xml_node node = root.append_child("target");
    node.append_attribute("name") = t.name.c_str();
    for (auto [attribute, value] : {std::pair{"width", t.width}, std::pair{"height", t.height}}) {
      std::ostringstream text;
      text.precision(6);
      text << value;
      node.append_attribute(attribute) = text.str().c_str();
    }
  }
  const std::string temporary = path + ".part";
  if (!doc.save_file(temporary.c_str(), "  ", pugi::format_default, pugi::encoding_utf8))
    throw TrackerError("cannot write " + temporary);
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw TrackerError("cannot replace " + path + ": " + ec.message());
  }
}

}  // namespace quandelle::vision
