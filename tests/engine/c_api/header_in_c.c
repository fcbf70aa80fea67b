/* Compiled as strict C11: the exported header must need nothing of C++. The function below
   drives a terminal through the plain interface the way a C host would; callback options
   take the function pointer itself, which strict C passes through an integer. */
#include "quorvel.h"

#include <string.h>

static size_t replies;

static void countReply(QuorvelTerminal *terminal, void *userdata, const uint8_t *data, size_t len) {
    (void)terminal;
    (void)data;
    *(size_t *)userdata += len;
}

int vesk_c_host_round_trip(void) {
    QuorvelTerminal *terminal = NULL;
    if (quorvel_terminal_new(NULL, &terminal, 80, 24) != QUORVEL_SUCCESS) return 1;
    replies = 0;
    quorvel_terminal_set(terminal, QUORVEL_TERMINAL_OPT_USERDATA, &replies);
    quorvel_terminal_set(terminal, QUORVEL_TERMINAL_OPT_WRITE_PTY, (const void *)(uintptr_t)&countReply);
    const char *bytes = "hello\x1b[6n";
    quorvel_terminal_vt_write(terminal, (const uint8_t *)bytes, strlen(bytes));
    uint16_t cursor_x = 0;
    QuorvelGridRef ref;
    QuorvelPoint point = {QUORVEL_POINT_ACTIVE, 4, 0};
    int failures = 0;
    if (quorvel_terminal_get(terminal, QUORVEL_TERMINAL_DATA_CURSOR_X, &cursor_x) != QUORVEL_SUCCESS || cursor_x != 5)
        ++failures;
    if (quorvel_terminal_grid_ref(terminal, &ref, point) != QUORVEL_SUCCESS || ref.size != sizeof(QuorvelGridRef))
        ++failures;
    if (replies != strlen("\x1b[1;6R")) ++failures;
    quorvel_terminal_free(terminal);
    return failures;
}
