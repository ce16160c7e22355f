// What the compiler may call in a module built without a C library: the
// memory primitives (lowered to the bulk-memory instructions, so none of them
// calls itself) and the handler of a pure virtual call, which cannot happen
// in a finished object and traps if it ever does.
#include <stddef.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    __builtin_memcpy(dst, src, n);
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    __builtin_memmove(dst, src, n);
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    __builtin_memset(dst, value, n);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

void __cxa_pure_virtual() {
    __builtin_trap();
}

} // extern "C"
