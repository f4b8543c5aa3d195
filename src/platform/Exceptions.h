// Base error classes of the run-time layer. Every error the module raises
// derives from Exception; the message texts are part of the behaviour.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  // The failed operation may have taken effect all the same (a commit whose
  // writes could be neither put back nor marked for the next open to put
  // back): whoever adds to the message must not say it did not.
  bool MayHaveTakenEffect() const noexcept { return FMayHaveTakenEffect; }
  void SetMayHaveTakenEffect() noexcept { FMayHaveTakenEffect = true; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
  bool FMayHaveTakenEffect = false;
};

#define ACCESS_DECLARE_ERROR(Name, Parent)                        \
  class Name : public Parent {                                    \
  public:                                                         \
    explicit Name(std::string message) : Parent(std::move(message)) {} \
  }

// The silent abort: an operation was given up on purpose ("Operation aborted").
ACCESS_DECLARE_ERROR(EAbort, Exception);
// A value could not be converted (text to number, date, ...).
ACCESS_DECLARE_ERROR(EConvertError, Exception);
// A variant could not be converted or used in an operation.
ACCESS_DECLARE_ERROR(EVariantError, Exception);
// A list was indexed out of its bounds, or refused an item.
ACCESS_DECLARE_ERROR(EListError, Exception);
// An operation that a class must override was called on the class itself.
ACCESS_DECLARE_ERROR(EAbstractError, Exception);
// An internal consistency check failed.
ACCESS_DECLARE_ERROR(EAssertionFailed, Exception);
// Stream and file failures (open, read, write, seek, lock).
ACCESS_DECLARE_ERROR(EStreamError, Exception);
ACCESS_DECLARE_ERROR(EFOpenError, EStreamError);
ACCESS_DECLARE_ERROR(EReadError, EStreamError);
ACCESS_DECLARE_ERROR(EWriteError, EStreamError);
// Integer and range faults in arithmetic or conversions.
ACCESS_DECLARE_ERROR(ERangeError, Exception);
ACCESS_DECLARE_ERROR(EOverflow, Exception);
ACCESS_DECLARE_ERROR(EZeroDivide, Exception);
ACCESS_DECLARE_ERROR(EInvalidOp, Exception);
// Operating-system call failed; the message names the call and the reason.
ACCESS_DECLARE_ERROR(EOSError, Exception);
// Anything that is not implemented on this platform.
ACCESS_DECLARE_ERROR(ENotSupportedError, Exception);

// Raises EAssertionFailed with the message
// "<message> (<unit>, line <line>)", "Assertion failed" when message is empty.
[[noreturn]] void AssertionFailed(const std::string& message, const char* unit, int line);

// ASSERT(condition) / ASSERT_MSG(condition, message): checks an internal
// invariant; never aborts, always raises.
#define ACCESS_ASSERT(cond) \
  do { if (!(cond)) ::AssertionFailed(std::string(), __FILE__, __LINE__); } while (0)
#define ACCESS_ASSERT_MSG(cond, msg) \
  do { if (!(cond)) ::AssertionFailed((msg), __FILE__, __LINE__); } while (0)

// Raises EOSError for the failed system call `what` with errno's text.
[[noreturn]] void RaiseLastOSError(const std::string& what);
