// OSC 72: the metadata grammar, chained requests, the drop state and every reply.

#include <gtest/gtest.h>

#include "osc_effects.h"
#include "support/failing_allocator.h"
#include "terminal/kitty/dnd_command.h"
#include "terminal/kitty/dnd_drop.h"
#include "terminal/kitty/dnd_response.h"

namespace vesk::test {
namespace {

using quorvel::kitty::dnd_command::Metadata;
namespace drop = quorvel::kitty::dnd_drop;
namespace response = quorvel::kitty::dnd_response;

// The drop_byte effect here captures nothing, so it finds its fixture through OscVt::current().
// The cast to DndVt holds only while the current fixture really is a DndVt. Status bytes land in
// events in the order they were sent, which lets a test check when a notification came as well as
// its value.
struct DndVt : OscVt {
    std::vector<int> events;
    DndVt() : OscVt(10, 3) {
        h().effects.drop_byte = [](st::Handler &, std::uint8_t status) {
            static_cast<DndVt *>(OscVt::current())->events.push_back(status);
        };
    }
    // Without a payload the second semicolon is left out, which differs from an empty payload:
    // dnd("t=q") writes 72;t=q while dnd("t=q", "") would write 72;t=q; with the semicolon. The
    // bel flag picks the terminator, BEL or ESC backslash, which the expected replies repeat.
    void dnd(std::string_view metadata, std::optional<std::string_view> payload = std::nullopt, bool bel = true) {
        std::string s = "\x1b]72;" + std::string(metadata);
        if (payload) s += ";" + std::string(*payload);
        write(s + (bel ? "\x07" : "\x1b\\"));
    }
};

TEST(DndMetadata, Grammar) {
    struct Case {
        std::string text;
        bool ok;
        // Stays empty for rejected texts, because it is compared only when parsing gave a value.
        std::string fields = ""; // "i o x y X Y t m"
    };
    // Flattens the parsed metadata into one string, so that a single comparison covers all eight
    // values, including keys the text left out. A dash for t means has_t is false; more prints as
    // 1 or 0.
    const auto fields = [](const Metadata &m) {
        return std::to_string(m.i) + " " + std::to_string(m.o) + " " + std::to_string(m.x) + " " + std::to_string(m.y) +
               " " + std::to_string(m.X) + " " + std::to_string(m.Y) + " " + (m.has_t ? std::string(1, static_cast<char>(m.t)) : "-") +
               " " + (m.more ? "1" : "0");
    };
    // The edges of the grammar: one trailing colon is accepted, a leading or doubled one is not,
    // and a repeated key keeps its last value. The signed keys take a minus sign, and x=4294967295
    // wraps to -1 in 32 bits. The unsigned i takes 4294967295 but refuses 4294967296 and -1. For
    // m, 5 counts as set.
    const std::vector<Case> table = {
        {"", true, "0 0 0 0 0 0 - 0"},
        {"t=q", true, "0 0 0 0 0 0 q 0"},
        {"t=q:i=7", true, "7 0 0 0 0 0 q 0"},
        {"t=q:", true, "0 0 0 0 0 0 q 0"},
        {"x=-5:t=q", true, "0 0 -5 0 0 0 q 0"},
        {"x=4294967295", true, "0 0 -1 0 0 0 - 0"},
        {"x=-0:y=3:X=-2:Y=9:o=2:m=5:i=4294967295", true, "4294967295 2 0 3 -2 9 - 1"},
        {"i=1:i=2", true, "2 0 0 0 0 0 - 0"},
        {"t=q:w=1", false},
        {"t=ab", false},
        {"t=z", false},
        {"i=12a", false},
        {"i=4294967296", false},
        {"i=12345678901", false},
        {"i=", false},
        {":t=q", false},
        {"t=q::", false},
        {"i=-1", false},
        {"x=-", false},
        {"t", false},
    };
    for (const Case &c : table) {
        const auto m = Metadata::parse(c.text);
        ASSERT_EQ(m.has_value(), c.ok) << c.text;
        if (m) {
            EXPECT_EQ(fields(*m), c.fields) << c.text;
        }
    }
}

TEST(Dnd, QueriesAndRefusals) {
    // Columns are the metadata, whether the request ends in BEL, and the exact reply. The second
    // row ends in ESC backslash and expects the same ending back. An empty reply means the request
    // must be ignored without an error message.
    const std::vector<std::tuple<std::string, bool, std::string>> table = {
        {"t=q", true, "\x1b]72;t=q\x07"},
        {"t=q:i=7", false, "\x1b]72;t=q:i=7\x1b\\"},
        {"t=P:i=3", true, "\x1b]72;t=E:i=3:m=0;EPERM:drag out is not supported by this terminal\x07"},
        {"t=p", true, "\x1b]72;t=E:m=0;EPERM:drag out is not supported by this terminal\x07"},
        {"t=o", true, "\x1b]72;t=E:m=0;EPERM:drag out is not supported by this terminal\x07"},
        {"t=o:x=2", true, ""},
        {"x=-5:t=q", true, "\x1b]72;t=q\x07"},
        {"t=q:w=1", true, ""},
        {"", true, ""},
        {"t=E", true, ""},
        {"t=r:x=7", true, "\x1b]72;t=R:x=7:m=0;ENOENT:no drop data available\x07"},
        {"t=r:x=1:y=2:Y=3", true, "\x1b]72;t=R:x=1:Y=3:m=0;EINVAL:remote drop data is not supported\x07"},
        {"t=r:y=2", true, "\x1b]72;t=R:y=2:m=0;EINVAL:remote drop data is not supported\x07"},
        {"t=r", true, ""}, // ends a drop that does not exist
    };
    for (const auto &[metadata, bel, want] : table) {
        // A fresh terminal for each row, so no row sees a registration or reply left by the one
        // before.
        DndVt vt;
        vt.dnd(metadata, std::nullopt, bel);
        EXPECT_EQ(vt.replies, want) << metadata;
        EXPECT_TRUE(vt.events.empty()) << metadata;
        // Queries and refused requests must not create drop state; it appears only once a
        // registration is taken.
        EXPECT_EQ(vt.t().dnd_drop, nullptr) << metadata;
    }
}

// One terminal goes through a whole registration, so the steps depend on their order: each uses
// the drop state, the client id and the event list the earlier ones left behind.
TEST(Dnd, RegistrationAbortAndChains) {
    DndVt vt;
    // With nothing registered, ending a registration, reporting an accepted drop and sending t=a
    // with x=1 must all leave the state null and the host unnotified.
    vt.dnd("t=A");
    vt.dnd("t=m", "text/plain");
    vt.dnd("t=a:x=1", "text/plain");
    EXPECT_EQ(vt.t().dnd_drop, nullptr);
    EXPECT_TRUE(vt.events.empty());

    // The first chunk already creates the state, but m=1 holds back the event until the chain
    // closes. The id is given only here, and must still be 5 at the end.
    vt.dnd("t=a:i=5:m=1", "chunk1 ");
    ASSERT_NE(vt.t().dnd_drop, nullptr);
    EXPECT_TRUE(vt.events.empty());
    vt.dnd("m=1", "chunk2 ");
    vt.dnd("t=q:i=99:m=x"); // malformed: dropped, the chain goes on
    // No m key means no more chunks, so this one closes the chain. The three payloads are joined
    // as they came, and the host gets a single status 0 for all of them.
    vt.dnd("", "chunk3");
    EXPECT_EQ(vt.events, (std::vector<int>{0}));
    const auto &mimes = vt.t().dnd_drop->registered_mimes;
    EXPECT_EQ(std::string(mimes.view().begin(), mimes.view().end()), "chunk1 chunk2 chunk3");
    EXPECT_EQ(vt.t().dnd_drop->client_id, 5u);
    EXPECT_FALSE(vt.t().dnd_drop->chain);
    EXPECT_EQ(vt.replies, "");

    // Data requests now answer with the registration's id.
    vt.dnd("t=r:x=1");
    EXPECT_EQ(vt.replies, "\x1b]72;t=R:x=1:i=5:m=0;ENOENT:no drop data available\x07");
    vt.replies.clear();

    // Reports the accepted types with operation 2, which reaches the host as status 1 after the
    // registration's 0.
    vt.dnd("t=m:o=2", "text/plain text/uri-list");
    EXPECT_EQ(vt.events, (std::vector<int>{0, 1}));
    const auto &accept = vt.t().dnd_drop->accept_mimes;
    // The spaces become NULs and the last name gets one too: 10 + 1 + 13 + 1 = 25 bytes. The
    // length is passed explicitly because a plain literal would stop at the first NUL.
    EXPECT_EQ(std::string(accept.view().begin(), accept.view().end()), std::string("text/plain\0text/uri-list\0", 25));
    EXPECT_EQ(vt.t().dnd_drop->accept_operation, 2);

    // Removes the state, so the references mimes and accept taken above must not be used after
    // this line. The host sees another status 0.
    vt.dnd("t=A");
    EXPECT_EQ(vt.t().dnd_drop, nullptr);
    EXPECT_EQ(vt.events, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(vt.replies, "");
}

TEST(DndDrop, ListLimitsAndAccept) {
    const quorvel::lib::Allocator heap;
    auto created = drop::State::create(heap);
    ASSERT_TRUE(created);
    drop::State &s = **created;
    // One byte over the limit; the shorter lists below are prefixes of it.
    const std::vector<std::uint8_t> big(drop::max_list_bytes + 1, 'm');
    // A list over the limit is not an error: the call succeeds, but stores nothing and asks for no
    // notification.
    auto over = s.registerMimes(heap, big, false, false);
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->notify);
    EXPECT_EQ(s.registered_mimes.len, 0u);
    auto exact = s.registerMimes(heap, std::span(big).first(drop::max_list_bytes), false, false);
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->notify);
    EXPECT_EQ(exact->status, 0);

