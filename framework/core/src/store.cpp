#include "fw/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fw/limits.hpp"

namespace fw {

namespace fs = std::filesystem;

std::shared_ptr<Store> Store::load(fs::path path) {
  std::shared_ptr<Store> store(new Store(std::move(path)));
  std::lock_guard lock(store->mutex_);
  store->load_locked();
  return store;
}

void Store::load_locked() {
  reset_at_ = ++revision_;
  changed_at_.clear();
  data_ = nlohmann::json::object();
  unreadable_ = false;
  // A link planted in the file's place is not followed: it reads as damaged
  // and is kept aside like any other file we cannot read.
  // Nor does a pipe or device in its place block the start: only a regular
  // file is read.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    unreadable_ = errno != ENOENT;
    return;  // missing: empty
  }
  std::string text;
  struct stat st {};
  bool too_big =
      ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > limits::kStoreFile;
  char buffer[65536];
  while (!too_big) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    too_big = text.size() > limits::kStoreFile;  // it grew while we read
  }
  ::close(fd);
  auto parsed = too_big ? Result<nlohmann::json>(fail("too large")) : limits::parse_json(text);
  if (parsed && parsed->is_object()) {
    data_ = std::move(*parsed);
  } else {
    unreadable_ = true;
  }
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  changed(key);
  data_[key] = std::move(value);
}

bool Store::update(const std::string& key, const std::function<bool(nlohmann::json&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) {
    nlohmann::json value;
    if (!change(value)) return false;
    data_[key] = std::move(value);
  } else if (!change(*it)) {
    return false;
  }
  changed(key);
  return true;
}

std::uint64_t Store::revision(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = changed_at_.find(key);
  return std::max(reset_at_, it == changed_at_.end() ? 0 : it->second);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  changed(key);
  return data_.erase(key) > 0;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  reset_at_ = ++revision_;
  changed_at_.clear();
  data_ = nlohmann::json::object();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

nlohmann::json Store::entries() const {
  std::lock_guard lock(mutex_);
  return data_;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void Store::reload() {
  std::lock_guard lock(mutex_);
  load_locked();
}

bool Store::was_unreadable() const {
  std::lock_guard lock(mutex_);
  return unreadable_;
}

Result<void> Store::save() {
  std::lock_guard lock(mutex_);
  auto written = write_locked();
  // A failed save leaves the content as the file has it, so that what the
  // program shows is what a restart will find.
  if (!written) load_locked();
  return written;
}

Result<void> Store::write_locked() {
  const std::string name = path_.filename().string();
  // A file past the read limit would read as unreadable at the next start
  // and take everything in it along: such a file is never written.
  const std::string content = data_.dump();
  if (content.size() > limits::kStoreFile)
    return fail("cannot save " + name + ": it would be larger than " +
                std::to_string(limits::kStoreFile / (std::uintmax_t{1024} * 1024)) + " MiB");
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return fail("cannot save " + name + ": " + ec.message());

  if (unreadable_ && !set_aside_) {
    // Keep what we could not read: the user may want it back.
    auto aside = keep_aside(path_, /*move=*/true);
    if (!aside) return fail("cannot keep the unreadable file aside: " + aside.error());
    set_aside_ = true;
  }

  if (auto error = write_file_atomically(path_, content, 0600))
    return fail("cannot save " + name + ": " + std::strerror(error.value()));
  unreadable_ = false;
  return ok();
}

std::error_code write_file_atomically(const fs::path& path, std::string_view content, unsigned mode) {
  const auto failed = [](int error) { return std::error_code(error, std::system_category()); };
  fs::path tmp = path;
  tmp += ".tmp";
  // A temporary left by a crash (or planted as a link) is removed, never
  // written through: the new one must be a file of our own.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return failed(saved);
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whether or not fsync worked; the first failure
  // is the one reported.
  int saved = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && saved == 0) saved = errno;
  if (saved == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) saved = errno;
  if (saved != 0) {
    ::unlink(tmp.c_str());
    return failed(saved);
  }
  return {};
}

Result<fs::path> keep_aside(const fs::path& file, bool move) {
  int source = -1;
  if (!move) {
    source = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return fail(std::strerror(errno));
  }
  for (int n = 1; n <= kAsideCopies; ++n) {
    fs::path aside = file;
    aside += n == 1 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
    if (move) {
      // Never over an earlier copy: each incident keeps its own.
      if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
      if (errno == EEXIST) continue;
      if (errno == ENOENT) return aside;  // nothing left to keep
      return fail(std::strerror(errno));
    }
    int target = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0 && errno == EEXIST) continue;
    if (target < 0) {
      int saved = errno;
      ::close(source);
      return fail(std::strerror(saved));
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
      ssize_t n_read = ::read(source, buffer, sizeof buffer);
      if (n_read < 0 && errno == EINTR) continue;
      if (n_read < 0) error = errno;
      if (n_read <= 0) break;
      for (ssize_t done = 0; done < n_read && !error;) {
        ssize_t w = ::write(target, buffer + done, static_cast<std::size_t>(n_read - done));
        if (w < 0 && errno != EINTR) error = errno;
        if (w > 0) done += w;
      }
      if (error) break;
    }
    if (!error && ::fsync(target) != 0) error = errno;
    if (::close(target) != 0 && !error) error = errno;
    ::close(source);
    if (error) {
      ::unlink(aside.c_str());
      return fail(std::strerror(error));
    }
    return aside;
  }
  if (source >= 0) ::close(source);
  return fail("too many unreadable copies are kept already");
}

Result<std::shared_ptr<Store>> StoreRegistry::open(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail("invalid store name: " + name);
  }
  std::lock_guard lock(mutex_);
  auto& slot = stores_[name];
  if (!slot) slot = Store::load(directory_ / name);
  return slot;
}

}  // namespace fw
