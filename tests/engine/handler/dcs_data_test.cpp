// DCS data in bulk against DCS data byte by byte, judged by what a terminal does with it:
// random streams of DCS requests (capability lookups in any case, setting requests of zero to
// three bytes, unknown strings, controls and DEL inside the data, every terminator, lists
// longer than the collection limit) are written in random pieces to one terminal and fed one
// byte at a time through the stream's reference path into another. Both must send the same
// replies and log the same lines.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vt_fixture.h"

namespace vesk::test {
namespace {

class Requests {
public:
    explicit Requests(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

    std::string stream(std::size_t target) {
        std::string out;
        while (out.size() < target) request(out);
        return out;
    }

private:
    void names(std::string &out, std::size_t count) {
        static const char *known[] = {"544E", "436F", "5463", "524742", "736D637570", "5A5A", "", "6b6d6f7573", "4"};
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = known[below(std::size(known))];
            for (char &c : name)
                if (chance(30)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out += name;
            if (i + 1 < count || chance(20)) out += ';';
        }
    }

    void data(std::string &out) {
        const std::size_t n = below(chance(10) ? 5000 : 12);
        for (std::size_t i = 0; i < n; ++i) {
            if (chance(3)) {
                static const char inside[] = {'\x00', '\x07', '\x0a', '\x7f', '\x1c', '\x9c', '\x90', '\xff'};
                out += inside[below(sizeof inside)];
            } else {
                out += static_cast<char>(0x20 + below(0x5F));
            }
        }
    }

    void terminator(std::string &out) {
        static const char *ends[] = {"\x1b\\", "\x1b\\", "\x1b\\", "\x18", "\x1a", "\x1b[m", ""};
        out += ends[below(std::size(ends))];
    }

    void request(std::string &out) {
        out += chance(90) ? "\x1bP" : "\x90";
        switch (below(5)) {
        case 0:
        case 1:
            out += "+q";
            names(out, below(chance(10) ? 400 : 5));
            if (chance(10)) data(out);
            break;
        case 2: {
            out += "$q";
            static const char *settings[] = {"m", "r", "s", " q", "x", "", "mm", "abc"};
            out += settings[below(std::size(settings))];
            break;
        }
        case 3:
            out += std::to_string(below(10));
            out += static_cast<char>('@' + below(0x3F));
            data(out);
            break;
        default:
            if (chance(50)) out += "text between requests";
            data(out);
            break;
        }
        terminator(out);
    }

    std::mt19937_64 rng_;
};

struct Outcome {
    std::string replies;
    std::vector<std::string> log;
};

// A small collection limit, so that long name lists hit it on both paths.
constexpr std::uint64_t dcs_limit = 3000;

// Once-only warnings are process-wide: each run starts from an empty table.
Outcome throughWrites(const std::string &input, Requests &g) {
    quorvel::stream::resetUnsupportedOnce();
    LogLines log;
    Vt vt(80, 24);
    vt.handle->stream.handler.dcs_max_bytes = dcs_limit;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t len = std::min(input.size() - at, 1 + g.below(g.chance(20) ? 9000 : 300));
        vt.write(std::string_view(input).substr(at, len));
        at += len;
    }
    return {vt.replies, log.lines};
}

Outcome byteByByte(const std::string &input) {
    quorvel::stream::resetUnsupportedOnce();
    LogLines log;
    Vt vt(80, 24);
    vt.handle->stream.handler.dcs_max_bytes = dcs_limit;
    vt.handle->stream.nextSliceReference(
        std::span(reinterpret_cast<const std::uint8_t *>(input.data()), input.size()));
    return {vt.replies, log.lines};
}

TEST(DcsData, InBulkGivesTheRepliesAndLogOfByteByByte) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Requests g(seed);
        const std::string input = g.stream(2'000 + g.below(20'000));
        const Outcome fast = throughWrites(input, g);
        const Outcome reference = byteByByte(input);
        EXPECT_EQ(fast.replies, reference.replies);
        EXPECT_EQ(fast.log, reference.log);
        if (::testing::Test::HasFailure()) break;
    }
    quorvel::stream::resetUnsupportedOnce();
}

} // namespace
} // namespace vesk::test
