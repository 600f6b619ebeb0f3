#include "columnar/serialize/serialize.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/array/validate.h>
#include <arrow/extension_type.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/dictionary.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/align_util.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/utf8.h>

#include <cstring>

namespace velkar_arrow {

namespace {

// 64-bit integers copied out of a buffer of any alignment.
template <class T>
Result<velkar::Vector<T>> integers_of(const arrow::Buffer& buffer, const char* what) {
  const auto size = static_cast<std::size_t>(buffer.size());
  if (size % sizeof(T) != 0) {
    return std::unexpected(
        Error(arrow::Status::Invalid(what, " of ", size, " bytes are not a whole number of 64-bit integers")));
  }
  velkar::Vector<T> out(size / sizeof(T));
  if (size > 0) std::memcpy(out.data(), buffer.data(), size);
  return out;
}

// Arrow's validation assumes what its own builders and readers guarantee:
// sizes that are not negative and do not overflow. Read data need not.
arrow::Status check_sizes(const arrow::ArrayData& data) {
  std::int64_t end = 0;
  if (data.length < 0 || data.offset < 0 || data.null_count < arrow::kUnknownNullCount ||
      __builtin_add_overflow(data.offset, data.length, &end)) {
    return arrow::Status::Invalid("array sizes out of range: length ", data.length, ", offset ", data.offset,
                                  ", null count ", data.null_count.load());
  }
  for (const auto& child : data.child_data) ARROW_RETURN_NOT_OK(check_sizes(*child));
  if (data.dictionary) ARROW_RETURN_NOT_OK(check_sizes(*data.dictionary));
  return arrow::Status::OK();
}

// IPC reading leaves names as it finds them; Python reads them as UTF-8.
bool names_are_utf8(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) {
    return names_are_utf8(*static_cast<const arrow::DictionaryType&>(type).value_type());
  }
  if (type.id() == arrow::Type::EXTENSION) {
    return names_are_utf8(*static_cast<const arrow::ExtensionType&>(type).storage_type());
  }
  for (const auto& field : type.fields()) {
    if (!arrow::util::ValidateUTF8(field->name()) || !names_are_utf8(*field->type())) return false;
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<arrow::Buffer>> schema_to_bytes(const arrow::Schema& schema) {
  return lift(arrow::ipc::SerializeSchema(schema));
}

Result<SchemaPtr> schema_from_bytes(std::shared_ptr<arrow::Buffer> bytes) {
  arrow::io::BufferReader reader(std::move(bytes));
  arrow::ipc::DictionaryMemo memo;
  VKA_TRY(auto schema, arrow::ipc::ReadSchema(&reader, &memo));
  arrow::util::InitializeUTF8();  // the validator's tables; once per process
  if (!names_are_utf8(*arrow::struct_(schema->fields()))) {
    return std::unexpected(Error(arrow::Status::Invalid("a field name is not UTF-8")));
  }
  return schema;
}

SchemaPtr type_schema(const TypePtr& type) { return arrow::schema({arrow::field("", type)}); }

Result<ArrayPtr> compacted(const ArrayPtr& array) {
  // Types whose referenced ranges Arrow cannot measure travel whole.
  auto referenced = arrow::util::ReferencedBufferSize(*array);
  if (!referenced.ok() || *referenced * 2 >= arrow::util::TotalBufferSize(*array)) return array;
  return lift(arrow::Concatenate({array}));
}

Result<BatchPtr> compacted(const BatchPtr& batch) {
  arrow::ArrayVector columns;
  columns.reserve(static_cast<std::size_t>(batch->num_columns()));
  for (const auto& column : batch->columns()) {
    VKA_TRY(auto own, compacted(column));
    columns.push_back(std::move(own));
  }
  return arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(columns));
}

Result<ArrayPtr> checked_array(DataPtr data) {
  // The layout check reads no buffer contents, so it is safe on misaligned
  // memory; the full check reads values through typed pointers, so it runs
  // once every buffer is aligned for its type.
  VKA_CHECK(check_sizes(*data));
  VKA_CHECK(arrow::internal::ValidateArray(*data));
  VKA_TRY(data,
          arrow::util::EnsureAlignment(std::move(data), arrow::util::kValueAlignment, arrow::default_memory_pool()));
  VKA_CHECK(arrow::internal::ValidateArrayFull(*data));
  return arrow::MakeArray(std::move(data));
}

Result<BatchPtr> checked_record_batch(SchemaPtr schema, std::int64_t rows, const std::vector<DataPtr>& columns) {
  arrow::ArrayVector arrays;
  arrays.reserve(columns.size());
  for (const auto& column : columns) {
    VKA_TRY(auto array, checked_array(column));
    arrays.push_back(std::move(array));
  }
  auto batch = arrow::RecordBatch::Make(std::move(schema), rows, std::move(arrays));
  VKA_CHECK(batch->Validate());  // column count, lengths and types against the schema
  return batch;
}

Result<ArrowRle> checked_rle(const arrow::Buffer& ends, DataPtr values) {
  VKA_TRY(auto run_ends, integers_of<std::int64_t>(ends, "run ends"));
  VKA_TRY(auto array, checked_array(std::move(values)));
  return ArrowRle::try_new(std::move(run_ends), std::move(array));
}

Result<ArrowRleBatch> checked_batch(BatchPtr keys, const arrow::Buffer& offsets, const arrow::Buffer& ends,
                                    DataPtr values) {
  VKA_TRY(auto key_offsets, integers_of<std::uint64_t>(offsets, "run offsets"));
  VKA_TRY(auto run_ends, integers_of<std::int64_t>(ends, "run ends"));
  VKA_TRY(auto array, checked_array(std::move(values)));
  return ArrowRleBatch::try_new(std::move(keys), std::move(key_offsets), std::move(run_ends), std::move(array));
}

}  // namespace velkar_arrow
