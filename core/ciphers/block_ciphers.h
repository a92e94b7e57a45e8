#pragma once
// DES and Blowfish in electronic-codebook mode over 8-byte blocks, strings and streams, with a
// count padding: the last block is filled with pad bytes that each hold the number of pad bytes
// (1 to 8; a length that is a multiple of 8 gets a whole block of eights). The block functions
// are Nettle's; the class layout, padding and stream handling are ours.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace varkon::core {

// Raised for a key that is too short, a ciphertext of the wrong length and a padding that does
// not hold; nothing is written to a destination for a rejected input.
class ECipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TBlockCipher {
public:
    virtual ~TBlockCipher() = default;

    // (PlainLength div BlockSize + 1) * BlockSize: there is always at least one pad byte.
    size_t CiphertextLength(size_t plainLength) const;
    // Encrypts from the source's current position to its end.
    void EncryptStream(std::istream& source, std::ostream& dest);
    // The source from its current position must be a non-zero multiple of the block size.
    void DecryptStream(std::istream& source, std::ostream& dest);

    virtual void EncryptBlock(uint8_t* block) = 0;
    virtual void DecryptBlock(uint8_t* block) = 0;
    virtual size_t MinKeyLength() const = 0;
    virtual size_t MaxKeyLength() const { return MinKeyLength(); }
    virtual size_t BlockSize() const = 0;

protected:
    // Raises "Key must be at least %d bytes long." for a key shorter than MinKeyLength.
    void CheckKeyLength(size_t keyLength) const;
    // Checks the pad count of a decrypted text and returns the plain length.
    size_t UnpaddedLength(const uint8_t* data, size_t length) const;
};

class T64BitBlockCipher : public TBlockCipher {
public:
    size_t BlockSize() const override { return 8; }
    // A block is handed over as two 32-bit words read little-endian: bytes 0..3 are Left and
    // 4..7 Right; the result holds the encrypted Left in its low and Right in its high half.
    uint64_t Encrypt64(uint32_t left, uint32_t right);
    uint64_t Decrypt64(uint32_t left, uint32_t right);
    std::string EncryptString(const std::string& text);
    // Raises "Ciphertext is not a multiple of 8 bytes." for an empty or ragged text.
    std::string DecryptString(const std::string& text);
};

class TDESCipher : public T64BitBlockCipher {
public:
    TDESCipher(const uint8_t* key, size_t keyLength);
    ~TDESCipher() override;
    void EncryptBlock(uint8_t* block) override;
    void DecryptBlock(uint8_t* block) override;
    size_t MinKeyLength() const override { return 8; }

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

class TBlowfishCipher : public T64BitBlockCipher {
public:
    TBlowfishCipher(const uint8_t* key, size_t keyLength);
    ~TBlowfishCipher() override;
    void EncryptBlock(uint8_t* block) override;
    void DecryptBlock(uint8_t* block) override;
    size_t MinKeyLength() const override { return 8; }
    size_t MaxKeyLength() const override { return 56; }

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

}  // namespace varkon::core
