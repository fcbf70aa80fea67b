/*
 * Holds the hook in one atomic; the release store publishes the setter's earlier writes to
 * acquiring readers.
 */
#include "sys/decode_png.h"

#include <atomic>

namespace quorvel::sys {

namespace {
std::atomic<DecodePng> installed{nullptr};
}

DecodePng decodePng() { return installed.load(std::memory_order_acquire); }
void setDecodePng(DecodePng decoder) { installed.store(decoder, std::memory_order_release); }

} // namespace quorvel::sys
