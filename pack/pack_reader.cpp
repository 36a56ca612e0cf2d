// SPDX-License-Identifier: MIT
#include "pack/pack_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pack/messages.h"
#include "pack/pack_search.h"

namespace pack {

namespace {

constexpr std::size_t kCarry = kHeaderSize - 1;
static_assert(sizeof(ViewSearch::header) == kHeaderSize, "a view hands on a whole header");

enum class Scan { kOn, kFound, kShort };

// Tests positions of the input in order, through mapped views where the
// input has them and else by reading it through a window whose last kCarry
// bytes carry over into the next read, so a header across two reads is
// still seen. Every position is tested once, whichever way.
class Searcher {
 public:
  explicit Searcher(InputStream& in) : in_(in) {}

  // Tests every position up to end - kHeaderSize that is not tested yet.
  // On kFound, `header` holds the bytes found at *hit.
  Scan to(std::uint64_t end, std::uint64_t* hit, unsigned char* header) {
    while (mapped_ && end > next_ && end - next_ >= kHeaderSize) {
      const std::uint64_t edge = (next_ / kScanView + 1) * kScanView;
      const std::uint64_t view_end = std::min(end, edge + kCarry);
      const ViewSearch view = in_.search_in_place(next_, view_end, find_pack_header);
      switch (view.end) {
        case Scanned::kFound:
          *hit = view.hit;
          std::memcpy(header, view.header, kHeaderSize);
          return Scan::kFound;
        case Scanned::kShort:
          return Scan::kShort;
        case Scanned::kNone:
          next_ = view_end - kCarry;
          break;
        case Scanned::kUnmapped:
          // Read from here on: a pipe, or a file system that cannot map.
          mapped_ = false;
          if (!jump(next_)) return Scan::kShort;
          break;
      }
    }
    if (mapped_) return Scan::kOn;
    if (!window_) {
      window_.reset(new (std::nothrow) unsigned char[kScanWindow]);
      if (!window_) return Scan::kShort;
    }
    while (base_ + have_ < end) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kScanWindow - have_, end - base_ - have_));
      const std::size_t got = in_.read(window_.get() + have_, want);
      have_ += got;
      if (const unsigned char* found = find_pack_header(window_.get(), window_.get() + have_)) {
        *hit = base_ + static_cast<std::uint64_t>(found - window_.get());
        std::memcpy(header, found, kHeaderSize);
        return Scan::kFound;
      }
      if (got != want) return Scan::kShort;
      if (have_ > kCarry) {
        std::memmove(window_.get(), window_.get() + have_ - kCarry, kCarry);
        base_ += have_ - kCarry;
        have_ = kCarry;
      }
    }
    return Scan::kOn;
  }

  // Goes on at `at`, past what lies between.
  bool jump(std::uint64_t at) {
    next_ = at;
    if (mapped_) return true;
    base_ = at;
    have_ = 0;
    return in_.position() == at || in_.seek(at);
  }

 private:
  InputStream& in_;
  bool mapped_ = true;
  std::uint64_t next_ = 0;  // the first position a view has not tested
  std::unique_ptr<unsigned char[]> window_;
  std::uint64_t base_ = 0;  // file offset of window_[0]
  std::size_t have_ = 0;
};

std::uint64_t clamped(std::uint64_t offset, std::uint64_t least, std::uint64_t most) {
  return std::min(std::max(offset, least), most);
}

}  // namespace

