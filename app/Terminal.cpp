#include "Terminal.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Tintsep {

namespace {
// One lock for all terminals: they share the process's stderr.
std::mutex& TerminalMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

// The progress line uses no colour, so NO_COLOR needs nothing; TERM=dumb cannot redraw a line.
TTerminal::TTerminal(std::FILE* err, bool showProgress) : err_(err), show_progress_(showProgress) {}

void TTerminal::ClearLocked() {
  if (progress_shown_) {
    std::fputs("\r\033[K", err_);
    progress_shown_ = false;
    last_line_.clear();
  }
}

void TTerminal::Message(const std::string& text) {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fprintf(err_, "tintsep: %s\n", text.c_str());
  std::fflush(err_);
}

void TTerminal::Progress(std::size_t done, std::size_t total, const std::string& name) {
  Phase(done, total, name, nullptr, -1);
}

void TTerminal::Phase(std::size_t done, std::size_t total, const std::string& name,
                      const char* phase, int percent) {
  if (!show_progress_) return;
  std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + name;
  if (phase != nullptr) {
    line += std::string(": ") + phase;
    if (percent >= 0) line += " " + std::to_string(percent) + "%";
  }
  std::lock_guard lock(TerminalMutex());
  if (progress_shown_ && line == last_line_) return;
  std::fprintf(err_, "\r\033[K%s", line.c_str());
  std::fflush(err_);
  progress_shown_ = true;
  last_line_ = std::move(line);
}

void TTerminal::EndProgress() {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fflush(err_);
}

TAnswer TTerminal::Ask(const std::string& intro, const std::string& caption,
                       const std::string& text, std::FILE* in) {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fprintf(err_, "tintsep: %s\n%s: %s\n", intro.c_str(), caption.c_str(), text.c_str());
  for (;;) {
    std::fputs("[O]K / [C]ancel / [A]ll? ", err_);
    std::fflush(err_);
    std::string line;
    int ch;
    while ((ch = std::fgetc(in)) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (ch == EOF && line.empty()) {
      std::fputs("\n", err_);
      return TAnswer::Cancel;
    }
    std::string word;
    for (char c : line) {
      if (!std::isspace(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    if (word == "o" || word == "ok") return TAnswer::Ok;
    if (word == "c" || word == "cancel") return TAnswer::Cancel;
    if (word == "a" || word == "all") return TAnswer::All;
  }
}

bool CanAskQuestions() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

bool ShouldShowProgress() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

}  // namespace Tintsep
