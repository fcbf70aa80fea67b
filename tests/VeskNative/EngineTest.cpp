// The engine layer against a real engine: replies reach only the writer of the call that
// caused them, prompt marks drive the activity, frames carry resolved cells, and the
// argument checks refuse before anything is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VeskNative/EngineRecord.h"

namespace vesk {
namespace {

// Collects what the engine hands to a writer. The calls are counted apart from the data, so a test
// can tell an empty delivery from none and see whether the bytes came in one piece.
struct Bytes {
    std::string data;
    int calls = 0;
    static void collect(void *context, const uint8_t *bytes, uint64_t length) {
        auto &self = *static_cast<Bytes *>(context);
        self.data.append(reinterpret_cast<const char *>(bytes), length);
        ++self.calls;
    }
};

struct Cell {
    uint16_t column, row;
    std::u32string text;
    uint8_t width;
    uint32_t foreground, background;
    uint16_t flags;
    uint8_t underline;
    uint32_t underlineColor;
};

struct Frame {
    VeskFrameInfo header{};
    std::vector<Cell> cells;
    // Relies on the cells arriving row by row with no column left out: at(19, 4) in a frame of 20
    // columns reads index 4 * 20 + 19 = 99. The vector's own at() throws when the frame is short.
    const Cell &at(uint16_t column, uint16_t row) const { return cells.at(std::size_t{row} * header.columns + column); }
    static void collect(void *context, uint16_t column, uint16_t row, const uint32_t *codepoints, uint32_t count,
                        uint8_t width, uint32_t fg, uint32_t bg, uint16_t flags, uint8_t underline, uint32_t ul) {
        static_cast<Frame *>(context)->cells.push_back(
            {column, row, std::u32string(codepoints, codepoints + count), width, fg, bg, flags, underline, ul});
    }
};

class Engine : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so modes, text and selection never carry
    // over from one test to the next.
    VeskEngine *engine = vesk_engine_new(20, 5);
    void TearDown() override { vesk_engine_free(engine); }

    // Returns what the terminal answered during this one call. The writer's context is a local, so
    // the engine must not use it once the call has returned; several tests feed again or count
    // calls to pin that down.
    Bytes feed(const std::string &bytes) {
        Bytes replies;
        vesk_engine_feed(engine, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &Bytes::collect,
                         &replies);
        return replies;
    }
    Frame frame() {
        Frame f;
        // The ASSERT macros return without a value and so fit only void functions. This helper
        // reports with EXPECT and still hands back whatever was collected.
        EXPECT_EQ(vesk_engine_frame(engine, &f.header, &Frame::collect, &f), 0);
        return f;
    }
    VeskEngineActivity activity() {
        VeskEngineActivity a{};
        vesk_engine_activity(engine, &a);
        return a;
    }
    // The returned string is empty both when an empty value is delivered and when nothing is;
    // calls tells the two apart.
    std::string metadata(uint32_t kind, int *calls = nullptr) {
        Bytes out;
        vesk_engine_metadata(engine, kind, &Bytes::collect, &out);
        if (calls) *calls = out.calls;
        return out.data;
    }
    // Sends a press with no consumed modifiers and no unshifted codepoint. A test that needs
    // either calls vesk_engine_key itself.
    Bytes key(uint16_t code, const std::string &text = {}, uint16_t modifiers = 0) {
        Bytes out;
        EXPECT_EQ(vesk_engine_key(engine, code, modifiers, 0, 0, reinterpret_cast<const uint8_t *>(text.data()),
                                  text.size(), false, false, &Bytes::collect, &out),
                  0);
        return out;
    }
    // Leaves the match selected, because moving to a match also sets the selection. A move is
    // refused until the search is complete, so the steps come first; the bound of 100 turns a
    // search that never completes into a failure instead of a hang. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    void findAndSelect(const std::string &needle) {
        ASSERT_EQ(vesk_engine_search_set(engine, reinterpret_cast<const uint8_t *>(needle.data()), needle.size()), 0);
        VeskSearchProgress progress{};
        for (int i = 0; i < 100 && !progress.complete; ++i) ASSERT_EQ(vesk_engine_search_step(engine, &progress), 0);
        ASSERT_TRUE(progress.complete);
        ASSERT_EQ(vesk_engine_search_move(engine, false), 0);
    }
};

