// Key-value JSON store: one JSON object per file in the application data
// directory. A missing file loads empty. A file that exists but cannot be read
// as a JSON object (damaged, larger than limits::kStoreFile, nested deeper
// than limits::kJsonDepth, or a symbolic link) also loads empty, and is kept
// beside the store as "<name>.unreadable" ("<name>.unreadable.2", ... for
// later incidents) before the first save would overwrite it, so that no user
// data is lost silently.
//
// A Store is shared by every module that opens the same file name (see
// StoreRegistry); all members are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/result.hpp"

namespace fw {

class Store {
 public:
  // Loads the file at `path`. Never fails: see the class comment.
  static std::shared_ptr<Store> load(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  std::optional<nlohmann::json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  // Changes the value under `key` where it stands (null when absent), for a
  // caller that changes a few parts of a large value: no copy of it is made.
  // `change` answers whether it changed anything; so does update.
  bool update(const std::string& key, const std::function<bool(nlohmann::json&)>& change);
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  // The whole content as one JSON object (keys in ascending order).
  nlohmann::json entries() const;
  std::size_t length() const;

  // Counts the changes of the value under `key` (set, update, remove, and
  // clear, load or reload for every key) on one counter of the whole store:
  // a caller that keeps what it parsed from values can tell that nobody
  // changed them since by the largest of their revisions.
  std::uint64_t revision(const std::string& key) const;

  // Re-reads the file, dropping unsaved changes.
  void reload();

  // Writes the content to a temporary file beside the target and renames it
  // into place (mode 0600). Creates the directory when it is missing. A
  // content larger than limits::kStoreFile, which the next load could not
  // read, is not written. A failure names the file and gives the file
  // system's text (or the bound); the content then goes back to what the
  // file holds.
  Result<void> save();

  // True when the file existed but could not be read as a JSON object when it
  // was last loaded (it has been or will be moved aside on the next save).
  bool was_unreadable() const;

 private:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  void load_locked();
  Result<void> write_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json data_ = nlohmann::json::object();
  bool unreadable_ = false;                                       // the file on disk is not ours to overwrite yet
  bool set_aside_ = false;                                        // the unreadable file has been kept aside
  std::uint64_t revision_ = 0;                                    // every change
  std::uint64_t reset_at_ = 0;                                    // the last load or clear
  std::map<std::string, std::uint64_t, std::less<>> changed_at_;  // by key
  void changed(const std::string& key) { changed_at_[key] = ++revision_; }
};

// Writes `content` to "<path>.tmp", flushes it to disk and renames it over
// `path`, so that a reader finds the old file or the new one, never a part.
// A file or link left at the temporary name is removed, never written
// through; a link at `path` is replaced, not followed. `mode` is the new
// file's mode before the umask. Gives the first failure, or nothing.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode);

// The framework's own store in the application's data folder. Its key
// "theme" holds the theme ("light" or "dark") that the pages last forced on
// their windows, absent while they follow the desktop's: every new window
// starts in it, so that its backdrop is painted in the chosen theme before
// its page loads. Pages may not open it as a store of theirs.
inline constexpr const char* kWindowStore = "window.json";

// How many "unreadable" copies of one file are kept at most.
inline constexpr int kAsideCopies = 100;

// Keeps `file` beside itself under the first free name of "<file>.unreadable",
// "<file>.unreadable.2", ...: moved or copied (mode 0600), never over an
// earlier copy and never through a symbolic link. Gives the name used; a
// missing file moved gives the name it would have had.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& file, bool move);

// One Store per file name, opened on first use.
class StoreRegistry {
 public:
  explicit StoreRegistry(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // `name` is a plain file name such as "workspaces.json"; names with a path
  // separator, "." or ".." are refused.
  Result<std::shared_ptr<Store>> open(const std::string& name);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace fw
