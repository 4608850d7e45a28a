#ifndef TESSERA_JOU_JOURNAL_STAT_H
#define TESSERA_JOU_JOURNAL_STAT_H

#include <cstdint>
#include <map>
#include <ostream>

namespace journal_management {

class Event;

// Counts of a journal analysis: per message number, the records of successful and of failed
// requests.
class Stat {
public:
  struct Data {
    std::uint32_t mOk = 0;
    std::uint32_t mErr = 0;
  };

  void addRequest(Event const& arEvent, bool aOk);
  void addRequest(std::uint32_t aNumber, bool aOk);
  // "<name> ok/err <ok>/<err>" per message number.
  void print(std::ostream& arStream) const;
  std::map<std::uint32_t, Data> const& getData() const { return mData; }

private:
  std::map<std::uint32_t, Data> mData;
};

}  // namespace journal_management

#endif