TEST_F(Engine, FirstFrameCarriesTheDefaultColoursAndEveryCell) {
    ASSERT_NE(engine, nullptr);
    const Frame f = frame();
    EXPECT_EQ(f.header.foreground, 0xDCE0E8u);
    EXPECT_EQ(f.header.background, 0x181B21u);
    EXPECT_EQ(f.header.columns, 20);
    EXPECT_EQ(f.header.rows, 5);
    EXPECT_EQ(f.header.cursorVisible, 1);
    // 20 columns by 5 rows: blank cells are delivered as well, with empty text and the default
    // colours.
    ASSERT_EQ(f.cells.size(), 100u);
    EXPECT_EQ(f.at(19, 4).column, 19);
    EXPECT_EQ(f.at(19, 4).row, 4);
    EXPECT_EQ(f.at(0, 0).foreground, 0xDCE0E8u);
    EXPECT_EQ(f.at(0, 0).background, 0x181B21u);
    EXPECT_TRUE(f.at(0, 0).text.empty());

    // The foreground comes first, then the background.
    ASSERT_EQ(vesk_engine_set_colors(engine, 0x20242B, 0xF7F8FA), 0);
    const Frame light = frame();
    EXPECT_EQ(light.header.foreground, 0x20242Bu);
    EXPECT_EQ(light.header.background, 0xF7F8FAu);
}

TEST_F(Engine, RepliesReachOnlyTheWriterOfTheCallThatCausedThem) {
    // This sequence asks for the device attributes, which the terminal must answer. Only the start
    // of the answer is pinned, so the attributes listed may change.
    const Bytes attributes = feed("\x1b[c");
    EXPECT_EQ(attributes.data.substr(0, 3), "\x1b[?");
    EXPECT_EQ(feed("plain text").calls, 0);

    // Mode 2048 makes the terminal report size changes in its output stream.
    feed("\x1b[?2048h");
    Bytes resized;
    ASSERT_EQ(vesk_engine_resize(engine, 30, 6, 8, 16, &Bytes::collect, &resized), 0);
    // The report holds rows, columns, pixel height and pixel width: 6 rows of 16 give 96, and 30
    // columns of 8 give 240.
    EXPECT_EQ(resized.data, "\x1b[48;6;30;96;240t");
    EXPECT_EQ(feed("more text").calls, 0);
    EXPECT_EQ(frame().header.columns, 30);

    // A size change with no writer drops the report.
    EXPECT_EQ(vesk_engine_resize(engine, 31, 6, 8, 16, nullptr, nullptr), 0);
    // The dropped report must not be held back and handed to the next writer.
    EXPECT_EQ(feed("x").calls, 0);
}

