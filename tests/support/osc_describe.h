#pragma once

#include <string>

#include "terminal/osc/command.h"

namespace vesk::test {

// One line naming the command and its payload: "change_window_title t",
// "color_operation osc_4 set palette 1 rgb(255,0,0) bel", "unknown 01;x truncated bel".
std::string describe(const quorvel::osc::Command &command);

} // namespace vesk::test
