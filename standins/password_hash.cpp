// PBKDF2-HMAC-SHA256 (FIPS 180-4, RFC 2104, RFC 8018) over caller-owned state, wiped when done.
#include "password_hash.h"

namespace {

enum : size_t {
    BLOCK_BYTES = 64,
    DIGEST_BYTES = 32,
};

// The message schedule lives here too, not on the stack of each round: it holds the block's words, and
// the first block hashed is the password's padded key.
struct Sha256 {
    uint32_t state[8];
    uint32_t schedule[64];
    uint8_t block[BLOCK_BYTES];
    size_t used;
    uint64_t length;
};

const uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

uint32_t Rotate(uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

void Compress(Sha256* sha)
{
    uint32_t* w = sha->schedule;
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(sha->block[4 * i]) << 24 | static_cast<uint32_t>(sha->block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(sha->block[4 * i + 2]) << 8 | sha->block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = sha->state[0], b = sha->state[1], c = sha->state[2], d = sha->state[3];
    uint32_t e = sha->state[4], f = sha->state[5], g = sha->state[6], h = sha->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[i] +
                      w[i];
        uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    sha->state[0] += a;
    sha->state[1] += b;
    sha->state[2] += c;
    sha->state[3] += d;
    sha->state[4] += e;
    sha->state[5] += f;
    sha->state[6] += g;
    sha->state[7] += h;
}

void Start(Sha256* sha)
{
    static const uint32_t initial[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    for (int i = 0; i < 8; ++i)
        sha->state[i] = initial[i];
    sha->used = 0;
    sha->length = 0;
}

void Add(Sha256* sha, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        sha->block[sha->used++] = bytes[i];
        if (sha->used == BLOCK_BYTES) {
            Compress(sha);
            sha->used = 0;
        }
    }
    sha->length += count;
}

void Finish(Sha256* sha, uint8_t digest[DIGEST_BYTES])
{
    uint64_t bits = sha->length * 8;
    static const uint8_t marker = 0x80, zero = 0;
    Add(sha, &marker, 1);
    while (sha->used != BLOCK_BYTES - 8)
        Add(sha, &zero, 1);
    for (int i = 7; i >= 0; --i) {
        uint8_t byte = static_cast<uint8_t>(bits >> (8 * i));
        Add(sha, &byte, 1);
    }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(sha->state[i] >> (24 - 8 * j));
}

// Everything the derivation holds, in one record so that one wipe reaches all of it.
struct Derivation {
    uint8_t key[BLOCK_BYTES];  // the HMAC key, padded, then xored with each pad in turn
    Sha256 inner;              // after the key xored with the inner pad
    Sha256 outer;              // after the key xored with the outer pad
    Sha256 work;
    uint8_t u[DIGEST_BYTES];
    uint8_t t[DIGEST_BYTES];
};

// HMAC(key, message) from the two keyed states, into `out` (which may be `message`).
void Mac(Derivation* d, const uint8_t* message, size_t count, uint8_t out[DIGEST_BYTES])
{
    d->work = d->inner;
    Add(&d->work, message, count);
    Finish(&d->work, out);
    d->work = d->outer;
    Add(&d->work, out, DIGEST_BYTES);
    Finish(&d->work, out);
}

}  // namespace

void WipeBytes(void* bytes, size_t count)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i)
        p[i] = 0;
}

void DerivePasswordHash(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                        uint32_t iterations, uint8_t hash[PASSWORD_HASH_BYTES])
{
    Derivation d = {};
    // A key longer than a block is hashed first, as HMAC asks.
    if (passwordLength > BLOCK_BYTES) {
        Start(&d.work);
        Add(&d.work, password, passwordLength);
        Finish(&d.work, d.key);
    } else {
        for (size_t i = 0; i < passwordLength; ++i)
            d.key[i] = password[i];
    }
    for (size_t i = 0; i < BLOCK_BYTES; ++i)
        d.key[i] ^= 0x36;
    Start(&d.inner);
    Add(&d.inner, d.key, BLOCK_BYTES);
    for (size_t i = 0; i < BLOCK_BYTES; ++i)
        d.key[i] ^= 0x36 ^ 0x5c;
    Start(&d.outer);
    Add(&d.outer, d.key, BLOCK_BYTES);

    // The first block only: U1 = HMAC(salt || INT(1)), then each U the HMAC of the one before, all xored.
    static const uint8_t blockIndex[4] = { 0, 0, 0, 1 };
    d.work = d.inner;
    Add(&d.work, salt, saltLength);
    Add(&d.work, blockIndex, sizeof blockIndex);
    Finish(&d.work, d.u);
    d.work = d.outer;
    Add(&d.work, d.u, DIGEST_BYTES);
    Finish(&d.work, d.u);
    for (size_t i = 0; i < DIGEST_BYTES; ++i)
        d.t[i] = d.u[i];
    for (uint32_t round = 1; round < iterations; ++round) {
        Mac(&d, d.u, DIGEST_BYTES, d.u);
        for (size_t i = 0; i < DIGEST_BYTES; ++i)
            d.t[i] ^= d.u[i];
    }
    for (size_t i = 0; i < PASSWORD_HASH_BYTES; ++i)
        hash[i] = d.t[i];
    WipeBytes(&d, sizeof d);
}
