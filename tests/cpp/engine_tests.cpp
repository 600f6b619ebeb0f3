// Engine checks that have no Python surface of their own: the core error
// texts and debug forms, the type display/parse round trip over every Arrow
// type, and bigWig trees too large for the tests' files. Run by
// tests/test_engine.py; prints "N passed, N failed".
#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/extension/uuid.h>
#include <arrow/json/from_string.h>
#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "columnar/batch/batch.hpp"
#include "columnar/errors/error.hpp"
#include "columnar/operators/kernels.hpp"
#include "columnar/rle/rle.hpp"
#include "columnar/rle/run_table.hpp"
#include "columnar/types/type_name.hpp"
#include "core/coverage.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"
#include "core/rle.hpp"
#include "core/rows.hpp"
#include "core/run_sums.hpp"
#include "core/sort.hpp"
#include "core/transform.hpp"
#include "core/validate.hpp"
#include "io/chrom_tree.hpp"
#include "io/error.hpp"
#include "io/file.hpp"
#include "io/rtree.hpp"

#include <unistd.h>

namespace {

// These tallies are printed at the end, and main exits with 1 whenever `failed` is above zero.
int passed = 0;
int failed = 0;

// Records one check and prints `what` only when it fails, so passing checks produce no output.
void check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::cout << "FAILED: " << what << "\n";
  }
}

// The failure text shows both strings in brackets, so differences in whitespace or trailing text
// are easy to see.
void check_equal(const std::string& actual, const std::string& expected, const std::string& what) {
  check(actual == expected, what + ": got [" + actual + "], expected [" + expected + "]");
}

// Each case pairs one core error with its user-facing message and its debug form, and both must
// match exactly.
void core_errors() {
  using namespace velkar;
  const std::vector<std::pair<Error, std::pair<std::string, std::string>>> cases = {
      {NegativeRun{1, -2}, {"run 1 has negative length -2", "NegativeRun { index: 1, run: -2 }"}},
      {LengthMismatch{"runs and values", 2, 1},
       {"runs and values have different lengths (2 and 1)",
        "LengthMismatch { what: \"runs and values\", left: 2, right: 1 }"}},
      {InvalidEnds{0}, {"run end 0 is not greater than the previous end (or 0)", "InvalidEnds { index: 0 }"}},
      {InvalidInterval{1, 5, 4},
       {"interval 1 [5, 4) has a negative start or ends before it starts",
        "InvalidInterval { index: 1, start: 5, end: 4 }"}},
      {InvalidOffsets{}, {"offsets must start at 0, never decrease and end at the number of runs", "InvalidOffsets"}},
      {Overflow{}, {"total length does not fit in an i64", "Overflow"}},
      {UnequalLength{3, 5},
       {"lengths differ (3 and 5) and the shorter side has no fill value", "UnequalLength { left: 3, right: 5 }"}},
      {LengthTooShort{3, 5},
       {"requested length 3 is shorter than the existing length 5", "LengthTooShort { requested: 3, required: 5 }"}},
      {DuplicateKey{4}, {"key at position 4 already exists in the batch", "DuplicateKey { position: 4 }"}},
      {InvalidWindow{0, false}, {"k must be a positive integer, got 0", "InvalidWindow { k: 0, centred: false }"}},
      {InvalidWindow{4, true},
       {"k must be odd with endrule \"constant\", got 4", "InvalidWindow { k: 4, centred: true }"}},
  };
  // Structured bindings split each case into the error and its two expected texts.
  for (const auto& [error, texts] : cases) {
    check_equal(message(error), texts.first, "core message");
    check_equal(debug_string(error), texts.second, "core debug form");
  }
}

// Checks the messages of the columnar error kinds, including wrapped core and Arrow errors.
void columnar_errors() {
  using namespace velkar_arrow;
  check_equal(Error(InvalidFill{arrow::int64(), arrow::utf8(), 2}).message(),
              "fill must be one value of type Int64, got 2 value(s) of type Utf8", "InvalidFill");
  check_equal(Error(WrongLength{3, 2}).message(), "operation returned 2 values for 3 segments", "WrongLength");
  check_equal(Error(KeySchemaMismatch{}).message(), "the batches' key columns have different names or types",
              "KeySchemaMismatch");
  check_equal(Error(UnsupportedType{arrow::utf8()}).message(), "unsupported value type Utf8", "UnsupportedType");
  check_equal(Error(UnexpectedNulls{}).message(), "values must not contain nulls", "UnexpectedNulls");
  check_equal(Error(MissingValues{}).message(), "this aggregation needs values", "MissingValues");
  check_equal(Error(NoInputs{}).message(), "this operation needs at least one input", "NoInputs");
  // A core error wrapped in the columnar Error keeps the core message unchanged.
  check_equal(Error(velkar::Error(velkar::Overflow{})).message(), "total length does not fit in an i64", "Core");
  // An Arrow status is reported as its code name followed by its message.
  check_equal(Error(arrow::Status::Invalid("boom")).message(), "Invalid: boom", "Arrow");
  // in_key prefixes the inner message with the output key position, as the expected text below
  // shows.
  Error nested = Error(InvalidFill{arrow::int64(), arrow::utf8(), 1}).in_key(2);
  check_equal(nested.message(),
              "key at output position 2: fill must be one value of type Int64, got 1 value(s) of type Utf8", "InKey");
}

