#include "io/bigwig_read.hpp"

#include <arrow/builder.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "columnar/values/buffers.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "io/deflate.hpp"
#include "io/reusable.hpp"
#include "io/rtree.hpp"

namespace velkar_io {

using namespace bigwig;
using velkar::concat;
using velkar_arrow::ArrowRleBatch;

namespace {

// A section holds at most 65535 items (its count is 16 bits), so no data
// block inflates past this; zoom blocks have no such limit in the format,
// and this one is far above what writers use.
constexpr std::uint64_t kLargestSection = kSectionHeaderSize + 65535 * section_item_size(SectionType::BedGraph);
constexpr std::uint64_t kLargestZoomBlock = std::uint64_t{1} << 25;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Record {
  std::uint64_t start, end;
  float value;
};

// One data block's records, all on one chromosome.
struct Section {
  std::uint32_t chrom = 0;
  std::vector<Record> records;
};

// Reads blocks and inflates them; one per thread.
class BlockReader {
 public:
  BlockReader(const InputFile& file, std::uint32_t buffer_size) : file_(&file), buffer_size_(buffer_size) {}

  // The block's bytes, inflated when the file is compressed; at most
  // `largest` of them.
  Result<std::span<const std::uint8_t>> bytes(const IndexedBlock& block, std::uint64_t largest) {
    const bool compressed = buffer_size_ > 0;
    // zlib never grows data by more than a few bytes per 16 KiB.
    const std::uint64_t stored_limit = compressed ? largest + largest / 1000 + 64 : largest;
    if (block.size > stored_limit) {
      return std::unexpected(file_->damaged(
          concat("the block at offset ", block.offset, " is ", block.size, " bytes, more than any block can be")));
    }
    stored_.resize(block.size);
    VKIO_CHECK(file_->read_into(block.offset, stored_, "a block"));
    if (!compressed) return std::span<const std::uint8_t>(stored_);
    if (!deflate_) {
      VKIO_TRY(auto made, Deflate::make(1));
      deflate_.emplace(std::move(made));
    }
    inflated_.resize(std::min<std::uint64_t>(buffer_size_, largest));
    auto size = deflate_->inflate(stored_, inflated_);
    if (!size.ok()) {
      return std::unexpected(
          file_->damaged(concat("the block at offset ", block.offset, " does not inflate: ", size.status().message())));
    }
    return std::span<const std::uint8_t>(inflated_).first(static_cast<std::size_t>(*size));
  }