TEST_F(Engine, PromptMarksDriveTheActivity) {
    // Each step feeds one sequence and states the whole activity after it, so a row depends on the
    // rows before it and cannot be moved alone.
    struct Step {
        const char *bytes;
        // 0 after a full reset, and 1 to 4 after the marks A, B, C and D.
        uint8_t state;
        // Tells whether the code below is current, since the number can outlive its flag: D;7
        // followed by A and C leaves 7 with the flag cleared. A D without a code sets the number
        // itself back to 0.
        uint8_t hasExitCode;
        int32_t exitCode;
        // Goes up by one with each sequence that counts as an event, even when the state stays the
        // same, as with the second A. Ignored sequences leave it alone.
        uint64_t revision;
        // Goes up only when a new prompt begins: the repeated A at the start leaves it at 1, while
        // the A after D;7 makes it 2. A B that follows a reset or a finished command counts as a
        // beginning too.
        uint64_t generation;
    };
    const Step steps[] = {
        {"\x1b]133;A\x07", 1, 0, 0, 1, 1},
        {"\x1b]133;A\x07", 1, 0, 0, 2, 1},         // still the same prompt
        {"\x1b]133;A;k=c\x07", 1, 0, 0, 2, 1},     // continuation prompts do not count
        {"\x1b]133;A;k=r\x07", 1, 0, 0, 2, 1},
        {"\x1b]133;B\x07", 2, 0, 0, 3, 1},
        {"\x1b]133;C;cmdline_url=ls%20-l\x07", 3, 0, 0, 4, 1},
        {"\x1b]133;D;7\x07", 4, 1, 7, 5, 1},
        {"\x1b]133;A\x07", 1, 1, 7, 6, 2},         // a prompt after a command is a new one
        {"\x1b]133;C\x07", 3, 0, 7, 7, 2},          // running clears the exit flag
        {"\x1b]133;D;3\x07", 4, 1, 3, 8, 2},
        {"\x1b" "c", 0, 0, 3, 9, 2},               // full reset keeps the code, drops its flag
        {"\x1b]133;B\x07", 2, 0, 3, 10, 3},         // input after a reset starts a prompt
        {"\x1b]133;L\x07", 2, 0, 3, 10, 3},         // no event
        {"\x1b]133;C\x07", 3, 0, 3, 11, 3},
        {"\x1b]133;D\x07", 4, 0, 0, 12, 3},          // finished without an exit code
        {"\x1b]133;B\x07", 2, 0, 0, 13, 4},         // input after a command also starts one
    };
    for (const Step &step : steps) {
        // All steps share the same checks, so the trace is what names the sequence that failed.
        SCOPED_TRACE(step.bytes);
        feed(step.bytes);
        const VeskEngineActivity a = activity();
        EXPECT_EQ(a.promptState, step.state);
        EXPECT_EQ(a.hasExitCode, step.hasExitCode);
        EXPECT_EQ(a.exitCode, step.exitCode);
        EXPECT_EQ(a.revision, step.revision);
        EXPECT_EQ(a.promptGeneration, step.generation);
    }
}

TEST_F(Engine, LastCommandIsKeptUpToItsLimitAndEmptiedByReset) {
    int calls = 0;
    EXPECT_EQ(metadata(VESK_ENGINE_METADATA_LAST_COMMAND, &calls), "");
    EXPECT_EQ(calls, 1); // delivered even when empty

    // The mark carries the command line percent-encoded, and it is stored decoded: %20 comes back
    // as a space.
    feed("\x1b]133;C;cmdline_url=ls%20-l\x07");
    EXPECT_EQ(metadata(VESK_ENGINE_METADATA_LAST_COMMAND), "ls -l");

    // The stream keeps shorter command lines than this, so the mark is handed over directly.
    const std::string longCommand(5000, 'x');
    // Passes the same kind of event that the C mark causes in the stream, but with a command line
    // of 5000 bytes.
    QuorvelSemanticPrompt mark{};
    mark.size = sizeof mark;
    mark.kind = 3;
    mark.command_line = {reinterpret_cast<const uint8_t *>(longCommand.data()), longCommand.size()};
    vesk::engine::semantic_prompt(engine->terminal, engine, &mark);
    // The first 4096 bytes are kept and the other 904 are cut off.
    EXPECT_EQ(metadata(VESK_ENGINE_METADATA_LAST_COMMAND), longCommand.substr(0, 4096));
    // The terminator sits behind the last kept byte, so the buffer needs room for 4097 bytes.
    EXPECT_EQ(engine->lastCommand[4096], '\0');

    feed("\x1b" "c");
    EXPECT_EQ(metadata(VESK_ENGINE_METADATA_LAST_COMMAND, &calls), "");
    EXPECT_EQ(calls, 1);
}

