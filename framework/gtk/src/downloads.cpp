// Every download a page starts, in any window: the engine's own choice of
// place and name is never used. A page suggests a name of its own choosing,
// often without any gesture of the user, so the download goes into the
// user's download folder under a cleaned name that no file there has yet:
// nothing of the user's is replaced or deleted, and nothing lands beside the
// user's settings. When it ends, the program is told where it went. A page
// that starts downloads by the hundred is not heard beyond limits::kDownloads:
// the rest are cancelled before they write anything.
//
// The engine writes a download under a name of its own beside the one it is
// given, and follows whatever is there: so it never writes in the download
// folder, where a link planted under that name would lead it to another of
// the user's files. It writes into a fresh folder of the program's, private
// to the user; the finished file then moves to the name reserved for it in
// the download folder without replacing anything there. A download that
// would leave its disk with less than downloads::margin free is stopped as
// its data arrives, and one whose copy into the download folder's disk would
// is not kept: what the copies running into that disk still have to write
// counts as used, so downloads that end together cannot each pass the
// margin. What does not finish leaves nothing behind in either folder, and
// what a crash cut short goes before the next run's first download.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "app_impl.hpp"
#include "fw/downloads.hpp"
#include "fw/limits.hpp"
#include "fw/rate_limit.hpp"

