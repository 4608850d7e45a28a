#ifndef TESSERA_SES_SESSION_RAW_RESPONSE_BUFFER_H
#define TESSERA_SES_SESSION_RAW_RESPONSE_BUFFER_H

namespace tessera_session {

// A ready-made reply body. The sender copies it into the reply frame with read and calls done
// once when it no longer needs it (after the peer's acknowledgement or when the reply is dropped).
class RawResponseBuffer {
public:
  virtual ~RawResponseBuffer() = default;
  // Copies aCount bytes from aOffset; returns aOffset + aCount.
  virtual unsigned int read(unsigned int aOffset, char* apDestination, unsigned int aCount) const = 0;
  virtual unsigned int getSize() const = 0;
  virtual void done() const = 0;
};

}  // namespace tessera_session

#endif
