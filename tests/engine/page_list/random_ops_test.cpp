// Random sequences of list operations. Every row carries an id; after each step the list must be
// whole, its ids consecutive, and every tracked pin either still on its row and column or, when
// that row was removed, marked garbage.

#include <random>
#include <string>

#include "fixture.h"

namespace vesk::test {
namespace {

// An empty limit means that none was set explicitly. The fixed seed makes a failing run
// repeatable.
struct Config {
    const char *name;
    std::uint16_t cols, rows;
    std::optional<std::uint64_t> max_bytes, max_rows;
    unsigned seed;
};

// GoogleTest calls this to print a parameter, so failures show the configuration's name instead of
// its raw bytes.
void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

// What a tracked pin is expected to point at. The row is remembered by id rather than by number,
// since row numbers shift whenever a page is dropped from the front. The pin itself belongs to the
// list and is valid until it is untracked.
struct Tracked {
    Pin *pin;
    std::uint32_t id; // the row it was placed on
    std::uint16_t x;
    const char *kind;
};

// Runs step and check in turn. Each step changes the list and the expectations together: last_id
// for new rows, pins for tracked positions and viewport_id for a pinned viewport. An operation
// added to step has to keep these up to date, or check will fail on a correct list.
class RandomOps : public ::testing::TestWithParam<Config> {
protected:
    void SetUp() override {
        const Config &c = GetParam();
        rng.seed(c.seed);
        list = makeList(alloc, c.cols, c.rows, c.max_bytes, c.max_rows);
        last_id = labelRows(list);
    }

    // Ids rise by one per row and rows leave from the front, so an id below this one belongs to a
    // removed row.
    std::uint32_t firstId() { return rowId(list, Point::screen(0, 0)); }

    // Both coordinates are drawn within the list's current bounds, so the conversion always yields
    // a pin.
    Pin randomRow() {
        std::uniform_int_distribution<std::uint64_t> y(0, list.total_rows - 1);
        std::uniform_int_distribution<std::uint16_t> x(0, list.cols - 1);
        return *list.pin(Point::screen(x(rng), static_cast<std::uint32_t>(y(rng))));
    }

    void track(Pin at, const char *kind) {
        auto p = list.trackPin(at);
        ASSERT_TRUE(p.has_value());
        // The id and column are taken from the requested position, before any later operation can
        // move the pin.
        pins.push_back({*p, rowId(at), at.x, kind});
    }

    Node *randomNode() {
        std::uniform_int_distribution<std::size_t> i(0, pageCount(list) - 1);
        return nthNode(list, i(rng));
    }

