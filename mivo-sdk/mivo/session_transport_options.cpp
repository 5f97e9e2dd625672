/*
 * Builds fresh options around the shared peer-connection factory, leaving the other fields at
 * their defaults.
 */
#include "mivo/session_transport_options.h"

#include "mivo/mivo_client_pri.h"

mediasoupclient::PeerConnection::Options transportOptions()
{
    mediasoupclient::PeerConnection::Options options;
    options.factory = MivoClientPri::getPeerConnectionFactory();
    return options;
}
