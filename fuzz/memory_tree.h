// SPDX-License-Identifier: MIT
// A tree of files in memory for the packer's core, and a folder that keeps
// what the reader writes: a pack made and read back with no file system.
#pragma once

#include <cstdint>
#include <functional>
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
    std::string data;  // a link's: the name it leads to, from the tree's top
    bool is_out = false;
    std::uint64_t size = 0;   // where it is not the data's: a file too large to hold
    bool unreadable = false;  // list() of its folder fails at it
    std::uint64_t id = 0;     // given by add()
  };
  // Adds a node at `path` and the folders on its way.
  void add(const std::string& path, Node node) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      Node& on_way = nodes_[path.substr(0, slash)];
      if (on_way.kind != Kind::kFolder || on_way.id == 0) {
        on_way = Node{Kind::kFolder, {}, false, 0};
        on_way.id = ++ids_;
      }
    }
    if (node.size == 0) node.size = node.data.size();
    node.id = ++ids_;
    nodes_[path] = std::move(node);
  }
  void file(const std::string& path, std::string data) {
    add(path, Node{Kind::kFile, std::move(data)});
  }
  void folder(const std::string& path) { add(path, Node{Kind::kFolder, {}}); }
  // A symbolic link at `path` to `target`, a name from the tree's top.
  void link(const std::string& path, const std::string& target) {
    add(path, Node{Kind::kLink, target});
  }
  // `alias` another name of the node at `path`, as a short (8.3) name is on
  // Windows: look() and list() reach it by either.
  void short_name(const std::string& alias, const std::string& path) { aliases_[alias] = path; }
  const std::string& data(const std::string& path) const {
    std::string real, error;
    return nodes_.at(followed(path, &real, &error) ? real : path).data;
  }
  // Called with the path given to each list(), before it is read: a test
  // changes the tree there, as another program may.
  std::function<void(const std::string&)> before_list;
  // How many times list() was called for each path given.
  std::map<std::string, int> listed;

  bool look(const std::string& path, Entry* entry, std::string* error) override {
    if (path.empty()) {
      *entry = Entry{{}, Kind::kFolder, 0, false, true, kTopId, {}};
      return true;
    }
    std::string real;
    if (!followed(path, &real, error)) return false;
    if (real.empty()) {
      *entry = Entry{{}, Kind::kFolder, 0, false, true, kTopId, {}};
      return true;
    }
    *entry = entry_of(real, nodes_.at(real));
    const std::string named = resolved(path);
    if (named != path) entry->long_name = named;
    return true;
  }

  // The entries in the reverse of byte order: never the order a pack needs.
  bool list(const std::string& given, std::vector<Entry>* entries, pack::FileId* folder,
            std::string* error) override {
    ++listed[given];
    if (before_list) before_list(given);
    std::string path;
    if (!followed(given, &path, error)) return false;
    if (!path.empty() && nodes_.at(path).kind != Kind::kFolder) {
      *error = "Not a directory";
      return false;
    }
    *folder = path.empty() ? kTopId : id_of(nodes_.at(path));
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
  static constexpr pack::FileId kTopId{1, 0, true, false};
  static pack::FileId id_of(const Node& n) { return pack::FileId{1, n.id, true, false}; }
  static Entry entry_of(const std::string& path, const Node& n) {
    const std::size_t slash = path.rfind('/');
    const bool has_id = n.kind == Kind::kFile || n.kind == Kind::kFolder;
    return Entry{slash == std::string::npos ? path : path.substr(slash + 1),
                 n.kind,
                 n.size,
                 n.is_out,
                 true,
                 has_id ? id_of(n) : pack::FileId{},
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
  // The name of the node that `path` leads to, every link on its way and at
  // its end followed, as the system follows them: at most 40.
  bool followed(const std::string& path, std::string* real, std::string* error) const {
    std::string rest = resolved(path);
    real->clear();
    int hops = 0;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string part = rest.substr(0, slash);
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      if (part.empty()) continue;
      const std::string next = real->empty() ? part : *real + "/" + part;
      const auto it = nodes_.find(next);
      if (it == nodes_.end()) {
        *error = "No such file or directory";
        return false;
      }
      if (it->second.kind != Kind::kLink) {
        *real = next;
        continue;
      }
      if (++hops > 40) {
        *error = "Too many levels of symbolic links";
        return false;
      }
      // Its target, then what is left of the path, from the top.
      rest = rest.empty() ? it->second.data : it->second.data + "/" + rest;
      real->clear();
    }
    return true;
  }
  std::map<std::string, Node> nodes_;
  std::map<std::string, std::string> aliases_;
  std::uint64_t ids_ = 0;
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
