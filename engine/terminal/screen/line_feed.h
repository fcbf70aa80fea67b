#pragma once

// The line feed into the history without a call: the end of every line of scrolling text.

#include "terminal/screen.h"

namespace quorvel::screen {

// The cursor onto the row below its own on the same page, the new row marked dirty. The pin
// moves by index, as the pin walk's first case would move it.
inline void cursorToRowBelowOnPage(Screen &s, page::Page &page) {
    PageList::Pin &pin = *s.cursor.pin;
    ++pin.y;
    pin.garbage = false;
    page::Row &row = page.getRow(pin.y);
    row.setDirty(true);
    s.cursor.row = &row;
    s.cursor.cell = &page.getCells(row)[pin.x];
}

// cursorScrollAbove for a cursor on the last row of a screen with history. Inline where the
// row below goes into the last page's room within both limits and the pen has no background
// to fill it with; everything else is cursorScrollAbove's.
inline Result<void> lineFeedIntoHistory(Screen &s) {
    Screen::Cursor &c = s.cursor;
    PageList &list = s.page_list;
    QUORVEL_ASSERT(c.y + 1 == list.rows && !s.no_scrollback);
    Node *const last = list.last;
    if (c.pin->node != last || !list.growStaysInLastPage() || c.style.bg_color.kind != style::Color::Kind::none)
        return s.cursorScrollAbove();
    c.row->setDirty(true);
    ++s.images.image_generation;
    list.addRowToLastPage();
    cursorToRowBelowOnPage(s, last->data);
    return {};
}

} // namespace quorvel::screen
