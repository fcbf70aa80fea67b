// Grid references and selections: how the host names cells, and how a selection enters and
// leaves the terminal.

#include "lib/panic.h"
#include "terminal/c/terminal.h"

using quorvel::page_list::PageList;

namespace quorvel::c::terminal {

QuorvelGridRef gridRefOf(const PageList::Pin &pin) {
    return QuorvelGridRef{sizeof(QuorvelGridRef), pin.node, pin.x, pin.y};
}

PageList::Pin pinOf(const QuorvelGridRef &ref) {
    return PageList::Pin{static_cast<PageList::Node *>(ref.node), ref.y, ref.x, false};
}

QuorvelSelection selectionRecordOf(const selection::Selection &sel) {
    QuorvelSelection out{};
    out.size = sizeof(QuorvelSelection);
    out.start = gridRefOf(sel.start());
    out.end = gridRefOf(sel.end());
    out.rectangle = sel.rectangle;
    return out;
}

QuorvelResult setSelection(quorvel::terminal::Terminal &t, const QuorvelSelection *value) {
    screen::Screen &s = t.screen();
    if (!value) {
        s.clearSelection();
        return QUORVEL_SUCCESS;
    }
    if (!value->start.node || !value->end.node) return QUORVEL_INVALID_VALUE;
    // The screen tracks both pins before it lets the old ones go, so a refused pin leaves the
    // previous selection as it was.
    const auto sel = selection::Selection::init(pinOf(value->start), pinOf(value->end), value->rectangle);
    if (auto r = s.select(sel); !r) return QUORVEL_OUT_OF_MEMORY;
    return QUORVEL_SUCCESS;
}

} // namespace quorvel::c::terminal

extern "C" QuorvelResult quorvel_terminal_grid_ref(QuorvelTerminal *handle, QuorvelGridRef *out, QuorvelPoint point) {
    if (!handle) return QUORVEL_INVALID_VALUE;
    QUORVEL_ASSERT(point.space <= 3);
    const PageList &list = handle->terminal->screen().page_list;
    if (point.x >= list.cols) return QUORVEL_INVALID_VALUE;
    const PageList::Pin top = list.getTopLeft(static_cast<quorvel::point::Tag>(point.space));
    const PageList::PinMove moved = top.downOverflow(point.y);
    if (moved.tag == PageList::PinMove::Tag::overflow) return QUORVEL_INVALID_VALUE;
    if (point.x >= moved.pin.node->page().size.cols) return QUORVEL_INVALID_VALUE;
    if (!out) return QUORVEL_SUCCESS;
    PageList::Pin pin = moved.pin;
    pin.x = point.x;
    *out = quorvel::c::terminal::gridRefOf(pin);
    return QUORVEL_SUCCESS;
}
