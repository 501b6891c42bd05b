#include "Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace Tintsep {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
std::atomic<mode_t> file_mode{0644};

// Links target to a fresh hidden name beside it, ".NAME.old.XXXXXX", and returns that name; empty
// when no link could be made (the file system may not have them).
std::string LinkBackup(const std::string& folder, const std::string& name,
                       const std::string& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string backup = folder + "/." + name + ".old.";
    for (int i = 0; i < 6; ++i) backup += kDigits[random() % (sizeof kDigits - 1)];
    if (link(target.c_str(), backup.c_str()) == 0) return backup;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

std::string ErrnoText(int error) {
  switch (error) {
    case ENOSPC:
      return "disk full";
    case EFBIG:
      return "file too large (disk full or file size limit)";
    case EDQUOT:
      return "disk quota exceeded";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case ENOENT:
      return "no such file or folder";
    case ENOTDIR:
      return "not a folder";
    case EISDIR:
      return "is a folder";
    case EIO:
      return "input/output error";
    case ENOMEM:
      return "out of memory";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
      return text;
    }
  }
}

bool GetFileId(const std::string& path, TFileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// ---- TFdStream ------------------------------------------------------------------------------

TFdStream::TFdStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
}

TFdStream::~TFdStream() {
  if (fd_ >= 0) close(fd_);
}

bool TFdStream::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size() && error_ == 0) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  buffer_.clear();
  return error_ == 0;
}

std::int64_t TFdStream::Write(const void* buffer, std::int64_t count) {
  if (error_ != 0 || fd_ < 0 || count <= 0) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  const auto size = static_cast<std::size_t>(count);
  if (buffer_.size() + size > kBufferSize) {
    if (!Flush()) return 0;
  }
  if (size >= kBufferSize) {
    // Large blocks go straight to the file.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, bytes + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return count;
}

std::int64_t TFdStream::Read(void* buffer, std::int64_t count) {
  if (error_ != 0 || fd_ < 0 || count <= 0 || !Flush()) return 0;
  for (;;) {
    const ssize_t n = read(fd_, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) {
      error_ = errno;
      return 0;
    }
  }
}

std::int64_t TFdStream::Seek(std::int64_t offset, Vcl::TSeekOrigin origin) {
  if (fd_ < 0) return -1;
  if (origin == Vcl::TSeekOrigin::soCurrent && offset == 0) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? -1 : at + static_cast<std::int64_t>(buffer_.size());
  }
  if (!Flush()) return -1;
  const int whence = origin == Vcl::TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == Vcl::TSeekOrigin::soCurrent ? SEEK_CUR
                                                             : SEEK_END;
  const off_t at = lseek(fd_, offset, whence);
  if (at < 0 && error_ == 0) error_ = errno;
  return at;
}

std::int64_t TFdStream::GetSize() {
  if (fd_ < 0 || !Flush()) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    error_ = errno;
    return -1;
  }
  return st.st_size;
}

bool TFdStream::Close() {
  if (fd_ < 0) return error_ == 0;
  Flush();
  if (error_ == 0 && fchmod(fd_, file_mode.load()) != 0) error_ = errno;
  if (close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

// ---- TOutputSet -----------------------------------------------------------------------------

void TOutputSet::InitFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  file_mode = 0666 & ~mask;
}

TOutputSet::TOutputSet(std::string folder, std::vector<TFileId> protectedFiles)
    : folder_(std::move(folder)), protected_(std::move(protectedFiles)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

TOutputSet::~TOutputSet() { RemoveTemps(); }

std::string TOutputSet::PathOf(const std::string& name) const {
  return folder_ == "." ? name : folder_ == "/" ? "/" + name : folder_ + "/" + name;
}

void TOutputSet::CheckFolder() const {
  struct stat st;
  if (stat(folder_.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) throw EOutputError("output folder " + folder_ + " does not exist");
    throw EOutputError("output folder " + folder_ + ": " + ErrnoText(error));
  }
  if (!S_ISDIR(st.st_mode)) throw EOutputError("output folder " + folder_ + " is not a folder");
  if (access(folder_.c_str(), W_OK | X_OK) != 0) {
    throw EOutputError("output folder " + folder_ + " is not writable (" + ErrnoText(errno) + ")");
  }
}

void TOutputSet::CheckTarget(const std::string& name) const {
  const std::string path = PathOf(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) throw EOutputError("cannot write " + path + ": it is a folder");
  const TFileId id{st.st_dev, st.st_ino};
  for (const TFileId& input : protected_) {
    if (input == id) throw EOutputError("writing " + path + " would overwrite the input");
  }
}

TFdStream& TOutputSet::Create(const std::string& name) {
  CheckTarget(name);
  std::string temp = folder_ + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EOutputError("cannot create a file in output folder " + folder_ + ": " +
                       ErrnoText(error));
  }
  entries_.push_back({name, temp, std::make_unique<TFdStream>(fd, PathOf(name))});
  return *entries_.back().Stream;
}

void TOutputSet::FailFrom(const TFdStream& stream) const {
  throw EOutputError("cannot write " + stream.GetPath() + ": " + ErrnoText(stream.GetError()));
}

void TOutputSet::CheckStreams() const {
  for (const TEntry& entry : entries_) {
    if (entry.Stream && entry.Stream->GetError() != 0) FailFrom(*entry.Stream);
  }
}

void TOutputSet::RemoveTemps() {
  for (TEntry& entry : entries_) {
    entry.Stream.reset();
    if (!entry.TempPath.empty()) unlink(entry.TempPath.c_str());
    entry.TempPath.clear();
  }
}

void TOutputSet::Commit() {
  for (TEntry& entry : entries_) {
    if (!entry.Stream->Close()) FailFrom(*entry.Stream);
  }
  // Checked again just before renaming: the inputs may be reached by another name now.
  for (const TEntry& entry : entries_) CheckTarget(entry.Name);

  // Keep a hard link to each old file, so that a rename failing half-way can put every old file
  // back.
  struct TDone {
    std::string Target;
    std::string Backup;
  };
  std::vector<TDone> done;
  const auto drop_backups = [&] {
    for (const TDone& d : done) {
      if (!d.Backup.empty()) unlink(d.Backup.c_str());
    }
  };
  for (TEntry& entry : entries_) {
    const std::string target = folder_ + "/" + entry.Name;
    std::string backup;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) backup = LinkBackup(folder_, entry.Name, target);
    if (rename(entry.TempPath.c_str(), target.c_str()) != 0) {
      const int error = errno;
      if (!backup.empty()) unlink(backup.c_str());
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        if (!it->Backup.empty()) {
          rename(it->Backup.c_str(), it->Target.c_str());
        } else {
          unlink(it->Target.c_str());
        }
      }
      drop_backups();
      RemoveTemps();
      throw EOutputError("cannot write " + PathOf(entry.Name) + ": " + ErrnoText(error));
    }
    entry.TempPath.clear();
    done.push_back({target, backup});
  }
  drop_backups();
  RemoveTemps();
}

}  // namespace Tintsep
