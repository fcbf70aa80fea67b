// Kitty graphics commands written into a terminal through the C interface, and the replies the
// host's write callback receives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "support/log_capture.h"
#include "terminal/c/terminal.h"
#include "terminal/kitty/graphics_animation.h"
#include "terminal/kitty/graphics_storage.h"

namespace vesk::test {
namespace {

namespace gs = quorvel::kitty::graphics_storage;

// Packs three bytes into one 24-bit group and cuts it into four 6-bit indexes. In a short last
// group the absent bytes stay zero and their characters become '=': "x" (0x78) gives indexes 30
// and 0, so "eA==".
std::string b64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The casts to an unsigned byte matter where char is signed: a byte of 0x80 or more would
        // sign-extend, and the OR steps below would set the higher bits of the group.
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// An 80 x 24 terminal of 10 x 20-pixel cells whose replies are collected.
struct Host {
    QuorvelTerminal *t = nullptr;
    std::string replies;

    Host() {
        EXPECT_EQ(quorvel_terminal_new(nullptr, &t, 80, 24), QUORVEL_SUCCESS);
        // Creation fixes only the grid; this call adds the cell size in pixels, on which the
        // offsets clamped to 9 and 19 further down depend.
        EXPECT_EQ(quorvel_terminal_resize(t, 80, 24, 10, 20), QUORVEL_SUCCESS);
        // The callback gets this pointer back as its second argument, so the host must stay at one
        // address for as long as the terminal lives.
        EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_USERDATA, this), QUORVEL_SUCCESS);
        using Write = void (*)(QuorvelTerminal *, void *, const uint8_t *, size_t);
        // The unary plus turns the captureless lambda into a plain function pointer, which the C
        // option can carry. Bytes are appended, so a reply that comes in several pieces joins up.
        const Write write = +[](QuorvelTerminal *, void *h, const uint8_t *d, size_t n) {
            static_cast<Host *>(h)->replies.append(reinterpret_cast<const char *>(d), n);
        };
        EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void *>(write)),
                  QUORVEL_SUCCESS);
    }
    ~Host() { quorvel_terminal_free(t); }
    // A copy would free the same terminal twice, and the registered userdata would still point at
    // the first host.
    Host(const Host &) = delete;

    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    // One command; returns what was replied to it, with the framing shown as [ and ].
    std::string send(std::string_view control, std::string_view payload = {}) {
        // Earlier replies are dropped so that the result belongs to this command alone. It is read
        // right after the write, so the callback has to run before the write returns.
        replies.clear();
        std::string apc = "\x1b_G" + std::string(control);
        if (!payload.empty()) apc += ";" + b64(payload);
        write(apc + "\x1b\\");
        std::string shown = replies;
        // Replaces every occurrence, so a second reply would show as a second pair of brackets.
        // The inner loop ends because neither bracket contains the text being searched for.
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"\x1b_G", "["}, {"\x1b\\", "]"}})
            for (std::size_t at; (at = shown.find(from)) != std::string::npos;) shown.replace(at, from.size(), to);
        return shown;
    }
    quorvel::terminal::Terminal &terminal() { return *t->terminal; }
    gs::ImageStorage &storage() { return terminal().screen().images; }
    std::pair<int, int> cursor() { return {terminal().screen().cursor.x, terminal().screen().cursor.y}; }
};

const std::string pixel(4, '\x7f');       // one RGBA pixel
const std::string square(4 * 4 * 4, 'x'); // 4 x 4 RGBA

