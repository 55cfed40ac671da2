// The command channel's gate and key decoding. Both run before any command
// code, on whatever the engine reports about the request, and never on what
// the request body claims about itself.
#include "fw/channel.hpp"

#include "fw/text.hpp"

namespace fw::channel {

std::optional<Refusal> gate(std::string_view method, std::optional<std::string_view> origin,
                            std::string_view page_origin) {
  // Only POST carries a body; any other method is a probe, not a call.
  if (method != "POST") return Refusal{405, "Refused: commands are called with POST"};
  // The origin must be exactly our page origin: a missing header, "null"
  // (sandboxed or opaque frames), another scheme, a port, a trailing slash or
  // a longer host that merely begins like ours are all someone else.
  if (!origin || *origin != page_origin)
    return Refusal{403, "Refused: commands are only taken from the application's own pages"};
  return std::nullopt;
}

std::optional<std::string> command_key(std::string_view uri_path) {
  if (uri_path.starts_with('/')) uri_path.remove_prefix(1);
  if (uri_path.empty()) return std::nullopt;
  // A "%" needs two hex digits after it; a cut or non-hex escape means the
  // page did not encode the name, and we will not guess what it meant.
  auto key = text::percent_decode(uri_path, text::BadEscape::Refuse);
  if (!key) return std::nullopt;
  // Command names are text: bytes that are not UTF-8 name no command and
  // could not be quoted back in a reply.
  if (!text::valid_utf8(*key)) return std::nullopt;
  return key;
}

}  // namespace fw::channel
