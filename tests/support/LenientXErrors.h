#pragma once

namespace tevalon::test
{
/** A test runner is not a framework application, so the framework leaves Xlib's
    default error handler in place, which ends the process on any protocol error
    (a server without a window manager lacks atoms the framework sets on new
    windows). The program's application object ignores such errors; this gives a
    test runner that opens windows the same handler. Call once per runner, at
    static initialisation. */
bool ignoreXErrorsLikeTheProgram();
} // namespace tevalon::test
