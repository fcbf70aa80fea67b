#pragma once

#include <cstddef>

#include "lib/allocator.h"

namespace quorvel::apc::glyph {

// The glyphs a program registered through the APC glyph protocol. The protocol itself is not
// built yet, so nothing is ever registered; the terminal already owns the glossary and empties
// it at full reset and destruction.
class Glossary {
public:
    std::size_t count() const { return 0; }

    // Removes every glyph and frees the glossary's memory.
    void clearAndFree(lib::Allocator) {}
};

} // namespace quorvel::apc::glyph
