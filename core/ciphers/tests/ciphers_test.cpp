/*
 * Checks the DES and Blowfish ciphers through their public interface: single blocks against known
 * results, then key lengths, padding and streams. Both ciphers are mostly driven through their
 * shared base T64BitBlockCipher, so one loop covers the two. Several cases compare the exact error
 * text, so rewording a message in the ciphers means changing it here as well.
 */
#include "core/ciphers/block_ciphers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace varkon::core;

namespace {

// A lone last digit is dropped by the i + 1 bound, and std::stoi throws on a pair in which it
// finds no number.
std::vector<uint8_t> hex(const std::string& h) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// Writes capitals because the results are compared as text with the capital digits of the table.
std::string toHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
    return s;
}

}  // namespace

TEST(BlockCiphers, PublishedVectors) {
    struct Case { bool des; std::string key, plain, cipher; };
    const Case cases[] = {
        {true, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {false, "0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {false, "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {false, "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const auto& c : cases) {
        auto key = hex(c.key);
        auto block = hex(c.plain);
        std::unique_ptr<T64BitBlockCipher> cipher;
        if (c.des) cipher = std::make_unique<TDESCipher>(key.data(), key.size());
        else cipher = std::make_unique<TBlowfishCipher>(key.data(), key.size());
        cipher->EncryptBlock(block.data());
        EXPECT_EQ(toHex(block.data(), 8), c.cipher) << c.key;
        // The block calls work in place, so this undoes the ciphertext just made and must bring
        // back the plain bytes.
        cipher->DecryptBlock(block.data());
        EXPECT_EQ(toHex(block.data(), 8), c.plain) << c.key;
        // The word interface reads the same bytes little-endian.
        auto p = hex(c.plain);
        // The bytes 01 23 45 67 give 0x67452301. The cast on the fourth byte keeps a value of 0x80
        // or more out of the sign bit of an int.
        uint32_t l = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        uint32_t r = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
        uint64_t w = cipher->Encrypt64(l, r);
        uint8_t wb[8];
        // Taking the low byte first puts the encrypted Left in bytes 0..3 and Right in 4..7, the
        // order in which EncryptBlock leaves them.
        for (int i = 0; i < 8; ++i) wb[i] = static_cast<uint8_t>(w >> (8 * i));
        EXPECT_EQ(toHex(wb, 8), c.cipher);
    }
}

TEST(BlockCiphers, ShortKeysAreRefusedWithTheMinimumLength) {
    const uint8_t key[7] = {1, 2, 3, 4, 5, 6, 7};
    for (bool des : {true, false}) {
        try {
            if (des) TDESCipher c(key, 7); else TBlowfishCipher c(key, 7);
            // FAIL returns from the whole test, so an accepted short key also skips the long-key
            // check below.
            FAIL() << "a 7-byte key was accepted";
        } catch (const ECipherError& e) {
            EXPECT_STREQ(e.what(), "Key must be at least 8 bytes long.");
        }
    }
    // The maximum is not enforced: a key longer than 56 bytes still makes a cipher.
    std::vector<uint8_t> longKey(80, 0x5A);
    TBlowfishCipher c(longKey.data(), longKey.size());
    EXPECT_EQ(c.DecryptString(c.EncryptString("x")), "x");
}

TEST(BlockCiphers, StringPaddingRoundTripsAndBadPaddingIsRefused) {
    const uint8_t key[8] = {'s', 'e', 'c', 'r', 'e', 't', 'k', 'y'};
    TBlowfishCipher bf(key, 8);
    TDESCipher des(key, 8);
    for (T64BitBlockCipher* c : {static_cast<T64BitBlockCipher*>(&bf), static_cast<T64BitBlockCipher*>(&des)}) {
        // The lengths lie on both sides of a block edge: 7 gives 8 bytes, 8 gives 16 and 100 gives
        // (12 + 1) * 8 = 104.
        for (size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 100u}) {
            std::string plain(n, '\0');
            // The values wrap at 256: byte 83 is 83 * 37 + 1 = 3072, which is stored as 0, so the
            // 100-byte text also proves that a zero byte does not end a string.
            for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 37 + 1);
            std::string enc = c->EncryptString(plain);
            EXPECT_EQ(enc.size(), (n / 8 + 1) * 8);
            EXPECT_EQ(c->DecryptString(enc), plain);
        }
        EXPECT_THROW(c->DecryptString(""), ECipherError);
        EXPECT_THROW(c->DecryptString("1234567"), ECipherError);
        // Blocks whose decrypted pad byte is 0, larger than 8, or whose pad bytes disagree.
        for (const std::string& tail : {std::string(8, '\0'), std::string(7, 'a') + '\x09',
                                        std::string("aaaaaa\x01\x02", 8), std::string(8, '\xff')}) {
            // Encrypted as a bare block, without the padding EncryptString would add, so that
            // DecryptString finds exactly these bytes. In the third tail the last byte asks for
            // two pad bytes of 2, but the one before it is 1.
            std::string block = tail;
            c->EncryptBlock(reinterpret_cast<uint8_t*>(block.data()));
            try {
                c->DecryptString(block);
                ADD_FAILURE() << "bad padding accepted";
            } catch (const ECipherError& e) {
                EXPECT_STREQ(e.what(), "Invalid padding in ciphertext.");
            }
        }
    }
}

TEST(BlockCiphers, StreamsOfWholeChunksGrowByOneBlockAndPadBytesAreSet) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TDESCipher c(key, 8);
    // 512 full blocks leave no room for a pad byte, so the stream has to add a block of eights:
    // 4096 bytes become 4104.
    std::string plain(512 * 8, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i);
    std::istringstream in(plain);
    std::ostringstream enc;
    c.EncryptStream(in, enc);
    EXPECT_EQ(enc.str().size(), 513u * 8);
    std::istringstream in2(enc.str());
    std::ostringstream dec;
    c.DecryptStream(in2, dec);
    EXPECT_EQ(dec.str(), plain);

    // A partial last block: every pad byte holds the pad count, as the string form writes it.
    std::istringstream in3("abc");
    std::ostringstream enc3;
    c.EncryptStream(in3, enc3);
    // The two can be compared byte for byte because codebook mode uses no random starting value:
    // the same key and text give the same ciphertext.
    EXPECT_EQ(enc3.str(), c.EncryptString("abc"));

    // Streams from their current position; a ragged length writes nothing.
    std::istringstream bad(std::string(12, 'x'));
    std::ostringstream out;
    try {
        c.DecryptStream(bad, out);
        ADD_FAILURE();
    } catch (const ECipherError& e) {
        EXPECT_STREQ(e.what(), "Ciphertext length is not a multiple of 8.");
    }
    EXPECT_TRUE(out.str().empty());
    // Sixteen bytes pass the length check, so here it is the padding that fails. As out must still
    // be empty, DecryptStream may not write the first block before the last one has been checked.
    std::string garbage(16, 'g');
    std::istringstream bad2(garbage);
    EXPECT_THROW(c.DecryptStream(bad2, out), ECipherError);
    EXPECT_TRUE(out.str().empty());
}
