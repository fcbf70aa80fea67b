// What parsed OSC commands do to the terminal and which effects the host hears of.

#include <gtest/gtest.h>

#include "osc_effects.h"

namespace vesk::test {
namespace {

// Looks for a whole line, so other log output around it does not matter.
bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each block has its own scope so that one OscVt is destroyed before the next is built; they share
// the pointer behind current().
TEST(OscOperations, TitleLimitsAndChecks) {
    {
        OscVt vt(20, 5);
        LogLines log;
        // The second title holds \xff, which is not UTF-8, and is refused whole: the first title
        // stays and the host is told once.
        vt.write("\x1b]2;ok\x07\x1b]2;bad\xff\x07");
        EXPECT_EQ(vt.t().title.view(), "ok");
        EXPECT_EQ(vt.titles, 1);
        EXPECT_TRUE(has(log.lines, "warn stream: change title request: invalid utf-8, ignoring request"));
        // An empty title is a real change and not a refusal, so the count goes up to 2.
        vt.write("\x1b]2;\x07");
        EXPECT_EQ(vt.t().title.view(), "");
        EXPECT_EQ(vt.titles, 2);
    }
    {
        OscVt vt(20, 5);
        LogLines log;
        // One byte over the limit: the title is cut to 1024 bytes and kept, unlike the invalid one
        // above.
        vt.write("\x1b]2;" + std::string(1025, 't') + "\x07");
        EXPECT_EQ(vt.t().title.view().size(), 1024u);
        EXPECT_TRUE(has(log.lines, "warn stream_terminal: title length 1025 exceeds max length 1024, truncating"));
    }
    {
        OscVt vt(20, 5);
        LogLines log;
        // OSC 7 itself is captured in 2,048 bytes, so the longer limit is met only by the action.
        vt.write("\x1b]7;" + std::string(2048, 'p') + "\x1b\\");
        EXPECT_EQ(vt.pwds, 0);
        const std::string url(5000, 'p');
        vt.h().vt(quorvel::action::Action::make<quorvel::action::Tag::report_pwd>(url));
        EXPECT_EQ(vt.t().pwd.view().size(), 4096u);
        EXPECT_EQ(vt.pwds, 1);
        EXPECT_TRUE(has(log.lines, "warn stream_terminal: pwd url length 5000 exceeds max length 4096, truncating"));
        // Two other ways to report a directory. Both reach the same callback, taking the count
        // from 1 to 3, and the later one is what remains.
        vt.write("\x1b]1337;CurrentDir=/tmp\x07\x1b]9;9;/srv\x07");
        EXPECT_EQ(vt.t().pwd.view(), "/srv");
        EXPECT_EQ(vt.pwds, 3);
    }
}

TEST(OscOperations, MouseShape) {
    OscVt vt(20, 5);
    LogLines log;
    vt.write("\x1b]22;pointer\x07");
    EXPECT_EQ(vt.t().mouse_shape, quorvel::mouse::Shape::pointer);
    // An unknown name keeps the shape already set, whereas the empty name below goes back to text.
    vt.write("\x1b]22;blob\x07");
    EXPECT_EQ(vt.t().mouse_shape, quorvel::mouse::Shape::pointer);
    EXPECT_TRUE(has(log.lines, "warn stream: unknown cursor shape: blob"));
    vt.write("\x1b]22;\x07");
    EXPECT_EQ(vt.t().mouse_shape, quorvel::mouse::Shape::text);
}

TEST(OscOperations, NotificationsAndProgress) {
    OscVt vt(20, 5);
    vt.write("\x1b]9;hello\x07\x1b]777;notify;T;B\x07\x1b]9;4;1;42\x07\x1b]9;4;3\x07");
    EXPECT_EQ(vt.notifications, (std::vector<std::string>{"|hello", "T|B"}));
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(vt.progress.size(), 2u);
    EXPECT_EQ(vt.progress[0].state, 1u);
    EXPECT_EQ(vt.progress[0].progress, 42);
    EXPECT_EQ(vt.progress[1].state, 3u);
    // The second report carries no number, and 255 marks that.
    EXPECT_EQ(vt.progress[1].progress, 255);
    // Parsed but without effect.
    vt.write("\x1b]9;5\x07\x1b]3008;start=x\x07\x1b]66;;hi\x07\x1b]99;;n\x07");
    EXPECT_EQ(vt.notifications.size(), 2u);
    // The "hi" inside OSC 66 must not reach the screen either.
    EXPECT_EQ(vt.text(), "");
}

TEST(OscOperations, SemanticPromptRecords) {
    // The body after "133;" and the record it must give. The exit code has to fit a signed 32-bit
    // integer, so 2147483648, one above the maximum, reads as none. Command lines are unquoted or
    // percent-decoded first: a broken escape keeps the text before it, so "ls\q" gives "ls" and
    // "a%2" gives "a", while an unclosed quote gives nothing. When both cmdline_url and cmdline
    // are present, the later one wins.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"A;k=s", "1 k=3 exit=none 1= 2="},
        {"A", "1 k=0 exit=none 1= 2="},
        {"B", "2 k=0 exit=none 1= 2="},
        {"I", "2 k=0 exit=none 1= 2="},
        {"D;127", "4 k=0 exit=127 1= 2="},
        {"D;-1", "4 k=0 exit=-1 1= 2="},
        {"D;+5", "4 k=0 exit=5 1= 2="},
        {"D;x", "4 k=0 exit=none 1= 2="},
        {"D;-", "4 k=0 exit=none 1= 2="},
        {"D;2147483648", "4 k=0 exit=none 1= 2="},
        {"D;0;err=oops", "4 k=0 exit=0 1= 2=oops"},
        {"C;cmdline=$'ls\\tx'", "3 k=0 exit=none 1=ls\tx 2="},
        {"C;cmdline='a b'", "3 k=0 exit=none 1=a b 2="},
        {"C;cmdline=ls\\ -l", "3 k=0 exit=none 1=ls -l 2="},
        {"C;cmdline=ls\\q", "3 k=0 exit=none 1=ls 2="},
        {"C;cmdline='open", "3 k=0 exit=none 1= 2="},
        {"C;cmdline_url=ls%20-l", "3 k=0 exit=none 1=ls -l 2="},
        {"C;cmdline_url=a%2", "3 k=0 exit=none 1=a 2="},
        {"C;cmdline_url=x;cmdline=y", "3 k=0 exit=none 1=y 2="},
        {"C", "3 k=0 exit=none 1= 2="},
    };
    for (const auto &[body, want] : table) {
        // Lives for one pass only, so prompts holds the records of this row alone.
        OscVt vt(20, 5);
        vt.write("\x1b]133;" + body + "\x07");
        // Checked with ASSERT because prompts[0] is read next.
        ASSERT_EQ(vt.prompts.size(), 1u) << body;
        EXPECT_EQ(vt.prompts[0], want) << body;
    }
    OscVt vt(20, 5);
    // "ab" puts the cursor at column 2, so its return to 0 can be seen.
    vt.write("ab\x1b]133;L\x07");
    EXPECT_TRUE(vt.prompts.empty());
    EXPECT_EQ(vt.cursor().x, 0); // the fresh line still happened
}

TEST(OscOperations, ProgramStatus) {
    OscVt vt(20, 5);
    // Without a program status callback neither the query is answered nor the state recorded.
    vt.write("\x1b]7501;?\x07\x1b]7501;state=done\x07");
    EXPECT_EQ(vt.replies, "");
    vt.programStatus(true);
    vt.write("\x1b]7501;?\x07");
    EXPECT_EQ(vt.replies, "\x1b]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth\x07");
    EXPECT_EQ(vt.replies.size(), 79u);
    // Emptied so that the next size counts the second reply alone.
    vt.replies.clear();
    vt.write("\x1b]7501;?\x1b\\");
    EXPECT_EQ(vt.replies.size(), 80u);
    vt.write("\x1b]7501;state=working:id=a\x07");
    EXPECT_EQ(vt.statuses, (std::vector<std::string>{"1 state=working:id=a"}));
}

TEST(OscOperations, UnknownSequencesReachTheHost) {
    OscVt vt(20, 5);
    vt.write("\x1b]4444;x\x07");
    EXPECT_TRUE(vt.unknowns.empty()); // the limit is 0: dropped
    // "4444;x" is exactly 6 bytes and passes whole; "4444;xyz" is 8, so its first 6 are handed
    // over and marked truncated.
    const std::uint64_t limit = 6;
    vt.set(QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES, &limit);
    vt.write("\x1b]4444;x\x07\x1b]4444;xyz\x1b\\");
    EXPECT_EQ(vt.unknowns, (std::vector<std::string>{"4444;x bel kind=1", "4444;x truncated st kind=1"}));
}

TEST(OscOperations, HyperlinksStillWork) {
    OscVt vt(20, 5);
    // "L" is printed while the link is open and "n" after the empty URI has closed it, so only the
    // first cell may carry a link.
    vt.write("\x1b]8;id=a;http://x\x1b\\L\x1b]8;;\x1b\\n");
    const auto &page = vt.s().cursor.pin->node->page();
    // Both characters stay on the first row, so the cursor's row is the one that holds them.
    const auto cells = page.getCells(*vt.s().cursor.row);
    EXPECT_TRUE(cells[0].hyperlink());
    EXPECT_FALSE(cells[1].hyperlink());
}

} // namespace
} // namespace vesk::test