// Covers the core run-length sequence: extending, merging equal values, length checks, reversal
// and range finding.
void core_sequence() {
  using velkar::Rle;
  auto empty = Rle<double>::new_({}, {});
  check(empty.has_value(), "empty core sequence");
  // Extending an empty sequence to length 5 adds one run that ends at 5.
  check(empty->extend_to(5, 1.0).has_value() && empty->ends() == velkar::Vector<std::int64_t>{5},
        "extend_to on an empty sequence appends one run");
  // Asking for length 3 once the length is 5 fails with LengthTooShort instead of truncating the
  // sequence.
  auto too_short = empty->extend_to(3, 1.0);
  check(!too_short && velkar::message(too_short.error()) == "requested length 3 is shorter than the existing length 5",
        "extend_to shorter than the length fails");
  auto zeros = Rle<double>::new_({2}, {-0.0});
  (void)zeros->extend_to(4, 0.0);
  // -0.0 and 0.0 compare equal with ==, yet the test expects two runs, so run merging tells the
  // zeros apart by sign.
  check(zeros->num_runs() == 2, "0.0 after -0.0 starts a new run");
  auto nans = Rle<double>::new_({2}, {std::nan("")});
  (void)nans->extend_to(4, -std::nan("1"));
  // NaN never equals NaN under ==, yet the test expects NaNs of different sign and payload to
  // share one run.
  check(nans->num_runs() == 1, "NaN after NaN extends the run");
  auto mismatch = Rle<int>::new_({1, 2}, {1});
  // Ends and values of different lengths are rejected, with both lengths given in the message.
  check(!mismatch && velkar::message(mismatch.error()) == "ends and values have different lengths (2 and 1)",
        "new with unequal lengths");
  // Ends {2, 5, 6} mean run lengths 2, 3 and 1; reversed, the lengths are 1, 3 and 2, so the ends
  // become {1, 4, 6} and the values {3, 2, 1}.
  auto rev = velkar::reversed(*Rle<int>::new_({2, 5, 6}, {1, 2, 3}));
  check(rev.ends() == velkar::Vector<std::int64_t>{1, 4, 6} && rev.values() == velkar::Vector<int>{3, 2, 1},
        "reversed");
  // The runs [0,2) and [2,4) both hold 1 and merge into [0,4), [4,7) holds 0 and is skipped, and
  // [7,9) holds 1, giving starts {0, 7} and ends {4, 9}.
  auto ranges = velkar::ranges_where(*Rle<int>::new_({2, 4, 7, 9}, {1, 1, 0, 1}), [](int v) { return v == 1; });
  check(ranges.first == velkar::Vector<std::int64_t>{0, 7} && ranges.second == velkar::Vector<std::int64_t>{4, 9},
        "ranges_where");
}

// radix_sort against std::stable_sort on keys spread so that its buckets
// take each way of sorting a small range: ranges of one or two items after
// the spreading pass, parts large enough for counting passes (many equal
// keys), and keys with no bits left below the top digit.
void radix_sorting() {
  // `row` records each item's original position, so equal keys reveal whether the sort kept their
  // order.
  struct Item {
    std::uint64_t key, row;
    bool operator==(const Item&) const = default;
  };
  // The fixed seed makes every run of the test draw the same keys.
  std::mt19937_64 random(5);
  const std::vector<std::pair<std::string, std::function<std::uint64_t()>>> shapes = {
      {"spread keys", [&] { return random() % (std::uint64_t{1} << 28); }},
      {"a few thousand distinct keys", [&] { return (random() % 3000) * 40507; }},
      {"keys below 2^13", [&] { return random() % 8192; }},
      {"keys clustered in one bucket", [&] { return (std::uint64_t{1} << 30) + random() % 70000; }},
  };
  for (const auto& [name, draw] : shapes) {
    // The three sizes send the sort down its small, medium and large code paths for each shape of
    // keys.
    for (const std::size_t n : {300, 5000, 400000}) {
      velkar::Vector<Item> items(n);
      for (std::size_t i = 0; i < n; ++i) items[i] = {draw(), i};
      std::vector<Item> expected(items.begin(), items.end());
      // The reference sort compares keys only, so equal keys keep the order of their rows.
      std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
      auto key = [](const Item& item) { return item.key; };
      // The same keys packed with their rows into integers, which are
      // inserted without branching: equal keys must keep their rows' order.
      velkar::Vector<std::uint64_t> words(n);
      // Rows stay below 2^20 because n is at most 400000, and keys stay below 2^31, so the packed
      // word fits in 64 bits and the row never overlaps the key.
      for (std::size_t i = 0; i < n; ++i) words[i] = items[i].key << 20 | items[i].row;
      // Shifting the row bits out gives back the key, so the word sort orders by key alone and
      // must keep equal keys in row order.
      auto word_key = [](std::uint64_t word) { return word >> 20; };
      // key_bits is computed from the same data and key function that are then sorted.
      velkar::radix_sort(words, word_key, velkar::key_bits(words, word_key));
      velkar::radix_sort(items, key, velkar::key_bits(items, key));
      check(std::equal(items.begin(), items.end(), expected.begin(), expected.end()),
            "radix_sort equals a stable sort: " + name + ", " + std::to_string(n) + " items");
      // Each packed word is compared with the reference item, key and row together, so a
      // reordering among equal keys fails the check.
      check(std::equal(words.begin(), words.end(), expected.begin(), expected.end(),
                       [](std::uint64_t word, const Item& item) { return word == (item.key << 20 | item.row); }),
            "radix_sort of integers equals a stable sort: " + name + ", " + std::to_string(n) + " items");
    }
  }
}

