#include "fw/downloads.hpp"

#include <algorithm>

#include "fw/text.hpp"

namespace fw::downloads {

namespace {

// The longest extension kept whole when a long name is cut.
constexpr std::size_t kMaxExtension = 16;

// Where the extension begins ("." included), or npos; a leading dot is no
// extension.
std::size_t extension_at(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string clean = text::one_line(suggested, text::Controls::Drop);
  const std::size_t first = clean.find_first_not_of('.');
  clean = first == std::string::npos ? std::string() : clean.substr(first);
  if (clean.size() > kMaxName) {
    const std::size_t dot = extension_at(clean);
    const std::string extension =
        dot != std::string::npos && clean.size() - dot <= kMaxExtension ? clean.substr(dot) : std::string();
    clean = text::cut_utf8(clean, kMaxName - extension.size(), text::Ellipsis::No) + extension;
  }
  // A cut or a trimmed name may end in white space or dots left over from
  // the middle: the name stays as cut, but never empty.
  return clean.empty() ? std::string("download") : clean;
}

std::string numbered(std::string_view name, int n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t dot = extension_at(name);
  std::string stem(dot == std::string_view::npos ? name : name.substr(0, dot));
  const std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
  if (stem.size() + suffix.size() + extension.size() > kMaxName)
    stem = text::cut_utf8(stem, kMaxName - std::min(kMaxName, suffix.size() + extension.size()), text::Ellipsis::No);
  return stem + suffix + extension;
}

std::filesystem::path folder(const std::filesystem::path& home, const std::filesystem::path& configured) {
  const auto normal = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  if (configured.is_absolute() && normal(configured) != normal(home)) return configured;
  return home / "Downloads";
}

std::uint64_t margin(std::uint64_t size) { return std::min(std::clamp(size / 20, kMinMargin, kMaxMargin), size / 4); }

bool leaves_margin(Space space, std::uint64_t to_come) {
  const std::uint64_t keep = margin(space.size);
  return space.available >= keep && space.available - keep >= to_come;
}

}  // namespace fw::downloads
