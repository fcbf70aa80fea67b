// Moving the viewport through the history, scrolling the screen's content into history, and
// erasing the history.

#include "lib/panic.h"
#include "terminal/page_list.h"
#include "terminal/page_list_internal.h"

namespace quorvel::page_list {

using namespace detail;

// Active is tested before top, so in a list without history the first row, which is also the top
// of the active area, gives active. A new pin arrives without its row number, so the cached offset
// is dropped.
void PageList::placeViewport(Pin p) {
    if (pinIsActive(p)) {
        viewport = Viewport::active;
    } else if (p.node == first && p.y == 0) {
        viewport = Viewport::top;
    } else {
        *viewport_pin = p;
        viewport = Viewport::pin;
        viewport_pin_row_offset.reset();
    }
}

void PageList::scroll(Scroll request) {
    // Without history there is nothing to scroll to.
    if (limits.max_bytes == 0) {
        viewport = Viewport::active;
        return;
    }
    switch (request.tag) {
    case Scroll::Tag::active: viewport = Viewport::active; return;
    case Scroll::Tag::top: viewport = Viewport::top; return;
    case Scroll::Tag::row: scrollToRow(request.row); return;
    case Scroll::Tag::delta_row: scrollDeltaRow(request.delta); return;
    case Scroll::Tag::delta_prompt: scrollDeltaPrompt(request.delta); return;
    case Scroll::Tag::pin: placeViewport(request.pin_value); return;
    }
}

void PageList::scrollToRow(std::uint64_t v) {
    if (v == 0) {
        viewport = Viewport::top;
        return;
    }
    // The active area starts at row total_rows - rows: with 1000 rows and a 24-row screen, 976 and
    // above give active, and 975 is the last row that gets a pin.
    if (v >= total_rows - rows) {
        viewport = Viewport::active;
        return;
    }
    // The offset counts only while the viewport is a pin, because switching to top or active can
    // leave an old value behind.
    if (viewport == Viewport::pin && viewport_pin_row_offset) {
        const std::uint64_t o = *viewport_pin_row_offset;
        // Both are below total_rows, which a list cannot make reach 2^63.
        scrollDeltaRow(static_cast<std::int64_t>(v) - static_cast<std::int64_t>(o));
        return;
    }
    // Here v lies below the top and above the active area, so the pin is set directly;
    // placeViewport would drop the offset just stored.
    viewport_pin_row_offset = v;
    viewport = Viewport::pin;
    // Walk from whichever end is nearer.
    Pin p;
    if (v < total_rows / 2) {
        std::uint64_t rem = v;
        Node *n = first;
        // rem is an index, hence >=: with 100-row pages, v = 100 is row 0 of the second page.
        while (rem >= usedRows(n)) {
            rem -= usedRows(n);
            n = n->next;
            QUORVEL_ASSERT(n != nullptr);
        }
        p = Pin{n, static_cast<std::uint16_t>(rem), 0, false};
    } else {
        // Here rem is a count of rows from v to the end, v included, hence the plain > below. With
        // 100 rows, a last page of 40 and v = 70, rem is 30 and y is 10.
        std::uint64_t rem = total_rows - v;
        Node *n = last;
        while (rem > usedRows(n)) {
            rem -= usedRows(n);
            n = n->prev;
            QUORVEL_ASSERT(n != nullptr);
        }
        p = Pin{n, static_cast<std::uint16_t>(usedRows(n) - rem), 0, false};
    }
    *viewport_pin = p;
}

void PageList::scrollDeltaRow(std::int64_t d) {
    const std::uint64_t n = magnitude(d);
    switch (viewport) {
    case Viewport::active:
        if (d >= 0) return;
        placeViewport(activeTopLeft().upOverflow(n).pin);
        return;
    case Viewport::top:
        if (d <= 0) return;
        placeViewport(Pin{first, 0, 0, false}.downOverflow(n).pin);
        return;
    case Viewport::pin:
        if (d == 0) return;
        if (d > 0) {
            const PinMove m = viewport_pin->downOverflow(n);
            if (m.tag == PinMove::Tag::overflow || pinIsActive(m.pin)) {
                viewport = Viewport::active;
                viewport_pin_row_offset.reset();
                return;
            }
            *viewport_pin = m.pin;
            // Keeping the offset in step lets scrollToRow go on using deltas: from 120, a request
            // for row 150 moves 30 down and leaves 150 here.
            if (viewport_pin_row_offset) *viewport_pin_row_offset += n;
        } else {
            const PinMove m = viewport_pin->upOverflow(n);
            if (m.tag == PinMove::Tag::overflow) {
                viewport = Viewport::top;
                viewport_pin_row_offset.reset();
                return;
            }
            *viewport_pin = m.pin;
            if (viewport_pin_row_offset) *viewport_pin_row_offset -= n;
        }
        return;
    }
}

void PageList::scrollDeltaPrompt(std::int64_t d) {
    if (d == 0) return;
    const Pin s = getTopLeft(point::Tag::viewport);
    std::optional<Pin> start;
    if (d > 0) {
        start = s.down(1);
        if (!start) return;
        // Starting on a prompt: its continuation rows are part of it, not the next prompt.
        if (semanticPrompt(s) != 0) {
            while (semanticPrompt(*start) == 2) {
                auto below = start->down(1);
                if (!below) break;
                start = below;
            }
        }
    } else {
        // Starting one row up keeps a prompt on the viewport's own top row from being found again.
        start = s.up(1);
        if (!start) return;
    }

    PromptIterator it = promptIterator(*start, std::nullopt, d > 0 ? Direction::right_down : Direction::left_up);
    std::optional<Pin> found;
    // When fewer prompts exist than asked for, the furthest one found is used; with none the
    // viewport stays put.
    for (std::uint64_t i = 0, n = magnitude(d); i < n; ++i) {
        auto next = it.next();
        if (!next) break;
        found = next;
    }
    if (!found) return;
    if (pinIsActive(*found)) {
        viewport = Viewport::active;
        viewport_pin_row_offset.reset();
        return;
    }
    *viewport_pin = Pin{found->node, found->y, 0, false};
    viewport = Viewport::pin;
    viewport_pin_row_offset.reset();
}

Result<void> PageList::scrollClear() {
    // Blank rows at the bottom of the list, counted up to the first row with content.
    std::uint64_t blank = 0;
    bool content = false;
    for (Node *n = last; n && !content && blank < rows; n = n->prev) {
        const page::Page &p = n->page();
        for (std::uint16_t y = p.size.rows; y-- > 0;) {
            if (rowHasContent(p, p.getRow(y), cols)) {
                content = true;
                break;
            }
            if (++blank >= rows) break;
        }
    }
    // Nothing is pushed up when the screen is blank throughout.
    if (!content || blank >= rows) return {};
    // Only the missing blank rows are added: on a 24-row screen with 4 blank at the bottom, 20
    // grows put the last content row just above the active area.
    for (std::uint64_t i = blank; i < rows; ++i) {
        if (auto grown = grow(); !grown) return fail(grown.error());
    }
    return {};
}

void PageList::eraseHistory() {
    PageIterator it = pageIterator(Direction::right_down, point::Point::history(0, 0));
    std::uint64_t erased = 0;
    while (auto chunk = it.next()) {
        Node *n = chunk->node;
        page::Page &p = n->restore();
        const std::uint16_t used = p.size.rows;
        if (chunk->start == 0 && chunk->end == used) {
            erased += used;
            // Pins are marked before erasePage, while their node can still be compared with n.
            tracked_pins.forEach([&](Pin *pin) {
                if (pin->node == n) pin->garbage = true;
            });
            erasePage(n);
            continue;
        }

        // The page that holds the active area's top row: keep its active rows, moved to the top.
        QUORVEL_ASSERT(chunk->start == 0);
        const std::uint16_t e = chunk->end;
        n->serial = page_serial++;
        // Swapping in ascending order keeps the active rows in order and collects the history rows
        // at the end, even when the two ranges overlap. With used = 100 and e = 30, rows 30-99
        // land on 0-69 and the history on 70-99.
        for (std::uint16_t i = 0; i < used - e; ++i) {
            swapRows(p, i, static_cast<std::uint16_t>(i + e));
            markRowDirty(p.getRow(i));
        }
        // The history rows give up their links and other references while size.rows still covers
        // them; shrinking first would leave those references held by rows outside the page.
        p.clearHyperlinks(used - e, used, 0, p.size.cols);
        for (std::uint16_t y = used - e; y < used; ++y) resetRow(p, y);
        // Pins follow their rows: with e = 30, y = 45 becomes 15, while y = 10 lost its row and
        // goes to the top left as garbage.
        tracked_pins.forEach([&](Pin *pin) {
            if (pin->node != n) return;
            if (pin->y < e) {
                pin->y = 0;
                pin->x = 0;
                pin->garbage = true;
            } else {
                pin->y = static_cast<std::uint16_t>(pin->y - e);
            }
        });
        p.size.rows = static_cast<std::uint16_t>(used - e);
        erased += e;
    }
    total_rows -= erased;
    fixupViewport(erased);
}

} // namespace quorvel::page_list
