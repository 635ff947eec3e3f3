/*
 * Builds the target list as an XML document in memory, saves it under a temporary name and renames
 * that over the destination, so a reader of the path does not meet a half-written list.
 */
#include "platform/vision/target_list.h"

#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

namespace quandelle::vision {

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
      // Six significant digits drop binary rounding noise: 0.29700001 is written as 0.297.
      std::ostringstream text;
      text.precision(6);
      text << value;
      node.append_attribute(attribute) = text.str().c_str();
    }
  }
  // Beside the destination, so the rename stays within one folder and need not copy between file
  // systems.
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
