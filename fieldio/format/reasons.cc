/*
 * Composes the sentences that explain a failed read or write, each in a new string the caller
 * owns. The functions check none of their arguments and word whatever number, file name or errno
 * they get, so deciding that something failed stays with the caller. Only the write failure
 * chooses its ending, from the state of the output.
 */
#include "fieldio/format/reasons.h"

#include <cstring>

namespace topbin::fieldio {

std::string damaged_reason(std::string_view file, std::int64_t field) {
  std::string reason = "damaged or truncated field file ";
  // A string_view goes in by +=, since std::string has no operator+ for it before C++26.
  reason += file;
  reason += ": record " + std::to_string(field) + " is incomplete or malformed";
  return reason;
}

std::string read_error_reason(std::string_view file, int err) {
  std::string reason = "read error on ";
  reason += file;
  reason += ": ";
  reason += std::strerror(err);
  return reason;
}

std::string damaged_stop_line(std::string_view file, std::int64_t field) {
  std::string line = "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE ";
  line += file;
  line += " AT RECORD " + std::to_string(field);
  return line;
}

std::string density_reason(std::int64_t word8) {
  return "a label's packing density " + std::to_string(word8) + " is outside -32..32";
}

std::string dimensions_reason(std::int64_t dim1, std::int64_t dim2) {
  return "a label's dimensions " + std::to_string(dim1) + " x " + std::to_string(dim2) +
         " are too large to compute with";
}

std::string record_too_long_reason(std::int64_t data_words, std::int64_t room) {
  return "a data record of " + std::to_string(data_words) + " words is longer than the " +
         std::to_string(room) + "-word record buffer";
}

std::string too_many_values_reason(std::int64_t values, std::int64_t capacity) {
  return "a field holds " + std::to_string(values) + " values, more than the " +
         std::to_string(capacity) + " the array holds";
}

std::string write_failed_reason(std::string_view file, int err, std::int64_t fields, bool regular,
                                int cut_err) {
  std::string reason = "the output field file ";
  reason += file;
  reason += " could not be written: ";
  // Copied into the string at once, because the later strerror call for cut_err may reuse the same
  // buffer.
  reason += std::strerror(err);
  // Said only when some field was written.
  const std::string before = fields == 1
                                 ? std::string("the 1 field written before")
                                 : "the " + std::to_string(fields) + " fields written before";
  // cut_err is ignored on this branch, and with no field written the reason ends at the errno
  // text.
  if (!regular) {
    // A pipe or device keeps what it took.
    if (fields > 0) reason += "; it received " + before;
  } else if (cut_err == 0) {
    reason += fields == 0 ? std::string("; it is left empty") : "; it holds " + before;
  } else {
    // With fields = 3 this reads "could not be cut back to the 3 fields written before", followed
    // by the second errno text, which tells why the cut failed rather than the write.
    reason += "; it could not be cut back to ";
    reason += fields == 0 ? std::string("empty") : before;
    reason += ": ";
    reason += std::strerror(cut_err);
  }
  return reason;
}

std::string unchanged_reason(std::string_view file, int err) {
  std::string reason = "the output field file ";
  reason += file;
  reason += " could not be written: ";
  reason += std::strerror(err);
  reason += "; it is unchanged";
  return reason;
}

}  // namespace topbin::fieldio