Location find_pack(InputStream& in) {
  Location found;
  unsigned char first[kHeaderSize];
  const std::size_t first_got = in.read(first, kHeaderSize);
  if (first_got == 0) {
    found.where = Located::kEmpty;
    return found;
  }
  if (first_got < kHeaderSize) return found;
  if (is_pack_header(first)) {
    found.where = Located::kAtStart;
    found.header = decode_pack_header(first);
    return found;
  }

  found.where = Located::kUnsearchable;
  const std::optional<std::uint64_t> known = in.size();
  if (!known || !in.seek(0)) return found;
  const std::uint64_t length = *known;
  Searcher search(in);
  std::uint64_t pos = 0;  // the first position not tested yet
  // A hole reads as zeros, which never begin a header: the search goes past
  // it. Its first kCarry bytes are still tested, for a header that begins in
  // the data before it and ends with zero words inside it. The file system
  // is asked once at each hole's start and once at its end.
  std::uint64_t hole = clamped(in.hole_from(0), 0, length);
  while (length - pos >= kHeaderSize) {
    if (pos == hole) {
      const std::uint64_t data = clamped(in.data_from(hole), hole, length);
      if (data - hole > kCarry) {
        pos = data;
        if (!search.jump(data)) return found;
      }
      hole = clamped(in.hole_from(data), pos, length);
      if (hole == pos) hole = length;  // no hole where there is data
      continue;
    }
    unsigned char header[kHeaderSize];
    switch (search.to(std::min(hole + kCarry, length), &found.offset, header)) {
      case Scan::kFound:
        found.header = decode_pack_header(header);
        found.where = in.seek(found.offset + kHeaderSize) ? Located::kBehind : Located::kNotReached;
        return found;
      case Scan::kShort:
        return found;
      case Scan::kOn:
        pos = hole;
        break;
    }
  }
  found.where = Located::kNotAPack;
  return found;
}

Status locate_pack(InputStream& in, const PackPath& pack_path, Reporter& report,
                   PackHeader* header) {
  const Location found = find_pack(in);
  // A header found but not reached is still announced.
  if (found.where == Located::kBehind || found.where == Located::kNotReached) {
    report.out(messages::pack_found_at(found.offset));
  }
  switch (found.where) {
    case Located::kAtStart:
    case Located::kBehind:
      *header = found.header;
      return Status::kOk;
    case Located::kEmpty:
      report.err(messages::unreadable_pack(pack_path));
      return Status::kFailed;
    case Located::kNotAPack:
      report.err(messages::not_a_pack(pack_path));
      return Status::kFailed;
    case Located::kUnsearchable:
    case Located::kNotReached:
      break;
  }
  return Status::kFailed;
}

HeadRead read_item_head(InputStream& in, std::uint32_t k, ItemHead* head) {
  unsigned char raw[kHeaderSize];
  if (in.read(raw, kHeaderSize) != kHeaderSize || !is_item_header(raw)) {
    return HeadRead::kNotAnItem;
  }
  head->number = k;
  head->header = decode_item_header(raw);
  const ItemHeader& h = head->header;

  // The name is read up to its stored length whatever the file's length says:
  // that may be stale or unknown (a file still growing, a pipe), and the
  // length cap keeps the buffer small anyway.
  std::string& name = head->name;
  name.clear();
  bool have_name = h.name_length > 0 && h.name_length <= kMaxNameLength;
  if (have_name) {
    name.resize(h.name_length);
    have_name = in.read(name.data(), h.name_length) == h.name_length;
  }
  if (!have_name) return HeadRead::kUnreadableName;
  name.resize(std::strlen(name.c_str()));
  head->data_offset = in.position();
  return HeadRead::kOk;
}

Line head_failure_line(std::uint32_t k, HeadRead read) {
  switch (read) {
    case HeadRead::kNotAnItem:
      return messages::not_an_item(k);
    case HeadRead::kUnreadableName:
      return messages::unreadable_name(k);
    case HeadRead::kOk:
      break;
  }
  return Line();
}

namespace {

ItemOutcome ended(ItemEnd end, bool data_passed = true) {
  ItemOutcome outcome;
  outcome.end = end;
  outcome.data_passed = data_passed;
  return outcome;
}

ItemOutcome refused(Refusal why, bool data_passed) {
  ItemOutcome outcome = ended(ItemEnd::kRefused, data_passed);
  outcome.why = why;
  return outcome;
}

// Reads the item's data by from where it was left to its end; whether it
// was all there.
bool passed_to_end(InputStream& in, const ItemHead& head) {
  const std::uint64_t end = head.data_offset + head.header.data_size;
  char scratch[std::size_t{64} << 10];
  while (in.position() < end) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - in.position(), sizeof scratch));
    if (in.read(scratch, want) != want) return false;
  }
  return true;
}

}  // namespace

