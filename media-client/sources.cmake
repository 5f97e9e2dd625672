# Sources of the media-client library beyond its logger.
target_sources(media-client PRIVATE
  src/mediasoupclient.cpp
  src/Consumer.cpp
  src/Device.cpp
  src/Handler.cpp
  src/LoadedCapabilities.cpp
  src/NativeCapabilities.cpp
  src/PeerConnection.cpp
  src/Producer.cpp
  src/RecvHandler.cpp
  src/RecvTransport.cpp
  src/SendHandler.cpp
  src/SendTransport.cpp
  src/Transport.cpp
  src/TransportLink.cpp
  src/ortc.cpp
  src/sdp/LocalSdp.cpp
  src/sdp/RemoteSdp.cpp
  src/sdp/SdpGrammar.cpp)
target_include_directories(media-client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/util)