    // Opens an accept list in two chunks. The operation of this first chunk is the one that must
    // survive, whatever the closing chunk says.
    Metadata first;
    first.o = 1;
    first.more = true;
    ASSERT_TRUE(s.acceptStatus(heap, first, std::span(big).first(10)));
    Metadata last;
    last.o = 2;
    auto refused = s.acceptStatus(heap, last, big); // too big: the list stays open
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->notify);
    EXPECT_TRUE(s.accept_open);
    auto closed = s.acceptStatus(heap, last, std::span(big).first(2));
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->notify);
    EXPECT_EQ(s.accept_operation, 1); // from the first chunk
    // 10 bytes from the first chunk and 2 from the last join into one name of 12, plus its closing
    // NUL. The refused chunk in between adds nothing.
    EXPECT_EQ(s.accept_mimes.len, 13u);
    // An empty list in a single chunk replaces the old one, leaving no bytes at all rather than a
    // lone NUL, and still notifies.
    auto empty = s.acceptStatus(heap, Metadata{}, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->notify);
    EXPECT_EQ(s.accept_mimes.len, 0u);
    drop::State::destroy(&s, heap);
}

// The writer handed to dataRequest: it gathers the replies in a string and never fails.
struct Out {
    std::string out;
    quorvel::Result<void> writeAll(std::string_view v) {
        out += v;
        return {};
    }
};

