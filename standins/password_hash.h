// PBKDF2-HMAC-SHA256 done here, every copy of the password in buffers of its own that it wipes; plain rules, no platform calls.
#pragma once
#include <cstddef>
#include <cstdint>

enum : size_t {
    PASSWORD_HASH_BYTES = 32,  // one SHA-256 block of PBKDF2 output
};

// The first PASSWORD_HASH_BYTES of PBKDF2-HMAC-SHA256 (RFC 8018) of the password's bytes with the salt,
// `iterations` (at least 1) rounds. What it held of the password is wiped before it returns: a system's
// own hashing may copy its key into memory it frees unwiped, and this one is asked with the password.
void DerivePasswordHash(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                        uint32_t iterations, uint8_t hash[PASSWORD_HASH_BYTES]);

// Writes zeros that the compiler may not leave out, though nothing reads them afterwards.
void WipeBytes(void* bytes, size_t count);