// Checks the reply to a single command on an empty terminal. With an id or number given, q=1 holds
// back OK but lets errors through, and q=2 holds back both; with neither given nothing is
// answered. A transmission by number also reports the id it was assigned.
TEST(GraphicsExec, RepliesByCase) {
    struct Case {
        const char *control;
        std::string payload;
        const char *reply;
    };
    const std::vector<Case> cases = {
        {"a=q,i=1,s=1,v=1", pixel, "[i=1;OK]"},
        {"a=q,i=1,s=2,v=1", pixel, "[i=1;EINVAL: invalid data]"},
        {"a=q,i=1,s=1,v=1,f=8", pixel, "[i=1;EINVAL: unsupported format]"},
        {"a=q,i=1,s=1,v=1,t=f", "/etc/passwd", "[i=1;EINVAL: unsupported medium]"},
        {"a=q,s=1,v=1", pixel, ""}, // no id: the error only reaches the log
        {"a=q,i=5,I=5", "", "[i=5,I=5;EINVAL: image ID and number are mutually exclusive]"},
        {"a=q,i=5,I=5,q=1", "", "[i=5,I=5;EINVAL: image ID and number are mutually exclusive]"},
        {"a=q,i=5,I=5,q=2", "", ""},
        {"a=t,i=7,s=1,v=1", pixel, "[i=7;OK]"},
        {"a=t,i=7,s=1,v=1,q=1", pixel, ""},
        {"a=t,i=7,s=9,v=9,q=1", pixel, "[i=7;EINVAL: invalid data]"},
        {"a=t,i=7,p=3,s=1,v=1", pixel, "[i=7,p=3;OK]"},
        {"a=T,i=7,p=3,s=1,v=1", pixel, "[i=7,p=3;OK]"},
        {"a=T,i=7,s=1,v=1", pixel, "[i=7;OK]"},
        {"a=t,I=5,s=1,v=1", pixel, "[i=1,I=5;OK]"},
        {"a=t,s=1,v=1", pixel, ""},
        {"a=T,s=1,v=1,P=4", pixel, ""}, // an implicit id answers nothing, even when the display fails
        {"a=p,i=99", "", "[i=99;ENOENT: image not found]"},
        {"a=p,I=99,p=2", "", "[I=99,p=2;ENOENT: image not found]"},
        {"a=p", "", ""},
        {"a=p,i=1,U=1,P=2", "", "[i=1;EINVAL: virtual placement cannot refer to a parent]"},
        {"a=d,d=a", "", ""},
        {"a=d,d=i,i=4", "", ""},
        {"a=f,I=2", "", "[I=2;ENOENT: image not found]"},
        {"a=a,i=3", "", "[i=3;ENOENT: image not found]"},
        {"a=a", "", ""},
        {"a=c,i=3", "", "[i=3;ENOENT: image not found]"},
        {"G", "", ""}, // malformed: dropped before it runs
        {"a=x,i=1", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control);
        // Each case needs its own host: a=t,I=5 can expect id 1 only because nothing was stored
        // before it.
        Host host;
        EXPECT_EQ(host.send(c.control, c.payload), c.reply);
    }
}

// Two id sequences are pinned here: images sent with neither id nor number count up from
// 2147483647, those sent with a number count up from 1.
TEST(GraphicsExec, TransmissionStoresAndReplacesImages) {
    Host host;
    EXPECT_EQ(host.send("a=t,s=1,v=1", pixel), "");
    EXPECT_TRUE(host.storage().images.contains(2147483647));
    EXPECT_EQ(host.send("a=t,s=1,v=1", pixel), "");
    EXPECT_TRUE(host.storage().images.contains(2147483648u));
    EXPECT_EQ(host.send("a=t,I=5,s=1,v=1", pixel), "[i=1,I=5;OK]");
    EXPECT_EQ(host.send("a=t,I=5,s=1,v=1", pixel), "[i=2,I=5;OK]");

    EXPECT_EQ(host.send("a=T,i=9,s=1,v=1", pixel), "[i=9;OK]");
    EXPECT_EQ(host.storage().placements.size(), 1u);
    // A new transmission with the same id drops the old image and its placements first, even
    // when the new data is bad.
    EXPECT_EQ(host.send("a=t,i=9,s=2,v=2", pixel), "[i=9;EINVAL: invalid data]");
    // 2 x 2 pixels need 16 bytes and only 4 came, so nothing takes the place of the dropped image.
    EXPECT_FALSE(host.storage().images.contains(9));
    EXPECT_TRUE(host.storage().placements.empty());
}

