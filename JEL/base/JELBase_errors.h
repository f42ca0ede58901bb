#pragma once

#include "platform/exception.h"

// The kinds of failure TJELBase raises where a caller may want to tell them apart. Every kind is a
// platform::Exception and carries the German message text for the user.
namespace jel {

// A bad argument, such as a path part with characters that no path may hold.
class ArgumentError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// A violated precondition of the caller, such as a scrambling key outside its range.
class AssertionError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// A text that does not convert to the number it should hold.
class ConvertError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// A floating-point operation without a valid result, such as rounding a value beyond the 64-bit range.
class InvalidOperation : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// A failed request to the operating system (the message holds the system's own text).
class SystemError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// A file that exists but cannot be opened or read.
class FileOpenError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

} // namespace jel
