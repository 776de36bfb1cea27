// The two forms of a thrum-check report.
//
// Human form: sections with aligned columns; colour only when `color` is set (the
// caller sets it when standard output is a terminal). Every text that comes from
// outside (values, keys, command strings, error texts with paths) is written with
// the logger's quoting where it could carry control characters, so a hostile
// process name cannot send terminal escapes.
//
// JSON form: one object, keys in a fixed order, documented in thrum-check(1) and
// stable: fields are only ever added.
#ifndef THRUM_CHECK_OUTPUT_H_
#define THRUM_CHECK_OUTPUT_H_

#include <string>
#include <string_view>

#include "check/check.h"

namespace thrum::check {

std::string RenderHuman(const Report& report, bool color);
std::string RenderJson(const Report& report, std::string_view version);

}  // namespace thrum::check

#endif  // THRUM_CHECK_OUTPUT_H_
