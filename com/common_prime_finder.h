#ifndef TESSERA_COM_COMMON_PRIME_FINDER_H
#define TESSERA_COM_COMMON_PRIME_FINDER_H

namespace tessera_utilities {

// Prime capacities of every open-addressing hash table: one fixed ascending table of
// 245 primes from 3 to 2147483647.
class PrimeFinder {
public:
  static constexpr int TABLE_SIZE = 245;

  // The smallest table entry not below aValue; a negative aValue throws ThrowException.
  static int nextPrime(int aValue);
  static int getLargest();

  static int const msPrimes[TABLE_SIZE];
};

}  // namespace tessera_utilities

#endif