TEST_F(Engine, TitleAndWorkingDirectoryAreDeliveredOnlyWhenSet) {
    // Starts at -1, so a 0 below proves that the count was really written. Unlike the last
    // command, these two values cause no call at all while they are unset.
    int calls = -1;
    metadata(VESK_ENGINE_METADATA_TITLE, &calls);
    EXPECT_EQ(calls, 0);
    metadata(VESK_ENGINE_METADATA_WORKING_DIRECTORY, &calls);
    EXPECT_EQ(calls, 0);
    // OSC 2 sets the title and OSC 7 the directory. The directory is kept as the URL that was
    // sent, not reduced to a path.
    feed("\x1b]2;build log\x07\x1b]7;file://host/tmp\x07");
    EXPECT_EQ(metadata(VESK_ENGINE_METADATA_TITLE), "build log");
    EXPECT_EQ(metadata(VESK_ENGINE_METADATA_WORKING_DIRECTORY), "file://host/tmp");
    EXPECT_EQ(metadata(9), "file://host/tmp"); // unknown kinds read the directory
}

TEST_F(Engine, FramesCarryResolvedCells) {
    // Wide character and its spacer; inverse red on default; underline kinds and colours.
    feed("\xe4\xb8\xad" "a\x1b[7;31mb\x1b[0m\x1b[4:3;58;2;1;2;3mc\x1b[0m\x1b[1;3;9;2;8;5;53md\x1b[0m");
    Frame f = frame();
    EXPECT_EQ(f.at(0, 0).text, U"\u4e2d");
    EXPECT_EQ(f.at(0, 0).width, 2);
    // The second column of a wide character is a cell of its own with width 0, which is why the
    // letter a lands in column 2.
    EXPECT_EQ(f.at(1, 0).width, 0);
    EXPECT_EQ(f.at(2, 0).text, U"a");
    EXPECT_EQ(f.at(2, 0).width, 1);
    const Cell &inverse = f.at(3, 0);
    // Inverse is already applied in the delivered colours: the text takes the default background
    // and the cell takes the red, so whoever draws the frame must not swap them again.
    EXPECT_EQ(inverse.foreground, 0x181B21u);
    EXPECT_NE(inverse.background, 0x181B21u); // the palette's red
    // An underline without a colour of its own follows the foreground after the swap.
    EXPECT_EQ(inverse.underlineColor, inverse.foreground);
    const Cell &curly = f.at(4, 0);
    EXPECT_EQ(curly.underline, 3);
    EXPECT_EQ(curly.flags, 0x004);
    // The parameters 58;2;1;2;3 give red 1, green 2 and blue 3, packed with red in the highest of
    // the three bytes.
    EXPECT_EQ(curly.underlineColor, 0x010203u);
    // Seven attributes are switched on and seven bits are expected. The two left out are 0x004,
    // seen on the underlined cell above, and 0x040, which marks the selection.
    EXPECT_EQ(f.at(5, 0).flags, 0x001 | 0x002 | 0x008 | 0x010 | 0x020 | 0x080 | 0x100);

    // The selected flag follows the selection.
    findAndSelect("ab");
    f = frame();
    // The match covers columns 2 and 3. The cells on both sides are checked too, so a selection
    // that is one column too wide fails.
    EXPECT_EQ(f.at(2, 0).flags & 0x040, 0x040);
    EXPECT_EQ(f.at(3, 0).flags & 0x040, 0x040);
    EXPECT_EQ(f.at(4, 0).flags & 0x040, 0);
    EXPECT_EQ(f.at(1, 0).flags & 0x040, 0);
}