namespace fw {

namespace {

constexpr const char* kStateKey = "fw-download";
// The file the engine is told to write, in the download's private folder.
constexpr const char* kWorkName = "download";
// How much data arrives between two looks at the free space.
constexpr std::uint64_t kRoomCheckBytes = downloads::kMiB;
constexpr const char* kNoRoom = "too little free space would be left on the disk";

// What watches the downloads of the application's web context: one bound for
// all of its downloads.
struct Watch {
  AppImpl* app;
  std::filesystem::path private_root;
  RateLimit rate{limits::kDownloads.burst, limits::kDownloads.interval_ms};
};

// The empty file made in the download folder to hold a download's name.
struct Reserved {
  std::filesystem::path file;
  dev_t device = 0;
  ino_t inode = 0;
};

struct DownloadState {
  AppImpl* app = nullptr;
  std::filesystem::path private_root;
  std::string name;  // the cleaned name, before any number
  Reserved reserved;
  downloads::WorkFolder work;  // the download's private folder, once made
  std::uint64_t next_room_check = 0;
  bool failed = false;
  // Beyond the bound: cancelled before it has a place, and never reported.
  bool refused = false;
  std::string error;
  // Why, once it failed: the first cause found is the one told.
  std::optional<downloads::Failure> failure;
};

// Marks the download failed for `failure`, unless a cause was found before.
void mark_failed(DownloadState& state, downloads::Failure failure, std::string error) {
  state.failed = true;
  if (!state.failure) state.failure = failure;
  if (state.error.empty()) state.error = std::move(error);
}

std::filesystem::path download_folder() {
  const char* home = g_get_home_dir();
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads::folder(home ? home : "/", configured ? configured : "");
}

// Tries `name`, then "name (2)" and on, in `folder` until `claim` takes one
// (answers 0) or fails for another reason than a taken name (its errno).
// Answers the name taken, or the errno.
std::optional<std::filesystem::path> first_free(const std::filesystem::path& folder, const std::string& name,
                                                const std::function<int(const std::filesystem::path&)>& claim,
                                                int& error) {
  for (int n = 1; n <= downloads::kMaxNumbered; ++n) {
    const auto candidate = folder / (n == 1 ? name : downloads::numbered(name, n));
    error = claim(candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return std::nullopt;
  }
  error = EEXIST;
  return std::nullopt;
}

std::string reason(int error) {
  return error == EEXIST ? std::string("no free name") : std::string(std::strerror(error));
}

// Creates an empty file of our own under the first free name. Creating it
// (O_EXCL) is what makes the name ours: a file that appears under a name
// between a check and the write is never written over.
bool reserve(DownloadState& state, const std::filesystem::path& folder) {
  Reserved made;
  const auto create = [&made](const std::filesystem::path& candidate) {
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      made.device = st.st_dev;
      made.inode = st.st_ino;
    }
    ::close(fd);
    return 0;
  };
  int error = 0;
  const auto file = first_free(folder, state.name, create, error);
  if (!file) {
    mark_failed(state, downloads::failure_of(error), reason(error));
    return false;
  }
  made.file = *file;
  state.reserved = made;
  return true;
}

// The empty file made for a download goes, as long as it is still that file
// and still empty.
void drop_reserved(const Reserved& reserved) {
  if (reserved.file.empty()) return;
  struct stat st {};
  if (::lstat(reserved.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_dev == reserved.device && st.st_ino == reserved.inode && st.st_size == 0) ::unlink(reserved.file.c_str());
}

// Removes a download's private folder, and says when it stays.
void drop_work(downloads::WorkFolder& work) {
  if (!downloads::remove_work(work))
    std::fprintf(stderr, "[fw] a download's folder was left behind: %s\n", std::strerror(errno));
}

// What the copies into each disk still have to write.
std::mutex g_claims_mutex;
downloads::Claims g_claims;

#ifdef FW_TEST_BUILD
// A test build can make the download folder a file system of its own, of
// FW_TEST_DOWNLOAD_DISK bytes, of which its files use what they hold: the
// end-to-end tests fill a small disk without mounting one.
constexpr dev_t kSteeredDevice = static_cast<dev_t>(-1);
std::optional<std::uint64_t> steered_disk(const std::filesystem::path& dir) {
  const char* bytes = std::getenv("FW_TEST_DOWNLOAD_DISK");
  if (!bytes || !*bytes || dir != download_folder()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long size = std::strtoull(bytes, &end, 10);
  if (*end != '\0') return std::nullopt;
  return size;
}
std::uint64_t used_in(const std::filesystem::path& dir) {
  std::uint64_t used = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) used += static_cast<std::uint64_t>(st.st_size);
  }
  return used;
}
#endif

std::optional<downloads::Space> space_of(const std::filesystem::path& dir) {
#ifdef FW_TEST_BUILD
  if (const auto size = steered_disk(dir)) {
    const std::uint64_t used = used_in(dir);
    return downloads::Space{used < *size ? *size - used : 0, *size};
  }
#endif
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return downloads::Space{std::uint64_t{st.f_bavail} * st.f_frsize, std::uint64_t{st.f_blocks} * st.f_frsize};
}

std::optional<dev_t> device_of(const std::filesystem::path& dir) {
#ifdef FW_TEST_BUILD
  if (steered_disk(dir)) return kSteeredDevice;
#endif
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The download folder's disk when it is another than the private folder's
// (a move there is a copy), else nothing: on the same disk a move costs
// nothing. A disk that cannot be asked is taken as the same.
std::optional<dev_t> other_disk(const std::filesystem::path& work, const std::filesystem::path& folder) {
  const auto here = device_of(work), there = device_of(folder);
  if (!here || !there || *here == *there) return std::nullopt;
  return there;
}

// Whether the download folder keeps its margin after `bytes` are copied
// there from the private folder, and after what the copies running there
// still have to write. A disk that cannot be asked stops nothing.
bool folder_has_room(const std::filesystem::path& work, const std::filesystem::path& folder, std::uint64_t bytes) {
  const auto there = other_disk(work, folder);
  if (!there) return true;
  // Under the lock: what a copy has given back is written by then.
  std::lock_guard lock(g_claims_mutex);
  const auto space = space_of(folder);
  return !space || downloads::leaves_margin(g_claims, *there, *space, bytes);
}

// What a copy into the download folder's disk claimed there: given back as
// it is written, and what is left of it when the copy ends.
class DiskClaim {
 public:
  DiskClaim() = default;
  DiskClaim(dev_t device, std::uint64_t bytes) : device_(device), left_(bytes) {}
  DiskClaim(const DiskClaim&) = delete;
  DiskClaim& operator=(const DiskClaim&) = delete;
  ~DiskClaim() { written(left_); }
  void written(std::uint64_t bytes) {
    bytes = std::min(bytes, left_);
    if (bytes == 0) return;
    left_ -= bytes;
    std::lock_guard lock(g_claims_mutex);
    downloads::release(g_claims, device_, bytes);
  }

 private:
  dev_t device_ = 0;
  std::uint64_t left_ = 0;
};

// Whether the rest of a download, and then its move into the download
// folder, leave both disks their margin.
bool room_left(const std::filesystem::path& work, const std::filesystem::path& folder, std::uint64_t received,
               std::uint64_t expected) {
  const std::uint64_t to_come = expected > received ? expected - received : 0;
  if (const auto space = space_of(work); space && !downloads::leaves_margin(*space, to_come)) return false;
  // On another disk, the whole file is still to come there.
  return folder_has_room(work, folder, received + to_come);
}

std::uint64_t expected_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  return response ? webkit_uri_response_get_content_length(response) : 0;
}

// Copies `from` to a new file `to` of the download folder (never over
// anything there), telling `claim` what it wrote; answers 0 or the errno. A
// partial copy goes again.
int copy_into(const std::filesystem::path& from, const std::filesystem::path& to, DiskClaim& claim) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) {
        done += w;
        claim.written(static_cast<std::uint64_t>(w));
      }
    }
    if (error != 0) break;
  }
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error != 0) {
    // The new file is ours: made above, under a name that was free.
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

// Moves the finished file to `to`, where nothing may be yet: renamed on the
// same disk (a file system without that kind of rename links it), copied
// across disks (`claim` holds what the copy will write there). Answers 0 or
// the errno.
int move_into(const std::filesystem::path& from, const std::filesystem::path& to, DiskClaim* claim) {
  if (claim) return copy_into(from, to, *claim);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) return 0;  // the private folder goes after
    error = errno;
    if (error == EPERM || error == ENOTSUP) error = EXDEV;  // no links on this file system
  }
  if (error != EXDEV) return error;
  DiskClaim none;
  return copy_into(from, to, none);
}

