// std::expected for every compiler the project uses. g++ 12 ships <expected>; clang 14 (used
// for the fuzz targets) cannot compile libstdc++'s version, so it gets this small stand-in
// with the same spelling. Code uses only: construction from a value or std::unexpected,
// has_value(), operator bool, *, ->, value(), error() and value_or().
#pragma once

#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Wraps an error so that expected's constructors can tell it from a value; the deduction guide
// below makes unexpected(e) take E from its argument.
template <class E>
class unexpected {
 public:
  template <class Err = E>
  constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

// Holds either a T at variant index 0 or an E at index 1; has_value reads the index, so an
// expected built from an unexpected reports false.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  // Default construction value-initialises a T, giving a success.
  constexpr expected() : v_(std::in_place_index<0>) {}
  // The constraint keeps a copy or move of an expected itself out of this value constructor.
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, expected>>>
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // Accepts an unexpected of any error type G from which an E can be built.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error())) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // The dereference and arrow operators use get_if without a check and are valid only when
  // has_value() is true; value() goes through std::get, which throws std::bad_variant_access on an
  // error.
  constexpr T& operator*() & { return *std::get_if<0>(&v_); }
  constexpr const T& operator*() const& { return *std::get_if<0>(&v_); }
  constexpr T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
  constexpr T* operator->() { return std::get_if<0>(&v_); }
  constexpr const T* operator->() const { return std::get_if<0>(&v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::move(std::get<0>(v_)); }
  // error() is likewise unchecked and valid only when has_value() is false.
  constexpr E& error() & { return *std::get_if<1>(&v_); }
  constexpr const E& error() const& { return *std::get_if<1>(&v_); }
  constexpr E&& error() && { return std::move(*std::get_if<1>(&v_)); }
  template <class U>
  constexpr T value_or(U&& other) const& {
    // Returns a copy of the value when there is one, else other converted to T.
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, E> v_;
};

// Stores a flag instead of a variant; a default-constructed one is a success, and its E is
// default-constructed even then, so E needs a default constructor.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : error_(u.error()), ok_(false) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : error_(std::move(u.error())), ok_(false) {}
  constexpr bool has_value() const noexcept { return ok_; }
  constexpr explicit operator bool() const noexcept { return ok_; }
  constexpr void value() const {}
  constexpr void operator*() const {}
  constexpr E& error() & { return error_; }
  constexpr const E& error() const& { return error_; }
  constexpr E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace std
#endif