// RunSums against a serial prefix sum, at sizes around where its parallel
// chunks split (one run short of, exactly at, and past a chunk border), over
// one sequence and over many laid end to end (some empty, some across a
// border), and its exactness in doubles on either side of the bound.
void run_sums() {
  // The fixed seed makes the ends, values and sequence breaks the same on every run.
  std::mt19937_64 random(7);
  for (const bool many : {false, true}) {
    // 0 and 1 cover the trivial sizes, 65535, 65536 and 131072 sit around chunk borders, and
    // 200001 spans several chunks with a remainder.
    for (const std::size_t m : {0, 1, 65535, 65536, 131072, 200001}) {
      std::vector<std::int64_t> ends(m), values(m);
      // Offsets list where each sequence starts in the run arrays, beginning with 0 and ending
      // with m.
      velkar::Indices offsets{0};
      std::int64_t end = 0;
      for (std::size_t i = 0; i < m; ++i) {
        // A new sequence every 40,000 runs or so, with an empty one now and then.
        if (many && random() % 40000 == 0) {
          offsets.push_back(i);
          // Pushing the same offset twice makes an empty sequence between the two pushes.
          if (random() % 2 == 0) offsets.push_back(i);
          // Ends restart from 0 in each new sequence, so a sequence's first run is measured from
          // 0.
          end = 0;
        }
        // Each run is 1 to 9 long, so the ends of a sequence strictly increase.
        end += 1 + static_cast<std::int64_t>(random() % 9);
        ends[i] = end;
        // The values cover the whole 64-bit range, so the products wrap around; the expected sum
        // wraps the same way in unsigned arithmetic.
        values[i] = static_cast<std::int64_t>(random());
      }
      offsets.push_back(m);
      const velkar::RunSums sums(ends, values.data(), offsets);
      std::uint64_t expected = 0;
      bool all = true;
      // before(i) must equal the total of value times length over runs 0 to i-1, checked at every
      // i including m.
      for (std::size_t i = 0, s = 0; i <= m; ++i) {
        all &= sums.before(i) == expected;
        if (i == m) break;
        while (offsets[s + 1] <= i) ++s;
        // A run that opens a sequence is measured from 0 rather than from the previous run's end.
        const std::int64_t previous = i == offsets[s] ? 0 : ends[i - 1];
        expected += static_cast<std::uint64_t>(values[i]) * static_cast<std::uint64_t>(ends[i] - previous);
      }
      check(all, "run sums over " + std::to_string(m) + " runs in " + std::to_string(offsets.size() - 1) +
                     " sequences equal a serial prefix sum");
    }
  }
  // bound is 2^53 / 1000, or 9007199254740; times the total length of 1000 that gives
  // 9007199254740000, at most 2^53, while bound + 1 gives 9007199254741000, past it.
  const std::int64_t bound = (std::int64_t{1} << 53) / 1000;
  const std::vector<std::int64_t> ends = {600, 1000};
  const velkar::Indices offsets{0, 2};
  // The runs last 600 and 400 positions, and the two value pairs differ only by one in the
  // magnitude of the second value.
  const std::vector<std::int64_t> within = {1, -bound}, past = {1, -bound - 1};
  check(velkar::RunSums(ends, within.data(), offsets).exact_in_double(), "run sums within 2^53 are exact in doubles");
  check(!velkar::RunSums(ends, past.data(), offsets).exact_in_double(), "run sums past 2^53 are not");
}

// Each failing interval set names the first bad interval in its message.
void validation() {
  using velkar::message;
  auto bad = velkar::validate_intervals(velkar::Vector<std::int64_t>{0, 5}, velkar::Vector<std::int64_t>{0, 4});
  check(!bad && message(bad.error()) == "interval 1 [5, 4) has a negative start or ends before it starts",
        "an interval ending before its start");
  auto negative = velkar::validate_intervals(velkar::Vector<std::int64_t>{-1}, velkar::Vector<std::int64_t>{3});
  check(!negative && message(negative.error()) == "interval 0 [-1, 3) has a negative start or ends before it starts",
        "a negative start");
  // An interval whose start equals its end is empty but valid.
  check(velkar::validate_intervals(velkar::Vector<std::int64_t>{2}, velkar::Vector<std::int64_t>{2}).has_value(),
        "an empty interval is valid");
  auto lengths = velkar::validate_intervals(velkar::Vector<std::int64_t>{1}, velkar::Vector<std::int64_t>{});
  check(!lengths && message(lengths.error()) == "starts and ends have different lengths (1 and 0)",
        "starts and ends of different lengths");
}

