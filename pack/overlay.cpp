// SPDX-License-Identifier: MIT
#include "pack/overlay.h"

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

Verdict Overlay::judge(const std::string& name) {
  Verdict v;
  v.why = judge_name(name);
  if (v.why != Refusal::kNone) return v;
  const std::vector<NamePart> parts = folder_.parts(name);
  // The key of each folder on the way, and last of the name itself.
  std::vector<std::string> keys;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '/';
    joined += parts[i].key;
    keys.push_back(joined);
  }
  if (!parts.empty()) {
    // An earlier item's file where this one needs a folder, or a folder
    // made for an earlier item where this one would be a file.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (files_.find(keys[i]) != 0) {
        v.why = Refusal::kNoFolder;
        return v;
      }
    }
    if (folders_.find(keys.back()) != 0) {
      v.why = Refusal::kNotReplaceable;
      return v;
    }
  }
  v.why = folder_.judge(name);
  if (v.why == Refusal::kNoFolder && folders_made_ && parts.size() > 1) {
    missing_folders(parts, keys, &v);
  }
  if (v.why == Refusal::kNone && !parts.empty()) {
    v.keyed = true;
    v.key = keys.back();
    v.replaces = files_.find(v.key);
  }
  return v;
}

void Overlay::made(const Verdict& v, std::uint32_t k) {
  if (v.keyed) files_.put(v.key, k);
  for (const std::string& key : v.folder_keys) folders_.put(key, 1);
}

// The folders on the way that do not exist yet, where each of them can be
// made: then the name would be accepted once they are.
void Overlay::missing_folders(const std::vector<NamePart>& parts,
                              const std::vector<std::string>& keys, Verdict* v) {
  // Refused as it is, folders or not.
  if (!parts.back().fits) return;
  std::string real;
  bool missing = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) real += folder_.separator();
    real += parts[i].real;
    const bool planned = folders_.find(keys[i]) != 0;
    if (!missing && !planned) {
      switch (folder_.what_is_at(real)) {
        case AtName::kFolder:
          continue;
        case AtName::kNothing:
          break;
        case AtName::kOther:
          return;  // a file or a device stands there
      }
    }
    missing = true;
    if (!parts[i].folder_ok) return;
    if (!planned) {
      v->folders.push_back(real);
      v->folder_keys.push_back(keys[i]);
    }
  }
  if (missing) v->why = Refusal::kNone;
}

}  // namespace pack