 private:
  const InputFile* file_;
  std::uint32_t buffer_size_;
  std::optional<Deflate> deflate_;
  std::vector<std::uint8_t> stored_, inflated_;
};

// The records of a data block: bedGraph, variable-step or fixed-step items.
Result<Section> decode_section(const InputFile& file, const IndexedBlock& block, std::span<const std::uint8_t> bytes) {
  auto damaged = [&](const auto&... what) {
    return std::unexpected(file.damaged(concat("the block at offset ", block.offset, " ", what...)));
  };
  if (bytes.size() < kSectionHeaderSize) return damaged("is ", bytes.size(), " bytes, shorter than a section header");
  ByteReader r(bytes);
  Section section;
  section.chrom = r.get<std::uint32_t>();
  const std::uint64_t first = r.get<std::uint32_t>();
  r.skip(4);  // the section's end: its items say where they end
  const std::uint64_t step = r.get<std::uint32_t>();
  const std::uint64_t span = r.get<std::uint32_t>();
  const auto type = static_cast<SectionType>(r.get<std::uint8_t>());
  r.skip(1);
  const std::uint16_t count = r.get<std::uint16_t>();
  const std::size_t item = section_item_size(type);
  if (item == 0) return damaged("holds a section of unknown type ", static_cast<int>(type));
  if (r.remaining() < std::size_t{count} * item) return damaged("is too short for its ", count, " records");
  section.records.resize(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    Record& rec = section.records[i];
    switch (type) {
      case SectionType::BedGraph:
        rec.start = r.get<std::uint32_t>();
        rec.end = r.get<std::uint32_t>();
        break;
      case SectionType::VariableStep:
        rec.start = r.get<std::uint32_t>();
        rec.end = rec.start + span;
        break;
      case SectionType::FixedStep:
        rec.start = first + i * step;
        rec.end = rec.start + span;
        break;
    }
    rec.value = r.get<float>();
    if (rec.end < rec.start) return damaged("holds a record that ends at ", rec.end, " before its start ", rec.start);
  }
  return section;
}

// The zoom records of a zoom block.
Result<std::vector<ZoomRecord>> decode_zoom_block(const InputFile& file, const IndexedBlock& block,
                                                  std::span<const std::uint8_t> bytes) {
  if (bytes.size() % kZoomRecordSize != 0) {
    return std::unexpected(file.damaged(concat("the zoom block at offset ", block.offset, " is ", bytes.size(),
                                               " bytes, not a whole number of records")));
  }
  ByteReader r(bytes);
  std::vector<ZoomRecord> out(bytes.size() / kZoomRecordSize);
  for (ZoomRecord& z : out) {
    z.chrom = r.get<std::uint32_t>();
    z.start = r.get<std::uint32_t>();
    z.end = r.get<std::uint32_t>();
    z.bases_covered = r.get<std::uint32_t>();
    z.min = r.get<float>();
    z.max = r.get<float>();
    z.sum = r.get<float>();
    z.sum_squares = r.get<float>();
  }
  return out;
}

// Where a chromosome's regions are: which of the file's chromosomes, the
// sorted regions, and its position among the tracks read.
struct Wanted {
  std::uint32_t id;
  std::size_t track;
  std::span<const std::int64_t> starts, ends;
};

// The chromosomes of a query sorted by id, to tell which index ranges
// overlap some region: nodes and blocks that do not are never read.
class RegionMatcher {
 public:
  explicit RegionMatcher(std::vector<Wanted> wanted) : wanted_(std::move(wanted)) {
    std::sort(wanted_.begin(), wanted_.end(), [](const Wanted& a, const Wanted& b) { return a.id < b.id; });
  }

  bool overlaps(const GenomeRange& range) const { return first_overlapping(range) != nullptr; }

  // The first wanted chromosome (by id) with a region inside `range`.
  const Wanted* first_overlapping(const GenomeRange& range) const {
    auto it = std::lower_bound(wanted_.begin(), wanted_.end(), range.start_chrom,
                               [](const Wanted& w, std::uint32_t id) { return w.id < id; });
    for (; it != wanted_.end() && it->id <= range.end_chrom; ++it) {
      const std::int64_t low = it->id == range.start_chrom ? range.start_base : 0;
      const std::int64_t high =
          it->id == range.end_chrom ? std::int64_t{range.end_base} : std::numeric_limits<std::int64_t>::max();
      // Regions are sorted and apart, so their ends are sorted too.
      const auto r = std::upper_bound(it->ends.begin(), it->ends.end(), low) - it->ends.begin();
      if (static_cast<std::size_t>(r) < it->ends.size() && it->starts[r] < high) return &*it;
    }
    return nullptr;
  }

  const Wanted* find(std::uint32_t id) const {
    auto it = std::lower_bound(wanted_.begin(), wanted_.end(), id,
                               [](const Wanted& w, std::uint32_t value) { return w.id < value; });
    return it != wanted_.end() && it->id == id ? &*it : nullptr;
  }

 private:
  std::vector<Wanted> wanted_;
};

// Runs of Float32 values with their validity, one track after another,
// neighbouring runs of equal value merged.
class TrackBuilder {
 public:
  explicit TrackBuilder(std::optional<float> fill) : fill_(fill) {}

  // Room for `runs` runs without moving them as they grow.
  void reserve(std::size_t runs) {
    ends_.reserve(runs);
    values_.reserve(runs);
  }

  void start_track() {
    offsets_.push_back(ends_.size());
    position_ = 0;
  }
  void end_track(std::int64_t length) {
    if (position_ < length) add_fill(length);
  }
  std::int64_t position() const { return position_; }

