/*
 * Runs a fixed mix of checksum, sorting and hashing work and folds the results into one 32-bit
 * value that depends on both the round count and the order of steps. One generator state passes
 * through every step and on into the next round, so adding, dropping or reordering a draw changes
 * all later data. The buffers are shared statics that each round refills, so two calls must not
 * overlap.
 */
#include "bench/peer/work.h"

namespace peer {

namespace {

constexpr uint32_t BYTES = 16384;  // the data every round works on
constexpr uint32_t BITWISE = 2048; // of them, CRC'd bit by bit
constexpr uint32_t HEAP = 2048;    // words heap-sorted
constexpr uint32_t INSERT = 256;   // words insertion-sorted
constexpr uint32_t SLOTS = 4096;   // hash table slots, a power of two
constexpr uint32_t KEYS = 3072;    // keys inserted, then looked up twice

uint8_t data[BYTES];
uint32_t words[HEAP];
uint32_t crc_table[256];
uint32_t slot_key[SLOTS];
uint32_t slot_value[SLOTS];

// The state must not be zero, since shifts and xors would keep it zero for good.
uint32_t xorshift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

constexpr uint32_t CRC_POLY = 0xEDB88320u; // CRC-32, reflected

uint32_t crc_bitwise(const uint8_t* p, uint32_t n) {
    uint32_t crc = ~0u;
    for (uint32_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The subtraction turns the low bit into a mask, all ones or zero, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (CRC_POLY & (0u - (crc & 1)));
    }
    return ~crc;
}

void build_crc_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ CRC_POLY : c >> 1;
        crc_table[i] = c;
    }
}

uint32_t crc_by_table(const uint8_t* p, uint32_t n) {
    uint32_t crc = ~0u;
    // One lookup replaces eight single-bit steps, so this matches crc_bitwise on equal input,
    // provided build_crc_table has run.
    for (uint32_t i = 0; i < n; ++i) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void sift_down(uint32_t* a, uint32_t root, uint32_t n) {
    for (;;) {
        uint32_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && a[child] < a[child + 1]) ++child;
        if (a[root] >= a[child]) return;
        const uint32_t t = a[root];
        a[root] = a[child];
        a[child] = t;
        root = child;
    }
}

void heap_sort(uint32_t* a, uint32_t n) {
    // Starts at the last node with a child, index 1023 for 2048 words; testing before the
    // decrement lets the unsigned index reach 0 and stop.
    for (uint32_t i = n / 2; i-- > 0;) sift_down(a, i, n);
    for (uint32_t end = n; end-- > 1;) {
        const uint32_t t = a[0];
        a[0] = a[end];
        a[end] = t;
        sift_down(a, 0, end);
    }
}

void insertion_sort(uint32_t* a, uint32_t n) {
    for (uint32_t i = 1; i < n; ++i) {
        const uint32_t v = a[i];
        uint32_t j = i;
        for (; j > 0 && a[j - 1] > v; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// Position-weighted, so that a sort that misplaces a word changes it.
uint32_t fold(const uint32_t* a, uint32_t n) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ a[i]) * 0x01000193u + i;
    return h;
}

uint32_t mix(uint32_t k) {
    k ^= k >> 16;
    k *= 0x85EBCA6Bu;
    k ^= k >> 13;
    k *= 0xC2B2AE35u;
    k ^= k >> 16;
    return k;
}

// Open addressing with linear probing; key 0 marks a free slot.
uint32_t hash_table(uint32_t& seed) {
    // Clearing the keys is enough, because a value is read only where its key matches.
    for (uint32_t i = 0; i < SLOTS; ++i) slot_key[i] = 0;
    for (uint32_t i = 0; i < KEYS; ++i) {
        // Setting the low bit keeps a key from being 0, the free mark. With 3072 keys in 4096
        // slots a free slot remains, so probing ends.
        const uint32_t key = xorshift(seed) | 1;
        uint32_t s = mix(key) & (SLOTS - 1);
        while (slot_key[s] != 0 && slot_key[s] != key) s = (s + 1) & (SLOTS - 1);
        slot_key[s] = key;
        slot_value[s] = i;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 2 * KEYS; ++i) {
        // Odd turns take a key from the table, possibly 0 from a free slot, which then counts as a
        // miss.
        const uint32_t key = (i & 1) ? slot_key[(i * 7) & (SLOTS - 1)] : (i * 2654435761u) | 1;
        uint32_t s = mix(key) & (SLOTS - 1);
        while (slot_key[s] != 0 && slot_key[s] != key) s = (s + 1) & (SLOTS - 1);
        sum = sum * 31 + (slot_key[s] == key && key != 0 ? slot_value[s] : 0xFFFFFFFFu);
    }
    return sum;
}

} // namespace

uint32_t work(uint32_t rounds) {
    build_crc_table();
    uint32_t sum = 0, seed = 0x2545F491u;
    for (uint32_t r = 0; r < rounds; ++r) {
        for (uint32_t i = 0; i < BYTES; ++i) data[i] = static_cast<uint8_t>(xorshift(seed) >> 24);
        // Multiplying before each addition makes the order of the partial results matter.
        sum = sum * 3 + crc_bitwise(data, BITWISE);
        sum = sum * 3 + crc_by_table(data, BYTES);
        for (uint32_t i = 0; i < HEAP; ++i) words[i] = xorshift(seed);
        heap_sort(words, HEAP);
        sum = sum * 3 + fold(words, HEAP);
        for (uint32_t i = 0; i < INSERT; ++i) words[i] = xorshift(seed);
        insertion_sort(words, INSERT);
        sum = sum * 3 + fold(words, INSERT);
        sum = sum * 3 + hash_table(seed);
    }
    return sum;
}

} // namespace peer
