#ifndef TESSERA_SES_SESSION_GET_CHANGE_SET_DATA_EVENT_H
#define TESSERA_SES_SESSION_GET_CHANGE_SET_DATA_EVENT_H

#include <cstdint>

namespace tessera_session {

// What the storage engine reads and writes of a GetChangeSetData request: the first and last
// change-set ids (corrected in place), the reply's failure flag and the request's token.
class GetChangeSetDataEvent {
public:
  virtual ~GetChangeSetDataEvent() = default;
  virtual std::int64_t getFirstChangeSetId() const = 0;
  virtual std::int64_t getLastChangeSetId() const = 0;
  virtual void setFirstChangeSetId(std::int64_t aId) = 0;
  virtual void setLastChangeSetId(std::int64_t aId) = 0;
  virtual void setFailed(bool aFailed) = 0;
  virtual unsigned int getToken() const = 0;
};

}  // namespace tessera_session

#endif