    // Runs one operation, weighted by a draw from 0 to 99: 45 in 100 grow the list, while erasing
    // the history takes just 1 in 100, as it would otherwise keep the list short. The name goes
    // into what before the work starts, so that a failure inside the operation can still be
    // reported with it.
    void step(std::string &what) {
        std::uniform_int_distribution<int> pick(0, 99);
        const int op = pick(rng);
        if (op < 45) {
            // Output arrives in bursts; a burst often crosses a page boundary.
            what = "grow";
            std::uniform_int_distribution<int> burst(1, 200);
            // last_id is raised before each row, so the new bottom row gets the next id and the
            // sequence has no gaps.
            for (int n = burst(rng); n > 0; --n) growLabelled(list, ++last_id);
        } else if (op < 52) {
            what = "decorate";
            decorate();
        } else if (op < 59) {
            what = "track";
            const bool cursor_like = pick(rng) < 50;
            // A cursor-like pin sits in the first column of the bottom row, and an arbitrary one
            // may be anywhere, history included. The kind only serves the failure messages.
            track(cursor_like ? *list.pin(Point::active(0, list.rows - 1)) : randomRow(),
                  cursor_like ? "cursor" : "arbitrary");
        } else if (op < 64) {
            what = "untrack";
            if (!pins.empty()) {
                std::uniform_int_distribution<std::size_t> i(0, pins.size() - 1);
                const std::size_t k = i(rng);
                // The entry has to go along with the record: the list hands a returned record out
                // again, and a stale entry would then check someone else's pin.
                list.untrackPin(pins[k].pin);
                pins.erase(pins.begin() + static_cast<long>(k));
            }
        } else if (op < 82) {
            what = "scroll";
            std::uniform_int_distribution<std::int64_t> d(-300, 300);
            switch (pick(rng) % 5) {
            // The absolute value gives target rows 0 to 300, which can lie beyond the end of a
            // short list. The deltas below likewise run past both ends.
            case 0: list.scroll(Scroll::toRow(static_cast<std::uint64_t>(std::abs(d(rng))))); break;
            case 1: list.scroll(Scroll::deltaRow(d(rng))); break;
            case 2: list.scroll(Scroll::toPin(randomRow())); break;
            case 3: list.scroll(Scroll::toTop()); break;
            default: list.scroll(Scroll::toActive()); break;
            }
            // Scrolling is the one operation here that moves the viewport on purpose, so the
            // expected row is taken afresh.
            markViewport();
        } else if (op < 96) {
            what = "increaseCapacity";
            Node *n = randomNode();
            // Keep pages small enough for a long run.
            if (n->page().memory.size() > (std::size_t{4} << 20)) return;
            std::optional<PageList::IncreaseCapacity> field;
            // Values 0 to 3 select a field and 4 leaves it empty, so about one call in five names
            // no field.
            if (const int f = pick(rng) % 5; f < 4) field = static_cast<PageList::IncreaseCapacity>(f);
            auto grown = list.increaseCapacity(n, field);
            // Running out of space is an accepted answer for a page that cannot grow further. Any
            // other error fails the test, and the checks that follow apply after a refusal too.
            ASSERT_TRUE(grown.has_value() || grown.error() == Error::OutOfSpace);
        } else if (op < 98) {
            what = "enforce bytes";
            std::uniform_int_distribution<std::uint64_t> pages(0, 8);
            // The limit ranges from 0 to 8 standard pages. It applies to this one call, after
            // which the configured limit returns.
            list.limits.max_bytes = pages(rng) * std_page_size;
            PageList::Limits::enforce(list, LimitKind::bytes);
            list.limits.max_bytes = GetParam().max_bytes.value_or(PageList::Limits::unlimited);
        } else if (op < 99) {
            what = "enforce rows";
            std::uniform_int_distribution<std::uint64_t> rows(0, 2000);
            // Unlike the byte limit above, this one stays set, so later growth runs under it until
            // another draw replaces it.
            list.limits.max_rows = rows(rng);
            PageList::Limits::enforce(list, LimitKind::rows);
        } else {
            what = "eraseHistory";
            list.eraseHistory();
        }
    }

    // Gives a random cell (never column 0, which holds the row's id) a style, an extra codepoint
    // or a link, as printing would; a full page just refuses, as the screen would then grow it.
    void decorate() {
        // With one column there is no cell besides the id's, and the range from 1 to cols - 1
        // below would be empty.
        if (list.cols < 2) return;
        const Pin at = randomRow();
        auto &p = at.node->page();
        // The page's tables and strings are addressed by offsets from the start of its memory, so
        // the calls below need this base pointer.
        std::byte *base = p.memory.data();
        auto &row = p.getRow(at.y);
        std::uniform_int_distribution<std::uint16_t> col(1, list.cols - 1);
        auto &c = p.getCells(row)[col(rng)];
        std::uniform_int_distribution<unsigned> n(0, 40);
        switch (n(rng) % 3) {
        case 0:
            // Cells that already have a style are skipped, so no style id is overwritten. The
            // row's flag is set together with the cell's id and only after the style was added.
            if (!c.hasStyling()) {
                if (auto id = p.styles.add(base, paletteStyle(n(rng)))) {
                    c.setStyleId(*id);
                    row.setStyled(true);
                }
            }
            break;
        case 1:
            // The extra codepoint attaches to a base character, so an empty cell gets one first.
            // The additions, U+0300 to U+0328, are combining marks.
            if (c.codepoint() == 0) c.setCodepoint('g');
            (void)p.appendGrapheme(row, c, 0x300 + n(rng));
            break;
        default: {
            if (c.hyperlink()) break;
            const std::string uri = "https://example.org/" + std::to_string(n(rng));
            auto room = p.string_alloc.alloc<std::uint8_t>(base, uri.size());
            // Nothing has been taken from the page yet, so there is nothing to give back.
            if (!room) break;
            std::memcpy(base + room->offset, uri.data(), uri.size());
            quorvel::hyperlink::PageEntry entry;
            entry.uri = *room;
            auto id = p.hyperlink_set.add(base, entry, quorvel::hyperlink::Set{&p});
            if (!id) {
                // The set did not take the entry, so the string space allocated for it above has
                // to be returned here.
                entry.free(p);
                break;
            }
            (void)p.setHyperlink(row, c, *id);
            p.hyperlink_set.release(base, *id);
            break;
        }
        }
    }

    // The viewport's first row while it is pinned, to follow it through later operations.
    void markViewport() {
        // The old expectation is cleared first. A viewport that is not pinned leaves this empty,
        // and check then has no row to follow.
        viewport_id.reset();
        if (list.viewport == Viewport::pin) viewport_id = rowId(*list.viewport_pin);
    }

