#include "mediasoupclient/mediasoupclient.hpp"

namespace mediasoupclient
{
const char* Version()
{
	return "3.4.0";
}
} // namespace mediasoupclient
