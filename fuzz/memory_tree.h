// SPDX-License-Identifier: MIT
// A tree of files in memory for the packer's core, and a folder that keeps
// what the reader writes: a pack made and read back with no file system.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pack/output_folder.h"
#include "pack/pack_plan.h"

namespace fuzz {

class MemoryTree : public pack::Tree {
 public:
  struct Node {
    Kind kind = Kind::kFile;
    std::string data;
    bool is_out = false;
    std::uint64_t size = 0;   // where it is not the data's: a file too large to hold
    bool unreadable = false;  // list() of its folder fails at it
  };
  // Adds a node at `path` and the folders on its way.
  void add(const std::string& path, Node node) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      nodes_[path.substr(0, slash)] = Node{Kind::kFolder, {}, false, 0};
    }
    if (node.size == 0) node.size = node.data.size();
    nodes_[path] = std::move(node);
  }
  void file(const std::string& path, std::string data) {
    add(path, Node{Kind::kFile, std::move(data)});
  }
  void folder(const std::string& path) { add(path, Node{Kind::kFolder, {}}); }
  // `alias` another name of the node at `path`, as a short (8.3) name is on
  // Windows: look() and list() reach it by either.
  void short_name(const std::string& alias, const std::string& path) { aliases_[alias] = path; }
  const std::string& data(const std::string& path) const { return nodes_.at(path).data; }

  bool look(const std::string& path, Entry* entry, std::string* error) override {
    if (path.empty()) {
      *entry = Entry{{}, Kind::kFolder, 0, false, true, {}, {}};
      return true;
    }
    const std::string real = resolved(path);
    const auto it = nodes_.find(real);
    if (it == nodes_.end()) {
      *error = "No such file or directory";
      return false;
    }
    *entry = entry_of(real, it->second);
    if (real != path) entry->long_name = real;
    return true;
  }

  // The entries in the reverse of byte order: never the order a pack needs.
  bool list(const std::string& given, std::vector<Entry>* entries, std::string* error) override {
    const std::string path = resolved(given);
    if (!path.empty() && nodes_.count(path) == 0) {
      *error = "No such file or directory";
      return false;
    }
    const std::string prefix = path.empty() ? "" : path + "/";
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
      const std::string& p = it->first;
      if (p.compare(0, prefix.size(), prefix) != 0 || p.size() == prefix.size()) continue;
      if (p.find('/', prefix.size()) != std::string::npos) continue;
      entries->push_back(entry_of(p.substr(prefix.size()), it->second));
      if (it->second.unreadable) {
        *error = "Permission denied";
        return false;
      }
    }
    return true;
  }

 private:
  static Entry entry_of(const std::string& path, const Node& n) {
    const std::size_t slash = path.rfind('/');
    return Entry{slash == std::string::npos ? path : path.substr(slash + 1),
                 n.kind,
                 n.size,
                 n.is_out,
                 true,
                 {},
                 {}};
  }
  // `path` with an alias at its start made the name it stands for.
  std::string resolved(const std::string& path) const {
    for (const auto& [alias, real] : aliases_) {
      if (path.compare(0, alias.size(), alias) == 0 &&
          (path.size() == alias.size() || path[alias.size()] == '/')) {
        return real + path.substr(alias.size());
      }
    }
    return path;
  }
  std::map<std::string, Node> nodes_;
  std::map<std::string, std::string> aliases_;
};

// Takes every name and keeps each item's data, in the order written.
class RecordingFolder : public pack::OutputFolder {
 public:
  struct Name : pack::Target {
    std::string name;
  };
  pack::Written create(pack::Target& target, const pack::ItemData& data) override {
    written.emplace_back(static_cast<Name&>(target).name,
                         data.size == 0 ? std::string() : std::string(data.bytes, data.size));
    return pack::Written::kOk;
  }
  std::vector<std::pair<std::string, std::string>> written;

 protected:
  std::unique_ptr<pack::Target> look_up(const std::string& name, pack::NativeFile,
                                        pack::Refusal*) override {
    auto target = std::make_unique<Name>();
    target->name = name;
    return target;
  }
};

// The pack of planned items, as the packer lays it out, with the data from
// the tree.
inline std::string pack_bytes(const std::vector<pack::PlannedItem>& items, const MemoryTree& tree) {
  std::string out;
  pack::append_pack_header(items.size(), &out);
  for (const pack::PlannedItem& item : items) {
    pack::append_item_head(item, &out);
    out += tree.data(item.name);
  }
  return out;
}

}  // namespace fuzz
