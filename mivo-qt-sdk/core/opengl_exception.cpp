/*
 * Lets QException rethrow and copy the exception as its own type.
 */
#include "core/opengl_exception.h"

OpenGlException::~OpenGlException() = default;

void OpenGlException::raise() const
{
    throw *this;
}

OpenGlException* OpenGlException::clone() const
{
    return new OpenGlException(*this);
}
