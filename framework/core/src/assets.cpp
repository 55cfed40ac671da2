/*
 * Serves the pages' files from a table of Brotli-compressed entries built into the program.
 * serve() turns a request path into a key, tries it as is, with ".html", with "/index.html" and
 * finally as the root "/index.html", and decompresses the first entry that decodes. An HTML page
 * also gets a content-security policy whose script-src list is widened with the global script
 * hashes and that page's own. A damaged entry decodes to nothing and is passed over like a missing
 * one.
 */
#include "fw/assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "fw/text.hpp"

namespace fw {

namespace {

// Keys match exactly, byte for byte; the first equal entry wins.
const AssetEntry* find_entry(const EmbeddedAssets& assets, std::string_view key) {
  // Eight entries: a plain scan is as fast as any index and does not depend
  // on the generator keeping the table sorted.
  for (const AssetEntry& entry : assets.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decodes exactly one complete Brotli stream. A truncated stream, a corrupt
// one or bytes left over after the end of the stream all count as failure,
// so that a damaged table entry is treated as missing rather than served in
// part.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stored) {
  // The unique_ptr destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  std::uint8_t buffer[16384];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The bytes produced by each call are appended before the result is examined, so the last
    // chunk is kept on success.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Input left after the end of the stream means trailing bytes, which are refused like
        // corruption.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

bool ends_with_html(std::string_view key) { return key.ends_with(".html"); }

// Splits one directive into words on HTML white space, e.g. "script-src  'self'\thttps:" gives
// three words.
std::vector<std::string> split_sources(std::string_view s) {
  std::vector<std::string> out;
  const std::string_view ws = " \t\r\n\f";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = s.find_first_not_of(ws, i);
    if (b == std::string_view::npos) break;
    std::size_t e = s.find_first_of(ws, b);
    if (e == std::string_view::npos) e = s.size();
    out.emplace_back(s.substr(b, e - b));
    i = e;
  }
  return out;
}

}  // namespace

// Nothing is cached: every call decompresses the entry again.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find_entry(assets_, key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->stored);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view key) const {
  // The global hashes come first, then those of the first page entry with this key.
  std::vector<std::string> out(assets_.global_hashes.begin(), assets_.global_hashes.end());
  for (const PageHashes& page : assets_.page_hashes) {
    if (page.key == key) {
      out.insert(out.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return out;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path, std::string_view policy) const {
  std::string_view path = request_path;
  // One trailing slash goes, so "/docs/" and "/docs" give the same key, and "/" becomes empty and
  // serves "/index.html".
  if (path.ends_with('/')) path.remove_suffix(1);
  // A "%" that does not start a valid escape names itself.
  std::string decoded = *text::percent_decode(path, text::BadEscape::Keep);
  std::string key;
  if (decoded.empty()) {
    key = "/index.html";
  } else {
    // E.g. "docs" becomes "/docs", and the candidates are "/docs", "/docs.html",
    // "/docs/index.html", "/index.html".
    key = decoded.starts_with('/') ? decoded : "/" + decoded;
  }

  // The last candidate makes every unknown path serve the root page, so nothing comes back only
  // when that page is missing or damaged too.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> bytes = get(candidate);
    if (!bytes) continue;
    ServedAsset served;
    served.key = candidate;
    served.mime_type = std::string(mime_type_for(candidate));
    if (ends_with_html(candidate)) {
      // A page always goes out as valid text.
      served.bytes = text::utf8_lossy(*bytes);
      // Only HTML pages get a policy; other files leave csp as ServedAsset's default.
      served.csp = extend_policy(policy, script_hashes(candidate));
    } else {
      served.bytes = std::move(*bytes);
    }
    return served;
  }
  return std::nullopt;
}

// Rewrites the policy with directives joined by "; " and words by single spaces, dropping empty
// directives. With hashes, "script-src https:" becomes "script-src https: 'self' H" for a hash H;
// 'self' is added only when absent.
std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::string out;
  std::size_t start = 0;
  // The `<=` reads the text after the last ';' (or a whole policy without one); start = end + 1
  // then passes the end.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = text::trim_ascii_space(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;

    std::vector<std::string> words = split_sources(directive);
    const std::string& name = words.front();
    std::vector<std::string> sources(words.begin() + 1, words.end());
    // Hashes are added only to an existing script-src; a policy without one gets none.
    if (name == "script-src" && !script_hashes.empty()) {
      bool has_self = false;
      for (const std::string& s : sources) has_self = has_self || s == "'self'";
      if (!has_self) sources.emplace_back("'self'");
      sources.insert(sources.end(), script_hashes.begin(), script_hashes.end());
    }

    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Case-sensitive suffix match, first hit in table order; any other ending, or none, is served as
// application/octet-stream.
std::string_view mime_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    if (key.ends_with(t.extension)) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace fw
