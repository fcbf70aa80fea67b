#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

void Handler::kittyDnd(const osc::ProtocolCommand &) {}

} // namespace quorvel::stream_terminal
