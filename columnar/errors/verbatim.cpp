/*
 * Marks Arrow statuses whose message is shown unaltered by attaching a detail with a known type
 * id, which is_verbatim later compares.
 */
#include "columnar/errors/verbatim.hpp"

namespace velkar_arrow {

namespace {

constexpr const char* kVerbatimId = "velkar::verbatim";

class VerbatimDetail : public arrow::StatusDetail {
 public:
  const char* type_id() const override { return kVerbatimId; }
  std::string ToString() const override { return {}; }
};

}  // namespace

arrow::Status verbatim_error(arrow::StatusCode code, std::string text) {
  // A single detail, created on first use, is shared by every verbatim status.
  static const auto detail = std::make_shared<VerbatimDetail>();
  return arrow::Status(code, std::move(text), detail);
}

bool is_verbatim(const arrow::Status& status) {
  // A status without a detail is never verbatim.
  return status.detail() && std::string_view(status.detail()->type_id()) == kVerbatimId;
}

}  // namespace velkar_arrow
