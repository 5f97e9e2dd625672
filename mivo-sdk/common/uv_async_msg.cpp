/*
 * Builds a work record, moving the text in and copying the action name.
 */
#include "common/uv_async_msg.h"

#include <utility>

UVAsyncMsg::UVAsyncMsg(const std::string& action, void* obj, std::string data)
    : m_data(std::move(data)), m_action(action), m_obj(obj)
{
}
