#pragma once

// The host's style record, written whole: the cursor's pen and every render-state cell use it.

#include "quorvel.h"
#include "terminal/style.h"

namespace quorvel::c {

QuorvelStyle styleRecordOf(const style::Style &style);

} // namespace quorvel::c