TEST(GraphicsExec, QueryStoresNothing) {
    Host host;
    // m=1 announces more chunks, yet a query is answered at once and opens no transfer.
    EXPECT_EQ(host.send("a=q,i=1,s=1,v=1,m=1", pixel), "[i=1;OK]");
    EXPECT_TRUE(host.storage().images.empty());
    EXPECT_EQ(host.storage().loading, nullptr);
}

TEST(GraphicsExec, ChunkedTransfers) {
    // Two of these make the 16 bytes of a 2 x 2 RGBA image.
    const std::string half(8, 'a');
    {
        SCOPED_TRACE("chunks continue whatever they carry, and inherit the quiet level");
        Host host;
        EXPECT_EQ(host.send("a=t,i=3,s=2,v=2,m=1,q=1", half), "");
        // The i=77 on a continuation is ignored: the finished image is stored under 3, the id of
        // the first chunk.
        EXPECT_EQ(host.send("a=t,i=77,m=0", half), ""); // q=1: an OK stays quiet
        EXPECT_TRUE(host.storage().images.contains(3));
        EXPECT_FALSE(host.storage().images.contains(77));
    }
    {
        SCOPED_TRACE("a chunk with q=2 silences the rest of the transfer");
        Host host;
        EXPECT_EQ(host.send("a=t,i=3,s=2,v=2,m=1", half), "");
        EXPECT_EQ(host.send("m=1,q=2", half), "");
        EXPECT_EQ(host.send("m=0", "xxxx"), ""); // would be too long: the error is silenced too
        EXPECT_FALSE(host.storage().images.contains(3));
    }
    {
        SCOPED_TRACE("the last chunk is answered with the first chunk's ids");
        Host host;
        EXPECT_EQ(host.send("a=T,i=3,p=4,s=2,v=2,m=1", half), "");
        // This chunk names no ids and no action, so the reply and the placement both come from
        // what the first chunk asked for.
        EXPECT_EQ(host.send("m=0", half), "[i=3,p=4;OK]");
        EXPECT_EQ(host.storage().placements.size(), 1u);
    }
    {
        SCOPED_TRACE("a delete or another medium ends an open transfer");
        Host host;
        EXPECT_EQ(host.send("a=t,i=3,s=2,v=2,m=1", half), "");
        EXPECT_EQ(host.send("a=d,d=a"), "");
        EXPECT_EQ(host.storage().loading, nullptr);
        EXPECT_EQ(host.send("a=t,i=3,s=2,v=2,m=1", half), "");
        // This command must not be taken as a continuation: it is refused under its own id, and
        // the half-received image 3 is discarded.
        EXPECT_EQ(host.send("a=t,i=4,t=f,s=1,v=1", "/nonexistent"), "[i=4;EINVAL: unsupported medium]");
        EXPECT_EQ(host.storage().loading, nullptr);
        EXPECT_FALSE(host.storage().images.contains(3));
    }
}

// Uses write because send would append the regular terminator. The ESC that opens the following
// CSI sequence already ends the graphics command, which runs and is answered, while CAN (0x18) and
// SUB (0x1a) abandon it without a reply.
TEST(GraphicsExec, StringEndings) {
    Host host;
    host.write("\x1b_Ga=q,i=1,s=1,v=1;" + b64(pixel) + "\x1b[m");
    EXPECT_EQ(host.replies, "\x1b_Gi=1;OK\x1b\\");
    host.replies.clear();
    host.write("\x1b_Ga=q,i=1,s=1,v=1;" + b64(pixel) + "\x18");
    host.write("\x1b_Ga=q,i=1,s=1,v=1;" + b64(pixel) + "\x1a");
    EXPECT_EQ(host.replies, "");
}

