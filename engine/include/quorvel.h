/* The terminal engine's exported interface: plain functions on opaque handles. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's allocator. The engine keeps the pointer, never a copy, so the record and its
   table must outlive every object created with it. `alignment` is log2 of the byte alignment. */
typedef struct QuorvelAllocatorVtable {
    void *(*alloc)(void *ctx, size_t len, uint8_t alignment, uintptr_t return_address);
    bool (*resize)(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len,
                   uintptr_t return_address);
    void *(*remap)(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len,
                   uintptr_t return_address);
    void (*free)(void *ctx, void *memory, size_t len, uint8_t alignment, uintptr_t return_address);
} QuorvelAllocatorVtable;

typedef struct QuorvelAllocator {
    void *ctx;
    const QuorvelAllocatorVtable *vtable;
} QuorvelAllocator;

typedef int32_t QuorvelResult;
enum {
    QUORVEL_SUCCESS = 0,
    QUORVEL_OUT_OF_MEMORY = -1,
    QUORVEL_INVALID_VALUE = -2,
    QUORVEL_OUT_OF_SPACE = -3,
    QUORVEL_NO_VALUE = -4,
};

typedef struct QuorvelString {
    const uint8_t *ptr;
    size_t len;
} QuorvelString;

#ifdef __cplusplus
}
#endif

#endif
