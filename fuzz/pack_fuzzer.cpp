// SPDX-License-Identifier: MIT
// Trees made from the input packed in memory by the packer's core and read
// back by the reader: every pack the core lays out gives back its files, in
// byte order of their names, each once and with its bytes; and a stub the
// core takes is one the reader's search finds the pack behind.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/memory_tree.h"
#include "fuzz/properties.h"
#include "pack/pack_reader.h"

namespace {

// Reads the input as records: a kind, a name, and for a file its data.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ == end_; }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::string bytes(std::size_t n) {
    const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), take);
    p_ += take;
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t flags = in.byte();
  pack::Rules rules;
  rules.allow_unportable = (flags & 1) != 0;
  rules.high_bytes_unportable = (flags & 2) != 0;
  rules.backslash_is_a_character = (flags & 4) != 0;
  const std::string stub = in.bytes(in.byte() % 40);
  // Links followed, loops among them; names left out by a pattern.
  pack::Walk walk;
  walk.follow_links = (flags & 8) != 0;
  if ((flags & 16) != 0) walk.exclude.push_back(in.bytes(in.byte() % 8));
  fuzz::MemoryTree tree;
  std::vector<std::string> paths = {""};
  std::vector<std::string> named;
  while (!in.done()) {
    const std::uint8_t kind = in.byte();
    const std::string name = in.bytes(in.byte() % 24);
    std::string stored;
    pack::Problem ignored;
    if (!pack::normalise_path(name, !rules.backslash_is_a_character, &stored, &ignored) ||
        stored.empty()) {
      continue;
    }
    // Mostly files; now and then a folder, which may stay empty, or
    // something a pack cannot hold.
    if (kind % 16 == 2) {
      paths.push_back(stored);  // a PATH of its own, beside the whole tree
    } else if (kind % 8 == 0) {
      tree.folder(stored);
    } else if (kind % 16 == 1) {
      tree.add(stored, fuzz::MemoryTree::Node{pack::Tree::Kind::kFifo, {}});
    } else if (kind % 16 == 3 && !named.empty()) {
      // To a name made before, or its folder: a loop now and then.
      const std::string& to = named[in.byte() % named.size()];
      tree.link(stored, kind % 32 == 3 ? to.substr(0, to.rfind('/') + 1) : to);
    } else {
      tree.file(stored, in.bytes(kind % 64));
    }
    named.push_back(stored);
  }
  pack::Gathered gathered;
  pack::Problem problem;
  if (!pack::gather(tree, paths, &gathered, &problem, walk)) return 0;
  if (!pack::plan(&gathered.items, rules, &problem)) {
    fuzz::require(!problem.reason.empty(), "a refusal without its reason");
    return 0;
  }
  for (std::size_t i = 1; i < gathered.items.size(); ++i) {
    fuzz::require(gathered.items[i - 1].name < gathered.items[i].name, "items out of byte order");
  }
  const std::string packed = fuzz::pack_bytes(gathered.items, tree);
  fuzz::require(packed.size() == pack::pack_size(gathered.items),
                "the size laid out is not the pack's");
  std::string reason;
  const bool behind_stub = pack::stub_fits(stub, packed.substr(0, pack::kHeaderSize), &reason);
  if (!behind_stub) {
    // Refused only where the search would take another place.
    pack::MemoryStream refused(stub + packed);
    const pack::Location elsewhere = pack::find_pack(refused);
    fuzz::require(elsewhere.found() && elsewhere.offset < stub.size(), "a stub refused in vain");
  }
  const std::string file = behind_stub ? stub + packed : packed;
  pack::MemoryStream stream(file);
  fuzz::LineRecorder report;
  pack::PackHeader header;
  fuzz::require(
      pack::locate_pack(stream, pack::PackPath{"p", {}}, report, &header) == pack::Status::kOk,
      "the pack not found");
  fuzz::require(stream.position() == (behind_stub ? stub.size() : 0) + pack::kHeaderSize,
                "the pack found elsewhere than behind its stub");
  fuzz::require(header.item_count == gathered.items.size(), "the item count");
  fuzz::RecordingFolder folder;
  pack::ItemBuffer buffer;
  for (std::uint32_t i = 0; i < header.item_count; ++i) {
    fuzz::require(pack::extract_item(stream, i + 1, report, buffer, folder) == pack::Status::kOk,
                  "an item not read back");
  }
  for (std::size_t i = 0; i < gathered.items.size(); ++i) {
    fuzz::require(folder.written[i].first == gathered.items[i].name, "a name not read back");
    fuzz::require(folder.written[i].second == tree.data(gathered.items[i].name),
                  "data not read back");
  }
  return 0;
}
