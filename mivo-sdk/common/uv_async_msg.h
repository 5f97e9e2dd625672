#pragma once

// One unit of work for the client thread: an action name, the object it applies to and, for
// "message", the text to send. Posted through ClientThread::sendUVAsyncMsg.
//
// Thread affinity: built on any thread; once posted it belongs to the work queue and is run and
// deleted on the client thread. It never owns or releases obj.

#include <string>

class UVAsyncMsg {
public:
    UVAsyncMsg(const std::string& action, void* obj, std::string data);

    std::string getAction() const { return m_action; }
    void* getObj() const { return m_obj; }
    const std::string& getData() const { return m_data; }

private:
    std::string m_data;
    std::string m_action;
    void* m_obj;
};
