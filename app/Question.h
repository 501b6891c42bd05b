#pragma once
// The component's question before it converts a picture that is not 24-bit: answered OK by
// --yes, asked of the person at the terminal, or left unanswered, which refuses the picture.

#include <atomic>
#include <string>

#include "Terminal.h"
#include "vcl/Graphics.h"
#include "vcl/Windows.h"

namespace Tintsep {

// Returns what a picture is, for the question and the errors: "8-bit palette", "4-bit grey",
// "16-bit", ...
std::string DescribeFormat(const Vcl::TBitmap& bitmap);

// One picture's question: the component's questions on this thread, while it lives, are about
// the picture label names, which is a what picture (DescribeFormat). Questions nest.
class TQuestion {
 public:
  TQuestion(std::string label, std::string what);
  ~TQuestion();
  TQuestion(const TQuestion&) = delete;
  TQuestion& operator=(const TQuestion&) = delete;

  // Returns the last answer given (IDOK, IDCANCEL), or 0 when none was.
  int Answer() const { return answer_; }

 private:
  friend class TAnswerer;
  std::string label_;
  std::string what_;
  int answer_ = 0;
  TQuestion* outer_;
};

// Answers the component's questions while it lives, and then puts back the answerer it replaced:
// OK with yes; else, when questions can be asked (CanAskQuestions), on terminal, where All
// answers OK for this picture and every one still to come; else not at all.
class TAnswerer {
 public:
  TAnswerer(bool yes, TTerminal& terminal);
  ~TAnswerer();
  TAnswerer(const TAnswerer&) = delete;
  TAnswerer& operator=(const TAnswerer&) = delete;

 private:
  std::atomic<bool> all_{false};
  Vcl::TMessageBoxHandler previous_;
};

}  // namespace Tintsep