// Covers position lookup, slicing and conversion from a core sequence for the Arrow-backed
// run-length sequence.
void arrow_rle() {
  using velkar_arrow::ArrowRle;
  auto values = arrow::json::ArrayFromJSONString(arrow::int64(), "[10, 20, 30]");
  // The ends {2, 5, 9} give the runs [0,2)=10, [2,5)=20 and [5,9)=30.
  auto rle = *ArrowRle::try_new({2, 5, 9}, *values);
  // Position 9 equals the length and -1 is negative, so both fall outside every run.
  const std::vector<std::pair<std::int64_t, std::optional<std::size_t>>> lookups = {
      {0, 0}, {1, 0}, {2, 1}, {8, 2}, {9, std::nullopt}, {-1, std::nullopt}};
  for (const auto& [position, expected] : lookups) {
    check(rle.run_index(position) == expected, "run_index(" + std::to_string(position) + ")");
  }
  // Slicing [1,6) cuts into the first and last runs, so all three runs remain, with ends {1, 4, 5}
  // relative to the slice start.
  auto part = rle.slice(1, 6);
  check(velkar::Vector<std::int64_t>(part.ends().begin(), part.ends().end()) == velkar::Vector<std::int64_t>{1, 4, 5} &&
            part.values()->Equals(**values),
        "slice(1, 6)");
  // [2,5) matches the middle run exactly, so a single run of length 3 holding 20 remains.
  auto middle = rle.slice(2, 5);
  check(middle.num_runs() == 1 && middle.length() == 3 &&
            middle.values()->Equals(*arrow::json::ArrayFromJSONString(arrow::int64(), "[20]").ValueOrDie()),
        "slice(2, 5)");
  // Bounds past either end are clamped to [0, 9], which leaves the whole sequence.
  check(rle.slice(-5, 100).length() == 9 && rle.slice(-5, 100).num_runs() == 3, "slice clamps");
  // Equal bounds and reversed bounds both give an empty slice, and the value type survives either
  // way.
  for (auto [a, b] : {std::pair<std::int64_t, std::int64_t>{4, 4}, {7, 3}}) {
    auto empty = rle.slice(a, b);
    check(empty.num_runs() == 0 && empty.data_type()->Equals(*arrow::int64()), "empty slice keeps its type");
  }
  check(ArrowRle::empty(arrow::utf8()).slice(0, 3).num_runs() == 0, "slice of an empty sequence");

  auto core = *velkar::Rle<float>::new_({3, 4}, {1.5f, -2.0f});
  // from_rle takes the core sequence by move, and its value type becomes the Arrow float32 type.
  auto converted = ArrowRle::from_rle(std::move(core));
  check(converted.data_type()->Equals(*arrow::float32()) && converted.length() == 4 &&
            converted.values()->Equals(*arrow::json::ArrayFromJSONString(arrow::float32(), "[1.5, -2]").ValueOrDie()),
        "from_rle");
}

// The validating batch constructor, whose failures Python cannot reach
// (sequences arrive valid and keys through from_rles).
void keyed_batch() {
  using velkar::Indices;
  using velkar_arrow::ArrowRleBatch;
  // Builds a one-column record batch of string keys named "c", with as many rows as the JSON array
  // has entries.
  auto keys = [](const std::string& json) {
    auto column = arrow::json::ArrayFromJSONString(arrow::utf8(), json).ValueOrDie();
    return arrow::RecordBatch::Make(arrow::schema({arrow::field("c", arrow::utf8())}), column->length(), {column});
  };
  auto values = [](const std::string& json) {
    return arrow::json::ArrayFromJSONString(arrow::int64(), json).ValueOrDie();
  };
  // Turns a construction result into "ok" or its error message, so successes and failures are
  // compared the same way.
  auto message = [](const velkar_arrow::Result<ArrowRleBatch>& made) {
    return made ? std::string("ok") : made.error().message();
  };
  // Each case must fail with exactly the given text, apart from the last, where "a" and null are
  // distinct keys and construction succeeds.
  const std::vector<std::pair<std::function<velkar_arrow::Result<ArrowRleBatch>()>, std::string>> cases = {
      {[&] { return ArrowRleBatch::try_new(keys(R"(["a", "b"])"), Indices{0, 1}, {1}, values("[1]")); },
       "offsets and keys + 1 have different lengths (2 and 3)"},
      {[&] { return ArrowRleBatch::try_new(keys(R"(["a"])"), Indices{0, 1}, {1}, values("[1, 2]")); },
       "ends and values have different lengths (1 and 2)"},
      {[&] { return ArrowRleBatch::try_new(keys(R"(["a", "b"])"), Indices{0, 2, 1}, {1}, values("[1]")); },
       "offsets must start at 0, never decrease and end at the number of runs"},
      {[&] { return ArrowRleBatch::try_new(keys(R"(["a", "b"])"), Indices{0, 1, 3}, {2, 3, 3}, values("[1, 2, 3]")); },
       "key at output position 1: run end 1 is not greater than the previous end (or 0)"},
      {[&] {
         // All the offsets are 0, so four empty sequences pass the offset checks, and only the
         // repeated "b" at position 3 is reported.
         return ArrowRleBatch::try_new(keys(R"(["a", "b", "c", "b"])"), Indices{0, 0, 0, 0, 0}, {}, values("[]"));
       },
       "key at position 3 already exists in the batch"},
      {[&] { return ArrowRleBatch::try_new(keys(R"([null, null])"), Indices{0, 0, 0}, {}, values("[]")); },
       "key at position 1 already exists in the batch"},
      {[&] { return ArrowRleBatch::try_new(keys(R"(["a", null])"), Indices{0, 1, 1}, {4}, values("[7]")); }, "ok"},
  };
  // Each case is constructed here, and its message is compared with the expected text.
  for (const auto& [make, expected] : cases) check_equal(message(make()), expected, "try_new");
  // Offsets {0, 2, 2, 3} give key "a" the runs ending at 3 and 5, give "b" nothing, and give "c"
  // one run ending at 1.
  auto batch = *ArrowRleBatch::try_new(keys(R"(["a", "b", "c"])"), Indices{0, 2, 2, 3}, {3, 5, 1}, values("[1, 2, 3]"));
  // rle_at(1) is the empty sequence for "b", rle_at(0) has length 5, and get_index(3) returns
  // nothing because there are only three keys.
  check(batch.rle_at(1).num_runs() == 0 && batch.rle_at(0).length() == 5 && !batch.get_index(3),
        "rle_at and get_index");
  // The run table has one row per run, two for "a" and one for "c", so the empty "b" adds no row
  // and 3 rows remain.
  auto table = *run_table(batch);
  check(table->num_rows() == 3 &&
            table->schema()->field_names() == std::vector<std::string>{"c", "start", "end", "value"},
        "run table of a batch with an empty key");
}