    // Compares the list with the expectations after a step. Validity comes first, because
    // everything after it walks the pages and reads rows through pins.
    void check(const std::string &what, int i) {
        ASSERT_TRUE(pageListIsValid(list)) << "after " << what << " at step " << i;
        // Rows come and go only at the ends, so the ids are consecutive.
        const std::uint32_t first_id = firstId();
        // If the first id is 216 and the last 500, the list must have 285 rows. A lost or doubled
        // row breaks this equation.
        ASSERT_EQ(last_id - first_id + 1, list.total_rows) << "after " << what << " at step " << i;
        ASSERT_EQ(rowId(*list.getBottomRight(Tag::screen)), last_id);

        for (auto it = pins.begin(); it != pins.end();) {
            // The garbage mark must match the row's fate both ways: a marked pin whose row still
            // exists fails, and so does an unmarked pin whose row is gone.
            const bool gone = it->id < first_id;
            if (it->pin->garbage) {
                ASSERT_TRUE(gone) << it->kind << " pin marked garbage while its row " << it->id << " exists, after "
                                  << what << " at step " << i;
                // Its owner would let it go or move it; a new one takes its place.
                list.untrackPin(it->pin);
                // erase returns the next entry, so the loop must continue without advancing again.
                it = pins.erase(it);
                continue;
            }
            ASSERT_FALSE(gone) << it->kind << " pin on removed row " << it->id << " not marked, after " << what
                               << " at step " << i;
            ASSERT_EQ(rowId(*it->pin), it->id) << it->kind << " pin left its row after " << what << " at step " << i;
            ASSERT_EQ(it->pin->x, it->x) << it->kind << " pin left its column after " << what << " at step " << i;
            ++it;
        }

        if (viewport_id) {
            if (*viewport_id < first_id) {
                // Its row was pruned or erased: the viewport shows the top of what is left, by
                // state or by a pin parked on the first row, or the active area.
                if (list.viewport == Viewport::pin) {
                    ASSERT_EQ(list.pointFromPin(Tag::screen, *list.viewport_pin)->coord.y, 0u)
                        << "after " << what << " at step " << i;
                }
            } else {
                // As long as its row exists, no operation other than a scroll may unpin the
                // viewport or move it to another row, even when pages in front of it are dropped.
                ASSERT_EQ(list.viewport, Viewport::pin) << "after " << what << " at step " << i;
                ASSERT_EQ(rowId(*list.viewport_pin), *viewport_id)
                    << "pinned viewport left its row after " << what << " at step " << i;
            }
            // A viewport parked on the first row is followed by that row's id from now on. If it
            // is no longer pinned, following stops.
            markViewport();
        }
    }

    // Declared before the list so that it is destroyed after it, since the list's memory comes
    // from here.
    FailingAllocator alloc;
    PageList list;
    std::mt19937 rng;
    std::uint32_t last_id = 0;
    std::vector<Tracked> pins;
    std::optional<std::uint32_t> viewport_id;
};

TEST_P(RandomOps, PinsStayOnTheirContent) {
    for (int i = 0; i < 1500; ++i) {
        std::string what;
        step(what);
        // A failed ASSERT only returns from the function it is in, so step and check cannot end
        // the test by themselves. Without these two checks the loop would go on with a broken
        // list.
        ASSERT_FALSE(HasFatalFailure()) << "in " << what << " at step " << i;
        check(what, i);
        ASSERT_FALSE(HasFatalFailure());
    }
    // Pins marked garbage were already untracked in check, so the entries left are live records,
    // each returned once.
    for (const Tracked &t : pins) list.untrackPin(t.pin);
    list.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.mismatchedFrees(), 0u);
}

// The configurations range from a byte limit of 1, where the built-in minimum decides, to no
// limits with a screen of 300 rows, taller than one 215-row page. The lambda turns each name into
// part of the test's name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Configs, RandomOps,
    ::testing::Values(Config{"small_byte_limit", cols_215_rows, 24, 1, std::nullopt, 1},
                      Config{"byte_limit_3_pages", cols_215_rows, 24, 3 * std_page_size, std::nullopt, 2},
                      Config{"row_limit", cols_80, 50, std::nullopt, 700, 3},
                      Config{"unlimited_tall", cols_215_rows, 300, std::nullopt, std::nullopt, 4},
                      Config{"narrow", 10, 5, 2 * std_page_size, 100, 5},
                      Config{"app_limits", cols_80, 24, 16'777'216, 10'000, 6}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vesk::test
