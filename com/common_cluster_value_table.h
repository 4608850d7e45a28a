#ifndef TESSERA_COM_COMMON_CLUSTER_VALUE_TABLE_H
#define TESSERA_COM_COMMON_CLUSTER_VALUE_TABLE_H

// Value bytes of a cluster: length-prefixed in small clusters, raw in big ones.

#include <map>

#include "com/common_cluster_table.h"

namespace tessera_cluster {

class ValueTableSmall : public Table<signed char> {
public:
  using Table<signed char>::Table;
  using Table<signed char>::checkIndexAndGetRealIndex;
  ~ValueTableSmall() override = default;

  // Decodes the prefix at a value index; the address of the first data byte.
  signed char* checkIndexAndGetRealIndex(int aValueIndex, unsigned short& arLength);
  signed char const* checkIndexAndGetRealIndex(int aValueIndex, unsigned short& arLength) const {
    return const_cast<ValueTableSmall*>(this)->checkIndexAndGetRealIndex(aValueIndex, arLength);
  }
  // Zeroes the prefix of a stored value and counts it out.
  void release(int aValueIndex);
  // Appends a value with its prefix; its index.
  int append(signed char const* apData, int aLength);
  // Bytes a value takes in the table, prefix included.
  static int storedSize(int aLength) { return aLength < 128 ? aLength + 1 : aLength + 2; }
};

class ValueTable : public Table<signed char> {
public:
  using Table<signed char>::Table;
  ~ValueTable() override = default;

  void checkValueInit();
  void checkValue(int aLength, int aIndex);
  void checkValueFini();

private:
  std::map<int, int> mCheckValues;
  int mCheckSize = 0;
  int mCheckOffset = 0;
};

}  // namespace tessera_cluster

#endif
