// Included ahead of every source of the browser build. The C++ library of
// Debian's emscripten 3.1.6 (libc++ 13) has no std::bit_cast, which the
// program's C++20 uses; its compiler has the builtin the function is made of.
#pragma once

#include <bit>
#include <type_traits>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
    requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> && is_trivially_copyable_v<From>)
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