// Checks the row-list and sorting helpers on small inputs whose answers are worked out in the
// comments below.
void interval_helpers() {
  using velkar::Indices;
  check(velkar::all(3) == Indices{0, 1, 2}, "all");
  const std::vector<std::int64_t> starts{4, 0, 2, 5}, ends{6, 3, 2, 9};
  const Indices rows{0, 2, 3};
  // Rows {0, 2, 3} pick the ends 6, 2 and 9, so the maximum is 9; an empty row list gives 0.
  check(velkar::max_end(std::span<const std::int64_t>(ends), velkar::RowList{rows}) == 9, "max_end over rows");
  check(velkar::max_end(std::span<const std::int64_t>(ends), velkar::RowList{}) == 0, "max_end of no rows");
  // Interval [2,2) is empty and left out; the rest sort by start as 0, 4, 5 and by end as 3, 6, 9,
  // both giving rows {1, 0, 3}.
  auto [by_start, by_end] = velkar::sorted_locals(starts, ends, velkar::AllRows{4});
  check(by_start == Indices{1, 0, 3} && by_end == Indices{1, 0, 3}, "sorted_locals skips empty intervals");
  // Positions are local to the row list {0, 2, 3}: position 1 is the empty [2,2), so only
  // positions 0 and 2 remain.
  auto [local_start, local_end] = velkar::sorted_locals(starts, ends, velkar::RowList{rows});
  check(local_start == Indices{0, 2} && local_end == Indices{0, 2}, "sorted_locals gives local positions");
  const std::vector<std::uint64_t> keys{7, 3, 7};
  // Distinct keys come out in order of first appearance, 7 then 3, each with the rows where it
  // occurs.
  auto [distinct, groups] = velkar::group_by_key(keys);
  check(distinct == Indices{7, 3} && groups.size() == 2 && groups[0] == Indices{0, 2} && groups[1] == Indices{1},
        "group_by_key in order of first appearance");
  // Keys up to 2^60 are grouped the same way, so grouping does not depend on the keys being small.
  const std::vector<std::uint64_t> far{std::uint64_t{1} << 60, 5, std::uint64_t{1} << 60};
  auto [far_distinct, far_groups] = velkar::group_by_key(far);
  check(far_distinct == Indices{std::uint64_t{1} << 60, 5} && far_groups[0] == Indices{0, 2} &&
            far_groups[1] == Indices{1},
        "group_by_key of large key ids");
  // Key ids number keys by first appearance when each is at most the count
  // of distinct ids before it; the check runs in chunks of 65,536 rows, so
  // the cases put a new key, or a skipped one, in a later chunk than the rest.
  auto serial_numbered = [](const std::vector<std::uint64_t>& ids) -> std::optional<std::uint64_t> {
    // Accepts an id only if it repeats an earlier number or is the next new one, and returns the
    // count: {0, 1, 0, 2} gives 3, while {0, 2} gives nullopt.
    std::uint64_t next = 0;
    for (const std::uint64_t id : ids) {
      if (id > next) return std::nullopt;
      next += id == next;
    }
    return next;
  };
  // The late id at row 150000 is, in turn, the next new number, one past it, an old number, or the
  // largest 64-bit value.
  for (const std::uint64_t late : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{1}, ~std::uint64_t{0}}) {
    std::vector<std::uint64_t> ids(200000);
    // The first rows alternate 0 and 1, so 2 is the next new number everywhere else.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i % 2;
    ids[150000] = late;  // a third chunk's id: the next number, one past it, old, or huge
    // With a late 2 the final 2 repeats it; with 3 it comes before any 2 and is rejected; with 1
    // the final 2 is new, giving 3 keys; so only late values up to 2 number correctly.
    ids[199999] = 2;
    const auto expected = serial_numbered(ids);
    check(velkar::detail::numbered_keys(ids) == expected && expected.has_value() == (late <= 2),
          "numbered_keys across chunks, late id " + std::to_string(late));
  }
  // No rows count as numbered, with zero distinct keys.
  check(velkar::detail::numbered_keys({}) == std::uint64_t{0}, "numbered_keys of no rows");
  // Keys spread thin over many buckets (sorted by insertion) and dense in
  // few (sorted by counting passes), both with repeats.
  for (const std::int64_t spread : {std::int64_t{1}, std::int64_t{1000003}}) {
    std::vector<std::int64_t> big(5000);
    // 7919 shares no factor with 1000, so i*7919 mod 1000 takes each value from 0 to 999 exactly
    // five times among the 5000 items.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::int64_t>((i * 7919) % 1000) * spread;
    auto order = velkar::sorted_order(big);
    bool sorted = true, stable = true;
    for (std::size_t i = 1; i < order.size(); ++i) {
      sorted &= big[order[i - 1]] <= big[order[i]];
      // Stability means that among equal values the original indices stay in increasing order.
      stable &= big[order[i - 1]] != big[order[i]] || order[i - 1] < order[i];
    }
    check(sorted && stable, "sorted_order is a stable sort");
  }
}

