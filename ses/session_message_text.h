#ifndef TESSERA_SES_SESSION_MESSAGE_TEXT_H
#define TESSERA_SES_SESSION_MESSAGE_TEXT_H

namespace tessera_session {

// Names of the message numbers for log lines and journal listings.
class MessageText {
public:
  // The name of the number, or "Illegal type(<number>)"; the text stays valid on the
  // calling thread until its next call with an unknown number.
  static char const* get(unsigned int aNumber);
};

}  // namespace tessera_session

#endif
