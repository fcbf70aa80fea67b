/*
 * Builds and transforms the pane tree by recursion: a leaf answers directly, and a split combines
 * the answers of its first and second side. Transformations leave the original untouched and
 * rebuild the splits they pass through with the same axis and id.
 */
#include "TerminalPaneLayout.h"

#include <algorithm>

namespace vesk {

TerminalPaneLayout TerminalPaneLayout::terminal(UUID session) { return TerminalPaneLayout(session); }

// The children become shared const nodes, so copying a split copies two pointers and not the
// subtrees, and no holder can alter them for another.
TerminalPaneLayout TerminalPaneLayout::split(TerminalSplitAxis axis, TerminalPaneLayout first,
                                             TerminalPaneLayout second, UUID id) {
    return TerminalPaneLayout(Split{axis, std::make_shared<const TerminalPaneLayout>(std::move(first)),
                                    std::make_shared<const TerminalPaneLayout>(std::move(second)), id});
}

std::optional<UUID> TerminalPaneLayout::terminalID() const {
    if (const auto *leaf = std::get_if<UUID>(&node_)) return *leaf;
    return std::nullopt;
}

void TerminalPaneLayout::collect(std::vector<UUID> &out) const {
    if (const auto *leaf = std::get_if<UUID>(&node_)) {
        out.push_back(*leaf);
    } else {
        const auto &s = std::get<Split>(node_);
        s.first->collect(out);
        s.second->collect(out);
    }
}

std::vector<UUID> TerminalPaneLayout::sessionIDs() const {
    std::vector<UUID> ids;
    collect(ids);
    return ids;
}

bool TerminalPaneLayout::contains(UUID session) const {
    const auto ids = sessionIDs();
    return std::find(ids.begin(), ids.end(), session) != ids.end();
}

// The replacement is not searched in turn, so it may contain `session` itself: replacing leaf A
// with a split of A and B divides that pane and ends there.
TerminalPaneLayout TerminalPaneLayout::replacing(UUID session, const TerminalPaneLayout &replacement) const {
    if (const auto *leaf = std::get_if<UUID>(&node_)) return *leaf == session ? replacement : *this;
    const auto &s = std::get<Split>(node_);
    return split(s.axis, s.first->replacing(session, replacement), s.second->replacing(session, replacement), s.id);
}

std::optional<TerminalPaneLayout> TerminalPaneLayout::removing(UUID session) const {
    if (const auto *leaf = std::get_if<UUID>(&node_)) {
        if (*leaf == session) return std::nullopt;
        return *this;
    }
    const auto &s = std::get<Split>(node_);
    auto first = s.first->removing(session);
    auto second = s.second->removing(session);
    // Removing B from split(A, split(B, C)) makes the inner split return just C; the outer one
    // keeps its id and now holds A and C, while the inner id disappears.
    if (first && second) return split(s.axis, std::move(*first), std::move(*second), s.id);
    if (first) return first;
    // Also covers both sides being gone: second is empty then, and the parent sees this whole
    // subtree as removed.
    return second;
}

// Both ids are exchanged in one pass. Two calls of replacing, a to b and then b to a, would leave
// every affected leaf showing a.
TerminalPaneLayout TerminalPaneLayout::swapping(UUID a, UUID b) const {
    if (const auto *leaf = std::get_if<UUID>(&node_)) {
        if (*leaf == a) return terminal(b);
        if (*leaf == b) return terminal(a);
        return *this;
    }
    const auto &s = std::get<Split>(node_);
    return split(s.axis, s.first->swapping(a, b), s.second->swapping(a, b), s.id);
}

bool operator==(const TerminalPaneLayout &a, const TerminalPaneLayout &b) {
    const auto *leafA = std::get_if<UUID>(&a.node_);
    const auto *leafB = std::get_if<UUID>(&b.node_);
    // A leaf never equals a split. Past this line both nodes are splits, so std::get cannot throw.
    if (leafA || leafB) return leafA && leafB && *leafA == *leafB;
    const auto &sa = std::get<TerminalPaneLayout::Split>(a.node_);
    const auto &sb = std::get<TerminalPaneLayout::Split>(b.node_);
    // The children are dereferenced because comparing the shared pointers would compare addresses,
    // and equal trees built separately would differ.
    return sa.axis == sb.axis && sa.id == sb.id && *sa.first == *sb.first && *sa.second == *sb.second;
}

} // namespace vesk
