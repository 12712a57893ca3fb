// Standalone Asio (Debian's libasio-dev), without Boost. Every file of the
// daemon includes it through here so that the settings are the same in all.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif
#include <asio.hpp>
