// Embedded page assets: every page file stored as one Brotli stream under its
// key ("/index.html"), with the content-security script hashes of the pages.
// The table itself is generated at build time (see tools/embed_assets).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct AssetEntry {
  std::string_view key;                  // "/" + path under the page directory
  std::span<const std::uint8_t> stored;  // complete Brotli stream
};

struct PageHashes {
  std::string_view key;                      // "/popout.html"
  std::span<const std::string_view> hashes;  // "'sha256-…'" sources
};

struct EmbeddedAssets {
  std::span<const AssetEntry> entries;              // sorted by key
  std::span<const std::string_view> global_hashes;  // one per script file
  std::span<const PageHashes> page_hashes;          // sorted by key
};

// What the page scheme answers for one request path.
struct ServedAsset {
  std::string key;                 // the key that was found, e.g. "/index.html"
  std::string bytes;               // decompressed content
  std::string mime_type;           // by extension
  std::optional<std::string> csp;  // only for HTML pages
};

class AssetTable {
 public:
  explicit AssetTable(const EmbeddedAssets& assets) : assets_(assets) {}

  // Decompressed bytes of a key; nothing when the key is absent or its
  // stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;

  // Global hashes followed by the key's own page hashes.
  std::vector<std::string> script_hashes(std::string_view key) const;

  const EmbeddedAssets& embedded() const { return assets_; }

  // Resolves a request path (no query part) with the fallbacks
  // ".html", "/index.html", then "/index.html"; HTML pages carry `policy`
  // extended with their script hashes. Nothing only when even the last
  // fallback fails.
  std::optional<ServedAsset> serve(std::string_view request_path, std::string_view policy) const;

 private:
  const EmbeddedAssets& assets_;
};

// The policy with `script_hashes` appended to "script-src" (and "'self'"
// ensured there); directives joined by "; ".
std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_hashes);

// Content type for a key by its extension.
std::string_view mime_type_for(std::string_view key);

}  // namespace fw
