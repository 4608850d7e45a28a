// Small reader of MATLAB version 4 (Level 4) matrix files, little-endian,
// for checking result files in tests. Reads double (0), float (10), int32
// (20) and character (51) matrices.
#ifndef TESTS_SOURCE_MAT4_READER_H
#define TESTS_SOURCE_MAT4_READER_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mat4 {

struct Matrix {
  int32_t type = 0;
  int32_t mrows = 0;
  int32_t ncols = 0;
  int32_t imagf = 0;
  std::string name;
  std::vector<unsigned char> bytes;  // elements in stored (column-major) order

  size_t elementSize() const { return elementSize(type); }
  static size_t elementSize(int32_t code) {
    switch (code) {
      case 0: return 8;
      case 10:
      case 20: return 4;
      case 51: return 1;
      default: return 0;
    }
  }

  // Element k in stored order, as a double.
  double number(size_t k) const {
    const unsigned char* p = bytes.data() + k * elementSize();
    switch (type) {
      case 0: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
      }
      case 10: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
      }
      case 20: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      default: return p[0];
    }
  }

  // Stored element (row, column), 0-based.
  double at(int32_t row, int32_t column) const {
    return number(static_cast<size_t>(row) + static_cast<size_t>(column) * static_cast<size_t>(mrows));
  }

  // Each stored column as text (a binTrans character matrix: one string per column).
  std::vector<std::string> columnTexts() const {
    std::vector<std::string> out;
    for (int32_t j = 0; j < ncols; ++j)
      out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + static_cast<size_t>(j) * mrows,
                       static_cast<size_t>(mrows));
    return out;
  }

  // Each stored row as text (a binNormal character matrix: one string per row).
  std::vector<std::string> rowTexts() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < mrows; ++i) {
      std::string row;
      for (int32_t j = 0; j < ncols; ++j)
        row.push_back(static_cast<char>(bytes[static_cast<size_t>(i) + static_cast<size_t>(j) * mrows]));
      out.push_back(row);
    }
    return out;
  }
};

struct File {
  std::vector<Matrix> matrices;

  const Matrix* find(const std::string& name) const {
    for (const Matrix& m : matrices)
      if (m.name == name) return &m;
    return nullptr;
  }
};

inline bool readInt(const std::vector<unsigned char>& data, size_t& at, int32_t& value) {
  if (data.size() - at < 4) return false;
  std::memcpy(&value, data.data() + at, 4);
  at += 4;
  return true;
}

// Parses a whole file image. Returns false with a reason for a damaged file.
inline bool parse(const std::vector<unsigned char>& data, File& out, std::string& error) {
  out.matrices.clear();
  size_t at = 0;
  while (at < data.size()) {
    Matrix m;
    int32_t namlen = 0;
    if (!readInt(data, at, m.type) || !readInt(data, at, m.mrows) || !readInt(data, at, m.ncols) ||
        !readInt(data, at, m.imagf) || !readInt(data, at, namlen)) {
      error = "truncated header of matrix " + std::to_string(out.matrices.size() + 1);
      return false;
    }
    if (Matrix::elementSize(m.type) == 0) {
      error = "unknown type code " + std::to_string(m.type);
      return false;
    }
    if (m.mrows < 0 || m.ncols < 0 || m.imagf != 0 || namlen < 1) {
      error = "bad header of matrix " + std::to_string(out.matrices.size() + 1);
      return false;
    }
    if (data.size() - at < static_cast<size_t>(namlen) || data[at + namlen - 1] != 0) {
      error = "bad name of matrix " + std::to_string(out.matrices.size() + 1);
      return false;
    }
    m.name.assign(reinterpret_cast<const char*>(data.data() + at));
    at += static_cast<size_t>(namlen);
    const size_t size = static_cast<size_t>(m.mrows) * static_cast<size_t>(m.ncols) * m.elementSize();
    if (data.size() - at < size) {
      error = "truncated data of matrix " + m.name;
      return false;
    }
    m.bytes.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
    at += size;
    out.matrices.push_back(std::move(m));
  }
  return true;
}

inline bool read(const std::string& path, File& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(data, out, error);
}

}  // namespace mat4

#endif