// Where a finished download ends: the name reserved for it when that is
// still the empty file made for it, else the first free name. Answers the
// file, or why it could not be placed.
struct Placed {
  std::filesystem::path file;
  std::string error;
  downloads::Failure failure = downloads::Failure::Other;
};

Placed place(const std::filesystem::path& work, const Reserved& reserved, const std::string& name) {
  const auto from = work / kWorkName;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {reserved.file, "the download left no file"};
  const auto folder = reserved.file.parent_path();
  // Across disks the whole file is claimed there before its copy starts, in
  // one step with the look at the free space.
  std::optional<DiskClaim> claim;
  if (const auto there = other_disk(work, folder)) {
    const auto bytes = static_cast<std::uint64_t>(st.st_size);
    std::unique_lock lock(g_claims_mutex);
    const auto space = space_of(folder);
    if (space && !downloads::claim(g_claims, *there, *space, bytes))
      return {reserved.file, kNoRoom, downloads::Failure::NoRoom};
    lock.unlock();
    claim.emplace(*there, space ? bytes : 0);
  }
  DiskClaim* copying = claim ? &*claim : nullptr;
  drop_reserved(reserved);
  int error = move_into(from, reserved.file, copying);
  if (error == 0) return {reserved.file, {}};
  if (error == EEXIST) {
    // Taken since: a file that is there now is never replaced.
    const auto move = [&from, copying](const std::filesystem::path& to) { return move_into(from, to, copying); };
    if (const auto moved = first_free(folder, name, move, error)) return {*moved, {}};
  }
  return {reserved.file, reason(error), downloads::failure_of(error)};
}

void stop_for_room(WebKitDownload* download, DownloadState& state) {
  std::fprintf(stderr, "[fw] a download was stopped: %s\n", kNoRoom);
  mark_failed(state, downloads::Failure::NoRoom, kNoRoom);
  // Told as stopped for room, whatever else went wrong first.
  state.failure = downloads::Failure::NoRoom;
  webkit_download_cancel(download);
}

