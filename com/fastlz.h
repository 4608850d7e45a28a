#ifndef TESSERA_COM_FASTLZ_H
#define TESSERA_COM_FASTLZ_H

// The project's own codec of the FastLZ block format (levels 1 and 2).
// Blocks written here decode with any FastLZ decoder and the other way round.

namespace tessera_fastlz {

// Compresses with level 1 when length < 65536, level 2 otherwise.
// The output area must be at least 5 % larger than the input and at least 66 bytes.
// Returns the block length (0 for an empty input).
int fastlz_compress(const void* input, int length, void* output);

// Compresses with the given level (1 or 2); any other level returns 0.
int fastlz_compress_level(int level, const void* input, int length, void* output);

// Decodes one block. Returns the number of bytes written, or 0 when the block is
// malformed, names an unknown level, or would read past length or write past maxout.
int fastlz_decompress(const void* input, int length, void* output, int maxout);

} // namespace tessera_fastlz

#endif