// A limit of zero silences the protocol altogether: a query, which stores nothing, and the
// conflict of id and number, normally an error, get no reply either.
TEST(GraphicsExec, StorageLimitZeroIgnoresEverything) {
    Host host;
    const std::uint64_t zero = 0;
    ASSERT_EQ(quorvel_terminal_set(host.t, QUORVEL_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT, &zero), QUORVEL_SUCCESS);
    EXPECT_EQ(host.send("a=q,i=1,s=1,v=1", pixel), "");
    EXPECT_EQ(host.send("a=q,i=5,I=5"), "");
    EXPECT_EQ(host.send("a=t,i=1,s=1,v=1", pixel), "");
    EXPECT_TRUE(host.storage().images.empty());
}

// Positions count from 0. The cursor ends just right of the placement on its last row: from (5, 3)
// with 3 columns and 2 rows it reaches x = 5 + 3 = 8 and y = 3 + 2 - 1 = 4. From x = 78 the sum 81
// passes the 80 columns, so it goes to column 0 of the next row, 5. C=1 and U=1 leave it where it
// was.
TEST(GraphicsExec, DisplayMovesTheCursorPastThePlacement) {
    struct Case {
        int x, y;
        const char *control;
        std::pair<int, int> after;
    };
    const Case cases[] = {
        {5, 3, "a=p,i=1,c=3,r=2", {8, 4}},
        {78, 3, "a=p,i=1,c=3,r=2", {0, 5}},
        {5, 3, "a=p,i=1,c=3,r=2,C=1", {5, 3}},
        {5, 3, "a=p,i=1,U=1", {5, 3}},
        {5, 23, "a=p,i=1,c=1,r=3", {6, 23}}, // scrolls at the bottom
        {0, 0, "a=p,i=1", {1, 0}},            // one pixel fills one cell
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control);
        Host host;
        ASSERT_EQ(host.send("a=t,i=1,s=1,v=1", pixel), "[i=1;OK]");
        // The cursor position sequence takes the row first and counts from 1.
        host.write("\x1b[" + std::to_string(c.y + 1) + ";" + std::to_string(c.x + 1) + "H");
        EXPECT_EQ(host.send(c.control), "[i=1;OK]");
        EXPECT_EQ(host.cursor(), c.after);
    }
}

TEST(GraphicsExec, DisplayStoresTheRequestedPlacement) {
    Host host;
    ASSERT_EQ(host.send("a=t,i=1,s=1,v=1", pixel), "[i=1;OK]");
    EXPECT_EQ(host.send("a=p,i=1,p=7,X=20,Y=30,x=1,y=2,w=3,h=4,c=5,r=6,z=-9,C=1"), "[i=1,p=7;OK]");
    const auto *p = host.storage().placements.get(gs::PlacementKey::external(1, 7));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x_offset, 9u); // clamped inside the 10 x 20 cell
    EXPECT_EQ(p->y_offset, 19u);
    EXPECT_EQ(std::vector<std::uint32_t>({p->source_x, p->source_y, p->source_width, p->source_height, p->columns, p->rows}),
              std::vector<std::uint32_t>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p->z, -9);
    // Displaying the same id again replaces the placement and keeps the count.
    EXPECT_EQ(host.send("a=p,i=1,p=7,C=1"), "[i=1,p=7;OK]");
    EXPECT_EQ(gs::placementCount(*host.storage().images.get(1)), 1u);
    // Without p each display is a new placement, and its reply carries no p.
    EXPECT_EQ(host.send("a=p,i=1,C=1"), "[i=1;OK]");
    EXPECT_EQ(host.send("a=p,i=1,C=1"), "[i=1;OK]");
    // One for p=7, which was replaced in place, and one for each of the two displays without p.
    EXPECT_EQ(host.storage().placements.size(), 3u);
}

