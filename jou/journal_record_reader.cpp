/*
 * Reads a record in steps that each begin where the one before left the stream: length, head,
 * payload (read or skipped), trailer. The steps must be called in that order, and isCorrupt needs
 * the length from the first.
 */
#include "jou/journal_record_reader.h"

namespace journal_management {

namespace {
template <class T>
bool readValue(std::istream& arStream, T& arValue) {
  return static_cast<bool>(arStream.read(reinterpret_cast<char*>(&arValue), sizeof(T)));
}
}  // namespace

bool RecordReader::readLength() {
  mPosition = static_cast<std::int64_t>(mStream.tellg());
  mPayload.reset();
  return readValue(mStream, mLength);
}

bool RecordReader::readHead() {
  unsigned char ok = 0;
  unsigned char native = 0;
  bool const read = readValue(mStream, ok) && readValue(mStream, native) && readValue(mStream, mNumber);
  mOk = ok != 0;
  mNativeOrder = native != 0;
  return read;
}

bool RecordReader::readPayload() {
  // The length counts the two flag bytes and the four-byte number but not itself: 19 leaves a
  // payload of 13.
  if (mLength <= 6) return true;
  std::uint32_t const size = mLength - 6;
  // Refuse a length that runs past the end of the input before allocating for it.
  std::streampos const here = mStream.tellg();
  mStream.seekg(0, std::ios::end);
  std::streampos const end = mStream.tellg();
  mStream.seekg(here);
  // tellg gives -1 on a failed stream; that is tested first, since the cast would turn a negative
  // difference into a huge size.
  if (here < 0 || end < 0 || static_cast<std::uint64_t>(end - here) < size) {
    mStream.setstate(std::ios::failbit);
    return false;
  }
  mPayload.reset(new ACE_Message_Block(size));
  if (!mStream.read(mPayload->wr_ptr(), size)) {
    mPayload.reset();
    return false;
  }
  mPayload->wr_ptr(size);
  return true;
}

bool RecordReader::skipPayload() {
  if (mLength <= 6) return true;
  std::streampos const here = mStream.tellg();
  mStream.seekg(0, std::ios::end);
  std::streampos const end = mStream.tellg();
  // A file stream can seek past its end without an error, so a payload cut short has to be found
  // here.
  if (here < 0 || end < 0 || static_cast<std::uint64_t>(end - here) < mLength - 6u) {
    mStream.setstate(std::ios::failbit);
    return false;
  }
  mStream.seekg(here + static_cast<std::streamoff>(mLength - 6u));
  return static_cast<bool>(mStream);
}

bool RecordReader::readTrailer() { return readValue(mStream, mTrailer); }

}  // namespace journal_management
