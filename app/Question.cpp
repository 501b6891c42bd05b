#include "Question.h"

#include <cstdio>
#include <span>
#include <utility>

namespace Tintsep {

namespace {

// The question of the picture this thread is converting, for the answerer.
thread_local TQuestion* current_question = nullptr;

// Returns the bits of a grey ramp the colour table holds (its first 2^bits entries go evenly from
// black to white, the rest are black), or 0 when it is no such ramp.
int GreyBits(const Vcl::TBitmap& bitmap) {
  const std::span<const Vcl::TRGBQuad> table = bitmap.GetPalette();
  for (int bits = 1; (1u << bits) <= table.size(); bits *= 2) {
    const std::size_t levels = std::size_t{1} << bits;
    bool ramp = true;
    for (std::size_t i = 0; i < table.size() && ramp; ++i) {
      const Vcl::TRGBQuad& q = table[i];
      const auto want = i < levels ? static_cast<std::uint8_t>(i * 255 / (levels - 1)) : 0;
      ramp = q.Red == want && q.Green == want && q.Blue == want;
    }
    if (ramp) return bits;
  }
  return 0;
}

}  // namespace

std::string DescribeFormat(const Vcl::TBitmap& bitmap) {
  switch (bitmap.GetPixelFormat()) {
    case Vcl::pf1bit:
    case Vcl::pf4bit:
    case Vcl::pf8bit: {
      if (const int grey = GreyBits(bitmap)) return std::to_string(grey) + "-bit grey";
      return std::to_string(bitmap.GetBitsPerPixel()) + "-bit palette";
    }
    case Vcl::pf15bit:
      return "15-bit";
    case Vcl::pf16bit:
      return "16-bit";
    case Vcl::pf32bit:
      return "32-bit";
    case Vcl::pfDevice:
      return "device format";
    default:
      return std::to_string(bitmap.GetBitsPerPixel()) + "-bit";
  }
}

TQuestion::TQuestion(std::string label, std::string what)
    : label_(std::move(label)), what_(std::move(what)), outer_(current_question) {
  current_question = this;
}

TQuestion::~TQuestion() { current_question = outer_; }

TAnswerer::TAnswerer(bool yes, TTerminal& terminal) {
  // The answer goes to the question of the thread that asks: the box is shown on it.
  const auto answered = [](int answer) {
    if (current_question) current_question->answer_ = answer;
    return answer;
  };
  Vcl::TMessageBoxHandler handler;
  if (yes) {
    handler = [answered](Vcl::HWND, const std::string&, const std::string&, Vcl::UINT) {
      return answered(Vcl::IDOK);
    };
  } else if (CanAskQuestions()) {
    handler = [this, answered, &terminal](Vcl::HWND, const std::string& text,
                                          const std::string& caption, Vcl::UINT) {
      if (all_) return answered(Vcl::IDOK);
      const std::string label = current_question ? current_question->label_ : "";
      const std::string what = current_question ? current_question->what_ : "";
      const std::string intro = label + " is " + (what.starts_with("8") ? "an " : "a ") + what +
                                " picture; the component asks:";
      const TAnswer answer = terminal.Ask(intro, caption, text, stdin);
      if (answer == TAnswer::All) all_ = true;
      return answered(answer == TAnswer::Cancel ? Vcl::IDCANCEL : Vcl::IDOK);
    };
  }
  previous_ = Vcl::SetMessageBoxHandler(std::move(handler));
}

TAnswerer::~TAnswerer() { Vcl::SetMessageBoxHandler(std::move(previous_)); }

}  // namespace Tintsep
