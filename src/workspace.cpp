#include "workspace.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>

#include "fw/app.hpp"
#include "fw/store.hpp"
#include "popout.hpp"
#include "secure_tokens.hpp"
#include "session_log.hpp"
#include "shell_notes.hpp"

namespace workspace {

namespace {

using nlohmann::json;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// --- Reading one field -------------------------------------------------------

struct BadField {};

std::string req_text(const json& v) {
  if (!v.is_string()) throw BadField{};
  return v.get<std::string>();
}

std::optional<std::string> opt_text(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw BadField{};
  return v->get<std::string>();
}

std::uint64_t req_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  throw BadField{};
}

std::optional<std::uint64_t> opt_u64(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return req_u64(*v);
}

std::uint32_t req_u32(const json& v) {
  std::uint64_t n = req_u64(v);
  if (n > std::numeric_limits<std::uint32_t>::max()) throw BadField{};
  return static_cast<std::uint32_t>(n);
}

json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json opt_json(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }

// The sixteen fields in declaration order, for the positional form.
constexpr const char* kFieldOrder[] = {"id",          "linkCode",     "name",           "logo",
                                       "primaryColor", "baseUrl",      "accessToken",    "refreshToken",
                                       "userId",       "username",     "unreadCount",    "lastActiveAt",
                                       "tokenExpiresAt", "tokenIssuedAt", "muted",       "notify"};

Workspace read_fields(const std::function<const json*(std::size_t)>& field) {
  auto required = [&](std::size_t i) -> const json& {
    const json* v = field(i);
    if (!v) throw BadField{};
    return *v;
  };
  Workspace ws;
  ws.id = req_text(required(0));
  ws.link_code = req_text(required(1));
  ws.name = req_text(required(2));
  ws.logo = opt_text(field(3));
  ws.primary_color = req_text(required(4));
  ws.base_url = req_text(required(5));
  ws.access_token = opt_text(field(6));
  ws.refresh_token = opt_text(field(7));
  ws.user_id = opt_text(field(8));
  ws.username = opt_text(field(9));
  ws.unread_count = req_u32(required(10));
  ws.last_active_at = req_u64(required(11));
  ws.token_expires_at = opt_u64(field(12));
  ws.token_issued_at = opt_u64(field(13));
  if (const json* muted = field(14)) {
    if (!muted->is_boolean()) throw BadField{};
    ws.muted = muted->get<bool>();
  }
  ws.notify = opt_text(field(15));
  return ws;
}

// --- The store -----------------------------------------------------------------

const char* yes_no(bool b) { return b ? "true" : "false"; }

std::optional<std::string> active_link_of(const std::vector<Workspace>& list, const std::optional<std::string>& active) {
  if (!active) return std::nullopt;
  for (const auto& ws : list)
    if (ws.id == *active) return ws.link_code;
  return std::nullopt;
}

Workspace* find_by_id(std::vector<Workspace>& list, const std::string& id) {
  for (auto& ws : list)
    if (ws.id == id) return &ws;
  return nullptr;
}

// A stored list that cannot be read reads as empty, and the next write would
// replace it. Before the first write over it, the file is kept beside the
// store as "workspaces.json.unreadable" so that the user's list is not lost.
// Returns false when that copy could not be made; the caller then writes
// nothing.
bool keep_unreadable_aside(fw::Store& store) {
  if (store.was_unreadable()) {
    // The whole file is not a JSON object: the store itself moves it aside.
    session_log::note("workspaces.json could not be read; kept it as workspaces.json.unreadable");
    return true;
  }
  auto stored = store.get("workspaces");
  if (!stored || list_from_json(*stored)) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(store.path(), ec)) return true;
  auto aside = fw::keep_aside(store.path(), /*move=*/false);
  if (!aside) {
    session_log::note("workspaces.json could not be read and could not be kept aside; not saved");
    return false;
  }
  session_log::note("workspaces.json could not be read; kept it as " + aside->filename().string());
  return true;
}

constexpr const char* kNotKeptAside = "workspaces.json could not be read and could not be kept aside; nothing was saved";

// Writes the store file. On failure the store holds what the file holds
// again, and the caller answers the failure.
fw::Result<void> write_store(fw::Store& store) { return store.save(); }

secure_tokens::Tokens tokens_of(const Workspace& ws) { return {ws.access_token, ws.refresh_token}; }

}  // namespace

// --- Record ------------------------------------------------------------------------