// Checks integer division by zero, null divisors and rounding toward zero in the division kernel.
void kernels() {
  namespace k = velkar_arrow::kernels;
  auto ints = [](const char* json) { return *arrow::json::ArrayFromJSONString(arrow::int64(), json); };
  auto by_zero = k::div(ints("[1, 2]"), ints("[1, 0]"));
  // The kernel's Arrow error keeps Arrow's own text when wrapped in the columnar Error.
  check(!by_zero.ok() && velkar_arrow::Error(by_zero.status()).message() == "Divide by zero error",
        "integer division by zero");
  auto null_divisor = k::div(ints("[1, 2]"), ints("[1, null]"));
  check(null_divisor.ok() && (*null_divisor)->null_count() == 1, "a null divisor gives null, not an error");
  // -7 divided by 2 gives -3, not -4, so the division truncates instead of flooring.
  auto truncated = k::div(ints("[7, -7]"), ints("[2, 2]"));
  check(truncated.ok() && (*truncated)->Equals(*ints("[3, -3]")), "integer division truncates toward zero");
}

// The list spans parameterised types, time zones, a negative decimal scale, nested field names and
// nullability, union type codes, an ordered dictionary and an extension type, so the round trip
// tests every part of a type name.
std::vector<std::shared_ptr<arrow::DataType>> all_types() {
  using namespace arrow;
  auto item = field("item", int64());
  return {
      null(),
      boolean(),
      int8(),
      int16(),
      int32(),
      int64(),
      uint8(),
      uint16(),
      uint32(),
      uint64(),
      float16(),
      float32(),
      float64(),
      utf8(),
      large_utf8(),
      utf8_view(),
      binary(),
      large_binary(),
      binary_view(),
      date32(),
      date64(),
      timestamp(TimeUnit::SECOND),
      timestamp(TimeUnit::NANO, "UTC"),
      timestamp(TimeUnit::MICRO, "Europe/Paris"),
      time32(TimeUnit::MILLI),
      time64(TimeUnit::NANO),
      duration(TimeUnit::MICRO),
      month_interval(),
      day_time_interval(),
      month_day_nano_interval(),
      fixed_size_binary(16),
      decimal32(7, 2),
      decimal64(15, -3),
      decimal128(10, 2),
      decimal256(60, 10),
      list(int64()),
      list(field("element", utf8(), false)),
      large_list(float64()),
      list_view(int32()),
      large_list_view(utf8()),
      fixed_size_list(int16(), 3),
      fixed_size_list(field("x", int8(), false), 2),
      struct_({}),
      struct_({field("a", int64()), field("b c\"d", utf8(), false)}),
      map(utf8(), int64()),
      map(utf8(), field("v", int64(), false), true),
      sparse_union({field("i", int32()), field("s", utf8())}, {0, 5}),
      dense_union({field("f", float64())}, {3}),
      dictionary(int32(), utf8()),
      dictionary(int8(), int64(), true),
      run_end_encoded(int32(), float64()),
      list(struct_({field("k", dictionary(int16(), large_utf8()))})),
      extension::uuid(),
  };
}