// P names the parent's image and Q its placement. Order matters: 1:7 is first displayed without a
// parent, the refused displays after it must leave it standing, and the chain is then hung from
// it.
TEST(GraphicsExec, ParentChains) {
    Host host;
    ASSERT_EQ(host.send("a=t,i=1,s=1,v=1", pixel), "[i=1;OK]");
    ASSERT_EQ(host.send("a=t,i=2,s=1,v=1", pixel), "[i=2;OK]");
    EXPECT_EQ(host.send("a=p,i=1,p=7,P=3"), "[i=1,p=7;ENOPARENT: parent image not found]");
    EXPECT_EQ(host.send("a=p,i=1,p=7,P=2"), "[i=1,p=7;ENOPARENT: parent placement not found]");
    EXPECT_EQ(host.send("a=p,i=1,p=7"), "[i=1,p=7;OK]");
    EXPECT_EQ(host.send("a=p,i=1,p=7,P=1,Q=7"), "[i=1,p=7;EINVAL: placement cannot be its own parent]");
    EXPECT_EQ(host.send("a=p,i=1,p=7,P=1,Q=8"), "[i=1,p=7;ENOPARENT: parent placement not found]");
    // A chain 2:1 -> 2:2 -> ... each relative to the one before, rooted at 1:7: eight placements
    // in all, the longest that resolves, so a ninth is refused rather than accepted and never drawn.
    EXPECT_EQ(host.send("a=p,i=2,p=1,P=1,Q=7,H=1,V=-1"), "[i=2,p=1;OK]");
    for (int p = 2; p <= 7; ++p)
        EXPECT_EQ(host.send("a=p,i=2,p=" + std::to_string(p) + ",P=2,Q=" + std::to_string(p - 1)),
                  "[i=2,p=" + std::to_string(p) + ";OK]");
    EXPECT_TRUE(host.storage().resolveChain(gs::PlacementKey::external(2, 7), 0, 0).has_value());
    EXPECT_EQ(host.send("a=p,i=2,p=8,P=2,Q=7"), "[i=2,p=8;ETOODEEP: parent chain too deep]");
    // 2:3 leads up through 2:2 and 2:1 to 1:7, so making it the parent of 1:7 would close a ring.
    EXPECT_EQ(host.send("a=p,i=1,p=7,P=2,Q=3"), "[i=1,p=7;ECYCLE: parent chain creates a cycle]");
    // Parent-relative placements never move the cursor; deleting the root takes the chain.
    EXPECT_EQ(host.send("a=d,d=i,i=1"), "");
    // Only image 1 was named in the delete; the placements of image 2 go because 1:7 was their
    // root.
    EXPECT_TRUE(host.storage().placements.empty());
}

// The 4 x 4 image 1 with one extra frame, its pixels all 'x' and the frame's all 'y'.
void addFramedSquare(Host &host) {
    // A failed ASSERT returns from this helper only; the calling test would carry on.
    ASSERT_EQ(host.send("a=t,i=1,s=4,v=4", square), "[i=1;OK]");
    auto &storage = host.storage();
    auto *image = storage.images.get(1);
    auto alloc = host.terminal().allocator;
    image->animation = quorvel::kitty::graphics_animation::Animation::create(alloc);
    auto pixels = alloc.allocArray<std::uint8_t>(square.size());
    std::fill(pixels.begin(), pixels.end(), std::uint8_t{'y'});
    ASSERT_TRUE(image->animation->appendFrame(alloc, {pixels, 0, 0}));
    // The frame was attached without going through the storage, so its 64 bytes are added to the
    // running total here.
    storage.total_bytes += pixels.size();
}