  void add_fill(std::int64_t end) { add(end, fill_.value_or(0.0f), fill_.has_value()); }
  void add(std::int64_t end, float value, bool valid) {
    const bool merges = ends_.size() > offsets_.back() && last_valid_ == valid &&
                        (!valid || std::bit_cast<std::uint32_t>(values_.back()) == std::bit_cast<std::uint32_t>(value));
    if (merges) {
      ends_.back() = end;
    } else {
      ends_.push_back(end);
      values_.push_back(valid ? value : 0.0f);
      if (!fill_) valid_.push_back(valid);
      last_valid_ = valid;
    }
    position_ = end;
  }

  Result<ArrowRleBatch> finish(const std::vector<std::string>& names) && {
    offsets_.push_back(ends_.size());
    const auto runs = static_cast<std::int64_t>(values_.size());
    std::shared_ptr<arrow::Buffer> bitmap;
    std::int64_t nulls = 0;
    if (!fill_) {
      VKIO_TRY(bitmap, arrow::AllocateBitmap(runs));
      std::uint8_t* bits = bitmap->mutable_data();
      std::fill_n(bits, bitmap->size(), 0);
      for (std::int64_t i = 0; i < runs; ++i) {
        if (valid_[i]) {
          arrow::bit_util::SetBit(bits, i);
        } else {
          ++nulls;
        }
      }
    }
    auto values = std::make_shared<arrow::FloatArray>(runs, velkar_arrow::vector_buffer(std::move(values_)),
                                                      nulls ? bitmap : nullptr, nulls);
    arrow::StringBuilder keys;
    VKIO_CHECK(keys.AppendValues(names));
    VKIO_TRY(auto key_array, keys.Finish());
    auto schema = arrow::schema({arrow::field("chrom", arrow::utf8())});
    auto batch = arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(names.size()), {key_array});
    return ArrowRleBatch::from_valid(std::move(batch), std::move(offsets_), std::move(ends_), std::move(values));
  }

 private:
  std::optional<float> fill_;
  velkar::Indices offsets_;
  velkar::Ends ends_;
  velkar::Vector<float> values_;
  std::vector<bool> valid_;
  bool last_valid_ = false;
  std::int64_t position_ = 0;
};

// How many blocks are read and inflated at a time, a few per worker: enough
// for every worker to stay busy, few enough that memory stays small.
std::size_t blocks_per_wave() { return 32 * std::max<std::size_t>(velkar::parallel_workers(), 2); }

}  // namespace

Result<BigWigFile> BigWigFile::open(std::string path) {
  VKIO_TRY(auto file, InputFile::open(std::move(path), "bigWig file"));
  BigWigFile out(std::move(file));
  VKIO_CHECK(out.read_header());
  return out;
}

Status BigWigFile::read_header() {
  std::uint8_t magic_bytes[4] = {};
  if (file_.size() >= 4) VKIO_CHECK(file_.read_into(0, magic_bytes, "the signature"));
  ByteReader magic(magic_bytes);
  const auto magic_number = magic.get<std::uint32_t>();
  if (magic_number == std::byteswap(kMagic)) {
    return std::unexpected(Error(Unsupported{file_.path(), "its numbers are big-endian"}));
  }
  if (magic_number != kMagic) return std::unexpected(Error(NotThisFormat{file_.path(), "bigWig"}));
  if (file_.size() < kHeaderSize) {
    return std::unexpected(file_.damaged(concat("the file is ", file_.size(), " bytes, shorter than the header")));
  }
  VKIO_TRY(const auto head, file_.read(0, kHeaderSize, "the header"));
  ByteReader r(head);
  r.skip(4);
  version_ = r.get<std::uint16_t>();
  const auto zoom_count = r.get<std::uint16_t>();
  const auto chrom_tree = r.get<std::uint64_t>();
  r.skip(8);  // the data's start: its index says where each block is
  data_index_ = r.get<std::uint64_t>();
  r.skip(2 + 2 + 8);  // bigBed's field counts and autoSql
  const auto summary_offset = r.get<std::uint64_t>();
  buffer_size_ = r.get<std::uint32_t>();

  VKIO_TRY(const auto zoom_bytes,
           file_.read(kHeaderSize, std::uint64_t{zoom_count} * kZoomHeaderSize, "the zoom level headers"));
  ByteReader z(zoom_bytes);
  for (std::uint16_t i = 0; i < zoom_count; ++i) {
    ZoomHeader level;
    level.reduction = z.get<std::uint32_t>();
    z.skip(4);
    level.data_offset = z.get<std::uint64_t>();
    level.index_offset = z.get<std::uint64_t>();
    if (level.reduction == 0) return std::unexpected(file_.damaged(concat("zoom level ", i, " has a reduction of 0")));
    zooms_.push_back(level);
  }
  if (summary_offset != 0) {
    VKIO_TRY(const auto summary_bytes, file_.read(summary_offset, kTotalSummarySize, "the total summary"));
    ByteReader s(summary_bytes);
    summary_.bases_covered = s.get<std::uint64_t>();
    summary_.min = s.get<double>();
    summary_.max = s.get<double>();
    summary_.sum = s.get<double>();
    summary_.sum_squares = s.get<double>();
  }
  VKIO_TRY(chromosomes_, read_chrom_tree(file_, chrom_tree));
  return {};
}

