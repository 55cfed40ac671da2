#include "fw/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace fw {

namespace {

const AssetEntry* find_entry(const EmbeddedAssets& assets, std::string_view key) {
  auto it = std::lower_bound(assets.entries.begin(), assets.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == assets.entries.end() || it->key != key) return nullptr;
  return &*it;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<std::string> percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find_entry(assets_, key);
  if (!entry) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = entry->stored.size();
  const std::uint8_t* next_in = entry->stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string> out(assets_.global_hashes.begin(), assets_.global_hashes.end());
  for (const auto& page : assets_.page_hashes)
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path, std::string_view policy) const {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path).value_or(std::string(path));
  std::string base;
  if (decoded.empty() || decoded == "/") base = "index.html";
  else base = decoded.front() == '/' ? decoded.substr(1) : decoded;
  const std::string candidates[] = {"/" + base, "/" + base + ".html", "/" + base + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = get(key);
    if (!bytes) continue;
    ServedAsset asset{key, std::move(*bytes), std::string(mime_type_for(key)), std::nullopt};
    if (ends_with(key, ".html")) asset.csp = extend_policy(policy, script_hashes(key));
    return asset;
  }
  return std::nullopt;
}

std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = policy.substr(start, end - start);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) directives.emplace_back(d);
    start = end + 1;
  }
  std::string out;
  for (auto& d : directives) {
    if (d.rfind("script-src", 0) == 0 && (d.size() == 10 || d[10] == ' ') && !script_hashes.empty()) {
      if (d.find(" 'self'") == std::string::npos) d += " 'self'";
      for (const auto& h : script_hashes) d += " " + h;
    }
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string_view mime_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace fw
