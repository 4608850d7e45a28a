/*
 * Computes and compares SHA-1 digests through OpenSSL's EVP interface. Each object owns one digest
 * context, which the constructor sets up, update feeds piece by piece and a finishing call closes.
 * The static forms run that whole sequence over a single buffer with a local object.
 */
#include "com/common_sha1.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "com/common_exception.h"
#include "com/common_logger.h"

namespace tessera_utilities {

Sha1::Sha1() : mpContext(EVP_MD_CTX_new()) {
  if (mpContext == nullptr) {
    throw std::bad_alloc();
  }
  if (EVP_DigestInit_ex(mpContext, EVP_sha1(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context must be freed here.
    EVP_MD_CTX_free(mpContext);
    mpContext = nullptr;
    TESSERA_THROW(ThrowException, "Failed to initialize SHA-1 digest.");
  }
}

Sha1::~Sha1() {
  EVP_MD_CTX_free(mpContext);
}

void Sha1::update(void const* apData, std::uint64_t aLength) {
  EVP_DigestUpdate(mpContext, apData, static_cast<size_t>(aLength));
}

void Sha1::calculateDigest(unsigned char* apDigest) {
  unsigned int length = 0;
  EVP_DigestFinal_ex(mpContext, apDigest, &length);
}

bool Sha1::verifyDigest(unsigned char const* apExpected, unsigned char* apComputed) {
  // This finishes the context, so a verify uses up the object just as calculateDigest does.
  calculateDigest(apComputed);
  return std::memcmp(apExpected, apComputed, DIGEST_SIZE) == 0;
}

bool Sha1::verifyDigest(unsigned char const* apExpected) {
  unsigned char computed[DIGEST_SIZE];
  return verifyDigest(apExpected, computed);
}

std::string Sha1::asString(unsigned char const* apDigest) {
  static char const sDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * DIGEST_SIZE);
  for (unsigned i = 0; i < DIGEST_SIZE; ++i) {
    // High half first: byte 0x3f gives '3' (63 >> 4), then 'f' (63 & 15).
    text += sDigits[apDigest[i] >> 4];
    text += sDigits[apDigest[i] & 15];
  }
  return text;
}

void Sha1::calculateDigest(void const* apData, std::uint64_t aLength, unsigned char* apDigest) {
  Sha1 sha1;
  sha1.update(apData, aLength);
  sha1.calculateDigest(apDigest);
  TESSERA_LOG(Logger::PACKAGE_UTILITY, LM_TRACE, "Calculate digest=" << asString(apDigest));
}

bool Sha1::verifyDigest(void const* apData, std::uint64_t aLength, unsigned char const* apExpected) {
  Sha1 sha1;
  sha1.update(apData, aLength);
  return sha1.verifyDigest(apExpected);
}

}  // namespace tessera_utilities