json to_json(const Workspace& ws) {
  json out = json::object();   // keys kept in ascending byte order
  out["accessToken"] = opt_json(ws.access_token);
  out["baseUrl"] = ws.base_url;
  out["id"] = ws.id;
  out["lastActiveAt"] = ws.last_active_at;
  out["linkCode"] = ws.link_code;
  out["logo"] = opt_json(ws.logo);
  out["muted"] = ws.muted;
  out["name"] = ws.name;
  if (ws.notify) out["notify"] = *ws.notify;
  out["primaryColor"] = ws.primary_color;
  out["refreshToken"] = opt_json(ws.refresh_token);
  out["tokenExpiresAt"] = opt_json(ws.token_expires_at);
  out["tokenIssuedAt"] = opt_json(ws.token_issued_at);
  out["unreadCount"] = ws.unread_count;
  out["userId"] = opt_json(ws.user_id);
  out["username"] = opt_json(ws.username);
  return out;
}

fw::Result<Workspace> from_json(const json& value) {
  try {
    if (value.is_object()) {
      return read_fields([&](std::size_t i) -> const json* {
        auto it = value.find(kFieldOrder[i]);
        return it == value.end() ? nullptr : &*it;
      });
    }
    if (value.is_array()) {
      if (value.size() < 14 || value.size() > 16) return fw::fail("a workspace array holds 14 to 16 values");
      return read_fields([&](std::size_t i) -> const json* { return i < value.size() ? &value[i] : nullptr; });
    }
  } catch (const BadField&) {
    return fw::fail("a workspace field is missing or has the wrong type");
  } catch (const std::exception& e) {
    return fw::fail(e.what());
  }
  return fw::fail("a workspace is an object or an array");
}

std::string too_many_text() {
  return "Refused: at most " + std::to_string(kMaxWorkspaces) + " workspaces can be kept";
}

fw::Result<std::vector<Workspace>> list_from_json(const json& value) {
  if (!value.is_array()) return fw::fail("the workspace list is not an array");
  if (value.size() > kMaxWorkspaces) return fw::fail(too_many_text());
  std::vector<Workspace> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto ws = from_json(element);
    if (!ws) return fw::fail(ws.error());
    out.push_back(std::move(*ws));
  }
  return out;
}

// --- Clock -----------------------------------------------------------------------

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax64 / a) return kMax64;
  return a * b;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  return saturating_add(saturating_mul(static_cast<std::uint64_t>(secs.count()), 1000),
                        static_cast<std::uint64_t>(nanos) / 1000000);
}

// --- Store operations --------------------------------------------------------------

std::shared_ptr<fw::Store> open_store(fw::App& app) {
  auto first = app.store(std::string(kStoreName));
  if (first && *first) return *first;
  auto second = app.store(std::string(kStoreName));
  if (second && *second) return *second;
  std::fprintf(stderr, "failed to create store: %s\n", second ? "no store" : second.error().c_str());
  std::exit(101);
}

std::vector<Workspace> get_workspaces_from_store(fw::App& app) {
  auto store = open_store(app);
  std::vector<Workspace> list;
  if (auto stored = store->get("workspaces")) {
    auto read = list_from_json(*stored);
    if (read) list = std::move(*read);
  }
  bool clean = std::none_of(list.begin(), list.end(), [](const Workspace& ws) { return ws.signed_in(); });
  auto& cache = secure_tokens::tokens();
  for (auto& ws : list) {
    auto filled = cache.fill(ws.id, tokens_of(ws));
    ws.access_token = std::move(filled.a);
    ws.refresh_token = std::move(filled.r);
  }
  // Moves the file's tokens into the keychain; when that save fails the
  // tokens stay in the file, which is what memory holds too.
  if (!clean) (void)save_workspaces_to_store(app, list);
  return list;
}

