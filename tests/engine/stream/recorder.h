/*
 * Records what a stream delivers as strings that a test can compare with an expected list. Each
 * handler method first notes a tag name in deliveries, then either extends the pending line or
 * closes it and adds a line of its own; asking for the trace closes the last pending line. APC
 * bytes also go through an APC handler, so the line for the end of the string shows what was
 * parsed from it. A separate class gathers log lines through the log sink while it lives, and a
 * small helper turns text into the byte span a stream takes.
 */
#pragma once

// A test double for the stream's handler that writes every delivery into a trace of short
// lines. Consecutive text (print and print_slice) is merged into one line, and so are
// consecutive DCS and APC data bytes, so the fast paths and the per-byte path, which deliver
// the same content in different slices, give identical traces.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log.h"
#include "terminal/action.h"
#include "terminal/apc/capture.h"
#include "support/osc_describe.h"
#include "terminal/osc/command.h"
#include "terminal/parser.h"
#include "terminal/stream.h"

namespace vesk::test {

// Printable ASCII as is, everything else as \xNN.
inline std::string escaped(std::span<const std::uint8_t> bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // A backslash is escaped as well, so a \x in the output can only be the start of an
        // escape: the byte 0x5C becomes \x5c.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

inline std::string hexByte(std::uint8_t b) {
    static constexpr char hex[] = "0123456789abcdef";
    return std::string{hex[b >> 4], hex[b & 15]};
}

class Recorder {
public:
    Recorder() = default;
    // The body runs before the members go, so apc is released while allocator, declared after it
    // and destroyed first, is still there.
    ~Recorder() { apc.deinit(allocator); }

    // The merged trace; call after the last write.
    const std::vector<std::string> &trace() {
        flush();
        return trace_;
    }
    // Tag names in delivery order, unmerged (dispatch events as esc/csi/osc/execute).
    std::vector<std::string> deliveries;
    std::size_t prints = 0;       // print actions
    std::size_t print_slices = 0; // print_slice actions

    quorvel::apc::Handler apc;
    quorvel::lib::Allocator allocator;

    void vt(const quorvel::action::Action &action) {
        using quorvel::action::Tag;
        deliveries.emplace_back(quorvel::action::tagName(action.tag));
        switch (action.tag) {
        case Tag::print:
            ++prints;
            appendText(action.get<Tag::print>());
            return;
        case Tag::print_slice:
            ++print_slices;
            // Code points are added one at a time, exactly as for print, so a run gives the same
            // line whichever action brought it.
            for (std::uint32_t c : action.get<Tag::print_slice>()) appendText(c);
            return;
        case Tag::dcs_put: {
            const std::uint8_t b = action.get<Tag::dcs_put>();
            appendBytes(Pending::dcs, std::span(&b, 1));
            return;
        }
        case Tag::dcs_put_slice: appendBytes(Pending::dcs, action.get<Tag::dcs_put_slice>()); return;
        case Tag::apc_put: {
            const std::uint8_t b = action.get<Tag::apc_put>();
            appendBytes(Pending::apc, std::span(&b, 1));
            apc.feed(allocator, b);
            return;
        }
        case Tag::apc_put_slice: {
            const auto bytes = action.get<Tag::apc_put_slice>();
            appendBytes(Pending::apc, bytes);
            apc.feedSlice(allocator, bytes);
            return;
        }
        case Tag::apc_start:
            apc.start(allocator);
            add("apc_start");
            return;
        case Tag::apc_end: {
            quorvel::apc::Command command = apc.finish();
            std::string line = action.get<Tag::apc_end>() ? "apc_end terminated" : "apc_end abandoned";
            // An inactive command adds nothing, so the line then says only how the string ended,
            // as in "apc_end abandoned".
            if (command.kind == quorvel::apc::Kind::kitty) {
                line += " kind=3 a=" + std::to_string(static_cast<int>(command.kitty.action)) + " " +
                        escaped(command.kitty.payload);
            } else if (command.kind != quorvel::apc::Kind::inactive) {
                line += " kind=" + std::to_string(static_cast<int>(command.kind)) + " " + escaped(command.bytes.bytes());
                if (command.truncated) line += " truncated";
            }
            command.deinit(allocator);
            add(line);
            return;
        }
        case Tag::dcs_hook: {
            const auto *header = action.get<Tag::dcs_hook>();
            // Intermediates come before the parameters whatever the input order: ESC P 1 $ q gives
            // "dcs_hook $1q".
            std::string line = "dcs_hook " + escaped(header->intermediates);
            for (std::size_t i = 0; i < header->params.size(); ++i)
                line += (i ? ";" : "") + std::to_string(header->params[i]);
            line += static_cast<char>(header->final);
            add(line);
            return;
        }
        case Tag::dcs_unhook: add("dcs_unhook"); return;
        default: add(std::string(quorvel::action::tagName(action.tag))); return;
        }
    }

    void execute(std::uint8_t byte) {
        deliveries.emplace_back("execute");
        add("exec " + hexByte(byte));
    }

    void escDispatch(const quorvel::Parser::EscCommand &command) {
        deliveries.emplace_back("esc");
        add("esc " + escaped(command.intermediates) + escaped(std::span(&command.final, 1)));
    }

    void csiDispatch(const quorvel::Parser::CsiCommand &command) {
        deliveries.emplace_back("csi");
        std::string line = "csi " + escaped(command.intermediates);
        for (std::size_t i = 0; i < command.params.size(); ++i) {
            line += std::to_string(command.params[i]);
            // Bit i of params_sep stands for a colon after parameter i. With 4:3 the bit for 0
            // writes ":", and nothing follows the 3; a separator after the last parameter shows
            // only if its bit is set.
            if (i + 1 < command.params.size() || command.params_sep.test(i)) line += command.params_sep.test(i) ? ":" : ";";
        }
        line += static_cast<char>(command.final);
        add(line);
    }

    void oscDispatch(const quorvel::osc::Command &command) {
        deliveries.emplace_back("osc");
        add("osc " + describe(command));
    }

private:
    enum class Pending { none, text, dcs, apc };

    void flush() {
        switch (pending_kind_) {
        case Pending::none: break;
        case Pending::text: trace_.push_back("text " + pending_); break;
        case Pending::dcs: trace_.push_back("dcs_put " + pending_); break;
        case Pending::apc: trace_.push_back("apc_put " + pending_); break;
        }
        pending_kind_ = Pending::none;
        pending_.clear();
    }

    void add(std::string line) {
        // Closing the pending run first keeps the trace in delivery order.
        flush();
        trace_.push_back(std::move(line));
    }

    void appendText(std::uint32_t c) {
        if (pending_kind_ != Pending::text) {
            flush();
            pending_kind_ = Pending::text;
        }
        // '<' is written as <3c>, so brackets in the trace can only come from an encoded code
        // point; U+20AC gives <20ac>.
        if (c >= 0x20 && c < 0x7F && c != '<') {
            pending_ += static_cast<char>(c);
        } else {
            // Eight hex digits, two brackets and the terminator take 11 bytes at most.
            char buf[16];
            std::snprintf(buf, sizeof buf, "<%x>", c);
            pending_ += buf;
        }
    }

    void appendBytes(Pending kind, std::span<const std::uint8_t> bytes) {
        if (pending_kind_ != kind) {
            flush();
            pending_kind_ = kind;
        }
        pending_ += escaped(bytes);
    }

    std::vector<std::string> trace_;
    Pending pending_kind_ = Pending::none;
    std::string pending_;
};

using RecordingStream = quorvel::stream::Stream<Recorder>;

// Collects log lines ("scope: text") for the lifetime of the object.
class LogCapture {
public:
    // The sink gets this pointer, so the object must stay where it is, which is why copying is
    // deleted. Use one capture at a time: a new one replaces the sink, and the end of either
    // leaves no sink at all.
    LogCapture() { quorvel::log::setSink(&LogCapture::sink, this); }
    ~LogCapture() { quorvel::log::setSink(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines;

private:
    static void sink(void *user_data, std::uint32_t level, std::string_view scope, std::string_view text) {
        // Lines start with the level name, as in "warn parser: ..."; a level of 3 or more is shown
        // as err.
        static constexpr const char *levels[] = {"err", "warn", "info"};
        auto *self = static_cast<LogCapture *>(user_data);
        self->lines.push_back(std::string(levels[level < 3 ? level : 0]) + " " + std::string(scope) + ": " +
                              std::string(text));
    }
};

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    // The span borrows the text, which must outlive the call it is passed to. A literal is
    // measured up to its first NUL, so input with a NUL in it has to come as a std::string.
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

} // namespace vesk::test
