/*
 * Tests the asset table that serves the app's embedded files: each entry is a Brotli stream
 * decoded on request, pages may carry script hashes that are added to the content-security policy,
 * and serve maps a request path onto an entry with fallbacks that end at the main page. A
 * hand-built Fixture covers damaged streams and path edge cases, and the last tests check the
 * table and click script that the build embeds.
 */
#include "fw/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

const fw::EmbeddedAssets& tv_embedded_assets();

namespace {

// The base policy passed to serve; only its script-src directive is expected to change.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https: http:; connect-src 'self' ipc://localhost https: http: wss: ws:; "
    "frame-src https: http:; font-src 'self' data:; media-src 'self' blob: https: http: mediastream:";

std::vector<std::uint8_t> compress(std::string_view text) {
  // Sizes the buffer with the encoder's worst-case bound plus slack, then shrinks it to the length
  // the encoder writes back through size.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// A small table shaped like the generated one: three pages, a script, a
// nested page for the "/index.html" fallback and three damaged entries.
struct Fixture {
  // A deque, because push_back keeps earlier elements in place, so each entry's view of
  // streams.back() stays valid as later streams are added.
  std::deque<std::vector<std::uint8_t>> streams;
  std::vector<fw::AssetEntry> entries;
  // Hashes added for every page; index_hashes belongs to the main page, and shared_hashes is used
  // by both popout and widget.
  std::vector<std::string_view> global{"'sha256-G1'", "'sha256-G2'", "'sha256-G3'"};
  std::vector<std::string_view> index_hashes{"'sha256-I'"};
  std::vector<std::string_view> shared_hashes{"'sha256-S'"};
  std::vector<fw::PageHashes> pages;
  fw::EmbeddedAssets assets;

  void add(std::string_view key, std::vector<std::uint8_t> stream) {
    streams.push_back(std::move(stream));
    entries.push_back({key, streams.back()});
  }

  Fixture() {
    add("/about.html", compress("<p>about</p>"));
    add("/app.js", compress("console.log(1);"));
    // A byte sequence the decoder must reject outright.
    add("/broken.html", {0x1b, 0x4a, 0x00, 0xf8, 0xff, 0x00, 0x42});
    // Compresses about 4000 characters and keeps half the stream, so decoding runs out of input
    // before the stream ends.
    std::vector<std::uint8_t> truncated = compress(std::string(4000, 'x') + "tail");
    truncated.resize(truncated.size() / 2);
    add("/cut.js", truncated);
    std::vector<std::uint8_t> trailing = compress("body");
    // A valid stream followed by one extra byte, which get must also treat as damaged.
    trailing.push_back(0x00);
    add("/trailing.css", trailing);
    add("/docs/index.html", compress("<p>docs</p>"));
    // The 0xff byte is not valid UTF-8; the served page must have it replaced.
    add("/index.html", compress("<p>main \xff page</p>"));
    add("/popout.html", compress("<p>popout</p>"));
    add("/widget.html", compress("<p>widget</p>"));
    // "/about.html" and "/docs/index.html" are left out of pages, so they receive only the global
    // hashes.
    pages = {{"/index.html", index_hashes}, {"/popout.html", shared_hashes}, {"/widget.html", shared_hashes}};
    // assets holds views into the fixture's members, so a Fixture must outlive every table built
    // from it and must not be copied.
    assets = {entries, global, pages};
  }
};

// A missing key and a damaged stream both give nullopt; get does not tell them apart.
TEST(AssetTable, GetDecompressesAndRejectsDamagedStreams) {
  Fixture f;
  fw::AssetTable table(f.assets);
  EXPECT_EQ(table.get("/app.js"), "console.log(1);");
  EXPECT_EQ(table.get("/missing.js"), std::nullopt);
  EXPECT_EQ(table.get("/broken.html"), std::nullopt);
  EXPECT_EQ(table.get("/cut.js"), std::nullopt);
  EXPECT_EQ(table.get("/trailing.css"), std::nullopt);
}

TEST(AssetTable, ScriptHashesAreGlobalThenPage) {
  Fixture f;
  fw::AssetTable table(f.assets);
  using V = std::vector<std::string>;
  // Global hashes come first, then the page's own, each list in its stored order.
  EXPECT_EQ(table.script_hashes("/index.html"), (V{"'sha256-G1'", "'sha256-G2'", "'sha256-G3'", "'sha256-I'"}));
  EXPECT_EQ(table.script_hashes("/widget.html"), (V{"'sha256-G1'", "'sha256-G2'", "'sha256-G3'", "'sha256-S'"}));
  EXPECT_EQ(table.script_hashes("/about.html"), (V{"'sha256-G1'", "'sha256-G2'", "'sha256-G3'"}));
}

TEST(AssetTable, ServeResolvesPathsWithFallbacks) {
  Fixture f;
  fw::AssetTable table(f.assets);
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // Empty and "/" mean the main page; a trailing slash is dropped; percent escapes are decoded
  // before lookup, so "%70" reads as 'p'. "/about" gains ".html" and "/docs" gains "/index.html".
  // An unknown path, a damaged page, an invalid escape and "//" all end at "/index.html".
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/popout.html", "/popout.html"},
      {"/popout.html/", "/popout.html"},
      {"/%70opout.html", "/popout.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/app.js", "/app.js"},
      {"/nothing-here", "/index.html"},
      {"/broken.html", "/index.html"},  // a damaged page counts as missing
      {"/bad%zzescape", "/index.html"},
      {"//", "/index.html"},
  };
  for (const Case& c : cases) {
    auto served = table.serve(c.path, kPolicy);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
}

TEST(AssetTable, ServedPagesCarryTheirPolicyAndOtherFilesNone) {
  Fixture f;
  fw::AssetTable table(f.assets);

  auto index = table.serve("/", kPolicy);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(index->bytes, "<p>main \xEF\xBF\xBD page</p>");  // invalid byte replaced
  // The hashes follow the sources already in script-src, and every other directive keeps its text
  // and order.
  EXPECT_EQ(*index->csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-G1' 'sha256-G2' 'sha256-G3' "
            "'sha256-I'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http:; "
            "connect-src 'self' ipc://localhost https: http: wss: ws:; frame-src https: http:; "
            "font-src 'self' data:; media-src 'self' blob: https: http: mediastream:");

  // An unknown page is answered with the main page and the main page's policy.
  auto unknown = table.serve("/no-such-page.html", kPolicy);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->csp, index->csp);

  auto popout = table.serve("/popout.html", kPolicy);
  auto widget = table.serve("/widget.html", kPolicy);
  ASSERT_TRUE(popout && widget);
  // The shared hash comes right after the last global hash, and popout and widget end up with the
  // same policy string.
  EXPECT_NE(popout->csp->find("'sha256-G3' 'sha256-S'; style-src"), std::string::npos);
  EXPECT_EQ(popout->csp, widget->csp);

  auto script = table.serve("/app.js", kPolicy);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime_type, "text/javascript");
  // Only HTML pages get a policy; a script is served with none.
  EXPECT_FALSE(script->csp);
}

