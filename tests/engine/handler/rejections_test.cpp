// Sequences that are not accepted: each writes exactly its warning and leaves the screen as
// it was; the once-only warnings are written the first time only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/stream.h"
#include "vt_fixture.h"

namespace vesk::test {
namespace {

struct Case {
    std::string bytes;
    // The complete log output in order; an empty list means the sequence must be ignored without a
    // word.
    std::vector<std::string> lines;
};

TEST(Rejections, LogTable) {
    const std::vector<Case> table = {
        {"\x1b[1;2A", {"warn stream: invalid cursor up command: ESC [  { 1, 2 } A"}},
        {"\x1b[>5A", {"warn stream: ignoring unimplemented CSI A with intermediates: >"}},
        {"\x1b[1:2H", {"warn parser: CSI colon or mixed separators only allowed for 'm' command, got: ESC [  { 1, 2 } H"}},
        {"\x1b[1;2;3H", {"warn stream: invalid CUP command: ESC [  { 1, 2, 3 } H"}},
        {"\x1b[?5J", {"warn stream: invalid erase display command: ESC [ ? { 5 } J"}},
        {"\x1b[3K", {"warn stream: invalid erase line command: ESC [  { 3 } K"}},
        {"\x1b[3W", {"warn stream: invalid cursor tabulation control: ESC [  { 3 } W"}},
        {"\x1b[2W", {}},
        {"\x1b[7g", {"warn stream: unknown tab clear mode: @fromBackingInt(7)"}},
        {"\x1b[>3m", {"warn stream: invalid setModifyKeyFormat: ESC [ > { 3 } m"}},
        {"\x1b[?5n", {"warn stream: invalid device status report command: ESC [ ? { 5 } n"}},
        {"\x1b[t", {"err stream: ignoring CSI t with no parameters: ESC [  {  } t"}},
        {"\x1b[22;0t\x1b[23;2;1t", {}},
        {"\x1b[7 q", {"warn stream: invalid cursor style value: 7"}},
        {"\x1b[99x", {"warn stream: unimplemented CSI action: ESC [  { 99 } x"}},
        {"\x1b[=32u", {"warn stream: invalid setKittyKeyboard command: ESC [ = { 32 } u"}},
        {"\x1b[1$}", {}},
        {"\x1b-A", {"warn stream: invalid charset intermediate: { 45 }"}},
        {"\x1b" "0", {"warn stream: invalid charset intermediate: {  }"}},
        {"\x1b(Z", {"warn stream: unimplemented ESC callback: ESC ( Z"}},
        {"\x1b(7", {"warn stream: invalid command: ESC ( 7"}},
        {"\x1b#D", {"warn stream: unimplemented ESC action: ESC # D"}},
        {"\x1b[\x85", {"info stream: executing C1 0x85 as ESC E"}},
        {"\x1b]2;\xff\x07", {"warn stream: change title request: invalid utf-8, ignoring request"}},
    };
    for (const Case &c : table) {
        // The memory of warnings already given outlives a Vt. Without this reset, a once-only
        // warning written by an earlier row or test would be missing here.
        quorvel::stream::resetUnsupportedOnce();
        Vt vt(20, 5);
        vt.write("ab");
        // Made after "ab" has been written, so that only lines caused by the sequence itself are
        // collected.
        LogLines log;
        vt.write(c.bytes);
        // Compares the full list, so an extra warning fails the row just as a missing one does.
        EXPECT_EQ(log.lines, c.lines) << testing::PrintToString(c.bytes);
    }
}

// Sends a rejected sequence twice within one write and expects a single line. In the last row
// "\x1b[>1m" adds no line; the 60 in the warning is the code of "<".
TEST(Rejections, OnceOnlyWarningsAreWrittenOnce) {
    const std::vector<Case> table = {
        {"\x1b[?2h\x1b[?2h", {"warn stream: unimplemented mode: 2"}},
        {"\x1b#3\x1b#3", {"warn stream: unimplemented ESC action: ESC # 3"}},
        {"\x03\x03", {"warn stream: invalid C0 character, ignoring: 0x3"}},
        {"\x1b[22t\x1b[22t", {"warn stream: ignoring CSI 22/23 t with extra parameters: ESC [  { 22 } t"}},
        {"\x1b[>1m\x1b[<1m\x1b[<1m", {"warn stream: unknown CSI m with intermediate: 60"}},
    };
    for (const Case &c : table) {
        // Each row starts with nothing remembered, so its first occurrence has to be logged.
        quorvel::stream::resetUnsupportedOnce();
        Vt vt(20, 5);
        LogLines log;
        vt.write(c.bytes);
        EXPECT_EQ(log.lines, c.lines) << testing::PrintToString(c.bytes);
    }
    // Leaves nothing remembered for tests that run later in the same process.
    quorvel::stream::resetUnsupportedOnce();
}

TEST(Rejections, RejectedSequencesLeaveTheScreenAlone) {
    Vt vt(20, 5);
    // The cursor is first put at row 2, column 2, which is x 1 and y 1 below. Six refused
    // sequences follow; had the cursor up command been obeyed, y would be 0, and an executed erase
    // could have taken "ab" away.
    vt.write("ab\x1b[2;2H\x1b[1;2A\x1b[1:2H\x1b[?5J\x1b[3K\x1b[99x\x1b(Z");
    EXPECT_EQ(vt.text(), "ab");
    EXPECT_EQ(vt.cursor().x, 1);
    EXPECT_EQ(vt.cursor().y, 1);
}

} // namespace
} // namespace vesk::test
