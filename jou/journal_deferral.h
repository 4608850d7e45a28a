#ifndef TESSERA_JOU_JOURNAL_DEFERRAL_H
#define TESSERA_JOU_JOURNAL_DEFERRAL_H

#include <functional>

namespace journal_management {

class Event;

// Where a request hands the part of its work that would hold up the request thread: a wait for
// its commits to be stored, a console command, or a write of the journal. The work runs on a thread of its own kind, one
// item after the other; the request is then finished on the request thread. Until then the
// requester's later requests wait, while other clients' requests go on.
class Deferral {
public:
  // RECORDS is the journal's writer: work given there is a write, done in the order given.
  enum class Worker { COMMITS, CONSOLE, RECORDS };

  virtual ~Deferral() = default;
  // Called on the request thread by the event's handler.
  virtual void defer(Event& arEvent, Worker aWorker, std::function<void()> aWork) = 0;
  // Runs a write of the journal behind every write given before and waits for it; its throw is
  // thrown here.
  virtual void writeInOrder(std::function<void()> aWrite) = 0;
};

}  // namespace journal_management

#endif