// Returns TRUE in every case: the engine never picks a place of its own.
gboolean decide_destination(WebKitDownload* download, const gchar* suggested, DownloadState* state) {
  if (state->refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto folder = download_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    const int error = errno;
    mark_failed(*state, downloads::failure_of(error), std::strerror(error));
  }
  state->name = downloads::file_name(suggested ? suggested : "");
  if (!state->failed && reserve(*state, folder)) {
    // What downloads cut short by a crash left goes before the first new one.
    static std::once_flag swept;
    std::call_once(swept, [&root = state->private_root] { downloads::sweep_work(root); });
    std::string error;
    if (auto work = downloads::make_work(state->private_root, error)) state->work = *work;
    else mark_failed(*state, downloads::Failure::NotWritten, error);
  }
  if (state->failed) {
    std::fprintf(stderr, "[fw] a download was refused: %s\n", state->error.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  if (!room_left(state->work.path, folder, 0, expected_length(download))) {
    stop_for_room(download, *state);
    return TRUE;
  }
  g_autofree gchar* uri = g_filename_to_uri((state->work.path / kWorkName).c_str(), nullptr, nullptr);
  if (!uri) {
    mark_failed(*state, downloads::Failure::Other, "the download folder has no address");
    webkit_download_cancel(download);
    return TRUE;
  }
  // The folder is new and the user's alone: nothing is there to overwrite.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
  if (!state) return FALSE;
  try {
    return decide_destination(download, suggested, state);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[fw] a download was refused: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[fw] a download was refused\n");
  }
  // Nothing may cross back into GLib: the download goes, and with it what
  // was made for it (when it ends).
  mark_failed(*state, downloads::Failure::Other, "the download could not be placed");
  webkit_download_cancel(download);
  return TRUE;
}

// The free space, looked at again after each kRoomCheckBytes of data.
void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  if (state->failed || state->work.path.empty()) return;
  const std::uint64_t received = webkit_download_get_received_data_length(download);
  if (received < state->next_room_check) return;
  state->next_room_check = received + kRoomCheckBytes;
  try {
    if (!room_left(state->work.path, state->reserved.file.parent_path(), received, expected_length(download)))
      stop_for_room(download, *state);
  } catch (...) {
    std::fprintf(stderr, "[fw] the free space could not be checked\n");
  }
}

// What the engine says of a download it ended. A network error once the
// answer has come means the body stopped short: the engine reports it when
// a body with a length ends before it, or a chunked body ends inside a
// chunk. A chunked body cut between two chunks it takes for a whole one
// (its network library ends the body there as at the last chunk), and
// reports it finished: nothing the program is told marks it.
downloads::Failure engine_failure(const GError* error) {
  if (!error || error->domain != WEBKIT_DOWNLOAD_ERROR) return downloads::Failure::Other;
  switch (error->code) {
    case WEBKIT_DOWNLOAD_ERROR_NETWORK:
      return downloads::Failure::ConnectionLost;
    case WEBKIT_DOWNLOAD_ERROR_DESTINATION:
      return downloads::Failure::NotWritten;
    case WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER:
      return downloads::Failure::Cancelled;
    default:
      return downloads::Failure::Other;
  }
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  state->failed = true;
  try {
    mark_failed(*state, engine_failure(error), error && error->message ? error->message : "the download failed");
  } catch (...) {
    // The download failed all the same; only its reason is lost.
  }
}

void announce(AppImpl& app, const DownloadEnded& ended) {
  try {
    if (app.handlers().download_ended) app.handlers().download_ended(app, ended);
  } catch (...) {
    std::fprintf(stderr, "[fw] the download handler failed\n");
  }
}

// "finished" follows "failed" too: the one place where a download ends. A
// finished file is moved on a worker (across disks it is copied); the
// program hears of it on the main thread.
void on_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  g_signal_handlers_disconnect_by_data(download, data);
  if (state->refused) return;
  try {
    AppImpl* app = state->app;
    if (state->failed) {
      drop_reserved(state->reserved);
      drop_work(state->work);
      DownloadEnded ended{state->reserved.file, false, state->error,
                          state->failure.value_or(downloads::Failure::Other)};
      announce(*app, ended);
      return;
    }
    app->spawn([app, work = state->work, reserved = state->reserved, name = state->name]() mutable {
      Placed placed;
      try {
        placed = place(work.path, reserved, name);
      } catch (...) {
        placed = {reserved.file, "the download could not be placed", downloads::Failure::Other};
      }
      if (!placed.error.empty()) {
        std::fprintf(stderr, "[fw] a download was not kept: %s\n", placed.error.c_str());
        drop_reserved(reserved);
      }
      drop_work(work);
      const bool kept = placed.error.empty();
      DownloadEnded ended{placed.file, kept, placed.error, placed.failure};
      app->run_on_main([app, ended] { announce(*app, ended); });
    });
  } catch (...) {
    std::fprintf(stderr, "[fw] the download handler failed\n");
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  try {
    auto* state = new DownloadState{};
    state->app = watch->app;
    state->private_root = watch->private_root;
    g_object_set_data_full(G_OBJECT(download), kStateKey, state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(&on_received_data), state);
    g_signal_connect(download, "failed", G_CALLBACK(&on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(&on_finished), state);
    const auto pace = watch->rate.take(monotonic_ms());
    if (pace.allowed) return;
    if (pace.first_refusal) {
      std::fprintf(stderr, "[fw] more than %u downloads at once: cancelling them until the pace falls\n",
                   limits::kDownloads.burst);
    }
    state->refused = true;
  } catch (...) {
    std::fprintf(stderr, "[fw] a download could not be watched\n");
  }
  // Refused, or not watched: it never gets a place.
  webkit_download_cancel(download);
}

}  // namespace

void watch_downloads(AppImpl& app, WebKitWebContext* context, std::filesystem::path private_root) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(&on_download_started), new Watch{&app, std::move(private_root)},
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

}  // namespace fw
