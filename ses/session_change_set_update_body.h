#ifndef TESSERA_SES_SESSION_CHANGE_SET_UPDATE_BODY_H
#define TESSERA_SES_SESSION_CHANGE_SET_UPDATE_BODY_H

#include "com/common_data_buffer.h"

namespace tessera_session {

// The body that ChangeSetUpdateEvent and ChangeSetUpdateFunction share.
template <class M>
void putChangeSetUpdateBody(tessera_utilities::DataBuffer& arBuffer, M const& arMessage) {
  arBuffer.put(arMessage.mChangeSetId);
  arBuffer.put(arMessage.mPosition);
  arBuffer.put(arMessage.mClusterChangeSetCount);
  arBuffer.put(arMessage.mClusterChangeSetIndex);
  arBuffer.put(arMessage.mClusterCode);
  arBuffer.put(arMessage.mFlag);
  arBuffer.put(arMessage.mData);
}

template <class M>
void getChangeSetUpdateBody(tessera_utilities::DataBuffer& arBuffer, M& arMessage) {
  arBuffer.get(arMessage.mChangeSetId);
  arBuffer.get(arMessage.mPosition);
  arBuffer.get(arMessage.mClusterChangeSetCount);
  arBuffer.get(arMessage.mClusterChangeSetIndex);
  arBuffer.get(arMessage.mClusterCode);
  arBuffer.get(arMessage.mFlag);
  arBuffer.get(arMessage.mData);
}

}  // namespace tessera_session

#endif
