// The TypeScript type a C++ reply value takes once sent as JSON. Every type a
// command handler answers with needs one; a record specialises TsType with
// its interface name and the interface's declaration text, next to its
// to_json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/result.hpp"

namespace fw {

template <class T>
struct TsType;  // no default: a reply type without a page-side type is a build error

template <class T>
void ts_declarations(std::vector<std::string_view>& out) {
  if constexpr (requires { TsType<T>::declaration; }) out.push_back(TsType<T>::declaration);
  if constexpr (requires { typename TsType<T>::element; }) ts_declarations<typename TsType<T>::element>(out);
}

template <>
struct TsType<void> {
  static std::string name() { return "null"; }
};
template <>
struct TsType<bool> {
  static std::string name() { return "boolean"; }
};
template <>
struct TsType<std::string> {
  static std::string name() { return "string"; }
};
template <>
struct TsType<std::uint32_t> {
  static std::string name() { return "number"; }
};
template <>
struct TsType<std::uint64_t> {
  static std::string name() { return "number"; }
};
template <>
struct TsType<double> {
  static std::string name() { return "number"; }
};
template <class T>
struct TsType<std::optional<T>> {
  using element = T;
  static std::string name() { return TsType<T>::name() + " | null"; }
};
template <class T>
struct TsType<std::vector<T>> {
  using element = T;
  static std::string name() {
    std::string inner = TsType<T>::name();
    return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
  }
};
template <class T>
struct TsType<Result<T>> : TsType<T> {
  using element = T;
};

}  // namespace fw
