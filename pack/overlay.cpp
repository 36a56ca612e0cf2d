// SPDX-License-Identifier: MIT
#include "pack/overlay.h"

#include <cstring>
#include <functional>

namespace pack {

namespace {

std::uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

std::uint32_t NameTable::find(std::string_view name) const {
  if (slots_.empty()) return 0;
  const std::uint64_t hash = hash_of(name);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.value == 0) return 0;
    if (slot.hash == hash && name_at(slot) == name) return slot.value;
  }
}

void NameTable::put(std::string_view name, std::uint32_t value) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::uint64_t hash = hash_of(name);
  std::size_t i = hash & mask_;
  while (slots_[i].value != 0 && !(slots_[i].hash == hash && name_at(slots_[i]) == name)) {
    i = (i + 1) & mask_;
  }
  Slot& slot = slots_[i];
  if (slot.value == 0) {
    ++used_;
    slot.hash = hash;
    slot.at = names_.size();
    slot.size = static_cast<std::uint32_t>(name.size());
    names_.append(name);
  }
  slot.value = value;
}

std::string_view NameTable::name_at(const Slot& slot) const {
  return std::string_view(names_).substr(slot.at, slot.size);
}

void NameTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 1024 : 2 * slots_.size());
  slots.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& slot : slots) {
    if (slot.value == 0) continue;
    std::size_t i = slot.hash & mask_;
    while (slots_[i].value != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

namespace {

// A folder's identity as the beginning of a key: fixed in length, so that
// the parts behind it, each after a NUL that no name holds, stay apart.
std::string identity_key(const FolderId& id) {
  char bytes[2 * sizeof(std::uint64_t)];
  std::memcpy(bytes, &id.volume, sizeof id.volume);
  std::memcpy(bytes + sizeof id.volume, &id.file, sizeof id.file);
  return std::string(bytes, sizeof bytes);
}

}  // namespace

Verdict Overlay::judge(const std::string& name) {
  Verdict v;
  v.why = judge_name(name);
  if (v.why != Refusal::kNone) return v;
  const std::vector<NamePart> parts = folder_.parts(name);
  if (parts.empty()) {
    v.why = folder_.judge(name);
    return v;
  }
  if (working_.empty()) working_ = identity_key(folder_.follow("").id);
  // Each folder on the way is followed to what it is; one that does not
  // exist yet is known by its place: the identity of its folder and its key
  // there, as is the name itself in the last folder.
  std::string at = working_;
  std::string real;
  std::size_t missing = parts.size();  // the first folder on the way that does not exist
  bool blocked = false;                // no folder can stand on the way
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at += '\0';
    at += parts[i].key;
    // An earlier item's file where this one needs a folder.
    if (files_.find(at) != 0) {
      v.why = Refusal::kNoFolder;
      return v;
    }
    if (i > 0) real += folder_.separator();
    real += parts[i].real;
    const bool planned = folders_.find(at) != 0;
    if (missing == parts.size() && !planned) {
      const Standing s = folder_.follow(real);
      // An earlier item's file over a link the way passes through.
      for (const LinkEntry& link : s.links) {
        if (files_.find(identity_key(link.folder) + '\0' + link.key) != 0) {
          v.why = Refusal::kNoFolder;
          return v;
        }
      }
      if (s.what == AtName::kFolder) {
        at = identity_key(s.id);
        continue;
      }
      if (s.what == AtName::kOther) {
        blocked = true;  // a file or a device stands there
        break;
      }
    }
    if (missing == parts.size()) missing = i;
    if (!planned) {
      v.folders.push_back(real);
      v.folder_keys.push_back(at);
    }
  }
  at += '\0';
  at += parts.back().key;
  // A folder made for an earlier item where this one would be a file.
  if (!blocked && folders_.find(at) != 0) {
    v.why = Refusal::kNotReplaceable;
    return v;
  }
  v.why = folder_.judge(name);
  // Accepted once the missing folders are made, where each can be; never
  // for a name refused as it is, folders or not.
  if (v.why == Refusal::kNoFolder && folders_made_ && !blocked && missing < parts.size() &&
      parts.back().fits) {
    bool makable = true;
    for (std::size_t i = missing; i + 1 < parts.size(); ++i)
      makable = makable && parts[i].folder_ok;
    if (makable) v.why = Refusal::kNone;
  }
  if (v.why != Refusal::kNone || !folders_made_) {
    v.folders.clear();
    v.folder_keys.clear();
  }
  if (v.why == Refusal::kNone) {
    v.keyed = true;
    v.key = std::move(at);
    v.replaces = files_.find(v.key);
  }
  return v;
}

void Overlay::made(const Verdict& v, std::uint32_t k) {
  if (v.keyed) files_.put(v.key, k);
  for (const std::string& key : v.folder_keys) folders_.put(key, 1);
}

}  // namespace pack
