/*
 * Implements the state shared by the exception types and the error class that each concrete type
 * reports. The base keeps the message, the errno value and the fatal flag; a macro supplies the
 * repeated members of the concrete types. Handlers can thus catch the base and still get the class
 * of the real type, as the tail file start-up does to choose its exit status.
 */
#include "com/common_exception.h"

#include <cerrno>

namespace tessera_utilities {

// errno is read at construction, so a library call made between the failing call and the throw can
// replace the value of interest.
AbstractException::AbstractException(std::string const& aMessage, bool aFatal)
    : mMessage(aMessage), mErrno(errno), mFatal(aFatal) {}

// A copy takes over the stored errno and does not read it again, so it still tells of the original
// failure.
AbstractException::AbstractException(AbstractException const& arOther)
    : std::exception(arOther), mMessage(arOther.mMessage), mErrno(arOther.mErrno), mFatal(arOther.mFatal) {}

AbstractException::~AbstractException() = default;

// The pointer is into this object and ends with it; a handler that needs the text longer must copy
// it.
char const* AbstractException::what() const noexcept { return mMessage.c_str(); }

// The body belongs to NAME, so ERROR_CLASS is looked up in that class first and each type returns
// its own constant without a table or switch.
#define TESSERA_EXCEPTION_BODY(NAME)                          \
  NAME::~NAME() = default;                                    \
  int NAME::getErrorClass() const { return ERROR_CLASS; }

// A type that declares these two members needs exactly one line in this list: without it the
// program does not link, and a second one is a redefinition. The order of the lines has no effect.
TESSERA_EXCEPTION_BODY(Exception)
TESSERA_EXCEPTION_BODY(CallException)
TESSERA_EXCEPTION_BODY(IllegalArgumentException)
TESSERA_EXCEPTION_BODY(IllegalClusterException)
TESSERA_EXCEPTION_BODY(ParseException)
TESSERA_EXCEPTION_BODY(CppException)
TESSERA_EXCEPTION_BODY(UnknownException)
TESSERA_EXCEPTION_BODY(ThrowException)
TESSERA_EXCEPTION_BODY(AssertException)
TESSERA_EXCEPTION_BODY(ConnectionException)
TESSERA_EXCEPTION_BODY(NoSuchFileException)
TESSERA_EXCEPTION_BODY(JournalException)
TESSERA_EXCEPTION_BODY(OutOfSpaceException)
TESSERA_EXCEPTION_BODY(ExternalValueException)
TESSERA_EXCEPTION_BODY(ExitException)
TESSERA_EXCEPTION_BODY(ExitReadPIdException)
TESSERA_EXCEPTION_BODY(ExitReadStatusException)
TESSERA_EXCEPTION_BODY(ExitStatusValueException)
TESSERA_EXCEPTION_BODY(UpdateException)
TESSERA_EXCEPTION_BODY(DatabaseVersionException)
TESSERA_EXCEPTION_BODY(DatabaseCorruptedException)
TESSERA_EXCEPTION_BODY(ExitReadPortException)
TESSERA_EXCEPTION_BODY(ExitGuardOpenException)
TESSERA_EXCEPTION_BODY(ExitGuardOpenWriteException)
TESSERA_EXCEPTION_BODY(ExitGuardWritePidException)
TESSERA_EXCEPTION_BODY(ExitGuardWritePortException)
TESSERA_EXCEPTION_BODY(LastCommitNotCleanException)
TESSERA_EXCEPTION_BODY(TerminatedException)
TESSERA_EXCEPTION_BODY(ExitGuardWriteStatusException)
TESSERA_EXCEPTION_BODY(EndReadStatusException)
TESSERA_EXCEPTION_BODY(EndStatusValueException)
TESSERA_EXCEPTION_BODY(ExitGuardReadVersionException)
TESSERA_EXCEPTION_BODY(ExitGuardValueVersionException)
TESSERA_EXCEPTION_BODY(ExitGuardWriteVersionException)
TESSERA_EXCEPTION_BODY(ListenPortException)
TESSERA_EXCEPTION_BODY(JournalVersionException)
TESSERA_EXCEPTION_BODY(TailFileException)

void throwValueStoredExternally() { throw ExternalValueException("Value stored externally.", false); }

}  // namespace tessera_utilities
