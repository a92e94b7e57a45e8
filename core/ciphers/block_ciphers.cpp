/*
 * Enciphers and deciphers blocks, strings and streams with DES or Blowfish from the nettle
 * library. The base classes cut data into blocks, pad it and check the padding, and leave the work
 * on a single block to EncryptBlock and DecryptBlock of the concrete cipher. Each block is handled
 * by itself, with no chaining and no state carried from one to the next. A cipher object gets its
 * key once, in its constructor. Bad keys, lengths and padding are reported by throwing
 * ECipherError.
 */
#include "core/ciphers/block_ciphers.h"

#include <nettle/blowfish.h>
#include <nettle/des.h>

#include <algorithm>
#include <vector>

namespace varkon::core {

namespace {

// Counting the chunk in blocks keeps each full chunk a whole number of blocks, so only the last
// one needs padding. With 8-byte blocks a chunk is 4096 bytes.
constexpr size_t kChunkBlocks = 512;

std::string formatted(const char* before, size_t n, const char* after) {
    return before + std::to_string(n) + after;
}

// Lays out both words lowest byte first on any machine: left 0x04030201 becomes the bytes 01 02 03
// 04, and right fills the other four.
void wordsToBytes(uint32_t left, uint32_t right, uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(left >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(right >> (8 * i));
    }
}

// Reads the bytes back lowest first, so the first four, the place of the left word, become the low
// 32 bits of the result.
uint64_t bytesToResult(const uint8_t* b) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

std::vector<uint8_t> readRest(std::istream& in) {
    std::vector<uint8_t> data;
    char buf[65536];
    // A short last read fails the stream but still delivers bytes, hence the gcount test. Of 70000
    // bytes, the first read gives 65536 and the second fails with 4464 that must be kept.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.insert(data.end(), buf, buf + in.gcount());
        if (!in) break;
    }
    return data;
}

}  // namespace

size_t TBlockCipher::CiphertextLength(size_t plainLength) const {
    const size_t bs = BlockSize();
    // At least one byte is always added, so that the padding can be recognised: with 8-byte blocks
    // 0 and 7 give 8, while 8 gives 16.
    return (plainLength / bs + 1) * bs;
}

void TBlockCipher::CheckKeyLength(size_t keyLength) const {
    if (keyLength < MinKeyLength())
        throw ECipherError(formatted("Key must be at least ", MinKeyLength(), " bytes long."));
}

size_t TBlockCipher::UnpaddedLength(const uint8_t* data, size_t length) const {
    const size_t bs = BlockSize();
    // An empty input gives a count of 0, which the range test below refuses.
    const size_t pad = length ? data[length - 1] : 0;
    // A pad count outside 1..block size, or pad bytes that do not all hold the count, come from a
    // wrong key or a damaged text: cutting by them would give a wrong or negative length.
    if (pad < 1 || pad > bs || pad > length)
        throw ECipherError("Invalid padding in ciphertext.");
    // With 16 bytes ending in 3, bytes 13 to 15 must all hold 3, and the result is 13.
    for (size_t i = length - pad; i < length; ++i)
        if (data[i] != pad) throw ECipherError("Invalid padding in ciphertext.");
    return length - pad;
}

void TBlockCipher::EncryptStream(std::istream& source, std::ostream& dest) {
    const size_t bs = BlockSize();
    std::vector<uint8_t> chunk(kChunkBlocks * bs);
    for (;;) {
        source.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(source.gcount());
        if (got == chunk.size()) {
            for (size_t off = 0; off < got; off += bs) EncryptBlock(chunk.data() + off);
            dest.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(got));
            continue;
        }
        // The final, partial chunk (possibly empty): full blocks, then the padded last block.
        const size_t full = got / bs * bs;
        for (size_t off = 0; off < full; off += bs) EncryptBlock(chunk.data() + off);
        // With 8-byte blocks, 20 remaining bytes give 16 in full blocks and a pad of 4. When
        // nothing is left over, the pad is a whole block.
        const size_t pad = bs - (got - full);
        // There is room for this: the chunk was not filled and its size is a multiple of the block
        // size. It also overwrites bytes left from the chunk before.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got),
                  chunk.begin() + static_cast<std::ptrdiff_t>(got + pad), static_cast<uint8_t>(pad));
        EncryptBlock(chunk.data() + full);
        dest.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(got + pad));
        return;
    }
}