// Fixed spellings for common types come first, then a round trip over all_types, then names that
// must be rejected.
void type_names() {
  using velkar_arrow::type_name;
  check_equal(type_name(*arrow::int64()), "Int64", "Int64 name");
  check_equal(type_name(*arrow::utf8()), "Utf8", "Utf8 name");
  check_equal(type_name(*arrow::float64()), "Float64", "Float64 name");
  check_equal(type_name(*arrow::boolean()), "Boolean", "Boolean name");
  check_equal(type_name(*arrow::large_utf8()), "LargeUtf8", "LargeUtf8 name");
  check_equal(type_name(*arrow::timestamp(arrow::TimeUnit::NANO, "UTC")), "Timestamp(Nanosecond, Some(\"UTC\"))",
              "timestamp name");
  check_equal(type_name(*arrow::decimal128(10, 2)), "Decimal128(10, 2)", "decimal name");
  check_equal(type_name(*arrow::list(arrow::int64())), "List(Int64)", "list name");
  check_equal(type_name(*arrow::dictionary(arrow::int32(), arrow::utf8())), "Dictionary(Int32, Utf8)",
              "dictionary name");
  // A type passes only if parsing its name gives an Equals type, so field names, nullability and
  // parameters must all survive; a failure message shows what was parsed or why parsing failed.
  for (const auto& type : all_types()) {
    const std::string name = type_name(*type);
    auto parsed = velkar_arrow::parse_type(name);
    check(parsed.ok() && (*parsed)->Equals(*type),
          "round trip of " + name + (parsed.ok() ? " gave " + type_name(**parsed) : ": " + parsed.status().ToString()));
  }
  // These names are empty, incomplete, unbalanced, use an unknown unit, lack a parameter, or give
  // a struct without the expected form, and each must fail to parse.
  for (const char* bad :
       {"", "Int", "List(", "Int64)", "Timestamp(Hour, None)", "Decimal128(10)", "Struct(a: Int64)"}) {
    check(!velkar_arrow::parse_type(bad).ok(), std::string("rejects ") + bad);
  }
}

// parallel_for on the calling thread and the pool together: every item
// once, a thrown exception comes back after every started chunk is done,
// a failed chunk stops chunks not yet started, and a loop nested in a
// chunk (on the calling thread or a worker) completes.
void parallel_loops() {
  // The shared CPU pool is used so that the loops run on the same threads as the engine.
  arrow::internal::ThreadPool* pool = arrow::internal::GetCpuThreadPool();
  const int capacity = pool->GetCapacity();
  // At least two threads are needed for the calling thread and a worker to run chunks at the same
  // time; if the capacity cannot be set, the test is skipped.
  if (!pool->SetCapacity(std::max(capacity, 2)).ok()) return;
  for (const std::size_t n : {1, 2, 7, 1000, 100000}) {
    // Atomic counters are needed because chunks update `seen` from several threads at once.
    std::vector<std::atomic<int>> seen(n);
    velkar::parallel_for(n, 1, [&](std::size_t begin, std::size_t end) {
      // Each item's counter must end at exactly 1, which would catch a skipped or repeated item.
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
      return true;
    });
    check(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& v) { return v == 1; }),
          "parallel_for visits each of " + std::to_string(n) + " items once");
  }
  std::atomic<int> running{0}, finished{0};
  bool caught = false;
  try {
    // Only the chunk starting at 0 throws, while every other chunk spins for a while so that some
    // are still running when it does.
    velkar::parallel_for(64, 1, [&](std::size_t begin, std::size_t) {
      ++running;
      if (begin == 0) throw std::runtime_error("chunk");
      for (volatile int spin = 0; spin < 100000; spin = spin + 1) {
      }
      ++finished;
      return true;
    });
  } catch (const std::runtime_error&) {
    caught = true;
  }
  // Every chunk that started, except the one that threw, must have finished before the exception
  // came back.
  check(caught && finished == running - 1, "parallel_for rethrows after every started chunk is done");
  std::atomic<int> chunks{0};
  // Each chunk reports failure by returning false.
  velkar::parallel_for(1000, 1, [&](std::size_t, std::size_t) {
    ++chunks;
    return false;
  });
  // The bound is loose because chunks already running when the first one fails still count.
  check(chunks < 8, "a failed chunk stops the chunks not yet started");
  std::atomic<std::size_t> nested{0};
  velkar::parallel_for(8, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Each of the 8 outer items runs an inner loop of 1000 items, which adds up to 8000 even
      // when all pool threads are busy with outer chunks.
      velkar::parallel_for(1000, 1, [&](std::size_t b, std::size_t e) {
        nested += e - b;
        return true;
      });
    }
    return true;
  });
  check(nested == 8000, "parallel_for nested in a chunk completes");
  (void)pool->SetCapacity(capacity);
}

