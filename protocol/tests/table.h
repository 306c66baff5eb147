// Pins a message layout to literal bytes. A table lists, for one message, each field's offset and
// width as the layout gives them (written by hand, not taken from the constants). The builder must
// put each field's value at exactly those bytes and nothing anywhere else; the reader, given a
// buffer filled by hand at those bytes, must give each value back, and nothing for a buffer one
// byte short.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/wire.h"

namespace kiv::table {

enum class K { Num, Bool, F64, Str, Addr, Derived };

template <class T>
struct Field {
  const char* name;
  std::size_t offset;
  std::size_t width;
  K kind;
  std::function<void(T&, std::uint32_t)> set;  // value for Num/Bool/Str/Addr/F64
  std::function<std::uint32_t(const T&)> get;
  std::uint32_t fixed = 0;  // Derived: the value the bytes hold (a size field); Num: when not 0
};

template <class T>
struct Layout {
  const char* name;
  std::uint32_t code;
  std::size_t size;  // the fixed part, code included
  std::vector<Field<T>> fields;
  std::function<Bytes(const T&)> build;
  std::function<std::optional<T>(std::span<const std::uint8_t>)> read;
  Bytes payload{};  // bytes after the fixed part, when the message carries some
  std::function<void(T&, std::span<const std::uint8_t>)> attach = nullptr;
};

inline std::string Text(std::uint32_t v) { return "t" + std::to_string(v); }
inline WireAddress Addr(std::uint32_t v) {
  return {"10.1.2." + std::to_string(v % 250), static_cast<std::uint16_t>(v)};
}
inline std::uint32_t TextValue(const std::string& s) {
  return s.size() > 1 && s[0] == 't' ? static_cast<std::uint32_t>(std::stoul(s.substr(1))) : 0xFFFFFFFFu;
}
inline std::uint32_t AddrValue(const WireAddress& a) { return a == Addr(a.port) ? a.port : 0xFFFFFFFFu; }

// The value a table row carries: distinct per row, fits the width, and valid for its kind.
template <class T>
std::uint32_t ValueOf(const Field<T>& f, std::size_t row) {
  if (f.kind == K::Bool) return 1;
  if (f.fixed != 0 || f.kind == K::Derived) return f.fixed;
  const std::uint32_t v = static_cast<std::uint32_t>(0x3A000000u + row * 0x01030507u + f.offset * 7 + 11);
  if (f.kind == K::Str || f.kind == K::Addr)
    return 100 + static_cast<std::uint32_t>(row) * 13 + f.offset % 97;
  if (f.width == 1) return (v % 250) + 3;
  if (f.width == 2) return (v % 60000) + 7;
  return v;
}

// The bytes a field of `value` occupies, as the layout says they are written.
template <class T>
Bytes Expected(const Field<T>& f, std::uint32_t value) {
  Bytes out(f.width, 0);
  switch (f.kind) {
    case K::Num:
    case K::Bool:
    case K::Derived:
      for (std::size_t i = 0; i < f.width && i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
      break;
    case K::F64: {
      const double d = value + 0.5;
      std::memcpy(out.data(), &d, 8);
      break;
    }
    case K::Str: {
      const std::string s = Text(value);
      out[0] = static_cast<std::uint8_t>(s.size());
      std::memcpy(out.data() + 1, s.data(), s.size());
      break;
    }
    case K::Addr: {
      const WireAddress a = Addr(value);
      out[0] = static_cast<std::uint8_t>(a.ip.size());
      std::memcpy(out.data() + 1, a.ip.data(), a.ip.size());
      out[16] = static_cast<std::uint8_t>(a.port);
      out[17] = static_cast<std::uint8_t>(a.port >> 8);
      break;
    }
  }
  return out;
}

template <class T>
T Filled(const Layout<T>& l) {
  T m{};
  for (std::size_t i = 0; i < l.fields.size(); ++i)
    if (l.fields[i].set) l.fields[i].set(m, ValueOf(l.fields[i], i));
  if (l.attach) l.attach(m, l.payload);
  return m;
}

template <class T>
void CheckBuilder(const Layout<T>& l) {
  SCOPED_TRACE(l.name);
  const Bytes built = l.build(Filled(l));
  ASSERT_EQ(built.size(), l.size + l.payload.size());
  Bytes expected(l.size, 0);
  StoreU32(expected.data(), l.code);
  for (std::size_t i = 0; i < l.fields.size(); ++i) {
    const Field<T>& f = l.fields[i];
    ASSERT_LE(f.offset + f.width, l.size) << f.name;
    const Bytes want = Expected(f, ValueOf(f, i));
    std::memcpy(expected.data() + f.offset, want.data(), want.size());
    EXPECT_EQ(Bytes(built.begin() + f.offset, built.begin() + f.offset + f.width), want)
        << f.name << " at " << f.offset;
  }
  // Nothing written outside the listed fields.
  EXPECT_EQ(Bytes(built.begin(), built.begin() + l.size), expected);
  EXPECT_EQ(Bytes(built.begin() + l.size, built.end()), l.payload);
}

template <class T>
void CheckReader(const Layout<T>& l) {
  SCOPED_TRACE(l.name);
  Bytes buffer(l.size, 0);
  StoreU32(buffer.data(), l.code);
  for (std::size_t i = 0; i < l.fields.size(); ++i) {
    const Bytes bytes = Expected(l.fields[i], ValueOf(l.fields[i], i));
    std::memcpy(buffer.data() + l.fields[i].offset, bytes.data(), bytes.size());
  }
  buffer.insert(buffer.end(), l.payload.begin(), l.payload.end());
  const std::optional<T> m = l.read(buffer);
  ASSERT_TRUE(m.has_value());
  for (std::size_t i = 0; i < l.fields.size(); ++i) {
    if (l.fields[i].get) {
      EXPECT_EQ(l.fields[i].get(*m), ValueOf(l.fields[i], i)) << l.fields[i].name;
    }
  }
  // One byte short of the fixed part: nothing, and nothing read past the end.
  const Bytes short_one(buffer.begin(), buffer.begin() + l.size - 1);
  EXPECT_FALSE(l.read(short_one).has_value());
}

// A list message's reader, for a layout pinned with one entry: the list read back, when it holds
// exactly that one entry.
template <class One, class List, class Entries>
std::function<std::optional<One>(std::span<const std::uint8_t>)> OneEntry(
    std::optional<List> (*read)(std::span<const std::uint8_t>), Entries List::*entries) {
  return [read, entries](std::span<const std::uint8_t> b) -> std::optional<One> {
    std::optional<List> m = read(b);
    if (!m || ((*m).*entries).size() != 1) return std::nullopt;
    One one;
    static_cast<List&>(one) = *m;
    return one;
  };
}

}  // namespace kiv::table

// Rows: the struct member, then its offset and width from the layout.
#define KIV_NUM(T, member, offset, width)                                                      \
  ::kiv::table::Field<T> {                                                                     \
#member, offset, width, ::kiv::table::K::Num,                                                \
        [](T& m, std::uint32_t v) { m.member = static_cast<decltype(m.member)>(v); },            \
        [](const T& m) { return static_cast<std::uint32_t>(m.member); } \
  }
#define KIV_BOOL(T, member, offset)                                                                          \
  ::kiv::table::Field<T> {                                                                                   \
#member, offset, 1, ::kiv::table::K::Bool,                                                               \
        [](T & m,                                                                                            \
           std::uint32_t                                                                                     \
               v) { m.member = v != 0; }, [](const T&                                                        \
                                                 m) { return static_cast<std::uint32_t>(m.member ? 1 : 0); } \
  }
#define KIV_F64(T, member, offset)                                                                         \
  ::kiv::table::Field<T> {                                                                                 \
#member, offset, 8, ::kiv::table::K::F64,                                                              \
        [](T & m,                                                                                          \
           std::uint32_t                                                                                   \
               v) { m.member = v + 0.5; }, [](const T& m) { return static_cast<std::uint32_t>(m.member); } \
  }
#define KIV_STR(T, member, offset, width)                                                                     \
  ::kiv::table::Field<T> {                                                                                    \
#member, offset, width, ::kiv::table::K::Str,                                                             \
        [](T & m,                                                                                             \
           std::uint32_t                                                                                      \
               v) { m.member = ::kiv::table::Text(v); },                                                      \
                                                      [](const T&                                             \
                                                             m) { return ::kiv::table::TextValue(m.member); } \
  }
#define KIV_ADDR(T, member, offset)                                                                           \
  ::kiv::table::Field<T> {                                                                                    \
#member, offset, 18, ::kiv::table::K::Addr,                                                               \
        [](T & m,                                                                                             \
           std::uint32_t                                                                                      \
               v) { m.member = ::kiv::table::Addr(v); },                                                      \
                                                      [](const T&                                             \
                                                             m) { return ::kiv::table::AddrValue(m.member); } \
  }
// A size field: holds the payload's length, which the struct gives as its span.
#define KIV_SIZE(T, span_member, offset, count)                                            \
  ::kiv::table::Field<T> {                                                                 \
#span_member ".size", offset, 4, ::kiv::table::K::Derived, nullptr,                    \
        [](const T& m) { return static_cast<std::uint32_t>(m.span_member.size()); }, count \
  }
