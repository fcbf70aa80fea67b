#pragma once

// What every fuzz target shares: the engine's invariant checkers turned into aborts (libFuzzer
// keeps the input that aborted), a terminal handle that records and bounds its replies, and
// the input format of the targets that drive a terminal.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "support/screen_text.h"
#include "terminal/c/terminal.h"

namespace vesk::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    // Whole, NUL bytes and all: details may hold binary fields.
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

inline void require(bool ok, std::string_view what) {
    if (!ok) fail(what);
}

inline void require(const ::testing::AssertionResult &r, std::string_view what) {
    if (!r) fail(what, r.message());
}

// Both screens sound (pages, page list, cursor, wide characters), and the primary screen's
// history within its byte limit unless every page left above the active area must stay.
void checkTerminal(const quorvel::terminal::Terminal &t);

// Reads the input from the front; past the end every read gives zeros, so any input is valid.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
    std::string_view bytes(std::size_t n) {
        n = std::min(n, size_ - at_);
        const std::string_view out(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return out;
    }
    std::string_view rest() { return bytes(size_ - at_); }
    bool done() const { return at_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Terminal input: an 8-byte header (columns, rows, scrollback and option bits), then the
// program's output. Inside the output "\xff\xfe" followed by an operation byte and four
// argument bytes is taken out of the stream and applied between writes; neither byte occurs
// in UTF-8, so a recording with a header is a valid input unchanged.
struct Header {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::uint8_t scrollback = 0; // bits 0-1: none, rows, bytes, both; bits 2-7 scale the limit
    std::uint8_t options = 0;    // bits of switches the targets read
    std::uint16_t extra = 0;     // the continuation limit, or the allocation that fails

    // Bit 6: the terminal's allocations fail from the `extra`-th on (bit 7: only that one).
    static constexpr std::uint8_t failing_allocator = 0x40;

    static Header read(Reader &in);
};

inline constexpr std::string_view op_marker = "\xff\xfe";
inline constexpr std::size_t op_args = 4;

// A terminal through the engine interface with every callback installed; replies are kept
// (the last 64 KiB) and checked to stay bounded. With `may_fail_allocations` the header can
// make the terminal's allocations fail: the terminal may then not exist (test it with bool),
// and whatever it allocated must be given back when it is freed.
class Terminal {
public:
    explicit Terminal(const Header &h, bool may_fail_allocations = false);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    explicit operator bool() const { return handle != nullptr; }

    // One write of the program's output, with the bounds on its replies checked.
    void write(std::string_view bytes);
    // The operation of a marker: resize, viewport scroll, option or mode change.
    void apply(std::uint8_t op, const std::uint8_t *args);
    // Writes the output, applying the markers in it; `every` writes the invariants are checked.
    void run(std::string_view output, unsigned every = 8);
    // Reads every data key (the test is that reading never fails or crashes).
    void readAll();
    void check() { checkTerminal(*handle->terminal); }

    QuorvelTerminal *handle = nullptr;
    std::string replies;
    std::uint64_t written = 0; // program output so far

private:
    static void onWrite(QuorvelTerminal *, void *u, const std::uint8_t *data, std::size_t len);
    std::unique_ptr<test::FailingAllocator> allocator_;
    std::size_t replies_in_write_ = 0;
    unsigned writes_ = 0;
};

// The output in writes that end before each `cut` byte (the byte starts the next write).
void writeCut(Terminal &t, std::string_view output, char cut);
// The output through the stream's per-byte reference path, outside the write loop.
void writeReference(Terminal &t, std::string_view output);
// Both terminals in the same state: screens cell for cell, cursor, modes, margins, title and
// replies; and both sound.
void requireSame(Terminal &fast, Terminal &reference);

} // namespace vesk::fuzz