TEST_F(Engine, NeighbouringCellsKeepTheirOwnStylesAndBackgrounds) {
    // Row 0: text, then cells erased with a blue background (they carry it themselves).
    // Row 1: a style, another, then the first again; row 2: the first style on another row.
    feed("a\x1b[44m\x1b[K\x1b[0m\r\n\x1b[31mab\x1b[0mc\x1b[31md\x1b[1me\x1b[0m\r\n\x1b[31mf");
    const Frame f = frame();
    const uint32_t fg = f.header.foreground, bg = f.header.background;
    EXPECT_EQ(f.at(0, 0).background, bg);
    // The exact blue belongs to the palette, so the test takes it from one cell and only requires
    // that it differs from the default and repeats along the row.
    const uint32_t blue = f.at(1, 0).background;
    EXPECT_NE(blue, bg);
    // The erase runs from the cursor to the end of the line, so columns 1 to 19 have no text but
    // carry the blue. Their foreground stays the default.
    for (uint16_t column = 1; column < 20; ++column) {
        EXPECT_EQ(f.at(column, 0).background, blue) << column;
        EXPECT_EQ(f.at(column, 0).foreground, fg) << column;
    }
    const uint32_t red = f.at(0, 1).foreground;
    EXPECT_NE(red, fg);
    EXPECT_EQ(f.at(1, 1).foreground, red);
    EXPECT_EQ(f.at(2, 1).foreground, fg);
    EXPECT_EQ(f.at(3, 1).foreground, red);
    // The letters d and e are both red but only e is bold, so the bold bit must not spread back to
    // the cell before it.
    EXPECT_EQ(f.at(3, 1).flags, 0);
    EXPECT_EQ(f.at(4, 1).flags, 0x001);
    EXPECT_EQ(f.at(5, 1).foreground, fg);
    // The red style returns after a row tail of default cells, so a style remembered from the
    // previous cell would give the wrong colour here.
    EXPECT_EQ(f.at(0, 2).foreground, red);
    EXPECT_EQ(f.at(0, 2).text, U"f");
    EXPECT_EQ(f.at(1, 2).text, U"");
}

TEST_F(Engine, GraphemesLongerThanTheInlineBufferArriveWhole) {
    std::string text = "e";
    std::u32string expected = U"e";
    // One base letter and 40 combining marks make a single cell of 41 codepoints.
    for (int i = 0; i < 40; ++i) {
        text += "\xcc\x81"; // U+0301
        expected += U'\u0301';
    }
    feed(text + "z");
    const Frame f = frame();
    EXPECT_EQ(f.at(0, 0).text, expected);
    // The z in column 1 shows that the marks took up no columns.
    EXPECT_EQ(f.at(1, 0).text, U"z");
}

TEST_F(Engine, SelectionTextAndClearing) {
    Bytes none;
    // 1 means that nothing is selected, and 0 that the text was delivered.
    EXPECT_EQ(vesk_engine_selection_text(engine, &Bytes::collect, &none), 1);
    EXPECT_FALSE(vesk_engine_has_selection(engine));
    feed("hello world");
    findAndSelect("world");
    EXPECT_TRUE(vesk_engine_has_selection(engine));
    Bytes text;
    EXPECT_EQ(vesk_engine_selection_text(engine, &Bytes::collect, &text), 0);
    EXPECT_EQ(text.data, "world");
    vesk_engine_clear_selection(engine);
    EXPECT_FALSE(vesk_engine_has_selection(engine));
}

TEST_F(Engine, SearchCountsAndMovesThroughMatches) {
    feed("one\r\ntwo one\r\none");
    const std::string needle = "one";
    ASSERT_EQ(vesk_engine_search_set(engine, reinterpret_cast<const uint8_t *>(needle.data()), needle.size()), 0);
    EXPECT_EQ(vesk_engine_search_move(engine, false), -4); // still running
    VeskSearchProgress progress{};
    for (int i = 0; i < 100 && !progress.complete; ++i) ASSERT_EQ(vesk_engine_search_step(engine, &progress), 0);
    EXPECT_EQ(progress.total, 3u);
    // Completing the search selects no match; that takes a move.
    EXPECT_EQ(progress.hasSelected, 0);
    ASSERT_EQ(vesk_engine_search_move(engine, false), 0);
    // The progress struct is filled in by a step, so one more step is needed to see the effect of
    // the move.
    ASSERT_EQ(vesk_engine_search_step(engine, &progress), 0);
    EXPECT_EQ(progress.hasSelected, 1);
    // Matches are numbered from 0.
    EXPECT_EQ(progress.selected, 0u);
    EXPECT_TRUE(vesk_engine_has_selection(engine));
}

