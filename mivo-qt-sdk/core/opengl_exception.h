#pragma once

// Thrown when the render view cannot set up its GL program (a shader did not compile).
//
// Thread affinity: the GUI thread, where GL set-up runs.

#include <QException>

class OpenGlException : public QException {
public:
    ~OpenGlException() override;
    void raise() const override;
    OpenGlException* clone() const override;
};
