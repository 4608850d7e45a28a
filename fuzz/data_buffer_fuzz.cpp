// Reads arbitrary bytes as a DataBuffer message body: each step takes one byte that picks
// a typed read, then performs it on what follows. Malformed bodies throw the server's
// exceptions and leave the read position inside the body; a body never costs more memory
// than a small multiple of its size (run with -malloc_limit_mb to catch that). Whatever a
// read returns is written to a second buffer and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com/common_data_buffer.h"
#include "com/common_exception.h"
#include "com/common_logger.h"
#include "com/common_path.h"

namespace {

using tessera_utilities::DataBuffer;

void sRequire(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

// Writes a value read from the body and reads it back from a fresh buffer.
template <class T>
void sEcho(T const& arValue) {
  DataBuffer out(0u);
  out.put(arValue);
  T back{};
  out.get(back);
  sRequire(back == arValue);
  sRequire(out.length() == 0);
}

template <class T>
void sRead(DataBuffer& arBody) {
  T value{};
  arBody.get(value);
  sEcho(value);
}

void sReadArray(DataBuffer& arBody) {
  ACE_Array<unsigned long> value;
  arBody.get(value);
  DataBuffer out(0u);
  out.put(value);
  ACE_Array<unsigned long> back;
  out.get(back);
  sRequire(back == value);
}

void sReadVector(DataBuffer& arBody) {
  tessera_utilities::Vector<signed char> value;
  arBody.get(value);
  DataBuffer out(0u);
  out.put(value);
  tessera_utilities::Vector<signed char> back;
  out.get(back);
  sRequire(back.size() == value.size() &&
           (value.size() == 0 || std::memcmp(back.data(), value.data(), value.size()) == 0));
}

void sStep(unsigned aKind, DataBuffer& arBody) {
  switch (aKind % 16) {
    case 0: sRead<bool>(arBody); break;
    case 1: sRead<signed char>(arBody); break;
    case 2: sRead<std::int16_t>(arBody); break;
    case 3: sRead<std::int32_t>(arBody); break;
    case 4: sRead<std::int64_t>(arBody); break;
    case 5: sRead<std::string>(arBody); break;
    case 6: sRead<std::vector<bool>>(arBody); break;
    case 7: sRead<std::vector<std::string>>(arBody); break;
    case 8: sRead<std::vector<tessera_utilities::Path>>(arBody); break;
    case 9: sRead<tessera_utilities::Path>(arBody); break;
    case 10: sRead<std::vector<std::int64_t>>(arBody); break;
    case 11: sRead<std::vector<std::int32_t>>(arBody); break;
    case 12: sRead<std::vector<signed char>>(arBody); break;
    case 13: sRead<std::vector<std::uint16_t>>(arBody); break;
    case 14: sReadArray(arBody); break;
    default: sReadVector(arBody); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* apData, size_t aSize) {
  if (aSize > (1u << 20)) {
    return 0;
  }
  tessera_utilities::Logger::mPackages = 0;
  DataBuffer body(static_cast<unsigned int>(aSize));
  body.put(reinterpret_cast<char const*>(apData), static_cast<unsigned int>(aSize));
  try {
    while (body.length() > 0) {
      signed char kind = 0;
      body.get(kind);
      sStep(static_cast<unsigned char>(kind), body);
    }
  } catch (tessera_utilities::AbstractException const&) {
  }
  sRequire(body.length() <= aSize);
  return 0;
}