// Timing and loop counter are set to nonzero values by hand before a command, so that a reset to 0
// can be told from a field left untouched.
TEST(GraphicsExec, AnimationControl) {
    Host host;
    addFramedSquare(host);
    auto &storage = host.storage();
    auto *image = storage.images.get(1);
    auto &a = *image->animation;
    a.timing[0] = 5;
    const auto stamp = image->generation;
    EXPECT_EQ(host.send("a=a,i=1,c=2"), "");
    // Commands number frames from 1 and current_frame counts from 0, so c=2 becomes 1.
    EXPECT_EQ(a.current_frame, 1u);
    EXPECT_EQ(a.timing[0], 0u);
    EXPECT_NE(image->generation, stamp);
    EXPECT_EQ(host.send("a=a,i=1,c=5"), ""); // beyond the frames: nothing changes
    EXPECT_EQ(a.current_frame, 1u);
    EXPECT_EQ(host.send("a=a,i=1,z=-10,r=1"), "");
    EXPECT_EQ(a.root_gap, 0u);
    EXPECT_EQ(host.send("a=a,i=1,z=70,r=2"), "");
    EXPECT_EQ(a.frames[0].gap, 70u);

    a.timing[0] = 5;
    a.loop_counter = 3;
    EXPECT_EQ(host.send("a=a,i=1,s=3,v=4"), "");
    EXPECT_EQ(a.state, 2u);
    EXPECT_EQ(a.timing[0], 0u);
    EXPECT_EQ(a.loop_counter, 0u);
    // v=4 is stored as 3, one less than sent.
    EXPECT_EQ(a.loop_count, 3u);
    a.timing[0] = 5;
    a.loop_counter = 3;
    EXPECT_EQ(host.send("a=a,i=1,s=3"), "");
    EXPECT_EQ(a.timing[0], 5u); // already playing: the timing goes on
    EXPECT_EQ(a.loop_counter, 0u);

    // The first control command gives an image its animation record.
    ASSERT_EQ(host.send("a=t,i=2,s=1,v=1", pixel), "[i=2;OK]");
    EXPECT_EQ(host.send("a=a,i=2,v=1"), "");
    EXPECT_NE(storage.images.get(2)->animation, nullptr);
}

// r and X belong to the source, c and x to the destination. Within one frame, 2 x 2 areas at x=1
// and X=0 cover columns 1-2 and 0-1 and share column 1; at x=2 they only touch and are accepted.
// On the 4-pixel width, x=3,w=2 would end at 5.
TEST(GraphicsExec, Composition) {
    struct Case {
        const char *control;
        const char *reply;
    };
    const Case cases[] = {
        {"a=c,i=1,r=1,c=1,w=2,h=2,x=1,X=0", "[i=1;EINVAL: source and destination rectangles overlap]"},
        {"a=c,i=1,r=1,c=1,w=2,h=2,x=2,X=0", "[i=1;OK]"},
        {"a=c,i=1,r=1,c=1,x=3,w=2", "[i=1;EINVAL: destination rectangle out of bounds]"},
        {"a=c,i=1,r=1,c=2,X=3,w=2", "[i=1;EINVAL: source rectangle out of bounds]"},
        {"a=c,i=1,r=1,c=3", "[i=1;ENOENT: destination frame not found]"},
        {"a=c,i=1,r=0,c=2", "[i=1;ENOENT: source frame not found]"},
        {"a=c,i=1,r=2,c=1,w=1,h=1,C=1", "[i=1;OK]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control);
        Host host;
        addFramedSquare(host);
        EXPECT_EQ(host.send(c.control), c.reply);
    }
    Host host;
    addFramedSquare(host);
    auto *image = host.storage().images.get(1);
    const auto stamp = image->generation;
    EXPECT_EQ(host.send("a=c,i=1,r=2,c=1,w=1,h=1,x=3,y=3,C=1"), "[i=1;OK]");
    // Row 3, column 3 starts at byte (3 * 4 + 3) * 4 = 60, the last pixel; byte 0 must be left as
    // it was.
    EXPECT_EQ(image->frameData(1)[(3 * 4 + 3) * 4], 'y');
    EXPECT_EQ(image->frameData(1)[0], 'x');
    EXPECT_NE(image->generation, stamp); // frame 1 is the one shown
}

TEST(GraphicsExec, ErrorsAreLogged) {
    Host host;
    CapturedLog log;
    host.send("a=p,i=3");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "kitty_gfx: erroneous kitty graphics response: ENOENT: image not found");
}

} // namespace
} // namespace vesk::test
