#ifndef TESSERA_COM_COMMON_CONSOLE_CONTEXT_H
#define TESSERA_COM_COMMON_CONSOLE_CONTEXT_H

#include <ostream>

namespace tessera_utilities {

// Base of objects handed around by an untyped reference, such as a requesting session.
class I {
public:
  virtual ~I() = default;
};

// The console's output stream and the requesting session for work that may print.
class ConsoleContext {
public:
  ConsoleContext(std::ostream* apOutputStream, I* apRequester) : mpOutputStream(apOutputStream), mpRequester(apRequester) {}

  // Throws AssertException when the work was not asked for by the console.
  std::ostream& getOutputStreamOrThrow() const;
  std::ostream* getOutputStream() const { return mpOutputStream; }
  I* getRequester() const { return mpRequester; }

private:
  std::ostream* mpOutputStream;
  I* mpRequester;
};

}  // namespace tessera_utilities

#endif
