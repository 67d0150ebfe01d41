// The plain words in which the field layer says why a field could not be
// read or written: one wording for the programs' stop lines and for the
// outcomes of the core, so that both say the same thing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace topbin::fieldio {

// "damaged or truncated field file F: record N is incomplete or malformed"
std::string damaged_reason(std::string_view file, std::int64_t field);

// "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE F AT RECORD N": the
// line the programs print before they stop on a damaged file.
std::string damaged_stop_line(std::string_view file, std::int64_t field);

// "read error on F: <the system's reason for err>"
std::string read_error_reason(std::string_view file, int err);

// "a label's packing density W is outside -32..32"
std::string density_reason(std::int64_t word8);

// "a label's dimensions D1 x D2 are too large to compute with"
std::string dimensions_reason(std::int64_t dim1, std::int64_t dim2);

// "a data record of N words is longer than the R-word record buffer"
std::string record_too_long_reason(std::int64_t data_words, std::int64_t room);

// "a field holds N values, more than the C the array holds"
std::string too_many_values_reason(std::int64_t values, std::int64_t capacity);

// "the output field file F could not be written: <errno text>", then what
// the file holds now: `fields` whole fields, `regular` whether it could be
// cut back at all (a pipe or device keeps what it took), `cut_err` the errno
// of a failed cut (0 when it succeeded).
std::string write_failed_reason(std::string_view file, int err, std::int64_t fields, bool regular,
                                int cut_err);

// "the output field file F could not be written: <errno text>; it is
// unchanged": a file replaced only once the new one is whole.
std::string unchanged_reason(std::string_view file, int err);

}  // namespace topbin::fieldio
