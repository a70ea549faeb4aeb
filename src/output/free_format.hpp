// Free-format records: a builder that joins text items and real values into
// one record, e.g.
//   FreeRecord(sink).text("Time = ").value(time).text(" hours").finish();
// A text is preceded by a blank when it is the first item or follows a real;
// a real always is, then takes its free-format form (see put_free_real). An
// item that does not fit in the current record starts a new one.
#pragma once

#include <string_view>

#include "common/real.hpp"
#include "common/record_sink.hpp"

namespace gshe {

class FreeRecord {
 public:
  explicit FreeRecord(RecordSink& sink) : sink_(sink) {}
  FreeRecord(const FreeRecord&) = delete;
  FreeRecord& operator=(const FreeRecord&) = delete;

  FreeRecord& text(std::string_view chars);
  FreeRecord& value(real value);
  // Emits the record. A text item that cannot fit in any record throws RunError.
  void finish();

 private:
  void place(std::string_view chars);  // starts a new record first when chars do not fit

  RecordSink& sink_;
  int length_ = 0;          // characters in the record
  bool first_ = true;       // no item placed in this record yet
  bool after_real_ = false; // the last item placed was a real
  char record_[max_record_length];
};

}  // namespace gshe
