#pragma once

// The pane tree of a tab: leaves show sessions, inner nodes split two subtrees side by side
// (columns) or stacked (rows). A value: every change builds new nodes and shares the rest.
// A split keeps its id through every transformation, so views can key divider positions
// by it; the tree itself holds no sizes.

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Platform/UUID.h"

namespace vesk {

enum class TerminalSplitAxis {
    columns, // first on the left, second on the right: "Split Right"
    rows,    // first on top, second below: "Split Down"
};

class TerminalPaneLayout {
public:
    struct Split {
        TerminalSplitAxis axis;
        std::shared_ptr<const TerminalPaneLayout> first;
        std::shared_ptr<const TerminalPaneLayout> second;
        UUID id;
    };

    static TerminalPaneLayout terminal(UUID session);
    static TerminalPaneLayout split(TerminalSplitAxis axis, TerminalPaneLayout first, TerminalPaneLayout second,
                                    UUID id);

    // The session of a leaf; none for a split.
    std::optional<UUID> terminalID() const;
    // The node of a split; nullptr for a leaf.
    const Split *splitNode() const { return std::get_if<Split>(&node_); }

    // Leaf ids left to right, top to bottom.
    std::vector<UUID> sessionIDs() const;
    bool contains(UUID session) const;
    // Every leaf showing `session` becomes `replacement`.
    TerminalPaneLayout replacing(UUID session, const TerminalPaneLayout &replacement) const;
    // The tree without that leaf; a split left with one side collapses into it; none when
    // nothing is left.
    std::optional<TerminalPaneLayout> removing(UUID session) const;
    // Leaves of `a` show `b` and leaves of `b` show `a`.
    TerminalPaneLayout swapping(UUID a, UUID b) const;

    friend bool operator==(const TerminalPaneLayout &a, const TerminalPaneLayout &b);

private:
    explicit TerminalPaneLayout(std::variant<UUID, Split> node) : node_(std::move(node)) {}
    void collect(std::vector<UUID> &out) const;

    std::variant<UUID, Split> node_;
};

} // namespace vesk
