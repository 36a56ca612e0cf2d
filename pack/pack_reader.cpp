// SPDX-License-Identifier: MIT
#include "pack/pack_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pack/pack_search.h"

namespace pack {

namespace {

Status fail(Reporter& report, const Line& line) {
  report.err(line);
  return Status::kFailed;
}

}  // namespace

Status locate_pack(InputStream& in, const PackPath& pack_path, Reporter& report,
                   PackHeader* header) {
  unsigned char first[kHeaderSize];
  const std::size_t first_got = in.read(first, kHeaderSize);
  if (first_got == 0) {
    return fail(report, Line("Unable to open ").path(pack_path).text(": read error\n"));
  }
  const Line not_a_pack = Line().path(pack_path).text(" isn't a pack file\n");
  if (first_got < kHeaderSize) return fail(report, not_a_pack);
  if (is_pack_header(first)) {
    *header = decode_pack_header(first);
    return Status::kOk;
  }

  // Scan the file through a window whose last kHeaderSize - 1 bytes carry over
  // into the next read, so a header across two reads is still seen.
  const std::optional<std::uint64_t> length = in.size();
  if (!length || !in.seek(0)) return Status::kFailed;
  std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[kScanWindow]);
  if (!window) return Status::kFailed;
  constexpr std::size_t kCarry = kHeaderSize - 1;
  std::uint64_t base = 0;  // file offset of window[0]
  std::size_t have = 0;
  while (base + have < *length) {
    const std::uint64_t next = base + have;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kScanWindow - have, *length - next));
    // A hole reads as zeros, which never begin a header: the search goes past
    // it. Its first kCarry bytes are still read, for a header that begins in
    // the data before it and ends with zero words inside it.
    const std::uint64_t data = std::min(std::max(in.data_from(next), next), *length);
    const bool hole = data - next > kCarry;
    if (hole) want = std::min(want, kCarry);
    const std::size_t got = in.read(window.get() + have, want);
    have += got;
    if (const unsigned char* hit = find_pack_header(window.get(), window.get() + have)) {
      const std::uint64_t offset = base + static_cast<std::uint64_t>(hit - window.get());
      report.out("Pack data found at offset " + std::to_string(offset) + "\n");
      *header = decode_pack_header(hit);
      return in.seek(offset + kHeaderSize) ? Status::kOk : Status::kFailed;
    }
    if (got != want) return Status::kFailed;
    if (hole) {
      if (!in.seek(data)) return Status::kFailed;
      base = data;
      have = 0;
    } else if (have > kCarry) {
      std::memmove(window.get(), window.get() + have - kCarry, kCarry);
      base += have - kCarry;
      have = kCarry;
    }
  }
  return fail(report, not_a_pack);
}

Status walk_item(InputStream& in, std::uint32_t k, Reporter& report, ItemSink& sink) {
  const std::string item = std::to_string(k);
  unsigned char raw[kHeaderSize];
  if (in.read(raw, kHeaderSize) != kHeaderSize || !is_item_header(raw)) {
    return fail(report, "Problem extracting file #" + item + ": not a pack file item\n");
  }
  ItemHead head;
  head.number = k;
  head.header = decode_item_header(raw);
  const ItemHeader& h = head.header;

  // The name is read up to its stored length whatever the file's length says:
  // that may be stale or unknown (a file still growing, a pipe), and the
  // length cap keeps the buffer small anyway.
  std::string& name = head.name;
  bool have_name = h.name_length > 0 && h.name_length <= kMaxNameLength;
  if (have_name) {
    name.resize(h.name_length);
    have_name = in.read(name.data(), h.name_length) == h.name_length;
  }
  if (!have_name) {
    return fail(report, "Problem extracting file #" + item + ": unable to extract file name\n");
  }
  name.resize(std::strlen(name.c_str()));
  head.data_offset = in.position();

  sink.begin(head);
  const std::string size = std::to_string(h.data_size);
  const Line cannot_create = Line("Unable to extract and create ").name(name).text(".\n");
  const Line read_error = Line("Unable to extract ").name(name).text(": read error\n");
  const Line no_memory =
      Line("Unable to extract ").name(name).text(": out of memory (" + size + " bytes)\n");
  // Where the input's length shows that the data is all there, and room for
  // it can be had, only the name can fail: it is judged before the data is
  // read. Otherwise a short read or a lack of memory keeps its place before
  // the name's line.
  const std::optional<std::uint64_t> left = in.remaining();
  const bool judged_first = left && *left >= h.data_size && sink.room_for(in, h.data_size);
  if (judged_first && !sink.accept(in, head)) return fail(report, cannot_create);
  switch (sink.take(in, head)) {
    case Fetch::kNoMemory:
      return fail(report, no_memory);
    case Fetch::kShort:
      return fail(report, read_error);
    case Fetch::kOk:
      break;
  }
  if (!judged_first && !sink.accept(in, head)) return fail(report, cannot_create);
  switch (sink.finish(head)) {
    case Written::kReadError:
      return fail(report, read_error);
    case Written::kNoMemory:
      return fail(report, no_memory);
    case Written::kCannotCreate:
      return fail(report, cannot_create);
    case Written::kOk:
      break;
  }
  return Status::kOk;
}

namespace {

// The unpacker's part: each item made into a file of the folder.
class UnpackSink : public ItemSink {
 public:
  UnpackSink(Reporter& report, ItemBuffer& buffer, OutputFolder& folder)
      : report_(report), buffer_(buffer), folder_(folder) {}

  void begin(const ItemHead& head) override {
    report_.out(Line("Extracting ")
                    .name(head.name)
                    .text(" (" + std::to_string(head.header.data_size) + " bytes)\n"));
  }
  bool room_for(InputStream& in, std::size_t n) override { return in.room_for(n, buffer_); }
  bool accept(InputStream& in, const ItemHead& head) override {
    target_ = folder_.accept(head.name, in.native_file());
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
  UnpackSink sink(report, buffer, folder);
  return walk_item(in, k, report, sink);
}

}  // namespace pack
