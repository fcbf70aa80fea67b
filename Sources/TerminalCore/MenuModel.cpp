/*
 * Builds menu items and keeps them in an ordered list that can be extended and searched by title.
 * Items are held through shared pointers, so a caller may keep one that is also in a menu.
 */
#include "TerminalCore/MenuModel.h"

#include <algorithm>

namespace vesk {

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::string action, std::string keyEquivalent,
                                         Responder *target) {
    auto item = std::make_shared<MenuItem>();
    item->title = std::move(title);
    item->action = std::move(action);
    item->keyEquivalent = std::move(keyEquivalent);
    item->target = target;
    return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>();
    item->isSeparator = true;
    item->modifierMask = 0;
    return item;
}

MenuItem &Menu::add(std::shared_ptr<MenuItem> item) {
    items.push_back(std::move(item));
    // The item must not be null. The reference is to the item itself, not the list slot, so it
    // survives later growth of the list.
    return *items.back();
}

MenuItem &Menu::insert(std::shared_ptr<MenuItem> item, std::size_t index) {
    // An index past the end appends: 9 in a menu of three becomes 3.
    index = std::min(index, items.size());
    auto it = items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return **it;
}

std::optional<std::size_t> Menu::indexOfItem(std::string_view title) const {
    // Separators are skipped so that a search for an empty title cannot match one. Among equal
    // titles the first wins.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!items[i]->isSeparator && items[i]->title == title) return i;
    return std::nullopt;
}

MenuItem *Menu::item(std::string_view title) const {
    const auto index = indexOfItem(title);
    return index ? items[*index].get() : nullptr;
}

} // namespace vesk
