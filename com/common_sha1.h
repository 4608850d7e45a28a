#ifndef TESSERA_COM_COMMON_SHA1_H
#define TESSERA_COM_COMMON_SHA1_H

#include <cstdint>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tessera_utilities {

// SHA-1 digests (20 bytes, standard byte order). Use: construct, update any number of
// times, then exactly one finishing call (calculateDigest or verifyDigest).
class Sha1 {
public:
  static constexpr unsigned DIGEST_SIZE = 20;

  Sha1();
  ~Sha1();
  Sha1(Sha1 const&) = delete;
  Sha1& operator=(Sha1 const&) = delete;

  void update(void const* apData, std::uint64_t aLength);
  void calculateDigest(unsigned char* apDigest);
  // Writes the computed digest to apComputed whether or not it matches.
  bool verifyDigest(unsigned char const* apExpected, unsigned char* apComputed);
  bool verifyDigest(unsigned char const* apExpected);

  // 40 lower-case hexadecimal digits.
  static std::string asString(unsigned char const* apDigest);
  static void calculateDigest(void const* apData, std::uint64_t aLength, unsigned char* apDigest);
  static bool verifyDigest(void const* apData, std::uint64_t aLength, unsigned char const* apExpected);

private:
  EVP_MD_CTX* mpContext;
};

}  // namespace tessera_utilities

#endif
