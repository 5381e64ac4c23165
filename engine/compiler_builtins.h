// The few processor instructions the engine asks its compiler for by name: a
// prefetch, the count of leading and trailing zero bits, a byte swap, a bit count,
// a word read or written whole while another thread may read it, and one taken one
// from by several threads at once; and the one request to inline a function
// whatever its size.
// Each has a GCC and clang form, an MSVC form and a plain C++ form for any other
// compiler, so that no other engine file needs a compiler test of its own.
#ifndef QUORVA_ENGINE_COMPILER_BUILTINS_H
#define QUORVA_ENGINE_COMPILER_BUILTINS_H

#include <stdint.h>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <stdlib.h>
#define QUORVA_MSVC 1
#elif !defined(__GNUC__) && !defined(__clang__)
#include <atomic>
#endif

// Inlines a function at every call whatever its size: for a template that callers
// hand small function objects, which cost a call and reloads of the caller's state
// at every step unless the template is inlined into the caller.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVA_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(QUORVA_MSVC)
#define QUORVA_ALWAYS_INLINE __forceinline
#else
#define QUORVA_ALWAYS_INLINE inline
#endif

namespace quorva {

// Whether the lowest-addressed byte of a word is its least significant. Every
// processor MSVC targets is little-endian.
#if defined(__BYTE_ORDER__)
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#elif defined(QUORVA_MSVC)
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false; // unknown: callers take their byte-order-free path
#endif

// Asks for the cache line holding p to be read in soon. Only a hint: a compiler
// without one does nothing, and the results do not change.
inline void prefetch(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#elif defined(QUORVA_MSVC) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#elif defined(QUORVA_MSVC) && defined(_M_ARM64)
    __prefetch(p);
#else
    (void)p;
#endif
}

// Zero bits above the highest set bit of x; x != 0.
inline int leading_zeros64(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(x);
#elif defined(QUORVA_MSVC) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index;
    _BitScanReverse64(&index, x);
    return 63 - static_cast<int>(index);
#else
    int n = 0;
    for (uint64_t bit = uint64_t{1} << 63; (x & bit) == 0; bit >>= 1) {
        ++n;
    }
    return n;
#endif
}

// Zero bits below the lowest set bit of x; x != 0.
inline int trailing_zeros64(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(x);
#elif defined(QUORVA_MSVC) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index;
    _BitScanForward64(&index, x);
    return static_cast<int>(index);
#else
    int n = 0;
    for (; (x & 1) == 0; x >>= 1) {
        ++n;
    }
    return n;
#endif
}

// x with its eight bytes in the reverse order.
inline uint64_t byte_swap64(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(x);
#elif defined(QUORVA_MSVC)
    return _byteswap_uint64(x);
#else
    uint64_t y = 0;
    for (int j = 0; j < 8; ++j) {
        y = y << 8 | (x >> (8 * j) & 0xFF);
    }
    return y;
#endif
}

// Bits set in x. MSVC's __popcnt64 would need a processor check first, so it gets
// the word-parallel count, which compiles to a dozen plain instructions.
inline int bit_count64(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_popcountll(x);
#else
    x = x - (x >> 1 & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + (x >> 2 & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

// Reads or writes an aligned 4- or 8-byte word that another thread may read at the
// same time, with no order implied (a relaxed atomic access), so that neither sees
// half a word. A plain move on the processors the engine runs on.
template <typename T> inline T load_relaxed(const T *p) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "a word");
#if defined(__GNUC__) || defined(__clang__)
    return __atomic_load_n(p, __ATOMIC_RELAXED);
#elif defined(QUORVA_MSVC)
    if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__iso_volatile_load32(reinterpret_cast<const volatile __int32 *>(p)));
    } else {
        return static_cast<T>(__iso_volatile_load64(reinterpret_cast<const volatile __int64 *>(p)));
    }
#else
    return *static_cast<const volatile T *>(p);
#endif
}

template <typename T> inline void store_relaxed(T *p, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "a word");
#if defined(__GNUC__) || defined(__clang__)
    __atomic_store_n(p, value, __ATOMIC_RELAXED);
#elif defined(QUORVA_MSVC)
    if constexpr (sizeof(T) == 4) {
        __iso_volatile_store32(reinterpret_cast<volatile __int32 *>(p),
                               static_cast<__int32>(value));
    } else {
        __iso_volatile_store64(reinterpret_cast<volatile __int64 *>(p),
                               static_cast<__int64>(value));
    }
#else
    *static_cast<volatile T *>(p) = value;
#endif
}

// Takes one from an aligned 4- or 8-byte word that other threads may take from at the
// same time, and returns the value it held before; atomic, with no order implied.
template <typename T> inline T fetch_decrement_relaxed(T *p) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "a word");
#if defined(__GNUC__) || defined(__clang__)
    return __atomic_fetch_sub(p, T{1}, __ATOMIC_RELAXED);
#elif defined(QUORVA_MSVC)
    if constexpr (sizeof(T) == 4) {
        return static_cast<T>(_InterlockedExchangeAdd(reinterpret_cast<volatile long *>(p), -1L));
    } else {
        return static_cast<T>(
            _InterlockedExchangeAdd64(reinterpret_cast<volatile __int64 *>(p), -1LL));
    }
#else
    return reinterpret_cast<std::atomic<T> *>(p)->fetch_sub(T{1}, std::memory_order_relaxed);
#endif
}

} // namespace quorva

#undef QUORVA_MSVC

#endif