Result<ArrowRleBatch> BigWigFile::read_tracks(const std::optional<std::vector<ChromosomeRegions>>& regions,
                                              std::optional<float> fill) const {
  // The tracks to read, in file order, each with its regions.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < chromosomes_.size(); ++i) position.emplace(chromosomes_[i].name, i);
  std::vector<std::pair<std::size_t, std::size_t>> chosen;  // (file position, regions entry)
  if (regions) {
    for (std::size_t i = 0; i < regions->size(); ++i) {
      const auto found = position.find((*regions)[i].name);
      if (found != position.end()) chosen.emplace_back(found->second, i);
    }
    std::sort(chosen.begin(), chosen.end());
  } else {
    for (std::size_t i = 0; i < chromosomes_.size(); ++i) chosen.emplace_back(i, 0);
  }
  std::vector<std::int64_t> whole_start(chosen.size(), 0), whole_end(chosen.size());
  std::vector<Wanted> wanted;
  std::vector<std::string> names;
  for (std::size_t t = 0; t < chosen.size(); ++t) {
    const Chromosome& c = chromosomes_[chosen[t].first];
    names.push_back(c.name);
    whole_end[t] = c.length;
    if (regions) {
      const ChromosomeRegions& own = (*regions)[chosen[t].second];
      wanted.push_back(Wanted{c.id, t, own.starts, own.ends});
    } else {
      wanted.push_back(Wanted{c.id, t, std::span(whole_start).subspan(t, 1), std::span(whole_end).subspan(t, 1)});
    }
  }
  const RegionMatcher matcher(wanted);

  VKIO_TRY(auto blocks, read_rtree(file_, data_index_, [&](const GenomeRange& r) { return matcher.overlaps(r); }));
  // Blocks grouped by track, in index order within a track, so that runs can
  // be appended track after track.
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (track, index position)
  for (std::size_t b = 0; b < blocks.size(); ++b)
    order.emplace_back(matcher.first_overlapping(blocks[b].range)->track, b);
  std::stable_sort(order.begin(), order.end());

  TrackBuilder builder(fill);
  // A block's records and the gaps between them, at most; a damaged index
  // claiming absurdly many blocks is held back by the file's size.
  builder.reserve(std::min<std::uint64_t>(blocks.size() * 2 * kItemsPerSlot + 2 * chosen.size(), file_.size()));
  std::size_t track = 0;
  if (!chosen.empty()) builder.start_track();
  std::uint64_t last_end = 0;  // of the track's last record: records must not overlap
  std::size_t region = 0;
  auto move_to = [&](std::size_t next) {
    for (; track < next; ++track) {
      builder.end_track(chromosomes_[chosen[track].first].length);
      builder.start_track();
      last_end = 0;
      region = 0;
    }
  };
  // Appends one decoded wave's records to the tracks, on one thread.
  auto append = [&](const std::vector<Section>& sections, std::size_t n) -> Status {
    for (std::size_t i = 0; i < n; ++i) {
      const Section& section = sections[i];
      const Wanted* own = matcher.find(section.chrom);
      if (!own) continue;  // a block of another chromosome inside a range the query overlaps
      if (own->track < track) {
        return std::unexpected(
            file_.damaged(concat("the index lists blocks of ", names[own->track], " apart from each other")));
      }
      move_to(own->track);
      const std::uint64_t length = chromosomes_[chosen[track].first].length;
      for (const Record& rec : section.records) {
        if (rec.start < last_end) {
          return std::unexpected(
              file_.damaged(concat("records on ", names[track], " overlap or are out of order at ", rec.start)));
        }
        last_end = rec.end;
        const auto start = static_cast<std::int64_t>(std::min(rec.start, length));
        const auto end = static_cast<std::int64_t>(std::min(rec.end, length));
        while (region < own->ends.size() && own->ends[region] <= start) ++region;
        for (std::size_t r = region; r < own->ends.size() && own->starts[r] < end; ++r) {
          const std::int64_t piece_start = std::max(start, own->starts[r]);
          const std::int64_t piece_end = std::min(end, own->ends[r]);
          if (piece_start >= piece_end) continue;
          if (piece_start > builder.position()) builder.add_fill(piece_start);
          builder.add(piece_end, rec.value, true);
        }
      }
    }
    return {};
  };
  // Waves of blocks are inflated in parallel while the previous wave is
  // appended: item 0 of each parallel loop appends the wave before, the
  // others decode this one, into the other of two buffers.
  const std::size_t per_wave = blocks_per_wave();
  Reusable<BlockReader> readers;
  std::vector<Section> buffers[2];
  buffers[0].resize(std::min(per_wave, order.size()));
  buffers[1].resize(buffers[0].size());
  std::size_t pending = 0;  // blocks of the previous wave, waiting in the other buffer
  for (std::size_t first = 0, wave = 0; first < order.size() || pending > 0; first += per_wave, ++wave) {
    const std::size_t n = first < order.size() ? std::min(per_wave, order.size() - first) : 0;
    std::vector<Section>& decoded = buffers[wave % 2];
    const std::vector<Section>& previous = buffers[(wave + 1) % 2];
    VKIO_CHECK(velkar::parallel_try<Error>(n + 1, 1, [&](std::size_t begin, std::size_t end) -> Status {
      if (begin == 0) VKIO_CHECK(append(previous, pending));
      if (std::max<std::size_t>(begin, 1) >= end) return {};
      BlockReader reader = readers.take([&] { return BlockReader(file_, buffer_size_); });
      auto decode = [&]() -> Status {
        for (std::size_t item = std::max<std::size_t>(begin, 1); item < end; ++item) {
          const IndexedBlock& block = blocks[order[first + item - 1].second];
          VKIO_TRY(const auto bytes, reader.bytes(block, kLargestSection));
          VKIO_TRY(decoded[item - 1], decode_section(file_, block, bytes));
        }
        return {};
      };
      Status done = decode();
      readers.give_back(std::move(reader));
      return done;
    }));
    pending = n;
  }
  if (!chosen.empty()) {
    move_to(chosen.size() - 1);
    builder.end_track(chromosomes_[chosen.back().first].length);
  }
  return std::move(builder).finish(names);
}

