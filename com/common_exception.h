#ifndef TESSERA_COM_COMMON_EXCEPTION_H
#define TESSERA_COM_COMMON_EXCEPTION_H

#include <exception>
#include <sstream>
#include <string>

#include "com/common_logger.h"

namespace tessera_utilities {

// Root of every failure the server throws; each concrete class names one error class.
class AbstractException : public std::exception {
public:
  AbstractException(std::string const& aMessage, bool aFatal);
  AbstractException(AbstractException const& arOther);
  AbstractException& operator=(AbstractException const&) = delete;
  ~AbstractException() override;

  char const* what() const noexcept override;
  virtual int getErrorClass() const = 0;

  int getErrno() const { return mErrno; }
  bool isFatal() const { return mFatal; }
  // Adds to the message, for a caller that learns more of the failure while it passes through.
  void extendMessage(std::string const& arText) { mMessage += arText; }

private:
  std::string mMessage;
  int mErrno;
  bool mFatal;
};

#define TESSERA_EXCEPTION_CLASS(NAME, CLASS)                                        \
  class NAME : public AbstractException {                                           \
  public:                                                                           \
    static constexpr int ERROR_CLASS = CLASS;                                       \
    NAME(std::string const& aMessage, bool aFatal) : AbstractException(aMessage, aFatal) {} \
    ~NAME() override;                                                               \
    int getErrorClass() const override;                                             \
  };

TESSERA_EXCEPTION_CLASS(Exception, 1)
TESSERA_EXCEPTION_CLASS(CallException, 2)
TESSERA_EXCEPTION_CLASS(IllegalArgumentException, 5)
TESSERA_EXCEPTION_CLASS(IllegalClusterException, 7)
TESSERA_EXCEPTION_CLASS(ParseException, 8)
TESSERA_EXCEPTION_CLASS(CppException, 12)
TESSERA_EXCEPTION_CLASS(UnknownException, 13)
TESSERA_EXCEPTION_CLASS(ThrowException, 14)
TESSERA_EXCEPTION_CLASS(AssertException, 15)
TESSERA_EXCEPTION_CLASS(ConnectionException, 18)
TESSERA_EXCEPTION_CLASS(NoSuchFileException, 20)
TESSERA_EXCEPTION_CLASS(JournalException, 21)
TESSERA_EXCEPTION_CLASS(OutOfSpaceException, 22)
TESSERA_EXCEPTION_CLASS(ExternalValueException, 23)
TESSERA_EXCEPTION_CLASS(ExitException, 27)
TESSERA_EXCEPTION_CLASS(ExitReadPIdException, 28)
TESSERA_EXCEPTION_CLASS(ExitReadStatusException, 29)
TESSERA_EXCEPTION_CLASS(ExitStatusValueException, 30)
TESSERA_EXCEPTION_CLASS(UpdateException, 31)
TESSERA_EXCEPTION_CLASS(DatabaseVersionException, 32)
TESSERA_EXCEPTION_CLASS(DatabaseCorruptedException, 33)
TESSERA_EXCEPTION_CLASS(ExitReadPortException, 34)
TESSERA_EXCEPTION_CLASS(ExitGuardOpenException, 35)
TESSERA_EXCEPTION_CLASS(ExitGuardOpenWriteException, 36)
TESSERA_EXCEPTION_CLASS(ExitGuardWritePidException, 37)
TESSERA_EXCEPTION_CLASS(ExitGuardWritePortException, 38)
TESSERA_EXCEPTION_CLASS(LastCommitNotCleanException, 39)
TESSERA_EXCEPTION_CLASS(TerminatedException, 40)
TESSERA_EXCEPTION_CLASS(ExitGuardWriteStatusException, 41)
TESSERA_EXCEPTION_CLASS(EndReadStatusException, 42)
TESSERA_EXCEPTION_CLASS(EndStatusValueException, 43)
TESSERA_EXCEPTION_CLASS(ExitGuardReadVersionException, 44)
TESSERA_EXCEPTION_CLASS(ExitGuardValueVersionException, 45)
TESSERA_EXCEPTION_CLASS(ExitGuardWriteVersionException, 46)
TESSERA_EXCEPTION_CLASS(ListenPortException, 47)
TESSERA_EXCEPTION_CLASS(JournalVersionException, 48)
TESSERA_EXCEPTION_CLASS(TailFileException, 49)

#undef TESSERA_EXCEPTION_CLASS

// Only an update failure stops the thread that catches it.
template <class E>
constexpr bool isFatalClass() {
  return false;
}
template <>
constexpr bool isFatalClass<UpdateException>() {
  return true;
}

// An update whose undo-value operations its session cannot bring back: besides the update, the
// accept of the commit it belongs to is refused.
class UndoRefusedException : public UpdateException {
public:
  using UpdateException::UpdateException;
};
template <>
constexpr bool isFatalClass<UndoRefusedException>() {
  return true;
}

// An update that its cluster does not take whole (a resource created out of order, an operation
// on a resource the cluster does not hold): refused before any of it is stored.
class UpdateNotAppliedException : public UpdateException {
public:
  using UpdateException::UpdateException;
};
template <>
constexpr bool isFatalClass<UpdateNotAppliedException>() {
  return true;
}

// Logs the text at critical priority for every package, then throws it as E.
template <class E>
[[noreturn]] void throwLogged(std::ostringstream const& arMessage, char const* aFile, unsigned long aLine) {
  Logger::log(Logger::ALL_PACKAGES, LM_CRITICAL, arMessage, aFile, aLine);
  throw E(arMessage.str(), isFatalClass<E>());
}

// A value asked of a cluster that lives in its value file: callers ask this way and read the
// file instead, so the answer is thrown without a log record.
[[noreturn]] void throwValueStoredExternally();

}  // namespace tessera_utilities

// TESSERA_THROW(ThrowException, "Illegal size=" << n);
#define TESSERA_THROW(EXCEPTION_CLASS, MESSAGE)                                              \
  do {                                                                                       \
    using namespace ::tessera_utilities;                                                     \
    std::ostringstream tessera_throw_stream_;                                                \
    tessera_throw_stream_ << MESSAGE;                                                        \
    ::tessera_utilities::throwLogged<EXCEPTION_CLASS>(tessera_throw_stream_, __FILE__, __LINE__); \
  } while (false)

// A failed condition is thrown as AssertException with its source text.
#define TESSERA_ASSERT(CONDITION)                                          \
  do {                                                                     \
    if (!(CONDITION)) {                                                    \
      TESSERA_THROW(AssertException, #CONDITION << " does not hold.");     \
    }                                                                      \
  } while (false)

#endif