TEST_F(Engine, KeysAreEncodedForTheCurrentModes) {
    EXPECT_EQ(key(51).data, "\x7f");       // delete backwards
    EXPECT_EQ(key(117).data, "\x1b[3~");   // delete forwards
    EXPECT_EQ(key(114).data, "\x1b[2~");   // insert
    EXPECT_EQ(key(126).data, "\x1b[A");
    feed("\x1b[?1h");                       // application cursor keys
    // The same key changes its encoding because the mode is kept in the terminal; the caller
    // passes nothing different.
    EXPECT_EQ(key(126).data, "\x1bOA");
    EXPECT_EQ(key(0, "a").data, "a");
    EXPECT_EQ(key(127, "q").data, "q");     // beyond the table: the unidentified key with its text
    // A code beyond the table without any text has nothing to send, so the writer is not called at
    // all.
    EXPECT_EQ(key(500).calls, 0);

    // Longer than the stack buffer: encoded again on the heap, delivered in one call.
    const std::string longText(300, 'k');
    const Bytes out = key(0, longText);
    EXPECT_EQ(out.data, longText);
    EXPECT_EQ(out.calls, 1);
}

TEST_F(Engine, AltTextGoesOutBehindAnEscWhileMetaSendsEscape) {
    constexpr uint16_t shift = 0x01, ctrl = 0x02, alt = 0x04, super = 0x08;
    const auto press = [this](uint16_t code, const std::string &text, uint16_t modifiers, uint16_t consumed = 0) {
        Bytes out;
        // The codepoint the key gives without modifiers. The kitty encoding at the end of this
        // test names the key by it.
        const uint32_t unshifted = code == 11 ? 'b' : 0;
        vesk_engine_key(engine, code, modifiers, consumed, unshifted, reinterpret_cast<const uint8_t *>(text.data()),
                        text.size(), false, false, &Bytes::collect, &out);
        return out;
    };
    struct Case {
        const char *name;
        uint16_t code;
        const char *text;
        // The consumed modifiers are those the layout already used to make the text. When Alt is
        // among them, the text goes out without an ESC, as in the row whose text is a quotation
        // mark.
        uint16_t modifiers, consumed;
        std::string sent;
    };
    const Case cases[] = {
        {"alt b", 11, "b", alt, 0, "\x1b" "b"},
        {"alt shift b", 11, "B", alt | shift, shift, "\x1b" "B"},
        {"alt period", 47, ".", alt, 0, "\x1b."},
        {"alt backspace", 51, "\x7f", alt, 0, "\x1b\x7f"},
        {"alt taken by the layout", 11, "\xe2\x80\x9c", alt, alt, "\xe2\x80\x9c"},
        {"ctrl alt b keeps the encoder's form", 11, "", ctrl | alt, 0, "\x1b\x02"},
        {"alt left arrow keeps its sequence", 123, "", alt, 0, "\x1b[1;3D"},
        {"super alt b sends nothing", 11, "b", super | alt, 0, ""},
        {"plain b", 11, "b", 0, 0, "b"},
    };
    for (const Case &c : cases) EXPECT_EQ(press(c.code, c.text, c.modifiers, c.consumed).data, c.sent) << c.name;

    // A release sends nothing; one call per key.
    Bytes release;
    // The last flag before the writer marks a release.
    vesk_engine_key(engine, 11, alt, 0, 0, reinterpret_cast<const uint8_t *>("b"), 1, false, true, &Bytes::collect, &release);
    EXPECT_EQ(release.calls, 0);
    EXPECT_EQ(press(11, "b", alt).calls, 1);

    // The table above passed without setting mode 1036, so a new engine has it on. With it off,
    // Alt is dropped and only the text is sent.
    feed("\x1b[?1036l");
    EXPECT_EQ(press(11, "b", alt).data, "b") << "meta-sends-escape off";
    feed("\x1b[?1036h");
    EXPECT_EQ(press(11, "b", alt).data, "\x1b" "b");
    feed("\x1b[>1u");
    // 98 is the codepoint of b, and 3 is 1 plus 2 for Alt. An ESC in front as well would report
    // Alt twice.
    EXPECT_EQ(press(11, "b", alt).data, "\x1b[98;3u") << "the kitty encoding carries Alt itself";
}

