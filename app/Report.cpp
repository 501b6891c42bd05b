/*
 * Turns what happened to each input into one line of JSON and ends the run with a tally. While an
 * input is worked on, a TReportScope makes its report the thread's current one, so code on that
 * thread can reach it through CurrentReport. Input formats its line before taking lock_, then
 * counts the outcome and writes under it, so lines from several threads never mix. Summary reads
 * those same counters, so it has to follow the last Input.
 */
#include "Report.h"

#include <cstdio>
#include <cstring>

#include "Interrupt.h"
#include "Output.h"

namespace Tintsep {

namespace {

thread_local TInputReport* current = nullptr;

// Returns the length of the UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Below 0xC2 lie continuation bytes and 0xC0 and 0xC1, which could only start overlong forms.
  const std::size_t length = lead < 0xC2   ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  // A sequence cut off by the end of text is refused here, before its missing bytes are read.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and what lies past U+10FFFF.
  if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) > 0x9F) ||
      (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) > 0x8F))
    return 0;
  return length;
}

}  // namespace

// The space after Label in the prefix test keeps a label such as "x.tiff" from passing as a page
// of "x.tif".
void TInputReport::Note(const std::string& label, const std::string& text) {
  // A page's note says which page: "page 2: ...".
  Notes.push_back(label.size() > Label.size() && label.starts_with(Label + " ")
                      ? label.substr(Label.size() + 1) + ": " + text
                      : text);
}

TInputReport* CurrentReport() { return current; }

// Scopes nest, so they must end in reverse order on the thread that made them.
TReportScope::TReportScope(TInputReport* report) : outer_(current) { current = report; }
TReportScope::~TReportScope() { current = outer_; }

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, at);
      out += length == 0 ? "\\ufffd" : text.substr(at, length);
      at += length == 0 ? 1 : length;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  return out + "\"";
}

void TReportWriter::Input(const TInputReport& report, const char* outcome,
                          const std::string& message) {
  std::string line = "{\"input\":" + JsonString(report.Input) +
                     ",\"pages\":" + std::to_string(report.Pages) + ",\"files\":[";
  for (std::size_t i = 0; i < report.Files.size(); ++i) {
    line.append(i ? ",{\"path\":" : "{\"path\":").append(JsonString(report.Files[i].Path));
    line.append(",\"size\":").append(std::to_string(report.Files[i].Size)).append("}");
  }
  line += "],\"notes\":[";
  for (std::size_t i = 0; i < report.Notes.size(); ++i)
    line.append(i ? "," : "").append(JsonString(report.Notes[i]));
  // The outcome goes in unescaped, so it must hold no quote or backslash.
  line.append(R"(],"outcome":")").append(outcome).append(R"(","message":)");
  line.append(JsonString(message)).append("}\n");
  const std::lock_guard hold(lock_);
  // Any outcome other than "ok" and "failed" counts as interrupted, and counting goes on after the
  // report has ended.
  ++(std::strcmp(outcome, "ok") == 0       ? ok_
     : std::strcmp(outcome, "failed") == 0 ? failed_
                                           : interrupted_);
  WriteLocked(line);
}

void TReportWriter::Summary(int status) {
  const std::lock_guard hold(lock_);
  // Room for the longest line: 65 fixed characters, four 20-digit counts, an 11-character status
  // and the null make 157.
  char line[160];
  std::snprintf(line, sizeof line,
                "{\"summary\":{\"inputs\":%zu,\"ok\":%zu,\"failed\":%zu,\"interrupted\":%zu,"
                "\"status\":%d}}\n",
                ok_ + failed_ + interrupted_, ok_, failed_, interrupted_, status);
  WriteLocked(line);
}

int TReportWriter::Lost() const {
  const std::lock_guard hold(lock_);
  return lost_;
}

// The caller must hold lock_, which guards ended_ and lost_ too.
void TReportWriter::WriteLocked(const std::string& line) {
  if (ended_) return;
  // Each line as it ends, for a reader that follows the run; the last ones even after a stop.
  const int error = WriteWatchingStop(fd_, line, TAfterStop::WriteWhatFits);
  if (error == 0) return;
  ended_ = true;
  if (!Interrupted()) lost_ = error;
}

}  // namespace Tintsep
