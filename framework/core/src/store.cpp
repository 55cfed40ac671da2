#include "fw/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fw {

namespace fs = std::filesystem;

std::shared_ptr<Store> Store::load(fs::path path) {
  std::shared_ptr<Store> store(new Store(std::move(path)));
  std::lock_guard lock(store->mutex_);
  store->load_locked();
  return store;
}

void Store::load_locked() {
  data_ = nlohmann::json::object();
  unreadable_ = false;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;  // missing (or not openable): empty
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    data_ = std::move(parsed);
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
  data_[key] = std::move(value);
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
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
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return fail(ec.message());

  if (unreadable_ && !set_aside_) {
    // Keep what we could not read: the user may want it back.
    fs::path aside = path_;
    aside += ".unreadable";
    fs::rename(path_, aside, ec);
    if (ec && fs::exists(path_)) return fail("cannot keep the unreadable file aside: " + ec.message());
    set_aside_ = true;
  }

  const std::string text = data_.dump();
  fs::path tmp = path_;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(std::strerror(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whether or not fsync worked; the first failure
  // is the one reported.
  int saved = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && saved == 0) saved = errno;
  if (saved != 0) {
    ::unlink(tmp.c_str());
    return fail(std::strerror(saved));
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return fail(std::strerror(saved));
  }
  unreadable_ = false;
  return ok();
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
