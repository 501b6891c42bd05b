#pragma once
// What `tintsep separate --json` prints: one JSON object a line for each input, as it ends, and a
// summary line last. The field names are stable (the man page lists them).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Tintsep {

// What happened to one input, gathered while it is separated.
struct TInputReport {
  std::string Input;   // as given; "-" for standard input
  std::string Label;   // as messages name it ("stdin" for "-")
  unsigned Pages = 0;  // of a picture file; the separated images of a form
  struct TFile {
    std::string Path;
    std::uint64_t Size;
  };
  std::vector<TFile> Files;        // committed, in the order written
  std::vector<std::string> Notes;  // what was done to it on the way, as the notes say it

  // Records a note said about label (the input's, or one of its pages', "x.tif page 2").
  void Note(const std::string& label, const std::string& text);
};

// Returns the report of the input this thread works on, or null when none is gathered.
TInputReport* CurrentReport();

// Makes report the calling thread's current one while it lives (null: none).
class TReportScope {
 public:
  explicit TReportScope(TInputReport* report);
  ~TReportScope();
  TReportScope(const TReportScope&) = delete;
  TReportScope& operator=(const TReportScope&) = delete;

 private:
  TInputReport* outer_;
};

// Returns text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

// Writes the report lines to fd (standard output), one at a time from any thread, and counts the
// outcomes. A line that cannot be written ends the report: nothing is written after it.
class TReportWriter {
 public:
  explicit TReportWriter(int fd) : fd_(fd) {}
  // Writes {"input", "pages", "files": [{"path", "size"}], "notes", "outcome" (ok, failed or
  // interrupted), "message" (why it failed; "" when it did not)}.
  void Input(const TInputReport& report, const char* outcome, const std::string& message);
  // Writes {"summary": {"inputs", "ok", "failed", "interrupted", "status"}}.
  void Summary(int status);
  // Returns the errno of the write that lost the report, 0 when none did. One given up once a
  // stop was requested, for a reader that takes nothing more, does not count.
  int Lost() const;

 private:
  void WriteLocked(const std::string& line);

  int fd_;
  mutable std::mutex lock_;
  std::size_t ok_ = 0, failed_ = 0, interrupted_ = 0;
  bool ended_ = false;  // a line could not be written
  int lost_ = 0;
};

}  // namespace Tintsep
