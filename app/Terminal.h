#pragma once
// Talking to the person at the terminal: one-line messages, a progress line, the OK/Cancel prompt.

#include <cstdio>
#include <string>

namespace Tintsep {

// The answers to the component's question.
enum class TAnswer { Ok, Cancel, All };

// Serialises everything tintsep writes to stderr, so that lines from several jobs never mix and a
// progress line is cleared before a message or a question. Thread-safe.
class TTerminal {
 public:
  // Writes to err; shows progress only when showProgress (see ShouldShowProgress).
  TTerminal(std::FILE* err, bool showProgress);

  // Writes one line "tintsep: TEXT".
  void Message(const std::string& text);
  // Shows "[done/total] name" over the previous progress line.
  void Progress(std::size_t done, std::size_t total, const std::string& name);
  // Shows "[done/total] name: phase percent%" (percent < 0: no figure) over the previous line;
  // repeats of the same line are not written again.
  void Phase(std::size_t done, std::size_t total, const std::string& name, const char* phase,
             int percent);
  // Clears the progress line, if one is shown.
  void EndProgress();
  bool ShowsProgress() const { return show_progress_; }

  // Shows intro, then a message box's caption and text, and reads the answer from in: OK, Cancel
  // or All; the end of input or a stop request (Ctrl-C) is Cancel. Asks again after an answer it
  // does not understand.
  TAnswer Ask(const std::string& intro, const std::string& caption, const std::string& text,
              std::FILE* in);

 private:
  void ClearLocked();

  std::FILE* err_;
  bool show_progress_;
  bool progress_shown_ = false;
  std::string last_line_;
};

// Returns text with its control characters written as escapes ("\n", "\t", "\x1b", ...), so that
// a file name holding one cannot break a message's single line.
std::string EscapeControls(const std::string& text);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are not, so that no file
// opened later takes one of their numbers and gets messages meant for the terminal.
void OpenStandardDescriptors();
// True when descriptor fd (0, 1 or 2) was closed when OpenStandardDescriptors put /dev/null there.
bool StandardDescriptorWasClosed(int fd);

// True when both stdin and stderr are terminals, so that a question can be asked.
bool CanAskQuestions();
// True when stderr is a terminal that can redraw a line: not TERM=dumb.
bool ShouldShowProgress();

}  // namespace Tintsep
