// The checks Task Scheduler makes of a task definition before it registers it: the bytes
// decode, the XML is well-formed, every element is one the task schema knows in its place and
// in the task namespace, required elements are there and values have their types (booleans,
// ISO 8601 durations and times, RunLevel and other enumerations).
#pragma once

#include <optional>
#include <string>

namespace task_xml {

// The definition's characters as UTF-8, judged by its byte order mark: FF FE or FE FF is
// UTF-16, EF BB BF or none is UTF-8; nullopt when the bytes do not decode.
std::optional<std::string> decoded_text(const std::string& bytes);

// What schtasks prints after "ERROR: " when Task Scheduler refuses the definition: the error's
// sentence, a line end, and the place "(line,column):Element:value"; nullopt when it is taken.
std::optional<std::string> definition_error(const std::string& bytes);

}  // namespace task_xml
