#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Interrupt.h"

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
  std::fprintf(err_, "tintsep: %s\n", EscapeControls(text).c_str());
  std::fflush(err_);
}

void TTerminal::Progress(std::size_t done, std::size_t total, const std::string& name) {
  Phase(done, total, name, nullptr, -1);
}

void TTerminal::Phase(std::size_t done, std::size_t total, const std::string& name,
                      const char* phase, int percent) {
  if (!show_progress_) return;
  // Appended piece by piece: GCC 12 warns falsely of overlap (-Wrestrict) in "x" + string.
  std::string line = "[";
  line.append(std::to_string(done)).append("/").append(std::to_string(total)).append("] ");
  line.append(name);
  if (phase != nullptr) {
    line.append(": ").append(phase);
    if (percent >= 0) line.append(" ").append(std::to_string(percent)).append("%");
  }
  std::lock_guard lock(TerminalMutex());
  if (progress_shown_ && line == last_line_) return;
  std::fprintf(err_, "\r\033[K%s", EscapeControls(line).c_str());
  std::fflush(err_);
  progress_shown_ = true;
  last_line_ = std::move(line);
}

void TTerminal::EndProgress() {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fflush(err_);
}

namespace {

// Reads one character of an answer, or EOF; gives up when a stop is requested. The terminal is read
// through its descriptor, byte by byte, so that nothing waits in a buffer that poll cannot see.
int ReadAnswerChar(std::FILE* in) {
  const int fd = fileno(in);
  if (fd < 0) return std::fgetc(in);
  for (;;) {
    if (Interrupted()) return EOF;
    pollfd fds[2] = {{fd, POLLIN, 0}, {InterruptFd(), POLLIN, 0}};
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return EOF;
    if (fds[1].revents != 0 || Interrupted()) return EOF;
    if (fds[0].revents == 0) continue;
    unsigned char byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return EOF;
  }
}

}  // namespace

TAnswer TTerminal::Ask(const std::string& intro, const std::string& caption,
                       const std::string& text, std::FILE* in) {
  std::lock_guard lock(TerminalMutex());
  ClearLocked();
  std::fprintf(err_, "tintsep: %s\n%s: %s\n", EscapeControls(intro).c_str(),
               EscapeControls(caption).c_str(), EscapeControls(text).c_str());
  for (;;) {
    std::fputs("[O]K / [C]ancel / [A]ll? ", err_);
    std::fflush(err_);
    std::string line;
    int ch;
    while ((ch = ReadAnswerChar(in)) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (Interrupted()) {
      std::fputs("\n", err_);
      return TAnswer::Cancel;
    }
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

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
      }
    }
  }
  return out;
}

namespace {
// Set once, before any thread starts.
bool closed_at_start[3] = {};
}  // namespace

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    // The lowest free number is this one, since those below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool StandardDescriptorWasClosed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

bool CanAskQuestions() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

bool ShouldShowProgress() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

}  // namespace Tintsep