fw::Result<void> save_workspaces_to_store(fw::App& app, const std::vector<Workspace>& list) {
  if (list.size() > kMaxWorkspaces) return fw::fail(too_many_text());
  auto store = open_store(app);
  if (!keep_unreadable_aside(*store)) return fw::fail(kNotKeptAside);

  // Tokens that the file already holds stay there while the keychain refuses
  // them; nothing else ever puts a token into the file.
  std::map<std::string, secure_tokens::Tokens> in_file;
  if (auto stored = store->get("workspaces")) {
    if (auto previous = list_from_json(*stored))
      for (const auto& ws : *previous)
        if (ws.signed_in()) in_file.emplace(ws.id, tokens_of(ws));
  }

  auto& cache = secure_tokens::tokens();
  json array = json::array();
  json only_in_memory = json::array();
  for (const auto& ws : list) {
    Workspace copy = ws;
    auto tokens = tokens_of(ws);
    bool in_keychain = cache.keep(ws.id, tokens);
    if (!in_keychain && !tokens.empty() && !in_file.contains(ws.id)) only_in_memory.push_back(ws.id);
    copy.access_token.reset();
    copy.refresh_token.reset();
    if (!in_keychain && !tokens.empty()) {
      if (auto it = in_file.find(ws.id); it != in_file.end()) {
        copy.access_token = it->second.a;
        copy.refresh_token = it->second.r;
      }
    }
    array.push_back(to_json(copy));
  }
  store->set("workspaces", std::move(array));
  auto written = write_store(*store);
  if (!only_in_memory.empty()) {
    // The pages tell the user that these sign-ins end with this run.
    try {
      app.emit(std::string(kSessionNotKeptEvent), json{{"ids", std::move(only_in_memory)}});
    } catch (...) {
    }
  }
  return written;
}

