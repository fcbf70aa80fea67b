// Key and mouse encoding sit on the path of every key press and pointer move, and must not
// allocate: every key in every mode, with and without a buffer that fits, is encoded while
// the process heap counts its calls. The count comes from wrapping the C library's malloc
// family for this test program; the sanitizer builds bring their own allocator, so there
// the test is skipped.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorvel.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_COUNT_HEAP 0
#else
#define VESK_COUNT_HEAP 1
#endif

namespace {
bool counting = false;
std::size_t heap_calls = 0;
} // namespace

#if VESK_COUNT_HEAP
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);

void *malloc(std::size_t n) {
    if (counting) ++heap_calls;
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
    if (counting) ++heap_calls;
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) {
    if (counting) ++heap_calls;
    return __libc_realloc(p, n);
}
void *aligned_alloc(std::size_t align, std::size_t n) {
    if (counting) ++heap_calls;
    return __libc_memalign(align, n);
}
}
#endif

namespace vesk::test {
namespace {

TEST(InputEncoding, NeverAllocates) {
    if (!VESK_COUNT_HEAP) GTEST_SKIP() << "the sanitizer owns the heap";
    // The wrapper sees what the program allocates.
    counting = true;
    void *volatile probe = std::malloc(8);
    counting = false;
    std::free(probe);
    ASSERT_EQ(heap_calls, 1u);
    heap_calls = 0;

    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 80, 24), QUORVEL_SUCCESS);
    QuorvelKeyEncoder *keys = nullptr;
    QuorvelKeyEvent *key = nullptr;
    QuorvelMouseEncoder *mice = nullptr;
    QuorvelMouseEvent *mouse = nullptr;
    ASSERT_EQ(quorvel_key_encoder_new(nullptr, &keys), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_key_event_new(nullptr, &key), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_mouse_encoder_new(nullptr, &mice), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_mouse_event_new(nullptr, &mouse), QUORVEL_SUCCESS);
    const QuorvelMouseEncoderSize size{sizeof size, 800, 600, 10, 20, 1, 1, 1, 1};
    quorvel_mouse_encoder_setopt(mice, QUORVEL_MOUSE_ENCODER_OPT_SIZE, &size);
    const bool on = true;
    quorvel_mouse_encoder_setopt(mice, QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL, &on);

    // Mode changes before each round: legacy, every kitty flag set, modifyOtherKeys, SGR and
    // the other mouse formats.
    const std::string rounds[] = {"", "\x1b[>31u", "\x1b[<u\x1b[>4;2m\x1b[?1h\x1b[?1003h", "\x1b[?1006h",
                                  "\x1b[?1015h", "\x1b[?1016h", "\x1b[?1005h\x1b[?1006l\x1b[?1015l\x1b[?1016l"};
    const char *texts[] = {"", "a", "A", "\r", "\xc3\xa5", "\xff"};
    std::uint8_t buf[256];
    std::size_t len = 0, encoded = 0;
    for (const std::string &r : rounds) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(r.data()), r.size());
        counting = true;
        quorvel_key_encoder_setopt_from_terminal(keys, t);
        quorvel_mouse_encoder_setopt_from_terminal(mice, t);
        for (QuorvelKey k = 0; k < 176; ++k)
            for (const char *text : texts)
                for (QuorvelMods mods : {0, 1, 2, 6, 15, 63}) {
                    quorvel_key_event_set_key(key, k);
                    quorvel_key_event_set_utf8(key, reinterpret_cast<const std::uint8_t *>(text), std::strlen(text));
                    quorvel_key_event_set_mods(key, mods);
                    quorvel_key_event_set_unshifted_codepoint(key, 'a');
                    for (QuorvelKeyAction a : {0u, 1u, 2u}) {
                        quorvel_key_event_set_action(key, a);
                        encoded += quorvel_key_encoder_encode(keys, key, buf, sizeof buf, &len) == QUORVEL_SUCCESS;
                        quorvel_key_encoder_encode(keys, key, buf, 1, &len);
                    }
                }
        for (QuorvelMouseButton b = 0; b < 12; ++b)
            for (QuorvelMouseAction a : {0u, 1u, 2u})
                for (float x : {-5.f, 15.f, 3000.f}) {
                    quorvel_mouse_event_set_button(mouse, b);
                    quorvel_mouse_event_set_action(mouse, a);
                    quorvel_mouse_event_set_mods(mouse, b);
                    quorvel_mouse_event_set_position(mouse, QuorvelMousePosition{x, 45});
                    encoded += quorvel_mouse_encoder_encode(mice, mouse, buf, sizeof buf, &len) == QUORVEL_SUCCESS;
                    quorvel_mouse_encoder_encode(mice, mouse, nullptr, 0, &len);
                }
        counting = false;
    }
    EXPECT_EQ(heap_calls, 0u);
    EXPECT_GT(encoded, 20000u);

    quorvel_mouse_event_free(mouse);
    quorvel_mouse_encoder_free(mice);
    quorvel_key_event_free(key);
    quorvel_key_encoder_free(keys);
    quorvel_terminal_free(t);
}

} // namespace
} // namespace vesk::test