Result<std::vector<RegionSummary>> BigWigFile::summarize(std::span<const std::string> names,
                                                         std::span<const std::int32_t> codes,
                                                         std::span<const std::int64_t> starts,
                                                         std::span<const std::int64_t> ends, bool zoom) const {
  // Each region's chromosome id (none: the file lacks it) and source: a zoom
  // level, or -1 for the records.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  for (const Chromosome& c : chromosomes_) ids.emplace(c.name, c.id);
  const std::size_t n = codes.size();
  std::vector<std::optional<std::uint32_t>> chrom(n);
  std::vector<int> level(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto code = static_cast<std::size_t>(codes[i]);
    if (code >= names.size() || starts[i] < 0 || starts[i] > ends[i]) {
      return std::unexpected(Error(Unwritable{concat("region ", i, " is not a chromosome and 0 <= start <= end")}));
    }
    if (const auto found = ids.find(names[code]); found != ids.end()) chrom[i] = found->second;
    if (!zoom) continue;
    const std::int64_t desired = (ends[i] - starts[i]) / 2;
    std::uint32_t best = 0;
    for (std::size_t z = 0; z < zooms_.size(); ++z) {
      if (std::int64_t{zooms_[z].reduction} <= desired && zooms_[z].reduction > best) {
        best = zooms_[z].reduction;
        level[i] = static_cast<int>(z);
      }
    }
  }
  // The leaves of each index a region needs, read once; regions ordered by
  // source and position, so that consecutive ones share blocks.
  std::vector<std::vector<IndexedBlock>> leaves(zooms_.size() + 1);
  std::vector<bool> loaded(zooms_.size() + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto slot = static_cast<std::size_t>(level[i] + 1);
    if (!chrom[i] || loaded[slot]) continue;
    const std::uint64_t index = level[i] < 0 ? data_index_ : zooms_[level[i]].index_offset;
    VKIO_TRY(leaves[slot], read_rtree(file_, index, [](const GenomeRange&) { return true; }));
    loaded[slot] = true;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tuple(level[a], chrom[a].value_or(0), starts[a]) <
           std::tuple(level[b], chrom[b].value_or(0), starts[b]);
  });

  std::vector<RegionSummary> out(n);
  VKIO_CHECK(velkar::parallel_try<Error>(n, 64, [&](std::size_t begin, std::size_t end) -> Status {
    BlockReader reader(file_, buffer_size_);
    // The last block read, kept while consecutive regions fall inside it.
    int cached_level = -2;
    std::uint64_t cached_offset = 0;
    Section section;
    std::vector<ZoomRecord> bins;
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = order[k];
      RegionSummary& sum = out[i];
      sum.min = kNaN;
      sum.max = kNaN;
      if (!chrom[i]) continue;
      const auto& index = leaves[static_cast<std::size_t>(level[i] + 1)];
      const auto from = static_cast<std::uint64_t>(starts[i]), to = static_cast<std::uint64_t>(ends[i]);
      auto add = [&](double bases, double min, double max, double total, double squares) {
        sum.bases += bases;
        sum.sum += total;
        sum.sum_squares += squares;
        sum.min = std::isnan(sum.min) ? min : std::min(sum.min, min);
        sum.max = std::isnan(sum.max) ? max : std::max(sum.max, max);
      };
      // Leaves are sorted and apart, so their ends are sorted too.
      auto leaf = std::partition_point(index.begin(), index.end(), [&](const IndexedBlock& b) {
        return std::pair<std::uint64_t, std::uint64_t>(b.range.end_chrom, b.range.end_base) <=
               std::pair<std::uint64_t, std::uint64_t>(*chrom[i], from);
      });
      for (; leaf != index.end() && overlaps(leaf->range, *chrom[i], from, to); ++leaf) {
        const IndexedBlock& block = *leaf;
        if (cached_level != level[i] || cached_offset != block.offset) {
          if (level[i] < 0) {
            VKIO_TRY(const auto bytes, reader.bytes(block, kLargestSection));
            VKIO_TRY(section, decode_section(file_, block, bytes));
          } else {
            VKIO_TRY(const auto bytes, reader.bytes(block, kLargestZoomBlock));
            VKIO_TRY(bins, decode_zoom_block(file_, block, bytes));
          }
          cached_level = level[i];
          cached_offset = block.offset;
        }
        if (level[i] < 0) {
          if (section.chrom != *chrom[i]) continue;
          for (const Record& rec : section.records) {
            const std::uint64_t low = std::max(rec.start, from), high = std::min(rec.end, to);
            if (low >= high) continue;
            const double v = rec.value, bases = static_cast<double>(high - low);
            add(bases, v, v, v * bases, v * v * bases);
          }
        } else {
          for (const ZoomRecord& bin : bins) {
            if (bin.chrom != *chrom[i] || bin.end <= bin.start || bin.bases_covered == 0) continue;
            const std::uint64_t low = std::max<std::uint64_t>(bin.start, from),
                                high = std::min<std::uint64_t>(bin.end, to);
            if (low >= high) continue;
            const double part = static_cast<double>(high - low) / static_cast<double>(bin.end - bin.start);
            add(part * bin.bases_covered, bin.min, bin.max, part * bin.sum, part * bin.sum_squares);
          }
        }
      }
    }
    return {};
  }));
  return out;
}

}  // namespace velkar_io
