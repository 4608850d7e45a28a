#ifndef TESSERA_SES_SESSION_MESSAGE_FIELDS_H
#define TESSERA_SES_SESSION_MESSAGE_FIELDS_H

#include "com/common_data_buffer.h"
#include "ses/session_message.h"

namespace tessera_session {

// A message whose request and reply bodies are lists of its fields in wire order. The list
// class L names each list once, as
//   template <class S, class F> static void requestFields(S& arSelf, F aField);
//   template <class S, class F> static void replyFields(S& arSelf, F aField);
// calling aField on every field of arSelf in order; reading and writing both come from it.
// A body L does not name is empty.
template <class M, class Base = AbstractEvent, class L = M>
class MessageFields : public Base {
public:
  template <class S, class F>
  static void requestFields(S& /*arSelf*/, F /*aField*/) {}
  template <class S, class F>
  static void replyFields(S& /*arSelf*/, F /*aField*/) {}

protected:
  using Base::Base;

  void getRequest(tessera_utilities::DataBuffer& arBuffer) override {
    L::requestFields(static_cast<M&>(*this), Get{arBuffer});
  }
  void putRequest(tessera_utilities::DataBuffer& arBuffer) const override {
    L::requestFields(static_cast<M const&>(*this), Put{arBuffer});
  }
  void getReply(tessera_utilities::DataBuffer& arBuffer) override {
    L::replyFields(static_cast<M&>(*this), Get{arBuffer});
  }
  void putReply(tessera_utilities::DataBuffer& arBuffer) const override {
    L::replyFields(static_cast<M const&>(*this), Put{arBuffer});
  }

private:
  struct Get {
    tessera_utilities::DataBuffer& mrBuffer;
    template <class T>
    void operator()(T& arValue) const {
      mrBuffer.get(arValue);
    }
  };
  struct Put {
    tessera_utilities::DataBuffer& mrBuffer;
    template <class T>
    void operator()(T const& arValue) const {
      mrBuffer.put(arValue);
    }
  };
};

}  // namespace tessera_session

#endif
