// Where result records go. A record is at most 1024 single-byte characters;
// the sink stores it followed by CR LF. A failed write or an over-long record
// throws RunError naming the file and channel.
#pragma once

#include <string>
#include <string_view>

namespace gshe {

inline constexpr int max_record_length = 1024;  // characters per record

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Appends one complete record (without line end; the sink adds CR LF).
  virtual void record(std::string_view chars) = 0;
  // Appends one record that may be longer than max_record_length: only the
  // rows of a field dump of a fine axial grid, which carry all their values.
  virtual void wide_record(std::string_view chars) { record(chars); }
};

// A sink that keeps the records in memory, each followed by CR LF (tests, tools).
class StringSink : public RecordSink {
 public:
  void record(std::string_view chars) override {
    text.append(chars);
    text.append("\r\n");
  }
  std::string text;
};

}  // namespace gshe