TEST_F(Engine, MouseReportsFollowTrackingAndFormat) {
    EXPECT_FALSE(vesk_engine_mouse_tracking(engine));
    Bytes out;
    EXPECT_EQ(vesk_engine_mouse(engine, 0, 1, 0, 20, 5, 8, 16, false, &Bytes::collect, &out, 4, 4), 0);
    EXPECT_EQ(out.calls, 0); // nothing is tracked
    // Mode 1000 turns on reports of presses and releases, and mode 1006 selects the format with
    // decimal numbers.
    feed("\x1b[?1000h\x1b[?1006h");
    EXPECT_TRUE(vesk_engine_mouse_tracking(engine));
    EXPECT_EQ(vesk_engine_mouse(engine, 0, 1, 0, 20, 5, 8, 16, false, &Bytes::collect, &out, 20, 20), 0);
    // The pixel position (20, 20) is turned into a cell: 20 / 8 gives 2 and 20 / 16 gives 1, sent
    // counted from one as column 3, row 2. Button 1 is sent as 0, and the final M marks a press.
    EXPECT_EQ(out.data, "\x1b[<0;3;2M");
}

TEST_F(Engine, PasteIsFilteredForTheCurrentModes) {
    auto paste = [&](const std::string &text, bool allowUnsafe, Bytes &out) {
        return vesk_engine_paste(engine, reinterpret_cast<const uint8_t *>(text.data()), text.size(), allowUnsafe,
                                 &Bytes::collect, &out);
    };
    Bytes plain, unsafe, allowed, bracketed;
    EXPECT_EQ(paste("x\x03y", false, plain), 0);
    // A control byte is replaced by a space, not removed, so the text keeps its length.
    EXPECT_EQ(plain.data, "x y");
    // Outside bracketed paste a line break could run a command at once, so the call returns 1 and
    // writes nothing unless the caller allows it.
    EXPECT_EQ(paste("a\nb", false, unsafe), 1);
    EXPECT_EQ(unsafe.calls, 0);
    EXPECT_EQ(paste("a\nb", true, allowed), 0);
    // An allowed line break is sent as a carriage return, as the Enter key would send it.
    EXPECT_EQ(allowed.data, "a\rb");
    feed("\x1b[?2004h");
    // The brackets show the program where the paste begins and ends, so the line break needs no
    // permission and stays a newline.
    EXPECT_EQ(paste("a\nb", false, bracketed), 0);
    EXPECT_EQ(bracketed.data, "\x1b[200~a\nb\x1b[201~");
    EXPECT_EQ(feed("after").calls, 0); // the writer is gone after the paste
}

