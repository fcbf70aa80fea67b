#pragma once

// Pages and terminals built from text for the search tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "terminal/c/terminal.h"
#include "terminal/page_list.h"
#include "terminal/search/highlight.h"

namespace vesk::test::search {

using quorvel::page_list::PageList;
using quorvel::search::highlight::Flattened;

// One page outside any list, rows given as ASCII text. A row ending in '\\' is soft-wrapped
// (the backslash is not written) and the next row is its continuation.
class FakePage {
public:
    FakePage(std::initializer_list<std::string_view> rows, std::uint16_t cols, std::uint64_t serial);
    ~FakePage();
    FakePage(const FakePage &) = delete;
    FakePage &operator=(const FakePage &) = delete;

    PageList::Node *node() { return &node_; }

private:
    PageList::Node node_;
};

// A terminal behind the engine interface, written as a program would.
class Term {
public:
    Term(std::uint16_t cols, std::uint16_t rows, const QuorvelAllocator *alloc = nullptr);
    ~Term();
    Term(const Term &) = delete;
    Term &operator=(const Term &) = delete;

    void write(std::string_view bytes) const;
    // Lines of text each followed by CR LF.
    void lines(std::initializer_list<std::string_view> text) const;
    QuorvelTerminal *handle() const { return handle_; }
    quorvel::terminal::Terminal &terminal() const { return *handle_->terminal; }
    PageList &list() const { return terminal().screen().page_list; }
    // Frees the terminal now (the destructor then does nothing).
    void free();

private:
    QuorvelTerminal *handle_ = nullptr;
};

// The text a match covers, read from its cells: rows joined with '\n' unless soft-wrapped.
std::string matchText(const Flattened &m);
// The screen row of the match's first cell, counted from the top of the list, and its column.
std::uint64_t screenRow(const PageList &list, const PageList::Pin &pin);

} // namespace vesk::test::search
