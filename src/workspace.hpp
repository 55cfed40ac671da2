// Workspaces: the saved chat links with the user's session on each, kept in
// the store file "workspaces.json" (key "workspaces": the list in order, key
// "active_id": the active workspace, key "sessions": the record of what the
// user did to each session, workspace_sessions.hpp). Session tokens never go
// into the file: saving hands them to the token cache (keychain), loading
// fills them back from the entries the record names.
//
// No command keeps the list in memory between calls: each loads it, changes it
// and saves it. The commands run on the ordered worker (see commands.cpp), one
// at a time and off the main loop, since the keychain calls they make can
// wait; what they do to windows they hand to the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/result.hpp"
#include "fw/ts_type.hpp"

namespace fw {
class App;
class Store;
}  // namespace fw

namespace workspace {

struct Workspace {
  std::string id;
  std::string link_code;
  std::string name;
  std::optional<std::string> logo;
  std::string primary_color;
  std::string base_url;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> username;
  std::uint32_t unread_count = 0;
  std::uint64_t last_active_at = 0;
  std::optional<std::uint64_t> token_expires_at;
  std::optional<std::uint64_t> token_issued_at;
  bool muted = false;
  std::optional<std::string> notify;

  bool signed_in() const { return access_token || refresh_token; }
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

inline constexpr std::string_view kDefaultColor = "#6C5CE7";
inline constexpr std::string_view kStoreName = "workspaces.json";
// The longest workspace list kept. Every load reads each workspace's tokens,
// so a list far beyond what one person uses would stall the program; a stored
// list beyond it reads as unreadable and is kept aside.
inline constexpr std::size_t kMaxWorkspaces = 1000;
// "Refused: at most 1000 workspaces can be kept".
std::string too_many_text();

// Bounds on the texts a page hands in for a stored record, in bytes. A chat
// page chooses most of them (a link's name and logo, the user's name, the
// tokens), so none of them may grow the store file without end: longer
// names are cut, a longer logo address is dropped, and a longer code,
// address, user id or token is refused.
inline constexpr std::size_t kMaxLinkCode = 256;
inline constexpr std::size_t kMaxName = 256;
inline constexpr std::size_t kMaxAddress = 2048;
inline constexpr std::size_t kMaxUserId = 256;
inline constexpr std::size_t kMaxToken = 16384;
// "#" and 3 or 6 hexadecimal digits, the colours the pages paint.
bool is_colour(std::string_view text);

// The JSON object of a workspace: all sixteen keys in ascending byte order,
// optional ones null when none, except "notify", left out when none.
nlohmann::json to_json(const Workspace& ws);
// Reads an object by key, or an array of 14 to 16 values by position.
fw::Result<Workspace> from_json(const nlohmann::json& value);
// The same form for nlohmann's conversions (command replies).
inline void to_json(nlohmann::json& out, const Workspace& ws) { out = to_json(ws); }
// Reads a whole stored list; an error when it is not an array, holds more
// than kMaxWorkspaces elements or any element fails to read.
fw::Result<std::vector<Workspace>> list_from_json(const nlohmann::json& value);

// Milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();
// a + b and a × b, stopping at the largest 64-bit value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// Opens "workspaces.json", trying once more on failure; a second failure stops
// the program with "failed to create store: <cause>".
std::shared_ptr<fw::Store> open_store(fw::App& app);

std::vector<Workspace> get_workspaces_from_store(fw::App& app);
// Reads the saved list's tokens into memory on the ordered worker while the
// main page is still starting, so that its first `get_workspaces` does not
// wait for the keychain. Writes nothing.
void read_ahead(fw::App& app);
// How long a quit waits for the keychain to take what it still owes.
inline constexpr std::chrono::milliseconds kQuitGrace{3000};
// At a quit (main thread): gives the keychain at most `grace` to make the
// changes it still owes, after every command already asked; then records
// each sign-in that certainly did not reach it as not kept, so that the next
// start signs that workspace out and tells the user. Sign-outs and removals
// are on record already and need nothing.
void settle_before_quit(fw::App& app, std::chrono::milliseconds grace = kQuitGrace);
// Saves fail with the file system's text; the store then holds what the file
// holds again.
fw::Result<void> save_workspaces_to_store(fw::App& app, const std::vector<Workspace>& list);
std::optional<std::string> get_active_id(fw::App& app);
fw::Result<void> set_active_id(fw::App& app, const std::string& id);

// --- Workspace commands ------------------------------------------------------

fw::Result<Workspace> add_workspace(fw::App& app, const std::string& link_code, const std::string& name,
                                    const std::optional<std::string>& logo,
                                    const std::optional<std::string>& primary_color, const std::string& base_url);
// {"activeId": text or null, "workspaces": [...], "keychainAnswering":
// false while saved sign-ins are still owed by the keychain, "keychain":
// what the pages are told of it (workspace_sessions.hpp)}, in that order.
// Each read writes one line (how many workspaces, and how many of them hold
// an access token, a refresh token, a user) within the budget of the window
// that asked.
nlohmann::ordered_json get_workspaces(fw::App& app, const std::string& window_label = "main");
fw::Result<Workspace> switch_workspace(fw::App& app, const std::string& id);
fw::Result<void> remove_workspace(fw::App& app, const std::string& id);
fw::Result<void> reorder_workspaces(fw::App& app, const std::vector<std::string>& ids);
fw::Result<void> set_workspace_muted(fw::App& app, const std::string& id, bool muted);
// Answers the stored level: "off", "mentions", or "all" for anything else.
fw::Result<std::string> set_workspace_notify(fw::App& app, const std::string& id, const std::string& level);
fw::Result<void> clear_app_data(fw::App& app);

// The main page's own keys in the file, for the bridge commands. Both fail
// only when the store cannot be opened ("Store error: " and the cause); a
// failed save is ignored.
// "theme_primary_color" := `color`.
fw::Result<void> set_theme_color(fw::App& app, const std::string& color);
// "unreadCount" := `count` in the first entry whose "id" is `id` (from the
// main window only, the active id when none is given); nothing changes
// without such an id or a list. The file is written only when the count
// changed.
fw::Result<void> set_unread(fw::App& app, std::string_view window_label, std::uint32_t count,
                            const std::optional<std::string>& id);

// --- Sessions ----------------------------------------------------------------

// Only the main window may leave out which workspace a command is for (it
// then means the first with the link code, or the active one); the mini
// window and the pop-outs show the chat of one workspace, which two saved
// links with the same code would make ambiguous, and must name it.
inline constexpr std::string_view kUnnamedWorkspace = "Refused: this window must name its workspace";
bool may_leave_workspace_unnamed(std::string_view window_label);

// The link code of the saved workspace `id`, or none. Reads the file only.
std::optional<std::string> link_code_of(fw::App& app, std::string_view id);
// Whether the window with this label may open a window of the saved
// workspace `id`, and that workspace's link is `link_code` (`may_touch`).
// Reads the file only.
bool may_show(fw::App& app, std::string_view window_label, std::string_view id, std::string_view link_code);

// A frame reported a sign-in (or a renewed session) for the chat link
// `link_code`; the arguments are the command's, in its order. With `id` the
// sign-in lands on exactly that workspace, which must have that link code;
// without it (the main window only), on the first workspace with the code.
fw::Result<Workspace> login_success(fw::App& app, const std::string& window_label, const std::string& link_code,
                                    const std::optional<std::string>& link_name,
                                    const std::optional<std::string>& link_logo,
                                    const std::optional<std::string>& primary_color, const std::string& user_id,
                                    const std::string& username, const std::string& access_token,
                                    const std::optional<std::string>& refresh_token,
                                    const std::optional<std::uint64_t>& expire_in_seconds,
                                    const std::optional<std::string>& id = std::nullopt);
fw::Result<void> update_workspace_tokens(fw::App& app, const std::string& window_label, const std::string& id,
                                         const std::optional<std::string>& access_token,
                                         const std::optional<std::string>& refresh_token,
                                         const std::optional<std::uint64_t>& expire_in_seconds);
// Command "on_logout": signs the active workspace out. Returns its link code,
// or none when there was no active workspace, or it was signed out already
// (then nothing is done and nothing written; the command replies null).
// Its lines, the keychain's included, count against `window_label`'s log
// budget.
std::optional<std::string> sign_out_active(fw::App& app, const std::string& window_label = "main");
// Command "on_logout" with the workspace named: signs out the workspace `id`
// when the window may act on it (the mini window only on the active one);
// none when nothing was signed out. Without `id` the main window signs the
// active one out; any other window is refused.
std::optional<std::string> sign_out(fw::App& app, const std::string& window_label,
                                    const std::optional<std::string>& id);

// Whether the window with this label may act on the workspace `id`: "main"
// always; "widget" only on the active workspace; a pop-out only on the
// workspace its label names. Two saved links may share a link code, so the
// rule goes by id.
bool may_touch(std::string_view window_label, std::string_view id, const std::optional<std::string>& active_id);

// The session object of the calling pop-out's own workspace: the workspace
// `id`, which must be the one the label names; refused without it.
fw::Result<nlohmann::json> get_workspace_session(fw::App& app, const std::string& window_label,
                                                 const std::optional<std::string>& id = std::nullopt);

// "MURVEL-APP:<platform>:<version>:" + lower-case hex HMAC-SHA256, keyed with
// `secret`, of "<linkCode>:<platform>:<version>".
std::string build_app_header(const std::string& link_code, const std::string& platform, const std::string& version,
                             const std::string& secret);

// Page-side shapes of the replies that are built as JSON.
struct WorkspaceList;     // get_workspaces
struct WorkspaceSession;  // get_workspace_session

}  // namespace workspace

namespace fw {
template <>
struct TsType<workspace::Workspace> {
  static std::string name() { return "Workspace"; }
  static constexpr std::string_view declaration = R"(export interface Workspace {
  accessToken: string | null;
  baseUrl: string;
  id: string;
  lastActiveAt: number;
  linkCode: string;
  logo: string | null;
  muted: boolean;
  name: string;
  notify?: string;
  primaryColor: string;
  refreshToken: string | null;
  tokenExpiresAt: number | null;
  tokenIssuedAt: number | null;
  unreadCount: number;
  userId: string | null;
  username: string | null;
})";
};
template <>
struct TsType<workspace::WorkspaceList> {
  using element = workspace::Workspace;
  static std::string name() { return "WorkspaceList"; }
  static constexpr std::string_view declaration = R"(export interface WorkspaceList {
  activeId: string | null;
  workspaces: Workspace[];
  keychainAnswering: boolean;
  keychain: { reads: string | null; signIns: string | null; signOuts: string | null; notKept: string[] };
})";
};
template <>
struct TsType<workspace::WorkspaceSession> {
  static std::string name() { return "WorkspaceSession"; }
  static constexpr std::string_view declaration = R"(export interface WorkspaceSession {
  accessToken: string | null;
  baseUrl: string;
  id: string;
  linkCode: string;
  logo: string | null;
  name: string;
  primaryColor: string;
  refreshToken: string | null;
  userId: string | null;
  username: string | null;
})";
};
}  // namespace fw