TEST(AssetTable, ServeFailsOnlyWhenTheMainPageIsUnusable) {
  std::vector<std::uint8_t> bad{0xff, 0xff, 0xff};
  fw::AssetEntry entries[] = {{"/index.html", bad}};
  fw::EmbeddedAssets assets{entries, {}, {}};
  fw::AssetTable table(assets);
  // The main page is the last fallback, so when it cannot be decoded there is nothing left to
  // serve.
  EXPECT_FALSE(table.serve("/", kPolicy));
}

TEST(ExtendPolicy, AppendsHashesToScriptSrcOnly) {
  struct Case {
    std::string_view policy;
    std::vector<std::string> hashes;
    std::string_view expected;
  };
  // Hashes are appended to script-src, and 'self' is added when script-src lacks it. Extra spaces
  // and empty directives are dropped. With no hashes the directive stays as it was, with no 'self'
  // added; a policy without script-src, or an empty one, is left unchanged.
  const Case cases[] = {
      {"script-src 'self'", {"'sha256-A'", "'sha256-B'"}, "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src 'unsafe-inline'", {"'sha256-A'"}, "script-src 'unsafe-inline' 'self' 'sha256-A'"},
      {"  default-src  'self' ;;script-src 'self'  ; ",
       {"'sha256-A'"},
       "default-src 'self'; script-src 'self' 'sha256-A'"},
      {"script-src 'unsafe-inline'", {}, "script-src 'unsafe-inline'"},
      {"style-src 'self' 'unsafe-inline'; upgrade-insecure-requests",
       {"'sha256-A'"},
       "style-src 'self' 'unsafe-inline'; upgrade-insecure-requests"},
      {"", {"'sha256-A'"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::extend_policy(c.policy, c.hashes), c.expected) << c.policy;
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(fw::mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(fw::mime_type_for("/popout.js"), "text/javascript");
  EXPECT_EQ(fw::mime_type_for("/styles.css"), "text/css");
  EXPECT_EQ(fw::mime_type_for("/logo.svg"), "image/svg+xml");
  // A path with no known extension falls back to a generic byte type.
  EXPECT_EQ(fw::mime_type_for("/blob"), "application/octet-stream");
}

// The table that the build generates from the pages.
TEST(EmbeddedTable, HoldsTheEightPageFilesWithTheirHashes) {
  fw::AssetTable table(tv_embedded_assets());
  const char* keys[] = {"/index.html", "/logo.svg",    "/popout.html", "/popout.js",
                        "/styles.css", "/widget.html", "/widget.js",   "/workspace-manager.js"};
  // Exactly eight entries, so any extra or missing generated file fails the count.
  EXPECT_EQ(table.embedded().entries.size(), std::size(keys));
  for (const char* key : keys) {
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_FALSE(bytes->empty()) << key;
  }

  ASSERT_EQ(table.embedded().global_hashes.size(), 3u);
  auto index = table.script_hashes("/index.html");
  auto popout = table.script_hashes("/popout.html");
  auto widget = table.script_hashes("/widget.html");
  ASSERT_EQ(index.size(), 4u);
  ASSERT_EQ(popout.size(), 4u);
  EXPECT_EQ(popout, widget);
  // The main page's own hash differs from the one popout and widget share.
  EXPECT_NE(index[3], popout[3]);
  for (const std::string& h : index) {
    // 53 characters: the 8 of "'sha256-", 44 base64 characters for a 32-byte digest (ceil(32/3) ×
    // 4 = 44) and the closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
  }

  auto served = table.serve("/popout.html", kPolicy);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/popout.html");
  // The served popout policy lists all four hashes, in script_hashes order, directly after
  // 'unsafe-inline'.
  EXPECT_NE(served->csp->find("'unsafe-inline' " + popout[0] + " " + popout[1] + " " + popout[2] + " " + popout[3] +
                              "; style-src"),
            std::string::npos);
}

}  // namespace

extern const char* const tv_opener_click_script;

namespace {

// The opener plugin's injected copy of the link-click handling is the bundled
// script itself, calling the opener over the command channel.
TEST(OpenerClickScript, IsTheBundledClickHandler) {
  std::string_view script = tv_opener_click_script;
  // The script is a self-invoking arrow function; printing its first 40 characters shows what it
  // starts with instead.
  EXPECT_TRUE(script.starts_with("(()=>{")) << script.substr(0, 40);
  // The command name travels in the URL path with ':' and '|' percent-encoded as %3A and %7C.
  EXPECT_NE(script.find("ipc://localhost/plugin%3Aopener%7Copen_url"), std::string_view::npos);
  EXPECT_NE(script.find("\"_blank\""), std::string_view::npos);
}

}  // namespace
