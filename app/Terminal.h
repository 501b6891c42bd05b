#pragma once
// Talking to the person at the terminal: one-line messages, a progress line, the OK/Cancel prompt.

#include <cstdio>
#include <string>

namespace Tintsep {

// Serialises everything tintsep writes to stderr, so that lines from several jobs never mix and a
// progress line is cleared before a message or a question. Thread-safe.
class TTerminal {
 public:
  // Writes to err; shows progress only when showProgress (stderr is a terminal).
  TTerminal(std::FILE* err, bool showProgress);

  // Writes one line "tintsep: TEXT".
  void Message(const std::string& text);
  // Shows "[done/total] name" over the previous progress line.
  void Progress(std::size_t done, std::size_t total, const std::string& name);
  // Clears the progress line, if one is shown.
  void EndProgress();

  // Shows a message box's caption and text and reads the answer from in: returns true for OK,
  // false for Cancel, the end of input or a stop request (Ctrl-C). Asks again after an answer it
  // does not understand.
  bool AskOkCancel(const std::string& file, const std::string& caption, const std::string& text,
                   std::FILE* in);

 private:
  void ClearLocked();

  std::FILE* err_;
  bool show_progress_;
  bool progress_shown_ = false;
};

// Returns text with its control characters written as escapes ("\n", "\t", "\x1b", ...), so that
// a file name holding one cannot break a message's single line.
std::string EscapeControls(const std::string& text);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are not, so that no file
// opened later takes one of their numbers and gets messages meant for the terminal.
void OpenStandardDescriptors();

// True when both stdin and stderr are terminals, so that a question can be asked.
bool CanAskQuestions();
// True when stderr is a terminal.
bool StderrIsTerminal();

}  // namespace Tintsep
