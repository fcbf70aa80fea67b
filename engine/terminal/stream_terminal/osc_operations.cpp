// The OSC commands beyond titles, the working directory and hyperlinks.

#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

void Handler::oscOperation(const osc::Command &) {}

} // namespace quorvel::stream_terminal
