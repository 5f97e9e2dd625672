# Compiler flags shared by every target.
#
# The WebRTC archive was built with its debug checks on; class layouts depend on NDEBUG, so no
# configuration of ours may define it. Optimised builds keep their -O level without -DNDEBUG.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  foreach(lang C CXX)
    string(REPLACE "-DNDEBUG" "" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
  endforeach()
endforeach()

# Debug information stays, compressed: every test and benchmark links the whole SDK with it, and
# three build trees of uncompressed DWARF fill a small disk. The debugger, addr2line and the
# sanitizers' symbolizer all read compressed sections.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz ZORVA_HAVE_COMPRESSED_DEBUG)
if(ZORVA_HAVE_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

# float-cast-overflow is not part of "undefined": without it, a server's 1e30 cast to an int would
# pass unseen.
if(ZORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(ZORVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings for the project's own targets (not applied to the dependencies' headers).
function(zorva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
