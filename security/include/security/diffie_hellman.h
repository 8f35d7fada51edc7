// Diffie-Hellman key agreement over a small prime modulus (below 2^31, so every product of two
// residues fits in 63 bits). The host (sender) side:
//
//   CDiffieHellman dh;
//   std::int64_t g = 0, p = 0, mine = 0, shared = 0;
//   dh.CreateKeys(g, p);
//   dh.CreateSenderInterKey(mine);           // send g, p and mine to the peer
//   dh.CreateSenderEncryptionKey(shared, theirs);
//
// The recipient calls CreateRecipientInterKey with the received g and p, then
// CreateRecipientEncryptionKey. Results of 0 mean success. Private exponents and prime
// candidates come from the OS random source.
#pragma once

#include <cstddef>
#include <cstdint>

class CDiffieHellman {
public:
    CDiffieHellman& operator=(const CDiffieHellman& other);
    CDiffieHellman();
    CDiffieHellman(const CDiffieHellman& other);
    ~CDiffieHellman();

    // True once a modulus and a generator are both set.
    bool GetIsPublicKeyCreated();
    // The key pair, drawn on first use (generator 2, a probable prime modulus); later calls
    // return the same pair. -1 only when the OS random source fails.
    int CreateKeys(std::int64_t& generator, std::int64_t& modulus);
    // Draws the sender's private exponent; interim = generator^private mod modulus.
    // -1 (nothing changed) before CreateKeys.
    int CreateSenderInterKey(std::int64_t& interim);
    // Adopts the peer's generator and modulus and draws the recipient's private exponent. -1
    // (nothing changed) for a modulus outside [5, 2^31) or a generator outside [2, modulus).
    int CreateRecipientInterKey(std::int64_t& interim, std::int64_t generator,
                                std::int64_t modulus);
    // shared = peer^private mod modulus. -1 (nothing stored) for a peer value outside
    // [1, modulus).
    int CreateSenderEncryptionKey(std::int64_t& shared, std::int64_t peerInterim);
    int CreateRecipientEncryptionKey(std::int64_t& shared, std::int64_t peerInterim);
    // Selectors: 1 modulus, 2 generator, 3 sender private, 4 recipient private, 5 sender
    // interim, 6 recipient interim, 7 shared. Others leave out untouched. Always 0.
    int GetValue(std::int64_t& out, std::uint32_t selector);

private:
    friend struct CDiffieHellmanTestAccess;

    bool IsItPrime(std::int64_t n, std::int64_t base);
    bool MillerRabin(std::int64_t n, std::int64_t count);
    std::int64_t GetRTSC();
    // Eight bytes of the OS random source; false when it cannot be read.
    bool GenerateRandomNumber(std::uint64_t* value);
    // 0 when the OS random source fails.
    std::uint64_t GeneratePrime();
    std::int64_t XpowYmodN(std::int64_t x, std::int64_t y, std::int64_t n);
    // A private exponent in [1, 2^31); 0 when the OS random source fails.
    std::int64_t DrawExponent();
    // Zeroes values 1 to 6, and the shared key unless mode is 2.
    void CleanMem(std::uint32_t mode);

    std::int64_t m_generator;
    std::int64_t m_modulus;
    std::int64_t m_senderPrivate;
    std::int64_t m_recipientPrivate;
    std::int64_t m_senderInterim;
    std::int64_t m_recipientInterim;
    std::int64_t m_shared;

    static void CheckLayout();
};
