// Standalone Asio (Debian's libasio-dev), without Boost. Every file of the
// daemon includes it through here so that the settings are the same in all.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif
// ThreadSanitizer does not model the fences Asio puts around handlers (gcc
// refuses them); the loop's queue is guarded by a mutex anyway, which it does
// see, so those builds leave the fences out.
#if defined(__SANITIZE_THREAD__)
#define NUVRO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVRO_TSAN 1
#endif
#endif
#if defined(NUVRO_TSAN) && !defined(ASIO_DISABLE_FENCED_BLOCK)
#define ASIO_DISABLE_FENCED_BLOCK
#endif
#include <asio.hpp>