// The bytes in a scratch file, opened for reading.
std::optional<velkar_io::InputFile> scratch_file(const std::vector<std::uint8_t>& bytes) {
  // mkstemp replaces the XXXXXX in place to make a unique name in the temporary directory.
  std::string name = (std::filesystem::temp_directory_path() / "velkar-engine-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  // Only the unique name is needed, so the descriptor is closed and the file is written again by
  // name.
  close(fd);
  auto out = velkar_io::OutputFile::create(name);
  if (!out || !out->write(bytes) || !out->close()) return std::nullopt;
  auto in = velkar_io::InputFile::open(name, "bigWig file");
  // On POSIX an unlinked file stays readable through the open handle, so no scratch file is left
  // behind.
  unlink(name.c_str());
  if (!in) return std::nullopt;
  return std::move(*in);
}

// Trees of three levels (more than 256 * 256 items) and the edge counts
// around a full node, written then read back.
void bigwig_trees() {
  using namespace velkar_io::bigwig;
  for (const std::size_t n : {1, 256, 257, 70000}) {
    std::vector<Chromosome> chromosomes;
    for (std::size_t i = 0; i < n; ++i) {
      // Every name is "c" followed by a seven-digit number, so the names are distinct, equally
      // long, and sort in the same order as i.
      chromosomes.push_back(Chromosome{"c" + std::to_string(1000000 + i), static_cast<std::uint32_t>(i),
                                       static_cast<std::uint32_t>(i * 7)});
    }
    // The tree is written at offset 0 of the scratch file, and 0 is then passed to
    // read_chrom_tree.
    const auto file = scratch_file(chrom_tree_bytes(chromosomes, 0));
    auto back = file ? read_chrom_tree(*file, 0) : velkar_io::Result<std::vector<Chromosome>>();
    const bool same =
        back && back->size() == n &&
        std::equal(back->begin(), back->end(), chromosomes.begin(), [](const Chromosome& a, const Chromosome& b) {
          return a.name == b.name && a.id == b.id && a.length == b.length;
        });
    check(same, "the chromosome tree of " + std::to_string(n) + " chromosomes reads back");

    std::vector<IndexedBlock> blocks;
    for (std::size_t i = 0; i < n; ++i) {
      // Block i lies on chromosome i / 1000 and covers bases (i % 1000) * 10 to that plus 10, so
      // each chromosome holds up to 1000 adjacent blocks.
      const auto chrom = static_cast<std::uint32_t>(i / 1000), base = static_cast<std::uint32_t>(i % 1000 * 10);
      // Block i points at offset 1000 + 50 * i with size 50, so the blocks' data ends at 1000 + 50
      // * n.
      blocks.push_back(IndexedBlock{{chrom, base, chrom, base + 10}, 1000 + i * 50, 50});
    }
    // The index is placed at 5000 + 50 * n, past all the blocks' data, after zero bytes that stand
    // where the data would be.
    const std::uint64_t at = 5000 + n * 50;
    std::vector<std::uint8_t> bytes(at);
    const auto tree = rtree_bytes(blocks, IndexCounts{n, 1}, at);
    bytes.insert(bytes.end(), tree.begin(), tree.end());
    const auto index = scratch_file(bytes);
    // A predicate that accepts every range must return every block, in the order they were
    // written.
    auto all = index ? read_rtree(*index, at, [](const GenomeRange&) { return true; })
                     : velkar_io::Result<std::vector<IndexedBlock>>();
    check(all && all->size() == n &&
              std::equal(all->begin(), all->end(), blocks.begin(),
                         [](const IndexedBlock& a, const IndexedBlock& b) {
                           return a.offset == b.offset && a.size == b.size &&
                                  a.range.start_base == b.range.start_base && a.range.end_chrom == b.range.end_chrom;
                         }),
          "the index of " + std::to_string(n) + " blocks reads back");
    // Bases 995 to 2005 of chromosome 0: blocks 99 to 200 when there are that many.
    auto some = index ? read_rtree(*index, at, [](const GenomeRange& r) { return overlaps(r, 0, 995, 2005); })
                      : velkar_io::Result<std::vector<IndexedBlock>>();
    // Block i covers [10i, 10i + 10), so the query [995, 2005) overlaps blocks 99 through 200;
    // min(n, 201) - min(n, 99) gives 0 for n = 1 and 102 for the larger sizes.
    const std::size_t expected = std::min<std::size_t>(n, 201) - std::min<std::size_t>(n, 99);
    // The first block found must be block 99, at offset 1000 + 99 * 50 = 5950.
    check(some && some->size() == expected && (expected == 0 || some->front().offset == 1000 + 99 * 50),
          "an index query of " + std::to_string(n) + " blocks finds the overlapping ones");
  }
}

// Checks the full message of each file-layer error kind.
void io_errors() {
  using namespace velkar_io;
  const std::vector<std::pair<Error, std::string>> cases = {
      {Damaged{"a.bw", "no index at offset 9"}, "a.bw: damaged bigWig file: no index at offset 9"},
      {Damaged{"a.gz", "member 3 does not inflate", "BGZF file"}, "a.gz: damaged BGZF file: member 3 does not inflate"},
      {NotThisFormat{"a.txt", "bigWig"}, "a.txt is not a bigWig file"},
      {Unsupported{"a.bw", "its numbers are big-endian"}, "a.bw: unsupported bigWig file: its numbers are big-endian"},
      {SystemFailure{"/full/a.bw", ENOSPC}, "/full/a.bw: No space left on device"},
      {Unwritable{"chromosome x is listed twice in the lengths"}, "chromosome x is listed twice in the lengths"},
  };
  for (const auto& [error, text] : cases) check_equal(error.message(), text, "file-layer error text");
}

}  // namespace

int main() {
  // Arrow's compute functions must be registered before the cast and division checks run, and exit
  // code 2 marks a failed setup rather than a failed check.
  if (!arrow::compute::Initialize().ok()) return 2;
  core_errors();
  columnar_errors();
  core_sequence();
  validation();
  radix_sorting();
  run_sums();
  arrow_rle();
  kernels();
  interval_helpers();
  keyed_batch();
  type_names();
  parallel_loops();
  bigwig_trees();
  io_errors();
  std::cout << passed << " passed, " << failed << " failed\n";
  // Exit code 0 means every check passed and 1 means at least one failed.
  return failed == 0 ? 0 : 1;
}
