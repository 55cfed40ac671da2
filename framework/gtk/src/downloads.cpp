// Every download a page starts, in any window: the engine's own choice of
// place and name is never used. A page suggests a name of its own choosing,
// often without any gesture of the user, so the download goes into the
// user's download folder under a cleaned name that no file there has yet:
// nothing of the user's is replaced or deleted, and nothing lands beside the
// user's settings. When it ends, the program is told where it went. A page
// that starts downloads by the hundred is not heard beyond limits::kDownloads:
// the rest are cancelled before they write anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app_impl.hpp"
#include "fw/downloads.hpp"
#include "fw/limits.hpp"
#include "fw/rate_limit.hpp"

namespace fw {

namespace {

constexpr const char* kStateKey = "fw-download";

// What watches the downloads of the application's web context: one bound for
// all of its downloads.
struct Watch {
  AppImpl* app;
  RateLimit rate{limits::kDownloads.burst, limits::kDownloads.interval_ms};
};

struct DownloadState {
  AppImpl* app = nullptr;
  std::filesystem::path file;
  dev_t device = 0;
  ino_t inode = 0;
  bool failed = false;
  // Beyond the bound: cancelled before it has a place, and never reported.
  bool refused = false;
  std::string error;
};

std::filesystem::path download_folder() {
  const char* home = g_get_home_dir();
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads::folder(home ? home : "/", configured ? configured : "");
}

// Creates an empty file of our own under the first free name; the download
// then replaces exactly that file. Creating it (O_EXCL) is what makes the
// name ours: a file that appears under a name between a check and the write
// is never written over.
bool reserve(DownloadState& state, const std::filesystem::path& folder, const std::string& name) {
  for (int n = 1; n <= downloads::kMaxNumbered; ++n) {
    const auto candidate = folder / (n == 1 ? name : downloads::numbered(name, n));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      state.error = std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      state.device = st.st_dev;
      state.inode = st.st_ino;
    }
    ::close(fd);
    state.file = candidate;
    return true;
  }
  state.error = "no free name";
  return false;
}

// A download that did not finish leaves nothing behind: the empty file made
// for it goes, as long as it is still that file and still empty.
void drop_reserved(const DownloadState& state) {
  if (state.file.empty()) return;
  struct stat st {};
  if (::lstat(state.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_dev == state.device && st.st_ino == state.inode && st.st_size == 0) ::unlink(state.file.c_str());
}

// Returns TRUE in every case: the engine never picks a place of its own.
gboolean decide_destination(WebKitDownload* download, const gchar* suggested, DownloadState* state) {
  if (state->refused) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto folder = download_folder();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) state->error = std::strerror(errno);
  const std::string name = downloads::file_name(suggested ? suggested : "");
  if (!state->error.empty() || !reserve(*state, folder, name)) {
    std::fprintf(stderr, "[fw] a download was refused: %s\n", state->error.c_str());
    state->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  g_autofree gchar* uri = g_filename_to_uri(state->file.c_str(), nullptr, nullptr);
  if (!uri) {
    state->failed = true;
    state->error = "the download folder has no address";
    drop_reserved(*state);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file at this name is the one made above for this download.
  webkit_download_set_allow_overwrite(download, TRUE);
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
  // Nothing may cross back into GLib: the download goes, and with it the
  // file made for it, if any.
  state->failed = true;
  if (state->error.empty()) state->error = "the download could not be placed";
  drop_reserved(*state);
  webkit_download_cancel(download);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  state->failed = true;
  try {
    if (state->error.empty()) state->error = error && error->message ? error->message : "the download failed";
  } catch (...) {
    // The download failed all the same; only its reason is lost.
  }
}

// "finished" follows "failed" too: the one place where a download ends.
void on_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  g_signal_handlers_disconnect_by_data(download, data);
  if (state->refused) return;
  try {
    if (state->failed) drop_reserved(*state);
    const DownloadEnded ended{state->file, !state->failed, state->error};
    if (state->app->handlers().download_ended) state->app->handlers().download_ended(*state->app, ended);
  } catch (...) {
    std::fprintf(stderr, "[fw] the download handler failed\n");
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  try {
    auto* state = new DownloadState{};
    state->app = watch->app;
    g_object_set_data_full(G_OBJECT(download), kStateKey, state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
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

void watch_downloads(AppImpl& app, WebKitWebContext* context) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(&on_download_started), new Watch{&app},
      [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

}  // namespace fw