std::optional<std::string> get_active_id(fw::App& app) {
  auto stored = open_store(app)->get("active_id");
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

fw::Result<void> set_active_id(fw::App& app, const std::string& id) {
  auto store = open_store(app);
  if (!keep_unreadable_aside(*store)) return fw::fail(kNotKeptAside);
  store->set("active_id", id);
  return write_store(*store);
}

// --- Workspace commands --------------------------------------------------------------

fw::Result<Workspace> add_workspace(fw::App& app, const std::string& link_code, const std::string& name,
                                    const std::optional<std::string>& logo,
                                    const std::optional<std::string>& primary_color, const std::string& base_url) {
  auto list = get_workspaces_from_store(app);
  for (const auto& ws : list)
    if (ws.link_code == link_code && ws.base_url == base_url) return ws;
  if (list.size() >= kMaxWorkspaces) return fw::fail(too_many_text());

  Workspace ws;
  gchar* uuid = g_uuid_string_random();
  ws.id = uuid;
  g_free(uuid);
  ws.link_code = link_code;
  ws.name = name;
  ws.logo = logo;
  ws.primary_color = primary_color ? *primary_color : std::string(kDefaultColor);
  ws.base_url = base_url;
  ws.last_active_at = now_ms();
  list.push_back(ws);
  if (auto saved = save_workspaces_to_store(app, list); !saved) return fw::fail(saved.error());
  if (!get_active_id(app)) {
    if (auto saved = set_active_id(app, ws.id); !saved) return fw::fail(saved.error());
  }
  return ws;
}

nlohmann::ordered_json get_workspaces(fw::App& app) {
  auto list = get_workspaces_from_store(app);
  auto active = get_active_id(app);
  for (const auto& ws : list) {
    session_log::note("get_workspaces link=" + ws.link_code + " access=" + yes_no(ws.access_token.has_value()) +
                      " refresh=" + yes_no(ws.refresh_token.has_value()) + " user=" + yes_no(ws.user_id.has_value()));
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["activeId"] = active ? nlohmann::ordered_json(*active) : nlohmann::ordered_json(nullptr);
  reply["workspaces"] = nlohmann::ordered_json::array();
  for (const auto& ws : list) reply["workspaces"].push_back(nlohmann::ordered_json(to_json(ws)));
  return reply;
}

fw::Result<Workspace> switch_workspace(fw::App& app, const std::string& id) {
  auto list = get_workspaces_from_store(app);
  Workspace* ws = find_by_id(list, id);
  if (!ws) return fw::fail("Workspace not found");
  ws->last_active_at = now_ms();
  Workspace reply = *ws;
  if (auto saved = save_workspaces_to_store(app, list); !saved) return fw::fail(saved.error());
  if (auto saved = set_active_id(app, id); !saved) return fw::fail(saved.error());
  return reply;
}

fw::Result<void> remove_workspace(fw::App& app, const std::string& id) {
  auto list = get_workspaces_from_store(app);
  std::optional<std::string> link_code;
  if (const Workspace* ws = find_by_id(list, id)) link_code = ws->link_code;
  std::erase_if(list, [&](const Workspace& ws) { return ws.id == id; });
  if (auto saved = save_workspaces_to_store(app, list); !saved) return saved;
  secure_tokens::tokens().forget(id);
  if (link_code) popout::close_for_link(app, *link_code);
  if (get_active_id(app) == id) {
    if (!list.empty()) return set_active_id(app, list.front().id);
    auto store = open_store(app);
    if (!keep_unreadable_aside(*store)) return fw::fail(kNotKeptAside);
    store->remove("active_id");
    return write_store(*store);
  }
  return fw::ok();
}

fw::Result<void> reorder_workspaces(fw::App& app, const std::vector<std::string>& ids) {
  auto list = get_workspaces_from_store(app);
  std::vector<bool> placed(list.size(), false);
  std::vector<Workspace> ordered;
  ordered.reserve(list.size());
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!placed[i] && list[i].id == id) {
        placed[i] = true;
        ordered.push_back(list[i]);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!placed[i]) ordered.push_back(list[i]);
  return save_workspaces_to_store(app, ordered);
}

fw::Result<void> set_workspace_muted(fw::App& app, const std::string& id, bool muted) {
  auto list = get_workspaces_from_store(app);
  Workspace* ws = find_by_id(list, id);
  if (!ws) return fw::fail("Workspace not found");
  ws->muted = muted;
  return save_workspaces_to_store(app, list);
}

fw::Result<std::string> set_workspace_notify(fw::App& app, const std::string& id, const std::string& level) {
  auto list = get_workspaces_from_store(app);
  Workspace* ws = find_by_id(list, id);
  if (!ws) return fw::fail("Workspace not found");
  std::string stored = (level == "off" || level == "mentions") ? level : "all";
  ws->notify = stored;
  ws->muted = stored != "all";
  if (auto saved = save_workspaces_to_store(app, list); !saved) return fw::fail(saved.error());
  return stored;
}

fw::Result<void> clear_app_data(fw::App& app) {
  auto list = get_workspaces_from_store(app);
  for (const auto& ws : list) secure_tokens::tokens().forget(ws.id);
  popout::close_all(app);
  auto store = open_store(app);
  if (!keep_unreadable_aside(*store)) return fw::fail(kNotKeptAside);
  store->clear();
  return write_store(*store);
}

// --- Sessions --------------------------------------------------------------------------

bool may_touch(std::string_view window_label, std::string_view link_code,
               const std::optional<std::string>& active_link) {
  if (window_label == "widget") return active_link && *active_link == link_code;
  if (window_label == "main") return true;
  auto own = popout::link_of_label(window_label);
  return own && *own == link_code;
}

fw::Result<Workspace> login_success(fw::App& app, const std::string& window_label, const std::string& link_code,
                                    const std::optional<std::string>& link_name,
                                    const std::optional<std::string>& link_logo,
                                    const std::optional<std::string>& primary_color, const std::string& user_id,
                                    const std::string& username, const std::string& access_token,
                                    const std::optional<std::string>& refresh_token,
                                    const std::optional<std::uint64_t>& expire_in_seconds) {
  auto list = get_workspaces_from_store(app);
  auto active_link = active_link_of(list, get_active_id(app));
  if (!may_touch(window_label, link_code, active_link)) {
    session_log::note("login_success refused window=" + window_label + " link=" + link_code);
    return fw::fail("Refused: this window does not own that chat link");
  }
  Workspace* ws = nullptr;
  for (auto& candidate : list) {
    if (candidate.link_code == link_code) {
      ws = &candidate;
      break;
    }
  }
  session_log::note("login_success window=" + window_label + " link=" + link_code + " found=" +
                    yes_no(ws != nullptr) + " refresh=" + yes_no(refresh_token.has_value()));
  if (!ws) return fw::fail("Workspace not found for the given link code");

  ws->access_token = access_token;
  if (refresh_token) ws->refresh_token = refresh_token;
  ws->user_id = user_id;
  ws->username = username;
  ws->last_active_at = now_ms();
  if (expire_in_seconds) {
    ws->token_issued_at = now_ms();
    ws->token_expires_at = saturating_add(*ws->token_issued_at, saturating_mul(*expire_in_seconds, 1000));
  }
  if (link_name) ws->name = *link_name;
  if (link_logo) ws->logo = link_logo;
  if (primary_color) ws->primary_color = *primary_color;

  Workspace reply = *ws;
  if (auto saved = save_workspaces_to_store(app, list); !saved) return fw::fail(saved.error());
  if (window_label != "main") {
    try {
      app.emit_to("main", "shell://session-updated", nullptr);
    } catch (...) {
    }
  }
  return reply;
}

fw::Result<void> update_workspace_tokens(fw::App& app, const std::string& window_label, const std::string& id,
                                         const std::optional<std::string>& access_token,
                                         const std::optional<std::string>& refresh_token,
                                         const std::optional<std::uint64_t>& expire_in_seconds) {
  auto list = get_workspaces_from_store(app);
  auto active_link = active_link_of(list, get_active_id(app));
  Workspace* ws = find_by_id(list, id);
  if (!ws) return fw::fail("Workspace not found");
  const bool clearing = !access_token || access_token->empty();
  if (!may_touch(window_label, ws->link_code, active_link))
    return fw::fail("Refused: this window does not own that chat link");
  session_log::note("update_tokens window=" + window_label + " link=" + ws->link_code + " clearing=" +
                    yes_no(clearing));
  if (clearing) {
    secure_tokens::tokens().clear(id);
    ws->access_token.reset();
    ws->refresh_token.reset();
    ws->token_issued_at.reset();
    ws->token_expires_at.reset();
  } else {
    if (!ws->signed_in()) {
      session_log::note("update_tokens refused: signed out");
      return fw::fail("Refused: this workspace is signed out");
    }
    ws->access_token = access_token;
    if (refresh_token) ws->refresh_token = refresh_token;
    if (expire_in_seconds) {
      std::uint64_t now = now_ms();
      ws->token_issued_at = now;
      ws->token_expires_at = saturating_add(now, saturating_mul(*expire_in_seconds, 1000));
    }
  }
  const std::string link_code = ws->link_code;
  if (auto saved = save_workspaces_to_store(app, list); !saved) return saved;
  if (clearing) {
    popout::close_for_link(app, link_code);
    if (window_label != "main") shell_notes::post(app, shell_notes::Note::signed_out(id, link_code));
  }
  return fw::ok();
}

std::optional<std::string> sign_out_active(fw::App& app) {
  auto active = get_active_id(app);
  if (!active) return std::nullopt;
  auto list = get_workspaces_from_store(app);
  Workspace* ws = find_by_id(list, *active);
  if (!ws) return std::nullopt;
  session_log::note("sign_out_active link=" + ws->link_code);
  secure_tokens::tokens().clear(ws->id);
  ws->access_token.reset();
  ws->refresh_token.reset();
  ws->token_issued_at.reset();
  ws->token_expires_at.reset();
  ws->user_id.reset();
  ws->username.reset();
  const std::string id = ws->id;
  const std::string link_code = ws->link_code;
  // The sign-out holds in this run even when the file cannot be written: the
  // keychain entry is gone, and the file then still holds no token either.
  (void)save_workspaces_to_store(app, list);
  popout::close_for_link(app, link_code);
  shell_notes::post(app, shell_notes::Note::signed_out(id, link_code));
  return link_code;
}

fw::Result<json> get_workspace_session(fw::App& app, const std::string& window_label) {
  auto link_code = popout::link_of_label(window_label);
  if (!link_code) return fw::fail("Refused: only a pop-out reads its own session");
  auto list = get_workspaces_from_store(app);
  for (const auto& ws : list) {
    if (ws.link_code != *link_code) continue;
    json out = json::object();
    out["accessToken"] = opt_json(ws.access_token);
    out["baseUrl"] = ws.base_url;
    out["id"] = ws.id;
    out["linkCode"] = ws.link_code;
    out["logo"] = opt_json(ws.logo);
    out["name"] = ws.name;
    out["primaryColor"] = ws.primary_color;
    out["refreshToken"] = opt_json(ws.refresh_token);
    out["userId"] = opt_json(ws.user_id);
    out["username"] = opt_json(ws.username);
    return out;
  }
  return fw::fail("Workspace not found");
}

std::string build_app_header(const std::string& link_code, const std::string& platform, const std::string& version,
                             const std::string& secret) {
  const std::string message = link_code + ":" + platform + ":" + version;
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret.data()), secret.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(message.data()), static_cast<gssize>(message.size()));
  std::string hex = g_hmac_get_string(hmac);   // lower-case hex, owned by hmac
  g_hmac_unref(hmac);
  return "MURVEL-APP:" + platform + ":" + version + ":" + hex;
}

}  // namespace workspace
