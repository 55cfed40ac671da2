#include "fw/font_stacks.hpp"

#include <array>
#include <optional>

#include "fw/text.hpp"

namespace fw::font_stacks {

namespace {

// The generic families that the engine resolves itself rather than by
// name, and the keywords that stand for a whole value. Any other entry (the
// newer "ui-monospace", "-apple-system" and their kind included) is looked
// up by name on this platform, and asked about as a family.
constexpr std::array kGeneric = {
    std::string_view("serif"),   std::string_view("sans-serif"),  std::string_view("monospace"),
    std::string_view("cursive"), std::string_view("fantasy"),     std::string_view("system-ui"),
    std::string_view("emoji"),   std::string_view("math"),        std::string_view("fangsong"),
    std::string_view("inherit"), std::string_view("initial"),     std::string_view("unset"),
    std::string_view("revert"),  std::string_view("revert-layer")};

bool plain_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// One entry of a list, as written, and the family it names when it is one
// to ask about.
struct Entry {
  std::string_view written;
  std::optional<std::string> family;
};

// The entries of a list; nothing when the list is not a plain one.
std::optional<std::vector<Entry>> entries_of(std::string_view stack) {
  std::vector<Entry> out;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    char quote = 0;
    for (; end < stack.size(); ++end) {
      const char c = stack[end];
      if (c == '\\') return std::nullopt;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ',') {
        break;
      }
    }
    if (quote) return std::nullopt;
    const std::string_view written = text::trim_ascii_space(stack.substr(at, end - at));
    if (written.empty()) return std::nullopt;
    Entry entry{written, std::nullopt};
    if (written.front() == '"' || written.front() == '\'') {
      if (written.size() < 2 || written.back() != written.front()) return std::nullopt;
      const std::string_view name = written.substr(1, written.size() - 2);
      if (name.find_first_of("\"'") != std::string_view::npos) return std::nullopt;
      if (!text::trim_ascii_space(name).empty()) entry.family = std::string(name);
    } else {
      // Words of a plain name; one with anything else (a function, "!")
      // makes the whole list one not to touch.
      std::string name;
      std::size_t i = 0;
      while (i < written.size()) {
        while (i < written.size() && text::is_ascii_space(written[i])) ++i;
        const std::size_t start = i;
        while (i < written.size() && !text::is_ascii_space(written[i])) {
          if (!plain_name_char(written[i])) return std::nullopt;
          ++i;
        }
        if (i > start) {
          if (!name.empty()) name += ' ';
          name.append(written.substr(start, i - start));
        }
      }
      const std::string lower = text::ascii_lower(name);
      bool keyword = false;
      for (std::string_view generic : kGeneric) keyword = keyword || lower == generic;
      if (!keyword) entry.family = std::move(name);
    }
    out.push_back(std::move(entry));
    if (end >= stack.size()) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> families_to_ask(std::string_view stack) {
  std::vector<std::string> out;
  if (auto entries = entries_of(stack)) {
    for (auto& entry : *entries)
      if (entry.family) out.push_back(*entry.family);
  }
  return out;
}

std::string narrow(std::string_view stack, const Shown& shown) {
  const auto entries = entries_of(stack);
  if (!entries) return std::string(stack);
  std::string out;
  bool dropped = false;
  for (const auto& entry : *entries) {
    if (entry.family && !shown(*entry.family)) {
      dropped = true;
      continue;
    }
    if (!out.empty()) out += ", ";
    out.append(entry.written);
  }
  if (!dropped || out.empty()) return std::string(stack);
  // Leading and trailing spaces of the value stay as they were.
  const std::string_view inner = text::trim_ascii_space(stack);
  const std::size_t lead = static_cast<std::size_t>(inner.data() - stack.data());
  return std::string(stack.substr(0, lead)) + out + std::string(stack.substr(lead + inner.size()));
}

std::string narrow_properties(std::string_view css, const std::vector<std::string>& properties, const Shown& shown) {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < css.size()) {
    // Comments and strings are skipped whole: a property's name in them is
    // no declaration.
    if (css.compare(at, 2, "/*") == 0) {
      const std::size_t close = css.find("*/", at + 2);
      at = close == std::string_view::npos ? css.size() : close + 2;
      continue;
    }
    const char c = css[at];
    if (c == '"' || c == '\'') {
      std::size_t i = at + 1;
      while (i < css.size() && css[i] != c) i += css[i] == '\\' ? 2 : 1;
      at = i + 1;
      continue;
    }
    if (c != '-' || (at > 0 && plain_name_char(css[at - 1]))) {
      ++at;
      continue;
    }
    bool matched = false;
    for (const auto& property : properties) {
      if (property.empty() || css.compare(at, property.size(), property) != 0) continue;
      std::size_t i = at + property.size();
      if (i < css.size() && plain_name_char(css[i])) continue;  // a longer name
      while (i < css.size() && text::is_ascii_space(css[i])) ++i;
      if (i >= css.size() || css[i] != ':') continue;
      const std::size_t value_start = i + 1;
      const std::size_t value_end = css.find_first_of(";}", value_start);
      if (value_end == std::string_view::npos) continue;
      const std::string_view value = css.substr(value_start, value_end - value_start);
      out.append(css.substr(copied, value_start - copied));
      out += narrow(value, shown);
      copied = value_end;
      at = value_end;
      matched = true;
      break;
    }
    if (!matched) ++at;
  }
  out.append(css.substr(copied));
  return out;
}

}  // namespace fw::font_stacks
