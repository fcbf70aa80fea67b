// Throughput of the write loop alone: generated workloads fed in 4 KiB writes to a stream
// whose handler does nothing but count, so the figures are the parsing ceiling the terminal
// can never exceed. The per-byte reference path is measured beside it on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "terminal/stream.h"

namespace {

struct NullHandler {
    std::size_t delivered = 0;

    void vt(const quorvel::action::Action &action) {
        if (action.tag == quorvel::action::Tag::print_slice)
            delivered += action.get<quorvel::action::Tag::print_slice>().size();
        else
            ++delivered;
    }
    void execute(std::uint8_t) { ++delivered; }
    void escDispatch(const quorvel::Parser::EscCommand &) { ++delivered; }
    void csiDispatch(const quorvel::Parser::CsiCommand &command) { delivered += command.params.size(); }
    void oscDispatch(const quorvel::osc::Command &) { ++delivered; }
};

constexpr std::size_t workload_bytes = 8 << 20;

std::string asciiLines() {
    std::mt19937 rng(1);
    std::string out;
    while (out.size() < workload_bytes) {
        const std::size_t len = 20 + rng() % 100;
        for (std::size_t i = 0; i < len; ++i) out += static_cast<char>(0x20 + rng() % 0x5F);
        out += "\r\n";
    }
    return out;
}

std::string cjkLines() {
    static const char *pool[] = {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE3\x81\x82", "\xEA\xB0\x80",
                                 "\xE5\xAD\x97", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", " "};
    std::mt19937 rng(2);
    std::string out;
    while (out.size() < workload_bytes) {
        for (int i = 0; i < 60; ++i) out += pool[rng() % std::size(pool)];
        out += "\r\n";
    }
    return out;
}

std::string sgrDense() {
    std::mt19937 rng(3);
    std::string out;
    while (out.size() < workload_bytes) {
        for (int col = 0; col < 120; ++col) {
            switch (rng() % 4) {
            case 0: out += "\x1B[38;5;" + std::to_string(rng() % 256) + "m"; break;
            case 1:
                out += "\x1B[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
                       std::to_string(rng() % 256) + "m";
                break;
            case 2: out += "\x1B[1;4;48;5;" + std::to_string(rng() % 256) + "m"; break;
            default: out += "\x1B[0m"; break;
            }
            out += static_cast<char>('a' + rng() % 26);
        }
        out += "\r\n";
    }
    return out;
}

std::string cursorMotion() {
    std::mt19937 rng(4);
    std::string out;
    while (out.size() < workload_bytes) {
        out += "\x1B[" + std::to_string(1 + rng() % 40) + ";" + std::to_string(1 + rng() % 120) + "H";
        for (int i = rng() % 8; i > 0; --i) out += static_cast<char>('a' + rng() % 26);
        switch (rng() % 5) {
        case 0: out += "\x1B[K"; break;
        case 1: out += "\x1B[" + std::to_string(1 + rng() % 5) + "A"; break;
        case 2: out += "\x1B[" + std::to_string(1 + rng() % 5) + "C"; break;
        case 3: out += "\b\b"; break;
        default: out += "\x1B[2J"; break;
        }
    }
    return out;
}

// One string of `intro` and 8 MiB of data, as image or passthrough output sends: printable
// bytes with some from 0x80, which are data in both kinds of string.
std::string payload(const char *intro) {
    std::mt19937 rng(5);
    std::string out = intro;
    while (out.size() < workload_bytes) out += static_cast<char>(rng() % 8 == 0 ? 0xA0 + rng() % 0x60 : 0x20 + rng() % 0x5F);
    return out + "\x1B\\";
}

const std::string &workload(int which) {
    static const std::string workloads[] = {asciiLines(),  cjkLines(),       sgrDense(),
                                            cursorMotion(), payload("\x1BPq"), payload("\x1B_Ga=T;")};
    return workloads[which];
}

template <bool reference>
void feed(benchmark::State &state) {
    const std::string &bytes = workload(static_cast<int>(state.range(0)));
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    quorvel::stream::Stream<NullHandler> stream;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += 4096) {
            const std::span<const std::uint8_t> write(data + at, std::min<std::size_t>(4096, bytes.size() - at));
            if constexpr (reference)
                stream.nextSliceReference(write);
            else
                stream.nextSlice(write);
        }
        benchmark::DoNotOptimize(stream.handler.delivered);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void names(benchmark::internal::Benchmark *b) {
    b->ArgName("workload")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
}

} // namespace

// workload: 0 ASCII lines, 1 CJK and emoji lines, 2 dense SGR colours, 3 cursor motion, 4 a DCS
// string's data, 5 an APC string's payload.
BENCHMARK(feed<false>)->Name("stream/fast")->Apply(names);
BENCHMARK(feed<true>)->Name("stream/reference")->Apply(names);

BENCHMARK_MAIN();
