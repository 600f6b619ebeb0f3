// Arrow-kind errors the engine raises itself, whose text is shown exactly as
// written instead of behind Arrow's status-code prefix ("Invalid: ...").
#pragma once

#include <arrow/status.h>

#include <string>

namespace velkar_arrow {

arrow::Status verbatim_error(arrow::StatusCode code, std::string text);

bool is_verbatim(const arrow::Status& status);

}  // namespace velkar_arrow
