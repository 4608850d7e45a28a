/*
 * Allocates the scratch memory once per object and keeps it across reset and release.
 */
#include "com/common_compressed_data.h"

#include <new>

#include "com/common_chunk_codec.h"
#include "com/common_exception.h"

namespace tessera_fastlz {

CompressedData::CompressedData() : mpOutMemory(new (std::nothrow) char[msOutLength]) {
  TESSERA_ASSERT(0 != mpOutMemory);
}

CompressedData::~CompressedData() {
  delete[] mpOutMemory;
}

void CompressedData::reset() {
  mMessageBlock.reset();
}

// Emptied before pooling; the caller must not use the object afterwards.
void CompressedData::release() {
  reset();
  FastLZ::putCompressedData(this);
}

}  // namespace tessera_fastlz
