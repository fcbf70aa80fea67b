#pragma once

// The application's menus as plain data: one tree, built once, from which every host window's
// menu bar is made. Items carry what the menu bar shows and sends (title, action, key
// equivalent with its modifier mask, target) and nothing of any toolkit, so the shortcut rules
// are kept and tested here.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Defined by the application: the receiver of an item's action. The model only carries it.
class Responder;

// Key-equivalent modifier masks, one bit per modifier key.
struct MenuModifierMask {
    static constexpr std::uint32_t shift = 0x20000;
    static constexpr std::uint32_t control = 0x40000;
    static constexpr std::uint32_t option = 0x80000;
    static constexpr std::uint32_t command = 0x100000;
};

struct Menu;

struct MenuItem {
    std::string title;
    // The selector the item sends ("copy:"); empty for none.
    std::string action;
    // Empty for none.
    std::string keyEquivalent;
    std::uint32_t modifierMask = MenuModifierMask::command;
    // Null: the action travels along the responder chain.
    Responder *target = nullptr;
    std::string identifier;
    bool isSeparator = false;
    // A hidden item is never shown; it still answers its key equivalent when allowed to.
    bool hidden = false;
    bool allowsKeyEquivalentWhenHidden = false;
    std::optional<std::string> representedObject;
    // Shown as a check mark.
    bool state = false;
    std::string toolTip;
    std::shared_ptr<Menu> submenu;

    static std::shared_ptr<MenuItem> make(std::string title, std::string action = {}, std::string keyEquivalent = {},
                                          Responder *target = nullptr);
    static std::shared_ptr<MenuItem> separator();
};

struct Menu {
    explicit Menu(std::string title = {}) : title(std::move(title)) {}

    std::string title;
    std::vector<std::shared_ptr<MenuItem>> items;

    MenuItem &add(std::shared_ptr<MenuItem> item);
    // At `index`, clamped to the end.
    MenuItem &insert(std::shared_ptr<MenuItem> item, std::size_t index);
    // The index of the first item with that title, if any.
    std::optional<std::size_t> indexOfItem(std::string_view title) const;
    // The first item (of this menu only) with that title, or null.
    MenuItem *item(std::string_view title) const;
};

} // namespace vesk