ItemOutcome take_item(InputStream& in, const ItemHead& head, ItemSink& sink) {
  const std::uint32_t size = head.header.data_size;
  const std::optional<std::uint64_t> left = in.remaining();
  const bool judged_first = left && *left >= size && sink.room_for(in, size);
  Refusal why = Refusal::kNone;
  if (judged_first && !sink.accept(in, head, &why)) return refused(why, false);
  switch (sink.take(in, head)) {
    case Fetch::kNoMemory:
      return ended(ItemEnd::kNoMemory, false);
    case Fetch::kShort:
      return ended(ItemEnd::kReadError, false);
    case Fetch::kOk:
      break;
  }
  const bool accepted = judged_first || sink.accept(in, head, &why);
  const Written written = accepted ? sink.finish(head) : Written::kCannotCreate;
  // Data read as it is written (from a pipe) is left part way where its file
  // could not be made or written, and not begun for a refused name: the rest
  // is read by, so that a short item is told as a read error here too, and a
  // refusal or a failed file only once the whole item has been read.
  if ((written == Written::kCannotCreate || written == Written::kKept) &&
      !passed_to_end(in, head)) {
    return ended(ItemEnd::kReadError, false);
  }
  if (!accepted) return refused(why, true);
  switch (written) {
    case Written::kReadError:
      return ended(ItemEnd::kReadError);
    case Written::kNoMemory:
      return ended(ItemEnd::kNoMemory);
    case Written::kCannotCreate:
      return ended(ItemEnd::kCannotCreate);
    case Written::kKept:
      return refused(Refusal::kKept, true);
    case Written::kOk:
      break;
  }
  return ended(ItemEnd::kWritten);
}

Line item_end_line(const ItemHead& head, const ItemOutcome& outcome) {
  switch (outcome.end) {
    case ItemEnd::kRefused:
    case ItemEnd::kCannotCreate:
      return messages::cannot_create(head.name);
    case ItemEnd::kNoMemory:
      return messages::no_memory(head.name, head.header.data_size);
    case ItemEnd::kReadError:
      return messages::read_error(head.name);
    case ItemEnd::kWritten:
      break;
  }
  return Line();
}

namespace {

// The unpacker's part: each item made into a file of the folder.
class UnpackSink : public ItemSink {
 public:
  UnpackSink(Reporter& report, ItemBuffer& buffer, OutputFolder& folder)
      : report_(report), buffer_(buffer), folder_(folder) {}

  bool room_for(InputStream& in, std::size_t n) override { return in.room_for(n, buffer_); }
  bool accept(InputStream& in, const ItemHead& head, Refusal* why) override {
    target_ = folder_.accept(head.name, in.native_file(), head.header.data_size, why);
    return target_ != nullptr;
  }
  Fetch take(InputStream& in, const ItemHead& head) override {
    report_.before_read(head.header.data_size);
    return in.fetch(head.header.data_size, buffer_, &data_);
  }
  Written finish(const ItemHead&) override { return folder_.create(*target_, data_); }

 private:
  Reporter& report_;
  ItemBuffer& buffer_;
  OutputFolder& folder_;
  std::unique_ptr<Target> target_;
  ItemData data_;
};

}  // namespace

Status extract_item(InputStream& in, std::uint32_t k, Reporter& report, ItemBuffer& buffer,
                    OutputFolder& folder) {
  // However the item ends, a large item's room is not held while the next one
  // is awaited.
  struct EndOfItem {
    ItemBuffer& buffer;
    ~EndOfItem() { buffer.end_item(); }
  } end_of_item{buffer};
  ItemHead head;
  if (const HeadRead read = read_item_head(in, k, &head); read != HeadRead::kOk) {
    report.err(head_failure_line(k, read));
    return Status::kFailed;
  }
  report.out(messages::extracting(head.name, head.header.data_size));
  UnpackSink sink(report, buffer, folder);
  const ItemOutcome outcome = take_item(in, head, sink);
  if (outcome.end == ItemEnd::kWritten) return Status::kOk;
  report.err(item_end_line(head, outcome));
  return Status::kFailed;
}

}  // namespace pack