void TBlockCipher::DecryptStream(std::istream& source, std::ostream& dest) {
    const size_t bs = BlockSize();
    // The pad count sits in the very last block, so everything is read and checked before the
    // first write. When the padding is refused, dest has received nothing.
    std::vector<uint8_t> data = readRest(source);
    // Empty input is refused too, as even an empty plain text enciphers to one block.
    if (data.empty() || data.size() % bs != 0)
        throw ECipherError(formatted("Ciphertext length is not a multiple of ", bs, "."));
    for (size_t off = 0; off < data.size(); off += bs) DecryptBlock(data.data() + off);
    const size_t plain = UnpaddedLength(data.data(), data.size());
    dest.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(plain));
}

// Works on exactly one block, without padding. Passing the low half of the result as left and the
// high half as right to Decrypt64 gives the two words back, left in the low half.
uint64_t T64BitBlockCipher::Encrypt64(uint32_t left, uint32_t right) {
    uint8_t b[8];
    wordsToBytes(left, right, b);
    EncryptBlock(b);
    return bytesToResult(b);
}

uint64_t T64BitBlockCipher::Decrypt64(uint32_t left, uint32_t right) {
    uint8_t b[8];
    wordsToBytes(left, right, b);
    DecryptBlock(b);
    return bytesToResult(b);
}

std::string T64BitBlockCipher::EncryptString(const std::string& text) {
    std::string out(CiphertextLength(text.size()), '\0');
    std::copy(text.begin(), text.end(), out.begin());
    // Three characters give an 8-byte result and five pad bytes that each hold 5, the same scheme
    // as EncryptStream.
    const size_t pad = out.size() - text.size();
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(text.size()), out.end(), static_cast<char>(pad));
    for (size_t off = 0; off < out.size(); off += 8) EncryptBlock(reinterpret_cast<uint8_t*>(out.data() + off));
    return out;
}

std::string T64BitBlockCipher::DecryptString(const std::string& text) {
    if (text.empty() || text.size() % 8 != 0)
        throw ECipherError("Ciphertext is not a multiple of 8 bytes.");
    std::string out = text;
    for (size_t off = 0; off < out.size(); off += 8) DecryptBlock(reinterpret_cast<uint8_t*>(out.data() + off));
    out.resize(UnpaddedLength(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    return out;
}

struct TDESCipher::Context {
    des_ctx ctx;
};

TDESCipher::TDESCipher(const uint8_t* key, size_t keyLength) : ctx_(std::make_unique<Context>()) {
    // Must come before the key is set: des_set_key is given no length and reads eight bytes from
    // the pointer.
    CheckKeyLength(keyLength);
    // Weak keys are accepted as the published algorithm accepts them; parity bits are ignored.
    des_set_key(&ctx_->ctx, key);
}
// Defined here, where Context is complete, because destroying the owning pointer needs the full
// type.
TDESCipher::~TDESCipher() = default;
// The block is both destination and source, so it is changed in place; the 8 is the length in
// bytes.
void TDESCipher::EncryptBlock(uint8_t* block) { des_encrypt(&ctx_->ctx, 8, block, block); }
void TDESCipher::DecryptBlock(uint8_t* block) { des_decrypt(&ctx_->ctx, 8, block, block); }

struct TBlowfishCipher::Context {
    blowfish_ctx ctx;
};

TBlowfishCipher::TBlowfishCipher(const uint8_t* key, size_t keyLength) : ctx_(std::make_unique<Context>()) {
    CheckKeyLength(keyLength);
    // The key is taken cyclically over the 72 bytes of the P-array; longer keys add nothing.
    blowfish_set_key(&ctx_->ctx, std::min<size_t>(keyLength, 72), key);
}
TBlowfishCipher::~TBlowfishCipher() = default;
void TBlowfishCipher::EncryptBlock(uint8_t* block) { blowfish_encrypt(&ctx_->ctx, 8, block, block); }
void TBlowfishCipher::DecryptBlock(uint8_t* block) { blowfish_decrypt(&ctx_->ctx, 8, block, block); }

}  // namespace varkon::core
