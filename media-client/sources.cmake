# Sources of the media-client library beyond its logger.
target_sources(media-client PRIVATE src/mediasoupclient.cpp)