TEST_F(Engine, ArgumentErrorsAreRefusedBeforeAnythingIsWritten) {
    // With tracking on, valid mouse calls can produce reports, so the silence below comes from the
    // argument checks.
    feed("\x1b[?1003h\x1b[?1006h");
    struct Case {
        const char *name;
        uint8_t action, button;
        uint32_t columns, rows, cellWidth, cellHeight;
    };
    // Each row breaks one limit and keeps the other arguments valid, so a failure points to a
    // single check.
    const Case cases[] = {
        {"columns over 1000", 0, 1, 1001, 5, 8, 16}, {"rows over 500", 0, 1, 20, 501, 8, 16},
        {"no columns", 0, 1, 0, 5, 8, 16},           {"cell width 0", 0, 1, 20, 5, 0, 16},
        {"cell height 4097", 0, 1, 20, 5, 8, 4097},  {"cell width 4097", 0, 1, 20, 5, 4097, 16},
        {"action 3", 3, 1, 20, 5, 8, 16},            {"button 12", 0, 12, 20, 5, 8, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(vesk_engine_mouse(engine, c.action, c.button, 0, c.columns, c.rows, c.cellWidth, c.cellHeight,
                                    false, &Bytes::collect, &out, 1, 1),
                  -2);
        EXPECT_EQ(out.calls, 0);
    }
    Bytes limit;
    // The limits are inclusive: 1000 columns, 500 rows and cells of 4096 by 4096 still pass.
    EXPECT_EQ(vesk_engine_mouse(engine, 2, 0, 0, 1000, 500, 4096, 4096, false, &Bytes::collect, &limit, 1, 1), 0);

    const std::string needle(4097, 'n');
    EXPECT_EQ(vesk_engine_search_set(engine, reinterpret_cast<const uint8_t *>(needle.data()), needle.size()), -2);
    // The needle's limit is counted in bytes, and 4096 is the longest one accepted.
    EXPECT_EQ(vesk_engine_search_set(engine, reinterpret_cast<const uint8_t *>(needle.data()), 4096), 0);
}

TEST_F(Engine, PointerGesturesSetAndClearTheSelection) {
    feed("hello world");
    constexpr uint64_t second = 1'000'000'000;
    // Puts the pointer in the middle of a cell 800 units wide in row 0: column 7 gives 7 * 800 +
    // 400 = 6000. Times are in nanoseconds. Phase 0 presses, 1 releases and 2 drags.
    auto pointer = [&](uint8_t phase, uint16_t column, uint64_t time, uint32_t columns = 20) {
        return vesk_engine_pointer(engine, phase, column, 0, time, second / 2, column * 800.0 + 400, 50, columns, 800,
                                   500, false);
    };
    EXPECT_EQ(pointer(0, 1, 0, 0), -2); // no columns
    EXPECT_FALSE(vesk_engine_has_selection(engine));
    EXPECT_EQ(vesk_engine_pointer(engine, 3, 1, 0, 0, 0, 0, 0, 20, 800, 500, false), -2);
    EXPECT_EQ(vesk_engine_pointer(engine, 0, 1, 9, 0, 0, 0, 0, 20, 800, 500, false), -2); // below the grid

    // Two quick presses select the word under them.
    ASSERT_EQ(pointer(0, 7, 10 * second), 0);
    ASSERT_EQ(pointer(1, 7, 0), 0);
    // One nanosecond after the first press, so the two count as a double click. Column 7 lies in
    // the second word, which fills columns 6 to 10.
    ASSERT_EQ(pointer(0, 7, 10 * second + 1), 0);
    Bytes text;
    ASSERT_EQ(vesk_engine_selection_text(engine, &Bytes::collect, &text), 0);
    EXPECT_EQ(text.data, "world");

    // A lone press somewhere else selects nothing and clears the old selection.
    ASSERT_EQ(pointer(0, 2, 20 * second), 0);
    EXPECT_FALSE(vesk_engine_has_selection(engine));

    // Pressing and dragging selects the cells between.
    ASSERT_EQ(pointer(0, 0, 30 * second), 0);
    ASSERT_EQ(pointer(2, 4, 0), 0);
    Bytes dragged;
    ASSERT_EQ(vesk_engine_selection_text(engine, &Bytes::collect, &dragged), 0);
    // Only the first four letters are pinned, which leaves open whether the cell under the pointer
    // is included.
    EXPECT_EQ(dragged.data.substr(0, 4), "hell");

    ASSERT_EQ(vesk_engine_select_all(engine), 0);
    Bytes all;
    ASSERT_EQ(vesk_engine_selection_text(engine, &Bytes::collect, &all), 0);
    // Selecting all yields the written text without the blank rest of the screen.
    EXPECT_EQ(all.data, "hello world");
    vesk_engine_clear_selection(engine);
    EXPECT_FALSE(vesk_engine_has_selection(engine));
}

TEST(EngineSelectAll, EmptyScreenSelectsNothing) {
    VeskEngine *engine = vesk_engine_new(10, 3);
    // Having nothing to select is no error: the call returns 0 and leaves no selection.
    EXPECT_EQ(vesk_engine_select_all(engine), 0);
    EXPECT_FALSE(vesk_engine_has_selection(engine));
    vesk_engine_free(engine);
}

} // namespace
} // namespace vesk
