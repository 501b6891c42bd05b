#include "Terminal.h"

#include <unistd.h>

#include <cctype>
#include <mutex>

namespace Tintsep {

namespace {
// One lock for all terminals: they share the process's stderr.
std::mutex& TerminalMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

TTerminal::TTerminal(std::FILE* err, bool showProgress) : err_(err), show_progress_(showProgress) {}

void TTerminal::ClearLocked() {
  if (progress_shown_) {
    std::fputs("\r\033[K", err_);
    progress_shown_ = false;
  }
}

void TTerminal::Message(const std::string& text) {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fprintf(err_, "tintsep: %s\n", text.c_str());
  std::fflush(err_);
}

void TTerminal::Progress(std::size_t done, std::size_t total, const std::string& name) {
  if (!show_progress_) return;
  std::lock_guard lock(TerminalMutex());
  std::fprintf(err_, "\r\033[K[%zu/%zu] %s", done, total, name.c_str());
  std::fflush(err_);
  progress_shown_ = true;
}

void TTerminal::EndProgress() {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fflush(err_);
}

bool TTerminal::AskOkCancel(const std::string& file, const std::string& caption,
                            const std::string& text, std::FILE* in) {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fprintf(err_, "tintsep: %s\n%s: %s\n", file.c_str(), caption.c_str(), text.c_str());
  for (;;) {
    std::fputs("[O]K / [C]ancel? ", err_);
    std::fflush(err_);
    std::string line;
    int ch;
    while ((ch = std::fgetc(in)) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (ch == EOF && line.empty()) {
      std::fputs("\n", err_);
      return false;
    }
    std::string word;
    for (char c : line) {
      if (!std::isspace(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    if (word == "o" || word == "ok") return true;
    if (word == "c" || word == "cancel") return false;
  }
}

bool CanAskQuestions() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }
bool StderrIsTerminal() { return isatty(STDERR_FILENO); }

}  // namespace Tintsep
