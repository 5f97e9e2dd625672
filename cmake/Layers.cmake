# The SDK's layers, one static library each, linked only downward:
#
#   zorva-qt-sdk (mivo-qt-sdk/)  ->  zorva-session (mivo-sdk/mivo/)  ->  zorva-signalling (mivo-sdk/network/, common/)
#                                                                   ->  zorva-platform (platform/)
#                                                                   ->  media-client
#
# Every header is included by the path from its layer's root ("network/protoo_client.h",
# "platform/x11/x11_error_guard.h", "core/q_video_source.h"). A layer's root reaches its own
# sources and the targets that link it (the layers above, the tests and benchmarks of the build
# tree), never a layer below it: an upward include finds no file and fails to compile. Only the Qt
# layer's public headers are installed.

# zorva_layer_include_root(<target> <folder>...)
# The folders of the signalling and session layers share their parent (mivo-sdk/), and platform/'s
# headers are included by a path that begins with the folder itself. Such a layer gets a root of
# its own in the build tree, holding links to its folders only, so that it shows nothing else.
function(zorva_layer_include_root target)
  set(root ${PROJECT_BINARY_DIR}/layer-roots/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    get_filename_component(name ${folder} NAME)
    file(REMOVE ${root}/${name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