TEST(DndDrop, DataRepliesAndChunks) {
    const quorvel::lib::Allocator heap;
    auto created = drop::State::create(heap);
    ASSERT_TRUE(created);
    drop::State &s = **created;
    // The largest 32-bit id must come back unsigned, in all its ten digits.
    s.client_id = 4294967295u;
    // Drops come from an embedding that delivers them; fill two entries by hand.
    const std::size_t sizes[] = {3072, 3073};
    // The sizes sit on either side of a chunk boundary: 3072 bytes make exactly 4096 base64
    // characters, and 3073 need a second chunk. The arrays come from the allocator that is later
    // passed to dataRequest and destroy.
    s.drop_data = heap.allocArray<drop::DropEntry>(2);
    for (std::size_t k = 0; k < 2; ++k) {
        s.drop_data[k].mime = heap.allocArray<std::uint8_t>(1);
        s.drop_data[k].data = heap.allocArray<std::uint8_t>(sizes[k]);
        std::fill(s.drop_data[k].data.begin(), s.drop_data[k].data.end(), 'z');
    }
    s.drop_active = true;
    s.accept_operation = 1;
    Out w;
    Metadata r;
    // Entries are counted from one: 1 asks for the 3072 bytes, 2 for the 3073, and 0 ends the
    // drop.
    r.x = 1;
    ASSERT_TRUE(drop::dataRequest(&s, heap, w, r, true));
    const std::string id = ":i=4294967295";
    EXPECT_EQ(w.out.substr(0, 5 + 7 + id.size() + 5), "\x1b]72;t=r:x=1" + id + ":m=0;");
    // The first sequence is 5 bytes of introducer, 7 of "t=r:x=1", the id, 5 of ":m=0;", 4096 of
    // data and a BEL. A second one without m or payload follows to mark the end of the data.
    EXPECT_EQ(w.out.size(), (5 + 7 + id.size() + 5 + 4096 + 1) + (5 + 7 + id.size() + 1));
    w.out.clear();
    r.x = 2;
    ASSERT_TRUE(drop::dataRequest(&s, heap, w, r, false));
    EXPECT_NE(w.out.find(":m=1;"), std::string::npos);
    // The one byte left after 3072 is a z, which is "eg==" in base64. This request was made
    // without BEL, so the reply ends in ESC backslash.
    EXPECT_NE(w.out.find(":m=0;eg==\x1b\\"), std::string::npos);
    w.out.clear();
    r.x = -1;
    ASSERT_TRUE(drop::dataRequest(&s, heap, w, r, true));
    EXPECT_EQ(w.out, "\x1b]72;t=R:x=-1" + id + ":m=0;ENOENT:drop data request index out of bounds\x07");
    // Ending the drop yields status 3 for the host and empties the entries, while the state itself
    // lives on until destroy.
    r.x = 0;
    auto ended = drop::dataRequest(&s, heap, w, r, true);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->notify);
    EXPECT_EQ(ended->status, 3);
    EXPECT_TRUE(s.drop_data.empty());
    drop::State::destroy(&s, heap);
}

TEST(DndDrop, FailingAllocatorLeaksNothing) {
    // Results are discarded because either call may fail, depending on which allocation is
    // refused. Whatever the two lists managed to store, destroy must give back every block.
    sweepAllocationFailures([](FailingAllocator &fa) {
        auto created = drop::State::create(fa.allocator());
        if (!created) return;
        const std::string mimes = "text/plain text/html";
        (void)(*created)->registerMimes(fa.allocator(), std::span(reinterpret_cast<const std::uint8_t *>(mimes.data()), mimes.size()), false, false);
        (void)(*created)->acceptStatus(fa.allocator(), Metadata{}, std::span(reinterpret_cast<const std::uint8_t *>(mimes.data()), mimes.size()));
        drop::State::destroy(*created, fa.allocator());
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
}

} // namespace
} // namespace vesk::test
